/*
 * Empties the trash and the temporary folders of Windows, macOS and Linux, and lists these
 * cleaners together with the browser cleaner as targets for a page to run. Each cleaner collects
 * candidate locations, drops duplicates and refused ones, opens the rest and removes their entries
 * one by one through the folder they were opened with; the recycle bin goes through a RecycleBin
 * object, and the macOS Trash first through Finder. A single entry that cannot be removed does not
 * stop a cleaner, while exceptions reach runCleanTargets, which ends the whole run.
 */
#include "tools/clean/cleaners.h"

#include "core/runner.h"
#include "core/text.h"
#include "tools/clean/cleanBrowser.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <stdexcept>
#include <utility>
#include <vector>


namespace {

using cleanfs::logSafe;

void logError(const QString &text) { qCritical().noquote() << text; }

// Follows the style of `base`: "C:\Windows" and "Temp" give "C:\Windows\Temp". A base with forward
// slashes, with both kinds or with none gets '/'.
QString joinPath(const QString &base, const QString &name)
{
    if (base.endsWith(QLatin1Char('/')) || base.endsWith(QLatin1Char('\\')))
        return base + name;
    const QChar sep = base.contains(QLatin1Char('\\')) && !base.contains(QLatin1Char('/'))
        ? QLatin1Char('\\') : QLatin1Char('/');
    return base + sep + name;
}

// How a cleaning root may be used.
enum class RootKind {
    System, // a fixed folder of the system
    Shared, // a shared temporary folder: only the user's own entries
    Env,    // a folder named by the environment: checked before use
    Home,   // a folder below the home folder: must be the user's
};

// The kind travels with the path because it decides how the folder is opened, whether root skips
// it and whether its entries are filtered by owner.
struct Location
{
    QString path;
    RootKind kind;
};

// Opens a location or says why not; a refused (unsafe) folder is logged here.
cleanfs::Folder openLocation(const CleanEnv &env, const Location &loc, bool *unsafe, QString *error,
                             int *err)
{
    // The third argument is true for Env and Home and false for System and Shared roots, which do
    // not belong to the user. Callers set *unsafe to false beforehand and, when it comes back
    // true, need not log again.
    cleanfs::Folder f = cleanfs::openChecked(env, loc.path,
                                             loc.kind == RootKind::Env || loc.kind == RootKind::Home,
                                             unsafe, error, err);
    if (*unsafe)
        cleanfs::logSkipped(loc.path, *error);
    return f;
}

void logTrashLocations(const QStringList &paths)
{
    qInfo().noquote() << QStringLiteral("Found ") + QString::number(paths.size()) + " Trash locations: "
            + cleanfs::quoteList(paths);
}

// Shared temporary folders are left to their owners when running as root.
bool sharedSkipped(const CleanEnv &env, const Location &loc)
{
    // User id 0 is root, which owns or may delete everything here, so the owner test in
    // foreignEntry would not protect other users' files.
    if (loc.kind != RootKind::Shared || env.uid != 0)
        return false;
    qInfo().noquote() << QStringLiteral("Skipping shared temporary folder as root: ") + logSafe(loc.path);
    return true;
}

bool foreignEntry(const CleanEnv &env, const Location &loc, const cleanfs::Folder &dir, const QString &name)
{
    // Ownership is tested for Shared roots only; entries of the other kinds are never foreign.
    if (loc.kind != RootKind::Shared)
        return false;
    const cleanfs::Entry e = dir.stat(name);
    // An entry that can no longer be examined counts as foreign, so it is left alone when its
    // owner is unknown.
    return !e.exists() || !env.owns(dir.pathOf(name), e.uid);
}

// ---- macOS temporary files ----

const QSet<QString> kProtected = {
    QStringLiteral("com.apple.systempreferences"), QStringLiteral("com.apple.Safari"),
    QStringLiteral("com.apple.iCloud"), QStringLiteral("FamilyCircle"),
    QStringLiteral("com.apple.dock.launchpad"), QStringLiteral("CloudKit")};

QList<Location> _get_temp_paths(const CleanEnv &env, const QString &home)
{
    // Stops before any path is built, as an empty string would otherwise become a location of its
    // own.
    if (env.tempDir.isEmpty())
        throw std::runtime_error("The temporary folder cannot be determined");
    const QList<Location> candidates = {
        {env.sysPath(QStringLiteral("/private/tmp")), RootKind::Shared},
        {env.sysPath(QStringLiteral("/tmp")), RootKind::Shared},
        {env.tempDir, RootKind::Env},
        {home + QStringLiteral("/Library/Caches"), RootKind::Home},
        {env.sysPath(QStringLiteral("/Library/Caches")), RootKind::System},
        {home + QStringLiteral("/Library/Logs"), RootKind::Home},
        {env.sysPath(QStringLiteral("/Library/Logs")), RootKind::System},
        {home + QStringLiteral("/.cache"), RootKind::Home},
    };
    QSet<QString> seen;
    QList<Location> result;
    for (const Location &c : candidates) {
        // Two names of one folder share a key: /tmp is a link to /private/tmp on macOS, so only
        // the first of them is kept. The order of the candidates therefore decides the kind; a
        // temporary folder that resolves to /private/tmp stays Shared and keeps the owner test.
        const QString key = cleanfs::resolved(c.path);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        result << c;
    }
    return result;
}

bool _is_protected(const QString &path)
{
    // Compares whole path components, so ".../Caches/CloudKit" is protected and
    // ".../Caches/CloudKit2" is not. A protected name anywhere in the path is enough.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts)
        if (kProtected.contains(part))
            return true;
    return false;
}

qint64 _item_size(const cleanfs::Folder &dir, const QString &name)
{
    // An error is logged but does not discard the result; the bytes counted are still returned.
    const cleanfs::Size s = dir.measure(name);
    if (s.err)
        logError(QStringLiteral("Error occurred while calculating size for ") + logSafe(dir.pathOf(name))
                 + ": " + s.error);
    return s.bytes;
}

void _unlock(const CleanEnv &env, const QString &path)
{
    // A bare program name would be searched for in PATH, so only an absolute path is run. Without
    // one the entry stays locked, and _delete still tries to remove it.
    if (!QDir::isAbsolutePath(env.chflags)) {
        logError(QStringLiteral("Error unlocking ") + logSafe(path) + ": program path is not absolute");
        return;
    }
    ChildRequest request;
    request.program = env.chflags;
    // Clears the user's "locked" flag on the whole tree, because macOS refuses to delete files
    // that carry it.
    request.arguments = {QStringLiteral("-R"), QStringLiteral("nouchg"), path};
    request.discardStdOut = true;
    request.timeoutMs = env.chflagsTimeoutMs;
    const ChildResult r = runChild(request);
    // Only a failed start and a timeout are logged. A non-zero exit is passed over here, since a
    // file that is still locked shows up as an error in _delete.
    if (r.end == ChildResult::End::FailedToStart)
        logError(QStringLiteral("Error unlocking ") + logSafe(path) + ": " + logSafe(r.startError));
    else if (r.end == ChildResult::End::TimedOut)
        logError(QStringLiteral("Error unlocking ") + logSafe(path) + ": timed out after "
                 + QString::number(env.chflagsTimeoutMs / 1000) + " seconds");
}

QString _delete(const CleanEnv &env, const cleanfs::Folder &dir, const QString &name)
{
    const QString path = dir.pathOf(name);
    // Has to come before the removal, which would otherwise fail on locked files.
    _unlock(env, path);
    const cleanfs::Removal r = dir.remove(name, cleanfs::StopAtFirst);
    if (r.removed)
        return {};
    logError(QStringLiteral("Error deleting ") + logSafe(path) + ": " + r.error);
    // An empty return value means deleted, so a failure without a text needs this substitute.
    return r.error.isEmpty() ? QStringLiteral("not removed") : r.error;
}

// ---- macOS Trash ----

QStringList get_trash_paths(const CleanEnv &env, const QString &home)
{
    // Collects the Trash in the home folder and, for each mounted volume, the subfolder named
    // after the user id, such as /Volumes/Disk/.Trashes/501. Locations that do not exist are left
    // out, so the list may be empty.
    QStringList paths;
    const QString own = home + QStringLiteral("/.Trash");
    if (cleanfs::exists(own))
        paths << own;
    const QString uid = QString::number(env.uid);
    const QString volumes = env.sysPath(QStringLiteral("/Volumes"));
    if (cleanfs::exists(volumes)) {
        QString error;
        bool unsafe = false;
        const cleanfs::Folder dir = cleanfs::openChecked(env, volumes, false, &unsafe, &error);
        // A volumes folder that exists but cannot be opened or listed ends the cleaner, unlike a
        // single unreadable Trash, which listTrash only logs.
        if (!dir.isOpen())
            throw std::runtime_error(error.toStdString());
        int err = 0;
        const QStringList names = dir.list(&error, &err);
        if (err)
            throw std::runtime_error(error.toStdString());
        for (const QString &name : names) {
            if (dir.stat(name).isLink())
                continue; // a link to another volume's folder (the start-up disk) is no volume
            const QString trash = dir.pathOf(name) + QStringLiteral("/.Trashes/") + uid;
            if (cleanfs::exists(trash))
                paths << trash;
        }
    }
    return paths;
}

// Opens an existing Trash location and lists it; a failure is logged after `failure`.
cleanfs::Folder listTrash(const CleanEnv &env, const QString &path, const QString &failure, QStringList *names)
{
    // A missing location gives a closed folder without a log line. Callers need to test only
    // isOpen(), since a failed listing below also returns a closed folder.
    if (!cleanfs::exists(path))
        return {};
    QString error;
    int err = 0;
    bool unsafe = false;
    cleanfs::Folder dir = openLocation(env, {path, RootKind::Home}, &unsafe, &error, &err);
    if (dir.isOpen())
        *names = dir.list(&error, &err);
    if (!dir.isOpen() || err) {
        logError(failure + logSafe(path) + ": " + error);
        return {};
    }
    return dir;
}

qint64 get_trash_size(const CleanEnv &env, const QStringList &paths)
{
    qint64 total = 0;
    for (const QString &path : paths) {
        QStringList names;
        const cleanfs::Folder dir = listTrash(env, path, QStringLiteral("Error calculating size of "), &names);
        if (!dir.isOpen())
            continue;
        for (const QString &name : names) {
            const cleanfs::Size s = dir.measure(name);
            if (!s.err) {
                total += s.bytes;
            } else if (s.err == EACCES || s.err == EPERM || s.err == ENOENT) {
                logError(QStringLiteral("Error accessing ") + logSafe(dir.pathOf(name)) + ": " + s.error);
            } else {
                logError(QStringLiteral("Error calculating size of ") + logSafe(path) + ": " + s.error);
                break;
            }
        }
    }
    return total;
}

} // namespace

