// Big photos: three generated 100-megapixel JPEGs (11648 x 8736) through Convert Image to JPEG
// and to WebP, and through Image to Icon (16 + 256), on three workers as the pages run them
// (one library thread each), against `vips copy` / `vipsthumbnail` run the same way: three
// parallel jobs (xargs -P3) with VIPS_CONCURRENCY=1. Runs alternate; each side's peak memory
// is taken too (ours: the peak of the process that runs the three workers; the reference: the
// sum of its jobs' resident sizes, sampled every 10 ms). Our time is the work of the three
// workers in a program already running, as the page does it (the process's start is shown too);
// the reference's is its jobs' from their start.
// Goals: our peak at most 2 GiB, our median time at most 1.0x the reference's.
//
//   bench_image_big [runs=3] [cases=jpeg,webp,icon]
#include <vips/vips.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "bench_util.h"
#include "tools/images/imageIcon.h"
#include "tools/images/imageLib.h"
#include "tools/images/images.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr int WIDTH = 11648, HEIGHT = 8736;

// A photo-like picture: smooth noise in three different bands, JPEG quality 90.
bool makePhoto(const QString &path, int seed)
{
    VipsImage *noise = nullptr, *big = nullptr, *bytes = nullptr, *flipped = nullptr, *upside = nullptr,
              *colour = nullptr;
    const auto drop = [&] {
        for (VipsImage *i : {noise, big, bytes, flipped, upside, colour})
            if (i)
                g_object_unref(i);
    };
    bool ok = vips_gaussnoise(&noise, WIDTH / 8, HEIGHT / 8, "mean", 128.0, "sigma", 50.0, "seed", seed, nullptr) == 0
              && vips_resize(noise, &big, 8, nullptr) == 0 && vips_cast_uchar(big, &bytes, nullptr) == 0
              && vips_flip(bytes, &flipped, VIPS_DIRECTION_HORIZONTAL, nullptr) == 0
              && vips_flip(bytes, &upside, VIPS_DIRECTION_VERTICAL, nullptr) == 0;
    if (ok) {
        VipsImage *bands[3] = {bytes, flipped, upside};
        ok = vips_bandjoin(bands, &colour, 3, nullptr) == 0;
    }
    if (ok) {
        VipsImage *tagged = nullptr;
        ok = vips_copy(colour, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) == 0
             && vips_jpegsave(tagged, QFile::encodeName(path).constData(), "Q", 90, nullptr) == 0;
        if (tagged)
            g_object_unref(tagged);
    }
    drop();
    return ok;
}

// The worker side (a process of its own, so that its peak is its own): the files on three
// workers, as the list pages run them.
int runOurs(const QString &op, const QString &outDir, const QStringList &files)
{
    images::initImages();
    QElapsedTimer clock;
    clock.start();
    std::atomic<int> next{0}, failed{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < std::min<int>(3, int(files.size())); ++w)
        workers.emplace_back([&] {
            for (int i; (i = next++) < files.size();) {
                const QString stem = QDir(outDir).filePath(QFileInfo(files[i]).completeBaseName());
                bool ok;
                if (op == "icon") {
                    OrderedMap<QVariant> option;
                    option.insert("outExt", ".ico");
                    option.insert("sizes", QVariantList{QSize(16, 16), QSize(256, 256)});
                    ok = image2icon(files[i], stem + ".ico", option);
                } else {
                    ok = convImage(files[i], stem + "." + op);
                }
                if (!ok)
                    ++failed;
            }
        });
    for (std::thread &t : workers)
        t.join();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("peak %ld\nfailed %d\nwork %.6f\n", usage.ru_maxrss, failed.load(), clock.nsecsElapsed() / 1e9);
    return 0;
}

// Resident KiB of pid's children (the jobs of xargs), summed.
long childrenRss(qint64 parent)
{
    long total = 0;
    for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number)
            continue;
        QFile status("/proc/" + entry + "/status");
        if (!status.open(QIODevice::ReadOnly))
            continue;
        long ppid = -1, rss = 0;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("PPid:"))
                ppid = line.mid(5).trimmed().toLong();
            else if (line.startsWith("VmRSS:"))
                rss = line.mid(6).trimmed().split(' ').first().toLong();
        }
        if (ppid == parent)
            total += rss;
    }
    return total;
}

struct Run
{
    double seconds = 0;  // the process, start to end
    double work = 0;     // ours: the work on the three workers, once the program runs
    double peakMiB = 0;
};

