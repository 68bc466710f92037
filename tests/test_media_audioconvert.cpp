// Audio conversion, compression and merging with the real converter on tones made at run time
// (with and without a cover picture), and with stub converters for exact argument lists and
// the merge's progress.
#include "tools/media/audioConvert.h"

#include "file_fixtures.h"
#include "logcapture.h"
#include "media_fixtures.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>
#include "core/text.h"

using namespace media;

namespace {

// What the tests compare of a converted file, filled by streamsOf() from one probe. A cover is
// counted in both video and covers, so equal numbers there mean that no moving picture came along.
struct Streams
{
    QStringList audio;  // codec names
    int video = 0;      // video streams (covers included)
    int covers = 0;     // attached pictures
    // Seconds, as the container states them; 0 when it states none.
    double duration = 0;
};

// Reads the prober's JSON into a Streams. Output that is no JSON object gives an empty root, so
// the lists stay empty and the numbers 0, and a comparison with an expected codec then fails
// instead of passing by accident.
Streams streamsOf(const QString &path)
{
    Streams s;
    const QJsonObject root = QJsonDocument::fromJson(mediafx::probe(path)).object();
    for (const QJsonValue &v : root["streams"].toArray()) {
        const QJsonObject st = v.toObject();
        if (st["codec_type"] == "audio")
            s.audio << st["codec_name"].toString();
        if (st["codec_type"] == "video")
            ++s.video;
        // The flag is 0 or 1 for a stream, so adding it up counts the covers; a stream without the
        // flag adds 0.
        s.covers += st["disposition"].toObject()["attached_pic"].toInt();
    }
    s.duration = root["format"].toObject()["duration"].toString().toDouble();
    return s;
}

// The container's tags of a file (what players of MP3, FLAC, WAV and M4A read).
QMap<QString, QString> formatTags(const QString &path)
{
    QMap<QString, QString> tags;
    const QJsonObject root = QJsonDocument::fromJson(mediafx::probe(path)).object();
    const QJsonObject format = root["format"].toObject()["tags"].toObject();
    // Containers differ in how they spell tag names (TITLE or title), so names are lowered here
    // and the tests look them up in one spelling.
    for (auto it = format.begin(); it != format.end(); ++it)
        tags[it.key().toLower()] = it.value().toString();
    return tags;
}

// The file's tags as a player reads them: the container's and its audio streams' (Ogg keeps
// them there), names in lower case.
QMap<QString, QString> allTags(const QString &path)
{
    // Starts from the container's tags; the loop below lays the audio streams' tags over them.
    // Where both have a name, the stream's value stays, and with several audio streams the last
    // one's.
    QMap<QString, QString> tags = formatTags(path);
    const QJsonObject root = QJsonDocument::fromJson(mediafx::probe(path)).object();
    for (const QJsonValue &v : root["streams"].toArray()) {
        if (v.toObject()["codec_type"] != "audio")
            continue;
        const QJsonObject stream = v.toObject()["tags"].toObject();
        for (auto it = stream.begin(); it != stream.end(); ++it)
            tags[it.key().toLower()] = it.value().toString();
    }
    return tags;
}

// Names of tags that tell how a source was made: none of them is the recording's.
const QStringList TECHNICAL{"duration", "language", "handler_name", "vendor_id", "major_brand", "minor_version",
                            "compatible_brands"};

// Gives the technical tags found as "name=value", in the order of TECHNICAL. The lookup is exact,
// so the map needs lower-case names, as formatTags() and allTags() make them. An empty list is
// what the tests want to see.
QStringList technicalIn(const QMap<QString, QString> &tags)
{
    QStringList found;
    for (const QString &name : TECHNICAL)
        if (tags.contains(name))
            found << name + "=" + tags[name];
    return found;
}

// The muxer-bookkeeping clears every result's arguments end with.
const QStringList NO_BRANDS{"-metadata", "major_brand=", "-metadata", "minor_version=", "-metadata",
                            "compatible_brands="};

// The title holds letters outside ASCII and an emoji that takes two UTF-16 units, so a step that
// loses or re-encodes characters changes it and the comparison fails.
const QString TITLE = QStringLiteral("Grüße 😀"), ARTIST = QStringLiteral("The Artist"), ALBUM = QStringLiteral("An Album");

// Checks the progress a task reported: {10, 40, 100} passes, {10, 10} and {0, 50} do not. An empty
// list passes too, so this alone does not prove that any progress was reported.
bool strictlyRising(const QList<int> &values)
{
    for (qsizetype i = 1; i < values.size(); ++i)
        if (values[i] <= values[i - 1])
            return false;
    // With the order already checked, a first value above 0 means that all are above 0.
    return values.isEmpty() || values.first() > 0;
}

// The arguments a stub recorded, with the hidden temporary output put back to its final name.
QStringList withFinalOutput(QStringList args, const QString &out)
{
    const QFileInfo fi(out);
    // The temporary file lies in the result's own folder and keeps its suffix: for /d/out.mp3 the
    // argument /d/.qo-0123456789abcdef.mp3 becomes /d/out.mp3. Folder and suffix are escaped so
    // that a dot matches only a dot. An argument of another shape stays as it is and makes the
    // caller's comparison fail.
    const QRegularExpression tmpName("^" + QRegularExpression::escape(fi.path()) + "/\\.qo-[0-9a-f]{16}"
                                     + QRegularExpression::escape(fileSuffix(fi.fileName())) + "$");
    for (QString &a : args)
        if (tmpName.match(a).hasMatch())
            a = out;
    return args;
}

} // namespace

