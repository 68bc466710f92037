// libqpdf headers without the old PointerHolder; vips (glib) before Qt: glib uses "signals".
#define POINTERHOLDER_TRANSITION 4
#include <vips/vips.h>

#include <qpdf/Pipeline.hh>
#include <qpdf/Pl_Flate.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "tools/images/imagePdf.h"
#include "tools/images/imageLib.h"

#include "core/log.h"
#include "core/output.h"
#include "core/taskcontrol.h"
#include "platform/memory.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// Owns one reference to a library image.
struct VipsHandle
{
    VipsImage *image = nullptr;
    VipsHandle() = default;
    explicit VipsHandle(VipsImage *i) : image(i) {}
    VipsHandle(const VipsHandle &) = delete;
    VipsHandle &operator=(const VipsHandle &) = delete;
    ~VipsHandle() { reset(nullptr); }
    void reset(VipsImage *i)
    {
        if (image)
            g_object_unref(image);
        image = i;
    }
};

// One picture (one frame of a multi-frame picture), header only until its pixels are read.
VipsImage *openFrame(const QString &path, int page)
{
    const images::Picture picture = images::openPicture(path, std::max(page, 0));
    g_object_ref(picture.image());
    return picture.image();
}

int readOrientation(VipsImage *image)
{
    int value = 1;
    if (vips_image_get_typeof(image, VIPS_META_ORIENTATION)
        && vips_image_get_int(image, VIPS_META_ORIENTATION, &value) == 0 && value >= 1 && value <= 8)
        return value;
    return 1;
}

enum class Space { Gray, RGB, CMYK };

const char *spaceName(Space space)
{
    switch (space) {
    case Space::Gray: return "/DeviceGray";
    case Space::RGB: return "/DeviceRGB";
    case Space::CMYK: return "/DeviceCMYK";
    }
    return "/DeviceRGB";
}

// One page of the document and where its picture comes from.
struct PageSource
{
    QString path;
    bool jpeg = false;    // the file goes in as it is
    qint64 fileSize = 0;  // of a JPEG, checked while it is copied
    int page = -1;        // frame of a multi-frame picture; -1 for a single picture
    int width = 0;
    int height = 0;
    int orientation = 1;
    Space space = Space::RGB;
    int bits = 8;
    bool alpha = false;
    bool invertCmyk = false; // Adobe CMYK JPEG: stored inverted
    bool toSrgb = false;     // colours the PDF cannot name directly go through sRGB
};

// How a decoded picture maps onto a PDF colour space, from its header alone.
void planDecoded(PageSource &source, VipsImage *header)
{
    source.width = vips_image_get_width(header);
    source.height = vips_image_get_height(header);
    source.orientation = readOrientation(header);
    const VipsInterpretation interpretation = vips_image_get_interpretation(header);
    source.alpha = vips_image_hasalpha(header);
    const int colourBands = vips_image_get_bands(header) - (source.alpha ? 1 : 0);
    if (colourBands == 4 && interpretation == VIPS_INTERPRETATION_CMYK) {
        source.space = Space::CMYK;
    } else if (colourBands == 1) {
        source.space = Space::Gray;
    } else if (colourBands == 3
               && (interpretation == VIPS_INTERPRETATION_sRGB || interpretation == VIPS_INTERPRETATION_RGB16)) {
        source.space = Space::RGB;
    } else {
        source.space = Space::RGB;
        source.toSrgb = true;
    }
    source.bits = !source.toSrgb && vips_image_get_format(header) == VIPS_FORMAT_USHORT ? 16 : 8;
}

// The pixels of one decoded picture, interleaved, samples of 1 or 2 bytes in machine order.
struct Pixels
{
    int source = -1;
    void *data = nullptr;
    size_t size = 0;
    int bands = 0;
    ~Pixels() { clear(); }
    void clear()
    {
        g_free(data);
        data = nullptr;
        size = 0;
        source = -1;
    }
};

