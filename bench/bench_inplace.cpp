// An edit in place of a 768 MiB file with two names (FileEdit: owned, journaled, rewritten and
// synced) against the same edit by the program of another build (BENCH_BEFORE: its
// bench_inplace, e.g. one built from an earlier commit), in turns; each run is a child that
// times the edit's begin and replaceWith alone, the edited copy just written as an editor leaves it (goal:
// ratio of medians at most 1.05x; BENCH_COPY_SYNCED=1: the copy on the disk already). Then the sweep of the
// next start after a run killed with the file whole (its copy not yet removed) and with the file
// left as it was (journaled, not a byte written): each under 2 s.
// (BENCH_ROUNDS: runs, default 5; BENCH_SIZE_MB: file size, default 768.)
#include "bench_util.h"
#include "core/inplace.h"
#include "core/leftovers.h"
#include "core/taskcontrol.h"

#include <QDir>

#include <unistd.h>

using namespace bench;

namespace {

// Writes the edited version of the file: the same bytes with its first 64 KiB changed (as a tag
// writer changes a header), different each round.
void writeEdited(const QString &path, qint64 size, int round)
{
    makeFile(path, size);
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite) || f.write(QByteArray(64 << 10, char('a' + round % 26))) != (64 << 10)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// Child: --edit <copy> <target> [stop]: puts the copy in target's place and says the seconds it
// took; with stop ("synced" or "journaled"), ends at that step of the rewrite as a killed run.
int edit(const QString &copy, const QString &target, const QString &stop)
{
    if (!stop.isEmpty())
        setRewriteHook([&](RewriteStep step) {
            if ((step == RewriteStep::Synced && stop == "synced") || (step == RewriteStep::Journaled && stop == "journaled"))
                ::_exit(0);
        });
    QElapsedTimer t;
    t.start();
    QString error;
    FileEdit fileEdit;
    if (!fileEdit.begin(target, TaskControl::none(), &error) || !fileEdit.replaceWith(copy, &error)) {
        std::fprintf(stderr, "edit failed: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("seconds: %.6f\n", t.nsecsElapsed() / 1e9);
    return 0;
}

// Runs a child edit and answers the seconds it said.
double runEdit(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, QStringList{"--edit"} + args);
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), p.readAllStandardError().constData());
        std::exit(1);
    }
    const QByteArray out = p.readAllStandardOutput();
    const qsizetype at = out.indexOf("seconds: ");
    return at < 0 ? 0 : out.mid(at + 9).trimmed().toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == "--edit")
        return edit(args[2], args[3], args.value(4));

    const QString before = qEnvironmentVariable("BENCH_BEFORE");
    if (before.isEmpty() || !QFileInfo(before).isExecutable()) {
        std::fprintf(stderr, "BENCH_BEFORE must name the bench_inplace of the build to compare with\n");
        return 1;
    }
    QTemporaryDir tmp;
    // The journals of the children: a data folder of the benchmark's own.
    qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath("data")));
    const qint64 size = qEnvironmentVariableIsSet("BENCH_SIZE_MB") ? fixtureSize() : qint64(768) << 20;
    const QString target = tmp.filePath("file.bin"), copy = tmp.filePath(".qo-edited.bin");
    makeFile(target, size);
    if (::link(QFile::encodeName(target).constData(), QFile::encodeName(tmp.filePath("second.bin")).constData()) != 0)
        return 1;
    std::printf("file: %lld MiB, two names\n", size >> 20);

    Side ours{"ours", {}}, theirs{"before", {}, before + " --edit <copy> <target>"};
    const int n = rounds(5);
    for (int r = 0; r < n; ++r) {
        std::printf("  round %d:", r + 1);
        for (int k = 0; k < 2; ++k) {
            Side &side = (r + k) % 2 ? theirs : ours;
            syncAll();
            // As an editor leaves it: just written (BENCH_COPY_SYNCED=1: on the disk already).
            writeEdited(copy, size, 2 * r + k);
            if (qEnvironmentVariableIntValue("BENCH_COPY_SYNCED"))
                syncAll();
            side.times.push_back(runEdit(side.name == "ours" ? QCoreApplication::applicationFilePath() : before,
                                         {copy, target}));
            std::printf("%s %s %.3f s", k ? "," : "", qPrintable(side.name), side.times.back());
            std::fflush(stdout);
        }
        std::printf("\n");
    }
    report("Edit in place of a file with two names", ours, theirs, 1.05);

    // The sweep after a kill: the file whole, or left as it was.
    for (const QString stop : {"synced", "journaled"}) {
        writeEdited(copy, size, 99);
        syncAll();
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), {"--edit", copy, target, stop});
        p.waitForFinished(-1);
        QElapsedTimer t;
        t.start();
        const int swept = sweepLeftovers();
        const double seconds = t.nsecsElapsed() / 1e9;
        std::printf("Sweep after a kill, the file %s: %.3f s (goal < 2 s) %s%s\n",
                    stop == "synced" ? "whole" : "left as it was", seconds, seconds < 2 ? "ok" : "MISSED",
                    swept >= 1 && !QFileInfo::exists(copy) ? "" : " (nothing finished!)");
    }
    return 0;
}