// Qt Test runs the private slots in the order declared, initTestCase() first, and calls a _data()
// slot before the test it belongs to. Sources are kept in tmp and shared between tests; larger
// ones are made by the first test or row that needs them. Results go to a fresh folder per case,
// so one case can't find the files of another.
class TestMediaAudioConvert : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void convert_data();
    void convert();
    void convertArguments();
    void compress();
    void mergeThree();
    void mergeArguments();
    void mergeMixedFormats_data();
    void mergeMixedFormats();
    void convertVideo_data();
    void convertVideo();
    void mergeProgress_data();
    void mergeProgress();
    void refusesFifo();
    void trackTagArgumentsTable_data();
    void trackTagArgumentsTable();
    void twoStreams_data();
    void twoStreams();
    void tagsCarried_data();
    void tagsCarried();
    void tagsCarriedByCompressAndMerge();

private:
    // Holds the sources and is deleted with them when the test object goes, so paths into it must
    // not be used after that.
    QTemporaryDir tmp;
    // Paths of two MP3 files with the same three seconds of sound, the second with an attached
    // picture. initTestCase() sets them, and the tests only read the files.
    QString plain, covered;
    // A tone with title, artist and album: on the audio stream (Ogg) or in the container.
    QString taggedSource(const QString &name);
    fixtures::Folders folders;
    // Several tests compare the whole listing of such a folder with the expected names, so it has
    // to be empty at the start.
    QString freshDir() { return folders.fresh(); }
};

// A check that fails here makes Qt Test skip the tests, which would otherwise run with missing
// sources.
void TestMediaAudioConvert::initTestCase()
{
    plain = tmp.filePath("plain.mp3");
    covered = tmp.filePath("covered.mp3");
    const QString picture = tmp.filePath("cover.jpg");
    QVERIFY(mediafx::makeTone(plain, 3));
    QVERIFY(mediafx::makePicture(picture));
    // Both streams are copied, not encoded again, so the covered file has the very sound of the
    // plain one. The attached_pic mark is what turns the second input from a video stream into a
    // cover.
    QVERIFY(mediafx::ffmpeg({"-i", plain, "-i", picture, "-map", "0:a", "-map", "1:v", "-c", "copy",
                             "-disposition:v", "attached_pic", "-id3v2_version", "3", covered}));
    // The rows with a cover mean nothing if the source has none, so the fixture itself is checked
    // first.
    QCOMPARE(streamsOf(covered).covers, 1);
}

void TestMediaAudioConvert::convert_data()
{
    QTest::addColumn<bool>("withCover");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("covers");
    // Suffix and the codec name the prober reports for it. Six formats, each with and without a
    // cover in the source, make twelve rows.
    const QList<std::pair<QString, QString>> formats = {{".mp3", "mp3"}, {".wav", "pcm_s16le"}, {".aac", "aac"},
                                                       {".flac", "flac"}, {".ogg", "vorbis"}, {".m4a", "aac"}};
    for (bool withCover : {false, true})
        for (const auto &[ext, codec] : formats) {
            // Only MP3 and FLAC carry the input's cover on; the other containers get none.
            const int covers = withCover && (ext == ".mp3" || ext == ".flac") ? 1 : 0;
            QTest::newRow(qPrintable((withCover ? "cover to " : "plain to ") + ext)) << withCover << ext << codec
                                                                                 << covers;
        }
}

void TestMediaAudioConvert::convert()
{
    QFETCH(bool, withCover);
    QFETCH(QString, ext);
    QFETCH(QString, codec);
    QFETCH(int, covers);
    const QString dir = freshDir();
    const QString out = dir + "/song" + ext;
    QList<int> seen;
    // Reports are cut to whole percents before they are compared, so two reports such as 50.2 and
    // 50.9 count as a repeat and fail strictlyRising().
    TaskControl control([&](double p) { seen << int(p); });
    QVERIFY(convertAudio(withCover ? covered : plain, out, control));
    QVERIFY2(strictlyRising(seen), qPrintable(QString::number(seen.size())));
    const Streams s = streamsOf(out);
    // The whole list is compared, so a second audio stream would fail here as much as a wrong
    // codec.
    QCOMPARE(s.audio, QStringList{codec});
    QCOMPARE(s.video, covers);
    QCOMPARE(s.covers, covers);
    // Lossy encoders work in whole frames and may pad the ends, so the length is not exactly three
    // seconds; 0.2 s leaves room for that.
    QVERIFY(qAbs(s.duration - 3.0) < 0.2);
    // The result must be the one entry, which shows that the temporary output was moved to the
    // final name and not copied and left behind.
    QCOMPARE(mediafx::entries(dir), QStringList{"song" + ext});
}

