// Image reading and conversion, compression, resizing and icons (the image library layer).
#include "image_fixtures.h"
#include "childrun.h"

#include <QtTest>
#include <QElapsedTimer>
#include <QProcess>
#include <QScopeGuard>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtEndian>

#include <thread>

#include <sys/stat.h>
#include <vector>

#include "core/output.h"
#include "core/taskcontrol.h"
#include "core/thumbnail.h"
#include "logcapture.h"
#include "tools/images/imageCompress.h"
#include "tools/images/imageIcon.h"
#include "tools/images/imageLib.h"
#include "tools/images/imagePdf.h"
#include "tools/images/imageResize.h"
#include "tools/images/images.h"

using namespace images;

namespace {

// The bound on the peak memory of an operation on a picture bomb (the test program's own
// memory, with the sanitizers' shadow memory, included).
constexpr double PEAK_MIB = 200;

// Keeps the lines whose level is ERROR, in the order they were logged. Tests count the result as
// well as read it: a failing operation must log exactly one such line, so a second message about
// the same failure breaks them too.
QStringList errors(const QStringList &lines)
{
    QStringList out;
    for (const QString &l : lines)
        if (l.startsWith("ERROR"))
            out << l;
    return out;
}

// Entries of the folder, hidden ones included.
QStringList entries(const QString &dir)
{
    // The Hidden flag is what lets an empty list prove that nothing is left: a temporary file
    // whose name starts with a dot would otherwise go unseen. Sorting by name makes the list
    // comparable with a literal one, so "rgb - 1.png" comes before "rgb.png" because a space sorts
    // before a dot.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The first luminance quantisation value of a JPEG.
int firstQuant(const QByteArray &jpeg)
{
    // Starts after the two bytes of the start marker. A quantisation segment is FF DB, two length
    // bytes and one byte with precision and table number, so the first table value is five bytes
    // after the FF. The loop condition keeps that read inside the data.
    for (qsizetype i = 2; i + 5 < jpeg.size(); ++i)
        if (uchar(jpeg[i]) == 0xFF && uchar(jpeg[i + 1]) == 0xDB)
            return uchar(jpeg[i + 5]);
    // No quantisation table: -1 equals no result of quantFor, which is at least 1, so the
    // comparison in the test fails.
    return -1;
}

// That value for a quality: the IJG scaling of the standard table, whose first entry is 16.
int quantFor(int quality)
{
    // Integer arithmetic throughout. Quality 75 gives scale 50 and (16 * 50 + 50) / 100 = 8;
    // quality 50 gives scale 100 and 16; quality 90 gives scale 20 and 3. Quality must not be 0,
    // which would divide by zero.
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    // At quality 100 the scale is 0 and the division gives 0; a quantisation value has to be at
    // least 1.
    return std::max(1, (16 * scale + 50) / 100);
}

// A Huffman table tuned to the picture (optimised coding) differs from the standard one, whose
// luminance DC table counts 0 1 5 1 1 1 1 1 1 0...
bool standardHuffman(const QByteArray &jpeg)
{
    // Sixteen counts, one for each code length from 1 to 16 bits.
    static const QByteArray standardDc = QByteArray::fromHex("00010501010101010100000000000000");
    // After FF C4 come two length bytes and one byte with class and table number, so the sixteen
    // counts fill i + 5 to i + 20. The first table found decides; later ones are not looked at.
    for (qsizetype i = 2; i + 21 < jpeg.size(); ++i)
        if (uchar(jpeg[i]) == 0xFF && uchar(jpeg[i + 1]) == 0xC4)
            return jpeg.mid(i + 5, 16) == standardDc;
    // False also stands for "no table found", so a false answer alone does not prove optimised
    // coding. compressJpegSettings therefore checks a plain encode as well, which must answer
    // true.
    return false;
}

// Runs one image operation on input with its result in outDir; answers whether it succeeded
// and (error) its error lines.
bool runOperation(const QString &op, const QString &input, const QString &outDir, QString *error)
{
    // The capture has to exist before the operation starts, because the error text handed back is
    // read from it and not from the operation's return value.
    LogCapture log;
    // completeBaseName cuts only the last suffix, so the result is named after the input:
    // "noise.jpg" gives the stem "noise", and the tests rely on that to predict the name of the
    // result.
    const QString stem = outDir + "/" + QFileInfo(input).completeBaseName();
    bool ok = false;
    if (op == "convert") {
        // The target differs from the source format: a JPEG becomes a PNG and everything else a
        // JPEG. Tests that look for a reason of the decoder depend on which way this goes.
        ok = convImage(input, stem + (input.endsWith(".jpg") ? ".png" : ".jpg"));
    } else if (op == "resize") {
        ok = resizeImage(input, stem + ".png", 40, 30);
    } else if (op == "compress") {
        // Compression keeps the file name of the input, extension included, so the result stays in
        // the format of its name.
        OrderedMap<QVariant> option;
        option.insert("quality", 50);
        ok = compressImage(input, outDir + "/" + QFileInfo(input).fileName(), option);
    } else if (op == "icon") {
        OrderedMap<QVariant> option;
        option.insert("outExt", ".ico");
        option.insert("sizes", QVariantList{QSize(16, 16), QSize(32, 32)});
        ok = image2icon(input, stem + ".ico", option);
    } else if (op == "pdf") {
        // The PDF has a fixed name that does not depend on the input, so two runs into one folder
        // would meet there.
        ok = imageToPDF({input}, outDir + "/Images-to-pdf.pdf", TaskControl::none());
    } else if (op == "thumbnail") {
        ok = createThumbnail(input, stem + ".thumbnail.png");
    } else if (op == "bmp") {
        // At three bytes a pixel, 1200 x 1000 pixels come to about 3.6 MB, and BMP rows of noise
        // do not shrink: a result big enough for the full-disk test to run out of room.
        ok = resizeImage(input, stem + ".bmp", 1200, 1000);
    } else if (op == "icns") {
        OrderedMap<QVariant> option;
        option.insert("outExt", ".icns");
        // The 1024 entry makes the icon file large, which the full-disk test needs.
        option.insert("sizes", QVariantList{QSize(16, 16), QSize(1024, 1024)});
        ok = image2icon(input, stem + ".icns", option);
    } else if (op.startsWith("convert-")) {
        // "convert-" is eight characters long, so the rest of the operation's name is the
        // extension: "convert-webp" writes stem.webp. Plain "convert" has been handled above.
        ok = convImage(input, stem + "." + op.mid(8));
    } else if (op == "resize-half") {
        // The size is read before the resize and halved with integer division: 11648 x 8736
        // becomes 5824 x 4368. The result keeps the suffix of the input.
        const QSize size = pictureSize(input);
        ok = resizeImage(input, stem + "." + QFileInfo(input).suffix(), size.width() / 2, size.height() / 2);
    } else if (op == "icon256") {
        OrderedMap<QVariant> option;
        option.insert("outExt", ".ico");
        option.insert("sizes", QVariantList{QSize(16, 16), QSize(256, 256)});
        ok = image2icon(input, stem + ".ico", option);
    } else if (op == "meta") {
        // Metadata writes no file. The answer holds a size even after a failure, so success is
        // judged by its validity: QSize(-1, -1) counts as failed.
        ok = getImgMeta(input).value("resolution").toSize().isValid();
    }
    *error = log.all().filter(QRegularExpression("^(ERROR|CRITICAL) - ")).join(" | ");
    // An operation name that matches none of the branches leaves ok false with no error text, so a
    // misspelt name fails a test that expects success or a reason.
    return ok;
}

using imgfix::makeBigJpeg;

// A 4 x 4 GIF whose only frame stands at (left, top): readers grow the canvas to hold it.
QByteArray farFrameGif(quint16 left, quint16 top)
{
    // Encodes a tiny black picture in memory and then overwrites the position of its frame, so the
    // file stays a few bytes long while the canvas a reader needs grows. An empty array means that
    // some step failed.
    VipsImage *tiny = nullptr;
    if (vips_black(&tiny, 4, 4, "bands", 3, nullptr))
        return {};
    void *buffer = nullptr;
    size_t length = 0;
    // The return code is kept so that the source picture is released on both paths before the code
    // is looked at.
    const int rc = vips_gifsave_buffer(tiny, &buffer, &length, nullptr);
    g_object_unref(tiny);
    if (rc)
        return {};
    // The byte array takes its own copy, so the buffer allocated by libvips can be freed right
    // after it.
    QByteArray gif(static_cast<const char *>(buffer), qsizetype(length));
    g_free(buffer);
    // The position is used as that of the frame's descriptor: one marker byte, then left and top
    // as 16-bit little-endian numbers. Five bytes must be present for both writes to stay inside
    // the array.
    const qsizetype pos = imgfix::gifFirstFrame(gif);
    if (pos < 0 || pos + 5 > gif.size())
        return {};
    // With left = 8200 the frame of 4 pixels ends at column 8204, which becomes the width of the
    // canvas; top works the same way for the height.
    qToLittleEndian<quint16>(left, gif.data() + pos + 1);
    qToLittleEndian<quint16>(top, gif.data() + pos + 3);
    return gif;
}

// Whether a program ran on args and ended with 0.
bool runs(const QString &program, const QStringList &args, QByteArray *output = nullptr)
{
    // Standard input is the null device, so a tool that tries to read from it gets the end of
    // input at once instead of waiting for the time limit.
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    // The order matters: waitForFinished is false when the program could not be started or took
    // longer than two minutes, and the exit code means something only after a normal exit, not
    // after a crash.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (output)
        *output = p.readAllStandardOutput();
    return true;
}

// The size a result holds, read by a reader of its own, after decoding all of it ("" when it
// does not decode cleanly): djpeg for JPEG, pdfimages for the picture of a PDF (after qpdf's
// check), Qt for icons and thumbnails, libvips (a WebP reduced while it is decoded, PNG streamed)
// for the rest.
QString decodedSize(const QString &path)
{
    // suffix() is the text after the last dot and is compared as it stands, in lower case. The
    // suffix alone chooses the reader, which is why bigPhotos renames a thumbnail before it calls
    // this.
    const QString suffix = QFileInfo(path).suffix();
    if (suffix == "jpg") {
        // The output is thrown away; only the decoding counts. Scaling to 1/8 keeps it cheap while
        // the entropy-coded data is still read to its end. djpeg reports damaged data as a warning
        // and carries on, so any text on standard error counts as a failure.
        QProcess p;
        p.start("djpeg", {"-scale", "1/8", "-outfile", "/dev/null", path});
        if (!p.waitForFinished(120000) || p.exitCode() != 0 || !p.readAllStandardError().isEmpty())
            return {};
    } else if (suffix == "pdf") {
        QByteArray list;
        if (!runs("qpdf", {"--check", path}) || !runs("pdfimages", {"-list", path}, &list))
            return {};
        // pdfimages prints two heading lines and then one row for each picture, so three rows mean
        // exactly one picture in the PDF.
        const QStringList rows = QString::fromUtf8(list).split('\n', Qt::SkipEmptyParts);
        if (rows.size() != 3)
            return {};
        // The columns start with page, number, type, width and height. simplified() folds the
        // padding between them into single spaces, so width and height are fields 3 and 4.
        const QStringList fields = rows[2].simplified().split(' ');
        return fields.size() > 4 ? fields[3] + "x" + fields[4] : QString();
    } else if (suffix == "ico" || suffix == "thumbnail") {
        // Reads every picture of the file and not just its header, so one broken entry makes the
        // whole answer empty.
        QImageReader reader(path);
        QStringList sizes;
        // imageCount() may be 0 for a format that does not give a count; one read is tried even
        // then. The reader already stands at the first picture, so jumping is needed only from the
        // second on.
        for (int i = 0; i < std::max(1, reader.imageCount()); ++i) {
            if (i > 0 && !reader.jumpToImage(i))
                return {};
            const QImage image = reader.read();
            if (image.isNull())
                return {};
            sizes << QString("%1x%2").arg(image.width()).arg(image.height());
        }
        // The sizes keep the order of the file: an icon with two entries answers "16x16 256x256".
        return sizes.join(' ');
    } else {
        // A WebP is loaded at an eighth of its size, so its dimensions cannot be taken from the
        // loaded picture; they come from the header further down. For the other formats sequential
        // access lets the rows pass through without holding them all.
        const bool webp = suffix == "webp";
        VipsImage *image = webp ? vips_image_new_from_file(QFile::encodeName(path).constData(), "scale", 0.125,
                                                          "fail_on", VIPS_FAIL_ON_WARNING, nullptr)
                                : vips_image_new_from_file(QFile::encodeName(path).constData(), "access",
                                                          VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_WARNING,
                                                          nullptr);
        // Taking the average forces every row to be decoded, since opening alone reads little more
        // than the header. The bound of 60 also rejects a result that decodes without complaint
        // but came out black or nearly so.
        double average = 0;
        const bool ok = image && vips_avg(image, &average, nullptr) == 0 && average > 60;
        if (image)
            g_object_unref(image);
        // The libvips error text is kept for the whole process; text left here would turn up in
        // the message of a later failure.
        vips_error_clear();
        if (!ok)
            return {};
        if (webp) {
            const imgfix::Info header = imgfix::info(path);
            return QString("%1x%2").arg(header.width).arg(header.height);
        }
    }
    // Reached by JPEG, and by the libvips formats other than WebP, only after the full decode
    // above succeeded; the header is then enough for the size.
    const QSize size = QImageReader(path).size();
    return QString("%1x%2").arg(size.width()).arg(size.height());
}

// The library's own WebP of source, with the settings the converter uses.
bool libraryWebp(const QString &source, const QString &path)
{
    VipsImage *image = imgfix::openVips(source);
    if (!image)
        return false;
    // This is the reference that the converter's own output is compared with, pixel by pixel.
    // Quality and effort both change what the encoder produces, so a change of the converter's
    // settings has to be made here too.
    const int rc = vips_webpsave(image, QFile::encodeName(path).constData(), "Q", 75, "effort", 4, nullptr);
    g_object_unref(image);
    return rc == 0;
}

// A picture of 8-bit samples stored in a TIFF of other samples, as each is commonly made:
// "ushort" scaled to the full 16-bit range (RGB16 or GREY16), "short", "int", "uint" and "float"
// holding the same values, "lab" float CIELAB, "labq" 8-bit CIELAB.
bool deepTiff(VipsImage *picture, const QString &samples, const QString &path)
{
    // Each branch creates a new picture in deep, even the plain copy, so the caller's picture
    // stays the caller's to release in every case.
    VipsImage *deep = nullptr;
    // Fewer than three bands means grey, with or without alpha: a grey picture with alpha has two
    // bands and has to go to GREY16, not RGB16.
    const bool grey = vips_image_get_bands(picture) < 3;
    int rc;
    if (samples == "uchar")
        rc = vips_copy(picture, &deep, nullptr);
    else if (samples == "ushort")
        rc = vips_colourspace(picture, &deep, grey ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_RGB16, nullptr);
    else if (samples == "lab" || samples == "labq")
        rc = vips_colourspace(picture, &deep, samples == "lab" ? VIPS_INTERPRETATION_LAB : VIPS_INTERPRETATION_LABQ,
                              nullptr);
    else
        rc = vips_cast(picture, &deep,
                       samples == "short" ? VIPS_FORMAT_SHORT
                       : samples == "int" ? VIPS_FORMAT_INT
                       : samples == "uint" ? VIPS_FORMAT_UINT
                                           : VIPS_FORMAT_FLOAT,
                       nullptr);
    // saveVips runs only after a successful conversion; when that failed, deep may hold no
    // picture.
    return rc == 0 && imgfix::saveVips(deep, path);
}

// The mean absolute difference of two pictures of one size, per sample (a one-band picture is
// compared with every band of the other); -1 when they cannot be compared.
double meanDifference(VipsImage *a, VipsImage *b)
{
    // Both pointers start as null so that the clean-up below can tell which steps were reached.
    // Subtracting 8-bit samples gives signed 16-bit ones in libvips, so negative differences
    // survive until vips_abs; without the second step they would cancel out in the mean.
    VipsImage *diff = nullptr, *absolute = nullptr;
    double mean = -1;
    if (vips_subtract(a, b, &diff, nullptr) == 0 && vips_abs(diff, &absolute, nullptr) == 0)
        vips_avg(absolute, &mean, nullptr);
    for (VipsImage *i : {diff, absolute})
        if (i)
            g_object_unref(i);
    vips_error_clear();
    // The mean is still -1 if any step failed. Callers have to test for that before comparing with
    // an upper bound, because -1 would pass such a test.
    return mean;
}

// The child's side of the memory and full-disk tests: --run <operation> <input> <outDir>
// [tmpfs|rlimit] (the last: no room for the result).
int runChild(const QStringList &args)
{
    // args[0] is the program and args[1] is "--run", so the operation, the input and the output
    // folder are args[2] to args[4], and the optional disk mode is args[5].
    initImages();
    // The room is taken away before the operation starts, so its writes hit the limit. If it
    // cannot be taken away, the child leaves with 3 and never runs the operation, which would
    // otherwise succeed and mislead the parent.
    if (args.size() > 5 && !childrun::fillDisk(args[5], args[4]))
        return 3;
    QString error;
    QElapsedTimer clock;
    clock.start();
    const bool ok = runOperation(args[2], args[3], args[4], &error);
    // These four named values are all the parent learns about the run; the tests ask for them by
    // the same names.
    childrun::say("seconds", QString::number(clock.elapsed() / 1000.0, 'f', 2));
    childrun::say("result", ok ? "true" : "false");
    childrun::say("error", error);
    // Read after the operation has ended, so the figure covers its highest point. It counts the
    // whole process, and that is the reason for a child: in the test process, earlier tests would
    // already have raised the peak.
    childrun::say("peak", QString::number(childrun::peakMiB(), 'f', 1));
    // The exit code only says that the child got this far. A failed operation is reported through
    // "result", not here.
    return 0;
}

} // namespace

// initTestCase fills one folder of source pictures that all tests share, while the results go into
// a temporary folder of each test, so a test can demand that its folder is empty or holds one
// exact name. A slot ending in _data supplies the rows for the slot of the same name without it.
class TestImages : public QObject
{
    Q_OBJECT

