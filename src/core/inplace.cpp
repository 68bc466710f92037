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
#include <QtEndian>

#include <xxhash.h>

#include <algorithm>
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

// Writes the fingerprint of the `size` bytes of file (see segmentEnd) to print and syncs it.
bool fingerprint(const platform::FileHandle &file, qint64 size, qint64 cut, const platform::FileHandle &print,
                 int *errnum)
{
    QByteArray data(COPY_PIECE, Qt::Uninitialized), hashes;
    for (qint64 at = 0; at < size; at += COPY_PIECE) {
        const qint64 n = std::min(COPY_PIECE, size - at);
        if (!readExactly(file, at, &data, n, errnum))
            return false;
        hashSegments(data.constData(), at, n, size, cut, &hashes);
        if (hashes.size() >= (1 << 16) || at + n >= size) {
            if (!platform::writeAll(print, hashes.constData(), hashes.size(), errnum))
                return false;
            hashes.clear();
        }
    }
    return platform::syncHandle(print, errnum);
}

// The hash (XXH3) of the first `size` bytes of file.
std::optional<quint64> hashOf(const platform::FileHandle &file, qint64 size)
{
    const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), XXH3_freeState);
    QByteArray data(COPY_PIECE, Qt::Uninitialized);
    int errnum = 0;
    if (!state || XXH3_64bits_reset(state.get()) != XXH_OK)
        return std::nullopt;
    for (qint64 at = 0; at < size; at += COPY_PIECE) {
        const qint64 n = std::min(COPY_PIECE, size - at);
        if (!readExactly(file, at, &data, n, &errnum) || XXH3_64bits_update(state.get(), data.constData(), size_t(n)) != XXH_OK)
            return std::nullopt;
    }
    return XXH3_64bits_digest(state.get());
}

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

// A rewritten file's own bits back: the set-user/group-ID bits the kernel cleared at a write
// (by its owner, not root), and the owner's write bit a run killed meanwhile had lent.
void giveBack(const platform::FileHandle &file, unsigned own)
{
    platform::FileStatus status;
    int errnum = 0;
    if (platform::fileStatus(file, &status, &errnum) && status.permissions != own
        && (status.permissions & ~own & ~OWNER_WRITE) == 0 && (own & ~status.permissions & ~06000u) == 0)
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
    Writable writable;
    const platform::FileHandle out = writable.open(target, identity, &errnum);
    if (!out.isValid())
        return notBegun(failure(errnum, target));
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
    giveBack(out, own.permissions);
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

} // namespace

bool finishRewrite(const RewriteRecord &rewrite, QString *error)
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
    const platform::FileHandle in = platform::openEntry(rewrite.edited, &errnum);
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
    // Only the copy journaled is a version of the file: its bytes (an earlier version's lines: its
    // size and time). Of another identity, it is in a folder brought back as a copy (where the
    // folder's inode number may even be the same again).
    const auto &editedId = rewrite.editedId;
    bool ours = editedId && status.kind == platform::FileKind::Regular && status.size == editedId->size
        && (rewrite.print.isEmpty() ? opened.modifiedNs == editedId->modifiedNs
                                    : hashOf(in, status.size) == rewrite.editedHash);
    if (ours && !platform::sameFile(*editedId, opened)) {
        ours = rewrite.folder.has_value();
        copied = true;
    }
    if (!ours) {
        if (copied && rewrite.folder) {
            *error = notBack;
            return false;
        }
        qWarning().noquote() << QStringLiteral("The edited copy of a file cannot be told for the one journaled, left as it is: ")
                + rewrite.edited;
        return true;
    }
    // The original's fingerprint, whole (a missing or torn one proves nothing).
    const qint64 original = rewrite.targetId.size;
    platform::FileHandle print;
    if (!rewrite.print.isEmpty()) {
        print = platform::openEntry(rewrite.print, &errnum);
        platform::FileStatus whole;
        if (print.isValid()
            && (!platform::fileStatus(print, &whole, &errnum) || whole.kind != platform::FileKind::Regular
                || whole.size != segments(original, status.size) * 8))
            print.close();
    }
    const unsigned own = rewrite.permissions.value_or(status.permissions);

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
        // Nothing but a regular file is opened (a device may act on an open).
        std::error_code ec;
        const auto type = std::filesystem::symlink_status(platform::fsPath(place), ec).type();
        const platform::FileHandle file = type == std::filesystem::file_type::regular
            ? platform::openEntry(place, &errnum) : platform::FileHandle();
        platform::FileStatus kind;
        platform::FileIdentity id;
        if (!file.isValid() || !platform::fileStatus(file, &kind, &errnum) || kind.kind != platform::FileKind::Regular
            || !platform::identityOf(file, &id, &errnum)) {
            nameTaken = nameTaken || (named && type != std::filesystem::file_type::not_found);
            continue;
        }
        if (!copied && !platform::sameFile(rewrite.targetId, id))
            continue;
        const State state = stateOf(in, status.size, print, original, rewrite.copied, file);
        if (state != State::Other && (named || !copied || state != State::Original)) {
            found.append({place, id, state});
            if (!copied)
                break; // every name of the file
        } else if (named || !copied) {
            changed << place;
            giveBack(file, own);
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

    // Each is written (or, whole, only synced) and on the disk before the copy goes.
    for (const Found &file : std::as_const(found)) {
        Writable writable;
        platform::FileHandle out = file.state == State::Whole ? platform::openEntry(file.path, &errnum)
                                                              : writable.open(file.path, file.id, &errnum);
        platform::FileIdentity id;
        if (out.isValid() && (!platform::identityOf(out, &id, &errnum) || !platform::sameFile(id, file.id))) {
            errnum = ESTALE; // another file took the name meanwhile
            out.close();
        }
        if (!out.isValid()
            || (file.state != State::Whole
                && (!platform::seekToStart(in, &errnum) || !rewriteFrom(in, out, status.size, [](qint64) {}, &errnum)))
            || !platform::syncHandle(out, &errnum)) {
            *error = failure(errnum, file.path);
            return false;
        }
        giveBack(out, own);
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
    QString ignored;
    if (!error)
        error = &ignored;
    platform::FileIdentity identity;
    int errnum = 0;
    if (!platform::identityOf(target, &identity, &errnum))
        return true; // nothing there to edit (the edit fails on its own)
    QStringList sources;
    {
        QMutexLocker lock(&waitingLock);
        sources = waiting.values();
    }
    for (const QString &edited : std::as_const(sources)) {
        if (const std::optional<RewriteRecord> rewrite = journaledRewrite(edited)) {
            if (!platform::sameFile(rewrite->targetId, identity))
                continue;
            if (!finishRewrite(*rewrite, error))
                return false;
            keepTemp(edited);
            settleTemp(edited);
        }
        QMutexLocker lock(&waitingLock);
        waiting.remove(edited);
    }
    // Those of runs that are gone, or a running one's: the edit waits for it.
    return settleRewritesOf(target, identity, error);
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