CleanResult cleanTmpMac(bool include_logs, bool include_caches)
{
    return cleanTmpMac(CleanEnv::system(), include_logs, include_caches);
}

CleanResult cleanTmpMac(const CleanEnv &env, bool include_logs, bool include_caches)
{
    env.requirePlatform(QStringLiteral("Darwin"), "cleanTmpMac");
    const QString home = env.checkedHome();
    // Tests the path as text and with case: leaving out caches drops both "Library/Caches" folders
    // but keeps ".cache" in the home folder.
    auto _should_include = [&](const QString &p) {
        if (!include_logs && p.contains(QLatin1String("Logs")))
            return false;
        if (!include_caches && p.contains(QLatin1String("Caches")))
            return false;
        return true;
    };
    QList<Location> locations;
    for (const Location &loc : _get_temp_paths(env, home))
        if (_should_include(loc.path))
            locations << loc;

    qint64 freed = 0;
    for (const Location &loc : locations) {
        if (!cleanfs::exists(loc.path) || sharedSkipped(env, loc))
            continue;
        if (loc.kind == RootKind::Env && !cleanfs::usableEnvRoot(env, loc.path))
            continue;
        QString error;
        int err = 0;
        bool unsafe = false;
        const cleanfs::Folder dir = openLocation(env, loc, &unsafe, &error, &err);
        // A refused folder was already logged by openLocation, and one closed to this user is
        // normal for system folders; both are passed over in silence. Any other failure throws and
        // ends the cleaner.
        if (unsafe || (!dir.isOpen() && err == EACCES))
            continue;
        if (!dir.isOpen())
            throw std::runtime_error(error.toStdString());
        const QStringList names = dir.list(&error, &err);
        if (err == EACCES)
            continue;
        if (err)
            throw std::runtime_error(error.toStdString());
        for (const QString &name : names) {
            const QString child = dir.pathOf(name);
            // Checked before the entry is measured or unlocked, because _delete would change flags
            // on a file that must stay as it is.
            if (_is_protected(child) || foreignEntry(env, loc, dir, name))
                continue;
            // Measured before the deletion and added only if _delete returns an empty text, so
            // failed entries do not count.
            const qint64 size = _item_size(dir, name);
            // This lookup serves the log only; the deletion is tried whatever it finds.
            const cleanfs::Entry e = dir.stat(name);
            if (!e.exists())
                logError(QStringLiteral("Error occurred while checking if ") + logSafe(child)
                         + " is a directory: " + cleanfs::errorText(e.err));
            if (_delete(env, dir, name).isEmpty())
                freed += size;
        }
    }
    // Success means that the cleaner ran to its end. Entries that could not be deleted appear only
    // in the log.
    return {true, freed};
}

