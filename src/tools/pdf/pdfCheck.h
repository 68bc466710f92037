#pragma once
// The structure check of a PDF that a child program wrote, and the page count a PDF stores.
//
// qpdf writes a PDF from front to back: its objects, then the cross-reference sections (classic
// tables or cross-reference streams, several when the file is linearized or updated), each
// followed by its trailer, "startxref" and "%%EOF". A write that failed part way loses the tail,
// or (when later writes succeed again) shifts everything after a gap. A file is whole when its
// tail is there and every byte is accounted for: each cross-reference section parses whole (a
// stream's data inflates to exactly its entries), every object listed in use begins at its
// offset with its own number and, read as PDF tokens (strings, names, dictionaries, streams by
// their /Length), ends where the next object or section begins; every object stream inflates
// whole and holds the objects listed in it; /Size covers every object. The page count is the
// page tree's stored /Count, a claim checked against the objects the file holds.
//
// The check reads the file and the streams it decodes as a stream of tokens, piece by piece: it
// holds windows of a fixed size, a bounded stack of open arrays and dictionaries, a few keys of
// the dictionaries it needs, and an entry (16 bytes) for each object in use. Its time follows
// the bytes it reads and decodes.
#include <QString>
#include <QtGlobal>

#include <optional>

namespace pdfs {

struct PdfStructure
{
    // Empty when the file is whole; otherwise what is wrong ("object 9 0 is not where …").
    QString damage;
    // The page tree's stored count (resolved when indirect), and the objects in use.
    qint64 storedPages = -1;
    qint64 objects = 0;
    bool whole() const { return damage.isEmpty(); }
    // The stored count is a claim: a page is an object of its own.
    bool plausible() const { return whole() && storedPages >= 0 && storedPages <= objects; }
};

// Reads the PDF at path whole and checks its structure; its streams decode to whatever they
// hold (a result's object streams are what qpdf wrote).
PdfStructure checkPdfStructure(const QString &path);

// The page count the PDF at path stores, when the file reads whole, is at most maxBytes long,
// its streams decode to at most maxDecoded bytes in all and the count is plausible; nothing
// otherwise (the pages are then walked).
std::optional<int> plausibleStoredPages(const QString &path, qint64 maxBytes, qint64 maxDecoded);

} // namespace pdfs
