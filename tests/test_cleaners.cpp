/*
 * Runs the cleaners for macOS, Windows and Linux against throwaway folder trees and checks both
 * what they delete and what they must leave alone. A typical test builds a CleanFixture, takes a
 * CleanEnv from it, fills folders while adding up the expected bytes, calls one cleaner, then
 * compares the freed size, the log and the remaining files. The canary is a folder that links in
 * the trees lead to; it must come through intact, which proves that links are not followed.
 * FakeBin stands in for the Windows recycle bin, so the macOS and Windows code can be tested on
 * Linux.
 */
#include "cleanfixture.h"
#include "tools/clean/cleaners.h"

#include <QtTest>

#include <cerrno>
#include <stdexcept>

namespace {

// Answers query() with a preset code and size and counts the calls of empty(), so a test can tell
// whether the bins would have been emptied.
class FakeBin : public RecycleBin
{
public:
    FakeBin(long code, qint64 size) : code_(code), size_(size) {}
    bool available() const override { return true; }
    // Writes the size even when the code reports failure, so the caller has to check the code
    // before it uses the number.
    long query(qint64 *bytes) override
    {
        *bytes = size_;
        return code_;
    }
    long empty() override
    {
        ++empties;
        // Reports an error on purpose. The rows with a good query still expect success, so
        // cleanRecyleWin() must go by the query and not by this result.
        return 0x80004005L;
    }
    int empties = 0;

private:
    long code_;
    qint64 size_;
};

} // namespace

// The tests share no fixture: each creates its own, so they can run alone or in another order.
class TestCleaners : public QObject
{
    Q_OBJECT
private slots:
    void logLine_data();
    void logLine();
    void targets_data();
    void targets();
    void runTargets_data();
    void runTargets();
    void foreignCleanersNeedFixture();
    void primitiveNeverFollowsLinks();
    void removeTakesDirectEntriesOnly();
    void systemLinks();
    void tmpMac();
    void tmpMacLeavesLogsAndCaches();
    void tmpMacRefusesLinkedRoots_data();
    void tmpMacRefusesLinkedRoots();
    void tmpMacCacheFileEndsRun();
    void trashMac_data();
    void trashMac();
    void tmpWin();
    void recycleBin_data();
    void recycleBin();
    void recycleBinAbsent();
    void trashLinux();
    void tmpLinux_data();
    void tmpLinux();
    void tmpLinuxEnvRoots_data();
    void tmpLinuxEnvRoots();
};

void TestCleaners::logLine_data()
{
    QTest::addColumn<bool>("success");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("line");
    QTest::newRow("nothing") << true << qint64(0) << "Empty Trash - Success, free size 0 Btyes";
    QTest::newRow("1.5 KB") << true << qint64(1536) << "Empty Trash - Success, free size 1.5 KB";
    QTest::newRow("MB") << true << qint64(1048576) << "Empty Trash - Success, free size 1.0 MB";
    // The size is dropped when a cleaner failed, even though 4096 bytes are passed in.
    QTest::newRow("failed") << false << qint64(4096) << "Empty Trash - Failed";
}

void TestCleaners::logLine()
{
    QFETCH(bool, success);
    QFETCH(qint64, bytes);
    QFETCH(QString, line);
    QCOMPARE(cleanLogLine("Empty Trash", {success, bytes}), line);
}

void TestCleaners::targets_data()
{
    QTest::addColumn<int>("platform");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("windows") << int(CleanPlatform::Windows)
                             << QStringList{"Empty Recycle Bin", "Delete Temporary Files", "Web Browser Cache"};
    QTest::newRow("macos") << int(CleanPlatform::MacOS)
                           << QStringList{"Empty Trash", "Delete Temporary Files", "Web Browser Cache"};
    QTest::newRow("linux") << int(CleanPlatform::Linux)
                           << QStringList{"Empty Trash", "Delete Temporary Files", "Web Browser Cache"};
}

void TestCleaners::targets()
{
    QFETCH(int, platform);
    QFETCH(QStringList, labels);
    const QList<CleanTarget> t = cleanTargets(CleanPlatform(platform));
    QCOMPARE(t.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(t[i].label, labels[i]);
        QCOMPARE(t[i].checked, i < 2);
        QVERIFY(bool(t[i].func));
    }
    // Ties this test program to a Linux host; the other platforms are reached only through
    // CleanEnv or an explicit CleanPlatform.
    QCOMPARE(cleanPlatform(), CleanPlatform::Linux);
}

