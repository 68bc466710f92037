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

#include "core/inputs.h"
#include "core/log.h"
#include "core/output.h"
#include "core/taskcontrol.h"
#include "core/thumbnail.h"
#include "platform/filehandle.h"
#include "platform/memory.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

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

// One picture (one frame of a multi-frame picture), header only until its pixels are read;
// refused when it is larger than the pixel limit.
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
    bool judged = false;  // a JPEG decoded here once the JPEG library's decoding passes it
    qint64 fileSize = 0;  // of a JPEG, checked while it is copied
    int page = -1;        // frame of a multi-frame picture; -1 for a single picture
    bool animation = false; // frames of one size, read in order from one opening of the file
    int width = 0;
    int height = 0;
    int orientation = 1;
    Space space = Space::RGB;
    int bits = 8;
    bool alpha = false;
    bool invertCmyk = false; // Adobe CMYK JPEG: stored inverted
    JpegHeader header;       // of a JPEG, as the decoding check must read it again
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

QString failure(const QString &path)
{
    return path + QStringLiteral(": ") + images::vipsError();
}

// The samples of a picture as its page stores them (colour space, depth, bands checked).
VipsImage *pageSamples(const PageSource &source, VipsImage *decoded)
{
    VipsHandle image(decoded);
    if (source.toSrgb) {
        VipsImage *out = nullptr;
        if (vips_colourspace(image.image, &out, VIPS_INTERPRETATION_sRGB, nullptr))
            fail(failure(source.path));
        image.reset(out);
    }
    const VipsBandFormat wanted = source.bits == 16 ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR;
    if (vips_image_get_format(image.image) != wanted) {
        VipsImage *out = nullptr;
        if (vips_cast(image.image, &out, wanted, nullptr))
            fail(failure(source.path));
        image.reset(out);
    }
    const int expected = (source.space == Space::Gray ? 1 : source.space == Space::RGB ? 3 : 4) + (source.alpha ? 1 : 0);
    if (vips_image_get_width(image.image) != source.width || vips_image_get_height(image.image) != source.height
        || vips_image_get_bands(image.image) != expected)
        fail(source.path + QStringLiteral(": the picture changed while it was read"));
    VipsImage *out = image.image;
    image.image = nullptr;
    return out;
}

// Collects bytes in memory (the part of a picture that is written later).
class Kept : public Pipeline
{
public:
    Kept() : Pipeline("kept", nullptr) {}
    void write(unsigned char const *data, size_t len) override { bytes.append(reinterpret_cast<const char *>(data), len); }
    void finish() override {}
    std::string bytes;
};

// Gives the results of the PDF writer to the result file in large pieces. A write that fails
// is remembered (the system's text and the result's name) and the rest dropped: the writer
// finishes its pipelines in destructors, where nothing may be thrown.
class ResultPipeline : public Pipeline
{
public:
    explicit ResultPipeline(OutputFile &file) : Pipeline("result", nullptr), file(file) { buffer.reserve(CHUNK); }
    const QString &error() const { return firstError; }
    void write(unsigned char const *data, size_t len) override
    {
        while (len > 0 && firstError.isEmpty()) {
            const size_t n = std::min(len, CHUNK - buffer.size());
            buffer.insert(buffer.end(), data, data + n);
            data += n;
            len -= n;
            if (buffer.size() == CHUNK)
                flush();
        }
    }
    void finish() override { flush(); }

private:
    void flush()
    {
        if (!buffer.empty() && firstError.isEmpty()
            && !file.write(reinterpret_cast<const char *>(buffer.data()), qint64(buffer.size())))
            firstError = file.errorString();
        buffer.clear();
    }
    static constexpr size_t CHUNK = size_t(1) << 20;
    OutputFile &file;
    std::vector<unsigned char> buffer;
    QString firstError;
};

// The most scans a file may have. Encoders write up to about 20 (libjpeg's own script for ten
// components, 60; cjpeg and jpegtran take scripts of at most 100). Each scan is a pass over the
// coefficients of its components however few bytes it holds, so a file of more is refused
// before its decoding starts (JpegWalk), and the decoder stops at the scan after the last.
constexpr int MAX_JPEG_SCANS = 100;

QString tooManyScans()
{
    return QStringLiteral("the JPEG file has more than %1 scans").arg(MAX_JPEG_SCANS);
}

// A marker within a scan's coded data that the JPEG decoder keeps in the scan: a restart marker,
// or one below 0xC0 that it resynchronises past (0x00: a coded 0xFF).
constexpr bool staysInScan(unsigned char code)
{
    return code < 0xC0 || (code >= 0xD0 && code <= 0xD7);
}

// A message of the JPEG library in its own words.
QString jpegText(int code, int first = 0, int second = 0)
{
    jpeg_error_mgr manager{};
    jpeg_std_error(&manager);
    jpeg_common_struct common{};
    common.err = &manager;
    manager.msg_code = code;
    manager.msg_parm.i[0] = first;
    manager.msg_parm.i[1] = second;
    char text[JMSG_LENGTH_MAX] = {};
    (*manager.format_message)(&common, text);
    return QString::fromLocal8Bit(text);
}

