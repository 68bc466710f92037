// Digest engines on a 1 GiB file against openssl dgst, xxhsum and a plain zlib loop, in turns;
// then the one-pass multi-digest (all seven) against the slowest of those references, run in
// turns with it again. Goals: ratio of medians at most 1.1x each, 1.3x for all seven.
// (BENCH_ROUNDS: runs, default 3; BENCH_SIZE_MB: file size.)
#include "bench_util.h"
#include "tools/files/digests.h"

#include <zlib.h>

using namespace bench;

namespace {

// zlib's crc32 over 1 MiB reads, nothing else.
void crcLoop(const QString &file)
{
    FILE *f = std::fopen(qPrintable(file), "rb");
    // Has to come before the first read. Without stdio's own buffer, each fread fills buf
    // directly, so the loop is timed without an extra copy.
    std::setvbuf(f, nullptr, _IONBF, 0);
    QByteArray buf(1 << 20, Qt::Uninitialized);
    uLong crc = 0;
    size_t n;
    // The last block is usually shorter than buf, so n, not buf.size(), goes to the checksum; 0
    // ends the loop.
    while ((n = std::fread(buf.data(), 1, size_t(buf.size()), f)) > 0)
        crc = crc32_z(crc, reinterpret_cast<const Bytef *>(buf.constData()), n);
    std::fclose(f);
    // Gives the checksum a visible use, so the loop's work cannot count as dead code.
    if (crc == 1)
        std::puts("");
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString file = fixture(tmp);
    const int n = rounds(3);

    // What is kept of each reference once its comparison is over: enough to rank it by median and
    // to run it again at the end.
    struct Reference
    {
        QString label;
        std::function<void()> run;
        QString command;
        double median = 0;
    };
    std::vector<Reference> references;
    // Neither side writes a file, so alternate gets no clean-up step. With n = 3, ours goes first
    // in rounds 1 and 3, the reference in round 2. The median can be stored only after alternate
    // has filled b.times.
    const auto measure = [&](const QString &label, const std::function<void()> &ours, const QString &refName,
                             const QString &command, const std::function<void()> &refRun) {
        Side a{QStringLiteral("ours"), ours}, b{refName, refRun, command};
        alternate({&a, &b}, n);
        report(label, a, b, 1.1);
        references.push_back({refName, refRun, command, stats(b.times).median});
    };

    const struct
    {
        const char *label, *algo, *openssl;
    } algos[] = {{"MD5", "md5", "-md5"},
                 {"SHA-1", "sha1", "-sha1"},
                 {"SHA-256", "sha256", "-sha256"},
                 {"SHA-512", "sha512", "-sha512"},
                 {"BLAKE2b", "blake2b", "-blake2b512"}};
    for (const auto &a : algos) {
        const QStringList args{"openssl", "dgst", a.openssl, file};
        // Ours may capture by reference, as it runs only inside measure. The reference's lambda
        // copies args, because references keeps it after this iteration's args is gone.
        measure(QStringLiteral("hashFile %1 vs openssl dgst").arg(a.label), [&] { misc::hashFile(file, a.algo); },
                QStringLiteral("openssl dgst %1").arg(a.openssl), commandText(QStringList{which("openssl")} + args.mid(1)),
                [=] { runTool(args.first(), args.mid(1)); });
    }
    const QStringList xx{"xxhsum", "-H1", file};
    measure(QStringLiteral("fileXXH64 vs xxhsum -H1"), [&] { misc::fileXXH64(file); }, QStringLiteral("xxhsum -H1"),
            commandText(QStringList{which("xxhsum")} + xx.mid(1)), [&] { runTool(xx.first(), xx.mid(1)); });
    measure(QStringLiteral("fileCRC32 vs zlib loop"), [&] { misc::fileCRC32(file); }, QStringLiteral("zlib loop"),
            QStringLiteral("crc32_z of zlib over unbuffered 1 MiB reads of the file, in this process"),
            [&] { crcLoop(file); });

    // Refers to an element of the vector, so nothing may be added to references from here on.
    const Reference &slowest = *std::max_element(references.begin(), references.end(),
                                                 [](const Reference &x, const Reference &y) { return x.median < y.median; });
    std::printf("slowest reference: %s\n", qPrintable(slowest.label));
    // Both sides are timed afresh; the stored median only picks the opponent. If that one now
    // takes 2.0 s, all seven digests together may take 2.6 s.
    compare(QStringLiteral("fileDigests (all seven in one pass) vs the slowest reference"), n,
            [&] { misc::fileDigests(file, misc::CHECKSUM_LABELS); }, slowest.label, slowest.command, slowest.run, {},
            1.3);
    return 0;
}
