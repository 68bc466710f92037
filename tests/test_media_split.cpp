// Media splitting: the pieces of a duration, piece values, and cutting real files by a time
// list and by count, with piece names, progress and failing pieces.
#include "tools/media/split.h"

#include "file_fixtures.h"
#include "logcapture.h"
#include "video_fixtures.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace media;
using Pieces = QList<SplitPiece>;
Q_DECLARE_METATYPE(Pieces)
Q_DECLARE_METATYPE(media::SplitCut)

namespace {

double durationOf(const QString &path)
{
    return QJsonDocument::fromJson(mediafx::probe(path)).object()["format"].toObject()["duration"].toString().toDouble();
}

// Decoded video frames, the key flag of the first video packet and the duration of a piece.
struct PieceContent
{
    int frames = -1;
    bool startsOnKey = false;
    double seconds = -1;
};

PieceContent contentOf(const QString &path)
{
    PieceContent c;
    c.frames = videofx::videoShape(path).frames;
    QByteArray out;
    mediafx::runProgram(FFPROBE(), {"-v", "error", "-select_streams", "V", "-read_intervals", "%+#1", "-show_entries",
                                    "packet=flags", "-of", "csv=p=0", path},
                        &out);
    c.startsOnKey = out.trimmed().startsWith('K');
    c.seconds = durationOf(path);
    return c;
}

// The hashes of the converter's "-f framemd5" listing of a file (side data aside): one per
// packet with stream copy ("-c copy"), one per decoded frame without.
QStringList hashes(const QString &path, const QStringList &options)
{
    QByteArray out;
    mediafx::runProgram(FFMPEG(), QStringList{"-v", "error", "-i", path} + options + QStringList{"-f", "framemd5", "-"},
                        &out);
    QStringList list;
    for (const QByteArray &line : out.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            list << QString::fromLatin1(line.split(',').value(5).trimmed());
    return list;
}

QStringList packetHashes(const QString &path, const QString &streams)
{
    return hashes(path, {"-map", "0:" + streams, "-c", "copy"});
}

// The pieces joined again by stream copy (the concat reader).
bool join(const QStringList &pieces, const QString &joined)
{
    QByteArray list;
    for (const QString &piece : pieces)
        list += "file '" + QFile::encodeName(piece).replace("'", "'\\''") + "'\n";
    const QString listFile = joined + ".txt";
    return videofx::writeBytes(listFile, list)
        && mediafx::ffmpeg({"-f", "concat", "-safe", "0", "-i", listFile, "-map", "0", "-c", "copy", joined});
}

// Tags of a file's container and its audio streams (Vorbis comments live on the stream), and
// the hashes of its attached pictures.
struct Tagged
{
    QMap<QString, QString> tags;
    QStringList pictures;
};

Tagged taggedOf(const QString &path)
{
    Tagged t;
    const Json answer = videofx::probeJson(path);
    const auto add = [&](const Json &object) {
        if (object.is_object() && object.contains("tags"))
            for (const auto &[key, value] : object["tags"].items())
                t.tags[QString::fromStdString(key).toLower()] = QString::fromStdString(value.get<std::string>());
    };
    add(answer["format"]);
    for (const Json &stream : answer["streams"]) {
        if (stream.value("codec_type", "") == "audio")
            add(stream);
        if (stream["disposition"].value("attached_pic", 0) == 1)
            t.pictures << packetHashes(path, QString::number(stream["index"].get<int>()));
    }
    return t;
}

Pieces everyStep(qint64 count, qint64 step)
{
    Pieces p;
    for (qint64 i = 0; i < count; ++i)
        p.append({QString::number(i * step), QString::number(step)});
    return p;
}

} // namespace

class TestMediaSplit : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void pieces_data();
    void pieces();
    void stepMustAdvance();
    void pieceValues_data();
    void pieceValues();
    void emptyList();
    void byCount();
    void byTimeList();
    void takenNames();
    void failingPiece();
    void nameWithoutExtension();
    void videoRangesStartOnKeyFrames_data();
    void videoRangesStartOnKeyFrames();
    void videoPiecesTile_data();
    void videoPiecesTile();
    void audioPiecesTile_data();
    void audioPiecesTile();
    void audioRangesKeepTheCover();
    void tileNames();
    void tileCancelled();
    void tileArgumentsList();
    void videoPiecesKeepEveryStream_data();
    void videoPiecesKeepEveryStream();
    void videoPieceWithoutPictureFails();
    void truncatedVideo();

private:
    QTemporaryDir tmp;
    QString talk;
    QString camera; // 12 s at 25 fps, B-frames, a key frame every 5 s
    QStringList cameraVideo, cameraAudio, cameraFrames; // its packet and decoded frame hashes
    QString song;   // 6 s MP3 with a cover, title and artist
    QString tone;   // 5 s Ogg Vorbis with title and artist
    fixtures::Folders folders;
    QString freshDir() { return folders.fresh(); }
};