// A JPEG file's markers as the JPEG library reads them, given in pieces: segments skipped by
// their length; bytes before a marker, 0xFF 0x00 among them, skipped (the library warns of
// them); a scan's coded data up to a marker that ends it. Within coded data, restart markers
// and the markers below 0xC0 stay in the scan: the library resynchronises past such a marker at
// the next restart (warning "found marker 0x.. instead of RSTn"), and refuses a file where it
// cannot (its decoding tells). Refused in the library's words: what it refuses at the level of
// markers, and a file that ends before its end marker; and a file of more than MAX_JPEG_SCANS
// scans.
class JpegWalk
{
public:
    // False once the walk has its verdict: the end marker, or a problem.
    bool feed(const unsigned char *data, size_t size)
    {
        for (size_t i = 0; i < size && state != End;) {
            switch (state) {
            case Start:
            case StartMarker: {
                const unsigned char c = data[i++];
                if (state == Start) {
                    firstByte = c;
                    state = StartMarker;
                } else if (firstByte != 0xFF || c != 0xD8) {
                    refuse(jpegText(JERR_NO_SOI, firstByte, c));
                } else {
                    state = Outside;
                }
                break;
            }
            case Outside:
            case Data: {
                const void *ff = memchr(data + i, 0xFF, size - i);
                if (!ff) {
                    i = size;
                    break;
                }
                i = size_t(static_cast<const unsigned char *>(ff) - data) + 1;
                state = state == Outside ? OutsideMarker : DataMarker;
                break;
            }
            case OutsideMarker:
            case DataMarker: {
                const unsigned char c = data[i++];
                if (c == 0xFF) // fill bytes
                    break;
                const bool inData = state == DataMarker;
                if (c == 0x00 || (inData && staysInScan(c)))
                    state = inData ? Data : Outside;
                else
                    readMarker(c);
                break;
            }
            case Length1:
                length = size_t(data[i++]) << 8;
                state = Length2;
                break;
            case Length2:
                length |= data[i++];
                if (length < 2 && strictLength) {
                    refuse(jpegText(JERR_BAD_LENGTH));
                    break;
                }
                remaining = length >= 2 ? length - 2 : 0; // the library reads no contents
                state = remaining ? Payload : afterSegment();
                break;
            case Payload: {
                const size_t k = std::min(remaining, size - i);
                i += k;
                remaining -= k;
                if (remaining == 0)
                    state = afterSegment();
                break;
            }
            case End:
                break;
            }
        }
        return state != End;
    }
    // The verdict once the file is given whole: "" when it runs to its end marker.
    QString verdict() const
    {
        return state == End ? problem : jpegText(JWRN_JPEG_EOF);
    }

private:
    enum State { Start, StartMarker, Outside, OutsideMarker, Length1, Length2, Payload, Data, DataMarker, End };

    void refuse(const QString &text)
    {
        problem = text;
        state = End;
    }
    State afterSegment() const { return marker == 0xDA ? Data : Outside; }
    void segment(int code, bool strict)
    {
        marker = code;
        strictLength = strict;
        state = Length1;
    }
    // What the library does with a marker outside coded data (or one that ends it).
    void readMarker(int code)
    {
        switch (code) {
        case 0xD8:
            return refuse(jpegText(JERR_SOI_DUPLICATE));
        case 0xD9:
            if (scans == 0)
                return refuse(jpegText(sawFrame ? JERR_SOF_NO_SOS : JERR_NO_IMAGE));
            state = End;
            return;
        case 0x01:
        case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD7:
            state = Outside; // no segment
            return;
        case 0xC0: case 0xC1: case 0xC2: case 0xC9: case 0xCA:
            if (sawFrame)
                return refuse(jpegText(JERR_SOF_DUPLICATE));
            sawFrame = true;
            return segment(code, true);
        case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC8: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
            return refuse(jpegText(JERR_SOF_UNSUPPORTED, code));
        case 0xC4: case 0xCC: case 0xDB: case 0xDD:
            return segment(code, true);
        case 0xDA:
            if (!sawFrame)
                return refuse(jpegText(JERR_SOS_NO_SOF));
            if (++scans > MAX_JPEG_SCANS)
                return refuse(tooManyScans());
            return segment(code, true);
        case 0xDC: case 0xFE:
            return segment(code, false);
        default:
            if (code >= 0xE0 && code <= 0xEF)
                return segment(code, false);
            return refuse(jpegText(JERR_UNKNOWN_MARKER, code));
        }
    }

    State state = Start;
    unsigned char firstByte = 0;
    int marker = 0;
    bool strictLength = false;
    size_t length = 0, remaining = 0;
    bool sawFrame = false;
    int scans = 0;
    QString problem;
};

// The verdict of JpegWalk on data held whole.
QString jpegDataProblem(const unsigned char *data, size_t size)
{
    JpegWalk walk;
    walk.feed(data, size);
    return walk.verdict();
}

// The JPEG library's error that ended a read: its text, and where to go back to.
struct JpegFailure
{
    jpeg_error_mgr manager;
    std::jmp_buf back;
    char text[JMSG_LENGTH_MAX];
};

extern "C" void jpegFailed(j_common_ptr info)
{
    auto *failure = reinterpret_cast<JpegFailure *>(info->err);
    (*info->err->format_message)(info, failure->text);
    std::longjmp(failure->back, 1);
}

// Damage that viewers draw over (extraneous bytes, corrupt coded data filled in) passes; a file
// that ends before its picture does not.
extern "C" void jpegMessage(j_common_ptr info, int level)
{
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
        jpegFailed(info);
}

// Ends a decoding when the run stops or the file has more scans than MAX_JPEG_SCANS.
struct JpegStop
{
    jpeg_progress_mgr manager;
    const std::atomic<bool> *stop;
    const TaskControl *control;
};

extern "C" void jpegProgress(j_common_ptr info)
{
    const auto *stop = reinterpret_cast<JpegStop *>(info->progress);
    auto *failure = reinterpret_cast<JpegFailure *>(info->err);
    if (stop->stop->load() || stop->control->cancelled()) {
        std::snprintf(failure->text, sizeof failure->text, "cancelled");
        std::longjmp(failure->back, 1);
    }
    if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > MAX_JPEG_SCANS) {
        std::snprintf(failure->text, sizeof failure->text, "the JPEG file has more than %d scans", MAX_JPEG_SCANS);
        std::longjmp(failure->back, 1);
    }
}

