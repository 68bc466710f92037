// The file engines under odd and hostile input: inputs that are not regular files, inputs that
// change while they are read, a full disk, two processes writing into one folder, a run killed
// in the middle. Some cases run this program again as a child (see childMain).
#include "file_fixtures.h"
#include "logcapture.h"
#include "tools/files/digests.h"
#include "tools/files/enca.h"
#include "tools/files/splitmerge.h"

#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <thread>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace fixtures;

namespace {

const QString PASSWORD = QStringLiteral("odd input");
const QStringList ENGINES = {"encrypt", "decrypt", "split", "merge", "hashFile", "fileCRC32", "fileXXH64", "fileDigests"};

// What each engine says it was doing when its input changed.
QString doing(const QString &engine)
{
    if (engine == "encrypt")
        return "encrypted";
    if (engine == "decrypt")
        return "decrypted";
    if (engine == "split")
        return "split";
    if (engine == "merge")
        return "merged";
    return "read";
}

// Runs one engine on input with its results in outDir; answers its error message ("" on
// success). fileXXH64 answers the message of its log line.
QString runEngine(const QString &engine, const QString &input, const QString &outDir, QString *placed = nullptr)
{
    try {
        if (engine == "encrypt") {
            misc::encryptFile(input, outDir + "/result.enca", PASSWORD, {}, TaskControl::none(), placed);
        } else if (engine == "decrypt") {
            misc::decryptFile(input, outDir + "/result", PASSWORD, {}, TaskControl::none(), placed);
        } else if (engine == "split") {
            misc::splitFileToNewFolder(input, outDir, 3 << 20);
        } else if (engine == "merge") {
            misc::mergeFile({input}, outDir + "/result", {}, TaskControl::none(), placed);
        } else if (engine == "hashFile") {
            misc::hashFile(input, "sha256");
        } else if (engine == "fileCRC32") {
            misc::fileCRC32(input);
        } else if (engine == "fileDigests") {
            misc::fileDigests(input, {"MD5", "XXH64"});
        } else if (engine == "fileXXH64") {
            LogCapture log;
            if (misc::fileXXH64(input).isEmpty())
                return log.lines.value(0).section(QStringLiteral("ERR - calculate file hash: "), 1);
        }
    } catch (const misc::Error &e) {
        return e.message();
    }
    return {};
}

// An encrypted file of size plain bytes.
QString encryptedFixture(const QString &dir, qint64 size)
{
    writeFile(dir + "/plain", patternBytes(size, 5));
    misc::encryptFile(dir + "/plain", dir + "/data.enca", PASSWORD);
    QFile::remove(dir + "/plain");
    return dir + "/data.enca";
}

// A listening-free Unix socket bound at dir/name.
int makeSocket(const QString &dir, const QString &name)
{
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir); // a short relative name fits the socket address
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", qPrintable(name));
    const int rc = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    QDir::setCurrent(previous);
    return rc == 0 ? fd : -1;
}

// ---- Child runs of this program ----

// Reads one line from standard input.
QByteArray waitForLine()
{
    char line[64] = {};
    if (!std::fgets(line, sizeof line, stdin))
        return {};
    return QByteArray(line).trimmed();
}

void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// Results go to unnamed files ("unnamed") or under hidden temporary names ("hidden").
void useResults(const QString &results)
{
    useUnnamedFiles(results == "unnamed");
}

// --full-disk <tmpfs|rlimit> <unnamed|hidden> <engine> <input> <outDir>: runs the engine into a
// folder that has no room for the result and prints the error, then what the folder holds.
int fullDisk(const QStringList &args)
{
    const QString mode = args[2], engine = args[4], input = args[5], outDir = args[6];
    useResults(args[3]);
    if (mode == "tmpfs") {
        // A small file system of our own, seen by this process only.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", QFile::encodeName(outDir).constData(), "tmpfs", 0, "size=1m") != 0) {
            say("no mount");
            return 3;
        }
    } else {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    say("error: " + runEngine(engine, input, outDir));
    say("entries: " + entries(outDir).join('|'));
    return 0;
}

// --claim-then-encrypt <unnamed|hidden> <input> <outDir>: claims the result's name, says which,
// waits for a line on standard input, then encrypts and says where the result went.
int claimThenEncrypt(const QStringList &args)
{
    useResults(args[2]);
    const QString input = args[3], outDir = args[4];
    const NameClaim claim(claimFileName(outDir + "/" + QFileInfo(input).fileName() + ".enca"));
    say("claimed: " + claim.path());
    waitForLine();
    QString placed;
    try {
        misc::encryptFile(input, claim.path(), PASSWORD, {}, TaskControl::none(), &placed);
    } catch (const misc::Error &e) {
        say("error: " + e.message());
        return 1;
    }
    say("placed: " + placed);
    return 0;
}

