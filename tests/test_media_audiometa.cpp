// The audio metadata readers: the converter's description parsed (table of descriptions),
// real files with tags, chapters and a cover made at run time, the prober's JSON, the cover
// pipe, and their fallbacks.
#include "tools/media/audioMeta.h"

#include "logcapture.h"
#include "media_fixtures.h"

#include <QtTest>

using namespace media;
using Chapters = QList<Chapter>;
// Makes AudioMeta a Qt meta-type, so that the test table of parse_data can hold it in a column and
// parse can fetch it back.
Q_DECLARE_METATYPE(AudioMeta)

namespace {

// Builds an expected result from the pairs that differ from the fallbacks, so a table row names
// only what its description changes. Keys are matched one by one and whatever matches none of them
// sets the bitrate, so a misspelt key would end up there unnoticed.
AudioMeta meta(std::initializer_list<std::pair<const char *, QString>> values, Chapters chapters = {})
{
    AudioMeta m;
    m.duration = "00:00:01";
    m.chapters = chapters;
    for (const auto &[key, value] : values) {
        // Turned into a QString so that == compares the text; two const char pointers would be
        // compared by address.
        const QString k = key;
        (k == "title" ? m.title
         : k == "author" ? m.author
         : k == "description" ? m.description
         : k == "album" ? m.album
         : k == "date" ? m.date
         : k == "copyright" ? m.copyright
         : k == "genre" ? m.genre
         : k == "duration" ? m.duration
                           : m.bitrate) = value;
    }
    return m;
}

// Writes one chapter in the converter's layout. The number is filled in first and the three texts
// together in a second call, so a percent sign in a title is not taken for a placeholder. With 1,
// "2.000000", "5.000000" and "  Two  " the first line reads "Chapter #0:1: start 2.000000, end
// 5.000000" and the blanks around Two stay.
QString chapterText(int n, const QString &start, const QString &end, const QString &title)
{
    return QString("    Chapter #0:%1: start %2, end %3\n      Metadata:\n        title           : %4\n")
        .arg(n)
        .arg(start, end, title);
}

// A converter description whose input carries these tag lines ("name : value") in its own
// metadata block, followed by `rest`.
QString described(const QString &tagLines, const QString &rest = {})
{
    QString text = "Input #0, mp3, from '/m/a.mp3':\n  Metadata:\n";
    // Each tag gets the four blanks of the input's own block; the stream tags in the table below
    // stand six deep. Empty lines are dropped, so an empty tagLines leaves a bare Metadata
    // heading.
    for (const QString &line : tagLines.split('\n', Qt::SkipEmptyParts))
        text += "    " + line + "\n";
    return text + rest;
}

} // namespace

// The files made in initTestCase are shared by the tests, which only read them and write covers
// and stubs under other names in the same temporary folder, so the order of the tests does not
// matter.
class TestMediaAudioMeta : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void parse_data();
    void parse();
    void keysInOrder();
    void realFile();
    void realFileOnePicture_data();
    void realFileOnePicture();
    void missingConverter();
    void prober();
    void proberRejects();
    void proberInvalidJson();
    void coverPipe();
    void refusesFifo();

private:
    QTemporaryDir tmp;
    QString tagged, picture, plain;
};

void TestMediaAudioMeta::initTestCase()
{
    picture = tmp.filePath("pic.jpg");
    plain = tmp.filePath("plain.mp3");
    tagged = tmp.filePath("tagged.mp3");
    const QString ffmeta = tmp.filePath("meta.txt");
    QFile f(ffmeta);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // With a time base of 1/1000 the numbers are milliseconds: END=2000 comes back as "2.000000"
    // in realFile. The blanks around Second are there to be stripped by the reader.
    f.write(";FFMETADATA1\ntitle=Song Title\nartist=The Artist\nalbum=The Album\ndate=2024\ngenre=Jazz\n"
            "copyright=CC\ncomment=A comment\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=First\n"
            "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=5000\ntitle=  Second  \n");
    f.close();
    QVERIFY(mediafx::makePicture(picture));
    QVERIFY(mediafx::makeTone(plain, 2));
    // The inputs count from 0: the tone, the picture, the text file. Both -map_metadata 2 and
    // -map_chapters 2 therefore take the tags and chapters from the text. The picture stream is
    // copied, not encoded again, which lets later tests compare an extracted cover with it byte
    // for byte.
    QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "sine=duration=5", "-i", picture, "-i", ffmeta, "-map", "0:a",
                             "-map", "1:v", "-map_metadata", "2", "-map_chapters", "2", "-c:v", "copy",
                             "-disposition:v", "attached_pic", "-id3v2_version", "3", tagged}));
}

