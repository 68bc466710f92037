// Contact sheets: offsets, the sheet's layout within ImageMagick's limits, the montage command,
// real sheets, and failures that leave no sheet and no temporary folder.
#include "childrun.h"
#include "logcapture.h"
#include "video_fixtures.h"

#include "tools/media/contactSheet.h"

#include <QImageReader>
#include <QProcess>
#include <QSet>
#include <QtTest>

using namespace media;
using namespace videofx;

namespace {

// Each value comes from its index, not from adding up the interval, so rounding errors don't build
// up along the list. The result is rounded to milliseconds: steps(25, 4.02) ends at 24 * 4.02 =
// 96.48.
QList<double> steps(qint64 count, double interval)
{
    QList<double> out;
    for (qint64 i = 0; i < count; ++i)
        out << std::round(i * interval * 1000) / 1000;
    return out;
}

// The child's side of fullDisk: --full-disk <video> <folder>. A sheet of the video is made in
// the folder, on a full 1 MiB file system of the child's own.
int fullDiskChild(const QStringList &args)
{
    // The flag itself is at index 1, so the video is argument 2 and the folder argument 3, in the
    // order in which fullDisk() passes them.
    const QString folder = args.at(3);
    if (!childrun::fillDisk(QStringLiteral("tmpfs"), folder))
        return 3;
    // The file system has to be mounted before it is filled, or the filler would land on the real
    // disk. Codes 3 and 4 tell a failed mount from a failed filling.
    if (!childrun::fillUp(folder))
        return 4;
    LogCapture log;
    // A failed sheet is the expected outcome here, so it doesn't change the exit code. It travels
    // to the parent as the value "result", and a non-zero exit stays reserved for a setup that
    // didn't work.
    const bool ok = genVideoThumbnail(args.at(2), folder + QStringLiteral("/clip.jpg"), QStringLiteral("24"));
    childrun::say(QStringLiteral("result"), ok ? QStringLiteral("true") : QStringLiteral("false"));
    childrun::say(QStringLiteral("error"), LogCapture::all().filter(QStringLiteral("ERROR - ")).join(QStringLiteral(" | ")));
    // The listing is taken by the child because the mount is its own: the parent would look at the
    // folder underneath and miss the filler.
    childrun::say(QStringLiteral("entries"), entries(folder).join(QLatin1Char('|')));
    return 0;
}

} // namespace

// The clip is made once and shared by the tests, which read it and write their sheets into folders
// of their own from outputs. A test that changed the clip would disturb those after it.
class TestContactSheet : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString clip; // 160x120, exactly 24 s at 5 frames a second
    // Members are initialised in the order of declaration, so dir has to stay above outputs, which
    // is built from it.
    Folders outputs{dir};

private slots:
    void initTestCase();
    void cleanup();
    void offsets_data();
    void offsets();
    void offsetLogs();
    void labels_data();
    void labels();
    void sheetLayout_data();
    void sheetLayout();
    void montageCommand();
    void fiveByFiveSheet();
    void grabsPastTheEndAreLeftOut();
    void shortClipFramesDiffer();
    void failuresLeaveNothing_data();
    void failuresLeaveNothing();
    void fullDisk();
    void magickWrapperIgnoresPath();
};

// Qt Test runs this once before the first test. The clip's name holds a blank and a %d, which
// ffmpeg's image output reads as a frame number, so the tests that use this path also show that it
// is taken literally.
void TestContactSheet::initTestCase()
{
    QVERIFY(dir.isValid());
    clip = dir.filePath(QStringLiteral("clip 100%d.mp4"));
    QVERIFY(makeClip(clip, Clip().length(24).frame(QStringLiteral("160x120")).fps(5)));
    // The expected offsets and labels rest on this exact length: 24 s over 25 cells gives steps of
    // 0.96 s. A clip that came out shorter or longer would break them in ways that are harder to
    // read than this check.
    QCOMPARE(probeJson(clip)["format"]["duration"].get<std::string>(), std::string("24.000000"));
}

