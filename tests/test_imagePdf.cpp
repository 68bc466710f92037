#define POINTERHOLDER_TRANSITION 4
#include "picture_fixtures.h"
#include "image_fixtures.h"
#include "childrun.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <QtTest>
#include <QDir>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include "core/paths.h"
#include "core/taskcontrol.h"
#include "logcapture.h"
#include "tools/images/imageLib.h"
#include "tools/images/imagePdf.h"


using namespace pictures;

namespace {

// What one page of a written PDF holds.
struct PageInfo
{
    int width = 0, height = 0;
    QByteArray raw;          // the image stream as stored
    QString filter;          // "/DCTDecode", "/FlateDecode", ...
    QString colorSpace;
    int bits = 0;
    bool softMask = false;
    QString decode;          // unparsed /Decode array, "" when absent
    QString parameters;      // unparsed /DecodeParms, "" when absent
    QByteArray content;      // the page's drawing commands
};

QList<PageInfo> readPdf(const QString &path)
{
    QList<PageInfo> out;
    class QPDF pdf; // the class, not the program's path QPDF()
    pdf.processFile(QFile::encodeName(path).constData());
    for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        PageInfo info;
        QPDFObjectHandle box = page.getObjectHandle().getKey("/MediaBox");
        info.width = int(box.getArrayItem(2).getNumericValue() - box.getArrayItem(0).getNumericValue());
        info.height = int(box.getArrayItem(3).getNumericValue() - box.getArrayItem(1).getNumericValue());
        const auto images = page.getImages();
        if (images.size() == 1) {
            QPDFObjectHandle image = images.begin()->second;
            QPDFObjectHandle dict = image.getDict();
            auto raw = image.getRawStreamData();
            info.raw = QByteArray(reinterpret_cast<const char *>(raw->getBuffer()), qsizetype(raw->getSize()));
            info.filter = QString::fromStdString(dict.getKey("/Filter").unparse());
            info.colorSpace = QString::fromStdString(dict.getKey("/ColorSpace").unparse());
            info.bits = int(dict.getKey("/BitsPerComponent").getIntValue());
            info.softMask = dict.hasKey("/SMask");
            info.decode = dict.hasKey("/Decode") ? QString::fromStdString(dict.getKey("/Decode").unparse()) : QString();
            info.parameters = dict.hasKey("/DecodeParms") ? QString::fromStdString(dict.getKey("/DecodeParms").unparse())
                                                          : QString();
        }
        auto content = page.getObjectHandle().getKey("/Contents").getStreamData();
        info.content = QByteArray(reinterpret_cast<const char *>(content->getBuffer()), qsizetype(content->getSize()));
        out << info;
    }
    return out;
}

// Page n (from 1) drawn at 72 dpi, one pixel per point.
QString render(const QString &pdf, int page, const QString &dir)
{
    const QString prefix = dir + QStringLiteral("/render-%1").arg(page);
    QProcess p;
    p.start(PDFTOPPM(), {"-r", "72", "-png", "-f", QString::number(page), "-l", QString::number(page),
                         "-singlefile", pdf, prefix});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return prefix + ".png";
}

