#pragma once
// Helpers of the file-utility benchmarks: a large fixture file, timing, reference programs.
#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace bench {

inline constexpr qint64 GiB = qint64(1) << 30;

// Size of the fixture: 1 GiB unless BENCH_SIZE_MB says otherwise.
inline qint64 fixtureSize()
{
    const QByteArray env = qgetenv("BENCH_SIZE_MB");
    return env.isEmpty() ? GiB : env.toLongLong() << 20;
}

// Writes size pseudo-random bytes (xorshift) and reads the file once so it sits in the cache.
inline void makeFile(const QString &path, qint64 size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        std::fprintf(stderr, "cannot create %s\n", qPrintable(path));
        std::exit(1);
    }
    QByteArray buf(4 << 20, Qt::Uninitialized);
    quint64 x = 0x9e3779b97f4a7c15ull;
    for (qint64 done = 0; done < size;) {
        auto *words = reinterpret_cast<quint64 *>(buf.data());
        for (qsizetype i = 0; i < buf.size() / 8; ++i) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            words[i] = x;
        }
        const qint64 n = std::min<qint64>(buf.size(), size - done);
        f.write(buf.constData(), n);
        done += n;
    }
    f.close();
    QFile in(path);
    in.open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    while (in.read(buf.data(), buf.size()) > 0) {
    }
}

// The fixture "data.bin" in dir, announced on standard output.
inline QString fixture(const QTemporaryDir &dir)
{
    const QString file = dir.filePath(QStringLiteral("data.bin"));
    makeFile(file, fixtureSize());
    std::printf("file: %lld MiB\n", fixtureSize() >> 20);
    return file;
}

void runTool(const QString &program, const QStringList &args, const QString &stdoutFile = {});

// Seconds taken by fn; best of `runs`. Dirty pages of earlier runs are written out first, so
// that no run pays for another's write-back.
inline double seconds(const std::function<void()> &fn, int runs = 2, const std::function<void()> &after = {})
{
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        runTool(QStringLiteral("sync"), {});
        QElapsedTimer t;
        t.start();
        fn();
        best = std::min(best, t.nsecsElapsed() / 1e9);
        if (after)
            after();
    }
    return best;
}

// Runs a program from PATH with an argument list; stdout to a file when given.
inline void runTool(const QString &program, const QStringList &args, const QString &stdoutFile)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(stdoutFile.isEmpty() ? QProcess::nullDevice() : stdoutFile);
    p.start(QStandardPaths::findExecutable(program), args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        std::exit(1);
    }
}

inline void row(const char *what, double ours, double reference, double goal)
{
    const double ratio = ours / reference;
    std::printf("%-34s ours %7.3f s   reference %7.3f s   ratio %5.2fx  (goal <= %.2fx) %s\n", what, ours,
                reference, ratio, goal, ratio <= goal ? "ok" : "MISSED");
    std::fflush(stdout);
}

} // namespace bench
