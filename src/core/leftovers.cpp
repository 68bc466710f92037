#include "core/leftovers.h"
#include "core/files.h"
#include "core/inplace.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QDebug>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>

namespace fs = std::filesystem;

namespace {

QMutex journalLock;
QFile journal;           // this process's, opened on first use
QSet<QString> unsettled; // noted and not yet settled
QHash<QString, QString> rewrites; // sources of rewrites begun and not yet settled: their fingerprints

QString rootFolder()
{
    return QDir(PROFILEPATH()).filePath(QStringLiteral("qoTemp"));
}

QString ownFolder()
{
    return QDir(rootFolder()).filePath(platform::processIdentity());
}

QString journalOf(const QString &folder)
{
    return QDir(folder).filePath(QStringLiteral("journal"));
}

QString absolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Journal lines, one path each, percent-encoded (so without blanks):
//   +<path>                 a hidden temporary, noted before it exists
//   +<path> <identity>      a path made under its final name, with what was made there
//   R<edited> <target> <identity of target> <identity of edited> <folder device> <folder inode>
//    <folder birth ns> <target's permission bits, octal> <fingerprint> <hash of edited, hex>
//                           a rewrite of target from edited has begun; the fingerprint is a file
//                           beside the journal, "journal-<n>" (lines of earlier versions end
//                           after target's identity, after edited's or after the bits)
//   P<edited> <copied>      edited's first `copied` bytes are in place (the P lines of earlier
//                           versions, with two fields more, are not read)
//   -<path>                 settled: put in place or removed
// A '+' line after an R line of the same path withdraws the rewrite (it did not begin).
// An identity is "<device> <inode> <birth ns> <modified ns> <size> <f|d>".
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path).toPercentEncoding();
}

// The bytes of a field exactly as encoded() writes it: unreserved characters and %HH only.
std::optional<QByteArray> unescaped(const QByteArray &field)
{
    auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
    QByteArray bytes;
    bytes.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field.at(i);
        if (c == '%') {
            const QByteArray pair = field.mid(i + 1, 2);
            if (pair.size() != 2 || !hex(pair[0]) || !hex(pair[1]))
                return std::nullopt;
            bytes += QByteArray::fromHex(pair);
            i += 2;
        } else if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.'
                   || c == '_' || c == '~') {
            bytes += c;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

// The path a field names: absolute and clean (no "..", "." or empty parts), without a NUL, and
// the very bytes the file system gets for it (QFile::encodeName gives them back unchanged).
std::optional<QString> pathFrom(const QByteArray &field)
{
    const std::optional<QByteArray> bytes = unescaped(field);
    if (!bytes || bytes->isEmpty() || bytes->contains('\0'))
        return std::nullopt;
    const QString path = QFile::decodeName(*bytes);
    if (QFile::encodeName(path) != *bytes || !QDir::isAbsolutePath(path) || QDir::cleanPath(path) != path)
        return std::nullopt;
    return path;
}

QByteArray identityText(const platform::FileIdentity &id)
{
    return QByteArray::number(id.device) + ' ' + QByteArray::number(id.inode) + ' ' + QByteArray::number(id.birthNs)
        + ' ' + QByteArray::number(id.modifiedNs) + ' ' + QByteArray::number(id.size) + ' ' + (id.folder ? 'd' : 'f');
}

// ASCII digits, after a '-' where one is allowed.
bool decimal(QByteArrayView field, bool sign)
{
    if (sign && field.startsWith('-'))
        field = field.sliced(1);
    return !field.isEmpty() && field.size() <= 20
        && std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The six fields of an identity from fields[first].
std::optional<platform::FileIdentity> identityFrom(const QList<QByteArray> &fields, qsizetype first)
{
    if (fields.size() < first + 6)
        return std::nullopt;
    for (qsizetype i = first; i < first + 5; ++i)
        if (!decimal(fields[i], i == first + 2 || i == first + 3))
            return std::nullopt;
    const QByteArray &kind = fields[first + 5];
    if (kind != "f" && kind != "d")
        return std::nullopt;
    platform::FileIdentity id;
    bool ok[5];
    id.device = fields[first].toULongLong(&ok[0]);
    id.inode = fields[first + 1].toULongLong(&ok[1]);
    id.birthNs = fields[first + 2].toLongLong(&ok[2]);
    id.modifiedNs = fields[first + 3].toLongLong(&ok[3]);
    id.size = fields[first + 4].toLongLong(&ok[4]);
    id.folder = kind == "d";
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }))
        return std::nullopt;
    return id;
}