CleanResult cleanTrashMac()
{
    return cleanTrashMac(CleanEnv::system());
}

CleanResult cleanTrashMac(const CleanEnv &env)
{
    env.requirePlatform(QStringLiteral("Darwin"), "cleanTrashMac");
    const QString home = env.checkedHome();
    const QStringList paths = get_trash_paths(env, home);
    logTrashLocations(paths);
    // Taken before Finder is asked, because it is the result when Finder succeeds and the starting
    // value for the manual way.
    const qint64 before_bytes = get_trash_size(env, paths);
    qInfo().noquote() << QStringLiteral("Total size of Trash before cleaning: ") + formatBytes(before_bytes);
    qInfo().noquote() << QStringLiteral("Attempting to empty Trash using AppleScript...");

    // As in _unlock, only an absolute program path is run; here its absence ends the cleaner.
    if (!QDir::isAbsolutePath(env.osascript))
        throw std::runtime_error("osascript is not given by an absolute path");
    ChildRequest request;
    request.program = env.osascript;
    request.arguments = {QStringLiteral("-e"), QStringLiteral("tell application \"Finder\" to empty trash")};
    request.discardStdOut = true;
    request.timeoutMs = env.osascriptTimeoutMs;
    const ChildResult r = runChild(request);
    QString stderrText;
    if (r.end == ChildResult::End::FailedToStart)
        throw std::runtime_error(("Cannot start osascript: " + r.startError).toStdString());
    // A cancelled run must not go on to the manual deletion, so it leaves by an exception. A
    // timeout or a failed script, in contrast, falls through to it.
    if (r.end == ChildResult::End::Cancelled)
        throw std::runtime_error("cancelled");
    if (r.end == ChildResult::End::TimedOut)
        stderrText = QStringLiteral("timed out after ") + QString::number(env.osascriptTimeoutMs / 1000)
            + " seconds";
    else if (r.ok())
        return {true, before_bytes};
    else
        stderrText = r.errorTail.trimmed();
    qWarning().noquote() << QStringLiteral("Empty trash on mac using osascript error: ") + logSafe(stderrText);
    qInfo().noquote() << QStringLiteral("Falling back to manual deletion of Trash contents...");

    for (const QString &path : paths) {
        QStringList names;
        const cleanfs::Folder dir = listTrash(env, path, QStringLiteral("Error accessing "), &names);
        if (!dir.isOpen())
            continue;
        for (const QString &name : names) {
            // The flags add up as bits. Here a vanished entry is to be reported as an error, which
            // is not asked for when temporary files are deleted.
            int flags = cleanfs::StopAtFirst | cleanfs::MissingIsError;
            if (dir.statFollow(name).isDir())
                flags |= cleanfs::TreeOnly; // a link to a folder is refused, not followed
            const cleanfs::Removal r = dir.remove(name, flags);
            if (!r.removed)
                logError(QStringLiteral("Error removing ") + logSafe(dir.pathOf(name)) + ": " + r.error);
        }
    }
    // Measures again because Finder may have removed part of the contents before it failed: 500
    // bytes before and 120 after give 380. If the Trash grew meanwhile, the result is 0 and not
    // negative.
    const qint64 after_bytes = get_trash_size(env, paths);
    return {true, qMax<qint64>(0, before_bytes - after_bytes)};
}

