// Open files by descriptor.
#include "platform/filehandle.h"

#include <QDir>
#include <QFile>
#include <QMutex>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(Q_OS_WIN)
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace platform {

QString errorText(int error)
{
    // strerror answers in the encoding of the current locale, hence the local 8-bit conversion.
    return QString::fromLocal8Bit(std::strerror(error));
}

namespace {

// Stores the code when the caller passed a pointer and answers false, so bool functions can end
// with "return fail(...)". Functions that return a handle or a count ignore the result.
bool fail(int *error, int code)
{
    if (error)
        *error = code;
    return false;
}

QMutex hookLock;
// Lets fileEvent return without touching the mutex while no hook is set. Relaxed order is enough
// because the hook itself is read under hookLock.
std::atomic<bool> hookSet{false};
FileEventHook eventHook;

void fileEvent(FileEvent event, const FileHandle &file)
{
    if (!hookSet.load(std::memory_order_relaxed))
        return;
    FileEventHook hook;
    {
        // The hook is copied under the lock and called after its release, so a slow hook blocks no
        // other thread and a hook may call setFileEventHook.
        QMutexLocker lock(&hookLock);
        hook = eventHook;
    }
    if (hook)
        hook(event, file);
}

} // namespace

void setFileEventHook(FileEventHook hook)
{
    QMutexLocker lock(&hookLock);
    // Must come before the move, which leaves hook in an unspecified state.
    hookSet = bool(hook);
    eventHook = std::move(hook);
}

bool sameFile(const FileIdentity &a, const FileIdentity &b)
{
    // A birth time of 0 matches any other: with equal device, inode and kind, births 100 and 200
    // give false, while 100 and 0 give true. Size and modification time are left out, so a file
    // rewritten in place still counts as the same.
    return a.device == b.device && a.inode == b.inode && a.folder == b.folder
        && (a.birthNs == 0 || b.birthNs == 0 || a.birthNs == b.birthNs);
}

#if defined(Q_OS_WIN)

namespace {
std::wstring nativePath(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}
} // namespace

void FileHandle::close()
{
    // The member becomes -1 before the descriptor is closed, so a second close, or the destructor
    // after an explicit close, does nothing.
    if (m_fd >= 0)
        ::_close(std::exchange(m_fd, -1));
}

FileHandle openForReading(const QString &path, int *error)
{
    // Binary mode keeps line ends and Ctrl-Z bytes as they are on disk; _O_NOINHERIT keeps the
    // descriptor out of child processes.
    const int fd = ::_wopen(nativePath(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0)
        fail(error, errno);
    // After a failure fd is -1, which FileHandle holds as invalid and does not close.
    return FileHandle(fd);
}

FileHandle createNewFile(const QString &path, int *error)
{
    // _O_CREAT with _O_EXCL checks for an existing entry and creates the file in one step, so no
    // other process can slip in between.
    const int fd = ::_wopen(nativePath(path).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0)
        fail(error, errno);
    return FileHandle(fd);
}

bool fileStatus(const FileHandle &file, FileStatus *status, int *error)
{
    struct _stat64 st;
    if (::_fstat64(file.fd(), &st) != 0)
        return fail(error, errno);
    // Only size and kind are filled in here; links and permissions keep the values the caller's
    // struct already had.
    status->size = st.st_size;
    if ((st.st_mode & _S_IFMT) == _S_IFREG)
        status->kind = FileKind::Regular;
    else if ((st.st_mode & _S_IFMT) == _S_IFDIR)
        status->kind = FileKind::Directory;
    else if ((st.st_mode & _S_IFMT) == _S_IFCHR)
        status->kind = FileKind::Device;
    else if ((st.st_mode & _S_IFMT) == _S_IFIFO)
        status->kind = FileKind::Fifo;
    else
        status->kind = FileKind::Other;
    return true;
}

qint64 readSome(const FileHandle &file, char *data, qint64 size, int *error)
{
    const int n = ::_read(file.fd(), data, unsigned(std::min<qint64>(size, 1 << 30)));
    if (n < 0)
        fail(error, errno);
    return n;
}

qint64 readAt(const FileHandle &file, qint64 offset, char *data, qint64 size, int *error)
{
    // This moves the handle's own position, so a later readSome continues behind the bytes read
    // here. The variant for the other systems leaves the position alone.
    if (::_lseeki64(file.fd(), offset, SEEK_SET) < 0) {
        fail(error, errno);
        return -1;
    }
    return readSome(file, data, size, error);
}

bool writeAll(const FileHandle &file, const char *data, qint64 size, int *error)
{
    // Each call takes at most 1 << 30 bytes, since _write returns an int: 2.5 GiB needs at least
    // three rounds. A size of 0 succeeds without a call.
    while (size > 0) {
        const int n = ::_write(file.fd(), data, unsigned(std::min<qint64>(size, 1 << 30)));
        // A result of 0 would repeat the loop forever, so it is reported as a full disk; errno is
        // only meaningful for a negative result.
        if (n <= 0)
            return fail(error, n < 0 ? errno : ENOSPC);
        data += n;
        size -= n;
    }
    return true;
}

bool syncHandle(const FileHandle &file, int *error)
{
    if (::_commit(file.fd()) != 0)
        return fail(error, errno);
    fileEvent(FileEvent::Synced, file);
    return true;
}

bool seekToStart(const FileHandle &file, int *error)
{
    return ::_lseeki64(file.fd(), 0, SEEK_SET) == 0 || fail(error, errno);
}

namespace {
void identityFrom(const struct _stat64 &st, FileIdentity *id)
{
    *id = FileIdentity();
    id->device = quint64(st.st_dev);
    id->inode = quint64(st.st_ino);
    // Whole seconds scaled to nanoseconds. Birth and change time stay 0, meaning unknown, so
    // sameFile skips the birth time check.
    id->modifiedNs = qint64(st.st_mtime) * 1000000000;
    id->size = st.st_size;
    id->folder = (st.st_mode & _S_IFMT) == _S_IFDIR;
}
} // namespace

bool identityOf(const FileHandle &file, FileIdentity *id, int *error)
{
    struct _stat64 st;
    if (::_fstat64(file.fd(), &st) != 0)
        return fail(error, errno);
    identityFrom(st, id);
    return true;
}

bool identityOf(const QString &path, FileIdentity *id, int *error)
{
    struct _stat64 st;
    if (::_wstat64(nativePath(path).c_str(), &st) != 0)
        return fail(error, errno);
    identityFrom(st, id);
    return true;
}

#else

void FileHandle::close()
{
    // The result is ignored and EINTR is not retried: Linux has freed the descriptor by then, and
    // a second close could hit one another thread has just opened.
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
}

FileHandle openForReading(const QString &path, int *error)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    // O_NONBLOCK lets the open of a named pipe return even without a writer; a signal arriving
    // during the call only causes another try.
    do
        fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(error, errno);
        return FileHandle();
    }
    // Reads wait again (for a regular file nothing changes).
    const int flags = ::fcntl(fd, F_GETFL);
    // Clears just this one flag. If the flags cannot be read, the handle is still returned and
    // stays non-blocking.
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return FileHandle(fd);
}

