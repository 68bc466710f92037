// vips (glib) before Qt: glib uses "signals" as a name.
#include <vips/vips.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include "tools/images/imageLib.h"
#include "tools/images/imageIcon.h"

#include "core/inputs.h"
#include "core/output.h"
#include "core/text.h"
#include "core/thumbnail.h"
#include "platform/filehandle.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QScopeGuard>
#include <QtEndian>

#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace images {

namespace {

// Owns one reference of a libvips object until released.
struct Ref
{
    // Null means that nothing is owned, and the destructor then does nothing.
    VipsImage *p = nullptr;
    Ref() = default;
    // Takes over the caller's reference without adding one. A borrowed pointer needs g_object_ref
    // first, or the image is released once too often.
    explicit Ref(VipsImage *image) : p(image) {}
    // A copy would make two owners drop the same reference.
    Ref(const Ref &) = delete;
    Ref &operator=(const Ref &) = delete;
    ~Ref()
    {
        if (p)
            g_object_unref(p);
    }
    // Hands the reference to the caller and empties p, so that the destructor leaves the image
    // alone.
    VipsImage *release() { return std::exchange(p, nullptr); }
};

// Must follow the failed call directly: the text comes from the library's pending error, which
// another call could add to.
[[noreturn]] void fail()
{
    throw ImageError(vipsError());
}

// Runs a libvips call that makes *out; throws its error when it fails.
template <class F>
VipsImage *make(F call)
{
    VipsImage *out = nullptr;
    if (call(&out) != 0) {
        // A failed call may still have set its output; that reference is dropped before the
        // exception leaves.
        if (out)
            g_object_unref(out);
        fail();
    }
    return out;
}

// Only unsigned 16-bit samples count. Float and other formats answer false, so callers treat them
// like 8-bit ones when they choose a tag or a maximum.
bool isSixteen(VipsImage *image)
{
    return vips_image_get_format(image) == VIPS_FORMAT_USHORT;
}

QByteArray encodeName(const QString &path)
{
    return QFile::encodeName(path);
}

// The first bytes of a file (fewer when it is shorter).
QByteArray head(const QString &path, int count)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw ImageError(QStringLiteral("cannot open %1: %2").arg(path, f.errorString()));
    return f.read(count);
}

// The shared input check: a regular file (or a link to one), never a pipe or a device.
void requireRegularFile(const QString &path)
{
    if (const QString problem = checkInput(path); !problem.isEmpty())
        throw ImageError(problem);
}

enum class Kind { Vips, Ico, Icns, Bmp };

// Decides by the first bytes and not by the file name, so a BMP named photo.png still goes to the
// BMP reader. A file shorter than eight bytes simply gives fewer bytes to compare.
Kind kindOf(const QString &path)
{
    const QByteArray h = head(path, 8);
    if (isIcoData(h))
        return Kind::Ico;
    if (isIcnsData(h))
        return Kind::Icns;
    if (h.startsWith("BM"))
        return Kind::Bmp;
    return Kind::Vips;
}

QString loaderOf(VipsImage *image)
{
    // The field is looked up before it is read, because reading a missing field would leave an
    // error text behind in the library. The string belongs to the image; the QString made from it
    // is a copy.
    const char *loader = nullptr;
    if (vips_image_get_typeof(image, VIPS_META_LOADER) && vips_image_get_string(image, VIPS_META_LOADER, &loader) == 0
        && loader)
        return QString::fromLatin1(loader);
    return {};
}

} // namespace

QString formatOf(VipsImage *image)
{
    // Loader names may carry a suffix for the kind of source, so only the part before the first
    // underscore is compared: "jpegload_source" becomes "jpegload" and gives JPEG.
    const QString loader = loaderOf(image);
    const QString base = loader.section(QLatin1Char('_'), 0, 0);
    if (base == QLatin1String("jpegload"))
        return QStringLiteral("JPEG");
    if (base == QLatin1String("pngload"))
        return QStringLiteral("PNG");
    if (base == QLatin1String("webpload"))
        return QStringLiteral("WEBP");
    if (base == QLatin1String("gifload"))
        return QStringLiteral("GIF");
    if (base == QLatin1String("tiffload"))
        return QStringLiteral("TIFF");
    // One loader reads both HEIF and AVIF; only the compression field tells them apart, and
    // without it the answer is HEIF.
    if (base == QLatin1String("heifload")) {
        const char *compression = nullptr;
        if (vips_image_get_typeof(image, "heif-compression")
            && vips_image_get_string(image, "heif-compression", &compression) == 0 && compression
            && QByteArray(compression) == "av1")
            return QStringLiteral("AVIF");
        return QStringLiteral("HEIF");
    }
    // Other loaders give their own name in capitals, for example "svgload" gives "SVG". An image
    // without a loader field gives an empty format.
    return (base.endsWith(QLatin1String("load")) ? base.chopped(4) : base).toUpper();
}

