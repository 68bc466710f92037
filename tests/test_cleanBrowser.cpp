/*
 * Runs the browser cleaner against made-up home folders and checks the bytes it reports, the log
 * lines it writes and which files remain. Tests that touch files build a CleanFixture first, fill
 * it with files and links, then call cleanBrowsers() or truncate_firefox_history() and compare.
 * Links into the fixture's canary folder show whether the cleaner strays outside the browser's own
 * folders. The SQLite helpers build a small history database and read it back through a separate
 * connection. The remaining tests check the tables, the size formatting, the summary layout and
 * the list of supported browsers without any files.
 */
#include "cleanfixture.h"
#include "tools/clean/cleanBrowser.h"

#include <QElapsedTimer>
#include <QtTest>

#include <sqlite3.h>

#include <fcntl.h>
#include <stdexcept>

using namespace cleanbrowser;

namespace {

// Runs one or more statements separated by semicolons. A failure ends the whole test program
// through qFatal, so no test goes on with a half-built database.
void sql(sqlite3 *db, const char *text)
{
    char *msg = nullptr;
    if (sqlite3_exec(db, text, nullptr, nullptr, &msg) != SQLITE_OK)
        qFatal("sql failed: %s", msg);
}

// Returns the first column of the first row, or -1 if the query can't be prepared or gives no row.
// A failed read therefore can't pass for a count of 0. The read-only flag also keeps a missing
// file from being created by the check itself.
qint64 count(const QString &path, const char *query)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *st = nullptr;
    qint64 n = -1;
    if (sqlite3_prepare_v2(db, query, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
    // Finalize comes before close, since sqlite3_close() refuses while a statement is still open.
    // Finalizing a null statement, as after a failed prepare, does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// A small history database: place 1 bookmarked, place 2 unvisited and large, place 3 visited.
void makePlaces(const QString &path)
{
    // SQLite creates a missing database file but not its parent folders.
    QDir().mkpath(QFileInfo(path).path());
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    // All three places have visit rows, so place 2 differs from place 3 by its visit_count of 0
    // and from place 1 by having no bookmark. Its 200000-character url fills many pages, which
    // makes the shrinking measurable. The bookmark with a NULL fk matters too: a plain NOT IN over
    // a list holding NULL is never true, so a trim written that way would delete no place.
    sql(db, "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT, visit_count INTEGER);"
            "CREATE TABLE moz_historyvisits (id INTEGER PRIMARY KEY, place_id INTEGER);"
            "CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, fk INTEGER);"
            "INSERT INTO moz_places VALUES (1, 'https://kept.example', 0);"
            "INSERT INTO moz_places VALUES (2, printf('%.*c', 200000, 'x'), 0);"
            "INSERT INTO moz_places VALUES (3, 'https://visited.example', 5);"
            "INSERT INTO moz_historyvisits (place_id) VALUES (1), (2), (3), (3);"
            "INSERT INTO moz_bookmarks (fk) VALUES (1), (NULL);");
    sqlite3_close(db);
}

// Builds a new QFileInfo on each call, so a size taken after a trim isn't a cached one from before
// it.
qint64 fileSize(const QString &path) { return QFileInfo(path).size(); }

cleanfs::Folder openDir(const QString &path, const QString &anchor)
{
    return cleanfs::Folder::open(path, anchor);
}

// A Chromium profile; returns the bytes a clean frees. Its inner parts link to the canary.
qint64 chromiumProfile(const CleanFixture &fx, const QString &dir)
{
    // The tally starts with the two ordinary entries, 100 for Cache and 10 for Cookies.
    // Preferences is left out because it must survive.
    qint64 bytes = 100 + 10;
    CleanFixture::file(dir + "/Cache/f", 100);
    CleanFixture::file(dir + "/Cookies", 10);
    CleanFixture::file(dir + "/Preferences", 7); // not in the lists
    // These two links stand where real cache folders would be. They add nothing to the tally,
    // because the cleaner must neither follow them nor remove them.
    CleanFixture::link(fx.canary(), dir + "/Service Worker");
    CleanFixture::link(fx.canary() + "/Cache", dir + "/GPUCache");
    // A link in the place of a listed file is removed itself, so the size of the link counts, not
    // that of keep.txt.
    bytes += CleanFixture::link(fx.canary() + "/keep.txt", dir + "/History");
    return bytes;
}

} // namespace

// Qt Test runs the private slots in order. A slot with a matching _data() slot runs once for each
// row, and QFETCH reads the columns by name and type, so both must agree with addColumn.
class TestCleanBrowser : public QObject
{
    Q_OBJECT
private slots:
    void tables();
    void chromiumProfiles_data();
    void chromiumProfiles();
    void chromiumRunning_data();
    void chromiumRunning();
    void firefox();
    void historyTrim();
    void historyTrimLocked();
    void historyTrimOddFiles_data();
    void historyTrimOddFiles();
    void safariOnMac();
    void windowsRows();
    void filters_data();
    void filters();
    void unknownSystem();
    void fmt_data();
    void fmt();
    void summary();
    void supported_data();
    void supported();
};

void TestCleanBrowser::tables()
{
    // These sizes pin the wipe lists: adding or dropping an entry fails here until the number is
    // changed as well.
    QCOMPARE(BROWSER_DEFS.size(), 9);
    QCOMPARE(BROWSER_DEFS.first().name, QStringLiteral("Google Chrome"));
    QCOMPARE(BROWSER_DEFS.last().kind, QStringLiteral("safari"));
    QCOMPARE(CHROMIUM_WIPE_DIRS.size(), 15);
    QCOMPARE(CHROMIUM_WIPE_FILES.size(), 18);
    QCOMPARE(FIREFOX_WIPE_DIRS.size(), 7);
    QCOMPARE(FIREFOX_WIPE_FILES.size(), 9);
    QCOMPARE(SAFARI_WIPE_DIRS.size(), 4);
    QCOMPARE(SAFARI_WIPE_FILES.size(), 8);
}

void TestCleanBrowser::chromiumProfiles_data()
{
    QTest::addColumn<bool>("dryRun");
    QTest::newRow("clean") << false;
    QTest::newRow("dry run") << true;
}

void TestCleanBrowser::chromiumProfiles()
{
    QFETCH(bool, dryRun);
    CleanFixture fx;
    const CleanEnv env = fx.env("Linux");
    const QString base = fx.home() + "/.config/google-chrome";
    qint64 expected = 0;
    for (const char *p : {"Default", "Profile 1", "Profile 2"})
        expected += chromiumProfile(fx, base + "/" + p);
    // Three entries that must not be taken for profiles: two folders with other names, and a plain
    // file whose name fits the profile pattern. Their 3 bytes each are not added to expected.
    CleanFixture::file(base + "/Guest Profile/Cookies", 3);
    CleanFixture::file(base + "/System Profile/Cookies", 3);
    CleanFixture::file(base + "/Profile 9", 3);
    // The cache folder is a second root for the same browser, adding 200 + 20. With three profiles
    // the total is 3 × (110 + link size) + 220, and a dry run must report the same figure.
    CleanFixture::file(fx.home() + "/.cache/google-chrome/Default/Cache/g", 200), expected += 200;
    CleanFixture::file(fx.home() + "/.cache/google-chrome/Default/Code Cache/js/h", 20), expected += 20;

    CleanLog log;
    const CleanResult r = cleanBrowsers(env, {"Google Chrome"}, dryRun);
    QVERIFY2(r.success, qPrintable(log.dump()));
    QCOMPARE(r.freed, expected);
    const QString verb = dryRun ? "Scanning" : "Cleaning";
    QVERIFY(log.has("info: [Google Chrome] " + verb + " → " + base));
    QVERIFY(log.has("info: [Google Chrome] " + verb + " → " + fx.home() + "/.cache/google-chrome"));
    // Default exists under both roots and so is logged twice. The other count is also 2, but for
    // Profile 1 and Profile 2 under the config root alone, which shows that Guest Profile, System
    // Profile and the file Profile 9 were passed over.
    QCOMPARE(log.count("debug: [Google Chrome] profile → Default"), 2);
    QCOMPARE(log.count("debug: [Google Chrome] profile → Profile "), 2);
    QCOMPARE(log.count("critical:"), 0);
    for (const char *p : {"Default", "Profile 1", "Profile 2"}) {
        const QString dir = base + "/" + p;
        QCOMPARE(CleanFixture::gone(dir + "/Cache"), !dryRun);
        QCOMPARE(CleanFixture::gone(dir + "/Cookies"), !dryRun);
        QCOMPARE(CleanFixture::gone(dir + "/History"), !dryRun);
        QVERIFY(CleanFixture::there(dir + "/Preferences"));
        QVERIFY(CleanFixture::there(dir + "/GPUCache"));
        QVERIFY(CleanFixture::there(dir + "/Service Worker"));
    }
    QVERIFY(CleanFixture::there(base + "/Guest Profile/Cookies"));
    QVERIFY(CleanFixture::there(base + "/System Profile/Cookies"));
    QVERIFY(CleanFixture::there(base + "/Profile 9"));
    QCOMPARE(CleanFixture::gone(fx.home() + "/.cache/google-chrome/Default/Cache"), !dryRun);
    QVERIFY(fx.canaryIntact());
}

void TestCleanBrowser::chromiumRunning_data()
{
    QTest::addColumn<QString>("lock");
    QTest::addColumn<bool>("running");
    // The lock reads as host, dash, process id. Only a lock from this host with a dead process
    // counts as stale. A process on another host can't be checked and garbage can't be parsed, so
    // both are taken as running.
    QTest::newRow("live process here") << "fixture-host-4242" << true;
    QTest::newRow("stale lock") << "fixture-host-4243" << false;
    QTest::newRow("another host") << "other-host-4243" << true;
    QTest::newRow("unreadable lock") << "garbage" << true;
}

void TestCleanBrowser::chromiumRunning()
{
    QFETCH(QString, lock);
    QFETCH(bool, running);
    CleanFixture fx;
    CleanEnv env = fx.env("Linux");
    // Replaces the real process check, so the result doesn't depend on what runs on the test
    // machine: 4242 is alive and every other id is dead.
    env.processAlive = [](qint64 pid) { return pid == 4242; };
    const QString base = fx.home() + "/.config/chromium";
    CleanFixture::file(base + "/Default/Cookies", 10);
    CleanFixture::file(fx.home() + "/.cache/chromium/Default/Cache/x", 20);
    CleanFixture::link(lock, base + "/SingletonLock");
    CleanLog log;
    const CleanResult r = cleanBrowsers(env, {"Chromium"});
    QCOMPARE(r.success, !running);
    // A running browser blocks both roots, though the lock lies only in the config folder.
    // Otherwise 10 + 20 bytes go.
    QCOMPARE(r.freed, running ? 0 : 30);
    QCOMPARE(CleanFixture::there(base + "/Default/Cookies"), running);
    QCOMPARE(CleanFixture::there(fx.home() + "/.cache/chromium/Default/Cache/x"), running);
    QCOMPARE(log.has("warning: [Chromium] Skipped – the browser is running."), running);
}

void TestCleanBrowser::firefox()
{
    CleanFixture fx;
    const CleanEnv env = fx.env("Linux");
    const QString root = fx.home() + "/.mozilla/firefox";
    CleanFixture::file(root + "/profiles.ini", 40);
    const QString idle = root + "/abc.default";
    CleanFixture::file(idle + "/cache2/x", 50);
    CleanFixture::file(idle + "/cookies.sqlite", 20);
    CleanFixture::file(idle + "/storage/default/site/y", 30);
    // A link in place of a listed folder: it adds nothing to the expected total, and the canary
    // behind it must stay whole.
    CleanFixture::link(fx.canary(), idle + "/crashes");
    makePlaces(idle + "/places.sqlite");
    CleanFixture::link("127.0.0.1:+99999", idle + "/lock"); // a stale lock
    const QString busy = root + "/def.busy";
    CleanFixture::file(busy + "/cookies.sqlite", 20);
    CleanFixture::file(busy + "/.parentlock", 0);
    CleanFixture::file(fx.home() + "/.cache/mozilla/firefox/abc.default/cache2/c", 60);
    CleanFixture::file(fx.home() + "/.cache/mozilla/firefox/def.busy/cache2/c", 60);
    const qint64 placesBefore = fileSize(idle + "/places.sqlite");

    // Hold the busy profile's lock as a running browser does (from this process, so an
    // open-file-description lock).
    const int fd = ::open(QFile::encodeName(busy + "/.parentlock").constData(), O_RDWR);
    QVERIFY(fd >= 0);
    // Zeroing matters: F_OFD_SETLK requires l_pid to be 0, and a start and length of 0 cover the
    // whole file.
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    QVERIFY(::fcntl(fd, F_OFD_SETLK, &fl) == 0); // not released when the cleaner closes its own descriptor

    CleanLog log;
    const CleanResult r = cleanBrowsers(env, {"Mozilla Firefox"});
    ::close(fd);
    QVERIFY(!r.success); // a profile in use was left out
    const qint64 trimmed = placesBefore - fileSize(idle + "/places.sqlite");
    QVERIFY(trimmed > 0);
    // Cache, cookies, site storage and the second root's cache give 160 bytes, plus whatever the
    // history file shrank by. The busy profile adds nothing.
    QCOMPARE(r.freed, 50 + 20 + 30 + 60 + trimmed);
    // Once for each root. The copy under .cache has no lock file of its own, yet it must be
    // skipped along with the profile of the same name.
    QCOMPARE(log.count("warning: [Firefox] profile def.busy skipped – the browser is running."), 2);
    QCOMPARE(log.count("debug: [Firefox] profile → abc.default"), 2);
    QVERIFY(CleanFixture::there(busy + "/cookies.sqlite"));
    QVERIFY(CleanFixture::there(fx.home() + "/.cache/mozilla/firefox/def.busy/cache2/c"));
    QVERIFY(CleanFixture::gone(idle + "/cache2"));
    QVERIFY(CleanFixture::gone(idle + "/storage/default"));
    QVERIFY(CleanFixture::there(idle + "/storage"));
    QVERIFY(CleanFixture::there(root + "/profiles.ini"));
    QVERIFY(fx.canaryIntact());

    // Without the lock held, the same run cleans the other profile too.
    CleanLog log2;
    const CleanResult r2 = cleanBrowsers(env, {"Mozilla Firefox"});
    QVERIFY(r2.success);
    // Just the busy profile's cookies and cache are left to free. The idle profile's history was
    // already trimmed, so a second pass over it gains 0 bytes.
    QCOMPARE(r2.freed, 20 + 60);
}

void TestCleanBrowser::historyTrim()
{
    CleanFixture fx;
    const QString db = fx.at("p/places.sqlite");
    makePlaces(db);
    const cleanfs::Folder dir = openDir(fx.at("p"), fx.root());
    const qint64 before = fileSize(db);
    // A dry run returns a quarter of the file size as an estimate and leaves the rows alone, which
    // the next check confirms with all 4 visits still there.
    QCOMPARE(truncate_firefox_history(dir, "places.sqlite", true), before / 4);
    QCOMPARE(count(db, "SELECT count(*) FROM moz_historyvisits"), 4);
    const qint64 freed = truncate_firefox_history(dir, "places.sqlite", false);
    QCOMPARE(freed, before - fileSize(db));
    // Deleting rows alone leaves free pages inside a SQLite file. A drop of over 100000 bytes
    // shows that the file itself was compacted after place 2 went.
    QVERIFY(freed > 100000);
    QCOMPARE(count(db, "SELECT count(*) FROM moz_historyvisits"), 0);
    QCOMPARE(count(db, "SELECT count(*) FROM moz_places"), 2);
    // Place 1 stays for its bookmark and place 3 for its visit_count, even though the visit rows
    // of both are gone.
    QCOMPARE(count(db, "SELECT count(*) FROM moz_places WHERE id IN (1, 3)"), 2);
    QCOMPARE(truncate_firefox_history(dir, "missing.sqlite", false), 0);
}

void TestCleanBrowser::historyTrimLocked()
{
    CleanFixture fx;
    const QString db = fx.at("p/places.sqlite");
    makePlaces(db);
    sqlite3 *other = nullptr;
    QCOMPARE(sqlite3_open(db.toUtf8().constData(), &other), SQLITE_OK);
    // An exclusive transaction keeps the trim from getting its own lock until the rollback below.
    sql(other, "BEGIN EXCLUSIVE");
    const cleanfs::Folder dir = openDir(fx.at("p"), fx.root());
    CleanLog log;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(truncate_firefox_history(dir, "places.sqlite", false), 0);
    // The trim must wait about two seconds for the lock before it gives up. The bound is a little
    // lower to allow for timer rounding.
    QVERIFY(timer.elapsed() >= 1900);
    // The lock has to go before the counts below, as count() would otherwise return -1. The
    // unchanged 4 visits and 3 places show that the failed trim left nothing half done.
    sql(other, "ROLLBACK");
    sqlite3_close(other);
    QCOMPARE(log.count("debug: Firefox history trim failed (" + db + "): database is locked"), 1);
    QCOMPARE(count(db, "SELECT count(*) FROM moz_historyvisits"), 4);
    QCOMPARE(count(db, "SELECT count(*) FROM moz_places"), 3);
}

void TestCleanBrowser::historyTrimOddFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("not a database") << "junk";
    QTest::newRow("link to another database") << "link";
}

void TestCleanBrowser::historyTrimOddFiles()
{
    QFETCH(QString, kind);
    CleanFixture fx;
    const QString db = fx.at("p/places.sqlite");
    if (kind == "junk") {
        CleanFixture::file(db, 5000);
    } else {
        // The canary's own file of this name is removed first, so that makePlaces() starts a new
        // database. The link case then points at one that could really be trimmed.
        QFile::remove(fx.canary() + "/places.sqlite");
        makePlaces(fx.canary() + "/places.sqlite");
        CleanFixture::link(fx.canary() + "/places.sqlite", db);
    }
    // Taken before the trim, so the comparison below shows byte for byte that the database behind
    // the link wasn't written to.
    const QByteArray canaryDb = [&] {
        QFile f(fx.canary() + "/places.sqlite");
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    const cleanfs::Folder dir = openDir(fx.at("p"), fx.root());
    QCOMPARE(truncate_firefox_history(dir, "places.sqlite", false), 0);
    QFile f(fx.canary() + "/places.sqlite");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), canaryDb);
    QVERIFY(CleanFixture::there(db));
}

