#pragma once
// Child programs started by task threads. Each one is registered while it runs, so that the
// running ones can be killed when the program exits.
#include <QtGlobal>

class QProcess;

// Registers a started child by its process id (any thread).
void registerChild(qint64 pid);
void unregisterChild(qint64 pid);
// Kills every registered child (at exit, main thread).
void killChildren();
// Number of registered children.
int runningChildren();

// Registers a started QProcess for its lifetime: ChildGuard guard(process); after start().
class ChildGuard
{
public:
    explicit ChildGuard(const QProcess &process);
    ~ChildGuard();
    ChildGuard(const ChildGuard &) = delete;
    ChildGuard &operator=(const ChildGuard &) = delete;

private:
    qint64 pid = 0;
};