FileHandle createNewFile(const QString &path, int *error)
{
    const QByteArray name = QFile::encodeName(path);
    int fd;
    // The umask reduces 0666: with 022 the file gets 0644. O_EXCL also refuses a dangling link at
    // this name.
    do
        fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        fail(error, errno);
    return FileHandle(fd);
}

bool fileStatus(const FileHandle &file, FileStatus *status, int *error)
{
    struct stat st;
    if (::fstat(file.fd(), &st) != 0)
        return fail(error, errno);
    status->size = st.st_size;
    status->links = qint64(st.st_nlink);
    // Drops the file type and keeps set-user-ID, set-group-ID and the sticky bit beside the access
    // bits: 0100644 becomes 0644.
    status->permissions = unsigned(st.st_mode & 07777);
    if (S_ISREG(st.st_mode))
        status->kind = FileKind::Regular;
    else if (S_ISDIR(st.st_mode))
        status->kind = FileKind::Directory;
    else if (S_ISFIFO(st.st_mode))
        status->kind = FileKind::Fifo;
    else if (S_ISSOCK(st.st_mode))
        status->kind = FileKind::Socket;
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        status->kind = FileKind::Device;
    else
        status->kind = FileKind::Other;
    return true;
}

namespace {
// Reads at the file's position (offset < 0) or at offset.
qint64 readLoop(const FileHandle &file, qint64 offset, char *data, qint64 size, int *error)
{
    qint64 done = 0;
    // One call may deliver less than asked, for example from a pipe, so the loop goes on until
    // size is reached or the file ends. With size 100 and 70 bytes left, it reads 70, then gets 0
    // and answers 70.
    while (done < size) {
        // pread takes its own offset and does not move the file's position; read advances it.
        const ssize_t n = offset < 0 ? ::read(file.fd(), data + done, size_t(size - done))
                                     : ::pread(file.fd(), data + done, size_t(size - done), off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        // An error after some rounds still answers -1: the bytes already in data are not reported.
        if (n < 0) {
            fail(error, errno);
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}
} // namespace

qint64 readSome(const FileHandle &file, char *data, qint64 size, int *error)
{
    return readLoop(file, -1, data, size, error);
}

qint64 readAt(const FileHandle &file, qint64 offset, char *data, qint64 size, int *error)
{
    // The offset must not be negative, because readLoop takes that as "read at the current
    // position".
    return readLoop(file, offset, data, size, error);
}

bool writeAll(const FileHandle &file, const char *data, qint64 size, int *error)
{
    // write may accept only part of the data, so the pointer and the rest advance by what was
    // taken. After a failure the bytes of earlier rounds remain in the file.
    while (size > 0) {
        const ssize_t n = ::write(file.fd(), data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(error, errno);
        data += n;
        size -= n;
    }
    return true;
}

bool syncHandle(const FileHandle &file, int *error)
{
    int rc;
    do
        rc = ::fsync(file.fd());
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return fail(error, errno);
    // Reached only after a successful fsync. syncFolder comes through here too, so the hook also
    // sees folders.
    fileEvent(FileEvent::Synced, file);
    return true;
}

bool seekToStart(const FileHandle &file, int *error)
{
    return ::lseek(file.fd(), 0, SEEK_SET) == 0 || fail(error, errno);
}

#endif

#if defined(Q_OS_LINUX)

namespace {
qint64 nanoseconds(const struct statx_timestamp &t)
{
    // Seconds are widened before the multiplication: 2 s and 5 ns give 2000000005.
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Serves both forms of identityOf: a descriptor with an empty path and AT_EMPTY_PATH, or a path
// relative to dirfd.
bool identityAt(int dirfd, const char *path, int flags, FileIdentity *id, int *error)
{
    struct statx st{};
    if (::statx(dirfd, path, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return fail(error, errno);
    *id = FileIdentity();
    // The major number fills the upper 32 bits, so different pairs never collide: major 8, minor 1
    // gives 0x800000001.
    id->device = (quint64(st.stx_dev_major) << 32) | st.stx_dev_minor;
    id->inode = st.stx_ino;
    // The mask tells which fields the file system really supplied; without a birth time the field
    // stays 0, which sameFile reads as unknown.
    if (st.stx_mask & STATX_BTIME)
        id->birthNs = nanoseconds(st.stx_btime);
    id->modifiedNs = nanoseconds(st.stx_mtime);
    id->changedNs = nanoseconds(st.stx_ctime);
    id->size = qint64(st.stx_size);
    id->folder = S_ISDIR(st.stx_mode);
    return true;
}
} // namespace

bool identityOf(const FileHandle &file, FileIdentity *id, int *error)
{
    return identityAt(file.fd(), "", AT_EMPTY_PATH, id, error);
}

bool identityOf(const QString &path, FileIdentity *id, int *error)
{
    // The encoded name is a temporary that lives until the call returns, so its pointer stays
    // valid throughout.
    return identityAt(AT_FDCWD, QFile::encodeName(path).constData(), AT_SYMLINK_NOFOLLOW, id, error);
}

void startWriteBack(const FileHandle &file, qint64 offset, qint64 size)
{
    // A length of 0 would mean "up to the end of the file" to the kernel, hence the check. The
    // result is ignored because this is only a head start; syncHandle does the sync that counts.
    if (size > 0)
        ::sync_file_range(file.fd(), off_t(offset), off_t(size), SYNC_FILE_RANGE_WRITE);
}

#elif !defined(Q_OS_WIN)

namespace {
void identityFrom(const struct stat &st, FileIdentity *id)
{
    *id = FileIdentity();
    id->device = quint64(st.st_dev);
    id->inode = quint64(st.st_ino);
#if defined(Q_OS_DARWIN)
    id->birthNs = qint64(st.st_birthtimespec.tv_sec) * 1000000000 + st.st_birthtimespec.tv_nsec;
    id->modifiedNs = qint64(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
    id->changedNs = qint64(st.st_ctimespec.tv_sec) * 1000000000 + st.st_ctimespec.tv_nsec;
#else
    // No birth time is read in this branch, so it stays 0 and sameFile relies on device, inode and
    // kind.
    id->modifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    id->changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
#endif
    id->size = st.st_size;
    id->folder = S_ISDIR(st.st_mode);
}
} // namespace

bool identityOf(const FileHandle &file, FileIdentity *id, int *error)
{
    struct stat st;
    if (::fstat(file.fd(), &st) != 0)
        return fail(error, errno);
    identityFrom(st, id);
    return true;
}

bool identityOf(const QString &path, FileIdentity *id, int *error)
{
    struct stat st;
    // lstat describes a link itself, not its target.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return fail(error, errno);
    identityFrom(st, id);
    return true;
}

#endif

#if !defined(Q_OS_LINUX)
void startWriteBack(const FileHandle &, qint64, qint64) {}
#endif

#if defined(Q_OS_LINUX)

FileHandle createUnnamedFile(const QString &folder, int *error)
{
    // An empty folder text stands for the current folder, since open refuses an empty name.
    const QByteArray name = QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder);
    int fd;
    // O_EXCL is left out on purpose: together with O_TMPFILE it would forbid linkUnnamedFile from
    // naming the file later.
    do
        fd = ::open(name.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        fail(error, errno);
    return FileHandle(fd);
}

bool linkUnnamedFile(const FileHandle &file, const QString &path, int *error)
{
    const QByteArray to = QFile::encodeName(path);
    const QByteArray from = "/proc/self/fd/" + QByteArray::number(file.fd());
    // The entry in /proc is a link to the open file; without AT_SYMLINK_FOLLOW linkat would try to
    // link that entry itself.
    if (::linkat(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), AT_SYMLINK_FOLLOW) != 0) {
        // Saved at once, because the existence check below may change errno.
        const int code = errno;
        // ENOENT can mean a missing target folder or a missing /proc. If the descriptor folder
        // exists, the target is at fault and the error stands.
        if (code != ENOENT || QFile::exists(QStringLiteral("/proc/self/fd")))
            return fail(error, code);
        // Without /proc: naming by descriptor needs more rights, but may be allowed.
        if (::linkat(file.fd(), "", AT_FDCWD, to.constData(), AT_EMPTY_PATH) != 0)
            return fail(error, errno);
    }
    fileEvent(FileEvent::Named, file);
    return true;
}

qint64 copyRange(const FileHandle &in, const FileHandle &out, qint64 size, int *error)
{
    ssize_t n;
    // Null offsets make the kernel use and advance the positions of both files. One call may copy
    // less than size, so the caller repeats it with the rest until everything is copied or 0 comes
    // back.
    do
        n = ::copy_file_range(in.fd(), nullptr, out.fd(), nullptr, size_t(size), 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        fail(error, errno);
    return n;
}

namespace {
// Opens the entry at path itself without waiting, then lets it wait again.
FileHandle openNoWait(const QString &path, int flags, int *error)
{
    // flags carries the access mode and extras such as O_DIRECTORY; the flags against links,
    // waiting and inheritance are added for every caller.
    const QByteArray name = QFile::encodeName(path);
    int fd;
    do
        fd = ::open(name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(error, errno);
        return FileHandle();
    }
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0)
        ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    return FileHandle(fd);
}
} // namespace

FileHandle openForUpdate(const QString &path, int *error)
{
    FileHandle file = openNoWait(path, O_WRONLY, error);
    struct stat st;
    // The kind is checked on the open descriptor, not on the path, so the entry cannot be swapped
    // between check and use. A failed open skips this test and keeps its own error number.
    if (file.isValid() && (::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode))) {
        fail(error, EINVAL);
        return FileHandle();
    }
    return file;
}

FileHandle openEntry(const QString &path, int *error)
{
    return openNoWait(path, O_RDONLY, error);
}

bool freeSpace(const FileHandle &file, qint64 *bytes, int *error)
{
    struct statvfs st;
    // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize: 1000 blocks
    // of 4096 bytes give 4096000.
    if (::fstatvfs(file.fd(), &st) != 0)
        return fail(error, errno);
    *bytes = qint64(st.f_bavail) * qint64(st.f_frsize);
    return true;
}

bool reserveSpace(const FileHandle &file, qint64 size, int *error)
{
    // fallocate rejects a length of 0 with EINVAL, so an empty request succeeds here without a
    // call.
    if (size <= 0)
        return true;
    int rc;
    // FALLOC_FL_KEEP_SIZE reserves the blocks while the visible length stays, so readers see no
    // zeros appended.
    do
        rc = ::fallocate(file.fd(), FALLOC_FL_KEEP_SIZE, 0, off_t(size));
    while (rc != 0 && errno == EINTR);
    return rc == 0 || fail(error, errno);
}

bool setLength(const FileHandle &file, qint64 size, int *error)
{
    int rc;
    do
        rc = ::ftruncate(file.fd(), off_t(size));
    while (rc != 0 && errno == EINTR);
    return rc == 0 || fail(error, errno);
}

bool setPermissions(const FileHandle &file, unsigned permissions, int *error)
{
    int rc;
    // Unlike the mode given at creation, these bits are not reduced by the umask.
    do
        rc = ::fchmod(file.fd(), mode_t(permissions));
    while (rc != 0 && errno == EINTR);
    return rc == 0 || fail(error, errno);
}

bool lockFile(const FileHandle &file, int *error)
{
    int rc;
    // flock binds the lock to this opening of the file, not to the process, which is why a second
    // handle in the same program is refused too.
    do
        rc = ::flock(file.fd(), LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0 || fail(error, errno);
}

bool syncFolder(const QString &path, int *error)
{
    // O_DIRECTORY fails with ENOTDIR for anything but a folder. A read-only descriptor is enough
    // for fsync, and the handle closes on return.
    const FileHandle folder = openNoWait(path, O_RDONLY | O_DIRECTORY, error);
    return folder.isValid() && syncHandle(folder, error);
}

#else

// No unnamed files and no copies by the kernel elsewhere.
FileHandle createUnnamedFile(const QString &, int *error)
{
    // unnamedFilesRefused accepts this code, so callers turn to a named file as they do on a file
    // system without O_TMPFILE.
    fail(error, EOPNOTSUPP);
    return FileHandle();
}

bool linkUnnamedFile(const FileHandle &, const QString &, int *error)
{
    return fail(error, EOPNOTSUPP);
}

qint64 copyRange(const FileHandle &, const FileHandle &, qint64, int *error)
{
    // copyRefused accepts this code, which sends the caller to its copy through a buffer.
    fail(error, ENOSYS);
    return -1;
}

FileHandle openForUpdate(const QString &, int *error)
{
    fail(error, EOPNOTSUPP);
    return FileHandle();
}

FileHandle openEntry(const QString &path, int *error)
{
    return openForReading(path, error);
}

bool freeSpace(const FileHandle &, qint64 *, int *error)
{
    return fail(error, EOPNOTSUPP);
}

bool reserveSpace(const FileHandle &, qint64, int *error)
{
    return fail(error, EOPNOTSUPP);
}

bool setLength(const FileHandle &, qint64, int *error)
{
    return fail(error, EOPNOTSUPP);
}

bool setPermissions(const FileHandle &, unsigned, int *error)
{
    return fail(error, EOPNOTSUPP);
}

bool lockFile(const FileHandle &, int *)
{
    // Answers true without taking a lock, so here success does not prove that no other handle uses
    // the file.
    return true;
}

bool syncFolder(const QString &, int *)
{
    // Success without any work lets callers run the same steps on every system; the error number
    // is left untouched.
    return true;
}

#endif

bool unnamedFilesRefused(int error)
{
    // Old kernels read O_TMPFILE as a folder flag (EISDIR); file systems without it: EOPNOTSUPP.
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}

bool copyRefused(int error)
{
    // EXDEV stands for two different file systems. Real failures such as ENOSPC or EIO are not
    // listed, so they reach the caller as errors and start no second copy.
    return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL || error == EBADF;
}

} // namespace platform
