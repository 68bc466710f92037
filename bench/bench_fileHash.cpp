// fileHash (XXH32) on a 1 GiB file against "xxhsum -H0" on the same file.
// Usage: bench_fileHash [folder for the test file] [size in MiB]
#include "core/files.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QTemporaryDir dir(args.size() > 1 ? args[1] + QStringLiteral("/bench-XXXXXX") : QString());
    const qint64 mib = args.size() > 2 ? args[2].toLongLong() : 1024;
    if (!dir.isValid() || mib <= 0) {
        std::fprintf(stderr, "cannot make a work folder\n");
        return 1;
    }
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        QByteArray block(1 << 20, Qt::Uninitialized);
        quint32 x = 2463534242u;
        for (qint64 i = 0; i < mib; ++i) {
            for (qsizetype j = 0; j < block.size(); ++j) {
                x ^= x << 13; x ^= x >> 17; x ^= x << 5;
                block[j] = char(x);
            }
            f.write(block);
        }
    }

    auto timeOurs = [&](QString *digest) {
        QElapsedTimer t;
        t.start();
        *digest = fileHash(path);
        return t.nsecsElapsed() / 1e9;
    };
    auto timeTheirs = [&](QString *digest) {
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start(QStringLiteral("xxhsum"), {QStringLiteral("-H0"), path});
        p.waitForFinished(-1);
        const double s = t.nsecsElapsed() / 1e9;
        *digest = QString::fromLatin1(p.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
        return p.exitCode() == 0 ? s : -1.0;
    };

    QString ours, theirs;
    timeOurs(&ours); // warm the page cache
    double best = 1e9, bestRef = 1e9;
    for (int i = 0; i < 3; ++i) {
        best = std::min(best, timeOurs(&ours));
        const double r = timeTheirs(&theirs);
        if (r < 0) {
            std::fprintf(stderr, "xxhsum failed\n");
            return 1;
        }
        bestRef = std::min(bestRef, r);
    }
    std::printf("file: %lld MiB\n", static_cast<long long>(mib));
    std::printf("fileHash:   %.3f s  %s\n", best, qPrintable(ours));
    std::printf("xxhsum -H0: %.3f s  %s\n", bestRef, qPrintable(theirs));
    std::printf("ratio: %.2f (goal: within 1.1)\n", best / bestRef);
    return ours == theirs ? 0 : 2;
}
