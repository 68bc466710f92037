#include "core/leftovers.h"
#include "core/files.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "platform/process.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

QMutex journalLock;
QFile journal;           // this process's, opened on first use
QSet<QString> unsettled; // noted and not yet settled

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

void writeLine(char sign, const QString &path)
{
    journal.write(sign + QFile::encodeName(path).toPercentEncoding() + '\n');
}

// The paths a journal still lists, in the order they were noted.
QStringList unsettledIn(const QString &journalPath)
{
    QFile f(journalPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList order;
    QSet<QString> open;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.size() < 2)
            continue;
        const QString path = QFile::decodeName(QByteArray::fromPercentEncoding(line.mid(1)));
        if (!QDir::isAbsolutePath(path))
            continue;
        if (line.at(0) == '+') {
            open.insert(path);
            order << path;
        } else if (line.at(0) == '-') {
            open.remove(path);
        }
    }
    QStringList left;
    for (const QString &path : std::as_const(order))
        if (open.remove(path))
            left << path;
    return left;
}

fs::file_type typeOf(const QString &path)
{
    std::error_code ec;
    return fs::symlink_status(platform::fsPath(path), ec).type();
}

// Files (and links) first; then folders, deepest first: a hidden one of ours whole, any other
// (a result folder a run made) only when nothing else was put there.
void removeListed(const QStringList &paths)
{
    QStringList folders;
    for (const QString &path : paths) {
        const fs::file_type type = typeOf(path);
        if (type == fs::file_type::directory)
            folders << path;
        else if (type != fs::file_type::not_found && type != fs::file_type::none)
            QFile::remove(path);
    }
    std::sort(folders.begin(), folders.end(), std::greater<>());
    for (const QString &folder : std::as_const(folders)) {
        if (QFileInfo(folder).fileName().startsWith(QLatin1String(".qo-")))
            rmDir(folder);
        else
            QDir().rmdir(folder);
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
    if (!journal.isOpen()) {
        const QString folder = runFolder();
        if (folder.isEmpty())
            return;
        journal.setFileName(journalOf(folder));
        if (!journal.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return;
    }
    writeLine('+', p);
    unsettled.insert(p);
}

void settleTemp(const QString &path)
{
    const QString p = absolute(path);
    QMutexLocker lock(&journalLock);
    if (!unsettled.remove(p))
        return;
    // Nothing open any more: the journal starts afresh rather than growing with every result.
    if (unsettled.isEmpty())
        journal.resize(0);
    else
        writeLine('-', p);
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
        removeListed(unsettledIn(journalOf(folder)));
        rmDir(folder);
        ++swept;
    }
    return swept;
}

void removeRunFolder()
{
    QMutexLocker lock(&journalLock);
    journal.close();
    unsettled.clear();
    const QString folder = ownFolder();
    if (QFileInfo(folder).isDir())
        rmDir(folder);
}