void TestMediaAudioConvert::convertArguments()
{
    // Made before the stub takes the converter's place, because the fixture needs a program that
    // really writes a file.
    const QString ogg = taggedSource("vorbis.ogg");
    QVERIFY(!ogg.isEmpty());
    const QString dir = freshDir();
    mediafx::ProgramOverride stub(Program::Ffmpeg, mediafx::recorder(dir));
    // The upper-case .FLAC has to take the same branch as .mp3, which shows that the suffix is
    // compared without regard to case.
    for (const QString &ext : {QStringLiteral(".mp3"), QStringLiteral(".FLAC"), QStringLiteral(".m4a")}) {
        const QString out = dir + "/out" + ext;
        QVERIFY(!convertAudio(plain, out, TaskControl::none())); // the stub writes nothing
        QStringList expected{"-y", "-i", plain, "-map", "0:a:0"};
        // M4A gets the sound alone. For the others "0:v?" adds every video stream, if there is
        // one, and "-0:V?" takes away those that are not attached pictures, so only covers remain.
        // The question marks keep a source without pictures, like this one, from being an error.
        if (ext == ".m4a")
            expected << "-map_metadata:s:a" << "-1";
        else
            expected << "-map" << "0:v?" << "-map" << "-0:V?";
        QCOMPARE(withFinalOutput(mediafx::recordedArgs(dir), out), expected + NO_BRANDS + QStringList{out});
    }
    // Tags on an Ogg source's stream are named as the result's before its path.
    QVERIFY(!convertAudio(ogg, dir + "/out.wav", TaskControl::none()));
    // The -1 stops the converter from copying stream tags to the result's stream; "0:s:a:0" then
    // takes the first audio stream's tags as the result's global ones. The plain MP3 above has no
    // such pair, as its tags belong to the container.
    QCOMPARE(withFinalOutput(mediafx::recordedArgs(dir), dir + "/out.wav"),
             QStringList({"-y", "-i", ogg, "-map", "0:a:0", "-map_metadata:s:a", "-1", "-map_metadata", "0:s:a:0"})
                 + NO_BRANDS + QStringList{dir + "/out.wav"});
}

void TestMediaAudioConvert::compress()
{
    const QString wav = tmp.filePath("long.wav");
    QVERIFY(mediafx::makeTone(wav, 6));
    QMap<QString, qint64> sizes;
    // A lower number means better sound and a larger file: 0 must give the largest and 9 the
    // smallest.
    for (const QString &quality : {QStringLiteral("0"), QStringLiteral("5"), QStringLiteral("9")}) {
        const QString dir = freshDir();
        const QString out = dir + "/long.mp3";
        QList<int> seen;
        TaskControl control([&](double p) { seen << int(p); });
        QVERIFY(compressAudio(wav, out, control, {{"quality", quality}}));
        QVERIFY(strictlyRising(seen));
        QCOMPARE(streamsOf(out).audio, QStringList{"mp3"});
        sizes[quality] = QFileInfo(out).size();
    }
    // Only the two ends must differ in size. Neighbouring steps may come out equal on a simple
    // tone, which the next check allows.
    QVERIFY(sizes["0"] > sizes["9"]);
    QVERIFY(sizes["0"] >= sizes["5"] && sizes["5"] >= sizes["9"]);
}

void TestMediaAudioConvert::mergeThree()
{
    const QString a = tmp.filePath("m1.mp3"), b = tmp.filePath("m2.wav"), c = tmp.filePath("m3.flac");
    // Lengths of 1, 2 and 3 seconds in three formats. Their sum, 6, is both the total handed to
    // mergeAudio() for its progress and the length expected of the result.
    QVERIFY(mediafx::makeTone(a, 1) && mediafx::makeTone(b, 2) && mediafx::makeTone(c, 3));
    const QString dir = freshDir();
    const QString out = dir + "/Merge_audio.flac";
    QList<int> seen;
    TaskControl control([&](double p) { seen << int(p); });
    // Has to exist before the merge starts, since the first and second lines of the log are
    // checked by position.
    LogCapture log;
    QVERIFY(mergeAudio({a, b, c}, out, control, 6));
    QVERIFY(strictlyRising(seen));
    const Streams s = streamsOf(out);
    QCOMPARE(s.audio, QStringList{"flac"});
    QVERIFY2(qAbs(s.duration - 6.0) < 0.2, qPrintable(QString::number(s.duration)));
    const QStringList lines = log.all();
    QCOMPARE(lines.first(), QStringLiteral("INFO - Start merge audio files"));
    // The one format that every input is brought to before joining; all three tones are 44.1 kHz
    // mono, so it is theirs.
    const QString format = "aformat=sample_rates=44100:channel_layouts=mono";
    // The command is compared up to the start of the temporary name, whose sixteen hex digits
    // differ from run to run; the pattern below checks the digits and the rest.
    QVERIFY2(lines[1].startsWith("INFO - Merge audio command: " + FFMPEG() + " -y -i " + a + " -i " + b + " -i " + c
                                 + " -filter_complex [0:a]" + format + "[a0];[1:a]" + format + "[a1];[2:a]" + format
                                 + "[a2];[a0][a1][a2]concat=n=3:v=0:a=1 " + NO_BRANDS.join(' ') + " " + dir
                                 + "/.qo-"),
             qPrintable(lines[1]));
    QVERIFY(QRegularExpression("/\\.qo-[0-9a-f]{16}\\.flac -hide_banner$").match(lines[1]).hasMatch());
    QCOMPARE(lines.last(), QStringLiteral("INFO - Merge audio return code: 0, out file exist: True"));
    QCOMPARE(mediafx::entries(dir), QStringList{"Merge_audio.flac"});
}

