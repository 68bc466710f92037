// Adding generated camera-like photos to a list page with thumbnails (hash + thumbnail + record,
// one file after another on the add thread) against one `vipsthumbnail` run over the same files
// with as many libvips threads, in turns; and the main thread's longest stall meanwhile.
// Goal: ratio of medians at most 1.3x.
//
//   bench_add_files [count=500] [width=4000] [height=3000]   (BENCH_ROUNDS: runs, default 3)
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
    initImageLibrary();
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
        if (type != QtInfoMsg && type != QtDebugMsg)
            std::fprintf(stderr, "%s\n", qPrintable(msg));
    });

    QTemporaryDir work;
    const QDir dir(work.path());
    const QStringList files = benchimg::photosFromArgs(app.arguments(), dir, 500).files;
    BaseTool::host() = ToolHost{ProductList::Image, QString(), [] { return QString(); }};

    // The add thread makes one thumbnail after another with this process's libvips threads;
    // the reference gets as many.
    const QStringList threads{QString("VIPS_CONCURRENCY=%1").arg(vips_concurrency_get())};
    const QString thumbs = dir.filePath("thumbs"), vipsOut = dir.filePath("vips");
    const QStringList args = QStringList{"--size", "200x200", "-o", QDir(vipsOut).filePath("%s.thumbnail.jpg")} + files;
    const auto clean = [&] {
        benchimg::freshDir(dir, "thumbs");
        benchimg::freshDir(dir, "vips");
    };
    clean();
    double worstStall = 0;
    bool allRows = true;
    bench::compare(
        QString("add %1 photos to a list page vs vipsthumbnail (one batch)").arg(files.size()), bench::rounds(3),
        [&] {
            const AddResult a = runAdd(files, thumbs);
            worstStall = std::max(worstStall, a.maxStallMs);
            allRows = allRows && a.rows == files.size();
        },
        "vipsthumbnail", threads.join(" ") + " " + bench::commandText(QStringList{"vipsthumbnail"} + args, 8),
        [&] { bench::runTool("vipsthumbnail", args, {}, threads); }, clean, 1.3);
    std::printf("main thread's longest stall while adding: %.0f ms%s\n", worstStall,
                allRows ? "" : "; ROWS MISSING on the list page");
    return allRows ? 0 : 1;
}
