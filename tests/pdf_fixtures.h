#pragma once
// PDF fixtures made at run time: QPdfWriter documents whose pages have known sizes, outlines
// added with libqpdf, page sizes read back with libqpdf, and stub programs.
//
// libqpdf's document class and the program location QPDF() share a name: include this header
// before the project's headers; the class is QpdfDoc here.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
using QpdfDoc = QPDF;

#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <cmath>
#include <string>
#include <vector>

#include <zlib.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace pdffix {

// A document with one page per size (in points), each page showing "Page <n>".
inline bool makePdf(const QString &path, const QList<QSizeF> &sizes, const QString &title = {})
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setCreator(QStringLiteral("fixture"));
    if (!title.isNull())
        writer.setTitle(title);
    auto pageSize = [](const QSizeF &s) {
        return QPageSize(s, QPageSize::Point, QString(), QPageSize::ExactMatch);
    };
    writer.setPageSize(pageSize(sizes.value(0, QSizeF(144, 72))));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        if (i > 0) {
            writer.setPageSize(pageSize(sizes.at(i)));
            writer.newPage();
        }
        painter.drawText(QPointF(5, 20), QStringLiteral("Page %1").arg(i + 1));
    }
    return painter.end();
}

// Page sizes that name each page: file `file` (from 0), page `page` (from 1) is
// (100 + page) x (200 + file) points.
inline QSizeF pageId(int file, int page)
{
    return QSizeF(100 + page, 200 + file);
}

inline QList<QSizeF> numbered(int file, int pages)
{
    QList<QSizeF> sizes;
    for (int p = 1; p <= pages; ++p)
        sizes << pageId(file, p);
    return sizes;
}

inline bool makeNumbered(const QString &path, int file, int pages, const QString &title = {})
{
    return makePdf(path, numbered(file, pages), title);
}

// Media box sizes of every page, read with libqpdf; empty when the file cannot be read.
inline QList<QSizeF> pageSizes(const QString &path)
{
    QList<QSizeF> sizes;
    try {
        QpdfDoc pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(QFile::encodeName(path).constData());
        for (QPDFObjectHandle page : pdf.getAllPages()) {
            QPDFObjectHandle box = page.getKey("/MediaBox");
            if (!box.isArray())
                box = page.getKey("/Parent").getKey("/MediaBox");
            const auto at = [&box](int i) { return box.getArrayItem(i).getNumericValue(); };
            sizes << QSizeF(std::round(at(2) - at(0)), std::round(at(3) - at(1)));
        }
    } catch (const std::exception &) {
        return {};
    }
    return sizes;
}

// (file, page) of every page of a result, by its size; (-1, -1) for an unknown size.
inline QList<QPair<int, int>> pageIds(const QString &path)
{
    QList<QPair<int, int>> ids;
    for (const QSizeF &s : pageSizes(path))
        ids << QPair<int, int>(int(s.height()) - 200, int(s.width()) - 100);
    return ids;
}

// One outline entry to add: level (1 at the top), title, 0-based page index (-1: no target).
struct Bookmark
{
    int level;
    QString title;
    int page;
};