CleanResult cleanTmpWin()
{
    return cleanTmpWin(CleanEnv::system());
}

CleanResult cleanTmpWin(const CleanEnv &env)
{
    env.requirePlatform(QStringLiteral("Windows"), "cleanTmpWin");
    // Windows paths ignore case, so the keys are folded below; "C:\Temp" and "c:\temp" then count
    // as one folder.
    const bool foldCase = env.os == QLatin1String("Windows");

    auto _get_temp_dirs = [&] {
        QList<Location> candidates;
        for (const char *name : {"TEMP", "TMP", "LOCALAPPDATA"}) {
            const QString value = env.var(QLatin1String(name));
            if (value.isEmpty())
                continue;
            // qstrcmp gives 0 for equal texts, so TEMP and TMP are used as they are, and only
            // LOCALAPPDATA gets "Temp" appended.
            candidates << Location{qstrcmp(name, "LOCALAPPDATA") ? value : joinPath(value, QStringLiteral("Temp")),
                                   RootKind::Env};
        }
        QString systemRoot = env.var(QStringLiteral("SystemRoot"));
        // Used when the variable is unset, so that the two system folders are still candidates.
        if (systemRoot.isEmpty())
            systemRoot = QStringLiteral("C:\\Windows");
        candidates << Location{joinPath(systemRoot, QStringLiteral("Temp")), RootKind::Shared}
                   << Location{joinPath(systemRoot, QStringLiteral("Prefetch")), RootKind::System};
        QSet<QString> seen;
        QList<Location> result;
        for (const Location &c : candidates) {
            QString key = cleanfs::resolved(c.path);
            if (foldCase)
                key = key.toCaseFolded();
            if (seen.contains(key))
                continue;
            // A relative path would depend on the current folder of the process, so it is dropped
            // along with missing ones.
            if (!QDir::isAbsolutePath(c.path) || !cleanfs::exists(c.path))
                continue;
            if (c.kind == RootKind::Env && !cleanfs::usableEnvRoot(env, c.path))
                continue;
            // Recorded only after the checks. A path refused as an Env root thus does not block a
            // later candidate for the same folder, such as the Shared "Temp" below the system
            // root.
            seen.insert(key);
            result << c;
        }
        return result;
    };

    const QList<Location> dirs = _get_temp_dirs();
    QStringList shown;
    for (const Location &d : dirs)
        shown << QDir::toNativeSeparators(d.path);
    qInfo().noquote() << QStringLiteral("Identified temp directories: ") + cleanfs::quoteList(shown);

    qint64 total_deleted = 0;
    for (const Location &loc : dirs) {
        if (sharedSkipped(env, loc))
            continue;
        QString error;
        int err = 0;
        bool unsafe = false;
        const cleanfs::Folder dir = openLocation(env, loc, &unsafe, &error, &err);
        // Nothing more is done about a folder that does not open or list; the others are still
        // cleaned.
        if (!dir.isOpen())
            continue;
        const QStringList names = dir.list(&error, &err);
        if (err)
            continue;
        for (const QString &name : names) {
            // Measure, remove, count; every failure passed over.
            if (!dir.stat(name).exists() || foreignEntry(env, loc, dir, name))
                continue;
            const qint64 size = dir.measure(name).bytes;
            // StopAtFirst ends the removal of an entry at its first failure. Such an entry adds
            // nothing, even if part of its tree is gone.
            if (dir.remove(name, cleanfs::StopAtFirst).removed)
                total_deleted += size;
        }
    }
    return {true, total_deleted};
}

