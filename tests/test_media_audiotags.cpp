// The audio tag writer: argument lists, and real rewrites per container with and without a
// cover, read back; writes the container refuses or silently drops fail and leave the input
// as it was.
#include "tools/media/audioTags.h"
#include "tools/media/videoTags.h"

#include "childrun.h"
#include "file_fixtures.h"
#include "logcapture.h"
#include "media_fixtures.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <unistd.h>

using namespace media;
Q_DECLARE_METATYPE(TagEdits)

namespace {

// Builds the edits in the order given, which is also the order of the -metadata arguments: the
// rows of arguments_data expect title before artist.
TagEdits edits(std::initializer_list<std::pair<QString, QString>> list)
{
    TagEdits map;
    for (const auto &[k, v] : list)
        map.insert(k, v);
    return map;
}

// Format and audio-stream tags of a file (vorbis comments live on the stream), and its streams.
struct ReadBack
{
    // Keys are lower-cased, so a test asks for "title" whatever the container's spelling; a
    // stream's tag replaces a format tag of the same name, being added later.
    QMap<QString, QString> tags;
    QStringList codecs;
    int covers = 0;
};

// Probes the file and gathers what the tests compare: format tags, then per stream the codec, in
// file order, and for audio streams the tags. Output that is not JSON leaves an empty result, so a
// check for a value fails instead of crashing.
ReadBack readBack(const QString &path)
{
    ReadBack r;
    const QJsonObject root = QJsonDocument::fromJson(mediafx::probe(path)).object();
    const auto add = [&](const QJsonObject &tags) {
        for (auto it = tags.begin(); it != tags.end(); ++it)
            r.tags[it.key().toLower()] = it.value().toString();
    };
    add(root["format"].toObject()["tags"].toObject());
    for (const QJsonValue &v : root["streams"].toArray()) {
        const QJsonObject st = v.toObject();
        r.codecs << st["codec_name"].toString();
        if (st["codec_type"] == "audio")
            add(st["tags"].toObject());
        r.covers += st["disposition"].toObject()["attached_pic"].toInt();
    }
    return r;
}

bool anyLine(const QStringList &lines, const QString &start)
{
    for (const QString &l : lines)
        if (l.startsWith(start))
            return true;
    return false;
}

// The child's side of tagsOnFullDisk: --full-disk <file> <folder> <linked>. The file is copied
// onto a 1 MiB file system of the child's own on the folder (with a second name when linked),
// the rest of which is filled; then its title is edited.
int fullDiskChild(const QStringList &args)
{
    // Index 1 is the flag itself, so its operands start at 2. Each step below that can fail ends
    // with a number of its own, 3 to 6, and the parent's check of the exit code shows which one it
    // was.
    const QString source = args.at(2), folder = args.at(3);
    const bool linked = args.at(4) == QLatin1String("linked");
    if (!childrun::fillDisk(QStringLiteral("tmpfs"), folder))
        return 3;
    // The copy has to come before fillUp, which leaves no room for it.
    const QString file = folder + "/" + QFileInfo(source).fileName();
    if (!QFile::copy(source, file))
        return 4;
    // A hard link needs both names on one file system, so it is made here and not by the parent.
    if (linked && ::link(QFile::encodeName(file).constData(), QFile::encodeName(folder + "/second").constData()) != 0)
        return 5;
    const QByteArray before = mediafx::readAll(file);
    if (!childrun::fillUp(folder))
        return 6;
    LogCapture log;
    OrderedMap<QString> title;
    title.insert(QStringLiteral("title"), QStringLiteral("New"));
    // The suffix picks the writer: MP4 goes through the video tag writer, anything else through
    // the audio one, so both are tried on a full disk.
    const bool ok = file.endsWith(QLatin1String(".mp4")) ? setVideoMeta(file, title) : setAudioMeta(file, title);
    // What the edit did is reported as named values which the parent reads with child.value(). A
    // failed edit is the expected outcome, hence the exit code 0 below.
    childrun::say("result", ok ? "true" : "false");
    childrun::say("error", log.all().filter("ERROR - ").join(" | "));
    childrun::say("unchanged", mediafx::readAll(file) == before ? "true" : "false");
    childrun::say("links", QString::number(mediafx::linkCount(file)));
    childrun::say("entries", mediafx::entries(folder).join('|'));
    return 0;
}

} // namespace

