// PDF from photos: the Image to PDF engine against Debian's img2pdf on the same camera-like JPEG
// files (both embed JPEG data as it is), in turns, with the peak memory of each run. Our result
// is synced before it gets its name, so img2pdf's is synced too (`sync <file>`, timed). First
// `count` baseline photos (goal: ratio of medians at most 1x, peak under 200 MiB), then
// `progressive` progressive 6000 x 4000 photos, whose check holds every coefficient (goal: at
// most 1.3x, peak under 400 MiB); a count of 0 skips a run. Then a picture bomb: a PNG of a few
// hundred bytes that declares 60000 x 60000 pixels, which the engine must refuse at once (time
// and peak memory of both printed).
//
//   bench_image_pdf [count=200] [width=4000] [height=3000] [progressive=20]
//   (BENCH_ROUNDS: runs, default 3)
//
// img2pdf is installed with apt-get when it is missing. Each side runs in a child process of
// its own (this program with --write for ours) under /usr/bin/time, which reports its peak
// resident size.
#define POINTERHOLDER_TRANSITION 4
#include <vips/vips.h>

#include <qpdf/QPDF.hh>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <zlib.h>

#include "bench_images.h"
#include "core/taskcontrol.h"
#include "tools/images/imagePdf.h"

namespace {

struct Run
{
    double peakMiB = 0;
    bool ok = false;
    int exitCode = -1;
};

// Runs a program under GNU time, which reports its peak resident size. (A child
// spawned from this process would count this process's own peak as well.)
Run spawn(const QStringList &command)
{
    QTemporaryFile report;
    report.open();
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start("/usr/bin/time", QStringList{"-f", "%e %M", "-o", report.fileName()} + command);
    Run run;
    if (!p.waitForFinished(-1))
        return run;
    // The last line: GNU time puts "Command exited with non-zero status n" before it.
    const QList<QByteArray> fields = report.readAll().trimmed().split('\n').last().split(' ');
    run.ok = p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 && fields.size() == 2;
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.peakMiB = fields.value(1).toDouble() / 1024.0;
    return run;
}

int pageCount(const QString &pdf)
{
    try {
        QPDF doc;
        doc.processFile(QFile::encodeName(pdf).constData());
        return int(doc.getAllPages().size());
    } catch (...) {
        return -1;
    }
}

QString findOrInstallImg2pdf()
{
    QString exe = QStandardPaths::findExecutable("img2pdf");
    if (!exe.isEmpty())
        return exe;
    std::printf("installing img2pdf (apt-get)...\n");
    std::fflush(stdout);
    QProcess apt;
    apt.setProcessChannelMode(QProcess::ForwardedChannels);
    const bool root = geteuid() == 0;
    apt.start(root ? "apt-get" : "sudo", root ? QStringList{"install", "-y", "img2pdf"}
                                              : QStringList{"-n", "apt-get", "install", "-y", "img2pdf"});
    apt.waitForFinished(-1);
    return QStandardPaths::findExecutable("img2pdf");
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &body)
{
    QByteArray out;
    const auto be32 = [&](quint32 v) { out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v)); };
    be32(quint32(body.size()));
    out += type + body;
    const QByteArray covered = type + body;
    be32(quint32(crc32(0, reinterpret_cast<const Bytef *>(covered.constData()), uInt(covered.size()))));
    return out;
}

