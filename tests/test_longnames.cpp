// Inputs whose file names are exactly 255 bytes (ASCII, and mixed two-, three- and four-byte
// UTF-8 characters) through the real engines of every family that writes through child
// programs, and the file split: converted, split and edited in place, each result read back
// with another program (the split parts joined back).
// Result names keep the input's stem, shortened by whole characters only where the result's
// extension would pass 255 bytes; in-place edits leave nothing beside the file.
#include "pdf_fixtures.h" // before the project's headers (libqpdf's QPDF)

#include "book_fixtures.h"
#include "video_fixtures.h"

#include "core/output.h"
#include "core/paths.h"
#include "core/record.h"
#include "core/taskcontrol.h"
#include "core/text.h"
#include "tools/books/books.h"
#include "tools/files/splitmerge.h"
#include "tools/images/imageIcon.h"
#include "tools/images/imageResize.h"
#include "tools/images/images.h"
#include "tools/media/audioConvert.h"
#include "tools/media/audioTags.h"
#include "tools/media/contactSheet.h"
#include "tools/media/exiftool.h"
#include "tools/media/split.h"
#include "tools/media/videoAudio.h"
#include "tools/media/videoConvert.h"
#include "tools/media/videoTags.h"
#include "tools/pdf/pdfs.h"

#include <QColor>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QtTest>

using namespace videofx;