// Tones are made once and cached; each test edits a copy in a fresh folder, so no test sees
// another's changes and a listing of the folder shows leftovers.
class TestMediaAudioTags : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void arguments_data();
    void arguments();
    void containers_data();
    void containers();
    void ownCoverTagKept();
    void emptyValueRemovesTag();
    void encoderWithOtherEdits_data();
    void encoderWithOtherEdits();
    void oggTagsOnTheStream_data();
    void oggTagsOnTheStream();
    void symbolicLink();
    void hardLink();
    void tagsOnFullDisk_data();
    void tagsOnFullDisk();
    void converterFails();
    void missingConverter();

private:
    QTemporaryDir tmp;
    fixtures::Folders folders;
    QString freshDir() { return folders.fresh(); }
    QMap<QString, QString> tones; // one made tone per extension and options, copied per case
    QMap<QString, QString> codecs;
    // Codec of the unedited tone, probed once per extension. It looks up the tone made without
    // options, so song(ext) must have been called before.
    QString toneCodec(const QString &ext)
    {
        if (!codecs.contains(ext))
            codecs[ext] = readBack(tones[ext]).codecs.value(0);
        return codecs[ext];
    }
    // A two-second tone "song<ext>" in a fresh folder, readable by its owner and group only.
    QString song(const QString &ext, const QStringList &options = {})
    {
        const QString key = ext + options.join(' ');
        if (!tones.contains(key)) {
            // The map only grows, so its size numbers the files without a clash: tone0, tone1 and
            // so on.
            const QString made = tmp.filePath(QString("tone%1%2").arg(tones.size()).arg(ext));
            // The codec for .m4b is added to a copy after the key was formed, so the key stays
            // ".m4b" and toneCodec finds it.
            QStringList opts = options;
            if (ext == ".m4b")
                opts << "-c:a" << "aac";
            if (!mediafx::makeTone(made, 2, opts))
                return {};
            tones[key] = made;
        }
        // A copy is handed out, so the cached tone keeps its first state. A failure gives an empty
        // path, which containers checks before going on.
        const QString path = freshDir() + "/song" + ext;
        if (!QFile::copy(tones[key], path))
            return {};
        // Mode 0640 is what the later checks expect again after a rewrite, whichever way the new
        // content got there.
        QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        return path;
    }
};

void TestMediaAudioTags::initTestCase()
{
    QVERIFY(mediafx::makePicture(tmp.filePath("c.jpg")));
    QVERIFY(mediafx::makePicture(tmp.filePath("c.png"), "blue"));
    QVERIFY(mediafx::makePicture(tmp.filePath("c.webp"), "green"));
    // The same picture under a name with %d, which the converter's image reader would take as a
    // numbered sequence.
    QVERIFY(QFile::copy(tmp.filePath("c.jpg"), tmp.filePath("pic%d.jpg")));
}

void TestMediaAudioTags::arguments_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<TagEdits>("tags");
    QTest::addColumn<QString>("cover");
    QTest::addColumn<QStringList>("expected");
    const QString out = "/t/.qo-1-out";
    QTest::newRow("tags, no cover") << "/m/song.mp3" << edits({{"title", "A"}, {"artist", "B"}}) << ""
                                    << QStringList{"-y", "-loglevel", "error", "-i", "/m/song.mp3", "-c", "copy",
                                                   "-metadata", "title=A", "-metadata", "artist=B", out + ".mp3"};
    // Capitals must not hide the MP3 case, which adds -id3v2_version 3. Pattern type none makes
    // the image reader take the picture's name literally. Only 0:a is mapped from the input, so a
    // picture already in the file gives way to the new one instead of standing beside it.
    QTest::newRow("cover for MP3 in capitals")
        << "/m/Song.MP3" << edits({{"title", "A"}, {"artist", "B"}}) << "/p/c.jpg"
        << QStringList{"-y", "-loglevel", "error", "-i", "/m/Song.MP3", "-f", "image2", "-pattern_type", "none",
                       "-i", "/p/c.jpg", "-map", "0:a", "-map", "1:v", "-disposition:v", "attached_pic",
                       "-id3v2_version", "3", "-c", "copy", "-metadata", "title=A", "-metadata", "artist=B",
                       out + ".MP3"};
    QTest::newRow("cover for FLAC: no id3v2 version")
        << "/m/a.flac" << TagEdits() << "/p/c.png"
        << QStringList{"-y", "-loglevel", "error", "-i", "/m/a.flac", "-f", "image2", "-pattern_type", "none", "-i",
                       "/p/c.png", "-map", "0:a", "-map", "1:v", "-disposition:v", "attached_pic", "-c", "copy",
                       out + ".flac"};
    // The key "cover" is not written as a tag, and it does not attach a picture either; only the
    // separate cover argument does.
    QTest::newRow("only the cover key: no metadata")
        << "/m/a.mp3" << edits({{"cover", "/p/c.jpg"}}) << ""
        << QStringList{"-y", "-loglevel", "error", "-i", "/m/a.mp3", "-c", "copy", out + ".mp3"};
    // The converter splits an argument at its first =, so "my=key" could not be passed as a name
    // and is left out, like the empty key. A = in the value does no harm: "x=a=b" sets x to "a=b".
    // An empty value is passed on, because that removes the tag.
    QTest::newRow("empty value, key with =, empty key")
        << "/m/a.ogg" << edits({{"comment", ""}, {"my=key", "v"}, {"", "v"}, {"x", "a=b"}}) << ""
        << QStringList{"-y", "-loglevel", "error", "-i", "/m/a.ogg", "-c", "copy", "-metadata", "comment=",
                       "-metadata", "x=a=b", out + ".ogg"};
}

