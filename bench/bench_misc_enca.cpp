// Encryption and decryption of a 1 GiB file against openssl enc -aes-256-ctr, and the peak
// memory of encrypting it (measured in a child run of this program). Ours derives its key from
// the password (scrypt), authenticates the data and syncs its result before naming it; the
// reference that does the like is `openssl enc -aes-256-ctr -pbkdf2` with a password followed by
// `sync` of its result (goal: ratio of medians at most 1.5x). The bare cipher (`-K`/`-iv`, no
// key derivation, no sync) runs in the same turns and is shown beside it, without a goal.
// (BENCH_ROUNDS: runs, default 3; BENCH_SIZE_MB: file size.)
#include "bench_util.h"
#include "tools/files/enca.h"

#include <sys/resource.h>

using namespace bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString password = QStringLiteral("benchmark password");
    if (args.size() == 4 && args[1] == "--encrypt") {
        misc::encryptFile(args[2], args[3], password);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%ld\n", usage.ru_maxrss);
        return 0;
    }

    QTemporaryDir tmp;
    const QString file = fixture(tmp);
    const QString enc = tmp.filePath("data.bin.enca"), back = tmp.filePath("back.bin");
    const QString ctr = tmp.filePath("data.ctr"), ctrBack = tmp.filePath("back.ctr");
    const QString raw = tmp.filePath("data.raw"), rawBack = tmp.filePath("back.raw");
    const QString openssl = which("openssl");
    const QStringList pass{"-pbkdf2", "-pass", "pass:" + password};
    const QStringList key{"-K", QString(64, 'a'), "-iv", QString(32, 'b')};
    const int n = rounds(3);

    // Runs openssl enc with `options`, from `in` to `out`; then syncs `out` when asked.
    const auto opensslEnc = [&](const QStringList &options, const QString &in, const QString &out, bool sync) {
        const QStringList a = QStringList{"enc"} + options + QStringList{"-in", in, "-out", out};
        return Side{sync ? QStringLiteral("openssl -pbkdf2 + sync") : QStringLiteral("openssl -K -iv"),
                    [=] {
                        runTool(openssl, a);
                        if (sync)
                            runTool("sync", {out});
                    },
                    commandText(QStringList{openssl} + a) + (sync ? " && sync " + out : QString())};
    };
    const auto removeAll = [](const QStringList &paths) {
        return [=] {
            for (const QString &p : paths)
                QFile::remove(p);
        };
    };

    std::printf("encryption\n");
    Side ours{"ours", [&] { misc::encryptFile(file, enc, password); }};
    Side fair = opensslEnc(QStringList{"-aes-256-ctr"} + pass, file, ctr, true);
    Side bare = opensslEnc(QStringList{"-aes-256-ctr"} + key, file, raw, false);
    alternate({&ours, &fair, &bare}, n, removeAll({enc, ctr, raw}));
    report("encryptFile vs openssl enc -pbkdf2 + sync", ours, fair, 1.5);
    report("encryptFile vs openssl enc -K -iv (bare cipher, no sync)", ours, bare, 0);

    std::printf("decryption\n");
    misc::encryptFile(file, enc, password);
    runTool(openssl, QStringList{"enc", "-aes-256-ctr"} + pass + QStringList{"-in", file, "-out", ctr});
    runTool(openssl, QStringList{"enc", "-aes-256-ctr"} + key + QStringList{"-in", file, "-out", raw});
    Side oursBack{"ours", [&] { misc::decryptFile(enc, back, password); }};
    Side fairBack = opensslEnc(QStringList{"-d", "-aes-256-ctr"} + pass, ctr, ctrBack, true);
    Side bareBack = opensslEnc(QStringList{"-d", "-aes-256-ctr"} + key, raw, rawBack, false);
    alternate({&oursBack, &fairBack, &bareBack}, n, removeAll({back, ctrBack, rawBack}));
    report("decryptFile vs openssl enc -d -pbkdf2 + sync", oursBack, fairBack, 1.5);
    report("decryptFile vs openssl enc -d -K -iv (bare cipher, no sync)", oursBack, bareBack, 0);
    removeAll({enc, ctr, raw})();

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--encrypt", file, enc});
    child.waitForFinished(-1);
    const long kib = child.readAllStandardOutput().trimmed().toLong();
    std::printf("%-34s peak RSS %.1f MiB  (goal < 64 MiB) %s\n", "encryptFile memory", kib / 1024.0,
                kib > 0 && kib < 64 * 1024 ? "ok" : "MISSED");
    return 0;
}