// Whether the bytes the file system gets for path end in a hidden ".qo-" name of ours.
bool hidden(const QString &path)
{
    const QByteArray bytes = QFile::encodeName(path);
    const QByteArray name = bytes.mid(bytes.lastIndexOf('/') + 1);
    return !bytes.contains('\0') && name.size() > 4 && name.startsWith(".qo-");
}

// Whether edited is a hidden temporary in target's folder, as a rewrite's edited copy is.
bool besideTarget(const QString &edited, const QString &target)
{
    const QByteArray a = QFile::encodeName(edited), b = QFile::encodeName(target);
    return hidden(edited) && a != b && a.left(a.lastIndexOf('/') + 1) == b.left(b.lastIndexOf('/') + 1);
}

bool openJournal()
{
    if (journal.isOpen())
        return true;
    const QString folder = runFolder();
    if (folder.isEmpty())
        return false;
    journal.setFileName(journalOf(folder));
    return journal.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

// Whether the journal's last line may be cut short (a write that failed part way): the next
// one then starts on a line of its own, so that the reader passes over the cut one alone.
bool torn = false;

bool writeLine(const QByteArray &line)
{
    const QByteArray bytes = (torn ? QByteArray("\n") : QByteArray()) + line + '\n';
    torn = journal.write(bytes) != bytes.size();
    return !torn;
}

// What a journal still lists, in the order it was noted.
struct Listed
{
    QString path;
    std::optional<platform::FileIdentity> made; // made under its final name
    std::optional<RewriteRecord> rewrite;
    bool open = true;
};

// Target's permission bits: 1 to 4 octal digits.
std::optional<unsigned> permissionsFrom(const QByteArray &field)
{
    if (field.isEmpty() || field.size() > 4
        || !std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '7'; }))
        return std::nullopt;
    return field.toUInt(nullptr, 8);
}

// An R line's fields after the edited copy's path, in any of its forms; folder: the journal's.
std::optional<RewriteRecord> rewriteFrom(const QString &edited, const QList<QByteArray> &fields, const QString &folder)
{
    static const QRegularExpression name(QStringLiteral("^journal-[0-9]{1,9}$")), hash(QStringLiteral("^[0-9a-f]{16}$"));
    const qsizetype n = fields.size();
    const auto target = pathFrom(fields.value(1));
    const auto targetId = identityFrom(fields, 2), editedId = identityFrom(fields, 8);
    // The folder's device, inode and birth time, read as the first fields of an identity.
    const auto folderId = identityFrom(fields.mid(14, 3) << "0" << "0" << "d", 0);
    const auto bits = permissionsFrom(fields.value(17));
    if ((n != 8 && n != 14 && n != 18 && n != 20) || !target || !targetId || (n >= 14 && !editedId)
        || (n >= 18 && (!folderId || !bits))
        || (n == 20 && (!name.match(QString::fromLatin1(fields[18])).hasMatch()
                        || !hash.match(QString::fromLatin1(fields[19])).hasMatch())))
        return std::nullopt;
    RewriteRecord rewrite{edited, *target, *targetId, std::nullopt, {}, 0, {}, 0, 0};
    if (n >= 18)
        rewrite.folder = folderId;
    if (n == 20) {
        rewrite.editedId = *editedId;
        rewrite.permissions = *bits;
        rewrite.print = QDir(folder).filePath(QString::fromLatin1(fields[18]));
        rewrite.editedHash = fields[19].toULongLong(nullptr, 16);
    }
    return rewrite;
}

// A P line's fields into the rewrite it follows: a count within edited's size (one of an
// earlier form, without a fingerprint, has none).
void stateFrom(const QList<QByteArray> &fields, RewriteRecord *rewrite)
{
    bool ok = false;
    const qint64 copied = fields.size() == 2 && decimal(fields[1], false) ? fields[1].toLongLong(&ok) : 0;
    if (ok && !rewrite->print.isEmpty() && copied <= rewrite->editedId.size)
        rewrite->copied = std::max(rewrite->copied, copied);
}

