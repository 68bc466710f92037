#pragma once
// Helpers of the video benchmarks: generated test-pattern clips.
#include "bench_util.h"
#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QMap>

namespace bench {

// A test-pattern clip with a tone in dir: `size` ("1280x720"), `fps` frames a second, `seconds` long.
inline QString makeTestClip(const QString &dir, const QString &name, const QString &size, int fps, int seconds)
{
    const QString path = QDir(dir).filePath(name);
    const QString d = QString::number(seconds);
    runTool(FFMPEG(), {"-v", "error", "-y", "-f", "lavfi", "-i",
                       QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(size).arg(fps).arg(d), "-f", "lavfi",
                       "-i", "sine=frequency=440:duration=" + d, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt",
                       "yuv420p", "-c:a", "aac", path});
    return path;
}

// A 1920 x 1080, 25 frames a second test-pattern clip with a tone, `seconds` long.
inline QString makeHdClip(const QString &dir, int seconds)
{
    std::printf("making a %d s 1080p clip...\n", seconds);
    std::fflush(stdout);
    return makeTestClip(dir, QStringLiteral("clip1080.mp4"), QStringLiteral("1920x1080"), 25, seconds);
}

// "frames, width x height, rate" of a video's first video stream (counted packets), for the report.
inline QString videoSummary(const QString &path)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(FFPROBE(), {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                        "stream=nb_read_packets,width,height,avg_frame_rate", "-of", "default=nw=1", path});
    p.waitForFinished(-1);
    QMap<QString, QString> v;
    for (const QString &line : QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n')))
        v.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    return QStringLiteral("%1 frames of %2x%3 at %4 fps")
        .arg(v.value("nb_read_packets"), v.value("width"), v.value("height"), v.value("avg_frame_rate"));
}

// Seconds of the generated clips: BENCH_VIDEO_SECONDS, else `fallback`.
inline int videoSeconds(int fallback)
{
    const QByteArray env = qgetenv("BENCH_VIDEO_SECONDS");
    return env.isEmpty() ? fallback : env.toInt();
}

} // namespace bench
