// Video probing: the video record (prober answer, duration text, container tags kept apart from
// the record's own keys) and the cover frame.
#include "logcapture.h"
#include "video_fixtures.h"

#include "tools/media/videoProbe.h"

#include "core/thumbnail.h"

#include <QImageReader>
#include <QtTest>

using namespace media;
using namespace videofx;

// Runs getVideoMeta and videoDurationText on small clips made with ffmpeg and checks the returned
// record, the cover file and the logged errors. initTestCase first builds two clips in the shared
// temporary folder; the later tests only read them and write covers under names of their own. The
// answer of the prober and the cover grab are tested apart: some tests swap one program for a
// script or a path that does not exist and check that the other half still behaves. A LogCapture
// is set up before the call whose messages a test looks at.
class TestVideoProbe : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString tagged;  // 320x240, 6 s, tags title / AUTHOR / origin / inPath
    QString untagged;

private slots:
    void initTestCase();
    void durationText_data();
    void durationText();
    void probesStreamsFormatAndTags();
    void tagsStayApartFromTheRecordKeys();
    void fileWithoutTags();
    void coverFrameAtFiveSeconds();
    void shortClipsGetTheirCoverFromInside_data();
    void shortClipsGetTheirCoverFromInside();
    void clipWithoutVideoKeepsNoCover();
    void onlyTheProberRunsWithoutCover();
    void missingProberStillGrabsTheCover();
    void proberOutputThatIsNotJson();
    void refusesWhatIsNotARegularFile();
};

// A failed check here makes Qt Test skip the test functions, so none of them has to cope with a
// missing clip.
void TestVideoProbe::initTestCase()
{
    QVERIFY(dir.isValid());
    tagged = dir.filePath(QStringLiteral("tagged.mp4"));
    // Without use_metadata_tags the MP4 muxer writes only the tags it knows, and AUTHOR, origin
    // and inPath would be lost. The key origin is picked because VideoRecord has a member of that
    // name.
    QVERIFY(makeClip(tagged, Clip().length(6).options({QStringLiteral("-movflags"), QStringLiteral("use_metadata_tags"),
                                                QStringLiteral("-metadata"), QStringLiteral("title=Sea"),
                                                QStringLiteral("-metadata"), QStringLiteral("AUTHOR=Ann"),
                                                QStringLiteral("-metadata"), QStringLiteral("origin=camera"),
                                                QStringLiteral("-metadata"), QStringLiteral("inPath=/elsewhere")})));
    // MPEG-TS carries no container tags.
    untagged = dir.filePath(QStringLiteral("plain.ts"));
    QVERIFY(makeClip(untagged, Clip().length(1)));
}

void TestVideoProbe::durationText_data()
{
    QTest::addColumn<QString>("format"); // JSON of origin -> "format"
    QTest::addColumn<QString>("expected");
    // 3725.9 s is cut to 3725 = 1 * 3600 + 2 * 60 + 5, and the fields are not padded with zeros.
    QTest::newRow("hours minutes seconds") << R"({"duration": "3725.900000"})" << "1:2:5";
    QTest::newRow("fraction dropped") << R"({"duration": "59.99"})" << "0:0:59";
    QTest::newRow("under a second") << R"({"duration": "0.5"})" << "0:0:0";
    // 90061 = 25 * 3600 + 60 + 1: hours run on past 24 instead of turning into days.
    QTest::newRow("more than a day") << R"({"duration": "90061"})" << "25:1:1";
    QTest::newRow("JSON number") << R"({"duration": 61.5})" << "0:1:1";
    // An absent duration counts as zero, while one that is present but unusable, as in the next
    // two rows, is an error.
    QTest::newRow("no duration") << R"({"size": "12"})" << "0:0:0";
    QTest::newRow("not a number") << R"({"duration": "N/A"})" << "error";
    // "inf" is text that C number parsing accepts, so a successful conversion alone is not enough:
    // the value must be finite too.
    QTest::newRow("infinite") << R"({"duration": "inf"})" << "error";
}

void TestVideoProbe::durationText()
{
    QFETCH(QString, format);
    QFETCH(QString, expected);
    Json origin = Json::object();
    origin["format"] = Json::parse(format.toStdString());
    QString got;
    // The exception is turned into the text "error" so that one expected column serves both
    // outcomes. Only std::invalid_argument counts; another exception type would escape and fail
    // the test.
    try {
        got = videoDurationText(origin);
    } catch (const std::invalid_argument &) {
        got = QStringLiteral("error");
    }
    QCOMPARE(got, expected);
}

