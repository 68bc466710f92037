// Audio track extraction: one file per audio stream, named by stem and audio index, with the
// extension of its codec; failures leave nothing of their own behind.
#include "logcapture.h"
#include "video_fixtures.h"

#include "tools/media/videoAudio.h"

#include <QtTest>

using namespace media;
using namespace videofx;

// One temporary folder serves the whole run. initTestCase() builds twoTracks there once, and the
// tests only read it; each extraction goes to an output path of its own, so a test can compare the
// whole folder listing without seeing another test's files.
class TestVideoAudio : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString twoTracks; // AAC, then a video stream, then AC-3 (a.b.mkv)
    int outputs = 0;

    // Makes a path only, not the folder. The tests depend on that: a folder found there afterwards
    // was made by the extraction, and its absence after a failure shows that nothing was left
    // behind. The first call gives "out1".
    QString freshName() { return dir.filePath(QStringLiteral("out%1").arg(++outputs)); }

private slots:
    void initTestCase();
    void codecExtensions_data();
    void codecExtensions();
    void copiesEveryAudioStream();
    void videoWithoutAudio();
    void missingInputCreatesNothing();
    void unreadableInput();
    void failedCopyRemovesWhatItWrote();
    void trackTags();
    void recordingTagsOnly_data();
    void recordingTagsOnly();
};

void TestVideoAudio::initTestCase()
{
    QVERIFY(dir.isValid());
    // The stem itself holds a dot, so the expected names show that only the last suffix is cut:
    // "a.b.mkv" gives "a.b_0.aac".
    twoTracks = dir.filePath(QStringLiteral("a.b.mkv"));
    // The maps put the inputs into the file as audio, video, audio. The AC-3 track is therefore
    // stream 2 of the container but audio track 1, which tells the two ways of counting apart.
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=1", "-f", "lavfi", "-i",
                    "testsrc2=size=160x120:duration=1", "-f", "lavfi", "-i", "sine=frequency=880:duration=1", "-map",
                    "0", "-map", "1", "-map", "2", "-c:a:0", "aac", "-c:a:1", "ac3", "-c:v", "libx264", "-preset",
                    "ultrafast", twoTracks}));
    // The extraction tests rely on this order, so it is checked here before they run.
    QCOMPARE(streamKinds(twoTracks), (QStringList{"audio/aac", "video/h264", "audio/ac3"}));
}

void TestVideoAudio::codecExtensions_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("ext");
    // Codecs without a row of their own fall back to "mka", as mp2 and big-endian PCM do. The last
    // row shows that the match is case-sensitive: "AAC" is not "aac".
    const char *table[][2] = {{"aac", "aac"},   {"mp3", "mp3"},       {"opus", "opus"},      {"vorbis", "ogg"},
                              {"flac", "flac"}, {"alac", "m4a"},      {"ac3", "ac3"},        {"eac3", "eac3"},
                              {"dts", "dts"},   {"truehd", "thd"},    {"pcm_s16le", "wav"},  {"pcm_s24le", "wav"},
                              {"pcm_f32le", "wav"}, {"mp2", "mka"},   {"pcm_s16be", "mka"},  {"AAC", "mka"}};
    for (const auto &row : table)
        QTest::newRow(row[0]) << row[0] << row[1];
}

void TestVideoAudio::codecExtensions()
{
    QFETCH(QString, codec);
    QFETCH(QString, ext);
    QCOMPARE(audioExtension(codec), ext);
}

void TestVideoAudio::copiesEveryAudioStream()
{
    // Neither "out1" nor "nested" exists yet when a path like this is passed, so the extraction
    // has to create the parent folder as well.
    const QString out = freshName() + QStringLiteral("/nested");
    QVERIFY(extractAudioFromVideo(twoTracks, out));
    // The numbers count audio tracks, giving 0 and 1; container indexes would have given 0 and 2.
    QCOMPARE(entries(out), (QStringList{"a.b_0.aac", "a.b_1.ac3"}));
    // File 1 holds the second audio stream, past the video stream.
    QCOMPARE(streamKinds(out + QStringLiteral("/a.b_0.aac")), QStringList{"audio/aac"});
    QCOMPARE(streamKinds(out + QStringLiteral("/a.b_1.ac3")), QStringList{"audio/ac3"});
}

