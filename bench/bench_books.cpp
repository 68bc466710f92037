// convertBook (the converter pages' engine) against ebook-convert run directly with the same
// arguments and environment: a generated EPUB of about 200 KB to AZW3 and to PDF. In turns,
// BENCH_ROUNDS runs each (default 5); goal: ratio of medians at most 1.02x.
#include "tools/books/books.h"
#include "bench_util.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/platform.h"

#include <QDir>
#include <QImage>
#include <QRandomGenerator>

using namespace bench;

namespace {

// A book of generated text in chapters plus a noise picture, converted to EPUB once.
QString makeBook(const QTemporaryDir &tmp)
{
    QRandomGenerator gen(7);
    const QStringList words = {"garden", "river", "stone", "light", "window", "harbour", "letter", "winter",
                               "market", "orchard", "signal", "lantern", "meadow", "copper", "silence"};
    QString html = "<html><head><meta charset=\"utf-8\"><title>Bench Book</title></head><body>";
    for (int chapter = 1; chapter <= 46; ++chapter) {
        html += QStringLiteral("<h1>Chapter %1</h1>").arg(chapter);
        for (int p = 0; p < 12; ++p) {
            html += "<p>";
            for (int w = 0; w < 90; ++w)
                html += words.at(gen.bounded(words.size())) + QLatin1Char(' ');
            html += "</p>";
        }
        if (chapter == 1)
            html += "<p><img src=\"noise.png\"/></p>";
    }
    html += "</body></html>";
    QImage noise(200, 150, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, gen.generate());
    noise.save(tmp.filePath("noise.png"));
    QFile f(tmp.filePath("book.html"));
    f.open(QIODevice::WriteOnly);
    f.write(html.toUtf8());
    f.close();
    const QString epub = tmp.filePath("book.epub");
    if (!books::convertBook(f.fileName(), epub)) {
        std::fprintf(stderr, "cannot make the fixture book\n");
        std::exit(1);
    }
    std::printf("book: %lld KB EPUB\n", QFileInfo(epub).size() / 1024);
    return epub;
}

// ebook-convert run directly: the same program, arguments and environment as convertBook.
void reference(const QString &in, const QString &out)
{
    QProcess p;
    p.setProcessEnvironment(books::childEnvironment(out.endsWith(".pdf"), platform::runningAsRoot()));
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(BOOK_CONVERT(), {in, out});
    if (!p.waitForFinished(-1) || p.exitCode() != 0) {
        std::fprintf(stderr, "ebook-convert failed\n");
        std::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    initProcess();
    QTemporaryDir tmp;
    const QString epub = makeBook(tmp);
    const int runs = rounds(5);

    // BENCH_FORMATS=azw3 (or pdf) runs one conversion only.
    const QString only = qEnvironmentVariable("BENCH_FORMATS");
    for (const QString &ext : {QStringLiteral(".azw3"), QStringLiteral(".pdf")}) {
        if (!only.isEmpty() && !only.split(',').contains(ext.mid(1)))
            continue;
        const QString a = tmp.filePath("ours" + ext), b = tmp.filePath("ref" + ext);
        compare(
            "EPUB to " + ext.mid(1).toUpper(), runs,
            [&] {
                if (!books::convertBook(epub, a)) {
                    std::fprintf(stderr, "convertBook failed\n");
                    std::exit(1);
                }
            },
            "ebook-convert", commandText({BOOK_CONVERT(), epub, b}) + " (in the environment convertBook gives it)",
            [&] { reference(epub, b); },
            [&] {
                QFile::remove(a);
                QFile::remove(b);
            },
            1.02);
    }
    return 0;
}
