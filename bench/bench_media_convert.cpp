// convertAudio of a generated 10-minute WAV file to MP3 against ffmpeg run directly with the
// same arguments. Runs are interleaved (ours and direct in pairs, the order switching from
// pair to pair); the medians are compared, since
// single runs of the converter vary by a quarter on a busy machine. Goal: at most 1.02x.
//   bench_media_convert [runs (default 5)] [minutes (default 10)]
#include "tools/media/audioConvert.h"

#include "core/paths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <sys/resource.h>
#include <cstdio>
#include <vector>

namespace {

bool runDirect(const QStringList &args)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setProcessChannelMode(QProcess::ForwardedOutputChannel); // error output read, as ours does
    p.start(FFMPEG(), args);
    while (!p.waitForFinished(50))
        p.readAllStandardError();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// CPU seconds used so far by this process and by its reaped children.
double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int minutes = argc > 2 ? std::max(1, atoi(argv[2])) : 10;
    QTemporaryDir tmp;
    const QString in = tmp.filePath("long.wav");
    if (!runDirect({"-v", "error", "-y", "-f", "lavfi", "-i",
                    QString("sine=frequency=440:duration=%1").arg(minutes * 60), in})) {
        std::fprintf(stderr, "cannot make the input\n");
        return 1;
    }
    std::printf("input: %d minutes of WAV (%lld MiB), %d runs each\n", minutes,
                QFile(in).size() >> 20, runs);

    std::vector<double> ours, direct, oursCpu, directCpu, selfCpu;
    for (int i = 0; i < runs; ++i) {
        const QString outOurs = tmp.filePath(QString("ours%1.mp3").arg(i));
        const QString outDirect = tmp.filePath(QString("direct%1.mp3").arg(i));
        // Each pair alternates which side runs first, so neither gains from going second.
        bool okOurs = false, okDirect = false;
        const auto timeOurs = [&] {
            const double child = cpuSeconds(RUSAGE_CHILDREN), self = cpuSeconds(RUSAGE_SELF);
            QElapsedTimer t;
            t.start();
            okOurs = media::convertAudio(in, outOurs, TaskControl::none());
            ours.push_back(t.nsecsElapsed() / 1e9);
            oursCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - child);
            selfCpu.push_back(cpuSeconds(RUSAGE_SELF) - self);
        };
        const auto timeDirect = [&] {
            const double child = cpuSeconds(RUSAGE_CHILDREN);
            QElapsedTimer t;
            t.start();
            okDirect = runDirect(media::convertAudioArgs(in, outDirect));
            direct.push_back(t.nsecsElapsed() / 1e9);
            directCpu.push_back(cpuSeconds(RUSAGE_CHILDREN) - child);
        };
        if (i % 2 == 0) {
            timeOurs();
            timeDirect();
        } else {
            timeDirect();
            timeOurs();
        }
        if (!okOurs || !okDirect) {
            std::fprintf(stderr, "a conversion failed\n");
            return 1;
        }
        std::printf("run %d: convertAudio %.3f s, ffmpeg %.3f s\n", i + 1, ours.back(), direct.back());
        QFile::remove(outOurs);
        QFile::remove(outDirect);
    }
    // On a busy machine the wall times wander; the converter's own CPU time and the time this
    // process spent following it show where a difference comes from.
    std::printf("median CPU of ffmpeg: under convertAudio %.3f s, direct %.3f s; "
                "CPU of this process while following it: %.3f s\n",
                median(oursCpu), median(directCpu), median(selfCpu));
    const double m1 = median(ours), m2 = median(direct);
    std::printf("median: convertAudio %.3f s, ffmpeg %.3f s, ratio %.3fx (goal <= 1.02x)\n", m1, m2, m1 / m2);
    return 0;
}