// Qt Test calls this after each test function and each data row, so something left behind is
// reported against the row that left it.
void TestContactSheet::cleanup()
{
    QCOMPARE(leftovers(dir.path()), QStringList());
}

// The step is the duration divided by rows times columns, and the first offset is 0: 100.5 s over
// 25 cells gives 4.02 s. The end of the video is not an offset itself, so 1x2 over 100 s gives 0
// and 50.
void TestContactSheet::offsets_data()
{
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QString>("duration");
    QTest::addColumn<QList<double>>("expected");
    QTest::newRow("5x5 over 100.5 s") << "5" << "5" << "100.5" << steps(25, 4.02);
    QTest::newRow("blanks around numbers") << " 5" << "5 " << " 100.5 " << steps(25, 4.02);
    QTest::newRow("1x2 over 100 s") << "1" << "2" << "100" << QList<double>{0, 50};
    QTest::newRow("5x5 over 24 s") << "5" << "5" << "24.000000" << steps(25, 0.96);
    QTest::newRow("10x10 over 20 s") << "10" << "10" << "20" << steps(100, 0.2);
    // A third of a second has no finite decimal form. The offsets are rounded to milliseconds, not
    // cut: 0.6667 becomes 0.667.
    QTest::newRow("3x1 over 1 s") << "3" << "1" << "1" << QList<double>{0, 0.333, 0.667};
    // A duration of zero is accepted and gives 25 equal offsets, unlike the bad sizes and texts
    // below, which are answered with an empty list.
    QTest::newRow("duration 0") << "5" << "5" << "0" << QList<double>(25, 0);
    QTest::newRow("one cell") << "1" << "1" << "100" << QList<double>{};
    QTest::newRow("no cells") << "0" << "5" << "100" << QList<double>{};
    QTest::newRow("empty field") << "" << "5" << "100" << QList<double>{};
    QTest::newRow("not a whole number") << "2.5" << "2" << "100" << QList<double>{};
    QTest::newRow("duration not a number") << "2" << "2" << "N/A" << QList<double>{};
    // 99999 * 99999 is 9999800001, more than 32 bits hold. The size has to be refused before a
    // list of that length is built.
    QTest::newRow("more frames than a sheet holds") << "99999" << "99999" << "100" << QList<double>{};
}

void TestContactSheet::offsets()
{
    QFETCH(QString, rows);
    QFETCH(QString, columns);
    QFETCH(QString, duration);
    QFETCH(QList<double>, expected);
    QCOMPARE(getOffsets({rows, columns}, duration), expected);
}

// The spacing of the offsets decides how many decimals the labels show: none at 4.02 s, one at
// 0.96 s, two at 0.05 s and at most three. Digits beyond that are cut, not rounded, so 2.88 s is
// labelled 2.8.
void TestContactSheet::labels_data()
{
    QTest::addColumn<QList<double>>("offsets");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("seconds apart") << steps(4, 4.02) << QStringList{"0:0:0", "0:0:4", "0:0:8", "0:0:12"};
    // 3725.5 s is 1 h, 2 min and 5.5 s. The parts are not padded with zeros, and the half second
    // is dropped because the offsets are 1.5 s apart.
    QTest::newRow("an hour in") << QList<double>{3725.5, 3727} << QStringList{"1:2:5", "1:2:7"};
    QTest::newRow("tenths") << steps(4, 0.96) << QStringList{"0:0:0.0", "0:0:0.9", "0:0:1.9", "0:0:2.8"};
    // The last value has to carry into the minutes and still keep the decimal that its neighbours
    // have.
    QTest::newRow("fifths") << QList<double>{59.6, 59.8, 60} << QStringList{"0:0:59.6", "0:0:59.8", "0:1:0.0"};
    QTest::newRow("thirds of a second") << QList<double>{0, 0.333, 0.667}
                                        << QStringList{"0:0:0.0", "0:0:0.3", "0:0:0.6"};
    QTest::newRow("hundredths") << QList<double>{1, 1.05, 1.1} << QStringList{"0:0:1.00", "0:0:1.05", "0:0:1.10"};
    // Offsets a tenth of a millisecond apart would need a fourth decimal. The labels stop at
    // three, so here two different offsets share one label.
    QTest::newRow("milliseconds at most") << QList<double>{0, 0.0001} << QStringList{"0:0:0.000", "0:0:0.000"};
    // Equal offsets, as a duration of 0 gives them, have no spacing to tell apart and get whole
    // seconds.
    QTest::newRow("all at 0") << QList<double>(3, 0) << QStringList(3, "0:0:0");
}

