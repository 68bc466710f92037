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
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

QString failure(int errnum, const QString &path)
{
    return platform::errorText(errnum) + QStringLiteral(": ") + path;
}

// Largest piece copied at once.
constexpr qint64 COPY_PIECE = 1 << 20;

// Sources of this process's rewrites that failed once their target had changed: each waits
// for the next start, or for finishEarlierRewrites.
QMutex waitingLock;
QSet<QString> waiting;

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

// Notes target's state after a step of a rewrite: the first bytes of the copy now in place.
using Noter = std::function<void(qint64 copied)>;

// Copies size bytes from the start of in over the start of out; *done: the bytes copied.
bool copyAll(const platform::FileHandle &in, const platform::FileHandle &out, qint64 size, qint64 *done,
             const Noter &noted, int *errnum)
{
    *done = 0;
    auto piece = [&](qint64 n) {
        *done += n;
        reached(RewriteStep::Piece);
        noted(*done);
        reached(RewriteStep::Copied);
    };
    for (bool kernel = true; kernel && *done < size;) {
        const qint64 n = platform::copyRange(in, out, std::min(COPY_PIECE, size - *done), errnum);
        if (n > 0) {
            piece(n);
        } else if (n == 0 || platform::copyRefused(*errnum)) {
            // Refused, or no bytes where some should be (some file systems answer 0).
            kernel = false;
        } else {
            return false;
        }
    }
    QByteArray buffer(COPY_PIECE, Qt::Uninitialized);
    while (*done < size) {
        const qint64 n = platform::readSome(in, buffer.data(), std::min<qint64>(buffer.size(), size - *done), errnum);
        if (n < 0)
            return false;
        if (n == 0) {
            *errnum = EIO; // the copy shrank under us
            return false;
        }
        if (!platform::writeAll(out, buffer.constData(), n, errnum))
            return false;
        piece(n);
    }
    return true;
}

// Writes the size bytes of in over out, cuts out to that length and syncs it.
bool rewriteFrom(const platform::FileHandle &in, const platform::FileHandle &out, qint64 size, const Noter &noted,
                 int *errnum)
{
    qint64 done = 0;
    if (!copyAll(in, out, size, &done, noted, errnum) || !platform::setLength(out, size, errnum)) {
        noted(done);
        return false;
    }
    noted(size);
    return platform::syncHandle(out, errnum);
}

constexpr unsigned OWNER_WRITE = unsigned(std::filesystem::perms::owner_write);

// Opens a file for its rewrite: only the regular file `expected` names, never through a link
// and never waiting. A read-only file of this process's user gets the owner's write bit for
// the time of the rewrite, and its exact bits back when this ends (also on failure).
class Writable
{
public:
    Writable() = default;
    Writable(const Writable &) = delete;
    Writable &operator=(const Writable &) = delete;
    ~Writable() { giveBack(); }

