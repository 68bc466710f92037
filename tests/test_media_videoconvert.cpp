// Video conversion, compression, merging and GIFs: argument lists (stub converter), progress
// wiring, real runs on short clips, and failures that leave nothing behind.
#include "childrun.h"
#include "logcapture.h"
#include "video_fixtures.h"

#include "tools/media/converter.h"
#include "tools/media/videoConvert.h"
#include "tools/media/videoProbe.h"

#include <QtTest>
#include "core/text.h"

using namespace media;
using namespace videofx;

namespace {

// A converter stub: records its arguments, prints `err` (printf %b escapes) on its error output,
// writes a few bytes (or a copy of `source`) to its output path (the last argument, or the one
// before -hide_banner) and exits with `code`.
QString converterStub(const QString &dir, const QByteArray &err = {}, bool write = true, int code = 0,
                      const QString &source = {})
{
    // The path is placed between single quotes in the script, so the folder's name must not
    // contain one.
    const QByteArray argsFile = QFile::encodeName(QDir(dir).filePath(QStringLiteral("args")));
    // A NUL after each argument keeps those with spaces or line breaks apart. The file is
    // overwritten on each run, so it holds the arguments of the latest run only.
    QByteArray body = "printf '%s\\0' \"$@\" > '" + argsFile + "'\n";
    // The text also stands between single quotes and must not contain one. An escape written as
    // \\n in a C++ literal reaches printf as \n and is turned into a line break there.
    if (!err.isEmpty())
        body += "printf '%b' '" + err + "' >&2\n";
    // The loop remembers the last two arguments. For "-y OUT -hide_banner" it ends with
    // last=-hide_banner and before=OUT, so the bytes go to OUT; for a list that ends in OUT they
    // go there directly.
    if (write)
        body += "last=''; before=''\n"
                "for a in \"$@\"; do before=$last; last=$a; done\n"
                "if [ \"$last\" = -hide_banner ]; then out=$before; else out=$last; fi\n"
                + (source.isEmpty() ? QByteArray("printf 'data'") : "cat '" + QFile::encodeName(source) + "'")
                + " > \"$out\"\n";
    // The explicit exit decides the status alone, whatever the commands before it returned.
    body += "exit " + QByteArray::number(code) + "\n";
    return writeScript(QDir(dir).filePath(QStringLiteral("ffmpeg")), body);
}

// The converter's final statistics line, as ffmpeg 5.1 prints it.
const QByteArray NOTHING_MUXED =
    "video:0kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\\n";

// A hidden temporary name beside `final` for it, as the runs use.
bool isTempFor(const QString &path, const QString &final)
{
    // The same folder lets the finished file be renamed into place without crossing file systems.
    // The same suffix matters because ffmpeg chooses the container from the output's name.
    const QFileInfo info(path), target(final);
    return info.absolutePath() == target.absolutePath() && info.fileName().startsWith(QLatin1String(".qo-"))
        && info.fileName().endsWith(fileSuffix(target.fileName()));
}

Json originOf(const char *json)
{
    // Malformed text makes parse() throw, so a mistyped literal fails the test instead of passing
    // as an empty answer.
    return Json::parse(json);
}

} // namespace

// The source clips are made once in initTestCase() and only read afterwards, while each run writes
// to a fresh folder from `outputs`. Tests of arguments, progress and failure handling replace the
// converter with a stub script through ProgramOverride; the others run the real converter and
// probe what it wrote.
class TestVideoConvert : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString clip;      // 320x240, 2 s, H.264 + AAC
    QString small;     // 160x120, 2 s, Matroska
    QString silent;    // 320x240, 2 s, no audio
    QString silent1;   // 160x120, 1 s, no audio
    QString webm;      // 320x240, 2 s, VP9 + Opus
    // Declared after `dir`, which it is built from: members are initialised in the order of their
    // declaration.
    Folders outputs{dir};

private slots:
    void initTestCase();
    void cleanup();

    void qualityTable_data();
    void qualityTable();
    void argumentLists();
    void progressReachesTheControl();
    void convertsIntoAnotherContainer();
    void compressesAtEachLevel_data();
    void compressesAtEachLevel();
    void compressesWebmWithVp9();
    void failuresLeaveNothing_data();
    void failuresLeaveNothing();
    void streamPlans_data();
    void streamPlans();
    void keepsEveryTrack_data();
    void keepsEveryTrack();
    void failureLogsWhy();
    void planFromTheRecordsProbe_data();
    void planFromTheRecordsProbe();
    void resultMustHoldMedia_data();
    void resultMustHoldMedia();
    void fullDisk_data();
    void fullDisk();

    void mergeFrame_data();
    void mergeFrame();
    void mergeFormats_data();
    void mergeFormats();
    void mergeGraphAndArguments();
    void mergeTotal();
    void mergesTwoFrameSizes();
    void mergesMixedRates_data();
    void mergesMixedRates();
    void mergesSilentAndSounding_data();
    void mergesSilentAndSounding();
    void mergesSilentClipsWithoutSound();
    void mergeFailuresLeaveNothing();
    void mergeProgressWithoutTotalIsAnError();

    void gifFilterAndArguments();
    void gifProgress();
    void gifFrameCountAndSize();
    void gifFailures_data();
    void gifFailures();
    void gifMalformedTimesRunNothing();
};

// Qt Test runs none of the test functions when this one fails, so they use the clips without
// checking for them again.
void TestVideoConvert::initTestCase()
{
    QVERIFY(dir.isValid());
    clip = dir.filePath(QStringLiteral("clip.mp4"));
    small = dir.filePath(QStringLiteral("small.mkv"));
    silent = dir.filePath(QStringLiteral("silent.mp4"));
    webm = dir.filePath(QStringLiteral("clip.webm"));
    QVERIFY(makeClip(clip));
    QVERIFY(makeClip(small, Clip().frame(QStringLiteral("160x120"))));
    QVERIFY(makeClip(silent, Clip().audio(0)));
    silent1 = dir.filePath(QStringLiteral("silent1.mkv"));
    QVERIFY(makeClip(silent1, Clip().audio(0).length(1).frame(QStringLiteral("160x120"))));
    QVERIFY(makeClip(webm));
}

// Qt Test calls this after each test function and each data row, so a leftover is reported against
// the row that made it.
void TestVideoConvert::cleanup()
{
    // No run leaves our temporary folders or files in the system's temporary folder.
    QCOMPARE(leftovers(dir.path()), QStringList());
}

void TestVideoConvert::qualityTable_data()
{
    QTest::addColumn<QString>("quality");
    QTest::addColumn<QString>("crf");
    QTest::addColumn<QString>("preset");
    // A lower CRF means better quality and a larger file; a slower preset spends more time to make
    // the file smaller at that quality.
    QTest::newRow("high") << "high" << "18" << "slow";
    QTest::newRow("medium") << "medium" << "28" << "medium";
    QTest::newRow("low") << "low" << "35" << "fast";
    // The names are case-sensitive. An unknown or empty one is no error but gets the medium
    // settings, as this row and the next show.
    QTest::newRow("capitals") << "HIGH" << "28" << "medium";
    QTest::newRow("empty") << "" << "28" << "medium";
}

void TestVideoConvert::qualityTable()
{
    QFETCH(QString, quality);
    QFETCH(QString, crf);
    QFETCH(QString, preset);
    const VideoQuality q = videoQuality(quality);
    QCOMPARE(q.crf, crf);
    QCOMPARE(q.preset, preset);
}

