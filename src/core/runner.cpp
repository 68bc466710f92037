/*
 * Runs one child program to its end on the calling thread and turns its output and its way of
 * ending into a ChildResult. runChild waits in short slices; after each slice that leaves the
 * child running it drains the pipes through the line splitters to the callbacks, then looks at
 * cancellation and the time-out. Scope guards tie the child and its entry in the process-wide
 * registry to the call, and waitForNoChildren sleeps until that registry is empty. A splitter must
 * be fed in stream order and finished after the last chunk, or an unterminated last line is lost.
 */
#include "core/runner.h"
#include "core/leftovers.h"

#include "platform/childprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>

namespace {

// Longest blocking wait between two looks at cancellation and the time-out.
constexpr int SLICE_MS = 50;
// Time a child gets to end after SIGTERM before it is killed.
constexpr int GRACE_MS = 500;
// Bounds of the error tail.
constexpr int TAIL_LINES = 20;
// Counted in QString characters, so a full tail holds at most 20 × 500 plus 19 line breaks, 10,019
// characters.
constexpr int TAIL_LINE_CHARS = 500;

// Children started and not reaped yet, process-wide.
struct Registry
{
    std::mutex lock;
    std::condition_variable emptied;
    std::multiset<qint64> pids;
};

Registry &registry()
{
    static Registry r;
    return r;
}

// Keeps one pid in the registry while the object lives. A copy would erase the entry a second
// time, so copying is off.
class Registration
{
public:
    explicit Registration(qint64 pid) : pid(pid)
    {
        std::lock_guard guard(registry().lock);
        registry().pids.insert(pid);
    }
    ~Registration()
    {
        Registry &r = registry();
        std::lock_guard guard(r.lock);
        // Erases one entry through its iterator, not by value: the system may reuse a pid while
        // the first holder is still delivering its last output, and erasing by value would drop
        // both. The constructor inserted the pid, so find() always hits.
        r.pids.erase(r.pids.find(pid));
        if (r.pids.empty())
            r.emptied.notify_all();
    }
    Registration(const Registration &) = delete;
    Registration &operator=(const Registration &) = delete;

private:
    qint64 pid;
};

// Ends a child that is still running: SIGTERM, then SIGKILL after the grace, then reaps it.
void stopChild(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // waitForFinished also returns false when the process has already ended, so the state decides
    // whether a kill is still needed.
    if (process.waitForFinished(GRACE_MS) || process.state() == QProcess::NotRunning)
        return;
    process.kill();
    while (!process.waitForFinished(1000) && process.state() != QProcess::NotRunning)
        qWarning("A child program does not end after being killed; still waiting for it");
}

// Makes sure the child is ended and reaped whichever way runChild leaves (a callback may throw).
class Reaper
{
public:
    explicit Reaper(QProcess &process) : process(process) {}
    ~Reaper() { stopChild(process); }
    Reaper(const Reaper &) = delete;
    Reaper &operator=(const Reaper &) = delete;

private:
    QProcess &process;
};

// The last non-empty lines of a stream, each shortened.
class Tail
{
public:
    void add(const QString &line)
    {
        // Blank lines are left out so that they cannot push useful ones out of the tail.
        if (line.trimmed().isEmpty())
            return;
        lines.push_back(line.left(TAIL_LINE_CHARS));
        if (lines.size() > TAIL_LINES)
            lines.pop_front();
    }
    QString text() const
    {
        QStringList list(lines.begin(), lines.end());
        return list.join(QLatin1Char('\n'));
    }

private:
    std::deque<QString> lines;
};

} // namespace

QString ChildResult::describe() const
{
    QString text;
    switch (end) {
    case End::Exited:
        text = QStringLiteral("exit code %1").arg(exitCode);
        break;
    case End::Crashed:
        text = QStringLiteral("crashed");
        break;
    case End::TimedOut:
        text = QStringLiteral("timed out");
        break;
    case End::Cancelled:
        text = QStringLiteral("cancelled");
        break;
    // runChild puts the program path into startError, so it is not added here.
    case End::FailedToStart:
        text = QStringLiteral("failed to start: ") + startError;
        break;
    }
    if (!errorTail.isEmpty())
        text += QLatin1Char('\n') + errorTail;
    return text;
}

