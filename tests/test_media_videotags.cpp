// Video tags: which tags are editable, the rewrite's argument lists, and real in-place rewrites
// of MP4 and Matroska files that keep every stream, the input's permission bits and, on any
// failure, the input itself.
#include "logcapture.h"
#include "video_fixtures.h"

#include "tools/media/converter.h"
#include "tools/media/videoTags.h"

#include <QImageReader>
#include <QtTest>

#include <unistd.h>

using namespace media;
using namespace videofx;

// Checks the editing of video tags at three levels: sorting tags into editable and fixed ones,
// building the ffmpeg argument list for a MetaRewrite, and running setVideoMeta on real files.
// initTestCase makes the fixtures once; tests that rewrite work on a copy in a folder of its own,
// so a stray temporary file beside the video shows up in the folder listing. Results are read back
// with the prober, not taken from the return value alone. After each test cleanup looks for
// leftovers in the system's temporary folder. The metatype declaration lets a MetaRewrite travel
// through the data table.
Q_DECLARE_METATYPE(media::MetaRewrite)

namespace {

// Builds the edits in the order given. That order matters: it is the order in which the -metadata
// arguments are expected.
OrderedMap<QString> edits(std::initializer_list<std::pair<QString, QString>> entries)
{
    OrderedMap<QString> map;
    for (const auto &[key, value] : entries)
        map.insert(key, value);
    return map;
}

// The last two values are the attachment's file name and MIME type, and stay empty for ordinary
// streams.
VideoStream stream(int index, const QString &type, const QString &codec, bool picture = false,
                   const QString &fileName = {}, const QString &mime = {})
{
    return {index, type, codec, picture, fileName, mime};
}

// Leaves keptPictures and keyValueTags at their defaults; the rows that need them set them
// afterwards.
MetaRewrite rewriteOf(const QString &in, const QString &tmp, const QList<VideoStream> &streams,
                      const OrderedMap<QString> &editMeta, const QString &cover = {}, const QString &mime = {})
{
    MetaRewrite r;
    r.inFile = in;
    r.tmpPath = tmp;
    r.streams = streams;
    r.editMeta = editMeta;
    r.cover = cover;
    r.coverMime = mime;
    return r;
}

} // namespace

class TestVideoTags : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    QString mp4;      // title, comment
    QString mkv;      // two audio tracks, title, ARTIST, a JPEG cover
    QString keyValue; // MP4 whose tags need the key/value form (AUTHOR)
    QString jpeg, png;
    int copies = 0;

    // A fresh copy of a fixture in its own folder.
    QString copyOf(const QString &fixture)
    {
        // The counter goes up before use, giving w1, w2 and so on, so two copies of one fixture
        // never share a folder.
        const QString folder = dir.filePath(QStringLiteral("w%1").arg(++copies));
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + QFileInfo(fixture).fileName();
        // A failed copy returns an empty path, and the test then fails at its first check on the
        // video.
        return QFile::copy(fixture, path) ? path : QString();
    }

private slots:
    void initTestCase();
    void cleanup();

    void classifies();
    void classifiesFileWithoutTags();

    void arguments_data();
    void arguments();

    void rewritesMp4WithCover();
    void rewritesMatroskaKeepingEveryStream();
    void replacesMatroskaCoverWithPng();
    void customMp4TagsUseTheKeyValueForm();
    void failuresLeaveTheInputUntouched_data();
    void failuresLeaveTheInputUntouched();
    void rewritesTheTargetOfALink();
    void keepsHardLinks();
};

