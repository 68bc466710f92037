#pragma once
// Removal of the caches and stored data of the installed web browsers.

#include "tools/clean/cleanfs.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Cleans every browser (or those named in `browsers`) of the running system; with `dry_run`
// nothing is removed and the bytes that would be freed are returned. Throws on a system it
// does not know.
CleanResult cleanBrowsers(const QStringList &browsers = {}, bool dry_run = false);
CleanResult cleanBrowsers(const CleanEnv &env, const QStringList &browsers = {}, bool dry_run = false);

namespace cleanbrowser {

// One supported browser. Empty texts stand for "none".
struct BrowserDef
{
    QString name;
    QString kind;        // "chromium", "firefox" or "safari"
    QString win_env;     // Windows variable of the folder the data lies below
    QString win_path;    // below that folder, backslash-separated
    QString mac_path;    // below the user's Library folder
    QString linux_path;  // below the XDG config folder ("~/..." : below the home folder)
    QString linux_cache; // below the XDG cache folder
};

extern const QList<BrowserDef> BROWSER_DEFS;
extern const QStringList CHROMIUM_WIPE_DIRS;
extern const QStringList CHROMIUM_WIPE_FILES;
extern const QStringList FIREFOX_WIPE_DIRS;
extern const QStringList FIREFOX_WIPE_FILES;
extern const QStringList SAFARI_WIPE_DIRS;
extern const QStringList SAFARI_WIPE_FILES;

// The user's Library folder (macOS).
QString library(const CleanEnv &env);
// The browser's existing base folder on the environment's system, or "" when it has none.
QString resolve_base(const CleanEnv &env, const BrowserDef &b);
// Linux: the browser's existing folder below the XDG cache folder, or "".
QString resolve_cache(const CleanEnv &env, const BrowserDef &b);

// Bytes freed (or, in a dry run, that would be freed) by removing the folders `dirs` and then the
// files `files`, given relative to `root`.
qint64 wipe_targets(const cleanfs::Folder &root, const QStringList &dirs, const QStringList &files,
                    bool dry_run);
// Deletes the visits and the unbookmarked unvisited places of the history database `name` in
// `dir`, then compacts it; returns by how much the file shrank (dry run: a quarter of its length).
qint64 truncate_firefox_history(const cleanfs::Folder &dir, const QString &name, bool dry_run);

// Whether a browser holds its data: Chromium's SingletonLock, Firefox's lock and .parentlock.
bool chromium_running(const CleanEnv &env, const cleanfs::Folder &user_data_dir);
bool firefox_running(const CleanEnv &env, const cleanfs::Folder &profile);

struct Skips
{
    int running = 0; // profiles or browsers passed over because they are in use
};

qint64 clean_chromium(const cleanfs::Folder &user_data_dir, const QString &name, bool dry_run);
// `lockRoot` holds the profiles whose locks count (the profiles folder itself when null).
qint64 clean_firefox(const CleanEnv &env, const cleanfs::Folder &profiles_root, bool dry_run,
                     const cleanfs::Folder *lockRoot, Skips &skips);
qint64 clean_safari(const cleanfs::Folder &library, bool dry_run);

// Report helpers.
QString fmt(double n);
QString summary_text(const QList<QPair<QString, qint64>> &results, qint64 total, bool dry_run);
QStringList list_supported_browsers(const CleanEnv &env = CleanEnv::system());

} // namespace cleanbrowser
