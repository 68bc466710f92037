#pragma once
// Helpers of the image benchmarks: generated camera-like photos, our engines on three workers
// (as a list page runs them: at most three pictures at once, one libvips thread each) and the
// reference programs the same way: three processes at a time, VIPS_CONCURRENCY=1.
// (glib's headers before Qt's: they use the name `signals`)
#include <vips/vips.h>

#include "bench_util.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace benchimg {

// The number of pictures a list page works on at once, and libvips' threads per picture there.
inline constexpr int PageWorkers = 3;
inline const QStringList OneVipsThread{QStringLiteral("VIPS_CONCURRENCY=1")};

// Writes count distinct photo-like JPEGs in parallel: smooth patterns, each its own, with one
// shared sensor-like grain that gives them the detail and file sizes of camera pictures;
// progressive ones with libvips' usual scans (`interlace`).
inline QStringList makePhotos(const QString &dir, int count, int width, int height, bool progressive = false)
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << QDir(dir).filePath(QString(progressive ? "progressive%1.jpg" : "photo%1.jpg").arg(i, 4, 10, QChar('0')));
    VipsImage *made = nullptr;
    vips_gaussnoise(&made, width, height, "sigma", 0.15, "mean", 0.0, nullptr);
    VipsImage *grain = vips_image_copy_memory(made);
    g_object_unref(made);
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        workers.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                VipsImage *bands[3] = {};
                for (int b = 0; b < 3; ++b) {
                    VipsImage *s = nullptr, *sum = nullptr, *u = nullptr;
                    vips_sines(&s, width, height, "hfreq", 0.3 + 0.01 * i + b, "vfreq", 0.7 + 0.013 * i - b * 0.2,
                               nullptr);
                    vips_add(s, grain, &sum, nullptr);
                    vips_linear1(sum, &u, 90.0, 128.0, "uchar", TRUE, nullptr);
                    g_object_unref(s);
                    g_object_unref(sum);
                    bands[b] = u;
                }
                VipsImage *rgb = nullptr, *srgb = nullptr;
                vips_bandjoin(bands, &rgb, 3, nullptr);
                for (VipsImage *b : bands)
                    g_object_unref(b);
                vips_copy(rgb, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
                g_object_unref(rgb);
                vips_jpegsave(srgb, QFile::encodeName(paths.at(i)).constData(), "Q", 88, "interlace", gboolean(progressive),
                              nullptr);
                g_object_unref(srgb);
            }
        });
    for (auto &w : workers)
        w.join();
    g_object_unref(grain);
    return paths;
}

// The photos of a benchmark run: arguments [count] [width] [height] (defaults 200, 4000, 3000),
// made in dir/photos.
struct Photos
{
    int count = 200, width = 4000, height = 3000;
    QStringList files;
};

inline Photos photosFromArgs(const QStringList &args, const QDir &dir, int count = 200)
{
    Photos p;
    p.count = count;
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
    qint64 bytes = 0;
    for (const QString &f : std::as_const(p.files))
        bytes += QFileInfo(f).size();
    std::printf("made %d camera-like JPEG photos of %dx%d (%.1f MiB in all) in %.1f s\n", p.count, p.width, p.height,
                bytes / 1048576.0, gen.nsecsElapsed() / 1e9);
    std::fflush(stdout);
    return p;
}

// Runs job(file) for every file on the page's three worker threads, from one queue; returns the
// number of failures.
inline int onPageWorkers(const QStringList &files, const std::function<bool(const QString &)> &job)
{
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < PageWorkers; ++w)
        workers.emplace_back([&] {
            for (int i = next++; i < files.size(); i = next++)
                if (!job(files.at(i)))
                    ++failed;
        });
    for (auto &w : workers)
        w.join();
    return failed;
}

// The files split into `parts` runs of (nearly) equal length, in order.
inline QList<QStringList> splitInto(const QStringList &files, int parts)
{
    QList<QStringList> out;
    for (int k = 0; k < parts; ++k) {
        const qsizetype from = files.size() * k / parts, to = files.size() * (k + 1) / parts;
        out << files.mid(from, to - from);
    }
    return out;
}

// Starts one process per argument list, all at once, and waits for all of them; ends the
// benchmark when one fails.
inline void inParallel(const QString &program, const QList<QStringList> &argLists, const QStringList &env = {})
{
    const QString exe = bench::which(program);
    std::vector<std::unique_ptr<QProcess>> running;
    for (const QStringList &args : argLists) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(bench::environmentWith(env));
        p->setStandardInputFile(QProcess::nullDevice());
        p->setStandardOutputFile(QProcess::nullDevice());
        p->start(exe, args);
        running.push_back(std::move(p));
    }
    for (auto &p : running)
        if (!p->waitForFinished(-1) || p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0) {
            std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p->readAllStandardError().constData());
            std::exit(1);
        }
}

// A fresh empty folder (an older one of that name is removed first).
inline QString freshDir(const QDir &root, const QString &name)
{
    QDir(root.filePath(name)).removeRecursively();
    root.mkpath(name);
    return root.filePath(name);
}

} // namespace benchimg
