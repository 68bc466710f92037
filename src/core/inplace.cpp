#include "core/inplace.h"

#include "core/leftovers.h"
#include "core/output.h"
#include "core/text.h"
#include "platform/filehandle.h"
#include "platform/platform.h"

#include <QByteArray>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

QString failure(int errnum, const QString &path)
{
    return platform::errorText(errnum) + QStringLiteral(": ") + path;
}

// Largest piece copied at once.
constexpr qint64 COPY_PIECE = 1 << 20;

QMutex hookLock;
std::function<void(RewriteStep)> rewriteHook;

void reached(RewriteStep step)
{
    std::function<void(RewriteStep)> hook;
    {
        QMutexLocker lock(&hookLock);
        hook = rewriteHook;
    }
    if (hook)
        hook(step);
}

// Copies size bytes from the start of in over the start of out.
bool copyAll(const platform::FileHandle &in, const platform::FileHandle &out, qint64 size, int *errnum)
{
    qint64 done = 0;
    for (bool kernel = true; kernel && done < size;) {
        const qint64 n = platform::copyRange(in, out, std::min(COPY_PIECE, size - done), errnum);
        if (n > 0) {
            done += n;
            reached(RewriteStep::Copied);
        } else if (n == 0 || platform::copyRefused(*errnum)) {
            // Refused, or no bytes where some should be (some file systems answer 0).
            kernel = false;
        } else {
            return false;
        }
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    while (done < size) {
        const qint64 n = platform::readSome(in, buffer.data(), std::min<qint64>(buffer.size(), size - done), errnum);
        if (n < 0)
            return false;
        if (n == 0) {
            *errnum = EIO; // the copy shrank under us
            return false;
        }
        if (!platform::writeAll(out, buffer.constData(), n, errnum))
            return false;
        done += n;
        reached(RewriteStep::Copied);
    }
    return true;
}

// Writes the size bytes of in over out, cuts out to that length and syncs it.
bool rewriteFrom(const platform::FileHandle &in, const platform::FileHandle &out, qint64 size, int *errnum)
{
    return copyAll(in, out, size, errnum) && platform::setLength(out, size, errnum)
        && platform::syncHandle(out, errnum);
}

constexpr unsigned OWNER_WRITE = unsigned(std::filesystem::perms::owner_write);

// Opens a file for its rewrite. A read-only file of this process's user gets the owner's write
// bit for the time of the rewrite, and its exact bits back when this ends (also on failure).
class Writable
{
public:
    Writable() = default;
    Writable(const Writable &) = delete;
    Writable &operator=(const Writable &) = delete;
    ~Writable() { giveBack(); }

    // An invalid handle and *errnum (the reason the file could not be opened) on failure.
    platform::FileHandle open(const QString &path, int *errnum)
    {
        platform::FileHandle out = platform::openForUpdate(path, errnum);
        if (out.isValid() || (*errnum != EACCES && *errnum != EPERM))
            return out;
        int ignored = 0;
        platform::FileHandle file = platform::openForReading(path, &ignored);
        platform::FileStatus status;
        if (!file.isValid() || !platform::fileStatus(file, &status, &ignored) || (status.permissions & OWNER_WRITE)
            || !platform::setPermissions(file, status.permissions | OWNER_WRITE, &ignored))
            return {};
        lent = std::move(file);
        lentPath = path;
        bits = status.permissions;
        out = platform::openForUpdate(path, errnum);
        if (!out.isValid())
            giveBack();
        return out;
    }

    // The file's own permission bits: those before the lending, else out's now.
    unsigned permissions(const platform::FileHandle &out) const
    {
        platform::FileStatus status;
        int ignored = 0;
        if (lent.isValid() || !platform::fileStatus(out, &status, &ignored))
            return bits;
        return status.permissions;
    }

    void giveBack()
    {
        int errnum = 0;
        if (lent.isValid() && !platform::setPermissions(lent, bits, &errnum))
            qWarning().noquote() << QStringLiteral("Cannot restore the permissions of a rewritten file: ")
                    + failure(errnum, lentPath);
        lent.close();
    }

private:
    platform::FileHandle lent; // the file whose bits were lent
    QString lentPath;
    unsigned bits = 0;
};

// A rewrite finished by the sweep after a kill while the owner's write bit was lent: the edited
// copy carries the file's own bits (see rewriteInPlace), and they are given back.
void giveBackCarried(const platform::FileHandle &out, unsigned carried)
{
    platform::FileStatus status;
    int errnum = 0;
    if (!(carried & OWNER_WRITE) && platform::fileStatus(out, &status, &errnum)
        && status.permissions == (carried | OWNER_WRITE))
        platform::setPermissions(out, carried, &errnum);
}

enum class InPlace { Done, NotPossible, Failed };

// Writes edited's bytes into target itself (same file, so its other names see them).
InPlace rewriteInPlace(const QString &edited, const QString &target, QString *error)
{
    int errnum = 0;
    const platform::FileHandle in = platform::openForReading(edited, &errnum);
    platform::FileStatus status;
    if (!in.isValid() || !platform::fileStatus(in, &status, &errnum)) {
        *error = failure(errnum, edited);
        return InPlace::Failed;
    }
    Writable writable;
    const platform::FileHandle out = writable.open(target, &errnum);
    if (!out.isValid() && (errnum == EACCES || errnum == EPERM)) {
        // A rename would break the file's links: not without the user's leave.
        *error = failure(errnum, target);
        return InPlace::Failed;
    }
    platform::FileIdentity identity;
    if (!out.isValid() || !platform::identityOf(out, &identity, &errnum))
        return InPlace::NotPossible;
    if (!platform::reserveSpace(out, status.size, &errnum)) {
        if (errnum == ENOSPC || errnum == EFBIG) {
            *error = failure(errnum, target);
            return InPlace::Failed;
        }
        return InPlace::NotPossible;
    }
    // The copy carries target's own permission bits, for a sweep that finishes the rewrite
    // after a kill while they were lent.
    platform::setPermissions(in, writable.permissions(out), &errnum);
    // The copy is whole on the disk before the journal names it as the source of the rewrite,
    // and the journal before the first byte of target changes.
    if (!platform::syncHandle(in, &errnum)) {
        *error = failure(errnum, edited);
        return InPlace::Failed;
    }
    if (!noteRewrite(edited, target, identity)) {
        *error = QStringLiteral("The rewrite cannot be journaled: ") + target;
        return InPlace::NotPossible;
    }
    reached(RewriteStep::Journaled);
    // From here on the file changes: it is written whole from the copy (tried twice), or the
    // rewrite stays journaled with its copy and the next start finishes it. Never a rename.
    if (!rewriteFrom(in, out, status.size, &errnum)) {
        qWarning().noquote() << QStringLiteral("Rewrite in place failed, tried once more: ") + failure(errnum, target);
        if (!platform::seekToStart(in, &errnum) || !platform::seekToStart(out, &errnum)
            || !rewriteFrom(in, out, status.size, &errnum)) {
            *error = failure(errnum, target);
            qWarning().noquote() << QStringLiteral("The rewrite is finished at the next start from the edited copy: ")
                    + edited;
            return InPlace::Failed;
        }
    }
    reached(RewriteStep::Synced);
    return InPlace::Done;
}

} // namespace

