// The child-program runner and the task control. The stub child is this executable itself,
// started with "--child" and a list of actions (see childMain).
#include "core/runner.h"
#include "platform/platform.h"

#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <unistd.h>

using End = ChildResult::End;

namespace {

// A single write() may take only part of the bytes, so the loop goes on from the offset reached.
// No stdio buffer is involved, so the output is already out when the stub crashes, hangs or leaves
// through _exit.
void writeAll(int fd, const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

// Stub child: performs its arguments in order.
//   out:<percent-encoded bytes>  err:<percent-encoded bytes>  write to stdout / stderr
//   pid            writes "pid:<its pid>\n" to stdout
//   env:NAME       writes the variable's value and "\n" to stdout
//   pwd            writes the working folder and "\n" to stdout
//   hang           waits for ever
//   segv, abort    crashes
//   exit:N         exits with code N (the default after the last action is 0)
int childMain(int argc, char **argv)
{
    // The actions start at index 2, after the program name and "--child".
    for (int i = 2; i < argc; ++i) {
        const QByteArray action = argv[i];
        // Without a colon indexOf gives -1, so value is the whole action; the branches for such
        // actions do not use it.
        const QByteArray value = action.mid(action.indexOf(':') + 1);
        if (action.startsWith("out:")) {
            // Percent encoding lets an argument carry bytes that a plain one could not, such as
            // NUL, or ones that are not valid UTF-8: "%FF" becomes the single byte 0xFF.
            writeAll(1, QByteArray::fromPercentEncoding(value));
        } else if (action.startsWith("err:")) {
            writeAll(2, QByteArray::fromPercentEncoding(value));
        } else if (action == "pid") {
            writeAll(1, "pid:" + QByteArray::number(qint64(::getpid())) + '\n');
        } else if (action.startsWith("env:")) {
            writeAll(1, qgetenv(value.constData()) + '\n');
        } else if (action == "pwd") {
            char buf[4096];
            writeAll(1, QByteArray(::getcwd(buf, sizeof buf)) + '\n');
        } else if (action == "hang") {
            // pause() returns after a handled signal, so only the loop makes this wait endless.
            for (;;)
                ::pause();
        } else if (action == "segv") {
            // The sanitizers catch SIGSEGV; the default action is the crash looked for.
            std::signal(SIGSEGV, SIG_DFL);
            std::raise(SIGSEGV);
        } else if (action == "abort") {
            std::abort();
        } else if (action.startsWith("exit:")) {
            ::_exit(value.toInt());
        }
    }
    ::_exit(0);
}

// Helper: runs a hanging stub child through runChild and passes its stdout lines on, so the
// test can kill this helper and see the stub die with it.
int parentMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The helper's own id goes out before the stub is started, because childDiesWithProgram needs
    // it by the time the stub's "pid:" line arrives.
    writeAll(1, "parent:" + QByteArray::number(qint64(::getpid())) + '\n');
    ChildRequest request;
    request.program = QCoreApplication::applicationFilePath();
    request.arguments = {QStringLiteral("--child"), QStringLiteral("pid"), QStringLiteral("hang")};
    request.onStdOutLine = [](const QString &line) { writeAll(1, line.toUtf8() + '\n'); };
    // The stub hangs, so this call blocks; the test kills the helper while it waits here.
    runChild(request);
    return 0;
}

QString stubPath()
{
    // Needs a living QCoreApplication, which both main and parentMain create before they get here.
    return QCoreApplication::applicationFilePath();
}

QString pct(const QByteArray &bytes)
{
    // Percent-encoded text is pure ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(bytes.toPercentEncoding());
}

// True when no process (not even a zombie) has this id any more.
bool gone(qint64 pid)
{
    // Signal 0 delivers nothing and only asks whether the id exists. A zombie still exists, so a
    // true result shows that the child was reaped as well as ended. ESRCH is checked because
    // another error, such as EPERM, means there is a process.
    return ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

// True when the process has ended: gone, or a zombie left to a parent that is not us.
bool ended(qint64 pid)
{
    if (gone(pid))
        return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // The process may vanish between the check above and this open, which also counts as ended.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray text = stat.readAll();
    // The line reads "id (name) state ...", and the name may itself contain ")" or spaces, so the
    // last ")" is the one that closes it. In "42 (a) b) Z 1" the state letter stands two
    // characters after that bracket.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

// Runs the stub with the actions, a "pid" action first; or, with a shell script instead, runs
// it in /bin/sh after "echo pid:$$" (starts much faster than the stub: for time-outs).
struct StubRun
{
    ChildResult result;
    QStringList outLines;
    QStringList errLines;
    // Stays 0 when no "pid:" line came, which callers treat as a failure.
    qint64 pid = 0;
};

// An empty script selects the stub; otherwise the actions are ignored. The line callbacks fill run
// by reference while runChild is working, and the result is added once it returns.
StubRun runStub(const QStringList &actions, const QString &script, int timeoutMs, bool merge)
{
    StubRun run;
    ChildRequest request;
    if (script.isEmpty()) {
        request.program = stubPath();
        request.arguments = QStringList{QStringLiteral("--child"), QStringLiteral("pid")} + actions;
    } else {
        request.program = QStringLiteral("/bin/sh");
        // $$ is the shell's own id, and a script that ends in exec keeps it, so the id printed is
        // also that of the program that replaces the shell.
        request.arguments = {QStringLiteral("-c"), QStringLiteral("echo pid:$$; ") + script};
    }
    request.timeoutMs = timeoutMs;
    request.mergeChannels = merge;
    // Only the first "pid:" line is taken out as the id; a later one counts as ordinary output.
    request.onStdOutLine = [&](const QString &line) {
        if (line.startsWith(QLatin1String("pid:")) && !run.pid)
            run.pid = line.mid(4).toLongLong();
        else
            run.outLines << line;
    };
    request.onStdErrLine = [&](const QString &line) { run.errLines << line; };
    run.result = runChild(request);
    return run;
}

} // namespace

// Qt Test pairs a slot named X_data with the slot X: the first adds rows to a table, and the
// second runs once for each row and reads its columns with QFETCH. The slots without a table run
// once.
class TestRunner : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void decode_data();
    void decode();
    void splitter_data();
    void splitter();
    void runs_data();
    void runs();
    void wholeOutputOrLines();
    void refusedPrograms_data();
    void refusedPrograms();
    void environmentAndFolder();
    void cancelFromAnotherThread();
    void cancelAllEndsChildren();
    void throwingCallbackStillReaps();
    void childDiesWithProgram();
    void taskControl();
};

void TestRunner::cleanup()
{
    // Qt Test calls this after each test function, and after each row of a table. The quitting
    // state reaches every control, so a test that fails between cancelAll and its own reset would
    // otherwise make the following ones see cancelled runs.
    TaskControl::resetQuitting();
    // A child left running is charged to the test that started it.
    QCOMPARE(runningChildCount(), 0);
}

void TestRunner::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("plain") << QStringLiteral("plain");
    QTest::newRow("two, three and four bytes")
        << QByteArray("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80") << QStringLiteral("é€😀");
    // The literal is split because "b" is a hex digit and would otherwise become part of the
    // escape before it.
    QTest::newRow("stray continuation") << QByteArray("a\x80" "b") << QStringLiteral("ab");
    QTest::newRow("bytes never valid") << QByteArray("a\xff\xfe\xf8" "b") << QStringLiteral("ab");
    QTest::newRow("cut at the end") << QByteArray("a\xe2\x82") << QStringLiteral("a");
    QTest::newRow("cut before ascii") << QByteArray("\xe2\x82" "A") << QStringLiteral("A");
    // The first lead byte is dropped alone; the second one starts a complete three-byte character
    // that must survive.
    QTest::newRow("lead after lead") << QByteArray("\xe2\xe2\x82\xac") << QStringLiteral("€");
    // Both sequences are longer encodings of "/", which UTF-8 forbids, so they must vanish and not
    // turn into a slash.
    QTest::newRow("overlong") << QByteArray("\xc0\xaf\xe0\x80\xaf" "x") << QStringLiteral("x");
    // These bytes would give U+D800, half of a UTF-16 pair and no character by itself.
    QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80" "x") << QStringLiteral("x");
    // The first four bytes would give U+110000, one past the highest code point, and 0xF5 can
    // never start a character.
    QTest::newRow("past U+10FFFF") << QByteArray("\xf4\x90\x80\x80\xf5\x80" "x") << QStringLiteral("x");
    QTest::newRow("highest") << QByteArray("\xf4\x8f\xbf\xbf") << QString::fromUcs4(U"\U0010FFFF");
    // The explicit length is needed, since the constructor would otherwise stop at the NUL and
    // hold only "a".
    QTest::newRow("nul kept") << QByteArray("a\0b", 3) << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
}

