#pragma once
// What a killed run leaves behind is removed at the next start. Every process has its own
// folder <data>/qoTemp/<process identity>/: its runs' temporary folders and child programs'
// temporary files (TMPDIR) go there, and its journal lists the temporaries it makes elsewhere
// (hidden names beside results) from before they exist until they are settled. At start, the
// folders of processes that are gone are swept with what their journals still list; a running
// instance's are never touched.
#include "platform/filehandle.h"

#include <QString>
#include <QStringList>

#include <optional>

// This process's folder, made on first use; "" when it cannot be made.
QString runFolder();
// A QTemporaryDir / QTemporaryFile template in runFolder(): "<folder>/<prefix>-XXXXXX" (the
// system's temporary folder when runFolder() cannot be made).
QString runTempTemplate(const QString &prefix);

// Records path in the journal; called before the temporary is created.
void noteTemp(const QString &path);
// Records path, made under its final name (not a hidden ".qo-" one), with the identity of what
// was made there: the sweep removes it only while that identity still matches.
void noteMade(const QString &path, const platform::FileIdentity &identity);
// The temporary was put in place or removed: the journal no longer lists it (nor a rewrite
// from it).
void settleTemp(const QString &path);

// An in-place rewrite as its journal tells it.
struct RewriteRecord
{
    QString edited; // the whole copy hidden beside target
    QString target;
    platform::FileIdentity targetId;            // target before it changed
    std::optional<platform::FileIdentity> folder; // target's folder (missing in the oldest lines)
    // Lines of this version (of earlier versions, which prove no state, the rest is not read):
    platform::FileIdentity editedId;
    unsigned permissions = 0; // target's own bits, before a write bit is lent
    QString print;            // the file holding target's fingerprint; "" in an earlier version's line
    quint64 editedHash = 0;   // of edited's bytes
    qint64 copied = 0;        // the most bytes of edited the run noted in place
};

// A new file in this process's folder for the fingerprint of a rewrite's target; *path: its
// path. An invalid handle and *errnum when it cannot be made.
platform::FileHandle newFingerprint(QString *path, int *errnum);
// An in-place rewrite of target (identity: target before it changes; folder: its folder's;
// permissions: its own bits) from edited, a whole and synced copy hidden beside target
// (tempPathFor), is about to begin: print is target's synced fingerprint (newFingerprint),
// editedHash the hash of edited's bytes. Journaled and synced before target's write bit is lent
// or a byte of it changes, so that the sweep after a kill finishes it instead of removing the
// copy. Ends with settleTemp(edited), or cancelRewrite while nothing of target changed. False
// when the journal cannot be written (*where: the journal, and why when known), or edited is not
// a hidden name in target's folder.
bool noteRewrite(const QString &edited, const QString &target, const platform::FileIdentity &identity,
                 const platform::FileIdentity &folder, unsigned permissions, const QString &print,
                 quint64 editedHash, QString *where = nullptr);
// Notes that the first `copied` bytes of edited are in place. False when the journal cannot be
// written.
bool noteRewriteState(const QString &edited, qint64 copied);
// The rewrite from edited did not begin (nothing of target changed): edited is a plain
// temporary again.
void cancelRewrite(const QString &edited);
// Whether path is the source of a rewrite that has begun and is not settled.
bool rewriteSource(const QString &path);
// The unsettled rewrite from edited as this process's journal tells it.
std::optional<RewriteRecord> journaledRewrite(const QString &edited);
// Before an in-place edit of target (identity: its own; the caller holds its lock, FileEdit): the
// unsettled rewrites of the same file that processes which are gone left are finished
// (finishRewrite). False (error set, nothing changed) while a running process has one, or when
// one cannot be finished.
bool settleRewritesOf(const QString &target, const platform::FileIdentity &identity, QString *error);

// Removes the folders of processes that are gone, and what their journals still list: hidden
// ".qo-" entries whole; entries under final names only while they are still the file or folder
// that was made there (folders only when empty). A rewrite that was begun is finished first
// (finishRewrite), and only from a hidden copy beside its target; a journal whose rewrite cannot
// be finished yet (its folder missing or not the one journaled, only a FIFO or the like at its
// name, a sync that fails, its copy not removable) is kept with its fingerprints for the next
// start, as is one that another process is settling. Journals are read strictly (a torn or
// damaged line is ignored), and only when they are regular files.
// Answers how many folders were swept.
int sweepLeftovers();
// Removes this process's own folder at a normal exit, once nothing uses it; kept with its
// journal while a rewrite in place that failed half-way waits for the next start.
void removeRunFolder();