    QTemporaryDir tmp;
    // Path of a source in the shared folder; it does not check that the file exists, and some
    // tests name missing files on purpose. Costly sources are created here by the first row that
    // needs them and found again by the later ones.
    QString in(const QString &name) const { return tmp.filePath("in/" + name); }

private slots:
    void initTestCase()
    {
        // Comes before the first picture is made, as in the child process, because the fixtures
        // use the same library as the code under test.
        initImages();
        QVERIFY(tmp.isValid());
        QDir(tmp.path()).mkpath("in");
        // Files made without a size are 64 x 48, and the tables below expect exactly that. Other
        // sizes are given where a test needs to tell one source from another.
        QVERIFY(imgfix::makePicture(in("photo.jpg"), "RGB", 1920, 1080));
        QVERIFY(imgfix::makePicture(in("rgb.png"), "RGB"));
        QVERIFY(imgfix::makePicture(in("rgba.png"), "RGBA"));
        QVERIFY(imgfix::makePicture(in("grey.png"), "L"));
        QVERIFY(imgfix::makePicture(in("greyalpha.png"), "LA"));
        QVERIFY(imgfix::makePicture(in("palette.png"), "P"));
        QVERIFY(imgfix::makePicture(in("cmyk.jpg"), "CMYK"));
        QVERIFY(imgfix::makePicture(in("deep.png"), "RGB16"));
        QVERIFY(imgfix::makePicture(in("rgba.webp"), "RGBA"));
        QVERIFY(imgfix::makePicture(in("photo.heic"), "RGB", 80, 60));
        QVERIFY(imgfix::makeAnimatedGif(in("anim.gif")));
        QVERIFY(imgfix::makeSvg(in("drawing.svg"), 120, 80));
        QVERIFY(imgfix::makeBmp(in("bitmap.bmp"), 50, 40));
        QVERIFY(imgfix::makePicture(in("wide.png"), "RGBA", 300, 200));
        // Icons from our own writer: 16 .. 256 (ICO) and the eight ICNS entries of a 64 picture.
        OrderedMap<QVariant> ico;
        // Both icons are made from pictures created above, so they have to stay below those lines.
        // If the icon writer fails, it fails here and no test of this class runs.
        ico.insert("outExt", ".ico");
        ico.insert("sizes", QVariantList{QSize(16, 16), QSize(32, 32), QSize(48, 48), QSize(64, 64),
                                         QSize(128, 128), QSize(256, 256)});
        QVERIFY(image2icon(in("rgba.png"), in("icon.ico"), ico));
        OrderedMap<QVariant> icns;
        icns.insert("outExt", ".icns");
        // The largest size handed over is 64, yet the file also gets its larger entries up to
        // 1024; the tests expect 1024 x 1024 as the size of this icon.
        icns.insert("sizes", QVariantList{QSize(16, 16), QSize(32, 32), QSize(64, 64)});
        QVERIFY(image2icon(in("rgb.png"), in("icon.icns"), icns));
        // A picture only by name: its extension is a known one while its content is plain text.
        // The file is closed, and so written out, when this function ends.
        QFile junk(in("junk.png"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("this is not a picture at all");
    }

    // ---- getImgMeta ----

    void imgMeta_data()
    {
        // errorLines is independent of the size: a file may be measured successfully and still
        // leave an error line.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("errorLines");
        QTest::newRow("jpeg") << "photo.jpg" << QSize(1920, 1080) << 0;
        QTest::newRow("heic") << "photo.heic" << QSize(80, 60) << 0;
        QTest::newRow("animated gif: first frame") << "anim.gif" << QSize(40, 30) << 0;
        QTest::newRow("bmp through Qt") << "bitmap.bmp" << QSize(50, 40) << 0;
        QTest::newRow("ico: largest entry") << "icon.ico" << QSize(256, 256) << 0;
        QTest::newRow("icns: largest entry") << "icon.icns" << QSize(1024, 1024) << 0;
        // libvips fails on this file and logs that, then Qt supplies the size; hence a valid size
        // together with one error line.
        QTest::newRow("svg: sized by Qt") << "drawing.svg" << QSize(120, 80) << 1;
        // QSize(-1, -1) is the invalid default size, the answer when neither reader could measure
        // the file.
        QTest::newRow("not a picture") << "junk.png" << QSize(-1, -1) << 1;
        QTest::newRow("missing") << "missing.jpg" << QSize(-1, -1) << 1;
    }

    void imgMeta()
    {
        QFETCH(QString, file);
        QFETCH(QSize, size);
        QFETCH(int, errorLines);
        LogCapture log;
        // The capture above must already be running here. The answer has its one key in every row,
        // failures included, so callers can look it up without testing for it.
        const MetaMap meta = getImgMeta(in(file));
        QCOMPARE(meta.keys(), QStringList{"resolution"});
        QCOMPARE(meta.value("resolution").toSize(), size);
        const QStringList errs = errors(log.all());
        QCOMPARE(errs.size(), errorLines);
        for (const QString &e : errs)
            QVERIFY2(e.startsWith("ERROR - Get image meta with vips: "), qPrintable(e));
    }

    // ---- Colour modes through convImage ----

    void convModes_data()
    {
        // The columns after ok describe the result as it is read back, and they are not looked at
        // in rows that expect a failure; those rows carry fillers there.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("outName");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("bands");
        QTest::addColumn<QString>("loader");
        QTest::addColumn<bool>("palette");
        QTest::addColumn<QSize>("size");

        const QSize s(64, 48);
        QTest::newRow("RGB jpeg -> png") << "photo.jpg" << "photo.png" << true << 3 << "pngload" << false << QSize(1920, 1080);
        QTest::newRow("RGBA -> jpg drops alpha") << "rgba.png" << "rgba.jpg" << true << 3 << "jpegload" << false << s;
        QTest::newRow("RGBA -> png keeps alpha") << "rgba.png" << "rgba.png" << true << 4 << "pngload" << false << s;
        QTest::newRow("RGBA -> webp keeps alpha") << "rgba.png" << "rgba.webp" << true << 4 << "webpload" << false << s;
        // The extension is matched without regard to case, while the name is kept as given: the
        // result has to be called "grey.JPG".
        QTest::newRow("L -> JPG (upper case) is RGB") << "grey.png" << "grey.JPG" << true << 3 << "jpegload" << false << s;
        QTest::newRow("L -> png stays grey") << "grey.png" << "grey.png" << true << 1 << "pngload" << false << s;
        QTest::newRow("LA -> jpg is RGB") << "greyalpha.png" << "greyalpha.jpg" << true << 3 << "jpegload" << false << s;
        QTest::newRow("LA -> png stays LA") << "greyalpha.png" << "greyalpha.png" << true << 2 << "pngload" << false << s;
        QTest::newRow("P -> jpg is RGB") << "palette.png" << "palette.jpg" << true << 3 << "jpegload" << false << s;
        QTest::newRow("P -> png stays a palette") << "palette.png" << "palette.png" << true << 3 << "pngload" << true << s;
        QTest::newRow("CMYK -> jpg is RGB") << "cmyk.jpg" << "cmyk.jpg" << true << 3 << "jpegload" << false << s;
        // Asking for PNG or WebP from CMYK is an error and not a silent conversion to RGB; only
        // the JPEG target converts, as the row above shows.
        QTest::newRow("CMYK -> png fails") << "cmyk.jpg" << "cmyk.png" << false << 0 << "" << false << s;
        QTest::newRow("CMYK -> webp fails") << "cmyk.jpg" << "cmyk.webp" << false << 0 << "" << false << s;
        QTest::newRow("16-bit -> jpg") << "deep.png" << "deep.jpg" << true << 3 << "jpegload" << false << s;
        QTest::newRow("16-bit -> png stays 16-bit") << "deep.png" << "deep.png" << true << 3 << "pngload" << false << s;
        QTest::newRow("jpeg -> heic") << "photo.jpg" << "photo.heic" << true << 3 << "heifload" << false << QSize(1920, 1080);
        QTest::newRow("heic -> png") << "photo.heic" << "fromheic.png" << true << 3 << "pngload" << false << QSize(80, 60);
        QTest::newRow("webp -> png") << "rgba.webp" << "fromwebp.png" << true << 4 << "pngload" << false << s;
        // The frame keeps its palette on the way into PNG. It still reads back with 3 bands,
        // because the loader expands a palette into colours.
        QTest::newRow("animated gif -> png: first frame") << "anim.gif" << "anim.png" << true << 3 << "pngload" << true << QSize(40, 30);
        QTest::newRow("ico -> png: largest entry") << "icon.ico" << "fromico.png" << true << 4 << "pngload" << false << QSize(256, 256);
        QTest::newRow("icns -> png: largest entry") << "icon.icns" << "fromicns.png" << true << 4 << "pngload" << false << QSize(1024, 1024);
        QTest::newRow("svg fails") << "drawing.svg" << "drawing.png" << false << 0 << "" << false << s;
        QTest::newRow("missing input fails") << "missing.jpg" << "missing.png" << false << 0 << "" << false << s;
        // The source is fine here; the failure comes from the target's extension alone.
        QTest::newRow("no writer for the extension") << "rgb.png" << "rgb.xyz" << false << 0 << "" << false << s;
    }

    void convModes()
    {
        QFETCH(QString, file);
        QFETCH(QString, outName);
        QFETCH(bool, ok);
        QFETCH(int, bands);
        QFETCH(QString, loader);
        QFETCH(bool, palette);
        QFETCH(QSize, size);
        QTemporaryDir out;
        const QString outPath = out.filePath(outName);
        LogCapture log;
        // The result is compared with the expected one before the log is read, so a wrong answer
        // is reported first.
        QCOMPARE(convImage(in(file), outPath), ok);
        const QStringList errs = errors(log.all());
        if (!ok) {
            QCOMPARE(entries(out.path()), QStringList()); // nothing left, no temporary file
            QCOMPARE(errs.size(), 1);
            QVERIFY2(errs.first().startsWith("ERROR - Convert image: "), qPrintable(errs.first()));
            return;
        }
        // Exactly the requested name: a temporary file left beside a good result fails this as
        // well.
        QCOMPARE(entries(out.path()), QStringList{outName});
        QVERIFY2(errs.isEmpty(), qPrintable(errs.join('\n')));
        const imgfix::Info i = imgfix::info(outPath);
        QVERIFY(i.ok);
        QCOMPARE(i.bands, bands);
        // Only the beginning of the loader's name is compared, because libvips adds endings for
        // the way the data was read, such as a buffer or a source.
        QVERIFY2(i.loader.startsWith(loader), qPrintable(i.loader));
        QCOMPARE(i.palette, palette);
        QCOMPARE(QSize(i.width, i.height), size);
        // A PNG can hold 16 bits a sample and must keep them; a JPEG of the usual kind holds 8, so
        // the samples have to arrive reduced.
        if (file == "deep.png")
            QCOMPARE(i.format, outName.endsWith(".png") ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    }

    // Alpha into JPEG keeps the stored colours; grey into JPEG keeps its grey values.
    void convPixels()
    {
        // The pixel at (4, 4) lies in the transparent corner of the sources with alpha. JPEG is
        // lossy, so its values may be off by the last argument of near; PNG has to match exactly,
        // alpha 0 included.
        QTemporaryDir out;
        QVERIFY(convImage(in("rgba.png"), out.filePath("a.jpg")));
        QVERIFY2(imgfix::near(imgfix::pixel(out.filePath("a.jpg"), 4, 4), {200, 10, 30}, 12),
                 "the transparent block shows its stored colour, not black");
        QVERIFY(convImage(in("rgba.png"), out.filePath("a.png")));
        QCOMPARE(imgfix::pixel(out.filePath("a.png"), 4, 4), (QList<double>{200, 10, 30, 0}));
        QVERIFY(convImage(in("greyalpha.png"), out.filePath("g.jpg")));
        QVERIFY(imgfix::near(imgfix::pixel(out.filePath("g.jpg"), 4, 4), {40, 40, 40}, 6));
        QVERIFY(convImage(in("palette.png"), out.filePath("p.png")));
        // Compares colours, not palette indices: the palette may be reordered as long as the pixel
        // looks the same.
        QCOMPARE(imgfix::pixel(out.filePath("p.png"), 20, 3), imgfix::pixel(in("palette.png"), 20, 3));
        QVERIFY(convImage(in("cmyk.jpg"), out.filePath("c.jpg")));
        QCOMPARE(imgfix::info(out.filePath("c.jpg")).interpretation, VIPS_INTERPRETATION_sRGB);
    }

    void convNeverReplaces()
    {
        QTemporaryDir out;
        const QString target = out.filePath("photo.png");
        QFile existing(target);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("keep me");
        // Closing writes the text to disk before the conversion looks at the target; otherwise the
        // comparison below could see an empty file.
        existing.close();
        LogCapture log;
        QVERIFY(!convImage(in("rgb.png"), target));
        QCOMPARE(imgfix::readAll(target), QByteArray("keep me"));
        QCOMPARE(entries(out.path()), QStringList{"photo.png"});
        // Counted before the second attempt below, which fails too and would add a line of its
        // own.
        QCOMPARE(errors(log.all()).size(), 1);
        // An empty folder in the way is not replaced either.
        QVERIFY(QDir(out.path()).mkdir("folder.png"));
        QVERIFY(!convImage(in("rgb.png"), out.filePath("folder.png")));
        QVERIFY(QFileInfo(out.filePath("folder.png")).isDir());
    }

    // A name the program chose (claimed) that another process takes before the result is in
    // place: the result goes to the next free " - n" name, which is answered; the other file
    // stays as it was.
    void chosenNameTakenMeanwhile_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("next");
        QTest::newRow("writer") << "writeResult" << "rgb.png" << "rgb - 1.png";
        QTest::newRow("conversion") << "convImage" << "rgb.webp" << "rgb - 1.webp";
        QTest::newRow("resize") << "resizeImage" << "rgb.png" << "rgb - 1.png";
        QTest::newRow("compression") << "compressImage" << "rgb.png" << "rgb - 1.png";
        QTest::newRow("icon") << "image2icon" << "rgb.ico" << "rgb - 1.ico";
    }
    void chosenNameTakenMeanwhile()
    {
        QFETCH(QString, engine);
        QFETCH(QString, name);
        QFETCH(QString, next);
        QTemporaryDir out;
        // The claim lives until the end of the test, so the name counts as chosen by the program
        // during the whole operation. Nothing else is in the folder yet, so the claimed name is
        // the requested one without a number.
        const NameClaim claim(claimFileName(out.filePath(name)));
        QCOMPARE(claim.path(), out.filePath(name));
        {
            // NewOnly makes the open fail if the file is already there, so this also shows that a
            // claim by itself puts no file on disk. The block ends before the operation starts,
            // which closes the file and writes it out.
            QFile other(claim.path());
            QVERIFY(other.open(QIODevice::WriteOnly | QIODevice::NewOnly));
            other.write("other");
        }
        const QString source = in("rgb.png");
        QString placed;
        bool ok = false;
        if (engine == "writeResult") {
            const Picture picture = openPicture(source);
            // The writer is given the path of a temporary file and not the final one. placed is
            // filled during the call and passed to the comparison by reference, so it already
            // holds the final path when it is compared with the answer.
            ok = writeResult(claim.path(), [&](const QString &tmp) { savePicture(picture, tmp, "PNG"); }, &placed)
                 == placed;
        } else if (engine == "convImage") {
            ok = convImage(source, claim.path(), &placed);
        } else if (engine == "resizeImage") {
            ok = resizeImage(source, claim.path(), 20, 10, &placed);
        } else if (engine == "compressImage") {
            ok = compressImage(source, claim.path(), {}, &placed);
        } else {
            OrderedMap<QVariant> option;
            option.insert("outExt", ".ico");
            option.insert("sizes", QVariantList{QSize(16, 16)});
            ok = image2icon(source, claim.path(), option, &placed);
        }
        // A taken name must not count as a failure here, in contrast to convNeverReplaces, where
        // the caller named the target without claiming it.
        QVERIFY(ok);
        QCOMPARE(placed, out.filePath(next));
        // The numbered name was needed only while the result was being put in place; its claim has
        // to be gone afterwards, or the name would stay blocked.
        QVERIFY(!isClaimed(placed));
        QCOMPARE(imgfix::readAll(claim.path()), QByteArray("other"));
        // Two files and no third: the other process's file and the result, with no temporary file
        // between them.
        QCOMPARE(entries(out.path()), (QStringList{next, name}));
        QVERIFY(QImageReader(placed).canRead());
    }

    void convMissingFolder()
    {
        QTemporaryDir out;
        LogCapture log;
        // Missing folders are not created on the way, and the failure goes through the same single
        // error line as a bad picture does.
        QVERIFY(!convImage(in("rgb.png"), out.filePath("no/such/folder/x.png")));
        const QStringList errs = errors(log.all());
        QCOMPARE(errs.size(), 1);
        QVERIFY(errs.first().startsWith("ERROR - Convert image: "));
        QCOMPARE(entries(out.path()), QStringList());
    }

    void convSeveralThreads()
    {
        QTemporaryDir out;
        // Three threads times six files make the 18 results expected below. The thread's number
        // starts each name, as in "0-photo.jpg.jpg", so no two threads want the same target and a
        // failure cannot come from a name clash.
        const QStringList files = {"photo.jpg", "rgba.png", "grey.png", "palette.png", "cmyk.jpg", "photo.heic"};
        // Plain threads: their join is a hand-off that ThreadSanitizer sees (QThread's is inside Qt).
        std::vector<std::thread> threads;
        // The threads only count their failures. The check macros leave the function they stand
        // in, so inside the thread's function they would not end the test.
        std::atomic<int> failures{0};
        for (int t = 0; t < 3; ++t)
            threads.emplace_back([&, t] {
                for (const QString &f : files)
                    if (!convImage(in(f), out.filePath(QString("%1-%2.jpg").arg(t).arg(f))))
                        ++failures;
            });
        // All threads must be joined before the counter and the folder are read; the threads also
        // use both by reference.
        for (std::thread &t : threads)
            t.join();
        QCOMPARE(failures.load(), 0);
        QCOMPARE(entries(out.path()).size(), 18);
    }

    // ---- Picture layer ----

    void openedModes_data()
    {
        // mode says how the samples are to be read and format which kind of file they came from.
        // The two are independent: PNG files appear here with five different modes.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("format");
        QTest::newRow("jpeg") << "photo.jpg" << "RGB" << "JPEG";
        QTest::newRow("rgba png") << "rgba.png" << "RGBA" << "PNG";
        QTest::newRow("grey") << "grey.png" << "L" << "PNG";
        QTest::newRow("grey alpha") << "greyalpha.png" << "LA" << "PNG";
        QTest::newRow("palette png") << "palette.png" << "P" << "PNG";
        QTest::newRow("gif") << "anim.gif" << "P" << "GIF";
        QTest::newRow("cmyk") << "cmyk.jpg" << "CMYK" << "JPEG";
        // The mode does not tell the depth: a 16-bit picture is plain RGB, and its depth shows
        // only in the sample format.
        QTest::newRow("16-bit") << "deep.png" << "RGB" << "PNG";
        QTest::newRow("webp") << "rgba.webp" << "RGBA" << "WEBP";
        QTest::newRow("heic") << "photo.heic" << "RGB" << "HEIF";
        QTest::newRow("bmp") << "bitmap.bmp" << "RGB" << "BMP";
        QTest::newRow("ico") << "icon.ico" << "RGBA" << "ICO";
        QTest::newRow("icns") << "icon.icns" << "RGBA" << "ICNS";
    }

    void openedModes()
    {
        QFETCH(QString, file);
        QFETCH(QString, mode);
        QFETCH(QString, format);
        const Picture p = openPicture(in(file));
        QCOMPARE(modeName(p.mode()), mode);
        QCOMPARE(p.format(), format);
    }

    void conversions_data()
    {
        // The target mode travels as an integer in the table and is turned back into a Mode by the
        // test.
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("to");
        QTest::addColumn<int>("bands");
        QTest::addColumn<int>("interpretation");
        const int srgb = VIPS_INTERPRETATION_sRGB, bw = VIPS_INTERPRETATION_B_W;
        QTest::newRow("RGBA -> RGB") << "rgba.png" << int(Mode::RGB) << 3 << srgb;
        QTest::newRow("RGB -> RGBA") << "rgb.png" << int(Mode::RGBA) << 4 << srgb;
        QTest::newRow("L -> RGBA") << "grey.png" << int(Mode::RGBA) << 4 << srgb;
        QTest::newRow("LA -> RGBA") << "greyalpha.png" << int(Mode::RGBA) << 4 << srgb;
        QTest::newRow("P -> RGBA") << "palette.png" << int(Mode::RGBA) << 4 << srgb;
        QTest::newRow("CMYK -> RGB") << "cmyk.jpg" << int(Mode::RGB) << 3 << srgb;
        QTest::newRow("RGB -> L") << "rgb.png" << int(Mode::L) << 1 << bw;
        QTest::newRow("RGBA -> LA") << "rgba.png" << int(Mode::LA) << 2 << bw;
        // CMYK and RGBA both have four bands, so the number of bands alone would not show a
        // mix-up; the interpretation does.
        QTest::newRow("RGB -> CMYK") << "rgb.png" << int(Mode::CMYK) << 4 << int(VIPS_INTERPRETATION_CMYK);
    }

    void conversions()
    {
        QFETCH(QString, file);
        QFETCH(int, to);
        QFETCH(int, bands);
        QFETCH(int, interpretation);
        // libvips only builds a chain of steps here. An error in one of them appears when the
        // pixels are asked for, so the checks below use the copy in memory instead of p.
        const Picture p = convert(openPicture(in(file)), Mode(to));
        QCOMPARE(int(p.mode()), to);
        const Picture mem = copyToMemory(p); // pixels really computed
        QCOMPARE(mem.bands(), bands);
        QCOMPARE(int(vips_image_get_interpretation(mem.image())), interpretation);
        QCOMPARE(mem.size(), p.size());
    }

    void flattenOntoWhite()
    {
        // The pixel at (4, 4) is fully transparent, so nothing of its stored colour may remain:
        // the channels checked must be exactly 255. The alpha band is gone as well, which the
        // count of 3 values confirms.
        const Picture flat = copyToMemory(flattenWhite(openPicture(in("rgba.png"))));
        QCOMPARE(flat.mode(), Mode::RGB);
        double *v = nullptr;
        int n = 0;
        // vips_getpoint allocates the array of values, so it is freed with g_free once they have
        // been read.
        QCOMPARE(vips_getpoint(flat.image(), &v, &n, 4, 4, nullptr), 0);
        QCOMPARE(n, 3);
        QCOMPARE(v[0], 255.0);
        QCOMPARE(v[2], 255.0);
        g_free(v);
    }

    void frames()
    {
        QCOMPARE(frameCount(in("anim.gif")), 2);
        QCOMPARE(frameCount(in("photo.jpg")), 1);
        // Frames are numbered from 0, so 1 is the second of the two. The colour check proves that
        // the number is honoured: the first frame is red.
        const Picture second = copyToMemory(openPicture(in("anim.gif"), 1));
        double *v = nullptr;
        int n = 0;
        QCOMPARE(vips_getpoint(second.image(), &v, &n, 5, 5, nullptr), 0);
        QVERIFY(v[2] > 200 && v[0] < 50); // blue frame
        g_free(v);
    }

    void notRegularFile()
    {
        QTemporaryDir d;
        // The name ends like a picture's, so only the kind of the entry can give it away.
        QVERIFY(QDir(d.path()).mkdir("dir.png"));
        QVERIFY_THROWS_EXCEPTION(ImageError, openPicture(d.filePath("dir.png")));
    }

    // A name that looks like libvips' "[options]" syntax is a plain name.
    void bracketNames()
    {
        QTemporaryDir d;
        // Given to libvips as a file name, the bracketed part would be cut off and read as
        // options, and "a.png" does not exist here. The suffix is no known one either, so the
        // format has to be found from the content.
        const QString name = d.filePath("a.png[palette]");
        QVERIFY(QFile::copy(in("rgb.png"), name));
        QCOMPARE(openPicture(name).size(), QSize(64, 48));
        // The same for a target: read as options, the name would lose its middle part, so the
        // exact name is looked for below.
        QVERIFY(convImage(name, d.filePath("b[Q=1].jpg")));
        QVERIFY(QFileInfo::exists(d.filePath("b[Q=1].jpg")));
    }

    // ---- compressImage ----

    void compress_data()
    {
        // For PNG the quality selects a method: the rows with 75 keep full colour and those with
        // 50 reduce to a palette. Grey without alpha stays grey at 50, and a picture that already
        // has a palette keeps it at 75.
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("quality");
        QTest::addColumn<int>("bands");
        QTest::addColumn<bool>("palette");
        QTest::addColumn<QString>("loader");
        QTest::newRow("RGBA png, general: RGB on white") << "rgba.png" << 75 << 3 << false << "pngload";
        QTest::newRow("RGBA png, low: palette") << "rgba.png" << 50 << 3 << true << "pngload";
        QTest::newRow("RGB png, general: stays RGB") << "rgb.png" << 75 << 3 << false << "pngload";
        QTest::newRow("RGB png, low: palette") << "rgb.png" << 50 << 3 << true << "pngload";
        QTest::newRow("LA png, general: RGB on white") << "greyalpha.png" << 75 << 3 << false << "pngload";
        QTest::newRow("LA png, low: palette") << "greyalpha.png" << 50 << 3 << true << "pngload";
        QTest::newRow("L png, low: stays grey") << "grey.png" << 50 << 1 << false << "pngload";
        QTest::newRow("P png, general: stays a palette") << "palette.png" << 75 << 3 << true << "pngload";
        QTest::newRow("jpeg") << "photo.jpg" << 50 << 3 << false << "jpegload";
        // In contrast to convImage, which turns CMYK into RGB for a JPEG, compression leaves the
        // colour model as it was: four bands again.
        QTest::newRow("cmyk jpeg stays CMYK") << "cmyk.jpg" << 75 << 4 << false << "jpegload";
        QTest::newRow("webp keeps alpha") << "rgba.webp" << 50 << 4 << false << "webpload";
        QTest::newRow("heic") << "photo.heic" << 50 << 3 << false << "heifload";
    }

    void compress()
    {
        QFETCH(QString, file);
        QFETCH(int, quality);
        QFETCH(int, bands);
        QFETCH(bool, palette);
        QFETCH(QString, loader);
        QTemporaryDir out;
        const QString outPath = out.filePath(QFileInfo(file).fileName());
        OrderedMap<QVariant> option;
        option.insert("quality", quality);
        QVERIFY(compressImage(in(file), outPath, option));
        QCOMPARE(entries(out.path()), QStringList{QFileInfo(file).fileName()});
        const imgfix::Info i = imgfix::info(outPath);
        QCOMPARE(i.bands, bands);
        QCOMPARE(i.palette, palette);
        QVERIFY2(i.loader.startsWith(loader), qPrintable(i.loader));
        // The transparent corner has to come out white. Full-colour PNG is exact, hence a
        // tolerance of 0; a reduced palette may only have a colour near white, hence 8.
        if (file == "rgba.png" || file == "greyalpha.png")
            QVERIFY(imgfix::near(imgfix::pixel(outPath, 4, 4), {255, 255, 255}, palette ? 8 : 0));
    }

    // The quality and the optimisation reach the JPEG encoder.
    void compressJpegSettings()
    {
        QTemporaryDir out;
        // Two different qualities, so that an encoder stuck at one fixed value cannot pass.
        for (int q : {75, 50}) {
            const QString path = out.filePath(QString("q%1.jpg").arg(q));
            OrderedMap<QVariant> option;
            option.insert("quality", q);
            QVERIFY(compressImage(in("photo.jpg"), path, option));
            // The first table value must be 8 for quality 75 and 16 for quality 50. It is read
            // from the file itself, so it shows what the encoder was really told.
            QCOMPARE(firstQuant(imgfix::readAll(path)), quantFor(q));
            QVERIFY(!standardHuffman(imgfix::readAll(path)));
        }
        // Without a quality: 75.
        QVERIFY(compressImage(in("photo.jpg"), out.filePath("none.jpg"), {}));
        QCOMPARE(firstQuant(imgfix::readAll(out.filePath("none.jpg"))), quantFor(75));
        // The test itself: a plain encode at 90 reads as 90 with standard tables.
        QVERIFY(imgfix::saveVips(imgfix::openVips(in("photo.jpg")), out.filePath("plain.jpg[Q=90]")));
        // Proves the two helpers on a file whose settings are known: quality 90 must read as 3,
        // and the standard table must be recognised. The options in brackets were cut off the name
        // when the file was saved, so it is called plain.jpg.
        QCOMPARE(firstQuant(imgfix::readAll(out.filePath("plain.jpg"))), quantFor(90));
        QVERIFY(standardHuffman(imgfix::readAll(out.filePath("plain.jpg"))));
    }

    // WebP: the quality and method 6 reach the encoder (the same bytes as a direct encode).
    void compressWebpSettings()
    {
        QTemporaryDir out;
        for (int q : {75, 50}) {
            const QString ours = out.filePath(QString("q%1.webp").arg(q));
            OrderedMap<QVariant> option;
            option.insert("quality", q);
            QVERIFY(compressImage(in("rgba.webp"), ours, option));
            const QString ref = out.filePath(QString("ref%1.webp").arg(q));
            // arg() is applied to the option text alone and the path is joined on afterwards, so a
            // percent sign in the path could not be taken for a placeholder.
            QVERIFY(imgfix::saveVips(imgfix::openVips(in("rgba.webp")),
                                     ref + QString("[Q=%1,effort=6]").arg(q)));
            // Equal bytes are possible because the same library encodes the same pixels with the
            // same settings in both files.
            QCOMPARE(imgfix::readAll(ours), imgfix::readAll(ref));
            const QString other = out.filePath(QString("other%1.webp").arg(q));
            QVERIFY(imgfix::saveVips(imgfix::openVips(in("rgba.webp")), other + "[Q=90,effort=4]"));
            // The counter-check: with other settings the bytes have to differ, or the equality
            // above would prove nothing.
            QVERIFY(imgfix::readAll(ours) != imgfix::readAll(other));
        }
    }

    void compressIcons()
    {
        QTemporaryDir out;
        // The source has six sizes without 24, the result has seven with it: compression builds
        // the icon again with its own list of sizes instead of recompressing the entries it finds.
        QVERIFY(compressImage(in("icon.ico"), out.filePath("icon.ico"), {}));
        QList<int> sides;
        for (const IconEntry &e : iconEntries(out.filePath("icon.ico")))
            sides << e.size.width();
        QCOMPARE(sides, (QList<int>{16, 24, 32, 48, 64, 128, 256}));
        QVERIFY(compressImage(in("icon.icns"), out.filePath("icon.icns"), {}));
        QCOMPARE(iconEntries(out.filePath("icon.icns")).size(), 8);
    }

    void compressFailures()
    {
        QTemporaryDir out;
        LogCapture log;
        // One unreadable and one missing source. Each has to log its own single line, hence two in
        // all, and neither may create its target.
        QVERIFY(!compressImage(in("junk.png"), out.filePath("junk.png"), {}));
        QVERIFY(!compressImage(in("missing.png"), out.filePath("missing.png"), {}));
        const QStringList errs = errors(log.all());
        QCOMPARE(errs.size(), 2);
        for (const QString &e : errs)
            QVERIFY(e.startsWith("ERROR - Compress image: "));
        QCOMPARE(entries(out.path()), QStringList());
    }

    // ---- resizeImage ----

    void resizing_data()
    {
        // Width and height are the exact target size, without regard to the proportions of the
        // source. An empty loader marks the row whose result is read by Qt.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("outName");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("bands");
        QTest::addColumn<QString>("loader");
        QTest::newRow("jpeg 1920x1080 to 1000x561") << "photo.jpg" << "photo.jpg" << 1000 << 561 << 3 << "jpegload";
        QTest::newRow("stretched, not cropped") << "wide.png" << "wide.png" << 100 << 100 << 4 << "pngload";
        QTest::newRow("enlarged") << "rgb.png" << "rgb.png" << 333 << 77 << 3 << "pngload";
        QTest::newRow("to one pixel") << "photo.jpg" << "one.jpg" << 1 << 1 << 3 << "jpegload";
        // 1920 to 1919 columns but 1080 to 7 rows: the two directions scale by very different
        // factors, and rounding in either one would show as a wrong size.
        QTest::newRow("odd factor") << "photo.jpg" << "odd.jpg" << 1919 << 7 << 3 << "jpegload";
        // The extension of the target decides the format that is written; the format of the source
        // plays no part.
        QTest::newRow("a JPEG named png is written as PNG") << "photo.jpg" << "photo.png" << 64 << 36 << 3 << "pngload";
        // The GIF loader always answers with an alpha band.
        QTest::newRow("gif: first frame") << "anim.gif" << "anim.gif" << 20 << 15 << 4 << "gifload";
        QTest::newRow("bmp through Qt") << "bitmap.bmp" << "bitmap.bmp" << 25 << 20 << 3 << "";
        QTest::newRow("tiff") << "rgb.png" << "rgb.tiff" << 32 << 24 << 3 << "tiffload";
        QTest::newRow("16-bit stays 16-bit") << "deep.png" << "deep.png" << 32 << 24 << 3 << "pngload";
        QTest::newRow("grey alpha") << "greyalpha.png" << "greyalpha.png" << 32 << 24 << 2 << "pngload";
        QTest::newRow("palette") << "palette.png" << "palette.png" << 32 << 24 << 3 << "pngload";
        QTest::newRow("cmyk") << "cmyk.jpg" << "cmyk.jpg" << 32 << 24 << 4 << "jpegload";
    }

    void resizing()
    {
        QFETCH(QString, file);
        QFETCH(QString, outName);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, bands);
        QFETCH(QString, loader);
        QTemporaryDir out;
        const QString outPath = out.filePath(outName);
        QVERIFY(resizeImage(in(file), outPath, width, height));
        // BMP is checked with Qt's reader and returns early, so the number of bands in its row is
        // not compared.
        if (loader.isEmpty()) {
            QImageReader reader(outPath);
            QCOMPARE(reader.format(), QByteArray("bmp"));
            QCOMPARE(reader.size(), QSize(width, height));
            return;
        }
        const imgfix::Info i = imgfix::info(outPath);
        QCOMPARE(QSize(i.width, i.height), QSize(width, height));
        QCOMPARE(i.bands, bands);
        QVERIFY2(i.loader.startsWith(loader), qPrintable(i.loader));
        if (file == "deep.png")
            QCOMPARE(i.format, VIPS_FORMAT_USHORT);
        // Pixel (10, 7) lies in the middle of the 20 x 15 result. The wide tolerance allows for
        // the palette of a GIF.
        if (file == "anim.gif")
            QVERIFY(imgfix::near(imgfix::pixel(outPath, 10, 7), {255, 0, 0}, 40)); // the red first frame
    }

    void resizeFailures_data()
    {
        // Rows with a bad size, with a pair of formats that do not fit, and with an unreadable
        // source; all of them share the one error prefix checked below.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("outName");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("width 0") << "photo.jpg" << "a.jpg" << 0 << 100;
        QTest::newRow("height 0") << "photo.jpg" << "a.jpg" << 100 << 0;
        QTest::newRow("negative") << "photo.jpg" << "a.jpg" << -5 << 10;
        // Resizing does not change the colour mode to suit the target: convImage drops the alpha
        // for a JPEG, while here the same pair is an error.
        QTest::newRow("alpha into jpeg") << "rgba.png" << "a.jpg" << 10 << 10;
        QTest::newRow("cmyk into png") << "cmyk.jpg" << "a.png" << 10 << 10;
        QTest::newRow("unreadable") << "junk.png" << "a.png" << 10 << 10;
    }

    void resizeFailures()
    {
        QFETCH(QString, file);
        QFETCH(QString, outName);
        QFETCH(int, width);
        QFETCH(int, height);
        QTemporaryDir out;
        LogCapture log;
        QVERIFY(!resizeImage(in(file), out.filePath(outName), width, height));
        const QStringList errs = errors(log.all());
        QCOMPARE(errs.size(), 1);
        QVERIFY(errs.first().startsWith("ERROR - Resize image: "));
        QCOMPARE(entries(out.path()), QStringList());
    }

    // ---- Bad pictures ----

    // Tiny files that declare huge pictures (a PNG, an icon entry, a BMP) are refused before
    // anything decodes them, by every operation, with the reason; memory stays small (measured
    // in a child process of its own).
    void pictureBombs_data()
    {
        // Every file meets every operation, which makes 24 rows, because each operation opens its
        // input by its own path and one of them could miss the check.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("op");
        for (const QString file : {"bomb.png", "bomb.ico", "bomb.icns", "bomb.bmp"})
            for (const QString op : {"convert", "resize", "compress", "icon", "pdf", "thumbnail"})
                QTest::addRow("%s, %s", qPrintable(file), qPrintable(op)) << file << op;
    }
    void pictureBombs()
    {
        QFETCH(QString, file);
        QFETCH(QString, op);
        // Each side is below the limit of 131072, so the product decides: 60000 * 60000 is
        // 3600000000, more than 1073741824.
        const QByteArray png = imgfix::headerOnlyPng(60000, 60000);
        QByteArray bmp("BM");
        bmp += QByteArray::fromHex("00000000000000003600000028000000"); // sizes, offset, header size
        // Width and height as 32-bit little-endian numbers: 60ea0000 is 0xEA60, which is 60000.
        // Together with the 18 bytes before them these 36 make up the full 54-byte header, and no
        // pixel follows.
        bmp += QByteArray::fromHex("60ea000060ea0000010018000000000000000000130b0000130b00000000000000000000");
        const QByteArray data = file == "bomb.png" ? png
                                : file == "bomb.ico" ? imgfix::icoHolding(png)
                                : file == "bomb.icns" ? imgfix::icnsHolding(png)
                                                      : bmp;
        // Written by the parent before the child starts, so that making the file is not part of
        // the measured run.
        QVERIFY(imgfix::writeBytes(in(file), data));
        QTemporaryDir out;
        const childrun::Child child({"--run", op, in(file), out.path()});
        QCOMPARE(child.value("result"), QString("false"));
        const QString error = child.value("error");
        // Thumbnails of icon files and BMP come from Qt's readers, which refuse such pictures
        // by themselves (a thumbnail that cannot be made logs nothing more).
        // The PNG is streamed (refused for its size); icon entries and BMP are decoded whole (refused
        // for their readers' budget).
        const QString reason = file == "bomb.png"
                                   ? "Picture too large (60000 x 60000 pixels; at most 131072 a side and 1073741824 in all)"
                               : file == "bomb.bmp"
                                   ? QString("Picture too large for the BMP reader (60000 x 60000 pixels; the BMP reader "
                                             "holds at most %1 pixels)").arg(WHOLE_PICTURE_BUDGET / 16)
                                   : QString("Picture too large for the icon reader (60000 x 60000 pixels; the icon "
                                             "reader holds at most %1 pixels)").arg(WHOLE_PICTURE_BUDGET / 8);
        // The message has to end with the full path of the input, so a user with many files knows
        // which one was refused.
        if (op != "thumbnail" || file == "bomb.png")
            QVERIFY2(error.contains(reason + ": " + in(file)), qPrintable(error));
        // A missing or unreadable value becomes 0, so the lower bound catches a child that ended
        // before it reported its peak.
        const double peak = child.value("peak").toDouble();
        QVERIFY2(peak > 0 && peak < PEAK_MIB, qPrintable(child.value("peak")));
        QCOMPARE(entries(out.path()), QStringList());
    }

    // The WebP writer converts strips of rows itself: the pixels come out as the library's own
    // WebP writer gives them (odd sizes and transparency included), and EXIF (the orientation
    // with it) and the ICC profile go along.
    void webpAsTheLibraryWritesIt_data()
    {
        // Odd sizes matter because WebP stores colour for blocks of 2 x 2 pixels: with 67 x 45 the
        // last column and the last row fill only half a block. With a single row, every block is
        // half empty.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QSize>("size");
        QTest::newRow("RGB, odd size") << "RGB" << QSize(67, 45);
        QTest::newRow("RGBA, transparent corner") << "RGBA" << QSize(53, 41);
        QTest::newRow("one row") << "RGB" << QSize(40, 1);
    }
    void webpAsTheLibraryWritesIt()
    {
        QFETCH(QString, mode);
        QFETCH(QSize, size);
        QTemporaryDir out;
        const QString source = out.filePath("source.png");
        QVERIFY(imgfix::makePicture(source, mode, size.width(), size.height()));
        const QString ours = out.filePath("ours.webp"), library = out.filePath("library.webp");
        QVERIFY(convImage(source, ours));
        QVERIFY(libraryWebp(source, library));
        VipsImage *a = imgfix::openVips(ours), *b = imgfix::openVips(library), *diff = nullptr, *absolute = nullptr;
        QVERIFY(a && b);
        QCOMPARE(a->Bands, b->Bands);
        // Starts at -1 so that a maximum that was never computed cannot pass for 0.
        double most = -1;
        // The difference is signed, and its absolute maximum is taken: 0 means that no sample of
        // any band differs anywhere, which a mean close to 0 would not prove.
        QVERIFY(vips_subtract(a, b, &diff, nullptr) == 0 && vips_abs(diff, &absolute, nullptr) == 0
                && vips_max(absolute, &most, nullptr) == 0);
        // Released before the comparison, because a failing check leaves the function at once and
        // would skip the release.
        for (VipsImage *i : {a, b, diff, absolute})
            g_object_unref(i);
        QCOMPARE(most, 0.0);
    }

    // The same from TIFFs of every sample format and colour space: converted as the library's own
    // writer converts them (scaled, cast or turned into sRGB), never read as raw bytes.
    void webpFromDeepSamples_data()
    {
        // format is the sample format the TIFF must report after saving. It is checked first, so
        // that a TIFF saved with other samples than intended cannot pass the test without
        // exercising them.
        QTest::addColumn<QString>("samples");
        QTest::addColumn<int>("bands");
        QTest::addColumn<int>("format");
        QTest::newRow("8-bit") << "uchar" << 3 << int(VIPS_FORMAT_UCHAR);
        QTest::newRow("unsigned 16-bit") << "ushort" << 3 << int(VIPS_FORMAT_USHORT);
        QTest::newRow("unsigned 16-bit with alpha") << "ushort" << 4 << int(VIPS_FORMAT_USHORT);
        QTest::newRow("signed 16-bit") << "short" << 3 << int(VIPS_FORMAT_SHORT);
        QTest::newRow("signed 32-bit grey") << "int" << 1 << int(VIPS_FORMAT_INT);
        QTest::newRow("unsigned 16-bit grey with alpha") << "ushort" << 2 << int(VIPS_FORMAT_USHORT);
        QTest::newRow("signed 32-bit") << "int" << 3 << int(VIPS_FORMAT_INT);
        QTest::newRow("unsigned 32-bit") << "uint" << 3 << int(VIPS_FORMAT_UINT);
        QTest::newRow("float (scRGB)") << "float" << 3 << int(VIPS_FORMAT_FLOAT);
        QTest::newRow("float with alpha") << "float" << 4 << int(VIPS_FORMAT_FLOAT);
        QTest::newRow("float CIELAB") << "lab" << 3 << int(VIPS_FORMAT_FLOAT);
        QTest::newRow("8-bit CIELAB") << "labq" << 3 << int(VIPS_FORMAT_UCHAR);
    }
    void webpFromDeepSamples()
    {
        QFETCH(QString, samples);
        QFETCH(int, bands);
        QFETCH(int, format);
        QTemporaryDir out;
        // Several strips of rows, the last one short; transparent top left when there is alpha.
        const int w = 75, h = 53;
        const bool alpha = bands == 2 || bands == 4;
        // Sample of band b at (x, y). The last band is the alpha when there is one: 0 in the top
        // left 16 x 16 pixels, else 255. The steps add 0, 20 or 40: x = 5, y = 0 gives 1 % 3 * 20
        // = 20, while x = 12, y = 8 gives (2 + 1) % 3 * 20 = 0. The sum wraps at 256.
        const auto value = [&](int x, int y, int b) {
            if (alpha && b == bands - 1)
                return (x < 16 && y < 16) ? 0 : 255;
            // Colour steps over a gradient: detail for the encoder.
            return (imgfix::gradient(w, h, 3, false, x, y, b) + (x / 5 + y / 7) % 3 * 20) % 256;
        };
        VipsImage *picture =
            imgfix::makeVips(w, h, bands, bands < 3 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB, value);
        QVERIFY(picture);
        // A guard and not a call at the end, because each check below may leave the function
        // early.
        const auto drop = qScopeGuard([&] { g_object_unref(picture); });
        const QString source = out.filePath("source.tif");
        QVERIFY(deepTiff(picture, samples, source));
        const imgfix::Info header = imgfix::info(source);
        QCOMPARE(int(header.format), format);
        // The packed 8-bit CIELAB form takes four bytes a pixel, so it reports four bands although
        // the picture has three colour bands and no alpha.
        QCOMPARE(header.bands, samples == "labq" ? 4 : bands);

        const QString result = out.filePath("ours.webp"), library = out.filePath("library.webp");
        QVERIFY(convImage(source, result));
        QVERIFY(libraryWebp(source, library));
        VipsImage *a = imgfix::openVips(result), *b = imgfix::openVips(library);
        QVERIFY(a && b);
        const auto dropBoth = qScopeGuard([&] {
            g_object_unref(a);
            g_object_unref(b);
        });
        // WebP has no grey form, so one band becomes three and grey with alpha becomes four.
        QCOMPARE(a->Bands, alpha ? 4 : 3);
        QCOMPARE(b->Bands, a->Bands);
        // Colour bands only: the encoder is free with the colour under a transparent pixel.
        VipsImage *colourA = nullptr, *colourB = nullptr, *colourSource = nullptr;
        QVERIFY(vips_extract_band(a, &colourA, 0, "n", 3, nullptr) == 0);
        QVERIFY(vips_extract_band(b, &colourB, 0, "n", 3, nullptr) == 0);
        // A grey source gives one band here, which meanDifference compares with each of the three
        // equal bands of the result.
        QVERIFY(vips_extract_band(picture, &colourSource, 0, "n", bands < 3 ? 1 : 3, nullptr) == 0);
        // Three distances: the two results from each other, and each of them from the picture
        // before it was stored. The last two catch the case where both results agree but are
        // wrong, or where only ours has drifted.
        const double fromLibrary = meanDifference(colourA, colourB), ours = meanDifference(colourA, colourSource),
                     theirs = meanDifference(colourB, colourSource);
        for (VipsImage *i : {colourA, colourB, colourSource})
            g_object_unref(i);
        qInfo("mean difference to the library's WebP %.2f; to the picture: ours %.2f, the library's %.2f", fromLibrary,
              ours, theirs);
        // Comes before the upper bounds: a comparison that failed answers -1, which would pass
        // them.
        QVERIFY(fromLibrary >= 0 && ours >= 0 && theirs >= 0);
        QVERIFY2(fromLibrary < 0.5, "the pixels are the library's own");
        // Raw samples read as bytes differ by 50 and more.
        QVERIFY2(ours < theirs + 0.5 && ours < 20, "as close to the picture as the library's WebP");
        // Pixel (3, 3) is inside the transparent block. value(3) would also be 0 for a missing
        // band, but the number of bands was already found to be 4 above.
        if (alpha)
            QCOMPARE(imgfix::pixel(result, 3, 3).value(3), 0.0);
    }
    void webpKeepsExifAndProfile()
    {
        QTemporaryDir out;
        const QString source = out.filePath("turned.jpg");
        VipsImage *plain = imgfix::openVips(in("photo.jpg")), *tagged = nullptr;
        QVERIFY(plain);
        // Metadata is set on a copy because libvips may share an opened picture with other users,
        // and a shared one must not be changed.
        QVERIFY(vips_copy(plain, &tagged, nullptr) == 0);
        g_object_unref(plain);
        // 6 asks for a quarter turn, so it cannot be mistaken for the value 1 of an upright
        // picture. It has to be set before saving, since the writer puts it into the EXIF block.
        vips_image_set_int(tagged, VIPS_META_ORIENTATION, 6);
        const int rc = vips_jpegsave(tagged, QFile::encodeName(source).constData(), "profile", "srgb", nullptr);
        g_object_unref(tagged);
        QCOMPARE(rc, 0);
        QVERIFY(convImage(source, out.filePath("turned.webp")));
        VipsImage *webp = imgfix::openVips(out.filePath("turned.webp"));
        QVERIFY(webp);
        int orientation = 0;
        // Everything is read into plain values first and the picture is released before the
        // checks, which may leave the function.
        const bool hasOrientation = vips_image_get_int(webp, VIPS_META_ORIENTATION, &orientation) == 0;
        const bool hasProfile = vips_image_get_typeof(webp, VIPS_META_ICC_NAME) != 0;
        g_object_unref(webp);
        QVERIFY(hasOrientation);
        QCOMPARE(orientation, 6);
        QVERIFY(hasProfile);
    }

    // Big real photos: a 100-megapixel camera JPEG and a 24000 x 4000 panorama go through every
    // operation that streams them (with at most a few hundred MiB, sanitizers included), or are
    // refused by the writer that would hold them whole, naming its own limit. Each runs in a
    // child process that measures its own peak and logs its time (bench_image_big times them).
    void bigPhotos_data()
    {
        // peakMiB is a bound for each row, because the formats differ in how much they must hold:
        // a JPEG read row by row stays low, a progressive one needs its coefficients, and the WebP
        // encoder needs the picture as a whole.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("result"); // the size it holds, or the refusal
        QTest::addColumn<double>("peakMiB");
        const QString photo = "photo100.jpg", pano = "pano.jpg";
        QTest::newRow("100 MP to JPEG") << photo << "convert-jpg" << "11648x8736" << 400.0;
        QTest::newRow("100 MP to PNG") << photo << "convert-png" << "11648x8736" << 400.0;
        QTest::newRow("100 MP to WebP") << photo << "convert-webp" << "11648x8736" << 1200.0;
        // The picture has 11648 * 8736 = 101756928 pixels, more than this writer may hold. The
        // expected text is built from the budget constant, so it follows a change of the budget.
        QTest::newRow("100 MP to HEIC") << photo << "convert-heic"
                                        << QString("Picture too large for the HEIF writer (11648 x 8736 pixels; HEIF "
                                                   "holds at most %1 pixels)").arg(qint64(WHOLE_PICTURE_BUDGET / 17.0))
                                        << 400.0;
        QTest::newRow("100 MP progressive to PNG") << "progressive100.jpg" << "convert-png" << "11648x8736" << 800.0;
        QTest::newRow("100 MP resized") << photo << "resize-half" << "5824x4368" << 400.0;
        // Optimised coding holds every coefficient.
        QTest::newRow("100 MP compressed") << photo << "compress" << "11648x8736" << 700.0;
        QTest::newRow("100 MP into a PDF") << photo << "pdf" << "11648x8736" << 400.0;
        QTest::newRow("100 MP icon") << photo << "icon256" << "16x16 256x256" << 400.0;
        QTest::newRow("100 MP thumbnail") << photo << "thumbnail" << "200x150" << 400.0;
        // Refused for one side and not for the area: 24000 is above 16383, while the picture has
        // fewer pixels than the photo that is converted to WebP above.
        QTest::newRow("panorama to WebP") << pano << "convert-webp"
                                          << "Picture too large for the WebP writer (24000 x 4000 pixels; WebP "
                                             "holds at most 16383 pixels a side)"
                                          << 400.0;
        QTest::newRow("panorama into a PDF") << pano << "pdf" << "24000x4000" << 400.0;
        QTest::newRow("panorama icon") << pano << "icon256" << "16x16 256x256" << 400.0;
        // The height of the box is 4000 * 200 / 24000 = 33.3, cut to 33, and a picture six times
        // as wide as it is high then gets 33 * 6 = 198 columns.
        QTest::newRow("panorama thumbnail") << pano << "thumbnail" << "198x33" << 400.0;
        // (The box is 200 x 33, the picture fitted into it 198 x 33.) Frame offsets make a canvas
        // of 8204 x 6154 from 4 x 4 pixels.
        QTest::newRow("far GIF frame icon") << "far.gif" << "icon256" << "16x16 256x256" << 700.0;
        QTest::newRow("farther GIF frame") << "farther.gif" << "convert-png"
                                           << QString("Picture too large for the GIF reader (12004 x 12004 pixels; the "
                                                      "GIF reader holds at most %1 pixels)").arg(WHOLE_PICTURE_BUDGET / 8)
                                           << 400.0;
    }
    void bigPhotos()
    {
        QFETCH(QString, file);
        QFETCH(QString, op);
        QFETCH(QString, result);
        QFETCH(double, peakMiB);
        // Made by the first row that needs the file and kept for the others, since a picture of
        // 100 megapixels takes time to encode. It is made in the parent, so its memory is not part
        // of the child's peak.
        if (!QFileInfo::exists(in(file))) {
            if (file.endsWith(".gif"))
                QVERIFY(imgfix::writeBytes(in(file), file == "far.gif" ? farFrameGif(8200, 6150)
                                                                       : farFrameGif(12000, 12000)));
            else
                QVERIFY(file == "pano.jpg" ? makeBigJpeg(in(file), 24000, 4000)
                                           : makeBigJpeg(in(file), 11648, 8736, file.startsWith("progressive")));
        }
        QTemporaryDir out;
        // Ten minutes: the largest encodes are slow in a build with sanitizers.
        const childrun::Child child({"--run", op, in(file), out.path()}, 600000);
        const QString error = child.value("error");
        const double peak = child.value("peak").toDouble();
        qInfo().noquote() << QString("%1 %2: %3 s, peak %4 MiB").arg(file, op, child.value("seconds"), child.value("peak"));
        QVERIFY2(peak > 0 && peak < peakMiB, qPrintable(child.value("peak")));
        const QStringList made = entries(out.path());
        // The result column has two meanings, told apart by its beginning. A refusal must carry
        // the exact text and leave the folder empty; otherwise the column is the size to be read
        // back.
        if (result.startsWith("Picture too large")) {
            QCOMPARE(child.value("result"), QString("false"));
            QVERIFY2(error.contains(result), qPrintable(error));
            QCOMPARE(made, QStringList());
            return;
        }
        QVERIFY2(child.value("result") == "true", qPrintable(error));
        QCOMPARE(made.size(), 1);
        // The folder holds exactly one file, so the test takes whatever name the operation gave it
        // and needs no table of names.
        QString path = out.filePath(made.first());
        // Ending in .png, the thumbnail would be read by the libvips branch of decodedSize; the
        // new suffix sends it to Qt's reader.
        if (op == "thumbnail") { // named after the thumbnail folder's files, PNG inside
            QVERIFY(QFile::rename(path, out.filePath("t.thumbnail")));
            path = out.filePath("t.thumbnail");
        }
        // decodedSize answers an empty text when the file does not decode cleanly, which no
        // expected size equals, so this line checks the pixels as well as the dimensions.
        QCOMPARE(decodedSize(path), result);
    }

    // Truncated pictures and a JPEG without image data fail the file with the reason, and
    // leave nothing.
    void damagedPictures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("op");
        // A pattern and not a fixed text, because the wording comes from the decoding libraries
        // and depends on where the data ends.
        QTest::addColumn<QString>("reason"); // a pattern
        const QStringList ops{"convert", "resize", "compress", "icon"};
        for (const QString &op : ops) {
            // At 10 % little more than the beginning is there, while at 99 % almost all rows
            // decode and only the end is missing: the late error must still fail the file instead
            // of leaving a nearly complete picture.
            for (const int percent : {10, 50, 99}) {
                QTest::addRow("JPEG cut at %d %%, %s", percent, qPrintable(op))
                    << QString("cut%1.jpg").arg(percent) << op << "Premature end of (input|JPEG) file";
                QTest::addRow("PNG cut at %d %%, %s", percent, qPrintable(op))
                    << QString("cut%1.png").arg(percent) << op << "read error|not enough data|truncated";
            }
            QTest::addRow("JPEG without image data, %s", qPrintable(op))
                << "noscan.jpg" << op << "missing SOS marker";
            QTest::addRow("BMP cut at 50 %%, %s", qPrintable(op)) << "cut50.bmp" << op << "the BMP file is truncated";
        }
    }
    void damagedPictures()
    {
        QFETCH(QString, file);
        QFETCH(QString, op);
        QFETCH(QString, reason);
        // The name of the file says how it is made: "cut50.png" is the first 50 % of whole.png,
        // with the number taken from the two characters after "cut" and the source chosen by the
        // extension.
        if (!QFileInfo::exists(in(file))) {
            // Noise: every part of the file holds pixels.
            VipsImage *noise = nullptr;
            vips_gaussnoise(&noise, 400, 300, "sigma", 60.0, "mean", 128.0, nullptr);
            VipsImage *bytes = nullptr;
            // The cast to 8 bits limits the noise to 0..255; with a mean of 128 and a sigma of 60
            // some samples lie outside that range.
            vips_cast(noise, &bytes, VIPS_FORMAT_UCHAR, nullptr);
            g_object_unref(noise);
            // The third argument is false here because bytes is used again by the next call; calls
            // without it do not release the picture themselves.
            QVERIFY(imgfix::saveVips(bytes, in("whole.jpg"), false));
            QVERIFY(imgfix::saveVips(bytes, in("whole.png")));
            QVERIFY(imgfix::makeBmp(in("whole.bmp"), 400, 300));
            const QString ext = file.section('.', -1);
            QVERIFY(file == "noscan.jpg" ? imgfix::jpegWithoutScan(in("whole.jpg"), in(file))
                                         : imgfix::cutCopy(in("whole." + ext), in(file), file.mid(3, 2).toInt()));
        }
        QTemporaryDir out;
        QString error;
        // Several times: a lost error shows only now and then.
        for (int i = 0; i < 5; ++i) {
            // All five rounds use the same folder and the same target name. That works because a
            // failed run leaves nothing there.
            QVERIFY(!runOperation(op, in(file), out.path(), &error));
            QVERIFY2(error.contains(QRegularExpression(reason)), qPrintable(error));
        }
        QCOMPARE(entries(out.path()), QStringList());
    }