namespace {

// Refuses a picture that a writer holding it whole could not take within its budget, before
// anything decodes it.
void checkWriter(const QString &format, const Picture &pic, double bytesPerPixel, qint64 maxSide = MAX_STREAMED_SIDE)
{
    if (const QString problem = holderSizeProblem(QStringLiteral("the %1 writer").arg(format), format, pic.width(),
                                                  pic.height(), bytesPerPixel, maxSide);
        !problem.isEmpty())
        throw ImageError(problem);
}

// The colour mode of an image as a loader made it.
Mode modeOf(VipsImage *image, const QString &format)
{
    // The order of the tests matters: CMYK comes first because its four bands would otherwise pass
    // for RGBA, and the band counts one and two are settled before the palette is looked at.
    const int bands = vips_image_get_bands(image);
    const VipsInterpretation interpretation = vips_image_get_interpretation(image);
    if (interpretation == VIPS_INTERPRETATION_CMYK && bands >= 4)
        return Mode::CMYK;
    if (bands == 1)
        return Mode::L;
    if (bands == 2)
        return Mode::LA;
    // Mode P says only that the file had a palette. The loader has already expanded the pixels to
    // three or four bands, so they are colours and not indexes.
    const bool palette = vips_image_get_typeof(image, "palette-bit-depth") != 0 || format == QLatin1String("GIF");
    if (palette && (bands == 3 || bands == 4))
        return Mode::P;
    return bands >= 4 ? Mode::RGBA : Mode::RGB;
}

// Interpretation for a given mode and channel depth.
VipsInterpretation interpretationFor(Mode mode, bool sixteen)
{
    // P takes the default branch since its pixels are expanded colours. CMYK has the same tag at
    // either depth.
    switch (mode) {
    case Mode::L:
    case Mode::LA:
        return sixteen ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W;
    case Mode::CMYK:
        return VIPS_INTERPRETATION_CMYK;
    default:
        return sixteen ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
    }
}

// The colour bands only (alpha dropped as it is, no flattening).
VipsImage *colourBands(VipsImage *image, int count)
{
    // Even an unchanged image comes back with a reference of its own, so callers release the
    // result in the same way in both cases. The image must have at least `count` bands.
    if (vips_image_get_bands(image) == count) {
        g_object_ref(image);
        return image;
    }
    return make([&](VipsImage **out) { return vips_extract_band(image, out, 0, "n", count, nullptr); });
}

// Grey (1 band) to RGB by repeating the band, keeping the depth.
VipsImage *greyToRgb(VipsImage *grey)
{
    // The same band three times; the array only borrows the pointer.
    VipsImage *in[3] = {grey, grey, grey};
    Ref joined(make([&](VipsImage **out) { return vips_bandjoin(in, out, 3, nullptr); }));
    const auto interp = isSixteen(grey) ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
    // The joined bands still have a grey tag. The copy changes the tag alone, and later colour
    // conversions go by it.
    return make([&](VipsImage **out) { return vips_copy(joined.p, out, "interpretation", interp, nullptr); });
}

// Three 8-bit sRGB bands from CMYK through the library's colour management.
VipsImage *cmykToRgb(VipsImage *cmyk)
{
    // A band past the four inks, such as an alpha band, is dropped before the conversion.
    Ref ink(colourBands(cmyk, 4));
    return make([&](VipsImage **out) { return vips_colourspace(ink.p, out, VIPS_INTERPRETATION_sRGB, nullptr); });
}

// Colour part of a picture as RGB bands (3), whatever its mode.
VipsImage *rgbOf(const Picture &pic)
{
    // Grey and RGB keep their depth, while CMYK comes out with 8 bits. Alpha is dropped and not
    // blended, so a caller that wants transparent parts white runs flattenWhite first.
    switch (pic.mode()) {
    case Mode::L:
    case Mode::LA: {
        Ref grey(colourBands(pic.image(), 1));
        return greyToRgb(grey.p);
    }
    case Mode::CMYK:
        return cmykToRgb(pic.image());
    default:
        return colourBands(pic.image(), 3);
    }
}

// An alpha band for the picture: its own, or opaque.
VipsImage *alphaOf(const Picture &pic, VipsImage *like)
{
    if (pic.hasAlpha()) {
        // Alpha is the last band wherever hasAlpha is true: index 3 for RGBA and for P with four
        // bands, index 1 for LA.
        const int last = vips_image_get_bands(pic.image()) - 1;
        Ref alpha(make([&](VipsImage **out) { return vips_extract_band(pic.image(), out, last, nullptr); }));
        if (vips_image_get_format(alpha.p) == vips_image_get_format(like))
            return alpha.release();
        return make([&](VipsImage **out) {
            return vips_cast(alpha.p, out, vips_image_get_format(like), nullptr);
        });
    }
    // Without an alpha of its own the picture gets a constant band: the first band of `like` times
    // 0 plus 255 (or 65535), which has the right size by construction. For 16-bit input the result
    // is float, and withAlpha casts it to the colour's format.
    const double opaque = isSixteen(like) ? 65535.0 : 255.0;
    Ref one(make([&](VipsImage **out) { return vips_extract_band(like, out, 0, nullptr); }));
    return make([&](VipsImage **out) {
        return vips_linear1(one.p, out, 0.0, opaque, "uchar", !isSixteen(like), nullptr);
    });
}

VipsImage *withAlpha(VipsImage *colour, VipsImage *alpha)
{
    Ref a;
    // Joining bands of different formats would widen all of them to a common one, so a float alpha
    // would turn 16-bit colour into float. Casting alpha first keeps the colour's format.
    if (vips_image_get_format(alpha) != vips_image_get_format(colour))
        a.p = make([&](VipsImage **out) { return vips_cast(alpha, out, vips_image_get_format(colour), nullptr); });
    VipsImage *in[2] = {colour, a.p ? a.p : alpha};
    return make([&](VipsImage **out) { return vips_bandjoin(in, out, 2, nullptr); });
}

// Sets the interpretation that matches mode (bands and depth as they are).
Picture tagged(VipsImage *image, Mode mode, const QString &format)
{
    // Takes over the reference passed in and releases it also when the copy throws, so callers
    // hand over an image that they own and do not touch it again.
    Ref in(image);
    VipsImage *out = make([&](VipsImage **o) {
        return vips_copy(in.p, o, "interpretation", interpretationFor(mode, isSixteen(in.p)), nullptr);
    });
    return Picture(out, mode, format);
}

// ---- Savers ----

// Which modes each format holds.
bool holds(const QString &format, Mode mode)
{
    // savePicture refuses a mode for which this is false, so the caller converts first: an RGBA
    // picture must become RGB before it can be a JPEG.
    if (format == QLatin1String("JPEG"))
        return mode == Mode::L || mode == Mode::RGB || mode == Mode::CMYK;
    if (format == QLatin1String("BMP"))
        return mode == Mode::L || mode == Mode::P || mode == Mode::RGB || mode == Mode::RGBA;
    if (format == QLatin1String("TIFF"))
        return true;
    // PNG, WebP, HEIF, AVIF, GIF, ICO, ICNS: grey, colour and palette, with or without alpha.
    return mode != Mode::CMYK;
}

// 8-bit version of an image (16-bit channels shifted down).
VipsImage *eightBit(VipsImage *image)
{
    // An extra reference, so that the caller releases the result whether or not anything was
    // converted.
    if (!isSixteen(image)) {
        g_object_ref(image);
        return image;
    }
    // The shift maps the whole range, 65535 to 255 and 32768 to 128. The cast alone would clip
    // every value above 255 to 255.
    Ref shifted(make([&](VipsImage **out) { return vips_rshift_const1(image, out, 8, nullptr); }));
    return make([&](VipsImage **out) { return vips_cast_uchar(shifted.p, out, nullptr); });
}

// RGB(A) 8-bit image for the writers that take only colour (WebP, HEIF, GIF), made as the
// library's own writers of 8-bit colour make it, every step demand-driven: another colour space
// (LAB, coded LAB, grey...) converted to sRGB, RGB16 and GREY16 shifted down, any other sample
// format cast as it is (clipped: float RGB counts as 0-255, as the library counts it), bands past
// the fourth dropped.
VipsImage *rgbForWriter(const Picture &pic)
{
    // The Ref needs a reference of its own, because the picture keeps the one it has and each
    // later step releases what it replaces.
    Ref image(VIPS_IMAGE(g_object_ref(pic.image())));
    // One more step of the pipeline.
    const auto next = [&](auto call) { g_object_unref(std::exchange(image.p, make(call))); };
    // Fewer than three bands are always converted, which turns grey into three bands. Of the
    // others, the ones already in an RGB space are left alone, and so are those that the library
    // cannot convert.
    const VipsInterpretation interpretation = vips_image_get_interpretation(image.p);
    if (vips_image_get_bands(image.p) < 3
        || (interpretation != VIPS_INTERPRETATION_sRGB && interpretation != VIPS_INTERPRETATION_RGB16
            && interpretation != VIPS_INTERPRETATION_scRGB && vips_colourspace_issupported(image.p)))
        next([&](VipsImage **out) { return vips_colourspace(image.p, out, VIPS_INTERPRETATION_sRGB, nullptr); });
    // Four bands stay, since the writers take the fourth as alpha.
    if (vips_image_get_bands(image.p) > 4)
        next([&](VipsImage **out) { return vips_extract_band(image.p, out, 0, "n", 4, nullptr); });
    // Read again, because the first step may have changed it. The shift has to come before the
    // cast: a 16-bit value of 300 becomes 1 by shifting, but 255 by clipping.
    const VipsInterpretation now = vips_image_get_interpretation(image.p);
    if ((now == VIPS_INTERPRETATION_RGB16 || now == VIPS_INTERPRETATION_GREY16)
        && !vips_band_format_is8bit(vips_image_get_format(image.p)))
        next([&](VipsImage **out) { return vips_rshift_const1(image.p, out, 8, nullptr); });
    if (vips_image_get_format(image.p) != VIPS_FORMAT_UCHAR)
        next([&](VipsImage **out) { return vips_cast_uchar(image.p, out, nullptr); });
    // After a shift the tag still says RGB16 although the samples have 8 bits, so it is set to
    // match them.
    return make([&](VipsImage **out) {
        return vips_copy(image.p, out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    });
}

void saveJpeg(const Picture &pic, const QByteArray &path, const SaveOptions &o)
{
    // The quality also decides the estimate below. At 75 an RGB picture has one full plane and two
    // quarter planes, 1.5 samples a pixel of two bytes each, hence 3; from 90 on it is three full
    // samples, hence 6. A grey picture needs 2.
    const int q = o.quality.value_or(75);
    // Optimised coding takes two passes over every coefficient of the picture, held at once
    // (two bytes a sample; colour at half resolution below quality 90).
    if (o.optimize)
        checkWriter(QStringLiteral("optimised JPEG"), pic, q < 90 && pic.bands() >= 3 ? 3 : 2.0 * pic.bands());
    if (vips_jpegsave(pic.image(), path.constData(), "Q", q, "optimize_coding", gboolean(o.optimize), nullptr))
        fail();
}

void savePng(const Picture &pic, const QByteArray &path, const SaveOptions &o)
{
    // These are zlib levels: 9 takes longer for a smaller file, and the pixels are the same at
    // either level.
    const int compression = o.optimize ? 9 : 6;
    int rc;
    if (pic.mode() == Mode::P) {
        // The palette writer quantises 8-bit colour (with alpha when there is one), all at once.
        checkWriter(QStringLiteral("palette PNG"), pic, 6);
        Ref colour(eightBit(pic.image()));
        // A bit depth of 8 allows at most 256 palette colours. Reducing the samples to 8 bits
        // first gives the quantiser the depth that it works with.
        rc = vips_pngsave(colour.p, path.constData(), "compression", compression, "palette", TRUE, "bitdepth", 8,
                          nullptr);
    } else {
        // Pictures without a palette keep their depth, so 16-bit channels stay 16-bit in the file.
        rc = vips_pngsave(pic.image(), path.constData(), "compression", compression, nullptr);
    }
    if (rc)
        fail();
}

// The library's WebP writer copies the whole picture before libwebp turns it into YUV; here
// libwebp converts strips of rows (its conversion works on blocks of two rows, so the result
// is the same) into the one YUV picture it encodes: a third less memory. The ICC profile, EXIF
// and XMP go with it, as the library's writer keeps them.
void saveWebp(const Picture &pic, const QByteArray &path, const SaveOptions &o)
{
    // Only sets up the conversion; no pixel is computed until the first strip is asked for. The
    // size check below therefore still comes before the decoding, and alpha is judged by the bands
    // after conversion.
    Ref rgb(rgbForWriter(pic));
    const int width = vips_image_get_width(rgb.p), height = vips_image_get_height(rgb.p);
    const bool alpha = vips_image_get_bands(rgb.p) == 4;
    checkWriter(QStringLiteral("WebP"), pic, alpha ? 7 : 5.5, WEBP_MAX_DIMENSION);
    WebPConfig config;
    if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, float(o.quality.value_or(75))))
        throw ImageError(QStringLiteral("WebP: bad settings"));
    // libwebp takes methods from 0 (fast) to 6 (slow, smaller), so a method of 9 counts as 6.
    config.method = std::clamp(o.method.value_or(4), 0, 6);
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = width;
    picture.height = height;
    // Size, colour space and this flag must be set before WebPPictureAlloc, which goes by them:
    // with use_argb at 0 it allocates the Y, U and V planes, and an alpha plane when the colour
    // space has one.
    picture.use_argb = 0;
    picture.colorspace = alpha ? WEBP_YUV420A : WEBP_YUV420;
    if (!WebPPictureAlloc(&picture))
        throw ImageError(QStringLiteral("WebP: out of memory"));
    const auto freePicture = qScopeGuard([&] { WebPPictureFree(&picture); });
    VipsRegion *region = vips_region_new(rgb.p);
    const auto freeRegion = qScopeGuard([&] { g_object_unref(region); });
    const int strip = 16; // even: whole blocks of chroma
    // Chroma has half the width, rounded up: 101 pixels need 51 samples.
    const int chromaWidth = (width + 1) / 2;
    for (int top = 0; top < height; top += strip) {
        // The last strip may be shorter. With a height of 100 the strips start at 0, 16 and so on
        // up to 96, and the last one has 4 rows.
        VipsRect rect{0, top, width, std::min(strip, height - top)};
        // Computes just the rows of this strip. Going from top to bottom suits pictures opened for
        // sequential access, which cannot go back.
        if (vips_region_prepare(region, &rect))
            fail();
        // A picture of its own for each strip: the import allocates its planes and converts
        // straight to YUV, since a freshly initialised picture has use_argb at 0.
        WebPPicture part;
        WebPPictureInit(&part);
        part.width = width;
        part.height = rect.height;
        // Rows in a region may lie further apart than width times bands, so the import gets the
        // region's own line distance.
        const auto *rows = reinterpret_cast<const uint8_t *>(VIPS_REGION_ADDR(region, 0, top));
        const int stride = int(VIPS_REGION_LSKIP(region));
        if (!(alpha ? WebPPictureImportRGBA(&part, rows, stride) : WebPPictureImportRGB(&part, rows, stride)))
            throw ImageError(QStringLiteral("WebP: out of memory"));
        for (int y = 0; y < rect.height; ++y) {
            // Row by row, because the strip and the whole picture may have different strides.
            memcpy(picture.y + size_t(top + y) * picture.y_stride, part.y + size_t(y) * part.y_stride, size_t(width));
            // libwebp leaves out the alpha of an opaque strip (and of an opaque picture when it encodes).
            if (alpha && part.a)
                memcpy(picture.a + size_t(top + y) * picture.a_stride, part.a + size_t(y) * part.a_stride,
                       size_t(width));
            else if (alpha)
                memset(picture.a + size_t(top + y) * picture.a_stride, 0xff, size_t(width));
        }
        // Chroma rows are half as many, rounded up: a last strip of 5 rows has 3. `top` is a
        // multiple of 16, so top / 2 is exact, and row 3 of the strip at 16 lands in chroma row
        // 11.
        for (int y = 0; y < (rect.height + 1) / 2; ++y) {
            const size_t to = size_t(top / 2 + y) * picture.uv_stride, from = size_t(y) * part.uv_stride;
            memcpy(picture.u + to, part.u + from, size_t(chromaWidth));
            memcpy(picture.v + to, part.v + from, size_t(chromaWidth));
        }
        WebPPictureFree(&part);
    }
    WebPMemoryWriter memory;
    WebPMemoryWriterInit(&memory);
    const auto freeMemory = qScopeGuard([&] { WebPMemoryWriterClear(&memory); });
    // The encoder hands its output to this function piece by piece, and the function finds the
    // buffer through custom_ptr; both must be set before WebPEncode.
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &memory;
    if (!WebPEncode(&config, &picture))
        throw ImageError(QStringLiteral("WebP: cannot encode the picture (libwebp error %1)").arg(picture.error_code));
    // Looks at the original picture and lists only the fields it has. Without any, the encoder's
    // output is already a complete file and needs no mux.
    QList<std::pair<const char *, const char *>> chunks;
    for (const auto &[field, chunk] : {std::pair{VIPS_META_ICC_NAME, "ICCP"}, std::pair{VIPS_META_EXIF_NAME, "EXIF"},
                                       std::pair{VIPS_META_XMP_NAME, "XMP "}})
        if (vips_image_get_typeof(pic.image(), field))
            chunks << std::pair{field, chunk};
    if (chunks.isEmpty()) {
        // fromRawData does not copy: the bytes stay in `memory`, which its guard frees only after
        // the write.
        writeFileData(QFile::decodeName(path), QByteArray::fromRawData(reinterpret_cast<const char *>(memory.mem),
                                                                        qsizetype(memory.size)));
        return;
    }
    WebPMux *mux = WebPMuxNew();
    if (!mux)
        throw ImageError(QStringLiteral("WebP: out of memory"));
    const auto freeMux = qScopeGuard([&] { WebPMuxDelete(mux); });
    // The mux only refers to these bytes (the 0 below means no copy), so they must outlive it. The
    // guards run in reverse order, which deletes the mux before the memory.
    const WebPData image{memory.mem, memory.size};
    if (WebPMuxSetImage(mux, &image, 0) != WEBP_MUX_OK)
        throw ImageError(QStringLiteral("WebP: cannot add the picture"));
    for (const auto &[field, chunk] : chunks) {
        const void *blob = nullptr;
        size_t length = 0;
        // An unreadable or empty field is left out and does not stop the save.
        if (vips_image_get_blob(pic.image(), field, &blob, &length) || !blob || length == 0)
            continue;
        const WebPData data{static_cast<const uint8_t *>(blob), length};
        // The 1 asks the mux to keep its own copy of the block.
        if (WebPMuxSetChunk(mux, chunk, &data, 1) != WEBP_MUX_OK)
            throw ImageError(QStringLiteral("WebP: cannot add its %1 data").arg(QString::fromLatin1(chunk).trimmed()));
    }
    // Assembling builds the whole file in a new buffer, which has its own guard and is written
    // without another copy.
    WebPData assembled;
    WebPDataInit(&assembled);
    if (WebPMuxAssemble(mux, &assembled) != WEBP_MUX_OK)
        throw ImageError(QStringLiteral("WebP: cannot assemble the file"));
    const auto freeAssembled = qScopeGuard([&] { WebPDataClear(&assembled); });
    writeFileData(QFile::decodeName(path),
                  QByteArray::fromRawData(reinterpret_cast<const char *>(assembled.bytes), qsizetype(assembled.size)));
}

