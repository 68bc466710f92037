/*
 * Finds, measures and deletes folder entries through open directory handles instead of path
 * strings, and decides which folders may be cleaned at all. CleanEnv supplies the home folder,
 * user, mounts and an optional fixture root. openRoot checks a path against it and returns a
 * Folder, whose methods then work relative to that handle, so a path swapped later does not
 * redirect them. Below the anchor folder, opens refuse symbolic links, and measuring and removal
 * stay on the file system of the Folder. Most failures come back as an errno with a text, while
 * unusable environments throw.
 */
#include "tools/clean/cleanfs.h"

#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSysInfo>
#include <QtDebug>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name is compared as text in requirePlatform, so its spelling matters: a kernel type of
// "linux" gives "Linux", and another one such as "freebsd" gives "Freebsd".
QString nativeOs()
{
    if (WIN)
        return QStringLiteral("Windows");
    if (MAC)
        return QStringLiteral("Darwin");
    const QString k = QSysInfo::kernelType();
    if (k == QLatin1String("linux"))
        return QStringLiteral("Linux");
    return k.isEmpty() ? k : k.left(1).toUpper() + k.mid(1);
}

QByteArray enc(const QString &name) { return QFile::encodeName(name); }

const char *const kLinkText = "Is a symbolic link";
const char *const kOtherFsText = "Is on another file system";

cleanfs::Entry entryOf(const struct stat &st)
{
    cleanfs::Entry e;
    e.mode = st.st_mode;
    e.size = st.st_size;
    e.uid = st.st_uid;
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    return e;
}

// Names of the entries of an opened folder, in listing order.
QStringList listFd(int fd, int *err)
{
    QStringList names;
    // Opening "." gives a new open file description with its own read position. A dup would share
    // the position with `fd`, so a second listing would start at the end. It also leaves `fd`
    // open, because closedir closes only the new descriptor.
    const int d = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) {
        *err = errno;
        return names;
    }
    DIR *dir = ::fdopendir(d);
    if (!dir) {
        *err = errno;
        ::close(d);
        return names;
    }
    // readdir returns null both at the end and on failure, and only errno tells them apart. It is
    // cleared before each call, since the work in the loop body may change it. On failure the
    // names read so far are still returned.
    errno = 0;
    while (const dirent *de = ::readdir(dir)) {
        if (std::strcmp(de->d_name, ".") != 0 && std::strcmp(de->d_name, ".."))
            names << QFile::decodeName(de->d_name);
        errno = 0;
    }
    *err = errno;
    ::closedir(dir);
    return names;
}

