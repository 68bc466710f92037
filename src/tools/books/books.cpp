#include "tools/books/books.h"
#include "core/leftovers.h"

#include "core/runner.h"
#include "core/log.h"
#include "core/output.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <cstdio>

namespace books {

namespace {

// ebook-meta prints "<label padded to this width>: <value>".
constexpr int LABEL_WIDTH = 20;

// Longest book name used as a file name, in UTF-8 bytes: room for the extension, a " - n"
// counter and the hidden temporary prefix within the usual 255-byte limit.
constexpr int MAX_NAME_BYTES = 180;

const QList<std::pair<QString, QString>> &labels()
{
    static const QList<std::pair<QString, QString>> list = {
        {QStringLiteral("title"), QStringLiteral("Title")},
        {QStringLiteral("author"), QStringLiteral("Author(s)")},
        {QStringLiteral("publisher"), QStringLiteral("Publisher")},
        {QStringLiteral("language"), QStringLiteral("Languages")},
        {QStringLiteral("published"), QStringLiteral("Published")},
        {QStringLiteral("identifiers"), QStringLiteral("Identifiers")},
        {QStringLiteral("comments"), QStringLiteral("Comments")},
    };
    return list;
}

struct Field
{
    QString label;
    QString value;
};

// The label and the first value line of a field line; nullopt for any other line. The label
// starts the line and is padded with at least one blank up to the colon at LABEL_WIDTH.
std::optional<Field> fieldLine(const QString &line)
{
    if (line.size() <= LABEL_WIDTH || line.at(LABEL_WIDTH) != QLatin1Char(':')
        || line.at(LABEL_WIDTH - 1) != QLatin1Char(' ') || line.at(0).isSpace())
        return std::nullopt;
    const QString head = line.left(LABEL_WIDTH);
    if (head.contains(QLatin1Char(':')))
        return std::nullopt;
    return Field{head.trimmed(), line.mid(LABEL_WIDTH + 1)};
}

// Strict UTF-8; nullopt for a line with invalid bytes.
std::optional<QString> decodeStrict(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString absolute(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

QString lowerSuffix(const QString &path)
{
    return fileSuffix(QFileInfo(path).fileName()).toLower();
}

// The input as calibre reads it. calibre has no reader for ".kepub" (an EPUB for Kobo
// readers): such a book is handed over as a copy named ".epub" in a temporary folder.
class BookInput
{
public:
    explicit BookInput(const QString &inPath) : path_(absolute(inPath))
    {
        if (lowerSuffix(path_) != QLatin1String(".kepub"))
            return;
        if (!dir.isValid()) {
            path_.clear();
            return;
        }
        const QString copy = dir.filePath(fileStem(QFileInfo(path_).fileName()) + QStringLiteral(".epub"));
        path_ = QFile::copy(path_, copy) ? copy : QString();
    }
    // "" when the copy could not be made.
    const QString &path() const { return path_; }

private:
    QTemporaryDir dir{runTempTemplate(QStringLiteral("book"))};
    QString path_;
};

ChildRequest bookRequest(const QString &program, const QStringList &arguments, bool pdfOutput,
                         const TaskControl &control)
{
    ChildRequest request;
    request.program = program;
    request.arguments = arguments;
    request.control = &control;
    request.environment = childEnvironment(pdfOutput, platform::runningAsRoot());
    return request;
}

// Copies the content of from into the existing file to (same permission bits).
bool copyInto(const QString &from, const QString &to, QString *error)
{
    QFile in(from), out(to);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = in.errorString();
        return false;
    }
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = out.errorString();
        return false;
    }
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 n = in.read(buffer.data(), buffer.size());
        if (n < 0) {
            *error = in.errorString();
            return false;
        }
        if (n == 0)
            break;
        if (out.write(buffer.constData(), n) != n) {
            *error = out.errorString();
            return false;
        }
    }
    if (!out.flush()) {
        *error = out.errorString();
        return false;
    }
    out.close();
    out.setPermissions(in.permissions());
    return true;
}

// True when ebook-meta finds a cover in the book.
bool hasCover(const QString &book, const TaskControl &control)
{
    QTemporaryDir dir(runTempTemplate(QStringLiteral("cover")));
    if (!dir.isValid())
        return false;
    const QString cover = dir.filePath(QStringLiteral("cover.jpg"));
    runChild(bookRequest(BOOK_META(), {book, QStringLiteral("--get-cover=") + cover}, false, control));
    return QFileInfo(cover).size() > 0;
}

} // namespace

// ---------------------------------------------------------------- reading

