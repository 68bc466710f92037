#pragma once
// Process set-up, the user's folders and the locations of the child programs.
#include "platform/platform.h"

#include <QString>
#include <QStringList>

// ---- Process set-up ----

// Makes the executable's folder the working directory and puts the absolute plugins folder in
// front of PATH. Called once by start() before anything else.
void initProcess();
// Folder of the running executable (absolute).
QString appDirPath();

// ---- Folders ----
QString USERPATH();    // home folder
QString PROFILEPATH(); // per-user data folder (XDG data on Linux)
QString doc_path();    // documents folder (XDG documents on Linux), asked anew at every call

// ---- Program locations ----
// Absolute paths under <executable folder>/plugins/. Tests may point any of them at a stub with
// setProgramPath(); setProgramPath(p, {}) restores the default. Safe to read from any thread.
enum class Program { Ffmpeg, Ffprobe, BookConvert, BookMeta, Pdfinfo, Pdftoppm, Qpdf, Exiftool, Magick, Rsvg };
QString programPath(Program p);
void setProgramPath(Program p, const QString &path);
inline QString FFMPEG() { return programPath(Program::Ffmpeg); }
inline QString FFPROBE() { return programPath(Program::Ffprobe); }
inline QString BOOK_CONVERT() { return programPath(Program::BookConvert); }
inline QString BOOK_META() { return programPath(Program::BookMeta); }
inline QString PDFINFO() { return programPath(Program::Pdfinfo); }
inline QString PDFTOPPM() { return programPath(Program::Pdftoppm); }
inline QString QPDF() { return programPath(Program::Qpdf); }
inline QString EXIFTOOL() { return programPath(Program::Exiftool); }
inline QString MAGICK() { return programPath(Program::Magick); }
// The SVG renderer (librsvg's rsvg-convert).
inline QString RSVG() { return programPath(Program::Rsvg); }
