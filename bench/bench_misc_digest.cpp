// Digest engines on a 1 GiB file against openssl dgst, xxhsum and a plain zlib loop, and the
// one-pass multi-digest against the slowest single digest.
#include "bench_util.h"
#include "tools/files/digests.h"

#include <zlib.h>

using namespace bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString file = fixture(tmp);

    const struct
    {
        const char *label, *algo, *openssl;
    } algos[] = {{"MD5", "md5", "-md5"},
                 {"SHA-1", "sha1", "-sha1"},
                 {"SHA-256", "sha256", "-sha256"},
                 {"SHA-512", "sha512", "-sha512"},
                 {"BLAKE2b", "blake2b", "-blake2b512"}};
    double slowest = 0;
    for (const auto &a : algos) {
        const double ref = seconds([&] { runTool("openssl", {"dgst", a.openssl, file}); });
        const double ours = seconds([&] { misc::hashFile(file, a.algo); });
        slowest = std::max(slowest, ours);
        row(qPrintable(QStringLiteral("hashFile %1 vs openssl dgst").arg(a.label)), ours, ref, 1.1);
    }

    const double xxRef = seconds([&] { runTool("xxhsum", {"-H1", file}); });
    const double xxOurs = seconds([&] { misc::fileXXH64(file); });
    slowest = std::max(slowest, xxOurs);
    row("fileXXH64 vs xxhsum -H1", xxOurs, xxRef, 1.1);

    // Reference: zlib's crc32 over 1 MiB reads, nothing else.
    const double crcRef = seconds([&] {
        FILE *f = std::fopen(qPrintable(file), "rb");
        std::setvbuf(f, nullptr, _IONBF, 0);
        QByteArray buf(1 << 20, Qt::Uninitialized);
        uLong crc = 0;
        size_t n;
        while ((n = std::fread(buf.data(), 1, size_t(buf.size()), f)) > 0)
            crc = crc32_z(crc, reinterpret_cast<const Bytef *>(buf.constData()), n);
        std::fclose(f);
        if (crc == 1)
            std::puts("");
    });
    const double crcOurs = seconds([&] { misc::fileCRC32(file); });
    slowest = std::max(slowest, crcOurs);
    row("fileCRC32 vs zlib loop", crcOurs, crcRef, 1.1);

    const double all = seconds([&] { misc::fileDigests(file, misc::CHECKSUM_LABELS); });
    row("fileDigests all seven vs slowest", all, slowest, 1.3);
    return 0;
}