namespace {

// Counted in UTF-8 bytes, the unit in which common Linux file systems limit one path component. A
// wide name reaches the limit with far fewer characters than an ASCII one.
constexpr qsizetype NAME_BYTES = 255;

// Length as stored on disk: QString::size() would count UTF-16 units instead, so "名" gives 1 there
// and 3 here.
qsizetype bytes(const QString &text)
{
    return text.toUtf8().size();
}

// A file name of exactly 255 bytes ending in ext. Wide names cycle through "é", "名" and "😀"
// (2, 3 and 4 bytes) and fill up with "é" and "a".
QString longName(const QString &ext, bool wide)
{
    // The extension is paid for first and the stem then fills exactly what is left: 251 bytes for
    // ".mp4", 250 for ".epub".
    const qsizetype budget = NAME_BYTES - bytes(ext);
    QString stem = wide ? QStringLiteral("Wide ") : QStringLiteral("Long ");
    if (wide) {
        const QStringList cycle{QStringLiteral("é"), QStringLiteral("名"), QStringLiteral("😀")};
        // The margin of 9 is one full cycle (2 + 3 + 4), so no added character can pass the
        // budget. With ".epub" the loop goes from 5 to 239 bytes in 26 cycles, adds "é" (241) and
        // "名" (244), and stops because 244 + 9 is more than 250.
        for (qsizetype i = 0; bytes(stem) + 9 <= budget; ++i)
            stem += cycle.at(i % 3);
        // Closes the gap in steps of two bytes. From 244 bytes, three "é" give 250, which is the
        // whole budget for ".epub"; for ".mp4" one byte is still missing.
        while (bytes(stem) + 2 <= budget)
            stem += QStringLiteral("é");
    }
    // Single-byte filler: all of the ASCII stem after "Long ", and at most one "a" at the end of a
    // wide one. Names with a four-byte extension therefore end in "éééa".
    while (bytes(stem) < budget)
        stem += QLatin1Char('a');
    return stem + ext;
}

// stem + tail, the stem cut by whole characters until the name fits in 255 bytes.
QString fitted(QString stem, const QString &tail)
{
    // The expected value, worked out independently of the engines. A 251-byte stem with ".flac"
    // makes 256 bytes and loses its last "a". With " - 1.mp4" (8 bytes) the wide stem loses "a",
    // "é" and "é" and the name ends at 254 bytes, so a fitted name may be shorter than the limit.
    // A character outside the BMP, such as "😀", takes two UTF-16 units and both must go together.
    // The tail alone has to fit, since back() needs a stem that is not empty.
    while (bytes(stem + tail) > NAME_BYTES)
        stem.chop(stem.back().isLowSurrogate() ? 2 : 1);
    return stem + tail;
}

// Lets a test spell the tags to write as a braced list; they are inserted in the order given.
OrderedMap<QString> writes(std::initializer_list<std::pair<QString, QString>> entries)
{
    OrderedMap<QString> map;
    for (const auto &[key, value] : entries)
        map.insert(key, value);
    return map;
}

// Standard output of a program of the plugins folder, trimmed.
QString output(const QString &program, const QStringList &args)
{
    QByteArray out;
    // The return value is not looked at: callers compare the text with expected values that are
    // not empty, so a run that prints nothing fails there.
    runProgram(program, args, &out);
    return QString::fromUtf8(out).trimmed();
}

// Files of a folder, hidden ones included, sorted.
QStringList files(const QString &folder)
{
    // Hidden files count so that a leftover temporary file breaks the exact comparisons of the
    // callers. The name order matches the order in which they list the expected pieces. Subfolders
    // are not reported.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// Each test slot has a _data twin that calls names_data, so Qt Test runs it once with an ASCII and
// once with a wide name. initTestCase makes the small sources once; a test never hands them to an
// engine directly but works on a longCopy of one, which keeps in-place edits from reaching later
// tests. Tests with a separate result claim its name, run the engine, release the name and then
// inspect what was written.
class TestLongNames : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Shared by longCopy, outFolder and fileSplit and raised before each use, so no two rows or
    // tests meet in the same folder.
    int cases = 0;
    QString tone;   // 2 s WAV
    QString mp3;    // 2 s MP3
    QString clip;   // 2 s H.264/AAC MP4, 160x120 at 25 fps, a key frame every second
    QString clip2;  // the same with two audio tracks
    QString png;    // 40x30 teal picture
    QString jpeg;   // 40x30 JPEG
    QString pdf;    // 3 pages of known sizes
    QString epub;   // one chapter of known text

    // The colour of both source pictures, and the value imageConvert compares its result with.
    static const QColor teal;

    // A fresh folder holding a copy of source under a 255-byte name with the source's extension.
    QString longCopy(const QString &source)
    {
        // Reads the column of the current data row, so this works just inside a test whose _data
        // slot calls names_data, not in initTestCase.
        QFETCH(bool, wide);
        const QString folder = dir.filePath(QStringLiteral("case%1").arg(++cases));
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(longName(fileSuffix(QFileInfo(source).fileName()), wide));
        // The empty string reports a failed copy, which each caller turns into a test failure.
        // QVERIFY cannot be used here because it returns without a value.
        if (!QFile::copy(source, path))
            return {};
        return path;
    }

    // Results go to a folder of their own: the input's folder can then be checked for leftovers,
    // and a result may carry the very same name as its input.
    QString outFolder()
    {
        const QString folder = dir.filePath(QStringLiteral("out%1").arg(++cases));
        QDir().mkpath(folder);
        return folder;
    }

    // The claimed result name for stem + ext in folder, as the pages claim it.
    static QString claimed(const QString &folder, const QString &input, const QString &ext)
    {
        // The name passed in may be longer than 255 bytes. Nothing is cut here: shortening is left
        // to claimFileName, and the tests compare its answer with fitted. The caller must give the
        // name back with releaseName.
        return claimFileName(QDir(folder).filePath(pathStem(input) + ext));
    }

    // Declared outside the slots section, so Qt Test does not take it for a test of its own.
    static void names_data()
    {
        QTest::addColumn<bool>("wide");
        QTest::newRow("ascii") << false;
        QTest::newRow("utf-8") << true;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        // Checks the helper first, since the other tests mean little if the names miss the limit.
        // ASCII with a four-byte extension, then wide with a five-byte one.
        QCOMPARE(bytes(longName(QStringLiteral(".mp4"), false)), NAME_BYTES);
        QCOMPARE(bytes(longName(QStringLiteral(".epub"), true)), NAME_BYTES);
        const QString src = dir.filePath(QStringLiteral("src"));
        QDir().mkpath(src);
        tone = src + QStringLiteral("/tone.wav");
        mp3 = src + QStringLiteral("/tone.mp3");
        clip = src + QStringLiteral("/clip.mp4");
        QVERIFY(makeTone(tone, 2));
        QVERIFY(makeTone(mp3, 2));
        // At 25 frames a second, "-g 25" allows at most one second between key frames, which gives
        // mediaSplit one near the middle of the two-second clip.
        QVERIFY(makeClip(clip, Clip().frame(QStringLiteral("160x120")).options({QStringLiteral("-g"), QStringLiteral("25")})));
        clip2 = src + QStringLiteral("/clip2.mp4");
        QVERIFY(makeClip(clip2, Clip().frame(QStringLiteral("160x120")).audio(2)));
        png = src + QStringLiteral("/picture.png");
        jpeg = src + QStringLiteral("/photo.jpg");
        QImage picture(40, 30, QImage::Format_RGB32);
        picture.fill(teal);
        // QImage picks the format from the suffix. PNG keeps teal exactly, so the colour check
        // uses this file; the JPEG is lossy and is checked by size alone.
        QVERIFY(picture.save(png));
        QVERIFY(picture.save(jpeg));
        pdf = src + QStringLiteral("/doc.pdf");
        // The title gives pdfMeta an existing value to replace. pageIds later returns each page as
        // a pair of this 0 and its number, 1 to 3.
        QVERIFY(pdffix::makeNumbered(pdf, 0, 3, QStringLiteral("Old Title")));
        const QString html = bookfix::html(src + QStringLiteral("/book.html"), QStringLiteral("Garden"),
                                           QStringLiteral("Roses grow by the long wall."));
        epub = src + QStringLiteral("/book.epub");
        QVERIFY(bookfix::convert(html, epub));
    }

    // ---- media

    void audioConvert_data() { names_data(); }
    void audioConvert()
    {
        const QString in = longCopy(tone);
        QVERIFY(!in.isEmpty());
        // ".wav" -> ".flac": one byte more than the input's name.
        const QString out = claimed(outFolder(), in, QStringLiteral(".flac"));
        QCOMPARE(QFileInfo(out).fileName(), fitted(pathStem(in), QStringLiteral(".flac")));
        QString placed;
        QVERIFY(media::convertAudio(in, out, TaskControl::none(), &placed));
        releaseName(out);
        // The engine reports where it put the result; it has to be the claimed path and not a name
        // it shortened or numbered by itself.
        QCOMPARE(placed, out);
        QCOMPARE(streamKinds(out), QStringList{QStringLiteral("audio/flac")});
        const Json answer = probeJson(out);
        // A missing field gives an empty string, so the comparison fails instead of throwing. The
        // same holds for the duration below, where an empty text becomes 0 and is 2 seconds off.
        QCOMPARE(QString::fromStdString(answer["streams"][0].value("sample_rate", std::string())),
                 QStringLiteral("44100"));
        QVERIFY(qAbs(QString::fromStdString(answer["format"].value("duration", std::string())).toDouble() - 2) < 0.1);
        // The input is still there and no temporary file was left beside it.
        QCOMPARE(entries(QFileInfo(in).path()), QStringList{QFileInfo(in).fileName()});
    }

    void videoConvert_data() { names_data(); }
    void videoConvert()
    {
        const QString in = longCopy(clip);
        QVERIFY(!in.isEmpty());
        const QString out = claimed(outFolder(), in, QStringLiteral(".mkv"));
        QCOMPARE(QFileInfo(out).fileName(), fitted(pathStem(in), QStringLiteral(".mkv")));
        QString placed;
        QVERIFY(media::convertVideo(in, out, TaskControl::none(), &placed));
        releaseName(out);
        QCOMPARE(placed, out);
        QCOMPARE(streamKinds(out).size(), 2);
        const VideoShape shape = videoShape(out);
        QCOMPARE(shape.size, QSize(160, 120));
        // Two seconds at 25 frames a second: no frame lost or doubled.
        QCOMPARE(shape.frames, 50);
    }

    void mediaSplit_data() { names_data(); }
    void mediaSplit()
    {
        const QString in = longCopy(clip);
        QVERIFY(!in.isEmpty());
        const QString folder = claimDirName(QDir(outFolder()).filePath(pathStem(in)));
        QVERIFY(!folder.isEmpty());
        // The result is kept in a variable because QVERIFY leaves the slot at once on failure;
        // this way the claimed name is released first in either case.
        const bool ok = media::splitMedia(in, folder, 2, media::genSplits(2, 1), TaskControl::none());
        releaseName(folder);
        QVERIFY(ok);
        const QStringList pieces = files(folder);
        const QString stem = pathStem(in);
        // Both tails are 8 bytes long, so both pieces share one cut stem: 247 bytes in ASCII, 246
        // in the wide row, where the next "é" would not fit.
        QCOMPARE(pieces, (QStringList{fitted(stem, QStringLiteral(" - 1.mp4")), fitted(stem, QStringLiteral(" - 2.mp4"))}));
        for (const QString &piece : pieces) {
            const QString path = QDir(folder).filePath(piece);
            QCOMPARE(streamKinds(path), (QStringList{QStringLiteral("video/h264"), QStringLiteral("audio/aac")}));
            // The exact share of frames depends on where the cut falls, so each piece just has to
            // hold some picture.
            QVERIFY2(videoShape(path).frames > 0, qPrintable(piece));
        }
    }

    void extractAudio_data() { names_data(); }
    void extractAudio()
    {
        const QString in = longCopy(clip2);
        QVERIFY(!in.isEmpty());
        const QString folder = claimDirName(QDir(outFolder()).filePath(pathStem(in)));
        QVERIFY(!folder.isEmpty());
        const bool ok = media::extractAudioFromVideo(in, folder);
        releaseName(folder);
        QVERIFY(ok);
        const QString ext = media::audioExtension(QStringLiteral("aac"));
        // Tracks are numbered from 0. The dot is part of the tail because audioExtension returns
        // the extension without it.
        const QStringList tracks{fitted(pathStem(in), QStringLiteral("_0.") + ext),
                                 fitted(pathStem(in), QStringLiteral("_1.") + ext)};
        QCOMPARE(files(folder), tracks);
        for (const QString &track : tracks) {
            const QString path = QDir(folder).filePath(track);
            QCOMPARE(streamKinds(path), QStringList{QStringLiteral("audio/aac")});
            QVERIFY(qAbs(QString::fromStdString(probeJson(path)["format"].value("duration", std::string())).toDouble() - 2)
                    < 0.1);
        }
    }

    void audioTags_data() { names_data(); }
    void audioTags()
    {
        const QString in = longCopy(mp3);
        QVERIFY(!in.isEmpty());
        // No name is claimed for an in-place edit: the input's path is read again afterwards and
        // must hold the new tags, the same streams and no neighbour.
        QVERIFY(media::setAudioMeta(in, writes({{QStringLiteral("title"), QStringLiteral("Night Song")},
                                                {QStringLiteral("artist"), QStringLiteral("Ann")}})));
        QCOMPARE(formatTag(in, QStringLiteral("title")), QStringLiteral("Night Song"));
        QCOMPARE(formatTag(in, QStringLiteral("artist")), QStringLiteral("Ann"));
        QCOMPARE(streamKinds(in), QStringList{QStringLiteral("audio/mp3")});
        QCOMPARE(entries(QFileInfo(in).path()), QStringList{QFileInfo(in).fileName()});
    }

    void videoTags_data() { names_data(); }
    void videoTags()
    {
        const QString in = longCopy(clip);
        QVERIFY(!in.isEmpty());
        QVERIFY(media::setVideoMeta(in, writes({{QStringLiteral("title"), QStringLiteral("Harbour at dawn")}})));
        QCOMPARE(formatTag(in, QStringLiteral("title")), QStringLiteral("Harbour at dawn"));
        QCOMPARE(streamKinds(in), (QStringList{QStringLiteral("video/h264"), QStringLiteral("audio/aac")}));
        QCOMPARE(videoShape(in).frames, 50);
        QCOMPARE(entries(QFileInfo(in).path()), QStringList{QFileInfo(in).fileName()});
    }

    void contactSheet_data() { names_data(); }
    void contactSheet()
    {
        const QString in = longCopy(clip);
        QVERIFY(!in.isEmpty());
        const QString out = claimed(outFolder(), in, QStringLiteral(".jpg"));
        QString placed;
        const bool ok = media::genVideoThumbnail(in, out, QStringLiteral("2"), {QStringLiteral("1"), QStringLiteral("2")},
                                                 TaskControl::none(), &placed);
        releaseName(out);
        QVERIFY(ok);
        QCOMPARE(placed, out);
        // Two 160x120 frames side by side under a title.
        const QImage sheet(out);
        QVERIFY(!sheet.isNull());
        // Lower bounds only: 2 x 160 = 320 pixels across, and more than 120 down because the title
        // needs room above the frames.
        QVERIFY2(sheet.width() >= 320 && sheet.height() > 120, qPrintable(QStringLiteral("%1x%2").arg(sheet.width()).arg(sheet.height())));
    }

    // ---- images

    void imageConvert_data() { names_data(); }
    void imageConvert()
    {
        const QString in = longCopy(png);
        QVERIFY(!in.isEmpty());
        // ".png" -> ".webp": one byte more than the input's name.
        const QString out = claimed(outFolder(), in, QStringLiteral(".webp"));
        QCOMPARE(QFileInfo(out).fileName(), fitted(pathStem(in), QStringLiteral(".webp")));
        QString placed;
        const bool ok = convImage(in, out, &placed);
        releaseName(out);
        QVERIFY(ok);
        QCOMPARE(placed, out);
        QImageReader reader(out);
        QCOMPARE(reader.format(), QByteArray("webp"));
        const QImage image = reader.read();
        QCOMPARE(image.size(), QSize(40, 30));
        const QColor c = image.pixelColor(20, 15);
        // Leaves room for lossy compression: red may reach 7, green and blue may lie between 121
        // and 135.
        QVERIFY2(qAbs(c.red() - teal.red()) < 8 && qAbs(c.green() - teal.green()) < 8 && qAbs(c.blue() - teal.blue()) < 8,
                 qPrintable(c.name()));
    }

    void imageResize_data() { names_data(); }
    void imageResize()
    {
        const QString in = longCopy(png);
        QVERIFY(!in.isEmpty());
        // The full input name is claimed again in another folder. It already has 255 bytes, so
        // nothing may be cut from it.
        const QString out = claimFileName(QDir(outFolder()).filePath(QFileInfo(in).fileName()));
        QCOMPARE(QFileInfo(out).fileName(), QFileInfo(in).fileName());
        QString placed;
        const bool ok = resizeImage(in, out, 20, 10, &placed);
        releaseName(out);
        QVERIFY(ok);
        // 40x30 to 20x10 changes the proportions, which shows that both sides are taken as given.
        QCOMPARE(QImage(out).size(), QSize(20, 10));
    }

    void imageIcon_data() { names_data(); }
    void imageIcon()
    {
        const QString in = longCopy(png);
        QVERIFY(!in.isEmpty());
        const QString out = claimed(outFolder(), in, QStringLiteral(".ico"));
        OrderedMap<QVariant> option;
        option.insert(QStringLiteral("outExt"), QStringLiteral(".ico"));
        option.insert(QStringLiteral("sizes"), QVariantList{QSize(16, 16), QSize(32, 32)});
        QString placed;
        const bool ok = ::image2icon(in, out, option, &placed);
        releaseName(out);
        QVERIFY(ok);
        QImageReader reader(out, "ico");
        QCOMPARE(reader.imageCount(), 2);
        QList<QSize> sizes;
        for (int i = 0; i < reader.imageCount(); ++i) {
            // An icon file holds several pictures, so the reader has to be moved to each one
            // before read().
            QVERIFY(reader.jumpToImage(i));
            sizes << reader.read().size();
        }
        // The order of the pictures inside the icon does not matter, so they are sorted by width
        // before the comparison.
        std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
        QCOMPARE(sizes, (QList<QSize>{QSize(16, 16), QSize(32, 32)}));
    }

    void imageMeta_data() { names_data(); }
    void imageMeta()
    {
        const QString in = longCopy(jpeg);
        QVERIFY(!in.isEmpty());
        QVERIFY(media::setMeta(in, writes({{QStringLiteral("Artist"), QStringLiteral("Ann Lee")},
                                           {QStringLiteral("Image Description"), QStringLiteral("Harbour")}})));
        // "-s3" makes exiftool print the bare value without the tag name. The description is
        // written under a key with a space and read back as ImageDescription.
        QCOMPARE(output(EXIFTOOL(), {QStringLiteral("-s3"), QStringLiteral("-Artist"), in}), QStringLiteral("Ann Lee"));
        QCOMPARE(output(EXIFTOOL(), {QStringLiteral("-s3"), QStringLiteral("-ImageDescription"), in}),
                 QStringLiteral("Harbour"));
        QCOMPARE(QImage(in).size(), QSize(40, 30));
        QCOMPARE(entries(QFileInfo(in).path()), QStringList{QFileInfo(in).fileName()});
    }

    // ---- PDF

    void pdfToImages_data() { names_data(); }
    void pdfToImages()
    {
        const QString in = longCopy(pdf);
        QVERIFY(!in.isEmpty());
        // The result is a folder, yet its name is claimed with claimFileName: pdf2Image takes it
        // as an output path and reports it through placed, unlike the split engines, which are
        // given a folder from claimDirName.
        const QString folder = claimFileName(QDir(outFolder()).filePath(pathStem(in)));
        OrderedMap<QString> option;
        // All values are passed as text. Pages count from 1 and the last one is included, so 1 to
        // 3 gives three pictures.
        option.insert(QStringLiteral("outExt"), QStringLiteral("png"));
        option.insert(QStringLiteral("first"), QStringLiteral("1"));
        option.insert(QStringLiteral("last"), QStringLiteral("3"));
        option.insert(QStringLiteral("resolution"), QStringLiteral("72"));
        option.insert(QStringLiteral("prefix"), QStringLiteral("out"));
        QString placed;
        const bool ok = pdfs::pdf2Image(in, folder, option, TaskControl::none(), &placed);
        releaseName(folder);
        QVERIFY(ok);
        QCOMPARE(placed, folder);
        const QStringList pictures = files(folder);
        QCOMPARE(pictures.size(), 3);
        // Page n is (100 + n) x 200 points: as many pixels at 72 dpi.
        for (int i = 0; i < 3; ++i)
            QCOMPARE(QImage(QDir(folder).filePath(pictures.at(i))).size(), QSize(101 + i, 200));
    }

    void pdfSplit_data() { names_data(); }
    void pdfSplit()
    {
        const QString in = longCopy(pdf);
        QVERIFY(!in.isEmpty());
        const QString folder = claimDirName(QDir(outFolder()).filePath(pathStem(in)));
        QVERIFY(!folder.isEmpty());
        // Two pages per piece: the three pages become {1, 2} and {3}, so the last piece is a short
        // one.
        const bool ok = pdfs::splitPdfByNum(in, folder, 2, TaskControl::none());
        releaseName(folder);
        QVERIFY(ok);
        const QStringList pieces = files(folder);
        QCOMPARE(pieces.size(), 2);
        QCOMPARE(pdffix::pageIds(QDir(folder).filePath(pieces.at(0))), (QList<QPair<int, int>>{{0, 1}, {0, 2}}));
        QCOMPARE(pdffix::pageIds(QDir(folder).filePath(pieces.at(1))), (QList<QPair<int, int>>{{0, 3}}));
    }

    void pdfMeta_data() { names_data(); }
    void pdfMeta()
    {
        const QString in = longCopy(pdf);
        QVERIFY(!in.isEmpty());
        QVERIFY(media::setMeta(in, writes({{QStringLiteral("Title"), QStringLiteral("New Title")},
                                           {QStringLiteral("Author"), QStringLiteral("Ann Lee")}})));
        const QString info = output(PDFINFO(), {in});
        // The multiline option lets ^ and $ match at each line of pdfinfo's report, and " +" skips
        // the padding after the label.
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("^Title: +New Title$"),
                                                  QRegularExpression::MultilineOption)),
                 qPrintable(info));
        QVERIFY2(info.contains(QRegularExpression(QStringLiteral("^Author: +Ann Lee$"),
                                                  QRegularExpression::MultilineOption)),
                 qPrintable(info));
        // Rewriting the metadata must leave all three pages in place and in order.
        QCOMPARE(pdffix::pageIds(in), (QList<QPair<int, int>>{{0, 1}, {0, 2}, {0, 3}}));
        QCOMPARE(entries(QFileInfo(in).path()), QStringList{QFileInfo(in).fileName()});
    }

    // ---- files

    void fileSplit_data() { names_data(); }
    void fileSplit()
    {
        const QString src = dir.filePath(QStringLiteral("src/data%1.bin").arg(++cases));
        // 10993 bytes, so parts of 1000 make ten full ones and a last one of 993. The loop below
        // sets every byte, so the array can start uninitialized.
        QByteArray data(11 * 1000 - 7, Qt::Uninitialized);
        // i * 7 alone repeats every 256 bytes; i / 251 shifts the pattern as it goes on. The
        // eleven parts all start with different bytes (0, 91, 183 and so on), so parts joined in
        // the wrong order or twice cannot pass the final comparison.
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char(i * 7 + i / 251);
        QFile f(src);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(data) == data.size());
        // Flushes the data to disk; longCopy reads the file by its path.
        f.close();
        const QString in = longCopy(src);
        QVERIFY(!in.isEmpty());
        // The split makes and names the folder itself, after the whole input name with its
        // extension.
        const QString folder = misc::splitFileToNewFolder(in, outFolder(), 1000);
        QCOMPARE(QFileInfo(folder).fileName(), QFileInfo(in).fileName());
        // Eleven parts: ".bin.part01" to ".bin.part11" after the input's stem, cut by whole
        // characters: the extension stays.
        QStringList want, parts;
        // Numbers are padded to two digits, so that sorting by name is also sorting by number:
        // "part02" comes before "part10".
        for (int n = 1; n <= 11; ++n)
            want << fitted(pathStem(in), QStringLiteral(".bin.part%1").arg(n, 2, 10, QLatin1Char('0')));
        QCOMPARE(files(folder), want);
        for (const QString &part : want) {
            // The tail has 11 bytes and the stem is cut from 251 to 244 in both rows. The wide
            // stem loses exactly "éééa", so here even its names come out at the full 255.
            QCOMPARE(bytes(part), NAME_BYTES);
            parts << QDir(folder).filePath(part);
        }
        // Joined as the merge page names its result: the input's own 255-byte name, which the
        // split's folder holds; parts moved out of it still give a name ending in ".bin".
        const QString moved = dir.filePath(QStringLiteral("moved%1").arg(cases));
        QVERIFY(QDir().mkpath(moved));
        QVERIFY(QFile::copy(parts.first(), QDir(moved).filePath(want.first())));
        // Away from the split's folder only the part's own name is left to go by: 255 bytes less
        // the 7 of ".part01" give 248. The bytes cut from the stem cannot be recovered from it.
        QCOMPARE(misc::mergedName(QDir(moved).filePath(want.first())), fileStem(want.first()));
        QVERIFY(fileStem(want.first()).endsWith(QStringLiteral(".bin")));
        QCOMPARE(misc::mergedName(parts.first()), QFileInfo(in).fileName());
        const QString out = claimFileName(QDir(outFolder()).filePath(misc::mergedName(parts.first())));
        QCOMPARE(QFileInfo(out).fileName(), QFileInfo(in).fileName());
        QString placed;
        // The parts are passed in number order, and the joined file must match the source byte for
        // byte.
        QVERIFY(misc::mergeFile(parts, out, {}, TaskControl::none(), &placed));
        releaseName(out);
        QCOMPARE(placed, out);
        QVERIFY(bookfix::readAll(out) == data);
    }

    // ---- books (calibre takes seconds per run: one conversion and one edit per name)

    void bookConvert_data() { names_data(); }
    void bookConvert()
    {
        const QString in = longCopy(epub);
        QVERIFY(!in.isEmpty());
        const QString out = claimed(outFolder(), in, QStringLiteral(".txt"));
        // No fitted needed: the ".epub" stem has 250 bytes and ".txt" brings the name to 254.
        QCOMPARE(QFileInfo(out).fileName(), pathStem(in) + QStringLiteral(".txt"));
        QString placed;
        const bool ok = books::convertBook(in, out, TaskControl::none(), &placed);
        releaseName(out);
        QVERIFY(ok);
        QCOMPARE(placed, out);
        // Looks for the sentence alone, as the line breaks and headings around it are up to the
        // converter.
        QVERIFY(bookfix::readAll(out).contains("Roses grow by the long wall."));
    }

    void bookMeta_data() { names_data(); }
    void bookMeta()
    {
        const QString in = longCopy(epub);
        QVERIFY(!in.isEmpty());
        QVERIFY(books::setBookMeta(in, writes({{QStringLiteral("title"), QStringLiteral("Walled Garden")},
                                               {QStringLiteral("author"), QStringLiteral("Ann Lee")}})));
        const QString meta = QString::fromUtf8(bookfix::printMeta(in));
        QVERIFY2(meta.contains(QRegularExpression(QStringLiteral("^Title +: Walled Garden$"),
                                                  QRegularExpression::MultilineOption)),
                 qPrintable(meta));
        // No "$" at the end, unlike the title: calibre may print the author's sort name after the
        // name on the same line.
        QVERIFY2(meta.contains(QRegularExpression(QStringLiteral("^Author\\(s\\) +: Ann Lee"),
                                                  QRegularExpression::MultilineOption)),
                 qPrintable(meta));
        QCOMPARE(entries(QFileInfo(in).path()), QStringList{QFileInfo(in).fileName()});
    }
};

const QColor TestLongNames::teal(0, 128, 128);

// Provides main() with the application object. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestLongNames)
#include "test_longnames.moc"
