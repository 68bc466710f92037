// convertAudio of a generated 10-minute WAV file to MP3 against ffmpeg run directly with the
// same arguments. Runs alternate (ours, direct, ours, …); the medians are compared, since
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

    std::vector<double> ours, direct;
    for (int i = 0; i < runs; ++i) {
        const QString outOurs = tmp.filePath(QString("ours%1.mp3").arg(i));
        const QString outDirect = tmp.filePath(QString("direct%1.mp3").arg(i));
        QElapsedTimer t;
        t.start();
        const bool okOurs = media::convertAudio(in, outOurs, TaskControl::none());
        ours.push_back(t.nsecsElapsed() / 1e9);
        t.start();
        const bool okDirect = runDirect(media::convertAudioArgs(in, outDirect));
        direct.push_back(t.nsecsElapsed() / 1e9);
        if (!okOurs || !okDirect) {
            std::fprintf(stderr, "a conversion failed\n");
            return 1;
        }
        std::printf("run %d: convertAudio %.3f s, ffmpeg %.3f s\n", i + 1, ours.back(), direct.back());
        QFile::remove(outOurs);
        QFile::remove(outDirect);
    }
    const double m1 = median(ours), m2 = median(direct);
    std::printf("median: convertAudio %.3f s, ffmpeg %.3f s, ratio %.3fx (goal <= 1.02x)\n", m1, m2, m1 / m2);
    return 0;
}