MetaMap parseBookMeta(const QByteArray &output)
{
    QList<Field> fields;
    for (QByteArray bytes : output.split('\n')) {
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        const std::optional<QString> line = decodeStrict(bytes);
        if (!line) {
            qCritical().noquote() << QStringLiteral("Parse book meta with line: invalid UTF-8 in ")
                                         + forLog(QString::fromUtf8(bytes));
            continue;
        }
        if (std::optional<Field> field = fieldLine(*line))
            fields.append(*field);
        else if (!fields.isEmpty())
            fields.last().value += QLatin1Char('\n') + *line;
    }

    MetaMap meta;
    for (const auto &[key, label] : labels()) {
        QString value;
        for (const Field &field : std::as_const(fields)) {
            if (field.label == label) {
                value = field.value.trimmed();
                break;
            }
        }
        if (key == QLatin1String("author")) {
            static const QRegularExpression sortSuffix(QStringLiteral("\\s*\\[[^\\[\\]]*\\]$"));
            value.remove(sortSuffix);
        }
        meta.insert(key, value);
    }
    return meta;
}

MetaMap getBookMeta(const QString &inPath, const QString &cover, const TaskControl &control)
{
    const BookInput input(inPath);
    QByteArray output;
    if (input.path().isEmpty()) {
        qCritical().noquote() << QStringLiteral("Run utility to get book meta: cannot read ") + forLog(inPath);
    } else {
        const QString coverArg = cover.isEmpty() ? cover : absolute(cover);
        const ChildResult result = runChild(bookRequest(
            BOOK_META(), {input.path(), QStringLiteral("--get-cover=") + coverArg}, false, control));
        if (result.end == ChildResult::End::FailedToStart)
            qCritical().noquote() << QStringLiteral("Run utility to get book meta: ") + result.describe();
        output = result.stdOut;
        // The report of a saved cover follows the metadata; it belongs to no field.
        while (output.endsWith('\n') || output.endsWith('\r'))
            output.chop(1);
        const QByteArray saved = "Cover saved to " + QFile::encodeName(coverArg);
        if (!coverArg.isEmpty() && output.endsWith(saved)
            && (output.size() == saved.size() || output.at(output.size() - saved.size() - 1) == '\n'))
            output.chop(saved.size());
    }
    return parseBookMeta(output);
}

// ---------------------------------------------------------------- writing

std::optional<QList<Identifier>> parseIdentifiers(const QString &text, QString *error)
{
    QList<Identifier> entries;
    for (const QString &piece : text.split(QLatin1Char(','))) {
        const QString entry = piece.trimmed();
        if (entry.isEmpty())
            continue;
        const qsizetype colon = entry.indexOf(QLatin1Char(':'));
        const QString type = colon < 0 ? QString() : entry.left(colon).trimmed();
        if (type.isEmpty()) {
            if (error)
                *error = QStringLiteral("identifier without a type (write it as type:value): ") + entry;
            return std::nullopt;
        }
        entries.append({type, entry.mid(colon + 1).trimmed()});
    }
    return entries;
}

std::optional<QStringList> metaOptions(const Edits &edits, const QString &oldIdentifiers, QString *error)
{
    QStringList options;
    for (const auto &[tag, value] : edits) {
        const QString key = tag.toLower();
        if (key == QLatin1String("author")) {
            options << QStringLiteral("--authors=") + value;
        } else if (key == QLatin1String("identifiers")) {
            const auto entries = parseIdentifiers(value, error);
            if (!entries)
                return std::nullopt;
            // Types the book had and the edit dropped are cleared; old text that cannot be read
            // clears nothing.
            const QList<Identifier> old = parseIdentifiers(oldIdentifiers).value_or(QList<Identifier>());
            QStringList kept;
            for (const Identifier &id : *entries) {
                options << QStringLiteral("--identifier=%1:%2").arg(id.type, id.value);
                kept << id.type.toLower();
            }
            for (const Identifier &id : old) {
                if (!kept.contains(id.type.toLower())) {
                    options << QStringLiteral("--identifier=%1:").arg(id.type);
                    kept << id.type.toLower();
                }
            }
        } else if (key == QLatin1String("cover")) {
            options << QStringLiteral("--cover=") + absolute(value);
        } else {
            options << QStringLiteral("--") + key + QLatin1Char('=') + value;
        }
    }
    return options;
}