void saveHeif(const Picture &pic, const QByteArray &path, const SaveOptions &o, VipsForeignHeifCompression codec)
{
    // libheif and its encoder hold the whole picture, several times over.
    checkWriter(codec == VIPS_FOREIGN_HEIF_COMPRESSION_AV1 ? QStringLiteral("AVIF") : QStringLiteral("HEIF"), pic, 17);
    // Both codecs get 8-bit colour, so a 16-bit RGB sample of 4660 is stored as 18.
    Ref rgb(rgbForWriter(pic));
    if (vips_heifsave(rgb.p, path.constData(), "Q", o.quality.value_or(50), "compression", codec, nullptr))
        fail();
}

void saveGif(const Picture &pic, const QByteArray &path)
{
    // Quantised whole.
    checkWriter(QStringLiteral("GIF"), pic, 16, 65535);
    // 65535 in the check above is the largest side that the 16-bit size fields of a GIF can hold.
    Ref rgb(rgbForWriter(pic));
    if (vips_gifsave(rgb.p, path.constData(), nullptr))
        fail();
}

// Passes the picture on as it is, since holds lets every mode through for TIFF; CMYK and 16-bit
// channels are kept.
void saveTiff(const Picture &pic, const QByteArray &path)
{
    if (vips_tiffsave(pic.image(), path.constData(), nullptr))
        fail();
}