ChildResult runChild(const ChildRequest &request)
{
    ChildResult result;
    const TaskControl &control = request.control ? *request.control : TaskControl::none();
    // A fresh result already says FailedToStart, so this return only has to fill in the reason.
    if (!QDir::isAbsolutePath(request.program)) {
        result.startError = QStringLiteral("program path is not absolute: ") + request.program;
        return result;
    }
    if (control.cancelled()) {
        result.end = ChildResult::End::Cancelled;
        return result;
    }

    Tail tail;
    LineSplitter errSplitter([&](const QString &line) {
        tail.add(line);
        if (request.onStdErrLine)
            request.onStdErrLine(line);
    });
    // Without a line callback or merged channels the splitter's handler would do nothing, so
    // splitting is skipped.
    const bool splitOut = !request.discardStdOut && (request.onStdOutLine || request.mergeChannels);
    LineSplitter outSplitter([&](const QString &line) {
        if (request.mergeChannels)
            tail.add(line);
        if (request.onStdOutLine)
            request.onStdOutLine(line);
    });
    // Independent of splitOut: merged output without a callback is both kept whole as raw bytes
    // and split for the tail.
    const bool keepOut = !request.discardStdOut && !request.onStdOutLine;

    QProcess process;
    process.setProgram(request.program);
    process.setArguments(request.arguments);
    process.setStandardInputFile(QProcess::nullDevice());
    if (request.discardStdOut)
        process.setStandardOutputFile(QProcess::nullDevice());
    if (request.mergeChannels)
        process.setProcessChannelMode(QProcess::MergedChannels);
    // Children's own temporary files go to this process's folder, swept after a crash.
    QProcessEnvironment environment = request.environment.value_or(QProcessEnvironment::systemEnvironment());
    // Replaces a TMPDIR that the request's own environment may carry; an empty folder leaves the
    // environment as it is.
    if (const QString folder = runFolder(); !folder.isEmpty())
        environment.insert(QStringLiteral("TMPDIR"), folder);
    process.setProcessEnvironment(environment);
    if (!request.workingDirectory.isEmpty())
        process.setWorkingDirectory(request.workingDirectory);
    platform::prepareChild(process);

    process.start(QIODevice::ReadOnly);
    if (!process.waitForStarted(-1)) {
        result.startError = request.program + QStringLiteral(": ") + process.errorString();
        return result;
    }
    // Set up only after a successful start, since a failed one leaves no child to stop and no pid
    // to register.
    Reaper reaper(process);
    Registration registration(process.processId());

    auto drain = [&] {
        const QByteArray out = process.readAllStandardOutput();
        if (!out.isEmpty()) {
            if (keepOut)
                result.stdOut += out;
            if (splitOut)
                outSplitter.feed(out);
        }
        // With merged channels the standard output read above already carries both streams.
        if (!request.mergeChannels) {
            const QByteArray err = process.readAllStandardError();
            if (!err.isEmpty())
                errSplitter.feed(err);
        }
    };

    // Starts once the child is running, so the time spent starting it does not count towards the
    // time-out.
    QElapsedTimer clock;
    clock.start();
    std::optional<ChildResult::End> stoppedAs;
    while (process.state() != QProcess::NotRunning) {
        int slice = SLICE_MS;
        // The last slice shrinks to the time left: with timeoutMs 120 and 100 ms gone it is 20,
        // not 50. The lower bound of 0 matters because a negative wait would mean no limit in
        // QProcess.
        if (request.timeoutMs >= 0)
            slice = int(std::clamp<qint64>(request.timeoutMs - clock.elapsed(), 0, SLICE_MS));
        // A child that ends within the slice keeps its own result, even when cancellation came in
        // meanwhile.
        if (process.waitForFinished(slice))
            break;
        drain();
        if (control.cancelled())
            stoppedAs = ChildResult::End::Cancelled;
        else if (request.timeoutMs >= 0 && clock.elapsed() >= request.timeoutMs)
            stoppedAs = ChildResult::End::TimedOut;
        if (stoppedAs) {
            stopChild(process);
            break;
        }
    }
    // Order matters: the last drain fetches what arrived since the previous one, finish() then
    // flushes unterminated lines, and only after that is the tail complete.
    drain();
    outSplitter.finish();
    errSplitter.finish();
    result.errorTail = tail.text();

    // Checked before the exit status, because a child ended by a signal shows up as CrashExit and
    // would otherwise be reported as crashed.
    if (stoppedAs)
        result.end = *stoppedAs;
    else if (process.exitStatus() == QProcess::CrashExit)
        result.end = ChildResult::End::Crashed;
    else {
        result.end = ChildResult::End::Exited;
        result.exitCode = process.exitCode();
    }
    return result;
}