void TestMediaSplit::initTestCase()
{
    talk = tmp.filePath("talk.mp3");
    QVERIFY(mediafx::makeTone(talk, 10));
    camera = tmp.filePath("camera.mp4");
    QVERIFY(videofx::makeClip(camera, videofx::Clip().length(12).options({"-g", "125", "-bf", "2"})));
    // The clip is what the cuts are about: key frames at 0, 5 and 10 s, B-frames between.
    QByteArray keys;
    QVERIFY(mediafx::runProgram(FFPROBE(), {"-v", "error", "-select_streams", "v", "-skip_frame", "nokey",
                                            "-show_entries", "frame=pts_time", "-of", "csv=p=0", camera},
                                &keys));
    QCOMPARE(keys.replace(",", "").simplified(), QByteArray("0.000000 5.000000 10.000000"));
    QCOMPARE(videofx::probeJson(camera)["streams"][0]["has_b_frames"].get<int>(), 2);
    cameraVideo = packetHashes(camera, "v");
    cameraAudio = packetHashes(camera, "a");
    cameraFrames = hashes(camera, {"-map", "0:v"});
    QCOMPARE(cameraFrames.size(), 300);

    const QString cover = tmp.filePath("cover.jpg");
    QVERIFY(mediafx::makePicture(cover));
    song = tmp.filePath("song.mp3");
    QVERIFY(mediafx::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=6", "-i", cover, "-map", "0", "-map", "1",
                             "-c:v", "copy", "-disposition:v", "attached_pic", "-id3v2_version", "3", "-metadata",
                             "title=Song", "-metadata", "artist=Band", song}));
    QCOMPARE(packetHashes(song, "a").size(), 231);
    tone = tmp.filePath("tone.ogg");
    QVERIFY(mediafx::makeTone(tone, 5, {"-metadata", "title=Song", "-metadata", "artist=Band"}));
}

void TestMediaSplit::pieces_data()
{
    QTest::addColumn<qint64>("dur");
    QTest::addColumn<qint64>("step");
    QTest::addColumn<bool>("segment");
    QTest::addColumn<Pieces>("expected");
    QTest::newRow("600 by 60") << qint64(600) << qint64(60) << false << everyStep(10, 60);
    QTest::newRow("600 by 60, segment") << qint64(600) << qint64(60) << true << everyStep(10, 60);
    QTest::newRow("650 by 60") << qint64(650) << qint64(60) << false << everyStep(10, 60) + Pieces{{"600", "50"}};
    QTest::newRow("650 by 60, segment") << qint64(650) << qint64(60) << true
                                        << everyStep(9, 60) + Pieces{{"540", "110"}};
    QTest::newRow("100 by 33, segment") << qint64(100) << qint64(33) << true
                                        << Pieces{{"0", "33"}, {"33", "33"}, {"66", "34"}};
    QTest::newRow("10 by 2, segment") << qint64(10) << qint64(2) << true << everyStep(5, 2);
    QTest::newRow("30 by 60") << qint64(30) << qint64(60) << false << Pieces{{"0", "30"}};
    QTest::newRow("30 by 60, segment") << qint64(30) << qint64(60) << true << Pieces{{"0", "30"}};
    QTest::newRow("60 by 60") << qint64(60) << qint64(60) << false << Pieces{{"0", "60"}};
    QTest::newRow("0") << qint64(0) << qint64(60) << false << Pieces{};
    QTest::newRow("below 0, segment") << qint64(-5) << qint64(60) << true << Pieces{};
}

void TestMediaSplit::pieces()
{
    QFETCH(qint64, dur);
    QFETCH(qint64, step);
    QFETCH(bool, segment);
    QFETCH(Pieces, expected);
    QCOMPARE(genSplits(dur, step, segment), expected);
}