void TestVideoConvert::argumentLists()
{
    QTemporaryDir stub;
    ProgramOverride ffmpeg(Program::Ffmpeg, converterStub(stub.path()));
    const QString out = outputs.fresh();

    const QString converted = out + QStringLiteral("/clip.mkv");
    QVERIFY(!convertVideo(clip, converted)); // the stub writes no video
    // The stub overwrites its record on each run, so the arguments have to be read before the next
    // conversion starts.
    QStringList args = recordedArgs(stub.path());
    // Checked first because args[7] is read below: three arguments for the input, four for the two
    // maps and one for the output.
    QCOMPARE(args.size(), 8);
    // The maps come from the prober's answer for the clip, which has two streams. The output is
    // checked apart from these because its temporary name is not known beforehand.
    QCOMPARE(args.mid(0, 7), (QStringList{"-y", "-i", clip, "-map", "0:0", "-map", "0:1"}));
    QVERIFY2(isTempFor(args[7], converted), qPrintable(args[7]));

    const QString compressed = out + QStringLiteral("/clip.mp4");
    // The return value is left unchecked, since only the arguments matter here.
    compressVideo(clip, compressed, QStringLiteral("high"));
    args = recordedArgs(stub.path());
    // value(13) gives an empty string for a list that is too short, so the check fails there
    // instead of the next line writing past the end. The name is then replaced so that the rest
    // can be compared as a whole.
    QVERIFY(isTempFor(args.value(13), compressed));
    args[13] = QStringLiteral("OUT");
    QCOMPARE(args, (QStringList{"-i", clip, "-c:v", "libx264", "-crf", "18", "-preset", "slow", "-map", "0:0", "-map",
                                "0:1", "-y", "OUT", "-hide_banner"}));

    // WebM takes VP9 instead of H.264. With libvpx-vp9, "-b:v 0" makes the CRF alone set the
    // quality, so there is no preset. Both lists are equally long, which keeps the output at index
    // 13.
    compressVideo(webm, out + QStringLiteral("/clip.webm"), QStringLiteral("low"));
    args = recordedArgs(stub.path());
    args[13] = QStringLiteral("OUT");
    QCOMPARE(args, (QStringList{"-i", webm, "-c:v", "libvpx-vp9", "-crf", "35", "-b:v", "0", "-map", "0:0", "-map",
                                "0:1", "-y", "OUT", "-hide_banner"}));
    // The stub wrote bytes to the temporary name in each of the three runs, so an empty folder
    // shows that each run removed its own file.
    QCOMPARE(entries(out), QStringList());
}

void TestVideoConvert::progressReachesTheControl()
{
    QTemporaryDir stub;
    // The length 8.04 s counts as 8 whole seconds. 4.00 s gives 4/8 = 50%. 4.50 s also counts as
    // 4, and the repeated 50 is not reported. The line at 6 s has no size and is passed over, and
    // 7/8 = 87.5 is cut to 87. Lines end in \r as well as \n, as the converter rewrites its status
    // line.
    ProgramOverride ffmpeg(Program::Ffmpeg,
                           converterStub(stub.path(), "  Duration: 00:00:08.04, start: 0\\n"
                                                      "frame=1 size=512kB time=00:00:04.00 bitrate=1\\r"
                                                      "frame=2 size=600kB time=00:00:04.50 bitrate=1\\r"
                                                      "frame=3 time=00:00:06.00 bitrate=1\\r"
                                                      "frame=4 size=700kB time=00:00:07.00 bitrate=1\\n"));
    QList<double> reports;
    TaskControl control([&](double p) { reports << p; });
    convertVideo(clip, outputs.fresh() + QStringLiteral("/p.mkv"), control);
    QCOMPARE(reports, (QList<double>{50, 87}));
}

void TestVideoConvert::convertsIntoAnotherContainer()
{
    const QString out = outputs.fresh() + QStringLiteral("/clip.mkv");
    QVERIFY(convertVideo(clip, out));
    const Json answer = probeJson(out);
    // ffprobe has one reader for Matroska and WebM and names both, so this is the expected answer
    // for an .mkv file.
    QCOMPARE(answer["format"]["format_name"].get<std::string>(), std::string("matroska,webm"));
    QCOMPARE(videoShape(out).size, QSize(320, 240));
    QCOMPARE(streamKinds(out).size(), 2);
}

void TestVideoConvert::compressesAtEachLevel_data()
{
    QTest::addColumn<QString>("quality");
    QTest::newRow("high") << "high";
    QTest::newRow("medium") << "medium";
    QTest::newRow("low") << "low";
}

void TestVideoConvert::compressesAtEachLevel()
{
    QFETCH(QString, quality);
    const QString out = outputs.fresh() + QStringLiteral("/clip.mp4");
    QVERIFY(compressVideo(clip, out, quality));
    // The level changes only quality and speed: codecs and frame size must be the same in each
    // row.
    QCOMPARE(streamKinds(out), (QStringList{"video/h264", "audio/aac"}));
    QCOMPARE(videoShape(out).size, QSize(320, 240));
}

void TestVideoConvert::compressesWebmWithVp9()
{
    const QString out = outputs.fresh() + QStringLiteral("/clip.webm");
    QVERIFY(compressVideo(webm, out, QStringLiteral("medium")));
    // value(0) is empty when the result has no streams, so that case fails the comparison instead
    // of reading past the list.
    QCOMPARE(streamKinds(out).value(0), QStringLiteral("video/vp9"));
}

void TestVideoConvert::failuresLeaveNothing_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("outName");
    // The converter finds no container for this suffix, so the run has to fail though the input is
    // good.
    QTest::newRow("unknown container") << "convert" << "clip" << "clip.nosuchformat";
    QTest::newRow("input that is no video") << "compress" << "text" << "clip.mp4";
    QTest::newRow("missing input") << "convert" << "missing" << "clip.mkv";
    // An exit code of 0 is not enough for success: the result must also be there.
    QTest::newRow("exit 0 without output") << "stub-silent" << "clip" << "clip.mkv";
    // The opposite case: a file was written, but the exit code says it cannot be relied on, so it
    // has to be removed.
    QTest::newRow("non-zero exit with output") << "stub-fails" << "clip" << "clip.mkv";
}

void TestVideoConvert::failuresLeaveNothing()
{
    QFETCH(QString, operation);
    QFETCH(QString, input);
    QFETCH(QString, outName);
    QString in = clip;
    if (input == QLatin1String("text")) {
        in = notAVideo(dir.filePath(QStringLiteral("notes.mp4")));
    } else if (input == QLatin1String("missing")) {
        in = dir.filePath(QStringLiteral("missing.mp4"));
    }
    QTemporaryDir stub;
    // Empty for the rows that need the real converter. Where it is set, it lives until the end of
    // the test, so the stub stays in place during the call below.
    std::optional<ProgramOverride> ffmpeg;
    if (operation == QLatin1String("stub-silent"))
        ffmpeg.emplace(Program::Ffmpeg, converterStub(stub.path(), {}, false));
    else if (operation == QLatin1String("stub-fails"))
        ffmpeg.emplace(Program::Ffmpeg, converterStub(stub.path(), {}, true, 1));
    const QString out = outputs.fresh();
    // The stub rows take the convertVideo() branch; only "compress" goes to compressVideo().
    const bool ok = operation == QLatin1String("compress")
        ? compressVideo(in, out + QLatin1Char('/') + outName, QStringLiteral("low"))
        : convertVideo(in, out + QLatin1Char('/') + outName);
    QVERIFY(!ok);
    QCOMPARE(entries(out), QStringList());
}

