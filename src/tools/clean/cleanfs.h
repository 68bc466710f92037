#pragma once
// What the disk cleaners share: their result, the environment they read, and the one way they
// measure and remove files (relative to opened folders, never through a symbolic link, never
// into another file system).

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>
#include <sys/types.h>

// Outcome of one cleaner: whether it ran through, and the bytes it freed.
struct CleanResult
{
    bool success = false;
    qint64 freed = 0;
};

// Everything a cleaner takes from the system. Tests point every part of it into a fixture folder
// and at stub programs.
struct CleanEnv
{
    QString os;          // "Linux", "Darwin" or "Windows": the system whose paths are used
    QString fixtureRoot; // empty on the real system; otherwise every folder used lies below it
    QString home;
    QString tempDir;     // the temporary folder the system reports for the user
    QProcessEnvironment vars;
    uint uid = 0;
    QString hostName;
    QString osascript = QStringLiteral("/usr/bin/osascript");
    QString chflags = QStringLiteral("/usr/bin/chflags");
    int osascriptTimeoutMs = 300000;
    int chflagsTimeoutMs = 10000;
    std::function<QStringList()> mountPoints;                      // mounted volumes (Linux)
    std::function<bool(const QString &path, uint ownerUid)> isOwn; // default: ownerUid == uid
    std::function<bool(qint64 pid)> processAlive;                  // default: signal 0 probe

    static CleanEnv system();

    // A fixed system path ("/Volumes", "/tmp"), moved below the fixture root when there is one.
    QString sysPath(const QString &absolute) const;
    QString var(const QString &name) const { return vars.value(name); }
    bool owns(const QString &path, uint ownerUid) const;
    bool alive(qint64 pid) const;
    QStringList mounts() const;
    // Throws unless the cleaner `who`, written for `platform`, runs on that system or in a fixture.
    void requirePlatform(const QString &platform, const char *who) const;
    // The home folder, checked: absolute, an existing folder (not a link) owned by the user, not "/".
    QString checkedHome() const;
};

namespace cleanfs {

// Status of one entry, read without following a link.
struct Entry
{
    int err = 0; // 0 when read
    mode_t mode = 0;
    qint64 size = 0;
    uid_t uid = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    bool exists() const { return err == 0; }
    bool isDir() const;
    bool isLink() const;
    bool isFile() const;
};

struct Size
{
    qint64 bytes = 0;
    QString error; // first entry whose status could not be read ("" when none)
    int err = 0;
};

struct Removal
{
    bool removed = false; // the entry is gone
    qint64 freed = 0;     // lengths of the files and links actually removed
    QString error;        // first failure ("" when none)
    int err = 0;
    QString errorPath;
};

enum RemoveFlag {
    StopAtFirst = 1,    // a tree removal stops at the first entry it cannot remove
    MissingIsError = 2, // an entry already gone is a failure
    TreeOnly = 4,       // refuse anything but a real folder (a link to a folder included)
};

// An opened folder. Everything below it is reached relative to it, never through a link, and
// never on another file system than its own.
class Folder
{
public:
    Folder() = default;
    ~Folder();
    Folder(Folder &&other) noexcept;
    Folder &operator=(Folder &&other) noexcept;
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;

    // Opens `path`, which must lie at or below `anchor`: the anchor is opened as it is, every
    // component below it without following a link.
    static Folder open(const QString &path, const QString &anchor, QString *error = nullptr,
                       int *err = nullptr);

    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const QString &path() const { return path_; }
    QString pathOf(const QString &name) const;
    dev_t dev() const { return st_.dev; }
    ino_t ino() const { return st_.ino; }
    uid_t owner() const { return st_.uid; }
    mode_t mode() const { return st_.mode; }
    bool sticky() const;

    // A folder below this one, `rel` split by "/", walked without following links and on this
    // folder's file system only.
    Folder sub(const QString &rel, QString *error = nullptr, int *err = nullptr) const;
    // Direct entries in listing order; throws nothing, reports through `error`.
    QStringList list(QString *error = nullptr, int *err = nullptr) const;
    Entry stat(const QString &name) const;
    // Type test that follows a link (the status of the entry's target); never used to enter one.
    Entry statFollow(const QString &name) const;
    // Target text of a link; empty when `name` is no link.
    QString readLink(const QString &name) const;
    // True when another open file holds a write-conflicting record lock on the regular file `name`.
    bool lockHeld(const QString &name) const;
    // Lengths of the regular files and links of the entry's tree; links are not followed,
    // other file systems not entered, folders that cannot be listed count 0.
    Size measure(const QString &name) const;
    // Removes the direct entry `name`: a folder with its tree, anything else by itself.
    Removal remove(const QString &name, int flags = 0) const;

private:
    // Takes the opened folder `fd` (none when negative) with its status; closed on failure.
    static Folder adopt(int fd, const QString &path, QString *error, int *err);
    friend Folder openRoot(const CleanEnv &, const QString &, bool, QString *, int *);
    int fd_ = -1;
    QString path_;
    Entry st_;
};

// Existence test that follows links: a missing entry, a component that is not a folder and a
// loop of links count as absent; any other failure throws.
bool exists(const QString &path);
// Opens a cleaning root like openRoot; `unsafe` tells a refusal (a link on the way, another
// owner, the home or root folder, outside the fixture) from an ordinary failure.
Folder openChecked(const CleanEnv &env, const QString &path, bool requireOwner, bool *unsafe,
                   QString *error = nullptr, int *err = nullptr);

// True when an entry (a dangling link too) is at `path`.
bool present(const QString &path);
// The XDG folder named by the variable `var`, or `fallback` below the home folder when the
// variable is unset or not absolute; empty (and logged) when the variable names an unusable folder.
QString xdgFolder(const CleanEnv &env, const QString &var, const QString &home, const QString &fallback);

// Error text of an errno value.
QString errorText(int err);
// Paths in list notation: ['a', 'b'].
QString quoteList(const QStringList &paths);
// Outside text made safe for one log line: line breaks escaped, length limited.
QString logSafe(const QString &text);
// The path with every link resolved; the part that does not exist is kept as written.
QString resolved(const QString &path);
// `path` with its inner components that are links of the system resolved: links owned by root
// in folders owned by root that nobody else may write to (such as /var -> private/var on macOS).
// Any other link, and the last component, stay as they are.
QString systemLinksResolved(const QString &path);
// True when `path` equals `base` or lies below it (lexically, after cleaning both).
bool isWithin(const QString &path, const QString &base);

// Outcome of checking a folder taken from the environment.
enum class RootCheck { Ok, Missing, Unsafe };
// An environment root is used only when absolute, an existing folder (not a link) owned by the
// user, neither "/" nor the home folder itself nor a folder holding it, and, for root, below the
// home folder.
RootCheck checkEnvRoot(const CleanEnv &env, const QString &path, QString *why = nullptr);
// checkEnvRoot with an unsafe folder logged (logSkipped): true only for RootCheck::Ok.
bool usableEnvRoot(const CleanEnv &env, const QString &path);
// Opens a folder the cleaners work in, below its trusted anchor (the home folder, the fixture
// root or "/"); `requireOwner` also demands that the user owns it. Below "/" the links of the
// system itself (see systemLinksResolved) are the only ones taken.
Folder openRoot(const CleanEnv &env, const QString &path, bool requireOwner, QString *error = nullptr,
                int *err = nullptr);
// Logs the refusal of an unsafe folder.
void logSkipped(const QString &path, const QString &why);

} // namespace cleanfs