void TestCleaners::runTargets_data()
{
    // Each letter is one target: s succeeds with 1024 bytes, f reports failure, x throws.
    QTest::addColumn<QString>("plan");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("called");
    // An empty list is a success with no lines.
    QTest::newRow("none") << "" << true << QStringList() << 0;
    QTest::newRow("all succeed") << "ss" << true
                                 << QStringList{"T0 - Success, free size 1.0 KB", "T1 - Success, free size 1.0 KB"} << 2;
    // The failing target gets its line and makes the result false; only an exception would keep
    // later targets from running.
    QTest::newRow("one fails") << "sf" << false
                               << QStringList{"T0 - Success, free size 1.0 KB", "T1 - Failed"} << 2;
    QTest::newRow("first throws") << "xs" << false << QStringList() << 1;
    // The second cleaner is called but throws before its line is passed on, and the third is not
    // reached: two calls, one line.
    QTest::newRow("second throws") << "sxs" << false << QStringList{"T0 - Success, free size 1.0 KB"} << 2;
}

void TestCleaners::runTargets()
{
    QFETCH(QString, plan);
    QFETCH(bool, result);
    QFETCH(QStringList, lines);
    QFETCH(int, called);
    // A plain int captured by reference is enough, since runCleanTargets() calls the cleaners
    // before it returns.
    int calls = 0;
    QList<CleanTarget> targets;
    for (int i = 0; i < plan.size(); ++i) {
        const QChar kind = plan[i];
        targets.append({"T" + QString::number(i), [kind, &calls]() -> CleanResult {
                            ++calls;
                            if (kind == 'x')
                                throw std::runtime_error("boom");
                            // The failing kind also carries 1024 bytes, which must not reach its
                            // line.
                            return {kind == 's', 1024};
                        }, true});
    }
    CleanLog log;
    QStringList got;
    // Exceptions do not escape from runCleanTargets(); they end the loop, are logged as critical
    // and turn the result false.
    QCOMPARE(runCleanTargets(targets, [&](const QString &l) { got << l; }), result);
    QCOMPARE(got, lines);
    QCOMPARE(calls, called);
    QCOMPARE(log.count("info: Executing clean task: "), called);
    const int thrown = plan.indexOf('x');
    if (thrown >= 0)
        QVERIFY(log.has("critical: Error occurred while executing T" + QString::number(thrown) + ": boom"));
}

void TestCleaners::foreignCleanersNeedFixture()
{
    CleanFixture fx;
    CleanEnv env = fx.env("Darwin");
    // Without a fixture root the macOS and Windows cleaners must throw on this host before they
    // touch a folder.
    env.fixtureRoot.clear();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, cleanTmpMac(env));
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, cleanTrashMac(env));
    // Only the system name changes; the root stays empty, so the Windows cleaner is refused for
    // the same reason.
    env.os = "Windows";
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, cleanTmpWin(env));
    // Inside a fixture, every folder must lie below the fixture root.
    CleanEnv outside = fx.env("Linux");
    // The canary lies outside the fixture root, so using it as the home folder must stop the
    // cleaner with an exception, not a mere warning.
    outside.home = fx.canary();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, cleanTmpLinux(outside));
    QVERIFY(fx.canaryIntact());
}

void TestCleaners::primitiveNeverFollowsLinks()
{
    CleanFixture fx;
    // Sets up both kinds of link: one to a folder, and below it one to a file inside a folder that
    // is to be removed.
    CleanFixture::link(fx.canary(), fx.at("a/linked"));
    CleanFixture::file(fx.at("a/real/x"), 5);
    CleanFixture::link(fx.canary() + "/keep.txt", fx.at("a/real/tofile"));
    QString error;
    int err = 0;
    // A link as the folder itself or as a part of its path is refused.
    QVERIFY(!cleanfs::Folder::open(fx.at("a/linked"), fx.root(), &error, &err).isOpen());
    QVERIFY(!cleanfs::Folder::open(fx.at("a/linked/sub"), fx.root()).isOpen());
    const cleanfs::Folder a = cleanfs::Folder::open(fx.at("a"), fx.root());
    QVERIFY(a.isOpen());
    // Going down from an open folder must apply the same link check as opening by path.
    QVERIFY(!a.sub("linked/sub").isOpen());
    // A link is measured by itself. Its size is the length in bytes of the path it stores, not the
    // size of the folder it leads to.
    QCOMPARE(a.measure("linked").bytes, qint64(fx.canary().toUtf8().size()));
    // TreeOnly accepts real folders only, so the link is refused and stays for the last removal
    // below.
    const cleanfs::Removal tree = a.remove("linked", cleanfs::TreeOnly);
    QVERIFY(!tree.removed);
    QVERIFY(CleanFixture::there(fx.at("a/linked")));
    const cleanfs::Removal all = a.remove("real", cleanfs::StopAtFirst);
    QVERIFY2(all.removed, qPrintable(all.error));
    // 5 bytes of the file x plus the length of the path stored in tofile; the content of keep.txt
    // does not count.
    QCOMPARE(all.freed, 5 + qint64(QByteArray(fx.canary().toUtf8() + "/keep.txt").size()));
    // Without flags the link itself may be removed, and the canary behind it must stay untouched.
    const cleanfs::Removal link = a.remove("linked");
    QVERIFY(link.removed);
    QVERIFY(fx.canaryIntact());
}

