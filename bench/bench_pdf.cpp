// The PDF engines against their programs run directly, in turns (BENCH_ROUNDS: runs, default 5
// for the merge and 3 for the rendering):
// - merging 200 generated 10-page documents: mergePdf vs qpdf --empty --pages … -- and `sync` of
//   its result, as ours is synced (goal 1.05x); in this process, then as whole processes:
//   this program's merge mode (`bench_pdf --merge <out> <input>…`, one mergePdf) against its
//   reference mode (`bench_pdf --reference <out> <input>…`: the same start, then qpdf and
//   sync), so that the start of a program is counted on both sides, and against the qpdf and
//   sync processes alone (the start on our side only);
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

// Ours and the reference in turns; the child programs' CPU time of each run is kept beside its
// wall time (steadier on a busy machine) and printed after the report.
void sideBySide(const QString &what, int rounds, const std::function<void()> &ours, const QString &refName,
                const QString &refCommand, const std::function<void()> &reference, const std::function<void()> &cleanUp,
                double goal)
{
    std::vector<double> oursCpu, refCpu;
    const auto withCpu = [](const std::function<void()> &fn, std::vector<double> &into) {
        return [&fn, &into] {
            const double before = childCpu();
            fn();
            into.push_back(childCpu() - before);
        };
    };
    compare(what, rounds, withCpu(ours, oursCpu), refName, refCommand, withCpu(reference, refCpu), cleanUp, goal);
    const double a = stats(oursCpu).median, b = stats(refCpu).median;
    std::printf("    child CPU medians: ours %.3f s, %s %.3f s, ratio %.2fx\n", a, qPrintable(refName), b, a / b);
    std::fflush(stdout);
}

} // namespace

// qpdf's arguments for a merge of whole documents into `out`.
QStringList directMergeArgs(const QStringList &inputs, const QString &out)
{
    QStringList args{QStringLiteral("--empty"), QStringLiteral("--pages")};
    for (const QString &path : inputs)
        args << path << QString();
    return args << QStringLiteral("--") << out;
}

// The merge modes, each a process of its own: `--merge <out> <input>…` (one mergePdf of whole
// documents into out) and `--reference <out> <input>…` (qpdf and sync, as the reference runs).
int mergeOnce(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString out = args.at(2);
    const QStringList inputs = args.mid(3);
    if (args.at(1) == QLatin1String("--reference")) {
        runTool(QPDF(), directMergeArgs(inputs, out));
        runTool(QStringLiteral("sync"), {out});
        return 0;
    }
    pdfs::MergeInputs inDatas;
    for (const QString &path : inputs)
        inDatas.append({path, QString()});
    return pdfs::mergePdf(inDatas, out, TaskControl::none()) ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc > 3 && (QByteArray(argv[1]) == "--merge" || QByteArray(argv[1]) == "--reference"))
        return mergeOnce(argc, argv);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir tmp;
    const int files = envInt("BENCH_PDF_FILES", 200);
    const int pages = envInt("BENCH_PDF_PAGES", 100);

    // ---- merge
    QStringList inputs;
    pdfs::MergeInputs inDatas;
    for (int i = 0; i < files; ++i) {
        const QString path = tmp.filePath(QStringLiteral("in%1.pdf").arg(i));
        makeDocument(path, 10, i);
        inDatas.append({path, QString()});
        inputs << path;
    }
    const QString direct = tmp.filePath(QStringLiteral("direct.pdf"));
    const QStringList directArgs = directMergeArgs(inputs, direct);
    const QString ours = tmp.filePath(QStringLiteral("ours.pdf"));
    std::printf("merge: %d documents of 10 pages\n", files);
    const QString refCommand = commandText(QStringList{QPDF()} + directArgs, 10) + QStringLiteral(" && sync ") + direct;
    const auto reference = [&] {
        runTool(QPDF(), directArgs);
        runTool(QStringLiteral("sync"), {direct});
    };
    const auto cleanUp = [&] {
        removeAll(direct);
        removeAll(ours);
    };
    sideBySide(
        QStringLiteral("mergePdf vs qpdf --empty --pages"), rounds(5),
        [&] {
            if (!pdfs::mergePdf(inDatas, ours, TaskControl::none()))
                std::exit(1);
        },
        QStringLiteral("qpdf"), refCommand, reference, cleanUp, 1.05);
    const QString self = QCoreApplication::applicationFilePath();
    const auto oursAlone = [&] { runTool(self, QStringList{QStringLiteral("--merge"), ours} + inputs); };
    sideBySide(
        QStringLiteral("whole processes, the start on both sides: bench_pdf --merge vs bench_pdf --reference"),
        rounds(5), oursAlone, QStringLiteral("reference"),
        commandText(QStringList{self, QStringLiteral("--reference"), direct} + inputs, 6),
        [&] { runTool(self, QStringList{QStringLiteral("--reference"), direct} + inputs); }, cleanUp, 1.05);
    sideBySide(QStringLiteral("whole processes, the start on our side only: bench_pdf --merge vs qpdf --empty --pages"),
               rounds(5), oursAlone, QStringLiteral("qpdf"), refCommand, reference, cleanUp, 1.05);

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
    const QStringList renderArgs{QStringLiteral("-png"), QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                 QString::number(pages), QStringLiteral("-r"), QStringLiteral("150"), book,
                                 QDir(refDir).filePath(QStringLiteral("out"))};
    sideBySide(
        QStringLiteral("pdf2Image vs pdftoppm"), rounds(3),
        [&] {
            if (!pdfs::pdf2Image(book, ourDir, option, TaskControl::none()))
                std::exit(1);
        },
        QStringLiteral("pdftoppm"), "mkdir " + refDir + " && " + commandText(QStringList{PDFTOPPM()} + renderArgs),
        [&] {
            QDir().mkpath(refDir);
            runTool(PDFTOPPM(), renderArgs);
        },
        [&] {
            removeAll(refDir);
            removeAll(ourDir);
        },
        1.05);
    return 0;
}
