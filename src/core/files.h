#pragma once
// File helpers: the file fingerprint, removal, dialog filters and revealing results.
#include <QString>
#include <QStringList>

// Picture types offered for a cover picture.
inline const QStringList IMG_COMMON_EXTS = {".jpg", ".jpeg", ".png", ".webp"};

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
// macOS: runs "open <folder of first path>" then "osascript <script file>" (programs found on
// PATH) through the child-program runner. Returns "" or an error text.
QString openOnMac(const QStringList &files);