void TestRunner::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(decodeDroppingInvalid(bytes), text);
}

void TestRunner::splitter_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("lines");
    using Chunks = QList<QByteArray>;
    QTest::newRow("no line end") << Chunks{"abc"} << QStringList{"abc"};
    QTest::newRow("each end") << Chunks{"a\nb\rc\r\nd\n"} << QStringList{"a", "b", "c", "d"};
    // The ends are \n, \n, \r, \r, \r\n and \r\n, which makes six empty lines.
    QTest::newRow("empty lines") << Chunks{"\n\n\r\r\r\n\r\n"} << QStringList{"", "", "", "", "", ""};
    // The "\r" that closes a chunk already ends its line, so a "\n" opening the next chunk belongs
    // to it and must not add an empty line. The empty chunk in between must not make the splitter
    // forget that "\r".
    QTest::newRow("\\r\\n across chunks") << Chunks{"a\r", "\nb\r", "", "\nc"} << QStringList{"a", "b", "c"};
    QTest::newRow("\\r then text across chunks") << Chunks{"a\r", "b"} << QStringList{"a", "b"};
    QTest::newRow("\\n\\r is two ends") << Chunks{"a\n\rb"} << QStringList{"a", "", "b"};
    QTest::newRow("line across chunks") << Chunks{"ab", "c", "d\ne"} << QStringList{"abcd", "e"};
    // Both characters are cut between chunks, so decoding chunk by chunk would lose them; the
    // bytes have to be joined first.
    QTest::newRow("character across chunks") << Chunks{"caf\xc3", "\xa9\n\xe2\x82", "\xac"}
                                             << QStringList{"café", "€"};
    // The lone 0xC3 after "\r" is an unfinished line, so it is still delivered, although nothing
    // of it is left after decoding. Text that stops right after a line end, as in "each end",
    // gives no such extra line.
    QTest::newRow("invalid bytes dropped") << Chunks{"\xff" "ok\xfe\r\xc3"} << QStringList{"ok", ""};
}

