#pragma once
// PDF operations: document information and first-page cover, merging, rendering pages to
// pictures, the page-number splits and the split by bookmarks. qpdf, pdfinfo and pdftoppm run
// through the child runner; outlines, page counts and the information dictionary are read in
// process with libqpdf.
//
// Every operation that makes a result writes it under a hidden temporary name beside the final
// one and moves it into place only on success; a failed or cancelled run leaves nothing. qpdf
// exits 0 after a failed write, so every PDF it writes is synced and its structure checked
// before it takes its final name (pdfCheck.h: every cross-reference section and object stream
// whole, every object in its place, every byte accounted for), with the page tree's stored count
// (the pages it should hold); PDFs made in process go through checked writes. The counts that
// inputs store are used only where the file holds as many objects; the pages are walked
// otherwise. A write that fails fails the run with the system's reason and the result's
// final name ("No space left on device: /out/doc/out_1-3.pdf").
#include "core/runner.h"
#include "core/taskcontrol.h"
#include "core/record.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace pdfs {

// ---- Information and cover ----

// Time limit of the information tool and of the cover renderer (which may go on after
// getPDFCover returned); both are also stopped when the program quits.
inline constexpr int PDFINFO_TIMEOUT_MS = 60000;
inline constexpr int COVER_TIMEOUT_MS = 120000;
// How long the information and cover readers wait for the cover renderer.
inline constexpr int COVER_WAIT_MS = 10000;

// Document information: title, author, creator, producer, date, pages, encrypted, pageSize,
// pdfVersion (all texts, in this order). The fields of the document's information dictionary
// (title to date) and the page count are read with libqpdf, each value on one line (control
// characters become blanks), the date as pdfinfo prints it; encrypted, pageSize and pdfVersion
// come from pdfinfo's own lines, which follow every text of the document in its output. Only
// `title` (the file's stem) when pdfinfo cannot be run or read; nothing when it prints nothing.
// An input that is not a regular file gives nothing (logged, no child runs); a document that
// needs a password gives its title and "encrypted" = "yes (password-protected)" (logged).
// Renders the cover (getPDFCover) otherwise.
MetaMap getPDFMeta(const QString &inPath, const QString &cover, const TaskControl &control = TaskControl::none());

// A date of a document's information dictionary ("D:20240102030405+02'00'") in local time as
// pdfinfo prints it ("Tue Jan  2 01:04:05 2024 UTC"); a text that is not such a date as it is,
// on one line.
QString pdfDateText(const QString &raw);

// Renders the first page to `cover` (JPEG) unless something exists there or the input is not a
// regular file. Waits at most `waitMs` for the renderer; a slower one goes on in the background
// (for at most COVER_TIMEOUT_MS) and its picture is moved into place when it is complete.
void getPDFCover(const QString &inPath, const QString &cover, int waitMs = COVER_WAIT_MS);

// Why no new entry can be made in `folder`, for the log: the system's reason ("Permission
// denied", "Read-only file system", …), or "no free name" when the folder takes entries.
QString whyNoEntry(const QString &folder);

// True when inPath is a regular file that libqpdf opens only with its user password.
bool isPasswordProtected(const QString &inPath);

// Number of pages, read with libqpdf; nothing when the file cannot be opened.
std::optional<int> pageCount(const QString &inPath);

// ---- Page ranges ----

// Strict form of a page-range text handed to qpdf: comma-separated items, each a page
// ("7", "z" for the last page, "r2" for the second-last), or two joined by "-", optionally
// followed by ":odd" or ":even". Page numbers start at 1. Nothing else (no blanks, no "x").
bool isQpdfRange(const QString &text);

// The range text qpdf gets for a file's page-option value: "" (every page) and texts of the
// strict form as they are; the exclusion form "1-z,x<list>" becomes the pages left over, in
// document order (counted with libqpdf). Nothing, with the reason in `error`, when the text is
// of neither form, when an excluded page lies outside the document, or when no page is left.
std::optional<QString> qpdfRangeFor(const QString &inPath, const QString &value, QString *error = nullptr);

// ---- Merge ----

// (input path, page-range value) pairs, in merge order.
using MergeInputs = QList<std::pair<QString, QString>>;

// Joins the chosen pages of the inputs into a new file at outPath (which must not exist) with
// `qpdf --empty --pages … -- out --progress`; progress goes to control. True when qpdf ended
// with exit code 0 and the file was moved into place. With `placed`, outPath is a name the
// program chose and `placed` gets the name the file was placed under (see commitResult).
bool mergePdf(const MergeInputs &inDatas, const QString &outPath, const TaskControl &control,
              QString *placed = nullptr);