void TestVideoConvert::streamPlans_data()
{
    // Video, a cover picture, two sound tracks, text and picture subtitles, an attachment, data.
    const char *streams = R"j({"streams":[
        {"index":0,"codec_type":"video","codec_name":"h264"},
        {"index":1,"codec_type":"video","codec_name":"mjpeg","disposition":{"attached_pic":1}},
        {"index":2,"codec_type":"audio","codec_name":"aac"},
        {"index":3,"codec_type":"audio","codec_name":"ac3"},
        {"index":4,"codec_type":"subtitle","codec_name":"mov_text"},
        {"index":5,"codec_type":"subtitle","codec_name":"hdmv_pgs_subtitle"},
        {"index":6,"codec_type":"subtitle","codec_name":"ass"},
        {"index":7,"codec_type":"attachment","codec_name":"ttf"},
        {"index":8,"codec_type":"data","codec_name":"bin_data"}]})j";
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("dropped");
    // Only the main picture. The cover, stream 1, is left out here because the containers differ
    // on it; just the MP4 row maps it.
    const QStringList avMaps{"-map", "0:0"};
    const QStringList audio{"-map", "0:2", "-map", "0:3"};
    // The number in "-c:s:N" counts the subtitles of the output, not the input's streams: inputs
    // 4, 5 and 6 become 0, 1 and 2. mov_text is turned into srt for Matroska, the other two are
    // copied, and the attachment is kept.
    QTest::newRow("mkv") << streams << ".mkv"
                         << avMaps + audio + QStringList{"-map", "0:4", "-c:s:0", "srt", "-map", "0:5", "-c:s:1", "copy",
                                                         "-map", "0:6", "-c:s:2", "copy", "-map", "0:7"}
                         << QStringList{"stream 1 (cover mjpeg)", "stream 8 (data bin_data)"};
    // The capital suffix shows that case does not matter. The cover becomes the output's second
    // video stream, copied and marked again as a cover. Picture subtitle 5 is dropped, so input 6
    // moves up to "-c:s:1".
    QTest::newRow("mp4") << streams << ".MP4"
                         << avMaps + QStringList{"-map", "0:1", "-c:v:1", "copy", "-disposition:v:1", "attached_pic"}
                                + audio + QStringList{"-map", "0:4", "-c:s:0", "mov_text", "-map", "0:6", "-c:s:1", "mov_text"}
                         << QStringList{"stream 5 (subtitle hdmv_pgs_subtitle)", "stream 7 (attachment ttf)",
                                        "stream 8 (data bin_data)"};
    // Like MP4 in its subtitles, but without the cover, which is reported as dropped.
    QTest::newRow("mov") << streams << ".mov"
                         << avMaps + audio + QStringList{"-map", "0:4", "-c:s:0", "mov_text", "-map", "0:6", "-c:s:1", "mov_text"}
                         << QStringList{"stream 1 (cover mjpeg)", "stream 5 (subtitle hdmv_pgs_subtitle)",
                                        "stream 7 (attachment ttf)", "stream 8 (data bin_data)"};
    QTest::newRow("webm") << streams << ".webm"
                          << avMaps + audio + QStringList{"-map", "0:4", "-c:s:0", "webvtt", "-map", "0:6", "-c:s:1", "webvtt"}
                          << QStringList{"stream 1 (cover mjpeg)", "stream 5 (subtitle hdmv_pgs_subtitle)",
                                         "stream 7 (attachment ttf)", "stream 8 (data bin_data)"};
    // No subtitle is mapped at all, not even the text ones, so stream 4 is in the list of dropped
    // streams here, unlike in the rows above.
    QTest::newRow("avi") << streams << ".avi" << avMaps + audio
                         << QStringList{"stream 1 (cover mjpeg)", "stream 4 (subtitle mov_text)",
                                        "stream 5 (subtitle hdmv_pgs_subtitle)", "stream 6 (subtitle ass)",
                                        "stream 7 (attachment ttf)", "stream 8 (data bin_data)"};
    // Without streams in the answer no maps are made and nothing is reported as dropped. ffmpeg
    // then picks the streams by its own rules.
    QTest::newRow("no answer") << "{}" << ".mp4" << QStringList() << QStringList();
}

void TestVideoConvert::streamPlans()
{
    QFETCH(QString, origin);
    QFETCH(QString, ext);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, dropped);
    // The plan depends on the prober's answer and the suffix alone, so the rows need no media
    // files.
    const StreamPlan plan = planStreams(Json::parse(origin.toStdString()), ext);
    QCOMPARE(plan.arguments, arguments);
    QCOMPARE(plan.dropped, dropped);
}

void TestVideoConvert::keepsEveryTrack_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("outName");
    QTest::addColumn<QStringList>("kinds");
    QTest::addColumn<QStringList>("dropped"); // the streams left out, one warning each
    // The prober names no codec for this attachment, hence the blank before the closing bracket in
    // the expected text.
    QTest::newRow("mkv to mp4") << "convert" << "movie.mp4"
                                << QStringList{"video/h264", "audio/aac", "audio/aac", "subtitle/mov_text"}
                                << QStringList{"stream 4 (attachment )"};
    QTest::newRow("mkv to mkv") << "convert" << "movie.mkv"
                                << QStringList{"video/h264", "audio/vorbis", "audio/vorbis", "subtitle/subrip",
                                               "attachment/"}
                                << QStringList();
    // Only the maps are given, so the sound and picture codecs are the converter's defaults for
    // AVI.
    QTest::newRow("mkv to avi") << "convert" << "movie.avi" << QStringList{"video/mpeg4", "audio/mp3", "audio/mp3"}
                                << QStringList{"stream 3 (subtitle subrip)", "stream 4 (attachment )"};
    QTest::newRow("compressed mkv") << "compress" << "movie.mkv"
                                    << QStringList{"video/h264", "audio/vorbis", "audio/vorbis", "subtitle/subrip",
                                                   "attachment/"}
                                    << QStringList();
    QTest::newRow("compressed into mov") << "compress" << "movie.mov"
                                         << QStringList{"video/h264", "audio/aac", "audio/aac", "subtitle/mov_text"}
                                         << QStringList{"stream 4 (attachment )"};
}

void TestVideoConvert::keepsEveryTrack()
{
    // Two sound tracks and subtitles survive where the container holds them; what it cannot
    // hold is logged.
    QFETCH(QString, operation);
    QFETCH(QString, outName);
    QFETCH(QStringList, kinds);
    QFETCH(QStringList, dropped);
    // The first row makes this clip and the later ones reuse it.
    const QString movie = dir.filePath(QStringLiteral("movie.mkv"));
    if (!QFile::exists(movie))
        QVERIFY(makeMultiTrackClip(movie, 2));
    const QString out = outputs.fresh() + QLatin1Char('/') + outName;
    LogCapture log;
    QVERIFY(operation == QLatin1String("convert") ? convertVideo(movie, out)
                                                  : compressVideo(movie, out, QStringLiteral("low")));
    QCOMPARE(streamKinds(out), kinds);
    const QStringList warnings = LogCapture::all().filter(QStringLiteral("WARNING - "));
    // Compared before the loop, so that warnings[i] exists for each dropped stream. The loop also
    // fixes the order of the warnings, which is that of the input's streams.
    QCOMPARE(warnings.size(), dropped.size());
    for (qsizetype i = 0; i < dropped.size(); ++i)
        QVERIFY2(warnings[i].contains(dropped[i] + QStringLiteral(" of ")), qPrintable(warnings[i]));
    // The sound tracks follow the picture, in the input's order.
    const Json answer = probeJson(out);
    // Index 2 is the second sound track in each row: one picture stream, then two of sound.
    QCOMPARE(answer["streams"][2]["codec_type"].get<std::string>(), std::string("audio"));
}