void TestContactSheet::labels()
{
    QFETCH(QList<double>, offsets);
    QFETCH(QStringList, labels);
    QCOMPARE(frameLabels(offsets), labels);
}

void TestContactSheet::offsetLogs()
{
    LogCapture log;
    getOffsets({"1", "1"}, "100");
    getOffsets({"0", "5"}, "100");
    // Both calls give an empty list, but 1x1 logs an error and 0x5 is silent. Comparing the whole
    // log proves both, since a line from the second call would make the list longer.
    QCOMPARE(LogCapture::all(), QStringList{"ERROR - Invalid thumbnail size: ('1', '1'), error: integer division "
                                            "or modulo by zero"});
    QCOMPARE(timeText(3725), QStringLiteral("1:2:5"));
    QCOMPARE(timeText(65), QStringLiteral("0:1:5"));
}

// A cell is the frame plus 10 pixels each way and 40 more in height for the label, and the title
// adds 82 on top. Seven frames of 64x64 stand in 2 rows of 4: 4 * 74 = 296 wide and 2 * 114 + 82 =
// 310 high.
void TestContactSheet::sheetLayout_data()
{
    QTest::addColumn<int>("frames");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QSize>("sheet");
    QTest::addColumn<QSize>("fitted");
    // montage's default grid: floor(sqrt(n)) rows.
    QTest::newRow("one") << 1 << QSize(320, 240) << QSize(330, 372) << QSize(320, 240);
    QTest::newRow("three in a row") << 3 << QSize(64, 64) << QSize(222, 196) << QSize(64, 64);
    QTest::newRow("seven") << 7 << QSize(64, 64) << QSize(296, 310) << QSize(64, 64);
    QTest::newRow("5x5 1080p fits") << 25 << QSize(1920, 1080) << QSize(9650, 5732) << QSize(1920, 1080);
    // Unscaled, the sheet would be 15440 wide, less than the 15999 that the last row ends up with,
    // so it is the area that forces the scaling. The height follows the width: 1189 * 1080 / 1920
    // is 668.8, rounded to 669.
    QTest::newRow("8x8 1080p is scaled") << 64 << QSize(1920, 1080) << QSize(15440, 9122) << QSize(1189, 669);
    // Here the side is the limit: three cells of 5323 + 10 make 15999 pixels. The frame's height
    // shrinks in proportion, from 100 to 66.5, rounded to 67.
    QTest::newRow("too wide") << 3 << QSize(8000, 100) << QSize(24030, 232) << QSize(5323, 67);
}

void TestContactSheet::sheetLayout()
{
    QFETCH(int, frames);
    QFETCH(QSize, frame);
    QFETCH(QSize, sheet);
    QFETCH(QSize, fitted);
    QCOMPARE(sheetSize(frames, frame), sheet);
    const QSize fit = fitSheetFrame(frames, frame);
    QCOMPARE(fit, fitted);
    // The fitted frame goes through sheetSize() again because borders, labels and title don't
    // shrink with it. A frame scaled by the plain ratio of the sheet sizes could still give a
    // sheet over the limit.
    const QSize fittedSheet = sheetSize(frames, fit);
    QVERIFY(fittedSheet.width() <= SHEET_MAX_SIDE && fittedSheet.height() <= SHEET_MAX_SIDE);
    // One factor is widened before the multiplication, so that the product is computed in 64 bits
    // whatever the sides are.
    QVERIFY(qint64(fittedSheet.width()) * fittedSheet.height() <= SHEET_MAX_AREA);
}

