// vips (glib) before Qt: glib uses "signals" as a name.
#include <vips/vips.h>

#include "tools/images/imageIcon.h"

#include "core/output.h"
#include "core/thumbnail.h"
#include "core/text.h"

#include <QBuffer>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QtEndian>

#include <climits>
#include <map>

namespace images {

namespace {

// Reads and writes ICO and ICNS icon files and makes an icon of several sizes from one picture.
// Reading starts with locate, which lists the entries without decoding them; the size functions
// stop there, while readIco and readIcns choose an entry and decode it, PNG data through libvips
// and older formats through Qt. For writing, EntryMaker supplies one PNG per side, and writeIco
// and writeIcns put these behind their container's headers. image2icon prepares the pictures and
// options and calls the writer that fits the extension. Trouble is thrown as ImageError.
const QByteArray PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);

// ICNS entry types that hold a picture, with their side in pixels.
const std::map<QByteArray, int> ICNS_SIDES = {
    {"is32", 16}, {"il32", 32},  {"ih32", 48},  {"it32", 128}, {"ic04", 16},  {"ic05", 32},
    {"icp4", 16}, {"icp5", 32},  {"icp6", 64},  {"ic07", 128}, {"ic08", 256}, {"ic09", 512},
    {"ic10", 1024}, {"ic11", 32}, {"ic12", 64}, {"ic13", 256}, {"ic14", 512},
};

// What our ICNS writer stores, in this order.
const QList<std::pair<QByteArray, int>> ICNS_LAYOUT = {
    {"ic07", 128}, {"ic08", 256}, {"ic09", 512}, {"ic10", 1024},
    {"ic11", 32},  {"ic12", 64},  {"ic13", 256}, {"ic14", 512},
};

// Used when the caller names no sizes; writeIco takes those not above the picture's shorter side.
const QList<int> ICO_STANDARD_SIDES = {16, 24, 32, 48, 64, 128, 256};

// Ties an entry's public description to the place of its data, with the offset counted from the
// start of the file.
struct Located
{
    IconEntry entry;
    qint64 offset = 0; // of the picture data
    qint64 length = 0;
    // For ICO this must stay the directory position, because readIco hands it to Qt's jumpToImage.
    int index = 0;     // position among the file's entries (the ICO directory index)
};

// Checks every read against the file size taken at opening, so a wrong offset or length in an icon
// ends as an ImageError and not as short data.
class Reader
{
public:
    explicit Reader(const QString &path) : file(path)
    {
        if (!file.open(QIODevice::ReadOnly))
            throw ImageError(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
        size = file.size();
    }
    QByteArray at(qint64 offset, qint64 count)
    {
        // Offsets and lengths come from 32-bit fields, so their 64-bit sum cannot overflow.
        if (offset < 0 || count < 0 || offset + count > size || !file.seek(offset))
            throw ImageError(QStringLiteral("icon file is truncated"));
        QByteArray data = file.read(count);
        // A read can still come up short after the range check, for instance when the file shrank
        // in the meantime.
        if (data.size() != count)
            throw ImageError(QStringLiteral("icon file is truncated"));
        return data;
    }
    // Up to count bytes (fewer at the end of the file).
    QByteArray peek(qint64 offset, qint64 count)
    {
        // An offset beyond the end makes the count negative, which at refuses as truncated; an
        // offset exactly at the end gives an empty array.
        return at(offset, std::min(count, size - offset));
    }
    qint64 size = 0;

private:
    QFile file;
};

// Width and height of PNG data from its header, or an invalid size.
QSize pngSize(const QByteArray &start)
{
    // 24 bytes reach just far enough: 8 of signature, 4 of chunk length, 4 of chunk type, then
    // width at 16 and height at 20, both big-endian.
    if (start.size() < 24 || !start.startsWith(PNG_SIGNATURE) || start.mid(12, 4) != "IHDR")
        return {};
    const auto *p = reinterpret_cast<const uchar *>(start.constData());
    return {int(qFromBigEndian<quint32>(p + 16)), int(qFromBigEndian<quint32>(p + 20))};
}

QList<Located> locateIco(Reader &r)
{
    const QByteArray header = r.at(0, 6);
    const int count = qFromLittleEndian<quint16>(header.constData() + 4);
    if (count == 0)
        throw ImageError(QStringLiteral("icon file holds no picture"));
    // 16 bytes per entry, and the count has 16 bits, so the directory stays below 1 MiB. One cut
    // short throws here.
    const QByteArray dir = r.at(6, qint64(count) * 16);
    QList<Located> out;
    for (int i = 0; i < count; ++i) {
        const char *e = dir.constData() + i * 16;
        Located l;
        l.index = i;
        l.entry.type = "ico";
        l.entry.bitCount = qFromLittleEndian<quint16>(e + 6);
        l.length = qFromLittleEndian<quint32>(e + 8);
        l.offset = qFromLittleEndian<quint32>(e + 12);
        // One byte cannot hold 256, so 0 stands for it. The uchar cast matters where char is
        // signed: a side of 128 would come out negative.
        const int w = uchar(e[0]) ? uchar(e[0]) : 256, h = uchar(e[1]) ? uchar(e[1]) : 256;
        const QByteArray start = r.peek(l.offset, 24);
        const QSize png = pngSize(start);
        l.entry.png = png.isValid();
        // PNG data tells its own size, which is preferred to the directory's.
        l.entry.size = l.entry.png ? png : QSize(w, h);
        if (!l.entry.png && start.size() >= 12 && qFromLittleEndian<quint32>(start.constData()) >= 12) {
            // A bitmap entry: its own header tells the size its reader decodes (the height
            // counts the mask too), widened before its sign goes: -2^31 has no 32-bit size.
            const qint64 bw = std::abs(qint64(qFromLittleEndian<qint32>(start.constData() + 4)));
            // Halved because the colour rows and the mask rows are counted together: a stored
            // height of 64 means a picture 32 high.
            const qint64 bh = std::abs(qint64(qFromLittleEndian<qint32>(start.constData() + 8))) / 2;
            // If either side exceeds the directory's, the bitmap header's size replaces both, so
            // checkEntry judges the size that will really be decoded. The cap keeps 2^31 within an
            // int.
            if (bw > w || bh > h)
                l.entry.size = QSize(int(std::min<qint64>(bw, INT_MAX)), int(std::min<qint64>(bh, INT_MAX)));
        }
        // Checked for every entry, so one that points outside the file refuses the whole icon,
        // even if another would have been chosen.
        if (l.offset + l.length > r.size)
            throw ImageError(QStringLiteral("icon file is truncated"));
        out << l;
    }
    return out;
}

QList<Located> locateIcns(Reader &r)
{
    const QByteArray header = r.at(0, 8);
    // The smaller of the declared and the real length: bytes after the declared end are ignored,
    // and a header that claims too much cannot lead the loop past the file.
    const qint64 total = std::min<qint64>(qFromBigEndian<quint32>(header.constData() + 4), r.size);
    QList<Located> out;
    int index = 0;
    for (qint64 off = 8; off + 8 <= total;) {
        const QByteArray h = r.at(off, 8);
        const qint64 len = qFromBigEndian<quint32>(h.constData() + 4);
        // The length includes the entry's own 8-byte header. A smaller one is refused, since a
        // length of 0 would keep the loop on the same spot for ever.
        if (len < 8 || off + len > total)
            throw ImageError(QStringLiteral("icon file is damaged"));
        const QByteArray type = h.left(4);
        const auto side = ICNS_SIDES.find(type);
        // Blocks of other types, such as the table of contents, and entries without data are
        // stepped over by their length.
        if (side != ICNS_SIDES.end() && len > 8) {
            Located l;
            // Counts the listed pictures only, not every block of the file.
            l.index = index++;
            l.entry.type = type;
            l.offset = off + 8;
            l.length = len - 8;
            const QSize png = pngSize(r.peek(l.offset, 24));
            l.entry.png = png.isValid();
            // Without a PNG header the side comes from the type: "it32" gives 128 x 128.
            l.entry.size = l.entry.png ? png : QSize(side->second, side->second);
            out << l;
        }
        off += len;
    }
    if (out.isEmpty())
        throw ImageError(QStringLiteral("icon file holds no picture"));
    return out;
}

QList<Located> locate(Reader &r)
{
    // peek, not at, so that a file of fewer than 8 bytes is reported as no icon file and not as
    // truncated.
    const QByteArray h = r.peek(0, 8);
    if (isIcoData(h))
        return locateIco(r);
    if (isIcnsData(h))
        return locateIcns(r);
    throw ImageError(QStringLiteral("not an icon file"));
}

// Multiplied in 64 bits, as two large sides would overflow an int.
qint64 area(const QSize &s)
{
    return qint64(s.width()) * s.height();
}

// The largest entry (ties: the deeper one, then the later one) among those accepted.
template <class Pred>
const Located *largest(const QList<Located> &entries, Pred accept)
{
    // The result points into the caller's list, which must outlive it, and is null when nothing
    // was accepted.
    const Located *best = nullptr;
    for (const Located &l : entries) {
        if (!accept(l))
            continue;
        // With 32 x 32 at 8 bits followed by 32 x 32 at 32 bits, the second wins; at equal depth
        // >= lets the later one win.
        if (!best || area(l.entry.size) > area(best->entry.size)
            || (area(l.entry.size) == area(best->entry.size) && l.entry.bitCount >= best->entry.bitCount))
            best = &l;
    }
    return best;
}

// Refuses an entry above the reader's limit before it is decoded: entries are decoded whole.
void checkEntry(const QString &path, const Located &entry)
{
    if (const QString problem = holderSizeProblem(QStringLiteral("the icon reader"), QStringLiteral("the icon reader"),
                                                  entry.entry.size.width(), entry.entry.size.height(), 8);
        !problem.isEmpty())
        throw ImageError(problem + QStringLiteral(": ") + path);
}

Picture decodePng(const QByteArray &data, const QString &format)
{
    // Opening reads the header and leaves the pixels for later. Libvips does not copy the buffer,
    // so data must stay alive until the pixels are in memory.
    VipsImage *image = vips_image_new_from_buffer(data.constData(), size_t(data.size()), "", "access",
                                                  VIPS_ACCESS_RANDOM, "fail_on", VIPS_FAIL_ON_WARNING, nullptr);
    if (!image)
        throw ImageError(vipsError());
    // Judged again on the size libvips itself reports, still before the pixels are decoded.
    if (const QString problem = holderSizeProblem(QStringLiteral("the icon reader"), QStringLiteral("the icon reader"),
                                                  vips_image_get_width(image), vips_image_get_height(image), 8);
        !problem.isEmpty()) {
        g_object_unref(image);
        throw ImageError(problem);
    }
    // Decoded now: the buffer goes with this call.
    VipsImage *mem = vips_image_copy_memory(image);
    // Released before the result is checked, so the failing path leaks nothing either.
    g_object_unref(image);
    if (!mem)
        throw ImageError(vipsError());
    Picture png(mem, Mode::RGB, QStringLiteral("PNG"));
    const int bands = png.bands();
    // One band is grey, two are grey with alpha, four are RGBA, and anything else is treated as
    // RGB.
    Mode mode = bands == 1 ? Mode::L : bands == 2 ? Mode::LA : bands == 4 ? Mode::RGBA : Mode::RGB;
    // Palette pictures arrive already expanded to colour bands; the metadata field is what still
    // shows that the file used a palette.
    if (vips_image_get_typeof(mem, "palette-bit-depth") && bands >= 3)
        mode = Mode::P;
    // Both Picture objects wrap the same image, so the returned one needs a reference of its own.
    g_object_ref(mem);
    return Picture(mem, mode, format);
}

// RGBA with 8 bits per channel.
Picture rgba8(const Picture &pic)
{
    const Picture rgba = convert(pic, Mode::RGBA);
    if (rgba.bitsPerChannel() == 8)
        return rgba;
    // Deeper channels, such as 16 bits, are brought to 8 by way of QImage; pictures already at 8
    // skip the detour.
    const QImage image = toQImage(rgba);
    return fromQImage(image.convertToFormat(QImage::Format_RGBA8888), rgba.format());
}

// One square entry as PNG data: the handed picture of that side, or the main one scaled.
class EntryMaker
{
public:
    // Only a reference to the options is kept, so the caller's SaveOptions must outlive the maker.
    // The pictures are brought to 8-bit RGBA in memory first, because several sides may be made
    // from them.
    EntryMaker(const Picture &main, const SaveOptions &options) : main(copyToMemory(rgba8(main))), options(options)
    {
        for (const Picture &p : options.iconPictures)
            others << copyToMemory(rgba8(p));
        if (options.dpi && *options.dpi < 1)
            throw ImageError(QStringLiteral("resolution must be positive, not %1").arg(*options.dpi));
    }

