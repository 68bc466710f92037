#pragma once
// File digests and checksum reports.
#include "tools/files/fileio.h"

#include <QString>
#include <QStringList>

namespace misc {

// ---- Digests ----
// Lower-case hex digest of the file; algo is a hash name such as "md5", "sha1", "sha256",
// "sha512" or "blake2b". FileNotFoundError "<path> not found", ValueError
// "Unsupported hash algorithm: <algo>", or the file's read error.
QString hashFile(const QString &filePath, const QString &algo = QStringLiteral("sha256"));
// CRC-32 (zlib) as 8 hex digits; read errors are thrown.
QString fileCRC32(const QString &filePath);
// XXH64 (seed 0) as 16 hex digits; on any error logs "ERR - calculate file hash: ..." and
// returns the empty text.
QString fileXXH64(const QString &filePath);

// The checksum labels in report order.
inline const QStringList CHECKSUM_LABELS = {
    QStringLiteral("MD5"),     QStringLiteral("SHA-1"), QStringLiteral("SHA-256"),
    QStringLiteral("SHA-512"), QStringLiteral("BLAKE2b"), QStringLiteral("CRC32"),
    QStringLiteral("XXH64")};
// Digests for the given labels, computed in one read of the file (several digests run in
// parallel); results in the order of labels. Throws the file's error first ("No such file or
// directory: <path>", "Is a directory: <path>", a path that is no regular file), then
// "Unsupported hash algorithm: <label>", then any read or hashing error (XXH64 included); throws
// Cancelled once control is cancelled (checked once per chunk).
QStringList fileDigests(const QString &filePath, const QStringList &labels,
                        const TaskControl &control = TaskControl::none());
// Report text: inPath, an empty line, then "<label>: <digest>" per line.
QString checksumReportText(const QString &inPath, const QStringList &labels,
                           const QStringList &digests);
// Writes text as "<stem of inPath>.txt" in outputDir (made unique with " - n", also against
// another process taking the name meanwhile); returns its path.
QString writeChecksumReport(const QString &outputDir, const QString &inPath, const QString &text);

} // namespace misc