void TestMediaAudioMeta::parse_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("description");
    QTest::addColumn<AudioMeta>("expected");
    // Fractions of a second are cut off, so 00:03:25.47 is expected as "00:03:25", and the bitrate
    // is expected without its unit, "320".
    const QString dur = "  Duration: 00:03:25.47, start: 0.000000, bitrate: 320 kb/s\n";
    // Only the last suffix goes: my.song.mp3 gives "my.song".
    QTest::newRow("no tags") << "/m/my.song.mp3" << "Input #0, mp3, from 'x':\n" + dur
                             << meta({{"title", "my.song"}, {"duration", "00:03:25"}, {"bitrate", "320"}});
    QTest::newRow("nothing at all") << "/m/noext" << "" << meta({{"title", "noext"}});
    // N/A must not be handed on as text; both fields keep their fallbacks.
    QTest::newRow("duration and bitrate N/A") << "/m/a.mp3" << "  Duration: N/A, bitrate: N/A\n"
                                              << meta({{"title", "a"}});
    QTest::newRow("long hours") << "/m/a.mp3" << "  Duration: 101:02:03.50, start: 0\n"
                                << meta({{"title", "a"}, {"duration", "101:02:03"}});
    QTest::newRow("empty title") << "/m/a.mp3" << described("title           : ") << meta({{"title", "a"}});
    QTest::newRow("title stripped, capitals") << "/m/a.mp3" << described("TITLE   :   Song  \r")
                                              << meta({{"title", "Song"}});
    // album_artist stands first and contains the word artist; a search for the bare word would
    // return AA.
    QTest::newRow("album artist is not the artist")
        << "/m/a.mp3" << described("album_artist    : AA\nartist          : A")
        << meta({{"title", "a"}, {"author", "A"}});
    QTest::newRow("author when no artist") << "/m/a.mp3" << described("author : Au")
                                           << meta({{"title", "a"}, {"author", "Au"}});
    QTest::newRow("comment as description") << "/m/a.mp3" << described("comment         : C")
                                            << meta({{"title", "a"}, {"description", "C"}});
    QTest::newRow("description before comment")
        << "/m/a.mp3" << described("comment : C\ndescription : D") << meta({{"title", "a"}, {"description", "D"}});
    // Unlike a title, a genre keeps its trailing blank.
    QTest::newRow("tag values as found")
        << "/m/a.mp3" << described("date : 2024\ngenre : Rock \ncopyright : (c)")
        << meta({{"title", "a"}, {"date", "2024"}, {"genre", "Rock "}, {"copyright", "(c)"}});
    QTest::newRow("tag names only at the start of their lines")
        << "/m/a.mp3" << described("mytitle : X\nsubtitle : Y\nencoder : Lavf") << meta({{"title", "a"}});
    // The third chapter repeats the first in start, end and title, so two remain. The file title
    // stays the stem "a", although three title lines stand in the text.
    QTest::newRow("chapters, duplicates once; a chapter title is not the title")
        << "/m/a.mp3"
        << "  Chapters:\n" + chapterText(0, "0.000000", "2.000000", "One")
               + chapterText(1, "2.000000", "5.000000", "  Two  ") + chapterText(0, "0.000000", "2.000000", "One")
        << meta({{"title", "a"}}, {{"0.000000", "2.000000", "One"}, {"2.000000", "5.000000", "Two"}});
    // The first chapter has no title of its own and must not borrow the one that follows the
    // second chapter.
    QTest::newRow("chapter without metadata left out, next kept")
        << "/m/a.mp3"
        << "    Chapter #0:0: start 0.000000, end 1.000000\n    Chapter #0:1: start 1.000000, end 2.000000\n"
               "      Metadata:\n        title : Kept\n"
        << meta({{"title", "a"}}, {{"1.000000", "2.000000", "Kept"}});
    // The chapter under the output ends at 1.975000 instead of 2.000000, so dropping exact
    // duplicates would not remove it; reading has to stop at the output part.
    QTest::newRow("chapters of the output part ignored")
        << "/m/a.mp3"
        << described("title : Talk", "  Chapters:\n" + chapterText(0, "0.000000", "2.000000", "One"))
               + "Output #0, image2:\n" + chapterText(0, "0.000000", "1.975000", "One")
        << meta({{"title", "Talk"}}, {{"0.000000", "2.000000", "One"}});
    // An MP3 with an artist and a cover but no title, as the converter describes it while it
    // copies the cover: neither its statistics line nor the picture's comment are tags.
    const QString coverRun =
        described("artist          : The Artist\nencoder         : Lavf59.27.100",
                  "  Duration: 00:00:03.03, start: 0.025056, bitrate: 65 kb/s\n"
                  "  Stream #0:0: Audio: mp3, 44100 Hz, mono, fltp, 64 kb/s\n"
                  "  Stream #0:1: Video: mjpeg (Baseline), yuvj420p(pc), 64x64, 90k tbr, 90k tbn (attached pic)\n"
                  "    Metadata:\n      comment         : Other\n")
        + "Output #0, image2, to '/t/cover.jpg':\n  Metadata:\n    artist          : The Artist\n"
          "  Stream #0:0: Video: mjpeg (Baseline), 64x64 (attached pic)\n    Metadata:\n"
          "      comment         : Other\nStream mapping:\n  Stream #0:1 -> #0:0 (copy)\n"
          "frame=    1 fps=0.0 q=-1.0 Lsize=N/A time=00:00:00.00 bitrate=N/A speed=0.0132x\n"
          "video:0kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n";
    // The bitrate is the 65 of the Duration line, not the 64 of the audio stream, and 00:00:03.03
    // becomes "00:00:03".
    QTest::newRow("mp3 with a cover and no title")
        << "/m/no title.mp3" << coverRun
        << meta({{"title", "no title"}, {"author", "The Artist"}, {"duration", "00:00:03"}, {"bitrate", "65"}});
    // Vorbis comments stand under the audio stream; the input's own tags come first.
    const QString ogg = "Input #0, ogg, from '/m/a.ogg':\n  Duration: 00:00:02.00, start: 0.000000, bitrate: 28 kb/s\n"
                        "  Stream #0:0: Audio: vorbis, 44100 Hz, mono, fltp, 80 kb/s\n    Metadata:\n"
                        "      encoder         : Lavc59.37.100 libvorbis\n      title           : Ogg Title\n"
                        "      ARTIST          : Ogg Artist\n";
    // ARTIST in capitals is found too, and the bitrate is the file's 28 rather than the stream's
    // 80.
    QTest::newRow("ogg: tags of the audio stream")
        << "/m/a.ogg" << ogg
        << meta({{"title", "Ogg Title"}, {"author", "Ogg Artist"}, {"duration", "00:00:02"}, {"bitrate", "28"}});
    // section('\n', 1) drops the first line of ogg because described() writes an Input line
    // itself. The fallback works tag by tag: the title comes from the input's block and the
    // artist, absent there, from the stream.
    QTest::newRow("the input's own tags before the stream's")
        << "/m/a.ogg" << described("title : Own", ogg.section('\n', 1))
        << meta({{"title", "Own"}, {"author", "Ogg Artist"}, {"duration", "00:00:02"}, {"bitrate", "28"}});
    // The only title belongs to the video stream, and the audio stream has none to offer, so the
    // stem "v" is expected.
    QTest::newRow("video stream tags are not the file's")
        << "/m/v.mp4"
        << "Input #0, mov,mp4, from '/m/v.mp4':\n  Metadata:\n    major_brand     : isom\n"
           "  Duration: 00:00:20.00, start: 0.000000, bitrate: 900 kb/s\n"
           "  Stream #0:0[0x1](und): Video: h264, yuv420p, 1280x720, 25 fps (default)\n    Metadata:\n"
           "      handler_name    : VideoHandler\n      title           : Camera\n"
           "  Stream #0:1[0x2](und): Audio: aac (LC), 44100 Hz, mono, fltp (default)\n    Metadata:\n"
           "      handler_name    : SoundHandler\n"
        << meta({{"title", "v"}, {"duration", "00:00:20"}, {"bitrate", "900"}});
}