    QByteArray png(int side)
    {
        // The ICNS layout asks for 256 and 512 twice; the second request returns the same bytes
        // without scaling or compressing again.
        const auto cached = made.find(side);
        if (cached != made.end())
            return cached->second;
        Picture pic;
        // No break, so among several handed pictures of this side the last wins. Pictures that are
        // not square never match.
        for (const Picture &p : others)
            if (p.width() == side && p.height() == side)
                pic = p;
        if (pic.isNull())
            pic = main.width() == side && main.height() == side ? main : resize(main, side, side);
        VipsImage *out = nullptr;
        if (options.dpi) {
            // Libvips counts resolution in pixels per millimetre: 72 dpi becomes about 2.83.
            // vips_copy puts it on a new image and leaves the shared picture as it was.
            const double perMm = *options.dpi / 25.4;
            if (vips_copy(pic.image(), &out, "xres", perMm, "yres", perMm, nullptr))
                throw ImageError(vipsError());
        } else {
            out = pic.image();
            // Takes a reference so that the release after saving is right for both branches.
            g_object_ref(out);
        }
        void *buf = nullptr;
        size_t len = 0;
        const int rc = vips_pngsave_buffer(out, &buf, &len, nullptr);
        g_object_unref(out);
        if (rc)
            throw ImageError(vipsError());
        // Copies the bytes, since the buffer belongs to glib and is freed on the next line.
        QByteArray data(static_cast<const char *>(buf), qsizetype(len));
        g_free(buf);
        made[side] = data;
        return data;
    }

private:
    Picture main;
    QList<Picture> others;
    const SaveOptions &options;
    std::map<int, QByteArray> made;
};

// ICO numbers are little-endian whatever the machine: 256 is stored as the bytes 0, 1.
void appendLe16(QByteArray &b, quint16 v)
{
    char x[2];
    qToLittleEndian(v, x);
    b.append(x, 2);
}

void appendLe32(QByteArray &b, quint32 v)
{
    char x[4];
    qToLittleEndian(v, x);
    b.append(x, 4);
}

// ICNS lengths are big-endian: 72 is stored as the bytes 0, 0, 0, 72.
void appendBe32(QByteArray &b, quint32 v)
{
    char x[4];
    qToBigEndian(v, x);
    b.append(x, 4);
}

// Formats a value for the log the way Python prints it, going into lists by calling itself: two
// sizes read [(16, 16), (32, 32)].
QString valueText(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::QString:
        return pyRepr(v.toString());
    case QMetaType::QSize: {
        const QSize s = v.toSize();
        return QStringLiteral("(%1, %2)").arg(s.width()).arg(s.height());
    }
    case QMetaType::QVariantList: {
        QStringList parts;
        for (const QVariant &item : v.toList())
            parts << valueText(item);
        return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    default:
        return v.toString();
    }
}

} // namespace

bool isIcoData(const QByteArray &head)
{
    // The length is tested before the bytes are indexed. Type 1 means icon; a cursor file carries
    // 2 and is not accepted.
    return head.size() >= 6 && head.at(0) == 0 && head.at(1) == 0 && head.at(2) == 1 && head.at(3) == 0;
}

bool isIcnsData(const QByteArray &head)
{
    // Eight bytes, not just the four of the name, because locateIcns needs the length field that
    // follows.
    return head.size() >= 8 && head.startsWith("icns");
}

QList<IconEntry> iconEntries(const QString &path)
{
    Reader r(path);
    QList<IconEntry> out;
    for (const Located &l : locate(r))
        out << l.entry;
    return out;
}

QSize icoSize(const QString &path)
{
    Reader r(path);
    // The temporary list lives until the end of this statement, long enough for the pointer into
    // it. The pointer is not null, as locate throws when it finds no picture.
    return largest(locate(r), [](const Located &) { return true; })->entry.size;
}

Picture readIco(const QString &path)
{
    Reader r(path);
    const QList<Located> entries = locate(r);
    const Located *best = largest(entries, [](const Located &) { return true; });
    // Must come before the entry's data is read and decoded; the size is already known from the
    // headers.
    checkEntry(path, *best);
    const QByteArray data = r.at(best->offset, best->length);
    if (best->entry.png)
        return decodePng(data, QStringLiteral("ICO"));
    // A bitmap entry (with its AND mask): Qt's ICO reader decodes it.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ImageError(file.errorString());
    QImageReader reader(&file, "ico");
    // Goes to the very entry that was chosen and checked above, not to the first one in the file.
    if (!reader.jumpToImage(best->index))
        throw ImageError(QStringLiteral("cannot read icon entry %1").arg(best->index));
    const QImage image = reader.read();
    if (image.isNull())
        throw ImageError(QStringLiteral("cannot read icon entry: %1").arg(reader.errorString()));
    return fromQImage(image, QStringLiteral("ICO"));
}

QSize icnsSize(const QString &path)
{
    Reader r(path);
    const QList<Located> entries = locate(r);
    // Prefers PNG entries just as readIcns does, so the size told is that of the picture read: a
    // 128 PNG entry wins over a 512 entry in another format.
    if (const Located *png = largest(entries, [](const Located &l) { return l.entry.png; }))
        return png->entry.size;
    return largest(entries, [](const Located &) { return true; })->entry.size;
}

Picture readIcns(const QString &path)
{
    Reader r(path);
    const QList<Located> entries = locate(r);
    if (const Located *png = largest(entries, [](const Located &l) { return l.entry.png; })) {
        checkEntry(path, *png);
        return decodePng(r.at(png->offset, png->length), QStringLiteral("ICNS"));
    }
    // Only legacy entries: Qt's ICNS reader decodes them; the largest wins.
    QImageReader reader(path, "icns");
    QImage best;
    // A reader that cannot tell its count answers 0; one read is tried even then.
    const int count = std::max(1, reader.imageCount());
    for (int i = 0; i < count; ++i) {
        // The reader already stands at the first image, so a jump is needed only from the second
        // on.
        if (i > 0 && !reader.jumpToImage(i))
            break;
        const QImage image = reader.read();
        // A null best has area 0, so the first readable image is taken; among equals the earlier
        // one stays.
        if (!image.isNull() && area(image.size()) > area(best.size()))
            best = image;
    }
    if (best.isNull())
        throw ImageError(QStringLiteral("cannot read icon: %1").arg(reader.errorString()));
    return fromQImage(best, QStringLiteral("ICNS"));
}

void writeIco(const Picture &picture, const SaveOptions &options, const QString &path)
{
    QList<int> sides = options.iconSizes;
    if (sides.isEmpty()) {
        // A 100 x 60 picture gets 16, 24, 32 and 48. One of 10 x 12 lies below every standard side
        // and gets a single entry of 10.
        const int own = std::min(picture.width(), picture.height());
        for (int s : ICO_STANDARD_SIDES)
            if (s <= own)
                sides << s;
        if (sides.isEmpty())
            sides << own;
    }
    // unique drops only neighbouring duplicates, so the sort must come first: 256, 16, 16 becomes
    // 16, 256.
    std::sort(sides.begin(), sides.end());
    sides.erase(std::unique(sides.begin(), sides.end()), sides.end());
    // The directory cannot describe entries above 256 pixels.
    sides.removeIf([](int s) { return s > 256 || s < 1; });
    if (sides.isEmpty())
        throw ImageError(QStringLiteral("no icon size of at most 256 pixels"));

    EntryMaker maker(picture, options);
    QList<QByteArray> pngs;
    // pngs runs parallel to sides; the directory loop below relies on the same index in both.
    for (int s : sides)
        pngs << maker.png(s);

    QByteArray out;
    appendLe16(out, 0);
    appendLe16(out, 1);
    appendLe16(out, quint16(sides.size()));
    // The first picture follows the 6-byte header and 16 bytes per entry: with three sizes it
    // starts at 54.
    quint32 offset = 6 + 16 * quint32(sides.size());
    for (qsizetype i = 0; i < sides.size(); ++i) {
        const int s = sides.at(i);
        // A side of 256 is written as 0, the form locateIco reads back as 256.
        out.append(char(s >= 256 ? 0 : s)).append(char(s >= 256 ? 0 : s));
        out.append(char(0)).append(char(0)); // no palette, reserved
        appendLe16(out, 1);                  // planes
        appendLe16(out, 32);                 // bits per pixel
        appendLe32(out, quint32(pngs.at(i).size()));
        appendLe32(out, offset);
        // Holds only while the data is appended in directory order: from 54, pictures of 500 and
        // 900 bytes put the next offsets at 554 and 1454.
        offset += quint32(pngs.at(i).size());
    }
    for (const QByteArray &png : std::as_const(pngs))
        out += png;
    writeFileData(path, out);
}

void writeIcns(const Picture &picture, const SaveOptions &options, const QString &path)
{
    // The sides come from ICNS_LAYOUT alone, so options.iconSizes has no effect here; handed
    // pictures are used where their side matches.
    EntryMaker maker(picture, options);
    QByteArray toc, body;
    for (const auto &[type, side] : ICNS_LAYOUT) {
        const QByteArray png = maker.png(side);
        // Includes the type and length fields themselves, as locateIcns expects. The same number
        // goes into the table of contents and before the data.
        const quint32 len = 8 + quint32(png.size());
        toc += type;
        appendBe32(toc, len);
        body += type;
        appendBe32(body, len);
        body += png;
    }
    QByteArray tocBlock("TOC ");
    // Eight entries of 8 bytes and the block's own 8-byte header make 72.
    appendBe32(tocBlock, 8 + quint32(toc.size()));
    tocBlock += toc;
    QByteArray out("icns");
    // The total counts the file's own 8 bytes too; left out, a reader would see the last entry run
    // past the end.
    appendBe32(out, 8 + quint32(tocBlock.size() + body.size()));
    out += tocBlock;
    out += body;
    writeFileData(path, out);
}

QString optionText(const OrderedMap<QVariant> &option)
{
    QStringList parts;
    for (const auto &[key, value] : option)
        parts << pyRepr(key) + QStringLiteral(": ") + valueText(value);
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

} // namespace images

bool image2icon(const QString &inPath, const QString &outPath, const OrderedMap<QVariant> &option, QString *placed)
{
    using namespace images;
    return guarded(QStringLiteral("Convert image to icon: "), [&] {
        qInfo().noquote() << "Start to convert image to icon: " + inPath + ", out path: " + outPath
                                 + ", option: " + optionText(option);
        QList<QSize> sizes;
        int largest = 0;
        for (const QVariant &v : option.value(QStringLiteral("sizes")).toList()) {
            sizes << v.toSize();
            // The longest side of any requested size decides how large the source has to be
            // decoded.
            largest = std::max({largest, sizes.last().width(), sizes.last().height()});
        }
        if (sizes.isEmpty())
            throw ImageError(QStringLiteral("no icon sizes given"));
        // Read once, shrunk while it is decoded to twice the largest size at most, and held in
        // memory: every size is made from that.
        const Picture rgba = convert(openReduced(inPath, QSize(2 * largest, 2 * largest)), Mode::RGBA);
        QList<Picture> pictures;
        QList<int> sides;
        for (const QSize &s : sizes) {
            pictures << resize(rgba, s.width(), s.height());
            // Only the width is kept as the side; writeIco makes square entries from it.
            sides << s.width();
        }
        // After this the last size given comes first and serves as the main picture, from which
        // sides without a picture of their own are scaled. With 16, 32, 256 that is the 256 one,
        // so an ICNS takes its 512 and 1024 entries from it; sizes are therefore best given in
        // ascending order.
        std::reverse(pictures.begin(), pictures.end());
        int dpi = 72;
        if (option.contains(QStringLiteral("dpi"))) {
            const QString text = option.value(QStringLiteral("dpi")).toString();
            const std::optional<qint64> value = pyInt(text);
            if (!value)
                throw ImageError(QStringLiteral("invalid literal for int() with base 10: %1").arg(pyRepr(text)));
            if (*value < 1 || *value > 1000000)
                throw ImageError(QStringLiteral("resolution out of range: %1").arg(*value));
            // The range check above makes the narrowing from 64 bits lossless.
            dpi = int(*value);
        }
        SaveOptions save;
        save.iconPictures = pictures.mid(1);
        save.iconSizes = sides;
        save.dpi = dpi;
        const QString ext = option.value(QStringLiteral("outExt")).toString().toLower();
        QString written = outPath;
        if (ext == QLatin1String(".ico"))
            written = writeResult(outPath, [&](const QString &tmp) { writeIco(pictures.first(), save, tmp); }, placed);
        else if (ext == QLatin1String(".icns"))
            written = writeResult(outPath, [&](const QString &tmp) { writeIcns(pictures.first(), save, tmp); }, placed);
        // Looks at the name writeResult returned, which need not be outPath.
        return QFileInfo::exists(written);
    });
}