void TestMediaAudioConvert::mergeArguments()
{
    // Without a format the inputs go straight into concat, with no aformat step and no labels
    // between.
    QCOMPARE(mergeFilter(1), QStringLiteral("[0:a]concat=n=1:v=0:a=1"));
    QCOMPARE(mergeFilter(0), QStringLiteral("concat=n=0:v=0:a=1"));
    // The format is rate, channel count and layout name. Only the rate and the name reach the
    // filter text; the 6 does not appear in it.
    QCOMPARE(mergeFilter(2, {48000, 6, "5.1(side)"}),
             QStringLiteral("[0:a]aformat=sample_rates=48000:channel_layouts=5.1(side)[a0];"
                            "[1:a]aformat=sample_rates=48000:channel_layouts=5.1(side)[a1];[a0][a1]concat=n=2:v=0:a=1"));
    const QString dir = freshDir();
    const QString out = dir + "/out.mp3";
    {
        // The stub stands in for the converter only inside this block; the merge without inputs
        // further down needs the real one back.
        mediafx::ProgramOverride stub(Program::Ffmpeg, mediafx::recorder(dir));
        // The same file given twice stays two inputs with their own numbers, 0 and 2. The covered
        // file's picture is left out because the filter names only the inputs' audio.
        QVERIFY(!mergeAudio({plain, covered, plain}, out, TaskControl::none(), 10));
        const QStringList expected = QStringList{"-y", "-i", plain, "-i", covered, "-i", plain, "-filter_complex",
                                                 mergeFilter(3, {44100, 1, "mono"})}
            + NO_BRANDS + QStringList{out, "-hide_banner"};
        QCOMPARE(withFinalOutput(mediafx::recordedArgs(dir), out), expected);
    }
    // No inputs: the real converter refuses, and the result follows the success test.
    LogCapture log;
    QVERIFY(!mergeAudio({}, out, TaskControl::none(), 10));
    QVERIFY(log.all().last().startsWith("INFO - Merge audio return code: "));
    QVERIFY(log.all().last().endsWith(", out file exist: False"));
    // Both names are the recorder's own files from the block above, so the refused merge left
    // neither a result nor a temporary file.
    QCOMPARE(mediafx::entries(dir), (QStringList{"args", "stub"}));
}

// A 16 kHz mono speech file first and 44.1 kHz stereo songs after: the result has the highest
// rate and the widest layout (as far as the output's encoder goes), and every input's length.
void TestMediaAudioConvert::mergeMixedFormats_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("surround"); // a 96 kHz 5.1 file joins the list
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::newRow("mp3") << ".mp3" << false << 44100 << 2;
    QTest::newRow("flac") << ".flac" << false << 44100 << 2;
    QTest::newRow("wav") << ".wav" << false << 44100 << 2;
    QTest::newRow("flac with 96 kHz 5.1") << ".flac" << true << 96000 << 6;
    // MP3 goes no higher than 48 kHz and two channels, so the 96000 and 6 of the row above become
    // 48000 and 2 here.
    QTest::newRow("mp3 with 96 kHz 5.1: the encoder's most") << ".mp3" << true << 48000 << 2;
}

void TestMediaAudioConvert::mergeMixedFormats()
{
    QFETCH(QString, ext);
    QFETCH(bool, surround);
    QFETCH(int, rate);
    QFETCH(int, channels);
    const QString speech = tmp.filePath("speech16k.wav"), song = tmp.filePath("song44k.mp3"),
                  wide = tmp.filePath("wide96k.flac");
    if (!QFile::exists(speech)) {
        QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "sine=f=300:sample_rate=16000:d=2", "-ac", "1", speech}));
        QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "sine=f=500:sample_rate=44100:d=3", "-ac", "2", song}));
        // The generated tone has one channel; pan copies it into all six, which gives a real 5.1
        // file without a recorded source.
        QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "sine=f=700:sample_rate=96000:d=1", "-af",
                                 "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0", wide}));
    }
    // The poorest file stands first, so a merge that took its format from the first input would
    // give 16 kHz mono and fail. The lengths are 2 + 3 + 3 = 8 seconds, and the wide file adds 1
    // to make 9.
    QStringList inputs{speech, song, song};
    if (surround)
        inputs << wide;
    const QString out = freshDir() + "/Merge_audio" + ext;
    // The total is 9 even where the inputs last 8 seconds. It matters for progress only, which
    // nobody listens to here, and must not change the result's length.
    QVERIFY(mergeAudio(inputs, out, TaskControl::none(), 9));
    const QJsonObject root = QJsonDocument::fromJson(mediafx::probe(out)).object();
    const QJsonArray streams = root["streams"].toArray();
    QCOMPARE(streams.size(), 1);
    // The prober writes the sample rate as a string but the channel count as a number, hence the
    // two ways of reading them.
    QCOMPARE(streams[0].toObject()["sample_rate"].toString().toInt(), rate);
    QCOMPARE(streams[0].toObject()["channels"].toInt(), channels);
    const double duration = root["format"].toObject()["duration"].toString().toDouble();
    const double expected = surround ? 9.0 : 8.0;
    QVERIFY2(qAbs(duration - expected) < 0.2, qPrintable(QString::number(duration)));
}