void TestCleaners::removeTakesDirectEntriesOnly()
{
    CleanFixture fx;
    CleanFixture::file(fx.at("a/b/x"), 5);
    CleanFixture::file(fx.at("a/y"), 3);
    const cleanfs::Folder b = cleanfs::Folder::open(fx.at("a/b"), fx.root());
    QVERIFY(b.isOpen());
    // Only the plain name of a direct entry is accepted. "../y" would reach the file next to the
    // folder, and an empty name or "." the folder itself.
    for (const QString &name : {QString(), QString("."), QString(".."), QString("../y"), QString("x/")}) {
        for (int flags : {0, int(cleanfs::TreeOnly)}) {
            const cleanfs::Removal r = b.remove(name, flags);
            QVERIFY2(!r.removed, qPrintable(name));
            // Each bad name fails with EINVAL under both flag values, so it is turned down as an
            // argument and not because nothing was found.
            QCOMPARE(r.err, EINVAL);
        }
    }
    QVERIFY(CleanFixture::there(fx.at("a/b/x")));
    QVERIFY(CleanFixture::there(fx.at("a/y")));
    // The same entry that was refused as "x/" goes under its plain name, so the refusals above
    // were due to the spelling.
    QVERIFY(b.remove("x").removed);
}

void TestCleaners::systemLinks()
{
    // Files made by the test belong to the user running it, so as an ordinary user the links would
    // not be owned by root.
    if (::getuid() != 0)
        QSKIP("only links owned by root count as the system's");
    CleanFixture fx;
    CleanFixture::dir(fx.at("sys/real/T"));
    CleanFixture::link("real", fx.at("sys/var"));
    CleanFixture::dir(fx.at("open/real/T"));
    CleanFixture::link("real", fx.at("open/var"));
    // The modes are set explicitly because the umask would alter those given at creation. In sys
    // only the owner can replace the link, in open anyone can.
    QVERIFY(::chmod(QFile::encodeName(fx.at("sys")).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(fx.at("open")).constData(), 0777) == 0);
    // The link var leads to real, so sys/var/T becomes sys/real/T. The same layout in the
    // world-writable folder is returned unchanged.
    QCOMPARE(cleanfs::systemLinksResolved(fx.at("sys/var/T")), fx.at("sys/real/T"));
    QCOMPARE(cleanfs::systemLinksResolved(fx.at("sys/var")), fx.at("sys/var")); // the last part stays
    QCOMPARE(cleanfs::systemLinksResolved(fx.at("open/var/T")), fx.at("open/var/T"));
    // Inside a fixture no link is taken, whoever owns it.
    CleanEnv env = fx.env("Linux");
    // Ownership is granted for everything, so the refusal can only come from the link in the path.
    env.isOwn = [](const QString &, uint) { return true; };
    QVERIFY(!cleanfs::openRoot(env, fx.at("sys/var/T"), false).isOpen());
}