// Text for a failed no-follow open of `name`: a link is named as such, and its error made ELOOP.
QString openFailText(int dirfd, const QByteArray &name, int *err)
{
    struct stat st;
    // Which of these errors a no-follow folder open gives for a link differs between systems. The
    // extra fstatat separates a link from a plain file, which also fails with ENOTDIR and keeps
    // that error.
    if ((*err == ELOOP || *err == ENOTDIR || *err == EMLINK)
        && ::fstatat(dirfd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        *err = ELOOP;
        return QString::fromLatin1(kLinkText);
    }
    return cleanfs::errorText(*err);
}

// Opens `comps` one by one below `fd` (consumed), never following a link; `dev` >= 0 demands
// that every folder stays on that file system.
int walk(int fd, const QStringList &comps, const QString &shown, bool sameDev, dev_t dev,
         QString *error, int *err)
{
    // Each step opens one name relative to the previous handle, so a parent renamed meanwhile
    // cannot lead the walk elsewhere. `fd` is closed on each failure and after each step; with
    // empty `comps` it is returned as it came. The device is compared only when `sameDev` is set.
    for (const QString &c : comps) {
        const QByteArray n = enc(c);
        const int next = ::openat(fd, n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved at once, as the calls that follow may overwrite it.
        int e = errno;
        if (next < 0) {
            const QString text = openFailText(fd, n, &e);
            if (error)
                *error = text + ": '" + shown + "'";
            if (err)
                *err = e;
            ::close(fd);
            return -1;
        }
        ::close(fd);
        fd = next;
        struct stat st;
        if (sameDev && (::fstat(fd, &st) != 0 || st.st_dev != dev)) {
            if (error)
                *error = QString::fromLatin1(kOtherFsText) + ": '" + shown + "'";
            if (err)
                *err = EXDEV;
            ::close(fd);
            return -1;
        }
    }
    return fd;
}

// Adds apparent sizes recursively: regular files and links count their st_size, while other
// special files and folders on another device count 0. A link counts its own size, never that of
// its target. Only the first failed stat is kept in `size`, and the sum goes on with the siblings.
void measureAt(int dirfd, const QString &name, dev_t dev, cleanfs::Size &size)
{
    const QByteArray n = enc(name);
    struct stat st;
    if (::fstatat(dirfd, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (!size.err) {
            size.err = errno;
            size.error = cleanfs::errorText(errno);
        }
        return;
    }
    if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
        size.bytes += qMax<qint64>(0, st.st_size);
        return;
    }
    if (!S_ISDIR(st.st_mode) || st.st_dev != dev)
        return;
    const int fd = ::openat(dirfd, n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return; // a folder that cannot be opened counts 0
    // The device is checked again on the opened handle, because the name may have come to stand
    // for another folder since the fstatat.
    struct stat now;
    if (::fstat(fd, &now) == 0 && now.st_dev == dev) {
        int err = 0;
        const QStringList names = listFd(fd, &err);
        for (const QString &child : names)
            measureAt(fd, child, dev, size);
    }
    ::close(fd);
}

// Keeps only the first failure, so the report names the cause and not the errors that follow from
// it. The test is on the text, which therefore must not be empty.
void note(cleanfs::Removal &r, int err, const QString &text, const QString &path)
{
    if (r.error.isEmpty()) {
        r.err = err;
        r.error = text;
        r.errorPath = path;
    }
}

// Notes the failure that errno holds now.
void noteErrno(cleanfs::Removal &r, const QString &path)
{
    const int e = errno;
    note(r, e, cleanfs::errorText(e), path);
}

// Deletes depth first, since a folder can be removed only once it is empty. Returns true when the
// folder is gone, including when something else removed it first. `r.freed` keeps what was deleted
// even if the result is false.
bool removeTreeAt(int parentfd, const QString &name, dev_t dev, int flags, cleanfs::Removal &r,
                  const QString &path)
{
    const bool stop = flags & cleanfs::StopAtFirst;
    const QByteArray n = enc(name);
    const int fd = ::openat(parentfd, n.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        // A missing folder already is the wanted result, unless the caller asked for
        // MissingIsError.
        if (e == ENOENT && !(flags & cleanfs::MissingIsError))
            return true;
        const QString text = openFailText(parentfd, n, &e);
        note(r, e, text, path);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != dev) {
        note(r, EXDEV, QString::fromLatin1(kOtherFsText), path);
        ::close(fd);
        return false;
    }
    int err = 0;
    // The whole listing is read before anything is deleted, so the deletions cannot disturb a
    // directory read in progress.
    const QStringList names = listFd(fd, &err);
    bool ok = err == 0;
    if (!ok)
        note(r, err, cleanfs::errorText(err), path);
    // Without StopAtFirst, a failed child does not keep its siblings from being deleted. With it,
    // the loop ends at the first failure.
    for (const QString &child : names) {
        if (!ok && stop)
            break;
        const QString childPath = path + QLatin1Char('/') + child;
        const QByteArray c = enc(child);
        struct stat cs;
        if (::fstatat(fd, c.constData(), &cs, AT_SYMLINK_NOFOLLOW) != 0) {
            // Another process may delete entries between the listing and this call, and an entry
            // that has vanished is no failure.
            if (errno == ENOENT)
                continue;
            noteErrno(r, childPath);
            ok = false;
            continue;
        }
        if (S_ISDIR(cs.st_mode)) {
            // Only StopAtFirst is handed down. MissingIsError concerns the entry the caller named,
            // not children that vanish during the work.
            if (!removeTreeAt(fd, child, dev, flags & cleanfs::StopAtFirst, r, childPath))
                ok = false;
        } else if (::unlinkat(fd, c.constData(), 0) == 0) {
            if (S_ISREG(cs.st_mode) || S_ISLNK(cs.st_mode))
                r.freed += qMax<qint64>(0, cs.st_size);
        } else if (errno != ENOENT) {
            noteErrno(r, childPath);
            ok = false;
        }
    }
    ::close(fd);
    // With a child left the folder cannot be empty, so its removal is not tried and no second
    // error arises.
    if (!ok)
        return false;
    if (::unlinkat(parentfd, n.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        noteErrno(r, path);
        return false;
    }
    return true;
}

// Reads the mount points of this process, leaving out the listed file system types and repeated
// points. Where the file cannot be opened, the list is empty.
QStringList procMounts()
{
    static const QSet<QString> virtualTypes = {
        "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "pstore", "bpf",
        "tracefs", "debugfs", "mqueue", "hugetlbfs", "configfs", "fusectl", "autofs", "binfmt_misc",
        "efivarfs", "nsfs", "rpc_pipefs", "overlay"};
    QStringList points;
    QFile f(QStringLiteral("/proc/self/mounts"));
    if (!f.open(QIODevice::ReadOnly))
        return points;
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        // The fields are separated by blanks: source, mount point, type. Blanks inside a field are
        // escaped, so this split is exact.
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() < 3 || virtualTypes.contains(QString::fromLatin1(fields[2])))
            continue;
        // Octal escapes of blanks and backslashes.
        QByteArray point;
        const QByteArray &raw = fields[1];
        for (int i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 3 < raw.size()) {
                bool ok = false;
                // For "/media/My\040Disk" the digits "040" are octal 32, a blank. The index skips
                // the three digits and the result is "/media/My Disk". A backslash without three
                // octal digits after it is copied as it is.
                const int code = raw.mid(i + 1, 3).toInt(&ok, 8);
                if (ok) {
                    point += char(code);
                    i += 3;
                    continue;
                }
            }
            point += raw[i];
        }
        const QString p = QFile::decodeName(point);
        if (!points.contains(p))
            points << p;
    }
    return points;
}

} // namespace