// A video in Convert Audio: MP3 and FLAC results hold the sound and the attached picture (if
// any), never the video's frames.
void TestMediaAudioConvert::convertVideo_data()
{
    QTest::addColumn<bool>("withCover");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("codec");
    // Only the two formats that carry pictures on are tried, because only there could the film's
    // frames slip in with the cover.
    for (bool withCover : {false, true}) {
        QTest::newRow(qPrintable(QString(withCover ? "covered " : "") + "video to flac")) << withCover << ".flac" << "flac";
        QTest::newRow(qPrintable(QString(withCover ? "covered " : "") + "video to mp3")) << withCover << ".mp3" << "mp3";
    }
}

void TestMediaAudioConvert::convertVideo()
{
    QFETCH(bool, withCover);
    QFETCH(QString, ext);
    QFETCH(QString, codec);
    const QString clip = tmp.filePath("clip.mp4"), coveredClip = tmp.filePath("covered clip.mp4");
    // The covered clip is made from the plain one, so finding it means that both are there.
    if (!QFile::exists(coveredClip)) {
        QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=4", "-f", "lavfi", "-i",
                                 "sine=duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", clip}));
        // The film stays video stream 0 and the picture becomes video stream 1, so the mark goes
        // to v:1. Marking v:0 would turn the film itself into the cover.
        QVERIFY(mediafx::ffmpeg({"-i", clip, "-i", tmp.filePath("cover.jpg"), "-map", "0", "-map", "1", "-c", "copy",
                                 "-disposition:v:1", "attached_pic", coveredClip}));
    }
    const QString dir = freshDir(), out = dir + "/clip" + ext;
    QVERIFY(convertAudio(withCover ? coveredClip : clip, out, TaskControl::none()));
    const Streams s = streamsOf(out);
    QCOMPARE(s.audio, QStringList{codec});
    // The covered clip has two video streams and just one may arrive; together with the cover
    // count this shows that it is the picture and not the film.
    QCOMPARE(s.video, withCover ? 1 : 0);
    QCOMPARE(s.covers, withCover ? 1 : 0);
    QVERIFY(qAbs(s.duration - 4.0) < 0.2);
    // Compression takes the same streams.
    const QString compressed = dir + "/small.mp3";
    QVERIFY(compressAudio(withCover ? coveredClip : clip, compressed, TaskControl::none(), {{"quality", "9"}}));
    QCOMPARE(streamsOf(compressed).audio, QStringList{"mp3"});
    QCOMPARE(streamsOf(compressed).covers, withCover ? 1 : 0);
    QCOMPARE(streamsOf(compressed).video, withCover ? 1 : 0);
}

void TestMediaAudioConvert::mergeProgress_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QList<int>>("reports");
    // 1 min 40 s is 100 seconds, half of 200, so 50. The doubled backslash leaves \n in the
    // script's text, where printf turns it into a line end.
    QTest::newRow("100 of 200") << qint64(200) << QByteArray("size=1kB time=00:01:40.00\\n") << QList<int>{50};
    // In binary floating point 0.58 * 100 comes out just below 58, and the cut to int makes it 57.
    // Had the printed 10 seconds been taken as the total, 58 seconds would have given 580.
    QTest::newRow("58 of 100, durations ignored")
        << qint64(100) << QByteArray("Duration: 00:00:10.00\\nsize=1kB time=00:00:58.00\\n") << QList<int>{57};
    // A total of 0 leaves nothing to divide by. The merge must then report nothing, not even from
    // the printed duration, and still succeed.
    QTest::newRow("no total: no progress, still merged")
        << qint64(0) << QByteArray("Duration: 00:00:10.00\\nsize=1kB time=00:00:01.00\\n") << QList<int>{};
}

