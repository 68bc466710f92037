// vips (glib) before Qt: glib uses "signals" as a name.
#include <vips/vips.h>

#include "core/thumbnail.h"
#include "core/inputs.h"
#include "core/output.h"
#include "core/text.h"

#include <QByteArray>
#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QScopeGuard>

#include <exception>
#include <filesystem>
#include <mutex>
#include <deque>
#include <thread>
#include <stdexcept>

namespace {

QString vipsError()
{
    return takeVipsError();
}

struct VipsRef
{
    VipsImage *image = nullptr;
    ~VipsRef()
    {
        if (image)
            g_object_unref(image);
    }
};

// A fresh, exclusively created file beside outPath (journaled, so a killed run's is swept);
// removed again unless committed.
class TempBeside
{
public:
    explicit TempBeside(const QString &outPath) : m_out(outPath), m_path(tempPathFor(outPath))
    {
        if (m_path.isEmpty())
            throw std::runtime_error(("cannot create a file beside " + outPath).toStdString());
    }
    ~TempBeside()
    {
        if (!m_committed)
            discardTemp(m_path);
    }
    const QString &path() const { return m_path; }
    // Renames the written file into place, replacing whatever was there.
    bool commit()
    {
        std::error_code ec;
        std::filesystem::rename(QFile::encodeName(m_path).toStdString(), QFile::encodeName(m_out).toStdString(), ec);
        if (ec)
            throw std::runtime_error("cannot rename the thumbnail into place: " + ec.message());
        m_committed = true;
        keepTemp(m_path);
        return QFileInfo::exists(m_out);
    }

private:
    QString m_out;
    QString m_path;
    bool m_committed = false;
};

// The size a picture is shown at: width and height swap for EXIF orientations 5 to 8.
QSize uprightSize(VipsImage *image)
{
    QSize size(vips_image_get_width(image), vips_image_get_height(image));
    int orientation = 1;
    if (vips_image_get_typeof(image, VIPS_META_ORIENTATION)
        && vips_image_get_int(image, VIPS_META_ORIENTATION, &orientation) == 0 && orientation >= 5 && orientation <= 8)
        size.transpose();
    return size;
}

bool thumbnailVips(const QString &inPath, const QString &outPath, const QSize &maxSize)
{
    try {
        initImageLibrary();
        // From a source: a file name is never parsed for "[options]".
        VipsSource *source = vips_source_new_from_file(QFile::encodeName(inPath).constData());
        if (!source)
            throw std::runtime_error(vipsError().toStdString());
        const auto releaseSource = qScopeGuard([&] { g_object_unref(source); });
        bool jpeg = false;
        QSize size;
        {
            VipsRef header;
            header.image = vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
            if (!header.image)
                throw std::runtime_error(vipsError().toStdString());
            const char *loader = nullptr;
            if (vips_image_get_typeof(header.image, "vips-loader")
                && vips_image_get_string(header.image, "vips-loader", &loader) == 0 && loader)
                jpeg = QByteArray(loader).startsWith("jpegload");
            if (const QString problem = readerSizeProblem(header.image, true); !problem.isEmpty())
                throw std::runtime_error((problem + QStringLiteral(": ") + inPath).toStdString());
            size = uprightSize(header.image);
        }
        // The picture turned upright by its EXIF orientation, fitted into the box.
        const QSize box = adjustSize(size, maxSize);
        VipsRef thumb;
        if (vips_thumbnail_source(source, &thumb.image, box.width(), "height", box.height(), "size", VIPS_SIZE_DOWN,
                                  nullptr))
            throw std::runtime_error(vipsError().toStdString());
        TempBeside temp(outPath);
        const QByteArray out = QFile::encodeName(temp.path());
        const int rc = jpeg ? vips_jpegsave(thumb.image, out.constData(), nullptr)
                            : vips_pngsave(thumb.image, out.constData(), nullptr);
        if (rc)
            throw std::runtime_error(vipsError().toStdString());
        return temp.commit();
    } catch (const std::exception &e) {
        qCritical().noquote() << "Create thumbnail with vips: " + QString::fromStdString(e.what());
    } catch (...) {
        qCritical().noquote() << "Create thumbnail with vips: unknown error";
    }
    return false;
}

// The picture Qt reads from a file: upright by its EXIF orientation, the largest entry of an
// icon file (ICO, ICNS); refused above the pixel limit before it is decoded.
QImage readWithQt(const QString &inPath)
{
    QImageReader reader(inPath);
    reader.setAutoTransform(true);
    QByteArray magic;
    if (QFile file(inPath); file.open(QIODevice::ReadOnly))
        magic = file.read(4);
    const bool icon = magic == QByteArray("\0\0\1\0", 4) || magic == "icns";
    const int count = icon ? reader.imageCount() : 0;
    if (count > 1) {
        // Entries are small (Qt's allocation limit refuses huge ones): read each, keep the largest.
        QImage best;
        for (int i = 0; i < count; ++i) {
            if (!reader.jumpToImage(i))
                break;
            const QImage entry = reader.read();
            if (qint64(entry.width()) * entry.height() > qint64(best.width()) * best.height())
                best = entry;
        }
        return best;
    }
    // Qt decodes the whole picture, then scales it.
    const QSize size = reader.size();
    if (const QString problem = holderSizeProblem(QStringLiteral("Qt"), QStringLiteral("Qt"), size.width(),
                                                  size.height(), 8);
        !problem.isEmpty())
        throw std::runtime_error((problem + QStringLiteral(": ") + inPath).toStdString());
    return reader.read();
}

bool thumbnailQt(const QString &inPath, const QString &outPath, const QSize &maxSize)
{
    try {
        const QImage image = readWithQt(inPath);
        if (image.isNull())
            return false; // nothing readable: nothing to write
        const QSize box = adjustSize(image.size(), maxSize);
        const QImage scaled = image.scaled(box.width(), box.height(), Qt::KeepAspectRatio);
        TempBeside temp(outPath);
        // The format follows outPath's extension, as a save under that name would choose it.
        const QByteArray suffix = QFileInfo(outPath).suffix().toLower().toLatin1();
        bool saved = !suffix.isEmpty() && scaled.save(temp.path(), suffix.constData());
        if (!saved)
            saved = scaled.save(temp.path(), "PNG");
        return saved && temp.commit();
    } catch (const std::exception &e) {
        qCritical().noquote() << "Create thumbnail with qt: " + QString::fromStdString(e.what());
    } catch (...) {
        qCritical().noquote() << "Create thumbnail with qt: unknown error";
    }
    return false;
}

// Bytes per pixel that the library's reader of a picture holds at once: 0 when it streams.
double readerBytesPerPixel(VipsImage *header, bool shrinkOnLoad)
{
    const char *loader = nullptr;
    if (!vips_image_get_typeof(header, VIPS_META_LOADER) || vips_image_get_string(header, VIPS_META_LOADER, &loader)
        || !loader)
        return 0;
    const QByteArray name(loader);
    const auto flag = [&](const char *field) {
        int value = 0;
        return vips_image_get_typeof(header, field) && vips_image_get_int(header, field, &value) == 0 && value;
    };
    const double pel = double(VIPS_IMAGE_SIZEOF_PEL(header));
    if (name.startsWith("gifload"))
        return 8; // the canvas and the one before it, RGBA
    if (name.startsWith("webpload"))
        return shrinkOnLoad ? 0 : 9; // the frame, and the library's copy of it
    if (name.startsWith("heifload"))
        return 10;
    if (name.startsWith("pngload") && flag("interlaced"))
        return 2 * pel;
    if (name.startsWith("jpegload") && flag("jpeg-multiscan")) {
        // Every coefficient of the picture, two bytes each: half as many for colour at 4:2:0.
        const char *subsampling = nullptr;
        if (vips_image_get_typeof(header, "jpeg-chroma-subsample")
            && vips_image_get_string(header, "jpeg-chroma-subsample", &subsampling) == 0 && subsampling
            && QByteArray(subsampling) == "4:2:0" && pel == 3)
            return 4;
        return 2 * pel + 1;
    }
    return 0;
}

} // namespace

void initImageLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("ostrel"))
            qCritical().noquote() << "Start image library: " + vipsError();
        // Loaders that are not safe for untrusted files (ImageMagick, PDF, …) and SVG stay
        // blocked for every caller: covers of songs, books and PDFs reach the library too.
        vips_block_untrusted_set(TRUE);
        vips_operation_block_set("VipsForeignLoadSvg", TRUE);
    });
}

QString takeVipsError()
{
    // What failing threads took lately: a thread failing at the same time may find its own
    // text among them.
    struct Taken
    {
        QString text;
        qint64 when = 0;
        std::thread::id by;
    };
    static std::mutex lock;
    static std::deque<Taken> recent;
    static QElapsedTimer clock;
    std::lock_guard guard(lock);
    if (!clock.isValid())
        clock.start();
    const qint64 now = clock.elapsed();
    while (!recent.empty() && now - recent.front().when > 250)
        recent.pop_front();
    char *buffer = vips_error_buffer_copy();
    const QString text = QString::fromUtf8(buffer).trimmed().replace(QLatin1Char('\n'), QStringLiteral("; "));
    g_free(buffer);
    QStringList parts;
    for (const Taken &taken : recent)
        if (taken.by != std::this_thread::get_id() && !parts.contains(taken.text))
            parts << taken.text;
    if (!text.isEmpty()) {
        recent.push_back({text, now, std::this_thread::get_id()});
        parts << text;
    }
    return parts.isEmpty() ? QStringLiteral("the image library gave no reason") : parts.join(QStringLiteral("; "));
}

