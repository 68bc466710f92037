#pragma once
// Image resizing.
#include <QString>

// inPath scaled to exactly width x height (Lanczos, ratio not kept; first frame), saved in the
// format of outPath's extension without further settings. A size below 1 fails. Never writes over
// an existing entry. True when outPath exists after; logs "Resize image: " on failure.
// `placed`: outPath is a name the program chose (see commitResult).
bool resizeImage(const QString &inPath, const QString &outPath, int width, int height, QString *placed = nullptr);
