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
#include "core/taskcontrol.h"
#include "logcapture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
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
// A flush that fails: syncs of the file with this inode fail with EIO, `syncFailures` times.
std::atomic<ino_t> failingSyncInode{0};
std::atomic<int> syncFailures{0};
// A file system that cannot reserve space.
std::atomic<bool> noFallocate{false};
// The journals' folder, made read-only by a child run.
QString lockedRoot;
} // namespace

extern "C" int fsync(int fd)
{
    struct stat st{};
    if (syncFailures > 0 && ::fstat(fd, &st) == 0 && st.st_ino == failingSyncInode) {
        --syncFailures;
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_fsync, fd));
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length)
{
    if (noFallocate) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return int(::syscall(SYS_fallocate, fd, mode, offset, length));
}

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
// A later edit of a file, made from what the file holds as an editing tool makes it.
QByteArray laterOf(const QByteArray &file)
{
    return file + pattern(777, 'l');
}

// The original version under two names (hard links), with the permission bits `mode` (0: as
// made).
bool twoNames(const QString &target, const QString &second, mode_t mode = 0)
{
    return writeFile(target, original())
        && ::link(QFile::encodeName(target).constData(), QFile::encodeName(second).constData()) == 0
        && (mode == 0 || ::chmod(QFile::encodeName(target).constData(), mode) == 0);
}

// An edit of target as the editors make it: the file owned, then the edited copy tmp put in its
// place.
bool editWith(const QString &tmp, const QString &target, QString *error)
{
    FileEdit edit;
    return edit.begin(target, TaskControl::none(), error) && edit.replaceWith(tmp, error);
}

// A later edit of the file as an editor makes it: the file owned (a failed or killed rewrite of
// it finished first), then the edit made from what the file holds.
bool laterEdit(const QString &target, QString *why)
{
    FileEdit edit;
    if (!edit.begin(target, TaskControl::none(), why))
        return false;
    const QString next = tempPathFor(target);
    return !next.isEmpty() && writeFile(next, laterOf(readFile(target))) && edit.replaceWith(next, why);
}

// Options of the child runs: "eio", "eio-once" or "eio-twice" (the copies fail), "no-fallocate"
// (no space reservation), "journal-read-only" or "journal-full" (this run's journal cannot be
// written), "as-user" (childrun::dropFileAccess, last).
bool takeOptions(const QStringList &options)
{
    if (options.contains("eio"))
        failuresLeft = -1;
    if (options.contains("eio-once"))
        failuresLeft = 1;
    if (options.contains("eio-twice"))
        failuresLeft = 2;
    noFallocate = options.contains("no-fallocate");
    if (options.contains("journal-read-only") || options.contains("journal-full")) {
        const QString folder = runFolder(), root = QFileInfo(folder).absolutePath();
        if (folder.isEmpty() || !QDir(folder).removeRecursively())
            return false;
        if (options.contains("journal-full") && !childrun::fillDisk("tmpfs", root))
            return false;
        if (options.contains("journal-read-only"))
            lockedRoot = root;
        if (options.contains("journal-full") ? !childrun::fillUp(root)
                                               : ::chmod(QFile::encodeName(root).constData(), 0555) != 0)
            return false;
    }
    return !options.contains("as-user") || childrun::dropFileAccess();
}

// --rewrite <target> <stop> <options…>: writes the edited version to a temporary beside target
// and puts it in target's place, stopping (to be killed) at `stop`: "before" the rewrite, at a
// step of it ("journaled", "reserving", "piece": its first piece written, "copying": and noted,
// "synced"), or "after" it; or, with "quit", ends as the program does (a failed edit's copy
// discarded as the writers do, then the unfinished temporaries and the run's folder removed).
// Options: those of takeOptions; "fsync-eio" (the file's flushes fail twice), "again" (a later
// edit of the file after a failed one, in the same run).
int rewriteChild(const QString &target, const QString &stop, const QStringList &options)
{
    if (!takeOptions(options))
        return 2;
    if (options.contains("fsync-eio")) {
        struct stat st{};
        ::stat(QFile::encodeName(target).constData(), &st);
        failingSyncInode = st.st_ino;
        syncFailures = 2;
    }
    const QString tmp = tempPathFor(target);
    if (tmp.isEmpty() || !writeFile(tmp, edited()))
        return 2;
    childrun::say("edited", tmp);
    if (stop == "before")
        childrun::stopAt(stop);
    setRewriteHook([&](RewriteStep step) {
        if ((step == RewriteStep::Journaled && stop == "journaled") || (step == RewriteStep::Reserving && stop == "reserving")
            || (step == RewriteStep::Piece && stop == "piece") || (step == RewriteStep::Copied && stop == "copying")
            || (step == RewriteStep::Synced && stop == "synced"))
            childrun::stopAt(stop);
    });
    QString error;
    const bool ok = editWith(tmp, target, &error);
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
    bool again = false;
    if (options.contains("again")) {
        QString why;
        again = laterEdit(target, &why);
        childrun::say("again", again ? "ok" : why);
    }
    removeTempFiles();
    removeRunFolder();
    if (!lockedRoot.isEmpty())
        ::chmod(QFile::encodeName(lockedRoot).constData(), 0755);
    return ok || again ? 0 : 3;
}

// --later <target>: a later edit of the file by another process (laterEdit).
int laterChild(const QString &target)
{
    QString why;
    const bool ok = laterEdit(target, &why);
    childrun::say("again", ok ? "ok" : why);
    removeTempFiles();
    removeRunFolder();
    return ok ? 0 : 3;
}