// --stop-while-reading <engine> <input> <outDir>: runs the engine, says "reading" once 6 MiB
// were read and then waits for ever (to be killed).
int stopWhileReading(const QStringList &args)
{
    misc::setReadHook([](const QString &, qint64 done) {
        // Once part of the result was written.
        if (done < (6 << 20))
            return;
        say("reading");
        for (;;)
            std::this_thread::sleep_for(std::chrono::seconds(1));
    });
    runEngine(args[2], args[3], args[4]);
    return 1;
}

int childMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args[1] == "--full-disk" && args.size() == 7)
        return fullDisk(args);
    if (args[1] == "--claim-then-encrypt" && args.size() == 5)
        return claimThenEncrypt(args);
    if (args[1] == "--stop-while-reading" && args.size() == 5)
        return stopWhileReading(args);
    return 2;
}

// Starts this program as a child with the given arguments.
void startChild(QProcess &child, const QStringList &args)
{
    child.setProgram(QCoreApplication::applicationFilePath());
    child.setArguments(args);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start();
    QVERIFY(child.waitForStarted(30000));
}

// The value of the first line of the child's output that starts with "<key>: ".
QString childLine(QProcess &child, const QString &key, int timeoutMs = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        while (child.canReadLine()) {
            const QString line = QString::fromUtf8(child.readLine()).chopped(1);
            if (line == key || line.startsWith(key + ": "))
                return line.mid(key.size() + 2);
        }
        if (!child.waitForReadyRead(1000) && child.state() == QProcess::NotRunning && !child.canReadLine())
            break;
    }
    return QStringLiteral("<no %1>").arg(key);
}

} // namespace

class TestMiscInputs : public QObject
{
    Q_OBJECT

private:
    Folders m_folders;
    QString freshDir() { return m_folders.fresh(); }

private slots:
    void cleanup()
    {
        misc::setReadHook({});
        useUnnamedFiles(true);
    }