void TestVideoConvert::failureLogsWhy()
{
    // The converter's exit code and its last error lines reach the log.
    QTemporaryDir stub;
    // Here the line breaks are real ones inside the quoted shell string, which printf prints
    // unchanged. The stub writes no output and exits with 1.
    ProgramOverride ffmpeg(Program::Ffmpeg,
                           converterStub(stub.path(), "Stream #0:0: something\nEncoder not found for the output\n",
                                         false, 1));
    const QString out = outputs.fresh();
    LogCapture log;
    QVERIFY(!convertVideo(clip, out + QStringLiteral("/clip.mkv")));
    QVERIFY(!compressVideo(clip, out + QStringLiteral("/clip.mp4"), QStringLiteral("low")));
    const QStringList errors = LogCapture::all().filter(QStringLiteral("ERROR - "));
    // One error line for each failed run, so a failure is not logged a second time further up.
    QCOMPARE(errors.size(), 2);
    for (const QString &line : errors) {
        QVERIFY2(line.startsWith(QStringLiteral("ERROR - Converter error: Command [")), qPrintable(line));
        QVERIFY(line.contains(QStringLiteral("returned non-zero exit status 1.")));
        QVERIFY(line.contains(QStringLiteral("Encoder not found for the output")));
    }
    QCOMPARE(entries(out), QStringList());
}

void TestVideoConvert::planFromTheRecordsProbe_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QStringList>("calls"); // prober runs, by their first arguments
    // `none` is an empty list: no prober run is expected. `plan` is the single run that reads the
    // streams.
    const QStringList none, plan{"-v quiet -print_format json -show_streams"};
    for (const QString operation : {"convert", "compress"}) {
        QTest::addRow("%s, the record's probe", qPrintable(operation)) << operation << "record" << none;
        QTest::addRow("%s, no probe", qPrintable(operation)) << operation << "none" << plan;
        // The answer belongs to the small clip, whose file size differs. It has to be ignored,
        // which costs the same one prober run as having no answer.
        QTest::addRow("%s, the probe of another file", qPrintable(operation)) << operation << "other" << plan;
    }
}

void TestVideoConvert::planFromTheRecordsProbe()
{
    // A conversion whose caller holds the prober's answer for the file runs no prober at all:
    // neither for the plan nor for the result check (the converter's statistics show the media
    // it wrote). An answer that does not fit the file (another size) is not used.
    QFETCH(QString, operation);
    QFETCH(QString, origin);
    QFETCH(QStringList, calls);
    // Left as it is for the "none" row, so the conversion gets an answer with nothing in it.
    Json answer;
    if (origin == QLatin1String("record"))
        answer = getVideoMeta(clip).origin;
    else if (origin == QLatin1String("other"))
        answer = getVideoMeta(small).origin;
    QTemporaryDir stub;
    ProgramOverride ffprobe(Program::Ffprobe, countingProber(stub.path()));
    const QString out = outputs.fresh() + (operation == QLatin1String("convert") ? "/clip.mkv" : "/clip.mp4");
    QVERIFY(operation == QLatin1String("convert")
                ? convertVideo(clip, out, TaskControl::none(), nullptr, answer)
                : compressVideo(clip, out, QStringLiteral("low"), TaskControl::none(), nullptr, answer));
    // Read before the result is examined further down, so that the list holds the conversion's
    // calls only.
    QStringList started = proberCalls(stub.path());
    for (QString &call : started)
        call = call.section(QLatin1Char(' '), 0, 4);
    QCOMPARE(started, calls);
    const VideoShape shape = videoShape(out);
    QCOMPARE(shape.size, QSize(320, 240));
    // 2 s at 25 frames a second, so the clip was converted whole.
    QCOMPARE(shape.frames, 50);
    QCOMPARE(streamKinds(out).size(), 2);
}

void TestVideoConvert::resultMustHoldMedia_data()
{
    QTest::addColumn<QString>("source"); // what the stub leaves as the result
    QTest::addColumn<QString>("outName");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<bool>("ok");
    // Statistics that show media written: neither the video nor the audio figure is zero.
    const QByteArray muxed =
        "video:52kB audio:31kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: 1.2%\\n";
    QTest::newRow("empty MP4, no statistics") << "empty.mp4" << "clip.mp4" << QByteArray() << false;
    QTest::newRow("empty MP4, nothing muxed") << "empty.mp4" << "clip.mp4" << NOTHING_MUXED << false;
    QTest::newRow("empty Matroska, nothing muxed") << "empty.mkv" << "clip.mkv" << NOTHING_MUXED << false;
    // The figures are those of a good run but stand behind a tag's name. Reading them anywhere in
    // a line would let this empty file pass.
    QTest::newRow("a tag that reads like statistics")
        << "empty.mkv" << "clip.mkv" << "    title           : " + muxed << false;
    QTest::newRow("a clip, no statistics") << "clip.mp4" << "clip.mp4" << QByteArray() << true;
    // The statistics alone would reject this good clip. They only raise the doubt; the prober
    // finds the media and the run succeeds.
    QTest::newRow("a clip, 0 kB shown") << "clip.mp4" << "clip.mp4" << NOTHING_MUXED << true;
    QTest::newRow("a clip, statistics") << "clip.mp4" << "clip.mp4" << muxed << true;
}

void TestVideoConvert::resultMustHoldMedia()
{
    // A converter that exits 0 with a container that holds no packet has failed; where its
    // statistics show nothing written, the prober decides.
    QFETCH(QString, source);
    QFETCH(QString, outName);
    QFETCH(QByteArray, err);
    QFETCH(bool, ok);
    QString from = clip;
    if (source.startsWith(QLatin1String("empty"))) {
        from = dir.filePath(source);
        // Cut after the end: the container is written, no packet is.
        QVERIFY(QFile::exists(from)
                || ffmpeg({"-i", clip, "-ss", "10", "-c", "copy", from}));
        // The empty container still has a header and so a size above zero; testing the size would
        // not find the fault.
        QVERIFY(QFileInfo(from).size() > 0);
    }
    QTemporaryDir stub;
    // The stub ignores the input and leaves a copy of `from` as its result, with exit code 0, so
    // only the result check can tell the rows apart.
    ProgramOverride ffmpeg(Program::Ffmpeg, converterStub(stub.path(), err, true, 0, from));
    const QString out = outputs.fresh();
    QCOMPARE(convertVideo(clip, out + QLatin1Char('/') + outName, TaskControl::none(), nullptr,
                          getVideoMeta(clip).origin),
             ok);
    // A rejected result must be removed, and an accepted one must stand there under its final name
    // with no temporary file beside it.
    QCOMPARE(entries(out), ok ? QStringList{outName} : QStringList());
}