void TestVideoProbe::probesStreamsFormatAndTags()
{
    const VideoRecord record = getVideoMeta(tagged);
    QVERIFY(record.origin.contains("streams"));
    QVERIFY(record.origin.contains("format"));
    const Json &video = record.origin["streams"][0];
    QCOMPARE(video["codec_type"].get<std::string>(), std::string("video"));
    QCOMPARE(video["width"].get<int>(), 320);
    QCOMPARE(video["height"].get<int>(), 240);
    QCOMPARE(record.origin["streams"][1]["codec_type"].get<std::string>(), std::string("audio"));
    // The prober gives the duration as a JSON string, which is why most rows of durationText_data
    // quote their numbers.
    QVERIFY(record.origin["format"]["duration"].is_string());
    QCOMPARE(record.duration, QStringLiteral("0:0:6"));
    // Names as the prober reports them: AUTHOR stays in capitals.
    QCOMPARE(record.tag(QStringLiteral("title")), QStringLiteral("Sea"));
    QCOMPARE(record.tag(QStringLiteral("AUTHOR")), QStringLiteral("Ann"));
    // Tag names are looked up with their case, so the lower-case spelling must not appear as a
    // second entry.
    QVERIFY(!record.tags.contains(QStringLiteral("author")));
    // The answer's keys keep the prober's order.
    QCOMPARE(QString::fromStdString(record.origin.begin().key()), QStringLiteral("streams"));
}

void TestVideoProbe::tagsStayApartFromTheRecordKeys()
{
    const VideoRecord record = getVideoMeta(tagged);
    // The tag named origin must neither replace record.origin nor be hidden by it; the later check
    // that origin still holds "streams" covers the other direction.
    QCOMPARE(record.tag(QStringLiteral("origin")), QStringLiteral("camera"));
    QCOMPARE(record.tag(QStringLiteral("inPath")), QStringLiteral("/elsewhere"));
    QVERIFY(record.origin.is_object() && record.origin.contains("streams"));
    QCOMPARE(record.duration, QStringLiteral("0:0:6"));
}

void TestVideoProbe::fileWithoutTags()
{
    const VideoRecord record = getVideoMeta(untagged);
    QVERIFY(record.tags.isEmpty());
    QVERIFY(record.origin.contains("format"));
    QCOMPARE(record.duration, QStringLiteral("0:0:1"));
}

void TestVideoProbe::coverFrameAtFiveSeconds()
{
    const QString covers = dir.filePath(QStringLiteral("covers"));
    QDir().mkpath(covers);
    const QString cover = covers + QStringLiteral("/abc.jpg");
    // An older cover is already in place, so the grab has to overwrite it. If it were left alone,
    // the size check below would find no readable picture.
    QVERIFY(writeBytes(cover, "old"));
    getVideoMeta(tagged, cover);
    QCOMPARE(QImageReader(cover).size(), QSize(320, 240));
    // Just the cover is left in the folder, so the grab leaves no helper file beside it.
    QCOMPARE(entries(covers), QStringList{QStringLiteral("abc.jpg")});
}

// A clip that ends before five seconds gives its cover from inside; the add step's thumbnail
// of that cover shows the clip's frame.
void TestVideoProbe::shortClipsGetTheirCoverFromInside_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("audio"); // "" for none
    // At 25 frames a second the last frame of a 5 s clip starts at 4.96 s, so a seek to five
    // seconds finds no picture even though the clip is "five seconds long".
    QTest::newRow("5 s with sound") << 5.0 << QStringLiteral("sine=frequency=440:duration=5");
    QTest::newRow("1 s, no sound") << 1.0 << QString();
}

void TestVideoProbe::shortClipsGetTheirCoverFromInside()
{
    QFETCH(double, seconds);
    QFETCH(QString, audio);
    QTemporaryDir work;
    const QString clip = work.filePath(QStringLiteral("short.mp4"));
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("color=c=red:size=320x240:rate=25:duration=%1").arg(seconds)};
    // An empty audio column leaves out both the second input and its encoder option, which gives a
    // clip with a single video stream.
    if (!audio.isEmpty())
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i") << audio
             << QStringLiteral("-c:a") << QStringLiteral("aac");
    QVERIFY(ffmpeg(args + QStringList{QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"),
                                      QStringLiteral("ultrafast"), QStringLiteral("-pix_fmt"),
                                      QStringLiteral("yuv420p"), clip}));
    const QString covers = work.filePath(QStringLiteral("thumbnails"));
    QDir().mkpath(covers);
    const QString cover = covers + QStringLiteral("/abc.jpg");
    LogCapture log;
    getVideoMeta(clip, cover);
    const QImage frame = QImageReader(cover).read();
    QCOMPARE(frame.size(), QSize(320, 240));
    const QColor middle = frame.pixelColor(160, 120);
    // H.264 and JPEG are both lossy, so the colour is checked against limits and not for an exact
    // red.
    QVERIFY2(middle.red() > 200 && middle.green() < 60 && middle.blue() < 60, qPrintable(middle.name()));
    const QString thumbnail = covers + QStringLiteral("/abc.thumbnail.jpg");
    QVERIFY(createThumbnail(cover, thumbnail));
    const QImage small = QImageReader(thumbnail).read();
    // 320x240 shrinks to 200x150, which keeps the 4:3 shape.
    QCOMPARE(small.size(), QSize(200, 150));
    QVERIFY2(small.pixelColor(100, 75).red() > 200 && small.pixelColor(100, 75).green() < 60,
             qPrintable(small.pixelColor(100, 75).name()));
    QCOMPARE(entries(covers), (QStringList{QStringLiteral("abc.jpg"), QStringLiteral("abc.thumbnail.jpg")}));
    // Finding no frame at five seconds is normal for a short clip and must not show up in the log.
    QVERIFY2(LogCapture::all().isEmpty(), qPrintable(LogCapture::all().join('\n')));
}

