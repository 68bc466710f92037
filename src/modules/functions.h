#pragma once
// Common functions shared by every back end and page: process set-up, logging, folders, program
// locations, output names (with the process-wide claim registry), sizes, times, page ranges,
// fingerprints, removal, revealing results, HTTP POST and version comparison.
// Widget helpers (file dialogs, clearLayout, FONTMCS, timeEdit2hms) are in widgets/functionsUi.h.
#include "platform/platform.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

using Json = nlohmann::ordered_json;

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
enum class Program { Ffmpeg, Ffprobe, BookConvert, BookMeta, Pdfinfo, Pdftoppm, Qpdf, Exiftool, Magick };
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

// Picture types offered for a cover picture.
inline const QStringList IMG_COMMON_EXTS = {".jpg", ".jpeg", ".png", ".webp"};

// ---- Logging ----
// A message handler is installed by initProcess(): INFO and above, line format
// "2024-05-01 13:02:03,045 - INFO - message", on standard error. initLog() adds the monthly
// file "<logPath>/YYYYMM.log" (appended, UTF-8). All code logs with qInfo() / qWarning() /
// qCritical() (ERROR); qDebug() is never recorded. Lines from several threads never interleave.
void installLogHandler();
void initLog(const QString &logPath);
QString logFileName(const QDate &date); // "YYYYMM.log"
QString formatLogLine(QtMsgType type, const QString &msg, const QDateTime &when);
// Outside text (server answers, tags) for a log line: line breaks escaped, cut to maxLen.
QString forLog(const QString &text, int maxLen = 200);

// Translation hook: answers the text unchanged. (Inside QObject classes, QObject::tr hides it;
// call ::tr there, or QObject::tr, which answers the same text while no translator is loaded.)
QString tr(const QString &msg);

// ---- Profile key ----
// (key, iv) = (SHA-256(pid plat phrase), first 16 bytes of SHA-256(reversed text)).
std::pair<QByteArray, QByteArray> key_iv(int pid, int plat);
std::pair<QByteArray, QByteArray> key_iv(int pid, int plat, const QString &passPhrase);

// ---- Python-style text helpers ----
// Stem and suffix by the last dot; a dot at the first or last position is no suffix.
QString fileStem(const QString &name);
QString fileSuffix(const QString &name); // with its dot, or ""
// printf-style "%1.1f" etc. (round half to even on the exact binary value, as C printf does).
QString formatFixed(double value, int decimals);
// Python float text (repr): 1.0, 0.1, 1e+16, inf, nan.
QString pyFloat(double value);
// Python repr of a text ('a.mp3', "it's") and str of a list of texts (['a', 'b']), for log lines.
QString pyRepr(const QString &text);
QString pyListText(const QStringList &items);
// Python int(text): blanks around, an optional sign, ASCII decimal digits. nullopt otherwise.
std::optional<qint64> pyInt(const QString &text);
// JSON text as Python's json.dumps writes it: ", " and ": " separators, non-ASCII as \uXXXX.
std::string pyJsonDumps(const Json &value);
// Python's normal form of a path: repeated "/", "." parts and a trailing "/" dropped.
QString pyNormPath(const QString &path);

// ---- Output names ----
// genUniqueFileName / genUniquePath only test names, nothing is claimed or created. Any entry
// (file, folder, link, even a dangling one) makes a name taken. They answer "" when a name
// cannot be tested (e.g. a folder without read permission).
QString genUniqueFileName(const QString &filePath); // "a.mp3" -> "a - 1.mp3" -> "a - 2.mp3"...
QString genUniquePath(const QString &path);         // "dir" -> "dir - 1" -> "dir - 2"...

