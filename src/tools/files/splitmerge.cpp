#include "tools/files/splitmerge.h"

#include "core/output.h"
#include "core/text.h"
#include "platform/filehandle.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <memory>

namespace misc {

namespace {

// fileName + number ("a.bin" + ".part1") within 255 bytes: the stem gives way first, so the
// merge gets the extension back; an extension that leaves no room for any of the stem is cut
// like the rest of the name.
QString fitPartName(const QString &fileName, const QString &number)
{
    const QString tail = fileSuffix(fileName) + number;
    if (const QString name = fitFileName(fileStem(fileName), tail); name.size() > tail.size())
        return name;
    return fitFileName(fileName, number);
}

} // namespace

QString partName(const QString &fileName, qint64 n, qint64 count)
{
    const int padLen = count > 0 ? int(QString::number(count).size()) : 1;
    return fitPartName(fileName, QStringLiteral(".part") + QString::number(n).rightJustified(padLen, u'0'));
}

QString mergedName(const QString &firstPart)
{
    const QFileInfo part(firstPart);
    const QString name = part.fileName();
    // The folder a split made is named after the whole file: its name when the part's is cut.
    const QString folder = part.absoluteDir().dirName();
    if (folder != fileStem(name) && fitPartName(folder, fileSuffix(name)) == name)
        return folder;
    return fileStem(name);
}

namespace {

// Largest piece copied at once; progress is reported between pieces.
constexpr qint64 COPY_PIECE = 8 << 20;

void checkPartSize(qint64 partSize)
{
    if (partSize < 1)
        throw ValueError(QStringLiteral("Part size must be at least 1 byte: %1").arg(partSize));
}

// Cuts the opened input into parts inside the folder outPath (created when missing), then
// reports 100. On failure the parts written and the folders created are removed.
//
// Every piece copied is handed to the disk at once (startWriteBack), and a part is synced and
// named only once the next one is copied: the disk writes one part back while the next is
// copied, and no part gets its name before its data is on the disk.
void splitOpened(InFile &in, const QString &outPath, qint64 partSize, const ProgressCallback &func,
                 const TaskControl &control)
{
    const qint64 fileSize = in.size();
    DirCreation folder(outPath);
    const qint64 count = (fileSize + partSize - 1) / partSize;
    const QString fileName = QFileInfo(in.path()).fileName();
    QStringList parts;
    std::unique_ptr<OutputFile> unnamed; // copied, not yet synced and named
    // Held as unfinished until the whole split is done: a cut-off set must not outlive the run.
    auto name = [&parts](std::unique_ptr<OutputFile> part) {
        if (!part->commitHeld())
            throwOutputError(*part);
        parts.append(part->path());
    };
    try {
        qint64 bytesProcessed = 0;
        Throttle throttle(0.3);
        for (qint64 partNum = 1; bytesProcessed < fileSize; ++partNum) {
            auto part = std::make_unique<OutputFile>(QDir(outPath).filePath(partName(fileName, partNum, count)));
            openOutput(*part);
            qint64 written = 0;
            bool ended = false;
            while (written < partSize) {
                checkCancelled(control, in.path());
                const qint64 n = in.copyTo(*part, std::min(COPY_PIECE, partSize - written));
                if (n == 0) {
                    ended = true;
                    break;
                }
                platform::startWriteBack(part->handle(), written, n);
                written += n;
                bytesProcessed += n;
                if (func && throttle.due())
                    func(percentOf(quint64(bytesProcessed), quint64(fileSize)));
            }
            if (unnamed)
                name(std::move(unnamed));
            unnamed = std::move(part);
            if (ended)
                break;
        }
        if (unnamed)
            name(std::move(unnamed));
        // Parts of a file that grew meanwhile would not join into the file.
        char more;
        in.read(&more, 1);
    } catch (...) {
        unnamed.reset();
        for (const QString &part : std::as_const(parts))
            discardTemp(part);
        folder.rollback();
        throw;
    }
    // Quitting still removes the parts while the last report runs.
    if (func)
        func(100);
    for (const QString &part : std::as_const(parts))
        keepTemp(part);
}

} // namespace

bool splitFile(const QString &inFile, const QString &outPath, qint64 partSize,
               const ProgressCallback &func, const TaskControl &control)
{
    checkPartSize(partSize);
    InFile in(inFile, QStringLiteral("split"));
    splitOpened(in, outPath, partSize, func, control);
    return true;
}

QString splitFileToNewFolder(const QString &inFile, const QString &outputDir, qint64 partSize,
                             const ProgressCallback &func, const TaskControl &control)
{
    checkPartSize(partSize);
    InFile in(inFile, QStringLiteral("split"));
    DirCreation parents(outputDir);
    const QString wished = QDir(outputDir).filePath(QFileInfo(inFile).fileName());
    const NameClaim folder(claimDirName(wished));
    try {
        if (folder.isEmpty())
            throw OSError(QStringLiteral("Cannot create folder: %1").arg(wished));
        if (!holdTemp(folder.path()))
            throw OSError(QStringLiteral("The program is quitting: %1").arg(folder.path()));
        splitOpened(in, folder.path(), partSize, func, control);
    } catch (...) {
        if (!folder.isEmpty()) {
            keepTemp(folder.path());
            QDir().rmdir(folder.path());
        }
        parents.rollback();
        throw;
    }
    keepTemp(folder.path());
    return folder.path();
}

bool mergeFile(const QStringList &inFiles, const QString &outFile, const ProgressCallback &func,
               const TaskControl &control, QString *placed)
{
    // Every input is checked and measured before the output exists.
    QList<qint64> sizes;
    quint64 totalSize = 0;
    for (const QString &path : inFiles) {
        const InFile in(path, QStringLiteral("merged"));
        sizes.append(in.size());
        totalSize += quint64(in.size());
    }
    quint64 bytesProcessed = 0;
    Throttle throttle(0.3);
    OutputFile out(outFile, namingOf(placed));
    openOutput(out);
    for (qsizetype i = 0; i < inFiles.size(); ++i) {
        InFile in(inFiles[i], QStringLiteral("merged"));
        if (in.size() != sizes[i])
            in.throwChanged();
        for (;;) {
            checkCancelled(control, in.path());
            const qint64 n = in.copyTo(out, COPY_PIECE);
            if (n == 0)
                break;
            // Written back while the rest is copied: the sync before naming finds little to do.
            platform::startWriteBack(out.handle(), qint64(bytesProcessed), n);
            bytesProcessed += quint64(n);
            if (func && throttle.due())
                func(percentOf(bytesProcessed, totalSize));
        }
    }
    commitOutput(out, placed);
    if (func)
        func(100);
    return true;
}

} // namespace misc
