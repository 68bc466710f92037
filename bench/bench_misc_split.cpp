// splitFile + mergeFile of a 1 GiB file in 100 MiB parts against split -b and cat. Our results
// are synced to the disk before they get their names, so the reference syncs its parts and its
// joined file too (sync with file names: one fsync per file); the ratio against split + cat
// without syncing is printed as well.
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
    auto reference = [&](bool durable) {
        return seconds(
            [&] {
                QDir().mkpath(refDir);
                runTool("split", {"-b", QString::number(partSize), file, refDir + "/data.bin.part"});
                if (durable)
                    runTool("sync", partsOf(refDir));
                runTool("cat", partsOf(refDir), tmp.filePath("ref.joined"));
                if (durable)
                    runTool("sync", {tmp.filePath("ref.joined")});
            },
            2, [&] {
                QDir(refDir).removeRecursively();
                QFile::remove(tmp.filePath("ref.joined"));
            });
    };
    const double refSynced = reference(true);
    const double refPlain = reference(false);
    const double ours = seconds(
        [&] {
            misc::splitFile(file, ourDir, partSize);
            misc::mergeFile(partsOf(ourDir), tmp.filePath("ours.joined"));
        },
        2, [&] {
            QDir(ourDir).removeRecursively();
            QFile::remove(tmp.filePath("ours.joined"));
        });
    row("splitFile + mergeFile vs split + cat + sync", ours, refSynced, 1.0);
    row("splitFile + mergeFile vs split + cat", ours, refPlain, 1.2);
    return 0;
}