// Runs program and times it; peak: its own answer ("peak <KiB>") or the sampled sum of its
// children's resident sizes.
Run timed(const QString &program, const QStringList &args, const QProcessEnvironment &env, bool ownPeak)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    p.start(program, args);
    if (!p.waitForStarted()) {
        std::fprintf(stderr, "cannot start %s\n", qPrintable(program));
        std::exit(1);
    }
    long peak = 0;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
        while (!done) {
            peak = std::max(peak, childrenRss(p.processId()));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    p.waitForFinished(-1);
    Run run;
    run.seconds = clock.nsecsElapsed() / 1e9;
    done = true;
    sampler.join();
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || out.contains("failed 1")
        || out.contains("failed 2") || out.contains("failed 3")) {
        std::fprintf(stderr, "%s failed: %s %s\n", qPrintable(program), qPrintable(out),
                     p.readAllStandardError().constData());
        std::exit(1);
    }
    if (ownPeak) {
        for (const QString &line : out.split('\n'))
            if (line.startsWith("peak "))
                peak = line.mid(5).toLong();
            else if (line.startsWith("work "))
                run.work = line.mid(5).toDouble();
    }
    run.peakMiB = peak / 1024.0;
    return run;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 3 && args[1] == "--ours")
        return runOurs(args[2], args[3], args.mid(4));
    const int runs = args.size() > 1 ? std::max(1, args[1].toInt()) : 3;
    const QStringList cases = args.size() > 2 ? args[2].split(',') : QStringList{"jpeg", "webp", "icon"};

    if (VIPS_INIT(argv[0]))
        return 1;
    QTemporaryDir work;
    QStringList files;
    for (int i = 0; i < 3; ++i) {
        files << QDir(work.path()).filePath(QString("photo%1.jpg").arg(i));
        if (!makePhoto(files.last(), 1 + i)) {
            std::fprintf(stderr, "cannot make %s\n", qPrintable(files.last()));
            return 1;
        }
    }
    std::printf("3 photos of %d x %d (%.1f MiB each), %d alternated runs a side\n", WIDTH, HEIGHT,
                QFileInfo(files.first()).size() / 1048576.0, runs);
    // The list of inputs, one a line, for xargs.
    const QString list = QDir(work.path()).filePath("files.txt");
    {
        QFile f(list);
        f.open(QIODevice::WriteOnly);
        f.write(files.join('\n').toUtf8() + '\n');
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VIPS_CONCURRENCY", "1");
    const QString xargs = QStandardPaths::findExecutable("xargs");
    const QString vips = QStandardPaths::findExecutable("vips");
    const QString vipsthumbnail = QStandardPaths::findExecutable("vipsthumbnail");

    bool allMet = true;
    for (const QString &name : cases) {
        const QString op = name == "jpeg" ? "jpg" : name;
        const QString outOurs = QDir(work.path()).filePath("ours-" + name);
        const QString outRef = QDir(work.path()).filePath("ref-" + name);
        // xargs hands each file as $1 to a small sh -c line that names the output.
        QString line;
        if (name == "icon")
            line = QString("exec %1 -s 256 -o \"%2/%s.png\" \"$1\"").arg(vipsthumbnail, outRef);
        else
            line = QString("exec %1 copy \"$1\" \"%2/$(basename \"$1\" .jpg).%3\"").arg(vips, outRef, op);
        const QStringList refArgs{"-P3", "-n1", "-a", list, "sh", "-c", line, "job"};
        std::vector<double> ourTimes, ourWork, refTimes, ourPeaks, refPeaks;
        for (int r = 0; r < runs; ++r) {
            for (int side = 0; side < 2; ++side) {
                const bool oursNow = (side == 0) == (r % 2 == 0);
                const QString out = oursNow ? outOurs : outRef;
                QDir(out).removeRecursively();
                QDir().mkpath(out);
                if (oursNow) {
                    const Run run = timed(QCoreApplication::applicationFilePath(),
                                          QStringList{"--ours", op, out} + files, env, true);
                    ourTimes.push_back(run.seconds);
                    ourWork.push_back(run.work);
                    ourPeaks.push_back(run.peakMiB);
                } else {
                    const Run run = timed(xargs, refArgs, env, false);
                    refTimes.push_back(run.seconds);
                    refPeaks.push_back(run.peakMiB);
                }
            }
        }
        using bench::stats;
        const bench::Stats ot = stats(ourTimes), ow = stats(ourWork), rt = stats(refTimes), op_ = stats(ourPeaks),
                           rp = stats(refPeaks);
        // The page runs in a program already started; the reference starts its jobs.
        const double ratio = ow.median / rt.median;
        const bool timeMet = ratio <= 1.0, memoryMet = op_.max <= 2048;
        allMet = allMet && timeMet && memoryMet;
        std::printf("\n%s: three photos, three workers\n", qPrintable(name == "icon" ? QString("Image to Icon (16 + 256)")
                                                                                 : "Convert to " + (name == "webp" ? QString("WebP") : name.toUpper())));
        std::printf("  ours       median %7.2f s  min %7.2f  max %7.2f   peak %7.0f MiB (max of runs)\n", ow.median,
                    ow.min, ow.max, op_.max);
        std::printf("  (ours with the start of its process: median %.2f s  min %.2f  max %.2f)\n", ot.median, ot.min,
                    ot.max);
        std::printf("  reference  median %7.2f s  min %7.2f  max %7.2f   peak %7.0f MiB (sampled sum of jobs)\n",
                    rt.median, rt.min, rt.max, rp.max);
        std::printf("  ratio of medians %.2fx (goal <= 1.00x) %s; our peak %s 2 GiB %s\n", ratio,
                    timeMet ? "ok" : "MISSED", memoryMet ? "<=" : ">", memoryMet ? "ok" : "MISSED");
        std::printf("  reference: VIPS_CONCURRENCY=1 %s %s '%s' job\n", qPrintable(xargs),
                    qPrintable(refArgs.mid(0, 6).join(' ')), qPrintable(line));
        std::fflush(stdout);
    }
    return allMet ? 0 : 2;
}