    // An icon whose bitmap entry declares a side of -2^31 (its sign taken off after widening) is
    // refused as too large by every reader of icons, and reading its size overflows nothing.
    void icoBitmapOfMostNegativeSide_data()
    {
        QTest::addColumn<bool>("wide"); // the width, else the height
        QTest::addColumn<QString>("op");
        // Compression is not among these operations; "meta" is, because reading the size alone
        // already has to handle the declared value.
        for (const bool wide : {true, false})
            for (const QString op : {"meta", "convert", "resize", "icon", "pdf"})
                QTest::addRow("%s, %s", wide ? "width" : "height", qPrintable(op)) << wide << op;
    }
    void icoBitmapOfMostNegativeSide()
    {
        QFETCH(bool, wide);
        QFETCH(QString, op);
        const QString path = in(wide ? "widest.ico" : "tallest.ico");
        // INT_MIN has no positive counterpart in 32 bits, so the sign can be removed only after
        // widening, which gives 2147483648. The ordinary height is 32 for 16 rows, because a
        // bitmap in an icon declares its colour and mask rows together.
        QVERIFY(imgfix::writeBytes(path, imgfix::icoWithBitmap(wide ? INT_MIN : 16, wide ? 32 : INT_MIN)));
        QTemporaryDir out;
        QString error;
        const bool ok = runOperation(op, path, out.path(), &error);
        QCOMPARE(entries(out.path()), QStringList());
        // Either answer is accepted for the size; what counts is that the call returns and that no
        // file was written.
        if (op == "meta")
            return; // the size as declared; nothing decoded
        QVERIFY(!ok);
        QVERIFY2(error.contains("Picture too large") && error.contains(path), qPrintable(error));
    }

