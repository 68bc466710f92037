// The audio pages on videos, in turns with the reference programs:
//  1. adding 20 ten-minute MP4 clips to Convert Audio (the metadata read, getAudioMeta with a
//     cover path, one file after another as the add thread does) against ffprobe of the same
//     files; goal: ratio of medians at most 1.5x.
//  2. converting a 60 s 1080p MP4 to FLAC through convertAudio against ffmpeg with the same
//     arguments; goal: ratio of medians at most 1.05x.
//  3. converting a tagged 10-minute Ogg Vorbis file to FLAC through convertAudio (its tags carried)
//     against ffmpeg with the same arguments; goal: ratio of medians at most 1.05x.
//   bench_media_audio [runs (default 3)] [clips (default 20)]
// The clips are hard links of one generated clip (the read must not depend on the file's size).
#include "bench_util.h"
#include "tools/media/audioConvert.h"
#include "tools/media/audioMeta.h"

#include "core/paths.h"

#include <QDir>

#include <unistd.h>

using namespace bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = roundsFrom(argc, argv, 3);
    const int clips = argc > 2 ? std::max(1, atoi(argv[2])) : 20;
    QTemporaryDir tmp;
    const QString ffmpeg = FFMPEG(), ffprobe = FFPROBE();

    // 1. The metadata read of ten-minute clips.
    const QString clip = tmp.filePath(QStringLiteral("clip.mp4"));
    std::printf("making a 10-minute 640x360 MP4 clip...\n");
    std::fflush(stdout);
    runTool(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=600", "-f", "lavfi", "-i",
                     "sine=duration=600", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", clip});
    QStringList files;
    for (int i = 0; i < clips; ++i) {
        const QString name = tmp.filePath(QStringLiteral("clip %1.mp4").arg(i + 1, 2, 10, QLatin1Char('0')));
        if (::link(QFile::encodeName(clip).constData(), QFile::encodeName(name).constData()) != 0)
            return 1;
        files << name;
    }
    std::printf("1. adding %d clips of %lld MiB to Convert Audio (metadata read) against ffprobe\n", clips,
                QFile(clip).size() >> 20);
    const QString covers = tmp.filePath(QStringLiteral("covers"));
    QDir().mkpath(covers);
    int run = 0;
    compare(
        QStringLiteral("metadata read"), runs,
        [&] {
            ++run;
            for (int i = 0; i < files.size(); ++i) {
                const QString cover = QDir(covers).filePath(QStringLiteral("%1-%2.jpg").arg(run).arg(i));
                if (media::getAudioMeta(files[i], cover).duration != QLatin1String("00:10:00")) {
                    std::fprintf(stderr, "the metadata read failed\n");
                    std::exit(1);
                }
            }
        },
        QStringLiteral("ffprobe"),
        commandText({ffprobe, "-hide_banner", files.first()}) + QStringLiteral(", once per file"),
        [&] {
            for (const QString &file : std::as_const(files))
                runTool(ffprobe, {"-hide_banner", file});
        },
        {}, 1.5);

    // 2. A 60 s 1080p clip to FLAC.
    const QString hd = tmp.filePath(QStringLiteral("hd.mp4"));
    std::printf("making a 60 s 1920x1080 MP4 clip...\n");
    std::fflush(stdout);
    runTool(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=60", "-f", "lavfi", "-i",
                     "sine=duration=60:sample_rate=48000", "-ac", "2", "-c:v", "libx264", "-preset", "ultrafast",
                     "-c:a", "aac", hd});
    std::printf("2. converting 60 s of 1080p MP4 (%lld MiB) to FLAC: convertAudio against ffmpeg\n",
                QFile(hd).size() >> 20);
    const QString ours = tmp.filePath(QStringLiteral("ours.flac")), direct = tmp.filePath(QStringLiteral("direct.flac"));
    // convertAudio of `in` against ffmpeg with the same arguments.
    const auto toFlac = [&](const QString &label, const QString &in) {
        const QStringList args = media::convertAudioArgs(in, direct, media::tagArguments(in, 0));
        compare(
            label, std::max(runs, 5),
            [&] {
                if (!media::convertAudio(in, ours, TaskControl::none())) {
                    std::fprintf(stderr, "convertAudio failed\n");
                    std::exit(1);
                }
            },
            QStringLiteral("ffmpeg"), commandText(QStringList{ffmpeg} + args), [&] { runTool(ffmpeg, args); },
            [&] {
                QFile::remove(ours);
                QFile::remove(direct);
            },
            1.05);
    };
    toFlac(QStringLiteral("to FLAC"), hd);

    // 3. A tagged 10-minute Ogg Vorbis file to FLAC.
    const QString ogg = tmp.filePath(QStringLiteral("tagged.ogg"));
    std::printf("making a tagged 10-minute Ogg Vorbis file...\n");
    std::fflush(stdout);
    runTool(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=600:sample_rate=44100", "-ac", "2",
                     "-c:a", "libvorbis", "-metadata:s:a:0", "title=Title", "-metadata:s:a:0", "artist=Artist", ogg});
    std::printf("3. converting a tagged 10-minute Ogg Vorbis file (%lld MiB) to FLAC: convertAudio against ffmpeg\n",
                QFile(ogg).size() >> 20);
    toFlac(QStringLiteral("Ogg to FLAC"), ogg);
    return 0;
}
