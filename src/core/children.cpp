/*
 * Keeps one process-wide set of child process ids behind a mutex. ChildGuard adds an id when
 * constructed and removes that same id when destroyed; killChildren kills whatever the set holds
 * at that moment.
 */
#include "core/children.h"

#include <QProcess>
#include <QSet>

#include <mutex>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#include <sys/types.h>
#endif

namespace {
std::mutex lock;
QSet<qint64> &children()
{
    static QSet<qint64> pids;
    return pids;
}
} // namespace

void registerChild(qint64 pid)
{
    // QProcess gives 0 when nothing runs, and a POSIX kill with 0 or a negative id would reach
    // whole process groups.
    if (pid <= 0)
        return;
    std::lock_guard guard(lock);
    children().insert(pid);
}

void unregisterChild(qint64 pid)
{
    std::lock_guard guard(lock);
    children().remove(pid);
}

int runningChildren()
{
    std::lock_guard guard(lock);
    return int(children().size());
}

void killChildren()
{
    std::lock_guard guard(lock);
    for (qint64 pid : children()) {
#ifdef Q_OS_WIN
        if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
            TerminateProcess(h, 1);
            CloseHandle(h);
        }
#else
        ::kill(pid_t(pid), SIGKILL);
#endif
    }
}

ChildGuard::ChildGuard(const QProcess &process) : pid(process.processId())
{
    registerChild(pid);
}

ChildGuard::~ChildGuard()
{
    unregisterChild(pid);
}