void TestCleaners::tmpMac()
{
    CleanFixture fx;
    const CleanEnv env = fx.env("Darwin");
    CleanFixture::script(env.chflags, "echo \"$@\" >> " + fx.at("chflags.log"));
    qint64 expected = 0;
    // Each file is created and added to the expected sum in one statement. Files without an
    // addition are those that must stay.
    CleanFixture::file(fx.at("private/tmp/mine.txt"), 10), expected += 10;
    CleanFixture::file(fx.at("private/tmp/foreign-x"), 5);
    // tmp leads to private/tmp, so the same folder can be reached by two paths but may be cleaned
    // and counted only once.
    CleanFixture::link(fx.at("private/tmp"), fx.at("tmp"));
    CleanFixture::file(fx.at("T/t1.bin"), 100), expected += 100;
    const QString caches = fx.home() + "/Library/Caches";
    CleanFixture::file(caches + "/com.apple.Safari/keep", 50);
    // Differs from the kept folder just in the case of one letter, so the exception for Safari has
    // to be case-sensitive.
    CleanFixture::file(caches + "/com.apple.safari/go", 30), expected += 30;
    CleanFixture::file(caches + "/app/a", 20), expected += 20;
    CleanFixture::file(caches + "/app/sub/b", 30), expected += 30;
    expected += CleanFixture::link(fx.canary(), caches + "/app/sub/out");
    // Nested empty folders free no bytes but must disappear as well.
    CleanFixture::dir(caches + "/empty/e1/e2");
    CleanFixture::file(fx.at("Library/Caches/sys.cache"), 7), expected += 7;
    CleanFixture::file(fx.home() + "/Library/Logs/log.txt", 11), expected += 11;
    CleanFixture::file(fx.at("Library/Logs/syslog"), 13), expected += 13;
    CleanFixture::file(fx.home() + "/.cache/c", 17), expected += 17;
    expected += CleanFixture::link(fx.canary(), fx.home() + "/.cache/linkchild");
    // Opening a pipe for reading would block without a writer, so the cleaner has to remove it
    // without opening it. It adds no bytes.
    QVERIFY(::mkfifo(QFile::encodeName(fx.home() + "/.cache/pipe").constData(), 0600) == 0);

    CleanLog log;
    const CleanResult r = cleanTmpMac(env);
    QVERIFY(r.success);
    // 238 bytes of files plus the sizes of the two links.
    QCOMPARE(r.freed, expected);
    QVERIFY2(log.count("critical:") == 0, qPrintable(log.dump()));
    QVERIFY(CleanFixture::there(caches + "/com.apple.Safari/keep"));
    QVERIFY(CleanFixture::there(fx.at("private/tmp/foreign-x")));
    for (const QString &p : {caches + "/com.apple.safari", caches + "/app", caches + "/empty",
                             fx.at("private/tmp/mine.txt"), fx.home() + "/.cache/linkchild",
                             fx.home() + "/.cache/pipe", fx.at("T/t1.bin")})
        QVERIFY2(CleanFixture::gone(p), qPrintable(p));
    QVERIFY(CleanFixture::there(fx.at("tmp")));
    QVERIFY(CleanFixture::there(caches));
    QVERIFY(fx.canaryIntact());
    // Every removed child was unlocked first; /tmp went once, as /private/tmp.
    QFile chflagsLog(fx.at("chflags.log"));
    QVERIFY(chflagsLog.open(QIODevice::ReadOnly));
    const QString calls = QString::fromUtf8(chflagsLog.readAll());
    QVERIFY(calls.contains("-R nouchg " + caches + "/app\n"));
    QVERIFY(calls.contains("-R nouchg " + fx.at("private/tmp") + "/mine.txt\n"));
    QVERIFY(!calls.contains("com.apple.Safari"));
    // One call per direct child, not per file: three in Caches, three in .cache, two logs, and one
    // each in private/tmp, T and the system cache.
    QCOMPARE(calls.count('\n'), 11);
}

void TestCleaners::tmpMacLeavesLogsAndCaches()
{
    CleanFixture fx;
    const CleanEnv env = fx.macEnv();
    CleanFixture::file(fx.home() + "/Library/Logs/log.txt", 11);
    CleanFixture::file(fx.home() + "/Library/Caches/c", 3);
    CleanFixture::file(fx.at("T/logs/x"), 4); // lower-case "logs" stays included
    // The two false arguments leave out logs and caches, so only the 4 bytes below T go.
    const CleanResult r = cleanTmpMac(env, false, false);
    QCOMPARE(r.freed, qint64(4));
    QVERIFY(CleanFixture::there(fx.home() + "/Library/Logs/log.txt"));
    QVERIFY(CleanFixture::there(fx.home() + "/Library/Caches/c"));
}

void TestCleaners::tmpMacRefusesLinkedRoots_data()
{
    QTest::addColumn<QString>("linkAt"); // relative to the fixture root; the link leads to the canary
    QTest::newRow("caches as a link") << "home/Library/Caches";
    QTest::newRow("library as a link") << "home/Library";
    QTest::newRow("temp folder as a link") << "T";
    QTest::newRow("shared temp as a link") << "private/tmp";
    QTest::newRow("logs through a linked folder") << "Library";
}

