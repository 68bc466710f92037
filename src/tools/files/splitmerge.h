#pragma once
// Cutting a file into parts and joining parts into a file.
#include "tools/files/fileio.h"

#include <QString>
#include <QStringList>

namespace misc {

// ---- Split and merge ----
inline constexpr qint64 SPLIT_BUF_SIZE = 65536;

// Both engines check `control` once per chunk: once it is cancelled they throw Cancelled and
// leave nothing behind.

// Name of part number n (from 1) of a file named fileName cut into `count` parts; a name that
// would pass 255 bytes has the stem of fileName shortened by whole characters, never its
// extension nor the part number ("<stem cut>.bin.part1").
QString partName(const QString &fileName, qint64 n, qint64 count);
// Name of the file the parts join into, from the path of the first part: its name without
// the part number; where that name was cut to fit, the name of the folder holding the part
// when its parts would be named so (the folder splitFileToNewFolder makes).
QString mergedName(const QString &firstPart);
// Cuts inFile into parts of partSize bytes inside the folder outPath (created when missing).
// The data is copied by the kernel where the system can. Each part is synced before it gets its
// name. Progress at most every 0.3 s and a final 100. On failure the parts written and the
// folders created are removed. Returns true.
bool splitFile(const QString &inFile, const QString &outPath, qint64 partSize,
               const ProgressCallback &func = {},
               const TaskControl &control = TaskControl::none());
// Splits inFile into a new folder inside outputDir named after the input's file name (made
// unique with " - n"); returns the folder. On failure nothing is left.
QString splitFileToNewFolder(const QString &inFile, const QString &outputDir, qint64 partSize,
                             const ProgressCallback &func = {},
                             const TaskControl &control = TaskControl::none());
// Joins inFiles, in this order, into the new file outFile. Progress at most every 0.3 s and a
// final 100. Returns true. With `placed`, outFile is a name the program chose: should another
// process take it meanwhile, the next free " - n" name is used, and `placed` gets the name used.
bool mergeFile(const QStringList &inFiles, const QString &outFile,
               const ProgressCallback &func = {},
               const TaskControl &control = TaskControl::none(), QString *placed = nullptr);

} // namespace misc