CleanEnv CleanEnv::system()
{
    CleanEnv e;
    e.os = nativeOs();
    e.home = QDir::homePath();
    e.tempDir = QDir::tempPath();
    e.vars = QProcessEnvironment::systemEnvironment();
    e.uid = ::getuid();
    e.hostName = QSysInfo::machineHostName();
    // The function itself is stored, not its result, so each call of mounts() reads the current
    // mounts.
    e.mountPoints = procMounts;
    return e;
}

// Maps a system path into the fixture: with the root "/tmp/fx", "/var/tmp" becomes
// "/tmp/fx/var/tmp". Without a fixture the path is returned unchanged.
QString CleanEnv::sysPath(const QString &absolute) const
{
    if (fixtureRoot.isEmpty())
        return absolute;
    return QDir::cleanPath(fixtureRoot + QLatin1Char('/') + absolute);
}

bool CleanEnv::owns(const QString &path, uint ownerUid) const
{
    // A set `isOwn` replaces the comparison of user ids completely.
    return isOwn ? isOwn(path, ownerUid) : ownerUid == uid;
}

bool CleanEnv::alive(qint64 pid) const
{
    if (processAlive)
        return processAlive(pid);
    // For kill, 0 and negative numbers address process groups or many processes, so they must not
    // reach it. The upper limit keeps the cast to pid_t from turning a large number into another
    // pid.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 sends nothing and only checks that the process exists. EPERM means that it exists
    // but belongs to someone else.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

QStringList CleanEnv::mounts() const
{
    return mountPoints ? mountPoints() : QStringList();
}

void CleanEnv::requirePlatform(const QString &platform, const char *who) const
{
    // Without a fixture the platform must be the running one. With a fixture any platform is
    // accepted, but the root must be an existing absolute folder, neither "/" nor a link; lstat is
    // used so that a link is seen as such.
    if (fixtureRoot.isEmpty()) {
        if (platform != nativeOs())
            throw std::runtime_error(std::string(who) + " refuses to run outside a fixture root on "
                                     + nativeOs().toStdString());
        return;
    }
    const QString root = QDir::cleanPath(fixtureRoot);
    struct stat st;
    if (!QDir::isAbsolutePath(root) || root == QLatin1String("/")
        || ::lstat(enc(root).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error(std::string(who) + ": unusable fixture root");
}

QString CleanEnv::checkedHome() const
{
    const QString h = QDir::cleanPath(home);
    if (home.isEmpty() || !QDir::isAbsolutePath(h))
        throw std::runtime_error("The home folder cannot be determined");
    struct stat st;
    // stat follows links, so a home folder reached through a link is accepted, provided the folder
    // it leads to belongs to the user.
    if (h == QLatin1String("/") || ::stat(enc(h).constData(), &st) != 0 || !S_ISDIR(st.st_mode)
        || !owns(h, st.st_uid))
        throw std::runtime_error("The home folder is not a usable folder of the user: "
                                 + cleanfs::logSafe(h).toStdString());
    if (!fixtureRoot.isEmpty() && !cleanfs::isWithin(h, fixtureRoot))
        throw std::runtime_error("The home folder lies outside the fixture root");
    return h;
}

namespace cleanfs {

// An entry whose stat failed answers false to all three questions, so callers that must tell
// failure from another type need to look at `err`.
bool Entry::isDir() const { return err == 0 && S_ISDIR(mode); }
bool Entry::isLink() const { return err == 0 && S_ISLNK(mode); }
bool Entry::isFile() const { return err == 0 && S_ISREG(mode); }

Folder::~Folder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// this object.
Folder::Folder(Folder &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), st_(other.st_)
{
}

Folder &Folder::operator=(Folder &&other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        st_ = other.st_;
    }
    return *this;
}

Folder Folder::open(const QString &path, const QString &anchor, QString *error, int *err)
{
    const QString p = QDir::cleanPath(path);
    const QString a = QDir::cleanPath(anchor);
    if (!QDir::isAbsolutePath(p) || !QDir::isAbsolutePath(a) || !isWithin(p, a)) {
        if (error)
            *error = QStringLiteral("Not an absolute path below ") + a + ": '" + p + "'";
        if (err)
            *err = EINVAL;
        return {};
    }
    // The anchor is opened with links followed; only the components below it are held to the
    // no-follow rule. A home folder that is itself a link therefore works as an anchor.
    int fd = ::open(enc(a).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (error)
            *error = errorText(e) + ": '" + a + "'";
        if (err)
            *err = e;
        return {};
    }
    // With the anchor "/home/u", the path "/home/u/.cache/x" leaves "/.cache/x", which gives the
    // components ".cache" and "x".
    const QStringList comps = p.mid(a.size()).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return adopt(walk(fd, comps, p, false, 0, error, err), p, error, err);
}

// Takes ownership of `fd` and closes it on failure. A negative `fd` gives a closed Folder and
// leaves `error` and `err` as walk set them.
Folder Folder::adopt(int fd, const QString &path, QString *error, int *err)
{
    if (fd < 0)
        return {};
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        if (error)
            *error = errorText(e) + ": '" + path + "'";
        if (err)
            *err = e;
        ::close(fd);
        return {};
    }
    Folder f;
    f.fd_ = fd;
    f.path_ = path;
    f.st_ = entryOf(st);
    return f;
}

QString Folder::pathOf(const QString &name) const
{
    return path_ == QLatin1String("/") ? path_ + name : path_ + QLatin1Char('/') + name;
}

Folder Folder::sub(const QString &rel, QString *error, int *err) const
{
    const QStringList comps = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // ".." would climb out of this folder, and the no-follow flag does not prevent that because
    // ".." is no link.
    if (fd_ < 0 || comps.contains(QStringLiteral("..")) || comps.contains(QStringLiteral("."))) {
        if (error)
            *error = QStringLiteral("Invalid path: '") + rel + "'";
        if (err)
            *err = EINVAL;
        return {};
    }
    // walk closes the descriptor it is given, so it gets a duplicate and this Folder stays open.
    // An empty `rel` yields a second handle on the same folder.
    const int start = ::dup(fd_);
    if (start < 0) {
        const int e = errno;
        if (error)
            *error = errorText(e);
        if (err)
            *err = e;
        return {};
    }
    QString shown = path_;
    for (const QString &c : comps)
        shown += QLatin1Char('/') + c;
    return adopt(walk(start, comps, shown, true, st_.dev, error, err), shown, error, err);
}

QStringList Folder::list(QString *error, int *err) const
{
    int e = 0;
    // On a read error the names found so far are still returned, so a caller has to look at `err`
    // to know whether the list is complete.
    const QStringList names = fd_ >= 0 ? listFd(fd_, &e) : QStringList();
    if (fd_ < 0)
        e = EBADF;
    if (e) {
        if (error)
            *error = errorText(e) + ": '" + path_ + "'";
        if (err)
            *err = e;
    }
    return names;
}

Entry Folder::stat(const QString &name) const
{
    struct stat st;
    if (::fstatat(fd_, enc(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Entry e;
        e.err = errno;
        return e;
    }
    return entryOf(st);
}

Entry Folder::statFollow(const QString &name) const
{
    struct stat st;
    if (::fstatat(fd_, enc(name).constData(), &st, 0) != 0) {
        Entry e;
        e.err = errno;
        return e;
    }
    return entryOf(st);
}

bool Folder::sticky() const
{
    return st_.mode & S_ISVTX;
}

QString Folder::readLink(const QString &name) const
{
    char buf[4096];
    const ssize_t n = ::readlinkat(fd_, enc(name).constData(), buf, sizeof buf - 1);
    // readlinkat adds no terminating null, so the length comes from its result. An entry that is
    // not a link gives an empty string.
    return n > 0 ? QFile::decodeName(QByteArray(buf, int(n))) : QString();
}

bool Folder::lockHeld(const QString &name) const
{
    // O_NONBLOCK keeps the open from waiting when the name is a FIFO without a writer.
    const int fd = ::openat(fd_, enc(name).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool held = false;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        struct flock fl;
        std::memset(&fl, 0, sizeof fl);
        // Asks whether a write lock on the whole file could be placed, without taking it. A write
        // lock conflicts with both read and write locks, so either kind is found; if there is
        // none, fcntl sets l_type to F_UNLCK. The zeroed start and length mean the whole file.
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
#ifdef F_OFD_GETLK
        // Open-file-description locks also see the record locks of this process.
        const int cmd = F_OFD_GETLK;
#else
        const int cmd = F_GETLK;
#endif
        held = ::fcntl(fd, cmd, &fl) == 0 && fl.l_type != F_UNLCK;
    }
    ::close(fd);
    return held;
}

Size Folder::measure(const QString &name) const
{
    Size s;
    measureAt(fd_, name, st_.dev, s);
    return s;
}

// `removed` means that the entry is gone at the end, not that this call deleted it: one that was
// already missing counts too, unless MissingIsError is set. `freed` can be above 0 with `removed`
// false, after a tree was deleted in part.
Removal Folder::remove(const QString &name, int flags) const
{
    Removal r;
    const QString path = pathOf(name);
    // Only a direct entry: never this folder, its parent or anything further down.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || name.contains(QLatin1Char('/'))) {
        note(r, EINVAL, QStringLiteral("Invalid name"), path);
        return r;
    }
    const QByteArray n = enc(name);
    struct stat st;
    if (::fstatat(fd_, n.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT && !(flags & MissingIsError))
            r.removed = true;
        else
            noteErrno(r, path);
        return r;
    }
    // With TreeOnly even a non-folder goes to removeTreeAt, whose folder-only open fails on it. A
    // file or link is then reported as an error and not deleted.
    if (S_ISDIR(st.st_mode) || (flags & TreeOnly)) {
        r.removed = removeTreeAt(fd_, name, st_.dev, flags, r, path);
        return r;
    }
    if (::unlinkat(fd_, n.constData(), 0) == 0) {
        r.removed = true;
        if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))
            r.freed = qMax<qint64>(0, st.st_size);
    } else if (errno == ENOENT && !(flags & MissingIsError)) {
        r.removed = true;
    } else {
        noteErrno(r, path);
    }
    return r;
}

QString errorText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

QString quoteList(const QStringList &paths)
{
    QStringList quoted;
    for (QString p : paths) {
        // Backslashes are doubled first. In the other order, the backslash put before a quote
        // would be doubled as well.
        p.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('\''), QLatin1String("\\'"));
        quoted << QLatin1Char('\'') + logSafe(p) + QLatin1Char('\'');
    }
    return QLatin1Char('[') + quoted.join(QLatin1String(", ")) + QLatin1Char(']');
}