QString pictureSizeProblem(qint64 width, qint64 height)
{
    if (width <= MAX_STREAMED_SIDE && height <= MAX_STREAMED_SIDE && width * height <= MAX_STREAMED_PIXELS)
        return {};
    return QStringLiteral("Picture too large (%1 x %2 pixels; at most %3 a side and %4 in all)")
        .arg(width)
        .arg(height)
        .arg(MAX_STREAMED_SIDE)
        .arg(MAX_STREAMED_PIXELS);
}

QString holderSizeProblem(const QString &holder, const QString &what, qint64 width, qint64 height,
                          double bytesPerPixel, qint64 maxSide)
{
    const qint64 most = bytesPerPixel > 0 ? qint64(double(WHOLE_PICTURE_BUDGET) / bytesPerPixel) : MAX_STREAMED_PIXELS;
    const QString head = QStringLiteral("Picture too large for %1 (%2 x %3 pixels; ").arg(holder).arg(width).arg(height);
    if (width > maxSide || height > maxSide)
        return head + QStringLiteral("%1 holds at most %2 pixels a side)").arg(what).arg(maxSide);
    if (width * height > most)
        return head + QStringLiteral("%1 holds at most %2 pixels)").arg(what).arg(most);
    return {};
}

QString readerSizeProblem(VipsImage *header, bool shrinkOnLoad)
{
    const qint64 width = vips_image_get_width(header);
    qint64 height = vips_image_get_height(header);
    if (vips_image_get_typeof(header, VIPS_META_PAGE_HEIGHT)) {
        int page = 0;
        if (vips_image_get_int(header, VIPS_META_PAGE_HEIGHT, &page) == 0 && page > 0)
            height = page;
    }
    if (const QString problem = pictureSizeProblem(width, height); !problem.isEmpty())
        return problem;
    const double bytes = readerBytesPerPixel(header, shrinkOnLoad);
    if (bytes <= 0)
        return {};
    const char *loader = nullptr;
    vips_image_get_string(header, VIPS_META_LOADER, &loader);
    const QString format = QString::fromLatin1(loader).section(QLatin1Char('_'), 0, 0).chopped(4).toUpper();
    const QString reader = QStringLiteral("the %1 reader").arg(format);
    return holderSizeProblem(reader, reader, width, height, bytes);
}

bool createThumbnail(const QString &inPath, const QString &outPath, const QSize &maxSize)
{
    // Checked once for both ways: a pipe or a device never reaches a reader.
    if (const QString problem = checkInput(inPath); !problem.isEmpty()) {
        qCritical().noquote() << "Create thumbnail with vips: " + problem;
        return false;
    }
    if (thumbnailVips(inPath, outPath, maxSize))
        return true;
    return thumbnailQt(inPath, outPath, maxSize);
}