void saveBmp(const Picture &pic, const QString &path)
{
    // Made whole in memory, through Qt.
    checkWriter(QStringLiteral("BMP"), pic, 16);
    // toQImage throws for CMYK, but holds has already kept that mode away from BMP. Deeper
    // channels come back with 8 bits.
    QImage image = toQImage(pic);
    // Turns the expanded colours back into indexes, so that the file gets a palette. The flags ask
    // for the nearest colours in place of a dither pattern.
    if (pic.mode() == Mode::P)
        image = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    // Made in memory, written by our own checked writer (Qt's says "Unknown error" on a full disk).
    QByteArray data;
    // The buffer writes into `data` itself, so `data` has to live as long as the buffer.
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "bmp");
    if (!writer.write(image))
        throw ImageError(QStringLiteral("cannot write BMP: %1").arg(writer.errorString()));
    writeFileData(path, data);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Picture

Picture::Picture(VipsImage *image, Mode mode, QString format) : img(image), md(mode), fmt(std::move(format)) {}

// Copies share one libvips image and add a reference; the pixels are not copied. A change to the
// image's metadata would therefore show in every copy.
Picture::Picture(const Picture &other) : img(other.img), md(other.md), fmt(other.fmt)
{
    if (img)
        g_object_ref(img);
}

// The source is left as a null picture with a size of 0 x 0, and its destructor releases nothing.
Picture::Picture(Picture &&other) noexcept
    : img(std::exchange(other.img, nullptr)), md(other.md), fmt(std::move(other.fmt))
{
}

// The argument is already a copy or a moved value, so swapping is enough: the old image leaves
// with `other`, and assigning a picture to itself does no harm.
Picture &Picture::operator=(Picture other) noexcept
{
    std::swap(img, other.img);
    std::swap(md, other.md);
    std::swap(fmt, other.fmt);
    return *this;
}