// Percentage of a qpdf progress line ("qpdf: <file>: write progress: 37%"), or nothing.
std::optional<int> qpdfProgress(const QString &line);

// ---- Pages to pictures ----

// Renders pages of inPath with pdftoppm into a new folder at outPath (which must not exist).
// option: "outExt" (jpeg or png), "first", "last" (whole numbers), "resolution" (dpi), "prefix"
// (required: the pictures' base name). Progress goes to control. True when pdftoppm ended with
// exit code 0, wrote at least one picture and the folder was moved into place. `placed`: as
// for mergePdf. An input that is not a regular file, or a document that needs a password, fails
// with the reason logged before the renderer runs.
bool pdf2Image(const QString &inPath, const QString &outPath, const OrderedMap<QString> &option,
               const TaskControl &control, QString *placed = nullptr);

// Percentage of a pdftoppm progress line ("<page> <last page> <file>") for the pages first to
// last (last 0 when not given); nothing for other lines. Capped to 0..100.
std::optional<int> renderProgress(const QString &line, int first, int last);

// ---- Splits ----
// Each writes its pieces into a new folder at outPath. outPath must not exist, or be an empty
// folder claimed for the result (it is replaced by the finished folder). An input that is not a
// regular file, or a document that needs a password, fails the run with the reason logged before
// any child program runs; a qpdf run that fails fails it with qpdf's own words logged.

// Pieces of numPerSplit pages each ("out_<pages>.pdf", named by qpdf). numPerSplit >= 1.
bool splitPdfByNum(const QString &inFile, const QString &outPath, qint64 numPerSplit, const TaskControl &control);
// The ranges of a split by page ranges: the comma-separated pieces, blanks around them removed
// and empty ones skipped, each of the strict form of isQpdfRange without commas, every page it
// names within 1..pages and selecting at least one page. Nothing, with the reason in `error`,
// when any piece fails (or there is none).
std::optional<QStringList> splitRanges(const QString &ranges, int pages, QString *error = nullptr);

// One piece per comma-separated range ("out_<range>.pdf"). Every range is checked against the
// document (splitRanges) before anything is written; one bad range, or one failed piece, fails
// the run with the reason logged and leaves nothing. A piece keeps the outline entries that
// point to its pages (those under a dropped entry take its place), and no others.
bool splitPdfByRange(const QString &inFile, const QString &outPath, const QString &ranges, const TaskControl &control);
// One single-page piece per odd (or even) page ("odd-<n>.pdf", named by qpdf).
bool splitPdfByOddEven(const QString &inFile, const QString &outPath, bool odd, const TaskControl &control);

// One outline entry: level (1 at the top), title, 1-based page.
struct OutlineEntry
{
    int level = 1;
    QString title;
    int page = 0;
    bool operator==(const OutlineEntry &) const = default;
};

// The outline of inFile, depth first (an entry, its sub-entries, then its next sibling); entries
// without a title or a page are left out. Each outline item is visited once, so outlines whose
// links point back still end. Throws std::exception when the file is not a regular file or cannot be read.
QList<OutlineEntry> flattenOutline(const QString &inFile);

// File name (without ".pdf") of chapter `index` (from 0; -1 for the pages before the first
// chapter) with the given title: the title cleaned of everything but letters, digits, "_", "-",
// "." and blanks, made unique among `usedNames` (which it extends), and numbered (index + 1, two
// digits at least) when addIndex holds. The whole file name stays within 255 bytes.
QString chapterFileName(const QString &title, int index, bool addIndex, QSet<QString> &usedNames);

// One file per chapter of outline level `level` (the deepest level present when that level is
// absent), in page order (the outline's order among chapters on one page): from the chapter's
// page to the page before the next chapter's. A chapter that starts on the page of the next one
// is joined to it (the piece takes the first one's name; logged), so no piece is empty. Pages
// before the first chapter make a piece of their own ahead of it, "00_Front matter.pdf" ("Front
// matter.pdf" without numbers; logged), so every page is in one piece. True when every piece
// was written; a piece that fails (logged) leaves its pages out and fails the run.
bool splitPdfByToc(const QString &inFile, const QString &outPath, const TaskControl &control, int level = 1,
                   bool addIndex = true);

} // namespace pdfs
