#pragma once
// Helpers of the video tests: clips made by the converter at run time (test pattern and tones)
// and what the prober reads back from them.
#include "media_fixtures.h"

#include "core/text.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSize>
#include <QString>
#include <QStringList>

namespace videofx {

using namespace mediafx;

struct Clip
{
    double seconds = 2;
    QString size = QStringLiteral("320x240");
    int rate = 25;
    int audioTracks = 1;        // tones of 440, 880, ... Hz
    QStringList outputOptions;  // before the path (tags, attachments)

    Clip &length(double s) { seconds = s; return *this; }
    Clip &frame(const QString &s) { size = s; return *this; }
    Clip &fps(int r) { rate = r; return *this; }
    Clip &audio(int tracks) { audioTracks = tracks; return *this; }
    Clip &options(const QStringList &o) { outputOptions = o; return *this; }
};

// A test-pattern clip: H.264 and AAC (VP9 and Opus for .webm).
inline bool makeClip(const QString &path, const Clip &clip = {})
{
    const QString d = QString::number(clip.seconds);
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(clip.size).arg(clip.rate).arg(d)};
    for (int i = 0; i < clip.audioTracks; ++i)
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=%1:duration=%2").arg(440 * (i + 1)).arg(d);
    for (int i = 0; i <= clip.audioTracks; ++i)
        args << QStringLiteral("-map") << QString::number(i);
    if (path.endsWith(QLatin1String(".webm")))
        args << QStringLiteral("-c:v") << QStringLiteral("libvpx-vp9") << QStringLiteral("-deadline")
             << QStringLiteral("realtime") << QStringLiteral("-cpu-used") << QStringLiteral("8")
             << QStringLiteral("-c:a") << QStringLiteral("libopus");
    else
        args << QStringLiteral("-c:v") << QStringLiteral("libx264") << QStringLiteral("-preset")
             << QStringLiteral("ultrafast") << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
             << QStringLiteral("-c:a") << QStringLiteral("aac");
    return ffmpeg(args + clip.outputOptions + QStringList{path});
}

inline bool writeBytes(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// A Matroska clip with two sound tracks (440 and 880 Hz), SubRip subtitles and a text
// attachment, a key frame every 2 s; the subtitle and attachment sources are written beside it.
inline bool makeMultiTrackClip(const QString &path, int seconds = 10)
{
    const QString subs = path + QStringLiteral(".srt"), note = path + QStringLiteral(".txt");
    if (!writeBytes(subs, "1\n00:00:00,500 --> 00:00:01,500\nHello\n\n2\n00:00:01,600 --> 00:00:09,000\nAgain\n")
        || !writeBytes(note, "an attachment"))
        return false;
    const QString d = QString::number(seconds);
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("testsrc2=size=320x240:rate=25:duration=") + d, QStringLiteral("-f"),
                   QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=") + d,
                   QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("sine=frequency=880:duration=") + d, QStringLiteral("-i"), subs,
                   QStringLiteral("-attach"), note, QStringLiteral("-metadata:s:t"), QStringLiteral("mimetype=text/plain"),
                   QStringLiteral("-map"), QStringLiteral("0"), QStringLiteral("-map"), QStringLiteral("1"),
                   QStringLiteral("-map"), QStringLiteral("2"), QStringLiteral("-map"), QStringLiteral("3"),
                   QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-preset"), QStringLiteral("ultrafast"),
                   QStringLiteral("-g"), QStringLiteral("50"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                   QStringLiteral("-c:s"), QStringLiteral("srt"), path});
}

// A file with a video's name that holds text.
inline QString notAVideo(const QString &path)
{
    writeBytes(path, "plain text, not a video\n");
    return path;
}

// Fresh empty folders inside one folder, one per call.
class Folders
{
public:
    explicit Folders(const QTemporaryDir &parent) : root(parent.path()) {}
    QString fresh()
    {
        const QString folder = root + QStringLiteral("/out%1").arg(++count);
        QDir().mkpath(folder);
        return folder;
    }

private:
    QString root;
    int count = 0;
};

// The prober's answer for a file, parsed.
inline Json probeJson(const QString &path, const QStringList &extra = {})
{
    QByteArray out;
    runProgram(FFPROBE(), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                                      QStringLiteral("-show_streams"), QStringLiteral("-of"), QStringLiteral("json")}
                              + extra + QStringList{path},
               &out);
    return Json::parse(out.toStdString(), nullptr, false);
}