void TestContactSheet::montageCommand()
{
    // ImageMagick applies a -label to the images read after it, so each label has to stand before
    // its own file. The sheet's path comes last, as the output.
    QCOMPARE(montageArguments({{"/t/image0.jpg", "0:0:0"}, {"/t/image1.jpg", "0:0:4"}}, "0:1:40 - 12.3 MB", "/t/sheet.jpg"),
             (QStringList{"montage", "-label", "0:0:0", "/t/image0.jpg", "-label", "0:0:4", "/t/image1.jpg", "-title",
                          "0:1:40 - 12.3 MB", "-geometry", "+5+5", "-pointsize", "30", "-font", "DejaVu-Sans",
                          "/t/sheet.jpg"}));
}

void TestContactSheet::fiveByFiveSheet()
{
    const QString sheet = outputs.fresh() + QStringLiteral("/clip 100%d.jpg");
    LogCapture log;
    // No rows and columns are passed, so this covers the default grid, which the size below shows
    // to be 5 by 5.
    QVERIFY(genVideoThumbnail(clip, sheet, QStringLiteral("24.000000")));
    // 5 x 5 frames of 160 x 120, 5 pixels around each, labels and title.
    QCOMPARE(QImageReader(sheet).size(), QSize(5 * 170, 5 * 170 + 82));
    const QStringList lines = LogCapture::all();
    QVERIFY(lines.contains(QStringLiteral("INFO - Extract video thumbnail with offsets: [0.0, 0.96, 1.92, 2.88, 3.84, "
                                          "4.8, 5.76, 6.72, 7.68, 8.64, 9.6, 10.56, 11.52, 12.48, 13.44, 14.4, 15.36, "
                                          "16.32, 17.28, 18.24, 19.2, 20.16, 21.12, 22.08, 23.04]")));
    // value(0) gives an empty string when no line matches, so a missing line shows up as a wrong
    // count below, not as an index out of range.
    const QString frames = lines.filter(QStringLiteral("Create video thumbnail from images: ")).value(0);
    QCOMPARE(frames.count(QStringLiteral(".jpg'")), 25);
    // The frames are numbered from 0, so the 25th is image24. Its offset is 24 * 0.96 = 23.04 s,
    // shown with the one decimal that this spacing asks for.
    QVERIFY(frames.contains(QStringLiteral("image24.jpg', '0:0:23.0')]")));
    // The removal of the temporary folder has to be the last thing logged, after the sheet is
    // made, because the line tells whether the folder still exists.
    QVERIFY(lines.last().startsWith(QStringLiteral("INFO - tmpDir: ")));
    QVERIFY(lines.last().endsWith(QStringLiteral(", exist: False")));
}

void TestContactSheet::grabsPastTheEndAreLeftOut()
{
    // A duration longer than the video: the last grabs find no frame.
    const QString sheet = outputs.fresh() + QStringLiteral("/long.jpg");
    LogCapture log;
    QVERIFY(genVideoThumbnail(clip, sheet, 40.0, {"2", "3"}));
    const QString frames = LogCapture::all().filter(QStringLiteral("Create video thumbnail from images: ")).value(0);
    QCOMPARE(frames.count(QStringLiteral(".jpg'")), 4); // 0 to 20 s; 26.667 and 33.333 s are past the end
    // The grid follows the four frames that were found, not the 2 by 3 that was asked for:
    // floor(sqrt(4)) = 2 rows of 2.
    QCOMPARE(QImageReader(sheet).size(), QSize(2 * 170, 2 * 170 + 82));
}

