// The PDF engines against their programs run directly, in turns (BENCH_ROUNDS: runs, default 5
// for the merge and 3 for the rendering):
// - merging 200 generated 10-page documents against `qpdf --empty --pages … -- out.pdf && sync
//   out.pdf` as a user runs it (each program started with posix_spawn and waited for, nothing
//   between), goal 1.05x: mergePdf in this process, as the program runs it (its qpdf, its check
//   of the result, its sync); and this program's merge mode as a whole process (`bench_pdf
//   --merge <out> <input>…`: a start, one mergePdf, an exit). Beside each, both sides' whole
//   CPU time: this process's threads and every child's, qpdf's and sync's on the other side;
// - the check of a merged result alone (best of 20);
// - rendering a 100-page document to PNG at 150 dpi: pdf2Image vs pdftoppm (goal 1.05x).
// BENCH_PDF_FILES and BENCH_PDF_PAGES change the sizes.
#include "bench_util.h"
#include "core/paths.h"
#include "tools/pdf/pdfCheck.h"
#include "tools/pdf/pdfs.h"

#include <QGuiApplication>
#include <QDir>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char **environ;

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

// CPU seconds (user and system) of this process's threads and of every child reaped so far.
double wholeCpu()
{
    return cpuSeconds(RUSAGE_SELF) + cpuSeconds(RUSAGE_CHILDREN);
}

// Runs a program (absolute path first) as a shell runs a command: posix_spawn, then waitpid.
// Ends the benchmark when it fails.
void spawnAndWait(const QStringList &argv)
{
    std::vector<QByteArray> bytes;
    for (const QString &arg : argv)
        bytes.push_back(QFile::encodeName(arg));
    std::vector<char *> args;
    for (QByteArray &arg : bytes)
        args.push_back(arg.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0 || waitpid(pid, &status, 0) != pid
        || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", args[0]);
        std::exit(1);
    }
}

// Ours and the reference in turns; each run's whole CPU time (wholeCpu) is kept beside its wall
// time (steadier on a busy machine) and printed after the report.
void sideBySide(const QString &what, int rounds, const std::function<void()> &ours, const QString &refName,
                const QString &refCommand, const std::function<void()> &reference, const std::function<void()> &cleanUp,
                double goal)
{
    std::vector<double> oursCpu, refCpu;
    const auto withCpu = [](const std::function<void()> &fn, std::vector<double> &into) {
        return [&fn, &into] {
            const double before = wholeCpu();
            fn();
            into.push_back(wholeCpu() - before);
        };
    };
    compare(what, rounds, withCpu(ours, oursCpu), refName, refCommand, withCpu(reference, refCpu), cleanUp, goal);
    const double a = stats(oursCpu).median, b = stats(refCpu).median;
    std::printf("    whole CPU medians (threads and children): ours %.3f s, %s %.3f s, ratio %.2fx\n", a,
                qPrintable(refName), b, a / b);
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

// The merge mode, a process of its own: `--merge <out> <input>…`, one mergePdf of whole
// documents into out.
int mergeOnce(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    pdfs::MergeInputs inDatas;
    for (const QString &path : args.mid(3))
        inDatas.append({path, QString()});
    return pdfs::mergePdf(inDatas, args.at(2), TaskControl::none()) ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc > 3 && QByteArray(argv[1]) == "--merge")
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
    const QString qpdf = which(QPDF()), sync = which(QStringLiteral("sync"));
    const QString refCommand = commandText(QStringList{qpdf} + directArgs, 10) + QStringLiteral(" && ") + sync
                               + QLatin1Char(' ') + direct;
    const auto reference = [&] {
        spawnAndWait(QStringList{qpdf} + directArgs);
        spawnAndWait({sync, direct});
    };
    const auto cleanUp = [&] {
        removeAll(direct);
        removeAll(ours);
    };
    sideBySide(
        QStringLiteral("mergePdf in this process vs qpdf --empty --pages && sync"), rounds(5),
        [&] {
            if (!pdfs::mergePdf(inDatas, ours, TaskControl::none()))
                std::exit(1);
        },
        QStringLiteral("qpdf"), refCommand, reference, cleanUp, 1.05);
    const QString self = QCoreApplication::applicationFilePath();
    sideBySide(QStringLiteral("whole processes: bench_pdf --merge vs qpdf --empty --pages && sync"), rounds(5),
               [&] { spawnAndWait(QStringList{self, QStringLiteral("--merge"), ours} + inputs); },
               QStringLiteral("qpdf"), refCommand, reference, cleanUp, 1.05);

    // ---- the check of the result alone
    if (!pdfs::mergePdf(inDatas, ours, TaskControl::none()))
        return 1;
    double best = 1e9;
    qint64 merged = 0;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        merged = pdfs::checkPdfStructure(ours).storedPages;
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    std::printf("check of the merged result alone (%lld pages, %.1f MB): best of 20 %.2f ms\n", qlonglong(merged),
                QFileInfo(ours).size() / 1e6, best);
    removeAll(ours);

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
