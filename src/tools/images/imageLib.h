#pragma once
// The image library of the image tools: libvips in process (log name "vips"), with Qt for BMP and
// our own code for ICO and ICNS. Pictures carry an explicit colour mode ("RGB", "RGBA", "L",
// "LA", "P", "CMYK") mapped onto libvips bands and interpretation, so every operation decides
// conversions itself instead of relying on libvips' saver defaults.
//
// Functions throw images::ImageError with a readable description; they are called on worker
// threads and keep no state (picture objects are safe off the main thread).
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

// libvips' image type, without its (glib) headers: those clash with Qt's keywords.
struct _VipsImage;
typedef struct _VipsImage VipsImage;

namespace images {

class ImageError : public std::runtime_error
{
public:
    explicit ImageError(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};

// Channel layout of a picture.
//   RGB   3 colour bands (sRGB, or RGB16 for 16-bit files)
//   RGBA  RGB and an alpha band
//   L     1 grey band (B_W, or GREY16)
//   LA    grey and an alpha band
//   P     a palette picture, held as its expanded colours: 3 bands, or 4 with transparency;
//         PNG and GIF writers store it as a palette again
//   CMYK  4 ink bands (interpretation CMYK)
enum class Mode { RGB, RGBA, L, LA, P, CMYK };
QString modeName(Mode mode);

// Formats by name, as the library reports them: "JPEG", "PNG", "WEBP", "HEIF", "AVIF", "GIF",
// "TIFF", "BMP", "ICO", "ICNS".

// A picture: a libvips image (immutable, reference-counted, pixels decoded when first needed),
// its colour mode and the format of the file it came from. Copies share the image.
class Picture
{
public:
    Picture() = default;
    // Takes over the reference to image.
    Picture(VipsImage *image, Mode mode, QString format = {});
    Picture(const Picture &other);
    Picture(Picture &&other) noexcept;
    Picture &operator=(Picture other) noexcept;
    ~Picture();

