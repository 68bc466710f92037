// Edited copies put in the place of the real file: a file with other names (hard links) is
// rewritten in place and keeps them, else the copy is renamed over it with the file's permission
// bits; a full disk fails before a byte of the file changes; a run killed during the rewrite
// leaves a file that the next start's sweep brings to one whole version. And the rule that
// judges whether an edit of one field took.
#include "childrun.h"
#include "core/inplace.h"
#include "core/leftovers.h"
#include "core/output.h"
#include "logcapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Field = std::optional<QString>;
Q_DECLARE_METATYPE(Field)

namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size() && f.flush();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct stat statOf(const QString &path)
{
    struct stat st{};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Bytes that differ from offset to offset (a piece copied to the wrong place shows).
QByteArray pattern(qsizetype size, char seed)
{
    QByteArray data(size, Qt::Uninitialized);
    quint32 x = 2463534242u + quint32(seed);
    for (qsizetype i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = char(x);
    }
    return data;
}

// The two versions of the rewrite test: the edited one is shorter, and longer than one piece of
// the copy (1 MiB), so a kill between pieces leaves a mix.
const QByteArray &original()
{
    static const QByteArray data = pattern((3 << 20) + 321, 'o');
    return data;
}
const QByteArray &edited()
{
    static const QByteArray data = pattern((2 << 20) + 123, 'e');
    return data;
}

// --rewrite <target> <stop>: writes the edited version to a temporary beside target and puts it
// in target's place, stopping (to be killed) at `stop`: "before" the rewrite, at a step of it
// ("journaled", "copying": after its first piece, "synced"), or "after" it.
int rewriteChild(const QString &target, const QString &stop)
{
    const QString tmp = tempPathFor(target);
    if (tmp.isEmpty() || !writeFile(tmp, edited()))
        return 2;
    childrun::say("edited", tmp);
    if (stop == "before")
        childrun::stopAt(stop);
    setRewriteHook([&](RewriteStep step) {
        if ((step == RewriteStep::Journaled && stop == "journaled") || (step == RewriteStep::Copied && stop == "copying")
            || (step == RewriteStep::Synced && stop == "synced"))
            childrun::stopAt(stop);
    });
    QString error;
    if (!replaceWithEdited(tmp, target, &error)) {
        childrun::say("error", error);
        return 3;
    }
    childrun::stopAt("after");
}

} // namespace

class TestInplace : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    int n = 0;

    QString freshDir()
    {
        const QString d = tmp.filePath(QString::number(++n));
        QDir().mkpath(d);
        return d;
    }

    // The original version under two names; answers its inode.
    static ino_t twoNames(const QString &target, const QString &second)
    {
        if (!writeFile(target, original())
            || ::link(QFile::encodeName(target).constData(), QFile::encodeName(second).constData()) != 0)
            return 0;
        return statOf(target).st_ino;
    }

    // A file half rewritten: neither version.
    static void verifyMixed(const QString &path)
    {
        const QByteArray mix = readFile(path);
        QVERIFY(mix != original() && mix != edited());
        QCOMPARE(mix.left(1 << 20), edited().left(1 << 20));
        QCOMPARE(mix.mid(2 << 20), original().mid(2 << 20));
    }

    // Both names of the file hold `want`, one inode, nothing else in dir, nothing left to sweep.
    static void verifyWhole(const QString &dir, const QByteArray &want, ino_t inode)
    {
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        QCOMPARE(entries(dir), (QStringList{"file.bin", "second.bin"}));
        QVERIFY(readFile(target) == want);
        QVERIFY(readFile(second) == want);
        QCOMPARE(statOf(target).st_ino, inode);
        QCOMPARE(statOf(second).st_ino, inode);
        QCOMPARE(int(statOf(target).st_nlink), 2);
        QCOMPARE(sweepLeftovers(), 0);
    }

