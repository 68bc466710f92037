#include "tools/files/splitmerge.h"

#include "core/output.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace misc {

QString partName(const QString &fileName, qint64 n, qint64 count)
{
    const int padLen = count > 0 ? int(QString::number(count).size()) : 1;
    return fileName + QStringLiteral(".part") + QString::number(n).rightJustified(padLen, u'0');
}

bool splitFile(const QString &inFile, const QString &outPath, qint64 partSize,
               const ProgressCallback &func)
{
    if (partSize < 1)
        throw ValueError(QStringLiteral("Part size must be at least 1 byte: %1").arg(partSize));
    const qint64 fileSize = sizeOf(inFile);
    DirCreation folder(outPath);
    const qint64 count = (fileSize + partSize - 1) / partSize;
    const QString fileName = QFileInfo(inFile).fileName();
    QStringList parts;
    try {
        qint64 bytesProcessed = 0;
        Throttle throttle(0.3);
        InFile in(inFile);
        Buffer buf(std::min(SPLIT_BUF_SIZE, partSize));
        for (qint64 partNum = 1; bytesProcessed < fileSize; ++partNum) {
            QFile part(QDir(outPath).filePath(partName(fileName, partNum, count)));
            // A cut-off set of parts must not outlive the program.
            if (!openHeld(part, QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered))
                throw OSError(QStringLiteral("%1: %2").arg(part.error() == QFileDevice::NoError
                                                               ? QStringLiteral("The program is quitting")
                                                               : part.errorString(),
                                                           part.fileName()));
            parts.append(part.fileName());
            qint64 written = 0;
            bool ended = false;
            while (written < partSize) {
                const qint64 n = in.read(buf.data.get(), std::min(buf.size, partSize - written));
                if (n == 0) {
                    ended = true;
                    break;
                }
                writeAll(part, buf.data.get(), n);
                written += n;
                bytesProcessed += n;
                if (func && throttle.due())
                    func(percentOf(quint64(bytesProcessed), quint64(fileSize)));
            }
            syncAndClose(part, part.fileName());
            if (ended)
                break;
        }
        // Parts of a file that shrank or grew meanwhile would not join into the file.
        char more;
        if (bytesProcessed != fileSize || in.read(&more, 1) != 0)
            throw OSError(QStringLiteral("The file changed while it was being split: %1").arg(inFile));
    } catch (...) {
        for (const QString &part : std::as_const(parts))
            discardTemp(part);
        folder.rollback();
        throw;
    }
    if (func)
        func(100);
    for (const QString &part : std::as_const(parts))
        keepTemp(part);
    return true;
}

QString splitFileToNewFolder(const QString &inFile, const QString &outputDir, qint64 partSize,
                             const ProgressCallback &func)
{
    if (partSize < 1)
        throw ValueError(QStringLiteral("Part size must be at least 1 byte: %1").arg(partSize));
    sizeOf(inFile);
    DirCreation parents(outputDir);
    const QString wished = QDir(outputDir).filePath(QFileInfo(inFile).fileName());
    const NameClaim folder(claimDirName(wished));
    try {
        if (folder.isEmpty())
            throw OSError(QStringLiteral("Cannot create folder: %1").arg(wished));
        if (!holdTemp(folder.path()))
            throw OSError(QStringLiteral("The program is quitting: %1").arg(folder.path()));
        splitFile(inFile, folder.path(), partSize, func);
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

bool mergeFile(const QStringList &inFiles, const QString &outFile, const ProgressCallback &func)
{
    quint64 totalSize = 0;
    for (const QString &path : inFiles)
        totalSize += quint64(sizeOf(path));
    quint64 bytesProcessed = 0;
    Throttle throttle(0.3);
    TempOutput out(outFile);
    Buffer buf(SPLIT_BUF_SIZE);
    for (const QString &path : inFiles) {
        InFile in(path);
        for (;;) {
            const qint64 n = in.read(buf.data.get(), buf.size);
            if (n == 0)
                break;
            out.write(buf.data.get(), n);
            bytesProcessed += quint64(n);
            if (func && throttle.due())
                func(percentOf(bytesProcessed, totalSize));
        }
    }
    out.commit();
    if (func)
        func(100);
    return true;
}

} // namespace misc
