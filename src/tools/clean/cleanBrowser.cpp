/*
 * Deletes listed folders and files from the profiles of the browsers in a fixed table, or in a dry
 * run only adds up their sizes. cleanBrowsers drives it: it resolves and opens a browser's base
 * and cache folders, checks on macOS and Linux whether the browser is running, and hands the
 * folders to the cleaner for its kind, which ends in wipe_targets. Firefox's history database is
 * trimmed through SQLite instead of deleted. Errors met while opening or cleaning a folder travel
 * as exceptions to the loop in cleanBrowsers, which logs them and goes on with the next browser.
 */
#include "tools/clean/cleanBrowser.h"

#include "platform/platform.h"

#include <QDir>
#include <QtDebug>

#include <sqlite3.h>

#include <cerrno>
#include <stdexcept>

namespace cleanbrowser {

// Row order is the order in which browsers are cleaned and listed. The fields are name, kind,
// Windows variable, Windows path, macOS path, Linux config path and Linux cache path. Opera GX
// leaves both Linux fields empty, so it resolves to no folder there. The name is also what callers
// pass in `browsers`, where it must match exactly.
const QList<BrowserDef> BROWSER_DEFS = {
    {"Google Chrome", "chromium", "LOCALAPPDATA", "Google\\Chrome\\User Data",
     "Application Support/Google/Chrome", "google-chrome", "google-chrome"},
    {"Microsoft Edge", "chromium", "LOCALAPPDATA", "Microsoft\\Edge\\User Data",
     "Application Support/Microsoft Edge", "microsoft-edge", "microsoft-edge"},
    {"Brave Browser", "chromium", "LOCALAPPDATA", "BraveSoftware\\Brave-Browser\\User Data",
     "Application Support/BraveSoftware/Brave-Browser", "BraveSoftware/Brave-Browser",
     "BraveSoftware/Brave-Browser"},
    {"Opera", "chromium", "APPDATA", "Opera Software\\Opera Stable",
     "Application Support/com.operasoftware.Opera", "opera", "opera"},
    {"Opera GX", "chromium", "APPDATA", "Opera Software\\Opera GX Stable",
     "Application Support/com.operasoftware.OperaGX", {}, {}},
    {"Vivaldi", "chromium", "LOCALAPPDATA", "Vivaldi\\User Data", "Application Support/Vivaldi", "vivaldi",
     "vivaldi"},
    {"Chromium", "chromium", "LOCALAPPDATA", "Chromium\\User Data", "Application Support/Chromium",
     "chromium", "chromium"},
    {"Mozilla Firefox", "firefox", "APPDATA", "Mozilla\\Firefox\\Profiles",
     "Application Support/Firefox/Profiles", "~/.mozilla/firefox", "mozilla/firefox"},
    {"Safari", "safari", {}, {}, {}, {}, {}},
};

// Paths are relative to one profile folder and need forward slashes, because parentOf splits them
// at '/'.
const QStringList CHROMIUM_WIPE_DIRS = {
    "Cache", "Code Cache", "GPUCache", "Media Cache", "Service Worker/CacheStorage",
    "Service Worker/ScriptCache", "blob_storage", "Application Cache", "File System", "IndexedDB",
    "databases", "Session Storage", "Network Action Predictor", "Visited Links", "Extension State"};

// SQLite keeps a rollback journal beside a database, so the databases are listed together with
// their "-journal" files and no old rows stay behind. "Login Data" holds saved passwords and
// "Cookies" the sign-ins, so a wipe costs the user both. "Bookmarks" is not in the list and
// therefore stays.
const QStringList CHROMIUM_WIPE_FILES = {
    "Cookies", "Cookies-journal", "History", "History-journal", "Top Sites", "Top Sites-journal",
    "Web Data", "Web Data-journal", "Login Data", "Login Data-journal", "Favicons", "Favicons-journal",
    "Shortcuts", "Shortcuts-journal", "Last Session", "Last Tabs", "Current Session", "Current Tabs"};

const QStringList FIREFOX_WIPE_DIRS = {
    "cache2", "startupCache", "thumbnails", "crashes", "datareporting", "sessionstore-backups",
    "storage/default"};

// places.sqlite is not listed because it holds the bookmarks as well as the history; clean_firefox
// gives it to truncate_firefox_history instead.
const QStringList FIREFOX_WIPE_FILES = {
    "cookies.sqlite", "cookies.sqlite-wal", "cookies.sqlite-shm", "formhistory.sqlite",
    "formhistory.sqlite-wal", "content-prefs.sqlite", "permissions.sqlite", "webappsstore.sqlite",
    "chromeappsstore.sqlite"};

const QStringList SAFARI_WIPE_DIRS = {
    "Caches/com.apple.Safari", "Caches/com.apple.WebKit.WebContent", "Caches/com.apple.WebKit.Networking",
    "WebKit/com.apple.Safari"};

// Unlike the other lists, these paths start at the user's Library folder, not at a profile. The
// "-wal" and "-shm" files belong to SQLite's write-ahead log, which can hold rows that are not yet
// in the main file.
const QStringList SAFARI_WIPE_FILES = {
    "Safari/History.db", "Safari/History.db-wal", "Safari/History.db-shm",
    "Safari/Favicon Cache/Favicons.db", "Safari/Favicon Cache/Favicons.db-wal", "Safari/Downloads.plist",
    "Cookies/Cookies.binarycookies", "Cookies/com.apple.Safari.SafeBrowsing.binarycookies"};

namespace {

using cleanfs::logSafe;

bool isWindows(const CleanEnv &env) { return env.os == QLatin1String("Windows"); }
bool isMac(const CleanEnv &env) { return env.os == QLatin1String("Darwin"); }
bool isLinux(const CleanEnv &env) { return env.os == QLatin1String("Linux"); }

// Errors that mean "nothing is there" when a path is looked up without following links.
bool absent(int err)
{
    // Any other code, such as EACCES, is a real failure, which the callers turn into an exception.
    return err == ENOENT || err == ENOTDIR || err == ELOOP || err == EXDEV;
}

// The folder holding the last component of `rel`, and that component; an unusable folder
// on the way (missing, a link, another file system) gives a closed folder.
cleanfs::Folder parentOf(const cleanfs::Folder &root, const QString &rel, QString *leaf)
{
    // "Service Worker/CacheStorage" gives the folder "Service Worker" and the leaf "CacheStorage".
    // "Cookies" has no slash, so lastIndexOf gives -1, mid(0) is the whole name and the folder is
    // `root` itself.
    const int slash = rel.lastIndexOf(QLatin1Char('/'));
    *leaf = rel.mid(slash + 1);
    QString error;
    int err = 0;
    // A closed folder comes back only for the absent codes, so callers may skip it without looking
    // at the error; other failures throw below.
    cleanfs::Folder dir = root.sub(slash < 0 ? QString() : rel.left(slash), &error, &err);
    if (!dir.isOpen() && !absent(err))
        throw std::runtime_error(error.toStdString());
    return dir;
}

cleanfs::Entry statOrThrow(const cleanfs::Folder &dir, const QString &name)
{
    // A missing entry is returned as it is and only other failures throw, so callers still have to
    // test exists(), isDir() or isFile(). The exception ends the work on the current browser.
    const cleanfs::Entry e = dir.stat(name);
    if (!e.exists() && !absent(e.err))
        throw std::runtime_error(
            (cleanfs::errorText(e.err) + ": '" + logSafe(dir.pathOf(name)) + "'").toStdString());
    return e;
}

qint64 delete_dir(const cleanfs::Folder &dir, const QString &name)
{
    // The size has to be taken before the removal, as there is nothing left to measure afterwards.
    const qint64 size = dir.measure(name).bytes;
    const cleanfs::Removal r = dir.remove(name);
    if (!r.removed)
        qDebug().noquote() << QStringLiteral("rmtree failed %1: %2").arg(logSafe(dir.pathOf(name)), r.error);
    return size;
}

qint64 delete_file(const cleanfs::Folder &dir, const QString &name)
{
    // The size is read first but counted only once the removal has succeeded, so a locked file
    // adds 0 to the total and the run goes on.
    const qint64 size = dir.measure(name).bytes;
    const cleanfs::Removal r = dir.remove(name);
    if (r.removed)
        return size;
    if (r.err == EACCES || r.err == EPERM)
        qDebug().noquote() << QStringLiteral("Locked, skipped: %1").arg(logSafe(dir.pathOf(name)));
    else
        qDebug().noquote() << QStringLiteral("Delete failed %1: %2").arg(logSafe(dir.pathOf(name)), r.error);
    return 0;
}

// Joins with the separator the two parts call for: "C:\Data" and "Vivaldi\User Data" give
// "C:\Data\Vivaldi\User Data", while "/tmp/data" turns the same path into "/tmp/data/Vivaldi/User
// Data". A base that already ends in a separator gets no second one.
QString joinNative(const QString &base, QString rel)
{
    // Windows paths of the table use backslashes; a fixture base written with slashes keeps them.
    if (base.contains(QLatin1Char('/')) && !base.contains(QLatin1Char('\\')))
        rel.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (base.endsWith(QLatin1Char('/')) || base.endsWith(QLatin1Char('\\')))
        return base + rel;
    return base + (rel.contains(QLatin1Char('\\')) ? QLatin1Char('\\') : QLatin1Char('/')) + rel;
}

qint64 pidAfter(const QString &text, QChar sep, bool *ok)
{
    // "host-1234" with '-' gives 1234. Without the separator, or when the rest is not a number,
    // *ok becomes false, so callers must test it before using the result.
    const int i = text.lastIndexOf(sep);
    return i < 0 ? (*ok = false, 0) : text.mid(i + 1).toLongLong(ok);
}

} // namespace

QString library(const CleanEnv &env)
{
    return env.checkedHome() + QStringLiteral("/Library");
}

QString resolve_base(const CleanEnv &env, const BrowserDef &b)
{
    // Builds one candidate path for the system named in `env`, not for the one compiled for, and
    // returns it only if it exists at the end. Every gap on the way, such as an empty table field
    // or an unset variable, gives "", which cleanBrowsers reads as not installed.
    QString candidate;
    if (isWindows(env)) {
        if (b.win_path.isEmpty() || b.win_env.isEmpty())
            return {};
        const QString value = env.var(b.win_env);
        if (value.isEmpty())
            return {};
        if (!cleanfs::usableEnvRoot(env, value))
            return {};
        candidate = joinNative(value, b.win_path);
    } else if (isMac(env)) {
        if (b.mac_path.isEmpty())
            return {};
        candidate = library(env) + QLatin1Char('/') + b.mac_path;
    } else if (isLinux(env)) {
        if (b.linux_path.isEmpty())
            return {};
        const QString home = env.checkedHome();
        if (b.linux_path.startsWith(QLatin1String("~/"))) {
            // mid(1) drops only the tilde, so "~/.mozilla/firefox" becomes the home folder
            // followed by "/.mozilla/firefox".
            candidate = home + b.linux_path.mid(1);
        } else {
            // Other Linux paths lie below the folder XDG_CONFIG_HOME names, with ".config" in the
            // home folder as the default.
            const QString config = cleanfs::xdgFolder(env, QStringLiteral("XDG_CONFIG_HOME"), home,
                                                      QStringLiteral(".config"));
            if (config.isEmpty())
                return {};
            candidate = config + QLatin1Char('/') + b.linux_path;
        }
    } else {
        return {};
    }
    return cleanfs::exists(candidate) ? candidate : QString();
}

QString resolve_cache(const CleanEnv &env, const BrowserDef &b)
{
    // Only Linux rows have a separate cache field; on the other systems the result is "" and
    // cleanBrowsers works on the base folder alone.
    if (!isLinux(env) || b.linux_cache.isEmpty())
        return {};
    const QString cache = cleanfs::xdgFolder(env, QStringLiteral("XDG_CACHE_HOME"), env.checkedHome(),
                                             QStringLiteral(".cache"));
    if (cache.isEmpty())
        return {};
    const QString candidate = cache + QLatin1Char('/') + b.linux_cache;
    return cleanfs::exists(candidate) ? candidate : QString();
}

qint64 wipe_targets(const cleanfs::Folder &root, const QStringList &dirs, const QStringList &files,
                    bool dry_run)
{
    // Folders go first, then files, each looked up through its own parent folder. An absent target
    // is skipped in silence, whereas an entry that cannot be examined throws out of the loop and
    // leaves the remaining targets untouched.
    qint64 freed = 0;
    for (const QString &rel : dirs) {
        QString leaf;
        const cleanfs::Folder dir = parentOf(root, rel, &leaf);
        if (!dir.isOpen())
            continue;
        // Only a real folder is removed; a link or a file in its place stays and counts nothing.
        if (!statOrThrow(dir, leaf).isDir())
            continue;
        // A dry run takes the same path through all the checks and differs only here and in the
        // file loop, by measuring instead of deleting.
        freed += dry_run ? dir.measure(leaf).bytes : delete_dir(dir, leaf);
    }
    for (const QString &rel : files) {
        QString leaf;
        const cleanfs::Folder dir = parentOf(root, rel, &leaf);
        if (!dir.isOpen())
            continue;
        const cleanfs::Entry e = statOrThrow(dir, leaf);
        if (!e.exists())
            continue;
        // dir.remove would be asked to take a whole tree here, so a folder that sits where a file
        // is expected is logged and kept.
        if (e.isDir()) {
            qDebug().noquote() << QStringLiteral("Delete failed %1: %2")
                                      .arg(logSafe(dir.pathOf(leaf)), cleanfs::errorText(EISDIR));
            continue;
        }
        freed += dry_run ? dir.measure(leaf).bytes : delete_file(dir, leaf);
    }
    return freed;
}

qint64 truncate_firefox_history(const cleanfs::Folder &dir, const QString &name, bool dry_run)
{
    // A missing database also ends at the isFile test below and gives 0, since statOrThrow lets
    // absent entries through.
    const cleanfs::Entry before = statOrThrow(dir, name);
    // A link in the database's place is never followed.
    if (!before.isFile())
        return 0;
    const qint64 size_before = before.size;
    // How far the file would shrink is unknown without doing the work, so this is an estimate: a
    // database of 8,000,000 bytes reports 2,000,000.
    if (dry_run)
        return size_before / 4;

    const QString db_path = dir.pathOf(name);
    sqlite3 *db = nullptr;
    QString error;
    // Runs one statement and keeps SQLite's message in `error`. The message is allocated by SQLite
    // and has to go back through sqlite3_free; returning bool lets the statements below be chained
    // with &&.
    auto exec = [&](const char *sql) {
        char *msg = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
            error = QString::fromUtf8(msg ? msg : sqlite3_errmsg(db));
            sqlite3_free(msg);
            return false;
        }
        return true;
    };
    // SQLITE_OPEN_CREATE is left out, so a database that vanished since the check is reported as
    // an error and not created empty.
    int flags = SQLITE_OPEN_READWRITE;
#ifdef SQLITE_OPEN_NOFOLLOW
    // Older SQLite headers lack this flag, hence the #ifdef. With it, SQLite refuses a path that
    // contains a symbolic link.
    flags |= SQLITE_OPEN_NOFOLLOW;
#endif
    bool ok = sqlite3_open_v2(db_path.toUtf8().constData(), &db, flags, nullptr) == SQLITE_OK;
    // SQLite usually hands back a connection even when opening fails, and the message is read from
    // it; only when it could not allocate one is `db` null.
    if (!ok)
        error = QString::fromUtf8(db ? sqlite3_errmsg(db) : "out of memory");
    if (ok) {
        // Waits up to 2000 ms for another connection's lock before a statement fails as busy.
        sqlite3_busy_timeout(db, 2000);
        // The first failure stops the chain. VACUUM comes after COMMIT because SQLite refuses it
        // inside a transaction, and without it the freed pages would stay in the file. The
        // subquery leaves out NULL values of fk, since NOT IN over a set with a NULL is never true
        // and nothing would be deleted.
        ok = exec("BEGIN") && exec("DELETE FROM moz_historyvisits")
            && exec("DELETE FROM moz_places WHERE visit_count = 0   AND id NOT IN "
                    "(SELECT fk FROM moz_bookmarks WHERE fk IS NOT NULL)")
            && exec("COMMIT") && exec("VACUUM");
        // Autocommit is off only while a transaction is open, so this undoes a failure between
        // BEGIN and COMMIT. If VACUUM fails the deletions are already committed, and only the
        // reported size is 0.
        if (!ok && !sqlite3_get_autocommit(db))
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // Has to run on failure too, because a failed open can still leave a connection; a null
    // pointer is accepted and does nothing.
    sqlite3_close_v2(db);
    if (!ok) {
        qDebug().noquote() << QStringLiteral("Firefox history trim failed (%1): %2")
                                  .arg(logSafe(db_path), logSafe(error));
        return 0;
    }
    const cleanfs::Entry after = statOrThrow(dir, name);
    // Compacting need not make the file smaller, so a file that grew from 100 to 120 bytes counts
    // as 0 and not as -20.
    return qMax<qint64>(0, size_before - (after.exists() ? after.size : 0));
}

bool chromium_running(const CleanEnv &env, const cleanfs::Folder &user_data_dir)
{
    // The lock is a symbolic link whose target is text, not a path to open; no link means no
    // running browser.
    if (!user_data_dir.stat(QStringLiteral("SingletonLock")).isLink())
        return false;
    // "<host>-<pid>": another host's lock, or one that cannot be read, counts as held.
    const QString target = user_data_dir.readLink(QStringLiteral("SingletonLock"));
    // The last dash is used because host names may contain dashes: "my-pc-4321" splits at 5 into
    // "my-pc" and 4321. A dash at 0 or none at all leaves no host name, which counts as held
    // below.
    const int dash = target.lastIndexOf(QLatin1Char('-'));
    bool ok = false;
    const qint64 pid = pidAfter(target, QLatin1Char('-'), &ok);
    if (!ok || dash <= 0 || target.left(dash) != env.hostName)
        return true;
    // Only a lock of this host reaches this line, as a process number from another machine says
    // nothing about the processes here. A lock left behind by a crash is recognised by its dead
    // process.
    return env.alive(pid);
}

bool firefox_running(const CleanEnv &env, const cleanfs::Folder &profile)
{
    // The link's target ends in '+' and the process number. Unlike in chromium_running, a target
    // that cannot be read does not count as held; the decision then falls to .parentlock.
    if (profile.stat(QStringLiteral("lock")).isLink()) {
        bool ok = false;
        const qint64 pid = pidAfter(profile.readLink(QStringLiteral("lock")), QLatin1Char('+'), &ok);
        if (ok && env.alive(pid))
            return true;
    }
    // Asks whether a lock is held on the file, not whether the file exists, because Firefox leaves
    // .parentlock in place after it closes.
    return profile.lockHeld(QStringLiteral(".parentlock"));
}

qint64 clean_chromium(const cleanfs::Folder &user_data_dir, const QString &name, bool dry_run)
{
    // "Default" is tried without being looked for in the listing; further profiles are folders
    // such as "Profile 1". The same code serves the base and the cache folder, so both are
    // expected to have these profile names at their top level.
    QStringList candidates = {QStringLiteral("Default")};
    const Qt::CaseSensitivity cs = WIN ? Qt::CaseInsensitive : Qt::CaseSensitive;
    for (const QString &entry : user_data_dir.list())
        if (entry.startsWith(QLatin1String("Profile "), cs))
            candidates << entry;
    qint64 sum = 0;
    for (const QString &candidate : candidates) {
        // Leaves out a missing "Default" as well as files and links that happen to carry a profile
        // name.
        if (!user_data_dir.stat(candidate).isDir())
            continue;
        QString error;
        int err = 0;
        const cleanfs::Folder profile = user_data_dir.sub(candidate, &error, &err);
        if (!profile.isOpen()) {
            // A profile that disappeared between the stat and this open is passed over; any other
            // failure ends this browser.
            if (absent(err))
                continue;
            throw std::runtime_error(error.toStdString());
        }
        qDebug().noquote() << QStringLiteral("[%1] profile → %2").arg(name, logSafe(candidate));
        sum += wipe_targets(profile, CHROMIUM_WIPE_DIRS, CHROMIUM_WIPE_FILES, dry_run);
    }
    return sum;
}

qint64 clean_firefox(const CleanEnv &env, const cleanfs::Folder &profiles_root, bool dry_run,
                     const cleanfs::Folder *lockRoot, Skips &skips)
{
    QString error;
    int err = 0;
    const QStringList entries = profiles_root.list(&error, &err);
    QStringList profiles;
    // Every real folder below the root is taken for a profile, whatever its name; one without the
    // listed targets simply frees nothing. An entry that vanished (ENOENT) is ignored, while
    // another stat error is kept in `err`, ends the loop and makes the function return 0 before
    // anything is deleted.
    for (const QString &entry : entries) {
        if (err)
            break;
        const cleanfs::Entry e = profiles_root.stat(entry);
        if (!e.exists() && e.err != ENOENT) {
            err = e.err;
            error = cleanfs::errorText(e.err);
        } else if (e.isDir()) {
            profiles << entry;
        }
    }
    if (err) {
        qWarning().noquote() << QStringLiteral("Cannot list Firefox profiles at %1: %2")
                                    .arg(logSafe(profiles_root.path()), error);
        return 0;
    }
    qint64 sum = 0;
    for (const QString &name : profiles) {
        const cleanfs::Folder profile = profiles_root.sub(name, &error, &err);
        if (!profile.isOpen()) {
            if (absent(err))
                continue;
            throw std::runtime_error(error.toStdString());
        }
        bool held = false;
        if (!isWindows(env)) {
            // A cache profile holds no lock files, so its lock is looked up under the same name in
            // `lockRoot`, the folder with the real profiles. If no folder of that name opens
            // there, the cache profile counts as free.
            if (lockRoot) {
                const cleanfs::Folder lockDir = lockRoot->sub(name);
                held = lockDir.isOpen() && firefox_running(env, lockDir);
            } else {
                held = firefox_running(env, profile);
            }
        }
        // Only this profile is passed over. The count goes back through `skips`, so that
        // cleanBrowsers can withhold success although the other profiles were cleaned.
        if (held) {
            qWarning().noquote() << QStringLiteral("[Firefox] profile %1 skipped – the browser is running.")
                                        .arg(logSafe(name));
            ++skips.running;
            continue;
        }
        qDebug().noquote() << QStringLiteral("[Firefox] profile → %1").arg(logSafe(name));
        sum += wipe_targets(profile, FIREFOX_WIPE_DIRS, FIREFOX_WIPE_FILES, dry_run);
        sum += truncate_firefox_history(profile, QStringLiteral("places.sqlite"), dry_run);
    }
    return sum;
}

qint64 clean_safari(const cleanfs::Folder &library, bool dry_run)
{
    return wipe_targets(library, SAFARI_WIPE_DIRS, SAFARI_WIPE_FILES, dry_run);
}

QString fmt(double n)
{
    // Divides by 1024 until the value is below it: 1536 gives "1.50 KB" and 500 gives "500.00 B".
    // What is still 1024 or more after TB is shown in PB.
    for (const char *unit : {"B", "KB", "MB", "GB", "TB"}) {
        if (n < 1024)
            return QString::asprintf("%.2f %s", n, unit);
        n /= 1024;
    }
    return QString::asprintf("%.2f PB", n);
}

QString summary_text(const QList<QPair<QString, qint64>> &results, qint64 total, bool dry_run)
{
    // The rule is 56 box-drawing characters wide. Header, rows and total share the widths 28 and
    // 10, so a change to one has to be made in all three.
    const QString rule = QString(56, QChar(0x2500)) + QLatin1Char('\n');
    QString out = QStringLiteral("\n") + rule;
    out += QStringLiteral("  ") + QStringLiteral("Browser").leftJustified(28) + QStringLiteral("  ")
        + QStringLiteral("Freed").rightJustified(10) + QStringLiteral("  Status\n");
    out += rule;
    if (results.isEmpty())
        out += QStringLiteral("  No browsers detected on this system.\n");
    for (const auto &[name, bytes] : results)
        out += QStringLiteral("  ") + name.leftJustified(28) + QStringLiteral("  ")
            + fmt(double(bytes)).rightJustified(10) + QStringLiteral("  ✓ ")
            + (dry_run ? QStringLiteral("scanned") : QStringLiteral("cleaned")) + QLatin1Char('\n');
    out += rule;
    out += QStringLiteral("  ") + (dry_run ? QStringLiteral("Would free") : QStringLiteral("Total freed")).leftJustified(28)
        + QStringLiteral("  ") + fmt(double(total)).rightJustified(10) + QLatin1Char('\n');
    out += rule + QLatin1Char('\n');
    return out;
}

QStringList list_supported_browsers(const CleanEnv &env)
{
    QStringList names;
    // Goes by the table alone and does not look at the disk, so a listed browser need not be
    // installed. Opera GX drops out on Linux because its path there is empty.
    for (const BrowserDef &b : BROWSER_DEFS) {
        if (b.kind == QLatin1String("safari") && !isMac(env))
            continue;
        if (isWindows(env) && b.win_path.isEmpty() && b.kind != QLatin1String("safari"))
            continue;
        if (isLinux(env) && b.linux_path.isEmpty())
            continue;
        names << b.name;
    }
    return names;
}

} // namespace cleanbrowser

