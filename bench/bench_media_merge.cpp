// mergeVideo of a 25 fps and a 30 fps 60-second 720p clip into MP4 (the merge brings both to
// 30 fps: 3600 frames of 1280 x 720) against one conversion into MP4, by ffmpeg run directly, of
// a 120-second 720p clip at 30 fps: the same frames, size and rate written. In turns; goal: ratio
// of medians at most 1.5x.
// Usage: bench_media_merge [rounds, default 3] (seconds per clip from BENCH_VIDEO_SECONDS).
#include "bench_media_video.h"
#include "tools/media/videoConvert.h"
#include "tools/media/videoProbe.h"

#include <QFileInfo>

using namespace bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initProcess();
    QTemporaryDir tmp;
    const int seconds = videoSeconds(60);
    std::printf("making 720p clips: %d s at 25 fps, %d s at 30 fps, %d s at 30 fps...\n", seconds, seconds,
                2 * seconds);
    std::fflush(stdout);
    const QString size = QStringLiteral("1280x720");
    const QString a = makeTestClip(tmp.path(), QStringLiteral("a25.mp4"), size, 25, seconds);
    const QString b = makeTestClip(tmp.path(), QStringLiteral("b30.mp4"), size, 30, seconds);
    const QString whole = makeTestClip(tmp.path(), QStringLiteral("whole30.mp4"), size, 30, 2 * seconds);
    const QList<media::VideoInput> inputs{{a, media::getVideoMeta(a).origin}, {b, media::getVideoMeta(b).origin}};
    const QString ours = tmp.filePath(QStringLiteral("Merge_video.mp4")), ref = tmp.filePath(QStringLiteral("ref.mp4"));
    const QStringList direct = media::convertVideoArguments(whole, ref);
    QString written;
    compare(
        QStringLiteral("mergeVideo 25+30 fps vs one conversion of as many frames"), roundsFrom(argc, argv, 3),
        [&] {
            if (!media::mergeVideo(inputs, ours)) {
                std::fprintf(stderr, "mergeVideo failed\n");
                std::exit(1);
            }
        },
        QStringLiteral("ffmpeg"), commandText(QStringList{FFMPEG()} + direct), [&] { runTool(FFMPEG(), direct); },
        [&] {
            // Each side's result stays until the other's is written, then both go.
            if (QFileInfo::exists(ours) && QFileInfo::exists(ref)) {
                if (written.isEmpty())
                    written = "merge " + videoSummary(ours) + "; conversion " + videoSummary(ref);
                QFile::remove(ours);
                QFile::remove(ref);
            }
        },
        1.5);
    std::printf("    written: %s\n", qPrintable(written));
    return 0;
}
