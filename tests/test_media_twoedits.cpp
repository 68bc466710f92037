// Two edits of one file at once, as two windows (or two pages) make them: the picture writer
// (exiftool), the audio writer and the video writer (ffmpeg), on a file with one name and with
// two. The first edit
// is held at a step (before its program reads the file, as it is about to put its result in
// place, half-way through rewriting the file in place) while the second starts; the second
// waits, then is made from the first's result, so both edits are in the file, the picture or
// sound is the original's and every name keeps the file's bits. A file an outside program
// writes between the read and the replacement is left as that program left it.
#include "core/inplace.h"
#include "tools/media/audioTags.h"
#include "tools/media/exiftool.h"
#include "tools/media/videoTags.h"

#include "childrun.h"
#include "editrace.h"
#include "logcapture.h"
#include "media_fixtures.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <thread>

#include <unistd.h>

using namespace media;

namespace {

// Real writes may take longer than the tool's 5 seconds on a busy test machine.
constexpr int slowMachine = 120000;

// A picture of noise (about 3 MB, more than one piece of a rewrite in place), 20 s of stereo
// noise as FLAC (about 3.5 MB) or a 4 s video with sound as MP4 (about 2.5 MB).
bool makeMedia(const QString &path)
{
    if (path.endsWith(QLatin1String(".jpg")))
        return mediafx::makeNoisePicture(path, 1400, 1000);
    if (path.endsWith(QLatin1String(".mp4")))
        return mediafx::ffmpeg({"-f", "lavfi", "-i", "testsrc2=d=4:s=640x480:r=25", "-f", "lavfi", "-i",
                                "anoisesrc=d=4:a=0.3", "-c:v", "mpeg4", "-q:v", "1", "-c:a", "aac", "-shortest", path});
    return mediafx::ffmpeg({"-f", "lavfi", "-i", "anoisesrc=d=20:c=white:a=0.5", "-ac", "2", "-ar", "44100", path});
}

// What the file shows or sounds: its decoded pixels, or the MD5 of its decoded frames and samples.
QByteArray decoded(const QString &path)
{
    if (path.endsWith(QLatin1String(".jpg"))) {
        const QImage image(path);
        return image.isNull() ? QByteArray()
                              : QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
    }
    QByteArray out;
    return mediafx::runProgram(FFMPEG(), {"-v", "error", "-i", path, "-map", "0:v?", "-map", "0:a", "-f", "md5", "-"}, &out)
        ? out.trimmed() : QByteArray();
}

// The edit of one field: the picture's "Artist" or "Image Description" through exiftool, the
// sound's or the video's "artist" or "title" through ffmpeg.
bool editField(const QString &path, int which, const QString &text)
{
    OrderedMap<QString> writes;
    if (path.endsWith(QLatin1String(".jpg"))) {
        writes.insert(which == 0 ? QStringLiteral("Image Description") : QStringLiteral("Artist"), text);
        return setMeta(path, writes, TaskControl::none(), slowMachine);
    }
    writes.insert(which == 0 ? QStringLiteral("title") : QStringLiteral("artist"), text);
    return path.endsWith(QLatin1String(".mp4")) ? setVideoMeta(path, writes) : setAudioMeta(path, writes);
}

// The two fields as an independent reader sees them (exiftool's listing, ffprobe's tags).
QStringList fields(const QString &path)
{
    if (path.endsWith(QLatin1String(".jpg"))) {
        const FileMeta meta = getFileMeta(path);
        return {meta.value("Image Description"), meta.value("Artist")};
    }
    const QJsonObject tags = QJsonDocument::fromJson(mediafx::probe(path)).object()["format"].toObject()["tags"].toObject();
    QString title, artist;
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        if (it.key().compare("title", Qt::CaseInsensitive) == 0)
            title = it.value().toString();
        if (it.key().compare("artist", Qt::CaseInsensitive) == 0)
            artist = it.value().toString();
    }
    return {title, artist};
}

} // namespace

class TestMediaTwoEdits : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    int n = 0;

