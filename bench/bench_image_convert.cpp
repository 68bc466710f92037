// Convert Image's engine on generated 12-megapixel JPEGs, to PNG and to WebP, three workers as the
// page runs them, against `vips copy` (three parallel jobs) and ImageMagick's /usr/bin/convert
// (three parallel jobs).
//
//   bench_image_convert [count=200] [width=4000] [height=3000]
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

    for (const QString ext : {"png", "webp"}) {
        const QString ours = benchimg::freshDir(dir, "ours");
        int failures = 0;
        const double t = benchimg::onThreeWorkers(
            files,
            [&](const QString &f) {
                return convImage(f, QDir(ours).filePath(QFileInfo(f).completeBaseName() + "." + ext));
            },
            &failures);
        if (failures)
            std::printf("ours: %d conversions failed\n", failures);
        const QString vipsOut = benchimg::freshDir(dir, "vips");
        const double v = benchimg::shellThreeJobs(
            files, vipsOut, QString("exec vips copy \"$1\" \"$0/$(basename \"$1\" .jpg).%1\"").arg(ext));
        const QString imOut = benchimg::freshDir(dir, "magick");
        const double m = benchimg::shellThreeJobs(
            files, imOut, QString("exec /usr/bin/convert \"$1\" \"$0/$(basename \"$1\" .jpg).%1\"").arg(ext));
        std::printf("%d photos to %s\n", photos.count, qPrintable(ext));
        benchimg::row("  convImage vs vips copy (3 jobs)", t, v, 1.0, "<=");
        benchimg::row("  convImage vs /usr/bin/convert (3 jobs)", t, m, 1.0, "<");
    }
    return 0;
}
