#pragma once
// Image reading and conversion: the picture-size reader of the image pages and convImage.
#include "core/record.h"

#include <QString>

// {"resolution": QSize(width, height)} from the image library, else from Qt's QImageReader
// ((-1, -1) when Qt cannot size the file either); empty when both readers raised. Header only;
// never throws; logs "Get image meta with vips: " / "Get image meta with qt: " errors.
MetaMap getImgMeta(const QString &inPath);

// Saves inPath in the format that outPath's extension names: JPEG output is converted to RGB
// first (alpha dropped, colours kept), other formats keep the picture's mode (one the format
// cannot hold fails). Never writes over an existing entry. True when outPath exists after.
// `placed`: outPath is a name the program chose (see commitResult).
bool convImage(const QString &inPath, const QString &outPath, QString *placed = nullptr);