std::unique_ptr<RecycleBin> systemRecycleBin()
{
    return platform::win::recycleBin();
}

CleanResult cleanRecyleWin()
{
    // The object is owned here and lives until the call is over; the overload only borrows it.
    const std::unique_ptr<RecycleBin> bin = systemRecycleBin();
    return cleanRecyleWin(*bin);
}

CleanResult cleanRecyleWin(RecycleBin &bin)
{
    if (!bin.available())
        throw std::runtime_error("The shell library shell32 with its recycle-bin calls is not available");
    qint64 size = 0;
    // A failed query returns failure before the bin is touched.
    if (bin.query(&size) != 0)
        return {false, 0};
    // The size has to be known by now, since the bin can no longer tell it once it is empty.
    bin.empty();
    return {true, qMax<qint64>(0, size)};
}

namespace {

// Empties one freedesktop trash folder: files/ and info/ (both kept) and the size cache. The
// record of an entry that could not be removed stays with it.
qint64 emptyTrashFolder(const cleanfs::Folder &trash)
{
    qint64 freed = 0;
    QSet<QString> kept;
    // The order matters: the pass over "files" fills `kept`, which the pass over "info" needs to
    // spare the matching records.
    for (const QString &part : {QStringLiteral("files"), QStringLiteral("info")}) {
        QString error;
        int err = 0;
        const cleanfs::Folder dir = trash.sub(part, &error, &err);
        if (!dir.isOpen()) {
            // A trash folder without one of its two parts is normal, so ENOENT is not logged.
            if (err != ENOENT)
                logError(QStringLiteral("Error accessing ") + logSafe(trash.pathOf(part)) + ": " + error);
            continue;
        }
        const QStringList names = dir.list(&error, &err);
        if (err)
            logError(QStringLiteral("Error accessing ") + logSafe(dir.path()) + ": " + error);
        for (const QString &name : names) {
            // ".trashinfo" has 10 characters, so "report.txt.trashinfo" is cut to "report.txt" and
            // looked up among the entries that could not be removed. Without its record, such an
            // entry would lose its original path and could not be restored.
            if (part == QLatin1String("info") && name.endsWith(QLatin1String(".trashinfo"))
                && kept.contains(name.chopped(10)))
                continue;
            const cleanfs::Removal r = dir.remove(name);
            // Added even if the removal failed, because part of a tree may already be gone by
            // then.
            freed += r.freed;
            if (!r.removed) {
                kept.insert(name);
                logError(QStringLiteral("Error removing ") + logSafe(dir.pathOf(name)) + ": " + r.error);
            }
        }
    }
    // Caches the sizes of trashed folders and would be stale once they are gone.
    if (trash.stat(QStringLiteral("directorysizes")).exists()) {
        const cleanfs::Removal r = trash.remove(QStringLiteral("directorysizes"));
        freed += r.freed;
        if (!r.removed)
            logError(QStringLiteral("Error removing ") + logSafe(r.errorPath) + ": " + r.error);
    }
    return freed;
}

} // namespace