void decode(const PageSource &source, int index, Pixels &pixels)
{
    pixels.clear();
    VipsHandle image(openFrame(source.path, source.page));
    if (source.toSrgb) {
        VipsImage *out = nullptr;
        if (vips_colourspace(image.image, &out, VIPS_INTERPRETATION_sRGB, nullptr))
            fail(source.path + QStringLiteral(": ") + images::vipsError());
        image.reset(out);
    }
    const VipsBandFormat wanted = source.bits == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    if (vips_image_get_format(image.image) != wanted) {
        VipsImage *out = nullptr;
        if (vips_cast(image.image, &out, wanted, nullptr))
            fail(source.path + QStringLiteral(": ") + images::vipsError());
        image.reset(out);
    }
    const int expected = (source.space == Space::Gray ? 1 : source.space == Space::RGB ? 3 : 4) + (source.alpha ? 1 : 0);
    if (vips_image_get_width(image.image) != source.width || vips_image_get_height(image.image) != source.height
        || vips_image_get_bands(image.image) != expected)
        fail(source.path + QStringLiteral(": the picture changed while it was read"));
    size_t size = 0;
    void *data = vips_image_write_to_memory(image.image, &size);
    if (!data)
        fail(source.path + QStringLiteral(": ") + images::vipsError());
    pixels.data = data;
    pixels.size = size;
    pixels.bands = expected;
    pixels.source = index;
}

// Feeds the picture streams to the writer when it reaches them: JPEG files are copied,
// other pictures decoded one at a time (the colour stream and its soft mask share one decode).
class PictureProvider : public QPDFObjectHandle::StreamDataProvider
{
public:
    PictureProvider(const std::vector<PageSource> &sources, const TaskControl &control)
        : QPDFObjectHandle::StreamDataProvider(true), sources(sources), control(control)
    {
    }

    void add(const QPDFObjGen &stream, int source, bool alphaPart) { parts[stream] = {source, alphaPart}; }
    const QString &error() const { return firstError; }

    bool provideStreamData(QPDFObjGen const &og, Pipeline *pipeline, bool, bool) override
    {
        try {
            if (control.cancelled())
                fail(QStringLiteral("cancelled"));
            const auto it = parts.find(og);
            if (it == parts.end())
                fail(QStringLiteral("unknown stream"));
            const PageSource &source = sources.at(size_t(it->second.first));
            if (source.jpeg) {
                copyFile(source, pipeline);
                pipeline->finish();
            } else {
                Pl_Flate flate("picture", pipeline, Pl_Flate::a_deflate);
                writePixels(source, it->second.first, it->second.second, &flate);
                flate.finish();
            }
            if (!it->second.second) {
                ++pagesDone;
                control.setProgress(100.0 * double(pagesDone) / double(sources.size()));
            }
            return true;
        } catch (const std::exception &e) {
            if (firstError.isEmpty())
                firstError = QString::fromStdString(e.what());
        } catch (...) {
            if (firstError.isEmpty())
                firstError = QStringLiteral("unknown error");
        }
        pixels.clear();
        return false;
    }

private:
    void copyFile(const PageSource &source, Pipeline *pipeline)
    {
        // Read and written in one piece: the writer keeps each stream whole to learn its length,
        // and a stream that arrives in one piece is copied the fewest times. The buffer is kept
        // for the next file (fresh memory costs a page fault per page).
        QFile file(source.path);
        if (!file.open(QIODevice::ReadOnly))
            fail(source.path + QStringLiteral(": ") + file.errorString());
        const size_t wanted = size_t(source.fileSize) + 1; // one more byte shows a file that grew
        if (readCapacity < wanted) {
            readBuffer.reset(new unsigned char[wanted]);
            readCapacity = wanted;
        }
        qint64 total = 0;
        for (qint64 n = 0; total < qint64(wanted); total += n) {
            n = file.read(reinterpret_cast<char *>(readBuffer.get()) + total, qint64(wanted) - total);
            if (n < 0)
                fail(source.path + QStringLiteral(": ") + file.errorString());
            if (n == 0)
                break;
        }
        if (total != source.fileSize)
            fail(source.path + QStringLiteral(": the file changed size while it was read"));
        pipeline->write(readBuffer.get(), size_t(total));
    }

