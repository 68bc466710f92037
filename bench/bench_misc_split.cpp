// splitFile + mergeFile of a 1 GiB file in 100 MiB parts against split -b and cat, in turns. Our
// results are synced to the disk before they get their names, so the reference syncs its parts
// and its joined file too (sync with file names: one fsync per file; goal: ratio of medians at
// most 1x); split + cat without syncing runs in the same turns (goal 1.2x).
// (BENCH_ROUNDS: runs, default 3; BENCH_SIZE_MB: file size.)
#include "bench_util.h"
#include "tools/files/splitmerge.h"

#include <QDir>

using namespace bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString file = fixture(tmp);
    const qint64 partSize = 100 << 20;

    auto partsOf = [](const QString &dir) {
        QStringList parts;
        for (const QString &name : QDir(dir).entryList(QDir::Files, QDir::Name))
            parts << QDir(dir).filePath(name);
        return parts;
    };
    const QString refDir = tmp.filePath("ref"), ourDir = tmp.filePath("ours");
    const QString refJoined = tmp.filePath("ref.joined"), ourJoined = tmp.filePath("ours.joined");
    const QStringList splitArgs{"-b", QString::number(partSize), file, refDir + "/data.bin.part"};
    const auto reference = [&](bool durable) {
        return [&, durable] {
            QDir().mkpath(refDir);
            runTool("split", splitArgs);
            if (durable)
                runTool("sync", partsOf(refDir));
            runTool("cat", partsOf(refDir), refJoined);
            if (durable)
                runTool("sync", {refJoined});
        };
    };
    const QString splitText = "mkdir " + refDir + " && " + commandText(QStringList{"split"} + splitArgs);
    const QString partsText = refDir + "/data.bin.part*";
    Side ours{"ours", [&] {
                  misc::splitFile(file, ourDir, partSize);
                  misc::mergeFile(partsOf(ourDir), ourJoined);
              }};
    Side synced{"split + cat + sync", reference(true),
                splitText + " && sync " + partsText + " && cat " + partsText + " > " + refJoined + " && sync "
                    + refJoined};
    Side plain{"split + cat", reference(false), splitText + " && cat " + partsText + " > " + refJoined};
    alternate({&ours, &synced, &plain}, rounds(3), [&] {
        QDir(refDir).removeRecursively();
        QDir(ourDir).removeRecursively();
        QFile::remove(refJoined);
        QFile::remove(ourJoined);
    });
    report("splitFile + mergeFile vs split + cat + sync", ours, synced, 1.0);
    report("splitFile + mergeFile vs split + cat", ours, plain, 1.2);
    return 0;
}