void TestRunner::splitter()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, lines);
    QStringList got;
    LineSplitter splitter([&](const QString &line) { got << line; });
    for (const QByteArray &chunk : chunks)
        splitter.feed(chunk);
    // Delivers a last line that has no line end; without it the "no line end" row would get
    // nothing.
    splitter.finish();
    QCOMPARE(got, lines);
}

// A row gives either stub actions or a shell script. The describe column holds the summary line
// followed by the captured error lines; standard output appears there only when the channels are
// merged.
void TestRunner::runs_data()
{
    QTest::addColumn<QStringList>("actions");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<bool>("merge");
    QTest::addColumn<int>("end");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("outLines");
    QTest::addColumn<QStringList>("errLines");
    QTest::addColumn<QString>("describe");

    // These rows still have a limit of one minute, so a stub that hangs by mistake shows up as a
    // timed-out result and does not block the test run.
    const int noLimit = 60000;
    QTest::newRow("success")
        << QStringList{"out:" + pct("one\ntwo\n"), "err:" + pct("note\n")} << QString() << noLimit << false
        << int(End::Exited) << 0 << QStringList{"one", "two"} << QStringList{"note"}
        << QStringLiteral("exit code 0\nnote");
    QTest::newRow("exit 3")
        << QStringList{"err:" + pct("bad input\n"), "exit:3"} << QString() << noLimit << false << int(End::Exited)
        << 3 << QStringList{} << QStringList{"bad input"} << QStringLiteral("exit code 3\nbad input");
    QTest::newRow("progress with \\r only")
        << QStringList{"err:" + pct("frame=1\rframe=2\r"), "err:" + pct("frame=3\r")} << QString() << noLimit
        << false << int(End::Exited) << 0 << QStringList{}
        << QStringList{"frame=1", "frame=2", "frame=3"} << QStringLiteral("exit code 0\nframe=1\nframe=2\nframe=3");
    QTest::newRow("\\r\\n pairs")
        << QStringList{"out:" + pct("a\r\nb\r\n\r\nc")} << QString() << noLimit << false << int(End::Exited) << 0
        << QStringList{"a", "b", "", "c"} << QStringList{} << QStringLiteral("exit code 0");
    // 0xC3 announces a two-byte character but "(" cannot continue it, so the lead byte is dropped
    // and "(" stays.
    QTest::newRow("undecodable bytes")
        << QStringList{"out:" + pct("caf\xc3\xa9 \xff\xfeok\n"), "err:" + pct("\xc3(\n")} << QString() << noLimit
        << false << int(End::Exited) << 0 << QStringList{"café ok"} << QStringList{"("}
        << QStringLiteral("exit code 0\n(");
    // Error output arrives through the standard output callback here, so errLines stays empty and
    // both lines appear in the description.
    QTest::newRow("merged channels")
        << QStringList{"out:" + pct("o\n"), "err:" + pct("e\n")} << QString() << noLimit << true
        << int(End::Exited) << 0 << QStringList{"o", "e"} << QStringList{} << QStringLiteral("exit code 0\no\ne");
    // exec puts sleep in the shell's place, so the process that runs into the limit is the one
    // whose id was printed. The exit code is -1 because the child never exited by itself.
    QTest::newRow("never exits: timed out")
        << QStringList{} << QStringLiteral("echo working >&2; exec sleep 1000") << 1500 << false << int(End::TimedOut) << -1
        << QStringList{} << QStringList{"working"} << QStringLiteral("timed out\nworking");
    // An ignored signal stays ignored across exec, so sleep does not react to SIGTERM either and
    // takes a stronger signal to end. The result is still reported as a time-out, not as a crash.
    QTest::newRow("ignores SIGTERM: killed")
        << QStringList{} << QStringLiteral("trap '' TERM; exec sleep 1000") << 1500 << false << int(End::TimedOut) << -1
        << QStringList{} << QStringList{} << QStringLiteral("timed out");
    // Lines written before the crash must still be delivered and appear in the description.
    QTest::newRow("segmentation fault")
        << QStringList{"err:" + pct("about to fail\n"), "segv"} << QString() << noLimit << false << int(End::Crashed)
        << -1 << QStringList{} << QStringList{"about to fail"} << QStringLiteral("crashed\nabout to fail");
    QTest::newRow("abort") << QStringList{"abort"} << QString() << noLimit << false << int(End::Crashed) << -1
                           << QStringList{} << QStringList{} << QStringLiteral("crashed");
}