void TestMediaAudioTags::arguments()
{
    QFETCH(QString, in);
    QFETCH(TagEdits, tags);
    QFETCH(QString, cover);
    QFETCH(QStringList, expected);
    QCOMPARE(setAudioMetaArgs(in, tags, cover, expected.last()), expected);
    // Vorbis comments are written on the audio streams.
    const QStringList onStreams = expected.replaceInStrings(QRegularExpression("^-metadata$"), "-metadata:s:a");
    // The pattern matches only a whole argument, so the option changes and the values beside it do
    // not. The last argument asks for tags on the streams.
    QCOMPARE(setAudioMetaArgs(in, tags, cover, expected.last(), true), onStreams);
}

// Per container: tags alone, and tags with a cover of each picture type; whether the write
// holds, and (when it fails) whether the converter refused it or it was silently dropped.
void TestMediaAudioTags::containers_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("cover");
    QTest::addColumn<QString>("failure"); // "" when the write holds, else the log line's start
    const QString refused = "ERROR - Call error: ", dropped = "ERROR - Error setting audio metadata: ";
    const QStringList exts{".mp3", ".wav", ".aac", ".flac", ".ogg", ".m4a", ".m4b"};
    for (const QString &ext : exts) {
        for (const QString &cover : {QString(), QString("c.jpg"), QString("c.png"), QString("c.webp")}) {
            // The order of the cases counts: .aac comes first, so a WebP cover for it is expected
            // as dropped; .ogg with WebP ends at the second case as refused; only for the rest
            // does WebP itself decide, dropped for .flac and refused for .mp3, .m4a and .m4b.
            QString failure;
            if (ext == ".aac")
                failure = dropped; // ADTS keeps no tags and no picture, yet exits 0
            else if (!cover.isEmpty() && (ext == ".wav" || ext == ".ogg"))
                failure = refused;
            else if (cover == "c.webp")
                failure = ext == ".flac" ? dropped : refused;
            QTest::newRow(qPrintable(ext + (cover.isEmpty() ? " tags" : " " + cover))) << ext << cover << failure;
        }
    }
    QTest::newRow(".mp3 cover named with %") << ".mp3" << "pic%d.jpg" << "";
}

