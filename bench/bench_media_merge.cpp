// mergeVideo of a 25 fps and a 30 fps 60-second 720p clip into MP4 against one conversion of a
// 120-second clip of the same kind into MP4 (ffmpeg run directly), interleaved.
// Usage: bench_media_merge [rounds, default 2] (seconds per clip from BENCH_VIDEO_SECONDS).
#include "bench_media_video.h"
#include "tools/media/videoConvert.h"
#include "tools/media/videoProbe.h"

using namespace bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initProcess();
    QTemporaryDir tmp;
    const int seconds = videoSeconds(60);
    std::printf("making 720p clips: %d s at 25 fps, %d s at 30 fps, %d s at 25 fps...\n", seconds, seconds,
                2 * seconds);
    std::fflush(stdout);
    const QString size = QStringLiteral("1280x720");
    const QString a = makeTestClip(tmp.path(), QStringLiteral("a25.mp4"), size, 25, seconds);
    const QString b = makeTestClip(tmp.path(), QStringLiteral("b30.mp4"), size, 30, seconds);
    const QString whole = makeTestClip(tmp.path(), QStringLiteral("whole.mp4"), size, 25, 2 * seconds);
    const QList<media::VideoInput> inputs{{a, media::getVideoMeta(a).origin}, {b, media::getVideoMeta(b).origin}};
    const QString ours = tmp.filePath(QStringLiteral("Merge_video.mp4")), ref = tmp.filePath(QStringLiteral("ref.mp4"));
    interleaved(
        "mergeVideo 25+30 fps vs one conversion", roundsFrom(argc, argv, 2),
        [&] {
            if (!media::mergeVideo(inputs, ours)) {
                std::fprintf(stderr, "mergeVideo failed\n");
                std::exit(1);
            }
        },
        [&] { runProgram(FFMPEG(), media::convertVideoArguments(whole, ref)); },
        [&] {
            QFile::remove(ours);
            QFile::remove(ref);
        },
        1.5);
    return 0;
}