void TestCleanBrowser::safariOnMac()
{
    CleanFixture fx;
    const CleanEnv env = fx.env("Darwin");
    const QString lib = fx.home() + "/Library";
    CleanFixture::file(lib + "/Caches/com.apple.Safari/x", 10);
    CleanFixture::file(lib + "/Safari/History.db", 20);
    CleanFixture::file(lib + "/Safari/Bookmarks.plist", 5);
    CleanFixture::link(fx.canary(), lib + "/Safari/Favicon Cache");
    CleanFixture::dir(lib + "/Cookies");
    CleanFixture::link(fx.canary() + "/keep.txt", lib + "/Cookies/Cookies.binarycookies");
    // A symbolic link's size is the byte length of its target path, hence the encoded name rather
    // than the QString length.
    const qint64 linkSize = QFile::encodeName(fx.canary() + "/keep.txt").size();
    CleanLog log;
    const CleanResult r = cleanBrowsers(env);
    QVERIFY(r.success);
    QCOMPARE(r.freed, 30 + linkSize);
    // With no name filter all nine browsers are visited. The eight besides Safari have no folders
    // here and log one debug line each.
    QCOMPARE(log.count("debug: [") - log.count("debug: [Safari]"), 8);
    QVERIFY(log.has("debug: [Google Chrome] Not installed or not found."));
    QVERIFY(log.has("info: [Safari] Cleaning"));
    QVERIFY(CleanFixture::there(lib + "/Safari/Bookmarks.plist"));
    QVERIFY(CleanFixture::gone(lib + "/Safari/History.db"));
    QVERIFY(fx.canaryIntact());
}