void TestVideoProbe::clipWithoutVideoKeepsNoCover()
{
    const QString covers = dir.filePath(QStringLiteral("no-video"));
    QDir().mkpath(covers);
    const QString sound = dir.filePath(QStringLiteral("sound.m4a"));
    QVERIFY(makeTone(sound, 3));
    getVideoMeta(sound, covers + QStringLiteral("/x.jpg"));
    // Neither a cover nor an empty or partial file may remain when there is no picture to take.
    QCOMPARE(entries(covers), QStringList());
}

void TestVideoProbe::onlyTheProberRunsWithoutCover()
{
    QTemporaryDir stub;
    // The recorder stands in for ffmpeg and writes its arguments to the file "args"; as long as
    // that file is absent, ffmpeg was not started.
    ProgramOverride ffmpegStub(Program::Ffmpeg, recorder(stub.path()));
    getVideoMeta(tagged);
    QVERIFY(!QFile::exists(stub.filePath(QStringLiteral("args"))));
    getVideoMeta(tagged, dir.filePath(QStringLiteral("c.jpg")));
    const QStringList args = recordedArgs(stub.path());
    // -ss stands before -i, so ffmpeg seeks in the input instead of decoding the first five
    // seconds. The eighth argument is only counted below; its value is left open.
    QCOMPARE(args.mid(0, 7), (QStringList{"-ss", "00:00:05", "-i", tagged, "-frames:v", "1", "-y"}));
    QCOMPARE(args.size(), 8);
}

void TestVideoProbe::missingProberStillGrabsTheCover()
{
    ProgramOverride noProber(Program::Ffprobe, dir.filePath(QStringLiteral("no-such-prober")));
    const QString cover = dir.filePath(QStringLiteral("missing-prober.jpg"));
    LogCapture log;
    const VideoRecord record = getVideoMeta(tagged, cover);
    // A failed probe gives an empty object, not a null value, so callers can still ask it for
    // keys.
    QCOMPARE(record.origin, Json::object());
    QCOMPARE(record.duration, QStringLiteral("0:0:0"));
    QVERIFY(record.tags.isEmpty());
    QVERIFY(QFileInfo(cover).size() > 0);
    QVERIFY(!LogCapture::all().filter(QStringLiteral("ERROR - Get video meta: ")).isEmpty());
}

void TestVideoProbe::proberOutputThatIsNotJson()
{
    QTemporaryDir stub;
    // This prober starts and exits normally, so the failure comes from parsing and is logged under
    // another prefix than a prober that cannot start.
    ProgramOverride prober(Program::Ffprobe, writeScript(stub.filePath(QStringLiteral("p")), "echo 'not json'\n"));
    LogCapture log;
    const VideoRecord record = getVideoMeta(tagged);
    QCOMPARE(record.origin, Json::object());
    QCOMPARE(record.duration, QStringLiteral("0:0:0"));
    QVERIFY(!LogCapture::all().filter(QStringLiteral("ERROR - Parse video meta: ")).isEmpty());
}

void TestVideoProbe::refusesWhatIsNotARegularFile()
{
    QTemporaryDir stub;
    ProgramOverride prober(Program::Ffprobe, recorder(stub.path()));
    // Opening a FIFO for reading blocks until a writer comes, so the path has to be refused before
    // any program gets it. The missing "args" file shows that the prober was not started.
    const QString fifo = makeFifo(dir.filePath(QStringLiteral("fifo.mp4")));
    LogCapture log;
    const VideoRecord record = getVideoMeta(fifo, dir.filePath(QStringLiteral("fifo.jpg")));
    QCOMPARE(record.origin, Json::object());
    QVERIFY(!QFile::exists(stub.filePath(QStringLiteral("args"))));
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("fifo.jpg"))));
    QVERIFY(!LogCapture::all().filter(QStringLiteral("ERROR - Get video meta: ")).isEmpty());
}

// Reading QImage and QColor needs no GUI application, so the test also runs without a display.
QTEST_GUILESS_MAIN(TestVideoProbe)
#include "test_media_videoprobe.moc"
