// genVideoThumbnail (5 x 5) of a 10-minute 1080p clip against the same frame grabs, four at a
// time as genVideoThumbnail runs them (xargs -P 4), and the same montage, run directly; in turns.
// Goal: ratio of medians at most 1.1x.
// Usage: bench_media_contactsheet [rounds, default 3] (clip length from BENCH_VIDEO_SECONDS).
#include "bench_media_video.h"
#include "core/text.h"
#include "tools/media/contactSheet.h"

#include <QFileInfo>

using namespace bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initProcess();
    QTemporaryDir tmp;
    const int seconds = videoSeconds(600);
    const QString clip = makeHdClip(tmp.path(), seconds);
    const QString duration = QString::number(seconds) + QStringLiteral(".000000");
    const QList<double> offsets = media::getOffsets({}, duration);
    const QStringList labels = media::frameLabels(offsets);

    // The reference: the same grabs, as many at once, and the same montage command.
    const int grabJobs = 4;
    const QString frames = tmp.filePath(QStringLiteral("frames"));
    QStringList grabs; // the arguments of every grab, one after another
    const int perGrab = 7;
    QList<std::pair<QString, QString>> labelled;
    for (qsizetype i = 0; i < offsets.size(); ++i) {
        const QString frame = frames + QStringLiteral("/image%1.jpg").arg(i);
        grabs << QStringList{"-ss", QString::number(offsets[i], 'f', 3), "-i", clip, "-frames:v", "1", frame};
        labelled.append({frame, labels[i]});
    }
    const QString title = media::timeText(seconds) + QStringLiteral(" - ") + formatBytes(QFileInfo(clip).size());
    const QString refSheet = tmp.filePath(QStringLiteral("ref.jpg"));
    const QStringList montage = media::montageArguments(labelled, title, refSheet);
    const QString shown = QStringLiteral("mkdir %1; %2; %3")
                              .arg(frames, xargsText(grabJobs, perGrab, {FFMPEG()}, grabs),
                                   commandText(QStringList{MAGICK()} + montage, 12));

    const QString ours = tmp.filePath(QStringLiteral("ours.jpg"));
    compare(
        QStringLiteral("genVideoThumbnail vs ffmpeg grabs + montage"), roundsFrom(argc, argv, 3),
        [&] {
            if (!media::genVideoThumbnail(clip, ours, duration)) {
                std::fprintf(stderr, "genVideoThumbnail failed\n");
                std::exit(1);
            }
        },
        QStringLiteral("ffmpeg + montage"), shown,
        [&] {
            QDir().mkpath(frames);
            xargs(grabJobs, perGrab, {FFMPEG()}, grabs);
            runTool(MAGICK(), montage);
        },
        [&] {
            QFile::remove(ours);
            QFile::remove(refSheet);
            QDir(frames).removeRecursively();
        },
        1.1);
    return 0;
}
