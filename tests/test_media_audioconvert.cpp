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

struct Streams
{
    QStringList audio;  // codec names
    int video = 0;      // video streams (covers included)
    int covers = 0;     // attached pictures
    double duration = 0;
};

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
        s.covers += st["disposition"].toObject()["attached_pic"].toInt();
    }
    s.duration = root["format"].toObject()["duration"].toString().toDouble();
    return s;
}

bool strictlyRising(const QList<int> &values)
{
    for (qsizetype i = 1; i < values.size(); ++i)
        if (values[i] <= values[i - 1])
            return false;
    return values.isEmpty() || values.first() > 0;
}

// The arguments a stub recorded, with the hidden temporary output put back to its final name.
QStringList withFinalOutput(QStringList args, const QString &out)
{
    const QFileInfo fi(out);
    const QRegularExpression tmpName("^" + QRegularExpression::escape(fi.path()) + "/\\.qo-[0-9a-f]{16}"
                                     + QRegularExpression::escape(fileSuffix(fi.fileName())) + "$");
    for (QString &a : args)
        if (tmpName.match(a).hasMatch())
            a = out;
    return args;
}

} // namespace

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
    void mergeProgress_data();
    void mergeProgress();
    void refusesFifo();

private:
    QTemporaryDir tmp;
    QString plain, covered;
    fixtures::Folders folders;
    QString freshDir() { return folders.fresh(); }
};

void TestMediaAudioConvert::initTestCase()
{
    plain = tmp.filePath("plain.mp3");
    covered = tmp.filePath("covered.mp3");
    const QString picture = tmp.filePath("cover.jpg");
    QVERIFY(mediafx::makeTone(plain, 3));
    QVERIFY(mediafx::makePicture(picture));
    QVERIFY(mediafx::ffmpeg({"-i", plain, "-i", picture, "-map", "0:a", "-map", "1:v", "-c", "copy",
                             "-disposition:v", "attached_pic", "-id3v2_version", "3", covered}));
    QCOMPARE(streamsOf(covered).covers, 1);
}

void TestMediaAudioConvert::convert_data()
{
    QTest::addColumn<bool>("withCover");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("covers");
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
    TaskControl control([&](double p) { seen << int(p); });
    QVERIFY(convertAudio(withCover ? covered : plain, out, control));
    QVERIFY2(strictlyRising(seen), qPrintable(QString::number(seen.size())));
    const Streams s = streamsOf(out);
    QCOMPARE(s.audio, QStringList{codec});
    QCOMPARE(s.video, covers);
    QCOMPARE(s.covers, covers);
    QVERIFY(qAbs(s.duration - 3.0) < 0.2);
    QCOMPARE(mediafx::entries(dir), QStringList{"song" + ext});
}

void TestMediaAudioConvert::convertArguments()
{
    const QString dir = freshDir();
    mediafx::ProgramOverride stub(Program::Ffmpeg, mediafx::recorder(dir));
    for (const QString &ext : {QStringLiteral(".mp3"), QStringLiteral(".FLAC"), QStringLiteral(".m4a")}) {
        const QString out = dir + "/out" + ext;
        QVERIFY(!convertAudio(plain, out, TaskControl::none())); // the stub writes nothing
        QStringList expected{"-y", "-i", plain, out};
        if (ext == ".m4a")
            expected.insert(3, "-vn");
        QCOMPARE(withFinalOutput(mediafx::recordedArgs(dir), out), expected);
    }
}

void TestMediaAudioConvert::compress()
{
    const QString wav = tmp.filePath("long.wav");
    QVERIFY(mediafx::makeTone(wav, 6));
    QMap<QString, qint64> sizes;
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
    QVERIFY(sizes["0"] > sizes["9"]);
    QVERIFY(sizes["0"] >= sizes["5"] && sizes["5"] >= sizes["9"]);
}