void TestCleaners::tmpMacRefusesLinkedRoots()
{
    QFETCH(QString, linkAt);
    CleanFixture fx;
    const CleanEnv env = fx.macEnv();
    // The link sits where a real folder would be, at a location to be cleaned or at one of its
    // parents.
    CleanFixture::link(fx.canary(), fx.at(linkAt));
    CleanLog log;
    const CleanResult r = cleanTmpMac(env);
    // A refused folder is skipped, which is not a failure: the result is a success with zero
    // bytes.
    QVERIFY(r.success);
    QCOMPARE(r.freed, qint64(0));
    QVERIFY(fx.canaryIntact());
    // At least one, because a link such as home/Library lies above more than one location and can
    // cause several warnings.
    QVERIFY2(log.count("warning: Skipping unsafe folder ") >= 1, qPrintable(log.dump()));
}

void TestCleaners::tmpMacCacheFileEndsRun()
{
    CleanFixture fx;
    const CleanEnv env = fx.macEnv();
    CleanFixture::file(fx.home() + "/Library/Logs/old", 9);
    // A plain file where the .cache folder should be makes the cleaner throw instead of skipping
    // it.
    CleanFixture::file(fx.home() + "/.cache", 3);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, cleanTmpMac(env));
    // The exception undoes nothing, and this check relies on the logs being handled before .cache.
    QVERIFY(CleanFixture::gone(fx.home() + "/Library/Logs/old")); // earlier locations were processed
}

void TestCleaners::trashMac_data()
{
    QTest::addColumn<int>("exitCode");
    QTest::newRow("finder empties") << 0;
    QTest::newRow("finder refuses") << 1;
}

void TestCleaners::trashMac()
{
    QFETCH(int, exitCode);
    CleanFixture fx;
    const CleanEnv env = fx.env("Darwin");
    // The script ends with 9 unless it gets exactly the expected command. Otherwise it prints a
    // padded message and ends with the code of the row, without deleting a file.
    CleanFixture::script(env.osascript, "[ \"$1\" = -e ] && [ \"$2\" = 'tell application \"Finder\" to empty trash' ] "
                                        "|| exit 9\necho '  not permitted  ' >&2\nexit "
                                        + QString::number(exitCode));
    const QString trash = fx.home() + "/.Trash";
    CleanFixture::file(trash + "/f1", 100);
    CleanFixture::file(trash + "/d1/x", 50);
    CleanFixture::file(trash + "/d1/y", 25);
    const qint64 linkSize = CleanFixture::link(fx.canary(), trash + "/linkdir");
    CleanFixture::file(fx.at("Volumes/V1/.Trashes/1000/v"), 40);
    // A linked volume, a linked trash folder and a volume without any trash follow; none of them
    // may add bytes or lead into the canary.
    CleanFixture::link(fx.canary(), fx.at("Volumes/VL"));
    CleanFixture::dir(fx.at("Volumes/V2/.Trashes"));
    CleanFixture::link(fx.canary() + "/.Trashes/1000", fx.at("Volumes/V2/.Trashes/1000"));
    CleanFixture::dir(fx.at("Volumes/V3"));

    CleanLog log;
    const CleanResult r = cleanTrashMac(env);
    QVERIFY(r.success);
    QVERIFY2(log.count("info: Found 3 Trash locations: ['" + trash + "', '") == 1, qPrintable(log.dump()));
    // Three locations are found, but only the home trash and V1 contribute: 100 + 75 + the link +
    // 40.
    const qint64 before = 100 + 75 + linkSize + 40;
    QVERIFY(log.has("info: Total size of Trash before cleaning: " + QString::number(before) + " Btyes"));
    QVERIFY(log.has("info: Attempting to empty Trash using AppleScript..."));
    if (exitCode == 0) {
        // On exit code 0 the cleaner takes the size measured before as freed and deletes nothing
        // itself. The script left the files alone, so f1 is still there.
        QCOMPARE(r.freed, before);
        QVERIFY(CleanFixture::there(trash + "/f1"));
        QCOMPARE(log.count("warning: Empty trash"), 0);
    } else {
        // The manual way frees 175 + 40 = 215 bytes. The link is left in place, logged as critical
        // and not counted, yet the result stays a success.
        QCOMPARE(r.freed, qint64(175 + 40));
        // The spaces around the script's message must be trimmed.
        QVERIFY(log.has("warning: Empty trash on mac using osascript error: not permitted"));
        QVERIFY(log.has("info: Falling back to manual deletion of Trash contents..."));
        QVERIFY(log.has("critical: Error removing " + trash + "/linkdir: Is a symbolic link"));
        QVERIFY(CleanFixture::gone(trash + "/f1"));
        QVERIFY(CleanFixture::gone(trash + "/d1"));
        QVERIFY(CleanFixture::gone(fx.at("Volumes/V1/.Trashes/1000/v")));
        QVERIFY(CleanFixture::there(trash + "/linkdir"));
        QVERIFY(CleanFixture::there(trash));
    }
    QVERIFY(fx.canaryIntact());
}

