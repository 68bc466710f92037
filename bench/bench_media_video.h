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

// A test-pattern clip with a tone in dir: `size` ("1280x720"), `fps` frames a second, `seconds` long.
inline QString makeTestClip(const QString &dir, const QString &name, const QString &size, int fps, int seconds)
{
    const QString path = QDir(dir).filePath(name);
    const QString d = QString::number(seconds);
    runProgram(FFMPEG(), {"-v", "error", "-y", "-f", "lavfi", "-i",
                          QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(size).arg(fps).arg(d), "-f",
                          "lavfi", "-i", "sine=frequency=440:duration=" + d, "-c:v", "libx264", "-preset", "veryfast",
                          "-pix_fmt", "yuv420p", "-c:a", "aac", path});
    return path;
}

// A 1920 x 1080, 25 frames a second test-pattern clip with a tone, `seconds` long.
inline QString makeHdClip(const QString &dir, int seconds)
{
    std::printf("making a %d s 1080p clip...\n", seconds);
    std::fflush(stdout);
    return makeTestClip(dir, QStringLiteral("clip1080.mp4"), QStringLiteral("1920x1080"), 25, seconds);
}

// Seconds of the generated clips: BENCH_VIDEO_SECONDS, else `fallback`.
inline int videoSeconds(int fallback)
{
    const QByteArray env = qgetenv("BENCH_VIDEO_SECONDS");
    return env.isEmpty() ? fallback : env.toInt();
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