void TestVideoTags::initTestCase()
{
    QVERIFY(dir.isValid());
    jpeg = dir.filePath(QStringLiteral("cov.jpg"));
    png = dir.filePath(QStringLiteral("new.png"));
    QVERIFY(makePicture(jpeg, QStringLiteral("blue")));
    QVERIFY(makePicture(png, QStringLiteral("green")));
    mp4 = dir.filePath(QStringLiteral("clip.mp4"));
    QVERIFY(makeClip(mp4, Clip().options({"-metadata", "title=Old", "-metadata", "comment=first"})));
    mkv = dir.filePath(QStringLiteral("tracks.mkv"));
    // The picture goes in as a Matroska attachment, which needs a MIME type; the specifier s:t
    // addresses attachment streams.
    QVERIFY(makeClip(mkv, Clip().audio(2).options({"-metadata", "title=Old", "-metadata", "ARTIST=Ann", "-attach", jpeg,
                                             "-metadata:s:t", "mimetype=image/jpeg"})));
    // Pins the stream order the later tests count on: the cover is stream 3, which they address as
    // 0:3. The prober reports the attached JPEG as a picture and not as a plain attachment.
    QCOMPARE(streamKinds(mkv), (QStringList{"video/h264", "audio/aac", "audio/aac", "picture/mjpeg"}));
    keyValue = dir.filePath(QStringLiteral("custom.mp4"));
    QVERIFY(makeClip(keyValue, Clip().options({"-movflags", "use_metadata_tags", "-metadata", "title=Old",
                                                  "-metadata", "AUTHOR=Ann"})));
}

// Qt Test calls this after each test function and each data row, so a leftover is reported against
// the run that made it.
void TestVideoTags::cleanup()
{
    QCOMPARE(leftovers(QDir::tempPath()), QStringList());
}

void TestVideoTags::classifies()
{
    const auto [editable, fixed] = classifyVideoMeta(mp4);
    QCOMPARE(editable, (QStringList{"title", "comment"}));
    // These four are written by the MP4 muxer itself and not by the options of initTestCase, so
    // they are not offered for editing.
    QCOMPARE(fixed, (QStringList{"major_brand", "minor_version", "compatible_brands", "encoder"}));
}

void TestVideoTags::classifiesFileWithoutTags()
{
    const QString ts = dir.filePath(QStringLiteral("plain.ts"));
    QVERIFY(makeClip(ts, Clip().length(1)));
    const auto [editable, fixed] = classifyVideoMeta(ts);
    QVERIFY(editable.isEmpty());
    QVERIFY(fixed.isEmpty());
    LogCapture log;
    // A missing file gives two empty lists, the same answer as a file without tags.
    const auto [none, alsoNone] = classifyVideoMeta(dir.filePath(QStringLiteral("missing.mp4")));
    QVERIFY(none.isEmpty() && alsoNone.isEmpty());
}