    void writePixels(const PageSource &source, int index, bool alphaPart, Pipeline *pipeline)
    {
        if (pixels.source != index)
            decode(source, index, pixels);
        const int bytes = source.bits / 8;
        const int bands = pixels.bands;
        const int first = alphaPart ? bands - 1 : 0;
        const int count = alphaPart ? 1 : bands - (source.alpha ? 1 : 0);
        const size_t pixelBytes = size_t(bands) * size_t(bytes);
        const size_t rowBytes = pixelBytes * size_t(source.width);
        std::vector<unsigned char> row(size_t(source.width) * size_t(count) * size_t(bytes));
        const auto *data = static_cast<const unsigned char *>(pixels.data);
        for (int y = 0; y < source.height; ++y) {
            const unsigned char *in = data + rowBytes * size_t(y);
            unsigned char *out = row.data();
            for (int x = 0; x < source.width; ++x, in += pixelBytes) {
                for (int b = first; b < first + count; ++b) {
                    if (bytes == 1) {
                        *out++ = in[b];
                    } else {
                        quint16 sample;
                        memcpy(&sample, in + 2 * b, 2);
                        *out++ = static_cast<unsigned char>(sample >> 8); // PDF samples are big-endian
                        *out++ = static_cast<unsigned char>(sample & 0xff);
                    }
                }
            }
            pipeline->write(row.data(), row.size());
        }
        // The colour stream of a picture with alpha is followed by its mask: keep the pixels.
        if (alphaPart || !source.alpha)
            pixels.clear();
    }

    const std::vector<PageSource> &sources;
    const TaskControl &control;
    std::map<QPDFObjGen, std::pair<int, bool>> parts;
    Pixels pixels;
    std::unique_ptr<unsigned char[]> readBuffer;
    size_t readCapacity = 0;
    QString firstError;
    size_t pagesDone = 0;
};

// The pages of one input file.
void addSources(const QString &path, std::vector<PageSource> &sources)
{
    const QFileInfo info(path);
    if (!info.exists())
        fail(path + QStringLiteral(": no such file"));
    if (!info.isFile())
        fail(path + QStringLiteral(": not a regular file"));
    PageSource source;
    source.path = path;
    if (const auto jpeg = readJpegHeader(path); jpeg && jpeg->embeddable()) {
        source.jpeg = true;
        source.fileSize = info.size();
        source.width = jpeg->width;
        source.height = jpeg->height;
        source.orientation = jpeg->orientation;
        source.space = jpeg->components == 1 ? Space::Gray : jpeg->components == 3 ? Space::RGB : Space::CMYK;
        source.invertCmyk = source.space == Space::CMYK && jpeg->adobe;
        sources.push_back(source);
        return;
    }
    const int pages = images::frameCount(path);
    if (pages <= 1) {
        VipsHandle header(openFrame(path, -1));
        planDecoded(source, header.image);
        sources.push_back(source);
        return;
    }
    for (int page = 0; page < pages; ++page) {
        VipsHandle frame(openFrame(path, page));
        source.page = page;
        planDecoded(source, frame.image);
        sources.push_back(source);
    }
}

QPDFObjectHandle name(const char *text)
{
    return QPDFObjectHandle::newName(text);
}

QPDFObjectHandle imageStream(QPDF &pdf, const PageSource &source, Space space, bool mask,
                             const std::shared_ptr<PictureProvider> &provider, int index)
{
    QPDFObjectHandle stream = pdf.newStream();
    QPDFObjectHandle dict = stream.getDict();
    dict.replaceKey("/Type", name("/XObject"));
    dict.replaceKey("/Subtype", name("/Image"));
    dict.replaceKey("/Width", QPDFObjectHandle::newInteger(source.width));
    dict.replaceKey("/Height", QPDFObjectHandle::newInteger(source.height));
    dict.replaceKey("/ColorSpace", name(spaceName(space)));
    dict.replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(source.bits));
    if (!mask && source.invertCmyk)
        dict.replaceKey("/Decode", QPDFObjectHandle::parse("[1 0 1 0 1 0 1 0]"));
    stream.replaceStreamData(provider, name(source.jpeg ? "/DCTDecode" : "/FlateDecode"), QPDFObjectHandle::newNull());
    provider->add(stream.getObjGen(), index, mask);
    return stream;
}

} // namespace