void TestCleaners::tmpWin()
{
    CleanFixture fx;
    CleanEnv env = fx.env("Windows");
    const QString temp = fx.at("Local/Temp");
    env.vars.insert("TEMP", temp);
    // TMP names the same folder as TEMP with a slash at the end, and LOCALAPPDATA leads there too.
    // The folder must be listed and counted only once.
    env.vars.insert("TMP", temp + "/");
    env.vars.insert("LOCALAPPDATA", fx.at("Local"));
    env.vars.insert("SystemRoot", fx.at("Win"));
    qint64 expected = 0;
    CleanFixture::file(temp + "/a.tmp", 10), expected += 10;
    CleanFixture::file(temp + "/dir/b", 20), expected += 20;
    CleanFixture::file(temp + "/dir/c/d", 30), expected += 30;
    expected += CleanFixture::link(fx.canary(), temp + "/l");
    CleanFixture::file(fx.at("Win/Temp/mine"), 3), expected += 3;
    CleanFixture::file(fx.at("Win/Temp/foreign-s"), 4);
    CleanFixture::file(fx.at("Win/Prefetch/p.pf"), 6), expected += 6;

    CleanLog log;
    const CleanResult r = cleanTmpWin(env);
    QVERIFY(r.success);
    // 69 bytes of files plus the link; the 4 bytes of foreign-s stay out.
    QCOMPARE(r.freed, expected);
    QVERIFY2(log.has("info: Identified temp directories: ['" + temp + "', '" + fx.at("Win/Temp") + "', '"
                     + fx.at("Win/Prefetch") + "']"),
             qPrintable(log.dump()));
    // System is needed so that a leftover broken link would be listed as well.
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 0);
    QVERIFY(CleanFixture::there(fx.at("Win/Temp/foreign-s")));
    QVERIFY(fx.canaryIntact());

    // A variable naming a link, or an empty one, adds no folder.
    CleanFixture fx2;
    CleanEnv env2 = fx2.env("Windows");
    CleanFixture::link(fx2.canary(), fx2.at("linked"));
    env2.vars.insert("TEMP", fx2.at("linked"));
    env2.vars.insert("TMP", "");
    // This folder does not exist, so neither Temp nor Prefetch below it may be listed.
    env2.vars.insert("SystemRoot", fx2.at("none"));
    CleanLog log2;
    QCOMPARE(cleanTmpWin(env2).freed, qint64(0));
    QVERIFY(log2.has("info: Identified temp directories: []"));
    QVERIFY(log2.count("warning: Skipping unsafe folder " + fx2.at("linked")) == 1);
    QVERIFY(fx2.canaryIntact());
}

void TestCleaners::recycleBin_data()
{
    QTest::addColumn<long>("code");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("success");
    QTest::addColumn<qint64>("freed");
    QTest::addColumn<int>("empties");
    // Bins that are already empty are still emptied once; a size of zero is no reason to skip the
    // call.
    QTest::newRow("empty bins") << 0L << qint64(0) << true << qint64(0) << 1;
    QTest::newRow("full bins") << 0L << qint64(123456789) << true << qint64(123456789) << 1;
    // A failed query must stop before empty() and ignore the 5 bytes. Where long has 64 bits this
    // code is positive, so a plain test for negative values would miss it.
    QTest::newRow("query fails") << long(0x80004005L) << qint64(5) << false << qint64(0) << 0;
}

void TestCleaners::recycleBin()
{
    QFETCH(long, code);
    QFETCH(qint64, size);
    QFETCH(bool, success);
    QFETCH(qint64, freed);
    QFETCH(int, empties);
    FakeBin bin(code, size);
    const CleanResult r = cleanRecyleWin(bin);
    QCOMPARE(r.success, success);
    QCOMPARE(r.freed, freed);
    QCOMPARE(bin.empties, empties);
}

