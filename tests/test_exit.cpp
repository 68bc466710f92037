// Quitting the program while a run is under way: the exit step cancels the run, the process ends
// normally within two seconds, and neither a temporary result nor a child program is left. The
// test binary runs itself in a child mode that starts a run and quits once it is under way.
#include "core/paths.h"
#include "core/runner.h"
#include "waitfor.h"
#include "tools/files/fileTools.h"
#include "widgets/style.h"
#include "widgets/tools.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <memory>

namespace {

// A page whose task runs a child program that writes its process id and then sleeps.
class SleepPage : public BaseSinglePage
{
    Q_OBJECT
public:
    static ToolClass &toolClass()
    {
        static ToolClass c = ToolClass::of<SleepPage>("SleepPage");
        return c;
    }
    explicit SleepPage(QObject *parent = nullptr) : BaseSinglePage(toolClass(), parent) { setUI(); }

    QString pidFile;

    bool doTask(RunSettings &run) override
    {
        ChildRequest request;
        request.program = QStandardPaths::findExecutable("sh");
        request.arguments = {"-c", "echo $$ > \"$1\"; exec sleep 60", "sh", pidFile};
        request.control = &run.control;
        return runChild(request).ok();
    }
};

const QString BIG_INPUT = QStringLiteral("big.bin");
const QString PID_FILE = QStringLiteral("child.pid");

// Child mode "--quit-during encrypt|child <folder>": starts the run, prints "quitting" once it
// is under way, quits the application and ends the way the program does.
int quitDuring(const QString &mode, const QString &folder)
{
    int argc = 1;
    char name[] = "test_exit";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    registerIconBundle();
    const QDir dir(folder);
    const QString out = dir.filePath("out");
    BaseTool::host() = ToolHost{ProductList::Tool, dir.filePath("thumbs"), [out] { return out; }};

    std::unique_ptr<BaseTool> page;
    std::function<bool()> underWay;
    if (mode == "encrypt") {
        auto *enc = new EncryptFile();
        page.reset(enc);
        enc->txtPwd->setText("secret");
        enc->txtConfirmPwd->setText("secret");
        RecordPtr r = enc->toolClass().newItem();
        r->inPath = dir.filePath(BIG_INPUT);
        r->size = QFileInfo(r->inPath).size();
        enc->model()->appendRecord(r);
        enc->hasItem = true;
        // The encryption has reported progress: its unfinished result exists (unnamed or hidden).
        underWay = [r] { return r->progress.load() > 0; };
    } else {
        auto *sleeper = new SleepPage();
        page.reset(sleeper);
        sleeper->pidFile = dir.filePath(PID_FILE);
        underWay = [pidFile = sleeper->pidFile] { return QFileInfo(pidFile).size() > 0; };
    }
    page->startTask();
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (!underWay())
            return;
        poll.stop();
        std::puts("quitting");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    poll.start(5);
    QApplication::exec();
    page.reset();
    return 0;
}

} // namespace

class TestExit : public QObject
{
    Q_OBJECT

private slots:
    void quitDuringRun_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::newRow("encryption") << "encrypt";
        QTest::newRow("child program") << "child";
    }
    void quitDuringRun()
    {
        QFETCH(QString, mode);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QDir dir(folder.path());
        QVERIFY(dir.mkpath("out") && dir.mkpath("thumbs"));
        if (mode == "encrypt") {
            // Sparse: quick to make and to read, far too long to encrypt before the quit.
            QFile big(dir.filePath(BIG_INPUT));
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(big.resize(qint64(4) << 30));
        }

        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ASAN_OPTIONS", "detect_leaks=0"); // the leak check is not part of quitting
        program.setProcessEnvironment(env);
        program.start(QCoreApplication::applicationFilePath(), {"--quit-during", mode, folder.path()});
        QVERIFY(program.waitForStarted());
        QByteArray said;
        QElapsedTimer started;
        started.start();
        while (!said.contains("quitting") && started.elapsed() < 120000) {
            program.waitForReadyRead(100);
            said += program.readAllStandardOutput();
            QVERIFY2(program.state() == QProcess::Running || said.contains("quitting"), said.constData());
        }
        QVERIFY2(said.contains("quitting"), "the run never got under way");

        QElapsedTimer quitting;
        quitting.start();
        QVERIFY(program.waitForFinished(20000));
        const qint64 took = quitting.elapsed();
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // Two seconds; a ThreadSanitizer build gets its usual room.
        QVERIFY2(took < scaledMs(2000), qPrintable(QStringLiteral("quitting took %1 ms").arg(took)));

        // No result, finished or not.
        QCOMPARE(QDir(dir.filePath("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
        // Nor any folder of the run's own: a normal exit leaves nothing to sweep.
        const QString runs = QDir(PROFILEPATH()).filePath("qoTemp");
        QVERIFY2(QDir(runs).entryList(QDir::Dirs | QDir::NoDotAndDotDot).isEmpty(), qPrintable(runs));
        if (mode == "child") {
            QFile pidFile(dir.filePath(PID_FILE));
            QVERIFY(pidFile.open(QIODevice::ReadOnly));
            const QByteArray pid = pidFile.readAll().trimmed();
            QVERIFY(!pid.isEmpty());
            // Ended and reaped: not even a zombie is left.
            QVERIFY2(!QFileInfo::exists("/proc/" + QString::fromLatin1(pid)), pid.constData());
        }
    }
};

int main(int argc, char **argv)
{
    if (argc == 4 && qstrcmp(argv[1], "--quit-during") == 0)
        return quitDuring(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QCoreApplication app(argc, argv);
    TestExit test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_exit.moc"
