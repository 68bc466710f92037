// convertAudio of a generated 10-minute WAV file to MP3 against ffmpeg run directly with the
// same arguments, in turns; the medians are compared, since single runs of the converter vary by
// a quarter on a busy machine. Goal: ratio of medians at most 1.02x.
//   bench_media_convert [runs (default 5)] [minutes (default 10)]
#include "bench_util.h"
#include "tools/media/audioConvert.h"

#include "core/paths.h"

#include <sys/resource.h>

using namespace bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = roundsFrom(argc, argv, 5);
    const int minutes = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    QTemporaryDir tmp;
    const QString in = tmp.filePath("long.wav");
    runTool(FFMPEG(), {"-v", "error", "-y", "-f", "lavfi", "-i",
                       QString("sine=frequency=440:duration=%1").arg(minutes * 60), in});
    std::printf("input: %d minutes of WAV (%lld MiB), %d runs each\n", minutes, QFile(in).size() >> 20, runs);

    const QString outOurs = tmp.filePath("ours.mp3"), outDirect = tmp.filePath("direct.mp3");
    const QStringList direct = media::convertAudioArgs(in, outDirect, media::tagArguments(in, 0));
    std::vector<double> oursCpu, directCpu, selfCpu;
    compare(
        QStringLiteral("convertAudio vs ffmpeg"), runs,
        [&] {
            const double child = cpuSeconds(RUSAGE_CHILDREN), self = cpuSeconds(RUSAGE_SELF);
            if (!media::convertAudio(in, outOurs, TaskControl::none())) {
                std::fprintf(stderr, "convertAudio failed\n");
                std::exit(1);
            }
            oursCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - child);
            selfCpu.push_back(cpuSeconds(RUSAGE_SELF) - self);
        },
        QStringLiteral("ffmpeg"), commandText(QStringList{FFMPEG()} + direct),
        [&] {
            const double child = cpuSeconds(RUSAGE_CHILDREN);
            runTool(FFMPEG(), direct);
            directCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - child);
        },
        [&] {
            QFile::remove(outOurs);
            QFile::remove(outDirect);
        },
        1.02);
    // On a busy machine the wall times wander; the converter's own CPU time and the time this
    // process spent following it show where a difference comes from.
    std::printf("    median CPU of ffmpeg: under convertAudio %.3f s, direct %.3f s; "
                "CPU of this process while following it: %.3f s\n",
                stats(oursCpu).median, stats(directCpu).median, stats(selfCpu).median);
    return 0;
}