// The streams of a file as "type/codec", attached pictures as "picture/codec", in file order.
inline QStringList streamKinds(const QString &path)
{
    QStringList kinds;
    const Json answer = probeJson(path);
    if (!answer.is_object() || !answer.contains("streams"))
        return kinds;
    for (const Json &s : answer["streams"]) {
        const bool picture = s.contains("disposition") && s["disposition"].value("attached_pic", 0) == 1;
        kinds << QString::fromStdString((picture ? std::string("picture") : s.value("codec_type", std::string())) + "/"
                                        + s.value("codec_name", std::string()));
    }
    return kinds;
}

// A container tag of a file (names compared without case), or "<none>".
inline QString formatTag(const QString &path, const QString &name)
{
    const Json answer = probeJson(path);
    if (answer.is_object() && answer.contains("format") && answer["format"].contains("tags"))
        for (const auto &[key, value] : answer["format"]["tags"].items())
            if (QString::fromStdString(key).compare(name, Qt::CaseInsensitive) == 0)
                return QString::fromStdString(value.get<std::string>());
    return QStringLiteral("<none>");
}

// Width, height and decoded frame count of the first video stream.
struct VideoShape
{
    QSize size;
    int frames = -1;
};
inline VideoShape videoShape(const QString &path)
{
    const Json answer = probeJson(path, {QStringLiteral("-count_frames"), QStringLiteral("-select_streams"),
                                         QStringLiteral("v:0")});
    VideoShape shape;
    if (!answer.is_object() || !answer.contains("streams") || answer["streams"].empty())
        return shape;
    const Json &s = answer["streams"][0];
    shape.size = QSize(s.value("width", 0), s.value("height", 0));
    shape.frames = QString::fromStdString(s.value("nb_read_frames", std::string("-1"))).toInt();
    return shape;
}

// A prober stub in dir that appends its arguments to <dir>/calls, one line a run, and runs the
// real prober.
inline QString countingProber(const QString &dir)
{
    const QByteArray body = "printf '%s\\n' \"$*\" >> '" + QFile::encodeName(QDir(dir).filePath(QStringLiteral("calls")))
        + "'\nexec '" + QFile::encodeName(FFPROBE()) + "' \"$@\"\n";
    return writeScript(QDir(dir).filePath(QStringLiteral("ffprobe")), body);
}

// The prober runs countingProber(dir) recorded, one line each.
inline QStringList proberCalls(const QString &dir)
{
    const QString text = QString::fromUtf8(readAll(QDir(dir).filePath(QStringLiteral("calls"))));
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The sound of a file from `from` for `length` seconds (to the end when length is 0), decoded
// by the converter as 48 kHz mono and measured by its volumedetect: the peak in dB (-91 is
// digital silence) and the seconds decoded. A peak of 1 (impossible) when there is no sound.
struct Loudness
{
    double peakDb = 1;
    double seconds = 0;
};
inline Loudness loudness(const QString &path, double from = 0, double length = 0)
{
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-ss"),
                     QString::number(from)};
    if (length > 0)
        args << QStringLiteral("-t") << QString::number(length);
    args << QStringLiteral("-i") << path << QStringLiteral("-vn") << QStringLiteral("-af")
         << QStringLiteral("aformat=sample_rates=48000:channel_layouts=mono,volumedetect") << QStringLiteral("-f")
         << QStringLiteral("null") << QStringLiteral("-");
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(FFMPEG(), args);
    p.waitForFinished(120000);
    const QString text = QString::fromUtf8(p.readAllStandardError());
    Loudness result;
    const QRegularExpressionMatch peak =
        QRegularExpression(QStringLiteral("max_volume: (-?[0-9.]+|-inf) dB")).match(text);
    const QRegularExpressionMatch samples = QRegularExpression(QStringLiteral("n_samples: ([0-9]+)")).match(text);
    if (peak.hasMatch())
        result.peakDb = peak.captured(1) == QLatin1String("-inf") ? -91 : peak.captured(1).toDouble();
    if (samples.hasMatch())
        result.seconds = samples.captured(1).toDouble() / 48000.0;
    return result;
}

// Entries a run may have left: hidden temporary results in a folder, and our temporary folders
// and files in the system's temporary folder.
inline QStringList leftovers(const QString &outputFolder)
{
    QStringList found;
    for (const QString &name : entries(outputFolder))
        if (name.startsWith(QLatin1Char('.')))
            found << name;
    for (const QString &name : entries(QDir::tempPath()))
        if (name.startsWith(QLatin1String("qo-")))
            found << QDir::tempPath() + QLatin1Char('/') + name;
    return found;
}

} // namespace videofx
