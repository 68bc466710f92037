// Platform-neutral parts of the platform layer.
#include "platform/platform.h"
#include <QDesktopServices>
#include <QMutex>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace platform {
namespace {
QMutex openerLock;
UrlOpener currentOpener;
} // namespace

bool openUrl(const QUrl &url)
{
    UrlOpener opener;
    {
        // The lock covers only the copy, so the opener runs unlocked and may itself call
        // setUrlOpener without a deadlock.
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

bool runningAsRoot()
{
#ifdef Q_OS_UNIX
    // The effective user counts, so a program started with set-user-ID root answers true as well.
    return ::geteuid() == 0;
#else
    return false;
#endif
}

} // namespace platform