void TestMediaAudioTags::containers()
{
    QFETCH(QString, ext);
    QFETCH(QString, cover);
    QFETCH(QString, failure);
    const QString file = song(ext);
    QVERIFY(!file.isEmpty());
    const QByteArray before = mediafx::readAll(file);
    const QString picture = cover.isEmpty() ? QString() : tmp.filePath(cover);
    LogCapture log;
    // The picture is passed twice, as an edit named cover and as the argument; only the argument
    // counts, as the check for a "cover" tag below shows. The artist has letters beyond ASCII and
    // one character beyond the 16-bit range, so the encoding is exercised too.
    const bool ok = setAudioMeta(file, edits({{"title", "New Title"}, {"artist", "Grüße 😀"}, {"cover", picture}}),
                                 picture);
    const QStringList lines = log.all();
    QCOMPARE(mediafx::entries(QFileInfo(file).path()), QStringList{"song" + ext}); // no temporary left
    QCOMPARE(mediafx::modeBits(file), 0640);
    // A failed write must leave the bytes as they were, whether the converter refused or the
    // result was found lacking afterwards.
    if (!failure.isEmpty()) {
        QVERIFY(!ok);
        QVERIFY2(anyLine(lines, failure), qPrintable(lines.join('\n')));
        QCOMPARE(mediafx::readAll(file), before);
        return;
    }
    QVERIFY2(ok, qPrintable(lines.join('\n')));
    const ReadBack r = readBack(file);
    QCOMPARE(r.tags.value("title"), QStringLiteral("New Title"));
    QCOMPARE(r.tags.value("artist"), QStringLiteral("Grüße 😀"));
    QVERIFY(!r.tags.contains("cover"));
    QCOMPARE(r.covers, cover.isEmpty() ? 0 : 1);
    QCOMPARE(r.codecs.size(), cover.isEmpty() ? 1 : 2);
    QCOMPARE(r.codecs.first(), toneCodec(ext));
    QVERIFY(lines.first().startsWith("INFO - Set audio meta command: " + FFMPEG() + " -y -loglevel error -i "));
}

void TestMediaAudioTags::ownCoverTagKept()
{
    // A tag named "cover" in the file is neither written nor replaced by the chosen picture.
    const QString file = song(".mp3", {"-metadata", "cover=own text"});
    // The file's own text tag and the picture share the name only; the picture goes in as a
    // stream, so the text survives and one cover is counted.
    QVERIFY(setAudioMeta(file, edits({{"cover", tmp.filePath("c.png")}, {"title", "T"}}), tmp.filePath("c.png")));
    const ReadBack r = readBack(file);
    QCOMPARE(r.tags.value("cover"), QStringLiteral("own text"));
    QCOMPARE(r.tags.value("title"), QStringLiteral("T"));
    QCOMPARE(r.covers, 1);
    // Tags of a later write keep the cover already attached.
    QVERIFY(setAudioMeta(file, edits({{"title", "T2"}})));
    QCOMPARE(readBack(file).covers, 1);
}

void TestMediaAudioTags::emptyValueRemovesTag()
{
    const QString file = song(".flac", {"-metadata", "comment=old", "-metadata", "genre=Jazz"});
    QVERIFY(setAudioMeta(file, edits({{"comment", ""}})));
    const ReadBack r = readBack(file);
    QVERIFY(!r.tags.contains("comment"));
    QCOMPARE(r.tags.value("genre"), QStringLiteral("Jazz"));
    // A tag the container cannot keep (WAV stores only its INFO names) does not stick; the title
    // typed with it does.
    const QString wav = song(".wav");
    LogCapture log;
    QStringList notWritten;
    // One edit holds and one does not: the call returns false although the file was changed, and
    // notWritten tells the caller which tags are missing.
    QVERIFY(!setAudioMeta(wav, edits({{"title", "T"}, {"my custom", "x"}}), {}, TaskControl::none(), &notWritten));
    QCOMPARE(log.all().last(), QStringLiteral("ERROR - Error setting audio metadata: tags not written: my custom; "
                                              "the other edits were written"));
    QCOMPARE(notWritten, QStringList{"my custom"});
    QCOMPARE(readBack(wav).tags.value("title"), QStringLiteral("T"));
    // Nothing that takes: the file stays as it was.
    const QByteArray before = mediafx::readAll(wav);
    notWritten.clear();
    QVERIFY(!setAudioMeta(wav, edits({{"my custom", "x"}}), {}, TaskControl::none(), &notWritten));
    QCOMPARE(log.all().last(), QStringLiteral("ERROR - Error setting audio metadata: tags not written: my custom"));
    // The list names tags left out of a write that was kept. Here nothing was kept, so it stays
    // empty and the log line lacks the second half.
    QCOMPARE(notWritten, QStringList());
    QCOMPARE(mediafx::readAll(wav), before);
    QCOMPARE(mediafx::entries(QFileInfo(wav).path()), QStringList{"song.wav"});
}

// Title, date and encoder edited together: the title and date are written in every container;
// the encoder takes in Ogg's Vorbis comments, while a container gets the converter's own and the
// run names it.
void TestMediaAudioTags::encoderWithOtherEdits_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("encoderTakes");
    for (const char *ext : {".mp3", ".flac", ".wav", ".m4a"})
        QTest::newRow(ext) << ext << false;
    QTest::newRow(".ogg") << ".ogg" << true;
    QTest::newRow(".opus") << ".opus" << true;
}

