// The PDF engines against their programs run directly, side by side:
// - merging 200 generated 10-page documents: mergePdf vs qpdf --empty --pages … -- (goal 1.05x);
// - rendering a 100-page document to PNG at 150 dpi: pdf2Image vs pdftoppm (goal 1.05x).
// BENCH_PDF_FILES and BENCH_PDF_PAGES change the sizes.
#include "bench_util.h"
#include "core/paths.h"
#include "tools/pdf/pdfs.h"

#include <QGuiApplication>
#include <QDir>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <sys/resource.h>

using namespace bench;

namespace {

int envInt(const char *name, int fallback)
{
    const QByteArray v = qgetenv(name);
    return v.isEmpty() ? fallback : v.toInt();
}

// A document of `pages` A5 pages, each with a heading, some lines of text and a few shapes.
void makeDocument(const QString &path, int pages, int seed)
{
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageSize(QPageSize(QPageSize::A5));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter p(&writer);
    for (int i = 0; i < pages; ++i) {
        if (i > 0)
            writer.newPage();
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 18));
        p.drawText(QPointF(30, 50), QStringLiteral("Document %1, page %2").arg(seed).arg(i + 1));
        p.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        for (int line = 0; line < 30; ++line)
            p.drawText(QPointF(30, 80 + line * 15),
                       QStringLiteral("Line %1 of a generated page, with some words to set in type.").arg(line));
        p.setBrush(QColor::fromHsv((seed * 37 + i * 11) % 360, 160, 220));
        p.drawEllipse(QRectF(200, 420 + (i % 5) * 10, 120, 90));
    }
}

void removeAll(const QString &path)
{
    QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path);
}

// CPU seconds (user and system) of the child programs reaped so far.
double childCpu()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    auto sec = [](const timeval &t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return sec(usage.ru_utime) + sec(usage.ru_stime);
}

struct Side
{
    double wall = 1e30;
    double cpu = 1e30; // of the child programs
};

// Best times of ours and of the reference over `rounds` rounds; the side that runs first
// alternates, so neither profits from the other's warm caches.
std::pair<Side, Side> sideBySide(int rounds, const std::function<void()> &ours, const std::function<void()> &reference,
                                 const std::function<void()> &cleanUp)
{
    Side bestOurs, bestRef;
    for (int round = 0; round < rounds; ++round) {
        const bool oursFirst = round % 2 == 1;
        for (int side = 0; side < 2; ++side) {
            const bool runOurs = (side == 0) == oursFirst;
            const double cpuBefore = childCpu();
            const double wall = seconds(runOurs ? ours : reference, 1, cleanUp);
            Side &best = runOurs ? bestOurs : bestRef;
            best.wall = std::min(best.wall, wall);
            best.cpu = std::min(best.cpu, childCpu() - cpuBefore);
        }
    }
    return {bestOurs, bestRef};
}

// The wall-time ratio with its goal, and the child programs' CPU time beside it (steadier on a
// busy machine).
void report(const char *what, const Side &ours, const Side &reference, double goal)
{
    row(what, ours.wall, reference.wall, goal);
    std::printf("%-34s child CPU: ours %7.3f s   reference %7.3f s   ratio %5.2fx\n", "", ours.cpu, reference.cpu,
                ours.cpu / reference.cpu);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir tmp;
    const int files = envInt("BENCH_PDF_FILES", 200);
    const int pages = envInt("BENCH_PDF_PAGES", 100);

    // ---- merge
    QStringList inputs;
    pdfs::MergeInputs inDatas;
    QStringList directArgs{QStringLiteral("--empty"), QStringLiteral("--pages")};
    for (int i = 0; i < files; ++i) {
        const QString path = tmp.filePath(QStringLiteral("in%1.pdf").arg(i));
        makeDocument(path, 10, i);
        inDatas.append({path, QString()});
        directArgs << path << QString();
    }
    const QString direct = tmp.filePath(QStringLiteral("direct.pdf"));
    directArgs << QStringLiteral("--") << direct;
    const QString ours = tmp.filePath(QStringLiteral("ours.pdf"));
    std::printf("merge: %d documents of 10 pages\n", files);
    const auto [mergeOurs, mergeRef] = sideBySide(
        6,
        [&] {
            if (!pdfs::mergePdf(inDatas, ours, TaskControl::none()))
                std::exit(1);
        },
        [&] { runTool(QPDF(), directArgs); },
        [&] {
            removeAll(direct);
            removeAll(ours);
        });
    report("mergePdf vs qpdf --empty --pages", mergeOurs, mergeRef, 1.05);

    // ---- render
    const QString book = tmp.filePath(QStringLiteral("book.pdf"));
    makeDocument(book, pages, 7);
    const QString refDir = tmp.filePath(QStringLiteral("ref"));
    const QString ourDir = tmp.filePath(QStringLiteral("ours"));
    OrderedMap<QString> option;
    option.insert(QStringLiteral("outExt"), QStringLiteral("png"));
    option.insert(QStringLiteral("first"), QStringLiteral("1"));
    option.insert(QStringLiteral("last"), QString::number(pages));
    option.insert(QStringLiteral("resolution"), QStringLiteral("150"));
    option.insert(QStringLiteral("prefix"), QStringLiteral("out"));
    std::printf("render: %d pages to PNG at 150 dpi\n", pages);
    const auto [renderOurs, renderRef] = sideBySide(
        2,
        [&] {
            if (!pdfs::pdf2Image(book, ourDir, option, TaskControl::none()))
                std::exit(1);
        },
        [&] {
            QDir().mkpath(refDir);
            runTool(PDFTOPPM(), {QStringLiteral("-png"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                 QString::number(pages), QStringLiteral("-r"), QStringLiteral("150"), book,
                                 QDir(refDir).filePath(QStringLiteral("out"))});
        },
        [&] {
            removeAll(refDir);
            removeAll(ourDir);
        });
    report("pdf2Image vs pdftoppm", renderOurs, renderRef, 1.05);
    return 0;
}