void TestMediaSplit::stepMustAdvance()
{
    QVERIFY_THROWS_EXCEPTION(MediaError, genSplits(100, 0));
    QVERIFY_THROWS_EXCEPTION(MediaError, genSplits(100, -3, true));
}

void TestMediaSplit::pieceValues_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<double>("seconds"); // -1: refused
    QTest::newRow("whole") << "60" << 60.0;
    QTest::newRow("decimal") << "12.5" << 12.5;
    QTest::newRow("clock") << "01:02:03" << 3723.0;
    QTest::newRow("clock with fraction") << "0:00:01.25" << 1.25;
    QTest::newRow("negative") << "-1" << -1.0;
    QTest::newRow("option") << "-i" << -1.0;
    QTest::newRow("empty") << "" << -1.0;
    QTest::newRow("text") << "1 min" << -1.0;
}

void TestMediaSplit::pieceValues()
{
    QFETCH(QString, value);
    QFETCH(double, seconds);
    QCOMPARE(pieceSeconds(value).value_or(-1), seconds);
}

void TestMediaSplit::emptyList()
{
    // Nothing to cut is no success.
    const QString dir = freshDir();
    mediafx::ProgramOverride stub(Program::Ffmpeg, mediafx::recorder(dir));
    LogCapture log;
    QVERIFY(!splitMedia(talk, dir, 10, {}, TaskControl::none()));
    QCOMPARE(log.all(), (QStringList{"INFO - Start split media file", "ERROR - Split media: no pieces to cut"}));
    QCOMPARE(mediafx::entries(dir), QStringList{"stub"});
}

void TestMediaSplit::byCount()
{
    // Three equal parts of a 10-second file: pieces of 3 seconds, the last takes the rest.
    const QString dir = freshDir();
    QList<int> seen;
    TaskControl control([&](double p) { seen << int(p); });
    LogCapture log;
    QVERIFY(splitMedia(talk, dir, 10, genSplits(10, 10 / 3, true), control));
    QCOMPARE(mediafx::entries(dir), (QStringList{"talk - 1.mp3", "talk - 2.mp3", "talk - 3.mp3"}));
    QVERIFY(qAbs(durationOf(dir + "/talk - 1.mp3") - 3) < 0.2);
    QVERIFY(qAbs(durationOf(dir + "/talk - 3.mp3") - 4) < 0.2);
    for (qsizetype i = 0; i < seen.size(); ++i)
        QVERIFY(seen[i] > (i ? seen[i - 1] : 0) && seen[i] <= 100);
    const QStringList lines = log.all();
    QCOMPARE(lines.size(), 7);
    QVERIFY(lines[1].startsWith("INFO - Split media command: " + FFMPEG() + " -y -hide_banner -i " + talk
                                + " -ss 0 -t 3 -c copy " + dir + "/.qo-"));
    QVERIFY(QRegularExpression("/\\.qo-[0-9a-f]{16}\\.mp3$").match(lines[1]).hasMatch());
    QCOMPARE(lines[2], QStringLiteral("INFO - Split media return code: 0, out file exist: True"));
    QVERIFY(lines[5].contains(" -ss 6 -t 4 -c copy "));
}

void TestMediaSplit::byTimeList()
{
    const QString dir = freshDir();
    QVERIFY(splitMedia(talk, dir, 10, {{"00:00:01", "00:00:02"}, {"5.5", "1.5"}}, TaskControl::none()));
    QCOMPARE(mediafx::entries(dir), (QStringList{"talk - 1.mp3", "talk - 2.mp3"}));
    QVERIFY(qAbs(durationOf(dir + "/talk - 1.mp3") - 2) < 0.2);
    QVERIFY(qAbs(durationOf(dir + "/talk - 2.mp3") - 1.5) < 0.2);
}

void TestMediaSplit::takenNames()
{
    const QString dir = freshDir();
    QFile(dir + "/talk - 1.mp3").open(QIODevice::WriteOnly);
    QVERIFY(splitMedia(talk, dir, 10, genSplits(10, 5), TaskControl::none()));
    QCOMPARE(mediafx::entries(dir), (QStringList{"talk - 1 - 1.mp3", "talk - 1.mp3", "talk - 2.mp3"}));
    QCOMPARE(QFileInfo(dir + "/talk - 1.mp3").size(), 0); // untouched
}