// Memory of the coefficients that the decoder holds whole for a file of several scans: checks
// run side by side while theirs fit in SHARED together (four 24-megapixel photos of 72 MB); a
// bigger one (up to LIMIT) waits to run alone.
class CoefficientBudget
{
public:
    static constexpr size_t LIMIT = size_t(WHOLE_PICTURE_BUDGET);
    static constexpr size_t SHARED = size_t(320) << 20;
    void take(size_t bytes)
    {
        std::unique_lock lock(mutex);
        freed.wait(lock, [&] { return bytes == 0 || used == 0 || used + bytes <= SHARED; });
        used += bytes;
    }
    void give(size_t bytes)
    {
        {
            const std::lock_guard lock(mutex);
            used -= bytes;
        }
        freed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable freed;
    size_t used = 0;
};

// Coefficients of one file from which their memory goes back to the system once it is checked.
constexpr size_t RELEASED_COEFFICIENTS = size_t(16) << 20;

// The coefficient arrays of a file of several scans (known once its header is read).
size_t coefficientBytes(const jpeg_decompress_struct &info)
{
    size_t bytes = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info &component = info.comp_info[c];
        const size_t rows = (size_t(component.height_in_blocks) + size_t(component.v_samp_factor) - 1)
            / size_t(component.v_samp_factor) * size_t(component.v_samp_factor);
        bytes += size_t(component.width_in_blocks) * rows * sizeof(JBLOCK);
    }
    return bytes;
}

// The file as the JPEG decoder reads it, with the coded data of the AC scans of a Huffman-coded
// progressive frame left out once the decoder has read the frame as one (acScansLeftOut).
// Markers (restart markers and those the decoder resynchronises past among them), tables, scan
// headers and the DC scans' data pass byte for byte. The decoder's fatal errors come from those (a DC value
// out of range among them); coded AC data that is damaged or missing only warns, and a file that
// ends inside it still ends early. The AC scans are most of a progressive file's decoding.
// Plain data only: the library may jump out of its calls.
struct JpegScanFilter
{
    jpeg_source_mgr manager; // first: the library hands back a pointer to it
    platform::FileHandle file;
    qint64 at = 0; // where the next piece is read
    enum State { Outside, Marker, Length1, Length2, Payload, Data, DataMarker, Skip, SkipMarker } state = Outside;
    int marker = 0;
    bool acScansLeftOut = false; // set from the decoder's reading of the header
    size_t remaining = 0;
    unsigned char scanHeader[16] = {};
    size_t scanHeaderSize = 0;
    size_t inPos = 0, inSize = 0;
    static constexpr size_t SIZE = size_t(1) << 16;
    unsigned char in[SIZE];
    unsigned char out[SIZE];
};

// After a marker's segment: the coded data of a scan, passed or left out, or the next marker.
JpegScanFilter::State afterSegment(const JpegScanFilter &filter)
{
    if (filter.marker != 0xDA)
        return JpegScanFilter::Outside;
    // Components, a selector pair each, then the first coefficient of the scan (Ss).
    const size_t components = filter.scanHeaderSize ? filter.scanHeader[0] : 0;
    const size_t ss = 1 + 2 * components;
    const bool wellFormed = components >= 1 && components <= 4 && filter.scanHeaderSize == ss + 3;
    return filter.acScansLeftOut && wellFormed && filter.scanHeader[ss] > 0 ? JpegScanFilter::Skip
                                                                            : JpegScanFilter::Data;
}

// Where a marker code leads: markers without a segment, or its length.
JpegScanFilter::State markerRead(JpegScanFilter &filter, int code)
{
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD9))
        return JpegScanFilter::Outside;
    filter.marker = code;
    return JpegScanFilter::Length1;
}

// Fills the output with up to SIZE bytes of the filtered file; 0 at its end.
size_t filterJpeg(JpegScanFilter &f)
{
    size_t n = 0;
    const auto put = [&](unsigned char byte) { f.out[n++] = byte; };
    while (n + 2 <= JpegScanFilter::SIZE) {
        if (f.inPos == f.inSize) {
            f.inPos = 0;
            int errnum = 0;
            const qint64 read = platform::readAt(f.file, f.at, reinterpret_cast<char *>(f.in), JpegScanFilter::SIZE, &errnum);
            f.inSize = read > 0 ? size_t(read) : 0; // an error ends the data as its end does
            f.at += qint64(f.inSize);
            if (f.inSize == 0)
                break;
        }
        const unsigned char *p = f.in + f.inPos;
        const size_t available = f.inSize - f.inPos;
        switch (f.state) {
        case JpegScanFilter::Outside:
        case JpegScanFilter::Data: { // up to and with the next 0xFF
            const void *ff = memchr(p, 0xFF, available);
            const size_t upTo = ff ? size_t(static_cast<const unsigned char *>(ff) - p) + 1 : available;
            const size_t k = std::min(upTo, JpegScanFilter::SIZE - n);
            memcpy(f.out + n, p, k);
            n += k;
            f.inPos += k;
            if (ff && k == upTo)
                f.state = f.state == JpegScanFilter::Outside ? JpegScanFilter::Marker : JpegScanFilter::DataMarker;
            break;
        }
        case JpegScanFilter::Skip: {
            const void *ff = memchr(p, 0xFF, available);
            f.inPos += ff ? size_t(static_cast<const unsigned char *>(ff) - p) + 1 : available;
            if (ff)
                f.state = JpegScanFilter::SkipMarker;
            break;
        }
        case JpegScanFilter::Marker:
        case JpegScanFilter::DataMarker:
        case JpegScanFilter::SkipMarker: {
            const unsigned char c = *p;
            ++f.inPos;
            const bool skipping = f.state == JpegScanFilter::SkipMarker;
            if (c == 0xFF) { // fill bytes before a marker
                if (!skipping)
                    put(c);
                break;
            }
            if (skipping && c == 0x00) { // a coded 0xFF
                f.state = JpegScanFilter::Skip;
                break;
            }
            if (skipping)
                put(0xFF);
            put(c);
            if (f.state != JpegScanFilter::Marker && staysInScan(c))
                f.state = skipping ? JpegScanFilter::Skip : JpegScanFilter::Data;
            else
                f.state = c == 0x00 ? JpegScanFilter::Outside : markerRead(f, c);
            break;
        }
        case JpegScanFilter::Length1:
            f.remaining = size_t(*p) << 8;
            put(*p);
            ++f.inPos;
            f.state = JpegScanFilter::Length2;
            break;
        case JpegScanFilter::Length2:
            f.remaining |= *p;
            put(*p);
            ++f.inPos;
            // The decoder reads a length below 2 as no contents.
            f.remaining = f.remaining >= 2 ? f.remaining - 2 : 0;
            f.scanHeaderSize = 0;
            f.state = f.remaining ? JpegScanFilter::Payload : afterSegment(f);
            break;
        case JpegScanFilter::Payload: {
            const size_t k = std::min({available, f.remaining, JpegScanFilter::SIZE - n});
            if (f.marker == 0xDA)
                for (size_t i = 0; i < k && f.scanHeaderSize < sizeof f.scanHeader; ++i)
                    f.scanHeader[f.scanHeaderSize++] = p[i];
            memcpy(f.out + n, p, k);
            n += k;
            f.inPos += k;
            f.remaining -= k;
            if (f.remaining == 0)
                f.state = afterSegment(f);
            break;
        }
        }
    }
    return n;
}

