#pragma once
// Output names and the claim registry, and results written under a temporary name first.
#include <QFile>
#include <QString>

#include <utility>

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