void TestMediaSplit::failingPiece()
{
    // A piece past the end (ffmpeg exits 0 with an empty file), one of no length and one that
    // is no time: each fails alone and leaves nothing; the others are cut.
    const QString dir = freshDir();
    LogCapture log;
    QVERIFY(!splitMedia(talk, dir, 10, {{"0", "2"}, {"100", "2"}, {"4", "2"}, {"1", "0"}, {"1", "-i"}},
                        TaskControl::none()));
    QCOMPARE(mediafx::entries(dir), (QStringList{"talk - 1.mp3", "talk - 3.mp3"}));
    const QStringList lines = log.all();
    QCOMPARE(lines.filter("Split media return code: ").size(), 3);
    QVERIFY(lines.contains("INFO - Split media return code: 0, out file exist: False"));
    QCOMPARE(lines.filter("ERROR - Split media: invalid piece").size(), 2);
}

void TestMediaSplit::nameWithoutExtension()
{
    const QString dir = freshDir();
    const QString input = dir + "/talk";
    QVERIFY(QFile::copy(talk, input));
    const QString out = dir + "/out";
    QDir().mkpath(out);
    mediafx::ProgramOverride stub(Program::Ffmpeg, mediafx::recorder(dir));
    QVERIFY(!splitMedia(input, out, 10, {{"0", "5"}}, TaskControl::none())); // the stub writes nothing
    const QString written = mediafx::recordedArgs(dir).last();
    // A short hidden name: the piece's own name could be as long as a name may be.
    QVERIFY2(QRegularExpression("^" + QRegularExpression::escape(out) + "/\\.qo-[0-9a-f]{16}$").match(written).hasMatch(),
             qPrintable(written));
    QCOMPARE(mediafx::entries(out), QStringList{});
}

void TestMediaSplit::videoRangesStartOnKeyFrames_data()
{
    // Ranges and, per range, the key frame its piece starts on and its end: a piece holds all of
    // its range, from the key frame at or before the range's start.
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<QList<double>>("from");
    QTest::addColumn<QList<double>>("to");
    QTest::newRow("ranges") << Pieces{{"7", "2"}, {"5", "1.5"}, {"11", "5"}} << QList<double>{5, 5, 10}
                            << QList<double>{9, 6.5, 12};
    QTest::newRow("overlapping ranges") << Pieces{{"0", "4"}, {"4", "4"}} << QList<double>{0, 0} << QList<double>{4, 8};
}

void TestMediaSplit::videoRangesStartOnKeyFrames()
{
    QFETCH(Pieces, pieces);
    QFETCH(QList<double>, from);
    QFETCH(QList<double>, to);
    const QString dir = freshDir();
    QList<int> seen;
    TaskControl control([&](double p) { seen << int(p); });
    QVERIFY(splitMedia(camera, dir, 12, pieces, control, SplitCut::KeyFrame));
    QCOMPARE(mediafx::entries(dir).size(), pieces.size());
    QVERIFY(!seen.isEmpty() && std::is_sorted(seen.begin(), seen.end()) && seen.last() <= 100);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QString piece = dir + QStringLiteral("/camera - %1.mp4").arg(i + 1);
        const PieceContent c = contentOf(piece);
        QVERIFY2(c.startsOnKey, qPrintable(piece));
        // Every frame from the key frame to the end decodes (25 a second; B-frame delay aside).
        const int expected = int((to[i] - from[i]) * 25);
        QVERIFY2(qAbs(c.frames - expected) <= 3, qPrintable(QStringLiteral("%1: %2 frames, %3 expected")
                                                                  .arg(piece).arg(c.frames).arg(expected)));
        QVERIFY2(qAbs(c.seconds - (to[i] - from[i])) < 0.25, qPrintable(QString::number(c.seconds)));
        QCOMPARE(videofx::streamKinds(piece), (QStringList{"video/h264", "audio/aac"}));
    }
}