void TestRunner::runs()
{
    QFETCH(QStringList, actions);
    QFETCH(QString, script);
    QFETCH(int, timeoutMs);
    QFETCH(bool, merge);
    QFETCH(int, end);
    QFETCH(int, exitCode);
    QFETCH(QStringList, outLines);
    QFETCH(QStringList, errLines);
    QFETCH(QString, describe);

    const StubRun run = runStub(actions, script, timeoutMs, merge);
    QCOMPARE(int(run.result.end), end);
    QCOMPARE(run.result.exitCode, exitCode);
    // A run is ok only if it exited by itself with code 0; exit code 3, a crash and a time-out all
    // fail this.
    QCOMPARE(run.result.ok(), end == int(End::Exited) && exitCode == 0);
    QCOMPARE(run.outLines, outLines);
    QCOMPARE(run.errLines, errLines);
    // With merged channels the tail holds the stub's own "pid:" line too.
    QCOMPARE(run.result.describe().remove(QRegularExpression(QStringLiteral("\npid:\\d+"))), describe);
    QVERIFY(run.result.stdOut.isEmpty()); // delivered by line instead
    // Every child is reaped: not even a zombie is left.
    QVERIFY(run.pid > 0);
    QVERIFY2(gone(run.pid), qPrintable(QString::number(run.pid)));
}