QString logSafe(const QString &text)
{
    QString t = text;
    // Line breaks are escaped so that a file name cannot start a new log line. This comes before
    // the cut, so the result stays within the limit: 700 characters become 597 plus "...", which
    // is 600.
    t.replace(QLatin1Char('\r'), QLatin1String("\\r")).replace(QLatin1Char('\n'), QLatin1String("\\n"));
    constexpr int maxLength = 600;
    if (t.size() > maxLength)
        t = t.left(maxLength - 3) + QLatin1String("...");
    return t;
}

// Resolves links even if the end of the path does not exist: it climbs to the nearest existing
// ancestor and appends the rest. If "/a/l" links to "/b" and "x" is missing, "/a/l/x/y" becomes
// "/b/x/y".
QString resolved(const QString &path)
{
    QString p = QDir::cleanPath(path);
    QString rest;
    while (!p.isEmpty()) {
        const QFileInfo fi(p);
        const QString c = fi.canonicalFilePath();
        if (!c.isEmpty())
            return rest.isEmpty() ? c : QDir::cleanPath(c + QLatin1Char('/') + rest);
        if (p == QLatin1String("/") || fi.fileName().isEmpty())
            break;
        rest = rest.isEmpty() ? fi.fileName() : fi.fileName() + QLatin1Char('/') + rest;
        p = fi.path();
    }
    return QDir::cleanPath(path);
}

