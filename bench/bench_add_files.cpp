// Adding photos to a list page with thumbnails (hash + thumbnail + record) against
// `vipsthumbnail` on the same files, and the main thread's longest stall meanwhile.
//
//   bench_add_files [count=500] [width=4000] [height=3000]
#include "bench_images.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "core/text.h"
#include "core/thumbnail.h"
#include "widgets/tools.h"
#include "widgets/wProgress.h"

namespace {


// A picture page as the image tools make it: the cover is the input itself.
class PhotoList : public BaseViewList
{
public:
    static ToolClass &toolClass()
    {
        static ToolClass c = [] {
            ToolClass c = ToolClass::of<PhotoList>("PhotoList");
            c.inExts = {".jpg"};
            c.initItem->hasThumbnail = true;
            return c;
        }();
        return c;
    }
    explicit PhotoList(QObject *parent = nullptr) : BaseViewList(toolClass(), parent) { setUI(); }
    MetaMap getMeta(const RecordPtr &item) override
    {
        item->setCover(item->inPath);
        return {};
    }
    QStringList getDisplay(const RecordPtr &item) override
    {
        return {QFileInfo(item->inPath).fileName(), formatBytes(item->size)};
    }
};

using benchimg::makePhotos;

double runVipsThumbnail(const QStringList &files, const QString &outDir)
{
    QElapsedTimer t;
    t.start();
    QProcess p;
    QStringList args = {"--size", "200x200", "-o", QDir(outDir).filePath("%s.thumbnail.jpg")};
    args += files;
    p.start("vipsthumbnail", args);
    p.waitForFinished(-1);
    if (p.exitCode() != 0)
        std::fprintf(stderr, "vipsthumbnail failed: %s\n", p.readAllStandardError().constData());
    return t.nsecsElapsed() / 1e9;
}

struct AddResult
{
    double seconds = 0;
    double maxStallMs = 0;
    qsizetype rows = 0;
};

AddResult runAdd(const QStringList &files, const QString &thumbDir)
{
    BaseTool::host().thumbnailPath = thumbDir;
    PhotoList page;
    // The main thread's responsiveness: the longest gap between ticks of a 5 ms timer.
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.elapsed();
    qint64 worst = 0;
    QTimer tick;
    tick.setInterval(5);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    tick.start();
    QElapsedTimer t;
    t.start();
    page.addFiles(files); // returns when the batch's dialog closed
    AddResult r;
    r.seconds = t.nsecsElapsed() / 1e9;
    r.maxStallMs = double(worst);
    r.rows = page.items.size();
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? args.at(1).toInt() : 500;
    const int width = args.size() > 2 ? args.at(2).toInt() : 4000;
    const int height = args.size() > 3 ? args.at(3).toInt() : 3000;
    initImageLibrary();
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type != QtInfoMsg && type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });

    QTemporaryDir work;
    const QDir dir(work.path());
    dir.mkpath("photos");
    QElapsedTimer gen;
    gen.start();
    const QStringList files = makePhotos(dir.filePath("photos"), count, width, height);
    std::printf("made %d photos of %dx%d in %.1f s\n", count, width, height, gen.nsecsElapsed() / 1e9);

    BaseTool::host() = ToolHost{ProductList::Image, QString(), [] { return QString(); }};

    // Two rounds each, alternating; every round writes into a fresh folder.
    double bestVips = 1e9, bestAdd = 1e9, worstStall = 0;
    for (int round = 0; round < 2; ++round) {
        const QString vipsOut = dir.filePath(QString("vips%1").arg(round));
        const QString thumbs = dir.filePath(QString("thumbs%1").arg(round));
        dir.mkpath(vipsOut);
        dir.mkpath(thumbs);
        const double v = runVipsThumbnail(files, vipsOut);
        const AddResult a = runAdd(files, thumbs);
        std::printf("round %d: vipsthumbnail %.2f s, add to list page %.2f s (%lld rows), main thread longest stall %.0f ms\n",
                    round + 1, v, a.seconds, (long long)a.rows, a.maxStallMs);
        bestVips = std::min(bestVips, v);
        bestAdd = std::min(bestAdd, a.seconds);
        worstStall = std::max(worstStall, a.maxStallMs);
    }
    std::printf("best: vipsthumbnail %.2f s, add %.2f s, ratio %.2fx (goal <= 1.30x); longest main-thread stall %.0f ms\n",
                bestVips, bestAdd, bestAdd / bestVips, worstStall);
    return 0;
}