// A PNG that declares 60000 x 60000 RGB pixels and holds two rows of them.
void writeBomb(const QString &path)
{
    QByteArray ihdr = QByteArray::fromHex("0000ea600000ea60") + QByteArray("\x08\x02\x00\x00\x00", 5);
    const QByteArray rows = qCompress(QByteArray(2 * (1 + 3 * 60000), '\0')).mid(4);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", ihdr) + pngChunk("IDAT", rows) + pngChunk("IEND", {}));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.value(1) == "--write") { // the engine's side, in a process of its own
        const QStringList inputs = args.mid(3);
        return imageToPDF(inputs, args.value(2), TaskControl::none()) ? 0 : 1;
    }
    const int count = args.value(1, "200").toInt();
    const int width = args.value(2, "4000").toInt();
    const int height = args.value(3, "3000").toInt();
    const int progressive = args.value(4, "20").toInt();
    if (VIPS_INIT(argv[0]))
        return 1;
    const QString img2pdf = findOrInstallImg2pdf();
    if (img2pdf.isEmpty()) {
        std::fprintf(stderr, "img2pdf is missing and could not be installed\n");
        return 1;
    }
    QTemporaryDir dir;
    const auto measured = [](const QStringList &command, double *peak) {
        const Run r = spawn(command);
        *peak = std::max(*peak, r.peakMiB);
        return r;
    };
    const QString self = QCoreApplication::applicationFilePath();
    // One comparison: each side in a child process under GNU time (its peak resident size);
    // img2pdf's result is synced as ours is.
    const auto comparePdfs = [&](const QString &what, const QStringList &photos, double goal, double memoryGoal) {
        qint64 total = 0;
        for (const QString &p : photos)
            total += QFileInfo(p).size();
        std::printf("%s: %.1f MiB of JPEG files\n", qPrintable(what), total / 1048576.0);
        std::fflush(stdout);
        const QString ours = dir.filePath("ours.pdf"), theirs = dir.filePath("theirs.pdf");
        double oursPeak = 0, theirsPeak = 0, oursSize = 0, theirSize = 0;
        // After each run: the result holds every photo as a page; then it goes.
        const auto checked = [&](const QString &pdf, double *size) {
            if (!QFileInfo::exists(pdf))
                return;
            if (pageCount(pdf) != photos.size()) {
                std::fprintf(stderr, "%s has %d pages, not %lld\n", qPrintable(pdf), pageCount(pdf),
                             qint64(photos.size()));
                std::exit(1);
            }
            *size = QFileInfo(pdf).size() / 1048576.0;
            QFile::remove(pdf);
        };
        bench::compare(
            what + " vs img2pdf", bench::rounds(3),
            [&] {
                if (!measured(QStringList{self, "--write", ours} + photos, &oursPeak).ok)
                    std::exit(1);
            },
            "img2pdf", bench::commandText(QStringList{img2pdf, "-o", theirs} + photos, 8) + " && sync " + theirs,
            [&] {
                if (!measured(QStringList{img2pdf, "-o", theirs} + photos, &theirsPeak).ok)
                    std::exit(1);
                bench::runTool("sync", {theirs});
            },
            [&] {
                checked(ours, &oursSize);
                checked(theirs, &theirSize);
            },
            goal);
        std::printf("%-34s ours %7.1f MiB img2pdf %7.1f MiB (goal: ours < %.0f MiB) %s\n", "peak resident size",
                    oursPeak, theirsPeak, memoryGoal, oursPeak < memoryGoal ? "ok" : "MISSED");
        std::printf("%-34s ours %7.1f MiB img2pdf %7.1f MiB\n", "PDF size", oursSize, theirSize);
    };
    if (count > 0) {
        const QStringList photos = benchimg::makePhotos(dir.path(), count, width, height);
        comparePdfs(QString("PDF from %1 camera-like JPEG photos of %2x%3").arg(count).arg(width).arg(height), photos,
                    1.0, 200);
        for (const QString &p : photos)
            QFile::remove(p);
    }
    if (progressive > 0) {
        const QStringList photos = benchimg::makePhotos(dir.path(), progressive, 6000, 4000, true);
        comparePdfs(QString("PDF from %1 progressive JPEG photos of 6000x4000").arg(progressive), photos, 1.3, 400);
        for (const QString &p : photos)
            QFile::remove(p);
    }

    // The bomb: refused by ours (exit code 1, nothing written) in little time and memory.
    const QString bomb = dir.filePath("bomb.png");
    writeBomb(bomb);
    const QString bombOurs = dir.filePath("bomb-ours.pdf"), bombTheirs = dir.filePath("bomb-theirs.pdf");
    double bombPeak = 0, bombTheirPeak = 0;
    bool refused = true;
    int theirExit = 0;
    bench::compare(
        QString("bomb PNG of %1 bytes declaring 60000 x 60000 pixels vs img2pdf").arg(QFileInfo(bomb).size()),
        bench::rounds(3),
        [&] {
            const Run c = measured(QStringList{self, "--write", bombOurs, bomb}, &bombPeak);
            refused = refused && c.exitCode == 1 && !QFileInfo::exists(bombOurs);
        },
        "img2pdf", bench::commandText({img2pdf, "-o", bombTheirs, bomb}),
        [&] { theirExit = measured(QStringList{img2pdf, "-o", bombTheirs, bomb}, &bombTheirPeak).exitCode; },
        [&] {
            QFile::remove(bombOurs);
            QFile::remove(bombTheirs);
        },
        1.0);
    std::printf("    ours refused it: %s; img2pdf %s\n", refused ? "yes" : "NO",
                theirExit == 0 ? "wrote a PDF" : "failed");
    std::printf("%-34s ours %7.1f MiB img2pdf %7.1f MiB (goal: ours < 200 MiB) %s\n", "bomb: peak resident size",
                bombPeak, bombTheirPeak, refused && bombPeak < 200 ? "ok" : "MISSED");
    return 0;
}
