#pragma once
// Helpers of the media tests: real media made by the converter at run time, stub programs
// that record their argument lists, and program-location overrides.
#include "core/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace mediafx {

// Points a program location at another file while alive.
class ProgramOverride
{
public:
    ProgramOverride(Program program, const QString &path) : p(program) { setProgramPath(p, path); }
    ~ProgramOverride() { setProgramPath(p, {}); }
    ProgramOverride(const ProgramOverride &) = delete;
    ProgramOverride &operator=(const ProgramOverride &) = delete;

private:
    Program p;
};

// Writes an executable shell script.
inline QString writeScript(const QString &path, const QByteArray &body)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    f.write("#!/bin/sh\n" + body);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// A stub that records its arguments (NUL-separated) in <dir>/args, prints `err` on its error
// output and exits with `code`.
inline QString recorder(const QString &dir, int code = 0, const QByteArray &err = {})
{
    const QByteArray argsFile = QFile::encodeName(QDir(dir).filePath(QStringLiteral("args")));
    QByteArray body = "printf '%s\\0' \"$@\" > '" + argsFile + "'\n";
    if (!err.isEmpty())
        body += "printf '%s' '" + err + "' >&2\n";
    body += "exit " + QByteArray::number(code) + "\n";
    return writeScript(QDir(dir).filePath(QStringLiteral("stub")), body);
}

inline QStringList recordedArgs(const QString &dir)
{
    QFile f(QDir(dir).filePath(QStringLiteral("args")));
    if (!f.open(QIODevice::ReadOnly))
        return {QStringLiteral("<no args file>")};
    QStringList args;
    for (const QByteArray &a : f.readAll().split('\0'))
        args << QString::fromUtf8(a);
    args.removeLast(); // after the last NUL
    return args;
}

inline QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs a real program of the plugins folder; true on exit code 0.
inline bool runProgram(const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    const bool ok = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (out)
        *out = p.readAllStandardOutput();
    if (!ok)
        qWarning().noquote() << program << args.join(' ') << p.readAllStandardError();
    return ok;
}

// ffmpeg -v error -y <args>
inline bool ffmpeg(const QStringList &args)
{
    return runProgram(FFMPEG(), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + args);
}

// A sine tone of `seconds` into `path` (the format from its extension), with extra output
// options before the path.
inline bool makeTone(const QString &path, double seconds, const QStringList &outputOptions = {})
{
    return ffmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                              QStringLiteral("sine=frequency=440:duration=") + QString::number(seconds)}
                  + outputOptions + QStringList{path});
}

// A small picture made from a colour source ("png", "jpg", "webp" by extension).
inline bool makePicture(const QString &path, const QString &colour = QStringLiteral("red"))
{
    return ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                   QStringLiteral("color=c=") + colour + QStringLiteral(":s=64x64:d=1"), QStringLiteral("-frames:v"),
                   QStringLiteral("1"), path});
}

// A JPEG of noise (w x h, quality 100: about 2 bytes a pixel), made in process.
inline bool makeNoisePicture(const QString &path, int w, int h)
{
    QImage noise(w, h, QImage::Format_RGB32);
    quint32 x = 1;
    for (int y = 0; y < noise.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(noise.scanLine(y));
        for (int i = 0; i < noise.width(); ++i)
            line[i] = (x = x * 1103515245u + 12345u) >> 8;
    }
    return noise.save(path, "JPEG", 100);
}

// The prober's JSON text of a file (format, streams, chapters).
inline QByteArray probe(const QString &path)
{
    QByteArray out;
    runProgram(FFPROBE(), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_format"),
                           QStringLiteral("-show_streams"), QStringLiteral("-show_chapters"), QStringLiteral("-of"),
                           QStringLiteral("json"), path},
               &out);
    return out;
}

// A FIFO (reading it would block for ever).
inline QString makeFifo(const QString &path)
{
    ::mkfifo(QFile::encodeName(path).constData(), 0600);
    return path;
}

// Permission bits of a file (07777 part of its mode), -1 when it cannot be read.
inline int modeBits(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Number of names (hard links) of a file, -1 when it cannot be read.
inline int linkCount(const QString &path)
{
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_nlink) : -1;
}

// Whether two paths name one file (same device and inode).
inline bool sameFile(const QString &a, const QString &b)
{
    struct stat sa, sb;
    return ::stat(QFile::encodeName(a).constData(), &sa) == 0 && ::stat(QFile::encodeName(b).constData(), &sb) == 0
        && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Every entry of a folder, hidden ones included, sorted.
inline QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace mediafx
