#pragma once
// The per-OS layer: build-time flags, the user's folders, the desktop's appearance, revealing
// files and opening addresses. One interface; linux/, mac/ and win/ hold the implementations.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QDBusVariant>
#include <filesystem>
#include <functional>
#include <memory>

// Platform flags, fixed at build time. WIN11 equals WIN (every Windows version).
#if defined(Q_OS_WIN)
inline constexpr bool WIN = true;
inline constexpr bool MAC = false;
inline constexpr bool LINUX = false;
#elif defined(Q_OS_MACOS)
inline constexpr bool WIN = false;
inline constexpr bool MAC = true;
inline constexpr bool LINUX = false;
#else
inline constexpr bool WIN = false;
inline constexpr bool MAC = false;
inline constexpr bool LINUX = true;
#endif
inline constexpr bool WIN11 = WIN;

namespace platform {

// Home folder.
QString userPath();
// Per-user data folder: LOCALAPPDATA on Windows, ~/Library/Application Support on macOS,
// the XDG data folder (~/.local/share) on Linux.
QString profilePath();
// Documents folder: registry "Personal" on Windows ("" when unreadable, logged), ~/Documents on
// macOS, the XDG documents folder on Linux. Asked anew at every call.
QString docPath();

// The desktop's appearance right now: "light", "dark", or "" when the system gives no answer.
// On Linux the desktop portal's color-scheme (1 dark, 2 light), with a short D-Bus time-out.
// On macOS "" (the answer comes from a child program: see desktopAppearance() in core).
QString appearance();

// Follows appearance changes; changed() carries only "light" or "dark". Lives on the thread
// that creates it (signals arrive through that thread's event loop).
class AppearanceListener : public QObject
{
    Q_OBJECT
public:
    explicit AppearanceListener(QObject *parent = nullptr);
    // False when the system offers no change notification (no session bus, no portal).
    bool isListening() const { return listening; }

signals:
    void changed(const QString &theme);

private slots:
    void onPortalSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    bool listening = false;
};

// Opens an address with the desktop's default handler. Tests swap the opener so nothing opens;
// setUrlOpener({}) restores the default (QDesktopServices).
using UrlOpener = std::function<bool(const QUrl &)>;
bool openUrl(const QUrl &url);
void setUrlOpener(UrlOpener opener);

// Shows the files in the desktop's file manager, selected. Linux: FileManager1.ShowItems over
// D-Bus, else the first file's folder is opened. Returns "" or an error text.
QString revealFiles(const QStringList &files);

// True when the program runs with the super-user's rights (Unix effective user 0).
bool runningAsRoot();

// D-Bus calls made by this layer give up after this many milliseconds.
inline constexpr int DBUS_TIMEOUT_MS = 1500;

// ---- Files ----
// A path for std::filesystem (wide characters on Windows, the local encoding elsewhere).
std::filesystem::path fsPath(const QString &path);
// Folder of the running executable when no application object exists yet ("" when unknown).
QString executableDir();
// Moves from to to, never over an existing entry and never by copying; false with the system's
// error text (and number) when anything exists at `to` or the move fails.
bool renameNoReplace(const QString &from, const QString &to, QString *error = nullptr, int *errnum = nullptr);
// Puts a written file's data on the disk; true where the system has no such call (Windows:
// QFile has no descriptor to sync there). errorText gets the reason on failure.
bool syncFile(int handle, QString *errorText = nullptr);

} // namespace platform

// ---- macOS branch: the AppleScript that reveals files in the Finder (testable anywhere) ----
namespace platform::mac {
// "/tmp/out/a.mp3" -> "tmp:out:a.mp3": first character dropped, every "/" becomes ":".
QString colonPath(const QString &path);
// Reveal script: one "set txtN to alias \"...\"\n" line per path, then
// "tell application \"Finder\" to reveal {txt0,txt1}" without a final line feed.
QString revealScript(const QStringList &paths);
// Everything before the last "/" ("/" for a path directly under the root, "" without any "/").
QString parentFolder(const QString &path);
// The appearance the output of "defaults read -g AppleInterfaceStyle" gives: "dark" or "light".
QString appearanceOf(const QString &defaultsOutput);
} // namespace platform::mac

// ---- Windows branch: shell folder-and-select; registry documents folder ----
namespace platform::win {
inline constexpr const char *SHELL_FOLDERS_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
inline constexpr const char *DOCUMENTS_VALUE = "Personal";
// Windows normal form: "/" becomes "\", repeated separators, "." and "x\.." parts folded.
QString normPath(const QString &path);
// Parent folder and last component of a Windows path in normal form.
QString parentFolder(const QString &path);
QString fileName(const QString &path);
// SHOpenFolderAndSelectItems on the first file's folder (Windows builds only; "" or an error).
QString openOnWin(const QStringList &files);

// The current user's registry hive (Windows builds only; elsewhere it is not available).
bool registryAvailable();
// Creates (with missing parents) or opens the key and sets its default value to "" (REG_SZ).
// "" or the system's error text.
QString setEmptyDefault(const QString &key);
// Deletes one key (not a tree). "" or the system's error text; *missing is set when the key
// does not exist.
QString deleteKey(const QString &key, bool *missing);

// The shell's recycle bins of all drives.
class RecycleBin
{
public:
    virtual ~RecycleBin() = default;
    virtual bool available() const = 0;    // the shell library and both calls are there
    virtual long query(qint64 *bytes) = 0; // HRESULT of the query; 0 is success
    virtual long empty() = 0;              // HRESULT of the empty call
};
// The system's recycle bin; one that is not available off Windows.
std::unique_ptr<RecycleBin> recycleBin();
} // namespace platform::win
