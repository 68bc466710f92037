#pragma once
// Image operations.
#include <QSize>
#include <QString>

// Starts the image library once per process (safe from any thread), with its untrusted
// loaders (ImageMagick, PDF, …) and its SVG loader blocked.
void initImageLibrary();

// The error text of the image library call that just failed on this thread. libvips keeps one
// error buffer for the whole process (and raises most errors on its own worker threads), so the
// texts of calls that fail at once land in it together and the first thread to look takes them
// all: a failing thread therefore also gets what other threads took in the last quarter of a
// second (its own reason may be among them). A call that failed without any text gives "the
// image library gave no reason".
QString takeVipsError();

// Pictures larger than this are refused before anything decodes them: at most 16384 pixels a
// side and 2^26 pixels in all (a decoded 8-bit RGBA picture of 256 MiB), so that the writers
// that need a whole picture at once (WebP, HEIF, palette PNG, GIF) stay within a few hundred MiB.
inline constexpr int MAX_PICTURE_SIDE = 16384;
inline constexpr qint64 MAX_PICTURE_PIXELS = qint64(1) << 26;
// "" when a width x height picture may be decoded, else the reason, e.g. "Picture too large
// (60000 x 60000 pixels; at most 16384 a side and 67108864 in all)".
QString pictureSizeProblem(qint64 width, qint64 height);

// Writes a thumbnail of inPath, fitted into maxSize and never enlarged, to outPath.
// Tries the image library first, then Qt. The file is written under a temporary name
// beside outPath and renamed into place, so a failed attempt leaves nothing there.
// True when a file exists at outPath afterwards.
bool createThumbnail(const QString &inPath, const QString &outPath, const QSize &maxSize = QSize(200, 200));