void TestContactSheet::shortClipFramesDiffer()
{
    // A 10 x 10 sheet of a 20 s clip: a hundred different frames with a hundred labels.
    const QString shortClip = dir.filePath(QStringLiteral("twenty.mp4"));
    QVERIFY(makeClip(shortClip, Clip().length(20).frame(QStringLiteral("160x120"))));
    const QString sheet = outputs.fresh() + QStringLiteral("/twenty.jpg");
    LogCapture log;
    QVERIFY(genVideoThumbnail(shortClip, sheet, QStringLiteral("20.000000"), {"10", "10"}));
    const QString frames = LogCapture::all().filter(QStringLiteral("Create video thumbnail from images: ")).value(0);
    QCOMPARE(frames.count(QStringLiteral(".jpg'")), 100);
    // The labels are worked out again from the offsets: 20 s over 100 cells is 0.2 s, so one
    // decimal is enough to keep all hundred apart.
    const QStringList labels = frameLabels(getOffsets({"10", "10"}, QStringLiteral("20")));
    QCOMPARE(QSet<QString>(labels.begin(), labels.end()).size(), 100);
    QCOMPARE(labels.mid(0, 3), (QStringList{"0:0:0.0", "0:0:0.2", "0:0:0.4"}));
    // The quotes on both sides are part of the search, so that a short label can't be found inside
    // a longer one.
    for (const QString &label : labels)
        QVERIFY(frames.contains(QStringLiteral("', '") + label + QStringLiteral("')")));
    // Cut the frames out of the sheet (10 x 10 tiles of 170 x 170 under the title): each differs
    // from the one before.
    const QImage image(sheet);
    QCOMPARE(image.size(), QSize(10 * 170, 10 * 170 + 82));
    // Tiles are counted row by row. Tile 37 is column 7 of row 3, so its frame starts at x = 5 + 7
    // * 170 = 1195 and y = 87 + 3 * 170 = 597. The cut is 120 high and so leaves out the label
    // below. Grayscale8 holds one byte per pixel, which the loop below relies on.
    auto tile = [&](int n) {
        return image.copy(5 + (n % 10) * 170, 82 + 5 + (n / 10) * 170, 160, 120).convertToFormat(QImage::Format_Grayscale8);
    };
    QImage previous = tile(0);
    for (int n = 1; n < 100; ++n) {
        const QImage current = tile(n);
        qint64 difference = 0;
        for (int y = 0; y < current.height(); ++y)
            for (int x = 0; x < current.width(); ++x)
                difference += qAbs(int(current.constScanLine(y)[x]) - int(previous.constScanLine(y)[x]));
        // The sum is turned into a mean per pixel, which has to reach 2 grey levels. JPEG is
        // lossy, so two grabs of the same frame needn't be identical in the sheet, and a test for
        // mere inequality could miss a repeat.
        QVERIFY2(difference / (160 * 120) >= 2, qPrintable(QStringLiteral("frame %1 repeats frame %2").arg(n).arg(n - 1)));
        previous = current;
    }
}

void TestContactSheet::failuresLeaveNothing_data()
{
    QTest::addColumn<QString>("video");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QString>("failure");
    QTest::newRow("one cell") << "clip" << "1" << "1" << "";
    QTest::newRow("no cells") << "clip" << "0" << "2" << "";
    QTest::newRow("missing video") << "missing" << "2" << "2" << "";
    QTest::newRow("no frame at all") << "text" << "2" << "2" << "";
    QTest::newRow("montage fails") << "clip" << "2" << "2" << "montage";
    QTest::newRow("converter missing") << "clip" << "2" << "2" << "converter";
    QTest::newRow("sheet name taken") << "clip" << "2" << "2" << "taken";
}