// A video with no audio stream is a success with nothing to copy: the result is true, the output
// folder is made but stays empty, and no error is logged.
void TestVideoAudio::videoWithoutAudio()
{
    const QString silent = dir.filePath(QStringLiteral("silent.mp4"));
    QVERIFY(makeClip(silent, Clip().length(1).audio(0)));
    const QString out = freshName();
    LogCapture log;
    QVERIFY(extractAudioFromVideo(silent, out));
    QCOMPARE(entries(out), QStringList());
    // The folder must exist here, unlike in the failing cases below, where its presence would be
    // an error.
    QVERIFY(QFileInfo(out).isDir());
    QCOMPARE(LogCapture::all().filter(QStringLiteral("ERROR")), QStringList());
}

void TestVideoAudio::missingInputCreatesNothing()
{
    const QString out = freshName();
    LogCapture log;
    QVERIFY(!extractAudioFromVideo(dir.filePath(QStringLiteral("none.mkv")), out));
    QVERIFY(!QFileInfo::exists(out));
    // The whole line is compared, so a change of the message's wording has to be made here too.
    QVERIFY(LogCapture::all().contains(QStringLiteral("ERROR - Video file is not exist.")));
    // A FIFO exists but is no regular file. Opening one for reading blocks until a writer opens
    // it, so it has to be refused like a missing file instead of being read.
    QVERIFY(!extractAudioFromVideo(makeFifo(dir.filePath(QStringLiteral("fifo.mkv"))), out));
    QVERIFY(!QFileInfo::exists(out));
}

void TestVideoAudio::unreadableInput()
{
    const QString text = notAVideo(dir.filePath(QStringLiteral("notes.mkv")));
    const QString out = freshName();
    LogCapture log;
    QVERIFY(!extractAudioFromVideo(text, out));
    QVERIFY(!QFileInfo::exists(out));
    // Only the start of the line is fixed; what follows comes from reading this particular file.
    // The error belongs to the reading step, and the output folder must not exist after it.
    QVERIFY(!LogCapture::all().filter(QStringLiteral("ERROR - Read video result: ")).isEmpty());
}

void TestVideoAudio::failedCopyRemovesWhatItWrote()
{
    // The second copy fails: the real converter for the first, a failing stub for the second.
    QTemporaryDir stub;
    const QString counter = stub.filePath(QStringLiteral("count"));
    // On its first run the script finds no count file, creates it and hands its arguments to the
    // real converter. On the second run the file exists, so it prints an error and exits with 1.
    // FFMPEG() is read here, before the override below is set, so the script cannot end up calling
    // itself.
    const QByteArray body = "if [ -e '" + QFile::encodeName(counter) + "' ]; then echo 'Stream map matches no streams' >&2; exit 1; fi\n"
                            "touch '" + QFile::encodeName(counter) + "'\nexec '" + QFile::encodeName(FFMPEG()) + "' \"$@\"\n";
    ProgramOverride ffmpegStub(Program::Ffmpeg, writeScript(stub.filePath(QStringLiteral("ffmpeg")), body));
    const QString out = freshName();
    LogCapture log;
    QVERIFY(!extractAudioFromVideo(twoTracks, out));
    // By the time the second copy fails, the first track has been written. Both that file and the
    // folder made for it have to be gone.
    QVERIFY(!QFileInfo::exists(out));
    QVERIFY(!LogCapture::all()
                 .filter(QStringLiteral("ERROR - Extract audio from video result: Stream map matches no streams"))
                 .isEmpty());
}

