#pragma once
// Pictures for the image tests, made at run time with libvips and Qt, and ways to look into
// results (bands, format, loader, pixels).
#include <vips/vips.h>

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QString>
#include <QtTest>

#include <functional>
#include <vector>

namespace imgfix {

// Pixel values of band b at (x, y).
using PixelFn = std::function<int(int x, int y, int band)>;

// A gradient with a distinct colour per band; alpha (when asked) 0 in the top-left 16 x 16 block.
inline int gradient(int w, int h, int bands, bool alpha, int x, int y, int b)
{
    if (alpha && b == bands - 1)
        return (x < 16 && y < 16) ? 0 : 255;
    return (b == 0 ? x * 255 / std::max(1, w - 1) : b == 1 ? y * 255 / std::max(1, h - 1) : (x + y) % 256);
}

// An in-memory image of the given size, bands and interpretation (8 or 16 bits per channel).
inline VipsImage *makeVips(int w, int h, int bands, VipsInterpretation interpretation, const PixelFn &fn,
                           bool sixteen = false)
{
    const int bytes = sixteen ? 2 : 1;
    std::vector<unsigned char> data(size_t(w) * h * bands * bytes);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < bands; ++b) {
                const int v = fn(x, y, b);
                const size_t i = (size_t(y) * w + x) * bands + b;
                if (sixteen)
                    reinterpret_cast<unsigned short *>(data.data())[i] = (unsigned short)(v * 257);
                else
                    data[i] = (unsigned char)v;
            }
    VipsImage *mem = vips_image_new_from_memory_copy(data.data(), data.size(), w, h, bands,
                                                     sixteen ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    VipsImage *out = nullptr;
    vips_copy(mem, &out, "interpretation", interpretation, nullptr);
    g_object_unref(mem);
    return out;
}

// Saves with the saver the extension names (libvips' own choice; options in brackets allowed).
inline bool saveVips(VipsImage *image, const QString &path, bool unref = true)
{
    const int rc = vips_image_write_to_file(image, QFile::encodeName(path).constData(), nullptr);
    if (unref)
        g_object_unref(image);
    return rc == 0;
}

// Writes a picture in one of the colour modes: "RGB", "RGBA", "L", "LA", "P" (palette PNG),
// "CMYK" (JPEG), "RGB16" (16-bit PNG). The format follows the extension of path.
inline bool makePicture(const QString &path, const QString &mode, int w = 64, int h = 48)
{
    auto pix = [&](int bands, bool alpha) {
        return [=](int x, int y, int b) { return gradient(w, h, bands, alpha, x, y, b); };
    };
    if (mode == "RGB")
        return saveVips(makeVips(w, h, 3, VIPS_INTERPRETATION_sRGB, pix(3, false)), path);
    if (mode == "RGBA")
        return saveVips(makeVips(w, h, 4, VIPS_INTERPRETATION_sRGB, [=](int x, int y, int b) {
                            // Transparent top-left block with a stored colour of its own.
                            if (x < 16 && y < 16)
                                return b == 0 ? 200 : b == 1 ? 10 : b == 2 ? 30 : 0;
                            return gradient(w, h, 4, true, x, y, b);
                        }),
                        path);
    if (mode == "L")
        return saveVips(makeVips(w, h, 1, VIPS_INTERPRETATION_B_W, pix(1, false)), path);
    if (mode == "LA")
        return saveVips(makeVips(w, h, 2, VIPS_INTERPRETATION_B_W, [=](int x, int y, int b) {
                            if (b == 1)
                                return (x < 16 && y < 16) ? 0 : 255;
                            return (x < 16 && y < 16) ? 40 : 120;
                        }),
                        path);
    if (mode == "P")
        return saveVips(makeVips(w, h, 3, VIPS_INTERPRETATION_sRGB,
                                 [=](int x, int y, int b) { return ((x / 8 + y / 8) % 4) * 60 + b * 10; }),
                        path + "[palette]");
    if (mode == "CMYK")
        return saveVips(makeVips(w, h, 4, VIPS_INTERPRETATION_CMYK,
                                 [=](int x, int, int b) { return b == 3 ? 20 : (x * 4 + b * 60) % 256; }),
                        path);
    if (mode == "RGB16")
        return saveVips(makeVips(w, h, 3, VIPS_INTERPRETATION_RGB16, pix(3, false), true), path);
    return false;
}

// A two-frame animated GIF: the first frame red, the second blue, each w x h.
inline bool makeAnimatedGif(const QString &path, int w = 40, int h = 30)
{
    VipsImage *strip = makeVips(w, h * 2, 3, VIPS_INTERPRETATION_sRGB,
                                [=](int, int y, int b) { return y < h ? (b == 0 ? 255 : 0) : (b == 2 ? 255 : 0); });
    vips_image_set_int(strip, "page-height", h);
    vips_image_set_int(strip, "n-pages", 2);
    return saveVips(strip, path);
}

// An SVG of the given size.
inline bool makeSvg(const QString &path, int w, int h)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QString("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" height=\"%2\">"
                    "<rect width=\"%1\" height=\"%2\" fill=\"#3070c0\"/></svg>")
                .arg(w)
                .arg(h)
                .toUtf8());
    return true;
}

// A BMP through Qt's writer.
inline bool makeBmp(const QString &path, int w, int h)
{
    QImage image(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, QColor(x % 256, y % 256, 90));
    return QImageWriter(path, "bmp").write(image);
}

// A file opened by libvips (caller unrefs); nullptr when it cannot open it.
inline VipsImage *openVips(const QString &path)
{
    VipsImage *image = vips_image_new_from_file(QFile::encodeName(path).constData(), nullptr);
    if (!image)
        vips_error_clear();
    return image;
}

struct Info
{
    bool ok = false;
    int width = 0, height = 0, bands = 0;
    QString loader;
    VipsInterpretation interpretation = VIPS_INTERPRETATION_ERROR;
    VipsBandFormat format = VIPS_FORMAT_NOTSET;
    bool palette = false;
};

// What libvips reads from a file's header.
inline Info info(const QString &path)
{
    Info i;
    VipsImage *image = openVips(path);
    if (!image)
        return i;
    i.ok = true;
    i.width = image->Xsize;
    i.height = image->Ysize;
    i.bands = image->Bands;
    i.interpretation = image->Type;
    i.format = image->BandFmt;
    i.palette = vips_image_get_typeof(image, "palette-bit-depth") != 0;
    const char *loader = nullptr;
    if (vips_image_get_string(image, "vips-loader", &loader) == 0 && loader)
        i.loader = loader;
    g_object_unref(image);
    return i;
}

// The values of every band at (x, y).
inline QList<double> pixel(const QString &path, int x, int y)
{
    QList<double> out;
    VipsImage *image = openVips(path);
    if (!image)
        return out;
    double *values = nullptr;
    int n = 0;
    if (vips_getpoint(image, &values, &n, x, y, nullptr) == 0) {
        for (int i = 0; i < n; ++i)
            out << values[i];
        g_free(values);
    }
    g_object_unref(image);
    return out;
}

// Close enough for lossy formats.
inline bool near(const QList<double> &got, const QList<double> &want, double tolerance)
{
    if (got.size() < want.size())
        return false;
    for (qsizetype i = 0; i < want.size(); ++i)
        if (std::abs(got[i] - want[i]) > tolerance)
            return false;
    return true;
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace imgfix