CleanResult cleanTrashLinux()
{
    return cleanTrashLinux(CleanEnv::system());
}

CleanResult cleanTrashLinux(const CleanEnv &env)
{
    env.requirePlatform(QStringLiteral("Linux"), "cleanTrashLinux");
    const QString home = env.checkedHome();
    const QString uid = QString::number(env.uid);

    struct Candidate
    {
        QString path;
        QString stickyParent; // the shared ".Trash" a per-user folder lies in
    };
    QList<Candidate> candidates;
    const QString data = cleanfs::xdgFolder(env, QStringLiteral("XDG_DATA_HOME"), home, QStringLiteral(".local/share"));
    if (!data.isEmpty())
        candidates << Candidate{data + QStringLiteral("/Trash"), {}};
    for (const QString &mount : env.mounts()) {
        const QString top = QDir::cleanPath(mount);
        // A mount "/media/usb" gives "/media/usb/.Trash/1000" and "/media/usb/.Trash-1000" for
        // user 1000. The root mount is turned into an empty text first, as "/" would lead to a
        // double slash.
        const QString shared = (top == QLatin1String("/") ? QString() : top) + QStringLiteral("/.Trash");
        candidates << Candidate{shared + QLatin1Char('/') + uid, shared}
                   << Candidate{shared + QLatin1Char('-') + uid, {}};
    }

    std::vector<cleanfs::Folder> folders;
    QSet<QPair<quint64, quint64>> seen;
    QStringList paths;
    for (const Candidate &c : candidates) {
        if (!cleanfs::present(c.path))
            continue;
        bool unsafe = false;
        QString error;
        int err = 0;
        if (!c.stickyParent.isEmpty()) {
            const cleanfs::Folder parent = cleanfs::openChecked(env, c.stickyParent, false, &unsafe, &error, &err);
            // The freedesktop trash rules accept a shared ".Trash" only with the sticky bit, which
            // keeps users from removing each other's folders. If it is missing, only the per-user
            // folder below this parent is skipped.
            if (!parent.isOpen() || !parent.sticky()) {
                cleanfs::logSkipped(c.stickyParent, parent.isOpen() ? QStringLiteral("not sticky") : error);
                continue;
            }
        }
        cleanfs::Folder f = cleanfs::openChecked(env, c.path, true, &unsafe, &error, &err);
        if (!f.isOpen()) {
            if (unsafe)
                cleanfs::logSkipped(c.path, error);
            else
                logError(QStringLiteral("Error accessing ") + logSafe(c.path) + ": " + error);
            continue;
        }
        // Device and inode number identify the folder itself, so one that is reached through two
        // mounts is emptied and counted once.
        const QPair<quint64, quint64> id(f.dev(), f.ino());
        if (seen.contains(id))
            continue;
        seen.insert(id);
        paths << f.path();
        // The folder stays open from its check until it is emptied, so the path is not looked up a
        // second time.
        folders.push_back(std::move(f));
    }
    logTrashLocations(paths);
    qint64 freed = 0;
    for (const cleanfs::Folder &f : folders)
        freed += emptyTrashFolder(f);
    return {true, freed};
}

