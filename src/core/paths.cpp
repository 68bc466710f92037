/*
 * Locates the program's folder and, from it, the child programs under plugins. Start-up makes that
 * folder the working directory and extends PATH. Later lookups of a program take an override if
 * one is set, otherwise a path built afresh from the folder. The overrides are the only state kept
 * here, shared between threads under a read-write lock.
 */
#include "core/paths.h"
#include "core/log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QReadWriteLock>

#include <array>

QString appDirPath()
{
    // applicationDirPath() needs an application object, so calls made before one exists ask the
    // platform layer.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QString dir = platform::executableDir();
    return dir.isEmpty() ? QDir::currentPath() : dir;
}

void initProcess()
{
    installLogHandler();
    // Taken before setCurrent(), since the last fallback of appDirPath() is the working directory
    // itself.
    const QString dir = appDirPath();
    QDir::setCurrent(dir);
    const QString plugins = QDir(dir).filePath(QStringLiteral("plugins"));
    const QByteArray old = qgetenv("PATH");
    const char sep = WIN ? ';' : ':';
    qputenv("PATH", QFile::encodeName(QDir::toNativeSeparators(plugins)) + sep + old);
}

QString USERPATH()
{
    return platform::userPath();
}

QString PROFILEPATH()
{
    return platform::profilePath();
}

QString doc_path()
{
    return platform::docPath();
}

namespace {

// Counts by the last enumerator (9 + 1 = 10), so Rsvg must stay last.
constexpr int PROGRAM_COUNT = int(Program::Rsvg) + 1;

QString defaultProgram(Program p)
{
    // The same plugins layout on macOS and Linux, without the bundle folders on Linux.
    static const std::array<const char *, PROGRAM_COUNT> names = {
        "ffmpeg/ffmpeg",
        "ffmpeg/ffprobe",
        WIN ? "book/ebook-convert.exe" : MAC ? "book/Contents/MacOS/ebook-convert" : "book/ebook-convert",
        WIN ? "book/ebook-meta.exe" : MAC ? "book/Contents/MacOS/ebook-meta" : "book/ebook-meta",
        WIN ? "poppler/pdfinfo.exe" : MAC ? "poppler/Contents/MacOS/pdfinfo" : "poppler/pdfinfo",
        WIN ? "poppler/pdftoppm.exe" : MAC ? "poppler/Contents/MacOS/pdftoppm" : "poppler/pdftoppm",
        WIN ? "qpdf/qpdf.exe" : "qpdf/qpdf",
        WIN ? "exiftool/exiftool.exe" : "exiftool/exiftool",
        WIN ? "magick.exe" : "magick",
        WIN ? "svg/rsvg-convert.exe" : "svg/rsvg-convert",
    };
    // Rows follow the order of Program: Qpdf is 6 and picks the seventh, "qpdf/qpdf" outside
    // Windows.
    return QDir(appDirPath()).filePath(QStringLiteral("plugins/") + QLatin1String(names[size_t(p)]));
}

QReadWriteLock programLock;
std::array<QString, PROGRAM_COUNT> programOverrides;

} // namespace

QString programPath(Program p)
{
    {
        QReadLocker lock(&programLock);
        if (!programOverrides[size_t(p)].isEmpty())
            return programOverrides[size_t(p)];
    }
    return defaultProgram(p);
}

void setProgramPath(Program p, const QString &path)
{
    QWriteLocker lock(&programLock);
    programOverrides[size_t(p)] = path;
}