void TestMediaAudioConvert::mergeProgress()
{
    QFETCH(qint64, total);
    QFETCH(QByteArray, err);
    QFETCH(QList<int>, reports);
    const QString dir = freshDir();
    // The script looks through its arguments for the temporary output and writes a byte there,
    // since a merge without an output file counts as failed. Then it prints the row's text to
    // standard error, where the converter reports its progress. The text is printf's format, so a
    // percent sign in a row would need doubling.
    mediafx::ProgramOverride stub(
        Program::Ffmpeg,
        mediafx::writeScript(dir + "/stub", "for a; do case \"$a\" in */.qo-*) echo x > \"$a\";; esac; done\n"
                                            "printf '" + err + "' >&2\n"));
    QList<int> seen;
    TaskControl control([&](double p) { seen << int(p); });
    QVERIFY(mergeAudio({plain, plain}, dir + "/out.mp3", control, total));
    QCOMPARE(seen, reports);
}

// Opening a named pipe that nobody writes to waits without end, so such an input has to be refused
// before a program reads it.
void TestMediaAudioConvert::refusesFifo()
{
    const QString dir = freshDir();
    const QString fifo = mediafx::makeFifo(dir + "/pipe.mp3");
    LogCapture log;
    QVERIFY(!convertAudio(fifo, dir + "/out.wav", TaskControl::none()));
    // The pipe stands second, so looking at the first input alone would not be enough.
    QVERIFY(!mergeAudio({plain, fifo}, dir + "/m.wav", TaskControl::none(), 5));
    QCOMPARE(mediafx::entries(dir), QStringList{"pipe.mp3"});
    // The conversion ran first, so its message is the first in the log. It names the caller, the
    // kind of file and the path.
    QCOMPARE(log.all().first(), "ERROR - Convert audio: Not a regular file (a named pipe): " + fifo);
}

QString TestMediaAudioConvert::taggedSource(const QString &name)
{
    const QString path = tmp.filePath(name);
    if (QFile::exists(path))
        return path;
    QStringList options;
    const bool ogg = name.endsWith(".ogg");
    if (name.startsWith("vorbis"))
        options << "-c:a" << "libvorbis";
    else if (name.startsWith("opus"))
        options << "-c:a" << "libopus";
    for (const QString &tag : {"title=" + TITLE, "artist=" + ARTIST, "album=" + ALBUM})
        options << (ogg ? "-metadata:s:a:0" : "-metadata") << tag;
    if (!mediafx::makeTone(path, 1, options))
        return {};
    // The fixture is what the converter meets: Ogg's tags on the stream, none in the container.
    if (ogg && !formatTags(path).isEmpty())
        return {};
    return path;
}

// Each row holds a prober's answer, the audio stream chosen and the names to be cleared, in the
// order expected: the container's first, then the track's, spelled as in the source.
void TestMediaAudioConvert::trackTagArgumentsTable_data()
{
    QTest::addColumn<QByteArray>("probe");
    QTest::addColumn<int>("stream");
    QTest::addColumn<QStringList>("cleared");
    QTest::newRow("tags on the track only") << QByteArray(R"({"streams":[{"tags":{"title":"T"}}],"format":{}})") << 0
                                             << QStringList();
    // ENCODER is in both places and in neither case cleared, while title and ARTIST are the
    // recording's own and stay.
    QTest::newRow("container's and track's, the track's facts cleared")
        << QByteArray(R"({"streams":[{"tags":{"language":"fre","title":"T","ENCODER":"e","DURATION":"00:01"}}],)"
                      R"("format":{"tags":{"title":"Film","ARTIST":"A","ENCODER":"x"}}})")
        << 0 << QStringList{"language", "DURATION"};
    // creation_time is in the container and on the track but is cleared once, at the container's
    // place in the order.
    QTest::newRow("MP4: brands, times, handler")
        << QByteArray(R"({"streams":[{"tags":{"creation_time":"2020","language":"und","handler_name":"SoundHandler",)"
                      R"("vendor_id":"[0][0][0][0]"}}],"format":{"tags":{"major_brand":"isom","minor_version":"512",)"
                      R"("compatible_brands":"isomiso2","title":"Clip","creation_time":"2020","encoder":"Lavf"}}})")
        << 0
        << QStringList{"major_brand", "minor_version", "compatible_brands", "creation_time", "language", "handler_name",
                       "vendor_id"};
    // Statistics are known with a language ending (BPS-eng) and without one (NUMBER_OF_BYTES). BPM
    // differs from BPS by one letter but describes the music, so it stays.
    QTest::newRow("Matroska statistics")
        << QByteArray(R"({"streams":[{"tags":{"BPS-eng":"1","DURATION-eng":"00:01","NUMBER_OF_FRAMES-eng":"9",)"
                      R"("NUMBER_OF_BYTES":"9","_STATISTICS_WRITING_APP-eng":"m","_STATISTICS_TAGS-eng":"BPS",)"
                      R"("BPM":"120","title":"T"}}],"format":{"tags":{"ENCODER":"x"}}})")
        << 0
        << QStringList{"BPS-eng", "DURATION-eng", "NUMBER_OF_FRAMES-eng", "NUMBER_OF_BYTES",
                       "_STATISTICS_WRITING_APP-eng", "_STATISTICS_TAGS-eng"};
    // The converter splits a -metadata argument at the first '=', so clearing this name would
    // instead write a tag BPS-x with the value "evil=". It is passed over, and the language after
    // it is still cleared.
    QTest::newRow("a name holding '=' is not cleared into a tag")
        << QByteArray(R"({"streams":[{"tags":{"BPS-x=evil":"1","language":"fre"}}],"format":{}})") << 0
        << QStringList{"language"};
    // Names are the same whatever their case, and the container's spelling is the one used.
    QTest::newRow("a name in both, cleared once")
        << QByteArray(R"({"streams":[{"tags":{"duration":"2"}}],"format":{"tags":{"DURATION":"1"}}})") << 0
        << QStringList{"DURATION"};
    // The first stream's handler_name is not cleared, because only the chosen stream's tags are
    // copied.
    QTest::newRow("second stream: its own tags")
        << QByteArray(R"({"streams":[{"tags":{"handler_name":"h"}},{"tags":{"language":"ger"}}],"format":{}})") << 1
        << QStringList{"language"};
    // There is no stream 1 to look at, so nothing is cleared, but the two mapping arguments are
    // still expected.
    QTest::newRow("stream past the end") << QByteArray(R"({"streams":[{"tags":{"language":"x"}}]})") << 1
                                         << QStringList();
    QTest::newRow("no streams") << QByteArray(R"({"format":{"tags":{"major_brand":"x"}}})") << 0
                                << QStringList{"major_brand"};
    QTest::newRow("not an object") << QByteArray("[1]") << 0 << QStringList();
}

