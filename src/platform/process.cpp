#include "platform/process.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif defined(Q_OS_UNIX)
#include <cerrno>
#include <csignal>
#include <unistd.h>
#endif

namespace platform {
namespace {

// When the process started, in a unit of the system's, and which boot of the machine; "" where
// the system does not tell.
struct Start
{
    QString time;
    QString boot;
};

#if defined(Q_OS_LINUX)
QString bootId()
{
    QFile f(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // The first 32 bits tell boots apart well enough beside the process number and start time.
    return QString::fromLatin1(f.readAll().trimmed()).remove(QLatin1Char('-')).left(8);
}

// Field 22 of /proc/<pid>/stat: start time in clock ticks after boot. The command name (field
// 2) may hold spaces and parentheses, so fields are counted from its last ')'.
QString startTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stat = f.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    const QList<QByteArray> fields = stat.mid(close + 1).simplified().split(' ');
    // fields[0] is field 3 (state).
    return fields.size() > 19 ? QString::fromLatin1(fields.at(19)) : QString();
}
#endif

Start startOf(qint64 pid)
{
#if defined(Q_OS_LINUX)
    return {startTicks(pid), bootId()};
#elif defined(Q_OS_WIN)
    Start start;
    if (HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid))) {
        FILETIME created, exited, kernel, user;
        if (GetProcessTimes(h, &created, &exited, &kernel, &user))
            start.time = QString::number((quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime);
        CloseHandle(h);
    }
    return start;
#else
    Q_UNUSED(pid);
    return {};
#endif
}

bool pidRunning(qint64 pid)
{
#if defined(Q_OS_WIN)
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h)
        return GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    return running;
#elif defined(Q_OS_UNIX)
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
#else
    Q_UNUSED(pid);
    return true;
#endif
}

} // namespace

QString processIdentity()
{
    static const QString identity = [] {
        const qint64 pid = QCoreApplication::applicationPid();
        const Start start = startOf(pid);
        return QStringLiteral("%1-%2-%3").arg(pid).arg(start.time.isEmpty() ? QStringLiteral("0") : start.time,
                                                        start.boot.isEmpty() ? QStringLiteral("0") : start.boot);
    }();
    return identity;
}

bool processRunning(const QString &identity)
{
    static const QRegularExpression form(QStringLiteral("^([1-9][0-9]{0,9})-([0-9]{1,20})-([0-9a-f]{1,8})$"));
    const QRegularExpressionMatch m = form.match(identity);
    if (!m.hasMatch())
        return true;
    const qint64 pid = m.captured(1).toLongLong();
    if (!pidRunning(pid))
        return false;
    // The number is taken: by the owner only when it started at the same moment of this boot.
    const Start start = startOf(pid);
    if (start.time.isEmpty() || m.captured(2) == QLatin1String("0"))
        return true;
    if (!start.boot.isEmpty() && m.captured(3) != start.boot)
        return false;
    return m.captured(2) == start.time;
}

} // namespace platform