void TestRunner::wholeOutputOrLines()
{
    // Mixes two kinds of line end, an invalid byte and a last line without an end. The whole
    // output must keep all of that, while the line form drops 0xFF and gives three lines.
    const QByteArray bytes("first\r\nsecond\xff\rlast");
    ChildRequest request;
    request.program = stubPath();
    request.arguments = {QStringLiteral("--child"), "out:" + pct(bytes)};

    ChildResult whole = runChild(request);
    QVERIFY(whole.ok());
    QCOMPARE(whole.stdOut, bytes); // untouched bytes

    QStringList lines;
    // Setting the callback switches the same request from collecting bytes to delivering lines, so
    // stdOut stays empty.
    request.onStdOutLine = [&](const QString &line) { lines << line; };
    const ChildResult split = runChild(request);
    QVERIFY(split.ok());
    QVERIFY(split.stdOut.isEmpty());
    QCOMPARE(lines, (QStringList{"first", "second", "last"}));

    request.onStdOutLine = nullptr;
    // With no callback the output would be collected again; this flag makes it vanish without
    // disturbing the child's success.
    request.discardStdOut = true;
    const ChildResult discarded = runChild(request);
    QVERIFY(discarded.ok());
    QVERIFY(discarded.stdOut.isEmpty());
}

void TestRunner::refusedPrograms_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("error");
    const QString missing = QDir::temp().filePath(QStringLiteral("no-such-program"));
    // Only the start of the message is fixed here, because the reason after ": " comes from the
    // system and can differ.
    QTest::newRow("missing") << missing << missing + ": ";
    QTest::newRow("relative") << QStringLiteral("sh") << QStringLiteral("program path is not absolute: sh");
    QTest::newRow("relative with folder") << QStringLiteral("bin/sh")
                                          << QStringLiteral("program path is not absolute: bin/sh");
    // The path is absolute and exists, so it passes the check for relative paths and fails only
    // when it is to be started.
    QTest::newRow("a folder") << QDir::tempPath() << QDir::tempPath() + ": ";
}

void TestRunner::refusedPrograms()
{
    QFETCH(QString, program);
    QFETCH(QString, error);
    ChildRequest request;
    request.program = program;
    const ChildResult result = runChild(request);
    QCOMPARE(result.end, End::FailedToStart);
    QVERIFY2(result.startError.startsWith(error), qPrintable(result.startError));
    // If the expected text ends in ": ", the message must go on with a reason. The other rows pass
    // through the second condition.
    QVERIFY(result.startError.size() > error.size() || !error.endsWith(QLatin1String(": ")));
    QCOMPARE(result.describe(), "failed to start: " + result.startError);
    QVERIFY(!result.ok());
}

