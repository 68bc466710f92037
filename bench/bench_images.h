#pragma once
// Helpers of the image benchmarks: generated photos, our engines on three workers (as a list
// page runs them) and reference programs on three parallel jobs.
#include <vips/vips.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

namespace benchimg {

// Writes count distinct photo-like JPEGs (smooth patterns, each its own) in parallel.
inline QStringList makePhotos(const QString &dir, int count, int width, int height)
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << QDir(dir).filePath(QString("photo%1.jpg").arg(i, 4, 10, QChar('0')));
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        workers.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                VipsImage *bands[3] = {};
                for (int b = 0; b < 3; ++b) {
                    VipsImage *s = nullptr, *u = nullptr;
                    vips_sines(&s, width, height, "hfreq", 0.3 + 0.01 * i + b, "vfreq", 0.7 + 0.013 * i - b * 0.2,
                               nullptr);
                    vips_linear1(s, &u, 100.0, 128.0, "uchar", TRUE, nullptr);
                    g_object_unref(s);
                    bands[b] = u;
                }
                VipsImage *rgb = nullptr, *srgb = nullptr;
                vips_bandjoin(bands, &rgb, 3, nullptr);
                for (VipsImage *b : bands)
                    g_object_unref(b);
                vips_copy(rgb, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
                g_object_unref(rgb);
                vips_jpegsave(srgb, QFile::encodeName(paths.at(i)).constData(), "Q", 85, nullptr);
                g_object_unref(srgb);
            }
        });
    for (auto &w : workers)
        w.join();
    return paths;
}

// The photos of a benchmark run: arguments [count] [width] [height] (defaults 200, 4000, 3000),
// made in dir/photos.
struct Photos
{
    int count = 200, width = 4000, height = 3000;
    QStringList files;
};

inline Photos photosFromArgs(const QStringList &args, const QDir &dir)
{
    Photos p;
    if (args.size() > 1)
        p.count = args.at(1).toInt();
    if (args.size() > 2)
        p.width = args.at(2).toInt();
    if (args.size() > 3)
        p.height = args.at(3).toInt();
    dir.mkpath("photos");
    QElapsedTimer gen;
    gen.start();
    p.files = makePhotos(dir.filePath("photos"), p.count, p.width, p.height);
    std::printf("made %d photos of %dx%d in %.1f s\n", p.count, p.width, p.height, gen.nsecsElapsed() / 1e9);
    return p;
}

// Seconds to run job(file) for every file on three worker threads; counts the failures.
inline double onThreeWorkers(const QStringList &files, const std::function<bool(const QString &)> &job,
                             int *failures = nullptr)
{
    QElapsedTimer t;
    t.start();
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 3; ++w)
        workers.emplace_back([&] {
            for (int i = next++; i < files.size(); i = next++)
                if (!job(files.at(i)))
                    ++failed;
        });
    for (auto &w : workers)
        w.join();
    if (failures)
        *failures = failed;
    return t.nsecsElapsed() / 1e9;
}

// Seconds to run a shell command once per file, three jobs at a time (xargs -P 3); the command
// reads the file as $1 and the output folder as $0.
inline double shellThreeJobs(const QStringList &files, const QString &outDir, const QString &command)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    p.setProgram("xargs");
    p.setArguments({"-0", "-P", "3", "-n", "1", "sh", "-c", command, outDir});
    p.start();
    for (const QString &f : files) {
        p.write(QFile::encodeName(f));
        p.write(QByteArray(1, '\0'));
    }
    p.closeWriteChannel();
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "reference failed: %s\n", p.readAllStandardError().constData());
    return t.nsecsElapsed() / 1e9;
}

// A fresh empty folder (an older one of that name is removed first).
inline QString freshDir(const QDir &root, const QString &name)
{
    QDir(root.filePath(name)).removeRecursively();
    root.mkpath(name);
    return root.filePath(name);
}

inline void row(const char *what, double ours, double reference, double goal, const char *goalText)
{
    const double ratio = ours / reference;
    std::printf("%-44s ours %8.2f s   reference %8.2f s   ratio %5.2fx  (goal %s %.2fx) %s\n", what, ours, reference,
                ratio, goalText, goal, (goalText[0] == '<' ? ratio <= goal : ratio < goal) ? "ok" : "MISSED");
    std::fflush(stdout);
}

} // namespace benchimg