void TestMediaAudioMeta::parse()
{
    QFETCH(QString, path);
    QFETCH(QString, description);
    QFETCH(AudioMeta, expected);
    const AudioMeta got = parseAudioMeta(description, path);
    QCOMPARE(got.title, expected.title);
    QCOMPARE(got.author, expected.author);
    QCOMPARE(got.description, expected.description);
    QCOMPARE(got.album, expected.album);
    QCOMPARE(got.date, expected.date);
    QCOMPARE(got.copyright, expected.copyright);
    QCOMPARE(got.genre, expected.genre);
    QCOMPARE(got.duration, expected.duration);
    QCOMPARE(got.chapters, expected.chapters);
    QCOMPARE(got.bitrate, expected.bitrate);
}

void TestMediaAudioMeta::keysInOrder()
{
    // An empty description still gives a full map: each key is present, with fallbacks where
    // nothing was read.
    const MetaMap map = parseAudioMeta("", "/x/a.mp3").toMap();
    // The extra parentheses are needed because the preprocessor would split the list at its commas
    // into several macro arguments.
    QCOMPARE(map.keys(), (QStringList{"title", "author", "description", "album", "date", "copyright", "genre",
                                      "duration", "chapters", "bitrate"}));
    QCOMPARE(map.value("chapters").value<Chapters>(), Chapters{});
    QCOMPARE(map.value("duration").toString(), QStringLiteral("00:00:01"));
}

