#pragma once
// Image operations.
#include <QSize>
#include <QString>

struct _VipsImage;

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

// Work that streams a picture (the library reading JPEG, PNG and TIFF a few rows at a time and
// shrinking on load, a JPEG copied into a PDF as it is) holds a few hundred rows whatever the
// height: it takes pictures of up to 131072 pixels a side (rows of a few MiB) and 2^30 pixels
// in all (which bounds the time).
inline constexpr int MAX_STREAMED_SIDE = 131072;
inline constexpr qint64 MAX_STREAMED_PIXELS = qint64(1) << 30;
// "" when a width x height picture may be streamed, else the reason, e.g. "Picture too large
// (60000 x 60000 pixels; at most 131072 a side and 1073741824 in all)".
QString pictureSizeProblem(qint64 width, qint64 height);

// What holds a whole picture in memory (a reader of GIF, WebP, HEIF, interlaced PNG or
// progressive JPEG; a WebP, HEIF, GIF, palette PNG, BMP or icon writer) gets 640 MiB per
// picture: the pages work on up to three pictures at once.
inline constexpr qint64 WHOLE_PICTURE_BUDGET = qint64(640) << 20;
// "" when holder, taking bytesPerPixel for a width x height picture and at most maxSide pixels
// a side, stays within the budget; else e.g. "Picture too large for the WebP writer (12000 x
// 12000 pixels; WebP holds at most 122016116 pixels)".
QString holderSizeProblem(const QString &holder, const QString &what, qint64 width, qint64 height,
                          double bytesPerPixel, qint64 maxSide = MAX_STREAMED_SIDE);

// Pictures made whole by ImageMagick (the animation maker): at most 16384 pixels a side and
// 2^26 in all, as Debian's ImageMagick policy allows.
inline constexpr int MAX_PICTURE_SIDE = 16384;
inline constexpr qint64 MAX_PICTURE_PIXELS = qint64(1) << 26;

// pictureSizeProblem for a picture the library opened (its header; a frame of an animation),
// then the budget of a reader that holds the whole picture ("the GIF reader holds at most …"):
// GIF, WebP (unless shrinkOnLoad: it then decodes the smaller picture only), HEIF, interlaced
// PNG, progressive JPEG. "" when the picture may be read.
QString readerSizeProblem(_VipsImage *header, bool shrinkOnLoad);

// Writes a thumbnail of inPath, fitted into maxSize and never enlarged, to outPath.
// Tries the image library first, then Qt. The file is written under a temporary name
// beside outPath and renamed into place, so a failed attempt leaves nothing there.
// True when a file exists at outPath afterwards.
bool createThumbnail(const QString &inPath, const QString &outPath, const QSize &maxSize = QSize(200, 200));