void TestMediaAudioConvert::mergeThree()
{
    const QString a = tmp.filePath("m1.mp3"), b = tmp.filePath("m2.wav"), c = tmp.filePath("m3.flac");
    QVERIFY(mediafx::makeTone(a, 1) && mediafx::makeTone(b, 2) && mediafx::makeTone(c, 3));
    const QString dir = freshDir();
    const QString out = dir + "/Merge_audio.flac";
    QList<int> seen;
    TaskControl control([&](double p) { seen << int(p); });
    LogCapture log;
    QVERIFY(mergeAudio({a, b, c}, out, control, 6));
    QVERIFY(strictlyRising(seen));
    const Streams s = streamsOf(out);
    QCOMPARE(s.audio, QStringList{"flac"});
    QVERIFY2(qAbs(s.duration - 6.0) < 0.2, qPrintable(QString::number(s.duration)));
    const QStringList lines = log.all();
    QCOMPARE(lines.first(), QStringLiteral("INFO - Start merge audio files"));
    QVERIFY(lines[1].startsWith("INFO - Merge audio command: " + FFMPEG() + " -y -i " + a + " -i " + b + " -i " + c
                                + " -filter_complex [0:a][1:a][2:a]concat=n=3:v=0:a=1 " + dir + "/.qo-"));
    QVERIFY(QRegularExpression("/\\.qo-[0-9a-f]{16}\\.flac -hide_banner$").match(lines[1]).hasMatch());
    QCOMPARE(lines.last(), QStringLiteral("INFO - Merge audio return code: 0, out file exist: True"));
    QCOMPARE(mediafx::entries(dir), QStringList{"Merge_audio.flac"});
}

void TestMediaAudioConvert::mergeArguments()
{
    QCOMPARE(mergeFilter(1), QStringLiteral("[0:a]concat=n=1:v=0:a=1"));
    QCOMPARE(mergeFilter(0), QStringLiteral("concat=n=0:v=0:a=1"));
    const QString dir = freshDir();
    const QString out = dir + "/out.mp3";
    {
        mediafx::ProgramOverride stub(Program::Ffmpeg, mediafx::recorder(dir));
        QVERIFY(!mergeAudio({plain, covered, plain}, out, TaskControl::none(), 10));
        QCOMPARE(withFinalOutput(mediafx::recordedArgs(dir), out),
                 (QStringList{"-y", "-i", plain, "-i", covered, "-i", plain, "-filter_complex",
                              "[0:a][1:a][2:a]concat=n=3:v=0:a=1", out, "-hide_banner"}));
    }
    // No inputs: the real converter refuses, and the result follows the success test.
    LogCapture log;
    QVERIFY(!mergeAudio({}, out, TaskControl::none(), 10));
    QVERIFY(log.all().last().startsWith("INFO - Merge audio return code: "));
    QVERIFY(log.all().last().endsWith(", out file exist: False"));
    QCOMPARE(mediafx::entries(dir), (QStringList{"args", "stub"}));
}

void TestMediaAudioConvert::mergeProgress_data()
{
    QTest::addColumn<qint64>("total");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QList<int>>("reports");
    QTest::newRow("100 of 200") << qint64(200) << QByteArray("size=1kB time=00:01:40.00\\n") << QList<int>{50};
    QTest::newRow("58 of 100, durations ignored")
        << qint64(100) << QByteArray("Duration: 00:00:10.00\\nsize=1kB time=00:00:58.00\\n") << QList<int>{57};
    QTest::newRow("no total: no progress, still merged")
        << qint64(0) << QByteArray("Duration: 00:00:10.00\\nsize=1kB time=00:00:01.00\\n") << QList<int>{};
}

void TestMediaAudioConvert::mergeProgress()
{
    QFETCH(qint64, total);
    QFETCH(QByteArray, err);
    QFETCH(QList<int>, reports);
    const QString dir = freshDir();
    mediafx::ProgramOverride stub(
        Program::Ffmpeg,
        mediafx::writeScript(dir + "/stub", "for a; do case \"$a\" in */.qo-*) echo x > \"$a\";; esac; done\n"
                                            "printf '" + err + "' >&2\n"));
    QList<int> seen;
    TaskControl control([&](double p) { seen << int(p); });
    QVERIFY(mergeAudio({plain, plain}, dir + "/out.mp3", control, total));
    QCOMPARE(seen, reports);
}

void TestMediaAudioConvert::refusesFifo()
{
    const QString dir = freshDir();
    const QString fifo = mediafx::makeFifo(dir + "/pipe.mp3");
    LogCapture log;
    QVERIFY(!convertAudio(fifo, dir + "/out.wav", TaskControl::none()));
    QVERIFY(!mergeAudio({plain, fifo}, dir + "/m.wav", TaskControl::none(), 5));
    QCOMPARE(mediafx::entries(dir), QStringList{"pipe.mp3"});
    QVERIFY(log.all().first().startsWith("ERROR - Convert audio: not a regular file: "));
}

QTEST_MAIN(TestMediaAudioConvert)
#include "test_media_audioconvert.moc"
