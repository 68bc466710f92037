#pragma once
// What a killed run leaves behind is removed at the next start. Every process has its own
// folder <data>/qoTemp/<process identity>/: its runs' temporary folders and child programs'
// temporary files (TMPDIR) go there, and its journal lists the temporaries it makes elsewhere
// (hidden names beside results) from before they exist until they are settled. At start, the
// folders of processes that are gone are swept with what their journals still list; a running
// instance's are never touched.
#include <QString>

// This process's folder, made on first use; "" when it cannot be made.
QString runFolder();
// A QTemporaryDir / QTemporaryFile template in runFolder(): "<folder>/<prefix>-XXXXXX" (the
// system's temporary folder when runFolder() cannot be made).
QString runTempTemplate(const QString &prefix);

// Records path in the journal; called before the temporary is created.
void noteTemp(const QString &path);
// The temporary was put in place or removed: the journal no longer lists it.
void settleTemp(const QString &path);

// Removes the folders of processes that are gone, and what their journals still list (hidden
// ".qo-" entries whole; other files, and folders only when empty). Answers how many folders
// were swept.
int sweepLeftovers();
// Removes this process's own folder at a normal exit, once nothing uses it.
void removeRunFolder();