    // Anything but a regular file is refused at once with its path, before any result exists.
    void notRegularFiles_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        const QList<std::pair<QString, QString>> kinds = {{"fifo", "Not a regular file (a named pipe)"},
                                                         {"folder", "Is a directory"},
                                                         {"socket", "Not a regular file (a socket)"},
                                                         {"device", "Not a regular file (a device)"}};
        for (const QString &engine : ENGINES)
            for (const auto &[kind, reason] : kinds)
                QTest::addRow("%s %s", qPrintable(engine), qPrintable(kind)) << engine << kind << reason;
    }
    void notRegularFiles()
    {
        QFETCH(QString, engine);
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString dir = freshDir(), out = freshDir();
        QString input = dir + "/" + kind;
        int socket = -1;
        if (kind == "fifo")
            QVERIFY(::mkfifo(QFile::encodeName(input).constData(), 0600) == 0);
        else if (kind == "folder")
            QVERIFY(QDir().mkdir(input));
        else if (kind == "socket")
            QVERIFY((socket = makeSocket(dir, kind)) >= 0);
        else
            input = "/dev/null";
        const QString error = runEngine(engine, input, out);
        if (socket >= 0)
            ::close(socket);
        // The checksum engine's own text for anything but an existing regular file.
        QCOMPARE(error, engine == "hashFile" ? input + " not found" : reason + ": " + input);
        QCOMPARE(entries(out), QStringList());
    }

    // An input that shrinks or grows while it is read fails with the engine's "changed while"
    // message and leaves nothing.
    void changingInputs_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<bool>("grows");
        for (const QString &engine : ENGINES) {
            QTest::addRow("%s shrinks", qPrintable(engine)) << engine << false;
            // Bytes after an encrypted file's tag are never read.
            if (engine != "decrypt")
                QTest::addRow("%s grows", qPrintable(engine)) << engine << true;
        }
    }
    void changingInputs()
    {
        QFETCH(QString, engine);
        QFETCH(bool, grows);
        const QString dir = freshDir(), out = freshDir();
        const qint64 size = 10 << 20; // more than one read or copy of every engine
        QString input = dir + "/data.bin";
        if (engine == "decrypt")
            input = encryptedFixture(dir, size);
        else
            writeFile(input, patternBytes(size));
        bool changed = false;
        misc::setReadHook([&](const QString &path, qint64) {
            if (changed || path != input)
                return;
            changed = true;
            QFile f(input);
            if (grows) {
                f.open(QIODevice::Append);
                f.write("more");
            } else {
                f.resize(size / 2);
            }
        });
        const QString error = runEngine(engine, input, out);
        QVERIFY(changed);
        QCOMPARE(error, "The file changed while it was being " + doing(engine) + ": " + input);
        QCOMPARE(entries(out), QStringList());
    }

    // A destination without room: the system's reason and the destination's name, nothing left.
    void fullDisk_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("results");
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("result"); // relative to the output folder
        for (const auto &[mode, reason] : {std::pair<QString, QString>{"tmpfs", "No space left on device"},
                                           std::pair<QString, QString>{"rlimit", "File too large"}}) {
            const QByteArray name = mode.toUtf8();
            const char *m = name.constData();
            QTest::addRow("%s encrypt", m) << mode << "unnamed" << "encrypt" << reason << "result.enca";
            QTest::addRow("%s decrypt", m) << mode << "unnamed" << "decrypt" << reason << "result";
            QTest::addRow("%s merge", m) << mode << "unnamed" << "merge" << reason << "result";
            QTest::addRow("%s split", m) << mode << "unnamed" << "split" << reason << "data.bin/data.bin.part1";
            QTest::addRow("%s encrypt, hidden name", m) << mode << "hidden" << "encrypt" << reason << "result.enca";
        }
    }
    void fullDisk()
    {
        QFETCH(QString, mode);
        QFETCH(QString, results);
        QFETCH(QString, engine);
        QFETCH(QString, reason);
        QFETCH(QString, result);
        const QString dir = freshDir(), out = freshDir();
        QString input = dir + "/data.bin";
        if (engine == "decrypt") {
            input = encryptedFixture(dir, 3 << 20);
        } else {
            writeFile(input, patternBytes(3 << 20));
        }
        QProcess child;
        startChild(child, {"--full-disk", mode, results, engine, input, out});
        const QString error = childLine(child, "error");
        const QString left = childLine(child, "entries");
        child.waitForFinished(60000);
        if (error == "<no error>" && child.exitCode() == 3)
            QSKIP("no private mounts here");
        QCOMPARE(error, reason + ": " + out + "/" + result);
        QCOMPARE(left, QString());
        QCOMPARE(entries(out), QStringList());
    }

    // Two processes that chose the same free name for their results: the second one to finish
    // takes the next free name instead of failing.
    void twoProcessesOneName_data()
    {
        QTest::addColumn<QString>("results");
        QTest::newRow("unnamed files") << "unnamed";
        QTest::newRow("hidden names") << "hidden";
    }
    void twoProcessesOneName()
    {
        QFETCH(QString, results);
        useResults(results);
        const QString out = freshDir();
        const QString mine = freshDir() + "/report.txt", theirs = freshDir() + "/report.txt";
        writeFile(mine, "mine");
        writeFile(theirs, "theirs");
        QProcess child;
        startChild(child, {"--claim-then-encrypt", results, theirs, out});
        const QString claimedThere = childLine(child, "claimed");
        const NameClaim claim(claimFileName(out + "/report.txt.enca"));
        QCOMPARE(claim.path(), out + "/report.txt.enca");
        QCOMPARE(claimedThere, claim.path());
        QString placed;
        QVERIFY(misc::encryptFile(mine, claim.path(), PASSWORD, {}, TaskControl::none(), &placed));
        QCOMPARE(placed, claim.path());
        child.write("go\n");
        QCOMPARE(childLine(child, "placed"), out + "/report.txt - 1.enca");
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(entries(out), QStringList({"report.txt - 1.enca", "report.txt.enca"}));
        const QString back = freshDir();
        misc::decryptFile(out + "/report.txt.enca", back + "/mine", PASSWORD);
        misc::decryptFile(out + "/report.txt - 1.enca", back + "/theirs", PASSWORD);
        QCOMPARE(readFile(back + "/mine"), QByteArray("mine"));
        QCOMPARE(readFile(back + "/theirs"), QByteArray("theirs"));
    }

    // A run killed in the middle leaves nothing in the output folder.
    void killedRun_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::newRow("encrypt") << "encrypt";
        QTest::newRow("decrypt") << "decrypt";
        QTest::newRow("merge") << "merge";
    }
    void killedRun()
    {
        QFETCH(QString, engine);
        const QString dir = freshDir(), out = freshDir();
        QString input = dir + "/data.bin";
        if (engine == "decrypt")
            input = encryptedFixture(dir, 12 << 20);
        else
            writeFile(input, patternBytes(12 << 20));
        QProcess child;
        startChild(child, {"--stop-while-reading", engine, input, out});
        QCOMPARE(childLine(child, "reading"), QString());
        ::kill(pid_t(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(entries(out), QStringList());
    }
};

int main(int argc, char **argv)
{
    const QByteArray first = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (first == "--full-disk" || first == "--claim-then-encrypt" || first == "--stop-while-reading")
        return childMain(argc, argv);
    QCoreApplication app(argc, argv);
    TestMiscInputs test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_misc_inputs.moc"