void TestMediaSplit::videoPiecesTile_data()
{
    // Pieces of a fixed length and equal parts of the clip with key frames at 0, 5 and 10 s:
    // each piece starts on the first key frame at or after its start and ends where the next
    // begins; starts that fall on one key frame make one piece.
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<QList<int>>("frames"); // per piece made
    QTest::addColumn<QStringList>("joined"); // log lines of pieces made one
    const QString same = "WARNING - Split media: the piece from %1 s would begin on the key frame at %2 s like the "
                         "piece before it: they are one piece";
    QTest::newRow("by 4 s") << genSplits(12, 4) << QList<int>{125, 125, 50} << QStringList();
    QTest::newRow("3 equal parts") << genSplits(12, 4, true) << QList<int>{125, 125, 50} << QStringList();
    QTest::newRow("by 2 s") << genSplits(12, 2) << QList<int>{125, 125, 50}
                            << QStringList{same.arg("4.000", "5.000"), same.arg("8.000", "10.000"),
                                           same.arg("10.000", "10.000")};
    QTest::newRow("2 equal parts") << genSplits(12, 6, true) << QList<int>{250, 50} << QStringList();
    QTest::newRow("by 11 s") << genSplits(12, 11) << QList<int>{300}
                             << QStringList{"WARNING - Split media: no key frame at or after 11.000 s: the piece from "
                                            "there is part of the piece before it"};
}

void TestMediaSplit::videoPiecesTile()
{
    QFETCH(Pieces, pieces);
    QFETCH(QList<int>, frames);
    QFETCH(QStringList, joined);
    const QString dir = freshDir();
    QList<int> seen;
    TaskControl control([&](double p) { seen << int(p); });
    LogCapture log;
    QVERIFY(splitMedia(camera, dir, 12, pieces, control, SplitCut::Tile));
    QCOMPARE(log.all().filter(" they are one piece") + log.all().filter("no key frame at or after"), joined);
    QVERIFY(!seen.isEmpty() && std::is_sorted(seen.begin(), seen.end()) && seen.last() <= 100);
    QStringList made, videoPackets, audioPackets;
    for (qsizetype i = 0; i < frames.size(); ++i)
        made << dir + QStringLiteral("/camera - %1.mp4").arg(i + 1);
    QCOMPARE(mediafx::entries(dir).size(), made.size());
    for (qsizetype i = 0; i < made.size(); ++i) {
        const PieceContent c = contentOf(made[i]);
        QVERIFY2(c.startsOnKey, qPrintable(made[i]));
        QCOMPARE(c.frames, frames[i]);
        QCOMPARE(videofx::streamKinds(made[i]), (QStringList{"video/h264", "audio/aac"}));
        videoPackets += packetHashes(made[i], "v");
        audioPackets += packetHashes(made[i], "a");
    }
    // Every packet of the clip in exactly one piece, in order; joined, the pieces decode to the
    // clip's frames.
    QCOMPARE(videoPackets, cameraVideo);
    QCOMPARE(audioPackets, cameraAudio);
    const QString whole = freshDir() + "/joined.mp4";
    QVERIFY(join(made, whole));
    QCOMPARE(hashes(whole, {"-map", "0:v"}), cameraFrames);
}

void TestMediaSplit::audioPiecesTile_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<Pieces>("pieces");
    QTest::addColumn<int>("made");
    QTest::newRow("MP3 with a cover by 2 s") << "song" << genSplits(6, 2) << 3;
    QTest::newRow("Ogg in 2 equal parts") << "tone" << genSplits(5, 2, true) << 2;
    QTest::newRow("Ogg by 2 s") << "tone" << genSplits(5, 2) << 3;
}

// Audio pieces follow each other: every packet of the file in exactly one piece, in order; and
// each keeps the file's tags and cover.
void TestMediaSplit::audioPiecesTile()
{
    QFETCH(QString, input);
    QFETCH(Pieces, pieces);
    QFETCH(int, made);
    const QString path = input == "song" ? song : tone;
    const QString ext = input == "song" ? ".mp3" : ".ogg";
    const Tagged original = taggedOf(path);
    QCOMPARE(original.tags.value("title"), QStringLiteral("Song"));
    QCOMPARE(original.pictures.size(), input == "song" ? 1 : 0);
    const QString dir = freshDir();
    QList<int> seen;
    TaskControl control([&](double p) { seen << int(p); });
    QVERIFY(splitMedia(path, dir, input == "song" ? 6 : 5, pieces, control, SplitCut::Tile));
    QVERIFY(!seen.isEmpty() && std::is_sorted(seen.begin(), seen.end()) && seen.last() <= 100);
    QCOMPARE(mediafx::entries(dir).size(), made);
    QStringList packets;
    for (int i = 1; i <= made; ++i) {
        const QString piece = dir + QStringLiteral("/%1 - %2%3").arg(input).arg(i).arg(ext);
        packets += packetHashes(piece, "a");
        const Tagged t = taggedOf(piece);
        QCOMPARE(t.tags.value("title"), QStringLiteral("Song"));
        QCOMPARE(t.tags.value("artist"), QStringLiteral("Band"));
        QCOMPARE(t.pictures, original.pictures);
    }
    QCOMPARE(packets, packetHashes(path, "a"));
}