void TestMediaAudioTags::encoderWithOtherEdits()
{
    QFETCH(QString, ext);
    QFETCH(bool, encoderTakes);
    const QString file = song(ext);
    LogCapture log;
    QStringList notWritten;
    const bool ok = setAudioMeta(file, edits({{"title", "New"}, {"date", "2024-05-01"}, {"encoder", "My Encoder"}}), {},
                                 TaskControl::none(), &notWritten);
    const ReadBack r = readBack(file);
    QCOMPARE(r.tags.value("title"), QStringLiteral("New"));
    QCOMPARE(r.tags.value("date"), QStringLiteral("2024-05-01"));
    QCOMPARE(r.codecs.value(0), toneCodec(ext));
    QCOMPARE(mediafx::entries(QFileInfo(file).path()), QStringList{"song" + ext});
    if (encoderTakes) {
        QVERIFY2(ok, qPrintable(log.all().join('\n')));
        QCOMPARE(r.tags.value("encoder"), QStringLiteral("My Encoder"));
        QCOMPARE(notWritten, QStringList());
        return;
    }
    QVERIFY(!ok);
    QVERIFY(r.tags.value("encoder").startsWith("Lavf"));
    QCOMPARE(notWritten, QStringList{"encoder"});
    QCOMPARE(log.all().last(), QStringLiteral("ERROR - Error setting audio metadata: tags not written: encoder; "
                                              "the other edits were written"));
}

// Ogg keeps its tags as Vorbis comments of the audio stream: existing ones are changed and
// removed there, new ones added there, and the container gets none.
void TestMediaAudioTags::oggTagsOnTheStream_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("codec");
    QTest::newRow("vorbis") << ".ogg" << "vorbis";
    QTest::newRow("opus") << ".opus" << "opus";
}

void TestMediaAudioTags::oggTagsOnTheStream()
{
    QFETCH(QString, ext);
    QFETCH(QString, codec);
    const QString file = song(ext, {"-metadata", "title=Old", "-metadata", "artist=Someone"});
    QCOMPARE(readBack(file).tags.value("title"), QStringLiteral("Old"));
    LogCapture log;
    QVERIFY2(setAudioMeta(file, edits({{"title", "New"}, {"artist", ""}, {"genre", "Rock"}})),
             qPrintable(log.all().join('\n')));
    const QJsonObject root = QJsonDocument::fromJson(mediafx::probe(file)).object();
    // Looks at the probe directly, since readBack merges format and stream tags and could not tell
    // where one stands.
    QVERIFY(root["format"].toObject()["tags"].toObject().isEmpty());
    const QJsonArray streams = root["streams"].toArray();
    QCOMPARE(streams.size(), 1);
    QCOMPARE(streams[0].toObject()["codec_name"].toString(), codec);
    const QJsonObject tags = streams[0].toObject()["tags"].toObject();
    QCOMPARE(tags["title"].toString(), QStringLiteral("New"));
    QCOMPARE(tags["genre"].toString(), QStringLiteral("Rock"));
    QVERIFY(!tags.contains("artist"));
}

void TestMediaAudioTags::symbolicLink()
{
    const QString file = song(".mp3");
    const QString link = QFileInfo(file).path() + "/link.mp3";
    QVERIFY(QFile::link(file, link));
    QVERIFY(setAudioMeta(link, edits({{"title", "Via link"}})));
    // The link must survive; a rewrite that moved a new file over the path given would have
    // replaced it.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(readBack(file).tags.value("title"), QStringLiteral("Via link"));
}

// A file with a second name is rewritten in place: both names show the edit and stay one file.
void TestMediaAudioTags::hardLink()
{
    const QString file = song(".mp3", {"-metadata", "title=Old"});
    const QString second = QFileInfo(file).path() + "/second.mp3";
    QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(second).constData()) == 0);
    // A new cover makes the file longer than it was.
    QVERIFY(setAudioMeta(file, edits({{"title", "New"}}), tmp.filePath("c.png")));
    for (const QString &name : {file, second}) {
        const ReadBack r = readBack(name);
        QCOMPARE(r.tags.value("title"), QStringLiteral("New"));
        QCOMPARE(r.covers, 1);
    }
    // Equal tags alone would also hold for two separate files. Moving a new file over song.mp3
    // would split the names and leave a link count of 1.
    QVERIFY(mediafx::sameFile(file, second));
    QCOMPARE(mediafx::linkCount(file), 2);
    QCOMPARE(mediafx::modeBits(file), 0640);
    QCOMPARE(mediafx::entries(QFileInfo(file).path()), (QStringList{"second.mp3", "song.mp3"}));
}