void TestMediaAudioMeta::realFile()
{
    const QString cover = tmp.filePath("thumbs/cover1.jpg");
    QDir().mkpath(tmp.filePath("thumbs"));
    LogCapture log;
    const AudioMeta m = getAudioMeta(tagged, cover);
    QCOMPARE(m.title, QStringLiteral("Song Title"));
    QCOMPARE(m.author, QStringLiteral("The Artist"));
    QCOMPARE(m.description, QStringLiteral("A comment"));
    QCOMPARE(m.album, QStringLiteral("The Album"));
    QCOMPARE(m.date, QStringLiteral("2024"));
    QCOMPARE(m.genre, QStringLiteral("Jazz"));
    QCOMPARE(m.copyright, QStringLiteral("CC"));
    QCOMPARE(m.duration, QStringLiteral("00:00:05"));
    QVERIFY(m.bitrate.toInt() > 0);
    // Exactly the chapters written (ffmpeg lists them again, shifted, under its output).
    QCOMPARE(m.chapters, (Chapters{{"0.000000", "2.000000", "First"}, {"2.000000", "5.000000", "Second"}}));
    QCOMPARE(mediafx::entries(tmp.filePath("thumbs")), QStringList{"cover1.jpg"});
    // Equal bytes show that the picture was copied out and not encoded again.
    QCOMPARE(mediafx::readAll(cover), mediafx::readAll(picture));
    QVERIFY(!log.all().join('\n').contains("ERROR"));

    // Without tags: the stem and the fallbacks; no picture, so no cover.
    const QString none = tmp.filePath("thumbs/none.jpg");
    const AudioMeta p = getAudioMeta(plain, none);
    QCOMPARE(p.title, QStringLiteral("plain"));
    QCOMPARE(p.duration, QStringLiteral("00:00:02"));
    QVERIFY(p.author.isEmpty() && p.chapters.isEmpty());
    QVERIFY(!QFile::exists(none));
}