// The container's tags, then the track's where the container has none; the facts of either
// cleared, "encoder" left to the converter.
void TestMediaAudioConvert::trackTagArgumentsTable()
{
    QFETCH(QByteArray, probe);
    QFETCH(int, stream);
    QFETCH(QStringList, cleared);
    // Input 2 is used because no row has that stream number, so mixing up the two indexes would
    // show. The clears follow the mappings; an empty value after '=' removes a tag.
    QStringList expected{"-map_metadata", "2:g", "-map_metadata", QString("2:s:a:%1").arg(stream)};
    for (const QString &name : cleared)
        expected << "-metadata" << name + "=";
    QCOMPARE(trackTagArguments(Json::parse(probe.toStdString()), 2, stream), expected);
}

// Title, artist and album of the source are the result's tags: from the audio stream of Ogg
// Vorbis and Opus, from the container of MP3 and M4A; the source's stream facts (M4A's handler and
// language) and its container's bookkeeping (MP4's brands) stay out, in tags, ID3 frames and
// Vorbis comments alike.
void TestMediaAudioConvert::tagsCarried_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("ext");
    // Two sources with tags on the stream and two with tags in the container, each to three
    // formats, make twelve rows.
    for (const QString source : {"vorbis.ogg", "opus.ogg", "tagged.mp3", "tagged.m4a"})
        for (const QString ext : {".flac", ".mp3", ".ogg"})
            QTest::newRow(qPrintable(source + " to " + ext)) << source << ext;
}

void TestMediaAudioConvert::tagsCarried()
{
    QFETCH(QString, source);
    QFETCH(QString, ext);
    const QString in = taggedSource(source);
    QVERIFY(!in.isEmpty());
    const QString dir = freshDir(), out = dir + "/song" + ext;
    LogCapture log;
    {
        // The conversion is the one child program: no prober runs before it.
        mediafx::ProgramOverride prober(Program::Ffprobe, mediafx::recorder(dir, 1));
        QVERIFY2(convertAudio(in, out, TaskControl::none()), qPrintable(log.all().join('\n')));
        QVERIFY(!QFile::exists(dir + "/args"));
    }
    // An .ogg result holds its tags on the stream, so the container's alone would not do for every
    // row.
    const QMap<QString, QString> tags = allTags(out);
    QCOMPARE(tags.value("title"), TITLE);
    QCOMPARE(tags.value("artist"), ARTIST);
    QCOMPARE(tags.value("album"), ALBUM);
    QCOMPARE(technicalIn(tags), QStringList());
}

void TestMediaAudioConvert::tagsCarriedByCompressAndMerge()
{
    for (const QString source : {"vorbis.ogg", "opus.ogg", "tagged.m4a"}) {
        const QString in = taggedSource(source);
        QVERIFY(!in.isEmpty());
        const QString dir = freshDir();
        QVERIFY(compressAudio(in, dir + "/small.mp3", TaskControl::none(), {{"quality", "9"}}));
        QCOMPARE(formatTags(dir + "/small.mp3").value("album"), ALBUM);
        QCOMPARE(technicalIn(formatTags(dir + "/small.mp3")), QStringList());
        // A merge has the tags of its first input.
        QVERIFY(mergeAudio({in, plain}, dir + "/Merge_audio.flac", TaskControl::none(), 4));
        // MP3 and FLAC keep their tags in the container, so formatTags() is enough for the results
        // here.
        const QMap<QString, QString> merged = formatTags(dir + "/Merge_audio.flac");
        QCOMPARE(merged.value("title"), TITLE);
        QCOMPARE(merged.value("artist"), ARTIST);
        QCOMPARE(technicalIn(merged), QStringList());
        // The same two files the other way round: the plain tone comes first and has no title, so
        // the result must have none, even though the second input has one.
        QVERIFY(mergeAudio({plain, in}, dir + "/Merge_audio.mp3", TaskControl::none(), 4));
        QVERIFY(!formatTags(dir + "/Merge_audio.mp3").contains("title"));
    }
}

