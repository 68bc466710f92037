#include "tools/books/books.h"

#include "core/inplace.h"
#include "core/inputs.h"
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
#include <QImage>
#include <QImageReader>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>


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

// Copies the content of from into the existing file to, which the owner may read and write
// whatever from's bits: the e-book program writes into it (the copy takes the book's bits when
// it replaces it).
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
    if (!out.setPermissions(QFile::ReadOwner | QFile::WriteOwner)) {
        *error = out.errorString();
        return false;
    }
    return true;
}

// The picture at path decoded (the format from its content); a null image when it is none.
QImage readPicture(const QString &path)
{
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Whether a language edit took: as the edit's "(changed or as written)" rule, or the same language
// under another code ("de" read back as "deu").
bool sameLanguage(const QString &written, const QString &now)
{
    const QLocale::Language a = QLocale::codeToLanguage(written.trimmed());
    return a != QLocale::AnyLanguage && a == QLocale::codeToLanguage(now.trimmed());
}

// What of the edits did not reach the book, judged by reading it before and after; "" when all did.
QString unwrittenEdits(const Edits &edits, const MetaMap &before, const MetaMap &after, const QString &coverBefore,
                       const QString &coverAfter)
{
    QStringList lost;
    for (const auto &[tag, value] : edits) {
        const QString key = tag.toLower();
        if (key == QLatin1String("cover")) {
            const QByteArray now = fileBytes(coverAfter);
            const QByteArray old = fileBytes(coverBefore);
            const bool took = !readPicture(coverAfter).isNull()
                && (old.isEmpty() || now != old || now == fileBytes(value));
            if (!took)
                lost << key;
            continue;
        }
        const QString now = after.value(key).toString();
        if (!editTook(value, before.value(key).toString(), now)
            && !(key == QLatin1String("language") && sameLanguage(value, now)))
            lost << key;
    }
    return lost.isEmpty() ? QString() : QStringLiteral("not written: ") + lost.join(QStringLiteral(", "));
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
    if (const QString problem = checkInput(inPath); !problem.isEmpty()) {
        qCritical().noquote() << QStringLiteral("Run utility to get book meta: ") + forLog(problem);
        return parseBookMeta({});
    }
    const BookInput input(inPath);
    QByteArray output;
    if (input.path().isEmpty()) {
        qCritical().noquote() << QStringLiteral("Run utility to get book meta: cannot read ") + forLog(inPath);
    } else {
        const QString coverArg = cover.isEmpty() ? cover : absolute(cover);
        ChildRequest request =
            bookRequest(BOOK_META(), {input.path(), QStringLiteral("--get-cover=") + coverArg}, false, control);
        request.timeoutMs = BOOK_READ_TIMEOUT_MS;
        const ChildResult result = runChild(request);
        if (result.end != ChildResult::End::Exited)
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

QString coverProblem(const QString &cover)
{
    if (const QString problem = checkInput(cover); !problem.isEmpty())
        return forLog(problem);
    if (readPicture(cover).isNull())
        return QStringLiteral("the cover is not a picture: ") + forLog(cover);
    return {};
}

bool setBookMeta(const QString &inFile, const Edits &editMeta, const QString &oldIdentifiers,
                 const TaskControl &control)
{
    const auto fail = [](const QString &why) {
        qCritical().noquote() << QStringLiteral("Set book meta: ") + why;
        return false;
    };
    QString error;
    const std::optional<QStringList> options = metaOptions(editMeta, oldIdentifiers, &error);
    if (!options)
        return fail(error);
    for (const auto &[tag, value] : editMeta) {
        const QString key = tag.toLower();
        if (key == QLatin1String("cover")) {
            if (const QString problem = coverProblem(value); !problem.isEmpty())
                return fail(problem);
        } else if (!META_KEYS.contains(key) || key == QLatin1String("published")) {
            return fail(QStringLiteral("not an editable field: ") + forLog(tag));
        }
    }
    if (const QString problem = checkInput(inFile); !problem.isEmpty())
        return fail(forLog(problem));
    // A link is followed: the book it names is edited and the link stays.
    const QString book = realFile(inFile);
    // The edit owns the book from before it is copied until the result is in place.
    FileEdit edit;
    if (QString why; !edit.begin(book, control, &why))
        return fail(QStringLiteral("the file cannot be edited: ") + forLog(why));
    // Written on a copy beside the book, which replaces it only when every edit reads back.
    const QString work = tempPathFor(book);
    if (work.isEmpty())
        return fail(QStringLiteral("cannot make a working copy beside ") + forLog(book));
    // A write that fails here names no reason of its own (a short write is an "Unknown error";
    // ebook-meta prints a traceback and exits 0): the cut copy still stands beside the book, so
    // a write of our own there tells a full disk.
    const auto writeReason = [&book](const QString &otherwise) {
        const QString problem = writeProblem(QFileInfo(book).absolutePath(), forLog(book));
        return problem.isEmpty() ? otherwise : problem;
    };
    QTemporaryDir covers(runTempTemplate(QStringLiteral("covers")));
    if (!covers.isValid())
        error = QStringLiteral("cannot create a temporary folder");
    else if (!copyInto(book, work, &error))
        error = writeReason(error);
    bool ok = error.isEmpty();
    MetaMap before;
    const QString coverBefore = covers.filePath(QStringLiteral("before.jpg"));
    const QString coverAfter = covers.filePath(QStringLiteral("after.jpg"));
    if (ok)
        before = getBookMeta(work, coverBefore, control);
    if (ok) {
        const QStringList arguments = QStringList{work} + *options;
        qInfo().noquote() << QStringLiteral("Set book meta with command: ")
                                 + forLog((QStringList{BOOK_META()} + arguments).join(QLatin1Char(' ')), 2000);
        ChildRequest request = bookRequest(BOOK_META(), arguments, false, control);
        request.discardStdOut = true;
        request.timeoutMs = BOOK_WRITE_TIMEOUT_MS;
        const ChildResult result = runChild(request);
        ok = result.ok();
        if (!ok)
            error = result.end == ChildResult::End::Exited || result.end == ChildResult::End::Crashed
                        ? writeReason(result.describe())
                        : result.describe();
    }
    // ebook-meta exits 0 when it could not write (a damaged book, a MOBI without a cover to
    // replace, a full disk): the copy is read back.
    if (ok) {
        error = unwrittenEdits(editMeta, before, getBookMeta(work, coverAfter, control), coverBefore, coverAfter);
        if (!error.isEmpty())
            error = writeReason(error);
        ok = error.isEmpty();
    }
    if (ok && !edit.replaceWith(work, &error))
        ok = false;
    if (ok)
        return true;
    discardTemp(work);
    return fail(error);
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
    if (const QString problem = checkInput(inPath); !problem.isEmpty()) {
        qCritical().noquote() << QStringLiteral("Convert book that run command: ") + forLog(problem);
        return false;
    }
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
    request.timeoutMs = BOOK_CONVERT_TIMEOUT_MS;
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
