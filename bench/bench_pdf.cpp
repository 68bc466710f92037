// The PDF engines against their programs run directly, in turns (BENCH_ROUNDS: runs, default 5
// for the merge and 3 for the rendering):
// - merging 200 generated 10-page documents against `qpdf --empty --pages … -- out.pdf && sync
//   out.pdf` as a user runs it (each program started with posix_spawn and waited for, nothing
//   between), goal 1.05x: mergePdf in this process, as the program runs it (its qpdf, its check
//   of the result, its sync); and this program's merge mode as a whole process (`bench_pdf
//   --merge <out> <input>…`: a start, one mergePdf, an exit). Beside each, both sides' whole
//   CPU time: this process's threads and every child's, qpdf's and sync's on the other side;
// - the check of a merged result alone (best and median of 20), and its peak memory, in a process
//   of its own (`bench_pdf --check <file>`), on that result and on a 1 GiB document
//   (BENCH_SIZE_MB) whose bulk is page content streams;
// - rendering a 100-page document to PNG at 150 dpi: pdf2Image vs pdftoppm (goal 1.05x).
// BENCH_PDF_FILES and BENCH_PDF_PAGES change the sizes.
#include "bench_util.h"
#include "core/paths.h"
#include "tools/pdf/pdfCheck.h"
#include "tools/pdf/pdfs.h"

#include <QGuiApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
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

// A document of `bytes` bytes or a little more: one page per 64 MiB, each with a content stream
// of that much (white space, which nothing decodes), a classic table.
void makeLargeDocument(const QString &path, qint64 bytes)
{
    constexpr qint64 perPage = qint64(64) << 20;
    const int pages = int(std::max<qint64>(1, bytes / perPage));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
    std::vector<qint64> offsets;
    auto object = [&](const QByteArray &text) {
        offsets.push_back(file.pos());
        file.write(QByteArray::number(qlonglong(offsets.size())) + " 0 obj\n" + text + "\nendobj\n");
    };
    file.write("%PDF-1.4\n");
    object("<< /Type /Catalog /Pages 2 0 R >>");
    QByteArray kids;
    for (int i = 0; i < pages; ++i)
        kids += QByteArray::number(3 + 2 * i) + " 0 R ";
    object("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
    const QByteArray blanks(1 << 20, ' ');
    for (int i = 0; i < pages; ++i) {
        object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents " + QByteArray::number(4 + 2 * i) + " 0 R >>");
        offsets.push_back(file.pos());
        file.write(QByteArray::number(qlonglong(offsets.size())) + " 0 obj\n<< /Length " + QByteArray::number(perPage)
                   + " >>\nstream\n");
        for (qint64 written = 0; written < perPage; written += blanks.size())
            file.write(blanks);
        file.write("\nendstream\nendobj\n");
    }
    const qint64 xref = file.pos();
    file.write("xref\n0 " + QByteArray::number(qlonglong(offsets.size() + 1)) + "\n0000000000 65535 f \n");
    for (const qint64 offset : offsets)
        file.write(QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n");
    file.write("trailer\n<< /Size " + QByteArray::number(qlonglong(offsets.size() + 1)) + " /Root 1 0 R >>\nstartxref\n"
               + QByteArray::number(xref) + "\n%%EOF\n");
    if (!file.flush()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The check mode, a process of its own: `--check <file>`, one check, then its time and the
// growth of the process's peak memory over what it held before (MiB).
int checkOnce(char **argv)
{
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    QElapsedTimer t;
    t.start();
    const pdfs::PdfStructure structure = pdfs::checkPdfStructure(QString::fromLocal8Bit(argv[2]));
    const double ms = t.nsecsElapsed() / 1e6;
    getrusage(RUSAGE_SELF, &after);
    std::printf("%s %.1f %.1f %.1f\n", structure.whole() ? "whole" : "damaged", ms, before.ru_maxrss / 1024.0,
                (after.ru_maxrss - before.ru_maxrss) / 1024.0);
    return structure.whole() ? 0 : 1;
}

// Runs the check mode on a file and prints what it says.
void checkInProcess(const QString &what, const QString &file)
{
    QProcess p;
    p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--check"), file});
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "the check of %s failed\n", qPrintable(file));
        std::exit(1);
    }
    const QStringList words = QString::fromLatin1(p.readAllStandardOutput()).split(QLatin1Char(' '));
    std::printf("    check of %s (%.1f MB) in a process of its own: %s, %s ms, peak memory %s MiB beyond the %s MiB "
                "the process held before\n",
                qPrintable(what), QFileInfo(file).size() / 1e6, qPrintable(words.value(0)), qPrintable(words.value(1)),
                qPrintable(words.value(3).trimmed()), qPrintable(words.value(2)));
    std::fflush(stdout);
}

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
    if (argc == 3 && QByteArray(argv[1]) == "--check")
        return checkOnce(argv);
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
    std::vector<double> times;
    qint64 merged = 0;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer t;
        t.start();
        merged = pdfs::checkPdfStructure(ours).storedPages;
        times.push_back(t.nsecsElapsed() / 1e6);
    }
    std::printf("check of the merged result alone (%lld pages, %.1f MB): best of 20 %.2f ms, median %.2f ms\n",
                qlonglong(merged), QFileInfo(ours).size() / 1e6, stats(times).min, stats(times).median);
    checkInProcess(QStringLiteral("the merged result"), ours);
    removeAll(ours);
    const QString large = tmp.filePath(QStringLiteral("large.pdf"));
    makeLargeDocument(large, fixtureSize());
    checkInProcess(QStringLiteral("a large document"), large);
    removeAll(large);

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
