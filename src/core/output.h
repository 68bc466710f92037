#pragma once
// Output names and the claim registry, and results that get their final name only when complete.
#include "platform/filehandle.h"

#include <QFile>
#include <QString>

#include <utility>

// genUniqueFileName / genUniquePath only test names, nothing is claimed or created. Any entry
// (file, folder, link, even a dangling one) makes a name taken. A name longer than the file
// systems take (255 bytes) has its stem shortened to fit. They answer "" when a name cannot be
// tested (e.g. a folder without read permission).
QString genUniqueFileName(const QString &filePath); // "a.mp3" -> "a - 1.mp3" -> "a - 2.mp3"...
QString genUniquePath(const QString &path);         // "dir" -> "dir - 1" -> "dir - 2"...

// Claim registry: every result placed in an output folder takes its name here, so two workers
// or two pages never get the same name. A name is taken when something exists at that path or
// when it is claimed in this process; a claim lasts until releaseName().
//
//   File result:   QString out = claimFileName(wished);        // "" on error
//                  written in process: OutputFile(out, OutputFile::Naming::Chosen), open(),
//                  write()..., commit() (never replaces; path() is the name used);
//                  written by a child program: tempPathFor(out), then commitFile(tmp, out)
//                  or commitChosenFile(tmp, out), or commitResult for both (never replaces);
//                  releaseName(out);                            // success or failure
//   Folder result: QString dir = claimDirName(wished);          // folder created (mkdir), "" on error
//                  ... fill it ...; on failure QDir().rmdir(dir) (removes it only when empty);
//                  releaseName(dir);
//   NameClaim is an RAII holder that releases in its destructor.
QString claimFileName(const QString &filePath); // names as genUniqueFileName; nothing created
QString claimDirName(const QString &path);      // names as genUniquePath; the folder is created
void releaseName(const QString &path);
bool isClaimed(const QString &path);
// A fresh hidden name in the folder of finalPath that keeps its extension ("out/.qo-3f9a….mp3",
// at most 36 bytes whatever finalPath's name); created exclusively as an empty file (child
// programs that write it must be allowed to overwrite, e.g. ffmpeg -y), and journaled so that
// a killed run's is removed at the next start. "" on error.
QString tempPathFor(const QString &finalPath);
// A fresh hidden folder beside finalPath (".qo-3f9a…"), held as unfinished like tempPathFor's
// files: a run writes its pieces there and moves the folder into place at the end (commitFile
// / keepTemp), or removes it. "" on error.
QString tempDirFor(const QString &finalPath);
// Moves tmp to finalPath; fails (and leaves both) when anything exists at finalPath.
bool commitFile(const QString &tmp, const QString &finalPath, QString *error = nullptr);
// Moves tmp to finalPath, a name the program chose itself (claimFileName): when another process
// takes that name before the move, the next free " - n" name is claimed and tried (a bounded
// number of times). Answers the name used, or "" (error set) on failure. The claims of the names
// tried after finalPath are released here; the caller releases finalPath's own claim as before.
QString commitChosenFile(const QString &tmp, const QString &finalPath, QString *error = nullptr);
// The one way engines place a result of tempPathFor: without `placed`, finalPath is exact
// (commitFile); with it, finalPath is a name the program chose (commitChosenFile) and *placed
// gets the name used.
bool commitResult(const QString &tmp, const QString &finalPath, QString *placed, QString *error = nullptr);
// Claims the name after `taken` in its " - n" series ("a - 3.txt" -> "a - 4.txt", "a.txt" ->
// "a - 1.txt"), skipping names that exist or are claimed. "" when a name cannot be tested.
QString claimNextFileName(const QString &taken);
// Removes a temporary result of tempPathFor (or one held by holdTemp) that will not be kept; the
// source of a rewrite in place that failed half-way (rewriteSource) stays for the next start.
void discardTemp(const QString &tmp);
// Marks a result written under its final name (a file, or a folder the run made) as unfinished
// until keepTemp(), with the identity of what is there now: the sweep after a kill removes only
// that file or folder. commitFile() keeps the results of tempPathFor by itself. Once the program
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

// Tests: false makes every OutputFile opened from now on take the hidden temporary name, as on
// a file system without unnamed files; true restores the default.
void useUnnamedFiles(bool on);

// A folder from tempDirFor(finalPath) that a run writes its pieces into: moved to finalPath by
// commit(), otherwise removed with what is in it when the object goes.
class WorkFolder
{
public:
    explicit WorkFolder(const QString &finalPath);
    ~WorkFolder();
    WorkFolder(const WorkFolder &) = delete;
    WorkFolder &operator=(const WorkFolder &) = delete;

    // "" when the folder could not be made.
    const QString &path() const { return dir; }
    QString filePath(const QString &name) const;

    // Moves the folder to finalPath. An empty folder standing there (claimed for this result)
    // gives way; anything else there makes it fail, or with `placed` (finalPath is a name the
    // program chose, see commitResult) moves on to the next free name.
    bool commit(const QString &finalPath, QString *placed = nullptr);

private:
    QString dir;
    bool committed = false;
};

// Why a child program may have failed to write in `folder` when it does not say so itself
// (qpdf 11.3 exits 0 after a failed write; exiftool only says that it could not write): a write
// of our own there (a few MiB, synced, then dropped) answers "<the system's reason>: <named>"
// ("No space left on device: /out/a.pdf"), or "" when it succeeds. With `bytes`, the size the
// result needed, the disk space for that many is asked for first, where the file system can
// reserve it: a program that removed its cut result leaves room for a few MiB, not for it.
QString writeProblem(const QString &folder, const QString &named, qint64 bytes = 0);

// A result written in process. Its bytes go to an unnamed file in the destination's folder that
// gets its name only when complete (commit), so neither a failure nor a crash leaves a piece of
// it; where the file system has no unnamed files, a hidden temporary name beside the destination
// (tempPathFor), removed on failure and when the program quits. The file is synced before it is
// named. Error texts name the destination, never the temporary file:
// "No space left on device: /out/a.enca".
class OutputFile
{
public:
    enum class Naming {
        Exact,  // the name is the user's: a taken name fails ("File exists")
        Chosen, // the program chose a free name: should another process take it meanwhile, the
                // next free " - n" name is used (see path())
    };
    explicit OutputFile(QString finalPath, Naming naming = Naming::Exact);
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    ~OutputFile(); // discards an uncommitted result

    // Creates the file; false (errorString) when it cannot be made or the program is quitting.
    bool open();
    const platform::FileHandle &handle() const { return file; }
    bool write(const char *data, qint64 size);
    // Syncs, closes and names the result.
    bool commit();
    // As commit(), but the named result stays unfinished (as with holdTemp) until
    // keepTemp(path()) or discardTemp(path()): it is journaled under its name, with the identity
    // of the file, before it gets that name.
    bool commitHeld();
    // Drops the result (nothing stays behind).
    void discard();

    // The final name; after commit() the name actually used.
    const QString &path() const { return dest; }
    // "<reason>: <destination>" of the last failure.
    const QString &errorString() const { return errorText; }
    // The system error number of the last failure (ECANCELED: the program is quitting).
    int error() const { return errorNumber; }

private:
    bool failWith(int errnum);
    bool place(bool hold);

    QString dest;
    Naming naming;
    platform::FileHandle file;
    QString tmpPath; // hidden temporary name, when the file system has no unnamed files
    bool committed = false;
    QString errorText;
    int errorNumber = 0;
};
