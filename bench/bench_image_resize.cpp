// Resize Image's engine on generated camera-like 12-megapixel JPEGs to 1920 wide, as the page
// runs it (three workers, one libvips thread each), against vipsthumbnail batched the same way:
// three processes at once, each given a third of the files, VIPS_CONCURRENCY=1. Both write JPEG
// at libvips' default quality (75). Runs alternate; goal: ratio of medians at most 1.2x.
//
//   bench_image_resize [count=200] [width=4000] [height=3000]   (BENCH_ROUNDS: runs, default 3)
#include "bench_images.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include "tools/images/imageLib.h"
#include "tools/images/imageResize.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    images::initImages();
    QTemporaryDir work;
    const QDir dir(work.path());
    const benchimg::Photos photos = benchimg::photosFromArgs(app.arguments(), dir);
    const QStringList &files = photos.files;
    const int targetW = 1920, targetH = int(std::lround(double(photos.height) * targetW / photos.width));
    std::printf("to %dx%d; libvips threads per picture: ours %d, reference 1\n", targetW, targetH,
                vips_concurrency_get());

    const QString ours = dir.filePath("ours"), ref = dir.filePath("thumb");
    const QStringList options{"--size", QString("%1x").arg(targetW), "-o", ref + "/%s.jpg"};
    QList<QStringList> jobs;
    for (const QStringList &part : benchimg::splitInto(files, benchimg::PageWorkers))
        jobs << options + part;
    const auto clean = [&] {
        benchimg::freshDir(dir, "ours");
        benchimg::freshDir(dir, "thumb");
    };
    clean();
    QStringList shown;
    for (const QStringList &job : jobs)
        shown << bench::commandText(QStringList{"vipsthumbnail"} + job, 8);
    bench::compare(
        QString("resizeImage vs vipsthumbnail: %1 photos, %2 at once").arg(files.size()).arg(benchimg::PageWorkers),
        bench::rounds(3),
        [&] {
            const int failures = benchimg::onPageWorkers(files, [&](const QString &f) {
                return resizeImage(f, QDir(ours).filePath(QFileInfo(f).fileName()), targetW, targetH);
            });
            if (failures) {
                std::fprintf(stderr, "ours: %d resizes failed\n", failures);
                std::exit(1);
            }
        },
        "vipsthumbnail", "VIPS_CONCURRENCY=1, these " + QString::number(jobs.size()) + " at once: " + shown.join(" & "),
        [&] { benchimg::inParallel("vipsthumbnail", jobs, benchimg::OneVipsThread); }, clean, 1.2);
    return 0;
}