// Runs body in a forked child of this process: its answer is the child's exit code (-1 when the
// child did not exit).
int inForkedChild(const std::function<int()> &body)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child: the folder of a run killed during a rewrite goes away in one of the ways of
// folderNotBackYet, a sweep runs and must leave all of it (second.bin as `left`), then the
// folder comes back (0: done, 3: no private mounts). "copied": copied in place without its times
// nor links, the original removed (no sweep meanwhile).
int awayAndBack(const QString &how, const QString &dir, const QString &away, const QByteArray &left)
{
    const QByteArray d = QFile::encodeName(dir), a = QFile::encodeName(away + "/d");
    const bool split = how.startsWith("split");
    // Moves a folder the way the user's tools do, across file systems too; "split": a copy that
    // keeps the times but not the links, then the folder removed.
    auto move = [&](const QByteArray &from, const QByteArray &to) {
        return inForkedChild([&] {
                   if (split && from == a)
                       ::execl("/bin/sh", "sh", "-c", "cp -r --preserve=timestamps \"$0\" \"$1\" && rm -r \"$0\"",
                               from.constData(), to.constData(), static_cast<char *>(nullptr));
                   else if (how == "copied")
                       ::execl("/bin/sh", "sh", "-c", "cp -r \"$0\" \"$0.copy\" && rm -r \"$0\" && mv \"$0.copy\" \"$0\"",
                               from.constData(), static_cast<char *>(nullptr));
                   else
                       ::execl("/usr/bin/mv", "mv", from.constData(), to.constData(), static_cast<char *>(nullptr));
                   return 127;
               })
            == 0;
    };
    if (how == "copied")
        return move(d, d) ? 0 : 4;
    const QStringList before = entries(dir);
    if (how.startsWith("moved") || split) {
        // The other disk: a file system of this child's own.
        if (!childrun::fillDisk("tmpfs", away, 64))
            return 3;
        if (!move(d, a))
            return 4;
    } else if (how == "replaced") {
        if (::rename(d.constData(), a.constData()) != 0 || ::mkdir(d.constData(), 0755) != 0)
            return 4;
    } else if (::chmod(d.constData(), 0555) != 0 || !childrun::dropFileAccess()) {
        return 4;
    }
    if (sweepLeftovers() < 1)
        return 5;
    // Nothing lost meanwhile: the half-written file (or, in a read-only folder, the finished one)
    // and its copy beside it.
    const QString where = how == "read-only" ? dir : away + "/d";
    if (entries(where) != before || readFile(where + "/second.bin") != (how == "read-only" ? edited() : left))
        return 6;
    if (how == "replaced" && (!entries(dir).isEmpty() || ::rmdir(d.constData()) != 0 || ::rename(a.constData(), d.constData()) != 0))
        return 7;
    if ((how.startsWith("moved") || split) && !move(a, d))
        return 7;
    if (how == "read-only" && ::chmod(d.constData(), 0755) != 0)
        return 7;
    return 0;
}

