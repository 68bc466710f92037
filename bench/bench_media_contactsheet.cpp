// genVideoThumbnail (5 x 5) of a 10-minute 1080p clip against the same frame grabs and montage
// run one after another by a shell loop. Usage: bench_media_contactsheet [rounds, default 3]
// (clip length from BENCH_VIDEO_SECONDS).
#include "bench_media_video.h"
#include "core/text.h"
#include "tools/media/contactSheet.h"

#include <QFileInfo>

using namespace bench;

namespace {

QString quoted(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

} // namespace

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

    // The reference: the same grabs and the same montage command, in a shell loop.
    const QString frames = tmp.filePath(QStringLiteral("frames"));
    QString script = QStringLiteral("set -e\nmkdir -p %1\n").arg(quoted(frames));
    QList<std::pair<QString, QString>> labelled;
    for (qsizetype i = 0; i < offsets.size(); ++i) {
        const QString frame = frames + QStringLiteral("/image%1.jpg").arg(i);
        script += QStringLiteral("%1 -ss %2 -i %3 -frames:v 1 %4 2>/dev/null\n")
                      .arg(quoted(FFMPEG()))
                      .arg(QString::number(offsets[i], 'f', 3))
                      .arg(quoted(clip), quoted(frame));
        labelled.append({frame, labels[i]});
    }
    const QString title = media::timeText(seconds) + QStringLiteral(" - ") + formatBytes(QFileInfo(clip).size());
    QStringList montage{MAGICK()};
    montage += media::montageArguments(labelled, title, tmp.filePath(QStringLiteral("ref.jpg")));
    for (QString &arg : montage)
        arg = quoted(arg);
    script += montage.join(QLatin1Char(' ')) + QStringLiteral("\nrm -rf %1\n").arg(quoted(frames));

    const QString ours = tmp.filePath(QStringLiteral("ours.jpg"));
    interleaved(
        "genVideoThumbnail vs shell loop", roundsFrom(argc, argv, 3),
        [&] {
            if (!media::genVideoThumbnail(clip, ours, duration)) {
                std::fprintf(stderr, "genVideoThumbnail failed\n");
                std::exit(1);
            }
        },
        [&] { runProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script}); },
        [&] {
            QFile::remove(ours);
            QFile::remove(tmp.filePath(QStringLiteral("ref.jpg")));
        },
        1.1);
    return 0;
}