extern "C" void jpegFilterInit(j_decompress_ptr) {}
extern "C" void jpegFilterTerm(j_decompress_ptr) {}

extern "C" boolean jpegFilterFill(j_decompress_ptr info)
{
    auto *filter = reinterpret_cast<JpegScanFilter *>(info->src);
    size_t n = filterJpeg(*filter);
    if (n == 0) { // as the library's file reader does: a warning and an inserted end marker
        WARNMS(info, JWRN_JPEG_EOF);
        filter->out[0] = 0xFF;
        filter->out[1] = JPEG_EOI;
        n = 2;
    }
    filter->manager.next_input_byte = filter->out;
    filter->manager.bytes_in_buffer = n;
    return TRUE;
}

extern "C" void jpegFilterSkip(j_decompress_ptr info, long count)
{
    jpeg_source_mgr *source = info->src;
    while (count > 0) {
        if (source->bytes_in_buffer == 0)
            jpegFilterFill(info);
        const size_t k = std::min(size_t(count), source->bytes_in_buffer);
        source->next_input_byte += k;
        source->bytes_in_buffer -= k;
        count -= long(k);
    }
}

// Decodes every scan at an eighth of the size: the coded data it is given is read whole, and no
// more than a small picture is made. Plain data only: the library may jump out of it.
void decodeReduced(jpeg_decompress_struct &info)
{
    info.scale_num = 1;
    info.scale_denom = 8;
    info.dct_method = JDCT_IFAST;
    info.do_fancy_upsampling = FALSE;
    info.do_block_smoothing = FALSE;
    info.out_color_space = info.jpeg_color_space; // no colour conversion
    jpeg_start_decompress(&info);
    const JDIMENSION stride = info.output_width * JDIMENSION(info.output_components);
    JSAMPARRAY rows = (*info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&info), JPOOL_IMAGE, stride,
                                                 JDIMENSION(info.rec_outbuf_height));
    while (info.output_scanline < info.output_height)
        jpeg_read_scanlines(&info, rows, JDIMENSION(info.rec_outbuf_height));
    jpeg_finish_decompress(&info);
}

// A file read by the JPEG decoder through a JpegScanFilter.
using JpegFile = std::unique_ptr<JpegScanFilter>;

// Opens a file for the JPEG decoder; null (*errnum set) when it cannot be opened.
JpegFile openJpeg(const QString &path, int *errnum)
{
    platform::FileHandle file = platform::openForReading(path, errnum);
    if (!file.isValid())
        return nullptr;
    JpegFile filter(new JpegScanFilter()); // zeroed: the library reads the manager's counts
    filter->file = std::move(file);
    filter->manager.init_source = jpegFilterInit;
    filter->manager.fill_input_buffer = jpegFilterFill;
    filter->manager.skip_input_data = jpegFilterSkip;
    filter->manager.resync_to_restart = jpeg_resync_to_restart;
    filter->manager.term_source = jpegFilterTerm;
    return filter;
}

// The decoder's errors end its calls (JpegFailure), its warnings pass but an early end.
void catchJpegErrors(jpeg_decompress_struct &info, JpegFailure &failure)
{
    info.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpegFailed;
    failure.manager.emit_message = jpegMessage;
}

// What the decoder read of a header, but for what comes from outside its frame (orientation).
JpegHeader headerRead(const jpeg_decompress_struct &info)
{
    JpegHeader header;
    header.width = int(info.image_width);
    header.height = int(info.image_height);
    header.components = info.num_components;
    header.precision = info.data_precision;
    header.progressive = info.progressive_mode;
    header.arithmetic = info.arith_code;
    header.colorSpace = int(info.jpeg_color_space);
    header.adobe = info.saw_Adobe_marker;
    header.adobeTransform = info.saw_Adobe_marker ? info.Adobe_transform : -1;
    return header;
}

