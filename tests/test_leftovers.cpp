// What a killed run leaves behind (hidden temporaries beside results, work folders, the child
// programs' temporary files) is removed when an edition next starts, while a running instance's
// work is kept, and so is what was made anew where the killed run had made something.
#include "app/products.h"
#include "core/leftovers.h"
#include "core/output.h"
#include "core/runner.h"
#include "platform/process.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <QtTest>

#include <xxhash.h>

#include <csignal>
#include <cstdio>
#include <thread>

#include <sys/stat.h>

namespace {

void say(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// --hold <outDir> <stub>: a run that stops in the middle of its work. It makes a hidden
// temporary for a result and a hidden work folder beside it, a temporary folder of its own, and
// starts a child program that writes the temporary and its own temporary file, then waits. It
// says each path, then "ready", and waits to be killed.
int hold(const QString &outDir, const QString &stub)
{
    const QString result = claimFileName(outDir + "/result.mp4");
    const QString tmp = tempPathFor(result);
    const QString work = tempDirFor(outDir + "/pieces");
    QFile piece(work + "/piece - 1.pdf");
    if (tmp.isEmpty() || work.isEmpty() || !piece.open(QIODevice::WriteOnly))
        return 2;
    piece.write("piece");
    piece.close();
    QTemporaryDir frames(runTempTemplate("sheet"));
    if (!frames.isValid() || !QFile(frames.filePath("frame1.png")).open(QIODevice::WriteOnly))
        return 2;
    say("tmp " + tmp);
    say("work " + work);
    say("frames " + frames.path());
    say("run " + runFolder());
    std::thread([&] {
        ChildRequest request;
        request.program = stub;
        request.arguments = {tmp};
        request.onStdOutLine = [](const QString &line) { say(line); };
        runChild(request);
    }).detach();
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

ino_t inodeOf(const QString &path)
{
    struct stat st{};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ino;
}

} // namespace

class TestLeftovers : public QObject
{
    Q_OBJECT

    // A holding run: its process and the paths it said.
    struct Run
    {
        std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
        QMap<QString, QString> paths;
    };

    QTemporaryDir m_tmp;
    int m_killed = 0;

    // What the next start finds of this process, were it killed now: its journal as it stands,
    // in the folder of a process that is gone.
    void asKilledRun()
    {
        const QString copy = QDir(m_tmp.filePath("qoTemp-copy")).filePath(QString::number(++m_killed));
        QVERIFY(QDir().mkpath(copy));
        QVERIFY(QFile::copy(runFolder() + "/journal", copy + "/journal"));
        const QString root = QFileInfo(runFolder()).absolutePath();
        QVERIFY(QFile::rename(copy, root + QStringLiteral("/1-%1-0").arg(m_killed))); // no such process
    }

    void startRun(Run &run, const QString &outDir, const QString &stub)
    {
        run.process->start(QCoreApplication::applicationFilePath(), {"--hold", outDir, stub});
        QVERIFY(run.process->waitForStarted());
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += run.process->readAllStandardOutput()).contains("child ready\n"), 20000);
        for (const QByteArray &line : out.split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space > 0)
                run.paths.insert(QString::fromUtf8(line.left(space)), QString::fromUtf8(line.mid(space + 1)));
        }
        for (const char *key : {"tmp", "work", "frames", "run", "childtmp"})
            QVERIFY2(run.paths.contains(key), key);
    }