// --sweep <options…>: the sweep of the next start; with "stop-copying", stopped (to be killed)
// after the first piece of a rewrite it finishes.
int sweepChild(const QStringList &options)
{
    if (!takeOptions(options))
        return 2;
    for (const QString &option : options)
        if (option.startsWith("sync-fails=")) {
            failingSyncInode = statOf(option.section('=', 1)).st_ino;
            syncFailures = 1000;
        }
    if (options.contains("stop-copying"))
        setRewriteHook([](RewriteStep step) {
            if (step == RewriteStep::Copied)
                childrun::stopAt("copying");
        });
    LogCapture log;
    childrun::say("swept", QString::number(sweepLeftovers()));
    childrun::say("log", log.all().join(" | "));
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

    // Every name in dir as after lists it, "<name>=<token>" ("C": the hidden copy tmp; "F": a
    // FIFO): its bytes (tokens; "U", the user's file, is not checked further), and the names of
    // the file one file (inode) with its own bits (mode; a token ending in "!": with the owner's
    // write bit the run had lent, as the user's write left it).
    static void verifyNames(const QString &dir, const QStringList &after, const QMap<QString, QByteArray> &tokens,
                            const QString &tmp, mode_t mode, ino_t inode)
    {
        QMap<QString, QString> want;
        for (const QString &pair : after)
            want.insert(pair.section('=', 0, 0) == "C" ? QFileInfo(tmp).fileName() : pair.section('=', 0, 0),
                        pair.section('=', 1));
        QCOMPARE(entries(dir), QStringList(want.keys()));
        for (auto it = want.cbegin(); it != want.cend(); ++it) {
            const QString path = dir + "/" + it.key();
            const struct stat st = statOf(path);
            if (it.value() == "F") {
                QVERIFY(S_ISFIFO(st.st_mode));
                continue;
            }
            // "!": the bits as the user's write left them (the write bit the run had lent).
            const bool lent = it.value().endsWith('!');
            const QString token = lent ? it.value().chopped(1) : it.value();
            QVERIFY2(readFile(path) == tokens.value(token), qPrintable(it.key()));
            if (token != "U")
                QCOMPARE(st.st_mode, lent ? mode | S_IWUSR : mode);
            const bool ofTheFile = !it.key().contains("recovered") && it.key() != QFileInfo(tmp).fileName();
            if (ofTheFile && it.value() != "U")
                QCOMPARE(st.st_ino, inode);
        }
    }

private slots:
    void cleanup() { noFallocate = false; }

    void replace_data()
    {
        QTest::addColumn<bool>("hardLink");
        QTest::addColumn<int>("oldSize");
        QTest::addColumn<int>("newSize");
        QTest::addColumn<bool>("noReserve");
        QTest::newRow("one name, longer") << false << 1000 << 3000 << false;
        QTest::newRow("two names, longer") << true << 1000 << 300000 << false;
        QTest::newRow("two names, shorter") << true << 300000 << 1000 << false;
        QTest::newRow("two names, no space reservation") << true << 1000 << 300000 << true;
    }

    // A file with two names where the file system cannot reserve space is still rewritten in
    // place (its free space checked instead).
    void replace()
    {
        QFETCH(bool, hardLink);
        QFETCH(int, oldSize);
        QFETCH(int, newSize);
        QFETCH(bool, noReserve);
        noFallocate = noReserve;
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
        QVERIFY2(editWith(edited, target, &error), qPrintable(error));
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

    // A file with two names on a full file system: the space for the edit is refused (or, where
    // the file system cannot reserve it, its free space found short) before the file changes;
    // both names keep the old bytes, the edited copy stays for the caller.
    void fullDiskLeavesTheFile_data()
    {
        QTest::addColumn<bool>("noReserve");
        QTest::newRow("reserved") << false;
        QTest::newRow("no space reservation") << true;
    }

    void fullDiskLeavesTheFile()
    {
        QFETCH(bool, noReserve);
        const QString dir = freshDir();
        const pid_t child = ::fork();
        if (child == 0) {
            noFallocate = noReserve;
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
            if (editWith(edited, target, &error))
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
    // next start (or two: the first killed during its own copy): both names hold one whole
    // version (the original when the kill came before the rewrite was journaled, else the
    // edited one), the same file with its permission bits (a read-only one too, killed while its
    // owner was lent the write bit), and nothing is left beside it.
    void killedRewriteIsFinished_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<bool>("editedWins");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("sweepKilled");
        QTest::newRow("before the rewrite") << "before" << false << false << false;
        QTest::newRow("journaled") << "journaled" << true << false << false;
        QTest::newRow("during the copy") << "copying" << true << false << false;
        QTest::newRow("synced") << "synced" << true << false << false;
        QTest::newRow("after the rewrite") << "after" << true << false << false;
        QTest::newRow("between a piece and its note") << "piece" << true << false << false;
        QTest::newRow("read-only, at the space reservation") << "reserving" << true << true << false;
        QTest::newRow("read-only, during the copy") << "copying" << true << true << false;
        QTest::newRow("read-only, after the rewrite") << "after" << true << true << false;
        QTest::newRow("the sweep killed too") << "copying" << true << false << true;
        QTest::newRow("read-only, journaled, the sweep killed too") << "journaled" << true << true << true;
    }

    void killedRewriteIsFinished()
    {
        QFETCH(QString, stop);
        QFETCH(bool, editedWins);
        QFETCH(bool, readOnly);
        QFETCH(bool, sweepKilled);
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
        if (sweepKilled) {
            childrun::Stopped sweep(QStringList{"--sweep", "stop-copying"} + user);
            QCOMPARE(sweep.point(), QStringLiteral("copying"));
            sweep.kill();
        }

        QVERIFY(sweepLeftovers() >= 1);
        verifyWhole(dir, editedWins ? edited() : original(), inode, mode);
    }

    // Killed during the copy, then, before the next start, the file renamed, removed or
    // replaced, written by the user, or a FIFO put at its name. The sweep (a child: it must
    // return) finishes the rewrite where the same file still stands in the state the run left,
    // under any of its names, so that every name ends whole; a file written since is left as it
    // is and the edited copy kept under a visible name, the log naming both; while only a FIFO
    // stands at its name and no other name is left, the copy and the journal wait (and once
    // the FIFO is gone, the copy is kept visible). Every name is checked: its bytes (E edited,
    // O other bytes, M+ the half-written file appended to, U the user's, F a FIFO, C the hidden
    // copy, edited), its file and its bits.
    void changedAfterKill_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("said");
        const QString finished = "INFO - Finished the rewrite of a file cut short: {D}/";
        const QString written = "WARNING - The file was written after its rewrite was cut short, left as it is: ";
        const QString gone = "WARNING - The file was renamed or replaced before its rewrite was finished, its edited "
                             "version is kept as: {D}/";
        QTest::newRow("renamed") << "rename" << false << QStringList{"IMG_0001.bin=E", "second.bin=E"}
                                 << finished + "IMG_0001.bin";
        QTest::newRow("read-only, renamed") << "rename" << true << QStringList{"IMG_0001.bin=E", "second.bin=E"}
                                            << finished + "IMG_0001.bin";
        QTest::newRow("removed") << "remove" << false << QStringList{"second.bin=E"} << finished + "second.bin";
        QTest::newRow("replaced") << "replace" << false << QStringList{"file.bin=U", "second.bin=E"}
                                  << finished + "second.bin";
        QTest::newRow("a FIFO at its name") << "fifo" << false << QStringList{"file.bin=F", "second.bin=E"}
                                            << finished + "second.bin";
        const QString both = written + "{D}/file.bin, {D}/second.bin", kept = "; its edited version is kept as: {D}/file (recovered).bin";
        const QStringList recovered{"file (recovered).bin=E", "file.bin=O", "second.bin=O"};
        QTest::newRow("other bytes written") << "cp" << false << recovered << both + kept;
        QTest::newRow("other bytes of the same size") << "cp same size" << false << recovered << both + kept;
        QTest::newRow("appended to") << "append" << false
                                     << QStringList{"file (recovered).bin=E", "file.bin=M+", "second.bin=M+"} << both + kept;
        QTest::newRow("read-only, renamed and appended to") << "rename append" << true
                                     << QStringList{"IMG_0001.bin=M+!", "file (recovered).bin=E", "second.bin=M+!"}
                                     << written + "{D}/IMG_0001.bin, {D}/second.bin" + kept;
        QTest::newRow("every name removed") << "remove all" << false << QStringList{"file (recovered).bin=E"}
                                            << gone + "file (recovered).bin";
        QTest::newRow("every name removed, the name taken") << "remove all taken" << false
                                            << QStringList{"file (recovered 2).bin=E", "file (recovered).bin=U"}
                                            << gone + "file (recovered 2).bin";
        QTest::newRow("a FIFO at its only name") << "fifo only" << false << QStringList{"C=E", "file.bin=F"}
                                                 << "WARNING - Cannot finish the rewrite of a file, tried again at the "
                                                    "next start: Not a regular file, its edited copy is kept for the "
                                                    "next start: {D}/file.bin";
    }

    void changedAfterKill()
    {
        QFETCH(QString, change);
        QFETCH(bool, readOnly);
        QFETCH(QStringList, after);
        QFETCH(QString, said);
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin", renamed = dir + "/IMG_0001.bin";
        QVERIFY(twoNames(target, second, readOnly ? 0444 : 0));
        const ino_t inode = statOf(target).st_ino;
        const mode_t mode = statOf(target).st_mode;
        const QStringList user = readOnly ? QStringList{"as-user"} : QStringList();
        childrun::Stopped run(QStringList{"--rewrite", target, "copying"} + user);
        QCOMPARE(run.point(), QStringLiteral("copying"));
        const QString tmp = run.answers.value("edited");
        run.kill();
        const QByteArray mixed = readFile(second), other = pattern(change.endsWith("same size") ? original().size() : 5000, 'u');
        const QByteArray tail = "the user's own bytes";

        auto put = [&](const QString &path, const QByteArray &bytes, QIODevice::OpenMode how) {
            QFile f(path);
            return f.open(how) && f.write(bytes) == bytes.size() && f.flush();
        };
        if (change.startsWith("rename"))
            QVERIFY(QFile::rename(target, renamed));
        if (change.startsWith("remove") || change.startsWith("fifo"))
            QVERIFY(QFile::remove(target));
        if (change.startsWith("remove all") || change == "fifo only")
            QVERIFY(QFile::remove(second));
        if (change.startsWith("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(target).constData(), 0644) == 0);
        if (change == "replace") {
            QVERIFY(writeFile(dir + "/other", "the user's"));
            QVERIFY(::rename(QFile::encodeName(dir + "/other").constData(), QFile::encodeName(target).constData()) == 0);
        }
        if (change.startsWith("cp"))
            QVERIFY(put(target, other, QIODevice::WriteOnly | QIODevice::Truncate)); // the same inode
        if (change.endsWith("append")) {
            QThread::msleep(10);
            QVERIFY(put(change.startsWith("rename") ? renamed : target, tail, QIODevice::Append));
        }
        if (change.endsWith("taken"))
            QVERIFY(writeFile(dir + "/file (recovered).bin", "the user's"));

        const childrun::Child next(QStringList{"--sweep"}, 30000);
        QCOMPARE(next.exitCode, 0);
        QVERIFY(next.value("swept").toInt() >= 1);
        said.replace("{D}", dir);
        QVERIFY2(next.value("log").contains(said), qPrintable(next.value("log")));

        verifyNames(dir, after, {{"E", edited()}, {"O", other}, {"M+", mixed + tail}, {"U", "the user's"}}, tmp, mode,
                    inode);
        if (QTest::currentTestFailed())
            return;

        if (change == "fifo only") {
            // Waits while the FIFO stands; kept visible once it is gone.
            QVERIFY(childrun::Child({"--sweep"}, 30000).value("swept").toInt() >= 1);
            QVERIFY(QFile::exists(tmp));
            QVERIFY(QFile::remove(target));
            QVERIFY(sweepLeftovers() >= 1);
            QCOMPARE(entries(dir), QStringList{"file (recovered).bin"});
            QVERIFY(readFile(dir + "/file (recovered).bin") == edited());
        }
        QCOMPARE(sweepLeftovers(), 0);
    }

    // A run killed at `stop` (journaled: not a byte written; copying: its first piece written and
    // noted), then before the next start: the user's bytes written over the file's end in place,
    // another file of the same size copied over it, a later edit by a second process (after the
    // kill, or while the first still runs: it waits, nothing changed, and once the first is
    // killed finishes its rewrite and is made from it), or the sweep's sync fails
    // (also after a run whose own flushes failed, which left the file whole in the page cache).
    // The sweep writes only into a file every byte of which is the run's or the original's: every
    // name after the next start (E edited, O original, S the other file, T the file as it was
    // left with the user's tail, L the later edit of the edited version, C the hidden copy), and
    // what the sweep or the second process said.
    void nextStart_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("change");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("said");
        const QString written = "WARNING - The file was written after its rewrite was cut short, left as it is: "
                                "{D}/file.bin, {D}/second.bin; its edited version is kept as: {D}/file (recovered).bin";
        const QStringList recovered{"file (recovered).bin=E", "file.bin=T", "second.bin=T"};
        QTest::newRow("the user's tail after a piece") << "copying" << "tail" << recovered << written;
        QTest::newRow("the user's tail after the journal line") << "journaled" << "tail" << recovered << written;
        QTest::newRow("a copy of the same size after the journal line") << "journaled" << "cp"
            << QStringList{"file (recovered).bin=E", "file.bin=S", "second.bin=S"} << written;
        const QStringList later{"file.bin=L", "second.bin=L"};
        QTest::newRow("a second edit after the journal line") << "journaled" << "edit" << later << "again: ok";
        QTest::newRow("a second edit after a piece") << "copying" << "edit" << later << "again: ok";
        QTest::newRow("a second edit while the first runs") << "copying" << "edit live" << later << "again: ok";
        QTest::newRow("a sync that fails at the sweep") << "copying" << "sync fails"
            << QStringList{"C=E", "file.bin=E", "second.bin=E"}
            << "WARNING - Cannot finish the rewrite of a file, tried again at the next start: Input/output error: {D}/file.bin";
        QTest::newRow("flushes that failed, then a sync at the sweep") << "flushes fail" << "sync fails"
            << QStringList{"C=E", "file.bin=E", "second.bin=E"}
            << "WARNING - Cannot finish the rewrite of a file, tried again at the next start: Input/output error: {D}/file.bin";
    }

    void nextStart()
    {
        QFETCH(QString, stop);
        QFETCH(QString, change);
        QFETCH(QStringList, after);
        QFETCH(QString, said);
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        QVERIFY(twoNames(target, second));
        const ino_t inode = statOf(target).st_ino;
        const mode_t mode = statOf(target).st_mode;
        const bool quits = stop == "flushes fail";
        childrun::Stopped run(quits ? QStringList{"--rewrite", target, "quit", "fsync-eio"} : QStringList{"--rewrite", target, stop});
        QCOMPARE(run.point(), quits ? QString() : stop);
        const QString tmp = run.answers.value("edited");
        if (change != "edit live")
            run.kill();
        QByteArray tailed = readFile(second);
        const QByteArray other = pattern(original().size(), 's'), tail = "the user's own bytes";
        tailed.replace(tailed.size() - tail.size(), tail.size(), tail);

        QString told;
        if (change == "tail") {
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(f.size() - tail.size()) && f.write(tail) == tail.size());
        } else if (change == "cp") {
            QVERIFY(writeFile(target, other)); // the same inode, as cp writes it
        } else if (change == "edit") {
            told = "again: " + childrun::Child({"--later", target}).value("again");
        } else if (change == "edit live") {
            // The second waits while the first holds the file, nothing changed meanwhile; once the
            // first is killed, it finishes the first's rewrite and is made from its result.
            const QByteArray left = readFile(second);
            childrun::Stopped later({"--later", target}, 600);
            QVERIFY(later.running());
            QCOMPARE(readFile(second), left);
            QCOMPARE(entries(dir), (QStringList{QFileInfo(tmp).fileName(), "file.bin", "second.bin"}));
            run.kill();
            QVERIFY(later.finish());
            told = "again: " + later.answers.value("again");
        }
        const childrun::Child next(QStringList{"--sweep"} + (change == "sync fails" ? QStringList{"sync-fails=" + target} : QStringList()), 30000);
        QCOMPARE(next.exitCode, 0);
        said.replace("{D}", dir);
        QVERIFY2((told + " | " + next.value("log")).contains(said), qPrintable(told + " | " + next.value("log")));
        verifyNames(dir, after, {{"E", edited()}, {"S", other}, {"T", tailed}, {"L", laterOf(edited())}}, tmp, mode,
                    inode);
        if (QTest::currentTestFailed())
            return;
        if (change == "sync fails") {
            // Kept, with its journal, for the next start: that one finishes it.
            QVERIFY(sweepLeftovers() >= 1);
            verifyWhole(dir, edited(), inode, mode);
        }
        QCOMPARE(sweepLeftovers(), 0);
    }

    // A file another edit holds (its lock, from that edit's begin to its result): an edit waits
    // for it; cancelled meanwhile, it fails with the reason, nothing changed nor journaled; once
    // the lock is given up, it goes on.
    void lockedFileWaits()
    {
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        QVERIFY(twoNames(target, second));
        const QString tmp = tempPathFor(target);
        QVERIFY(writeFile(tmp, edited()));
        const int fd = ::open(QFile::encodeName(target).constData(), O_RDONLY);
        QVERIFY(fd >= 0 && ::flock(fd, LOCK_EX) == 0);
        {
            TaskControl control;
            std::thread cancel([&] {
                QThread::msleep(200);
                control.cancel();
            });
            FileEdit edit;
            QString error;
            const bool began = edit.begin(target, control, &error);
            cancel.join();
            QVERIFY(!began);
            QCOMPARE(error, "Cancelled while another edit of the file ran: " + target);
            QVERIFY(readFile(target) == original() && readFile(second) == original());
            QVERIFY(!rewriteSource(tmp));
        }
        std::thread release([fd] {
            QThread::msleep(200);
            ::close(fd);
        });
        QString error;
        const bool ok = editWith(tmp, target, &error);
        release.join();
        QVERIFY2(ok, qPrintable(error));
        QVERIFY(readFile(target) == edited() && readFile(second) == edited());
        QCOMPARE(entries(dir), (QStringList{"file.bin", "second.bin"}));
    }

    // Another program writes the file between the edit's begin (its child program's read) and its
    // replacement: the edit fails with the reason and changes nothing, whatever the change shows
    // in (the bytes, the size, the name, only the status change time), with one name or two.
    void changedWhileEdited_data()
    {
        QTest::addColumn<bool>("twoNames");
        QTest::addColumn<QString>("change");
        QTest::newRow("one name, other bytes of the same size") << false << "bytes";
        QTest::newRow("one name, another file renamed over it") << false << "renamed";
        QTest::newRow("two names, appended to") << true << "appended";
        QTest::newRow("two names, other bytes, its time set back") << true << "time set back";
        QTest::newRow("two names, its mode changed") << true << "mode";
    }

    void changedWhileEdited()
    {
        QFETCH(bool, twoNames);
        QFETCH(QString, change);
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        QVERIFY(::twoNames(target, second));
        if (!twoNames)
            QVERIFY(QFile::remove(second));
        const QString tmp = tempPathFor(target);
        QVERIFY(writeFile(tmp, edited()));
        FileEdit edit;
        QString error;
        QVERIFY2(edit.begin(target, TaskControl::none(), &error), qPrintable(error));
        // Past the file system's clock tick: a change shows in the file's times.
        QThread::msleep(20);
        QByteArray now = pattern(original().size(), 's');
        const struct stat before = statOf(target);
        if (change == "bytes" || change == "time set back") {
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.write(now) == now.size());
            f.close();
            if (change == "time set back") {
                const timespec times[2] = {before.st_atim, before.st_mtim};
                QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(target).constData(), times, 0) == 0);
            }
        } else if (change == "renamed") {
            QVERIFY(writeFile(dir + "/other.bin", now));
            QVERIFY(::rename(QFile::encodeName(dir + "/other.bin").constData(), QFile::encodeName(target).constData()) == 0);
        } else if (change == "appended") {
            now = original() + "more";
            QFile f(target);
            QVERIFY(f.open(QIODevice::Append) && f.write("more") == 4);
        } else {
            now = original();
            QVERIFY(::chmod(QFile::encodeName(target).constData(), 0600) == 0);
        }
        const struct stat changed = statOf(target);
        QVERIFY(!edit.replaceWith(tmp, &error));
        QCOMPARE(error, "The file was changed by another program while it was edited, left as it is: " + target);
        QVERIFY(readFile(target) == now);
        if (twoNames)
            QVERIFY(readFile(second) == now);
        QCOMPARE(statOf(target).st_mode, changed.st_mode);
        QCOMPARE(statOf(target).st_ino, changed.st_ino);
        QVERIFY(!rewriteSource(tmp));
        discardTemp(tmp);
        QCOMPARE(entries(dir), (twoNames ? QStringList{"file.bin", "second.bin"} : QStringList{"file.bin"}));
    }

    // A file with one name takes the edited copy by a rename: the copy is on the disk before it
    // is renamed over the file, and the folder after.
    void oneNameReplaceIsSynced()
    {
        const QString dir = freshDir();
        const QString target = dir + "/file.bin";
        QVERIFY(writeFile(target, original()));
        const QString tmp = tempPathFor(target);
        QVERIFY(writeFile(tmp, edited()));
        const ino_t copy = statOf(tmp).st_ino, folder = statOf(dir).st_ino;
        QStringList synced;
        platform::setFileEventHook([&](platform::FileEvent event, const platform::FileHandle &file) {
            struct stat st{};
            if (event != platform::FileEvent::Synced || ::fstat(file.fd(), &st) != 0)
                return;
            const QString when = statOf(target).st_ino == copy ? " after the rename" : " before the rename";
            if (st.st_ino == copy)
                synced << "the copy" + when;
            else if (st.st_ino == folder)
                synced << "the folder" + when;
        });
        QString error;
        const bool ok = editWith(tmp, target, &error);
        platform::setFileEventHook({});
        QVERIFY2(ok, qPrintable(error));
        QCOMPARE(synced, (QStringList{"the copy before the rename", "the folder after the rename"}));
        QVERIFY(readFile(target) == edited());
        QCOMPARE(entries(dir), QStringList{"file.bin"});
    }

    // A dead run's journal that is not a regular file (a FIFO): the start reads nothing from it,
    // never waits, and removes the run's folder.
    void journalNotAFile()
    {
        const QString dead = QFileInfo(runFolder()).absolutePath() + "/1-77-0";
        QVERIFY(QDir().mkpath(dead));
        QVERIFY(::mkfifo(QFile::encodeName(dead + "/journal").constData(), 0600) == 0);
        const childrun::Child next({"--sweep"}, 30000);
        QCOMPARE(next.exitCode, 0);
        QVERIFY(next.value("swept").toInt() >= 1);
        QVERIFY(!QFileInfo::exists(dead));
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
            // A start that sees an empty file system on the folder, in this child only.
            const int code = inForkedChild([&] {
                if (!childrun::fillDisk("tmpfs", dir))
                    return 3;
                return sweepLeftovers() >= 1 ? 0 : 4;
            });
            if (code == 3) {
                QVERIFY(sweepLeftovers() >= 1);
                QSKIP("no private mounts here");
            }
            QCOMPARE(code, 0);
        }
        // Untouched while away.
        QCOMPARE(entries(dir), (QStringList{QFileInfo(tmp).fileName(), "file.bin", "second.bin"}));
        verifyMixed(second);

        QVERIFY(sweepLeftovers() >= 1);
        verifyWhole(dir, edited(), inode);
    }

    // Killed during the copy (or after the journal line), then, before the next start, the file's
    // folder is not the one journaled: replaced by another (the real one moved away), moved to
    // another disk (the files' identities change, and a copy may not keep their links) and back,
    // copied in place without its times, or read-only at the sweep. Nothing is lost meanwhile:
    // the journal and the copy wait until the folder is back (or writable), and the start after
    // that (or the one after it, the first killed during its own rewrite) ends with every name
    // whole, one file with its bits (or a file of its own for each, the links not kept), nothing
    // beside it; an unrelated file of the same size, newer, is left as it is.
    void folderNotBackYet_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("stop");
        QTest::newRow("replaced, then back") << "replaced" << "copying";
        QTest::newRow("to another disk and back") << "moved" << "copying";
        QTest::newRow("to another disk and back, its links not kept") << "split" << "copying";
        QTest::newRow("to another disk and back, its links not kept, the start killed") << "split, the start killed"
                                                                                      << "copying";
        QTest::newRow("to another disk and back, another file of the same size") << "moved, another file"
                                                                               << "journaled";
        QTest::newRow("copied without its times nor links") << "copied" << "copying";
        QTest::newRow("read-only, then writable") << "read-only" << "copying";
    }

    void folderNotBackYet()
    {
        QFETCH(QString, how);
        QFETCH(QString, stop);
        const QString dir = freshDir() + "/d", away = freshDir();
        QVERIFY(QDir().mkpath(dir));
        QVERIFY(twoNames(dir + "/file.bin", dir + "/second.bin"));
        const mode_t mode = statOf(dir + "/file.bin").st_mode;
        childrun::Stopped run({"--rewrite", dir + "/file.bin", stop});
        QCOMPARE(run.point(), stop);
        run.kill();
        const QByteArray other = pattern(original().size(), 's');
        QStringList names{"file.bin", "second.bin"};
        if (how.endsWith("another file")) {
            QThread::msleep(10);
            QVERIFY(writeFile(dir + "/other.bin", other));
            names.insert(1, "other.bin");
        }

        const int code = inForkedChild([&] { return awayAndBack(how, dir, away, readFile(dir + "/second.bin")); });
        if (code == 3) {
            QVERIFY(sweepLeftovers() >= 1);
            QSKIP("no private mounts here");
        }
        QCOMPARE(code, 0);
        if (how.endsWith("killed")) {
            childrun::Stopped sweep({"--sweep", "stop-copying"});
            QCOMPARE(sweep.point(), QStringLiteral("copying"));
        }
        QVERIFY(sweepLeftovers() >= 1);

        QCOMPARE(entries(dir), names);
        const int links = how.startsWith("split") || how == "copied" ? 1 : 2;
        for (const char *name : {"file.bin", "second.bin"}) {
            QVERIFY(readFile(dir + "/" + name) == edited());
            QCOMPARE(statOf(dir + "/" + name).st_mode, mode);
            QCOMPARE(int(statOf(dir + "/" + name).st_nlink), links);
        }
        QCOMPARE(statOf(dir + "/file.bin").st_ino == statOf(dir + "/second.bin").st_ino, links == 2);
        if (names.contains("other.bin"))
            QVERIFY(readFile(dir + "/other.bin") == other);
        QCOMPARE(sweepLeftovers(), 0);
    }

    // Killed during the rewrite (or with the file whole, its copy not yet removed), then the
    // folder comes back without the edited copy: restored from a backup made before the edit, or
    // copied back without its hidden files (nor links). Nothing can finish the rewrite: the next
    // start gives it up with one line that says what each name holds, and a later edit runs.
    void copyNeverBack_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("held"); // what file.bin holds after the later edit, and second.bin
        QTest::newRow("restored from a backup") << "backup" << "copying"
            << "{D}/file.bin holds the original; {D}/second.bin holds the original" << "LO LO";
        QTest::newRow("back without its hidden files") << "hidden" << "copying"
            << "{D}/file.bin holds neither the original nor the edited version" << "LM M";
        QTest::newRow("back without its hidden files, the file whole") << "hidden" << "synced"
            << "{D}/file.bin holds the edited version; {D}/second.bin holds the edited version" << "LE E";
    }

    void copyNeverBack()
    {
        QFETCH(QString, how);
        QFETCH(QString, stop);
        QFETCH(QString, said);
        QFETCH(QString, held);
        const QString dir = freshDir() + "/d", backup = dir + ".backup", away = dir + ".away";
        QVERIFY(QDir().mkpath(dir));
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        QVERIFY(twoNames(target, second));
        auto cp = [](const QString &from, const QString &to) {
            return inForkedChild([&] {
                ::execl("/usr/bin/cp", "cp", "-a", QFile::encodeName(from).constData(), QFile::encodeName(to).constData(),
                        static_cast<char *>(nullptr));
                return 127;
            }) == 0;
        };
        if (how == "backup")
            QVERIFY(cp(dir, backup));
        childrun::Stopped run({"--rewrite", target, stop});
        QCOMPARE(run.point(), stop);
        run.kill();
        const QByteArray mixed = readFile(second);
        if (how == "backup") {
            QVERIFY(QDir(dir).removeRecursively());
            QVERIFY(cp(backup, dir));
        } else {
            QVERIFY(QDir().rename(dir, away) && QDir().mkdir(dir));
            QVERIFY(QFile::copy(away + "/file.bin", target) && QFile::copy(away + "/second.bin", second));
            QVERIFY(QDir(away).removeRecursively());
        }

        const childrun::Child next({"--sweep"}, 30000);
        QCOMPARE(next.exitCode, 0);
        said = "WARNING - The edited copy of a file is not in its folder any more, its rewrite is given up: " + said;
        said.replace("{D}", dir);
        QVERIFY2(next.value("log").contains(said), qPrintable(next.value("log")));
        QCOMPARE(sweepLeftovers(), 0);
        QString why;
        QVERIFY2(laterEdit(target, &why), qPrintable(why));
        const QMap<QString, QByteArray> bytes{{"O", original()}, {"M", mixed}, {"E", edited()}};
        const QStringList want = held.split(' ');
        QVERIFY(readFile(target) == (want[0].startsWith('L') ? laterOf(bytes[want[0].mid(1)]) : bytes[want[0]]));
        QVERIFY(readFile(second) == (want[1].startsWith('L') ? laterOf(bytes[want[1].mid(1)]) : bytes[want[1]]));
        QCOMPARE(statOf(target).st_ino == statOf(second).st_ino, how == "backup");
        QCOMPARE(entries(dir), (QStringList{"file.bin", "second.bin"}));
    }

    // Killed during the rewrite of an ordinary user's file (the write cleared its set-ID bits, or
    // the run had lent its write bit), then the user writes bytes of their own into it: the next
    // start keeps the copy visible and leaves the file's bits as the user's write left them.
    void userWriteKeepsItsBits_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("set-ID bits cleared by the run's write") << 06755;
        QTest::newRow("read-only, its write bit lent") << 0444;
    }

    void userWriteKeepsItsBits()
    {
        QFETCH(int, mode);
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        QVERIFY(twoNames(target, second, mode_t(mode)));
        childrun::Stopped run({"--rewrite", target, "copying", "as-user"});
        QCOMPARE(run.point(), QStringLiteral("copying"));
        run.kill();
        const QByteArray own = pattern(original().size(), 'u');
        {
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadWrite) && f.write(own) == own.size());
        }
        const mode_t left = statOf(target).st_mode;
        QVERIFY((left & 07777) != mode_t(mode));
        QVERIFY(sweepLeftovers() >= 1);
        QCOMPARE(statOf(target).st_mode, left);
        QVERIFY(readFile(target) == own && readFile(second) == own);
        QVERIFY(readFile(dir + "/file (recovered).bin") == edited());
    }

    // An edit of a file with two names fails. The copy fails with a disk error once a part of the
    // file is rewritten: once, the second try finishes it; for good, the run fails with the
    // system's reason, never renames the copy over one name, and keeps the copy and the journal
    // through a normal quit (the next start finishes the rewrite, a read-only file's too), unless
    // a later edit of the same file in the same run succeeds (after flushes or copies that failed
    // twice): that one stays. Its rewrite cannot be journaled (the run's data folder read-only,
    // or full): it fails with the reason before a byte changes. After the next start every name
    // holds one whole version (E edited, L the later edit, O the original), one file with its bits.
    void failedEdit_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("after");
        const QString eio = "Input/output error", unjournaled = "The rewrite cannot be journaled in ";
        QTest::newRow("one disk error") << QStringList{"eio-once"} << false << "" << "E";
        QTest::newRow("disk errors") << QStringList{"eio"} << false << eio << "E";
        QTest::newRow("disk errors, read-only file") << QStringList{"eio"} << true << eio << "E";
        QTest::newRow("flushes fail, a later edit") << QStringList{"fsync-eio", "again"} << false << eio << "L";
        QTest::newRow("copies fail, a later edit") << QStringList{"eio-twice", "again"} << false << eio << "L";
        QTest::newRow("data folder read-only") << QStringList{"journal-read-only", "as-user"} << false << unjournaled << "O";
        QTest::newRow("data folder full") << QStringList{"journal-full", "as-user"} << false << unjournaled << "O";
    }

    void failedEdit()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, readOnly);
        QFETCH(QString, error);
        QFETCH(QString, after);
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        QVERIFY(twoNames(target, second, readOnly ? 0444 : 0));
        const ino_t inode = statOf(target).st_ino;
        const mode_t mode = statOf(target).st_mode;
        const QStringList user = readOnly ? QStringList{"as-user"} : QStringList();

        const childrun::Child run(QStringList{"--rewrite", target, "quit"} + options + user);
        // The journals' folder writable again, whatever became of the child.
        ::chmod(QFile::encodeName(QFileInfo(runFolder()).absolutePath()).constData(), 0755);
        if (run.value("error") == "no mount")
            QSKIP("no private mounts here");
        if (options.first().startsWith("eio") && run.value("copied") == "0")
            QSKIP("the kernel copies nothing here");
        const bool fails = !error.isEmpty() && !options.contains("again");
        QCOMPARE(run.exitCode, fails ? 3 : 0);
        if (!error.isEmpty())
            QVERIFY2(run.value("error").startsWith(error) && run.value("error").endsWith(": " + target),
                     qPrintable(run.value("error")));
        if (options.contains("again"))
            QCOMPARE(run.value("again"), QStringLiteral("ok"));
        if (options == QStringList{"eio"}) {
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
        QVERIFY(next.value("swept").toInt() >= (options == QStringList{"eio"} ? 1 : 0));
        verifyWhole(dir, after == "E" ? edited() : after == "L" ? laterOf(edited()) : original(), inode, mode);
    }

    // A file with two names, edited by an ordinary user: read-only or with its set-user and
    // set-group-ID bits (which the kernel clears when such a user writes it), its owner rewrites it
    // in place and it gets its exact bits back; anyone else's edit of a read-only one fails with
    // the reason and leaves the file, its names and its bits as they were (a rename would have
    // made two files of it).
    void ownersBits_data()
    {
        QTest::addColumn<bool>("own");
        QTest::addColumn<int>("mode");
        QTest::newRow("read-only, the owner's") << true << 0444;
        QTest::newRow("read-only, another user's") << false << 0444;
        QTest::newRow("set-ID bits, the owner's") << true << 06755;
    }

    void ownersBits()
    {
        QFETCH(bool, own);
        QFETCH(int, mode);
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin";
        if (!own && ::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        QVERIFY(twoNames(target, second, mode_t(mode)));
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
        const bool ok = editWith(tmp, target, &error);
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
    if (args.size() >= 3 && args[1] == "--later")
        return laterChild(args[2]);
    if (args.size() >= 2 && args[1] == "--sweep")
        return sweepChild(args.mid(2));
    TestInplace test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_inplace.moc"