void TestVideoConvert::fullDisk_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("reason");
    // Matroska: ffmpeg exits 0 after failing to close the file; MP4: it exits 1 after its
    // encoders' statistics and "Conversion failed!".
    QTest::newRow("tmpfs, mkv") << "tmpfs" << ".mkv" << "No space left on device";
    QTest::newRow("tmpfs, mp4") << "tmpfs" << ".mp4" << "No space left on device";
    QTest::newRow("file size limit, mp4") << "rlimit" << ".mp4" << "File too large";
}

void TestVideoConvert::fullDisk()
{
    // No room for the result: the run fails naming the system's reason and the result's path,
    // and leaves nothing.
    QFETCH(QString, mode);
    QFETCH(QString, ext);
    QFETCH(QString, reason);
    const QString noise = dir.filePath(QStringLiteral("noise.mp4")); // about 2 MB once re-encoded
    if (!QFile::exists(noise))
        QVERIFY(ffmpeg({"-f", "lavfi", "-i", "nullsrc=s=320x240:r=25:d=3,geq=random(1)*255:128:128", "-f", "lavfi",
                        "-i", "sine=duration=3", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", noise}));
    const QString out = outputs.fresh();
    // The limits are set in a child process because a file size limit or a private mount would
    // otherwise affect this process and the tests that follow. The child runs fullDiskChild() and
    // reports back by named values.
    const childrun::Child child({"--full-disk", mode, out, noise, ext});
    // Not each system lets a test make a mount of its own. That says nothing about the conversion,
    // so the row is skipped and not failed.
    if (child.value("error") == QLatin1String("no mount"))
        QSKIP("no private mounts here");
    QCOMPARE(child.value("result"), QStringLiteral("false"));
    const QString error = child.value("error");
    // The system's reason comes first and the failed command after it. The path is the one the
    // caller asked for, not the temporary name the converter was given.
    QVERIFY2(error.startsWith("ERROR - Converter error: " + reason + ": " + out + "/clip" + ext + "; Command ['"),
             qPrintable(error));
    QCOMPARE(child.value("errors"), QStringLiteral("1"));
    // The child lists the folder itself, because files on a mount private to it would not appear
    // in this process's listing on the next line.
    QCOMPARE(child.value("entries"), QString());
    QCOMPARE(entries(out), QStringList());
}

// ---- Merging ----

void TestVideoConvert::mergeFrame_data()
{
    QTest::addColumn<QStringList>("origins");
    QTest::addColumn<QSize>("frame");
    // 1920 is reached by the second and the third input. The first of them wins, so the height is
    // 800 although the third is taller.
    QTest::newRow("first of the widest")
        << QStringList{R"({"streams":[{"width":1280,"height":720}]})", R"({"streams":[{"width":1920,"height":800}]})",
                       R"({"streams":[{"width":1920,"height":1080}]})"}
        << QSize(1920, 800);
    // The second input's picture is not its first stream, and its 640x480 is not used: with no
    // width in either first stream the frame falls back to 1920x1080.
    QTest::newRow("empty origins and audio first")
        << QStringList{R"({})", R"({"streams":[{"codec_type":"audio"},{"width":640,"height":480}]})"}
        << QSize(1920, 1080);
    // The width 800 is the largest but has no height. The whole frame then falls back to the
    // default; the complete 640x480 is not taken instead.
    QTest::newRow("widest without height")
        << QStringList{R"({"streams":[{"width":640,"height":480}]})", R"({"streams":[{"width":800}]})"}
        << QSize(1920, 1080);
    QTest::newRow("no records") << QStringList{} << QSize(1920, 1080);
    QTest::newRow("one record") << QStringList{R"({"streams":[{"width":320,"height":240}]})"} << QSize(320, 240);
}

void TestVideoConvert::mergeFrame()
{
    QFETCH(QStringList, origins);
    QFETCH(QSize, frame);
    QList<VideoInput> items;
    for (const QString &origin : origins)
        items.append({QStringLiteral("/v.mp4"), Json::parse(origin.toStdString())});
    QCOMPARE(mergeFrameSize(items), frame);
}

void TestVideoConvert::mergeFormats_data()
{
    QTest::addColumn<QStringList>("origins");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<int>("sampleRate");
    QTest::addColumn<QString>("layout");
    // Each value is the highest among the inputs, taken on its own: 30 fps and stereo come from
    // the second, 44100 Hz from the first. The order of streams inside an input does not matter.
    QTest::newRow("25 and 30 fps, mono 44.1 kHz and stereo 16 kHz")
        << QStringList{R"j({"streams":[{"codec_type":"video","avg_frame_rate":"25/1","r_frame_rate":"25/1"},
                           {"codec_type":"audio","sample_rate":"44100","channels":1,"channel_layout":"mono"}]})j",
                       R"j({"streams":[{"codec_type":"audio","sample_rate":"16000","channels":2,"channel_layout":"stereo"},
                           {"codec_type":"video","avg_frame_rate":"30/1"}]})j"}
        << "30" << 44100 << "stereo";
    // 30000/1001 is about 29.97 and beats 24000/1001, about 23.98. Writing it as a decimal would
    // round the rate, so the fraction is passed on as it is.
    QTest::newRow("NTSC rate kept as a fraction, 5.1 is widest")
        << QStringList{R"j({"streams":[{"codec_type":"video","avg_frame_rate":"30000/1001"},
                           {"codec_type":"audio","sample_rate":"48000","channels":6,"channel_layout":"5.1(side)"}]})j",
                       R"j({"streams":[{"codec_type":"video","avg_frame_rate":"24000/1001"},
                           {"codec_type":"audio","sample_rate":"48000","channels":2,"channel_layout":"stereo"}]})j"}
        << "30000/1001" << 48000 << "5.1(side)";
    // The cover's rate is skipped and 1000000/1 is refused. In the second input the average 0/0 is
    // no rate, so r_frame_rate gives 24. Three channels without a layout name become "3c", and the
    // missing sample rate becomes 48000.
    QTest::newRow("cover pictures and absurd rates count as none")
        << QStringList{R"j({"streams":[{"codec_type":"video","avg_frame_rate":"90000/1","disposition":{"attached_pic":1}},
                           {"codec_type":"video","avg_frame_rate":"0/0","r_frame_rate":"1000000/1"},
                           {"codec_type":"audio","channels":3}]})j",
                       R"j({"streams":[{"codec_type":"video","avg_frame_rate":"0/0","r_frame_rate":"24/1"}]})j"}
        << "24" << 48000 << "3c";
    // A layout name with a semicolon is refused: in a filter graph that sign separates chains, so
    // it would break the graph. The defaults are 30 fps, 48000 Hz and stereo.
    QTest::newRow("nothing known") << QStringList{R"j({})j", R"j({"streams":[{"codec_type":"audio","channel_layout":"x;y"}]})j"}
                                   << "30" << 48000 << "stereo";
}

void TestVideoConvert::mergeFormats()
{
    QFETCH(QStringList, origins);
    QFETCH(QString, rate);
    QFETCH(int, sampleRate);
    QFETCH(QString, layout);
    QList<VideoInput> items;
    for (const QString &origin : origins)
        items.append({QStringLiteral("/v.mp4"), Json::parse(origin.toStdString())});
    const MergeFormat format = mergeFormat(items);
    QCOMPARE(format.frameRate, rate);
    QCOMPARE(format.sampleRate, sampleRate);
    QCOMPARE(format.channelLayout, layout);
}