private slots:
    void killedRunIsSweptAtStart()
    {
        const QString outDir = m_tmp.filePath("out"), stub = m_tmp.filePath("stub");
        QVERIFY(QDir().mkpath(outDir));
        {
            QFile f(stub);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Writes the result's temporary and a file of its own in TMPDIR, then waits.
            f.write("#!/bin/sh\n"
                    "head -c 100000 /dev/zero > \"$1\"\n"
                    "t=$(mktemp)\n"
                    "echo \"childtmp $t\"\n"
                    "echo child ready\n"
                    "exec sleep 600\n");
            f.close();
            QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        Run killed, live;
        startRun(killed, outDir, stub);
        startRun(live, outDir, stub);
        QCOMPARE(QFileInfo(killed.paths["tmp"]).size(), 100000);
        QVERIFY(killed.paths["childtmp"].startsWith(killed.paths["run"] + "/"));
        QVERIFY(QFileInfo::exists(killed.paths["childtmp"]));
        QVERIFY(QFileInfo::exists(killed.paths["frames"] + "/frame1.png"));
        QVERIFY(killed.paths["frames"].startsWith(killed.paths["run"] + "/"));
        QVERIFY(QFileInfo::exists(killed.paths["work"] + "/piece - 1.pdf"));

        ::kill(pid_t(killed.process->processId()), SIGKILL);
        QVERIFY(killed.process->waitForFinished());

        // The start-up path of an edition.
        QVERIFY(setUpEdition("QoTool"));
        qInstallMessageHandler(nullptr);
        for (const char *key : {"tmp", "work", "frames", "run", "childtmp"})
            QVERIFY2(!QFileInfo::exists(killed.paths[key]), qPrintable(killed.paths[key]));
        const QString log = QString::fromUtf8(readAll(APP->logPath() + "/" + QDir(APP->logPath()).entryList(QDir::Files).value(0)));
        QVERIFY2(log.contains("INFO - Removed the leftovers of 1 ended run(s)"), qPrintable(log));

        // The running instance's work is kept, whole.
        for (const char *key : {"tmp", "work", "frames", "run", "childtmp"})
            QVERIFY2(QFileInfo::exists(live.paths[key]), qPrintable(live.paths[key]));
        QCOMPARE(QFileInfo(live.paths["tmp"]).size(), 100000);
        QCOMPARE(QDir(outDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);

        live.process->kill();
        QVERIFY(live.process->waitForFinished());
        QCOMPARE(sweepLeftovers(), 1);
        QCOMPARE(QDir(outDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
        QVERIFY(!QFileInfo::exists(live.paths["run"]));
        QCOMPARE(sweepLeftovers(), 0);
    }

    // Settled temporaries are never touched by a sweep: a finished result stays, even when the
    // run that made it is killed later.
    void settledResultsStay()
    {
        const QString outDir = m_tmp.filePath("settled");
        QVERIFY(QDir().mkpath(outDir));
        const QString held = outDir + "/part1";
        QFile f(held);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("done");
        f.close();
        QVERIFY(holdTemp(held));
        const QString tmp = tempPathFor(outDir + "/other.txt");
        QVERIFY(!tmp.isEmpty());
        keepTemp(held); // finished; tmp is still open

        asKilledRun();
        QCOMPARE(sweepLeftovers(), 1);
        QCOMPARE(readAll(held), QByteArray("done"));
        QVERIFY(!QFileInfo::exists(tmp));
        discardTemp(tmp);
    }

    // What a killed run made under a final name goes at the next start only while it is still
    // what that run made: not once it was deleted and made again at the same place (the inode
    // number is often the same), nor once it was written since.
    void madeEntriesGoOnlyWhileTheSame_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("removed");
        QTest::newRow("file") << "none" << true;
        QTest::newRow("file made again") << "file again" << false;
        QTest::newRow("file written since") << "written" << false;
        QTest::newRow("empty folder") << "folder" << true;
        QTest::newRow("folder made again") << "folder again" << false;
    }
    void madeEntriesGoOnlyWhileTheSame()
    {
        QFETCH(QString, change);
        QFETCH(bool, removed);
        const QString outDir = m_tmp.filePath(QStringLiteral("made%1").arg(m_killed));
        QVERIFY(QDir().mkpath(outDir));
        const QString path = outDir + "/data.bin.part1";
        const bool folder = change.startsWith("folder");
        auto make = [&] {
            if (folder)
                return QDir().mkdir(path);
            QFile f(path);
            return f.open(QIODevice::WriteOnly) && f.write("part data") == 9;
        };
        QVERIFY(make());
        const ino_t inode = inodeOf(path);
        QVERIFY(holdTemp(path));
        asKilledRun();
        keepTemp(path);

        if (change.endsWith("again")) {
            QVERIFY(folder ? QDir().rmdir(path) : QFile::remove(path));
            // Later than the killed run, as any later run is (on a clock of coarse ticks too).
            QThread::msleep(20);
            QVERIFY(make());
            if (inodeOf(path) != inode)
                qInfo("the inode number was not reused here");
        } else if (change == "written") {
            QThread::msleep(20);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QCOMPARE(f.write("P"), 1);
        }
        QCOMPARE(sweepLeftovers(), 1);
        QCOMPARE(QFileInfo::exists(path), !removed);
    }

    // A dead run's journal torn by a crash (cut or zero-filled lines), damaged (NUL bytes raw or
    // as %00, control bytes, unclean or relative paths, wrong fields) or naming the user's files
    // as a rewrite's edited copy: the sweep removes and overwrites nothing of the user's. The
    // last rows are well-formed lines, acted upon on the same fixture. A rewrite journaled in the
    // current form names target's fingerprint (journal-1 beside the journal) and the copy's hash
    // ({H}): a torn or damaged line is passed over, a torn or missing fingerprint, a count of
    // copied bytes the file does not hold or a rewrite journaled by an earlier version keeps the
    // copy visible instead; a copy whose bytes are not the ones journaled is left as it is.
    // Tokens: {D} the folder as written in journals, {P} {T} {C} {X} the identities of photo.jpg,
    // target.jpg, .qo-copy and keep/.qo-x, {F} the folder's (device, inode, birth), {size}
    // photo.jpg's size, {tmtime} target.jpg's time.
    void damagedJournalIsHarmless_data()
    {
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<QString>("effect");
        const QByteArray nul(1, '\0'), zeros(4096, '\0');
        QTest::newRow("NUL as %00") << QByteArray("+{D}%2Fkeep%00%2F.qo-x\n") << "";
        QTest::newRow("NUL raw") << "+{D}%2Fkeep" + nul + "%2F.qo-x\n" << "";
        QTest::newRow("zeros inside a line") << "+{D}%2Fkeep" + QByteArray(64, '\0') + "%2F.qo-x\n" << "";
        QTest::newRow("zero-filled tail") << "+{D}%2Fkeep" + zeros << "";
        QTest::newRow("zeros, then a line") << zeros + "+{D}%2Fkeep%00%2F.qo-x\n" << "";
        QTest::newRow("control byte") << QByteArray("+{D}%2Fphoto.jpg {P}\r\n") << "";
        QTest::newRow("relative path") << QByteArray("+photo.jpg {P}\n") << "";
        QTest::newRow("'..' in the path") << QByteArray("+{D}%2Fnone%2F..%2Fphoto.jpg {P}\n") << "";
        QTest::newRow("'//' in the path") << QByteArray("+{D}%2F%2Fphoto.jpg {P}\n") << "";
        QTest::newRow("'.' in the path") << QByteArray("+{D}%2F.%2Fphoto.jpg {P}\n") << "";
        QTest::newRow("a bad escape") << QByteArray("+{D}%2Fphoto.jpg%2 {P}\n") << "";
        QTest::newRow("a field more") << QByteArray("+{D}%2Fphoto.jpg {P} 0\n") << "";
        QTest::newRow("a field less") << QByteArray("+{D}%2Fphoto.jpg {dev} {ino} {birth} {mtime} {size}\n") << "";
        QTest::newRow("two blanks") << QByteArray("+{D}%2Fphoto.jpg  {P}\n") << "";
        QTest::newRow("a signed size") << QByteArray("+{D}%2Fphoto.jpg {dev} {ino} {birth} {mtime} +{size} f\n") << "";
        QTest::newRow("not a number") << QByteArray("+{D}%2Fphoto.jpg {dev} {ino}x {birth} {mtime} {size} f\n") << "";
        QTest::newRow("no kind") << QByteArray("+{D}%2Fphoto.jpg {dev} {ino} {birth} {mtime} {size} x\n") << "";
        QTest::newRow("cut line") << QByteArray("+{D}%2Fphoto.jpg {P}") << "";
        QTest::newRow("R: a user's file, target missing") << QByteArray("R{D}%2Fphoto.jpg {D}%2Fgone.jpg {T} {P}\n") << "";
        QTest::newRow("R: a user's file, another target") << QByteArray("R{D}%2Fphoto.jpg {D}%2Ftarget.jpg {P} {P}\n") << "";
        QTest::newRow("R: a user's file, the right target") << QByteArray("R{D}%2Fphoto.jpg {D}%2Ftarget.jpg {T} {P}\n") << "";
        QTest::newRow("R, earlier form: a user's file, target missing") << QByteArray("R{D}%2Fphoto.jpg {D}%2Fgone.jpg {T}\n") << "";
        QTest::newRow("R, earlier form: a user's file, the right target") << QByteArray("R{D}%2Fphoto.jpg {D}%2Ftarget.jpg {T}\n") << "";
        QTest::newRow("R: a copy in another folder") << QByteArray("R{D}%2Fkeep%2F.qo-x {D}%2Ftarget.jpg {T} {X}\n") << "";
        QTest::newRow("R: a copy of another identity") << QByteArray("+{D}%2F.qo-copy\nR{D}%2F.qo-copy {D}%2Ftarget.jpg {T} {P}\n") << "target (recovered).jpg kept";
        QTest::newRow("R: no identity of the copy") << QByteArray("+{D}%2F.qo-copy\nR{D}%2F.qo-copy {D}%2Ftarget.jpg {T}\n") << "target (recovered).jpg kept";
        QTest::newRow("R: cut") << QByteArray("R{D}%2F.qo-copy {D}%2Ftarget.jpg {T} {C}") << "";
        QTest::newRow("R: zeros for the copy's identity") << "R{D}%2F.qo-copy {D}%2Ftarget.jpg {T} " + zeros + "\n" << "";
        // An R line of this version: with the fingerprint of target.jpg and the copy's hash.
        const QByteArray r = "R{D}%2F.qo-copy {D}%2Ftarget.jpg {T} {C} {F} ", print = " journal-1 {H}";
        QTest::newRow("R: cut") << r + "644" + print << "";
        QTest::newRow("R: cut in the folder") << QByteArray("R{D}%2F.qo-copy {D}%2Ftarget.jpg {T} {C} 12\n") << "";
        QTest::newRow("R: not octal") << r + "648" + print + "\n" << "";
        QTest::newRow("R: a field more") << r + "644" + print + " 1\n" << "";
        QTest::newRow("R: zeros for the bits") << r + zeros + print + "\n" << "";
        QTest::newRow("R: a fingerprint elsewhere") << r + "644 ..%2Fjournal-1 {H}\n" << "";
        QTest::newRow("R: a hash cut") << r + "644 journal-1 " + QByteArray("{H}").left(2) + "\n" << "";
        QTest::newRow("R: the copy's bytes not the ones journaled") << r + "644 journal-1 0123456789abcdef\n" << "";
        QTest::newRow("R: the fingerprint torn") << r + "644" + print + "\n" << "cut target (recovered).jpg kept";
        QTest::newRow("R: no fingerprint") << r + "644" + print + "\n" << "none target (recovered).jpg kept";
        QTest::newRow("P: cut") << r + "644" + print + "\nP{D}%2F.qo-copy 4" << "target.jpg rewritten";
        QTest::newRow("P: zero-filled") << r + "644" + print + "\nP{D}%2F.qo-copy " + zeros + "\n" << "target.jpg rewritten";
        QTest::newRow("P: a field more") << r + "644" + print + "\nP{D}%2F.qo-copy 4 {tmtime}\n" << "target.jpg rewritten";
        QTest::newRow("P: before its R") << "P{D}%2F.qo-copy 4\n" + r + "644" + print + "\n" << "target.jpg rewritten";
        QTest::newRow("P: after an R of an earlier form") << QByteArray("R{D}%2F.qo-copy {D}%2Ftarget.jpg {T} {C}\nP{D}%2F.qo-copy 0\n")
                                                          << "target (recovered).jpg kept";
        QTest::newRow("P: more copied than the copy holds") << r + "644" + print + "\nP{D}%2F.qo-copy 7\n"
                                                          << "target.jpg rewritten";
        QTest::newRow("P: the largest number") << r + "644" + print + "\nP{D}%2F.qo-copy 9223372036854775807\n"
                                               << "target.jpg rewritten";
        QTest::newRow("P: more copied than the file holds") << r + "644" + print + "\nP{D}%2F.qo-copy 4\n"
                                                            << "target (recovered).jpg kept";
        QTest::newRow("R: another file on target's inode number, no birth time")
            << "R{D}%2F.qo-copy {D}%2Ftarget.jpg {dev} {tino} 0 1 100 f {C} {F} 644" + print + "\n" << "target (recovered).jpg kept";
        QTest::newRow("R withdrawn") << "+{D}%2F.qo-copy\n" + r + "644" + print + "\n+{D}%2F.qo-copy\n" << ".qo-copy removed";
        QTest::newRow("R, earlier form: target left as it is") << "+{D}%2F.qo-copy\n" + r + "644\nP{D}%2F.qo-copy 0 {tmtime} 32\n"
                                                 << "target (recovered).jpg kept";
        QTest::newRow("R, earlier form: target whole") << "+{D}%2F.qo-copy\n" + r + "644\n" << "whole target (recovered).jpg kept";
        QTest::newRow("well-formed: made") << QByteArray("+{D}%2Fphoto.jpg {P}\n") << "photo.jpg removed";
        QTest::newRow("well-formed: hidden") << QByteArray("+{D}%2Fkeep%2F.qo-x\n") << "keep/.qo-x removed";
        QTest::newRow("well-formed: R, earlier form") << QByteArray("+{D}%2F.qo-copy\nR{D}%2F.qo-copy {D}%2Ftarget.jpg {T} {C}\n")
                                        << "target (recovered).jpg kept";
        QTest::newRow("well-formed: R") << "+{D}%2F.qo-copy\n" + r + "644" + print + "\nP{D}%2F.qo-copy 0\n"
                                        << "target.jpg rewritten";
    }

    void damagedJournalIsHarmless()
    {
        QFETCH(QByteArray, journal);
        QFETCH(QString, effect);
        // A first word "cut", "none" or "whole": the fingerprint torn, or missing; target.jpg
        // already holds the copy's bytes.
        const QString fixture = effect.section(' ', 0, 0);
        if (fixture == "cut" || fixture == "none" || fixture == "whole")
            effect = effect.section(' ', 1);
        const QString dir = m_tmp.filePath(QStringLiteral("user%1").arg(++m_killed));
        QVERIFY(QDir().mkpath(dir + "/keep"));
        const QMap<QString, QByteArray> files{{"photo.jpg", "the photo"},
                                              {"target.jpg", fixture == "whole" ? "a copy" : "the target, longer than the copy"},
                                              {".qo-copy", "a copy"},
                                              {"keep/inner.txt", "inner"},
                                              {"keep/.qo-x", "x"}};
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            QFile f(dir + "/" + it.key());
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write(it.value()) == it.value().size());
        }
        auto identity = [&](const QString &name) {
            platform::FileIdentity id;
            int errnum = 0;
            platform::identityOf(dir + "/" + name, &id, &errnum);
            return QByteArray::number(id.device) + ' ' + QByteArray::number(id.inode) + ' '
                + QByteArray::number(id.birthNs) + ' ' + QByteArray::number(id.modifiedNs) + ' '
                + QByteArray::number(id.size) + ' ' + (id.folder ? 'd' : 'f');
        };
        const QList<QByteArray> photo = identity("photo.jpg").split(' '), target = identity("target.jpg").split(' ');
        platform::FileIdentity folder;
        int errnum = 0;
        QVERIFY(platform::identityOf(dir, &folder, &errnum));
        journal.replace("{D}", QFile::encodeName(dir).toPercentEncoding())
            .replace("{P}", identity("photo.jpg"))
            .replace("{T}", identity("target.jpg"))
            .replace("{C}", identity(".qo-copy"))
            .replace("{X}", identity("keep/.qo-x"))
            .replace("{dev}", photo[0])
            .replace("{ino}", photo[1])
            .replace("{birth}", photo[2])
            .replace("{mtime}", photo[3])
            .replace("{size}", photo[4])
            .replace("{F}", QByteArray::number(folder.device) + ' ' + QByteArray::number(folder.inode) + ' '
                                + QByteArray::number(folder.birthNs))
            .replace("{tmtime}", target[3])
            .replace("{tino}", target[1])
            .replace("{H}", QByteArray::number(quint64(XXH3_64bits("a copy", 6)), 16).rightJustified(16, '0'));
        // target.jpg's fingerprint: one hash for the bytes up to the copy's length, one after.
        QByteArray print;
        for (const QByteArray &part : {files["target.jpg"].left(6), files["target.jpg"].mid(6)}) {
            const quint64 hash = qToLittleEndian<quint64>(XXH3_64bits(part.constData(), size_t(part.size())));
            if (!part.isEmpty())
                print += QByteArray(reinterpret_cast<const char *>(&hash), 8);
        }
        const QString dead = QFileInfo(runFolder()).absolutePath() + QStringLiteral("/1-%1-0").arg(m_killed);
        QVERIFY(QDir().mkpath(dead));
        for (const auto &[name, bytes] : {std::pair{"journal", journal}, {"journal-1", fixture == "cut" ? print.left(8) : print}}) {
            QFile f(dead + "/" + name);
            if (QByteArray(name) != "journal-1" || fixture != "none")
                QVERIFY(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        }
        QMap<QString, QByteArray> want = files;
        if (fixture == "whole")
            want["target.jpg"] = "a copy";
        if (effect == "target.jpg rewritten")
            want["target.jpg"] = want.take(".qo-copy");
        else if (effect.endsWith(" kept"))
            want[effect.section(' ', 0, -2)] = want.take(".qo-copy");
        else if (!effect.isEmpty())
            want.remove(effect.section(' ', 0, 0));

        QVERIFY(sweepLeftovers() >= 1);
        QMap<QString, QByteArray> found;
        for (QDirIterator it(dir, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories); it.hasNext();) {
            const QString path = it.next();
            found.insert(QDir(dir).relativeFilePath(path), readAll(path));
        }
        QCOMPARE(found, want);
        QVERIFY(QFileInfo(dir + "/keep").isDir());
        QVERIFY(!QFileInfo::exists(dead));
    }

    void identities_data()
    {
        QTest::addColumn<QString>("identity");
        QTest::addColumn<bool>("running");
        QTest::newRow("this process") << platform::processIdentity() << true;
        QTest::newRow("this number, another start") << QString::number(QCoreApplication::applicationPid()) + "-1-0" << false;
        QTest::newRow("not of that form") << "cache" << true;
        QTest::newRow("no such process") << "2147483646-5-0" << false;
    }

    void identities()
    {
        QFETCH(QString, identity);
        QFETCH(bool, running);
        QCOMPARE(platform::processRunning(identity), running);
    }
};

int main(int argc, char **argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--hold")
        return hold(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QApplication app(argc, argv);
    TestLeftovers test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_leftovers.moc"
