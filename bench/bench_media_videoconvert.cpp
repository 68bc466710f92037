// convertVideo of a 60-second 1080p clip into Matroska against ffmpeg run directly with the same
// arguments, in turns. Goal: ratio of medians at most 1.02x.
// Usage: bench_media_videoconvert [rounds, default 3] (seconds from BENCH_VIDEO_SECONDS).
#include "bench_media_video.h"
#include "tools/media/videoConvert.h"

using namespace bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initProcess();
    QTemporaryDir tmp;
    const QString clip = makeHdClip(tmp.path(), videoSeconds(60));
    const QString ours = tmp.filePath(QStringLiteral("ours.mkv")), ref = tmp.filePath(QStringLiteral("ref.mkv"));
    const QStringList direct = media::convertVideoArguments(clip, ref);
    compare(
        QStringLiteral("convertVideo vs ffmpeg"), roundsFrom(argc, argv, 3),
        [&] {
            if (!media::convertVideo(clip, ours)) {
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
