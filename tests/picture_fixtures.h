#pragma once
// Pictures made at run time with libvips for the image tests: flat colours, quadrants, several
// colour modes and frames. (vips before Qt: glib uses "signals".)
#include <vips/vips.h>

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace pictures {

struct Vips
{
    VipsImage *image = nullptr;
    Vips() = default;
    explicit Vips(VipsImage *i) : image(i) {}
    Vips(const Vips &) = delete;
    Vips &operator=(const Vips &) = delete;
    Vips(Vips &&o) noexcept : image(o.image) { o.image = nullptr; }
    ~Vips()
    {
        if (image)
            g_object_unref(image);
    }
};

using Fill = std::function<void(int x, int y, unsigned char *pixel)>;

// A w x h picture of 8-bit bands filled per pixel.
inline Vips make(int w, int h, int bands, VipsInterpretation interpretation, const Fill &fill)
{
    if (VIPS_INIT("test"))
        return {};
    std::vector<unsigned char> data(size_t(w) * size_t(h) * size_t(bands));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            fill(x, y, data.data() + (size_t(y) * size_t(w) + size_t(x)) * size_t(bands));
    Vips memory(vips_image_new_from_memory_copy(data.data(), data.size(), w, h, bands, VIPS_FORMAT_UCHAR));
    VipsImage *out = nullptr;
    vips_copy(memory.image, &out, "interpretation", interpretation, nullptr);
    return Vips(out);
}

// Flat colour with the given band values.
inline Vips flat(int w, int h, std::vector<unsigned char> value, VipsInterpretation interpretation)
{
    return make(w, h, int(value.size()), interpretation, [value](int, int, unsigned char *p) {
        for (size_t b = 0; b < value.size(); ++b)
            p[b] = value[b];
    });
}

// Four coloured quadrants: red top left, green top right, blue bottom left, white bottom right.
inline Vips quadrants(int w, int h)
{
    return make(w, h, 3, VIPS_INTERPRETATION_sRGB, [w, h](int x, int y, unsigned char *p) {
        const bool right = x >= w / 2, bottom = y >= h / 2;
        const QColor c = !bottom ? (right ? QColor(0, 200, 0) : QColor(220, 0, 0))
                                 : (right ? QColor(255, 255, 255) : QColor(0, 0, 220));
        p[0] = uchar(c.red());
        p[1] = uchar(c.green());
        p[2] = uchar(c.blue());
    });
}

// Saves with the saver the extension names; options as vips' "[...]" suffix (e.g. "[Q=90]").
inline bool save(const Vips &image, const QString &path, const QString &options = {})
{
    const QByteArray target = QFile::encodeName(path + options);
    return image.image && vips_image_write_to_file(image.image, target.constData(), nullptr) == 0;
}

// The same picture with an EXIF orientation set (written into JPEG files).
inline Vips oriented(const Vips &image, int orientation)
{
    VipsImage *out = nullptr;
    vips_copy(image.image, &out, nullptr);
    vips_image_set_int(out, "orientation", orientation);
    return Vips(out);
}

// The picture as 16-bit samples (value * 257).
inline Vips sixteenBit(const Vips &image, VipsInterpretation interpretation)
{
    VipsImage *wide = nullptr, *scaled = nullptr, *out = nullptr;
    vips_cast(image.image, &wide, VIPS_FORMAT_USHORT, nullptr);
    vips_linear1(wide, &scaled, 257.0, 0.0, nullptr);
    vips_cast(scaled, &out, VIPS_FORMAT_USHORT, nullptr);
    g_object_unref(wide);
    g_object_unref(scaled);
    VipsImage *tagged = nullptr;
    vips_copy(out, &tagged, "interpretation", interpretation, nullptr);
    g_object_unref(out);
    return Vips(tagged);
}

// Frames of one size stacked into an animation (page-height set), for GIF or WebP savers.
inline Vips animation(const std::vector<Vips> &frames)
{
    std::vector<VipsImage *> list;
    for (const Vips &f : frames)
        list.push_back(f.image);
    VipsImage *joined = nullptr;
    vips_arrayjoin(list.data(), &joined, int(list.size()), "across", 1, nullptr);
    vips_image_set_int(joined, "page-height", vips_image_get_height(frames.front().image));
    return Vips(joined);
}

// The pixel at (x, y) of a picture file (Qt's reader), or an invalid colour.
inline QColor pixelAt(const QString &path, int x, int y)
{
    const QImage image(path);
    if (image.isNull() || x >= image.width() || y >= image.height())
        return {};
    return image.pixelColor(x, y);
}

inline bool near(const QColor &a, const QColor &b, int tolerance = 12)
{
    return a.isValid() && b.isValid() && std::abs(a.red() - b.red()) <= tolerance
        && std::abs(a.green() - b.green()) <= tolerance && std::abs(a.blue() - b.blue()) <= tolerance;
}

} // namespace pictures