// Claim registry: every result placed in an output folder takes its name here, so two workers
// or two pages never get the same name. A name is taken when something exists at that path or
// when it is claimed in this process; a claim lasts until releaseName().
//
//   File result:   QString out = claimFileName(wished);        // "" on error
//                  ... write to tempPathFor(out), then commitFile(tmp, out) (never replaces) ...
//                  releaseName(out);                            // success or failure
//   Folder result: QString dir = claimDirName(wished);          // folder created (mkdir), "" on error
//                  ... fill it ...; on failure QDir().rmdir(dir) (removes it only when empty);
//                  releaseName(dir);
//   NameClaim is an RAII holder that releases in its destructor.
QString claimFileName(const QString &filePath); // names as genUniqueFileName; nothing created
QString claimDirName(const QString &path);      // names as genUniquePath; the folder is created
void releaseName(const QString &path);
bool isClaimed(const QString &path);
// A fresh hidden name in the folder of finalPath that keeps its extension
// ("out/.qo-3f9a…-song.mp3"); created exclusively as an empty file (child programs that write
// it must be allowed to overwrite, e.g. ffmpeg -y). "" on error.
QString tempPathFor(const QString &finalPath);
// Moves tmp to finalPath; fails (and leaves both) when anything exists at finalPath.
bool commitFile(const QString &tmp, const QString &finalPath, QString *error = nullptr);
// Removes a temporary result of tempPathFor (or one held by holdTemp) that will not be kept.
void discardTemp(const QString &tmp);
// Marks a result written under its final name (a file, or a folder the run made) as unfinished
// until keepTemp(); commitFile() keeps the results of tempPathFor by itself. Once the program
// quits (removeTempFiles), the path is removed at once and the answer is false.
bool holdTemp(const QString &path);
// Opens (creates) a result file and holds it as unfinished in one step; false when it cannot be
// opened or the program is quitting (then nothing is created and file.error() stays NoError).
bool openHeld(QFile &file, QIODevice::OpenMode mode);
void keepTemp(const QString &path);
// Removes every unfinished result (a run cut short by quitting): files, then the held folders
// that are empty by then. Results started later are refused (tempPathFor answers "").
void removeTempFiles();
// Accepts new results again after removeTempFiles (tests that go on after a simulated quit).
void reopenTempFiles();

class NameClaim
{
public:
    NameClaim() = default;
    explicit NameClaim(QString path) : p(std::move(path)) {}
    NameClaim(const NameClaim &) = delete;
    NameClaim &operator=(const NameClaim &) = delete;
    NameClaim(NameClaim &&o) noexcept : p(std::exchange(o.p, {})) {}
    ~NameClaim() { release(); }
    const QString &path() const { return p; }
    bool isEmpty() const { return p.isEmpty(); }
    void release()
    {
        if (!p.isEmpty())
            releaseName(std::exchange(p, {}));
    }

private:
    QString p;
};

// ---- Sizes ----
// "%s Btyes" below 1024, then "%1.1f KB/MB/GB/TB" in steps of 1024.
QString formatBytes(qint64 fileSize);
// Fits inSize into the box outSize keeping the ratio; never enlarges; a zero anywhere -> outSize.
QSize adjustSize(const QSize &inSize, const QSize &outSize);
// Removes control characters and / : * ? < > | blank " ' \ from a file name.
QString valid_filename(const QString &filepath);

// ---- Times and page ranges ----
struct Hms
{
    qint64 hour = 0, minute = 0, second = 0;
    bool operator==(const Hms &) const = default;
};
qint64 hms2second(qint64 hour, qint64 minute, qint64 second);
// "h:m:s" (any digits per part) -> seconds; "" -> 0; nullopt for any other form.
std::optional<qint64> time2second(const QString &val);
Hms second2time(qint64 seconds);
// "HH:MM:SS" end minus start as "H:MM:SS", or "-1 day, H:MM:SS"; nullopt on a bad clock time.
std::optional<QString> calcTimeRange(const QString &start, const QString &end);
// "1,3-5" style text (blanks ignored); form only.
bool isValidPageRange(const QString &rangeText);
// Page numbers of a range text, those above maxValue left out; nullopt on a bad part.
std::optional<QList<int>> getRangeList(const QString &text, int maxValue);

// ---- Files ----
// XXH32 (seed 0) of the content, eight lower-case hex digits; "" (logged) when unreadable.
QString fileHash(const QString &inPath, qint64 bufferSize = 65536);
// Deletes a regular file even when read-only (a symbolic link is removed without touching its
// target). Missing paths and folders are left alone.
void rmFile(const QString &filePath);
// Deletes a folder tree (links are removed, not followed). Missing paths and files left alone.
void rmDir(const QString &directory);
// True when the folder has no entries, and when it cannot be read (logged).
bool isDirEmpty(const QString &directory);
// Filter text of a file dialog: "All files(*.mp4 *.docx);;MP4 files(*.mp4);;DOCX files(*.docx)".
// An empty list gives "All files(*.*)", on Linux "All files(*)" so files without a dot show.
QString genFilter(const QStringList &filter = {});

// ---- Revealing results ----
// One existing folder: opened as a file address; otherwise the files are revealed in the file
// manager (Linux: FileManager1, else the first file's folder). Errors are logged, never thrown.
void openPaths(const QStringList &files);

// ---- Network and versions ----
// POSTs data as JSON; answers the body (strict UTF-8) or "" on any failure (logged).
// timeoutMs bounds the connection and each wait for data.
QString httpPost(const QString &url, const Json &data, int timeoutMs = 8000);
// True when server is newer than local, comparing at most `layer` dotted parts.
bool cmpVersion(const QString &server, const QString &local, int layer = 10);
