#pragma once
// EPUB 2 book from pictures: one XHTML page per picture, the pictures copied byte for byte.
#include <QString>
#include <QStringList>

class TaskControl;

// Writes the book to outFile (a name where nothing exists); it appears there only when complete.
// cover: a picture shown as the cover page (none when nothing exists at that path).
// Listed pictures that do not exist are skipped ("Skipping missing file: " on standard output);
// a listed path that is not a regular file (a folder, a pipe, a device) fails the book.
// Every picture (the cover too) must be a picture of the media type its name declares, within
// the image tools' pixel limit, as the image library reads its header (nothing is decoded):
// anything else fails the book.
// Every picture file is stored once: the cover that is also page 1 shares one entry. Entry names
// are the file names, made distinct; names that are not valid text or hold control characters
// get generated names. On error "Convert images to epub: " is logged, nothing is left, and the
// answer is false; a book with no page at all is such an error. `placed`: outFile is a name the
// program chose (see commitResult).
bool imageToEpub(const QStringList &inFiles, const QString &outFile, const TaskControl &control,
                 const QString &cover = {}, QString *placed = nullptr, const QString &title = QStringLiteral("Image Book"),
                 const QString &author = QStringLiteral("Admin"));

// Media type of a picture by its file name's extension.
QString epubMediaType(const QString &fileName);