// A track keeps its own tags where the video's container has none (Ogg); otherwise the file
// gets the container's tags, not the track's name.
void TestVideoAudio::trackTags()
{
    const QString ogv = dir.filePath(QStringLiteral("tagged.ogv")), mkv = dir.filePath(QStringLiteral("film.mkv"));
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:duration=1", "-f", "lavfi", "-i", "sine=d=1", "-f",
                    "lavfi", "-i", "sine=f=880:d=1", "-map", "0", "-map", "1", "-map", "2", "-c:v", "libtheora", "-c:a:0",
                    "flac", "-c:a:1", "libvorbis", "-metadata:s:a:0", "title=Track", "-metadata:s:a:0", "artist=Grüße",
                    "-metadata:s:a:1", "title=Second", ogv}));
    // A precondition: the Ogg file has no title at container level. With one, the checks on
    // tagged_0 and tagged_1 would not show that a track's own tags are used.
    QCOMPARE(formatTag(ogv, "title"), QStringLiteral("<none>"));
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:duration=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                    "libx264", "-preset", "ultrafast", "-c:a", "flac", "-metadata", "title=Film", "-metadata:s:a:0",
                    "title=Commentary", mkv}));
    // The usual Matroska file: the container holds only its muxer's ENCODER, the track its title
    // and artist beside its own DURATION and language.
    const QString track = dir.filePath(QStringLiteral("track.mkv"));
    QVERIFY(ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:duration=1", "-f", "lavfi", "-i", "sine=d=1", "-c:v",
                    "libx264", "-preset", "ultrafast", "-c:a", "flac", "-metadata:s:a:0", "title=Commentary",
                    "-metadata:s:a:0", "artist=Grüße", "-metadata:s:a:0", "language=eng", track}));
    // Another precondition: the container does carry a tag, only no title or artist. A rule that
    // used the track's tags only when the container had none at all would lose "Commentary" here.
    QCOMPARE(formatTag(track, "ENCODER").left(4), QStringLiteral("Lavf"));

    const QString out = freshName();
    QVERIFY(extractAudioFromVideo(ogv, out));
    QVERIFY(extractAudioFromVideo(mkv, out));
    QVERIFY(extractAudioFromVideo(track, out));
    // Three extractions share one folder, so the later ones must accept an existing folder and
    // keep the files already in it. "tagged" yields two files, one for each of its audio tracks.
    QCOMPARE(entries(out), (QStringList{"film_0.flac", "tagged_0.flac", "tagged_1.ogg", "track_0.flac"}));
    QCOMPARE(formatTag(out + "/track_0.flac", "title"), QStringLiteral("Commentary"));
    QCOMPARE(formatTag(out + "/track_0.flac", "ARTIST"), QStringLiteral("Grüße"));
    QCOMPARE(formatTag(out + "/track_0.flac", "DURATION"), QStringLiteral("<none>"));
    QCOMPARE(formatTag(out + "/track_0.flac", "language"), QStringLiteral("<none>"));
    QCOMPARE(formatTag(out + "/tagged_0.flac", "title"), QStringLiteral("Track"));
    QCOMPARE(formatTag(out + "/tagged_0.flac", "artist"), QStringLiteral("Grüße"));
    // In Ogg the tags sit on the stream, so this title is read from streams[0]. The empty default
    // turns a missing title into a failed comparison instead of an exception.
    const Json second = probeJson(out + "/tagged_1.ogg");
    QCOMPARE(second["streams"][0]["tags"].value("title", std::string()), std::string("Second"));
    QCOMPARE(formatTag(out + "/film_0.flac", "title"), QStringLiteral("Film"));
}

// The extracted file's tags, read back as a player reads them: the container's (FLAC, MP3) or
// the audio stream's (Ogg's Vorbis comments), names in lower case.
static QMap<QString, QString> extractedTags(const QString &path)
{
    QMap<QString, QString> tags;
    const Json answer = probeJson(path);
    // Tags are added under lower-case names, and a later call overwrites an earlier one. As the
    // streams are added after the container, a stream's value wins where both have the same name.
    const auto add = [&tags](const Json &owner) {
        if (owner.is_object() && owner.contains("tags"))
            for (const auto &[key, value] : owner["tags"].items())
                tags[QString::fromStdString(key).toLower()] = QString::fromStdString(value.get<std::string>());
    };
    // The defaults make a missing "format" or "streams" count as empty, so a file without tags
    // gives an empty map.
    add(answer.value("format", Json::object()));
    for (const Json &stream : answer.value("streams", Json::array()))
        add(stream);
    return tags;
}