bool JpegHeader::embeddable() const
{
    const bool baselineOrProgressive = sofMarker == 0xC0 || sofMarker == 0xC1 || sofMarker == 0xC2;
    return baselineOrProgressive && precision == 8 && (components == 1 || components == 3 || components == 4)
        && width > 0 && height > 0;
}

namespace {

int exifOrientation(const QByteArray &segment)
{
    const QByteArray tiff = segment.mid(6);
    if (tiff.size() < 8)
        return 1;
    const bool little = tiff.startsWith("II");
    if (!little && !tiff.startsWith("MM"))
        return 1;
    const auto byte = [&](qsizetype at) { return quint32(quint8(tiff[at])); };
    const auto u16 = [&](qsizetype at) -> quint32 {
        if (at < 0 || at + 2 > tiff.size())
            return 0;
        return little ? byte(at) | byte(at + 1) << 8 : byte(at) << 8 | byte(at + 1);
    };
    const auto u32 = [&](qsizetype at) -> quint32 {
        if (at < 0 || at + 4 > tiff.size())
            return 0;
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    if (u16(2) != 42)
        return 1;
    const qsizetype ifd = qsizetype(u32(4));
    if (ifd < 8 || ifd + 2 > tiff.size())
        return 1;
    const quint32 entries = u16(ifd);
    for (quint32 i = 0; i < entries; ++i) {
        const qsizetype entry = ifd + 2 + 12 * qsizetype(i);
        if (entry + 12 > tiff.size())
            break;
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3) {
            const quint32 value = u16(entry + 8);
            return value >= 1 && value <= 8 ? int(value) : 1;
        }
    }
    return 1;
}

} // namespace

std::optional<JpegHeader> readJpegHeader(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray soi = file.read(2);
    if (soi.size() != 2 || quint8(soi[0]) != 0xFF || quint8(soi[1]) != 0xD8)
        return std::nullopt;
    JpegHeader header;
    char c = 0;
    for (;;) {
        if (!file.getChar(&c) || quint8(c) != 0xFF)
            return std::nullopt;
        while (quint8(c) == 0xFF)
            if (!file.getChar(&c))
                return std::nullopt;
        const int marker = quint8(c);
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8))
            continue; // markers without a segment
        if (marker == 0xD9 || marker == 0xDA)
            return std::nullopt; // image data or the end before any frame header
        const QByteArray length = file.read(2);
        if (length.size() != 2)
            return std::nullopt;
        const int size = (quint8(length[0]) << 8 | quint8(length[1])) - 2;
        if (size < 0)
            return std::nullopt;
        const QByteArray segment = file.read(size);
        if (segment.size() != size)
            return std::nullopt;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (size < 6)
                return std::nullopt;
            header.sofMarker = marker;
            header.precision = quint8(segment[0]);
            header.height = quint8(segment[1]) << 8 | quint8(segment[2]);
            header.width = quint8(segment[3]) << 8 | quint8(segment[4]);
            header.components = quint8(segment[5]);
            return header;
        }
        if (marker == 0xE1 && segment.startsWith(QByteArray("Exif\0\0", 6)))
            header.orientation = exifOrientation(segment);
        else if (marker == 0xEE && segment.startsWith("Adobe"))
            header.adobe = true;
    }
}