void TestCleaners::recycleBinAbsent()
{
    // There is no recycle bin on this host, and the call without an argument must throw instead of
    // reporting zero bytes.
    QVERIFY(!systemRecycleBin()->available());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, cleanRecyleWin());
}

void TestCleaners::trashLinux()
{
    CleanFixture fx;
    CleanEnv env = fx.env("Linux");
    env.vars.insert("XDG_DATA_HOME", fx.home() + "/data");
    // Holds fx by reference, so the function must not be called after this test has ended.
    env.mountPoints = [&fx] {
        return QStringList{fx.at("mnt1"), fx.at("mnt2"), fx.at("mnt3"), fx.at("mnt4"), fx.at("mnt5")};
    };
    const QString trash = fx.home() + "/data/Trash";
    qint64 expected = 0;
    CleanFixture::file(trash + "/files/a", 10), expected += 10;
    CleanFixture::file(trash + "/files/d/b", 20), expected += 20;
    expected += CleanFixture::link(fx.canary(), trash + "/files/l");
    CleanFixture::file(trash + "/info/a.trashinfo", 30), expected += 30;
    CleanFixture::file(trash + "/info/d.trashinfo", 31), expected += 31;
    CleanFixture::file(trash + "/info/l.trashinfo", 32), expected += 32;
    // Sits beside files and info and must be removed and counted too.
    CleanFixture::file(trash + "/directorysizes", 5), expected += 5;
    CleanFixture::file(fx.at("mnt1/.Trash-1000/files/v"), 40), expected += 40;
    CleanFixture::file(fx.at("mnt1/.Trash-1000/info/v.trashinfo"), 41), expected += 41;
    CleanFixture::file(fx.at("mnt2/.Trash/1000/files/w"), 50), expected += 50;
    // A shared .Trash is accepted only with the sticky bit, which is the leading 1 in 01777.
    QVERIFY(::chmod(QFile::encodeName(fx.at("mnt2/.Trash")).constData(), 01777) == 0);
    CleanFixture::dir(fx.at("mnt3"));
    CleanFixture::link(fx.canary(), fx.at("mnt3/.Trash-1000"));
    CleanFixture::file(fx.at("mnt4/.Trash/1000/files/z"), 60); // not sticky: not a trash
    CleanFixture::link(fx.canary(), fx.at("mnt5/.Trash"));
    // Makes the canary sticky as well, so mnt5 can be refused only because its .Trash is a link.
    QVERIFY(::chmod(QFile::encodeName(fx.canary()).constData(), 01777) == 0);

    CleanLog log;
    const CleanResult r = cleanTrashLinux(env);
    QVERIFY(r.success);
    // 259 bytes of files plus the link.
    QCOMPARE(r.freed, expected);
    QVERIFY2(log.has("info: Found 3 Trash locations: ['" + trash + "', '" + fx.at("mnt1/.Trash-1000") + "', '"
                     + fx.at("mnt2/.Trash/1000") + "']"),
             qPrintable(log.dump()));
    // mnt2 is left out because it has no info folder; its file is checked separately below.
    for (const QString &t : {trash, fx.at("mnt1/.Trash-1000")}) {
        for (const char *part : {"/files", "/info"}) {
            QVERIFY(QFileInfo(t + part).isDir());
            QVERIFY(QDir(t + part).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
        }
    }
    QVERIFY(CleanFixture::gone(trash + "/directorysizes"));
    QVERIFY(CleanFixture::gone(fx.at("mnt2/.Trash/1000/files/w")));
    QVERIFY(CleanFixture::there(fx.at("mnt4/.Trash/1000/files/z")));
    QVERIFY(log.has("warning: Skipping unsafe folder " + fx.at("mnt4/.Trash") + ": not sticky"));
    QVERIFY(fx.canaryIntact());
}

void TestCleaners::tmpLinux_data()
{
    QTest::addColumn<uint>("uid");
    QTest::newRow("user") << 1000u;
    QTest::newRow("root") << 0u;
}

void TestCleaners::tmpLinux()
{
    QFETCH(uint, uid);
    CleanFixture fx;
    CleanEnv env = fx.env("Linux");
    // Replaces the user ID of the fixture, so the rules for root can be tested without running as
    // root.
    env.uid = uid;
    env.vars.insert("TMPDIR", fx.at("T"));
    // Kept apart because the two sums count differently: for the user all 30 + 17 bytes and the
    // link go, for root only the cache part.
    qint64 cache = 0, shared = 0;
    CleanFixture::file(fx.home() + "/.cache/x", 10), cache += 10;
    CleanFixture::file(fx.home() + "/.cache/d/y", 20), cache += 20;
    cache += CleanFixture::link(fx.canary(), fx.home() + "/.cache/out");
    CleanFixture::file(fx.at("tmp/mine"), 5), shared += 5;
    CleanFixture::file(fx.at("tmp/foreign-a/z"), 7);
    CleanFixture::file(fx.at("var/tmp/mine2"), 3), shared += 3;
    CleanFixture::file(fx.at("T/t"), 9), shared += 9;
    CleanFixture::file(fx.home() + "/precious", 1);

    CleanLog log;
    const CleanResult r = cleanTmpLinux(env);
    QVERIFY(r.success);
    QCOMPARE(r.freed, uid ? cache + shared : cache);
    // As root, a temporary folder outside the home folder is refused and the shared ones are skipped.
    QVERIFY2(log.has("info: Identified temp directories: ['" + fx.home() + "/.cache', '" + fx.at("tmp") + "', '"
                     + fx.at("var/tmp") + (uid ? "', '" + fx.at("T") : QString()) + "']"),
             qPrintable(log.dump()));
    QVERIFY(QDir(fx.home() + "/.cache").isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    QVERIFY(CleanFixture::there(fx.at("tmp/foreign-a/z")));
    // For root the folder tmp is listed, but its content must stay even if it is the user's own.
    QCOMPARE(CleanFixture::gone(fx.at("tmp/mine")), uid != 0);
    QVERIFY(CleanFixture::there(fx.home() + "/precious"));
    QVERIFY(fx.canaryIntact());
}

void TestCleaners::tmpLinuxEnvRoots_data()
{
    QTest::addColumn<QString>("cacheVar"); // "@link" leads to the canary, "@home" is the home folder
    QTest::addColumn<QString>("skipped");  // the folder logged as unsafe ("" for none)
    QTest::newRow("link to elsewhere") << "@link" << "@link";
    QTest::newRow("home itself") << "@home" << "@home";
    QTest::newRow("root folder") << "/" << "/";
    QTest::newRow("foreign owner") << "@foreign" << "@foreign";
    // A relative path is ignored without a warning, so no skipped folder is expected.
    QTest::newRow("relative") << "rel/cache" << "";
    QTest::newRow("holds the home folder") << "@root" << "@root";
    QTest::newRow("outside home as root") << "@other" << "@other";
}

void TestCleaners::tmpLinuxEnvRoots()
{
    QFETCH(QString, cacheVar);
    QFETCH(QString, skipped);
    CleanFixture fx;
    CleanEnv env = fx.env("Linux");
    CleanFixture::link(fx.canary(), fx.at("link"));
    CleanFixture::file(fx.at("foreign-cache/f"), 2);
    CleanFixture::file(fx.home() + "/precious", 1);
    // Takes the text by value because replace() changes it in place. The paths exist only once the
    // fixture does, which is why the rows use placeholders.
    auto expand = [&](QString v) {
        return v.replace("@link", fx.at("link"))
            .replace("@home", fx.home())
            .replace("@foreign", fx.at("foreign-cache"))
            .replace("@root", fx.root())
            .replace("@other", fx.at("other-cache"));
    };
    CleanFixture::file(fx.at("other-cache/o"), 3);
    // The folder is otherwise acceptable, so this row needs root to have it refused for lying
    // outside the home folder.
    if (cacheVar == "@other")
        env.uid = 0;
    env.vars.insert("XDG_CACHE_HOME", expand(cacheVar));
    CleanLog log;
    const CleanResult r = cleanTmpLinux(env);
    QVERIFY(r.success);
    // No row may free anything: the files created here are all ones that must survive.
    QCOMPARE(r.freed, qint64(0));
    // The colon ends the path. Without it the row for "/" would match the warning for any absolute
    // path.
    if (!skipped.isEmpty())
        QVERIFY2(log.count("warning: Skipping unsafe folder " + expand(skipped) + ":") == 1, qPrintable(log.dump()));
    QVERIFY(CleanFixture::there(fx.home() + "/precious"));
    QVERIFY(CleanFixture::there(fx.at("foreign-cache/f")));
    QVERIFY(CleanFixture::there(fx.at("other-cache/o")));
    QVERIFY(fx.canaryIntact());
}

// No widget is used, so an application without a GUI is enough.
QTEST_GUILESS_MAIN(TestCleaners)
#include "test_cleaners.moc"