void TestCleanBrowser::windowsRows()
{
    CleanFixture fx;
    CleanEnv env = fx.env("Windows");
    env.vars.insert("LOCALAPPDATA", fx.at("Local"));
    CleanFixture::file(fx.at("Local/Google/Chrome/User Data/Default/Cache/x"), 10);
    CleanFixture::file(fx.at("Local/Vivaldi/User Data/Profile 3/Cookies"), 5);
    CleanLog log;
    const CleanResult r = cleanBrowsers(env);
    QVERIFY(r.success);
    // 10 from Chrome's Default plus 5 from Vivaldi's Profile 3, found through LOCALAPPDATA.
    QCOMPARE(r.freed, 15);
    QVERIFY(log.has("debug: [Mozilla Firefox] Not installed or not found."));
    QVERIFY(log.has("debug: [Safari] Skipped – macOS only."));

    // With LOCALAPPDATA unset and no APPDATA folder, nothing is there.
    env.vars.remove("LOCALAPPDATA");
    QCOMPARE(cleanBrowsers(env).success, false);
}

void TestCleanBrowser::filters_data()
{
    QTest::addColumn<QString>("os");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("lines");
    // Names must match exactly: neither a different letter case nor the short form Firefox selects
    // a browser, and nothing is logged. Safari on Windows is a known name, so it leaves one line.
    QTest::newRow("other letter case") << "Linux" << QStringList{"google chrome", "Firefox"} << 0;
    QTest::newRow("safari off macOS") << "Windows" << QStringList{"Safari"} << 1;
}

