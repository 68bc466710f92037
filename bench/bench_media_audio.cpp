// The audio pages on videos, side by side with the reference programs in one run:
//  1. adding 20 ten-minute MP4 clips to Convert Audio (the metadata read, getAudioMeta with a
//     cover path, one file after another as the add thread does) against ffprobe of the same
//     files; goal: at most 1.5x.
//  2. converting a 60 s 1080p MP4 to FLAC through convertAudio against `ffmpeg -vn` with the
//     same codec; goal: at most 1.05x.
// Runs are interleaved (the order switching from run to run) and the medians compared.
//   bench_media_audio [runs (default 3)] [clips (default 20)]
// The clips are hard links of one generated clip (the read must not depend on the file's size).
#include "tools/media/audioConvert.h"
#include "tools/media/audioMeta.h"

#include "core/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include <unistd.h>

namespace {

// Runs a program with its error output read (as ours reads the converter's); true on exit 0.
bool runDirect(const QString &program, const QStringList &args)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    while (!p.waitForFinished(50)) {
        p.readAllStandardError();
        p.readAllStandardOutput();
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double seconds(const std::function<bool()> &work, bool *ok)
{
    QElapsedTimer t;
    t.start();
    *ok = work() && *ok;
    return t.nsecsElapsed() / 1e9;
}

// Times ours and the reference `runs` times each, alternating which goes first; prints the
// runs and the medians' ratio against the goal. False when a run failed.
bool compare(const char *title, int runs, double goal, const std::function<bool(int)> &ours,
             const std::function<bool(int)> &reference)
{
    std::vector<double> a, b;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
        if (i % 2 == 0) {
            a.push_back(seconds([&] { return ours(i); }, &ok));
            b.push_back(seconds([&] { return reference(i); }, &ok));
        } else {
            b.push_back(seconds([&] { return reference(i); }, &ok));
            a.push_back(seconds([&] { return ours(i); }, &ok));
        }
        std::printf("  run %d: ours %.3f s, reference %.3f s\n", i + 1, a.back(), b.back());
        std::fflush(stdout);
    }
    if (!ok) {
        std::fprintf(stderr, "%s: a run failed\n", title);
        return false;
    }
    const double m1 = median(a), m2 = median(b);
    std::printf("%s: median ours %.3f s, reference %.3f s, ratio %.3fx (goal <= %.2fx)\n", title, m1, m2, m1 / m2,
                goal);
    std::fflush(stdout);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const int clips = argc > 2 ? std::max(1, atoi(argv[2])) : 20;
    QTemporaryDir tmp;
    const QString ffmpeg = FFMPEG(), ffprobe = FFPROBE();

    // 1. The metadata read of ten-minute clips.
    const QString clip = tmp.filePath(QStringLiteral("clip.mp4"));
    std::printf("making a 10-minute 640x360 MP4 clip...\n");
    std::fflush(stdout);
    if (!runDirect(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=600", "-f", "lavfi",
                            "-i", "sine=duration=600", "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", clip})) {
        std::fprintf(stderr, "cannot make the clip\n");
        return 1;
    }
    QStringList files;
    for (int i = 0; i < clips; ++i) {
        const QString name = tmp.filePath(QStringLiteral("clip %1.mp4").arg(i + 1, 2, 10, QLatin1Char('0')));
        if (::link(QFile::encodeName(clip).constData(), QFile::encodeName(name).constData()) != 0)
            return 1;
        files << name;
    }
    std::printf("1. adding %d clips of %lld MiB to Convert Audio (metadata read) against ffprobe\n", clips,
                QFile(clip).size() >> 20);
    QDir().mkpath(tmp.filePath(QStringLiteral("covers")));
    const bool readOk = compare(
        "metadata read", runs, 1.5,
        [&](int run) {
            bool ok = true;
            for (int i = 0; i < files.size(); ++i) {
                const QString cover = tmp.filePath(QStringLiteral("covers/%1-%2.jpg").arg(run).arg(i));
                ok = media::getAudioMeta(files[i], cover).duration == QLatin1String("00:10:00") && ok;
            }
            return ok;
        },
        [&](int) {
            bool ok = true;
            for (const QString &file : std::as_const(files))
                ok = runDirect(ffprobe, {"-hide_banner", file}) && ok;
            return ok;
        });

    // 2. A 60 s 1080p clip to FLAC.
    const QString hd = tmp.filePath(QStringLiteral("hd.mp4"));
    std::printf("making a 60 s 1920x1080 MP4 clip...\n");
    std::fflush(stdout);
    if (!runDirect(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=60", "-f", "lavfi",
                            "-i", "sine=duration=60:sample_rate=48000", "-ac", "2", "-c:v", "libx264", "-preset",
                            "ultrafast", "-c:a", "aac", hd})) {
        std::fprintf(stderr, "cannot make the 1080p clip\n");
        return 1;
    }
    std::printf("2. converting 60 s of 1080p MP4 (%lld MiB) to FLAC: convertAudio against ffmpeg -vn -c:a flac\n",
                QFile(hd).size() >> 20);
    const bool convertOk = compare(
        "to FLAC", std::max(runs, 5), 1.05,
        [&](int run) {
            const QString out = tmp.filePath(QStringLiteral("ours%1.flac").arg(run));
            const bool ok = media::convertAudio(hd, out, TaskControl::none());
            QFile::remove(out);
            return ok;
        },
        [&](int run) {
            const QString out = tmp.filePath(QStringLiteral("direct%1.flac").arg(run));
            const bool ok = runDirect(ffmpeg, {"-y", "-i", hd, "-vn", "-c:a", "flac", out});
            QFile::remove(out);
            return ok;
        });
    return readOk && convertOk ? 0 : 1;
}
