#pragma once
// Cutting a file into parts and joining parts into a file.
#include "tools/files/fileio.h"

#include <QString>
#include <QStringList>

namespace misc {

// ---- Split and merge ----
inline constexpr qint64 SPLIT_BUF_SIZE = 65536;

// Name of part number n (from 1) of a file named fileName cut into `count` parts.
QString partName(const QString &fileName, qint64 n, qint64 count);
// Cuts inFile into parts of partSize bytes inside the folder outPath (created when missing).
// Progress at most every 0.3 s and a final 100. On failure the parts written and the folders
// created are removed. Returns true.
bool splitFile(const QString &inFile, const QString &outPath, qint64 partSize,
               const ProgressCallback &func = {});
// Splits inFile into a new folder inside outputDir named after the input's file name (made
// unique with " - n"); returns the folder. On failure nothing is left.
QString splitFileToNewFolder(const QString &inFile, const QString &outputDir, qint64 partSize,
                             const ProgressCallback &func = {});
// Joins inFiles, in this order, into the new file outFile. Progress at most every 0.3 s and a
// final 100. Returns true.
bool mergeFile(const QStringList &inFiles, const QString &outFile,
               const ProgressCallback &func = {});

} // namespace misc