void TestCleanBrowser::filters()
{
    QFETCH(QString, os);
    QFETCH(QStringList, names);
    QFETCH(int, lines);
    CleanFixture fx;
    CleanFixture::file(fx.home() + "/.config/google-chrome/Default/Cookies", 3);
    CleanLog log;
    const CleanResult r = cleanBrowsers(fx.env(os), names);
    QVERIFY(!r.success);
    QCOMPARE(r.freed, 0);
    QCOMPARE(CleanLog::lines().size(), lines);
    QVERIFY(CleanFixture::there(fx.home() + "/.config/google-chrome/Default/Cookies"));
}

void TestCleanBrowser::unknownSystem()
{
    CleanFixture fx;
    CleanLog log;
    try {
        cleanBrowsers(fx.env("FreeBSD"));
        QFAIL("no error");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString(e.what()),
                 QString("cleanBrowsers() does not support FreeBSD. Only Windows, macOS and Linux are currently supported."));
    }
    // The system is checked before any work, so the error comes with no log line.
    QVERIFY(CleanLog::lines().isEmpty());
    CleanEnv real = fx.env("Darwin");
    // The same Darwin environment that works inside a fixture must throw once its fixtureRoot is
    // empty.
    real.fixtureRoot.clear();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, cleanBrowsers(real));
}

