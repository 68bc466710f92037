#pragma once
// Image compression: a picture written again in its own format with optimisation on and a quality.
#include "core/record.h"

#include <QString>

// option "quality" (integer, 75 when absent). PNG loses its alpha (flattened onto white) and, below
// quality 70, RGB becomes a 256-colour palette; WebP is written with method 6; JPEG gets RGB from
// RGBA, P and LA. Never writes over an existing entry. Logs "Compress image: " on failure.
// `placed`: outPath is a name the program chose (see commitResult).
bool compressImage(const QString &inPath, const QString &outPath, const OrderedMap<QVariant> &option,
                   QString *placed = nullptr);