// A track's own facts and a container's bookkeeping never become the extracted file's tags; its
// title and artist are the video's, the track's where the video has none.
void TestVideoAudio::recordingTagsOnly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("options"); // the video's output options
    QTest::addColumn<QString>("extracted");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("artist");
    // Expected where the file must have no such tag; the test reads a missing tag as this same
    // text.
    const QString none = QStringLiteral("<none>");
    QTest::newRow("Matroska: the video's title and artist, a Vorbis track with title and language")
        << "both.mkv"
        << QStringList{"-c:a", "libvorbis", "-metadata", "title=Film", "-metadata", "artist=Director",
                       "-metadata:s:a:0", "title=Commentary", "-metadata:s:a:0", "language=fre"}
        << "both_0.ogg" << "Film" << "Director";
    QTest::newRow("Matroska: a Vorbis track with only its language")
        << "german.mkv" << QStringList{"-c:a", "libvorbis", "-metadata:s:a:0", "language=ger"} << "german_0.ogg" << none
        << none;
    QTest::newRow("Matroska: a FLAC track with only its language")
        << "german flac.mkv" << QStringList{"-c:a", "flac", "-metadata:s:a:0", "language=ger"} << "german flac_0.flac"
        << none << none;
    // Title and artist are chosen separately. The video has no title, so the track's "Commentary"
    // is used, but its artist "Director" wins over the track's "Speaker".
    QTest::newRow("Matroska: the video's artist, the track's title")
        << "mixed.mkv"
        << QStringList{"-c:a", "libvorbis", "-metadata", "artist=Director", "-metadata:s:a:0", "title=Commentary",
                       "-metadata:s:a:0", "artist=Speaker", "-metadata:s:a:0", "language=fre"}
        << "mixed_0.ogg" << "Commentary" << "Director";
    // These statistics names end in "-eng", so a filter that knows only the bare names would let
    // them through.
    QTest::newRow("Matroska: the muxer's tag only, a track with title and statistics")
        << "statistics.mkv"
        << QStringList{"-c:a", "flac", "-metadata:s:a:0", "title=Commentary", "-metadata:s:a:0", "BPS-eng=128000",
                       "-metadata:s:a:0", "NUMBER_OF_FRAMES-eng=43", "-metadata:s:a:0",
                       "_STATISTICS_WRITING_APP-eng=mkvmerge", "-metadata:s:a:0", "DURATION-eng=00:00:01.000"}
        << "statistics_0.flac" << "Commentary" << none;
    QTest::newRow("MP4: the video's title and artist, an MP3 track")
        << "clip.mp4" << QStringList{"-c:a", "libmp3lame", "-metadata", "title=Clip", "-metadata", "artist=Maker"}
        << "clip_0.mp3" << "Clip" << "Maker";
}

void TestVideoAudio::recordingTagsOnly()
{
    QFETCH(QString, name);
    QFETCH(QStringList, options);
    QFETCH(QString, extracted);
    QFETCH(QString, title);
    QFETCH(QString, artist);
    const QString video = dir.filePath(name);
    // The row's options stand between the encoder settings and the output path because ffmpeg
    // applies options to the output named after them.
    QVERIFY(ffmpeg(QStringList{"-f", "lavfi", "-i", "testsrc2=size=160x120:duration=1", "-f", "lavfi", "-i", "sine=d=1",
                               "-c:v", "libx264", "-preset", "ultrafast"}
                   + options + QStringList{video}));
    const QString out = freshName();
    QVERIFY(extractAudioFromVideo(video, out));
    QCOMPARE(entries(out), QStringList{extracted});
    const QMap<QString, QString> tags = extractedTags(out + "/" + extracted);
    QCOMPARE(tags.value("title", QStringLiteral("<none>")), title);
    QCOMPARE(tags.value("artist", QStringLiteral("<none>")), artist);
    // The optional ending covers names with a language, as "BPS-eng", which extractedTags() turns
    // into "bps-eng". The anchors keep a longer name that merely contains one of these words from
    // matching.
    static const QRegularExpression technical(
        "^(duration|language|handler_name|vendor_id|major_brand|minor_version|compatible_brands|creation_time|bps|"
        "number_of_frames|number_of_bytes|_statistics_.*)(-[a-z]{3})?$");
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        QVERIFY2(!technical.match(it.key()).hasMatch(), qPrintable(it.key() + "=" + it.value()));
        // The converter's own name for the file it wrote, not the source track's encoder.
        if (it.key() == "encoder")
            QVERIFY2(it.value().startsWith("Lavf"), qPrintable(it.value()));
    }
}

// The tests need no window system, so a plain QCoreApplication is enough.
QTEST_GUILESS_MAIN(TestVideoAudio)
#include "test_media_videoaudio.moc"
