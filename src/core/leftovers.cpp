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
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>

namespace fs = std::filesystem;

namespace {

QMutex journalLock;
QFile journal;           // this process's, opened on first use
QSet<QString> unsettled; // noted and not yet settled
QSet<QString> rewrites;  // sources of rewrites begun and not yet settled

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
//   R<edited> <target> <identity of target>   a rewrite of target from edited has begun
//   -<path>                 settled: put in place or removed
// An identity is "<device> <inode> <birth ns> <modified ns> <size> <f|d>".
QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path).toPercentEncoding();
}

QString decoded(const QByteArray &field)
{
    return QFile::decodeName(QByteArray::fromPercentEncoding(field));
}

QByteArray identityText(const platform::FileIdentity &id)
{
    return QByteArray::number(id.device) + ' ' + QByteArray::number(id.inode) + ' ' + QByteArray::number(id.birthNs)
        + ' ' + QByteArray::number(id.modifiedNs) + ' ' + QByteArray::number(id.size) + ' ' + (id.folder ? 'd' : 'f');
}

std::optional<platform::FileIdentity> identityFrom(const QList<QByteArray> &fields, qsizetype first)
{
    if (fields.size() != first + 6)
        return std::nullopt;
    platform::FileIdentity id;
    bool ok[5];
    id.device = fields[first].toULongLong(&ok[0]);
    id.inode = fields[first + 1].toULongLong(&ok[1]);
    id.birthNs = fields[first + 2].toLongLong(&ok[2]);
    id.modifiedNs = fields[first + 3].toLongLong(&ok[3]);
    id.size = fields[first + 4].toLongLong(&ok[4]);
    id.folder = fields[first + 5] == "d";
    if (!std::all_of(std::begin(ok), std::end(ok), [](bool b) { return b; }))
        return std::nullopt;
    return id;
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

bool writeLine(const QByteArray &line)
{
    return journal.write(line + '\n') == line.size() + 1;
}

// What a journal still lists, in the order it was noted.
struct Listed
{
    QString path;
    std::optional<platform::FileIdentity> made; // made under its final name
    std::optional<std::pair<QString, platform::FileIdentity>> rewrite; // target and its identity
    bool open = true;
};

QList<Listed> unsettledIn(const QString &journalPath)
{
    QFile f(journalPath);
    if (!f.open(QIODevice::ReadOnly))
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
        const QByteArray line = f.readLine().trimmed();
        if (line.size() < 2)
            continue;
        const QList<QByteArray> fields = line.mid(1).split(' ');
        const QString path = decoded(fields[0]);
        if (!QDir::isAbsolutePath(path))
            continue;
        switch (line.at(0)) {
        case '+':
            entry(path).made = identityFrom(fields, 1);
            break;
        case 'R':
            if (const auto id = identityFrom(fields, 2); id && fields.size() > 1 && QDir::isAbsolutePath(decoded(fields[1])))
                entry(path).rewrite = std::make_pair(decoded(fields[1]), *id);
            break;
        case '-':
            if (const auto at = openAt.constFind(path); at != openAt.cend()) {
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

bool hidden(const QString &path)
{
    return QFileInfo(path).fileName().startsWith(QLatin1String(".qo-"));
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

bool noteRewrite(const QString &edited, const QString &target, const platform::FileIdentity &identity)
{
    const QString p = absolute(edited);
    QMutexLocker lock(&journalLock);
    if (!openJournal() || !writeLine('R' + encoded(p) + ' ' + encoded(absolute(target)) + ' ' + identityText(identity))
        || !platform::syncFile(journal.handle()))
        return false;
    unsettled.insert(p);
    rewrites.insert(p);
    return true;
}

bool rewriteSource(const QString &path)
{
    QMutexLocker lock(&journalLock);
    return rewrites.contains(absolute(path));
}

void settleTemp(const QString &path)
{
    const QString p = absolute(path);
    QMutexLocker lock(&journalLock);
    rewrites.remove(p);
    if (!unsettled.remove(p))
        return;
    // Nothing open any more: the journal starts afresh rather than growing with every result.
    if (unsettled.isEmpty())
        journal.resize(0);
    else
        writeLine('-' + encoded(p));
}

int sweepLeftovers()
{
    const QString root = rootFolder();
    const QString own = platform::processIdentity();
    int swept = 0;
    const QStringList names = QDir(root).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (name == own || platform::processRunning(name))
            continue;
        const QString folder = QDir(root).filePath(name);
        const QList<Listed> listed = unsettledIn(journalOf(folder));
        // Rewrites first: their edited copies are the only whole versions of their files.
        bool finished = true;
        for (const Listed &entry : listed) {
            if (!entry.rewrite)
                continue;
            QString error;
            if (!finishRewrite(entry.path, entry.rewrite->first, entry.rewrite->second, &error)) {
                qWarning().noquote() << QStringLiteral("Cannot finish the rewrite of a file, tried again at the next start: ") + error;
                finished = false;
            }
        }
        QList<Listed> rest;
        for (const Listed &entry : listed)
            if (!entry.rewrite)
                rest << entry;
        removeListed(rest);
        if (finished)
            rmDir(folder);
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