bool setBookMeta(const QString &inFile, const Edits &editMeta, const QString &oldIdentifiers,
                 const TaskControl &control)
{
    QString error;
    const std::optional<QStringList> options = metaOptions(editMeta, oldIdentifiers, &error);
    if (!options) {
        qCritical().noquote() << QStringLiteral("Set book meta: ") + error;
        return false;
    }
    const QString book = absolute(inFile);
    // Written on a copy beside the book, which replaces it only when everything went well.
    const QString work = tempPathFor(book);
    if (work.isEmpty()) {
        qCritical().noquote() << QStringLiteral("Set book meta: cannot make a working copy beside ") + forLog(book);
        return false;
    }
    if (!copyInto(book, work, &error)) {
        qCritical().noquote() << QStringLiteral("Set book meta: ") + error;
        discardTemp(work);
        return false;
    }
    const QStringList arguments = QStringList{work} + *options;
    qInfo().noquote() << QStringLiteral("Set book meta with command: ")
                             + forLog((QStringList{BOOK_META()} + arguments).join(QLatin1Char(' ')), 2000);
    ChildRequest request = bookRequest(BOOK_META(), arguments, false, control);
    request.discardStdOut = true;
    const ChildResult result = runChild(request);
    bool ok = result.ok();
    if (!ok)
        qCritical().noquote() << QStringLiteral("Set book meta: ") + result.describe();

    // MOBI and AZW3 books without a cover keep having none: ebook-meta exits 0 all the same.
    const QString ext = lowerSuffix(book);
    if (ok && editMeta.contains(QStringLiteral("cover"))
        && (ext == QLatin1String(".mobi") || ext == QLatin1String(".azw3")) && !hasCover(work, control)) {
        qCritical().noquote() << QStringLiteral(
            "Set book meta: the cover was not written (the book has no cover that could be replaced)");
        ok = false;
    }
    if (ok && std::rename(QFile::encodeName(work).constData(), QFile::encodeName(book).constData()) != 0) {
        qCritical().noquote() << QStringLiteral("Set book meta: cannot replace ") + forLog(book);
        ok = false;
    }
    if (ok)
        keepTemp(work);
    else
        discardTemp(work);
    return ok;
}

// ---------------------------------------------------------------- converting

std::optional<int> progressOf(const QString &line)
{
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,3})% "));
    const QRegularExpressionMatch match = pattern.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    return std::clamp(match.captured(1).toInt(), 0, 100);
}

QProcessEnvironment childEnvironment(bool pdfOutput, bool asRoot)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (pdfOutput && asRoot) {
        // The PDF writer's browser engine refuses to start sandboxed as root.
        const QString name = QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS");
        QString flags = env.value(name);
        if (!flags.split(QLatin1Char(' '), Qt::SkipEmptyParts).contains(QLatin1String("--no-sandbox")))
            flags = (flags.trimmed() + QStringLiteral(" --no-sandbox")).trimmed();
        env.insert(name, flags);
    }
    return env;
}

QString safeBookName(const QString &name)
{
    QString safe;
    for (const QChar c : name) {
        const bool bad = c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control
                         || (WIN && QStringLiteral("<>:\"|?*").contains(c));
        safe += bad ? QLatin1Char('_') : c;
    }
    safe = safe.trimmed();
    while (safe.toUtf8().size() > MAX_NAME_BYTES) {
        safe.chop(1);
        if (!safe.isEmpty() && safe.back().isHighSurrogate())
            safe.chop(1);
    }
    safe = safe.trimmed();
    // calibre takes a name without a stem (".epub", "..epub") for a folder of HTML files.
    if (safe.isEmpty() || std::all_of(safe.cbegin(), safe.cend(), [](QChar c) { return c == QLatin1Char('.'); }))
        return {};
    return safe;
}

bool convertBook(const QString &inPath, const QString &outPath, const TaskControl &control, QString *placed)
{
    const BookInput input(inPath);
    if (input.path().isEmpty()) {
        qCritical().noquote() << QStringLiteral("Convert book that run command: cannot read ") + forLog(inPath);
        return false;
    }
    const QString finalPath = absolute(outPath);
    const QString tmp = tempPathFor(finalPath);
    if (tmp.isEmpty()) {
        qCritical().noquote() << QStringLiteral("Convert book that run command: no temporary file beside ")
                                     + forLog(finalPath);
        return false;
    }
    // The converter creates the file itself, so that its existence afterwards tells.
    QFile::remove(tmp);
    ChildRequest request = bookRequest(BOOK_CONVERT(), {input.path(), tmp},
                                       lowerSuffix(finalPath) == QLatin1String(".pdf"), control);
    request.onStdOutLine = [&control](const QString &line) {
        if (const std::optional<int> percent = progressOf(line))
            control.setProgress(*percent);
    };
    const ChildResult result = runChild(request);
    bool ok = result.ok() && QFileInfo(tmp).isFile();
    if (!ok && result.end != ChildResult::End::Cancelled)
        qCritical().noquote() << QStringLiteral("Convert book that run command: ")
                                     + (result.ok() ? QStringLiteral("no output written") : result.describe());
    QString error;
    if (ok && !commitResult(tmp, finalPath, placed, &error)) {
        qCritical().noquote() << QStringLiteral("Convert book that run command: ") + error;
        ok = false;
    }
    if (!ok)
        discardTemp(tmp);
    return ok;
}

} // namespace books