// The PDF rewriter's structural check of a file.
bool qpdfChecks(const QString &pdf)
{
    QProcess p;
    p.start(QPDF(), {"--check", pdf});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Entries of a folder, hidden ones included.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// The child's side of fullDisk: --full-disk <tmpfs|rlimit> <input> <outDir>.
int fullDiskChild(const QStringList &args)
{
    if (!childrun::fillDisk(args[2], args[4]))
        return 3;
    LogCapture log;
    const bool ok = imageToPDF({args[3]}, args[4] + "/Images-to-pdf.pdf", TaskControl::none());
    childrun::say("result", ok ? "true" : "false");
    childrun::say("error", LogCapture::all().filter("Images to PDF: ").value(0));
    childrun::say("entries", entries(args[4]).join('|'));
    return 0;
}

// The child's side of tinyFileManyScans: --convert <out> <inputs...>. Runs the conversion twice
// and says the second run's CPU time and wall time (the first one starts what a process starts
// once), and how far both raised the peak memory.
int convertChild(const QStringList &args)
{
    LogCapture log;
    images::initImages();
    const double peakBefore = childrun::peakMiB();
    if (imageToPDF(args.mid(3), args[2], TaskControl::none()) && !QFile::remove(args[2]))
        return 3;
    const double cpuBefore = childrun::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    const bool ok = imageToPDF(args.mid(3), args[2], TaskControl::none());
    const double cpu = childrun::cpuSeconds() - cpuBefore, seconds = double(wall.nsecsElapsed()) / 1e9;
    childrun::say("result", ok ? "true" : "false");
    childrun::say("error", LogCapture::all().filter("Images to PDF: ").value(1));
    childrun::say("cpu", QString::number(cpu, 'f', 4));
    childrun::say("wall", QString::number(seconds, 'f', 4));
    childrun::say("grown", QString::number(childrun::peakMiB() - peakBefore, 'f', 1));
    return 0;
}

// A marker segment of a JPEG file: marker, start, length with the marker (a scan's coded data
// not counted).
struct Segment
{
    int marker = 0;
    qsizetype at = -1, size = 0;
};

// The segments of a JPEG file up to its end marker, the coded data after each scan header skipped.
QList<Segment> jpegSegments(const QByteArray &jpeg)
{
    QList<Segment> segments;
    for (qsizetype at = 2; at + 2 <= jpeg.size() && quint8(jpeg[at]) == 0xFF;) {
        const int marker = quint8(jpeg[at + 1]);
        if (marker == 0xD9) {
            segments.append({marker, at, 2});
            break;
        }
        if (at + 4 > jpeg.size())
            break;
        const qsizetype size = 2 + (quint8(jpeg[at + 2]) << 8 | quint8(jpeg[at + 3]));
        segments.append({marker, at, size});
        at += size;
        if (marker != 0xDA)
            continue;
        // Coded data: up to a marker other than a stuffed byte or a restart.
        while (at + 1 < jpeg.size()
               && !(quint8(jpeg[at]) == 0xFF && quint8(jpeg[at + 1]) != 0 && (quint8(jpeg[at + 1]) & 0xF8) != 0xD0))
            ++at;
    }
    return segments;
}

// The segments of one marker, in file order.
QList<Segment> segmentsOf(const QList<Segment> &segments, int marker)
{
    QList<Segment> out;
    for (const Segment &segment : segments)
        if (segment.marker == marker)
            out.append(segment);
    return out;
}

// Bytes to put after a JPEG file's start marker: "FF 00" and two bytes that the JPEG library
// skips, then an APP1 segment holding a 160 x 120 grey baseline frame header. Read as a
// segment of length 4, "FF 00 00 04" swallows the APP1 marker and that frame header is found.
QByteArray hiddenFrameHeader()
{
    return QByteArray::fromHex("ff000004ffe1000f" "ffc0000b08007800a001011100");
}

// A JFIF segment (version 1.1, no thumbnail), as encoders put it right after the start of image.
QByteArray jfifSegment()
{
    return QByteArray::fromHex("ffe000104a46494600010100000100010000");
}

// Whether djpeg decodes a JPEG file without an error or a warning (exit status 0).
bool djpegReads(const QString &path)
{
    QProcess p;
    p.start("djpeg", {"-scale", "1/8", "-outfile", "/dev/null", path});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// djpeg's verdict on a JPEG file as the JPEG files that go in as they are get it: whole unless
// djpeg fails or the file ends before its picture does ("Premature end of JPEG file", a warning
// to djpeg); the reason djpeg gives otherwise.
QString djpegRefusal(const QString &path)
{
    QProcess p;
    p.start("djpeg", {"-outfile", "/dev/null", path});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return QStringLiteral("<djpeg failed>");
    const QStringList lines = QString::fromLocal8Bit(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
    for (const QString &line : lines)
        if (line.contains("Premature end of JPEG file"))
            return QStringLiteral("Premature end of JPEG file");
    return p.exitCode() == 1 ? lines.value(lines.size() - 1).remove(QRegularExpression("^djpeg: ")) : QString();
}

// How far page n (from 1) drawn at 72 dpi is from djpeg's decoding of the JPEG file it holds:
// the largest difference of a colour's mean over a block of 8 x 8 pixels (the renderer's
// resampling moves edges); -1 when either cannot be read or the sizes differ.
int renderedAgainstDjpeg(const QString &pdf, int page, const QString &jpeg, const QString &dir)
{
    const QString decoded = dir + QStringLiteral("/djpeg.ppm");
    QProcess p;
    p.start("djpeg", {"-outfile", decoded, jpeg});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    const QImage want = QImage(decoded).convertToFormat(QImage::Format_RGB32);
    const QImage got = QImage(render(pdf, page, dir)).convertToFormat(QImage::Format_RGB32);
    if (want.isNull() || want.size() != got.size())
        return -1;
    int most = 0;
    for (int top = 0; top + 8 <= want.height(); top += 8)
        for (int left = 0; left + 8 <= want.width(); left += 8)
            for (const int shift : {16, 8, 0}) {
                int sum = 0;
                for (int y = top; y < top + 8; ++y)
                    for (int x = left; x < left + 8; ++x)
                        sum += int(want.pixel(x, y) >> shift & 0xFF) - int(got.pixel(x, y) >> shift & 0xFF);
                most = std::max(most, std::abs(sum) / 64);
            }
    return most;
}

// Decoded samples of a page's picture (its Flate stream).
QByteArray pageSamples(const QString &path, int page)
{
    class QPDF pdf;
    pdf.processFile(QFile::encodeName(path).constData());
    auto pages = QPDFPageDocumentHelper(pdf).getAllPages();
    auto images = pages.at(size_t(page)).getImages();
    auto data = images.begin()->second.getStreamData();
    return QByteArray(reinterpret_cast<const char *>(data->getBuffer()), qsizetype(data->getSize()));
}

} // namespace

class TestImagePdf : public QObject
{
    Q_OBJECT
private:
    QTemporaryDir tmp;
    QString in(const QString &name) const { return tmp.filePath("in/" + name); }
    QString out(const QString &name) const { return tmp.filePath("out/" + name); }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        QVERIFY(QDir(tmp.path()).mkpath("in"));
        QVERIFY(QDir(tmp.path()).mkpath("out"));
    }

    void init()
    {
        for (const QString &name : entries(tmp.filePath("out")))
            QFile::remove(out(name));
    }

    // Three pictures of different sizes and kinds: pages in list order, sized one point per
    // pixel, the JPEG streams byte for byte the files.
    void threePictures()
    {
        QVERIFY(save(quadrants(800, 600), in("wide.jpg")));
        QVERIFY(save(flat(600, 800, {90}, VIPS_INTERPRETATION_B_W), in("tall-grey.jpg")));
        QVERIFY(save(flat(300, 200, {10, 20, 30, 128}, VIPS_INTERPRETATION_sRGB), in("half.png")));
        const QString pdf = out("Images-to-pdf.pdf");
        QVERIFY(imageToPDF({in("half.png"), in("wide.jpg"), in("tall-grey.jpg")}, pdf, TaskControl::none()));
        QCOMPARE(entries(tmp.filePath("out")), QStringList{"Images-to-pdf.pdf"});
        QVERIFY(qpdfChecks(pdf));

        const QList<PageInfo> pages = readPdf(pdf);
        QCOMPARE(pages.size(), 3);
        QCOMPARE(QSize(pages[0].width, pages[0].height), QSize(300, 200));
        QCOMPARE(QSize(pages[1].width, pages[1].height), QSize(800, 600));
        QCOMPARE(QSize(pages[2].width, pages[2].height), QSize(600, 800));
        QCOMPARE(pages[1].filter, QString("/DCTDecode"));
        QCOMPARE(pages[1].raw, fileBytes(in("wide.jpg")));
        QCOMPARE(pages[2].raw, fileBytes(in("tall-grey.jpg")));
        QCOMPARE(pages[0].filter, QString("/FlateDecode"));
        QVERIFY(pages[0].softMask);
    }

    // Each colour mode goes in as a form that suits it, and shows its colours when drawn.
    void modes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("colorSpace");
        QTest::addColumn<int>("bits");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("softMask");
        QTest::addColumn<QString>("decode");
        QTest::addColumn<QColor>("shown"); // at the page's centre, on white paper

        QTest::newRow("RGB JPEG") << "rgb.jpg" << "/DeviceRGB" << 8 << "/DCTDecode" << false << "" << QColor(200, 40, 40);
        QTest::newRow("progressive JPEG") << "progressive.jpg" << "/DeviceRGB" << 8 << "/DCTDecode" << false << ""
                                          << QColor(200, 40, 40);
        QTest::newRow("L JPEG") << "grey.jpg" << "/DeviceGray" << 8 << "/DCTDecode" << false << "" << QColor(90, 90, 90);
        QTest::newRow("CMYK Adobe JPEG") << "cmyk.jpg" << "/DeviceCMYK" << 8 << "/DCTDecode" << false
                                         << "[ 1 0 1 0 1 0 1 0 ]" << QColor(0, 160, 230);
        QTest::newRow("RGB PNG") << "rgb.png" << "/DeviceRGB" << 8 << "/FlateDecode" << false << "" << QColor(200, 40, 40);
        QTest::newRow("RGBA PNG, transparent") << "rgba.png" << "/DeviceRGB" << 8 << "/FlateDecode" << true << ""
                                               << QColor(255, 255, 255);
        QTest::newRow("L PNG") << "grey.png" << "/DeviceGray" << 8 << "/FlateDecode" << false << "" << QColor(90, 90, 90);
        QTest::newRow("LA PNG, half") << "greyalpha.png" << "/DeviceGray" << 8 << "/FlateDecode" << true << ""
                                      << QColor(127, 127, 127);
        QTest::newRow("P PNG") << "palette.png" << "/DeviceRGB" << 8 << "/FlateDecode" << false << "" << QColor(200, 40, 40);
        QTest::newRow("16-bit PNG") << "deep.png" << "/DeviceRGB" << 16 << "/FlateDecode" << false << ""
                                    << QColor(200, 40, 40);
        QTest::newRow("RGB WebP") << "rgb.webp" << "/DeviceRGB" << 8 << "/FlateDecode" << false << ""
                                  << QColor(200, 40, 40);
        QTest::newRow("HEIC") << "rgb.heic" << "/DeviceRGB" << 8 << "/FlateDecode" << false << "" << QColor(200, 40, 40);
    }
    void modes()
    {
        QFETCH(QString, name);
        QFETCH(QString, colorSpace);
        QFETCH(int, bits);
        QFETCH(QString, filter);
        QFETCH(bool, softMask);
        QFETCH(QString, decode);
        QFETCH(QColor, shown);

        const Vips red = flat(64, 48, {200, 40, 40}, VIPS_INTERPRETATION_sRGB);
        const QString path = in(name);
        bool made = false;
        if (name == "rgb.jpg" || name == "rgb.png" || name == "rgb.webp")
            made = save(red, path, name.endsWith("webp") ? "[lossless]" : "");
        else if (name == "progressive.jpg")
            made = save(red, path, "[interlace]");
        else if (name == "grey.jpg" || name == "grey.png")
            made = save(flat(64, 48, {90}, VIPS_INTERPRETATION_B_W), path);
        else if (name == "cmyk.jpg") // cyan ink, a little magenta
            made = save(flat(64, 48, {255, 40, 0, 0}, VIPS_INTERPRETATION_CMYK), path, "[Q=95]");
        else if (name == "rgba.png")
            made = save(flat(64, 48, {200, 40, 40, 0}, VIPS_INTERPRETATION_sRGB), path);
        else if (name == "greyalpha.png")
            made = save(flat(64, 48, {0, 128}, VIPS_INTERPRETATION_B_W), path);
        else if (name == "palette.png")
            made = save(red, path, "[palette]");
        else if (name == "deep.png")
            made = save(sixteenBit(red, VIPS_INTERPRETATION_RGB16), path);
        else if (name == "rgb.heic") {
            made = save(red, path, "[lossless]");
            if (!made)
                QSKIP("this libheif has no HEIF encoder");
        }
        QVERIFY2(made, qPrintable(name));
        if (name == "cmyk.jpg") {
            const auto header = readJpegHeader(path);
            QVERIFY(header && header->adobe && header->components == 4);
        }

        const QString pdf = out(name + ".pdf");
        QVERIFY(imageToPDF({path}, pdf, TaskControl::none()));
        const QList<PageInfo> pages = readPdf(pdf);
        QCOMPARE(pages.size(), 1);
        QCOMPARE(QSize(pages[0].width, pages[0].height), QSize(64, 48));
        QCOMPARE(pages[0].colorSpace, colorSpace);
        QCOMPARE(pages[0].bits, bits);
        QCOMPARE(pages[0].filter, filter);
        QCOMPARE(pages[0].softMask, softMask);
        QCOMPARE(pages[0].decode, decode);
        if (filter == "/DCTDecode")
            QCOMPARE(pages[0].raw, fileBytes(path));
        const QString png = render(pdf, 1, tmp.path());
        QVERIFY(!png.isEmpty());
        const QColor got = pixelAt(png, 32, 24);
        QVERIFY2(near(got, shown, 30), qPrintable(got.name() + " instead of " + shown.name()));
    }

    // A picture of several frames gives one page per frame, in frame order.
    void animatedWebp()
    {
        std::vector<Vips> frames;
        frames.push_back(flat(40, 30, {220, 0, 0}, VIPS_INTERPRETATION_sRGB));
        frames.push_back(flat(40, 30, {0, 220, 0}, VIPS_INTERPRETATION_sRGB));
        frames.push_back(flat(40, 30, {0, 0, 220}, VIPS_INTERPRETATION_sRGB));
        QVERIFY(save(animation(frames), in("frames.webp"), "[lossless]"));
        QVERIFY(save(quadrants(20, 10), in("still.jpg")));
        const QString pdf = out("frames.pdf");
        QVERIFY(imageToPDF({in("still.jpg"), in("frames.webp")}, pdf, TaskControl::none()));
        QVERIFY(qpdfChecks(pdf));
        const QList<PageInfo> pages = readPdf(pdf);
        QCOMPARE(pages.size(), 4);
        const QList<QColor> colours{QColor(220, 0, 0), QColor(0, 220, 0), QColor(0, 0, 220)};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(QSize(pages[i + 1].width, pages[i + 1].height), QSize(40, 30));
            const QColor got = pixelAt(render(pdf, i + 2, tmp.path()), 20, 15);
            QVERIFY2(near(got, colours[i]), qPrintable(QString("frame %1: %2").arg(i).arg(got.name())));
        }
    }

    // The EXIF orientation turns the page: upright size, picture drawn upright, data untouched.
    void orientation_data()
    {
        QTest::addColumn<int>("orientation");
        for (int o = 1; o <= 8; ++o)
            QTest::addRow("orientation %d", o) << o;
    }
    void orientation()
    {
        QFETCH(int, orientation);
        const Vips stored = quadrants(120, 80);
        const QString path = in(QString("turned-%1.jpg").arg(orientation));
        QVERIFY(save(oriented(stored, orientation), path, "[Q=95]"));
        QCOMPARE(readJpegHeader(path)->orientation, orientation);

        // What a viewer shows: the library's own upright turn of the stored picture.
        VipsImage *upright = nullptr;
        VipsImage *loaded = vips_image_new_from_file(QFile::encodeName(path).constData(), nullptr);
        QVERIFY(loaded);
        QCOMPARE(vips_autorot(loaded, &upright, nullptr), 0);
        g_object_unref(loaded);
        const QString expectedPng = tmp.filePath(QString("upright-%1.png").arg(orientation));
        const bool saved = vips_image_write_to_file(upright, QFile::encodeName(expectedPng).constData(), nullptr) == 0;
        const QSize uprightSize(vips_image_get_width(upright), vips_image_get_height(upright));
        g_object_unref(upright);
        QVERIFY(saved);

        const QString pdf = out(QString("turned-%1.pdf").arg(orientation));
        QVERIFY(imageToPDF({path}, pdf, TaskControl::none()));
        const QList<PageInfo> pages = readPdf(pdf);
        QCOMPARE(pages.size(), 1);
        QCOMPARE(QSize(pages[0].width, pages[0].height), uprightSize);
        QCOMPARE(pages[0].raw, fileBytes(path));
        const QString png = render(pdf, 1, tmp.path());
        for (const QPoint &at : {QPoint(1, 1), QPoint(3, 1), QPoint(1, 3), QPoint(3, 3)}) {
            const int x = at.x() * uprightSize.width() / 4, y = at.y() * uprightSize.height() / 4;
            const QColor want = pixelAt(expectedPng, x, y), got = pixelAt(png, x, y);
            QVERIFY2(near(got, want, 30), qPrintable(QString("at %1,%2: %3 instead of %4").arg(x).arg(y)
                                                         .arg(got.name(), want.name())));
        }
    }

    // Any unusable input fails the whole task: nothing is left, the reason is logged.
    void failures_data()
    {
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QString>("outFolder");
        QTest::newRow("missing file") << QStringList{"ok.jpg", "gone.png"} << "out";
        QTest::newRow("damaged file") << QStringList{"ok.jpg", "damaged.png"} << "out";
        QTest::newRow("folder as input") << QStringList{"ok.jpg", "folder.png"} << "out";
        QTest::newRow("no pictures") << QStringList{} << "out";
        QTest::newRow("output folder missing") << QStringList{"ok.jpg"} << "nowhere";
    }
    void failures()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QString, outFolder);
        QVERIFY(save(quadrants(30, 20), in("ok.jpg")));
        QFile damaged(in("damaged.png"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(500, 'x'));
        damaged.close();
        QDir(tmp.path()).mkpath("in/folder.png");
        QStringList paths;
        for (const QString &name : inputs)
            paths << in(name);
        LogCapture log;
        QVERIFY(!imageToPDF(paths, tmp.filePath(outFolder + "/Images-to-pdf.pdf"), TaskControl::none()));
        QCOMPARE(entries(tmp.filePath("out")), QStringList());
        QVERIFY(!QFileInfo::exists(tmp.filePath("nowhere")));
        const QStringList lines = LogCapture::all().filter("Images to PDF: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].startsWith("CRITICAL - Images to PDF: ") || lines[0].startsWith("ERROR - Images to PDF: "));
    }

    // A full disk fails the run with the system's text and the result's name; nothing is left,
    // neither under the final name nor under a temporary one.
    void fullDisk_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("reason");
        for (const auto &[mode, reason] : {std::pair<QString, QString>{"tmpfs", "No space left on device"},
                                           std::pair<QString, QString>{"rlimit", "File too large"}}) {
            QTest::addRow("%s, JPEG as it is", qPrintable(mode)) << mode << "noise.jpg" << reason;
            QTest::addRow("%s, decoded PNG", qPrintable(mode)) << mode << "noise.png" << reason;
        }
    }
    void fullDisk()
    {
        QFETCH(QString, mode);
        QFETCH(QString, input);
        QFETCH(QString, reason);
        if (!QFileInfo::exists(in(input))) {
            VipsImage *noise = nullptr, *bytes = nullptr;
            vips_gaussnoise(&noise, 1200, 1000, "sigma", 80.0, "mean", 128.0, nullptr);
            vips_cast(noise, &bytes, VIPS_FORMAT_UCHAR, nullptr);
            g_object_unref(noise);
            QVERIFY(save(Vips(bytes), in(input), input.endsWith("jpg") ? "[Q=98]" : ""));
            QVERIFY(QFileInfo(in(input)).size() > (1 << 20));
        }
        const QString target = tmp.filePath("full-" + mode);
        QVERIFY(QDir().mkpath(target));
        const childrun::Child child({"--full-disk", mode, in(input), target});
        if (child.value("error") == "no mount")
            QSKIP("no private mounts here");
        QCOMPARE(child.value("result"), QString("false"));
        QCOMPARE(child.value("error"), "ERROR - Images to PDF: " + reason + ": " + target + "/Images-to-pdf.pdf");
        QCOMPARE(child.value("entries"), QString());
        QCOMPARE(entries(target), QStringList());
    }

    // Damaged pictures fail the run with the reason; nothing is written.
    void damaged_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("percent"); // of the file kept; 0: the JPEG without its scan
        QTest::addColumn<QString>("reason"); // a pattern
        for (const int percent : {10, 50, 99}) {
            // Cut within its markers, a JPEG is refused by the JPEG library's reading of its
            // header; cut in its scan, by the decoding that precedes embedding.
            QTest::addRow("JPEG cut at %d %%", percent) << "whole.jpg" << percent << "Premature end of JPEG file";
            QTest::addRow("PNG cut at %d %%", percent) << "whole.png" << percent << "read error";
        }
        QTest::newRow("JPEG without image data") << "whole.jpg" << 0 << "Invalid JPEG file structure: missing SOS marker";
    }
    void damaged()
    {
        QFETCH(QString, source);
        QFETCH(int, percent);
        QFETCH(QString, reason);
        QVERIFY(save(quadrants(300, 200), in(source)));
        const QString cut = in("cut-" + source);
        QVERIFY(percent ? imgfix::cutCopy(in(source), cut, percent) : imgfix::jpegWithoutScan(in(source), cut));
        LogCapture log;
        QVERIFY(!imageToPDF({in(source), cut}, out("Images-to-pdf.pdf"), TaskControl::none()));
        QCOMPARE(entries(tmp.filePath("out")), QStringList());
        const QStringList lines = LogCapture::all().filter("Images to PDF: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(cut) && lines[0].contains(QRegularExpression(reason)), qPrintable(lines[0]));
    }

    // JPEG files whose tables or frame header no decoder accepts are refused with the JPEG
    // library's reason before anything is written (each is a small valid JPEG with one segment
    // changed); the unchanged file goes in as it is, and the PDF checks and renders.
    void brokenJpegTables_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("progressive");
        QTest::addColumn<QString>("reason"); // empty: written
        QTest::newRow("unchanged") << "none" << false << "";
        QTest::newRow("two SOF markers") << "second SOF" << false << "Invalid JPEG file structure: two SOF markers";
        QTest::newRow("quantization table not defined") << "no DQT" << false
                                                        << "Quantization table 0x00 was not defined";
        QTest::newRow("bogus DHT index") << "DHT index" << false << "Bogus DHT index 4";
        QTest::newRow("invalid component ID in SOS") << "SOS component" << false << "Invalid component ID 9 in SOS";
        QTest::newRow("progressive, unchanged") << "none" << true << "";
        QTest::newRow("progressive, quantization table not defined") << "no DQT" << true
                                                                     << "Quantization table 0x00 was not defined";
        QTest::newRow("progressive, invalid component ID in SOS") << "SOS component" << true
                                                                  << "Invalid component ID 9 in SOS";
    }
    void brokenJpegTables()
    {
        QFETCH(QString, change);
        QFETCH(bool, progressive);
        QFETCH(QString, reason);
        const QString source = in("tables.jpg");
        QVERIFY(save(quadrants(64, 48), source, progressive ? "[interlace]" : ""));
        const QByteArray jpeg = fileBytes(source);
        const QList<Segment> segments = jpegSegments(jpeg);
        const auto first = [&](int marker) { return segmentsOf(segments, marker).value(0); };
        const Segment frame = first(progressive ? 0xC2 : 0xC0);
        QVERIFY(frame.at > 0 && first(0xC4).at > 0 && first(0xDA).at > 0 && first(0xDB).at > 0);
        QByteArray data = jpeg;
        if (change == "second SOF") {
            data.insert(frame.at + frame.size, jpeg.mid(frame.at, frame.size));
        } else if (change == "no DQT") {
            for (auto it = segments.crbegin(); it != segments.crend(); ++it)
                if (it->marker == 0xDB)
                    data.remove(it->at, it->size);
        } else if (change == "DHT index") {
            data[first(0xC4).at + 4] = char(0x04); // DC table 4 of 0..3
        } else if (change == "SOS component") {
            data[first(0xDA).at + 5] = char(0x09); // the frame's components are 1, 2 and 3
        }
        const QString path = in("changed tables.jpg");
        QVERIFY(imgfix::writeBytes(path, data));
        QDir(tmp.filePath("out")).removeRecursively();
        QVERIFY(QDir().mkpath(tmp.filePath("out")));
        const QString pdf = out("Images-to-pdf.pdf");
        LogCapture log;
        const bool ok = imageToPDF({source, path}, pdf, TaskControl::none());
        if (reason.isEmpty()) {
            QVERIFY2(ok, qPrintable(LogCapture::all().join('\n')));
            QVERIFY(qpdfChecks(pdf));
            const QList<PageInfo> pages = readPdf(pdf);
            QCOMPARE(pages.size(), 2);
            QCOMPARE(pages[1].filter, QString("/DCTDecode"));
            QCOMPARE(pages[1].raw, data);
            const QString png = render(pdf, 2, tmp.filePath("out"));
            QVERIFY(!png.isEmpty());
            QVERIFY(near(pixelAt(png, 8, 8), Qt::red, 40));
            QVERIFY(near(pixelAt(png, 56, 40), Qt::white, 40));
            return;
        }
        QVERIFY(!ok);
        QCOMPARE(entries(tmp.filePath("out")), QStringList());
        const QStringList lines = LogCapture::all().filter("Images to PDF: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(path + ": " + reason), qPrintable(lines[0]));
    }

    // JPEG files whose fault shows only in a later scan (cut from encoders' output) are refused
    // with the JPEG library's reason, and djpeg fails on them too; sound files (arithmetic-coded
    // ones too), and damage that viewers draw over, go in byte for byte, their PDF passes qpdf's
    // check and the page draws what djpeg decodes.
    void lateJpegErrors_data()
    {
        QTest::addColumn<QString>("made"); // the encoder's file
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason"); // a pattern; empty: written
        QTest::newRow("baseline") << "baseline" << "none" << "";
        QTest::newRow("progressive") << "progressive" << "none" << "";
        QTest::newRow("CMYK") << "cmyk" << "none" << "";
        QTest::newRow("restart markers") << "restart" << "none" << "";
        QTest::newRow("a scan per component") << "scans" << "none" << "";
        QTest::newRow("extraneous bytes before a marker") << "baseline" << "extraneous bytes" << "";
        QTest::newRow("bad later scan header") << "progressive" << "later Se" << "Invalid progressive parameters Ss=\\d+ Se=80 ";
        QTest::newRow("table missing for a later scan") << "scans" << "no DQT 1" << "Quantization table 0x01 was not defined";
        QTest::newRow("second scan in a baseline file") << "baseline" << "second scan" << "Didn't expect more than one scan";
        QTest::newRow("SOF2 changed to SOF1") << "progressive" << "SOF1" << "Didn't expect more than one scan";
        QTest::newRow("cut in the last scan") << "progressive" << "cut" << "Premature end of JPEG file";
        QTest::newRow("progressive, restart markers") << "progressive restart" << "none" << "";
        QTest::newRow("progressive, AC data damaged") << "progressive" << "AC data" << "";
        QTest::newRow("progressive, unsupported marker inside AC data")
            << "progressive" << "marker in AC data" << "Unsupported marker type 0xf0";
        QTest::newRow("arithmetic") << "arithmetic" << "none" << "";
        QTest::newRow("arithmetic progressive") << "arithmetic progressive" << "none" << "";
        QTest::newRow("arithmetic, unsupported marker after the scan")
            << "arithmetic" << "unknown marker" << "Unsupported marker type 0xf0";
        QTest::newRow("arithmetic progressive, unsupported marker between scans")
            << "arithmetic progressive" << "unknown marker" << "Unsupported marker type 0xf0";
        QTest::newRow("arithmetic, second SOF after the scan")
            << "arithmetic" << "second SOF" << "Invalid JPEG file structure: two SOF markers";
        QTest::newRow("arithmetic progressive, second SOF between scans")
            << "arithmetic progressive" << "second SOF" << "Invalid JPEG file structure: two SOF markers";
        // Bytes the decoder skips with a warning: the page is what it reads, not what a reader
        // of lengths would take from them.
        QTest::newRow("grey frame header hidden in APP1 after FF 00")
            << "progressive" << "hidden SOF" << "";
        QTest::newRow("FF 00 between header segments") << "progressive" << "FF 00" << "";
        QTest::newRow("junk marker where a restart marker is due") << "restart" << "junk for RST" << "";
        QTest::newRow("progressive, junk marker where a restart marker is due in AC data")
            << "progressive restart" << "junk for RST in AC data" << "";
        QTest::newRow("junk marker in coded data without restarts")
            << "baseline" << "junk in data" << "Unsupported marker type 0x41";
        QTest::newRow("RGB coded without an Adobe segment") << "rgb" << "no Adobe segment" << "";
        // Read as YCbCr by the library, as RGB by readers: decoded, not embedded, with the
        // verdict of the JPEG library's own decoding (djpeg's): "djpeg" as the reason.
        QTest::newRow("RGB with an Adobe segment and a JFIF segment") << "rgb" << "JFIF segment" << "";
        for (const char *change : {"unknown marker AF", "junk in data", "scan cut short", "sequential Se", "cut"})
            QTest::addRow("RGB with an Adobe segment and a JFIF segment, %s", change)
                << "rgb" << QStringLiteral("JFIF segment, %1").arg(QString::fromLatin1(change)) << "djpeg";
    }
    void lateJpegErrors()
    {
        QFETCH(QString, made);
        QFETCH(QString, change);
        QFETCH(QString, reason);
        const Vips picture = make(96, 64, 3, VIPS_INTERPRETATION_sRGB, [](int x, int y, unsigned char *p) {
            p[0] = uchar(x * 2);
            p[1] = uchar(y * 3);
            p[2] = uchar(x * y);
        });
        const QString encoded = in("encoded-" + made + ".jpg");
        if (made == "baseline")
            QVERIFY(save(picture, encoded, "[Q=90]"));
        else if (made == "progressive")
            QVERIFY(save(picture, encoded, "[Q=90,interlace]"));
        else if (made == "restart")
            QVERIFY(save(picture, encoded, "[Q=90,restart_interval=1]"));
        else if (made == "progressive restart")
            QVERIFY(save(picture, encoded, "[Q=90,interlace,restart_interval=1]"));
        else if (made == "cmyk")
            QVERIFY(save(make(96, 64, 4, VIPS_INTERPRETATION_CMYK,
                              [](int x, int y, unsigned char *p) {
                                  p[0] = uchar(x * 2), p[1] = uchar(y * 3), p[2] = uchar(x + y), p[3] = 20;
                              }),
                         encoded, "[Q=95]"));
        else if (made == "scans" || made == "rgb" || made.startsWith("arithmetic")) {
            QVERIFY(save(picture, in("picture.ppm")));
            QStringList options{"-quality", "90"};
            if (made == "scans") {
                // Luma's DC first, the chroma components' only from the second scan on.
                QVERIFY(imgfix::writeBytes(in("scans.txt"), "0: 0 0 0 0;\n1 2: 0 0 0 0;\n0: 1 63 0 0;\n"
                                                            "1: 1 63 0 0;\n2: 1 63 0 0;\n"));
                options << "-scans" << in("scans.txt");
            } else if (made == "rgb") {
                options << "-rgb"; // components R, G and B, and an Adobe segment
            } else {
                options << "-arithmetic";
                if (made == "arithmetic progressive")
                    options << "-progressive";
            }
            QProcess cjpeg;
            cjpeg.start("cjpeg", options + QStringList{"-outfile", encoded, in("picture.ppm")});
            QVERIFY(cjpeg.waitForFinished(60000) && cjpeg.exitCode() == 0);
        }
        const QByteArray jpeg = fileBytes(encoded);
        const QList<Segment> segments = jpegSegments(jpeg);
        const QList<Segment> scans = segmentsOf(segments, 0xDA);
        QVERIFY(!scans.isEmpty() && segments.last().marker == 0xD9);
        if (made.contains("restart"))
            QVERIFY(!segmentsOf(segments, 0xDD).isEmpty() && jpeg.contains("\xFF\xD0"));
        const bool progressive = made.startsWith("progressive") || made == "scans";
        QCOMPARE(scans.size() > 1, progressive || made == "arithmetic progressive");
        const int frameMarker = made == "arithmetic" ? 0xC9 : made == "arithmetic progressive" ? 0xCA
                              : progressive ? 0xC2 : 0xC0;
        const Segment frame = segmentsOf(segments, frameMarker).value(0);
        QVERIFY(frame.at > 0);
        // Markers put in after the first scan: before the second one, or before the end.
        const qsizetype afterScan = scans.size() > 1 ? scans[1].at : segments.last().at;
        // The middle of the longest coded data of an AC scan (one whose first coefficient is not 0).
        qsizetype acMiddle = -1, acLongest = 0;
        for (qsizetype i = 0; i < segments.size() - 1; ++i) {
            const Segment &scan = segments[i];
            if (scan.marker != 0xDA || jpeg[scan.at + 5 + 2 * jpeg[scan.at + 4]] == 0)
                continue;
            const qsizetype from = scan.at + scan.size, length = segments[i + 1].at - from;
            if (length > acLongest) {
                acLongest = length;
                acMiddle = from + length / 2;
            }
        }
        while (acMiddle > 0 && jpeg.mid(acMiddle - 1, 6).contains('\xFF'))
            ++acMiddle;

        // A change, then (for "JFIF segment, <change>") a JFIF segment put in at the front.
        const bool jfif = change.startsWith("JFIF segment");
        const QString mutation = jfif ? change.mid(14) : change;
        QByteArray data = jpeg;
        if (mutation == "extraneous bytes") {
            data.insert(segmentsOf(segments, 0xC0).value(0).at, QByteArray("\x00\x01", 2));
        } else if (mutation == "later Se") {
            data[scans[1].at + scans[1].size - 2] = char(80); // of 0..63
        } else if (mutation == "no DQT 1") {
            const QList<Segment> tables = segmentsOf(segments, 0xDB);
            QCOMPARE(tables.size(), 2);
            QCOMPARE(int(jpeg[tables[1].at + 4]), 1);
            data.remove(tables[1].at, tables[1].size);
        } else if (mutation == "second scan") {
            data.insert(segments.last().at, jpeg.mid(scans[0].at, segments.last().at - scans[0].at));
        } else if (mutation == "SOF1") {
            data[segmentsOf(segments, 0xC2).value(0).at + 1] = char(0xC1);
        } else if (mutation == "cut") {
            data = jpeg.left(scans.last().at + scans.last().size + 1);
        } else if (mutation == "AC data") {
            QVERIFY(acLongest > 16);
            data.replace(acMiddle, 4, "\x55\x55\x55\x55");
        } else if (mutation == "marker in AC data") {
            QVERIFY(acLongest > 16);
            data.insert(acMiddle, QByteArray("\xFF\xF0\x00\x04" "ab", 6));
        } else if (mutation == "unknown marker") {
            data.insert(afterScan, QByteArray("\xFF\xF0\x00\x04" "ab", 6));
        } else if (mutation == "second SOF") {
            data.insert(afterScan, jpeg.mid(frame.at, frame.size));
        } else if (mutation == "hidden SOF") {
            data.insert(2, hiddenFrameHeader());
        } else if (mutation == "FF 00") {
            data.insert(segmentsOf(segments, 0xC4).value(0).at, QByteArray("\xFF\x00", 2));
        } else if (mutation.startsWith("junk for RST")) {
            const qsizetype restart = mutation.endsWith("AC data") ? acMiddle : scans[0].at + scans[0].size;
            qsizetype at = restart;
            while (at > 0 && at + 1 < jpeg.size() && !(quint8(jpeg[at]) == 0xFF && (quint8(jpeg[at + 1]) & 0xF8) == 0xD0))
                ++at;
            QVERIFY(restart > 0 && at + 1 < jpeg.size());
            data[at + 1] = char(0x41);
        } else if (mutation == "junk in data") {
            qsizetype at = scans[0].at + scans[0].size + 40;
            while (jpeg.mid(at - 1, 2).contains('\xFF'))
                ++at;
            data.insert(at, QByteArray("\xFF\x41", 2));
        } else if (mutation == "no Adobe segment") {
            const Segment adobe = segmentsOf(segments, 0xEE).value(0);
            QVERIFY(adobe.at > 0);
            data.remove(adobe.at, adobe.size);
        } else if (mutation == "unknown marker AF") {
            data.insert(afterScan, QByteArray("\xFF\xAF\x00\x04" "ab", 6));
        } else if (mutation == "scan cut short") {
            qsizetype at = (scans[0].at + scans[0].size + segments.last().at) / 2;
            while (jpeg.mid(at - 1, 2).contains('\xFF'))
                ++at;
            data = jpeg.left(at) + "\xFF\xD9";
        } else if (mutation == "sequential Se") {
            data[scans[0].at + scans[0].size - 2] = char(62); // of 63
        }
        if (jfif)
            data.insert(2, jfifSegment());
        const QString path = in("late.jpg");
        QVERIFY(imgfix::writeBytes(path, data));
        QVERIFY(save(quadrants(30, 20), in("first.jpg")));
        const QString pdf = out("Images-to-pdf.pdf");
        LogCapture log;
        const bool ok = imageToPDF({in("first.jpg"), path}, pdf, TaskControl::none());
        const bool byDjpeg = reason == "djpeg";
        if (byDjpeg) {
            reason = djpegRefusal(path);
            qInfo("djpeg's verdict: %s; djpeg %s", reason.isEmpty() ? "whole" : qPrintable(reason),
                  djpegReads(path) ? "reads it cleanly" : "warns or fails");
            reason = QRegularExpression::escape(reason);
        }
        if (reason.isEmpty()) {
            QVERIFY2(ok, qPrintable(LogCapture::all().join('\n')));
            // djpeg warns of skipped bytes and markers.
            if (!byDjpeg)
                QCOMPARE(djpegReads(path), change == "none" || change == "no Adobe segment" || change == "JFIF segment");
            QVERIFY(qpdfChecks(pdf));
            const bool decoded = jfif;
            QCOMPARE(fileBytes(pdf).contains(data), !decoded);
            const QList<PageInfo> pages = readPdf(pdf);
            QCOMPARE(pages.size(), 2);
            QCOMPARE(pages[1].filter, QString(decoded ? "/FlateDecode" : "/DCTDecode"));
            if (!decoded)
                QCOMPARE(pages[1].raw, data);
            // The page as the JPEG library reads the file.
            QCOMPARE(QSize(pages[1].width, pages[1].height), QSize(96, 64));
            QCOMPARE(pages[1].colorSpace, made == "cmyk" ? "/DeviceCMYK" : "/DeviceRGB");
            QCOMPARE(pages[1].parameters, change == "no Adobe segment" ? "<< /ColorTransform 0 >>" : "");
            if (made != "cmyk") { // djpeg writes no CMYK picture
                const int difference = renderedAgainstDjpeg(pdf, 2, path, tmp.filePath("out"));
                QVERIFY2(difference >= 0 && difference <= 12, qPrintable(QString::number(difference)));
            }
            return;
        }
        QVERIFY(!djpegReads(path));
        QVERIFY(!ok);
        QCOMPARE(entries(tmp.filePath("out")), QStringList());
        const QStringList lines = LogCapture::all().filter("Images to PDF: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].contains(path + ": ") && lines[0].contains(QRegularExpression(reason)), qPrintable(lines[0]));
    }

    // Progressive grey JPEG files of many scans, made by cjpeg from scripts: the DC scan, a first
    // scan of each of the 63 AC coefficients, then refinements of the first `refined` ones. Up
    // to 100 scans go in as they are; a whole file of 101 scans (djpeg decodes it) is refused
    // with the limit, as djpeg -maxscans 100 refuses it.
    void manyScans_data()
    {
        QTest::addColumn<int>("refined");
        QTest::newRow("100 scans") << 36;
        QTest::newRow("101 scans") << 37;
    }
    void manyScans()
    {
        QFETCH(int, refined);
        QVERIFY(save(make(64, 48, 1, VIPS_INTERPRETATION_B_W, [](int x, int y, unsigned char *p) { p[0] = uchar(x * y); }),
                     in("grey.pgm")));
        // cjpeg writes at most 100 scans: the 101st comes from a second file's last scan.
        const auto encoded = [&](int from, int to) {
            QByteArray script = "0: 0 0 0 0;\n";
            const auto band = [](int k, const char *bits) {
                return "0: " + QByteArray::number(k) + ' ' + QByteArray::number(k) + bits;
            };
            for (int k = 1; k <= 63; ++k)
                script += band(k, " 0 1;\n");
            for (int k = from; k <= to; ++k)
                script += band(k, " 1 0;\n");
            const QString name = in(QString("scans%1-%2").arg(from).arg(to));
            QProcess cjpeg;
            if (!imgfix::writeBytes(name + ".txt", script))
                return QByteArray();
            cjpeg.start("cjpeg", {"-scans", name + ".txt", "-outfile", name + ".jpg", in("grey.pgm")});
            return cjpeg.waitForFinished(60000) && cjpeg.exitCode() == 0 ? fileBytes(name + ".jpg") : QByteArray();
        };
        QByteArray data = encoded(1, std::min(refined, 36));
        QList<Segment> segments = jpegSegments(data);
        if (refined > 36) {
            const QByteArray other = encoded(refined - 35, refined);
            const QList<Segment> theirs = jpegSegments(other);
            qsizetype last = theirs.size() - 2; // its last scan, with the tables before it
            QCOMPARE(theirs[last].marker, 0xDA);
            while (theirs[last - 1].marker == 0xC4)
                --last;
            data.insert(segments.last().at, other.mid(theirs[last].at, theirs.last().at - theirs[last].at));
            segments = jpegSegments(data);
        }
        QCOMPARE(segmentsOf(segments, 0xDA).size(), 64 + refined);
        const QString path = in("many scans.jpg");
        QVERIFY(imgfix::writeBytes(path, data));
        QVERIFY(djpegReads(path));
        QProcess djpeg;
        djpeg.start("djpeg", {"-maxscans", "100", "-outfile", "/dev/null", path});
        QVERIFY(djpeg.waitForFinished(60000));
        const bool withinLimit = djpeg.exitStatus() == QProcess::NormalExit && djpeg.exitCode() == 0;
        QCOMPARE(withinLimit, refined <= 36);

        const QString pdf = out("Images-to-pdf.pdf");
        LogCapture log;
        const bool ok = imageToPDF({path}, pdf, TaskControl::none());
        QCOMPARE(ok, withinLimit);
        if (ok) {
            QVERIFY(qpdfChecks(pdf));
            QCOMPARE(readPdf(pdf).value(0).raw, data);
            return;
        }
        QCOMPARE(entries(tmp.filePath("out")), QStringList());
        const QString line = LogCapture::all().filter("Images to PDF: ").value(0);
        QVERIFY2(line.endsWith(path + ": the JPEG file has more than 100 scans"), qPrintable(line));
    }

    // Files of a few KB that declare a large picture and hold many empty scans, each a pass over
    // every block for the decoder (101 scans of 18000 x 18000 took 6-9 s and 661 MB), are refused
    // from their markers before a scan is decoded: in a child, within 0.1 s of CPU time for the
    // run, its threads included, and without the coefficients' memory.
    void tinyFileManyScans_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("scans");
        QTest::newRow("18000 x 18000, 101 scans") << 18000 << 101;
        QTest::newRow("8000 x 8000, 3000 scans") << 8000 << 3000;
    }
    void tinyFileManyScans()
    {
        QFETCH(int, side);
        QFETCH(int, scans);
        QVERIFY(save(flat(16, 16, {100}, VIPS_INTERPRETATION_B_W), in("small.pgm")));
        QVERIFY(imgfix::writeBytes(in("three.txt"), "0: 0 0 0 0;\n0: 1 63 0 1;\n0: 1 63 1 0;\n"));
        QProcess cjpeg;
        cjpeg.start("cjpeg", {"-scans", in("three.txt"), "-outfile", in("small.jpg"), in("small.pgm")});
        QVERIFY(cjpeg.waitForFinished(60000) && cjpeg.exitCode() == 0);
        QByteArray data = fileBytes(in("small.jpg"));
        const QList<Segment> segments = jpegSegments(data);
        const Segment frame = segmentsOf(segments, 0xC2).value(0);
        const Segment scan = segmentsOf(segments, 0xDA).value(2);
        QVERIFY(frame.at > 0 && scan.at > 0);
        data.insert(segments.last().at, data.mid(scan.at, scan.size).repeated(scans - 3));
        const char high = char(side >> 8), low = char(side & 0xFF);
        data.replace(frame.at + 5, 4, QByteArray() + high + low + high + low);
        QCOMPARE(segmentsOf(jpegSegments(data), 0xDA).size(), scans);
        const QString path = in("tiny.jpg");
        QVERIFY(imgfix::writeBytes(path, data));
        QVERIFY(data.size() < 40000);
        const auto header = readJpegHeader(path);
        QVERIFY(header && header->width == side && header->height == side && header->progressive);

        const childrun::Child child({"--convert", out("Images-to-pdf.pdf"), path}, 60000);
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.value("result"), QString("false"));
        QCOMPARE(child.value("error"), "ERROR - Images to PDF: " + path + ": the JPEG file has more than 100 scans");
        QCOMPARE(entries(tmp.filePath("out")), QStringList());
        const double cpu = child.value("cpu").toDouble(), grown = child.value("grown").toDouble();
        qInfo() << "refused in" << cpu << "s of CPU time," << child.value("wall") << "s," << grown << "MiB more at the peak";
        QVERIFY2(cpu > 0 && cpu < 0.1, qPrintable(child.value("cpu")));
        QVERIFY2(child.value("wall").toDouble() < 5, qPrintable(child.value("wall")));
        QVERIFY2(grown < 64, qPrintable(child.value("grown"))); // the coefficients: 475 MiB and more
    }

    // A page over 14400 points a side, which viewers refuse, is measured in a user unit of
    // several points: its box stays within 14400 units and box x unit is the picture's size in
    // pixels; the JPEG goes in as it is. (Read back with qpdf's JSON.)
    void widePages_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<int>("unit"); // 0: none written
        QTest::addColumn<QString>("box");
        QTest::newRow("24000 x 4000 panorama") << QSize(24000, 4000) << 2 << "12000 2000";
        QTest::newRow("14401 x 300") << QSize(14401, 300) << 2 << "7200.5 150";
        QTest::newRow("300 x 43201") << QSize(300, 43201) << 4 << "75 10800.25";
        QTest::newRow("14400 x 300") << QSize(14400, 300) << 0 << "14400 300";
    }
    void widePages()
    {
        QFETCH(QSize, picture);
        QFETCH(int, unit);
        QFETCH(QString, box);
        VipsImage *black = nullptr, *grey = nullptr;
        QCOMPARE(vips_black(&black, picture.width(), picture.height(), nullptr), 0);
        vips_linear1(black, &grey, 1.0, 120.0, "uchar", TRUE, nullptr);
        g_object_unref(black);
        const QString jpeg = in("wide.jpg");
        QVERIFY(save(Vips(grey), jpeg));
        const QString pdf = out("Images-to-pdf.pdf");
        QVERIFY(imageToPDF({jpeg}, pdf, TaskControl::none()));
        QVERIFY(qpdfChecks(pdf));
        QVERIFY(fileBytes(pdf).startsWith(unit ? "%PDF-1.6" : "%PDF-1.4"));
        QVERIFY(fileBytes(pdf).contains(fileBytes(jpeg)));

        QProcess qpdf;
        qpdf.start(QPDF(), {"--json=2", "--json-key=pages", "--json-key=qpdf", "--json-stream-data=inline", pdf});
        QVERIFY(qpdf.waitForFinished(60000) && qpdf.exitCode() == 0);
        const QJsonObject json = QJsonDocument::fromJson(qpdf.readAllStandardOutput()).object();
        const QJsonObject objects = json["qpdf"].toArray()[1].toObject();
        const QJsonObject pageEntry = json["pages"].toArray()[0].toObject();
        const QJsonObject page = objects["obj:" + pageEntry["object"].toString()].toObject()["value"].toObject();
        const QJsonArray mediaBox = page["/MediaBox"].toArray();
        QCOMPARE(mediaBox.size(), 4);
        const double w = mediaBox[2].toDouble() - mediaBox[0].toDouble();
        const double h = mediaBox[3].toDouble() - mediaBox[1].toDouble();
        const auto text = [](double v) { return QString::number(v, 'g', 12); };
        QCOMPARE(text(w) + " " + text(h), box);
        QVERIFY(w <= 14400 && h <= 14400);
        QCOMPARE(page["/UserUnit"].toDouble(0), double(unit));
        const double userUnit = unit ? unit : 1;
        QCOMPARE(QSizeF(w * userUnit, h * userUnit), QSizeF(picture));
        // The picture fills the box: its unit square scaled to the box's size.
        const QJsonObject contents = objects["obj:" + page["/Contents"].toString()].toObject()["stream"].toObject();
        QCOMPARE(QString::fromLatin1(QByteArray::fromBase64(contents["data"].toString().toLatin1())),
                 QString("q %1 0 0 %2 0 0 cm /Im0 Do Q").arg(text(w), text(h)));
        const QJsonObject image = pageEntry["images"].toArray()[0].toObject();
        QCOMPARE(QSize(image["width"].toInt(), image["height"].toInt()), picture);
    }

    // Every frame of a GIF becomes a page, in order; a GIF with more frames than the image
    // library reads fails with the reason instead of losing the rest.
    void manyFrames_data()
    {
        QTest::addColumn<int>("frames");
        QTest::addColumn<bool>("written");
        QTest::newRow("4097 frames") << 4097 << true;
        QTest::newRow("5000 frames") << 5000 << false;
    }
    void manyFrames()
    {
        QFETCH(int, frames);
        QFETCH(bool, written);
        const QString gif = in(QString("frames%1.gif").arg(frames));
        QVERIFY(imgfix::makeManyFrameGif(gif, frames));
        LogCapture log;
        const QString pdf = out("Images-to-pdf.pdf");
        QCOMPARE(imageToPDF({gif}, pdf, TaskControl::none()), written);
        if (!written) {
            QCOMPARE(entries(tmp.filePath("out")), QStringList());
            const QString line = LogCapture::all().filter("Images to PDF: ").value(0);
            QVERIFY2(line.contains(gif + ": the GIF holds 5000 frames"), qPrintable(line));
            return;
        }
        class QPDF doc;
        doc.processFile(QFile::encodeName(pdf).constData());
        QCOMPARE(int(QPDFPageDocumentHelper(doc).getAllPages().size()), frames);
        // Frames as Qt's GIF reader draws them: the coloured frames the fixture made.
        QImageReader reader(gif);
        int read = 0;
        for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read(), ++read)
            if (read % 1000 == 999)
                QCOMPARE(frame.pixelColor(1, 1), QColor(read % 256, read / 256, 0));
        QCOMPARE(read, frames);
        for (const int page : {0, 1, 255, 256, 2049, frames - 1}) {
            const QByteArray samples = pageSamples(pdf, page);
            QCOMPARE(samples.size(), 2 * 2 * 3);
            QCOMPARE(QColor(quint8(samples[9]), quint8(samples[10]), quint8(samples[11])),
                     QColor(page % 256, page / 256, 0));
        }
    }

    // A cancelled run stops and leaves nothing.
    void cancelled()
    {
        QVERIFY(save(quadrants(30, 20), in("ok.jpg")));
        TaskControl control;
        control.cancel();
        QVERIFY(!imageToPDF({in("ok.jpg")}, out("Images-to-pdf.pdf"), control));
        QCOMPARE(entries(tmp.filePath("out")), QStringList());
    }

    // The header reader: the JPEG library's reading, which decides whether a JPEG goes in as it
    // is and what its page says. Each file is cjpeg's, then changed.
    void jpegHeader_data()
    {
        QTest::addColumn<QString>("options"); // of cjpeg
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason"); // the library's refusal; "-": no JPEG file; "": read
        QTest::addColumn<int>("components");
        QTest::addColumn<bool>("embeddable");
        QTest::newRow("baseline") << "" << "none" << "" << 3 << true;
        QTest::newRow("progressive") << "-progressive" << "none" << "" << 3 << true;
        QTest::newRow("arithmetic") << "-arithmetic" << "none" << "" << 3 << true;
        QTest::newRow("arithmetic progressive") << "-arithmetic -progressive" << "none" << "" << 3 << true;
        QTest::newRow("grey") << "-grayscale" << "none" << "" << 1 << true;
        QTest::newRow("two components") << "-grayscale" << "two components" << "" << 2 << false;
        QTest::newRow("RGB with an Adobe segment") << "-rgb" << "none" << "" << 3 << true;
        QTest::newRow("RGB without an Adobe segment") << "-rgb" << "no Adobe segment" << "" << 3 << true;
        // The library reads YCbCr where readers follow the Adobe segment's "no transform".
        QTest::newRow("RGB with an Adobe segment and a JFIF segment") << "-rgb" << "JFIF segment" << "" << 3 << false;
        QTest::newRow("grey frame header hidden in APP1 after FF 00") << "-progressive" << "hidden SOF" << "" << 3 << true;
        QTest::newRow("12-bit") << "" << "precision 12" << "Unsupported JPEG data precision 12" << 0 << false;
        QTest::newRow("lossless") << "" << "SOF 0xC3" << "Unsupported JPEG process: SOF type 0xc3" << 0 << false;
        QTest::newRow("arithmetic lossless") << "" << "SOF 0xCB" << "Unsupported JPEG process: SOF type 0xcb" << 0
                                             << false;
        QTest::newRow("cut in the frame header") << "" << "cut" << "Premature end of JPEG file" << 0 << false;
        QTest::newRow("scan before frame") << "" << "scan first" << "Invalid JPEG file structure: SOS before SOF" << 0
                                           << false;
        QTest::newRow("not a JPEG") << "" << "PNG" << "-" << 0 << false;
    }
    void jpegHeader()
    {
        QFETCH(QString, options);
        QFETCH(QString, change);
        QFETCH(QString, reason);
        QFETCH(int, components);
        QFETCH(bool, embeddable);
        const QString picture = in("header.ppm"), encoded = in("header-made.jpg");
        QVERIFY(save(make(96, 64, 3, VIPS_INTERPRETATION_sRGB,
                          [](int x, int y, unsigned char *p) { p[0] = uchar(x * 2), p[1] = uchar(y * 3), p[2] = 90; }),
                     picture));
        QProcess cjpeg;
        cjpeg.start("cjpeg", options.split(' ', Qt::SkipEmptyParts) + QStringList{"-outfile", encoded, picture});
        QVERIFY(cjpeg.waitForFinished(60000) && cjpeg.exitCode() == 0);
        const QByteArray jpeg = fileBytes(encoded);
        const QList<Segment> segments = jpegSegments(jpeg);
        Segment frame;
        for (const Segment &segment : segments)
            if (segment.marker == 0xC0 || segment.marker == 0xC2 || segment.marker == 0xC9 || segment.marker == 0xCA)
                frame = segment;
        QVERIFY(frame.at > 0);
        QByteArray data = jpeg;
        if (change == "two components") { // a second component that no scan of the header's holds
            QCOMPARE(frame.size, 2 + 11);
            data.replace(frame.at + 2, 11, QByteArray::fromHex("000e080040006002011100021100"));
        } else if (change == "no Adobe segment") {
            const Segment adobe = segmentsOf(segments, 0xEE).value(0);
            QVERIFY(adobe.at > 0);
            data.remove(adobe.at, adobe.size);
        } else if (change == "hidden SOF") {
            data.insert(2, hiddenFrameHeader());
        } else if (change == "JFIF segment") {
            data.insert(2, jfifSegment());
        } else if (change == "precision 12") {
            data[frame.at + 4] = char(12);
        } else if (change.startsWith("SOF ")) {
            data[frame.at + 1] = char(change.mid(4).toInt(nullptr, 16));
        } else if (change == "cut") {
            data = jpeg.left(frame.at + 6);
        } else if (change == "scan first") {
            data = jpeg.left(2) + jpeg.mid(segmentsOf(segments, 0xDA).value(0).at);
        } else if (change == "PNG") {
            data = QByteArray("\x89PNG\r\n\x1a\n", 8) + jpeg;
        }
        const QString path = in("header.jpg");
        QVERIFY(imgfix::writeBytes(path, data));
        QString problem = "unset";
        const auto header = readJpegHeader(path, &problem);
        QCOMPARE(bool(header), reason.isEmpty());
        QCOMPARE(problem, reason == "-" ? QString() : reason);
        if (!header)
            return;
        QCOMPARE(header->embeddable(), embeddable);
        QCOMPARE(QSize(header->width, header->height), QSize(96, 64));
        QCOMPARE(header->components, components);
        QCOMPARE(header->progressive, options.contains("progressive"));
        QCOMPARE(header->arithmetic, options.contains("arithmetic"));
        QCOMPARE(header->adobe, options == "-rgb" && change != "no Adobe segment");
        QCOMPARE(header->untransformedRgb(), change == "no Adobe segment");
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && QByteArray(argv[1]) == "--full-disk") {
        QCoreApplication app(argc, argv);
        return fullDiskChild(app.arguments());
    }
    if (argc > 1 && QByteArray(argv[1]) == "--convert") {
        QCoreApplication app(argc, argv);
        return convertChild(app.arguments());
    }
    QCoreApplication app(argc, argv);
    TestImagePdf test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_imagePdf.moc"