// Opens `in`, lets edit(pdf) change it and writes it to `out`.
template <class Edit>
bool rewritten(const QString &in, const QString &out, Edit edit)
{
    try {
        QpdfDoc pdf;
        pdf.processFile(QFile::encodeName(in).constData());
        edit(pdf);
        const QByteArray file = QFile::encodeName(out); // kept by QPDFWriter until it writes
        QPDFWriter writer(pdf, file.constData());
        writer.write();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Opens `in`, lets build(pdf, pages, outlines) fill a new outline, and writes the result to `out`.
template <class Build>
bool withOutline(const QString &in, const QString &out, Build build)
{
    return rewritten(in, out, [&build](QpdfDoc &pdf) {
        const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
        QPDFObjectHandle outlines = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Outlines >>"));
        build(pdf, pages, outlines);
        pdf.getRoot().replaceKey("/Outlines", outlines);
    });
}

// A new outline item with a title, a parent and, for a page >= 0, a destination on that page.
inline QPDFObjectHandle outlineItem(QpdfDoc &pdf, const std::vector<QPDFObjectHandle> &pages, const QString &title,
                                    int page, QPDFObjectHandle parent)
{
    QPDFObjectHandle item = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
    item.replaceKey("/Title", QPDFObjectHandle::newUnicodeString(title.toStdString()));
    item.replaceKey("/Parent", parent);
    if (page >= 0) {
        QPDFObjectHandle dest = QPDFObjectHandle::newArray();
        dest.appendItem(pages.at(size_t(page)));
        dest.appendItem(QPDFObjectHandle::newName("/Fit"));
        item.replaceKey("/Dest", dest);
    }
    return item;
}

// Writes `in` with an outline made of the entries, in order, to `out`.
inline bool addOutline(const QString &in, const QString &out, const QList<Bookmark> &entries)
{
    return withOutline(in, out, [&entries](QpdfDoc &pdf, const auto &pages, QPDFObjectHandle outlines) {
        // parents[level - 1] is the item that receives entries of `level`.
        QList<QPDFObjectHandle> parents{outlines};
        QList<QPDFObjectHandle> lastChild{QPDFObjectHandle::newNull()};
        for (const Bookmark &b : entries) {
            while (parents.size() > b.level) {
                parents.removeLast();
                lastChild.removeLast();
            }
            QPDFObjectHandle parent = parents.last();
            QPDFObjectHandle item = outlineItem(pdf, pages, b.title, b.page, parent);
            QPDFObjectHandle prev = lastChild.last();
            if (prev.isNull()) {
                parent.replaceKey("/First", item);
            } else {
                prev.replaceKey("/Next", item);
                item.replaceKey("/Prev", prev);
            }
            parent.replaceKey("/Last", item);
            lastChild.last() = item;
            parents << item;
            lastChild << QPDFObjectHandle::newNull();
        }
    });
}

// A document of `pages` pages of 200 x 200 points, each showing "Page <n>" over a picture of
// about `bytes` random bytes (which no compression shrinks): large results from few pages.
inline bool makeHeavyPdf(const QString &path, int pages, int bytes)
{
    try {
        QpdfDoc pdf;
        pdf.emptyPDF();
        QPDFObjectHandle font = pdf.makeIndirectObject(
            QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
        const int side = int(std::sqrt(bytes / 3.0));
        for (int p = 1; p <= pages; ++p) {
            std::string noise(size_t(side * side * 3 + 3) / 4 * 4, '\0');
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
            noise.resize(size_t(side * side * 3));
            QPDFObjectHandle image = pdf.newStream(noise);
            image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
            image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
            image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(side));
            image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(side));
            image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
            image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
            QPDFObjectHandle page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 200] >>");
            QPDFObjectHandle resources = QPDFObjectHandle::newDictionary();
            resources.replaceKey("/Font", QPDFObjectHandle::newDictionary({{"/F1", font}}));
            resources.replaceKey("/XObject", QPDFObjectHandle::newDictionary({{"/Im0", image}}));
            page.replaceKey("/Resources", resources);
            page.replaceKey("/Contents",
                            pdf.newStream("q 100 0 0 100 50 20 cm /Im0 Do Q BT /F1 12 Tf 20 150 Td (Page "
                                          + std::to_string(p) + ") Tj ET"));
            QPDFPageDocumentHelper(pdf).addPage(QPDFPageObjectHelper(pdf.makeIndirectObject(page)), false);
        }
        const QByteArray file = QFile::encodeName(path);
        QPDFWriter writer(pdf, file.constData());
        writer.setCompressStreams(false);
        writer.write();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Writes `in` to `out` with texts that hold PDF keywords: the catalog's /Lang "(en-endobj)", an
// information title with "stream", "endstream", "endobj", nested and escaped parentheses, a
// name with an escaped blank, and a page content whose data holds "endstream endobj". With
// indirectCount, the page tree's /Count is an object of its own.
inline bool withKeywordTexts(const QString &in, const QString &out, bool indirectCount = false)
{
    return rewritten(in, out, [indirectCount](QpdfDoc &pdf) {
        QPDFObjectHandle root = pdf.getRoot();
        root.replaceKey("/Lang", QPDFObjectHandle::newString("en-endobj"));
        root.replaceKey("/A#20B", QPDFObjectHandle::newName("/stream"));
        QPDFObjectHandle info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
        info.replaceKey("/Title", QPDFObjectHandle::newString("x) endobj (stream ( endstream \\ ) 1 0 obj"));
        info.replaceKey("/Subject", QPDFObjectHandle::newUnicodeString("\xc3\x9c endobj"));
        pdf.getTrailer().replaceKey("/Info", info);
        QPDFObjectHandle first = pdf.getAllPages().front();
        first.addPageContents(pdf.newStream("% endstream endobj\nBT ET\n"), false);
        if (indirectCount) {
            QPDFObjectHandle tree = root.getKey("/Pages");
            tree.replaceKey("/Count", pdf.makeIndirectObject(tree.getKey("/Count")));
        }
    });
}

// Writes `in` to `out` with the page tree's stored /Count set to `count` (the pages unchanged).
inline bool withStoredCount(const QString &in, const QString &out, long long count)
{
    return rewritten(in, out, [count](QpdfDoc &pdf) {
        pdf.getRoot().getKey("/Pages").replaceKey("/Count", QPDFObjectHandle::newInteger(count));
    });
}

// Writes `in` to `out` in a form that qpdf reads and writes whole: "deep", its first page holds
// 499 arrays in one another, with the page 500 levels (qpdf's limit); "direct info", the
// trailer's /Info is a dictionary written in the trailer.
inline bool inForm(const QString &in, const QString &out, const QString &form)
{
    return rewritten(in, out, [&form](QpdfDoc &pdf) {
        if (form == QLatin1String("deep")) {
            QPDFObjectHandle first = pdf.getAllPages().front();
            first.replaceKey("/Deep", QPDFObjectHandle::parse(std::string(499, '[') + std::string(499, ']')));
        } else if (form == QLatin1String("annotation strings")) {
            // 1,100 links each with a text of 64 KiB of one letter: 72 MB that deflate packs 500 times.
            QPDFObjectHandle links = QPDFObjectHandle::newArray();
            const std::string text(65536, 'a');
            for (int i = 0; i < 1100; ++i) {
                QPDFObjectHandle link = QPDFObjectHandle::parse("<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] >>");
                link.replaceKey("/Contents", QPDFObjectHandle::newString(text));
                links.appendItem(pdf.makeIndirectObject(link));
            }
            QPDFObjectHandle first = pdf.getAllPages().front();
            first.replaceKey("/Annots", links);
        } else if (form == QLatin1String("long widths")) {
            // 8 fonts whose /W arrays list 65,536 widths each.
            std::string widths = "[0 [";
            for (int i = 0; i < 65536; ++i)
                widths += "500 ";
            widths += "]]";
            QPDFObjectHandle fonts = QPDFObjectHandle::newDictionary();
            for (int i = 0; i < 8; ++i) {
                QPDFObjectHandle font = QPDFObjectHandle::parse(
                    "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Wide /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                    "/Supplement 0 >> >>");
                font.replaceKey("/W", QPDFObjectHandle::parse(widths));
                fonts.replaceKey("/W" + std::to_string(i), pdf.makeIndirectObject(font));
            }
            QPDFObjectHandle first = pdf.getAllPages().front();
            QPDFObjectHandle resources = first.getKey("/Resources");
            if (!resources.isDictionary()) {
                resources = QPDFObjectHandle::newDictionary();
                first.replaceKey("/Resources", resources);
            }
            resources.replaceKey("/Font", fonts);
        } else if (form == QLatin1String("repeated annotations")) {
            // 20,000 like links: an object stream of them deflates far more than 32 times.
            std::string links = "[";
            for (int i = 0; i < 20000; ++i)
                links += "<< /Type /Annot /Subtype /Link /Rect [0 0 10 10] /Border [0 0 0] >> ";
            QPDFObjectHandle first = pdf.getAllPages().front();
            first.replaceKey("/Annots", QPDFObjectHandle::parse(links + "]"));
        } else {
            pdf.getTrailer().replaceKey("/Info", QPDFObjectHandle::parse("<< /Title (Direct) /Author (A) >>"));
        }
    });
}

// One cross-reference stream row of /W [1 4 2]: type, offset or object stream, generation or index.
inline QByteArray xrefRow(int type, qint64 two, int three)
{
    QByteArray row(1, char(type));
    for (int shift = 24; shift >= 0; shift -= 8)
        row += char((two >> shift) & 0xff);
    row += char((three >> 8) & 0xff);
    row += char(three & 0xff);
    return row;
}

// An object stream of one object, object `number`: its /First, further dictionary entries and data.
inline QByteArray objectStreamObject(long long number, qint64 first, const QByteArray &entries, const QByteArray &data)
{
    return QByteArray::number(number) + " 0 obj\n<< /Type /ObjStm /N 1 /First " + QByteArray::number(first) + " " + entries
           + " /Length " + QByteArray::number(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

// Appends to the document `in` (a classic table, as Qt writes it) an update whose first page
// names a string of 33 MiB (bytes 0 and 1 at random, which qpdf writes as hex digits, 66 MiB),
// alone in an object stream of its own; written to `out`. The update's section is a
// cross-reference stream. qpdf keeps an object stream where it keeps the document's objects
// (a split by range), and reads the string only where it copies it.
inline bool withBigObjectStream(const QString &in, const QString &out)
{
    QByteArray file, pageText, rootRef, infoRef;
    int page = 0;
    long long size = 0;
    try {
        QpdfDoc pdf;
        pdf.processFile(QFile::encodeName(in).constData());
        QPDFObjectHandle first = pdf.getAllPages().front();
        page = first.getObjectID();
        pageText = QByteArray::fromStdString(first.unparseResolved());
        size = pdf.getTrailer().getKey("/Size").getIntValue();
        rootRef = QByteArray::fromStdString(pdf.getTrailer().getKey("/Root").unparse());
        if (pdf.getTrailer().hasKey("/Info"))
            infoRef = " /Info " + QByteArray::fromStdString(pdf.getTrailer().getKey("/Info").unparse());
        QFile source(in);
        if (!source.open(QIODevice::ReadOnly) || !pageText.endsWith(">>"))
            return false;
        file = source.readAll();
    } catch (const std::exception &) {
        return false;
    }
    const qsizetype startxref = file.lastIndexOf("startxref");
    const QByteArray previous = file.mid(startxref + 9).trimmed().split('\n').value(0).trimmed();
    const long long big = size, stream = size + 1, xref = size + 2;
    // The object stream: its one object, the string.
    QByteArray objects = QByteArray::number(big) + " 0 ";
    const qsizetype firstAt = objects.size();
    objects.reserve(firstAt + (qsizetype(66) << 20) + 2);
    objects += '<';
    QRandomGenerator random(46);
    for (int i = 0; i < (33 << 20) / 32; ++i) {
        const quint32 bits = random.generate();
        for (int b = 0; b < 32; ++b)
            objects += (bits >> b) & 1 ? "01" : "00";
    }
    objects += '>';
    uLongf packedSize = compressBound(uLong(objects.size()));
    QByteArray packed(qsizetype(packedSize), '\0');
    if (compress2(reinterpret_cast<Bytef *>(packed.data()), &packedSize, reinterpret_cast<const Bytef *>(objects.constData()),
                  uLong(objects.size()), 6)
        != Z_OK)
        return false;
    packed.truncate(qsizetype(packedSize));
    if (!file.endsWith('\n'))
        file += '\n';
    // Rows of /W [1 4 2]: type, offset or object stream, generation or index.
    QByteArray rows;
    auto row = [&rows](int type, qint64 two, int three) { rows += xrefRow(type, two, three); };
    row(1, file.size(), 0);
    file += QByteArray::number(page) + " 0 obj\n" + pageText.chopped(2) + " /Big " + QByteArray::number(big)
            + " 0 R >>\nendobj\n";
    row(2, stream, 0);
    row(1, file.size(), 0);
    file += objectStreamObject(stream, firstAt, "/Filter /FlateDecode", packed);
    const qsizetype xrefAt = file.size();
    row(1, xrefAt, 0);
    file += QByteArray::number(xref) + " 0 obj\n<< /Type /XRef /Size " + QByteArray::number(xref + 1) + " /Index ["
            + QByteArray::number(page) + " 1 " + QByteArray::number(big) + " 3] /W [1 4 2] /Root " + rootRef + infoRef
            + " /Prev " + previous + " /Length " + QByteArray::number(rows.size()) + " >>\nstream\n" + rows
            + "\nendstream\nendobj\nstartxref\n" + QByteArray::number(xrefAt) + "\n%%EOF\n";
    QFile target(out);
    return target.open(QIODevice::WriteOnly | QIODevice::Truncate) && target.write(file) == file.size();
}

// Appends an incremental update to the PDF at `path`: a new version of its catalog (with /Lang
// "(updated endobj)") and a classic cross-reference section of its own whose /Prev points to the
// file's last section (a table or a stream).
inline bool appendUpdate(const QString &path)
{
    QpdfDoc pdf;
    int rootNumber = 0, pagesNumber = 0;
    long long size = 0;
    try {
        pdf.processFile(QFile::encodeName(path).constData());
        rootNumber = pdf.getRoot().getObjectID();
        pagesNumber = pdf.getRoot().getKey("/Pages").getObjectID();
        size = pdf.getTrailer().getKey("/Size").getIntValue();
    } catch (const std::exception &) {
        return false;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return false;
    const QByteArray bytes = f.readAll();
    const qsizetype at = bytes.lastIndexOf("startxref");
    if (at < 0)
        return false;
    const long long previous = bytes.mid(at + 9).trimmed().split('\n').value(0).trimmed().toLongLong();
    QByteArray update = bytes.endsWith('\n') ? QByteArray() : QByteArray("\n");
    const long long object = bytes.size() + update.size();
    update += QByteArray::number(rootNumber) + " 0 obj\n<< /Type /Catalog /Pages " + QByteArray::number(pagesNumber)
              + " 0 R /Lang (updated endobj) >>\nendobj\n";
    const long long xref = bytes.size() + update.size();
    update += "xref\n0 1\n0000000000 65535 f \n" + QByteArray::number(rootNumber) + " 1\n"
              + QByteArray::number(object).rightJustified(10, '0') + " 00000 n \ntrailer\n<< /Size "
              + QByteArray::number(size) + " /Root " + QByteArray::number(rootNumber) + " 0 R /Prev "
              + QByteArray::number(previous) + " >>\nstartxref\n" + QByteArray::number(xref) + "\n%%EOF\n";
    return f.seek(bytes.size()) && f.write(update) == update.size();
}

// zlib data of `count` bytes of `value`, made in a moment whatever the count: one MiB is
// compressed with a full flush (which starts the next block afresh), and that block repeated.
inline QByteArray deflatedRun(qint64 count, unsigned char value)
{
    constexpr qint64 piece = qint64(1) << 20;
    const std::string run(size_t(piece), static_cast<char>(value));
    z_stream z{};
    if (deflateInit(&z, 9) != Z_OK)
        return {};
    QByteArray out;
    auto feed = [&z, &out](const std::string &in, size_t size, int flush) {
        QByteArray part;
        z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
        z.avail_in = uInt(size);
        char buffer[65536];
        do {
            z.next_out = reinterpret_cast<Bytef *>(buffer);
            z.avail_out = sizeof buffer;
            ::deflate(&z, flush);
            part.append(buffer, qsizetype(sizeof buffer - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
        return part;
    };
    const qint64 whole = count / piece;
    if (whole > 0)
        out += feed(run, size_t(piece), Z_FULL_FLUSH);
    if (whole > 1) {
        const QByteArray again = feed(run, size_t(piece), Z_FULL_FLUSH);
        for (qint64 i = 1; i < whole; ++i)
            out += again;
    }
    QByteArray last = feed(run, size_t(count - whole * piece), Z_FINISH);
    deflateEnd(&z);
    // The check sum of all `count` bytes, not only of those fed.
    const quint64 mod = 65521, n = quint64(count); // n (n + 1) fits for n < 2^31
    const quint64 a = (1 + n % mod * value) % mod;
    const quint64 b = (n + n * (n + 1) / 2 % mod * value) % mod;
    last.chop(4);
    const quint32 sum = quint32((b << 16) | a);
    for (int shift = 24; shift >= 0; shift -= 8)
        last.append(char((sum >> shift) & 0xff));
    return out + last;
}

// A document with a classic table (as Qt writes it) read for an update: its bytes (ending in a
// line break), its /Root reference, /Size and the offset of its table.
struct Updated
{
    QByteArray file, rootRef, previous;
    long long size = 0;
    bool read(const QString &in)
    {
        QFile source(in);
        if (!source.open(QIODevice::ReadOnly))
            return false;
        file = source.readAll();
        const qsizetype trailer = file.lastIndexOf("trailer");
        const qsizetype root = file.indexOf("/Root ", trailer);
        const qsizetype sizeAt = file.indexOf("/Size ", trailer);
        const qsizetype startxref = file.lastIndexOf("startxref");
        if (trailer < 0 || root < 0 || sizeAt < 0 || startxref < 0)
            return false;
        rootRef = file.mid(root + 6, file.indexOf('R', root + 6) - root - 5);
        for (qsizetype d = sizeAt + 6; d < file.size() && file[d] >= '0' && file[d] <= '9'; ++d)
            size = size * 10 + (file[d] - '0');
        previous = file.mid(startxref + 9).trimmed().split('\n').value(0).trimmed();
        if (!file.endsWith('\n'))
            file += '\n';
        return true;
    }
};

// Writes the document `in` (a classic table, as Qt writes it) to `out` with an update appended:
// a cross-reference stream that claims `entries` entries of one byte each (/W [1 0 0]), every
// one "in use at offset 0", a claim that costs nothing to write.
inline bool withClaimingXrefStream(const QString &in, const QString &out, qint64 entries)
{
    Updated doc;
    if (!doc.read(in))
        return false;
    QByteArray &file = doc.file;
    const QByteArray &rootRef = doc.rootRef, &previous = doc.previous;
    const QByteArray data = deflatedRun(entries, 1);
    const qsizetype offset = file.size();
    file += "999 0 obj\n<< /Type /XRef /W [1 0 0] /Size " + QByteArray::number(entries) + " /Root " + rootRef
            + " /Prev " + previous + " /Filter /FlateDecode /Length " + QByteArray::number(data.size())
            + " >>\nstream\n" + data + "\nendstream\nendobj\nstartxref\n" + QByteArray::number(offset) + "\n%%EOF\n";
    QFile target(out);
    return target.open(QIODevice::WriteOnly | QIODevice::Truncate) && target.write(file) == file.size();
}

// Writes the document `in` (a classic table, as Qt writes it) to `out` with an update appended:
// an object stream of the dictionary entries `entries` (its /Type, /N, /First and /Length
// added) and the data `data`, whose one object (object `number`, past the document's) no other
// object names (qpdf never reads it), and a cross-reference stream that lists both.
inline bool withPackedObject(const QString &in, const QString &out, const QByteArray &entries, const QByteArray &data,
                             qint64 first, qint64 number)
{
    Updated doc;
    if (!doc.read(in))
        return false;
    QByteArray &file = doc.file;
    const QByteArray &rootRef = doc.rootRef, &previous = doc.previous;
    const long long stream = doc.size, xref = doc.size + 1;
    if (number <= xref)
        return false;
    // Rows of /W [1 4 2]: the object stream, the cross-reference stream, the packed object.
    QByteArray rows;
    auto row = [&rows](int type, qint64 two, int three) { rows += xrefRow(type, two, three); };
    row(1, file.size(), 0);
    file += objectStreamObject(stream, first, entries, data);
    const qsizetype xrefAt = file.size();
    row(1, xrefAt, 0);
    row(2, stream, 0);
    file += QByteArray::number(xref) + " 0 obj\n<< /Type /XRef /Size " + QByteArray::number(number + 1) + " /Index ["
            + QByteArray::number(stream) + " 2 " + QByteArray::number(number) + " 1] /W [1 4 2] /Root " + rootRef + " /Prev " + previous + " /Length "
            + QByteArray::number(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\nstartxref\n"
            + QByteArray::number(xrefAt) + "\n%%EOF\n";
    QFile target(out);
    return target.open(QIODevice::WriteOnly | QIODevice::Truncate) && target.write(file) == file.size();
}

// zlib data of `bytes`.
inline QByteArray deflated(const QByteArray &bytes)
{
    uLongf size = compressBound(uLong(bytes.size()));
    QByteArray out(qsizetype(size), '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(bytes.constData()),
                  uLong(bytes.size()), 9)
        != Z_OK)
        return {};
    out.truncate(qsizetype(size));
    return out;
}

// The text of each page of a document, by pdftotext (an independent reader), trimmed.
inline QStringList pageTexts(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return {QStringLiteral("<pdftotext failed on %1>").arg(path)};
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    for (QString &page : pages)
        page = page.trimmed();
    return pages;
}

// Writes `in` with an outline of two items that point back at each other through /Next and
// /First (A -> B -> A, and B's first child is A), to `out`.
inline bool addLoopingOutline(const QString &in, const QString &out)
{
    return withOutline(in, out, [](QpdfDoc &pdf, const auto &pages, QPDFObjectHandle outlines) {
        QPDFObjectHandle a = outlineItem(pdf, pages, QStringLiteral("A"), 0, outlines);
        QPDFObjectHandle b = outlineItem(pdf, pages, QStringLiteral("B"), 1, outlines);
        a.replaceKey("/Next", b);
        b.replaceKey("/Next", a);
        b.replaceKey("/First", a);
        b.replaceKey("/Last", a);
        outlines.replaceKey("/First", a);
        outlines.replaceKey("/Last", b);
    });
}

// Writes `in` to `out` with the given entries in its information dictionary (key such as
// "/Title"; values written as PDF text strings).
inline bool withInfo(const QString &in, const QString &out, const QList<QPair<QByteArray, QString>> &entries)
{
    return rewritten(in, out, [&entries](QpdfDoc &pdf) {
        QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
        if (!info.isDictionary()) {
            info = pdf.makeIndirectObject(QPDFObjectHandle::newDictionary());
            pdf.getTrailer().replaceKey("/Info", info);
        }
        for (const auto &[key, value] : entries)
            info.replaceKey(key.toStdString(), QPDFObjectHandle::newUnicodeString(value.toStdString()));
    });
}

// Encrypts with the real qpdf (AES-256): an owner password only, or a user password too.
inline bool encrypt(const QString &in, const QString &out, const QString &userPassword = {})
{
    return QProcess::execute(QStringLiteral("/usr/bin/qpdf"),
                             {QStringLiteral("--encrypt"), userPassword, QStringLiteral("owner-secret"),
                              QStringLiteral("256"), QStringLiteral("--"), in, out})
        == 0;
}

// An executable shell script at path with the given body (after "#!/bin/sh").
inline bool writeStub(const QString &path, const QString &body)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.write("#!/bin/sh\n" + body.toUtf8() + "\n");
    f.close();
    return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Points a program location at a stub for the lifetime of the object.
struct StubProgram
{
    Program program;
    StubProgram(Program p, const QString &path) : program(p) { setProgramPath(p, path); }
    ~StubProgram() { setProgramPath(program, {}); }
};

// A folder that takes no new entry, root's writes included: the immutable flag where the file
// system and our rights allow it, else a folder without write bits (which binds others than
// root only). `ok` tells whether a new entry is really refused. Undone when it goes.
struct ReadOnlyFolder
{
    QString path;
    bool ok = false;

    explicit ReadOnlyFolder(const QString &folder) : path(folder)
    {
        if (setImmutable(true))
            immutable = true;
        else
            QFile::setPermissions(path, QFile::ReadOwner | QFile::ExeOwner);
        const QByteArray probe = QFile::encodeName(path + QStringLiteral("/probe"));
        ok = ::mkdir(probe.constData(), 0700) != 0;
        if (!ok)
            ::rmdir(probe.constData());
    }
    ~ReadOnlyFolder()
    {
        if (immutable)
            setImmutable(false);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ReadOnlyFolder(const ReadOnlyFolder &) = delete;
    ReadOnlyFolder &operator=(const ReadOnlyFolder &) = delete;

private:
    bool immutable = false;

    bool setImmutable(bool on)
    {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return done;
    }
};

} // namespace pdffix