    // An invalid handle and *errnum (the reason the file could not be opened) on failure.
    platform::FileHandle open(const QString &path, const platform::FileIdentity &expected, int *errnum)
    {
        platform::FileHandle out = platform::openForUpdate(path, errnum);
        if (!out.isValid() && (*errnum == EACCES || *errnum == EPERM)) {
            int ignored = 0;
            platform::FileHandle file = platform::openEntry(path, &ignored);
            platform::FileStatus status;
            platform::FileIdentity id;
            if (!file.isValid() || !platform::fileStatus(file, &status, &ignored)
                || status.kind != platform::FileKind::Regular || !platform::identityOf(file, &id, &ignored)
                || !platform::sameFile(id, expected) || (status.permissions & OWNER_WRITE)
                || !platform::setPermissions(file, status.permissions | OWNER_WRITE, &ignored))
                return {};
            lent = std::move(file);
            lentPath = path;
            bits = status.permissions;
            out = platform::openForUpdate(path, errnum);
        }
        platform::FileIdentity now;
        if (out.isValid() && (!platform::identityOf(out, &now, errnum) || !platform::sameFile(now, expected))) {
            *errnum = ESTALE; // another file took the name meanwhile
            out.close();
        }
        if (!out.isValid())
            giveBack();
        return out;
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

// A file left by a killed rewrite while the owner's write bit was lent: its own bits back.
void giveBackLent(const platform::FileHandle &file, unsigned own)
{
    platform::FileStatus status;
    int errnum = 0;
    if (!(own & OWNER_WRITE) && platform::fileStatus(file, &status, &errnum)
        && status.permissions == (own | OWNER_WRITE))
        platform::setPermissions(file, own, &errnum);
}

// Room for a rewrite where the file system cannot reserve it: what it has free must hold the
// bytes the file grows by, with a margin for the blocks that map them.
bool roomFor(const platform::FileHandle &out, qint64 now, qint64 size, int *errnum)
{
    qint64 free = 0;
    if (!platform::freeSpace(out, &free, errnum))
        return false;
    if (free < std::max<qint64>(0, size - now) + (size >> 6) + (64 << 10)) {
        *errnum = ENOSPC;
        return false;
    }
    return true;
}

// Writes edited's bytes into target itself (same file, so its other names see them); file:
// target opened by openEntry.
bool rewriteInPlace(const QString &edited, const QString &target, const platform::FileHandle &file, QString *error)
{
    int errnum = 0;
    const platform::FileHandle in = platform::openForReading(edited, &errnum);
    platform::FileStatus status;
    if (!in.isValid() || !platform::fileStatus(in, &status, &errnum)) {
        *error = failure(errnum, edited);
        return false;
    }
    platform::FileStatus own;
    platform::FileIdentity identity, folder;
    const QString folderPath = QFileInfo(target).absolutePath();
    if (!platform::fileStatus(file, &own, &errnum) || !platform::identityOf(file, &identity, &errnum)) {
        *error = failure(errnum, target);
        return false;
    }
    if (!platform::identityOf(folderPath, &folder, &errnum)) {
        *error = failure(errnum, folderPath);
        return false;
    }
    // The copy carries target's own permission bits too (the sweeps of earlier versions read them).
    platform::setPermissions(in, own.permissions, &errnum);
    // The copy is whole on the disk before the journal names it as the source of the rewrite,
    // and the journal before target's write bit is lent or a byte of it changes. A rewrite that
    // cannot be journaled fails: a rename would split the file's names.
    if (!platform::syncHandle(in, &errnum)) {
        *error = failure(errnum, edited);
        return false;
    }
    if (QString where; !noteRewrite(edited, target, identity, folder, own.permissions, &where)) {
        *error = QStringLiteral("The rewrite cannot be journaled")
            + (where.isEmpty() ? QString() : QStringLiteral(" in ") + where) + QStringLiteral(": ") + target;
        return false;
    }
    reached(RewriteStep::Journaled);
    // Until a byte of target changes, a failure withdraws the rewrite.
    auto notBegun = [&](const QString &why) {
        cancelRewrite(edited);
        *error = why;
        return false;
    };
    Writable writable;
    const platform::FileHandle out = writable.open(target, identity, &errnum);
    if (!out.isValid())
        return notBegun(failure(errnum, target));
    reached(RewriteStep::Reserving);
    if (!platform::reserveSpace(out, status.size, &errnum)
        && (errnum == ENOSPC || errnum == EFBIG || (errnum != EOPNOTSUPP && errnum != ENOSYS)
            || !roomFor(out, own.size, status.size, &errnum)))
        return notBegun(failure(errnum, target));
    if (!noteRewriteState(edited, 0, out))
        return notBegun(QStringLiteral("The rewrite cannot be journaled: ") + target);
    // From here on the file changes: it is written whole from the copy (tried twice), or the
    // rewrite stays journaled with its copy and the next start finishes it. Never a rename.
    const Noter noted = [&](qint64 copied) { noteRewriteState(edited, copied, out); };
    if (!rewriteFrom(in, out, status.size, noted, &errnum)) {
        qWarning().noquote() << QStringLiteral("Rewrite in place failed, tried once more: ") + failure(errnum, target);
        if (!platform::seekToStart(in, &errnum) || !platform::seekToStart(out, &errnum)
            || !rewriteFrom(in, out, status.size, noted, &errnum)) {
            *error = failure(errnum, target);
            qWarning().noquote() << QStringLiteral("The rewrite is finished at the next start from the edited copy: ")
                    + edited;
            QMutexLocker lock(&waitingLock);
            waiting.insert(edited);
            return false;
        }
    }
    reached(RewriteStep::Synced);
    return true;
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
        const platform::FileHandle file = platform::openEntry(target, &errnum);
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
            if (!rewriteInPlace(edited, target, file, error))
                return false;
            // Gone before it is settled: discardTemp keeps a rewrite's source.
            QFile::remove(edited);
            keepTemp(edited);
            settleTemp(edited);
            return true;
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

// Whether a and b hold the same bytes from offset on for length bytes: all of them, or (sampled)
// the first and last MiB and 16 pieces of 64 KiB between where there are more than 8 MiB.
bool sameBytes(const platform::FileHandle &a, const platform::FileHandle &b, qint64 offset, qint64 length,
               bool all)
{
    QList<std::pair<qint64, qint64>> ranges;
    if (all || length <= (8 << 20)) {
        ranges.append({offset, length});
    } else {
        ranges.append({offset, 1 << 20});
        for (int i = 1; i <= 16; ++i)
            ranges.append({offset + length / 17 * i, 64 << 10});
        ranges.append({offset + length - (1 << 20), 1 << 20});
    }
    QByteArray x(COPY_PIECE, Qt::Uninitialized), y(COPY_PIECE, Qt::Uninitialized);
    for (auto [at, left] : ranges) {
        while (left > 0) {
            int errnum = 0;
            const qint64 n = std::min<qint64>(left, COPY_PIECE);
            if (platform::readAt(a, at, x.data(), n, &errnum) != n || platform::readAt(b, at, y.data(), n, &errnum) != n
                || std::memcmp(x.constData(), y.constData(), size_t(n)) != 0)
                return false;
            at += n;
            left -= n;
        }
    }
    return true;
}

enum class State { Left, Whole, Other };

// What the file (open) holds against the rewrite from in (edited's size bytes): its whole
// version (Whole), the state the run left (Left: edited's first noted bytes in place and
// nothing written since but the step after the last note, a piece of the copy or the cut to
// edited's length), or anything else: a later edit, the user's bytes, another file on the same
// inode number. A rewrite of an earlier version noted no state: Left.
State stateOf(const RewriteRecord &rewrite, const platform::FileHandle &in, qint64 size,
              const platform::FileHandle &file)
{
    platform::FileIdentity now;
    int errnum = 0;
    if (!platform::identityOf(file, &now, &errnum))
        return State::Other;
    if (now.size == size && sameBytes(in, file, 0, size, true))
        return State::Whole;
    if (!rewrite.folder)
        return State::Left;
    // Untouched since the last note, the noted bytes are sampled; else all of them are read.
    const bool noted = now.modifiedNs == rewrite.modifiedNs && now.size == rewrite.size;
    if (!noted) {
        if (now.modifiedNs < rewrite.modifiedNs)
            return State::Other;
        // The step after the last note: the cut to edited's length, or a piece from `copied` on.
        const bool cut = rewrite.copied >= size;
        const qint64 reach = cut ? size : rewrite.copied + std::min(COPY_PIECE, size - rewrite.copied);
        if (cut ? now.size != size : (now.size < rewrite.size || now.size > std::max(rewrite.size, reach)))
            return State::Other;
        // Bytes past the noted end are the step's own.
        if (now.size > rewrite.size && !sameBytes(in, file, rewrite.size, now.size - rewrite.size, true))
            return State::Other;
    }
    if (now.size < rewrite.copied || !sameBytes(in, file, 0, rewrite.copied, !noted))
        return State::Other;
    return State::Left;
}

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

// Where the sweep looks for the file a rewrite was cut short on: its name, then (for a rewrite
// whose state was noted) every other name in its folder, hidden ones but ours too.
QStringList placesOf(const RewriteRecord &rewrite)
{
    QStringList places{rewrite.target};
    if (!rewrite.folder)
        return places;
    const QDir dir = QFileInfo(rewrite.target).absoluteDir();
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        if (path != rewrite.target && path != rewrite.edited)
            places << path;
    }
    return places;
}

} // namespace

bool finishRewrite(const RewriteRecord &rewrite, QString *error, const RewriteNoter &noted)
{
    QString ignored;
    if (!error)
        error = &ignored;
    int errnum = 0;
    // A folder of another identity at its path is not the one journaled (yet): replaced, or
    // brought back from another disk as a copy, whose files have new identities.
    const QString folderPath = QFileInfo(rewrite.target).absolutePath();
    bool copied = false;
    if (rewrite.folder) {
        platform::FileIdentity now;
        if (!platform::identityOf(folderPath, &now, &errnum) || !now.folder) {
            *error = QStringLiteral("The file's folder is not there: ") + folderPath;
            return false;
        }
        copied = !platform::sameFile(now, *rewrite.folder);
    }
    const QString notBack = QStringLiteral("The file's folder is not the one journaled: ") + folderPath;
    platform::FileIdentity copy;
    if (!platform::identityOf(rewrite.edited, &copy, &errnum)) {
        if (errnum == ENOENT && copied) {
            *error = notBack;
            return false;
        }
        if (errnum == ENOENT)
            return copyGone(rewrite.target, rewrite.targetId, error);
        *error = failure(errnum, rewrite.edited);
        return false;
    }
    // Only the copy that was journaled, unwritten since, is a version of the file: the same
    // file, or (a rewrite whose state was noted, in a folder brought back as a copy, where the
    // inode number of the folder may even be the same again) its size and time.
    const auto &editedId = rewrite.editedId;
    const bool unwritten = editedId && !copy.folder && copy.size == editedId->size
        && copy.modifiedNs == editedId->modifiedNs;
    if (unwritten && rewrite.folder && !platform::sameFile(*editedId, copy))
        copied = true;
    if (!unwritten || !(copied || platform::sameFile(*editedId, copy))) {
        if (copied) {
            *error = notBack;
            return false;
        }
        qWarning().noquote() << QStringLiteral("The edited copy of a file cannot be told for the one journaled, left as it is: ")
                + rewrite.edited;
        return true;
    }
    const platform::FileHandle in = platform::openForReading(rewrite.edited, &errnum);
    platform::FileIdentity opened;
    platform::FileStatus status;
    if (!in.isValid() || !platform::identityOf(in, &opened, &errnum) || !platform::fileStatus(in, &status, &errnum)) {
        *error = failure(errnum, rewrite.edited);
        return false;
    }
    if (!platform::sameFile(copy, opened)) {
        *error = QStringLiteral("The edited copy changed while it was opened: ") + rewrite.edited;
        return false;
    }
    const unsigned own = rewrite.permissions.value_or(status.permissions);

    // The file under its name, else under another name in its folder: the same file still in the
    // state the run left. In a folder brought back as a copy, every regular file in that state
    // (the copy of each name, where the links were not kept).
    struct Found
    {
        QString path;
        platform::FileIdentity id;
        State state;
    };
    QList<Found> found;
    QStringList changed; // the same file, written since
    bool nameTaken = false; // something that is not a regular file stands under its name
    for (const QString &place : placesOf(rewrite)) {
        platform::FileIdentity id;
        if (!platform::identityOf(place, &id, &errnum))
            continue;
        const bool same = copied ? !id.folder : platform::sameFile(rewrite.targetId, id);
        if (!same && place != rewrite.target)
            continue;
        // Nothing but a regular file is opened (a device may act on an open).
        std::error_code ec;
        if (std::filesystem::symlink_status(platform::fsPath(place), ec).type()
            != std::filesystem::file_type::regular) {
            nameTaken = nameTaken || place == rewrite.target;
            continue;
        }
        const platform::FileHandle file = platform::openEntry(place, &errnum);
        platform::FileStatus kind;
        if (!file.isValid() || !platform::fileStatus(file, &kind, &errnum)
            || kind.kind != platform::FileKind::Regular) {
            nameTaken = nameTaken || place == rewrite.target;
            continue;
        }
        if (!platform::identityOf(file, &id, &errnum) || !(copied || platform::sameFile(rewrite.targetId, id)))
            continue;
        if (const State state = stateOf(rewrite, in, status.size, file); state != State::Other) {
            found.append({place, id, state});
            if (copied)
                continue;
            break;
        }
        if (!copied) {
            changed << place;
            giveBackLent(file, own);
        }
    }

    if (found.isEmpty()) {
        if (nameTaken && changed.isEmpty()) {
            *error = QStringLiteral("Not a regular file, its edited copy is kept for the next start: ") + rewrite.target
                + QStringLiteral(" (") + rewrite.edited + QLatin1Char(')');
            return false;
        }
        // No whole version is known to stand under its name: the edited copy is kept visible,
        // and the names left as they are said with it.
        const QString kept = keepRecovered(rewrite.edited, rewrite.target, error);
        if (kept.isEmpty())
            return false;
        if (changed.isEmpty())
            qWarning().noquote() << QStringLiteral("The file was renamed or replaced before its rewrite was finished, its edited version is kept as: ")
                    + kept;
        else
            qWarning().noquote() << QStringLiteral("The file was written after its rewrite was cut short, left as it is: ")
                    + changed.join(QStringLiteral(", ")) + QStringLiteral("; its edited version is kept as: ") + kept;
        return true;
    }

    for (const Found &file : std::as_const(found)) {
        if (file.state == State::Left) {
            Writable writable;
            const platform::FileHandle out = writable.open(file.path, file.id, &errnum);
            const Noter note = [&](qint64 copied) {
                if (noted)
                    noted(rewrite.edited, copied, out);
            };
            if (!out.isValid() || !platform::seekToStart(in, &errnum)
                || !rewriteFrom(in, out, status.size, note, &errnum)) {
                *error = failure(errnum, file.path);
                return false;
            }
        }
        const platform::FileHandle done = platform::openEntry(file.path, &errnum);
        platform::FileIdentity id;
        if (done.isValid() && platform::identityOf(done, &id, &errnum) && platform::sameFile(id, file.id))
            giveBackLent(done, own);
    }
    // The journal goes only with the copy.
    std::error_code ec;
    std::filesystem::remove(platform::fsPath(rewrite.edited), ec);
    if (ec) {
        *error = QString::fromLocal8Bit(ec.message().c_str()) + QStringLiteral(": ") + rewrite.edited;
        return false;
    }
    for (const Found &file : std::as_const(found))
        qInfo().noquote() << QStringLiteral("Finished the rewrite of a file cut short: ") + file.path;
    return true;
}

bool finishEarlierRewrites(const QString &target, QString *error)
{
    QStringList sources;
    {
        QMutexLocker lock(&waitingLock);
        sources = waiting.values();
    }
    platform::FileIdentity identity;
    int errnum = 0;
    if (sources.isEmpty() || !platform::identityOf(target, &identity, &errnum))
        return true; // nothing waits, or nothing there to edit (the edit fails on its own)
    for (const QString &edited : std::as_const(sources)) {
        if (const std::optional<RewriteRecord> rewrite = journaledRewrite(edited)) {
            if (!platform::sameFile(rewrite->targetId, identity))
                continue;
            if (!finishRewrite(*rewrite, error, noteRewriteState))
                return false;
            keepTemp(edited);
            settleTemp(edited);
        }
        QMutexLocker lock(&waitingLock);
        waiting.remove(edited);
    }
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