Picture::~Picture()
{
    if (img)
        g_object_unref(img);
}

int Picture::width() const
{
    return img ? vips_image_get_width(img) : 0;
}

int Picture::height() const
{
    return img ? vips_image_get_height(img) : 0;
}

int Picture::bands() const
{
    return img ? vips_image_get_bands(img) : 0;
}

bool Picture::hasAlpha() const
{
    // Only P needs the band count, as its colours may be expanded with or without alpha. A CMYK
    // picture answers false even when it has a fifth band.
    switch (md) {
    case Mode::RGBA:
    case Mode::LA:
        return true;
    case Mode::P:
        return bands() == 4;
    default:
        return false;
    }
}

int Picture::bitsPerChannel() const
{
    // A null picture answers 8, and so does any sample format other than unsigned 16-bit.
    return img && isSixteen(img) ? 16 : 8;
}

QString modeName(Mode mode)
{
    // These names appear in error texts such as "cannot write mode CMYK as PNG".
    switch (mode) {
    case Mode::RGB:
        return QStringLiteral("RGB");
    case Mode::RGBA:
        return QStringLiteral("RGBA");
    case Mode::L:
        return QStringLiteral("L");
    case Mode::LA:
        return QStringLiteral("LA");
    case Mode::P:
        return QStringLiteral("P");
    case Mode::CMYK:
        return QStringLiteral("CMYK");
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Library

QString vipsError()
{
    return takeVipsError();
}

void writeFileData(const QString &path, const QByteArray &data)
{
    const QByteArray name = encodeName(path);
    // Opening empties an existing file, and an error further on leaves only part of the data
    // there. A caller that needs all or nothing passes the temporary name from writeResult.
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw ImageError(platform::errorText(errno) + QStringLiteral(": ") + path);
    int error = 0;
    // One write may take fewer bytes than asked: of 10 bytes 6 may go first, and the next round
    // goes on at the seventh. A call interrupted by a signal is repeated. Empty data skips the
    // loop and leaves an empty file.
    for (qsizetype done = 0; done < data.size() && !error;) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0 && errno != EINTR)
            error = errno;
        else if (n > 0)
            done += n;
    }
    // Asks the system to put the data on the disk now, so that a delayed write error is reported
    // here and not lost.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    // Closes the descriptor after an error too, but keeps the first error, which names the real
    // cause.
    if (::close(fd) != 0 && !error)
        error = errno;
    if (error)
        throw ImageError(platform::errorText(error) + QStringLiteral(": ") + path);
}

void initImages()
{
    // Several threads may arrive here together: one does the setup and the others wait for it. The
    // functions that open or save call this first, so their callers need no setup of their own.
    static std::once_flag once;
    std::call_once(once, [] {
        // Untrusted loaders blocked there; HEIF/HEIC is served by the library's built-in
        // libheif loader and saver.
        initImageLibrary();
        // One worker per pipeline: with several, the library now and then drops a loader's
        // error (a truncated file) and answers success. The pages run up to three pictures at
        // once instead.
        vips_concurrency_set(1);
    });
}

bool guarded(const QString &phrase, const std::function<bool()> &work)
{
    // Keeps exceptions from reaching the caller: they become a log line and the answer false.
    // `phrase` is put before the text as it is, so it must bring its own separator.
    try {
        return work();
    } catch (const std::exception &e) {
        qCritical().noquote() << phrase + QString::fromUtf8(e.what());
    } catch (...) {
        qCritical().noquote() << phrase + QStringLiteral("unknown error");
    }
    return false;
}

QString libraryName()
{
    return QStringLiteral("vips");
}

namespace {

// A picture as libvips opens it (header only), with its frame size checked against the
// reader's limit unless only its size is wanted. shrink (JPEG, a whole factor) or scale (WebP)
// make the reader decode a smaller picture.
Picture openVips(const QString &path, int frame, Access access, int frames, bool checked, int shrink = 1,
                 double scale = 1, VipsFailOn failOn = VIPS_FAIL_ON_WARNING)
{
    // From a source: a file name is never parsed for "[options]".
    VipsSource *source = vips_source_new_from_file(encodeName(path).constData());
    if (!source)
        fail();
    // Sequential access gives the rows once, from top to bottom, and needs little memory; random
    // access allows any order. In the choice below shrink goes before scale and both before the
    // page options, so a reduced picture is always the first frame.
    const VipsAccess how = access == Access::Sequential ? VIPS_ACCESS_SEQUENTIAL : VIPS_ACCESS_RANDOM;
    // Only loaders of several frames know "page" and "n".
    VipsImage *image = shrink > 1 ? vips_image_new_from_source(source, "", "access", how, "shrink", shrink, "fail_on",
                                                               failOn, nullptr)
                       : scale < 1 ? vips_image_new_from_source(source, "", "access", how, "scale", scale, "fail_on",
                                                                failOn, nullptr)
                       : frame > 0 || frames != 1
                           ? vips_image_new_from_source(source, "", "access", how, "page", std::max(frame, 0), "n",
                                                        frames, "fail_on", failOn, nullptr)
                           : vips_image_new_from_source(source, "", "access", how, "fail_on", failOn,
                                                        nullptr);
    // The image holds its own reference to the source, so this one can go at once, before the
    // check, whether or not the opening worked.
    g_object_unref(source);
    if (!image)
        throw ImageError(path + QStringLiteral(": ") + vipsError());
    const QString format = formatOf(image);
    // The Picture owns the image from here on, so the exception for a picture that is too large
    // also releases it.
    Picture picture(image, modeOf(image, format), format);
    if (checked)
        if (const QString problem = readerSizeProblem(image, false); !problem.isEmpty())
            throw ImageError(problem + QStringLiteral(": ") + path);
    return picture;
}

} // namespace

Picture openJudgedJpeg(const QString &path)
{
    // With VIPS_FAIL_ON_NONE a damaged or cut JPEG is decoded as far as it goes without an error,
    // unlike in openPicture. The caller has to find out about damage in another way.
    initImages();
    requireRegularFile(path);
    return openVips(path, 0, Access::Sequential, 1, true, 1, 1, VIPS_FAIL_ON_NONE);
}

