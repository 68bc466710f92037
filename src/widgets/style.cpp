#include "style.h"
#include <QMutex>

namespace {
QMutex themeLock;
QString currentTheme = Theme::light;
}

QString Theme::theme()
{
    QMutexLocker lock(&themeLock);
    return currentTheme;
}

void Theme::setTheme(const QString &name)
{
    QMutexLocker lock(&themeLock);
    currentTheme = name;
}

void registerIconBundle()
{
}