void TestCleanBrowser::fmt_data()
{
    QTest::addColumn<double>("n");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0.0 << "0.00 B";
    // Units change at exactly 1024, not before: 1023 stays in bytes, and 1536 / 1024 gives 1.50
    // KB. The last row is 1024 to the fifth power.
    QTest::newRow("1023") << 1023.0 << "1023.00 B";
    QTest::newRow("1024") << 1024.0 << "1.00 KB";
    QTest::newRow("1536") << 1536.0 << "1.50 KB";
    QTest::newRow("PB") << 1125899906842624.0 << "1.00 PB";
}

void TestCleanBrowser::fmt()
{
    QFETCH(double, n);
    QFETCH(QString, text);
    // The qualifier is needed, because inside this class a plain fmt means the test slot itself.
    QCOMPARE(cleanbrowser::fmt(n), text);
}

void TestCleanBrowser::summary()
{
    const QString rule = QString(56, QChar(0x2500));
    const QString empty = summary_text({}, 0, false);
    // The gaps right-align the amounts to end at column 42. For example, two spaces, the 13
    // letters of Google Chrome, a gap of 20 and the 7 characters of 1.50 KB add up to 42, as do 2
    // + 11 + 23 + 6 in the total line.
    const auto gap = [](int n) { return QString(n, ' '); };
    QCOMPARE(empty, "\n" + rule + "\n  Browser" + gap(28) + "Freed  Status\n" + rule
                        + "\n  No browsers detected on this system.\n" + rule
                        + "\n  Total freed" + gap(23) + "0.00 B\n" + rule + "\n\n");
    const QString dry = summary_text({{"Google Chrome", 1536}}, 1536, true);
    QVERIFY(dry.contains("\n  Google Chrome" + gap(20) + "1.50 KB  ✓ scanned\n"));
    QVERIFY(dry.contains("\n  Would free" + gap(23) + "1.50 KB\n"));
}

void TestCleanBrowser::supported_data()
{
    QTest::addColumn<QString>("os");
    QTest::addColumn<int>("n");
    QTest::newRow("macOS") << "Darwin" << 9;
    QTest::newRow("Windows") << "Windows" << 8;
    QTest::newRow("Linux") << "Linux" << 7;
}

void TestCleanBrowser::supported()
{
    QFETCH(QString, os);
    QFETCH(int, n);
    // Setting the system name is enough here, since the list depends on the browser table and not
    // on what is installed.
    CleanEnv env;
    env.os = os;
    const QStringList names = list_supported_browsers(env);
    QCOMPARE(names.size(), n);
    QCOMPARE(names.contains("Safari"), os == "Darwin");
}

// Starts the tests with a QCoreApplication, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCleanBrowser)
#include "test_cleanBrowser.moc"