// An Ogg file with two audio streams, told apart by everything the result shows: stream 0 mono,
// 48 kHz, 5 s, "First stream"; stream 1 stereo, 44.1 kHz, 7 s, "Second stream". Every format the
// pages offer, converted, compressed or merged (the file twice), holds stream 0 and its title.
void TestMediaAudioConvert::twoStreams_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("title"); // ADTS .aac holds no tags
    QTest::addColumn<double>("seconds");
    // The .aac row expects an empty title, which equals what the tag map returns for a missing
    // name. A merge takes the five-second stream twice, hence 10.0 below.
    for (const QString ext : {".mp3", ".wav", ".aac", ".flac", ".ogg", ".m4a"})
        QTest::newRow(qPrintable("convert to " + ext)) << "convert" << ext << (ext == ".aac" ? "" : "First stream")
                                                       << 5.0;
    QTest::newRow("compress") << "compress" << ".mp3" << "First stream" << 5.0;
    for (const QString ext : {".mp3", ".wav", ".flac"})
        QTest::newRow(qPrintable("merge to " + ext)) << "merge" << ext << "First stream" << 10.0;
}

void TestMediaAudioConvert::twoStreams()
{
    QFETCH(QString, operation);
    QFETCH(QString, ext);
    QFETCH(QString, title);
    QFETCH(double, seconds);
    const QString in = tmp.filePath("two streams.ogg");
    if (!QFile::exists(in)) {
        // Left to choose for itself, the converter prefers the audio stream with the most
        // channels, here the stereo stream 1. A command that does not name stream 0 would
        // therefore give the wrong sound.
        QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:d=5", "-f", "lavfi", "-i",
                                 "sine=f=660:sample_rate=44100:d=7", "-map", "0", "-map", "1", "-ac:a:0", "1",
                                 "-ac:a:1", "2", "-c:a", "libvorbis", "-metadata:s:a:0", "title=First stream",
                                 "-metadata:s:a:1", "title=Second stream", in}));
        // Makes sure that the titles are on the streams alone, so the result's title can only come
        // from the right stream.
        QVERIFY(formatTags(in).isEmpty());
    }
    const QString out = freshDir() + "/result" + ext;
    if (operation == "convert")
        QVERIFY(convertAudio(in, out, TaskControl::none()));
    else if (operation == "compress")
        QVERIFY(compressAudio(in, out, TaskControl::none(), {{"quality", "5"}}));
    else
        QVERIFY(mergeAudio({in, in}, out, TaskControl::none(), 10));

    const QJsonObject root = QJsonDocument::fromJson(mediafx::probe(out)).object();
    const QJsonArray streams = root["streams"].toArray();
    QCOMPARE(streams.size(), 1);
    const QJsonObject stream = streams[0].toObject();
    QCOMPARE(stream["codec_type"].toString(), QString("audio"));
    // Stream 1 would show 44100 and two channels here, and 7 seconds, or 14 when merged, below.
    QCOMPARE(stream["sample_rate"].toString(), QString("48000"));
    QCOMPARE(stream["channels"].toInt(), 1);
    const double duration = root["format"].toObject()["duration"].toString().toDouble();
    QVERIFY2(qAbs(duration - seconds) < 0.1, qPrintable(QString::number(duration)));
    const QMap<QString, QString> tags = allTags(out);
    QCOMPARE(tags.value("title"), title);
    // Looks at the values of all tags, so the other stream's title is found under whatever name it
    // might have been stored.
    QVERIFY2(!tags.values().contains("Second stream"), qPrintable(tags.values().join(',')));
    // An M4A result's brands, handler and language are its own muxer's.
    if (ext != ".m4a")
        QCOMPARE(technicalIn(tags), QStringList());
    // WAV keeps the decoded samples as they are, so they can be compared exactly; a lossy format
    // would change them.
    if (ext == ".wav" && operation == "convert") {
        // The very samples of stream 0.
        QByteArray ours, direct;
        // Source and result are decoded to 16-bit samples with the same options, and the md5
        // output writes just a hash to standard output. Equal hashes mean the same samples from
        // first to last, which length and rate alone can't show.
        const QStringList pcm{"-map", "0:a:0", "-c:a", "pcm_s16le", "-f", "md5", "-"};
        QVERIFY(mediafx::runProgram(FFMPEG(), QStringList{"-v", "error", "-i", out} + pcm, &ours));
        QVERIFY(mediafx::runProgram(FFMPEG(), QStringList{"-v", "error", "-i", in} + pcm, &direct));
        QCOMPARE(ours, direct);
    }
}

QTEST_MAIN(TestMediaAudioConvert)
#include "test_media_audioconvert.moc"