// Longest line a journal holds (two paths of 4096 bytes, each byte as %HH, and two identities).
constexpr qint64 LONGEST_LINE = 32 * 1024;

// A journal opened without waiting, never through a link, and only a regular file; an invalid
// handle otherwise.
platform::FileHandle openJournalAt(const QString &path)
{
    int errnum = 0;
    platform::FileHandle file = platform::openEntry(path, &errnum);
    platform::FileStatus status;
    if (file.isValid() && (!platform::fileStatus(file, &status, &errnum) || status.kind != platform::FileKind::Regular))
        file.close();
    return file;
}

// A journal's lines, read strictly: a crash can leave it torn (cut or zero-filled lines). A line
// not ended by '\n', with a field that is not exactly as written (a control byte, a NUL,
// an unclean or relative path, a non-number) or with the wrong number of fields is ignored.
// folder: the journal's.
QList<Listed> unsettledIn(const platform::FileHandle &handle, const QString &folder)
{
    QFile f;
    if (!handle.isValid() || !f.open(handle.fd(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return {};
    QList<Listed> order;
    QHash<QString, qsizetype> openAt;
    auto entry = [&](const QString &path) -> Listed & {
        if (const auto at = openAt.constFind(path); at != openAt.cend())
            return order[*at];
        openAt.insert(path, order.size());
        order.append(Listed{path, std::nullopt, std::nullopt, true});
        return order.last();
    };
    while (!f.atEnd()) {
        QByteArray line = f.readLine(LONGEST_LINE);
        if (!line.endsWith('\n')) {
            while (!f.atEnd() && !line.endsWith('\n'))
                line = f.readLine(LONGEST_LINE);
            continue;
        }
        line.chop(1);
        if (line.size() < 2)
            continue;
        const QList<QByteArray> fields = line.mid(1).split(' ');
        const std::optional<QString> path = pathFrom(fields[0]);
        if (!path)
            continue;
        switch (line.at(0)) {
        case '+':
            if (fields.size() == 1) {
                entry(*path).made.reset();
                entry(*path).rewrite.reset();
            } else if (const auto id = identityFrom(fields, 1); id && fields.size() == 7)
                entry(*path).made = id;
            break;
        case 'R':
            if (auto rewrite = rewriteFrom(*path, fields, folder))
                entry(*path).rewrite = rewrite;
            break;
        case 'P':
            if (const auto at = openAt.constFind(*path); at != openAt.cend() && order[*at].rewrite)
                stateFrom(fields, &*order[*at].rewrite);
            break;
        case '-':
            if (const auto at = openAt.constFind(*path); at != openAt.cend() && fields.size() == 1) {
                order[*at].open = false;
                openAt.erase(at);
            }
            break;
        default:
            break;
        }
    }
    QList<Listed> left;
    for (const Listed &listed : std::as_const(order))
        if (listed.open)
            left << listed;
    return left;
}

fs::file_type typeOf(const QString &path)
{
    std::error_code ec;
    return fs::symlink_status(platform::fsPath(path), ec).type();
}

// Whether the entry at path is still the one made there: the same file (device, inode, birth
// time) and, for a file, not written since (size and modification time).
bool stillMade(const QString &path, const std::optional<platform::FileIdentity> &made)
{
    platform::FileIdentity now;
    int errnum = 0;
    if (!made || !platform::identityOf(path, &now, &errnum) || !platform::sameFile(*made, now))
        return false;
    return made->folder || (now.size == made->size && now.modifiedNs == made->modifiedNs);
}

// Files (and links) first; then folders, deepest first: a hidden one of ours whole, one made
// under its final name (a result folder a run made) only when nothing else was put there. An
// entry under a final name goes only while it is still what the run made.
void removeListed(const QList<Listed> &entries)
{
    QList<const Listed *> folders;
    for (const Listed &listed : entries) {
        const fs::file_type type = typeOf(listed.path);
        if (type == fs::file_type::directory)
            folders << &listed;
        else if (type != fs::file_type::not_found && type != fs::file_type::none
                 && (hidden(listed.path) || stillMade(listed.path, listed.made)))
            QFile::remove(listed.path);
    }
    std::sort(folders.begin(), folders.end(), [](const Listed *a, const Listed *b) { return a->path > b->path; });
    for (const Listed *listed : std::as_const(folders)) {
        if (hidden(listed->path))
            rmDir(listed->path);
        else if (stillMade(listed->path, listed->made))
            QDir().rmdir(listed->path);
    }
}

} // namespace

QString runFolder()
{
    const QString folder = ownFolder();
    return QDir().mkpath(folder) ? folder : QString();
}

QString runTempTemplate(const QString &prefix)
{
    QString folder = runFolder();
    if (folder.isEmpty())
        folder = QDir::tempPath();
    return QDir(folder).filePath(prefix + QStringLiteral("-XXXXXX"));
}

void noteTemp(const QString &path)
{
    const QString p = absolute(path);
    QMutexLocker lock(&journalLock);
    if (openJournal() && writeLine('+' + encoded(p)))
        unsettled.insert(p);
}

void noteMade(const QString &path, const platform::FileIdentity &identity)
{
    const QString p = absolute(path);
    QMutexLocker lock(&journalLock);
    if (openJournal() && writeLine('+' + encoded(p) + ' ' + identityText(identity)))
        unsettled.insert(p);
}

platform::FileHandle newFingerprint(QString *path, int *errnum)
{
    static std::atomic<int> made{0};
    runFolder(); // made on first use
    for (;;) {
        *path = QDir(ownFolder()).filePath(QStringLiteral("journal-%1").arg(++made));
        platform::FileHandle file = platform::createNewFile(*path, errnum);
        if (file.isValid() || *errnum != EEXIST)
            return file;
    }
}

bool noteRewrite(const QString &edited, const QString &target, const platform::FileIdentity &identity,
                 const platform::FileIdentity &folder, unsigned permissions, const QString &print,
                 quint64 editedHash, QString *where)
{
    const QString p = absolute(edited), t = absolute(target);
    // The sweep acts only on a copy it can tell for ours: hidden beside target, with this identity.
    platform::FileIdentity copy;
    int errnum = 0;
    if (!besideTarget(p, t) || !pathFrom(encoded(p)) || !pathFrom(encoded(t))
        || !platform::identityOf(p, &copy, &errnum))
        return false;
    QMutexLocker lock(&journalLock);
    auto failed = [&] {
        if (where) {
            *where = journalOf(ownFolder());
            if (journal.error() != QFileDevice::NoError)
                *where += QStringLiteral(" (") + journal.errorString() + QLatin1Char(')');
        }
        return false;
    };
    if (!openJournal()
        || !writeLine('R' + encoded(p) + ' ' + encoded(t) + ' ' + identityText(identity) + ' ' + identityText(copy)
                      + ' ' + QByteArray::number(folder.device) + ' ' + QByteArray::number(folder.inode) + ' '
                      + QByteArray::number(folder.birthNs) + ' ' + QByteArray::number(permissions & 07777, 8) + ' '
                      + QFileInfo(print).fileName().toLatin1() + ' '
                      + QByteArray::number(editedHash, 16).rightJustified(16, '0'))
        || !platform::syncFile(journal.handle()))
        return failed();
    unsettled.insert(p);
    rewrites.insert(p, print);
    return true;
}

bool noteRewriteState(const QString &edited, qint64 copied)
{
    const QByteArray line = 'P' + encoded(absolute(edited)) + ' ' + QByteArray::number(copied);
    QMutexLocker lock(&journalLock);
    return journal.isOpen() && writeLine(line);
}

void cancelRewrite(const QString &edited)
{
    const QString p = absolute(edited);
    QMutexLocker lock(&journalLock);
    if (!rewrites.contains(p))
        return;
    QFile::remove(rewrites.take(p));
    if (journal.isOpen())
        writeLine('+' + encoded(p));
}

bool rewriteSource(const QString &path)
{
    QMutexLocker lock(&journalLock);
    return rewrites.contains(absolute(path));
}

std::optional<RewriteRecord> journaledRewrite(const QString &edited)
{
    const QString p = absolute(edited);
    QMutexLocker lock(&journalLock);
    if (!rewrites.contains(p))
        return std::nullopt;
    for (const Listed &entry : unsettledIn(openJournalAt(journalOf(ownFolder())), ownFolder()))
        if (entry.path == p && entry.rewrite)
            return entry.rewrite;
    return std::nullopt;
}

void settleTemp(const QString &path)
{
    const QString p = absolute(path);
    QMutexLocker lock(&journalLock);
    if (rewrites.contains(p))
        QFile::remove(rewrites.take(p));
    if (!unsettled.remove(p))
        return;
    // Nothing open any more: the journal starts afresh rather than growing with every result.
    if (unsettled.isEmpty())
        torn = !journal.resize(0);
    else
        writeLine('-' + encoded(p));
}

namespace {

// The journal of a process that is gone, read while this process holds its lock (so that two
// starts, or a start and an editor, never finish the same rewrite at once).
struct DeadJournal
{
    platform::FileHandle handle;
    QList<Listed> listed;
    bool locked = false;

    explicit DeadJournal(const QString &folder) : handle(openJournalAt(journalOf(folder)))
    {
        int errnum = 0;
        locked = !handle.isValid() || platform::lockFile(handle, &errnum);
        if (locked)
            listed = unsettledIn(handle, folder);
    }
};

// The folders of other processes in the root.
QStringList othersFolders()
{
    const QString own = platform::processIdentity();
    QStringList folders;
    const QDir root(rootFolder());
    for (const QString &name : root.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks))
        if (name != own)
            folders << root.filePath(name);
    return folders;
}

// Finishes a dead run's rewrite from entry; false (error set) when it must wait. owned: the file
// whose lock the caller holds.
bool finishListed(const Listed &entry, QString *error, const platform::FileIdentity *owned = nullptr)
{
    if (besideTarget(entry.path, entry.rewrite->target))
        return finishRewrite(*entry.rewrite, error, owned);
    qWarning().noquote() << QStringLiteral("A journaled rewrite names no edited copy of ours, left as it is: ") + entry.path;
    return true;
}

} // namespace

bool settleRewritesOf(const QString &target, const platform::FileIdentity &identity, QString *error)
{
    for (const QString &folder : othersFolders()) {
        // Only a journal that lists a rewrite of this file is locked.
        QList<Listed> listed = unsettledIn(openJournalAt(journalOf(folder)), folder);
        auto ofTarget = [&](const Listed &entry) {
            return entry.rewrite
                && (entry.rewrite->target == target || platform::sameFile(entry.rewrite->targetId, identity));
        };
        if (std::none_of(listed.cbegin(), listed.cend(), ofTarget))
            continue;
        if (platform::processRunning(QFileInfo(folder).fileName())) {
            *error = QStringLiteral("Another running instance of the program is rewriting the file: ") + target;
            return false;
        }
        const DeadJournal dead(folder);
        if (!dead.locked) {
            *error = QStringLiteral("Another instance of the program is finishing a rewrite of the file: ") + target;
            return false;
        }
        for (const Listed &entry : dead.listed)
            if (ofTarget(entry) && !finishListed(entry, error, &identity))
                return false;
    }
    return true;
}

int sweepLeftovers()
{
    int swept = 0;
    for (const QString &folder : othersFolders()) {
        if (platform::processRunning(QFileInfo(folder).fileName()))
            continue;
        const DeadJournal dead(folder);
        if (!dead.locked)
            continue; // another process is settling it
        // Rewrites first: their edited copies are the only whole versions of their files.
        bool finished = true;
        QList<Listed> rest;
        for (const Listed &entry : dead.listed) {
            QString error;
            if (!entry.rewrite) {
                rest << entry;
            } else if (!finishListed(entry, &error)) {
                qWarning().noquote() << QStringLiteral("Cannot finish the rewrite of a file, tried again at the next start: ") + error;
                finished = false;
            }
        }
        removeListed(rest);
        if (finished) {
            rmDir(folder);
        } else {
            // Only the journal and its fingerprints are kept for the rewrites still to finish.
            const QStringList inside
                = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
            for (const QString &entry : inside) {
                std::error_code ec;
                if (!entry.startsWith(QLatin1String("journal")))
                    fs::remove_all(platform::fsPath(QDir(folder).filePath(entry)), ec);
            }
        }
        ++swept;
    }
    return swept;
}

void removeRunFolder()
{
    QMutexLocker lock(&journalLock);
    journal.close();
    // A rewrite in place that failed half-way is finished from the journal at the next start.
    const bool rewriting = !rewrites.isEmpty();
    unsettled.clear();
    rewrites.clear();
    const QString folder = ownFolder();
    if (!rewriting && QFileInfo(folder).isDir())
        rmDir(folder);
}