CleanResult cleanTmpLinux()
{
    return cleanTmpLinux(CleanEnv::system());
}

CleanResult cleanTmpLinux(const CleanEnv &env)
{
    env.requirePlatform(QStringLiteral("Linux"), "cleanTmpLinux");
    const QString home = env.checkedHome();
    QList<Location> locations;
    const QString cache = cleanfs::xdgFolder(env, QStringLiteral("XDG_CACHE_HOME"), home, QStringLiteral(".cache"));
    // The user's own cache is the only Home root here and comes first. If TMPDIR names the same
    // folder, the later duplicate is dropped and the cache keeps its kind.
    if (!cache.isEmpty())
        locations << Location{cache, RootKind::Home};
    locations << Location{env.sysPath(QStringLiteral("/tmp")), RootKind::Shared}
              << Location{env.sysPath(QStringLiteral("/var/tmp")), RootKind::Shared};
    const QString tmpdir = env.var(QStringLiteral("TMPDIR"));
    // TMPDIR may name a folder that others use as well, so it is treated as Shared and only the
    // user's own entries are removed.
    if (!tmpdir.isEmpty() && cleanfs::usableEnvRoot(env, tmpdir))
        locations << Location{QDir::cleanPath(tmpdir), RootKind::Shared};

    std::vector<std::pair<Location, cleanfs::Folder>> opened;
    QSet<QPair<quint64, quint64>> seen;
    QStringList shown;
    for (const Location &loc : locations) {
        if (!cleanfs::exists(loc.path))
            continue;
        QString error;
        int err = 0;
        bool unsafe = false;
        cleanfs::Folder f = cleanfs::openChecked(env, loc.path, loc.kind == RootKind::Home, &unsafe, &error, &err);
        if (!f.isOpen()) {
            if (unsafe)
                cleanfs::logSkipped(loc.path, error);
            else if (err != EACCES)
                logError(QStringLiteral("Error accessing ") + logSafe(loc.path) + ": " + error);
            continue;
        }
        const QPair<quint64, quint64> id(f.dev(), f.ino());
        if (seen.contains(id))
            continue;
        seen.insert(id);
        shown << loc.path;
        opened.emplace_back(loc, std::move(f));
    }
    qInfo().noquote() << QStringLiteral("Identified temp directories: ") + cleanfs::quoteList(shown);

    qint64 freed = 0;
    for (const auto &[loc, dir] : opened) {
        // Run as root, this passes over the temporary folders but still cleans the cache folder,
        // which is of kind Home.
        if (sharedSkipped(env, loc))
            continue;
        QString error;
        int err = 0;
        const QStringList names = dir.list(&error, &err);
        if (err) {
            logError(QStringLiteral("Error accessing ") + logSafe(loc.path) + ": " + error);
            continue;
        }
        for (const QString &name : names) {
            if (foreignEntry(env, loc, dir, name))
                continue;
            const cleanfs::Removal r = dir.remove(name);
            // As in emptyTrashFolder, a partly removed entry counts with the bytes that are gone.
            freed += r.freed;
            if (!r.removed)
                logError(QStringLiteral("Error deleting ") + logSafe(dir.pathOf(name)) + ": " + r.error);
        }
    }
    return {true, freed};
}

