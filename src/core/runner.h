#pragma once
// The one way to run a child program: an argument list (never a shell), an absolute program
// path, standard input from the null device. Output lines are split at \r, \n and \r\n, with
// undecodable UTF-8 bytes dropped (not replaced by U+FFFD). On time-out, cancellation or an
// error after start the child is terminated, killed after a short grace, and always reaped; on
// Linux it also dies with the program. Runs on the calling (worker) thread, blocking.
#include "core/taskcontrol.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

struct ChildRequest
{
    QString program;        // absolute path (e.g. FFMPEG())
    QStringList arguments;
    // When set, standard output is delivered line by line here (and not kept in stdOut).
    std::function<void(const QString &line)> onStdOutLine;
    // When set, standard error is delivered line by line here (the tail is kept anyway).
    std::function<void(const QString &line)> onStdErrLine;
    // Standard error joins standard output; the error tail then holds the last lines of both.
    bool mergeChannels = false;
    int timeoutMs = -1;           // -1: no time-out
    const TaskControl *control = nullptr; // cancellation (nullptr: only quitting cancels)
    std::optional<QProcessEnvironment> environment; // nullopt: inherit the program's
    QString workingDirectory;     // empty: inherit
    // Standard output goes to the null device (nothing kept, no line callback).
    bool discardStdOut = false;
};

struct ChildResult
{
    enum class End { Exited, Crashed, TimedOut, Cancelled, FailedToStart };
    End end = End::FailedToStart;
    int exitCode = -1;        // valid when end == Exited
    QByteArray stdOut;        // whole standard output when no onStdOutLine was given
    QString errorTail;        // the last lines of standard error (bounded), for the log
    QString startError;       // why it failed to start

    bool ok() const { return end == End::Exited && exitCode == 0; }
    // Short text for logs: "exit code 3", "crashed", "timed out", "cancelled",
    // "failed to start: …", followed by the error tail when there is one.
    QString describe() const;
};

ChildResult runChild(const ChildRequest &request);

// Children started by runChild and not reaped yet, across all threads.
int runningChildCount();
// Waits until every child started by runChild has been reaped, at most timeoutMs; true when
// none is left (used at exit after TaskControl::cancelAll()).
bool waitForNoChildren(int timeoutMs);

// Splits a byte stream into lines at \r, \n, \r\n, dropping undecodable UTF-8 bytes. Feed
// chunks; finish() flushes the last partial line. (Used by runChild; exposed for tests.)
class LineSplitter
{
public:
    explicit LineSplitter(std::function<void(const QString &)> onLine);
    void feed(const QByteArray &chunk);
    void finish();

private:
    std::function<void(const QString &)> onLine;
    QByteArray pending;
    bool lastWasCr = false;
};

// Strict UTF-8 decoding that drops invalid bytes.
QString decodeDroppingInvalid(const QByteArray &bytes);
