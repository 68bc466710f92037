#pragma once
// Helpers of the video benchmarks: a generated 1080p clip, timed runs of ours and of the
// reference interleaved (so that load changes hit both), medians.
#include "bench_util.h"
#include "core/paths.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <vector>

namespace bench {

// Runs a program by absolute path; exits the benchmark when it fails.
inline void runProgram(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed\n", qPrintable(program));
        std::exit(1);
    }
}

// A 1920 x 1080, 25 frames a second test-pattern clip with a tone, `seconds` long.
inline QString makeHdClip(const QString &dir, int seconds)
{
    const QString path = QDir(dir).filePath(QStringLiteral("clip1080.mp4"));
    const QString d = QString::number(seconds);
    std::printf("making a %d s 1080p clip...\n", seconds);
    std::fflush(stdout);
    runProgram(FFMPEG(), {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=" + d,
                          "-f", "lavfi", "-i", "sine=frequency=440:duration=" + d, "-c:v", "libx264", "-preset",
                          "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", path});
    return path;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Times `rounds` runs of each, alternating (ours first in even rounds, the reference first in
// odd ones); `after` cleans up after every run. Prints each time and the medians' row.
inline void interleaved(const char *what, int rounds, const std::function<void()> &ours,
                        const std::function<void()> &reference, const std::function<void()> &after, double goal)
{
    std::vector<double> a, b;
    auto timed = [&](const std::function<void()> &fn, std::vector<double> &into, const char *name) {
        runTool(QStringLiteral("sync"), {});
        QElapsedTimer t;
        t.start();
        fn();
        into.push_back(t.nsecsElapsed() / 1e9);
        std::printf("  %-9s %8.3f s\n", name, into.back());
        std::fflush(stdout);
        after();
    };
    for (int r = 0; r < rounds; ++r) {
        if (r % 2 == 0) {
            timed(ours, a, "ours");
            timed(reference, b, "reference");
        } else {
            timed(reference, b, "reference");
            timed(ours, a, "ours");
        }
    }
    row(what, median(a), median(b), goal);
}

inline int roundsFrom(int argc, char **argv, int fallback)
{
    return argc > 1 ? std::max(1, QByteArray(argv[1]).toInt()) : fallback;
}

} // namespace bench
