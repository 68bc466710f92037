#include "core/output.h"
#include "core/files.h"
#include "core/leftovers.h"
#include "core/log.h"
#include "core/text.h"
#include "platform/platform.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <cerrno>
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

// The longest file name the file systems take, in bytes.
constexpr qsizetype NAME_BYTES = 255;

QString fileCandidate(const QString &normal, qint64 n)
{
    const auto [folder, name] = splitName(normal);
    const QString number = n == 0 ? QString() : QStringLiteral(" - ") + QString::number(n);
    if (n == 0 && name.toUtf8().size() <= NAME_BYTES)
        return normal;
    return folder + fitFileName(fileStem(name), number + fileSuffix(name));
}

QString dirCandidate(const QString &normal, qint64 n)
{
    const auto [folder, name] = splitName(normal);
    const QString number = n == 0 ? QString() : QStringLiteral(" - ") + QString::number(n);
    if (n == 0 && name.toUtf8().size() <= NAME_BYTES)
        return normal;
    return folder + fitFileName(name, number);
}

// First candidate from number `start` on that exists nowhere (and, when `claim` is set, is not
// claimed; it is then claimed under the registry's lock); *number gets its number. "" when a
// test fails.
template <typename Candidate>
QString firstFree(const QString &wished, Candidate candidate, bool claim, qint64 start = 0, qint64 *number = nullptr)
{
    const QString normal = pyNormPath(wished);
    QMutexLocker lock(claim ? &claimLock : nullptr);
    for (qint64 n = start;; ++n) {
        const QString c = candidate(normal, n);
        if (claim && claims.contains(claimKey(c)))
            continue;
        const std::optional<bool> exists = entryExists(c);
        if (!exists)
            return {};
        if (!*exists) {
            if (claim)
                claims.insert(claimKey(c));
            if (number)
                *number = n;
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
    for (qint64 start = 0;;) {
        qint64 n = 0;
        const QString dir = firstFree(path, dirCandidate, true, start, &n);
        if (dir.isEmpty())
            return {};
        // mkdir is exclusive: when another process took the name meanwhile, go on counting.
        std::error_code ec;
        if (fs::create_directory(platform::fsPath(dir), ec))
            return dir;
        releaseName(dir);
        if (ec && ec != std::errc::file_exists)
            return {};
        start = n + 1;
    }
}

QString claimNextFileName(const QString &taken)
{
    static const QRegularExpression numbered(QStringLiteral("^(.*) - ([0-9]{1,9})$"));
    const auto [folder, name] = splitName(pyNormPath(taken));
    QString base = fileStem(name);
    qint64 n = 1;
    if (const QRegularExpressionMatch m = numbered.match(base); m.hasMatch()) {
        base = m.captured(1);
        n = m.captured(2).toLongLong() + 1;
    }
    return firstFree(folder + base + fileSuffix(name), fileCandidate, true, n);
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

namespace {

// A fresh hidden name beside finalPath: ".qo-<random><extension>", short whatever finalPath's
// name; an extension too long to be a format's is left out.
QString hiddenName(const QFileInfo &finalPath)
{
    QString suffix = fileSuffix(finalPath.fileName());
    if (suffix.toUtf8().size() > 16)
        suffix.clear();
    return finalPath.dir().filePath(QStringLiteral(".qo-%1%2")
                                        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
                                        .arg(suffix));
}

// Holds path as unfinished (under tempLock); settled when kept or removed.
void addLive(const QString &path)
{
    liveTemps.insert(path);
}

void dropLive(const QString &path)
{
    if (liveTemps.remove(path))
        settleTemp(path);
}

// Creates a hidden file beside finalPath, held as unfinished. An invalid handle and *errnum on
// failure (ECANCELED once the program is quitting).
platform::FileHandle createHidden(const QString &finalPath, QString *path, int *errnum)
{
    const QFileInfo fi(finalPath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = hiddenName(fi);
        QMutexLocker lock(&tempLock);
        if (tempsClosed) {
            *errnum = ECANCELED;
            return {};
        }
        noteTemp(candidate);
        platform::FileHandle file = platform::createNewFile(candidate, errnum);
        if (file.isValid()) {
            addLive(candidate);
            *path = candidate;
            return file;
        }
        settleTemp(candidate);
        if (*errnum != EEXIST)
            return {};
    }
    return {};
}

} // namespace

QString tempPathFor(const QString &finalPath)
{
    const QFileInfo fi(finalPath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        QFile f(hiddenName(fi));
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

QString tempDirFor(const QString &finalPath)
{
    const QFileInfo fi(finalPath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString candidate = fi.dir().filePath(QStringLiteral(".qo-%1").arg(
            QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0')));
        QMutexLocker lock(&tempLock);
        if (tempsClosed)
            return {};
        noteTemp(candidate);
        std::error_code ec;
        if (fs::create_directory(platform::fsPath(candidate), ec)) {
            addLive(candidate);
            return candidate;
        }
        settleTemp(candidate);
        if (ec != std::errc::file_exists)
            return {};
    }
    return {};
}

bool commitFile(const QString &tmp, const QString &finalPath, QString *error)
{
    const bool done = platform::renameNoReplace(tmp, finalPath, error);
    if (done) {
        QMutexLocker lock(&tempLock);
        dropLive(tmp);
    }
    return done;
}

namespace {

// How often a result whose chosen name was taken by another process moves on to the next one.
constexpr int NAME_RETRIES = 100;

// Places a result with place(name, &errnum), starting at `first`. A name the program chose moves
// on to the next free " - n" name while place() finds the name taken. Answers the name used, or
// "" with *errnum set.
template <typename Place>
QString placeUnderFreeName(const QString &first, bool chosen, Place place, int *errnum)
{
    QString name = first;
    for (int attempt = 0;; ++attempt) {
        const bool done = place(name, errnum);
        // The registry's claim of a retried name is no longer needed: the name exists now, or
        // is abandoned.
        if (name != first)
            releaseName(name);
        if (done)
            return name;
        if (!chosen || *errnum != EEXIST || attempt >= NAME_RETRIES)
            return {};
        name = claimNextFileName(name);
        if (name.isEmpty())
            return {};
    }
}

} // namespace

QString commitChosenFile(const QString &tmp, const QString &finalPath, QString *error)
{
    int errnum = 0;
    const QString placed = placeUnderFreeName(
        finalPath, true,
        [&](const QString &name, int *code) { return platform::renameNoReplace(tmp, name, error, code); },
        &errnum);
    if (!placed.isEmpty()) {
        QMutexLocker lock(&tempLock);
        dropLive(tmp);
    }
    return placed;
}

bool commitResult(const QString &tmp, const QString &finalPath, QString *placed, QString *error)
{
    if (!placed)
        return commitFile(tmp, finalPath, error);
    *placed = commitChosenFile(tmp, finalPath, error);
    return !placed->isEmpty();
}

namespace {
std::atomic<bool> unnamedFiles{true};
} // namespace

void useUnnamedFiles(bool on)
{
    unnamedFiles = on;
}

OutputFile::OutputFile(QString finalPath, Naming naming) : dest(std::move(finalPath)), naming(naming) {}

OutputFile::~OutputFile()
{
    if (!committed)
        discard();
}

bool OutputFile::failWith(int errnum)
{
    errorNumber = errnum;
    // ECANCELED stands for the exit step, which refuses new results.
    const QString reason = errnum == ECANCELED ? QStringLiteral("The program is quitting") : platform::errorText(errnum);
    errorText = reason + QStringLiteral(": ") + dest;
    return false;
}

bool OutputFile::open()
{
    if (naming == Naming::Exact && entryExists(dest).value_or(false))
        return failWith(EEXIST);
    {
        QMutexLocker lock(&tempLock);
        if (tempsClosed)
            return failWith(ECANCELED);
    }
    int errnum = EOPNOTSUPP;
    if (unnamedFiles)
        file = platform::createUnnamedFile(QFileInfo(dest).absolutePath(), &errnum);
    if (file.isValid())
        return true;
    if (!platform::unnamedFilesRefused(errnum))
        return failWith(errnum);
    // This file system has no unnamed files: a hidden name beside the destination.
    file = createHidden(dest, &tmpPath, &errnum);
    if (file.isValid())
        return true;
    return failWith(errnum);
}

bool OutputFile::write(const char *data, qint64 size)
{
    int errnum = 0;
    return platform::writeAll(file, data, size, &errnum) || failWith(errnum);
}

bool OutputFile::commit()
{
    return place(false);
}

bool OutputFile::commitHeld()
{
    return place(true);
}

bool OutputFile::place(bool hold)
{
    int errnum = 0;
    if (!platform::syncHandle(file, &errnum))
        return failWith(errnum);
    platform::FileIdentity identity;
    if (hold && !platform::identityOf(file, &identity, &errnum))
        return failWith(errnum);
    if (!tmpPath.isEmpty())
        file.close();
    QString reason;
    // Under the lock: nothing is named once the program has started quitting.
    const QString placed = placeUnderFreeName(
        dest, naming == Naming::Chosen,
        [&](const QString &name, int *code) {
            QMutexLocker lock(&tempLock);
            if (tempsClosed) {
                *code = ECANCELED;
                return false;
            }
            if (hold) {
                noteMade(name, identity);
                addLive(name);
            }
            const bool named = tmpPath.isEmpty() ? platform::linkUnnamedFile(file, name, code)
                                                 : platform::renameNoReplace(tmpPath, name, &reason, code);
            if (!named && hold)
                dropLive(name);
            return named;
        },
        &errnum);
    if (!placed.isEmpty() && !tmpPath.isEmpty())
        keepTemp(std::exchange(tmpPath, {}));
    if (placed.isEmpty())
        return failWith(errnum);
    file.close();
    dest = placed;
    committed = true;
    return true;
}

void OutputFile::discard()
{
    file.close();
    if (!tmpPath.isEmpty())
        discardTemp(std::exchange(tmpPath, {}));
}

WorkFolder::WorkFolder(const QString &finalPath) : dir(tempDirFor(finalPath)) {}

WorkFolder::~WorkFolder()
{
    if (!dir.isEmpty() && !committed) {
        rmDir(dir);
        keepTemp(dir);
    }
}

QString WorkFolder::filePath(const QString &name) const
{
    return QDir(dir).filePath(name);
}

bool WorkFolder::commit(const QString &finalPath, QString *placed)
{
    const QFileInfo target(finalPath);
    if (target.isDir() && !target.isSymLink())
        QDir().rmdir(finalPath);
    QString error;
    if (!commitResult(dir, finalPath, placed, &error)) {
        qCritical().noquote() << QStringLiteral("Move result into place: ") + forLog(finalPath) + QStringLiteral(": ")
                                     + error;
        return false;
    }
    committed = true;
    return true;
}

QString writeProblem(const QString &folder, const QString &named, qint64 bytes)
{
    constexpr qint64 PROBE_BYTES = qint64(2) << 20;
    constexpr qint64 CHUNK = qint64(64) << 10;
    OutputFile probe(QDir(folder).filePath(QStringLiteral("probe")), OutputFile::Naming::Chosen);
    int errnum = 0;
    if (!probe.open()) {
        errnum = probe.error();
    } else {
        if (bytes > PROBE_BYTES && !platform::reserveSpace(probe.handle(), bytes, &errnum)
            && errnum == EOPNOTSUPP)
            errnum = 0; // no reservations here: the write alone tells
        const QByteArray chunk(CHUNK, '\0');
        for (qint64 done = 0; done < PROBE_BYTES && errnum == 0; done += CHUNK)
            if (!probe.write(chunk.constData(), CHUNK))
                errnum = probe.error();
        if (errnum == 0 && !platform::syncHandle(probe.handle(), &errnum) && errnum == 0)
            errnum = EIO;
    }
    probe.discard();
    return errnum == 0 ? QString() : platform::errorText(errnum) + QStringLiteral(": ") + named;
}

bool openHeld(QFile &file, QIODevice::OpenMode mode)
{
    // Under the lock: a file is either created before the exit step removes it, or not at all.
    QMutexLocker lock(&tempLock);
    if (tempsClosed)
        return false;
    // Journaled before it exists: a kill right after the open leaves nothing unlisted.
    noteTemp(file.fileName());
    if (!file.open(mode)) {
        settleTemp(file.fileName());
        return false;
    }
    addLive(file.fileName());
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
    platform::FileIdentity identity;
    int errnum = 0;
    if (platform::identityOf(path, &identity, &errnum))
        noteMade(path, identity);
    else
        noteTemp(path);
    addLive(path);
    return true;
}

void keepTemp(const QString &path)
{
    QMutexLocker lock(&tempLock);
    dropLive(path);
}

void discardTemp(const QString &tmp)
{
    // The source of a rewrite in place that failed half-way: the next start finishes it.
    if (rewriteSource(tmp))
        return;
    QFile::remove(tmp);
    keepTemp(tmp);
}

void removeTempFiles()
{
    QMutexLocker lock(&tempLock);
    QStringList folders;
    QSet<QString> rewriting; // the only whole versions of files rewritten in place: kept
    for (const QString &path : std::as_const(liveTemps)) {
        if (rewriteSource(path)) {
            rewriting.insert(path);
            continue;
        }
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
    for (const QString &path : std::as_const(liveTemps))
        if (!rewriting.contains(path))
            settleTemp(path);
    liveTemps = rewriting;
    tempsClosed = true;
}

void reopenTempFiles()
{
    QMutexLocker lock(&tempLock);
    tempsClosed = false;
}