CleanResult cleanBrowsers(const QStringList &browsers, bool dry_run)
{
    return cleanBrowsers(CleanEnv::system(), browsers, dry_run);
}

CleanResult cleanBrowsers(const CleanEnv &env, const QStringList &browsers, bool dry_run)
{
    using namespace cleanbrowser;
    if (!isWindows(env) && !isMac(env) && !isLinux(env))
        throw std::runtime_error("cleanBrowsers() does not support " + env.os.toStdString()
                                 + ". Only Windows, macOS and Linux are currently supported.");
    env.requirePlatform(env.os, "cleanBrowsers");

    qint64 total = 0;
    bool cleaned_any = false;
    bool had_error = false;
    int running = 0;
    const QString verb = dry_run ? QStringLiteral("Scanning") : QStringLiteral("Cleaning");

    // Opens a folder or throws, so the code below never works on one that was refused; the
    // surrounding catch turns the exception into a log line for that browser.
    auto openBase = [&](const QString &path) {
        QString error;
        bool unsafe = false;
        cleanfs::Folder f = cleanfs::openChecked(env, path, true, &unsafe, &error);
        if (!f.isOpen())
            throw std::runtime_error(error.toStdString());
        return f;
    };

    for (const BrowserDef &b : BROWSER_DEFS) {
        // An empty list means all browsers. A name that is not in the table matches nothing and
        // raises no error.
        if (!browsers.isEmpty() && !browsers.contains(b.name))
            continue;
        if (b.kind == QLatin1String("safari")) {
            if (!isMac(env)) {
                qDebug().noquote() << QStringLiteral("[Safari] Skipped – macOS only.");
                continue;
            }
            qInfo().noquote() << QStringLiteral("[Safari] %1").arg(verb);
            try {
                const cleanfs::Folder lib = openBase(library(env));
                total += clean_safari(lib, dry_run);
                cleaned_any = true;
            } catch (const std::exception &e) {
                qCritical().noquote() << QStringLiteral("[Safari] %1").arg(logSafe(QString::fromLocal8Bit(e.what())));
                had_error = true;
            }
            // Safari has no profiles and no row of paths, so it must not fall through to the
            // folder lookup below.
            continue;
        }
        const QString base = resolve_base(env, b);
        const QString cache = resolve_cache(env, b);
        // Either folder alone is enough to go on: on Linux the cache may exist without the config
        // folder, or the other way round.
        if (base.isEmpty() && cache.isEmpty()) {
            qDebug().noquote() << QStringLiteral("[%1] Not installed or not found.").arg(b.name);
            continue;
        }
        for (const QString &folder : {base, cache})
            if (!folder.isEmpty())
                qInfo().noquote() << QStringLiteral("[%1] %2 → %3").arg(b.name, verb, logSafe(folder));
        try {
            qint64 bytes = 0;
            // A default-made Folder is not open, and it stands for "no such folder" in the isOpen
            // tests below.
            const cleanfs::Folder baseDir = base.isEmpty() ? cleanfs::Folder() : openBase(base);
            const cleanfs::Folder cacheDir = cache.isEmpty() ? cleanfs::Folder() : openBase(cache);
            if (b.kind == QLatin1String("chromium")) {
                // The lock lies in the base folder but covers both, so a running browser skips its
                // cache folder too.
                if (baseDir.isOpen() && !isWindows(env) && chromium_running(env, baseDir)) {
                    qWarning().noquote() << QStringLiteral("[%1] Skipped – the browser is running.").arg(b.name);
                    ++running;
                    continue;
                }
                for (const cleanfs::Folder *dir : {&baseDir, &cacheDir})
                    if (dir->isOpen())
                        bytes += clean_chromium(*dir, b.name, dry_run);
            } else {
                Skips skips;
                if (baseDir.isOpen())
                    bytes += clean_firefox(env, baseDir, dry_run, nullptr, skips);
                // The base folder is passed as `lockRoot` because the locks lie in the profiles
                // there. Without it, the cache profiles are checked for locks of their own.
                if (cacheDir.isOpen())
                    bytes += clean_firefox(env, cacheDir, dry_run, baseDir.isOpen() ? &baseDir : nullptr, skips);
                running += skips.running;
            }
            // Added only after both folders are done, so an exception leaves what was already
            // freed for this browser out of the total.
            total += bytes;
            cleaned_any = true;
        } catch (const std::exception &e) {
            qCritical().noquote() << QStringLiteral("[%1] Unexpected error: %2")
                                         .arg(b.name, logSafe(QString::fromLocal8Bit(e.what())));
            had_error = true;
        }
    }
    // Success needs at least one browser handled, no error and nothing skipped as running. With
    // two browsers cleaned and one in use the result is false, yet `total` still holds the bytes
    // of the two.
    return {cleaned_any && !had_error && running == 0, total};
}