QString realFile(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

bool replaceWithEdited(const QString &edited, const QString &target, QString *error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    {
        int errnum = 0;
        const platform::FileHandle file = platform::openForReading(target, &errnum);
        platform::FileStatus status;
        if (!file.isValid() || !platform::fileStatus(file, &status, &errnum)) {
            *error = failure(errnum, target);
            return false;
        }
        if (status.kind != platform::FileKind::Regular) {
            *error = QStringLiteral("Not a regular file: ") + target;
            return false;
        }
        if (status.links > 1) {
            switch (rewriteInPlace(edited, target, error)) {
            case InPlace::Done:
                // Gone before it is settled: discardTemp keeps a rewrite's source.
                QFile::remove(edited);
                keepTemp(edited);
                settleTemp(edited);
                return true;
            case InPlace::Failed:
                return false;
            case InPlace::NotPossible:
                if (!error->isEmpty())
                    qWarning().noquote() << QStringLiteral("Rewrite in place failed, the file is replaced instead: ") + *error;
                error->clear();
                break;
            }
        }
    }
    std::error_code ec;
    const std::filesystem::path from(QFile::encodeName(edited).toStdString());
    const std::filesystem::path to(QFile::encodeName(target).toStdString());
    std::filesystem::permissions(from, std::filesystem::status(to, ec).permissions(), ec);
    if (!ec)
        std::filesystem::rename(from, to, ec);
    if (ec) {
        *error = QString::fromLocal8Bit(ec.message().c_str()) + QStringLiteral(": ") + target;
        return false;
    }
    keepTemp(edited);
    settleTemp(edited);
    return true;
}

namespace {

// The sweep found no edited copy: true when the rewrite was finished (the copy goes only once
// target is whole), false (error set) while target's folder is not there to tell.
bool copyGone(const QString &target, const platform::FileIdentity &identity, QString *error)
{
    int errnum = 0;
    platform::FileIdentity now;
    if (platform::identityOf(target, &now, &errnum))
        return true;
    if (errnum != ENOENT) {
        *error = failure(errnum, target);
        return false;
    }
    // No target either: its folder is missing, or is an empty mount point (another device).
    const QString folder = QFileInfo(target).absolutePath();
    if (!platform::identityOf(folder, &now, &errnum)) {
        *error = failure(errnum, folder);
        return false;
    }
    if (!now.folder || now.device != identity.device) {
        *error = QStringLiteral("The file's disk is not there: ") + folder;
        return false;
    }
    return true;
}

// Moves edited to the first free "<stem> (recovered)<ext>" beside target, never over anything.
QString keepRecovered(const QString &edited, const QString &target, QString *error)
{
    const QFileInfo info(target);
    const QString name = info.fileName();
    for (int n = 1; n <= 100; ++n) {
        const QString tail = (n == 1 ? QStringLiteral(" (recovered)") : QStringLiteral(" (recovered %1)").arg(n))
            + fileSuffix(name);
        const QString path = info.dir().filePath(fitFileName(fileStem(name), tail));
        int errnum = 0;
        if (platform::renameNoReplace(edited, path, nullptr, &errnum))
            return path;
        if (errnum != EEXIST) {
            *error = failure(errnum, path);
            return {};
        }
    }
    *error = QStringLiteral("No free name for the edited version of: ") + target;
    return {};
}

} // namespace

bool finishRewrite(const QString &edited, const QString &target, const platform::FileIdentity &identity,
                   const std::optional<platform::FileIdentity> &editedId, QString *error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    int errnum = 0;
    platform::FileIdentity copy;
    if (!platform::identityOf(edited, &copy, &errnum)) {
        if (errnum == ENOENT)
            return copyGone(target, identity, error);
        *error = failure(errnum, edited);
        return false;
    }
    // Only the copy that was journaled, unwritten since, is a version of the file.
    if (!editedId || !platform::sameFile(*editedId, copy) || copy.size != editedId->size
        || copy.modifiedNs != editedId->modifiedNs) {
        qWarning().noquote() << QStringLiteral("The edited copy of a file cannot be told for the one journaled, left as it is: ")
                + edited;
        return true;
    }
    const platform::FileHandle in = platform::openForReading(edited, &errnum);
    platform::FileIdentity opened;
    platform::FileStatus status;
    if (!in.isValid() || !platform::identityOf(in, &opened, &errnum) || !platform::fileStatus(in, &status, &errnum)) {
        *error = failure(errnum, edited);
        return false;
    }
    if (!platform::sameFile(copy, opened)) {
        *error = QStringLiteral("The edited copy changed while it was opened: ") + edited;
        return false;
    }
    Writable writable;
    const platform::FileHandle out = writable.open(target, &errnum);
    if (!out.isValid() && errnum != ENOENT) {
        *error = failure(errnum, target);
        return false;
    }
    platform::FileIdentity now;
    if (!out.isValid() || !platform::identityOf(out, &now, &errnum) || !platform::sameFile(identity, now)) {
        // Renamed, removed or replaced since: no whole version is known to stand under its name.
        const QString kept = keepRecovered(edited, target, error);
        if (kept.isEmpty())
            return false;
        qWarning().noquote() << QStringLiteral("The file was renamed or replaced before its rewrite was finished, its edited version is kept as: ")
                + kept;
        return true;
    }
    if (!rewriteFrom(in, out, copy.size, &errnum)) {
        *error = failure(errnum, target);
        return false;
    }
    giveBackCarried(out, status.permissions);
    QFile::remove(edited);
    qInfo().noquote() << QStringLiteral("Finished the rewrite of a file cut short: ") + target;
    return true;
}

void setRewriteHook(std::function<void(RewriteStep)> hook)
{
    QMutexLocker lock(&hookLock);
    rewriteHook = std::move(hook);
}

bool editTook(const QString &written, const std::optional<QString> &before, const std::optional<QString> &after)
{
    const QString want = written.simplified();
    const QString now = after ? after->simplified() : QString();
    if (now == want)
        return true;
    if (want.isEmpty())
        return !before || now != before->simplified();
    return after && (!before || now != before->simplified());
}