    // A named pipe and a link to a device are refused at once by every reader, with the reason;
    // none of them waits or reads (each runs in a child that is stopped after 20 seconds).
    void notRegularInputs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("op");
        for (const QString kind : {"fifo", "zero-link"})
            for (const QString op : {"meta", "convert", "resize", "compress", "icon", "pdf", "thumbnail"})
                QTest::addRow("%s, %s", qPrintable(kind), qPrintable(op)) << kind << op;
    }
    void notRegularInputs()
    {
        QFETCH(QString, kind);
        QFETCH(QString, op);
        const QString path = in(kind == "fifo" ? "pipe.jpg" : "zero.png");
        // exists() follows a link to its target, so the link itself is asked for first. Neither
        // call opens the pipe, so the test process cannot hang here. The files stay for the later
        // rows.
        if (!QFileInfo(path).isSymLink() && !QFileInfo::exists(path))
            QVERIFY(kind == "fifo" ? ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0
                                   : QFile::link("/dev/zero", path));
        QTemporaryDir out;
        const childrun::Child child({"--run", op, path, out.path()}, 20000);
        // A child that was stopped by the time limit has reported no result, and the missing value
        // differs from "false", so waiting fails the test.
        QCOMPARE(child.value("result"), QString("false"));
        const QString reason = kind == "fifo" ? "Not a regular file (a named pipe): " : "Not a regular file (a device): ";
        QVERIFY2(child.value("error").contains(reason + path), qPrintable(child.value("error")));
        QCOMPARE(entries(out.path()), QStringList());
    }

