#include <vips/vips.h>

#include <QtTest>
#include <QBuffer>
#include <QImage>
#include <QProcess>
#include <QImageReader>
#include <QTemporaryDir>

#include "core/thumbnail.h"
#include "logcapture.h"

namespace {

// Writes a picture of the given size with vips; the saver follows the extension.
bool makePicture(const QString &path, int width, int height, int bands = 3)
{
    initImageLibrary();
    if (path.endsWith(".gif")) {
        // GIF through ImageMagick: the library's GIF writer quantises on OpenMP threads,
        // which crawl under the thread sanitizer.
        QProcess p;
        p.start("convert", {"-size", QString("%1x%2").arg(width).arg(height), "gradient:", path});
        return p.waitForFinished(60000) && p.exitCode() == 0;
    }
    VipsImage *img = nullptr;
    // A gradient so encoders have something to work on.
    if (vips_xyz(&img, width, height, nullptr))
        return false;
    VipsImage *band = nullptr;
    vips_extract_band(img, &band, 0, nullptr);
    g_object_unref(img);
    VipsImage *u8 = nullptr;
    vips_cast_uchar(band, &u8, nullptr);
    g_object_unref(band);
    VipsImage *out = u8;
    if (bands > 1) {
        VipsImage *in[4] = {u8, u8, u8, u8};
        vips_bandjoin(in, &out, bands, nullptr);
        g_object_unref(u8);
    }
    const int rc = vips_image_write_to_file(out, QFile::encodeName(path).constData(), nullptr);
    g_object_unref(out);
    return rc == 0;
}

QByteArray formatOf(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.format();
}

// A picture of two halves: red on the left, blue on the right, as PNG data or saved by vips
// with an EXIF orientation (JPEG).
QImage halves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width / 2; ++x)
            image.setPixelColor(x, y, Qt::red);
    return image;
}

QByteArray pngOf(const QImage &image)
{
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data;
}

bool saveOriented(const QImage &image, const QString &path, int orientation)
{
    initImageLibrary();
    const QByteArray png = pngOf(image);
    VipsImage *in = vips_image_new_from_buffer(png.constData(), size_t(png.size()), "", nullptr);
    if (!in)
        return false;
    VipsImage *copy = nullptr;
    vips_copy(in, &copy, nullptr);
    g_object_unref(in);
    vips_image_set_int(copy, "orientation", orientation);
    const int rc = vips_jpegsave(copy, QFile::encodeName(path).constData(), "Q", 95, nullptr);
    g_object_unref(copy);
    return rc == 0;
}

void appendBe32(QByteArray &out, quint32 v)
{
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

void appendLe(QByteArray &out, quint32 v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char(v >> (8 * i)));
}

// An ICO file of PNG entries (sides of at most 256), in the order given.
QByteArray icoOf(const QList<QImage> &entries)
{
    QByteArray head, body;
    appendLe(head, 0, 2);
    appendLe(head, 1, 2);
    appendLe(head, quint32(entries.size()), 2);
    quint32 offset = 6 + 16 * quint32(entries.size());
    for (const QImage &image : entries) {
        const QByteArray png = pngOf(image);
        head.append(char(image.width() % 256)).append(char(image.height() % 256)).append(char(0)).append(char(0));
        appendLe(head, 1, 2);
        appendLe(head, 32, 2);
        appendLe(head, quint32(png.size()), 4);
        appendLe(head, offset, 4);
        offset += quint32(png.size());
        body += png;
    }
    return head + body;
}

// An ICNS file of PNG entries of the given types.
QByteArray icnsOf(const QList<std::pair<QByteArray, QImage>> &entries)
{
    QByteArray body;
    for (const auto &[type, image] : entries) {
        const QByteArray png = pngOf(image);
        body += type;
        appendBe32(body, quint32(8 + png.size()));
        body += png;
    }
    QByteArray out("icns");
    appendBe32(out, quint32(8 + body.size()));
    return out + body;
}

QStringList leftovers(const QString &dir)
{
    return QDir(dir).entryList({"*.part"}, QDir::Files | QDir::Hidden);
}

} // namespace

