/*
 * Builds a main window from the edition's settings, shows it on request, and follows
 * operating-system theme changes while the stored choice is "auto".
 */
#include "main.h"
#include "products.h"
#include "widgets/style.h"

#include <QIcon>
#include <QMainWindow>
#include <QtDebug>

Main::Main(QObject *parent) : QObject(parent)
{
    wMainWindow = new QMainWindow();
    wMainWindow->resize(1234, 789);
    wMainWindow->setWindowIcon(QIcon(APP->icon));
    wMainWindow->setWindowTitle(APP->productName);
    connect(this, &Main::signSetUI, this, &Main::setUI);
    setUI();
}

Main::~Main()
{
    // The window has no parent, so it must be deleted here.
    delete wMainWindow;
}

void Main::run()
{
    wMainWindow->show();
}

void Main::setUI()
{
    qInfo().noquote() << QStringLiteral("Update software theme to: ") + Theme::theme();
}

void Main::thChangeTheme(const QString &theme)
{
    qInfo().noquote() << QStringLiteral("Detect OS change the theme to: ") + theme;
    // Queued: the profile is read and the theme set on this object's thread, whichever thread
    // called.
    QMetaObject::invokeMethod(
        this,
        [this, theme] {
            if (PROFILE && PROFILE->text(QStringLiteral("theme")) == QStringLiteral("auto")) {
                Theme::setTheme(theme.toLower());
                emit signSetUI();
            }
        },
        Qt::QueuedConnection);
}