void TestContactSheet::failuresLeaveNothing()
{
    QFETCH(QString, video);
    QFETCH(QString, rows);
    QFETCH(QString, columns);
    QFETCH(QString, failure);
    QString input = clip;
    if (video == QLatin1String("missing"))
        input = dir.filePath(QStringLiteral("missing.mp4"));
    if (video == QLatin1String("text")) {
        input = notAVideo(dir.filePath(QStringLiteral("notes.mp4")));
    }
    QTemporaryDir stub;
    // Declared after stub, so it is destroyed first and the replacement program is dropped before
    // its folder is deleted. It stays empty in the rows that use the real programs.
    std::optional<ProgramOverride> program;
    if (failure == QLatin1String("montage"))
        program.emplace(Program::Magick, recorder(stub.path(), 1));
    // Nothing creates this file in the stub folder, so the converter can't be started at all, as
    // opposed to starting and failing.
    if (failure == QLatin1String("converter"))
        program.emplace(Program::Ffmpeg, stub.filePath(QStringLiteral("none")));
    const QString out = outputs.fresh();
    const QString sheet = out + QStringLiteral("/clip.jpg");
    if (failure == QLatin1String("taken")) {
        QVERIFY(writeBytes(sheet, "mine"));
    }
    LogCapture log;
    QVERIFY(!genVideoThumbnail(input, sheet, QStringLiteral("24"), {rows, columns}));
    // A name that is already taken makes the run fail, and the file there is then the single
    // entry: no second sheet appears under another name.
    QCOMPARE(entries(out), failure == QLatin1String("taken") ? QStringList{"clip.jpg"} : QStringList());
    // This holds in each row, also where the size is refused before a frame is grabbed, so those
    // early exits log the temporary folder's state as well.
    QVERIFY(LogCapture::all().last().endsWith(QStringLiteral(", exist: False")));
}

// A sheet with no room beside it: the run fails with the system's reason and the sheet's name,
// and nothing but the filler is left there.
void TestContactSheet::fullDisk()
{
    const QString out = outputs.fresh();
    const childrun::Child child({QStringLiteral("--full-disk"), clip, out});
    // This comes before the exit code, because a child that can't mount leaves with 3 and would
    // count as a failure on systems that don't allow it.
    if (child.value(QStringLiteral("error")) == QLatin1String("no mount"))
        QSKIP("no private mounts here");
    QCOMPARE(child.exitCode, 0);
    QCOMPARE(child.value(QStringLiteral("result")), QStringLiteral("false"));
    // The child joins its error lines with a bar, so comparing the full text also proves that
    // there was just one.
    QCOMPARE(child.value(QStringLiteral("error")),
             QStringLiteral("ERROR - Error generating video thumbnail: No space left on device: ") + out
                 + QStringLiteral("/clip.jpg"));
    QCOMPARE(child.value(QStringLiteral("entries")), QStringLiteral("filler"));
}

void TestContactSheet::magickWrapperIgnoresPath()
{
    // A "convert" and a "montage" earlier on PATH are not the ones the wrapper runs.
    QTemporaryDir fake;
    writeScript(fake.filePath(QStringLiteral("convert")), "echo fake convert\n");
    writeScript(fake.filePath(QStringLiteral("montage")), "echo fake montage\n");
    // The wrapper is asked once for its own version and once for that of its montage command,
    // since each could go looking for a program in a different way.
    for (const QString &command : {QStringLiteral("-version"), QStringLiteral("montage")}) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The folder is put in front of the real PATH, not in its place, so that the system's
        // programs can still be found.
        env.insert(QStringLiteral("PATH"), fake.path() + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        p.setProcessEnvironment(env);
        p.start(MAGICK(), command == QLatin1String("montage") ? QStringList{command, "-version"} : QStringList{command});
        QVERIFY(p.waitForFinished(30000));
        const QByteArray out = p.readAllStandardOutput();
        QVERIFY2(out.contains("ImageMagick"), out.constData());
        QVERIFY(!out.contains("fake"));
    }
}

int main(int argc, char **argv)
{
    // The same program plays both parts: with --full-disk it runs fullDiskChild, otherwise the
    // tests.
    return childrun::testMain<QCoreApplication, TestContactSheet>(argc, argv, "--full-disk", fullDiskChild);
}

#include "test_media_contactsheet.moc"