PlacedPicture placePicture(int width, int height, int orientation)
{
    if (orientation < 1 || orientation > 8)
        orientation = 1;
    const bool turned = orientation >= 5;
    const int w = width, h = height;
    const int pageH = turned ? w : h;
    // Where the stored pixel (x, y), counted from the top left, is shown upright.
    const auto upright = [&](int x, int y) -> std::pair<int, int> {
        switch (orientation) {
        case 2: return {w - x, y};
        case 3: return {w - x, h - y};
        case 4: return {x, h - y};
        case 5: return {y, x};
        case 6: return {h - y, x};
        case 7: return {h - y, w - x};
        case 8: return {y, w - x};
        default: return {x, y};
        }
    };
    // The unit square of PDF image space, (0, 0) at the bottom left of the picture, on the page.
    const auto onPage = [&](int u, int v) -> std::pair<int, int> {
        const auto [X, Y] = upright(u * w, (1 - v) * h);
        return {X, pageH - Y};
    };
    const auto [e, f] = onPage(0, 0);
    const auto [ux, uy] = onPage(1, 0);
    const auto [vx, vy] = onPage(0, 1);
    return {ux - e, uy - f, vx - e, vy - f, e, f, turned ? height : width, turned ? width : height};
}

bool imageToPDF(const QStringList &inPaths, const QString &outPath, const TaskControl &control, QString *placed)
{
    QString temp;
    try {
        if (inPaths.isEmpty())
            fail(QStringLiteral("no pictures to write"));
        images::initImages();
        // The writer holds each stream whole in a fresh buffer: let those buffers be reused.
        platform::keepLargeFreedBlocks();
        std::vector<PageSource> sources;
        for (const QString &path : inPaths) {
            if (control.cancelled())
                fail(QStringLiteral("cancelled"));
            addSources(path, sources);
        }

        QPDF pdf;
        pdf.emptyPDF();
        auto provider = std::make_shared<PictureProvider>(sources, control);
        QPDFPageDocumentHelper pages(pdf);
        bool sixteen = false;
        for (size_t i = 0; i < sources.size(); ++i) {
            const PageSource &source = sources[i];
            sixteen = sixteen || source.bits == 16;
            QPDFObjectHandle image = imageStream(pdf, source, source.space, false, provider, int(i));
            if (source.alpha)
                image.getDict().replaceKey("/SMask", imageStream(pdf, source, Space::Gray, true, provider, int(i)));
            const PlacedPicture placed = placePicture(source.width, source.height, source.orientation);
            const std::string content = QStringLiteral("q %1 %2 %3 %4 %5 %6 cm /Im0 Do Q")
                                            .arg(placed.a).arg(placed.b).arg(placed.c)
                                            .arg(placed.d).arg(placed.e).arg(placed.f)
                                            .toStdString();
            QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
            xobjects.replaceKey("/Im0", image);
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/XObject", xobjects);
            QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
            page.replaceKey("/Type", name("/Page"));
            page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(std::vector<QPDFObjectHandle>{
                QPDFObjectHandle::newInteger(0), QPDFObjectHandle::newInteger(0),
                QPDFObjectHandle::newInteger(placed.pageWidth), QPDFObjectHandle::newInteger(placed.pageHeight)}));
            page.replaceKey("/Resources", resources);
            page.replaceKey("/Contents", pdf.newStream(content));
            pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
        }

        temp = tempPathFor(outPath);
        if (temp.isEmpty())
            fail(QStringLiteral("cannot create a file beside ") + outPath);
        {
            const QByteArray target = QFile::encodeName(temp);
            QPDFWriter writer(pdf, target.constData());
            // Streams go out as the provider gives them: JPEG files as they are, pixels deflated.
            writer.setCompressStreams(false);
            writer.setDecodeLevel(qpdf_dl_none);
            writer.setMinimumPDFVersion(sixteen ? "1.5" : "1.4");
            writer.write();
        }
        if (!provider->error().isEmpty())
            fail(provider->error());
        if (control.cancelled())
            fail(QStringLiteral("cancelled"));
        QString error;
        if (!commitResult(temp, outPath, placed, &error))
            fail(error);
        return true;
    } catch (const std::exception &e) {
        qCritical().noquote() << QStringLiteral("Images to PDF: ") + forLog(QString::fromStdString(e.what()), 500);
    } catch (...) {
        qCritical().noquote() << QStringLiteral("Images to PDF: unknown error");
    }
    if (!temp.isEmpty())
        discardTemp(temp);
    return false;
}