QString systemLinksResolved(const QString &path)
{
    QString p = QDir::cleanPath(path);
    // Each pass replaces one link and starts again, as the target may contain further links. The
    // limit ends the loop when links form a circle.
    for (int hops = 0; hops < 16; ++hops) {
        const QStringList comps = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString prefix;
        bool changed = false;
        // The last component is not looked at, so a link there is left for the no-follow open to
        // refuse.
        for (int i = 0; i + 1 < comps.size(); ++i) {
            const QString parent = prefix.isEmpty() ? QStringLiteral("/") : prefix;
            prefix += QLatin1Char('/') + comps[i];
            struct stat ls, ps;
            if (::lstat(enc(prefix).constData(), &ls) != 0 || !S_ISLNK(ls.st_mode))
                continue;
            // Only a link owned by root, in a folder that root owns and neither group nor others
            // may write to, is followed. A link that a user puts into a shared temporary folder
            // fails this test.
            if (ls.st_uid != 0 || ::stat(enc(parent).constData(), &ps) != 0 || ps.st_uid != 0
                || (ps.st_mode & (S_IWGRP | S_IWOTH)))
                return p; // not a link of the system: the walk refuses it
            char buf[4096];
            const ssize_t n = ::readlink(enc(prefix).constData(), buf, sizeof buf - 1);
            if (n <= 0)
                return p;
            const QString target = QFile::decodeName(QByteArray(buf, int(n)));
            // A relative target counts from the link's parent. With "/var" linking to
            // "private/var", "/var/folders/x" becomes "/private/var/folders/x".
            const QString base = target.startsWith(QLatin1Char('/')) ? target : parent + QLatin1Char('/') + target;
            p = QDir::cleanPath(base + QLatin1Char('/') + comps.mid(i + 1).join(QLatin1Char('/')));
            changed = true;
            break;
        }
        if (!changed)
            return p;
    }
    return p;
}

