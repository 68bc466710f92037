#pragma once
// File utilities and disk cleaners.

// ---- File utilities: checksums, split and merge, .enca encryption, context-menu switch ----
//
// Plain functions without state, called on worker threads, one call per file. They report
// failures by throwing the errors below (exact messages where the texts are fixed); callers
// (the tool pages) must catch them on the thread that made the call: no exception may leave
// a worker thread. Results are written under a temporary name beside their destination and
// renamed into place (never over an existing entry) only when complete; on failure nothing is
// left behind. Passwords never reach a log or an error text.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace misc {

// Base of the errors thrown by the file utilities; what() is the UTF-8 message.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};
// Bad data or a bad argument.
class ValueError : public Error
{
    using Error::Error;
};
// An internal consistency check failed.
class AssertionError : public Error
{
    using Error::Error;
};
// Errors of the file system.
class OSError : public Error
{
    using Error::Error;
};
class FileNotFoundError : public OSError
{
    using OSError::OSError;
};

// Progress in whole percent; runs on the engine's thread. Callers that report per record bind
// the record in the callable. An empty callable means no reports.
using ProgressCallback = std::function<void(int)>;

// ---- .enca format: 72-byte header, AES-256-GCM ciphertext, 16-byte tag ----
inline constexpr std::array<char, 4> MAGIC = {'E', 'N', 'C', 'A'};
inline constexpr quint8 VERSION = 1;
inline constexpr quint8 KDF_SCRYPT = 1;
inline constexpr int HEADER_SIZE = 72;
inline constexpr int TAG_SIZE = 16;
inline constexpr quint32 DEFAULT_CHUNK = 4194304;
inline constexpr quint32 _N = 16384;
inline constexpr quint8 _r = 8;
inline constexpr quint8 _p = 1;
inline constexpr int KEY_LEN = 32;
inline constexpr int SALT_LEN = 32;
inline constexpr int NONCE_LEN = 12;

// Largest values a header may carry; anything above is refused before key derivation.
inline constexpr quint32 MAX_SCRYPT_N = 1u << 20;
inline constexpr quint8 MAX_SCRYPT_R = 32;
inline constexpr quint8 MAX_SCRYPT_P = 16;
inline constexpr quint32 MAX_CHUNK = 64u << 20;
// Memory the key derivation may use.
inline constexpr quint64 SCRYPT_MAXMEM = (1ull << 30) + (1ull << 20);

// Messages of the decryption engine.
inline const QString DECRYPT_FAILED =
    QStringLiteral("Decryption failed — wrong password or file has been tampered with");

struct _Header
{
    quint32 scrypt_N = 0;
    quint8 scrypt_r = 0;
    quint8 scrypt_p = 0;
    QByteArray salt;
    QByteArray nonce;
    quint64 orig_size = 0;
    quint32 chunk_size = 0;

    _Header() = default;
    _Header(quint32 N, quint8 r, quint8 p, QByteArray salt, QByteArray nonce, quint64 origSize,
            quint32 chunkSize);

    // The 72 header bytes; AssertionError "Header size mismatch: <n>" when salt or nonce have
    // the wrong length.
    QByteArray pack() const;
    // Reads the first 72 bytes of raw; ValueError with the format's messages, then with a
    // bounds message for parameters beyond the limits above.
    static _Header unpack(const QByteArray &raw);
};

// A derived key, wiped when destroyed.
struct Key
{
    std::array<unsigned char, KEY_LEN> bytes{};
    Key() = default;
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ~Key();
};

// scrypt (RFC 7914) of the UTF-8 password; ValueError when the parameters are refused.
std::unique_ptr<Key> _derive_key(const QString &password, const QByteArray &salt,
                                 quint64 N = _N, quint64 r = _r, quint64 p = _p);

// Encrypts src into the new file dst. Reports progress at most once a second (no final
// report). Throws on every failure; dst must not exist. Returns true.
bool encryptFile(const QString &src, const QString &dst, const QString &password,
                 const ProgressCallback &progress = {});
// Decrypts the .enca file src into the new file dst; the plain text reaches dst only after the
// tag was verified. Header errors, DECRYPT_FAILED or file errors are thrown. Returns true.
bool decryptFile(const QString &src, const QString &dst, const QString &password,
                 const ProgressCallback &progress = {});

// ---- Split and merge ----
inline constexpr qint64 SPLIT_BUF_SIZE = 65536;

// Name of part number n (from 1) of a file named fileName cut into `count` parts.
QString partName(const QString &fileName, qint64 n, qint64 count);
// Cuts inFile into parts of partSize bytes inside the folder outPath (created when missing).
// Progress at most every 0.3 s and a final 100. On failure the parts written and the folders
// created are removed. Returns true.
bool splitFile(const QString &inFile, const QString &outPath, qint64 partSize,
               const ProgressCallback &func = {});
// Splits inFile into a new folder inside outputDir named after the input's file name (made
// unique with " - n"); returns the folder. On failure nothing is left.
QString splitFileToNewFolder(const QString &inFile, const QString &outputDir, qint64 partSize,
                             const ProgressCallback &func = {});
// Joins inFiles, in this order, into the new file outFile. Progress at most every 0.3 s and a
// final 100. Returns true.
bool mergeFile(const QStringList &inFiles, const QString &outFile,
               const ProgressCallback &func = {});

