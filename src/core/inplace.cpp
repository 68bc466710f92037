#include "core/inplace.h"

#include "core/leftovers.h"
#include "core/output.h"
#include "core/taskcontrol.h"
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
#include <QScopeGuard>
#include <QtEndian>

#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {

QString failure(int errnum, const QString &path)
{
    return platform::errorText(errnum) + QStringLiteral(": ") + path;
}

// Largest piece copied at once.
constexpr qint64 COPY_PIECE = 1 << 20;

// The original is fingerprinted in segments, each hashed (XXH3): one per page, where a write
// killed half-way stops, and one more where edited ends inside a page, so that every point a
// rewrite can stop at starts a segment.
constexpr qint64 PAGE = 4096;

// The end of the segment of a file of `size` bytes that starts at `at`; cut: edited's length.
qint64 segmentEnd(qint64 at, qint64 size, qint64 cut)
{
    const qint64 end = std::min(size, (at / PAGE + 1) * PAGE);
    return cut > at && cut < end ? cut : end;
}

qint64 segments(qint64 size, qint64 cut)
{
    return size / PAGE + (size % PAGE != 0) + (cut < size && cut % PAGE != 0);
}

// Hashes the segments of the `n` bytes of data, the file's from `at` on, appending them to hashes.
void hashSegments(const char *data, qint64 at, qint64 n, qint64 size, qint64 cut, QByteArray *hashes)
{
    for (const qint64 end = at + n, start = at; at < end;) {
        const qint64 next = segmentEnd(at, size, cut);
        const quint64 hash = qToLittleEndian<quint64>(XXH3_64bits(data + (at - start), size_t(next - at)));
        hashes->append(reinterpret_cast<const char *>(&hash), sizeof hash);
        at = next;
    }
}

// Reads n bytes at `at`; a short read (the file shrank) is an error too.
bool readExactly(const platform::FileHandle &file, qint64 at, QByteArray *buffer, qint64 n, int *errnum)
{
    if (platform::readAt(file, at, buffer->data(), n, errnum) == n)
        return true;
    *errnum = *errnum ? *errnum : EIO;
    return false;
}

// Hands the first `size` bytes of file to `each` piece by piece (bytes, offset, length); false
// when they cannot be read or `each` answers false.
bool eachPiece(const platform::FileHandle &file, qint64 size, int *errnum,
               const std::function<bool(const char *, qint64, qint64)> &each)
{
    QByteArray data(COPY_PIECE, Qt::Uninitialized);
    for (qint64 at = 0; at < size; at += COPY_PIECE) {
        const qint64 n = std::min(COPY_PIECE, size - at);
        if (!readExactly(file, at, &data, n, errnum) || !each(data.constData(), at, n))
            return false;
    }
    return true;
}

// Writes the fingerprint of the `size` bytes of file (see segmentEnd) to print and syncs it.
bool fingerprint(const platform::FileHandle &file, qint64 size, qint64 cut, const platform::FileHandle &print,
                 int *errnum)
{
    QByteArray hashes;
    return eachPiece(file, size, errnum,
                     [&](const char *data, qint64 at, qint64 n) {
                         hashSegments(data, at, n, size, cut, &hashes);
                         const bool full = hashes.size() >= (1 << 16) || at + n >= size;
                         const bool ok = !full || platform::writeAll(print, hashes.constData(), hashes.size(), errnum);
                         if (full)
                             hashes.clear();
                         return ok;
                     })
        && platform::syncHandle(print, errnum);
}

// The hash (XXH3) of the first `size` bytes of file.
std::optional<quint64> hashOf(const platform::FileHandle &file, qint64 size)
{
    const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), XXH3_freeState);
    int errnum = 0;
    if (!state || XXH3_64bits_reset(state.get()) != XXH_OK
        || !eachPiece(file, size, &errnum, [&](const char *data, qint64, qint64 n) {
               return XXH3_64bits_update(state.get(), data, size_t(n)) == XXH_OK;
           }))
        return std::nullopt;
    return XXH3_64bits_digest(state.get());
}

// Sources of this process's rewrites that failed once their target had changed: each waits
// for the next start, or for the next edit of the file (FileEdit::begin).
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
        // Pieces end on a multiple of their size, also after a short one.
        const qint64 n = platform::copyRange(in, out, std::min(COPY_PIECE - *done % COPY_PIECE, size - *done), errnum);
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

