#pragma once
// The e-book programs: ebook-meta reads a book's metadata and cover and writes edited metadata
// back; ebook-convert converts a file into the format named by the output's extension.
// Both run through the child-program runner, headless, and block the calling thread.
#include "core/taskcontrol.h"
#include "core/record.h"

#include <QByteArray>
#include <QList>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace books {

// Keys of the metadata mapping, in order.
inline const QStringList META_KEYS = {
    QStringLiteral("title"),     QStringLiteral("author"),      QStringLiteral("publisher"),
    QStringLiteral("language"),  QStringLiteral("published"),   QStringLiteral("identifiers"),
    QStringLiteral("comments"),
};

// Time limits of the programs: a read, a metadata write, a conversion. The child is then stopped
// and the operation fails; quitting or the page's control stops it at once.
inline constexpr int BOOK_READ_TIMEOUT_MS = 120000;
inline constexpr int BOOK_WRITE_TIMEOUT_MS = 300000;
inline constexpr int BOOK_CONVERT_TIMEOUT_MS = 3600000;

// Reads the metadata of a book with ebook-meta and writes its cover picture to `cover` (when
// the book has one and `cover` is not empty). Never fails: the seven keys of META_KEYS, each
// the empty text when nothing was found.
MetaMap getBookMeta(const QString &inPath, const QString &cover = {},
                    const TaskControl &control = TaskControl::none());

// The seven texts from ebook-meta's printed metadata (raw standard output). A field line is
// "<label padded to 20 columns>: <value>"; the value is everything after that first colon, and
// the lines that follow, up to the next field line, belong to it (multi-line comments). The
// author's " [sort name]" suffix is dropped. Undecodable lines are skipped (logged).
MetaMap parseBookMeta(const QByteArray &output);

// Pending edits: tag name to new text, and "cover" to a picture's path, in order.
using Edits = OrderedMap<QString>;

struct Identifier
{
    QString type;
    QString value;
    bool operator==(const Identifier &) const = default;
};

// "isbn:978…, uri:http://x" -> entries split at commas, each at its first colon; blank pieces
// are skipped. nullopt (with a message in *error) when an entry has no type.
std::optional<QList<Identifier>> parseIdentifiers(const QString &text, QString *error = nullptr);

// Options of a metadata write, in the order of the edits: "--authors=" for the author,
// "--identifier=type:value" per identifier plus "--identifier=type:" for every type of
// oldIdentifiers that is no longer there, "--<tag>=" for every other tag. nullopt (with a
// message in *error) when the identifiers cannot be read.
std::optional<QStringList> metaOptions(const Edits &edits, const QString &oldIdentifiers,
                                       QString *error = nullptr);

// Writes the edits into the book. A link is followed: the book it names is edited and the link
// stays. The book is rewritten on a copy beside it that replaces it (keeping its permission bits,
// and its hard links where it has some: see FileEdit) only when ebook-meta succeeded and
// every edited field and the cover read back written, so a failure leaves the book untouched. A
// book or cover that is not a regular file, a cover that is not a picture and a key that is no
// editable field are refused before anything runs. oldIdentifiers: the identifiers text the book
// had, so removed entries are cleared. True on success.
bool setBookMeta(const QString &inFile, const Edits &editMeta, const QString &oldIdentifiers = {},
                 const TaskControl &control = TaskControl::none());

// The percentage that starts a converter line ("34% Running transforms…"), clamped to 0..100;
// nullopt for any other line.
std::optional<int> progressOf(const QString &line);

// Environment of the e-book programs: the program's own with QT_QPA_PLATFORM=offscreen, and,
// for PDF output by the root user, QTWEBENGINE_CHROMIUM_FLAGS with --no-sandbox added.
QProcessEnvironment childEnvironment(bool pdfOutput, bool asRoot);

// Name of a book as one file-name component: separators and characters a file name cannot
// hold become "_", the name is cut to a length every file system takes; "" when nothing but
// blanks or dots is left.
QString safeBookName(const QString &name);

// Converts inPath into outPath (format from its extension) with ebook-convert, reporting the
// converter's percentages through control. The result is written under a temporary name and
// moved to outPath (which must be free, e.g. claimed) only on success; a failure leaves
// nothing. True when the converter exited 0 and wrote the file. With `placed`, outPath is a name
// the program chose and `placed` gets the name the book was placed under (see commitResult).
bool convertBook(const QString &inPath, const QString &outPath,
                 const TaskControl &control = TaskControl::none(), QString *placed = nullptr);

} // namespace books
