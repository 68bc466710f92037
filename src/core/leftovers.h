#pragma once
// What a killed run leaves behind is removed at the next start. Every process has its own
// folder <data>/qoTemp/<process identity>/: its runs' temporary folders and child programs'
// temporary files (TMPDIR) go there, and its journal lists the temporaries it makes elsewhere
// (hidden names beside results) from before they exist until they are settled. At start, the
// folders of processes that are gone are swept with what their journals still list; a running
// instance's are never touched.
#include "platform/filehandle.h"

#include <QString>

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

// An in-place rewrite of target (identity: target before it changes) from edited, a whole and
// synced copy hidden beside target (tempPathFor), is about to begin. Journaled with edited's
// identity and synced before the first byte of target changes, so that the sweep after a kill
// copies edited over target again instead of removing it. Ends with settleTemp(edited). False
// when the journal cannot be written, or edited is not a hidden name in target's folder.
bool noteRewrite(const QString &edited, const QString &target, const platform::FileIdentity &identity);
// Whether path is the source of a rewrite that has begun and is not settled.
bool rewriteSource(const QString &path);

// Removes the folders of processes that are gone, and what their journals still list: hidden
// ".qo-" entries whole; entries under final names only while they are still the file or folder
// that was made there (folders only when empty). A rewrite that was begun is finished first
// (finishRewrite), and only from a hidden copy beside its target that still has the identity
// journaled for it; a journal whose rewrite cannot be finished yet (its folder is missing) is
// kept for the next start. Journals are read strictly: a torn or damaged line is ignored.
// Answers how many folders were swept.
int sweepLeftovers();
// Removes this process's own folder at a normal exit, once nothing uses it; kept with its
// journal while a rewrite in place that failed half-way waits for the next start.
void removeRunFolder();
