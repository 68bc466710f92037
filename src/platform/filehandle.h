#pragma once
// Open files by descriptor: reading, writing, syncing, unnamed results linked into place and
// copies made by the kernel. Failures answer the system's error number (errno style).
#include <QString>

#include <functional>
#include <utility>

namespace platform {

// The system's text for an error number ("No space left on device").
QString errorText(int error);

enum class FileKind { Regular, Directory, Fifo, Socket, Device, Other };

struct FileStatus
{
    FileKind kind = FileKind::Other;
    qint64 size = 0;
    qint64 links = 1; // names of the file (hard links)
    unsigned permissions = 0; // permission bits (07777)
};

// An open file; closed when destroyed. Not shared between threads.
class FileHandle
{
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    FileHandle(FileHandle &&o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    FileHandle &operator=(FileHandle &&o) noexcept
    {
        if (this != &o) {
            close();
            m_fd = std::exchange(o.m_fd, -1);
        }
        return *this;
    }
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    ~FileHandle() { close(); }

    bool isValid() const { return m_fd >= 0; }
    int fd() const { return m_fd; }
    void close();

private:
    int m_fd = -1;
};

// Opens a file for reading. Never waits (a named pipe without a writer, a device) and never
// becomes a controlling terminal; an invalid handle and *error on failure.
FileHandle openForReading(const QString &path, int *error);
// Creates a new file for writing; EEXIST when anything exists at path (a link too).
FileHandle createNewFile(const QString &path, int *error);
// Kind and size of the open file.
bool fileStatus(const FileHandle &file, FileStatus *status, int *error);

// Reads up to size bytes (fewer only at the end); 0 at the end; -1 and *error on failure.
qint64 readSome(const FileHandle &file, char *data, qint64 size, int *error);
// Writes all bytes; false and *error on failure (ENOSPC, EFBIG…).
bool writeAll(const FileHandle &file, const char *data, qint64 size, int *error);
// Puts the file's data on the disk.
bool syncHandle(const FileHandle &file, int *error);
// Moves the file's position back to its start.
bool seekToStart(const FileHandle &file, int *error);

// A new unnamed regular file in folder (Linux O_TMPFILE): it vanishes with its handle unless
// linkUnnamedFile names it. An invalid handle and *error where the system or the file system
// has none; unnamedFilesRefused(*error) then tells whether a named file is the way to go.
FileHandle createUnnamedFile(const QString &folder, int *error);
bool unnamedFilesRefused(int error);
// Gives an unnamed file its name; EEXIST when anything exists at path (never replaces).
bool linkUnnamedFile(const FileHandle &file, const QString &path, int *error);

// Copies up to size bytes from the current position of in to the current position of out
// without passing them through this program (copy_file_range); answers the bytes copied (0 at
// the end of in), or -1 and *error. copyRefused(*error): the kernel cannot copy between these
// two files and the caller copies through a buffer instead.
qint64 copyRange(const FileHandle &in, const FileHandle &out, qint64 size, int *error);
bool copyRefused(int error);

// Rewriting an existing file in place (Linux; EOPNOTSUPP elsewhere). openForUpdate opens it for
// writing without truncating or creating it, never through a link (ELOOP) and never waiting (a
// named pipe): anything but a regular file fails with EINVAL; reserveSpace gives the first size bytes disk space
// without changing a byte or the length (EOPNOTSUPP where the file system cannot), so writing
// them later cannot run out of space; setLength cuts or extends the file to size.
FileHandle openForUpdate(const QString &path, int *error);
bool reserveSpace(const FileHandle &file, qint64 size, int *error);
bool setLength(const FileHandle &file, qint64 size, int *error);
// Bytes the file's file system still has for this process (where reserveSpace cannot tell).
bool freeSpace(const FileHandle &file, qint64 *bytes, int *error);
// Opens the entry at path itself for reading: a link is not followed (ELOOP), and it never waits.
FileHandle openEntry(const QString &path, int *error);
// Reads up to size bytes at offset (fewer only at the end).
qint64 readAt(const FileHandle &file, qint64 offset, char *data, qint64 size, int *error);
// Sets the permission bits (07777) of the open file (EPERM when this process may not).
bool setPermissions(const FileHandle &file, unsigned permissions, int *error);
// Takes the open file's advisory lock for this handle without waiting (EWOULDBLOCK while another
// handle holds it, in this process or another); it goes with the handle.
bool lockFile(const FileHandle &file, int *error);
// Puts the folder's entries (a name just given by a rename) on the disk (Linux; nothing elsewhere).
bool syncFolder(const QString &path, int *error);

// Starts writing size bytes of the file from offset to the disk and returns without waiting
// (Linux sync_file_range; nothing elsewhere): a later syncHandle then finds little left to do.
void startWriteBack(const FileHandle &file, qint64 offset, qint64 size);

// What tells a file apart from one made later at the same place: inode numbers are reused once
// a file is deleted, so the birth time (Linux statx; 0 where the system keeps none) goes with
// the device and inode; the modification time and size tell a file rewritten since.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 birthNs = 0;    // nanoseconds since 1970, 0 when unknown
    qint64 modifiedNs = 0; // nanoseconds since 1970
    qint64 size = 0;
    bool folder = false;
    qint64 changedNs = 0; // the status change time (nanoseconds since 1970; 0 when unknown)
};
// The identity of an open file, or of the entry at path itself (a link is not followed).
bool identityOf(const FileHandle &file, FileIdentity *id, int *error);
bool identityOf(const QString &path, FileIdentity *id, int *error);
// The same file: device, inode, kind and (when both are known) birth time.
bool sameFile(const FileIdentity &a, const FileIdentity &b);

// Tests: called after a file was synced (syncHandle) and after an unnamed file got its name
// (linkUnnamedFile), on the thread that did it. Set it only while no file is written; an empty
// function removes it.
enum class FileEvent { Synced, Named };
using FileEventHook = std::function<void(FileEvent event, const FileHandle &file)>;
void setFileEventHook(FileEventHook hook);

} // namespace platform