private slots:
    void replace_data()
    {
        QTest::addColumn<bool>("hardLink");
        QTest::addColumn<int>("oldSize");
        QTest::addColumn<int>("newSize");
        QTest::newRow("one name, longer") << false << 1000 << 3000;
        QTest::newRow("two names, longer") << true << 1000 << 300000;
        QTest::newRow("two names, shorter") << true << 300000 << 1000;
    }

    void replace()
    {
        QFETCH(bool, hardLink);
        QFETCH(int, oldSize);
        QFETCH(int, newSize);
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin", edited = dir + "/.qo-edit.bin";
        QVERIFY(writeFile(target, QByteArray(oldSize, 'o')));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0604) == 0);
        if (hardLink)
            QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(second).constData()) == 0);
        QByteArray edit(newSize, 'n');
        edit[0] = 'N';
        QVERIFY(writeFile(edited, edit));
        const ino_t inode = statOf(target).st_ino;

        QString error;
        QVERIFY2(replaceWithEdited(edited, target, &error), qPrintable(error));
        QCOMPARE(readFile(target), edit);
        QCOMPARE(int(statOf(target).st_mode & 07777), 0604);
        if (hardLink) {
            QCOMPARE(statOf(target).st_ino, inode);
            QCOMPARE(readFile(second), edit);
            QCOMPARE(entries(dir), (QStringList{"file.bin", "second.bin"}));
        } else {
            QCOMPARE(entries(dir), QStringList{"file.bin"});
        }
    }

    // A file with two names on a full file system: the space for the edit is refused before the
    // file changes; both names keep the old bytes, the edited copy stays for the caller.
    void fullDiskLeavesTheFile()
    {
        const QString dir = freshDir();
        const pid_t child = ::fork();
        if (child == 0) {
            // A small file system of our own, seen by this child only.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=1m") != 0)
                ::_exit(3);
            const QString target = dir + "/file.bin", second = dir + "/second.bin", edited = dir + "/.qo-e.bin";
            const QByteArray old(100000, 'o');
            bool ok = writeFile(target, old)
                && ::link(QFile::encodeName(target).constData(), QFile::encodeName(second).constData()) == 0
                && writeFile(edited, QByteArray(600000, 'n'));
            // What is left of the file system is less than the 500 KB the edit needs more.
            QFile filler(dir + "/filler");
            ok = ok && filler.open(QIODevice::WriteOnly);
            while (ok && filler.write(QByteArray(4096, 'f')) == 4096 && filler.flush())
                ;
            filler.close();
            QFile::resize(dir + "/filler", QFileInfo(dir + "/filler").size() - 200000);
            QString error;
            if (!ok)
                ::_exit(4);
            if (replaceWithEdited(edited, target, &error))
                ::_exit(5);
            if (!error.startsWith(QStringLiteral("No space left on device")))
                ::_exit(6);
            if (readFile(target) != old || readFile(second) != old || !QFile::exists(edited))
                ::_exit(7);
            ::_exit(0);
        }
        int status = 0;
        QVERIFY(::waitpid(child, &status, 0) == child);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 3)
            QSKIP("no private mounts here");
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    // A run killed at each point of the rewrite of a file with two names, then the sweep of the
    // next start: both names hold one whole version (the original when the kill came before
    // the rewrite was journaled, else the edited one), the same file, and nothing is left
    // beside it.
    void killedRewriteIsFinished_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<bool>("editedWins");
        QTest::newRow("before the rewrite") << "before" << false;
        QTest::newRow("journaled") << "journaled" << true;
        QTest::newRow("during the copy") << "copying" << true;
        QTest::newRow("synced") << "synced" << true;
        QTest::newRow("after the rewrite") << "after" << true;
    }

    void killedRewriteIsFinished()
    {
        QFETCH(QString, stop);
        QFETCH(bool, editedWins);
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        const ino_t inode = twoNames(target, second);
        QVERIFY(inode != 0);

        childrun::Stopped run({"--rewrite", target, stop});
        QCOMPARE(run.point(), stop);
        const QString tmp = run.answers.value("edited");
        QVERIFY(tmp.startsWith(dir + "/.qo-"));
        if (stop == "copying")
            verifyMixed(second);
        run.kill();

        QVERIFY(sweepLeftovers() >= 1);
        verifyWhole(dir, editedWins ? edited() : original(), inode);
    }

    // Killed during the copy, then the file renamed, removed or replaced before the next start:
    // no whole version is known to stand under its name, so the edited copy (the only whole
    // version) is kept under a visible name beside it, never over a file, where the log says;
    // nothing else in the folder changes.
    void renamedAfterKillKeepsTheEditedVersion_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("kept");
        QTest::newRow("renamed") << "renamed" << "file (recovered).bin";
        QTest::newRow("removed") << "removed" << "file (recovered).bin";
        QTest::newRow("replaced") << "replaced" << "file (recovered).bin";
        QTest::newRow("renamed, the name taken") << "taken" << "file (recovered 2).bin";
    }

    void renamedAfterKillKeepsTheEditedVersion()
    {
        QFETCH(QString, change);
        QFETCH(QString, kept);
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        QVERIFY(twoNames(target, second) != 0);
        childrun::Stopped run({"--rewrite", target, "copying"});
        QCOMPARE(run.point(), QStringLiteral("copying"));
        const QString tmp = run.answers.value("edited");
        run.kill();
        if (change == "replaced") {
            QVERIFY(writeFile(dir + "/other", "another file"));
            QVERIFY(::rename(QFile::encodeName(dir + "/other").constData(), QFile::encodeName(target).constData()) == 0);
        } else if (change == "removed") {
            QVERIFY(QFile::remove(target));
        } else {
            QVERIFY(QFile::rename(target, dir + "/IMG_0001.bin"));
        }
        if (change == "taken")
            QVERIFY(writeFile(dir + "/file (recovered).bin", "the user's"));
        QMap<QString, QByteArray> want;
        for (const QString &name : entries(dir))
            if (dir + "/" + name != tmp)
                want.insert(name, readFile(dir + "/" + name));
        want.insert(kept, edited());

        LogCapture log;
        QVERIFY(sweepLeftovers() >= 1);
        const QString said = "WARNING - The file was renamed or replaced before its rewrite was finished, its edited "
                             "version is kept as: " + dir + "/" + kept;
        QVERIFY2(log.all().contains(said), qPrintable(log.all().join('\n')));
        QCOMPARE(entries(dir), QStringList(want.keys()));
        for (auto it = want.cbegin(); it != want.cend(); ++it)
            QVERIFY2(readFile(dir + "/" + it.key()) == it.value(), qPrintable(it.key()));
        QCOMPARE(sweepLeftovers(), 0);
    }

    // Killed during the copy, then the file's folder is not there at the next start (moved
    // away, or a disk not mounted on its empty mount point): the journal is kept, and the start
    // after the folder is back finishes the rewrite.
    void missingFolderIsFinishedLater_data()
    {
        QTest::addColumn<QString>("away");
        QTest::newRow("folder moved away") << "moved";
        QTest::newRow("empty mount point") << "mount";
    }

    void missingFolderIsFinishedLater()
    {
        QFETCH(QString, away);
        const QString dir = freshDir() + "/disk";
        QVERIFY(QDir().mkpath(dir));
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        const ino_t inode = twoNames(target, second);
        QVERIFY(inode != 0);
        childrun::Stopped run({"--rewrite", target, "copying"});
        QCOMPARE(run.point(), QStringLiteral("copying"));
        const QString tmp = run.answers.value("edited");
        run.kill();

        if (away == "moved") {
            QVERIFY(QDir().rename(dir, dir + ".away"));
            QVERIFY(sweepLeftovers() >= 1);
            QVERIFY(QDir().rename(dir + ".away", dir));
        } else {
            const pid_t child = ::fork();
            if (child == 0) {
                // A start that sees an empty file system on the folder, in this child only.
                if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                    || ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=1m") != 0)
                    ::_exit(3);
                ::_exit(sweepLeftovers() >= 1 ? 0 : 4);
            }
            int status = 0;
            QVERIFY(::waitpid(child, &status, 0) == child);
            QVERIFY(WIFEXITED(status));
            if (WEXITSTATUS(status) == 3) {
                QVERIFY(sweepLeftovers() >= 1);
                QSKIP("no private mounts here");
            }
            QCOMPARE(WEXITSTATUS(status), 0);
        }
        // Untouched while away.
        QCOMPARE(entries(dir), (QStringList{QFileInfo(tmp).fileName(), "file.bin", "second.bin"}));
        verifyMixed(second);

        QVERIFY(sweepLeftovers() >= 1);
        verifyWhole(dir, edited(), inode);
    }

    // The program quits (its unfinished results are removed) while a file with two names is
    // rewritten: the edited copy, the only whole version meanwhile, stays until the rewrite is
    // done, and the rewrite ends whole.
    void quitDuringRewriteKeepsTheCopy()
    {
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        QVERIFY(writeFile(target, original()));
        QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(second).constData()) == 0);
        const QString tmp = tempPathFor(target);
        QVERIFY(writeFile(tmp, edited()));
        bool kept = false;
        setRewriteHook([&](RewriteStep step) {
            if (step == RewriteStep::Journaled) {
                removeTempFiles();
                kept = QFileInfo::exists(tmp);
            }
        });
        QString error;
        const bool ok = replaceWithEdited(tmp, target, &error);
        setRewriteHook({});
        reopenTempFiles();
        QVERIFY2(ok, qPrintable(error));
        QVERIFY(kept);
        QVERIFY(readFile(second) == edited());
        QCOMPARE(entries(dir), (QStringList{"file.bin", "second.bin"}));
    }

    void editTook_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<Field>("before");
        QTest::addColumn<Field>("after");
        QTest::addColumn<bool>("took");
        QTest::newRow("as written") << "B" << Field("A") << Field("B") << true;
        QTest::newRow("blanks simplified") << "  a   b " << Field() << Field("a b") << true;
        QTest::newRow("new field") << "B" << Field() << Field("B") << true;
        QTest::newRow("worded by the writer") << "de" << Field("eng") << Field("deu") << true;
        QTest::newRow("unchanged") << "x" << Field("A") << Field("A") << false;
        QTest::newRow("absent after") << "B" << Field("A") << Field() << false;
        QTest::newRow("cleared: absent") << "" << Field("A") << Field() << true;
        QTest::newRow("cleared: empty") << "" << Field("A") << Field("") << true;
        QTest::newRow("not cleared") << "" << Field("A") << Field("A") << false;
    }

    void editTook()
    {
        QFETCH(QString, written);
        QFETCH(Field, before);
        QFETCH(Field, after);
        QFETCH(bool, took);
        QCOMPARE(::editTook(written, before, after), took);
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--rewrite")
        return rewriteChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    TestInplace test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_inplace.moc"
