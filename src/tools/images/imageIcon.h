#pragma once
// Icons: our own ICO and ICNS readers and writers (PNG entries), and image2icon.
#include "tools/images/imageLib.h"
#include "core/record.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>

namespace images {

// One picture entry of an icon file, in file order.
struct IconEntry
{
    QByteArray type; // ICNS: the four-letter type; ICO: "ico"
    QSize size;      // pixels (from the PNG header where the entry is PNG)
    bool png = false;
    int bitCount = 0; // ICO: bits per pixel of the directory entry
};

bool isIcoData(const QByteArray &head);
bool isIcnsData(const QByteArray &head);

// The picture entries of an ICO or ICNS file (header data only); throws when it is neither.
QList<IconEntry> iconEntries(const QString &path);
// Size of the largest entry, and that entry as a picture (format "ICO" / "ICNS").
QSize icoSize(const QString &path);
Picture readIco(const QString &path);
QSize icnsSize(const QString &path);
Picture readIcns(const QString &path);

// ICO: one 32-bit PNG entry per size of at most 256 pixels, ascending. Sizes: options.iconSizes,
// or the standard 16, 24, 32, 48, 64, 128, 256 up to the picture's own size. An entry is the
// picture of options.iconPictures (or the main one) of that width, else the main one scaled.
void writeIco(const Picture &picture, const SaveOptions &options, const QString &path);
// ICNS: the PNG entries ic07 (128), ic08 (256), ic09 (512), ic10 (1024), ic11 (32), ic12 (64),
// ic13 (256), ic14 (512) in this order behind a "TOC " block; pictures chosen as for ICO.
void writeIcns(const Picture &picture, const SaveOptions &options, const QString &path);

// The option mapping as a log text: {'outExt': '.ico', 'sizes': [(16, 16)], 'dpi': '96'}.
QString optionText(const OrderedMap<QVariant> &option);

} // namespace images

// Writes inPath as an icon at outPath: option "outExt" (".ico" or ".icns"), "sizes" (list of
// QSize, ascending), "dpi" (text, 72 when absent). True when a file exists at outPath (at the
// name used; `placed`: outPath is a name the program chose, see commitResult).
bool image2icon(const QString &inPath, const QString &outPath, const OrderedMap<QVariant> &option,
                QString *placed = nullptr);