class TestThumbnail : public QObject
{
    Q_OBJECT
private slots:
    void formatsAndSizes_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("expected");
        QTest::addColumn<QByteArray>("format");
        QTest::newRow("jpeg 1000x500") << "jpg" << QSize(1000, 500) << QSize(200, 100) << QByteArray("jpeg");
        QTest::newRow("png 150x300") << "png" << QSize(150, 300) << QSize(100, 200) << QByteArray("png");
        QTest::newRow("small jpeg kept") << "jpg" << QSize(150, 100) << QSize(150, 100) << QByteArray("jpeg");
        QTest::newRow("tiny png not enlarged") << "png" << QSize(50, 40) << QSize(50, 40) << QByteArray("png");
        QTest::newRow("one side at the box") << "png" << QSize(200, 80) << QSize(200, 80) << QByteArray("png");
        QTest::newRow("gif") << "gif" << QSize(400, 400) << QSize(200, 200) << QByteArray("png");
        QTest::newRow("webp") << "webp" << QSize(300, 150) << QSize(200, 100) << QByteArray("png");
        QTest::newRow("tiff") << "tif" << QSize(300, 600) << QSize(100, 200) << QByteArray("png");
        QTest::newRow("heic") << "heic" << QSize(320, 240) << QSize(200, 150) << QByteArray("png");
    }
    void formatsAndSizes()
    {
        QFETCH(QString, ext);
        QFETCH(QSize, size);
        QFETCH(QSize, expected);
        QFETCH(QByteArray, format);
        QTemporaryDir dir;
        const QString in = dir.filePath("in." + ext);
        if (!makePicture(in, size.width(), size.height()))
            QSKIP("the image library cannot write this format here");
        // The thumbnail keeps the cover's extension in its name, whatever format it holds.
        const QString out = dir.filePath("0123abcd.thumbnail." + ext);
        QVERIFY(createThumbnail(in, out));
        QCOMPARE(QImageReader(out).size(), expected);
        QCOMPARE(formatOf(out), format);
        QVERIFY(leftovers(dir.path()).isEmpty());
    }

    // A JPEG turned by its EXIF orientation gives an upright thumbnail (no orientation left in
    // it): the left half of the stored picture shows on top for 6, at the bottom for 8.
    void exifOrientation_data()
    {
        QTest::addColumn<int>("orientation");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("red"); // a point of the red half
        QTest::newRow("1, as stored") << 1 << QSize(200, 100) << QPoint(20, 50);
        QTest::newRow("3, upside down") << 3 << QSize(200, 100) << QPoint(180, 50);
        QTest::newRow("6, turned right") << 6 << QSize(100, 200) << QPoint(50, 20);
        QTest::newRow("8, turned left") << 8 << QSize(100, 200) << QPoint(50, 180);
    }
    void exifOrientation()
    {
        QFETCH(int, orientation);
        QFETCH(QSize, size);
        QFETCH(QPoint, red);
        QTemporaryDir dir;
        const QString in = dir.filePath("photo.jpg");
        QVERIFY(saveOriented(halves(800, 400), in, orientation));
        const QString out = dir.filePath("h.thumbnail.jpg");
        QVERIFY(createThumbnail(in, out));
        QImageReader reader(out);
        reader.setAutoTransform(false); // as stored: upright already
        const QImage thumb = reader.read();
        QCOMPARE(thumb.size(), size);
        const QColor got = thumb.pixelColor(red);
        QVERIFY2(got.red() > 200 && got.blue() < 60, qPrintable(got.name()));
        const QColor other = thumb.pixelColor(size.width() - 1 - red.x(), size.height() - 1 - red.y());
        QVERIFY2(other.blue() > 200 && other.red() < 60, qPrintable(other.name()));
    }

    // Icon files show their largest entry, wherever it stands in the file.
    void iconsShowLargestEntry_data()
    {
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QSize>("size");
        QTest::newRow("ICO") << "ico" << QSize(48, 48);
        // Saved by Qt's ICNS writer (the thumbnail keeps the cover's extension), which stores the
        // 200 x 200 thumbnail as its 128 x 128 entry.
        QTest::newRow("ICNS") << "icns" << QSize(128, 128);
    }
    void iconsShowLargestEntry()
    {
        QFETCH(QString, ext);
        QFETCH(QSize, size);
        QTemporaryDir dir;
        const QString in = dir.filePath("icon." + ext);
        const int side = ext == "ico" ? 48 : 256;
        QImage small(16, 16, QImage::Format_ARGB32), large(side, side, QImage::Format_ARGB32);
        small.fill(Qt::red);
        large.fill(Qt::blue);
        QImage middle(32, 32, QImage::Format_ARGB32);
        middle.fill(Qt::green);
        const QByteArray data = ext == "ico" ? icoOf({small, large, middle})
                                             : icnsOf({{"icp4", small}, {"ic08", large}, {"ic11", middle}});
        QFile f(in);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();
        const QString out = dir.filePath("h.thumbnail." + ext);
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Create thumbnail with vips: "));
        QVERIFY(createThumbnail(in, out));
        const QImage thumb(out);
        QCOMPARE(thumb.size(), size);
        QCOMPARE(thumb.pixelColor(size.width() / 2, size.height() / 2), QColor(Qt::blue));
    }

    // This process never starts the image pages: the library's untrusted loaders are blocked
    // all the same, so a cut TIFF fails cleanly (ImageMagick, which aborts on some, never
    // runs). An icon file (ImageMagick's in the library) comes through Qt: see below.
    void untrustedLoadersBlocked()
    {
        QTemporaryDir dir;
        const QString tiff = dir.filePath("cover.tif");
        QVERIFY(makePicture(tiff, 600, 400));
        QFile whole(tiff);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        const QByteArray data = whole.readAll();
        whole.close();
        const QString cut = dir.filePath("cut.tif");
        QFile part(cut);
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write(data.left(data.size() / 10));
        part.close();
        LogCapture log;
        QVERIFY(!createThumbnail(cut, dir.filePath("c.thumbnail.tif")));
        QVERIFY(!QFileInfo::exists(dir.filePath("c.thumbnail.tif")));
        // The library names its ImageMagick loader blocked; ImageMagick itself never ran.
        const QString text = log.all().join('\n');
        QVERIFY2(text.contains("Create thumbnail with vips: ") && !text.contains("magick2vips")
                     && !text.contains("libMagick"),
                 qPrintable(text));
    }

    void overwritesExistingFile()
    {
        QTemporaryDir dir;
        const QString in = dir.filePath("in.png");
        QVERIFY(makePicture(in, 400, 100));
        const QString out = dir.filePath("t.thumbnail.png");
        QFile f(out);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("old");
        f.close();
        QVERIFY(createThumbnail(in, out));
        QCOMPARE(QImageReader(out).size(), QSize(200, 50));
    }

    void missingInputLeavesNothing()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath("x.thumbnail.jpg");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Create thumbnail with vips: "));
        QVERIFY(!createThumbnail(dir.filePath("nothing.jpg"), out));
        QVERIFY(!QFileInfo::exists(out));
        QVERIFY(leftovers(dir.path()).isEmpty());
    }

    void notAPictureLeavesNothing()
    {
        QTemporaryDir dir;
        const QString in = dir.filePath("song.mp3");
        QFile f(in);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(5000, 'x'));
        f.close();
        const QString out = dir.filePath("h.thumbnail.mp3");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Create thumbnail with vips: "));
        QVERIFY(!createThumbnail(in, out));
        QVERIFY(!QFileInfo::exists(out));
        QVERIFY(leftovers(dir.path()).isEmpty());
    }

    void unwritableFolder()
    {
        QTemporaryDir dir;
        const QString in = dir.filePath("in.jpg");
        QVERIFY(makePicture(in, 300, 300));
        const QString out = dir.filePath("missing/folder/t.thumbnail.jpg");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Create thumbnail with vips: "));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Create thumbnail with qt: "));
        QVERIFY(!createThumbnail(in, out));
        QVERIFY(!QFileInfo::exists(out));
    }

    void qtFallbackWritesPngWhenSuffixUnknown()
    {
        // A picture the image library rejects (a Windows icon: the library's untrusted loaders
        // are blocked) is written by the Qt way.
        QTemporaryDir dir;
        const QString in = dir.filePath("pic.ico");
        QImage img(64, 32, QImage::Format_ARGB32);
        img.fill(Qt::red);
        if (!img.save(in, "ICO"))
            QSKIP("no ICO writer in Qt here");
        const QString out = dir.filePath("h.thumbnail.ico-unknown");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Create thumbnail with vips: "));
        QVERIFY(createThumbnail(in, out));
        QCOMPARE(formatOf(out), QByteArray("png"));
        QCOMPARE(QImageReader(out).size(), QSize(64, 32));
        QVERIFY(leftovers(dir.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestThumbnail)
#include "test_thumbnail.moc"