void TestVideoTags::arguments_data()
{
    QTest::addColumn<MetaRewrite>("rewrite");
    QTest::addColumn<QStringList>("expected");
    // One video and one audio stream: a picture added to these becomes the second video stream,
    // v:1.
    const QList<VideoStream> plain{stream(0, "video", "h264"), stream(1, "audio", "aac")};

    // The picture is the second input, hence "-map 1". Pattern type none makes ffmpeg take its
    // name literally, and attached_pic marks the new stream as a cover instead of a second film
    // track.
    MetaRewrite r = rewriteOf("/v/a.mp4", "/v/.tmp.mp4", plain, edits({{"title", "T"}}), "/c.jpg", "image/jpeg");
    QTest::newRow("mp4 with cover and title")
        << r << QStringList{"-i", "/v/a.mp4", "-f", "image2", "-pattern_type", "none", "-i", "/c.jpg", "-map", "0",
                            "-map", "1", "-c", "copy",
                            "-disposition:v:1", "attached_pic", "-metadata", "title=T", "-y", "/v/.tmp.mp4"};

    // The temporary file keeps the extension of the input, upper case included, because ffmpeg
    // picks the container from the output name.
    r = rewriteOf("/v/a.MOV", "/v/.tmp.MOV", plain, edits({{"title", "a"}, {"comment", "b"}}));
    QTest::newRow("two edits, no cover")
        << r << QStringList{"-i", "/v/a.MOV", "-map", "0", "-c", "copy", "-metadata", "title=a", "-metadata",
                            "comment=b", "-y", "/v/.tmp.MOV"};

    // "-map 0" takes every stream, then "-map -0:2" takes the old picture out again; otherwise the
    // file would end up with two covers. The edit named "cover" yields no -metadata argument.
    r = rewriteOf("/v/a.mp4", "/v/.t.mp4", plain + QList<VideoStream>{stream(2, "video", "mjpeg", true)}, edits({{"cover", "/n.png"}}),
         "/n.png", "image/png");
    QTest::newRow("new cover replaces the old, cover only")
        << r << QStringList{"-i", "/v/a.mp4", "-f", "image2", "-pattern_type", "none", "-i", "/n.png", "-map", "0",
                            "-map", "-0:2", "-map", "1", "-c", "copy",
                            "-disposition:v:1", "attached_pic", "-y", "/v/.t.mp4"};

    // The font is attachment 0 and stays, so the new picture is attachment 1 and its MIME type
    // goes to s:t:1. The title "a=b" is passed as it is, because ffmpeg splits at the first "="
    // only.
    r = rewriteOf("/v/a.mkv", "/v/.t.mkv",
         plain + QList<VideoStream>{stream(2, "attachment", "ttf", false, "f.ttf", "font/ttf"),
                                    stream(3, "video", "mjpeg", true, "old.jpg", "image/jpeg")},
         edits({{"title", "a=b"}}), "/n.png", "image/png");
    QTest::newRow("mkv with a PNG cover, a font kept")
        << r << QStringList{"-i", "/v/a.mkv", "-map", "0", "-map", "-0:3", "-attach", "/n.png", "-metadata:s:t:1",
                            "mimetype=image/png", "-c", "copy", "-metadata", "title=a=b", "-y", "/v/.t.mkv"};

    r = rewriteOf("/v/a.mkv", "/v/.t.mkv", plain + QList<VideoStream>{stream(2, "video", "mjpeg", true, "cov.jpg", "image/jpeg")},
         edits({{"title", "x"}}));
    // With no new cover the old picture is dropped from the mapping and attached again from an
    // extracted file. Its MIME type and file name then have to be given anew, since they do not
    // come along with the bytes.
    r.keptPictures = {{"/tmp/p/picture2", r.streams[2]}};
    QTest::newRow("mkv keeps its cover as an attachment")
        << r << QStringList{"-i", "/v/a.mkv", "-map", "0", "-map", "-0:2", "-attach", "/tmp/p/picture2",
                            "-metadata:s:t:0", "mimetype=image/jpeg", "-metadata:s:t:0", "filename=cov.jpg", "-c",
                            "copy", "-metadata", "title=x", "-y", "/v/.t.mkv"};

    r = rewriteOf("/v/a.mp4", "/v/.t.mp4", plain, edits({{"AUTHOR", "Ann"}}));
    r.keyValueTags = true;
    QTest::newRow("mp4 key/value tags")
        << r << QStringList{"-i", "/v/a.mp4", "-map", "0", "-c", "copy", "-metadata", "AUTHOR=Ann", "-movflags",
                            "use_metadata_tags", "-y", "/v/.t.mp4"};

    r = rewriteOf("/v/a.avi", "/v/.t.avi", plain, edits({{"title", "t"}}));
    QTest::newRow("other containers") << r << QStringList{"-i", "/v/a.avi", "-map", "0", "-c", "copy", "-metadata",
                                                          "title=t", "-y", "/v/.t.avi"};
}

void TestVideoTags::arguments()
{
    QFETCH(MetaRewrite, rewrite);
    QFETCH(QStringList, expected);
    // The whole list is compared in order, because ffmpeg applies options by position: input
    // options before their -i, output options before the output path.
    QCOMPARE(videoMetaArguments(rewrite), expected);
}