// A rewritten file's own bits back: the owner's write bit lent for the rewrite (or by a run
// killed meanwhile), and the set-user/group-ID bits the kernel cleared at a write by its owner.
void giveBack(const platform::FileHandle &file, unsigned own)
{
    platform::FileStatus status;
    int errnum = 0;
    if (platform::fileStatus(file, &status, &errnum) && status.permissions != own
        && (status.permissions & ~own & ~OWNER_WRITE) == 0 && (own & ~status.permissions & ~06000u) == 0
        && !platform::setPermissions(file, own, &errnum))
        qWarning().noquote() << QStringLiteral("Cannot restore the permissions of a rewritten file: ")
                + platform::errorText(errnum);
}

// Opens the regular file `expected` at path for its rewrite, never through a link and never
// waiting; a read-only one of this process's user gets its owner's write bit (giveBack).
platform::FileHandle openWritable(const QString &path, const platform::FileIdentity &expected, int *errnum)
{
    platform::FileHandle out = platform::openForUpdate(path, errnum), lent;
    platform::FileStatus status;
    if (!out.isValid() && (*errnum == EACCES || *errnum == EPERM)) {
        int ignored = 0;
        platform::FileHandle file = platform::openEntry(path, &ignored);
        platform::FileIdentity id;
        if (file.isValid() && platform::fileStatus(file, &status, &ignored)
            && status.kind == platform::FileKind::Regular && platform::identityOf(file, &id, &ignored)
            && platform::sameFile(id, expected) && !(status.permissions & OWNER_WRITE)
            && platform::setPermissions(file, status.permissions | OWNER_WRITE, &ignored)) {
            lent = std::move(file);
            out = platform::openForUpdate(path, errnum);
        }
    }
    platform::FileIdentity now;
    if (out.isValid() && (!platform::identityOf(out, &now, errnum) || !platform::sameFile(now, expected))) {
        *errnum = ESTALE; // another file took the name meanwhile
        out.close();
    }
    if (!out.isValid() && lent.isValid())
        giveBack(lent, status.permissions);
    return out;
}

