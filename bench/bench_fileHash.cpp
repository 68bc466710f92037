// fileHash (XXH32) on a 1 GiB file against "xxhsum -H0" on the same file, in turns (the file
// read once before, so both find it in the cache). Goal: ratio of medians at most 1.1x.
// Usage: bench_fileHash [folder for the test file] [size in MiB]   (BENCH_ROUNDS: runs, default 3)
#include "bench_util.h"
#include "core/files.h"

using namespace bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTemporaryDir dir(args.value(1).isEmpty() ? QString() : args[1] + QStringLiteral("/bench-XXXXXX"));
    const qint64 mib = args.size() > 2 ? args[2].toLongLong() : 1024;
    if (!dir.isValid() || mib <= 0) {
        std::fprintf(stderr, "cannot make a work folder\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    makeFile(path, mib << 20);
    std::printf("file: %lld MiB\n", static_cast<long long>(mib));

    const QString out = dir.filePath(QStringLiteral("xxhsum.txt"));
    QString ours;
    compare(
        QStringLiteral("fileHash vs xxhsum -H0"), rounds(3), [&] { ours = fileHash(path); }, QStringLiteral("xxhsum"),
        commandText({which(QStringLiteral("xxhsum")), QStringLiteral("-H0"), path}),
        [&] { runTool(QStringLiteral("xxhsum"), {QStringLiteral("-H0"), path}, out); }, {}, 1.1);
    QFile f(out);
    f.open(QIODevice::ReadOnly);
    const QString theirs = QString::fromLatin1(f.readAll()).section(QLatin1Char(' '), 0, 0);
    std::printf("    digests: ours %s, xxhsum %s%s\n", qPrintable(ours), qPrintable(theirs),
                ours == theirs ? "" : " (DIFFERENT)");
    return ours == theirs ? 0 : 2;
}
