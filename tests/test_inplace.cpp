// Edited copies put in the place of the real file: a file with other names (hard links) is
// rewritten in place and keeps them (a read-only one too, or the edit fails and nothing
// changes), else the copy is renamed over it with the file's permission bits; a full disk fails
// before a byte of the file changes; a run killed during the rewrite, or whose copy fails with a
// disk error, leaves a file that the next start's sweep brings to one whole version. And the
// rule that judges whether an edit of one field took.
#include "childrun.h"
#include "core/inplace.h"
#include "core/leftovers.h"
#include "core/output.h"
#include "logcapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>

#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// A disk that fails: once a child run arms it, the kernel copies of the rewrite fail with EIO
// as soon as 2 MiB are copied, `failuresLeft` times (-1: for good).
std::atomic<qint64> copiedBytes{0};
std::atomic<int> failuresLeft{0};
} // namespace

// Takes the place of the C library's for the whole test program.
extern "C" ssize_t copy_file_range(int in, off64_t *inOffset, int out, off64_t *outOffset, size_t size,
                                   unsigned flags) noexcept
{
    if (failuresLeft != 0 && copiedBytes >= (2 << 20)) {
        if (failuresLeft > 0)
            --failuresLeft;
        errno = EIO;
        return -1;
    }
    const auto n = ssize_t(::syscall(SYS_copy_file_range, in, inOffset, out, outOffset, size, flags));
    if (n > 0)
        copiedBytes += n;
    return n;
}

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

// The original version under two names (hard links), with the permission bits `mode` (0: as
// made).
bool twoNames(const QString &target, const QString &second, mode_t mode = 0)
{
    return writeFile(target, original())
        && ::link(QFile::encodeName(target).constData(), QFile::encodeName(second).constData()) == 0
        && (mode == 0 || ::chmod(QFile::encodeName(target).constData(), mode) == 0);
}

// Drops what lets root open or change any file (the test may run as root): the process then
// meets permission bits as an ordinary user does, as the owner of root's files only.
bool actAsUser()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        data[cap / 32].effective &= ~(1u << (cap % 32));
    return ::syscall(SYS_capset, &header, data) == 0;
}

// Options of the child runs: "as-user" (actAsUser), "eio" or "eio-once" (the copies fail).
bool takeOptions(const QStringList &options)
{
    if (options.contains("eio"))
        failuresLeft = -1;
    if (options.contains("eio-once"))
        failuresLeft = 1;
    return !options.contains("as-user") || actAsUser();
}

// --rewrite <target> <stop> <options…>: writes the edited version to a temporary beside target
// and puts it in target's place, stopping (to be killed) at `stop`: "before" the rewrite, at a
// step of it ("journaled", "copying": after its first piece, "synced"), or "after" it; or, with
// "quit", ends as the program does (a failed edit's copy discarded as the writers do, then the
// unfinished temporaries and the run's folder removed).
int rewriteChild(const QString &target, const QString &stop, const QStringList &options)
{
    if (!takeOptions(options))
        return 2;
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
    const bool ok = replaceWithEdited(tmp, target, &error);
    childrun::say("copied", QString::number(copiedBytes));
    if (!ok) {
        childrun::say("error", error);
        discardTemp(tmp);
    }
    if (stop != "quit") {
        if (!ok)
            return 3;
        childrun::stopAt("after");
    }
    removeTempFiles();
    removeRunFolder();
    return ok ? 0 : 3;
}

