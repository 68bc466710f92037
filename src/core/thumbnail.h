#pragma once
// Image operations.
#include <QSize>
#include <QString>

// Starts the image library once per process (safe from any thread).
void initImageLibrary();

// Writes a thumbnail of inPath, fitted into maxSize and never enlarged, to outPath.
// Tries the image library first, then Qt. The file is written under a temporary name
// beside outPath and renamed into place, so a failed attempt leaves nothing there.
// True when a file exists at outPath afterwards.
bool createThumbnail(const QString &inPath, const QString &outPath, const QSize &maxSize = QSize(200, 200));