// ---- Digests ----
// Lower-case hex digest of the file; algo is a hash name such as "md5", "sha1", "sha256",
// "sha512" or "blake2b". FileNotFoundError "<path> not found", ValueError
// "Unsupported hash algorithm: <algo>", or the file's read error.
QString hashFile(const QString &filePath, const QString &algo = QStringLiteral("sha256"));
// CRC-32 (zlib) as 8 hex digits; read errors are thrown.
QString fileCRC32(const QString &filePath);
// XXH64 (seed 0) as 16 hex digits; on any error logs "ERR - calculate file hash: ..." and
// returns the empty text.
QString fileXXH64(const QString &filePath);

// The checksum labels in report order.
inline const QStringList CHECKSUM_LABELS = {
    QStringLiteral("MD5"),     QStringLiteral("SHA-1"), QStringLiteral("SHA-256"),
    QStringLiteral("SHA-512"), QStringLiteral("BLAKE2b"), QStringLiteral("CRC32"),
    QStringLiteral("XXH64")};
// Digests for the given labels, computed in one read of the file (several digests run in
// parallel); results in the order of labels. Throws like hashFile for a missing file or an
// unknown label, and on any read or hashing error (XXH64 included).
QStringList fileDigests(const QString &filePath, const QStringList &labels);
// Report text: inPath, an empty line, then "<label>: <digest>" per line.
QString checksumReportText(const QString &inPath, const QStringList &labels,
                           const QStringList &digests);
// Writes text as "<stem of inPath>.txt" in outputDir (made unique with " - n"); returns its path.
QString writeChecksumReport(const QString &outputDir, const QString &inPath, const QString &text);

// ---- Windows context-menu switch ----
inline const QString WIN_MENU_KEY =
    QStringLiteral("Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32");
inline const QString WIN_MENU_PARENT_KEY =
    QStringLiteral("Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}");

// Thrown by a registry when a key to delete does not exist.
class KeyNotFoundError : public OSError
{
    using OSError::OSError;
};

// The current user's registry hive. Every call throws OSError on failure.
class UserRegistry
{
public:
    virtual ~UserRegistry() = default;
    // Opens access to the registry; throws where there is none.
    virtual void open() = 0;
    // Creates (with missing parents) or opens the key and sets its default value to "" (REG_SZ).
    virtual void setEmptyDefault(const QString &key) = 0;
    // Deletes one key (not a tree); KeyNotFoundError when it does not exist.
    virtual void deleteKey(const QString &key) = 0;
};

// Runs a command text through the command shell and waits for it; exit codes are ignored.
class CommandShell
{
public:
    virtual ~CommandShell() = default;
    virtual void run(const QString &command, unsigned long creationFlags) = 0;
};

// The system's registry and command shell; off Windows they report that there is none.
std::unique_ptr<UserRegistry> systemRegistry();
std::unique_ptr<CommandShell> systemShell();

// Switches between the classic ("classic") and the Windows 11 context menu (any other text)
// and restarts Explorer. False on errors other than an already absent key.
bool toggleWinMenu(const QString &style = QStringLiteral("classic"));
bool toggleWinMenu(const QString &style, UserRegistry &registry, CommandShell &shell);

} // namespace misc

// ---- Disk cleaners ----

#include "platform/cleanfs.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

// Every cleaner returns (success, bytes freed). The overloads without an environment clean the
// running system; the others work in the environment given (tests: a fixture folder).
// Errors in setting up a cleaner's work are thrown; failures of single entries are logged.

// Temporary, cache and log folders of macOS.
CleanResult cleanTmpMac(bool include_logs = true, bool include_caches = true);
CleanResult cleanTmpMac(const CleanEnv &env, bool include_logs = true, bool include_caches = true);
// The user's Trash on macOS: through the Finder, by hand when that fails.
CleanResult cleanTrashMac();
CleanResult cleanTrashMac(const CleanEnv &env);
// Temporary folders of Windows.
CleanResult cleanTmpWin();
CleanResult cleanTmpWin(const CleanEnv &env);

// The shell's recycle bins of all drives (real only on Windows).
class RecycleBin
{
public:
    virtual ~RecycleBin() = default;
    virtual bool available() const = 0;    // the shell library and both calls are there
    virtual long query(qint64 *bytes) = 0; // HRESULT of the query; 0 is success
    virtual long empty() = 0;              // HRESULT of the empty call
};
std::unique_ptr<RecycleBin> systemRecycleBin();
CleanResult cleanRecyleWin();
CleanResult cleanRecyleWin(RecycleBin &bin);

// The freedesktop trash: the home trash and the user's trash folders of mounted volumes.
CleanResult cleanTrashLinux();
CleanResult cleanTrashLinux(const CleanEnv &env);
// The user's cache folder and the user's own entries in the shared temporary folders.
CleanResult cleanTmpLinux();
CleanResult cleanTmpLinux(const CleanEnv &env);

// Targets of the Clean Disk page.
enum class CleanPlatform { Windows, MacOS, Linux };
CleanPlatform cleanPlatform();

struct CleanTarget
{
    QString label;
    std::function<CleanResult()> func;
    bool checked = false; // the box's state when the page is built
};
QList<CleanTarget> cleanTargets(CleanPlatform platform = cleanPlatform());
// "<label> - Success, free size <size>" or "<label> - Failed".
QString cleanLogLine(const QString &label, const CleanResult &result);
// Runs the targets in order, handing each log line to `line`. True only when every target
// succeeded; a target that throws ends the run (logged) with false.
bool runCleanTargets(const QList<CleanTarget> &targets, const std::function<void(const QString &)> &line);