void TestVideoConvert::mergeGraphAndArguments()
{
    const MergeFormat format{QStringLiteral("25"), 44100, QStringLiteral("mono")};
    // Neither input carries a prober's answer here, and both are taken to have sound: the graph
    // below names [0:a] and [1:a].
    const QList<VideoInput> items{{QStringLiteral("/a.mp4")}, {QStringLiteral("/b.mkv")}};
    const QString graph = mergeFilterGraph(items, QSize(1920, 1080), format);
    // concat needs equal frames, so each picture is shrunk or enlarged to fit and then centred on
    // bars. For example, 640x480 becomes 1440x1080 and is placed (1920-1440)/2 = 240 pixels from
    // the left. setsar, fps and aformat make the remaining properties equal.
    QCOMPARE(graph, QStringLiteral(
                        "[0:v]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,"
                        "setsar=1,fps=25[v0];[0:a]aformat=sample_rates=44100:channel_layouts=mono[a0];"
                        "[1:v]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:"
                        "(ow-iw)/2:(oh-ih)/2,setsar=1,fps=25[v1];[1:a]aformat=sample_rates=44100:channel_layouts=mono[a1];"
                        "[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]"));
    // Without inputs the graph is still built, with n=0 and no sound.
    QCOMPARE(mergeFilterGraph({}, QSize(1920, 1080)), QStringLiteral("concat=n=0:v=1:a=0[v]"));
    QCOMPARE(mergeVideoArguments(items, QStringLiteral("/o/Merge_video.mp4"), QSize(1920, 1080), format),
             (QStringList{"-y", "-i", "/a.mp4", "-i", "/b.mkv", "-filter_complex", graph, "-map", "[v]", "-map", "[a]",
                          "/o/Merge_video.mp4", "-hide_banner"}));

    // A clip whose streams hold no sound gets silence of its length; without any sound the
    // result has none.
    const Json sound = originOf(R"({"streams":[{"codec_type":"video"},{"codec_type":"audio"}]})");
    // Its second stream says "audio" but is marked as an attached picture, so it must not count as
    // sound.
    const Json mute = originOf(R"({"streams":[{"codec_type":"video"},{"codec_type":"audio","disposition":{"attached_pic":1}}],
                                   "format":{"duration":"1.520000"}})");
    const Json muteUnknownLength = originOf(R"({"streams":[{"codec_type":"video"}]})");
    // An empty answer counts as having sound, because nothing is known against it; only a list of
    // streams without sound makes a clip silent.
    QVERIFY(hasSound(sound) && hasSound(Json::object()) && !hasSound(mute));
    const QString frame = QStringLiteral("scale=64:48:force_original_aspect_ratio=decrease,pad=64:48:(ow-iw)/2:(oh-ih)/2,"
                                         "setsar=1,fps=25");
    // The silence takes the merge's own sample rate and layout, and its length is the duration of
    // the silent clip. Without it the second clip would give concat no sound to join.
    QCOMPARE(mergeFilterGraph({{"/a.mp4", sound}, {"/b.mp4", mute}}, QSize(64, 48), format),
             "[0:v]" + frame + "[v0];[0:a]aformat=sample_rates=44100:channel_layouts=mono[a0];[1:v]" + frame
                 + "[v1];anullsrc=r=44100:cl=mono:d=1.520000[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]");
    // A silent clip of unknown length gets silence of length 0 instead of an error.
    QCOMPARE(mergeFilterGraph({{"/b.mp4", muteUnknownLength}, {"/a.mp4", Json::object()}}, QSize(64, 48), format),
             "[0:v]" + frame + "[v0];anullsrc=r=44100:cl=mono:d=0.000000[a0];[1:v]" + frame
                 + "[v1];[1:a]aformat=sample_rates=44100:channel_layouts=mono[a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[v][a]");
    // When no input has sound, no silence is made either: concat gets a=0 and the arguments map
    // [v] only, since the graph has no [a].
    const QList<VideoInput> mutes{{"/b.mp4", mute}, {"/c.mp4", muteUnknownLength}};
    const QString videoOnly = "[0:v]" + frame + "[v0];[1:v]" + frame + "[v1];[v0][v1]concat=n=2:v=1:a=0[v]";
    QCOMPARE(mergeFilterGraph(mutes, QSize(64, 48), format), videoOnly);
    QCOMPARE(mergeVideoArguments(mutes, QStringLiteral("/o/M.mkv"), QSize(64, 48), format),
             (QStringList{"-y", "-i", "/b.mp4", "-i", "/c.mp4", "-filter_complex", videoOnly, "-map", "[v]", "/o/M.mkv",
                          "-hide_banner"}));
    // The second input has sound, so the first needs silence of its own length. A duration that is
    // present but no number is an error, unlike a missing one.
    QVERIFY_THROWS_EXCEPTION(MediaError, mergeFilterGraph({{"/b.mp4", originOf(R"({"streams":[],"format":{"duration":"x"}})")},
                                                           {"/a.mp4", sound}},
                                                          QSize(64, 48), format));
}

void TestVideoConvert::mergeTotal()
{
    const QList<VideoInput> items(3, {QStringLiteral("/v.mp4"), originOf(R"({"format":{"duration":"10.900000"}})")});
    // Each length is cut to whole seconds before adding: 3 x 10 = 30, where the exact sum 32.7
    // would give 32.
    QCOMPARE(mergeTotalSeconds(items), 30);
    // A missing duration adds 0, while an unreadable one throws, as the next check shows.
    QCOMPARE(mergeTotalSeconds({{QStringLiteral("/v.mp4"), originOf("{}")}}), 0);
    QVERIFY_THROWS_EXCEPTION(MediaError,
                             mergeTotalSeconds({{QStringLiteral("/v.mp4"), originOf(R"({"format":{"duration":"x"}})")}}));
}

void TestVideoConvert::mergesTwoFrameSizes()
{
    const QString out = outputs.fresh() + QStringLiteral("/Merge_video.mp4");
    // The smaller clip comes first, so the expected 320x240 shows that the widest input sets the
    // frame and not the first one.
    const QList<VideoInput> items{{small, getVideoMeta(small).origin}, {clip, getVideoMeta(clip).origin}};
    LogCapture log;
    QList<double> reports;
    TaskControl control([&](double p) { reports << p; });
    QVERIFY(mergeVideo(items, out, control));
    const VideoShape shape = videoShape(out);
    QCOMPARE(shape.size, QSize(320, 240));
    // 2 s and 2 s at 25 fps make 100 frames; one more is allowed for rounding at the join.
    QVERIFY2(shape.frames >= 100 && shape.frames <= 101, qPrintable(QString::number(shape.frames)));
    QCOMPARE(streamKinds(out), (QStringList{"video/h264", "audio/aac"}));
    // Progress must not go backwards when the second clip starts; equal neighbours are allowed.
    QVERIFY(std::is_sorted(reports.begin(), reports.end()));
    QStringList lines = LogCapture::all();
    // Other INFO lines are left out, so only the merge's own lines are counted and compared in
    // order.
    lines = lines.filter(QRegularExpression(QStringLiteral("^INFO - (Start merge|Merge)")));
    QCOMPARE(lines.size(), 6);
    QCOMPARE(lines[0], QStringLiteral("INFO - Start merge video files"));
    QCOMPARE(lines[1], QStringLiteral("INFO - Merge video scale width: 320, height: 240"));
    QCOMPARE(lines[2], QStringLiteral("INFO - Merge video frame rate: 25, sample rate: 44100, channel layout: mono"));
    QVERIFY(lines[3].startsWith(QStringLiteral("INFO - Merge video command: ") + FFMPEG() + QStringLiteral(" -y -i ")));
    // The sum of the two lengths in whole seconds, which is what the progress is measured against.
    QCOMPARE(lines[4], QStringLiteral("INFO - Merge video all duration: 4"));
    // The wording is compared as it is logged, including "audio" for a merge of videos.
    QCOMPARE(lines[5], QStringLiteral("INFO - Merge audio return code: 0, out file exist: True"));
}