// --sweep <options…>: the sweep of the next start.
int sweepChild(const QStringList &options)
{
    if (!takeOptions(options))
        return 2;
    childrun::say("swept", QString::number(sweepLeftovers()));
    return 0;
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

    // A file half rewritten: neither version.
    static void verifyMixed(const QString &path)
    {
        const QByteArray mix = readFile(path);
        QVERIFY(mix != original() && mix != edited());
        QCOMPARE(mix.left(1 << 20), edited().left(1 << 20));
        QCOMPARE(mix.mid(2 << 20), original().mid(2 << 20));
    }

    // Both names of the file hold `want`, one inode with the bits `mode` (0: unchecked),
    // nothing else in dir, nothing left to sweep.
    static void verifyWhole(const QString &dir, const QByteArray &want, ino_t inode, mode_t mode = 0)
    {
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        QCOMPARE(entries(dir), (QStringList{"file.bin", "second.bin"}));
        QVERIFY(readFile(target) == want);
        QVERIFY(readFile(second) == want);
        QCOMPARE(statOf(target).st_ino, inode);
        QCOMPARE(statOf(second).st_ino, inode);
        QCOMPARE(int(statOf(target).st_nlink), 2);
        if (mode != 0)
            QCOMPARE(statOf(second).st_mode, mode);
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
    // the rewrite was journaled, else the edited one), the same file with its permission bits
    // (a read-only one too, killed while its owner was lent the write bit), and nothing is left
    // beside it.
    void killedRewriteIsFinished_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<bool>("editedWins");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("before the rewrite") << "before" << false << false;
        QTest::newRow("journaled") << "journaled" << true << false;
        QTest::newRow("during the copy") << "copying" << true << false;
        QTest::newRow("synced") << "synced" << true << false;
        QTest::newRow("after the rewrite") << "after" << true << false;
        QTest::newRow("read-only, during the copy") << "copying" << true << true;
        QTest::newRow("read-only, after the rewrite") << "after" << true << true;
    }

    void killedRewriteIsFinished()
    {
        QFETCH(QString, stop);
        QFETCH(bool, editedWins);
        QFETCH(bool, readOnly);
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        QVERIFY(twoNames(target, second, readOnly ? 0444 : 0));
        const ino_t inode = statOf(target).st_ino;
        const mode_t mode = statOf(target).st_mode;

        const QStringList user = readOnly ? QStringList{"as-user"} : QStringList();
        childrun::Stopped run(QStringList{"--rewrite", target, stop} + user);
        QCOMPARE(run.point(), stop);
        const QString tmp = run.answers.value("edited");
        QVERIFY(tmp.startsWith(dir + "/.qo-"));
        if (stop == "copying")
            verifyMixed(second);
        run.kill();

        QVERIFY(sweepLeftovers() >= 1);
        verifyWhole(dir, editedWins ? edited() : original(), inode, mode);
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
        QVERIFY(twoNames(target, second));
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
        QVERIFY(twoNames(target, second));
        const ino_t inode = statOf(target).st_ino;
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

    // The copy into a file with two names fails with a disk error once a part of it is
    // rewritten. Once, the second try finishes it. For good, the run fails with the system's
    // reason, never renames the copy over one name, and keeps the copy and the journal through
    // a normal quit; the next start finishes the rewrite, a read-only file's too.
    void failedCopy_data()
    {
        QTest::addColumn<QString>("failing");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("fails");
        QTest::newRow("one disk error") << "eio-once" << false << false;
        QTest::newRow("disk errors") << "eio" << false << true;
        QTest::newRow("disk errors, read-only file") << "eio" << true << true;
    }

    void failedCopy()
    {
        QFETCH(QString, failing);
        QFETCH(bool, readOnly);
        QFETCH(bool, fails);
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        QVERIFY(twoNames(target, second, readOnly ? 0444 : 0));
        const ino_t inode = statOf(target).st_ino;
        const mode_t mode = statOf(target).st_mode;
        const QStringList user = readOnly ? QStringList{"as-user"} : QStringList();

        const childrun::Child run(QStringList{"--rewrite", target, "quit", failing} + user);
        if (run.value("copied") == "0")
            QSKIP("the kernel copies nothing here");
        if (!fails) {
            QCOMPARE(run.exitCode, 0);
        } else {
            QCOMPARE(run.exitCode, 3);
            QCOMPARE(run.value("error"), "Input/output error: " + target);
            // Every name sees the half-written file; its whole version waits beside it.
            for (const QString &name : {target, second}) {
                const QByteArray mix = readFile(name);
                QCOMPARE(mix.left(2 << 20), edited().left(2 << 20));
                QCOMPARE(mix.mid(2 << 20), original().mid(2 << 20));
                QCOMPARE(statOf(name).st_ino, inode);
                QCOMPARE(statOf(name).st_mode, mode);
            }
            QCOMPARE(readFile(run.value("edited")), edited());
        }

        const childrun::Child next(QStringList{"--sweep"} + user);
        QCOMPARE(next.exitCode, 0);
        QVERIFY(next.value("swept").toInt() >= (fails ? 1 : 0));
        verifyWhole(dir, edited(), inode, mode);
    }

    // A read-only file with two names, edited by an ordinary user: its owner rewrites it in
    // place and it gets its bits back; anyone else's edit fails with the reason and leaves the
    // file, its names and its bits as they were (a rename would have made two files of it).
    void readOnlyFile_data()
    {
        QTest::addColumn<bool>("own");
        QTest::newRow("the owner's") << true;
        QTest::newRow("another user's") << false;
    }

    void readOnlyFile()
    {
        QFETCH(bool, own);
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        if (!own && ::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        QVERIFY(twoNames(target, second, 0444));
        if (!own)
            QVERIFY(::chown(QFile::encodeName(target).constData(), 65534, 65534) == 0);
        const struct stat before = statOf(target);

        const childrun::Child run({"--rewrite", target, "quit", "as-user"});
        QCOMPARE(run.exitCode, own ? 0 : 3);
        if (!own)
            QCOMPARE(run.value("error"), "Permission denied: " + target);
        for (const QString &name : {target, second}) {
            QVERIFY(readFile(name) == (own ? edited() : original()));
            const struct stat st = statOf(name);
            QCOMPARE(st.st_ino, before.st_ino);
            QCOMPARE(st.st_mode, before.st_mode);
            QCOMPARE(st.st_uid, before.st_uid);
        }
        QCOMPARE(entries(dir), (QStringList{"file.bin", "second.bin"}));
    }

    // The program quits (its unfinished results are removed) while a file with two names is
    // rewritten: the edited copy, the only whole version meanwhile, stays until the rewrite is
    // done, and the rewrite ends whole.
    void quitDuringRewriteKeepsTheCopy()
    {
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        QVERIFY(twoNames(target, second));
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
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == "--rewrite")
        return rewriteChild(args[2], args[3], args.mid(4));
    if (args.size() >= 2 && args[1] == "--sweep")
        return sweepChild(args.mid(2));
    TestInplace test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_inplace.moc"
