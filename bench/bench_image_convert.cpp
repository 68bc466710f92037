// Convert Image's engine on generated camera-like 12-megapixel JPEGs, to PNG and to WebP, as the
// page runs it (three workers, one libvips thread each), against `vips copy` and ImageMagick's
// /usr/bin/convert run the same way: one process per file, three at a time (xargs -P 3), with one
// thread each (VIPS_CONCURRENCY=1, MAGICK_THREAD_LIMIT=1). Ours and vips write with libvips'
// defaults (PNG compression 6, WebP Q 75). The three sides run in turns.
//
//   bench_image_convert [count=200] [width=4000] [height=3000]   (BENCH_ROUNDS: runs, default 3)
#include "bench_images.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include "tools/images/imageLib.h"
#include "tools/images/images.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    images::initImages();
    QTemporaryDir work;
    const QDir dir(work.path());
    const benchimg::Photos photos = benchimg::photosFromArgs(app.arguments(), dir);
    const QStringList &files = photos.files;
    const int jobs = benchimg::PageWorkers;
    const QStringList oneMagickThread{"MAGICK_THREAD_LIMIT=1"};
    const auto clean = [&] {
        for (const char *name : {"ours", "vips", "magick"})
            benchimg::freshDir(dir, name);
    };
    clean();

    for (const QString ext : {"png", "webp"}) {
        // (input, output) pairs, one after another, for xargs -n 2.
        const auto pairsInto = [&](const char *folder) {
            QStringList pairs;
            for (const QString &f : files)
                pairs << f << QDir(dir.filePath(folder)).filePath(QFileInfo(f).completeBaseName() + "." + ext);
            return pairs;
        };
        const QStringList vipsPairs = pairsInto("vips"), magickPairs = pairsInto("magick");
        const QStringList vipsCopy{"vips", "copy"}, convert{"/usr/bin/convert"};
        const QString oursDir = dir.filePath("ours");
        bench::Side ours{"ours", [&] {
                             const int failures = benchimg::onPageWorkers(files, [&](const QString &f) {
                                 return convImage(f, QDir(oursDir).filePath(QFileInfo(f).completeBaseName() + "." + ext));
                             });
                             if (failures) {
                                 std::fprintf(stderr, "ours: %d conversions failed\n", failures);
                                 std::exit(1);
                             }
                         }};
        bench::Side vips{"vips copy", [&] { bench::xargs(jobs, 2, vipsCopy, vipsPairs, benchimg::OneVipsThread); },
                         bench::xargsText(jobs, 2, vipsCopy, vipsPairs, benchimg::OneVipsThread)};
        bench::Side magick{"convert", [&] { bench::xargs(jobs, 2, convert, magickPairs, oneMagickThread); },
                           bench::xargsText(jobs, 2, convert, magickPairs, oneMagickThread)};
        std::printf("%d photos to %s, %d at once\n", photos.count, qPrintable(ext), jobs);
        bench::alternate({&ours, &vips, &magick}, bench::rounds(3), clean);
        bench::report("  convImage vs vips copy", ours, vips, 1.0);
        bench::report("  convImage vs /usr/bin/convert", ours, magick, 1.0, bench::Goal::Below);
    }
    return 0;
}