void TestVideoConvert::mergesMixedRates_data()
{
    QTest::addColumn<QString>("ext");
    QTest::newRow("mp4") << ".mp4";
    QTest::newRow("mkv") << ".mkv";
}

void TestVideoConvert::mergesMixedRates()
{
    // 25 fps with 44.1 kHz mono sound, then 30 fps with 48 kHz stereo: one rate, one time base,
    // one sample rate and layout; the merge ends like a conversion and holds both clips whole.
    QFETCH(QString, ext);
    const QString a = dir.filePath(QStringLiteral("a25.mp4")), b = dir.filePath(QStringLiteral("b30.mkv"));
    // The clip b is made last, so when it exists, a was finished as well and both can be reused.
    if (!QFile::exists(b)) {
        QVERIFY(makeClip(a, Clip().length(3).options({"-ar", "44100", "-ac", "1"})));
        QVERIFY(makeClip(b, Clip().length(2).fps(30).options({"-ar", "48000", "-ac", "2"})));
    }
    const QString out = outputs.fresh() + QStringLiteral("/Merge_video") + ext;
    QVERIFY(mergeVideo({{a, getVideoMeta(a).origin}, {b, getVideoMeta(b).origin}}, out));
    const Json answer = probeJson(out);
    const Json &video = answer["streams"][0];
    const Json &audio = answer["streams"][1];
    // The higher rate of the two inputs, and likewise the higher sample rate and the wider layout
    // in the next checks.
    QCOMPARE(video["r_frame_rate"].get<std::string>(), std::string("30/1"));
    QCOMPARE(audio["sample_rate"].get<std::string>(), std::string("48000"));
    QCOMPARE(audio["channels"].get<int>(), 2);
    // 3 s and 2 s give 5 s, or 150 frames at 30 fps. Two frames of difference are allowed, since
    // the first clip is brought from 25 fps to 30.
    const int frames = videoShape(out).frames;
    QVERIFY2(qAbs(frames - 150) <= 2, qPrintable(QString::number(frames))); // 5 s at 30 fps
    // The prober gives the duration as a string, so it is converted by way of QString.
    const double seconds = QString::fromStdString(answer["format"]["duration"].get<std::string>()).toDouble();
    QVERIFY2(qAbs(seconds - 5) < 0.2, qPrintable(QString::number(seconds)));
}

void TestVideoConvert::mergesSilentAndSounding_data()
{
    QTest::addColumn<bool>("silentFirst");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("audioCodec");
    // No codec is given for the sound, so the expected one is the converter's default for the
    // container: AAC in MP4, Vorbis in Matroska.
    QTest::newRow("silent first, mp4") << true << ".mp4" << "aac";
    QTest::newRow("sound first, mp4") << false << ".mp4" << "aac";
    QTest::newRow("silent first, mkv") << true << ".mkv" << "vorbis";
    QTest::newRow("sound first, mkv") << false << ".mkv" << "vorbis";
}

void TestVideoConvert::mergesSilentAndSounding()
{
    // A 1 s clip without sound and a 2 s clip with a tone, in either order: one video and one
    // audio stream of 3 s, silent exactly where the silent clip plays.
    QFETCH(bool, silentFirst);
    QFETCH(QString, ext);
    QFETCH(QString, audioCodec);
    const VideoInput mute{silent1, getVideoMeta(silent1).origin}, sound{clip, getVideoMeta(clip).origin};
    const QString out = outputs.fresh() + QStringLiteral("/Merge_video") + ext;
    QVERIFY(mergeVideo(silentFirst ? QList<VideoInput>{mute, sound} : QList<VideoInput>{sound, mute}, out));
    QCOMPARE(streamKinds(out), (QStringList{"video/h264", "audio/" + audioCodec}));
    const VideoShape shape = videoShape(out);
    QCOMPARE(shape.size, QSize(320, 240));
    // 1 s and 2 s at 25 fps make 75 frames, with one allowed for rounding.
    QVERIFY2(qAbs(shape.frames - 75) <= 1, qPrintable(QString::number(shape.frames)));
    const Loudness whole = loudness(out);
    QVERIFY2(qAbs(whole.seconds - 3) < 0.1, qPrintable(QString::number(whole.seconds)));
    // Start of each part in seconds. With the silent clip first it plays from 0 and the tone from
    // 1; the other way round the tone plays from 0 and the silence from 2.
    const double quiet = silentFirst ? 0 : 2, tone = silentFirst ? 1 : 0;
    // Each window starts 0.1 s into its part and ends 0.1 s before its end (0.8 of 1 s, 1.8 of 2
    // s), because lossy sound codecs can blur the edge at the join.
    const Loudness mutePart = loudness(out, quiet + 0.1, 0.8), tonePart = loudness(out, tone + 0.1, 1.8);
    // The length is checked beside the peak: a window that held no samples would otherwise pass as
    // silent.
    QVERIFY2(mutePart.peakDb <= -90 && mutePart.seconds > 0.7, qPrintable(QString::number(mutePart.peakDb)));
    QVERIFY2(tonePart.peakDb > -30 && tonePart.seconds > 1.7, qPrintable(QString::number(tonePart.peakDb)));
}

void TestVideoConvert::mergesSilentClipsWithoutSound()
{
    const QString out = outputs.fresh() + QStringLiteral("/Merge_video.mp4");
    QVERIFY(mergeVideo({{silent, getVideoMeta(silent).origin}, {silent1, getVideoMeta(silent1).origin}}, out));
    // No silent audio track is added when neither clip has sound.
    QCOMPARE(streamKinds(out), QStringList{"video/h264"});
    const VideoShape shape = videoShape(out);
    QCOMPARE(shape.size, QSize(320, 240));
    QVERIFY2(qAbs(shape.frames - 75) <= 1, qPrintable(QString::number(shape.frames)));
}

void TestVideoConvert::mergeFailuresLeaveNothing()
{
    const QString out = outputs.fresh();
    // An input without audio whose streams are not known: the graph names a stream that does
    // not exist.
    QVERIFY(!mergeVideo({{clip, getVideoMeta(clip).origin}, {silent, Json::object()}},
                        out + QStringLiteral("/Merge_video.mp4")));
    // An empty list is an ordinary failure with a false result, not an exception.
    QVERIFY(!mergeVideo({}, out + QStringLiteral("/Merge_video.mkv")));
    QCOMPARE(entries(out), QStringList());
}

void TestVideoConvert::mergeProgressWithoutTotalIsAnError()
{
    QTemporaryDir stub;
    ProgramOverride ffmpeg(Program::Ffmpeg, converterStub(stub.path(), "size=1kB time=00:00:01.00 bitrate=1\\n"));
    const QString out = outputs.fresh();
    // 0.5 s is cut to 0 whole seconds, so the stub's progress line at 1 s has no total to be
    // measured against. This ends in a MediaError although the stub exits with 0.
    const QList<VideoInput> items{{clip, originOf(R"({"format":{"duration":"0.5"}})")}};
    QVERIFY_THROWS_EXCEPTION(MediaError, mergeVideo(items, out + QStringLiteral("/Merge_video.mp4")));
    // The exception path has to remove the temporary file too; the stub had written to it.
    QCOMPARE(entries(out), QStringList());
}

