#include "core/output.h"
#include "core/text.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

namespace fs = std::filesystem;

namespace {

// Whether anything (a dangling link too) exists at path; nullopt when the test itself fails.
std::optional<bool> entryExists(const QString &path)
{
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(platform::fsPath(path), ec);
    if (!ec)
        return st.type() != fs::file_type::not_found;
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory
        || ec == std::errc::too_many_symbolic_link_levels)
        return false;
    return std::nullopt;
}

} // namespace

namespace {

QMutex claimLock;
QSet<QString> claims;

QString claimKey(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Splits a normalised path into its folder part ("" when none) and its name.
std::pair<QString, QString> splitName(const QString &normal)
{
    const qsizetype slash = normal.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {QString(), normal};
    return {normal.left(slash + 1), normal.mid(slash + 1)};
}

QString fileCandidate(const QString &normal, qint64 n)
{
    if (n == 0)
        return normal;
    const auto [folder, name] = splitName(normal);
    return folder + fileStem(name) + QStringLiteral(" - ") + QString::number(n) + fileSuffix(name);
}

QString dirCandidate(const QString &normal, qint64 n)
{
    return n == 0 ? normal : normal + QStringLiteral(" - ") + QString::number(n);
}

// First candidate that exists nowhere (and, when `claim` is set, is not claimed; it is then
// claimed under the registry's lock). "" when a test fails.
template <typename Candidate>
QString firstFree(const QString &wished, Candidate candidate, bool claim)
{
    const QString normal = pyNormPath(wished);
    QMutexLocker lock(claim ? &claimLock : nullptr);
    for (qint64 n = 0;; ++n) {
        const QString c = candidate(normal, n);
        if (claim && claims.contains(claimKey(c)))
            continue;
        const std::optional<bool> exists = entryExists(c);
        if (!exists)
            return {};
        if (!*exists) {
            if (claim)
                claims.insert(claimKey(c));
            return c;
        }
    }
}

} // namespace

QString genUniqueFileName(const QString &filePath)
{
    return firstFree(filePath, fileCandidate, false);
}

QString genUniquePath(const QString &path)
{
    return firstFree(path, dirCandidate, false);
}

QString claimFileName(const QString &filePath)
{
    return firstFree(filePath, fileCandidate, true);
}

QString claimDirName(const QString &path)
{
    const QString normal = pyNormPath(path);
    for (qint64 start = 0;;) {
        QString dir;
        {
            QMutexLocker lock(&claimLock);
            for (qint64 n = start;; ++n) {
                const QString c = dirCandidate(normal, n);
                if (claims.contains(claimKey(c)))
                    continue;
                const std::optional<bool> exists = entryExists(c);
                if (!exists)
                    return {};
                if (!*exists) {
                    claims.insert(claimKey(c));
                    dir = c;
                    start = n + 1;
                    break;
                }
            }
        }
        // mkdir is exclusive: when another process took the name meanwhile, go on counting.
        std::error_code ec;
        if (fs::create_directory(platform::fsPath(dir), ec))
            return dir;
        releaseName(dir);
        if (ec && ec != std::errc::file_exists)
            return {};
    }
}

void releaseName(const QString &path)
{
    QMutexLocker lock(&claimLock);
    claims.remove(claimKey(path));
}

bool isClaimed(const QString &path)
{
    QMutexLocker lock(&claimLock);
    return claims.contains(claimKey(path));
}

namespace {
// Temporary results not yet moved into place or discarded; removed when the program quits.
QMutex tempLock;
QSet<QString> liveTemps;
bool tempsClosed = false; // the program is quitting: no new result is started
} // namespace

QString tempPathFor(const QString &finalPath)
{
    const QFileInfo fi(finalPath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QStringLiteral(".qo-%1-%2")
                                 .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
                                 .arg(fi.fileName());
        QFile f(fi.dir().filePath(name));
        if (openHeld(f, QIODevice::WriteOnly | QIODevice::NewOnly))
            return f.fileName();
        if (!f.isOpen() && f.error() == QFileDevice::NoError)
            return {}; // quitting
        if (f.exists())
            continue;
        return {};
    }
    return {};
}

bool commitFile(const QString &tmp, const QString &finalPath, QString *error)
{
    const bool done = platform::renameNoReplace(tmp, finalPath, error);
    if (done) {
        QMutexLocker lock(&tempLock);
        liveTemps.remove(tmp);
    }
    return done;
}

bool openHeld(QFile &file, QIODevice::OpenMode mode)
{
    // Under the lock: a file is either created before the exit step removes it, or not at all.
    QMutexLocker lock(&tempLock);
    if (tempsClosed || !file.open(mode))
        return false;
    liveTemps.insert(file.fileName());
    return true;
}

bool holdTemp(const QString &path)
{
    QMutexLocker lock(&tempLock);
    if (tempsClosed) {
        if (QFileInfo(path).isDir())
            QDir().rmdir(path);
        else
            QFile::remove(path);
        return false;
    }
    liveTemps.insert(path);
    return true;
}

void keepTemp(const QString &path)
{
    QMutexLocker lock(&tempLock);
    liveTemps.remove(path);
}

void discardTemp(const QString &tmp)
{
    QFile::remove(tmp);
    keepTemp(tmp);
}

void removeTempFiles()
{
    QMutexLocker lock(&tempLock);
    QStringList folders;
    for (const QString &path : std::as_const(liveTemps)) {
        const QFileInfo info(path);
        if (info.isDir() && !info.isSymLink())
            folders << path;
        else
            QFile::remove(path);
    }
    // Deepest first, and only when nothing else was put there.
    std::sort(folders.begin(), folders.end(), std::greater<>());
    for (const QString &folder : std::as_const(folders))
        QDir().rmdir(folder);
    liveTemps.clear();
    tempsClosed = true;
}

void reopenTempFiles()
{
    QMutexLocker lock(&tempLock);
    tempsClosed = false;
}
