// Platform-neutral parts of the platform layer.
#include "platform/platform.h"
#include <QDesktopServices>
#include <QMutex>

namespace platform {
namespace {
QMutex openerLock;
UrlOpener currentOpener;
} // namespace

bool openUrl(const QUrl &url)
{
    UrlOpener opener;
    {
        QMutexLocker lock(&openerLock);
        opener = currentOpener;
    }
    if (opener)
        return opener(url);
    return QDesktopServices::openUrl(url);
}

void setUrlOpener(UrlOpener opener)
{
    QMutexLocker lock(&openerLock);
    currentOpener = std::move(opener);
}

} // namespace platform