bool isWithin(const QString &path, const QString &base)
{
    const QString p = QDir::cleanPath(path);
    const QString b = QDir::cleanPath(base);
    if (b.isEmpty() || p.isEmpty())
        return false;
    if (b == QLatin1String("/"))
        return p.startsWith(QLatin1Char('/'));
    // The added slash keeps "/home/anna" from counting as within "/home/ann". The comparison is
    // purely textual; callers that care about links resolve both paths first.
    return p == b || p.startsWith(b + QLatin1Char('/'));
}

// Judges a folder named by the environment. Missing means there is nothing to clean; Unsafe means
// that something is there, or the path is of a kind, that must not be touched, with the reason in
// `why`.
RootCheck checkEnvRoot(const CleanEnv &env, const QString &path, QString *why)
{
    auto unsafe = [why](const QString &reason) {
        if (why)
            *why = reason;
        return RootCheck::Unsafe;
    };
    if (path.isEmpty())
        return RootCheck::Missing;
    const QString p = QDir::cleanPath(path);
    if (!QDir::isAbsolutePath(p))
        return unsafe(QStringLiteral("not an absolute path"));
    if (p == QLatin1String("/"))
        return unsafe(QStringLiteral("the root folder"));
    if (!env.fixtureRoot.isEmpty() && !isWithin(p, env.fixtureRoot))
        return unsafe(QStringLiteral("outside the fixture root"));
    struct stat st;
    if (::lstat(enc(p).constData(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            return RootCheck::Missing;
        return unsafe(errorText(errno));
    }
    if (S_ISLNK(st.st_mode))
        return unsafe(QStringLiteral("a symbolic link"));
    if (!S_ISDIR(st.st_mode))
        return unsafe(QStringLiteral("not a folder"));
    if (!env.owns(p, st.st_uid))
        return unsafe(QStringLiteral("not owned by the user"));
    // Device and inode identify the home folder even when it is reached under another name.
    struct stat hs;
    if (!env.home.isEmpty() && ::stat(enc(env.home).constData(), &hs) == 0 && hs.st_dev == st.st_dev
        && hs.st_ino == st.st_ino)
        return unsafe(QStringLiteral("the home folder"));
    if (!env.home.isEmpty()) {
        const QString home = resolved(env.home);
        const QString real = resolved(p);
        // With the home folder "/home/u", the path "/home" is refused, as cleaning it would take
        // the home folder along.
        if (isWithin(home, real))
            return unsafe(QStringLiteral("contains the home folder"));
        // Every folder is root's: as root, only folders below the home folder are taken.
        if (env.uid == 0 && !isWithin(real, home))
            return unsafe(QStringLiteral("outside the home folder of root"));
    }
    return RootCheck::Ok;
}

// Opens a folder to be cleaned and refuses "/", the home folder itself and, with `requireOwner`,
// folders of other users. On refusal the returned Folder is closed, and the reason is in `error`
// and `err`.
Folder openRoot(const CleanEnv &env, const QString &path, bool requireOwner, QString *error, int *err)
{
    auto fail = [&](const QString &text, int e) {
        if (error)
            *error = text + ": '" + path + "'";
        if (err)
            *err = e;
        return Folder();
    };
    const QString p = QDir::cleanPath(path);
    if (!QDir::isAbsolutePath(p))
        return fail(QStringLiteral("Not an absolute path"), EINVAL);
    if (!env.fixtureRoot.isEmpty() && !isWithin(p, env.fixtureRoot))
        return fail(QStringLiteral("Outside the fixture root"), EPERM);
    const QString home = env.home.isEmpty() ? QString() : QDir::cleanPath(env.home);
    // The anchor is the part of the path that is trusted to be followed: the home folder for paths
    // below it, else the fixture root or "/".
    QString anchor = env.fixtureRoot.isEmpty() ? QStringLiteral("/") : QDir::cleanPath(env.fixtureRoot);
    if (!home.isEmpty() && isWithin(p, home)) {
        if (p == home)
            return fail(QStringLiteral("Is the home folder"), EPERM);
        anchor = home;
    }
    // Outside a fixture and the home folder, the system's own links (macOS: /var, /tmp) lead on.
    const QString walked = anchor == QLatin1String("/") ? systemLinksResolved(p) : p;
    Folder f = Folder::open(walked, anchor, error, err);
    if (!f.isOpen())
        return f;
    // The Folder keeps the path as the caller gave it, so later messages and pathOf do not show
    // the resolved one.
    f.path_ = p;
    if (p == QLatin1String("/"))
        return fail(QStringLiteral("Is the root folder"), EPERM);
    // The textual test above misses a home folder reached by another path. This one compares the
    // folder that was really opened.
    struct stat hs;
    if (!home.isEmpty() && ::stat(enc(home).constData(), &hs) == 0 && hs.st_dev == f.dev()
        && hs.st_ino == f.ino())
        return fail(QStringLiteral("Is the home folder"), EPERM);
    if (requireOwner && !env.owns(p, f.owner()))
        return fail(QStringLiteral("Not owned by the user"), EPERM);
    return f;
}

// True also for a link whose target is missing, unlike exists(), which follows links.
bool present(const QString &path)
{
    struct stat st;
    return ::lstat(enc(path).constData(), &st) == 0;
}

QString xdgFolder(const CleanEnv &env, const QString &var, const QString &home, const QString &fallback)
{
    const QString value = env.var(var);
    // An unset or relative value falls back to the default below `home`. An absolute one that is
    // unusable gives an empty string and not the default, so callers must check for that.
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return home + QLatin1Char('/') + fallback;
    return usableEnvRoot(env, value) ? QDir::cleanPath(value) : QString();
}

bool usableEnvRoot(const CleanEnv &env, const QString &path)
{
    QString why;
    const RootCheck check = checkEnvRoot(env, path, &why);
    // Only an unsafe folder is logged; a missing one is an ordinary case and passes silently.
    if (check == RootCheck::Unsafe)
        logSkipped(path, why);
    return check == RootCheck::Ok;
}

bool exists(const QString &path)
{
    struct stat st;
    if (::stat(enc(path).constData(), &st) == 0)
        return true;
    // These errors mean that the path leads to nothing. Others, such as a denied access, leave the
    // question open, so they throw instead of answering false.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG)
        return false;
    throw std::runtime_error((errorText(errno) + ": '" + logSafe(path) + "'").toStdString());
}

Folder openChecked(const CleanEnv &env, const QString &path, bool requireOwner, bool *unsafe,
                   QString *error, int *err)
{
    int e = 0;
    QString text;
    Folder f = openRoot(env, path, requireOwner, &text, &e);
    struct stat st;
    // `unsafe` separates a refused folder from one that merely is missing or unreadable: a link or
    // one of the refusal codes sets it, while ENOENT or EACCES alone does not. It is written on
    // every call, so it must not be null, whereas `error` and `err` may be.
    const bool link = ::lstat(enc(QDir::cleanPath(path)).constData(), &st) == 0 && S_ISLNK(st.st_mode);
    *unsafe = !f.isOpen() && (link || e == ELOOP || e == EPERM || e == EXDEV || e == EINVAL);
    if (!f.isOpen() && link)
        text = QStringLiteral("Is a symbolic link: '") + path + "'";
    if (error)
        *error = text;
    if (err)
        *err = e;
    return f;
}

void logSkipped(const QString &path, const QString &why)
{
    qWarning().noquote() << QStringLiteral("Skipping unsafe folder ") + logSafe(path) + ": " + why;
}

} // namespace cleanfs