// The file's lock, taken by the sweep on a file it finishes: an edit holds it from its begin()
// to its end, and the sweep, which never waits long, leaves such a file for a later start.
bool lockForRewrite(const platform::FileHandle &file, const QString &path, QString *error)
{
    int errnum = 0;
    for (int tries = 0; !platform::lockFile(file, &errnum); ++tries) {
        if (errnum != EWOULDBLOCK || tries == 50) {
            *error = errnum == EWOULDBLOCK ? QStringLiteral("Another edit is rewriting the file: ") + path
                                           : failure(errnum, path);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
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
// target, opened by openEntry and locked by the edit that owns it; identity: the file's now.
bool rewriteInPlace(const QString &edited, const QString &target, const platform::FileHandle &file,
                    const platform::FileIdentity &identity, QString *error)
{
    int errnum = 0;
    const platform::FileHandle in = platform::openForReading(edited, &errnum);
    platform::FileStatus status;
    if (!in.isValid() || !platform::fileStatus(in, &status, &errnum)) {
        *error = failure(errnum, edited);
        return false;
    }
    platform::FileStatus own;
    platform::FileIdentity folder;
    const QString folderPath = QFileInfo(target).absolutePath();
    if (!platform::fileStatus(file, &own, &errnum)) {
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
    // and the journal, with target's fingerprint and the copy's hash, before target's write bit
    // is lent or a byte of it changes. Both are read while the copy is synced: it was just
    // written, and its write-back hides their reading. A rewrite that cannot be journaled fails:
    // a rename would split the file's names.
    QString print, where;
    int printError = 0;
    const platform::FileHandle printFile = newFingerprint(&print, &printError);
    bool printed = false;
    std::optional<quint64> hash;
    std::thread hasher([&] { hash = hashOf(in, status.size); });
    std::thread printer([&] {
        printed = printFile.isValid() && fingerprint(file, identity.size, status.size, printFile, &printError);
    });
    const bool synced = platform::syncHandle(in, &errnum);
    hasher.join();
    printer.join();
    if (!printed)
        where = print + QStringLiteral(" (") + platform::errorText(printError) + QLatin1Char(')');
    if (!synced || !hash || !printed
        || !noteRewrite(edited, target, identity, folder, own.permissions, print, *hash, &where)) {
        QFile::remove(print);
        *error = !synced ? failure(errnum, edited)
                         : QStringLiteral("The rewrite cannot be journaled")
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
    const platform::FileHandle out = openWritable(target, identity, &errnum);
    if (!out.isValid())
        return notBegun(failure(errnum, target));
    const auto back = qScopeGuard([&] { giveBack(out, own.permissions); });
    reached(RewriteStep::Reserving);
    if (!platform::reserveSpace(out, status.size, &errnum)
        && (errnum == ENOSPC || errnum == EFBIG || (errnum != EOPNOTSUPP && errnum != ENOSYS)
            || !roomFor(out, own.size, status.size, &errnum)))
        return notBegun(failure(errnum, target));
    // From here on the file changes: it is written whole from the copy (tried twice), or the
    // rewrite stays journaled with its copy and the next start finishes it. Never a rename.
    const Noter noted = [&](qint64 copied) { noteRewriteState(edited, copied); };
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

bool FileEdit::replaceWith(const QString &edited, QString *error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    reached(RewriteStep::Replacing);
    int errnum = 0;
    platform::FileIdentity now, named;
    platform::FileStatus status;
    if (!file.isValid() || !platform::identityOf(file, &now, &errnum) || !platform::fileStatus(file, &status, &errnum)) {
        *error = file.isValid() ? failure(errnum, path) : QStringLiteral("The file is not held for an edit: ") + path;
        return false;
    }
    // Still the file the edit read, under its name: nothing wrote it meanwhile.
    if (!platform::identityOf(path, &named, &errnum) || !platform::sameFile(named, now) || now.size != read.size
        || now.modifiedNs != read.modifiedNs || now.changedNs != read.changedNs) {
        *error = QStringLiteral("The file was changed by another program while it was edited, left as it is: ") + path;
        return false;
    }
    if (status.links > 1) {
        if (!rewriteInPlace(edited, path, file, now, error))
            return false;
        // Gone before it is settled: discardTemp keeps a rewrite's source.
        QFile::remove(edited);
        keepTemp(edited);
        settleTemp(edited);
        return true;
    }
    // One name: the copy, with the file's bits and on the disk, is renamed over it.
    const platform::FileHandle copy = platform::openEntry(edited, &errnum);
    if (!copy.isValid() || !platform::setPermissions(copy, status.permissions, &errnum)
        || !platform::syncHandle(copy, &errnum)) {
        *error = failure(errnum, edited);
        return false;
    }
    std::error_code ec;
    std::filesystem::rename(platform::fsPath(edited), platform::fsPath(path), ec);
    if (ec) {
        *error = QString::fromLocal8Bit(ec.message().c_str()) + QStringLiteral(": ") + path;
        return false;
    }
    keepTemp(edited);
    settleTemp(edited);
    const QString folder = QFileInfo(path).absolutePath();
    if (!platform::syncFolder(folder, &errnum)) {
        *error = QStringLiteral("The edited file is in place, its folder cannot be synced: ") + failure(errnum, folder);
        return false;
    }
    return true;
}

namespace {

enum class State { Whole, Left, Original, Other };

// What file holds against the rewrite from in (edited: its `size` bytes): edited's bytes
// (Whole); or a state the run can have left (Left): edited's first bytes, at least the `copied`
// it noted, then the original's as its fingerprint print (of `original` bytes) says, the file
// as long as the original or holding only edited's bytes past it; Original when that is all
// the original; else anything that is not the run's (Other): a later edit, the user's bytes,
// another file. Without a fingerprint only Whole is told.
State stateOf(const platform::FileHandle &in, qint64 size, const platform::FileHandle &print, qint64 original,
              qint64 copied, const platform::FileHandle &file)
{
    platform::FileStatus status;
    int errnum = 0;
    const bool proof = print.isValid();
    if (!platform::fileStatus(file, &status, &errnum)
        || (status.size != size && (!proof || status.size < original || status.size > std::max(original, size))))
        return State::Other;
    const qint64 length = status.size;
    QByteArray x(COPY_PIECE, Qt::Uninitialized), y(COPY_PIECE, Qt::Uninitialized), hashes, noted;
    qint64 same = -1; // where the file's bytes and edited's first differ (-1: not yet)
    qint64 from = 0;  // where the original's bytes can begin: past the last segment that is not its
    qint64 segment = 0; // the fingerprint's next
    for (qint64 at = 0; at < length; at += COPY_PIECE) {
        const qint64 n = std::min(COPY_PIECE, length - at), m = std::clamp<qint64>(size - at, 0, n);
        if (!readExactly(file, at, &x, n, &errnum))
            return State::Other;
        if (same < 0) {
            if (m > 0 && !readExactly(in, at, &y, m, &errnum))
                return State::Other;
            const auto end = x.cbegin() + m;
            if (const auto differ = std::mismatch(x.cbegin(), end, y.cbegin()).first; differ != end || m < n)
                same = at + (differ - x.cbegin());
        }
        if (same >= 0 && same < copied)
            return State::Other;
        if (!proof || at >= original)
            continue;
        hashes.clear();
        hashSegments(x.constData(), at, std::min(n, original - at), original, size, &hashes);
        noted.resize(hashes.size());
        if (!readExactly(print, segment * 8, &noted, noted.size(), &errnum))
            return State::Other;
        for (qint64 end = at, i = 0; i < hashes.size(); i += 8, ++segment) {
            end = segmentEnd(end, original, size);
            if (std::memcmp(hashes.constData() + i, noted.constData() + i, 8) != 0)
                from = end;
        }
        if (same >= 0 && from > same)
            return State::Other;
    }
    if (same < 0)
        same = length;
    if (length == size && same == size)
        return State::Whole;
    if (!proof || same < copied || (length == original ? from > same : same < length))
        return State::Other;
    return from == 0 && length == original ? State::Original : State::Left;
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

// Where the sweep looks for the file a rewrite was cut short on: its name, then every other
// name in its folder, hidden ones but ours too.
QStringList placesOf(const RewriteRecord &rewrite)
{
    QStringList places{rewrite.target};
    const QDir dir = QFileInfo(rewrite.target).absoluteDir();
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDir::Name);
    for (const QString &name : names) {
        const QString path = dir.filePath(name);
        if (path != rewrite.target && path != rewrite.edited)
            places << path;
    }
    return places;
}

// A regular file at place, opened (nothing else is: a device may act on an open), with its
// identity; *type: what stands there.
platform::FileHandle openRegular(const QString &place, platform::FileIdentity *id, std::filesystem::file_type *type)
{
    std::error_code ec;
    *type = std::filesystem::symlink_status(platform::fsPath(place), ec).type();
    int errnum = 0;
    platform::FileHandle file = *type == std::filesystem::file_type::regular ? platform::openEntry(place, &errnum)
                                                                             : platform::FileHandle();
    platform::FileStatus kind;
    if (file.isValid()
        && (!platform::fileStatus(file, &kind, &errnum) || kind.kind != platform::FileKind::Regular
            || !platform::identityOf(file, id, &errnum)))
        file.close();
    return file;
}

// The original's fingerprint of a rewrite whose copy is `cut` bytes long, whole (a missing or
// torn one proves nothing): else an invalid handle.
platform::FileHandle openPrint(const RewriteRecord &rewrite, qint64 cut)
{
    int errnum = 0;
    platform::FileHandle print = platform::openEntry(rewrite.print, &errnum);
    platform::FileStatus whole;
    if (print.isValid()
        && (!platform::fileStatus(print, &whole, &errnum) || whole.kind != platform::FileKind::Regular
            || whole.size != segments(rewrite.targetId.size, cut) * 8))
        print.close();
    return print;
}

// Whether the first `original` bytes of file are the original's by its fingerprint print.
bool holdsOriginal(const platform::FileHandle &print, qint64 original, qint64 cut, const platform::FileHandle &file)
{
    QByteArray hashes, noted;
    qint64 segment = 0;
    int errnum = 0;
    return eachPiece(file, original, &errnum, [&](const char *data, qint64 at, qint64 n) {
        hashes.clear();
        hashSegments(data, at, n, original, cut, &hashes);
        noted.resize(hashes.size());
        const bool same = readExactly(print, segment * 8, &noted, noted.size(), &errnum) && noted == hashes;
        segment += hashes.size() / 8;
        return same;
    });
}

enum class Held { Original, Edited, Neither };

// What file holds, told from a rewrite's journal alone: edited's bytes (its size and hash), the
// original's (its fingerprint, print) or neither.
Held heldBy(const RewriteRecord &rewrite, const platform::FileHandle &print, const platform::FileHandle &file)
{
    platform::FileStatus status;
    int errnum = 0;
    if (!platform::fileStatus(file, &status, &errnum))
        return Held::Neither;
    if (!rewrite.print.isEmpty() && status.size == rewrite.editedId.size && hashOf(file, status.size) == rewrite.editedHash)
        return Held::Edited;
    if (print.isValid() && status.size == rewrite.targetId.size
        && holdsOriginal(print, status.size, rewrite.editedId.size, file))
        return Held::Original;
    return Held::Neither;
}

// The sweep found no edited copy: true when the rewrite was finished (the copy goes only once
// target is whole), or when nothing can finish it any more: its folder is another than the one
// journaled (restored from a backup, or brought back without its hidden files) with a regular
// file at target's name. The journal is then settled with a line that says what each name of
// the file there holds: target's, its other names (hard links) and any other file in the folder
// that holds the original or the edited version. False (error set) while target's folder is
// not there to tell: missing, or without a file at target's name (an empty mount point, or a
// folder made in its place).
bool copyGone(const RewriteRecord &rewrite, QString *error)
{
    int errnum = 0;
    platform::FileIdentity now;
    const QString folder = QFileInfo(rewrite.target).absolutePath();
    if (!platform::identityOf(folder, &now, &errnum)) {
        *error = failure(errnum, folder);
        return false;
    }
    if (rewrite.folder ? platform::sameFile(now, *rewrite.folder)
                       : now.folder && now.device == rewrite.targetId.device)
        return true;
    platform::FileIdentity file;
    std::filesystem::file_type type;
    if (!openRegular(rewrite.target, &file, &type).isValid()) {
        *error = QStringLiteral("The file's folder is not the one journaled: ") + folder;
        return false;
    }
    const platform::FileHandle print = openPrint(rewrite, rewrite.editedId.size);
    QStringList said;
    for (const QString &place : placesOf(rewrite)) {
        platform::FileIdentity id;
        const platform::FileHandle name = openRegular(place, &id, &type);
        if (!name.isValid())
            continue;
        const Held held = heldBy(rewrite, print, name);
        if (place != rewrite.target && !platform::sameFile(id, file) && held == Held::Neither)
            continue;
        said << place + QStringLiteral(" holds ")
                + (held == Held::Original ? QStringLiteral("the original")
                   : held == Held::Edited ? QStringLiteral("the edited version")
                                          : QStringLiteral("neither the original nor the edited version"));
    }
    qWarning().noquote() << QStringLiteral("The edited copy of a file is not in its folder any more, its rewrite is given up: ")
            + said.join(QStringLiteral("; "));
    return true;
}

} // namespace

bool finishRewrite(const RewriteRecord &rewrite, QString *error, const platform::FileIdentity *owned)
{
    QString ignored;
    if (!error)
        error = &ignored;
    int errnum = 0;
    const platform::FileHandle in = platform::openEntry(rewrite.edited, &errnum);
    platform::FileIdentity opened;
    platform::FileStatus status;
    if (!in.isValid() && errnum == ENOENT)
        return copyGone(rewrite, error);
    if (!in.isValid() || !platform::identityOf(in, &opened, &errnum) || !platform::fileStatus(in, &status, &errnum)
        || status.kind != platform::FileKind::Regular) {
        *error = failure(errnum, rewrite.edited);
        return false;
    }
    // Journaled by an earlier version, without a fingerprint: nothing proves the file's state.
    QString kept;
    if (rewrite.print.isEmpty()) {
        kept = keepRecovered(rewrite.edited, rewrite.target, error);
        if (!kept.isEmpty())
            qWarning().noquote() << QStringLiteral("A rewrite journaled by an earlier version is not finished, its edited version is kept as: ")
                    + kept;
        return !kept.isEmpty();
    }
    // Only the copy journaled is a version of the file: its bytes. Of another identity, it is in
    // a folder brought back as a copy (moved to another disk and back, or copied), whose files
    // all have new identities.
    if (status.size != rewrite.editedId.size || hashOf(in, status.size) != rewrite.editedHash) {
        qWarning().noquote() << QStringLiteral("The edited copy of a file cannot be told for the one journaled, left as it is: ")
                + rewrite.edited;
        return true;
    }
    const bool broughtBack = !platform::sameFile(rewrite.editedId, opened);
    const qint64 original = rewrite.targetId.size;
    const platform::FileHandle print = openPrint(rewrite, status.size);
    const unsigned own = rewrite.permissions;

    // The file under its name, else under another name in its folder, in a state the run can have
    // left. In a folder brought back as a copy, identities tell nothing: every regular file in
    // such a state (the copy of each name, where the links were not kept), but one that holds
    // only the original under another name (a copy the user keeps, maybe).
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
        const bool named = place == rewrite.target;
        platform::FileIdentity id;
        std::filesystem::file_type type;
        const platform::FileHandle file = openRegular(place, &id, &type);
        if (!file.isValid()) {
            nameTaken = nameTaken || (named && type != std::filesystem::file_type::not_found);
            continue;
        }
        if (!broughtBack && !platform::sameFile(rewrite.targetId, id))
            continue;
        const State state = stateOf(in, status.size, print, original, rewrite.copied, file);
        if (state != State::Other && (named || !broughtBack || state != State::Original)) {
            found.append({place, id, state});
            if (!broughtBack)
                break; // every name of the file
        } else if (named || !broughtBack) {
            changed << place; // its bits too are as the writes since left them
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
        kept = keepRecovered(rewrite.edited, rewrite.target, error);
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

    // Each is written (or, whole, only synced) and on the disk before the copy goes.
    for (const auto &[path, id, state] : std::as_const(found)) {
        platform::FileHandle out = state == State::Whole ? platform::openEntry(path, &errnum)
                                                         : openWritable(path, id, &errnum);
        platform::FileIdentity now;
        if (out.isValid() && (!platform::identityOf(out, &now, &errnum) || !platform::sameFile(now, id))) {
            errnum = ESTALE; // another file took the name meanwhile
            out.close();
        }
        const auto back = qScopeGuard([&] { giveBack(out, own); });
        if (out.isValid() && !(owned && platform::sameFile(*owned, id)) && !lockForRewrite(out, path, error))
            return false;
        if (!out.isValid()
            || (state != State::Whole
                && (!platform::seekToStart(in, &errnum) || !rewriteFrom(in, out, status.size, [](qint64) {}, &errnum)))
            || !platform::syncHandle(out, &errnum)) {
            *error = failure(errnum, path);
            return false;
        }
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

bool FileEdit::begin(const QString &target, const TaskControl &control, QString *error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    path = target;
    file.close();
    const auto refuse = [&](const QString &why) {
        *error = why;
        file.close();
        return false;
    };
    int errnum = 0;
    platform::FileIdentity identity, named;
    // The file's lock, taken on the file its name holds once taken: one replaced by a rename
    // meanwhile (another edit's result) is taken anew.
    for (bool waited = false;; file.close()) {
        platform::FileStatus status;
        file = platform::openEntry(target, &errnum);
        if (!file.isValid() || !platform::fileStatus(file, &status, &errnum) || !platform::identityOf(file, &identity, &errnum))
            return refuse(failure(errnum, target));
        if (status.kind != platform::FileKind::Regular)
            return refuse(QStringLiteral("Not a regular file: ") + target);
        if (platform::lockFile(file, &errnum)) {
            if (platform::identityOf(target, &named, &errnum) && platform::sameFile(named, identity))
                break;
            continue;
        }
        if (errnum != EWOULDBLOCK)
            return refuse(failure(errnum, target));
        if (!waited)
            qInfo().noquote() << QStringLiteral("Waiting for another edit of the file: ") + target;
        waited = true;
        if (control.cancelled())
            return refuse(QStringLiteral("Cancelled while another edit of the file ran: ") + target);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Rewrites of this file that failed half-way in this process are finished first, then those
    // that runs which are gone left; a running one's refuses the edit.
    QStringList sources;
    {
        QMutexLocker lock(&waitingLock);
        sources = waiting.values();
    }
    for (const QString &edited : std::as_const(sources)) {
        if (const std::optional<RewriteRecord> rewrite = journaledRewrite(edited)) {
            if (!platform::sameFile(rewrite->targetId, identity))
                continue;
            if (!finishRewrite(*rewrite, error, &identity))
                return refuse(*error);
            keepTemp(edited);
            settleTemp(edited);
        }
        QMutexLocker lock(&waitingLock);
        waiting.remove(edited);
    }
    if (!settleRewritesOf(target, identity, error))
        return refuse(*error);
    // What the edit reads, as it is once those are finished.
    if (!platform::identityOf(file, &read, &errnum))
        return refuse(failure(errnum, target));
    reached(RewriteStep::Owned);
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
