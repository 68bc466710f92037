// Decryption with a wrong password of files whose headers ask for the largest key-derivation
// cost the header reader accepts, against a file with the parameters new files get.
#include "bench_util.h"
#include "tools/files/enca.h"

#include <QElapsedTimer>

using namespace bench;

namespace {

// Seconds until decryptFile refuses the wrong password (best of three).
double refusal(const QString &file, const QString &out)
{
    double best = 1e30;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        try {
            misc::decryptFile(file, out, "wrong password");
        } catch (const misc::Error &) {
        }
        best = std::min(best, t.nsecsElapsed() / 1e9);
    }
    return best;
}

} // namespace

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

    const double base = refusal(enc, tmp.filePath("out"));
    std::printf("%-44s %7.3f s\n", "default header (N=16384, r=8, p=1)", base);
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
        const double s = refusal(file, tmp.filePath("out"));
        const QString what = QStringLiteral("largest accepted (N=%1, r=%2, p=%3)").arg(c.n).arg(c.r).arg(c.p);
        std::printf("%-44s %7.3f s   %5.1fx default   (goal < 2 s) %s\n", qPrintable(what), s, s / base,
                    s < 2.0 ? "ok" : "MISSED");
    }
    return 0;
}