// On a full disk an edit fails with the system's reason; the file (every name of it) stays as it
// was and nothing is left beside it.
void TestMediaAudioTags::tagsOnFullDisk_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("linked");
    for (const bool linked : {false, true}) {
        QTest::addRow("MP3%s", linked ? ", two names" : "") << ".mp3" << linked;
        QTest::addRow("MP4%s", linked ? ", two names" : "") << ".mp4" << linked;
    }
}

void TestMediaAudioTags::tagsOnFullDisk()
{
    QFETCH(QString, ext);
    QFETCH(bool, linked);
    const QString source = tmp.filePath("full" + ext);
    if (!QFileInfo::exists(source)) {
        if (ext == ".mp4")
            QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10:duration=2", "-f", "lavfi", "-i",
                                     "sine=duration=2", "-c:v", "libx264", "-c:a", "aac", "-shortest", source}));
        else
            QVERIFY(QFile::copy(song(ext), source));
    }
    const QString folder = freshDir();
    // Runs this same program again as a child, so the small disk mounted there does not show in
    // the test process.
    const childrun::Child child({"--full-disk", source, folder, linked ? "linked" : "single"});
    // Asked before the exit code, since the child returns 3 when it cannot set up its disk and the
    // test should then be skipped, not failed.
    if (child.value("error") == "no mount")
        QSKIP("no private mounts here");
    QCOMPARE(child.exitCode, 0);
    QCOMPARE(child.value("result"), QString("false"));
    QVERIFY2(child.value("error").contains("No space left on device"), qPrintable(child.value("error")));
    QCOMPARE(child.value("unchanged"), QString("true"));
    QCOMPARE(child.value("links"), linked ? QString("2") : QString("1"));
    const QString name = "full" + ext;
    // Besides filler, which takes up the disk, only the file's own names may be listed.
    QCOMPARE(child.value("entries"), linked ? QString("filler|" + name + "|second") : QString("filler|" + name));
}

void TestMediaAudioTags::converterFails()
{
    const QString file = song(".mp3");
    const QByteArray before = mediafx::readAll(file);
    const QString dir = freshDir();
    // The stub exits with 1 and the given message, and the log line must carry both. It lives in a
    // folder of its own, so the listing of the song's folder stays exact.
    mediafx::ProgramOverride stub(Program::Ffmpeg, mediafx::recorder(dir, 1, "Invalid argument"));
    LogCapture log;
    QVERIFY(!setAudioMeta(file, edits({{"title", "A"}})));
    QCOMPARE(mediafx::readAll(file), before);
    QCOMPARE(mediafx::entries(QFileInfo(file).path()), QStringList{"song.mp3"});
    QVERIFY(log.all().last().startsWith("ERROR - Call error: Command ['" + dir + "/stub', '-y', "));
    QVERIFY(log.all().last().endsWith(" returned non-zero exit status 1. Invalid argument"));
}

void TestMediaAudioTags::missingConverter()
{
    const QString file = song(".mp3");
    mediafx::ProgramOverride stub(Program::Ffmpeg, tmp.filePath("no-such-ffmpeg"));
    LogCapture log;
    QVERIFY(!setAudioMeta(file, edits({{"title", "A"}})));
    // A program that cannot be started is reported differently from one that ran and failed, as in
    // converterFails.
    QVERIFY(log.all().last().startsWith("ERROR - FFmpeg not found: "));
    QCOMPARE(mediafx::entries(QFileInfo(file).path()), QStringList{"song.mp3"});
}

int main(int argc, char **argv)
{
    // With --full-disk the program acts as the child and calls fullDiskChild; otherwise it runs
    // the tests. That is how tagsOnFullDisk can start it again.
    return childrun::testMain<QGuiApplication, TestMediaAudioTags>(argc, argv, "--full-disk", fullDiskChild);
}
#include "test_media_audiotags.moc"
