/*
 * Checks the conversion of picture lists to an animated GIF, from the typed option texts down to
 * the bytes of the result. Tests of the result run the real converter and read the GIF back
 * through a small block parser, ImageMagick's identify or Qt's reader; tests of arguments and
 * failures put a shell script in the converter's place, which leaves its arguments in args.txt.
 * They share one temporary folder and the global program paths, so args.txt is removed before its
 * absence is checked and the paths are reset after each test. The full disk case needs a process
 * of its own: the binary starts itself again in a child mode and compares the values the child
 * reports.
 */
#include "image_fixtures.h"

#include <QtTest>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/resource.h>

#include "core/leftovers.h"
#include "core/paths.h"
#include "core/taskcontrol.h"
#include "childrun.h"
#include "file_fixtures.h"
#include "logcapture.h"
#include "tools/images/imageGif.h"

namespace {

// What a GIF file holds: frames, their delays (1/100 s) and the loop count of its
// NETSCAPE2.0 block, repeats after the first play (-1 without one).
struct GifInfo
{
    bool valid = false;
    int frames = 0;
    QList<int> delays;
    int loops = -1;
    QSize size;
    QList<QRect> rects; // each frame's place on the canvas
};

// Walks the file block by block without decoding pixels. `valid` turns true only when the walk
// reaches the trailer byte, so a file that can't be opened, is cut short or holds an unknown block
// comes back invalid, with whatever was gathered until then.
GifInfo readGif(const QString &path)
{
    GifInfo info;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return info;
    const QByteArray d = f.readAll();
    // A read past the end gives -1 rather than touching memory outside the array, so the parser
    // may look ahead freely in a short file.
    const auto u8 = [&](qsizetype i) { return i < d.size() ? int(quint8(d[i])) : -1; };
    // GIF stores its 16-bit numbers low byte first: the bytes 2C 01 give 0x012C, 300.
    const auto u16 = [&](qsizetype i) { return u8(i) | u8(i + 1) << 8; };
    if (!d.startsWith("GIF89a") && !d.startsWith("GIF87a"))
        return info;
    info.size = QSize(u16(6), u16(8));
    // The 6-byte signature and the 7-byte screen descriptor come first. If the top bit of byte 10
    // is set, a global colour table follows; its low three bits n mean 2^(n+1) entries of 3 bytes,
    // so n = 7 skips 256 * 3 = 768 bytes.
    qsizetype i = 13;
    if (u8(10) & 0x80)
        i += 3 * (1 << ((u8(10) & 7) + 1));
    // Block data is a chain of chunks, each led by its length, and a zero length ends it. `at`
    // must point to a length byte; the result is the position after the zero. With a chain that is
    // cut short it lies past the end, which stops the outer loop with `valid` still false.
    const auto skipBlocks = [&](qsizetype at) {
        while (at < d.size() && u8(at) != 0)
            at += u8(at) + 1;
        return at + 1;
    };
    while (i < d.size()) {
        const int kind = u8(i);
        // 0x3B is the trailer. Whatever follows it is ignored.
        if (kind == 0x3B) {
            info.valid = true;
            break;
        }
        if (kind == 0x21) {
            const int label = u8(i + 1);
            // Graphic control extension: after the label come a length byte and a flags byte, so
            // the delay starts at i + 4. Delays are listed in file order and should match the
            // frames one to one.
            if (label == 0xF9)
                info.delays << u16(i + 4);
            // The 11-byte name starts after the length byte at i + 2 and ends at i + 13. A chunk
            // length and a sub-block id follow at i + 14 and i + 15, which puts the count at i +
            // 16.
            if (label == 0xFF && d.mid(i + 3, 11) == "NETSCAPE2.0")
                info.loops = u16(i + 16);
            i = skipBlocks(i + 2);
        } else if (kind == 0x2C) {
            // Image descriptor: four 16-bit numbers for the place, then a flags byte at i + 9 that
            // announces a local colour table in the same way as the global one.
            ++info.frames;
            info.rects << QRect(u16(i + 1), u16(i + 3), u16(i + 5), u16(i + 7));
            qsizetype at = i + 10;
            if (u8(i + 9) & 0x80)
                at += 3 * (1 << ((u8(i + 9) & 7) + 1));
            // The byte before the chunks is the LZW minimum code size. It isn't a chunk length,
            // hence the + 1.
            i = skipBlocks(at + 1);
        } else {
            break;
        }
    }
    return info;
}

// Hidden and system entries count too, so a temporary file left behind under a dot name makes the
// comparisons with an empty folder or a lone animation.gif fail. Sorting by name keeps the result
// stable.
QStringList folderEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Width, height, delay in milliseconds and loop count, as the texts a user types. The delay of 10
// ms becomes 1 in the GIF.
AnimationOption defaults()
{
    return {"64", "64", "10", "0"};
}

// Per frame "canvas width, canvas height, width, height, x, y, delay" as ImageMagick's
// identify reads the file.
QStringList identifyFrames(const QString &path)
{
    QProcess p;
    p.start("/usr/bin/identify", {"-format", "%W %H %w %h %X %Y %T\n", path});
    // A failure is returned as a single line of text in place of the frame lines, so the caller's
    // comparison fails and shows identify's own message.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {"identify failed: " + QString::fromUtf8(p.readAllStandardError())};
    return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The frames as Qt's GIF reader shows them (composed on the canvas).
QList<QImage> qtFrames(const QString &path)
{
    QList<QImage> frames;
    QImageReader reader(path, "gif");
    // The reader returns a null image after the last frame, but also when a frame can't be
    // decoded. Callers therefore compare the number of frames before they index the list.
    for (QImage frame = reader.read(); !frame.isNull(); frame = reader.read())
        frames << frame.convertToFormat(QImage::Format_ARGB32);
    return frames;
}

// Peak memory of this process so far.
long peakKiB()
{
    // Linux gives ru_maxrss in KiB. It is a high-water mark that never falls, so the difference of
    // two calls counts only growth beyond the earlier peak.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// JPEG compression and the GIF palette shift colours a little, so each channel may be off by up to
// 39: a red of 220 still passes for 255, one of 215 doesn't. The pixel must be fully opaque, so a
// transparent one never matches.
bool near(QRgb a, QColor b)
{
    return qAbs(qRed(a) - b.red()) < 40 && qAbs(qGreen(a) - b.green()) < 40 && qAbs(qBlue(a) - b.blue()) < 40
        && qAlpha(a) == 255;
}

} // namespace

// The child's side of fullDisk: --full-disk <tmpfs|rlimit> <outDir> <pictures...>.
int fullDiskChild(const QStringList &args)
{
    // args[0] is the program and args[1] the mode switch, so the mode is args[2], the output
    // folder args[3] and the pictures start at args[4]. The limit has to be in place before the
    // conversion starts.
    if (!childrun::fillDisk(args[2], args[3]))
        return 3;
    LogCapture log;
    const AnimationOption option{"600", "600", "100", "0"};
    const bool ok = images2animation(args.mid(4), args[3] + "/animation.gif", option, TaskControl::none());
    // The parent can't see this process's log or a private mount, so everything it checks is
    // handed over as named values. value(0) gives an empty string when no log line matches.
    childrun::say("result", ok ? "true" : "false");
    childrun::say("error", LogCapture::all().filter("Convert images to animation image: ").value(0));
    // Cuts off the level in front: "INFO - Images to gif return code: 1" becomes "Images to gif
    // return code: 1".
    childrun::say("code", LogCapture::all().filter("Images to gif return code: ").value(0).section(" - ", 1));
    childrun::say("entries", folderEntries(args[3]).join('|'));
    // A failed conversion is the expected outcome and is reported in "result"; the exit code only
    // says that the child got through its steps.
    return 0;
}

class TestImageGif : public QObject
{
    Q_OBJECT
private:
    // Holds inputs, stub programs, args.txt and output folders alike, and is deleted together with
    // the test object.
    QTemporaryDir tmp;
    // Paths of three 48 x 32 pictures made once in initTestCase and only read afterwards. One name
    // holds a space and one picture is a JPEG, so ordinary runs cover both.
    QString red, green, blue;

    // A stand-in converter that records its arguments, writes a GIF header to its last argument
    // when `write` is set, and exits with code.
    QString stub(int code, bool write)
    {
        // The name carries both parameters, so stubs of different behaviour don't overwrite each
        // other.
        const QString path = tmp.filePath(QString("magick-%1-%2").arg(code).arg(write));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return {};
        // Writes one argument per line, replacing the previous run's record. All stubs share
        // args.txt, so the file's existence tells whether any of them ran.
        QString script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + tmp.filePath("args.txt") + "'\n";
        // The empty loop over the positional parameters leaves the last one in `last`: the path
        // where the converter is expected to put its result.
        if (write)
            script += "for last; do :; done\nprintf 'GIF89a;' > \"$last\"\n";
        script += QString("exit %1\n").arg(code);
        f.write(script.toUtf8());
        // Must be closed before anyone runs it: Linux refuses to execute a file that is still open
        // for writing, and the buffered text has to reach the disk.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    QStringList recordedArgs()
    {
        QFile f(tmp.filePath("args.txt"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        // The record ends with a newline, so "a\nb\n" splits into "a", "b" and an empty piece.
        // Only that last piece is dropped; empty arguments in between stay visible.
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        if (!lines.isEmpty() && lines.last().isEmpty())
            lines.removeLast();
        return lines;
    }

    // Several tests and data rows use the same folder name, so what an earlier one left is deleted
    // first. Otherwise an old animation.gif would pass for a new result.
    QString freshFolder(const QString &name)
    {
        const QString dir = tmp.filePath(name);
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
        return dir;
    }

    // The file format follows from the name's extension. Returns an empty path if saving fails;
    // the folder "in pictures" must exist already, because save() creates none.
    QString picture(const QString &name, int width, int height, const QColor &colour)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = tmp.filePath("in pictures/" + name);
        return image.save(path) ? path : QString();
    }

    // Writes raw bytes under any name, for inputs whose content doesn't match their extension.
    // Returns an empty path if opening or writing fails.
    QString file(const QString &name, const QByteArray &data)
    {
        const QString path = tmp.filePath("in pictures/" + name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
            return {};
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(tmp.isValid());
        // Has to come before the first picture() call. The space in the folder's name puts one
        // into every input path made there.
        QVERIFY(QDir().mkpath(tmp.filePath("in pictures")));
        red = picture("red.png", 48, 32, Qt::red);
        green = picture("green one.png", 48, 32, Qt::green);
        blue = picture("blue.jpg", 48, 32, Qt::blue);
        QVERIFY(!red.isEmpty() && !green.isEmpty() && !blue.isEmpty());
    }

    // QtTest calls this after each data row, failed ones included, so a stub set by one test can't
    // stand in for the real converter in the next.
    void cleanup()
    {
        setProgramPath(Program::Magick, {});
        setProgramPath(Program::Rsvg, {});
    }

    // The real converter: frames in order, the delay in the GIF's hundredths, the loop as given.
    // The file's repeat count follows the first play: "-loop 3" plays three times, stored as two
    // repeats; 0 is forever.
    void realConverter_data()
    {
        // The typed delay is in milliseconds; `hundredths` and `loops` are what the file must
        // hold.
        QTest::addColumn<QString>("delay");
        QTest::addColumn<QString>("loop");
        QTest::addColumn<int>("hundredths");
        QTest::addColumn<int>("loops");
        QTest::newRow("defaults, forever") << "10" << "0" << 1 << 0;
        QTest::newRow("quarter second, three times") << "250" << "3" << 25 << 2;
        // 1234 ms are 123.4 hundredths, stored as 123.
        QTest::newRow("rounded to 10 ms") << "1234" << "0" << 123 << 0;
    }
    void realConverter()
    {
        QFETCH(QString, delay);
        QFETCH(QString, loop);
        QFETCH(int, hundredths);
        QFETCH(int, loops);
        const QString dir = freshFolder("out");
        AnimationOption option = defaults();
        option.delay = delay;
        option.loop = loop;
        LogCapture log;
        QVERIFY(images2animation({red, green, blue}, dir + "/animation.gif", option, TaskControl::none()));
        QCOMPARE(folderEntries(dir), QStringList{"animation.gif"});
        const GifInfo gif = readGif(dir + "/animation.gif");
        QVERIFY(gif.valid);
        QCOMPARE(gif.frames, 3);
        QCOMPARE(gif.delays, QList<int>(3, hundredths));
        QCOMPARE(gif.loops, loops);
        // Field 6, counted from 0, is the delay, the last of the seven that identify prints. This
        // confirms the parser's reading with a second program.
        for (const QString &frame : identifyFrames(dir + "/animation.gif"))
            QCOMPARE(frame.section(' ', 6), QString::number(hundredths));
        const QList<QImage> frames = qtFrames(dir + "/animation.gif");
        QCOMPARE(frames.size(), 3);
        // 48 x 32 fits the 64 x 64 canvas as 64 wide and about 43 high, so the point (32, 32) lies
        // well inside each picture. The three colours in turn prove the order.
        QVERIFY(near(frames[0].pixel(32, 32), Qt::red));
        QVERIFY(near(frames[1].pixel(32, 32), Qt::green));
        QVERIFY(near(frames[2].pixel(32, 32), Qt::blue));
        const QStringList lines = LogCapture::all();
        QVERIFY(lines.contains("INFO - Start images to gif."));
        QVERIFY(lines.contains("INFO - Images to gif return code: 0"));
        // The anchored pattern fixes the whole command. -loop carries the number as typed, while
        // the file holds one less, and the frames go by numbered names instead of the pictures'
        // own.
        QCOMPARE(lines.filter(QRegularExpression("^INFO - The full command: .*/magick -background none -dispose "
                                                 "background -delay " + QString::number(hundredths) + " -loop " + loop
                                                 + " .*/frame-00001.png .*/frame-00002.png .*/frame-00003.png "
                                                   ".*/animation.gif$"))
                     .size(),
                 1);
    }

    // Pictures of three sizes (smaller, taller, wider than the canvas) are scaled to fit the
    // typed size and centred on a transparent canvas of exactly that size.
    void sizes_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::newRow("64 x 64") << 64 << 64;
        QTest::newRow("120 x 40") << 120 << 40;
    }
    void sizes()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        const QString small = picture("small.png", 20, 10, Qt::red);
        const QString tall = picture("tall.jpg", 30, 300, Qt::green);
        const QString wide = picture("wide.png", 500, 100, Qt::blue);
        const QString dir = freshFolder("sized");
        AnimationOption option = defaults();
        option.width = QString::number(width);
        option.height = QString::number(height);
        QVERIFY(images2animation({small, tall, wide}, dir + "/animation.gif", option, TaskControl::none()));
        const QString gifPath = dir + "/animation.gif";
        const GifInfo gif = readGif(gifPath);
        QVERIFY(gif.valid);
        QCOMPARE(gif.size, QSize(width, height));
        // Each frame has to cover the whole canvas: a converter that stored only the changed part
        // would give smaller rectangles.
        QCOMPARE(gif.rects, QList<QRect>(3, QRect(0, 0, width, height)));
        // Both places of %1 take the width and both of %2 the height. The final 1 is the default
        // delay of 10 ms.
        const QString whole = QString("%1 %2 %1 %2 +0 +0 1").arg(width).arg(height);
        QCOMPARE(identifyFrames(gifPath), QStringList(3, whole));

        // Where each picture lands, as a reader composes the frames.
        const QList<QImage> frames = qtFrames(gifPath);
        QCOMPARE(frames.size(), 3);
        for (const QImage &frame : frames)
            QCOMPARE(frame.size(), QSize(width, height));
        // The expected size, worked out apart from the tested code. On 64 x 64, 30 x 300 gives 6 x
        // 64, 500 x 100 gives 64 x 12, and the small 20 x 10 is enlarged to 64 x 32.
        const auto fitted = [&](QSize size) { return size.scaled(width, height, Qt::KeepAspectRatio); };
        const QList<std::pair<QSize, QColor>> pictures{{{20, 10}, Qt::red}, {{30, 300}, Qt::green}, {{500, 100}, Qt::blue}};
        for (int i = 0; i < 3; ++i) {
            const QSize size = fitted(pictures[i].first);
            // Centred, rounding down: the 6 x 64 picture starts at column (64 - 6) / 2 = 29 and
            // takes columns 29 to 34.
            const QRect place(QPoint((width - size.width()) / 2, (height - size.height()) / 2), size);
            const QImage &frame = frames[i];
            QVERIFY2(near(frame.pixel(place.center()), pictures[i].second), qPrintable(QString::number(i)));
            // Inside the placed picture near its edges: its colour; outside it: transparent.
            QVERIFY(near(frame.pixel(place.left() + 1, place.center().y()), pictures[i].second));
            // QRect::right() and bottom() are the last column and row inside the rectangle, so - 1
            // steps inwards, one pixel clear of the blended edge.
            QVERIFY(near(frame.pixel(place.right() - 1, place.center().y()), pictures[i].second));
            QVERIFY(near(frame.pixel(place.center().x(), place.top() + 1), pictures[i].second));
            QVERIFY(near(frame.pixel(place.center().x(), place.bottom() - 1), pictures[i].second));
            // Checked only where a margin of at least two pixels exists. The sample lies two
            // pixels outside, so a one-pixel difference in rounding doesn't matter: for the 6 x 64
            // picture it is column 27.
            if (place.left() > 1)
                QCOMPARE(qAlpha(frame.pixel(place.left() - 2, place.center().y())), 0);
            if (place.top() > 1)
                QCOMPARE(qAlpha(frame.pixel(place.center().x(), place.top() - 2)), 0);
        }
    }

    // A photo stored sideways with an orientation tag becomes an upright frame.
    void orientation()
    {
        const QString path = picture("turned.jpg", 60, 30, Qt::blue); // tagged 6: shown as 30 x 60
        QProcess tag;
        // -n makes exiftool take 6 as the raw tag value, and -overwrite_original keeps it from
        // leaving a backup copy beside the picture.
        tag.start(EXIFTOOL(), {"-n", "-Orientation=6", "-overwrite_original", path});
        QVERIFY(tag.waitForFinished(60000) && tag.exitCode() == 0);
        // Makes sure the tag really is in the file and that Qt understands it, so a failure
        // further down points to the conversion.
        QCOMPARE(QImageReader(path).transformation(), QImageIOHandler::TransformationRotate90);
        const QString dir = freshFolder("turned");
        QVERIFY(images2animation({path}, dir + "/animation.gif", defaults(), TaskControl::none()));
        const QList<QImage> frames = qtFrames(dir + "/animation.gif");
        QCOMPARE(frames.size(), 1);
        // Upright: 32 x 64 in the middle, clear at the left and right.
        QVERIFY(near(frames[0].pixel(32, 2), Qt::blue));
        // Left sideways, the picture would be 64 x 32 in rows 16 to 47: rows 2 and 61 would be
        // clear and columns 4 and 59 blue. The four samples tell the two cases apart.
        QVERIFY(near(frames[0].pixel(32, 61), Qt::blue));
        QCOMPARE(qAlpha(frames[0].pixel(4, 32)), 0);
        QCOMPARE(qAlpha(frames[0].pixel(59, 32)), 0);
    }

    // Names the converter would read as patterns reach it as the pictures they name; "%" in the
    // output folder's name too.
    void patternNames()
    {
        const QStringList names{"photo [1].jpg", "what?.png", "all*.png", "set {a,b}.png", "100%d.png", "[x].png"};
        QStringList paths;
        // Steps of 60 degrees in hue give six clearly different colours, so a picture that is
        // missing, doubled or out of order shows up in the last loop.
        for (int i = 0; i < names.size(); ++i)
            paths << picture(names[i], 40, 40, QColor::fromHsv(i * 60, 255, 255));
        QVERIFY(!paths.contains(QString()));
        const QString dir = freshFolder("100%d [1] done");
        // This is the name the output folder would get if "%d" were replaced by the number 0. It
        // exists so that a result written there by mistake would be found, and it must stay empty.
        freshFolder("1000 [1] done");
        QVERIFY(images2animation(paths, dir + "/animation.gif", defaults(), TaskControl::none()));
        QCOMPARE(folderEntries(dir), QStringList{"animation.gif"});
        QCOMPARE(folderEntries(tmp.filePath("1000 [1] done")), QStringList());
        const QList<QImage> frames = qtFrames(dir + "/animation.gif");
        QCOMPARE(frames.size(), names.size());
        for (int i = 0; i < names.size(); ++i)
            QVERIFY2(near(frames[i].pixel(32, 32), QColor::fromHsv(i * 60, 255, 255)), qPrintable(names[i]));
    }

    // An SVG with text is rendered at the canvas size: its background and its text show.
    void svgWithText()
    {
        const QString svg = file("text.svg",
                                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" height=\"15\" viewBox=\"0 0 120 60\">"
                                 "<rect width=\"120\" height=\"60\" fill=\"yellow\"/>"
                                 "<text x=\"5\" y=\"50\" font-family=\"sans-serif\" font-size=\"50\" fill=\"blue\">Hi</text>"
                                 "</svg>");
        const QString dir = freshFolder("svg");
        AnimationOption option = defaults();
        // The viewBox of 120 x 60 is drawn at twice its scale, while the SVG's own size is only 30
        // x 15. The canvas has the same 2:1 shape, so the yellow background can fill it without
        // margins.
        option.width = "240";
        option.height = "120";
        LogCapture log;
        QVERIFY2(images2animation({svg, red}, dir + "/animation.gif", option, TaskControl::none()),
                 qPrintable(LogCapture::all().join('\n')));
        const QList<QImage> frames = qtFrames(dir + "/animation.gif");
        QCOMPARE(frames.size(), 2);
        const QImage &frame = frames[0];
        QCOMPARE(frame.size(), QSize(240, 120));
        int yellow = 0, text = 0;
        for (int y = 0; y < frame.height(); ++y)
            for (int x = 0; x < frame.width(); ++x) {
                // near() adds 1 or 0. Blended pixels at the letters' edges may count for neither
                // colour, so both limits below leave room.
                yellow += near(frame.pixel(x, y), Qt::yellow);
                text += near(frame.pixel(x, y), Qt::blue);
            }
        // More than 14400 of the 28800 pixels.
        QVERIFY2(yellow > 240 * 120 / 2, qPrintable(QString::number(yellow)));
        QVERIFY2(text > 500, qPrintable(QString::number(text))); // "Hi" at 100 px high
    }

    // The argument list: settings, then the frames in order from the work folder, then the
    // result; the converter sees none of the pictures' own names.
    void arguments()
    {
        setProgramPath(Program::Magick, stub(0, true));
        const QString dir = freshFolder("out");
        AnimationOption option = defaults();
        option.delay = "40";
        QVERIFY(images2animation({green, red}, dir + "/animation.gif", option, TaskControl::none()));
        const QStringList args = recordedArgs();
        // Eight arguments for the settings, two frames and the result.
        QCOMPARE(args.size(), 11);
        // ImageMagick applies such settings to the images read after them, so they must stand
        // before the frames. The typed 40 ms arrive as 4.
        QCOMPARE(args.mid(0, 8), (QStringList{"-background", "none", "-dispose", "background", "-delay", "4",
                                              "-loop", "0"}));
        const QString work = QFileInfo(args[8]).path();
        QVERIFY2(work.startsWith(runFolder() + "/gif-"), qPrintable(work));
        // The result's path also lies in the work folder. The stub writes there, so animation.gif
        // in the output folder, checked next, shows that the run brought it over itself.
        QCOMPARE(args.mid(8), (QStringList{work + "/frame-00001.png", work + "/frame-00002.png", work + "/animation.gif"}));
        QCOMPARE(folderEntries(dir), QStringList{"animation.gif"});
        QVERIFY(!QFileInfo::exists(work)); // the work folder goes
        // Called directly with width 64, height 32, delay 7 and loop 2. The size doesn't appear
        // among the arguments; only delay and loop do.
        QCOMPARE(animationArguments({"/w/f1.png"}, "/w/o.gif", {64, 32, 7, 2}),
                 (QStringList{"-background", "none", "-dispose", "background", "-delay", "7", "-loop", "2", "/w/f1.png",
                              "/w/o.gif"}));
    }

    // The typed texts in the GIF's units; what it cannot hold is refused.
    void plans_data()
    {
        QTest::addColumn<QStringList>("texts"); // width, height, delay, loop
        QTest::addColumn<QList<int>>("plan");   // empty: refused
        QTest::addColumn<QString>("problem");
        QTest::newRow("defaults") << QStringList{"64", "64", "10", "0"} << QList<int>{64, 64, 1, 0} << "";
        // Spaces around the numbers are accepted in all four fields.
        QTest::newRow("trimmed") << QStringList{" 64", "32 ", " 100 ", " 3 "} << QList<int>{64, 32, 10, 3} << "";
        QTest::newRow("delay 0") << QStringList{"1", "1", "0", "0"} << QList<int>{1, 1, 0, 0} << "";
        QTest::newRow("delay 4 ms rounds to 0") << QStringList{"1", "1", "4", "0"} << QList<int>{1, 1, 0, 0} << "";
        // 15 ms are 1.5 hundredths and become 2, while the 12.5 ms of the next row are 1.25 and
        // become 1. Fractions of a millisecond are allowed.
        QTest::newRow("delay 15 ms rounds up") << QStringList{"1", "1", "15", "0"} << QList<int>{1, 1, 2, 0} << "";
        QTest::newRow("delay 12.5 ms") << QStringList{"1", "1", "12.5", "0"} << QList<int>{1, 1, 1, 0} << "";
        // Every limit at once: 655350 ms are 65535 hundredths, the most 16 bits hold, and 16384 x
        // 4096 is exactly 67108864 pixels.
        QTest::newRow("largest") << QStringList{"16384", "4096", "655350", "65535"}
                                 << QList<int>{16384, 4096, 65535, 65535} << "";
        // 65535.5 hundredths would round to 65536, one more than 16 bits hold.
        QTest::newRow("delay too long") << QStringList{"64", "64", "655355", "0"} << QList<int>{}
                                        << "the delay must be a number of milliseconds from 0 to 655350 (delay 655355)";
        QTest::newRow("negative delay") << QStringList{"64", "64", "-5", "0"} << QList<int>{} << "(delay -5)";
        QTest::newRow("empty delay") << QStringList{"64", "64", "", "0"} << QList<int>{} << "(delay )";
        // Exponents are refused, although 1e3 would be a valid number elsewhere.
        QTest::newRow("letters in delay") << QStringList{"64", "64", "1e3", "0"} << QList<int>{} << "(delay 1e3)";
        QTest::newRow("negative loop") << QStringList{"64", "64", "10", "-1"} << QList<int>{}
                                       << "the loop count must be a whole number from 0 to 65535 (loop -1)";
        QTest::newRow("loop too large") << QStringList{"64", "64", "10", "65536"} << QList<int>{} << "(loop 65536)";
        QTest::newRow("letters in loop") << QStringList{"64", "64", "10", "abc"} << QList<int>{} << "(loop abc)";
        QTest::newRow("empty width") << QStringList{"", "64", "10", "0"} << QList<int>{}
                                     << "the size must be whole pixels from 1 to 16384 a side and 67108864 in all "
                                        "(width , height 64)";
        QTest::newRow("width 0") << QStringList{"0", "64", "10", "0"} << QList<int>{} << "(width 0, height 64)";
        QTest::newRow("side too large") << QStringList{"99999", "64", "10", "0"} << QList<int>{} << "(width 99999,";
        // Each side is allowed, but together they make 268435456 pixels, four times the total
        // limit.
        QTest::newRow("too many pixels") << QStringList{"16384", "16384", "10", "0"} << QList<int>{} << "(width 16384,";
    }
    void plans()
    {
        QFETCH(QStringList, texts);
        QFETCH(QList<int>, plan);
        QFETCH(QString, problem);
        QString why;
        const std::optional<AnimationPlan> made = animationPlan({texts[0], texts[1], texts[2], texts[3]}, &why);
        // An empty expected plan stands for a refusal; then the message must name the rule or the
        // value at fault.
        QCOMPARE(made.has_value(), !plan.isEmpty());
        if (made)
            QCOMPARE((QList<int>{made->width, made->height, made->delay, made->loop}), plan);
        else
            QVERIFY2(why.contains(problem), qPrintable(why));
    }

    // Failures leave nothing in the output folder and log the reason.
    void failures_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("writes");
        QTest::addColumn<QString>("delay");
        QTest::addColumn<bool>("runs");
        QTest::addColumn<QString>("logged");
        // The stub does write a file here. The exit code alone must be enough to keep it out of
        // the output folder.
        QTest::newRow("exit code 1") << 1 << true << "10" << true << "Images to gif return code: 1";
        QTest::newRow("exit 0, no output") << 0 << false << "10" << true << "the converter wrote no GIF";
        // The stub would succeed, so `runs` = false proves that the option is refused before the
        // converter starts.
        QTest::newRow("negative delay") << 0 << true << "-5" << false << "the delay must be";
        // The code -1 is no exit code: it makes the test set a path where no program exists.
        QTest::newRow("no converter") << -1 << false << "10" << false << "Convert images to animation image: failed to start";
    }
    void failures()
    {
        QFETCH(int, code);
        QFETCH(bool, writes);
        QFETCH(QString, delay);
        QFETCH(bool, runs);
        QFETCH(QString, logged);
        // A record from an earlier row would look as if the converter had run in this one.
        QFile::remove(tmp.filePath("args.txt"));
        setProgramPath(Program::Magick, code < 0 ? tmp.filePath("no-such-program") : stub(code, writes));
        const QString dir = freshFolder("out");
        AnimationOption option = defaults();
        option.delay = delay;
        LogCapture log;
        QVERIFY(!images2animation({red, blue}, dir + "/animation.gif", option, TaskControl::none()));
        QCOMPARE(folderEntries(dir), QStringList());
        QCOMPARE(QFileInfo::exists(tmp.filePath("args.txt")), runs);
        QVERIFY2(!LogCapture::all().filter(logged).isEmpty(), qPrintable(LogCapture::all().join('\n')));
    }

    // Inputs that are not pictures fail the run before the converter runs, with the path and the
    // reason; nothing is left.
    void badInputs_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("reason");
        // Encoded in memory so that the row below can take the first half of its bytes. The inner
        // block ends the buffer's life before the array is used.
        QByteArray jpeg;
        {
            QImage image(64, 64, QImage::Format_RGB32);
            image.fill(Qt::magenta);
            QBuffer buffer(&jpeg);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "JPEG");
        }
        QTest::newRow("text named .jpg") << "notes.jpg" << QByteArray("Not a picture at all.\n") << "";
        QTest::newRow("empty .png") << "empty.png" << QByteArray() << "";
        QTest::newRow("JPEG cut at half") << "half.jpg" << jpeg.left(jpeg.size() / 2) << "";
        QTest::newRow("SVG that is not SVG") << "broken.svg" << QByteArray("<svg") << "the SVG renderer failed";
        // The header announces 3.6 billion pixels, which would need some 14 GB at 4 bytes each,
        // though both sides are within the quoted 131072. Together with the memory check in the
        // test, this row shows that the refusal comes before any decoding.
        QTest::newRow("picture bomb") << "bomb.png" << imgfix::headerOnlyPng(60000, 60000)
                                      << "Picture too large (60000 x 60000 pixels; at most 131072 a side";
    }
    void badInputs()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, data);
        QFETCH(QString, reason);
        const QString bad = file(name, data);
        QVERIFY(!bad.isEmpty());
        QFile::remove(tmp.filePath("args.txt"));
        // A converter that would succeed: if a bad input got through, args.txt and a result would
        // give it away.
        setProgramPath(Program::Magick, stub(0, true));
        const QString dir = freshFolder("out");
        LogCapture log;
        const long peakBefore = peakKiB();
        QVERIFY(!images2animation({red, bad}, dir + "/animation.gif", defaults(), TaskControl::none()));
        // At most 200 MiB of growth, as the counter is in KiB.
        QVERIFY2(peakKiB() - peakBefore < 200 * 1024, qPrintable(QString::number(peakKiB() - peakBefore)));
        QCOMPARE(folderEntries(dir), QStringList());
        QVERIFY(!QFileInfo::exists(tmp.filePath("args.txt")));
        const QStringList lines = LogCapture::all().filter("ERROR - Convert images to animation image: ");
        // Exactly one error line, which names the bad picture and not the good one listed before
        // it.
        QVERIFY2(lines.size() == 1 && lines.first().contains(bad) && lines.first().contains(reason),
                 qPrintable(LogCapture::all().join('\n')));
    }

    // Damaged pictures (cut short, or a scan of random bytes) fail the run with the path and
    // the decoder's reason before the converter runs; nothing is left. The whole pictures they
    // come from pass.
    void damagedPictures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("reason"); // a pattern; empty: the picture is whole
        QTest::newRow("whole JPEG") << "whole.jpg" << "";
        QTest::newRow("whole PNG") << "whole.png" << "";
        for (const int percent : {10, 50, 99}) {
            // The reasons are patterns with alternatives, because the decoder's wording depends on
            // where the data stops.
            QTest::addRow("JPEG cut at %d %%", percent) << QString("cut%1.jpg").arg(percent)
                                                        << "Premature end of (input|JPEG) file";
            QTest::addRow("PNG cut at %d %%", percent) << QString("cut%1.png").arg(percent)
                                                       << "read error|not enough data|truncated";
        }
        QTest::newRow("JPEG scan of random bytes") << "scrambled.jpg" << "Corrupt JPEG data";
    }
    void damagedPictures()
    {
        // This local name hides the helper file() for the rest of the test.
        QFETCH(QString, file);
        QFETCH(QString, reason);
        const QString path = imgfix::damagedPicture(tmp.filePath("damaged"), file);
        QVERIFY(!path.isEmpty());
        QFile::remove(tmp.filePath("args.txt"));
        const QString dir = freshFolder("out");
        LogCapture log;
        // The real converter stays in place here, since the rows with whole pictures need a
        // finished GIF.
        const bool ok = images2animation({red, path}, dir + "/animation.gif", defaults(), TaskControl::none());
        if (reason.isEmpty()) {
            QVERIFY2(ok, qPrintable(LogCapture::all().join('\n')));
            QCOMPARE(folderEntries(dir), QStringList{"animation.gif"});
            QCOMPARE(readGif(dir + "/animation.gif").frames, 2);
            // The noise fills the canvas's middle row from edge to edge: no transparent part.
            const QImage frame = qtFrames(dir + "/animation.gif").value(1);
            for (int x = 0; x < frame.width(); ++x)
                QCOMPARE(qAlpha(frame.pixel(x, 32)), 255);
            return;
        }
        // Several times: a lost decoder error would show only now and then.
        for (int i = 0; i < 3; ++i) {
            // Round 0 judges the run made above; rounds 1 and 2 convert again. That makes three
            // runs and so the three error lines counted below.
            if (i > 0)
                QVERIFY(!images2animation({red, path}, dir + "/animation.gif", defaults(), TaskControl::none()));
            else
                QVERIFY(!ok);
            QCOMPARE(folderEntries(dir), QStringList());
        }
        const QStringList lines = LogCapture::all().filter("ERROR - Convert images to animation image: ");
        QCOMPARE(lines.size(), 3);
        for (const QString &line : lines)
            QVERIFY2(line.contains(path) && line.contains(QRegularExpression(reason)), qPrintable(line));
        QVERIFY(LogCapture::all().filter("The full command: ").isEmpty()); // the converter never ran
    }

    // What is not a regular file is refused at once, before any reader or child program opens
    // it (a pipe would keep a reader waiting for a writer).
    void notFiles_data()
    {
        QTest::addColumn<QString>("kind"); // fifo, device, folder, missing
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("named pipe") << "fifo" << "pipe.png" << "Not a regular file (a named pipe)";
        QTest::newRow("named pipe called .svg") << "fifo" << "pipe.svg" << "Not a regular file (a named pipe)";
        QTest::newRow("link to a device") << "device" << "zero.jpg" << "Not a regular file (a device)";
        QTest::newRow("folder") << "folder" << "folder.png" << "Is a directory";
        QTest::newRow("missing") << "missing" << "gone.png" << "No such file or directory";
    }
    void notFiles()
    {
        QFETCH(QString, kind);
        QFETCH(QString, name);
        QFETCH(QString, reason);
        const QString path = tmp.filePath("odd/" + name);
        // Clears the previous row's pipe, link or folder, so each path is made anew and the
        // "missing" one really is missing.
        QDir(tmp.filePath("odd")).removeRecursively();
        QVERIFY(QDir().mkpath(tmp.filePath("odd")));
        QVERIFY(fixtures::makeNotAFile(kind, path));
        QFile::remove(tmp.filePath("args.txt"));
        // Both stubs write to the same args.txt, so one check of that file covers the converter
        // and the SVG renderer.
        setProgramPath(Program::Magick, stub(0, true));
        setProgramPath(Program::Rsvg, stub(0, false));
        const QString dir = freshFolder("out");
        LogCapture log;
        QVERIFY(!images2animation({red, path}, dir + "/animation.gif", defaults(), TaskControl::none()));
        QCOMPARE(folderEntries(dir), QStringList());
        QVERIFY(!QFileInfo::exists(tmp.filePath("args.txt"))); // neither program ran
        // contains() on a list compares whole lines, so the message must match exactly, path
        // included.
        QVERIFY2(LogCapture::all().contains("ERROR - Convert images to animation image: " + reason + ": " + path),
                 qPrintable(LogCapture::all().join('\n')));
    }

    // A full disk under the result: the converter's failed write fails the run with the system's
    // reason and the result's name, and nothing is left (a private tmpfs of 1 MiB, or a 1 MiB
    // limit on every file the run writes).
    void fullDisk_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("reason");
        QTest::newRow("tmpfs") << "tmpfs" << "No space left on device";
        QTest::newRow("file size limit") << "rlimit" << "File too large";
    }
    void fullDisk()
    {
        QFETCH(QString, mode);
        QFETCH(QString, reason);
        // Noise: frames of 600 x 600 that no GIF compresses, over 1 MiB together, each PNG under.
        QStringList noise;
        // One byte per pixel makes 360000 bytes a frame and 1440000 for all four, above the
        // 1048576 of the limit. Each single frame stays below it, so under the file size limit the
        // work files can still be written and only the GIF fails.
        for (int i = 0; i < 4; ++i) {
            const QString path = tmp.filePath(QString("in pictures/noise-%1.png").arg(i));
            // The second row uses the same pictures again.
            if (!QFileInfo::exists(path)) {
                QImage image(600, 600, QImage::Format_Grayscale8);
                // The seed i * 1000 + y differs for each row of each picture, as y stays below
                // 600, and gives the same noise on each run. QImage aligns its rows to 4 bytes, so
                // 600 pixels can be filled as 150 whole 32-bit numbers.
                for (int y = 0; y < image.height(); ++y)
                    QRandomGenerator(quint32(i * 1000 + y)).fillRange(reinterpret_cast<quint32 *>(image.scanLine(y)),
                                                                     image.width() / 4);
                QVERIFY(image.save(path));
            }
            noise << path;
        }
        const QString target = freshFolder("full-" + mode);
        // A mount or a file size limit would hit the test process too, with its log and later
        // tests, so the run happens in a child. The order of arguments must match what
        // fullDiskChild reads.
        const childrun::Child child(QStringList{"--full-disk", mode, target} + noise);
        if (child.value("error") == "no mount")
            QSKIP("no private mounts here");
        QCOMPARE(child.value("result"), QString("false"));
        QCOMPARE(child.value("error"),
                 "ERROR - Convert images to animation image: " + reason + ": " + target + "/animation.gif");
        QCOMPARE(child.value("code"), QString("Images to gif return code: 1"));
        // The child's own view, taken while the small disk is still mounted. The next line looks
        // from outside the private mount, where the folder must be empty as well.
        QCOMPARE(child.value("entries"), QString());
        QCOMPARE(folderEntries(target), QStringList());
    }

    // Without its SVG renderer an SVG fails the run with the reason.
    void noSvgRenderer()
    {
        // The converter is left alone, so the failure can only come from the renderer that doesn't
        // start.
        setProgramPath(Program::Rsvg, tmp.filePath("no-such-renderer"));
        const QString svg = file("plain.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"8\" height=\"8\"/>");
        const QString dir = freshFolder("out");
        LogCapture log;
        QVERIFY(!images2animation({svg}, dir + "/animation.gif", defaults(), TaskControl::none()));
        QCOMPARE(folderEntries(dir), QStringList());
        QVERIFY2(!LogCapture::all().filter(svg + ": the SVG renderer failed: failed to start").isEmpty(),
                 qPrintable(LogCapture::all().join('\n')));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The child mode must be caught before QtTest sees the arguments, as it would reject the
    // unknown option. The application object comes first because app.arguments() needs it.
    if (argc > 1 && QByteArray(argv[1]) == "--full-disk")
        return fullDiskChild(app.arguments());
    TestImageGif test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_imageGif.moc"