Picture openPicture(const QString &path, int frame, Access access, int frames)
{
    initImages();
    // Must come before kindOf, which reads the file: reading from a pipe could wait forever.
    requireRegularFile(path);
    // Frame, access and frames matter only to the libvips readers; icons and BMP files are read
    // the same way whatever the caller asks.
    switch (kindOf(path)) {
    case Kind::Ico:
        return readIco(path);
    case Kind::Icns:
        return readIcns(path);
    case Kind::Bmp: {
        // The size its header declares, before Qt decodes it (Qt may not even size it).
        const QByteArray header = head(path, 34);
        // A header size of 40 or more, stored at byte 14, means 32-bit width and height at 18 and
        // 22. The older 12-byte header lays them out differently, so these checks pass it by.
        if (header.size() >= 30 && qFromLittleEndian<quint32>(header.constData() + 14) >= 40) {
            // Widened to 64 bits before abs, because the smallest 32-bit number has no positive
            // counterpart. A negative height is legal and means that the rows run from top to
            // bottom.
            const qint64 width = std::abs(qint64(qFromLittleEndian<qint32>(header.constData() + 18)));
            const qint64 height = std::abs(qint64(qFromLittleEndian<qint32>(header.constData() + 22)));
            if (const QString problem = holderSizeProblem(QStringLiteral("the BMP reader"),
                                                          QStringLiteral("the BMP reader"), width, height, 16);
                !problem.isEmpty())
                throw ImageError(problem + QStringLiteral(": ") + path);
            // Qt's reader fills what a cut file lacks: an uncompressed one must hold all its rows.
            const quint32 compression = header.size() >= 34 ? qFromLittleEndian<quint32>(header.constData() + 30) : 0;
            const int bits = qFromLittleEndian<quint16>(header.constData() + 28);
            // BMP rows are padded to four bytes: 10 pixels of 24 bits are 240 bits, which gives 32
            // bytes. With 10 rows and pixel data starting at byte 54, the file must have at least
            // 374 bytes.
            const qint64 rowBytes = (width * bits + 31) / 32 * 4;
            const qint64 offset = qFromLittleEndian<quint32>(header.constData() + 10);
            if (compression == 0 && offset + rowBytes * height > QFileInfo(path).size())
                throw ImageError(QStringLiteral("the BMP file is truncated: ") + path);
        }
        QImageReader reader(path, "bmp");
        QImage image = reader.read();
        if (image.isNull())
            throw ImageError(QStringLiteral("cannot read BMP: %1").arg(reader.errorString()));
        // The picture comes from Qt's decoded copy, so it does not depend on the file any more.
        return fromQImage(image, QStringLiteral("BMP"));
    }
    case Kind::Vips:
        break;
    }
    return openVips(path, frame, access, frames, true);
}

QSize pictureSize(const QString &path)
{
    initImages();
    requireRegularFile(path);
    switch (kindOf(path)) {
    case Kind::Ico:
        return icoSize(path);
    case Kind::Icns:
        return icnsSize(path);
    case Kind::Bmp: {
        QImageReader reader(path, "bmp");
        // Taken from the header without decoding the pixels.
        const QSize size = reader.size();
        if (!size.isValid())
            throw ImageError(QStringLiteral("cannot read BMP: %1").arg(reader.errorString()));
        return size;
    }
    case Kind::Vips:
        break;
    }
    // Opened without the size check, so a picture too large to be opened can still report its
    // size.
    return openVips(path, 0, Access::Sequential, 1, false).size();
}

Picture openReduced(const QString &path, const QSize &atMost)
{
    initImages();
    requireRegularFile(path);
    Picture picture;
    // Icons and BMP files have no reader here that shrinks while decoding, so they are decoded
    // whole and scaled at the end.
    if (kindOf(path) != Kind::Vips) {
        picture = openPicture(path);
    } else {
        // This first opening reads the header only, for the format and the full size. It skips the
        // usual limit because a picture above it may still fit once the reader shrinks it.
        picture = openVips(path, 0, Access::Sequential, 1, false);
        // Readers that shrink while they decode hold only the smaller picture.
        if (const QString problem = readerSizeProblem(picture.image(), true); !problem.isEmpty())
            throw ImageError(problem + QStringLiteral(": ") + path);
        const int width = picture.width(), height = picture.height();
        // Clamped to the picture's own size, so nothing is enlarged. Each side is clamped on its
        // own, so the proportions hold only if atMost has them.
        const int wantWidth = std::min(width, atMost.width()), wantHeight = std::min(height, atMost.height());
        if (picture.format() == QLatin1String("JPEG")) {
            int shrink = 1;
            // Takes the largest factor that still leaves both sides big enough. For 4000 x 3000
            // and a wish of 600 x 450, a factor of 8 gives 500 x 375, which is too small; 4 gives
            // 1000 x 750, and the resize below does the rest.
            for (int s : {8, 4, 2})
                if ((width + s - 1) / s >= wantWidth && (height + s - 1) / s >= wantHeight) {
                    shrink = s;
                    break;
                }
            if (shrink > 1)
                picture = openVips(path, 0, Access::Sequential, 1, false, shrink);
        } else if (picture.format() == QLatin1String("WEBP")) {
            // The larger ratio keeps either side from falling below the wish: 1000 x 500 for 100 x
            // 100 is read at 0.2 as 200 x 100 and then resized.
            const double scale = std::max(double(wantWidth) / width, double(wantHeight) / height);
            if (scale < 1)
                picture = openVips(path, 0, Access::Sequential, 1, false, 1, scale);
        }
        // Checks the picture that will really be decoded, after any shrinking.
        if (const QString problem = readerSizeProblem(picture.image(), false); !problem.isEmpty())
            throw ImageError(problem + QStringLiteral(": ") + path);
    }
    const int width = std::min(picture.width(), atMost.width()), height = std::min(picture.height(), atMost.height());
    if (width != picture.width() || height != picture.height())
        picture = resize(picture, width, height);
    // The pixels are decoded here, so errors in the file's data show up now, and the result no
    // longer needs the file.
    const Picture held = copyToMemory(picture);
    // Only the pixels are wanted: the library's HEIF reader leaves EXIF and XMP pointing into
    // memory that it frees once the file is closed.
    for (const char *field : {VIPS_META_EXIF_NAME, VIPS_META_XMP_NAME})
        vips_image_remove(held.image(), field);
    return held;
}

int frameCount(const QString &path)
{
    const Picture pic = openPicture(path);
    // Stays 1 for files without a page count, and for icons, whose entries are sizes of one
    // picture and not frames.
    int pages = 1;
    if (pic.format() != QLatin1String("ICO") && pic.format() != QLatin1String("ICNS")
        && vips_image_get_typeof(pic.image(), VIPS_META_N_PAGES))
        vips_image_get_int(pic.image(), VIPS_META_N_PAGES, &pages);
    // A count of zero or less in the file still gives one frame.
    return std::max(1, pages);
}