// Ranges of an MP3 are cut exactly; the pieces that start after the cover keep it too. A range
// past the end makes no piece and leaves nothing.
void TestMediaSplit::audioRangesKeepTheCover()
{
    const QString dir = freshDir();
    LogCapture log;
    QVERIFY(!splitMedia(song, dir, 6, {{"0", "1.5"}, {"2", "2"}, {"00:00:04.5", "9"}, {"100", "2"}}, TaskControl::none()));
    QCOMPARE(log.all().filter("Split media return code: ").last(), "INFO - Split media return code: 0, out file exist: False");
    const QList<double> lengths{1.5, 2, 1.5};
    const Tagged original = taggedOf(song);
    for (int i = 1; i <= 3; ++i) {
        const QString piece = dir + QStringLiteral("/song - %1.mp3").arg(i);
        QVERIFY2(qAbs(durationOf(piece) - lengths[i - 1]) < 0.1, qPrintable(piece));
        const Tagged t = taggedOf(piece);
        QCOMPARE(t.pictures, original.pictures);
        QCOMPARE(t.tags.value("title"), QStringLiteral("Song"));
    }
    QCOMPARE(mediafx::entries(dir), (QStringList{"song - 1.mp3", "song - 2.mp3", "song - 3.mp3"}));
}

// Tile pieces take free names and never replace anything, also in a folder whose name holds
// the converter's pattern character.
void TestMediaSplit::tileNames()
{
    const QString dir = freshDir() + "/100% sure %d";
    QVERIFY(QDir().mkpath(dir));
    QFile taken(dir + "/song - 2.mp3");
    QVERIFY(taken.open(QIODevice::WriteOnly) && taken.write("mine") == 4);
    taken.close();
    QVERIFY(splitMedia(song, dir, 6, genSplits(6, 2), TaskControl::none(), SplitCut::Tile));
    QCOMPARE(mediafx::entries(dir), (QStringList{"song - 1.mp3", "song - 2 - 1.mp3", "song - 2.mp3", "song - 3.mp3"}));
    QCOMPARE(mediafx::readAll(dir + "/song - 2.mp3"), QByteArray("mine"));
    QCOMPARE(packetHashes(dir + "/song - 2 - 1.mp3", "a").size(), 77);
}

// A cancelled split places no piece and leaves nothing behind.
void TestMediaSplit::tileCancelled()
{
    for (const QString &input : {camera, song}) {
        const QString dir = freshDir();
        TaskControl *self = nullptr;
        TaskControl control([&](double) { self->cancel(); });
        self = &control;
        const qint64 seconds = input == song ? 6 : 12;
        QVERIFY(!splitMedia(input, dir, seconds, genSplits(seconds, 2), control, SplitCut::Tile));
        QCOMPARE(mediafx::entries(dir), QStringList());
    }
}

void TestMediaSplit::tileArgumentsList()
{
    QCOMPARE(tileArguments("/in/a.mp3", {1, 3}, {4.98, 9.5}, "/out/50% off/.qo-1", ".mp3"),
             (QStringList{"-y", "-hide_banner", "-fflags", "+genpts", "-ignore_unknown", "-i", "/in/a.mp3", "-map", "0",
                          "-map", "-0:1", "-map", "-0:3", "-c", "copy", "-f", "segment", "-avoid_negative_ts", "disabled",
                          "-segment_times", "4.980000,9.500000", "-reset_timestamps", "1",
                          "/out/50%% off/.qo-1/%d.mp3"}));
    const QStringList one = tileArguments("/in/a.mkv", {}, {}, "/out", ".mkv");
    QCOMPARE(one.mid(one.indexOf("-f"), 7),
             (QStringList{"-f", "segment", "-avoid_negative_ts", "disabled", "-segment_time", "1000000000", "-reset_timestamps"}));
}