// The markers of a file, walked in pieces of the open file before the decoder reads its scans
// (JpegWalk): "" when they run to the end marker.
QString jpegMarkersProblem(const JpegScanFilter &filter, const std::atomic<bool> &stop, const TaskControl &control)
{
    const auto piece = std::make_unique<unsigned char[]>(JpegScanFilter::SIZE);
    JpegWalk walk;
    for (qint64 at = 0;;) {
        if (stop || control.cancelled())
            return QStringLiteral("cancelled");
        int errnum = 0;
        const qint64 n = platform::readAt(filter.file, at, reinterpret_cast<char *>(piece.get()), JpegScanFilter::SIZE, &errnum);
        if (n < 0)
            return platform::errorText(errnum);
        if (n == 0 || !walk.feed(piece.get(), size_t(n)))
            return walk.verdict();
        at += n;
    }
}

// Why a viewer cannot draw the JPEG file of source, in the JPEG library's words, or "" when
// every scan decodes to the end marker (those of a progressive file's AC coefficients without
// their coded data: JpegScanFilter). The header must read as it did when the page was planned;
// a file of several scans has its markers walked before the decoder reads a scan's data. Plain
// data only between setjmp and longjmp.
QString jpegDecodeProblem(const PageSource &source, CoefficientBudget &budget, const std::atomic<bool> &stop,
                          const TaskControl &control)
{
    const QString &path = source.path;
    int errnum = 0;
    const JpegFile filter = openJpeg(path, &errnum);
    if (!filter)
        return path + QStringLiteral(": ") + platform::errorText(errnum);
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    catchJpegErrors(info, failure);
    JpegStop progress{};
    progress.manager.progress_monitor = jpegProgress;
    progress.stop = &stop;
    progress.control = &control;
    volatile size_t taken = 0;
    volatile size_t bytes = 0;
    volatile bool failed = false;
    volatile bool changed = false;
    volatile bool multipleScans = false;
    if (setjmp(failure.back)) {
        failed = true;
    } else {
        jpeg_create_decompress(&info);
        info.progress = &progress.manager;
        info.src = &filter->manager;
        jpeg_read_header(&info, TRUE);
        JpegHeader read = headerRead(info);
        read.orientation = source.header.orientation;
        changed = !(read == source.header);
        multipleScans = jpeg_has_multiple_scans(&info);
        bytes = multipleScans ? coefficientBytes(info) : 0;
    }
    QString problem;
    if (failed)
        problem = QString::fromLocal8Bit(failure.text);
    else if (changed)
        problem = QStringLiteral("the file changed while it was read");
    else if (multipleScans && bytes <= CoefficientBudget::LIMIT)
        problem = jpegMarkersProblem(*filter, stop, control);
    if (problem.isEmpty() && bytes <= CoefficientBudget::LIMIT) {
        budget.take(bytes);
        taken = bytes;
        if (setjmp(failure.back)) {
            failed = true;
            problem = QString::fromLocal8Bit(failure.text);
        } else {
            filter->acScansLeftOut = info.progressive_mode && !info.arith_code;
            decodeReduced(info);
        }
    }
    const int width = int(info.image_width), height = int(info.image_height);
    jpeg_destroy_decompress(&info);
    // The arrays below the allocator's mmap threshold stay in this thread's pool otherwise.
    if (taken >= RELEASED_COEFFICIENTS)
        platform::releaseFreedMemory();
    budget.give(taken);
    if (!problem.isEmpty())
        return path + QStringLiteral(": ") + problem;
    if (bytes > CoefficientBudget::LIMIT)
        return QStringLiteral("Picture too large for the JPEG decoder (%1 x %2 pixels in several scans: %3 MiB of "
                              "coefficients, at most %4 MiB): %5")
            .arg(width)
            .arg(height)
            .arg(bytes >> 20)
            .arg(CoefficientBudget::LIMIT >> 20)
            .arg(path);
    return {};
}

// Decodes the JPEG files that go in as they are, a few at once and ahead of the writer, which
// waits for a file's verdict before it copies the file.
class JpegChecks
{
public:
    JpegChecks(const std::vector<PageSource> &sources, const TaskControl &control) : control(control)
    {
        for (size_t i = 0; i < sources.size(); ++i)
            if (sources[i].jpeg || sources[i].judged) {
                slot[i] = order.size();
                order.push_back(&sources[i]);
            }
        verdicts.resize(order.size());
        done.resize(order.size(), 0);
        const size_t helpers = std::min<size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u), order.size());
        try {
            for (size_t t = 0; t < helpers; ++t)
                threads.emplace_back([this] { work(); });
        } catch (const std::system_error &) {
            // Fewer helpers; with none, the writer checks each file itself.
        }
    }
    ~JpegChecks()
    {
        stop = true;
        for (std::thread &thread : threads)
            thread.join();
    }
    JpegChecks(const JpegChecks &) = delete;
    JpegChecks &operator=(const JpegChecks &) = delete;

    // The verdict on the JPEG file of source `index`: "" when it decodes whole.
    QString problem(size_t index)
    {
        const size_t n = slot.at(index);
        if (threads.empty())
            return jpegDecodeProblem(*order[n], budget, stop, control);
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return done[n] != 0; });
        return verdicts[n];
    }

private:
    void work()
    {
        for (size_t n; (n = next++) < order.size();) {
            QString verdict = stop || control.cancelled() ? QStringLiteral("cancelled")
                                                          : jpegDecodeProblem(*order[n], budget, stop, control);
            {
                const std::lock_guard lock(mutex);
                verdicts[n] = std::move(verdict);
                done[n] = 1;
            }
            ready.notify_all();
        }
    }

    const TaskControl &control;
    std::map<size_t, size_t> slot; // source index -> place in order
    std::vector<const PageSource *> order;
    std::vector<QString> verdicts;
    std::vector<char> done;
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    CoefficientBudget budget;
    std::mutex mutex;
    std::condition_variable ready;
    std::vector<std::thread> threads;
};