Picture convert(const Picture &pic, Mode mode)
{
    if (pic.isNull())
        throw ImageError(QStringLiteral("no picture"));
    // Nothing to convert: the result shares the image of the original.
    if (pic.mode() == mode)
        return pic;
    const QString &format = pic.format();
    switch (mode) {
    case Mode::RGB:
        return tagged(rgbOf(pic), Mode::RGB, format);
    case Mode::RGBA: {
        // Colour comes first, because alphaOf takes the size and the sample format for the alpha
        // band from it.
        Ref rgb(rgbOf(pic));
        Ref alpha(alphaOf(pic, rgb.p));
        return tagged(withAlpha(rgb.p, alpha.p), Mode::RGBA, format);
    }
    case Mode::P:
        // Expanded colours (with alpha when there is one) marked for a palette writer.
        if (pic.mode() == Mode::RGB || pic.mode() == Mode::RGBA)
            return tagged(eightBit(pic.image()), Mode::P, format);
        // Grey and CMYK go through RGB or RGBA, and the outer call then ends in the branch above.
        // An LA picture becomes RGBA and then P with four bands.
        return convert(convert(pic, pic.hasAlpha() ? Mode::RGBA : Mode::RGB), Mode::P);
    case Mode::L:
    case Mode::LA: {
        Ref grey;
        if (pic.mode() == Mode::L || pic.mode() == Mode::LA) {
            // Grey is already there as the first band; leaving out the rest is enough.
            grey.p = colourBands(pic.image(), 1);
        } else {
            Ref rgb(rgbOf(pic));
            // vips_colourspace chooses the conversion by the tag, so the tag must match the depth
            // before it runs.
            Ref tag(make([&](VipsImage **out) {
                return vips_copy(rgb.p, out, "interpretation",
                                 isSixteen(rgb.p) ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB, nullptr);
            }));
            grey.p = make([&](VipsImage **out) {
                return vips_colourspace(tag.p, out,
                                        isSixteen(tag.p) ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W,
                                        nullptr);
            });
        }
        if (mode == Mode::L)
            return tagged(grey.release(), Mode::L, format);
        Ref alpha(alphaOf(pic, grey.p));
        return tagged(withAlpha(grey.p, alpha.p), Mode::LA, format);
    }
    case Mode::CMYK: {
        Ref rgb(rgbOf(pic));
        // The conversion starts from 8-bit sRGB, so deeper channels lose their low bits, and rgbOf
        // has already dropped any alpha.
        Ref rgb8(eightBit(rgb.p));
        Ref tag(make([&](VipsImage **out) {
            return vips_copy(rgb8.p, out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
        }));
        return tagged(make([&](VipsImage **out) {
                          return vips_colourspace(tag.p, out, VIPS_INTERPRETATION_CMYK, nullptr);
                      }),
                      Mode::CMYK, format);
    }
    }
    // Reached only by a value outside the enumeration, as each named mode returns above.
    throw ImageError(QStringLiteral("unknown colour mode"));
}

Picture flattenWhite(const Picture &pic)
{
    if (!pic.hasAlpha())
        return pic;
    const bool sixteen = isSixteen(pic.image());
    const double white = sixteen ? 65535.0 : 255.0;
    // The background needs one value per colour band: three for RGBA, one for LA.
    const int colours = pic.bands() - 1;
    double background[3] = {white, white, white};
    VipsArrayDouble *bg = vips_array_double_new(background, colours);
    VipsImage *flat = nullptr;
    // The code is kept and tested only after the array is released, because fail throws. `white`
    // is also the value of full alpha at this depth: 8-bit black with alpha 128 comes out as 255 *
    // 127 / 255 = 127.
    const int rc = vips_flatten(pic.image(), &flat, "background", bg, "max_alpha", white, nullptr);
    vips_area_unref(VIPS_AREA(bg));
    if (rc)
        fail();
    Ref f(flat);
    // vips_flatten answers float or the input's format: back to the picture's depth.
    Ref cast(make([&](VipsImage **out) {
        return vips_cast(f.p, out, sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR, nullptr);
    }));
    // A palette picture with alpha stays P and now has three bands, so hasAlpha answers false for
    // it.
    const Mode mode = pic.mode() == Mode::LA ? Mode::L : pic.mode() == Mode::RGBA ? Mode::RGB : Mode::P;
    return tagged(cast.release(), mode, pic.format());
}

Picture resize(const Picture &pic, int width, int height)
{
    if (width < 1 || height < 1)
        throw ImageError(QStringLiteral("height and width must be > 0 (asked %1 x %2)").arg(width).arg(height));
    if (const QString problem = pictureSizeProblem(width, height); !problem.isEmpty())
        throw ImageError(problem);
    VipsImage *in = pic.image();
    const VipsBandFormat format = vips_image_get_format(in);
    Ref work;
    const bool alpha = pic.hasAlpha();
    // Colours are weighted by their alpha before scaling; otherwise the hidden colour of
    // transparent pixels would bleed into the visible edges.
    if (alpha)
        work.p = make([&](VipsImage **out) { return vips_premultiply(in, out, nullptr); });
    VipsImage *source = alpha ? work.p : in;
    // Each side has its own factor, so the proportions may change: 400 x 200 to 100 x 100 scales
    // by 0.25 across and 0.5 down.
    const double hscale = double(width) / pic.width();
    const double vscale = double(height) / pic.height();
    Ref scaled(make([&](VipsImage **out) {
        return vips_resize(source, out, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
    }));
    Ref result;
    if (alpha) {
        // Undoes the weighting. These steps work in float, so the cast brings the samples back to
        // the format of the input.
        Ref un(make([&](VipsImage **out) { return vips_unpremultiply(scaled.p, out, nullptr); }));
        result.p = make([&](VipsImage **out) { return vips_cast(un.p, out, format, nullptr); });
    } else {
        result.p = scaled.release();
    }
    // Rounding may leave a pixel too few or too many: take exactly the size asked.
    if (vips_image_get_width(result.p) != width || vips_image_get_height(result.p) != height) {
        // Placed at the top left corner: surplus rows or columns are cut off, and missing ones
        // repeat the edge pixels.
        Ref exact(make([&](VipsImage **out) {
            return vips_embed(result.p, out, 0, 0, width, height, "extend", VIPS_EXTEND_COPY, nullptr);
        }));
        // After the swap `exact` holds the old image and releases it at the end of the block.
        std::swap(result.p, exact.p);
    }
    return tagged(result.release(), pic.mode(), pic.format());
}

Picture copyToMemory(const Picture &pic)
{
    // Runs the whole pipeline behind the picture, so errors of earlier steps that had not been
    // computed yet appear here.
    VipsImage *copy = vips_image_copy_memory(pic.image());
    if (!copy)
        fail();
    return Picture(copy, pic.mode(), pic.format());
}

QImage toQImage(const Picture &pic)
{
    if (pic.mode() == Mode::CMYK)
        throw ImageError(QStringLiteral("cannot hand CMYK pixels to Qt"));
    Ref colour;
    QImage::Format qformat;
    int bands;
    // Only plain grey stays grey. LA goes the other way and becomes RGBA, and palette pictures
    // leave as plain colour.
    if (pic.mode() == Mode::L) {
        colour.p = eightBit(pic.image());
        qformat = QImage::Format_Grayscale8;
        bands = 1;
    } else {
        const Picture rgb = convert(pic, pic.hasAlpha() ? Mode::RGBA : Mode::RGB);
        colour.p = eightBit(rgb.image());
        bands = rgb.hasAlpha() ? 4 : 3;
        qformat = bands == 4 ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    }
    size_t size = 0;
    void *data = vips_image_write_to_memory(colour.p, &size);
    if (!data)
        fail();
    const int w = vips_image_get_width(colour.p), h = vips_image_get_height(colour.p);
    QImage image(w, h, qformat);
    const auto *bytes = static_cast<const uchar *>(data);
    // The library's buffer has no gaps between rows, while QImage pads each row to four bytes: 5
    // RGB pixels are 15 bytes here and 16 there. One copy of the whole block would slant the
    // picture.
    for (int y = 0; y < h; ++y)
        memcpy(image.scanLine(y), bytes + size_t(y) * w * bands, size_t(w) * bands);
    // The buffer was allocated by the library through glib, so it is freed with g_free.
    g_free(data);
    return image;
}

Picture fromQImage(const QImage &source, const QString &format)
{
    if (source.isNull())
        throw ImageError(QStringLiteral("empty picture"));
    Mode mode;
    QImage image;
    int bands;
    // A colour picture whose pixels are all grey becomes L as well. Indexed and one-bit pictures
    // are kept out, so that they can be marked as palette pictures below even when they are grey.
    if (source.format() == QImage::Format_Grayscale8 || source.format() == QImage::Format_Grayscale16
        || (source.isGrayscale() && !source.hasAlphaChannel() && source.format() != QImage::Format_Indexed8
            && source.format() != QImage::Format_Mono && source.format() != QImage::Format_MonoLSB)) {
        image = source.convertToFormat(QImage::Format_Grayscale8);
        mode = Mode::L;
        bands = 1;
    } else if (source.hasAlphaChannel()) {
        image = source.convertToFormat(QImage::Format_RGBA8888);
        mode = Mode::RGBA;
        bands = 4;
    } else {
        image = source.convertToFormat(QImage::Format_RGB888);
        mode = Mode::RGB;
        bands = 3;
    }
    // The pixels have been expanded to colour by now; the mode alone remembers the palette, as
    // modeOf does for files.
    if (source.format() == QImage::Format_Indexed8 || source.format() == QImage::Format_Mono
        || source.format() == QImage::Format_MonoLSB)
        mode = Mode::P;
    const int w = image.width(), h = image.height();
    // libvips expects the rows without padding, so the bytes that QImage adds at the end of a row
    // are left out.
    QByteArray packed(qsizetype(w) * h * bands, Qt::Uninitialized);
    for (int y = 0; y < h; ++y)
        memcpy(packed.data() + qsizetype(y) * w * bands, image.constScanLine(y), size_t(w) * bands);
    // The library makes its own copy, so `packed` may go at the end of the function.
    Ref mem(vips_image_new_from_memory_copy(packed.constData(), packed.size(), w, h, bands, VIPS_FORMAT_UCHAR));
    if (!mem.p)
        fail();
    return tagged(mem.release(), mode, format);
}

// ---------------------------------------------------------------------------------------------
// Saving

QString formatForPath(const QString &path)
{
    // Lower case first, so PHOTO.JPG gives JPEG. An extension outside the table gives an empty
    // format, which savePicture refuses.
    const QString ext = fileSuffix(QFileInfo(path).fileName()).toLower();
    static const QList<std::pair<QStringList, QString>> table = {
        {{".jpg", ".jpeg", ".jpe", ".jfif"}, "JPEG"},
        {{".png"}, "PNG"},
        {{".webp"}, "WEBP"},
        {{".heic", ".heics", ".heif", ".heifs", ".hif"}, "HEIF"},
        {{".avif"}, "AVIF"},
        {{".gif"}, "GIF"},
        {{".tif", ".tiff"}, "TIFF"},
        {{".bmp", ".dib"}, "BMP"},
        {{".ico"}, "ICO"},
        {{".icns"}, "ICNS"},
    };
    for (const auto &[exts, format] : table)
        if (exts.contains(ext))
            return format;
    return {};
}

void savePicture(const Picture &pic, const QString &path, const QString &format, const SaveOptions &options)
{
    initImages();
    if (pic.isNull())
        throw ImageError(QStringLiteral("no picture"));
    // An empty format is what formatForPath answers for an extension it does not know, so the
    // error names the file.
    if (format.isEmpty())
        throw ImageError(QStringLiteral("unknown file extension: %1").arg(pyRepr(QFileInfo(path).fileName())));
    // The mode is never changed silently: choosing how to convert is left to the caller.
    if (!holds(format, pic.mode()))
        throw ImageError(QStringLiteral("cannot write mode %1 as %2").arg(modeName(pic.mode()), format));
    const QByteArray name = encodeName(path);
    if (format == QLatin1String("JPEG"))
        saveJpeg(pic, name, options);
    else if (format == QLatin1String("PNG"))
        savePng(pic, name, options);
    else if (format == QLatin1String("WEBP"))
        saveWebp(pic, name, options);
    else if (format == QLatin1String("HEIF"))
        saveHeif(pic, name, options, VIPS_FOREIGN_HEIF_COMPRESSION_HEVC);
    else if (format == QLatin1String("AVIF"))
        saveHeif(pic, name, options, VIPS_FOREIGN_HEIF_COMPRESSION_AV1);
    else if (format == QLatin1String("GIF"))
        saveGif(pic, name);
    else if (format == QLatin1String("TIFF"))
        saveTiff(pic, name);
    else if (format == QLatin1String("BMP"))
        saveBmp(pic, path);
    else if (format == QLatin1String("ICO") || format == QLatin1String("ICNS")) {
        // The icon writers scale a copy of the whole picture in memory.
        checkWriter(format, pic, 8);
        // The icon writers take the QString path and the whole options, as the sizes and extra
        // pictures are in there.
        if (format == QLatin1String("ICO"))
            writeIco(pic, options, path);
        else
            writeIcns(pic, options, path);
    }
    else
        throw ImageError(QStringLiteral("no writer for %1").arg(format));
}

QString writeResult(const QString &outPath, const std::function<void(const QString &tmp)> &write, QString *placed)
{
    const QFileInfo out(outPath);
    if (!out.dir().exists())
        throw ImageError(QStringLiteral("No such file or directory: %1").arg(pyRepr(out.path())));
    // The result is made under a temporary name and moved only when complete, so a failed write
    // leaves no half-made file at outPath.
    const QString tmp = tempPathFor(outPath);
    if (tmp.isEmpty())
        throw ImageError(QStringLiteral("cannot create a file in %1").arg(pyRepr(out.path())));
    // Two layers: the inner one rewords errors from `write`, the outer one removes the temporary
    // file after any failure, including a failed move.
    try {
        try {
            write(tmp);
        } catch (const ImageError &e) {
            // Errors name the user's result, never the hidden temporary file.
            throw ImageError(e.message().replace(pyRepr(tmp), pyRepr(outPath)).replace(tmp, outPath));
        }
        QString error;
        if (!commitResult(tmp, outPath, placed, &error))
            throw ImageError(QStringLiteral("cannot move the result to %1: %2").arg(pyRepr(outPath), error));
        // Without `placed` the answer is the name asked for, so a caller that needs the name
        // really used has to pass it.
        return placed ? *placed : outPath;
    } catch (...) {
        // Removed before the exception goes on; the bare throw keeps its type and text.
        discardTemp(tmp);
        throw;
    }
}

} // namespace images