void TestRunner::environmentAndFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The accented letter also checks that the value reaches the child as UTF-8.
    env.insert(QStringLiteral("QO_RUNNER_VALUE"), QStringLiteral("given é"));
    ChildRequest request;
    request.program = stubPath();
    request.arguments = {QStringLiteral("--child"), QStringLiteral("env:QO_RUNNER_VALUE"), QStringLiteral("pwd")};
    request.environment = env;
    request.workingDirectory = dir.path();
    const ChildResult result = runChild(request);
    QVERIFY(result.ok());
    // getcwd reports the folder with symbolic links resolved, so the expected path has to be
    // canonical too; the temporary folder may lie behind a link.
    QCOMPARE(QString::fromUtf8(result.stdOut),
             "given é\n" + QFileInfo(dir.path()).canonicalFilePath() + "\n");

    // Inherited when not given.
    qputenv("QO_RUNNER_VALUE", "inherited");
    // With the optional environment empty and no folder set, the child takes both from this
    // process.
    request.environment.reset();
    request.workingDirectory.clear();
    const ChildResult inherited = runChild(request);
    // Removed before the comparison, because a failing QCOMPARE returns at once and would leave
    // the variable set for later tests.
    qunsetenv("QO_RUNNER_VALUE");
    QCOMPARE(QString::fromUtf8(inherited.stdOut), "inherited\n" + QDir::currentPath() + "\n");
}

void TestRunner::cancelFromAnotherThread()
{
    TaskControl run;
    // record has run as its parent, so it must be declared after run to be destroyed first.
    TaskControl record(nullptr, &run);
    std::atomic<bool> ready{false};
    std::atomic<qint64> pid{0};
    ChildResult result;
    std::thread worker([&] {
        ChildRequest request;
        request.program = stubPath();
        request.arguments = {QStringLiteral("--child"), QStringLiteral("pid"), QStringLiteral("hang")};
        request.control = &record;
        request.onStdOutLine = [&](const QString &line) {
            // The id is stored before ready is set, so whoever sees ready also sees the id.
            pid = line.mid(4).toLongLong();
            ready = true;
        };
        result = runChild(request);
    });
    // Waits until the stub is running, so that the cancel below meets a live child and not one
    // still to be started.
    QTRY_VERIFY_WITH_TIMEOUT(ready.load(), 30000);
    QCOMPARE(runningChildCount(), 1);
    run.cancel(); // the parent control: the record's control follows
    // The worker writes result without a lock, so it may be read only after this join.
    worker.join();
    QCOMPARE(result.end, End::Cancelled);
    QCOMPARE(result.describe(), QStringLiteral("cancelled"));
    QVERIFY(gone(pid));
}

void TestRunner::cancelAllEndsChildren()
{
    constexpr int workers = 3;
    std::atomic<int> started{0};
    // Sized in advance, so each worker writes to its own element and the vector never moves under
    // them.
    std::vector<ChildResult> results(workers);
    std::vector<std::thread> threads;
    for (int i = 0; i < workers; ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, i] {
            ChildRequest request; // no control: only quitting ends it
            request.program = stubPath();
            request.arguments = {QStringLiteral("--child"), QStringLiteral("out:ready%0A"), QStringLiteral("hang")};
            // Each stub prints exactly one line, so the counter equals the number of running
            // stubs. It is atomic because the workers increase it from different threads.
            request.onStdOutLine = [&](const QString &) { ++started; };
            results[size_t(i)] = runChild(request);
        });
    }
    QTRY_COMPARE_WITH_TIMEOUT(started.load(), workers, 30000);
    QCOMPARE(runningChildCount(), workers);
    TaskControl::cancelAll();
    QVERIFY(TaskControl::quitting());
    QVERIFY(TaskControl::none().cancelled());
    QVERIFY(waitForNoChildren(5000));
    for (std::thread &t : threads)
        t.join();
    for (const ChildResult &r : results)
        QCOMPARE(r.end, End::Cancelled);

    // Nothing new starts while quitting.
    ChildRequest request;
    request.program = stubPath();
    request.arguments = {QStringLiteral("--child")};
    // A stub without actions would exit with code 0 at once, so a cancelled result shows that the
    // request was refused. After the reset below the same request succeeds.
    QCOMPARE(runChild(request).end, End::Cancelled);
    TaskControl::resetQuitting();
    QVERIFY(runChild(request).ok());
}

