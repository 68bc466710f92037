#include <vips/vips.h>

#include <QtTest>
#include <QImage>
#include <QProcess>
#include <QImageReader>
#include <QTemporaryDir>

#include "core/thumbnail.h"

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
        // A picture the image library rejects (a Windows icon is read by Qt only when the
        // untrusted loaders of the library are blocked) is written by the Qt way.
        QTemporaryDir dir;
        const QString in = dir.filePath("pic.ico");
        QImage img(64, 32, QImage::Format_ARGB32);
        img.fill(Qt::red);
        if (!img.save(in, "ICO"))
            QSKIP("no ICO writer in Qt here");
        vips_block_untrusted_set(TRUE);
        const QString out = dir.filePath("h.thumbnail.ico-unknown");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Create thumbnail with vips: "));
        const bool ok = createThumbnail(in, out);
        vips_block_untrusted_set(FALSE);
        QVERIFY(ok);
        QCOMPARE(formatOf(out), QByteArray("png"));
        QCOMPARE(QImageReader(out).size(), QSize(64, 32));
        QVERIFY(leftovers(dir.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestThumbnail)
#include "test_thumbnail.moc"
