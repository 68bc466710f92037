// PDF from photos: the Image to PDF engine against Debian's img2pdf on the same JPEG files (both
// embed JPEG data as it is), timed side by side, with the peak memory of each run. Then a picture
// bomb: a PNG of a few hundred bytes that declares 60000 x 60000 pixels, which the engine must
// refuse at once (time and peak memory of both printed).
//
//   bench_image_pdf [count=200] [width=4000] [height=3000]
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
#include <atomic>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#include "core/taskcontrol.h"
#include "tools/images/imagePdf.h"

namespace {

// Photo-like JPEGs: smooth patterns, each its own, with one shared grain that gives them
// camera-like file sizes, written in parallel.
QStringList makePhotos(const QString &dir, int count, int width, int height)
{
    QStringList paths;
    for (int i = 0; i < count; ++i)
        paths << QDir(dir).filePath(QString("photo%1.jpg").arg(i, 4, 10, QChar('0')));
    VipsImage *made = nullptr;
    vips_gaussnoise(&made, width, height, "sigma", 0.15, "mean", 0.0, nullptr);
    VipsImage *grain = vips_image_copy_memory(made);
    g_object_unref(made);
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
        workers.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                VipsImage *bands[3] = {};
                for (int b = 0; b < 3; ++b) {
                    VipsImage *s = nullptr, *sum = nullptr, *u = nullptr;
                    vips_sines(&s, width, height, "hfreq", 0.3 + 0.01 * i + b, "vfreq", 0.7 + 0.013 * i - b * 0.2,
                               nullptr);
                    vips_add(s, grain, &sum, nullptr);
                    vips_linear1(sum, &u, 90.0, 128.0, "uchar", TRUE, nullptr);
                    g_object_unref(s);
                    g_object_unref(sum);
                    bands[b] = u;
                }
                VipsImage *rgb = nullptr, *srgb = nullptr;
                vips_bandjoin(bands, &rgb, 3, nullptr);
                for (VipsImage *b : bands)
                    g_object_unref(b);
                vips_copy(rgb, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
                g_object_unref(rgb);
                vips_jpegsave(srgb, QFile::encodeName(paths.at(i)).constData(), "Q", 88, nullptr);
                g_object_unref(srgb);
            }
        });
    for (auto &w : workers)
        w.join();
    g_object_unref(grain);
    return paths;
}

struct Run
{
    double seconds = 0;
    double peakMiB = 0;
    bool ok = false;
    int exitCode = -1;
};

// Runs a program under GNU time, which reports its time and peak resident size. (A child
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
    run.seconds = fields.value(0).toDouble();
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

// Best time of `runs`; the largest peak seen.
Run best(const QStringList &command, const QString &out, int runs)
{
    Run result;
    result.seconds = 1e30;
    for (int i = 0; i < runs; ++i) {
        QFile::remove(out);
        QProcess::execute("sync", {});
        const Run r = spawn(command);
        if (!r.ok)
            return r;
        result.ok = true;
        result.seconds = std::min(result.seconds, r.seconds);
        result.peakMiB = std::max(result.peakMiB, r.peakMiB);
    }
    return result;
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
    if (VIPS_INIT(argv[0]))
        return 1;
    const QString img2pdf = findOrInstallImg2pdf();
    if (img2pdf.isEmpty()) {
        std::fprintf(stderr, "img2pdf is missing and could not be installed\n");
        return 1;
    }
    QTemporaryDir dir;
    const QStringList photos = makePhotos(dir.path(), count, width, height);
    qint64 total = 0;
    for (const QString &p : photos)
        total += QFileInfo(p).size();
    std::printf("%d JPEG photos of %dx%d, %.1f MiB in all\n", count, width, height, total / 1048576.0);
    std::fflush(stdout);

    const QString ours = dir.filePath("ours.pdf"), theirs = dir.filePath("theirs.pdf");
    const Run a = best(QStringList{QCoreApplication::applicationFilePath(), "--write", ours} + photos, ours, 2);
    const Run b = best(QStringList{img2pdf, "-o", theirs} + photos, theirs, 2);
    if (!a.ok || !b.ok || pageCount(ours) != count || pageCount(theirs) != count) {
        std::fprintf(stderr, "a run failed (ours %d, img2pdf %d)\n", a.ok, b.ok);
        return 1;
    }
    const double ratio = a.seconds / b.seconds;
    std::printf("%-34s ours %7.3f s   img2pdf %7.3f s   ratio %5.2fx  (goal <= 1.00x) %s\n", "PDF from JPEG photos",
                a.seconds, b.seconds, ratio, ratio <= 1.0 ? "ok" : "MISSED");
    std::printf("%-34s ours %7.1f MiB img2pdf %7.1f MiB (goal: ours < 200 MiB) %s\n", "peak resident size",
                a.peakMiB, b.peakMiB, a.peakMiB < 200 ? "ok" : "MISSED");
    std::printf("%-34s ours %7.1f MiB img2pdf %7.1f MiB\n", "PDF size", QFileInfo(ours).size() / 1048576.0,
                QFileInfo(theirs).size() / 1048576.0);

    // The bomb: refused by ours (exit code 1, nothing written) in little time and memory.
    const QString bomb = dir.filePath("bomb.png");
    writeBomb(bomb);
    const QString bombOurs = dir.filePath("bomb-ours.pdf"), bombTheirs = dir.filePath("bomb-theirs.pdf");
    const Run c = spawn(QStringList{QCoreApplication::applicationFilePath(), "--write", bombOurs, bomb});
    const Run d = spawn(QStringList{img2pdf, "-o", bombTheirs, bomb});
    const bool refused = c.exitCode == 1 && !QFileInfo::exists(bombOurs);
    const double bombRatio = d.seconds > 0 ? c.seconds / d.seconds : 0;
    std::printf("%-34s ours %7.3f s   img2pdf %7.3f s   ratio %5.2fx  (goal <= 1.00x) %s (ours refused it: %s; "
                "img2pdf %s)\n",
                qPrintable(QString("bomb PNG of %1 bytes").arg(QFileInfo(bomb).size())), c.seconds, d.seconds,
                bombRatio, bombRatio <= 1.0 ? "ok" : "MISSED", refused ? "yes" : "NO",
                d.exitCode == 0 ? "wrote a PDF" : "failed");
    std::printf("%-34s ours %7.1f MiB img2pdf %7.1f MiB (goal: ours < 200 MiB) %s\n", "bomb: peak resident size",
                c.peakMiB, d.peakMiB, refused && c.peakMiB < 200 ? "ok" : "MISSED");
    return 0;
}