// Real files as users add them: titles from the tags or the stem, never from the converter's
// statistics or a picture's comment; the cover is the attached picture or nothing, never video
// frames, both through the converter's reader and through the cover pipe.
void TestMediaAudioMeta::realFileOnePicture_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("author");
    QTest::addColumn<bool>("cover");
    const QString dir = tmp.filePath("one-picture");
    QDir().mkpath(dir);
    const QString noTitle = dir + "/no title.mp3", clip = dir + "/clip.mp4", covered = dir + "/covered.mp4",
                  ogg = dir + "/tagged.ogg";
    QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "sine=duration=3", "-i", picture, "-map", "0:a", "-map", "1:v",
                             "-c:v", "copy", "-disposition:v", "attached_pic", "-id3v2_version", "3", "-metadata",
                             "artist=The Artist", noTitle}));
    // -metadata:s:v puts the title on the video stream alone, where it must not be taken for the
    // file's title.
    QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=4", "-f", "lavfi", "-i",
                             "sine=duration=4", "-c:v", "libx264", "-preset", "ultrafast", "-metadata:s:v",
                             "title=Camera", clip}));
    // The streams of the clip are mapped first, so the picture is the second video stream and v:1
    // marks it, not the film, as the cover.
    QVERIFY(mediafx::ffmpeg({"-i", clip, "-i", picture, "-map", "0", "-map", "1", "-c", "copy", "-disposition:v:1",
                             "attached_pic", "-metadata", "title=Covered", covered}));
    QVERIFY(mediafx::makeTone(ogg, 2, {"-metadata", "title=Ogg Title", "-metadata", "artist=Ogg Artist"}));
    QTest::newRow("mp3, cover, no title") << noTitle << "no title" << "The Artist" << true;
    QTest::newRow("video without a picture") << clip << "clip" << "" << false;
    QTest::newRow("video with an attached picture") << covered << "Covered" << "" << true;
    QTest::newRow("ogg with tags") << ogg << "Ogg Title" << "Ogg Artist" << false;
}

void TestMediaAudioMeta::realFileOnePicture()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    QFETCH(QString, author);
    QFETCH(bool, cover);
    // The stems of the rows differ, so each gets a folder of its own and a stray frame or second
    // image would show up in the listing.
    const QString dir = tmp.filePath("covers-" + QFileInfo(file).completeBaseName());
    QDir().mkpath(dir);
    LogCapture log;
    // %d is a sequence pattern to the converter's image writer, which would turn it into a number.
    // The name has to be taken literally, as the listing below expects.
    const AudioMeta m = getAudioMeta(file, dir + "/%d.jpg");
    QCOMPARE(m.title, title);
    QCOMPARE(m.author, author);
    QCOMPARE(m.description, QString());
    // The files last two seconds or more, so the fallback "00:00:01" would mean that no duration
    // was read.
    QVERIFY(m.duration != "00:00:01");
    QCOMPARE(mediafx::entries(dir), cover ? QStringList{"%d.jpg"} : QStringList{});
    if (cover)
        QCOMPARE(mediafx::readAll(dir + "/%d.jpg"), mediafx::readAll(picture));
    getAudioCover(file, dir + "/piped.jpg");
    QCOMPARE(QFile::exists(dir + "/piped.jpg"), cover);
    if (cover)
        QCOMPARE(mediafx::readAll(dir + "/piped.jpg"), mediafx::readAll(picture));
    else
        QVERIFY(log.all().last().startsWith("ERROR - There is no cover in audio: "));
}

void TestMediaAudioMeta::missingConverter()
{
    // Points at a program that does not exist for as long as stub lives.
    mediafx::ProgramOverride stub(Program::Ffmpeg, tmp.filePath("no-such-ffmpeg"));
    LogCapture log;
    const AudioMeta m = getAudioMeta(tagged, tmp.filePath("c.jpg"));
    QCOMPARE(m, meta({{"title", "tagged"}}));
    QCOMPARE(log.all().size(), 1);
    QVERIFY(log.all().first().startsWith("ERROR - Get audio meta data: "));
}

