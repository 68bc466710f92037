// Resize Image's engine on generated 12-megapixel JPEGs to 1920 wide, three workers as the page
// runs them, against vipsthumbnail (three parallel jobs).
//
//   bench_image_resize [count=200] [width=4000] [height=3000]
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
    std::printf("to %dx%d\n", targetW, targetH);

    double best = 1e30, bestRef = 1e30;
    for (int round = 0; round < 2; ++round) {
        const QString ours = benchimg::freshDir(dir, "ours");
        int failures = 0;
        const double t = benchimg::onThreeWorkers(
            files,
            [&](const QString &f) { return resizeImage(f, QDir(ours).filePath(QFileInfo(f).fileName()), targetW, targetH); },
            &failures);
        if (failures)
            std::printf("ours: %d resizes failed\n", failures);
        const QString ref = benchimg::freshDir(dir, "thumb");
        const double v = benchimg::shellThreeJobs(
            files, ref, QString("exec vipsthumbnail \"$1\" --size %1x -o \"$0/%s.jpg\"").arg(targetW));
        best = std::min(best, t);
        bestRef = std::min(bestRef, v);
    }
    benchimg::row("resizeImage vs vipsthumbnail (3 jobs)", best, bestRef, 1.2, "<=");
    return 0;
}