CleanPlatform cleanPlatform()
{
    // Any system that is neither Windows nor macOS is treated as Linux.
    return WIN ? CleanPlatform::Windows : MAC ? CleanPlatform::MacOS : CleanPlatform::Linux;
}

QList<CleanTarget> cleanTargets(CleanPlatform platform)
{
    // Lambdas are needed because the cleaners are overloaded and take default arguments, so their
    // names alone cannot become a std::function. The browser target starts unticked on every
    // platform, while the other two start ticked.
    const auto browsers = [] { return cleanBrowsers(); };
    switch (platform) {
    case CleanPlatform::Windows:
        return {{QStringLiteral("Empty Recycle Bin"), [] { return cleanRecyleWin(); }, true},
                {QStringLiteral("Delete Temporary Files"), [] { return cleanTmpWin(); }, true},
                {QStringLiteral("Web Browser Cache"), browsers, false}};
    case CleanPlatform::MacOS:
        return {{QStringLiteral("Empty Trash"), [] { return cleanTrashMac(); }, true},
                {QStringLiteral("Delete Temporary Files"), [] { return cleanTmpMac(); }, true},
                {QStringLiteral("Web Browser Cache"), browsers, false}};
    case CleanPlatform::Linux:
        break;
    }
    // Stands after the switch so that the function also returns a list for a value outside the
    // enumeration.
    return {{QStringLiteral("Empty Trash"), [] { return cleanTrashLinux(); }, true},
            {QStringLiteral("Delete Temporary Files"), [] { return cleanTmpLinux(); }, true},
            {QStringLiteral("Web Browser Cache"), browsers, false}};
}

QString cleanLogLine(const QString &label, const CleanResult &result)
{
    // A failed result shows no size, even if bytes were freed, as cleanBrowsers can report for a
    // run that skipped a browser.
    if (!result.success)
        return label + QStringLiteral(" - Failed");
    return label + QStringLiteral(" - Success, free size ") + formatBytes(result.freed);
}

bool runCleanTargets(const QList<CleanTarget> &targets, const std::function<void(const QString &)> &line,
                     const TaskControl &control)
{
    // An empty list therefore counts as success. A target that reports failure makes the result
    // false but lets the next ones run; an exception or a cancel ends the run at once.
    bool all = true;
    for (const CleanTarget &t : targets) {
        // Looked at between targets only, so a target that has started is not interrupted by this
        // check.
        if (control.cancelled()) {
            qWarning().noquote() << QStringLiteral("Clean tasks cancelled before ") + t.label;
            return false;
        }
        try {
            qInfo().noquote() << QStringLiteral("Executing clean task: ") + t.label;
            const CleanResult r = t.func();
            all = all && r.success;
            // Reached only if the target returned. One that threw gets an entry in the error log
            // but no line here.
            line(cleanLogLine(t.label, r));
        } catch (const std::exception &e) {
            logError(QStringLiteral("Error occurred while executing ") + t.label + ": "
                     + logSafe(QString::fromLocal8Bit(e.what())));
            return false;
        } catch (...) {
            logError(QStringLiteral("Error occurred while executing ") + t.label + ": unknown error");
            return false;
        }
    }
    return all;
}
