#pragma once
// Pictures for the image tests, made at run time with libvips and Qt, and ways to look into
// results (bands, format, loader, pixels).
#include <vips/vips.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QScopeGuard>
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

// A big photo made fast: a gradient (red across, green down, blue even) saved as JPEG
// (progressive: its reader holds every coefficient).
inline bool makeBigJpeg(const QString &path, int width, int height, bool progressive = false)
{
    VipsImage *xy = nullptr, *scaled = nullptr, *three = nullptr, *bytes = nullptr, *srgb = nullptr;
    const auto drop = qScopeGuard([&] {
        for (VipsImage *image : {xy, scaled, three, bytes, srgb})
            if (image)
                g_object_unref(image);
    });
    double a[2] = {255.0 / width, 255.0 / height}, b[2] = {0, 0};
    return vips_xyz(&xy, width, height, nullptr) == 0 && vips_linear(xy, &scaled, a, b, 2, nullptr) == 0
           && vips_bandjoin_const1(scaled, &three, 128, nullptr) == 0 && vips_cast_uchar(three, &bytes, nullptr) == 0
           && vips_copy(bytes, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) == 0
           && vips_jpegsave(srgb, QFile::encodeName(path).constData(), "Q", 85, "interlace", progressive, nullptr) == 0;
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

namespace imgfix {

inline quint32 crc32Of(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void appendBe32(QByteArray &out, quint32 v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

inline QByteArray pngChunk(const QByteArray &type, const QByteArray &body)
{
    QByteArray out;
    appendBe32(out, quint32(body.size()));
    out += type + body;
    appendBe32(out, crc32Of(type + body));
    return out;
}

// A PNG that declares width x height RGB pixels and holds the data of its first rows only (a
// picture bomb of a few hundred bytes).
inline QByteArray headerOnlyPng(quint32 width, quint32 height)
{
    QByteArray ihdr;
    appendBe32(ihdr, width);
    appendBe32(ihdr, height);
    ihdr.append(char(8)).append(char(2)).append(char(0)).append(char(0)).append(char(0));
    // Two rows of black: zlib data without Qt's length prefix.
    const QByteArray rows = qCompress(QByteArray(2 * (1 + 3 * qsizetype(width)), '\0')).mid(4);
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", rows)
        + pngChunk("IEND", {});
}

// An ICO file whose one entry is the given PNG data.
inline QByteArray icoHolding(const QByteArray &png)
{
    QByteArray out("\0\0\1\0\1\0", 6);
    out.append(char(0)).append(char(0)).append(char(0)).append(char(0)); // 256 x 256, no palette
    out.append("\1\0\x20\0", 4);                                         // planes, bits
    const quint32 size = quint32(png.size()), offset = 22;
    for (const quint32 v : {size, offset})
        out.append(char(v)).append(char(v >> 8)).append(char(v >> 16)).append(char(v >> 24));
    return out + png;
}

// An ICO file whose one entry is a 16 x 16 bitmap (32 bits, with its mask) whose own header
// declares width x height (the height counts the mask's rows too: 32 for a whole entry).
inline QByteArray icoWithBitmap(qint32 width, qint32 height)
{
    const auto le32 = [](QByteArray &out, quint32 v) {
        out.append(char(v)).append(char(v >> 8)).append(char(v >> 16)).append(char(v >> 24));
    };
    QByteArray bitmap;
    for (const quint32 v : {40u, quint32(width), quint32(height)})
        le32(bitmap, v);
    bitmap.append("\1\0\x20\0", 4); // planes, bits
    for (int i = 0; i < 6; ++i)
        le32(bitmap, 0); // no compression, sizes, resolutions, colours
    bitmap.append(QByteArray(16 * 16 * 4, '\x7f')).append(QByteArray(16 * 4, '\0'));
    QByteArray out("\0\0\1\0\1\0", 6);
    out.append("\x10\x10\0\0\1\0\x20\0", 8); // 16 x 16, no palette, planes, bits
    le32(out, quint32(bitmap.size()));
    le32(out, 22);
    return out + bitmap;
}

// An ICNS file whose one entry (ic10) is the given PNG data.
inline QByteArray icnsHolding(const QByteArray &png)
{
    QByteArray out("icns");
    appendBe32(out, quint32(16 + png.size()));
    out += "ic10";
    appendBe32(out, quint32(8 + png.size()));
    return out + png;
}

inline bool writeBytes(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// A copy of a file cut to percent of its size.
inline bool cutCopy(const QString &from, const QString &to, int percent)
{
    const QByteArray data = readAll(from);
    return !data.isEmpty() && writeBytes(to, data.left(data.size() * percent / 100));
}

// Noise of w x h, 8-bit RGB, in the format path's extension names: every part of the file
// holds pixels.
inline bool makeNoise(const QString &path, int w, int h)
{
    VipsImage *noise = nullptr;
    if (vips_gaussnoise(&noise, w, h, "sigma", 60.0, "mean", 128.0, nullptr))
        return false;
    VipsImage *grey = nullptr;
    const int rc = vips_cast(noise, &grey, VIPS_FORMAT_UCHAR, nullptr);
    g_object_unref(noise);
    if (rc)
        return false;
    VipsImage *bands[] = {grey, grey, grey};
    VipsImage *rgb = nullptr;
    const int joined = vips_bandjoin(bands, &rgb, 3, nullptr);
    g_object_unref(grey);
    return joined == 0 && saveVips(rgb, path);
}

// A JPEG whose first scan holds random bytes instead of its coded data (none of them 0xFF, so
// no marker appears); its markers and end marker stay.
inline QByteArray scrambledScan(const QByteArray &jpeg, quint32 seed = 7)
{
    const qsizetype sos = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    const qsizetype end = jpeg.lastIndexOf(QByteArray("\xFF\xD9", 2));
    if (sos < 0 || sos + 4 > jpeg.size())
        return {};
    const qsizetype start = sos + 2 + (quint8(jpeg[sos + 2]) << 8 | quint8(jpeg[sos + 3]));
    if (end <= start)
        return {};
    QByteArray out = jpeg;
    QRandomGenerator random(seed);
    for (qsizetype i = start; i < end; ++i)
        out[i] = char(random.bounded(0xFF));
    return out;
}

// In dir: "whole.jpg" or "whole.png" (noise of 300 x 200, made once) or a damaged copy of it:
// "cut<percent>.<ext>" (10, 50, 99: that share of the file) or "scrambled.jpg" (a scan of random
// bytes). Answers the file's path, "" when it cannot be made.
inline QString damagedPicture(const QString &dir, const QString &file)
{
    const QString whole = dir + "/whole." + file.section('.', -1);
    const QString path = dir + "/" + file;
    if (!QFileInfo::exists(whole) && !(QDir().mkpath(dir) && makeNoise(whole, 300, 200)))
        return {};
    if (file == "scrambled.jpg")
        return writeBytes(path, scrambledScan(readAll(whole))) ? path : QString();
    if (file.startsWith("cut"))
        return cutCopy(whole, path, file.mid(3, 2).toInt()) ? path : QString();
    return path;
}

// A JPEG file with its markers but no image data: cut before its first scan, end marker added.
inline bool jpegWithoutScan(const QString &from, const QString &to)
{
    const QByteArray data = readAll(from);
    const qsizetype sos = data.indexOf(QByteArray("\xFF\xDA", 2));
    return sos > 0 && writeBytes(to, data.left(sos) + QByteArray("\xFF\xD9", 2));
}

// Where the first frame's image descriptor of GIF data starts (past the screen descriptor, its
// colour table and any extensions); -1 when there is none.
inline qsizetype gifFirstFrame(const QByteArray &gif)
{
    if (gif.size() < 13)
        return -1;
    qsizetype pos = 13 + ((quint8(gif[10]) & 0x80) ? 3 * (qsizetype(2) << (quint8(gif[10]) & 7)) : 0);
    while (pos < gif.size() && quint8(gif[pos]) == 0x21) {
        pos += 2;
        while (pos < gif.size() && gif[pos] != 0)
            pos += quint8(gif[pos]) + 1;
        ++pos;
    }
    return pos < gif.size() && quint8(gif[pos]) == 0x2C ? pos : -1;
}

// An animated GIF of `frames` frames of 2 x 2 pixels, frame i coloured (i % 256, i / 256, 0)
// exactly. Written by hand from the coded pixels of one frame that libvips makes: each frame
// gets a colour table of its own whose entries are all its colour (fast for thousands of frames).
inline bool makeManyFrameGif(const QString &path, int frames)
{
    VipsImage *one = makeVips(2, 2, 3, VIPS_INTERPRETATION_sRGB, [](int, int, int) { return 100; });
    void *buffer = nullptr;
    size_t length = 0;
    const int rc = vips_gifsave_buffer(one, &buffer, &length, nullptr);
    g_object_unref(one);
    if (rc)
        return false;
    const QByteArray gif(static_cast<const char *>(buffer), qsizetype(length));
    g_free(buffer);
    qsizetype pos = gifFirstFrame(gif);
    int tableBits = quint8(gif[10]) & 7;
    if (pos < 0 || pos + 10 > gif.size())
        return false;
    const quint8 flags = quint8(gif[pos + 9]);
    pos += 10;
    if (flags & 0x80) {
        tableBits = flags & 7;
        pos += 3 * (qsizetype(2) << tableBits);
    }
    qsizetype end = pos + 1; // the code size, then sub-blocks up to an empty one
    while (end < gif.size() && gif[end] != 0)
        end += quint8(gif[end]) + 1;
    const QByteArray coded = gif.mid(pos, end + 1 - pos);

    QByteArray out("GIF89a");
    out.append("\x02\x00\x02\x00\x00\x00\x00", 7); // 2 x 2 screen, no global colour table
    for (int i = 0; i < frames; ++i) {
        out.append("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8); // 100 ms
        out.append("\x2C\x00\x00\x00\x00\x02\x00\x02\x00", 9);
        out.append(char(0x80 | tableBits));
        for (int e = 0; e < (2 << tableBits); ++e)
            out.append(char(i % 256)).append(char(i / 256)).append(char(0));
        out += coded;
    }
    out.append(char(0x3B));
    return writeBytes(path, out);
}

} // namespace imgfix
