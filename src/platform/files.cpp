// File-system primitives that differ between systems.
#include "platform/platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>
#endif

namespace platform {

// Converts paths to each system's native form and wraps the file calls that Qt doesn't cover, with
// the branch chosen at build time. Renaming and syncing report success as a bool and fill their
// optional error outputs only on failure. The functions share no state and need no order of calls.
std::filesystem::path fsPath(const QString &path)
{
#if defined(Q_OS_WIN)
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString executableDir()
{
#if defined(Q_OS_LINUX)
    // /proc/self/exe is a link to the running binary, so this works before any QCoreApplication
    // exists. A link that can't be resolved gives an empty string.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    if (!exe.isEmpty())
        return QFileInfo(exe).absolutePath();
#endif
    return {};
}

bool renameNoReplace(const QString &from, const QString &to, QString *error, int *errnum)
{
    // QFile::rename copies over a destination that appears after its own existence test.
#ifdef Q_OS_UNIX
    const QByteArray src = QFile::encodeName(from), dst = QFile::encodeName(to);
    bool done = false, tryLink = true;
#ifdef Q_OS_LINUX
    done = ::renameat2(AT_FDCWD, src.constData(), AT_FDCWD, dst.constData(), RENAME_NOREPLACE) == 0;
    // EINVAL and ENOSYS are taken to mean that the flagged rename is unsupported. Other errors,
    // such as EEXIST, are final and must not lead to a second attempt.
    tryLink = !done && (errno == EINVAL || errno == ENOSYS);
#endif
    if (tryLink) {
        // File systems without renameat2: link() refuses an existing destination.
        done = ::link(src.constData(), dst.constData()) == 0;
        if (done)
            ::unlink(src.constData());
    }
    // Saved at once, because building the error text below may change errno.
    const int code = errno;
    if (!done && error)
        *error = QString::fromLocal8Bit(std::strerror(code));
    if (!done && errnum)
        *errnum = code;
    return done;
#else
    QFile f(from);
    const bool taken = QFileInfo::exists(to);
    const bool done = !taken && f.rename(to);
    if (!done && error)
        *error = taken ? QString::fromLocal8Bit(std::strerror(EEXIST)) : f.errorString();
    if (!done && errnum)
        *errnum = taken ? EEXIST : EIO;
    return done;
#endif
}

bool syncFile(int handle, QString *errorText)
{
#if defined(Q_OS_WIN)
    Q_UNUSED(handle);
    Q_UNUSED(errorText);
    return true;
#else
    if (::fsync(handle) == 0)
        return true;
    if (errorText)
        *errorText = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

} // namespace platform