void TestMediaAudioMeta::prober()
{
    const QString cover = tmp.filePath("probe-cover.jpg");
    LogCapture log;
    // Unlike getAudioMeta, this hands back the prober's JSON itself, and the cover is written by
    // the same call.
    const Json json = getAudioMeta2(tagged, cover);
    QCOMPARE(log.all(), QStringList{"INFO - Use ffprobe to get audio meta"});
    QCOMPARE(json["format"]["tags"]["title"].get<std::string>(), std::string("Song Title"));
    QCOMPARE(json["chapters"].size(), size_t(2));
    QCOMPARE(json["streams"].size(), size_t(2));
    // Keys in the prober's own order.
    const QByteArray raw = mediafx::probe(tagged);
    std::vector<std::string> keys;
    for (const auto &[k, v] : json["format"].items())
        keys.push_back(k);
    // The search starts at the format object, since keys such as tags also occur in other parts of
    // the text. A missing object gives -1, which the next check catches; it also demands more than
    // five keys, so the loop really compares something.
    const qsizetype format = raw.indexOf("\"format\": {");
    QVERIFY(format > 0 && keys.size() > 5);
    // Each key must stand before the next one in the raw text; a JSON type that sorts its keys
    // would fail here.
    for (size_t i = 1; i < keys.size(); ++i)
        QVERIFY(raw.indexOf("\"" + QByteArray::fromStdString(keys[i - 1]) + "\"", format)
                < raw.indexOf("\"" + QByteArray::fromStdString(keys[i]) + "\"", format));
    QCOMPARE(mediafx::readAll(cover), mediafx::readAll(picture));
}

void TestMediaAudioMeta::proberRejects()
{
    const QString text = tmp.filePath("text.mp3"), cover = tmp.filePath("rejected.jpg");
    QFile f(text);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The suffix says MP3 but the content does not, so the prober finds no format. The outcome is
    // an empty result with neither a cover nor an ERROR line.
    f.write("not audio at all");
    f.close();
    LogCapture log;
    QVERIFY(getAudioMeta2(text, cover).empty());
    QVERIFY(!QFile::exists(cover));
    QCOMPARE(log.all(), QStringList{"INFO - Use ffprobe to get audio meta"});
}

void TestMediaAudioMeta::proberInvalidJson()
{
    const QString cover = tmp.filePath("invalid-json.jpg");
    // The stub prints JSON that breaks off after the colon. Only the prober is replaced; the
    // converter still runs and writes the cover.
    mediafx::ProgramOverride stub(Program::Ffprobe,
                                  mediafx::writeScript(tmp.filePath("probe-stub"), "echo '{\"format\": '\n"));
    LogCapture log;
    QVERIFY(getAudioMeta2(tagged, cover).empty());
    QVERIFY(log.all().last().startsWith("ERROR - Use ffprobe to get audio meta: "));
    QCOMPARE(mediafx::readAll(cover), mediafx::readAll(picture)); // written before the parse failed
}

void TestMediaAudioMeta::coverPipe()
{
    const QString cover = tmp.filePath("existing.jpg");
    QFile f(cover);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Marks the file already there, so the test can tell whether a run without a cover touches it.
    f.write("old");
    f.close();
    LogCapture log;
    getAudioCover(plain, cover);
    QCOMPARE(mediafx::readAll(cover), QByteArray("old"));
    QCOMPARE(log.all().size(), 1);
    QVERIFY(log.all().first().startsWith("ERROR - There is no cover in audio: Command ['" + FFMPEG()));
    getAudioCover(tagged, cover);
    QCOMPARE(mediafx::readAll(cover), mediafx::readAll(picture));
    {
        mediafx::ProgramOverride stub(Program::Ffmpeg, tmp.filePath("no-such-ffmpeg"));
        getAudioCover(tagged, cover);
        QVERIFY(log.all().last().startsWith("ERROR - Get audio cover:  "));
    }
}

void TestMediaAudioMeta::refusesFifo()
{
    // Opening a named pipe blocks until someone writes to it, so a reader that did not refuse it
    // would hang the test.
    const QString fifo = mediafx::makeFifo(tmp.filePath("fifo.mp3"));
    LogCapture log;
    QCOMPARE(getAudioMeta(fifo, tmp.filePath("f.jpg")).title, QStringLiteral("fifo"));
    QVERIFY(getAudioMeta2(fifo, tmp.filePath("f.jpg")).empty());
    getAudioCover(fifo, tmp.filePath("f.jpg"));
    QCOMPARE(log.all().size(), 4); // three refusals and the prober's start line
    QVERIFY(!QFile::exists(tmp.filePath("f.jpg")));
}

QTEST_MAIN(TestMediaAudioMeta)
#include "test_media_audiometa.moc"