void TestMediaSplit::videoPiecesKeepEveryStream_data()
{
    QTest::addColumn<SplitCut>("cut");
    QTest::addColumn<QList<int>>("frames"); // per piece; key frames every 2 s
    QTest::newRow("ranges") << SplitCut::KeyFrame << QList<int>{125, 150};
    QTest::newRow("pieces") << SplitCut::Tile << QList<int>{150, 100};
}

void TestMediaSplit::videoPiecesKeepEveryStream()
{
    // Two sound tracks, subtitles and an attachment: a lossless cut keeps them all.
    QFETCH(SplitCut, cut);
    QFETCH(QList<int>, frames);
    const QString dir = freshDir();
    const QString movie = dir + "/movie.mkv";
    QVERIFY(videofx::makeMultiTrackClip(movie));
    const QStringList kinds = videofx::streamKinds(movie);
    QCOMPARE(kinds, (QStringList{"video/h264", "audio/aac", "audio/aac", "subtitle/subrip", "attachment/"}));
    const QString out = dir + "/out";
    QDir().mkpath(out);
    QVERIFY(splitMedia(movie, out, 10, genSplits(10, 5), TaskControl::none(), cut));
    QCOMPARE(mediafx::entries(out), (QStringList{"movie - 1.mkv", "movie - 2.mkv"}));
    for (int i = 0; i < 2; ++i) {
        const QString piece = out + QStringLiteral("/movie - %1.mkv").arg(i + 1);
        QCOMPARE(videofx::streamKinds(piece), kinds);
        QVERIFY2(qAbs(contentOf(piece).frames - frames[i]) <= 3, qPrintable(piece));
    }
}

void TestMediaSplit::videoPieceWithoutPictureFails()
{
    // A converter that writes sound alone for a piece of a video: the piece fails. The same
    // file is a good piece of Split Audio's cut.
    const QString dir = freshDir();
    const QString sound = dir + "/sound.mp4";
    QVERIFY(mediafx::ffmpeg({"-i", camera, "-vn", "-c", "copy", sound}));
    const QString stub = mediafx::writeScript(
        dir + "/ffmpeg", "for a in \"$@\"; do last=$a; done\ncp '" + QFile::encodeName(sound) + "' \"$last\"\n");
    mediafx::ProgramOverride ffmpeg(Program::Ffmpeg, stub);
    const QString out = dir + "/out";
    QDir().mkpath(out);
    LogCapture log;
    QVERIFY(!splitMedia(camera, out, 12, {{"0", "4"}}, TaskControl::none(), SplitCut::KeyFrame));
    QCOMPARE(mediafx::entries(out), QStringList());
    QVERIFY(log.all().contains("INFO - Split media return code: 0, out file exist: False"));
    QVERIFY(splitMedia(camera, out, 12, {{"0", "4"}}, TaskControl::none(), SplitCut::Exact));
    QCOMPARE(mediafx::entries(out), QStringList{"camera - 1.mp4"});
}

void TestMediaSplit::truncatedVideo()
{
    // The first 300000 bytes of a clip whose index comes first (a key frame every second): the
    // pieces past the cut-off hold nothing and fail, the first stays.
    const QString dir = freshDir();
    const QString whole = dir + "/whole.mp4";
    QVERIFY(videofx::makeClip(whole, videofx::Clip().length(8).frame("640x480").options({"-g", "25", "-movflags", "faststart"})));
    const QByteArray bytes = mediafx::readAll(whole);
    QVERIFY(bytes.size() > 900000);
    const QString cut = dir + "/cut.mp4";
    QVERIFY(videofx::writeBytes(cut, bytes.left(300000)));
    const QString out = dir + "/out";
    QDir().mkpath(out);
    QVERIFY(!splitMedia(cut, out, 8, genSplits(8, 2), TaskControl::none(), SplitCut::KeyFrame));
    QCOMPARE(mediafx::entries(out), QStringList{"cut - 1.mp4"});
    QVERIFY(contentOf(out + "/cut - 1.mp4").frames > 0);

    LogCapture log;
    QVERIFY(!splitMedia(cut, out, 0, {}, TaskControl::none(), SplitCut::KeyFrame));
    QCOMPARE(log.all(), (QStringList{"INFO - Start split media file", "ERROR - Split media: no pieces to cut"}));
}

QTEST_MAIN(TestMediaSplit)
#include "test_media_split.moc"