void TestVideoTags::rewritesMp4WithCover()
{
    const QString video = copyOf(mp4);
    // Owner read and write plus group read, a mode that a newly made file would not get under the
    // common umask, so keeping it takes a deliberate step.
    QVERIFY(QFile::setPermissions(video, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    // A "%" in the picture's name is no image sequence.
    const QString cover = dir.filePath(QStringLiteral("%d cover.jpg"));
    // QFile::copy does not overwrite, so a picture that is already there is used again.
    QVERIFY(QFile::exists(cover) || QFile::copy(jpeg, cover));
    LogCapture log;
    QVERIFY(setVideoMeta(video, edits({{"title", "New = title"}, {"comment", "ü second"}, {"cover", cover}}), cover));
    QCOMPARE(formatTag(video, "title"), QStringLiteral("New = title"));
    QCOMPARE(formatTag(video, "comment"), QStringLiteral("ü second"));
    QCOMPARE(streamKinds(video), (QStringList{"video/h264", "audio/aac", "picture/mjpeg"}));
    // For a file of the current user Qt reports the owner's rights a second time as the user's, so
    // both sets are expected.
    QCOMPARE(QFile::permissions(video), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadUser | QFile::WriteUser);
    QCOMPARE(entries(QFileInfo(video).path()), QStringList{QFileInfo(video).fileName()});
    // Title and comment fit the standard MP4 form, so no message about the key/value form may
    // appear.
    QVERIFY(LogCapture::all().filter(QStringLiteral("key/value")).isEmpty());
}

void TestVideoTags::rewritesMatroskaKeepingEveryStream()
{
    const QString video = copyOf(mkv);
    QVERIFY(setVideoMeta(video, edits({{"title", "New"}, {"ARTIST", "Bo"}})));
    QCOMPARE(formatTag(video, "title"), QStringLiteral("New"));
    QCOMPARE(formatTag(video, "ARTIST"), QStringLiteral("Bo"));
    QCOMPARE(streamKinds(video), (QStringList{"video/h264", "audio/aac", "audio/aac", "picture/mjpeg"}));
    // The cover is still the same attachment, byte for byte.
    const QString cover = dir.filePath(QStringLiteral("back.jpg"));
    // Stream copy into the rawvideo format writes the packet's bytes unchanged, which makes the
    // comparison with the JPEG exact.
    QVERIFY(ffmpeg({"-i", video, "-map", "0:3", "-c", "copy", "-f", "rawvideo", cover}));
    QCOMPARE(readAll(cover), readAll(jpeg));
    const Json answer = probeJson(video);
    QCOMPARE(QString::fromStdString(answer["streams"][3]["tags"]["filename"].get<std::string>()), QStringLiteral("cov.jpg"));
}

void TestVideoTags::replacesMatroskaCoverWithPng()
{
    const QString video = copyOf(mkv);
    QVERIFY(setVideoMeta(video, edits({{"cover", png}}), png));
    QCOMPARE(streamKinds(video), (QStringList{"video/h264", "audio/aac", "audio/aac", "picture/png"}));
    const Json answer = probeJson(video);
    QCOMPARE(QString::fromStdString(answer["streams"][3]["tags"]["mimetype"].get<std::string>()), QStringLiteral("image/png"));
    // The title was not among the edits and must survive a change of the cover alone.
    QCOMPARE(formatTag(video, "title"), QStringLiteral("Old"));
    // The attached picture decodes.
    const QString back = dir.filePath(QStringLiteral("back.png"));
    QVERIFY(ffmpeg({"-i", video, "-map", "0:3", "-frames:v", "1", back}));
    QCOMPARE(QImageReader(back).size(), QSize(64, 64));
}

void TestVideoTags::customMp4TagsUseTheKeyValueForm()
{
    const QString video = copyOf(keyValue);
    QCOMPARE(formatTag(video, "AUTHOR"), QStringLiteral("Ann"));
    QVERIFY(setVideoMeta(video, edits({{"AUTHOR", "Bo"}})));
    QCOMPARE(formatTag(video, "AUTHOR"), QStringLiteral("Bo"));
    QCOMPARE(formatTag(video, "title"), QStringLiteral("Old"));
    // A title edit alone would lose AUTHOR in the standard form: the key/value form keeps it.
    QVERIFY(setVideoMeta(video, edits({{"title", "New"}})));
    QCOMPARE(formatTag(video, "AUTHOR"), QStringLiteral("Bo"));
}

void TestVideoTags::failuresLeaveTheInputUntouched_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<QString>("failure");
    QTest::newRow("converter exits 1") << "mkv" << "stub";
    // ffmpeg splits "a=b=c" at the first "=" and writes the tag a with the value "b=c". The wanted
    // key "a=b" is then missing when the result is read back, which has to count as a failure
    // although ffmpeg succeeded.
    QTest::newRow("tag that does not read back") << "mkv" << "key with =";
    QTest::newRow("cover for another container") << "ts" << "cover";
    QTest::newRow("cover that is not a file") << "mp4" << "missing cover";
    QTest::newRow("missing converter") << "mp4" << "no converter";
}

void TestVideoTags::failuresLeaveTheInputUntouched()
{
    QFETCH(QString, fixture);
    QFETCH(QString, failure);
    QString source = fixture == QLatin1String("mkv") ? mkv : mp4;
    if (fixture == QLatin1String("ts")) {
        source = dir.filePath(QStringLiteral("c.ts"));
        QVERIFY(QFile::exists(source) || makeClip(source, Clip().length(1)));
    }
    const QString video = copyOf(source);
    const QByteArray before = readAll(video);
    QTemporaryDir stub;
    // Optional, because only two rows replace ffmpeg; the override stays in force until the end of
    // the test and so covers the call to setVideoMeta.
    std::optional<ProgramOverride> ffmpegStub;
    if (failure == QLatin1String("stub"))
        ffmpegStub.emplace(Program::Ffmpeg, recorder(stub.path(), 1, "Conversion failed!"));
    else if (failure == QLatin1String("no converter"))
        ffmpegStub.emplace(Program::Ffmpeg, stub.filePath(QStringLiteral("missing")));

    OrderedMap<QString> changes = edits({{"title", "changed"}});
    QString cover;
    if (failure == QLatin1String("key with ="))
        changes = edits({{"a=b", "c"}});
    if (failure == QLatin1String("cover"))
        cover = jpeg;
    if (failure == QLatin1String("missing cover"))
        cover = dir.filePath(QStringLiteral("none.jpg"));
    LogCapture log;
    QVERIFY(!setVideoMeta(video, changes, cover));
    // The content is compared byte for byte, and the folder listing below shows that the
    // unfinished output was removed.
    QCOMPARE(readAll(video), before);
    QCOMPARE(entries(QFileInfo(video).path()), QStringList{QFileInfo(video).fileName()});
    QVERIFY(!LogCapture::all().filter(QStringLiteral("ERROR - Error setting video metadata: ")).isEmpty());
}

void TestVideoTags::rewritesTheTargetOfALink()
{
    const QString video = copyOf(mp4);
    const QString link = QFileInfo(video).path() + QStringLiteral("/link.mp4");
    QVERIFY(QFile::link(video, link));
    QVERIFY(setVideoMeta(link, edits({{"title", "Linked"}})));
    // Renaming a finished file over the link's own path would turn the link into a regular file
    // and leave the real video unedited.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(formatTag(video, "title"), QStringLiteral("Linked"));
}

// A video with a second name is rewritten in place: both names show the edit and stay one file.
void TestVideoTags::keepsHardLinks()
{
    const QString video = copyOf(mp4);
    const QString second = QFileInfo(video).path() + QStringLiteral("/second.mp4");
    QVERIFY(::link(QFile::encodeName(video).constData(), QFile::encodeName(second).constData()) == 0);
    QVERIFY(QFile::setPermissions(video, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(setVideoMeta(video, edits({{"title", "Both names"}}), jpeg));
    for (const QString &name : {video, second}) {
        QCOMPARE(formatTag(name, "title"), QStringLiteral("Both names"));
        QCOMPARE(formatTag(name, "comment"), QStringLiteral("first"));
        QCOMPARE(streamKinds(name), (QStringList{"video/h264", "audio/aac", "picture/mjpeg"}));
    }
    // Replacing the video by a rename would give it a new inode and leave the second name on the
    // old content. One shared file, a link count of 2 and mode 0640 together show that the content
    // was written into the existing file.
    QVERIFY(sameFile(video, second));
    QCOMPARE(linkCount(video), 2);
    QCOMPARE(modeBits(video), 0640);
    QCOMPARE(entries(QFileInfo(video).path()), (QStringList{"clip.mp4", "second.mp4"}));
}

QTEST_GUILESS_MAIN(TestVideoTags)
#include "test_media_videotags.moc"
