// convertVideo of a 60-second 1080p clip into Matroska, as the page runs it (with the probe the
// record took when the file was added, so no prober runs), against ffmpeg run directly with the
// same arguments (the same stream plan), in turns. Goal: ratio of medians at most 1.02x.
// Usage: bench_media_videoconvert [rounds, default 3] (seconds from BENCH_VIDEO_SECONDS).
#include "bench_media_video.h"
#include "tools/media/videoConvert.h"
#include "tools/media/videoProbe.h"

using namespace bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initProcess();
    QTemporaryDir tmp;
    const QString clip = makeHdClip(tmp.path(), videoSeconds(60));
    const Json origin = media::getVideoMeta(clip).origin;
    const QString ours = tmp.filePath(QStringLiteral("ours.mkv")), ref = tmp.filePath(QStringLiteral("ref.mkv"));
    const QStringList direct =
        media::convertVideoArguments(clip, ref, media::planStreams(origin, QStringLiteral(".mkv")).arguments);
    compare(
        QStringLiteral("convertVideo vs ffmpeg"), roundsFrom(argc, argv, 3),
        [&] {
            if (!media::convertVideo(clip, ours, TaskControl::none(), nullptr, origin)) {
                std::fprintf(stderr, "convertVideo failed\n");
                std::exit(1);
            }
        },
        QStringLiteral("ffmpeg"), commandText(QStringList{FFMPEG()} + direct), [&] { runTool(FFMPEG(), direct); },
        [&] {
            QFile::remove(ours);
            QFile::remove(ref);
        },
        1.02);
    return 0;
}