    // A full disk: the writers say the system's text and the user's result, never the hidden
    // temporary file, and leave nothing.
    void fullDisk_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("op");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("reason"); // a pattern
        // Two ways to run out of room that give different system errors: a small file system that
        // is full, and a limit on the size of one file. The expected text is the one the system
        // has for each.
        for (const auto &[mode, reason] : {std::pair<QString, QString>{"tmpfs", "No space left on device"},
                                           std::pair<QString, QString>{"rlimit", "File too large"}}) {
            // The source is a JPEG, so plain "convert" writes a PNG; the other operations name
            // their format.
            QTest::addRow("%s, PNG", qPrintable(mode)) << mode << "convert" << "noise.png" << reason;
            QTest::addRow("%s, WebP", qPrintable(mode)) << mode << "convert-webp" << "noise.webp" << reason;
            QTest::addRow("%s, BMP", qPrintable(mode)) << mode << "bmp" << "noise.bmp" << reason;
            QTest::addRow("%s, ICNS", qPrintable(mode)) << mode << "icns" << "noise.icns" << reason;
        }
    }
    void fullDisk()
    {
        QFETCH(QString, mode);
        QFETCH(QString, op);
        QFETCH(QString, result);
        QFETCH(QString, reason);
        // Noise hardly compresses, so every format produces a large file from it and reaches the
        // limit while writing. A flat picture of the same size could fit and would succeed.
        if (!QFileInfo::exists(in("noise.jpg"))) {
            VipsImage *noise = nullptr, *bytes = nullptr;
            vips_gaussnoise(&noise, 1800, 1500, "sigma", 80.0, "mean", 128.0, nullptr);
            vips_cast(noise, &bytes, VIPS_FORMAT_UCHAR, nullptr);
            g_object_unref(noise);
            // The same band three times: grey noise in an RGB picture. Joining bands does not make
            // it sRGB, so the interpretation is set on a copy below.
            VipsImage *bands[3] = {bytes, bytes, bytes};
            VipsImage *rgb = nullptr;
            vips_bandjoin(bands, &rgb, 3, nullptr);
            g_object_unref(bytes);
            VipsImage *srgb = nullptr;
            vips_copy(rgb, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
            g_object_unref(rgb);
            QVERIFY(imgfix::saveVips(srgb, in("noise.jpg[Q=98]")));
        }
        QTemporaryDir out;
        // The fifth argument becomes args[5] in runChild, which makes the child give up its room
        // before the operation.
        const childrun::Child child({"--run", op, in("noise.jpg"), out.path(), mode});
        // This is the one failure that says nothing about the writers: the system does not let the
        // child set up its small file system.
        if (child.value("error") == "no mount")
            QSKIP("no private mounts here");
        QCOMPARE(child.value("result"), QString("false"));
        const QString error = child.value("error");
        // The message must name the target the user asked for. "/.qo" would be the start of the
        // hidden temporary name the data is really written to, and the user never sees that file.
        QVERIFY2(error.contains(QRegularExpression(reason)) && error.contains(out.filePath(result))
                     && !error.contains("/.qo"),
                 qPrintable(error));
        QCOMPARE(entries(out.path()), QStringList());
    }

    // Two pictures that fail at once: each log line gives its own reason, never an empty one.
    void twoFailuresAtOnce()
    {
        // The two sources are cut in half so that both decoders fail part of the way through,
        // close together in time.
        QVERIFY(imgfix::makePicture(in("both.jpg"), "RGB", 600, 400));
        QVERIFY(imgfix::makePicture(in("both.png"), "RGB", 600, 400));
        QVERIFY(imgfix::cutCopy(in("both.jpg"), in("half.jpg"), 50));
        QVERIFY(imgfix::cutCopy(in("both.png"), in("half.png"), 50));
        QTemporaryDir out;
        LogCapture log;
        // libvips keeps its error text in one place for all threads, so one thread could take or
        // clear the other's reason. Whether they meet depends on timing, hence ten rounds with two
        // failures each, which gives the 20 lines expected below.
        for (int round = 0; round < 10; ++round) {
            std::thread jpeg([&] { convImage(in("half.jpg"), out.filePath(QString("j%1.png").arg(round))); });
            std::thread png([&] { convImage(in("half.png"), out.filePath(QString("p%1.jpg").arg(round))); });
            // Both threads end before the next round starts, so exactly one pair overlaps at a
            // time and the references to round stay valid.
            jpeg.join();
            png.join();
        }
        const QStringList lines = errors(log.all());
        QCOMPARE(lines.size(), 20);
        for (const QString &line : lines) {
            QVERIFY2(!line.contains("unknown error") && !line.contains("no reason"), qPrintable(line));
            // The JPEG becomes j<n>.png, the PNG p<n>.jpg.
            const QString own = line.contains(QRegularExpression("/j\\d+\\.png")) ? "Premature end of (JPEG|input) file"
                                                                                  : "libpng read error";
            // The target named in the line tells which source it belongs to, and the reason must
            // be that decoder's: a line for a JPEG with a PNG reason means that the texts were
            // swapped.
            QVERIFY2(line.contains(QRegularExpression(own)), qPrintable(line));
        }
        QCOMPARE(entries(out.path()), QStringList());
    }

    // ---- Icons ----

    void icons_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<int>("largest");
        QTest::addColumn<QList<int>>("sides");       // entry sides in file order
        QTest::addColumn<QList<QByteArray>>("types"); // ICNS entry types
        // These two lists belong together by position: ic07 is 128, ic10 is 1024 and ic11 is 32.
        // The sizes do not rise through the file, and 256 and 512 appear twice under different
        // types.
        const QList<QByteArray> icnsTypes = {"ic07", "ic08", "ic09", "ic10", "ic11", "ic12", "ic13", "ic14"};
        const QList<int> icnsSides = {128, 256, 512, 1024, 32, 64, 256, 512};
        QTest::newRow("128 ico") << "rgba.png" << ".ico" << 128 << QList<int>{16, 32, 48, 64, 128} << QList<QByteArray>{};
        // An ICO has no entries above 256 here: 512 and 1024 are handed over, but dropped by the
        // writer.
        QTest::newRow("1024 ico: up to 256") << "rgb.png" << ".ico" << 1024 << QList<int>{16, 32, 48, 64, 128, 256}
                                             << QList<QByteArray>{};
        QTest::newRow("16 ico") << "grey.png" << ".ico" << 16 << QList<int>{16} << QList<QByteArray>{};
        QTest::newRow("128 icns") << "rgba.png" << ".icns" << 128 << icnsSides << icnsTypes;
        // An ICNS gets all eight entries whatever is handed over, so even a largest size of 16
        // gives sides up to 1024 by scaling up.
        QTest::newRow("16 icns") << "palette.png" << ".icns" << 16 << icnsSides << icnsTypes;
        QTest::newRow("300x200 stretched") << "wide.png" << ".ico" << 64 << QList<int>{16, 32, 48, 64} << QList<QByteArray>{};
        QTest::newRow("animated gif: first frame") << "anim.gif" << ".ico" << 32 << QList<int>{16, 32} << QList<QByteArray>{};
        QTest::newRow("heic") << "photo.heic" << ".icns" << 64 << icnsSides << icnsTypes;
    }

    void icons()
    {
        QFETCH(QString, file);
        QFETCH(QString, ext);
        QFETCH(int, largest);
        QFETCH(QList<int>, sides);
        QFETCH(QList<QByteArray>, types);
        // The list is cut at the largest size of the row: 64 gives 16, 32, 48 and 64.
        static const QList<int> table = {16, 32, 48, 64, 128, 256, 512, 1024};
        QVariantList sizes;
        for (int s : table)
            if (s <= largest)
                sizes << QSize(s, s);
        OrderedMap<QVariant> option;
        option.insert("outExt", ext);
        option.insert("sizes", sizes);
        option.insert("dpi", "96");
        QTemporaryDir out;
        const QString outPath = out.filePath("icon" + ext);
        LogCapture log;
        QVERIFY(image2icon(in(file), outPath, option));
        QCOMPARE(entries(out.path()), QStringList{"icon" + ext});
        // The operation has to log what it was asked to do before anything else, with each size
        // written as a pair.
        QVERIFY(log.all().first().startsWith("INFO - Start to convert image to icon: " + in(file) + ", out path: "
                                             + outPath + ", option: {'outExt': '" + ext + "', 'sizes': [(16, 16)"));

        // The entries are taken from the icon file's own directory, in its order, so the order of
        // writing is checked along with the sizes.
        const QList<IconEntry> got = iconEntries(outPath);
        QList<int> gotSides;
        QList<QByteArray> gotTypes;
        for (const IconEntry &e : got) {
            QVERIFY(e.png);
            QCOMPARE(e.size.width(), e.size.height());
            gotSides << e.size.width();
            gotTypes << e.type;
        }
        QCOMPARE(gotSides, sides);
        if (!types.isEmpty())
            QCOMPARE(gotTypes, types);

        // Our reader: the largest entry, RGBA.
        const Picture back = openPicture(outPath);
        QCOMPARE(back.mode(), Mode::RGBA);
        // The maximum and not the last entry: in an ICNS the largest, 1024, comes fourth and the
        // last one is 512.
        QCOMPARE(back.width(), *std::max_element(sides.begin(), sides.end()));
        // Qt's reader sees the same entries.
        QImageReader qt(outPath);
        // mid(1) drops the dot, so ".ico" has to match the format name "ico" that Qt found in the
        // data.
        QCOMPARE(qt.format(), ext.mid(1).toLatin1());
        // The number of pictures is compared for ICO only; for ICNS it is enough that Qt can read
        // one.
        if (ext == ".ico")
            QCOMPARE(qt.imageCount(), sides.size());
        QVERIFY(!qt.read().isNull());
    }

    // The handed pictures are used for their own sizes: ICNS 32 and 64 are the same PNGs as the
    // ICO's 32 and 64 (made the same way); 128..1024 are scalings of the largest.
    void iconEntriesShared()
    {
        QTemporaryDir out;
        OrderedMap<QVariant> option;
        option.insert("outExt", ".ico");
        option.insert("sizes", QVariantList{QSize(16, 16), QSize(32, 32), QSize(48, 48), QSize(64, 64), QSize(128, 128)});
        option.insert("dpi", "96");
        QVERIFY(image2icon(in("rgba.png"), out.filePath("a.ico"), option));
        // Only the extension changes between the two calls; sizes and resolution stay the same, so
        // equal entries have to be equal byte for byte.
        option.insert("outExt", ".icns");
        QVERIFY(image2icon(in("rgba.png"), out.filePath("a.icns"), option));
        auto icoEntry = [&](int index) {
            const QByteArray data = imgfix::readAll(out.filePath("a.ico"));
            // An ICO begins with 6 bytes followed by 16 bytes for each entry, so entry 1 starts at
            // byte 22. Its length is at offset 8 and the position of its data at offset 12, both
            // little-endian.
            const char *e = data.constData() + 6 + 16 * index;
            return data.mid(qFromLittleEndian<quint32>(e + 12), qFromLittleEndian<quint32>(e + 8));
        };
        auto icnsEntry = [&](const QByteArray &type) {
            const QByteArray data = imgfix::readAll(out.filePath("a.icns"));
            // Skip the header and the TOC block.
            qsizetype off = 8 + qFromBigEndian<quint32>(data.constData() + 12);
            while (off + 8 <= data.size()) {
                // A block's length counts its 8 bytes of type and length too: the data is len - 8
                // bytes long, while the step to the next block is the full len.
                const quint32 len = qFromBigEndian<quint32>(data.constData() + off + 4);
                if (data.mid(off, 4) == type)
                    return data.mid(off + 8, len - 8);
                off += len;
            }
            return QByteArray();
        };
        // The index counts in the list of sizes handed over, 16, 32, 48, 64, 128, so 1 is 32, 3 is
        // 64 and 4 is 128.
        QCOMPARE(icnsEntry("ic11"), icoEntry(1)); // 32
        QCOMPARE(icnsEntry("ic12"), icoEntry(3)); // 64
        QCOMPARE(icnsEntry("ic07"), icoEntry(4)); // 128, the largest itself
        // The TOC lists the entries with their lengths.
        const QByteArray data = imgfix::readAll(out.filePath("a.icns"));
        QCOMPARE(data.mid(8, 4), QByteArray("TOC "));
        // Bytes 4 to 7 hold the length of the whole file, big-endian and with the header included;
        // a reader that trusts it would stop early or run past the end if it were wrong.
        QCOMPARE(qFromBigEndian<quint32>(data.constData() + 4), quint32(data.size()));
        // Opaque input: every alpha value is 255.
        option.insert("outExt", ".ico");
        QVERIFY(image2icon(in("rgb.png"), out.filePath("b.ico"), option));
        const QImage opaque = QImage(out.filePath("b.ico"));
        QVERIFY(!opaque.isNull());
        for (int y = 0; y < opaque.height(); ++y)
            for (int x = 0; x < opaque.width(); ++x)
                QCOMPARE(qAlpha(opaque.pixel(x, y)), 255);
    }

    void iconFailures_data()
    {
        // logged tells two kinds of failure apart: those with an error line, and a target that is
        // simply no icon, which answers false without a word.
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QVariant>("dpi");
        QTest::addColumn<bool>("logged");
        QTest::newRow("empty resolution") << "rgb.png" << ".ico" << QVariant("") << true;
        // The resolution is text and must be a number as a whole; digits followed by a letter are
        // not accepted.
        QTest::newRow("letters") << "rgb.png" << ".icns" << QVariant("9x") << true;
        QTest::newRow("unreadable") << "junk.png" << ".ico" << QVariant("96") << true;
        QTest::newRow("other extension writes nothing") << "rgb.png" << ".png" << QVariant("96") << false;
    }

    void iconFailures()
    {
        QFETCH(QString, file);
        QFETCH(QString, ext);
        QFETCH(QVariant, dpi);
        QFETCH(bool, logged);
        OrderedMap<QVariant> option;
        option.insert("outExt", ext);
        option.insert("sizes", QVariantList{QSize(16, 16)});
        option.insert("dpi", dpi);
        QTemporaryDir out;
        LogCapture log;
        QVERIFY(!image2icon(in(file), out.filePath("x" + ext), option));
        const QStringList errs = errors(log.all());
        // The number of error lines is compared in both cases, so an unexpected message fails the
        // row just as a missing one does.
        QCOMPARE(errs.size(), logged ? 1 : 0);
        if (logged)
            QVERIFY(errs.first().startsWith("ERROR - Convert image to icon: "));
        QCOMPARE(entries(out.path()), QStringList());
    }

    // Without "dpi" the writer uses 72; the PNG entries record it.
    void iconDefaultDpi()
    {
        OrderedMap<QVariant> option;
        option.insert("outExt", ".ico");
        option.insert("sizes", QVariantList{QSize(16, 16)});
        QTemporaryDir out;
        QVERIFY(image2icon(in("rgb.png"), out.filePath("x.ico"), option));
        const Picture p = openPicture(out.filePath("x.ico"));
        // libvips gives the resolution in pixels per millimetre. PNG stores whole pixels per
        // metre, so 72 per inch becomes 2835 per metre, which reads back as about 72.01; rounding
        // removes that.
        QCOMPARE(qRound(vips_image_get_xres(p.image()) * 25.4), 72);
    }

    // Icons whose entries are bitmaps (Qt writes those) and legacy ICNS entries are read too.
    void foreignIcons()
    {
        QTemporaryDir d;
        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(QColor(10, 200, 30, 255));
        QVERIFY(QImageWriter(d.filePath("qt.ico"), "ico").write(image));
        // The size is asked for separately because it comes from the icon's header, while the
        // picture below needs the bitmap decoded.
        QCOMPARE(pictureSize(d.filePath("qt.ico")), QSize(48, 48));
        const Picture p = copyToMemory(openPicture(d.filePath("qt.ico")));
        double *v = nullptr;
        int n = 0;
        QCOMPARE(vips_getpoint(p.image(), &v, &n, 10, 10, nullptr), 0);
        // Exact, because a bitmap entry stores its colours without loss. Green alone would not
        // show red and blue swapped.
        QCOMPARE(v[1], 200.0);
        g_free(v);
        // A truncated icon fails cleanly.
        QByteArray broken = imgfix::readAll(in("icon.ico")).left(40);
        // The directory of six entries needs 6 + 6 * 16 = 102 bytes; 40 bytes end inside the third
        // entry, so the reader runs out before it reaches any picture data.
        QFile f(d.filePath("broken.ico"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(broken);
        f.close();
        QVERIFY_THROWS_EXCEPTION(ImageError, openPicture(d.filePath("broken.ico")));
    }

    void optionTexts()
    {
        // The options keep the order in which they were inserted, and the text follows it. Texts
        // are quoted, numbers are not, so the resolution "96" appears in quotes while a width of
        // 640 does not.
        OrderedMap<QVariant> o;
        o.insert("outExt", ".ico");
        o.insert("sizes", QVariantList{QSize(16, 16), QSize(32, 32)});
        o.insert("dpi", "96");
        QCOMPARE(optionText(o), QString("{'outExt': '.ico', 'sizes': [(16, 16), (32, 32)], 'dpi': '96'}"));
        OrderedMap<QVariant> r;
        r.insert("width", 640);
        r.insert("height", 480);
        QCOMPARE(optionText(r), QString("{'width': 640, 'height': 480}"));
    }
};

int main(int argc, char **argv)
{
    // The application object comes first in both roles: the child takes its arguments from it, and
    // the tests start processes with it.
    QCoreApplication app(argc, argv);
    // The same program serves as its own child. This has to be asked before QTest sees the
    // arguments, since "--run" is not one of its options.
    if (argc > 1 && QByteArray(argv[1]) == "--run")
        return runChild(app.arguments());
    TestImages test;
    // The arguments are passed on, so single test functions or rows can be chosen on the command
    // line. The result is the exit code, 0 when nothing failed.
    return QTest::qExec(&test, argc, argv);
}
#include "test_images.moc"