private slots:
    void cleanup() { setRewriteHook({}); }

    // kind: "jpg", "flac" or "mp4"; names: 1 or 2; step: where the first edit is held while the second
    // starts (Owned: before its program reads the file; Replacing: its result about to be put in
    // place; Copied: a piece of its rewrite in place written), or "after" (the second starts once
    // the first has ended); "outside": an outside program writes the file at Replacing.
    void twoEdits_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("names");
        QTest::addColumn<QString>("when");
        for (const char *kind : {"jpg", "flac"}) {
            for (const int names : {1, 2}) {
                const QString k = QString::fromLatin1(kind) + (names == 1 ? ", one name" : ", two names");
                QTest::addRow("%s, while the first's program reads", qPrintable(k)) << kind << names << "reads";
                QTest::addRow("%s, as the first replaces the file", qPrintable(k)) << kind << names << "replaces";
                if (names == 2)
                    QTest::addRow("%s, while the first rewrites in place", qPrintable(k)) << kind << names << "rewrites";
                QTest::addRow("%s, after the first", qPrintable(k)) << kind << names << "after";
            }
            QTest::addRow("%s, an outside program writes the file", kind) << kind << 1 << "outside";
            QTest::addRow("%s, two names, an outside program writes the file", kind) << kind << 2 << "outside";
        }
        QTest::newRow("mp4, one name, while the first's program reads") << "mp4" << 1 << "reads";
        QTest::newRow("mp4, two names, while the first rewrites in place") << "mp4" << 2 << "rewrites";
        QTest::newRow("mp4, an outside program writes the file") << "mp4" << 1 << "outside";
    }

    void twoEdits()
    {
        QFETCH(QString, kind);
        QFETCH(int, names);
        QFETCH(QString, when);
        const QString dir = tmp.filePath(QString::number(++n));
        QDir().mkpath(dir);
        const QString file = dir + "/media." + kind, second = dir + "/second." + kind;
        QVERIFY(makeMedia(file));
        QVERIFY(::chmod(QFile::encodeName(file).constData(), 0640) == 0);
        if (names == 2)
            QVERIFY(::link(QFile::encodeName(file).constData(), QFile::encodeName(second).constData()) == 0);
        const QByteArray picture = decoded(file);
        QVERIFY(!picture.isEmpty());

        const auto firstEdit = [&] { return editField(file, 0, "First edit"); };
        const auto secondEdit = [&] { return editField(file, 1, "Second edit"); };
        if (when == "outside") {
            // Another program appends to the file between the read and the replacement.
            QByteArray outside;
            setRewriteHook([&](RewriteStep at) {
                QFile f(file);
                const QByteArray tail = "written by another program";
                if (at == RewriteStep::Replacing && outside.isEmpty() && f.open(QIODevice::Append)
                    && f.write(tail) == tail.size() && f.flush())
                    outside = mediafx::readAll(file);
            });
            QVERIFY(!firstEdit());
            QVERIFY(!outside.isEmpty() && mediafx::readAll(file) == outside);
            QCOMPARE(mediafx::entries(dir), (names == 2 ? QStringList{"media." + kind, "second." + kind}
                                                        : QStringList{"media." + kind}));
            if (names == 2)
                QVERIFY(mediafx::sameFile(file, second));
            QCOMPARE(mediafx::modeBits(file), 0640);
            return;
        }
        if (when == "after") {
            QVERIFY(firstEdit());
            QVERIFY(secondEdit());
        } else {
            const RewriteStep step = when == "reads" ? RewriteStep::Owned
                : when == "rewrites"                 ? RewriteStep::Copied
                                                     : RewriteStep::Replacing;
            const editrace::Outcome outcome = editrace::editsAtOnce(file, step, firstEdit, secondEdit);
            QVERIFY(outcome.held && outcome.waited);
            QVERIFY(outcome.first && outcome.second);
        }
        QCOMPARE(fields(file), (QStringList{"First edit", "Second edit"}));
        QVERIFY(decoded(file) == picture);
        QCOMPARE(mediafx::modeBits(file), 0640);
        if (names == 2) {
            QVERIFY(mediafx::sameFile(file, second));
            QCOMPARE(mediafx::entries(dir), (QStringList{"media." + kind, "second." + kind}));
        } else {
            QCOMPARE(mediafx::entries(dir), QStringList{"media." + kind});
        }
    }

    // An edit waiting for another is cancelled: it fails with the reason, nothing written.
    void waitCancelled()
    {
        const QString dir = tmp.filePath(QString::number(++n));
        QDir().mkpath(dir);
        const QString file = dir + "/media.jpg";
        QVERIFY(makeMedia(file));
        const QByteArray before = mediafx::readAll(file);
        FileEdit holder;
        QString error;
        QVERIFY2(holder.begin(file, TaskControl::none(), &error), qPrintable(error));
        TaskControl control;
        std::thread cancel([&] {
            QThread::msleep(200);
            control.cancel();
        });
        LogCapture log;
        OrderedMap<QString> writes;
        writes.insert(QStringLiteral("Artist"), QStringLiteral("x"));
        const bool ok = setMeta(file, writes, control, slowMachine);
        cancel.join();
        QVERIFY(!ok);
        QVERIFY2(log.all().contains("INFO - Waiting for another edit of the file: " + file), qPrintable(log.all().join('\n')));
        QVERIFY2(log.all().contains("ERROR - Set meta: the file cannot be edited: Cancelled while another edit of the file ran: " + file),
                 qPrintable(log.all().join('\n')));
        QVERIFY(mediafx::readAll(file) == before);
        QCOMPARE(mediafx::entries(dir), QStringList{"media.jpg"});
    }
};

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    TestMediaTwoEdits test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_media_twoedits.moc"