int runningChildCount()
{
    std::lock_guard guard(registry().lock);
    return int(registry().pids.size());
}

bool waitForNoChildren(int timeoutMs)
{
    Registry &r = registry();
    std::unique_lock guard(r.lock);
    // The wait releases the lock, so other threads can unregister meanwhile, and the predicate
    // guards against spurious wake-ups. A negative time-out becomes 0 and means a single check,
    // not an endless wait.
    return r.emptied.wait_for(guard, std::chrono::milliseconds(qMax(0, timeoutMs)),
                              [&] { return r.pids.empty(); });
}

LineSplitter::LineSplitter(std::function<void(const QString &)> onLine) : onLine(std::move(onLine))
{
}

// Line ends may fall anywhere in the chunks: "ab\r" followed by "\ncd\n" gives "ab" and "cd",
// since lastWasCr makes the second call skip its leading \n. Empty lines are delivered as empty
// strings.
void LineSplitter::feed(const QByteArray &chunk)
{
    const char *data = chunk.constData();
    const qsizetype size = chunk.size();
    // Returns before lastWasCr is reset, so an empty chunk between \r and \n does not turn them
    // into two line ends.
    if (size == 0)
        return;
    qsizetype start = 0;
    if (lastWasCr && size > 0 && data[0] == '\n')
        start = 1; // the second half of a \r\n split between two chunks
    lastWasCr = false;
    for (qsizetype i = start; i < size; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        // Bytes are collected undecoded until the line is complete, so a character split between
        // two chunks is still decoded whole.
        pending.append(data + start, i - start);
        const QString line = decodeDroppingInvalid(pending);
        pending.clear();
        if (c == '\r') {
            if (i + 1 < size && data[i + 1] == '\n')
                ++i;
            else if (i + 1 == size)
                lastWasCr = true;
        }
        start = i + 1;
        onLine(line);
    }
    pending.append(data + start, size - start);
}

void LineSplitter::finish()
{
    lastWasCr = false;
    // Output that ended with a line break leaves nothing pending, so no extra empty line is
    // reported.
    if (pending.isEmpty())
        return;
    const QString line = decodeDroppingInvalid(pending);
    pending.clear();
    onLine(line);
}

// Builds each code point from the lead byte's payload and six bits per continuation byte: E2 82 AC
// goes 0x2, 0x82, 0x20AC. `least` is the smallest value that needs the given length, which exposes
// overlong forms such as C0 80.
QString decodeDroppingInvalid(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto *s = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const unsigned char b = s[i];
        if (b < 0x80) {
            out.append(QChar(b));
            ++i;
            continue;
        }
        int len;
        char32_t cp;
        char32_t least;
        if ((b & 0xE0) == 0xC0) {
            len = 2, cp = b & 0x1F, least = 0x80;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F, least = 0x800;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07, least = 0x10000;
        } else {
            ++i; // a stray continuation byte or a byte that never starts a character
            continue;
        }
        // A sequence cut off by the end of the input is invalid from the start, which also keeps
        // the loop from reading past the buffer.
        bool valid = i + len <= n;
        for (int k = 1; valid && k < len; ++k) {
            const unsigned char c = s[i + k];
            valid = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and code points past U+10FFFF are invalid too.
        if (!valid || cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            // Moving on by one byte rather than by len saves what follows: in E2 41 only E2 is
            // lost and the "A" stays.
            ++i; // drop the lead byte; its continuation bytes are dropped one by one
            continue;
        }
        if (cp > 0xFFFF) {
            out.append(QChar(QChar::highSurrogate(cp)));
            out.append(QChar(QChar::lowSurrogate(cp)));
        } else {
            out.append(QChar(char16_t(cp)));
        }
        i += len;
    }
    return out;
}
