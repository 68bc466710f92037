// Encryption and decryption of a 1 GiB file against openssl enc -aes-256-ctr, and the peak
// memory of encrypting it (measured in a child run of this program).
#include "bench_util.h"
#include "tools/files/enca.h"

#include <sys/resource.h>

using namespace bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == "--encrypt") {
        misc::encryptFile(args[2], args[3], "benchmark password");
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        std::printf("%ld\n", usage.ru_maxrss);
        return 0;
    }

    QTemporaryDir tmp;
    const QString file = fixture(tmp);
    const QString enc = tmp.filePath("data.bin.enca"), back = tmp.filePath("back.bin");
    const QString ctr = tmp.filePath("data.ctr"), ctrBack = tmp.filePath("back.ctr");
    const QString key = QString(64, 'a'), iv = QString(32, 'b');

    const double encRef = seconds([&] { runTool("openssl", {"enc", "-aes-256-ctr", "-K", key, "-iv", iv, "-in", file, "-out", ctr}); },
                                  2, [&] { QFile::remove(ctr); });
    const double encOurs = seconds([&] { misc::encryptFile(file, enc, "benchmark password"); }, 2,
                                   [&] { QFile::remove(enc); });
    row("encryptFile vs openssl enc", encOurs, encRef, 1.5);

    runTool("openssl", {"enc", "-aes-256-ctr", "-K", key, "-iv", iv, "-in", file, "-out", ctr});
    misc::encryptFile(file, enc, "benchmark password");
    const double decRef = seconds([&] { runTool("openssl", {"enc", "-d", "-aes-256-ctr", "-K", key, "-iv", iv, "-in", ctr, "-out", ctrBack}); },
                                  2, [&] { QFile::remove(ctrBack); });
    const double decOurs = seconds([&] { misc::decryptFile(enc, back, "benchmark password"); }, 2,
                                   [&] { QFile::remove(back); });
    row("decryptFile vs openssl enc -d", decOurs, decRef, 1.5);
    QFile::remove(enc);
    QFile::remove(ctr);

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {"--encrypt", file, enc});
    child.waitForFinished(-1);
    const long kib = child.readAllStandardOutput().trimmed().toLong();
    std::printf("%-34s peak RSS %.1f MiB  (goal < 64 MiB) %s\n", "encryptFile memory", kib / 1024.0,
                kib > 0 && kib < 64 * 1024 ? "ok" : "MISSED");
    return 0;
}