    VipsImage *image() const { return img; }
    Mode mode() const { return md; }
    const QString &format() const { return fmt; }
    bool isNull() const { return img == nullptr; }
    int width() const;
    int height() const;
    QSize size() const { return {width(), height()}; }
    int bands() const;
    // An alpha band is present (RGBA, LA, or a palette picture with transparency).
    bool hasAlpha() const;
    // 16 for 16-bit channels, else 8.
    int bitsPerChannel() const;

private:
    VipsImage *img = nullptr;
    Mode md = Mode::RGB;
    QString fmt;
};

// Starts libvips once per process and blocks its untrusted loaders (ImageMagick, SVG, PDF…):
// SVG is not read by the image library. Every function below calls it.
void initImages();
// The library's name for logs: "vips".
QString libraryName();

// Opens a picture (header only; pixels on first use). ICO gives its largest entry, ICNS its
// largest PNG entry (legacy entries through Qt when it has no PNG one), BMP is read by Qt, the
// rest by libvips (first frame unless frame says otherwise; frames = -1: every frame from
// frame on, stacked, for animations whose frames share one size). Sequential pictures can be
// read once, top to bottom: enough for one conversion; use random access to read one several
// times. A picture, icon entry or frame above the pixel limit (pictureSizeProblem) is refused
// before anything decodes it (pictureSizeProblem, and the budget of a reader that holds the
// whole picture: readerSizeProblem); decoding fails on truncated data and on decoder warnings.
enum class Access { Sequential, Random };
Picture openPicture(const QString &path, int frame = 0, Access access = Access::Sequential, int frames = 1);
// A JPEG file whose verdict the JPEG library gave (it decodes whole, warnings allowed), opened as
// openPicture opens it but decoded through its warnings, as the JPEG library decodes it.
Picture openJudgedJpeg(const QString &path);
// The format name of a picture the library opened ("JPEG", "GIF"...).
QString formatOf(VipsImage *image);
// Pixel size of the picture openPicture gives, from the header only.
QSize pictureSize(const QString &path);
// A picture to make small ones from, held in memory: opened as openPicture opens it, shrunk
// while it is decoded where the reader can (JPEG by 2, 4 or 8, WebP by any scale), then
// brought down with Lanczos to at most atMost in each direction on its own (the ratio may
// change). The first frame of an animation.
Picture openReduced(const QString &path, const QSize &atMost);
// Frames (pages) the file holds: 1 for a still picture.
int frameCount(const QString &path);

// The picture in another colour mode. Alpha is dropped without flattening (the colour values
// under it stay as stored); grey and palette pictures become RGB through their colours; CMYK
// goes through the library's colour management. To P: marks the colours for a palette writer.
Picture convert(const Picture &picture, Mode mode);
// Alpha composed onto white: RGBA/LA/P with alpha become RGB/L/P without it.
Picture flattenWhite(const Picture &picture);
// Exactly width x height with Lanczos (lanczos3) resampling, the ratio not kept; alpha is
// premultiplied meanwhile. A size below 1 is an error.
Picture resize(const Picture &picture, int width, int height);
// The pixels in memory (for pictures that are read several times).
Picture copyToMemory(const Picture &picture);

// Conversion to and from QImage (8 bits per channel; CMYK has no QImage form here).
QImage toQImage(const Picture &picture);
Picture fromQImage(const QImage &image, const QString &format = {});

// Encoder settings; unset ones keep each writer's defaults. A writer ignores what it has no
// use for (PNG ignores quality, JPEG ignores method...).
struct SaveOptions
{
    std::optional<int> quality; // JPEG, WebP, HEIF
    bool optimize = false;      // JPEG: optimised Huffman tables; PNG: strongest deflate
    std::optional<int> method;  // WebP effort 0..6
    // ICO: the square sizes to store (ascending); none: the standard sizes up to the picture's.
    QList<int> iconSizes;
    // ICO/ICNS: further pictures to use for their own sizes.
    QList<Picture> iconPictures;
    std::optional<int> dpi;     // ICO/ICNS entries: pixels per inch recorded in each PNG
};

// Format named by a path's extension (case ignored): ".jpg" JPEG, ".png" PNG, ".heic" HEIF...;
// "" when the extension names none.
QString formatForPath(const QString &path);
// Saves in the given format to exactly path (overwriting it). Refuses a colour mode the format
// cannot hold: JPEG takes L, RGB, CMYK; PNG all but CMYK; BMP L, P, RGB, RGBA; WebP, HEIF and
// GIF take every mode but CMYK... see imageLib.cpp for the table.
void savePicture(const Picture &picture, const QString &path, const QString &format,
                 const SaveOptions &options = {});

// Writes a result without ever replacing anything: write() fills a hidden temporary file beside
// outPath (same extension), which is then moved to outPath only when nothing exists there
// (commitResult: with `placed`, outPath is a name the program chose, which moves on to the next
// free " - n" name when another process took it meanwhile). Answers the name used. On any
// failure the temporary file is removed and ImageError thrown.
QString writeResult(const QString &outPath, const std::function<void(const QString &tmp)> &write,
                    QString *placed = nullptr);

// Runs an operation under one catch-all: any error is logged at error level as phrase followed
// by its description, and answers false.
bool guarded(const QString &phrase, const std::function<bool()> &work);

// The error text of the library call that just failed on this thread. libvips keeps one error
// buffer for the whole process (and raises most errors on its own worker threads), so when two
// calls fail at once their texts land in it together: the first thread to look takes them all
// and leaves them for the other one, which takes them from there instead of finding nothing.
// A call that failed without any text gives "the image library gave no reason".
QString vipsError();

// Writes data to exactly path (replacing it); failures say the system's text and the path:
// "No space left on device: /out/a.ico".
void writeFileData(const QString &path, const QByteArray &data);

} // namespace images