// ---- GIF ----

void TestVideoConvert::gifFilterAndArguments()
{
    const GifPreset high = gifPreset(QStringLiteral("High"));
    // The picture is split because the palette is made from one copy and applied to the other. A
    // height of -1 keeps the proportions for the given width.
    QCOMPARE(gifFilter(high.fps, high.width, QStringLiteral("-1")),
             QStringLiteral("fps=15,scale=640:-1:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse"));
    const GifPreset medium = gifPreset(QStringLiteral("Medium"));
    QVERIFY(gifFilter(medium.fps, medium.width, QStringLiteral("-1")).startsWith(QStringLiteral("fps=10,scale=320:-1:")));
    const GifPreset low = gifPreset(QStringLiteral("Low"));
    QCOMPARE((QStringList{low.fps, low.width}), (QStringList{"5", "240"}));
    // "-nostdin" keeps ffmpeg from reading the terminal. The times stand after the input, so they
    // apply to the output side, with "-to" naming an end position and not a length. "-loop 0"
    // repeats the GIF without end.
    QCOMPARE(video2gifArguments("/in.mp4", "/o/a.gif", "0:0:0", "0:2:5", "10", "320", "-1"),
             (QStringList{"-nostdin", "-i", "/in.mp4", "-ss", "0:0:0", "-to", "0:2:5", "-vf",
                          gifFilter("10", "320", "-1"), "-loop", "0", "-y", "/o/a.gif"}));
}

void TestVideoConvert::gifProgress()
{
    QTemporaryDir stub;
    // The range from 0:0:10 to 0:1:10 is 60 s long. 30 s gives 50%, 30.90 s is cut to 30 and the
    // repeated 50 is not reported, and 59/60 = 98.3 is cut to 98.
    ProgramOverride ffmpeg(Program::Ffmpeg, converterStub(stub.path(), "size=1kB time=00:00:30.00 bitrate=1\\r"
                                                                       "size=2kB time=00:00:30.90 bitrate=1\\r"
                                                                       "size=3kB time=00:00:59.00 bitrate=1\\n"));
    QList<double> reports;
    TaskControl control([&](double p) { reports << p; });
    const QString out = outputs.fresh();
    QVERIFY(!video2gif(clip, out + QStringLiteral("/a.gif"), "0:0:10", "0:1:10", "5", "240", "-1", control));
    QCOMPARE(reports, (QList<double>{50, 98}));
    const QStringList args = recordedArgs(stub.path());
    // The three arguments skipped are "-nostdin", "-i" and the input. The times are passed on as
    // the caller wrote them.
    QCOMPARE(args.mid(3, 4), (QStringList{"-ss", "0:0:10", "-to", "0:1:10"}));
    QCOMPARE(entries(out), QStringList()); // the stub's bytes are no GIF
}

void TestVideoConvert::gifFrameCountAndSize()
{
    const QString out = outputs.fresh() + QStringLiteral("/clip.gif");
    const GifPreset low = gifPreset(QStringLiteral("Low"));
    LogCapture log;
    QVERIFY(video2gif(clip, out, "0:0:0", "0:0:1", low.fps, low.width, "-1"));
    const VideoShape shape = videoShape(out);
    // The 320x240 clip is scaled to a width of 240, and the height follows as 240 x 240 / 320 =
    // 180.
    QCOMPARE(shape.size, QSize(240, 180));
    // One second at the low preset's 5 frames a second.
    QCOMPARE(shape.frames, 5);
    QVERIFY(LogCapture::all().contains(QStringLiteral("INFO - Video to gif return code: 0, out file exist: True")));
}

void TestVideoConvert::gifFailures_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    // The clip is 2 s long, so nothing can be read from second 5 on. In the next row the range
    // begins exactly where the clip ends.
    QTest::newRow("starts after the end") << "0:0:5" << "0:0:6";
    QTest::newRow("starts at the end") << "0:0:2" << "0:0:3";
    QTest::newRow("reversed") << "0:0:1" << "0:0:0";
    QTest::newRow("no length") << "0:0:1" << "0:0:1";
}

void TestVideoConvert::gifFailures()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    const QString out = outputs.fresh();
    // Starts as true, so the test passes only if the call returns false or throws. Either counts
    // as a failure here, since which one happens can depend on whether the converter prints a
    // progress line.
    bool ok = true;
    try {
        ok = video2gif(clip, out + QStringLiteral("/clip.gif"), start, end, "5", "240", "-1");
    } catch (const MediaError &) {
        ok = false; // a progress line against a range of no length
    }
    QVERIFY(!ok);
    QCOMPARE(entries(out), QStringList());
}

void TestVideoConvert::gifMalformedTimesRunNothing()
{
    QTemporaryDir stub;
    ProgramOverride ffmpeg(Program::Ffmpeg, converterStub(stub.path()));
    const QString out = outputs.fresh();
    // A time needs three parts, so "0:10" is refused; it is not read as 10 s. The next call fails
    // on the fraction in "0:0:04.5", as the seconds must be whole.
    QVERIFY_THROWS_EXCEPTION(MediaError, video2gif(clip, out + QStringLiteral("/a.gif"), "0:10", "0:0:20", "5", "240", "-1"));
    QVERIFY_THROWS_EXCEPTION(MediaError, video2gif(clip, out + QStringLiteral("/a.gif"), "0:0:0", "0:0:04.5", "5", "240", "-1"));
    // Recording its arguments is the first thing the stub does, so the missing file shows that no
    // converter was started.
    QVERIFY(!QFile::exists(stub.filePath(QStringLiteral("args"))));
    QCOMPARE(entries(out), QStringList());
}

// The child's side of fullDisk: --full-disk <tmpfs|rlimit> <outDir> <input> <ext>.
int fullDiskChild(const QStringList &args)
{
    // Done before the conversion, so that the limit is in force when the converter writes. Without
    // it the run would succeed and prove nothing, so the child stops here.
    if (!childrun::fillDisk(args[2], args[3]))
        return 3;
    LogCapture log;
    // The parent expects this name, "/clip" and the suffix, in the error message; the two have to
    // be changed together.
    const bool ok = convertVideo(args[4], args[3] + QStringLiteral("/clip") + args[5]);
    const QStringList errors = LogCapture::all().filter(QStringLiteral("ERROR - "));
    childrun::say(QStringLiteral("result"), ok ? QStringLiteral("true") : QStringLiteral("false"));
    // value(0) is empty when no error was logged, so the child still reports and the comparison
    // fails in the parent.
    childrun::say(QStringLiteral("error"), errors.value(0));
    childrun::say(QStringLiteral("errors"), QString::number(errors.size()));
    childrun::say(QStringLiteral("entries"), entries(args[3]).join(QLatin1Char('|')));
    // A failed conversion is the expected outcome and travels in the values above, so the exit
    // code only says that the child got this far.
    return 0;
}

int main(int argc, char **argv)
{
    // The same program serves as test and as child: started with "--full-disk" it runs
    // fullDiskChild() instead of the tests.
    return childrun::testMain<QCoreApplication, TestVideoConvert>(argc, argv, "--full-disk", fullDiskChild);
}
#include "test_media_videoconvert.moc"