void TestRunner::throwingCallbackStillReaps()
{
    qint64 pid = 0;
    ChildRequest request;
    request.program = stubPath();
    request.arguments = {QStringLiteral("--child"), QStringLiteral("pid"), QStringLiteral("hang")};
    request.onStdOutLine = [&](const QString &line) {
        pid = line.mid(4).toLongLong();
        throw std::runtime_error("callback failed");
    };
    // The exception has to come out of runChild unchanged. The stub hangs and would not end by
    // itself, so the id can be gone only if runChild killed and reaped the child on the way out.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, runChild(request));
    QVERIFY(pid > 0);
    QVERIFY(gone(pid));
}

// Three processes take part: this test starts the helper (parentMain), which starts a hanging
// stub. Once both ids are known the helper is killed, and the stub has to end without anyone
// stopping it.
void TestRunner::childDiesWithProgram()
{
    if (!LINUX)
        QSKIP("the child follows its parent on Linux only");
    qint64 parent = 0;
    qint64 grandchild = 0;
    ChildRequest request;
    request.program = stubPath();
    request.arguments = {QStringLiteral("--runner-parent")};
    request.timeoutMs = 60000;
    // The check for parent > 0 also matters for kill, since an id of 0 would signal the test's
    // whole process group.
    request.onStdOutLine = [&](const QString &line) {
        if (line.startsWith(QLatin1String("parent:")))
            parent = line.mid(7).toLongLong();
        else if (line.startsWith(QLatin1String("pid:")) && parent > 0) {
            grandchild = line.mid(4).toLongLong();
            ::kill(pid_t(parent), SIGKILL); // the program dies without any clean-up
        }
    };
    const ChildResult result = runChild(request);
    // Runs however the function is left, also after a failed check, so that a stub which outlived
    // the helper does not hang on.
    const auto noOrphan = qScopeGuard([&] {
        if (grandchild > 0 && !ended(grandchild))
            ::kill(pid_t(grandchild), SIGKILL);
    });
    // Death by a signal counts as a crash, also when the signal came from the callback above.
    QCOMPARE(result.end, End::Crashed);
    QVERIFY(grandchild > 0);
    // The stub now belongs to another parent that may not have reaped it yet, so a zombie is
    // accepted here, unlike in the other tests. Its end follows the helper's death with some
    // delay, hence the polling.
    QTRY_VERIFY_WITH_TIMEOUT(ended(grandchild), 10000);
}

void TestRunner::taskControl()
{
    QList<double> reported;
    TaskControl run([&](double p) { reported << p; });
    TaskControl record(nullptr, &run);
    TaskControl other;
    run.setProgress(12.5);
    record.setProgress(50); // no callback of its own: dropped
    QCOMPARE(reported, QList<double>{12.5});

    QVERIFY(!record.cancelled());
    record.cancel();
    QVERIFY(record.cancelled());
    QVERIFY(!run.cancelled()); // a child does not cancel its parent

    // A fresh child is needed because the first one is already cancelled on its own account and
    // would prove nothing about its parent.
    TaskControl record2(nullptr, &run);
    run.cancel();
    QVERIFY(record2.cancelled());
    QVERIFY(!other.cancelled());
    QVERIFY(!TaskControl::none().cancelled());

    TaskControl::cancelAll();
    QVERIFY(other.cancelled());
    QVERIFY(TaskControl::none().cancelled());
    TaskControl::resetQuitting();
    // other was never cancelled itself and only reflected the quitting state, so the reset clears
    // it.
    QVERIFY(!other.cancelled());
    TaskControl::none().setProgress(1); // no callback, no effect
}

int main(int argc, char **argv)
{
    // The helper modes are chosen before any Qt application or test exists, since Qt Test would
    // try to read their arguments as its own options. childMain leaves through _exit, so the stub
    // never reaches the test code below.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return childMain(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--runner-parent") == 0)
        return parentMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestRunner test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_runner.moc"