// Feeds the picture streams to the writer when it reaches them: JPEG files are copied once
// they decode whole, other pictures decoded a few rows at a time. The colour stream and the
// soft mask of a picture with alpha come from one decoding: the part the writer asks for second
// is kept (compressed) until it does.
class PictureProvider : public QPDFObjectHandle::StreamDataProvider
{
public:
    PictureProvider(const std::vector<PageSource> &sources, JpegChecks &checks, const TaskControl &control)
        : QPDFObjectHandle::StreamDataProvider(true), sources(sources), checks(checks), control(control)
    {
    }

    void add(const QPDFObjGen &stream, int source, bool alphaPart) { parts[stream] = {source, alphaPart}; }
    const QString &error() const { return firstError; }

    bool provideStreamData(QPDFObjGen const &og, Pipeline *pipeline, bool, bool) override
    {
        if (!firstError.isEmpty())
            return false;
        try {
            if (control.cancelled())
                fail(QStringLiteral("cancelled"));
            const auto it = parts.find(og);
            if (it == parts.end())
                fail(QStringLiteral("unknown stream"));
            const int index = it->second.first;
            const bool alphaPart = it->second.second;
            const PageSource &source = sources.at(size_t(index));
            QString problem;
            if (source.jpeg) {
                if (!(problem = checks.problem(size_t(index))).isEmpty())
                    fail(problem);
                copyFile(source, pipeline);
                pipeline->finish();
            } else if (source.judged && !alphaPart && !(problem = checks.problem(size_t(index))).isEmpty()) {
                fail(problem);
            } else if (kept && keptIndex == index && keptAlpha == alphaPart) {
                pipeline->write(reinterpret_cast<const unsigned char *>(kept->bytes.data()), kept->bytes.size());
                pipeline->finish();
                kept.reset();
            } else {
                writePixels(source, index, alphaPart, pipeline); // finishes the pipeline
            }
            if (!alphaPart) {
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
        kept.reset();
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
        if (const QString problem = jpegDataProblem(readBuffer.get(), size_t(total)); !problem.isEmpty())
            fail(source.path + QStringLiteral(": ") + problem);
        pipeline->write(readBuffer.get(), size_t(total));
    }

    // The decoded picture of a source: animation frames come in order from one opening of the
    // file (a GIF frame is drawn over the ones before it, so opening each frame on its own
    // would decode the frames before it again).
    VipsImage *decoded(const PageSource &source)
    {
        if (source.judged) {
            const images::Picture picture = images::openJudgedJpeg(source.path);
            g_object_ref(picture.image());
            return picture.image();
        }
        if (!source.animation)
            return openFrame(source.path, source.page);
        if (!frames.image || framesPath != source.path || source.page != nextFrame) {
            frames.reset(nullptr);
            framesPath = source.path;
            const images::Picture all = images::openPicture(source.path, 0, images::Access::Sequential, -1);
            g_object_ref(all.image());
            frames.reset(all.image());
            if (vips_image_get_height(frames.image) % source.height != 0
                || vips_image_get_width(frames.image) != source.width)
                fail(source.path + QStringLiteral(": the frames changed while they were read"));
            // A frame out of order: frames before it are read and dropped.
            nextFrame = 0;
        }
        VipsImage *frame = nullptr;
        if (vips_crop(frames.image, &frame, 0, source.page * source.height, source.width, source.height, nullptr))
            fail(failure(source.path));
        ++nextFrame;
        return frame;
    }

    void writePixels(const PageSource &source, int index, bool alphaPart, Pipeline *pipeline)
    {
        VipsHandle image(pageSamples(source, decoded(source)));
        const int bytes = source.bits / 8;
        const int bands = vips_image_get_bands(image.image);
        const int colours = bands - (source.alpha ? 1 : 0);
        // The part asked for goes to the writer, the other one (of a picture with alpha) is kept.
        Pl_Flate asked("picture", pipeline, Pl_Flate::a_deflate);
        std::unique_ptr<Kept> other;
        std::unique_ptr<Pl_Flate> otherFlate;
        if (source.alpha) {
            other = std::make_unique<Kept>();
            otherFlate = std::make_unique<Pl_Flate>("kept", other.get(), Pl_Flate::a_deflate);
        }
        Pipeline *colourOut = alphaPart ? otherFlate.get() : &asked;
        Pipeline *alphaOut = alphaPart ? &asked : otherFlate.get();

        const size_t pixelBytes = size_t(bands) * size_t(bytes);
        const int strip = std::clamp(int((size_t(1) << 20) / std::max<size_t>(1, pixelBytes * size_t(source.width))), 1, 256);
        std::vector<unsigned char> colourRow(size_t(source.width) * size_t(colours) * size_t(bytes));
        std::vector<unsigned char> alphaRow(source.alpha ? size_t(source.width) * size_t(bytes) : 0);
        VipsRegion *region = vips_region_new(image.image);
        const auto releaseRegion = qScopeGuard([&] { g_object_unref(region); });
        for (int top = 0; top < source.height; top += strip) {
            if (control.cancelled())
                fail(QStringLiteral("cancelled"));
            VipsRect rect{0, top, source.width, std::min(strip, source.height - top)};
            if (vips_region_prepare(region, &rect))
                fail(failure(source.path));
            for (int y = rect.top; y < rect.top + rect.height; ++y) {
                const auto *in = reinterpret_cast<const unsigned char *>(VIPS_REGION_ADDR(region, 0, y));
                unsigned char *c = colourRow.data();
                unsigned char *a = alphaRow.data();
                for (int x = 0; x < source.width; ++x, in += pixelBytes) {
                    for (int b = 0; b < bands; ++b) {
                        unsigned char *&out = b < colours ? c : a;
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
                colourOut->write(colourRow.data(), colourRow.size());
                if (source.alpha)
                    alphaOut->write(alphaRow.data(), alphaRow.size());
            }
        }
        asked.finish();
        if (otherFlate) {
            otherFlate->finish();
            kept = std::move(other);
            keptIndex = index;
            keptAlpha = !alphaPart;
        }
    }

    const std::vector<PageSource> &sources;
    JpegChecks &checks;
    const TaskControl &control;
    std::map<QPDFObjGen, std::pair<int, bool>> parts;
    std::unique_ptr<Kept> kept;
    int keptIndex = -1;
    bool keptAlpha = false;
    VipsHandle frames;
    QString framesPath;
    int nextFrame = 0;
    std::unique_ptr<unsigned char[]> readBuffer;
    size_t readCapacity = 0;
    QString firstError;
    size_t pagesDone = 0;
};

// Frames of a GIF file, counted from its blocks; -1 when it is no GIF or its blocks cannot
// be walked.
int gifFrames(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray header = file.read(13);
    if (header.size() < 13 || !header.startsWith("GIF8"))
        return -1;
    const auto skipTable = [&](quint8 flags) {
        return !(flags & 0x80) || file.seek(file.pos() + 3 * (qint64(1) << ((flags & 7) + 1)));
    };
    const auto skipSubBlocks = [&] {
        char length = 0;
        while (file.getChar(&length) && length != 0)
            if (!file.seek(file.pos() + quint8(length)))
                return false;
        return length == 0;
    };
    if (!skipTable(quint8(header[10])))
        return -1;
    int frames = 0;
    char kind = 0;
    while (file.getChar(&kind)) {
        if (quint8(kind) == 0x3B)
            break;
        if (quint8(kind) == 0x21) {
            char label;
            if (!file.getChar(&label) || !skipSubBlocks())
                break;
        } else if (quint8(kind) == 0x2C) {
            const QByteArray descriptor = file.read(9);
            char codeSize;
            if (descriptor.size() != 9 || !skipTable(quint8(descriptor[8])) || !file.getChar(&codeSize)
                || !skipSubBlocks())
                break;
            ++frames;
        } else {
            break;
        }
    }
    return frames;
}

// The pages of one input file.
void addSources(const QString &path, std::vector<PageSource> &sources)
{
    if (const QString problem = checkInput(path); !problem.isEmpty())
        fail(problem);
    const QFileInfo info(path);
    PageSource source;
    source.path = path;
    QString refused;
    const auto jpeg = readJpegHeader(path, &refused);
    if (!refused.isEmpty())
        fail(path + QStringLiteral(": ") + refused);
    if (jpeg && jpeg->embeddable()) {
        if (const QString problem = pictureSizeProblem(jpeg->width, jpeg->height); !problem.isEmpty())
            fail(problem + QStringLiteral(": ") + path);
        // The file goes in as it is once it decodes whole, its header read alike (JpegChecks).
        source.jpeg = true;
        source.fileSize = info.size();
        source.header = *jpeg;
        source.width = jpeg->width;
        source.height = jpeg->height;
        source.orientation = jpeg->orientation;
        source.space = jpeg->components == 1 ? Space::Gray : jpeg->components == 3 ? Space::RGB : Space::CMYK;
        source.bits = jpeg->precision;
        source.invertCmyk = source.space == Space::CMYK && jpeg->adobe;
        sources.push_back(source);
        return;
    }
    // A JPEG file the JPEG library reads but readers would take otherwise (see embeddable) gets
    // its verdict as the files that go in as they are (JpegChecks), then is decoded.
    if (jpeg) {
        source.judged = true;
        source.header = *jpeg;
    }
    // The library reads a GIF up to a number of frames: the rest is never dropped unsaid.
    const int counted = gifFrames(path);
    VipsHandle first;
    try {
        first.reset(openFrame(path, -1));
    } catch (const images::ImageError &e) {
        if (counted > 1)
            fail(path + QStringLiteral(": the GIF holds %1 frames; ").arg(counted) + e.message());
        throw;
    }
    int pages = 1;
    if (vips_image_get_typeof(first.image, VIPS_META_N_PAGES))
        vips_image_get_int(first.image, VIPS_META_N_PAGES, &pages);
    const QString format = images::formatOf(first.image);
    const bool gif = format == QLatin1String("GIF");
    if (gif && counted > pages)
        fail(path + QStringLiteral(": the GIF holds %1 frames; the image library reads only %2 of them")
                        .arg(counted)
                        .arg(pages));
    if (pages <= 1) {
        planDecoded(source, first.image);
        sources.push_back(source);
        return;
    }
    // GIF and WebP animations: frames of one size. Other files: each page has its own.
    source.animation = gif || format == QLatin1String("WEBP");
    if (source.animation)
        planDecoded(source, first.image);
    for (int page = 0; page < pages; ++page) {
        if (!source.animation) {
            VipsHandle frame(openFrame(path, page));
            planDecoded(source, frame.image);
        }
        source.page = page;
        sources.push_back(source);
    }
}

// The largest page side, in units, that viewers open.
constexpr int MAX_PAGE_SIDE = 14400;

// A length in points as a PDF number in units of `unit` points.
QString inUnits(int points, int unit)
{
    if (points % unit == 0)
        return QString::number(points / unit);
    QString text = QString::number(double(points) / unit, 'f', 4);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    return text;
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
    // The colour transform a reader's DCT filter assumes for three components, unless the data says
    // otherwise as the JPEG library reads it.
    const QPDFObjectHandle parameters = source.jpeg && !mask && source.header.untransformedRgb()
        ? QPDFObjectHandle::parse("<< /ColorTransform 0 >>")
        : QPDFObjectHandle::newNull();
    stream.replaceStreamData(provider, name(source.jpeg ? "/DCTDecode" : "/FlateDecode"), parameters);
    provider->add(stream.getObjGen(), index, mask);
    return stream;
}

} // namespace

bool JpegHeader::embeddable() const
{
    // The JPEG library read it: Huffman or arithmetic coding, sequential or progressive. Readers
    // take three components' colour transform from an Adobe segment, where the library lets a
    // JFIF segment overrule one that says none.
    if (components == 3 && adobeTransform == 0 && colorSpace != JCS_RGB)
        return false;
    return precision == 8 && (components == 1 || components == 3 || components == 4) && width > 0 && height > 0;
}

bool JpegHeader::untransformedRgb() const
{
    // Without an Adobe segment, which readers follow, their default for three components is YCbCr.
    return components == 3 && colorSpace == JCS_RGB && !adobe;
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

std::optional<JpegHeader> readJpegHeader(const QString &path, QString *problem)
{
    if (problem)
        problem->clear();
    int errnum = 0;
    const JpegFile filter = openJpeg(path, &errnum);
    char start[2] = {};
    if (!filter || platform::readAt(filter->file, 0, start, 2, &errnum) != 2 || quint8(start[0]) != 0xFF
        || quint8(start[1]) != 0xD8)
        return std::nullopt; // the library's own test of a JPEG file
    jpeg_decompress_struct info{};
    JpegFailure failure{};
    catchJpegErrors(info, failure);
    JpegHeader header;
    volatile bool failed = false;
    if (setjmp(failure.back)) {
        failed = true;
    } else {
        jpeg_create_decompress(&info);
        info.src = &filter->manager;
        jpeg_save_markers(&info, JPEG_APP0 + 1, 0xFFFF);
        jpeg_read_header(&info, TRUE);
        header = headerRead(info);
        for (jpeg_saved_marker_ptr saved = info.marker_list; saved; saved = saved->next)
            if (saved->marker == JPEG_APP0 + 1 && saved->data_length >= 6 && memcmp(saved->data, "Exif\0\0", 6) == 0) {
                header.orientation = exifOrientation(
                    QByteArray(reinterpret_cast<const char *>(saved->data), qsizetype(saved->data_length)));
                break;
            }
    }
    jpeg_destroy_decompress(&info);
    if (failed) {
        if (problem)
            *problem = QString::fromLocal8Bit(failure.text);
        return std::nullopt;
    }
    return header;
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
        JpegChecks checks(sources, control);
        auto provider = std::make_shared<PictureProvider>(sources, checks, control);
        QPDFPageDocumentHelper pages(pdf);
        bool sixteen = false;
        bool userUnits = false;
        for (size_t i = 0; i < sources.size(); ++i) {
            const PageSource &source = sources[i];
            sixteen = sixteen || source.bits == 16;
            QPDFObjectHandle image = imageStream(pdf, source, source.space, false, provider, int(i));
            if (source.alpha)
                image.getDict().replaceKey("/SMask", imageStream(pdf, source, Space::Gray, true, provider, int(i)));
            const PlacedPicture placed = placePicture(source.width, source.height, source.orientation);
            // Sides over the viewers' limit: the page is measured in units of several points.
            const int unit = (std::max(placed.pageWidth, placed.pageHeight) + MAX_PAGE_SIDE - 1) / MAX_PAGE_SIDE;
            userUnits = userUnits || unit > 1;
            const auto units = [unit](int points) { return inUnits(points, unit); };
            const std::string content = QStringLiteral("q %1 %2 %3 %4 %5 %6 cm /Im0 Do Q")
                                            .arg(units(placed.a), units(placed.b), units(placed.c),
                                                 units(placed.d), units(placed.e), units(placed.f))
                                            .toStdString();
            QPDFObjectHandle xobjects = QPDFObjectHandle::newDictionary();
            xobjects.replaceKey("/Im0", image);
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/XObject", xobjects);
            QPDFObjectHandle page = QPDFObjectHandle::newDictionary();
            page.replaceKey("/Type", name("/Page"));
            page.replaceKey("/MediaBox", QPDFObjectHandle::parse(
                QStringLiteral("[0 0 %1 %2]").arg(units(placed.pageWidth), units(placed.pageHeight)).toStdString()));
            if (unit > 1)
                page.replaceKey("/UserUnit", QPDFObjectHandle::newInteger(unit));
            page.replaceKey("/Resources", resources);
            page.replaceKey("/Contents", pdf.newStream(content));
            pages.addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
        }

        OutputFile result(outPath, placed ? OutputFile::Naming::Chosen : OutputFile::Naming::Exact);
        if (!result.open())
            fail(result.errorString());
        {
            ResultPipeline target(result);
            QPDFWriter writer(pdf);
            writer.setOutputPipeline(&target);
            // Streams go out as the provider gives them: JPEG files as they are, pixels deflated.
            writer.setCompressStreams(false);
            writer.setDecodeLevel(qpdf_dl_none);
            writer.setMinimumPDFVersion(userUnits ? "1.6" : sixteen ? "1.5" : "1.4");
            writer.write();
            if (!target.error().isEmpty())
                fail(target.error());
        }
        if (!provider->error().isEmpty())
            fail(provider->error());
        if (control.cancelled())
            fail(QStringLiteral("cancelled"));
        if (!result.commit())
            fail(result.errorString());
        if (placed)
            *placed = result.path();
        return true;
    } catch (const std::exception &e) {
        qCritical().noquote() << QStringLiteral("Images to PDF: ") + forLog(QString::fromStdString(e.what()), 500);
    } catch (...) {
        qCritical().noquote() << QStringLiteral("Images to PDF: unknown error");
    }
    return false;
}
