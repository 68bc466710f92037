// Decryption with a wrong password of files whose headers ask for the largest key-derivation
// cost the header reader accepts, against a file with the parameters new files get; the files
// take turns. There is no reference program: the goal is the time itself (median under 2 s).
// (BENCH_ROUNDS: runs, default 3.)
#include "bench_util.h"
#include "tools/files/enca.h"

using namespace bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir tmp;
    const QString plain = tmp.filePath("plain"), enc = tmp.filePath("plain.enca");
    makeFile(plain, 1 << 20);
    misc::encryptFile(plain, enc, "benchmark password");
    QFile f(enc);
    f.open(QIODevice::ReadOnly);
    const QByteArray written = f.readAll();
    f.close();

    // Until decryptFile refuses the wrong password.
    const auto refusal = [&](const QString &file) {
        return [&, file] {
            try {
                misc::decryptFile(file, tmp.filePath("out"), "wrong password");
            } catch (const misc::Error &) {
            }
        };
    };
    std::vector<Side> sides{{"default header (N=16384, r=8, p=1)", refusal(enc)}};
    struct Cost
    {
        quint32 n;
        quint8 r, p;
    };
    for (const Cost c : {Cost{1u << 14, 8, 16}, Cost{1u << 16, 32, 1}, Cost{1u << 20, 2, 1}}) {
        QByteArray crafted = written;
        crafted.replace(6, 6, misc::Header(c.n, c.r, c.p, QByteArray(32, 0), QByteArray(12, 0), 0, 0).pack().mid(6, 6));
        const QString file = tmp.filePath(QStringLiteral("crafted-%1-%2-%3.enca").arg(c.n).arg(c.r).arg(c.p));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(crafted);
        out.close();
        sides.push_back({QStringLiteral("largest accepted (N=%1, r=%2, p=%3)").arg(c.n).arg(c.r).arg(c.p), refusal(file)});
    }
    std::vector<Side *> order;
    for (Side &s : sides)
        order.push_back(&s);
    alternate(order, rounds(3), [&] { QFile::remove(tmp.filePath("out")); });

    const double base = stats(sides.front().times).median;
    for (const Side &s : sides) {
        const Stats st = stats(s.times);
        const bool crafted = &s != &sides.front();
        std::printf("%-44s median %7.3f s   min %7.3f s   max %7.3f s   %5.1fx default", qPrintable(s.name), st.median,
                    st.min, st.max, st.median / base);
        if (crafted)
            std::printf("   (goal < 2 s) %s", st.median < 2.0 ? "ok" : "MISSED");
        std::printf("\n");
    }
    return 0;
}
