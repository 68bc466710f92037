#include "tools/pdf/pdfs.h"
#include "tools/pdf/pdfCheck.h"

// libqpdf's document class shares its name with the qpdf program's location QPDF(): its
// headers come first, and the class is called QpdfDoc here.
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFNameTreeObjectHelper.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFWriter.hh>
#include <qpdf/QUtil.hh>
using QpdfDoc = QPDF;

#include "core/files.h"
#include "core/inputs.h"
#include "core/log.h"
#include "core/output.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/filehandle.h"
#include "platform/platform.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <errno.h>
#include <locale.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace pdfs {

namespace {

// Longest file name the file systems take, in bytes.
constexpr int NAME_MAX_BYTES = 255;

QString absolute(const QString &path)
{
    return QFileInfo(path).absoluteFilePath();
}

// An input must be a regular file (checkInput); throws with the reason otherwise.
QString inputFile(const QString &path)
{
    if (const QString problem = checkInput(path); !problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
    return absolute(path);
}

// libqpdf's answer to a document that cannot be opened without its user password.
bool isPasswordError(const std::exception &e)
{
    const auto *qpdfError = dynamic_cast<const QPDFExc *>(&e);
    return qpdfError && qpdfError->getErrorCode() == qpdf_e_password;
}

QString lockedText(const QString &path)
{
    return forLog(path) + QStringLiteral(" is password-protected");
}

// A document that needs a password; what() names it.
struct LockedError : std::runtime_error
{
    explicit LockedError(const QString &path) : std::runtime_error(lockedText(path).toStdString()) {}
};

QString commandLine(const QString &program, const QStringList &args)
{
    return forLog((QStringList{program} + args).join(QLatin1Char(' ')), 8000);
}

QString exitText(const ChildResult &r)
{
    return r.end == ChildResult::End::Exited ? QString::number(r.exitCode) : r.describe();
}

// Opens a document with libqpdf, quietly.
void openPdf(QpdfDoc &pdf, const QString &path)
{
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(path).constData());
}

// openPdf, with LockedError for a document that needs a password.
void openDocument(QpdfDoc &pdf, const QString &path)
{
    try {
        openPdf(pdf, path);
    } catch (const std::exception &e) {
        if (isPasswordError(e))
            throw LockedError(path);
        throw;
    }
}

// Documents up to this size are counted from memory: libqpdf reading a file seeks before
// almost every read, a system call each, which costs more than the count itself.
constexpr qint64 READ_WHOLE_BYTES = 64 << 20;

// Page count of a document a child program is about to read; throws with the reason when
// libqpdf cannot open it.
int documentPages(const QString &in)
{
    QpdfDoc pdf;
    QFile file(in);
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly) && file.size() <= READ_WHOLE_BYTES)
        bytes = file.readAll();
    if (bytes.isEmpty() || file.error() != QFileDevice::NoError) {
        openDocument(pdf, in);
    } else {
        pdf.setSuppressWarnings(true);
        try {
            pdf.processMemoryFile(QFile::encodeName(in).constData(), bytes.constData(), size_t(bytes.size()));
        } catch (const std::exception &e) {
            if (isPasswordError(e))
                throw LockedError(in);
            throw;
        }
    }
    return int(pdf.getAllPages().size());
}

// Bytes the streams of a document counted by its stored count may decode to: past that (an
// object stream that packs far more than the file), libqpdf's walk, which decodes only the
// objects of the page tree, costs less.
constexpr qint64 COUNT_DECODED_BYTES = 256 << 10;

// The page count stored at the top of the page tree of a document that reads whole (see
// pdfCheck.h), when it is plausible; nothing for other documents.
std::optional<int> storedPages(const QString &path)
{
    return plausibleStoredPages(path, READ_WHOLE_BYTES, COUNT_DECODED_BYTES);
}

// How documentPagesOf counts: the stored count where there is one (libqpdf's walk elsewhere),
// or libqpdf's walk of every page.
enum class Count { Stored, Walked };

// The pages of each document, on `threadCount` threads: nullopt where libqpdf cannot open one
// (left to the child program); throws LockedError for the first that needs a password. Stops
// early (with nullopt for the rest) when control is cancelled.
std::vector<std::optional<int>> documentPagesOf(const QStringList &paths, int threadCount, const TaskControl &control,
                                                Count how)
{
    std::vector<std::optional<int>> pages(paths.size());
    std::vector<char> locked(paths.size(), 0);
    std::atomic<qsizetype> next{0};
    auto work = [&] {
        for (qsizetype i; !control.cancelled() && (i = next++) < paths.size();) {
            try {
                if (how == Count::Stored)
                    pages[i] = storedPages(paths[i]);
                if (!pages[i])
                    pages[i] = documentPages(paths[i]);
            } catch (const LockedError &) {
                locked[i] = 1;
            } catch (...) {
            }
        }
    };
    const qsizetype helpers = std::min<qsizetype>(std::max(threadCount, 1), paths.size()) - 1;
    std::vector<std::thread> threads;
    try {
        for (qsizetype t = 0; t < helpers; ++t)
            threads.emplace_back(work);
    } catch (const std::system_error &) {
        // Fewer threads: this one does the rest.
    }
    work();
    for (std::thread &thread : threads)
        thread.join();
    for (qsizetype i = 0; i < paths.size(); ++i)
        if (locked[i])
            throw LockedError(paths[i]);
    return pages;
}

// Throws when the document cannot be opened without a password; other faults are left to the
// child program that reads it.
void refuseLocked(const QString &in)
{
    try {
        documentPages(in);
    } catch (const LockedError &) {
        throw;
    } catch (const std::exception &) {
    }
}

// Pages that a qpdf range text selects of a document of `pages` pages (every page for ""),
// as qpdf counts them; nothing when qpdf would refuse the text.
std::optional<qint64> rangePages(const QString &range, int pages)
{
    if (range.isEmpty())
        return pages;
    try {
        return qint64(QUtil::parse_numrange(range.toUtf8().constData(), pages).size());
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// A write error of a result; fails the whole run.
struct WriteError : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

// Hands the PDF writer's bytes to a file through the C library's buffer. The first failed
// write is kept (the writer finishes its pipelines in destructors, where nothing may be thrown)
// and the rest dropped.
class FilePipeline : public Pipeline
{
public:
    explicit FilePipeline(FILE *file) : Pipeline("file", nullptr), file(file) {}
    int error() const { return errnum; }
    void write(unsigned char const *data, size_t len) override
    {
        if (errnum == 0 && std::fwrite(data, 1, len, file) != len)
            errnum = errno != 0 ? errno : EIO;
    }
    void finish() override
    {
        if (errnum == 0 && std::fflush(file) != 0)
            errnum = errno != 0 ? errno : EIO;
    }

private:
    FILE *file;
    int errnum = 0;
};

// Writes pdf to a new file at path and syncs it. libqpdf's own file writer says nothing of a
// failed write, so every write is checked; a failure throws WriteError with the system's reason
// and `named`, the name the file is for ("No space left on device: /out/a.pdf").
void writeChecked(QpdfDoc &pdf, const QString &path, const QString &named)
{
    QString reason;
    errno = 0;
    // "x": never over an existing entry.
    FILE *file = std::fopen(QFile::encodeName(path).constData(), "wbx");
    if (!file) {
        reason = platform::errorText(errno);
    } else {
        std::setvbuf(file, nullptr, _IOFBF, size_t(1) << 20);
        FilePipeline target(file);
        try {
            QPDFWriter writer(pdf);
            writer.setOutputPipeline(&target);
            writer.write();
        } catch (...) {
            std::fclose(file);
            throw;
        }
        if (target.error() != 0)
            reason = platform::errorText(target.error());
        else if (!platform::syncFile(fileno(file), &reason) && reason.isEmpty())
            reason = platform::errorText(EIO);
        if (std::fclose(file) != 0 && reason.isEmpty())
            reason = platform::errorText(errno);
    }
    if (!reason.isEmpty())
        throw WriteError((reason + QStringLiteral(": ") + forLog(named)).toStdString());
}

// Throws WriteError for a result of qpdf in `folder`, to be named `named`, that is not what it
// should be (`damage`): with the system's reason when a write of our own there fails too.
[[noreturn]] void throwDamaged(const QString &folder, const QString &named, const QString &damage)
{
    QString reason = writeProblem(folder, forLog(named));
    if (reason.isEmpty())
        reason = QStringLiteral("qpdf wrote a damaged file for %1: %2").arg(forLog(named), damage);
    throw WriteError(reason.toStdString());
}

// A PDF that a child program wrote at `file`, to be named `named`: synced, whole (checkStructure)
// and, with `pages`, holding that many pages. qpdf 11.3 exits 0 after a failed write and leaves
// a cut file: a damaged one is explained by a write of our own beside it, which finds the
// system's reason. Answers the page count; throws WriteError otherwise.
qint64 checkWritten(const QString &file, const QString &named, std::optional<qint64> pages = std::nullopt)
{
    int errnum = 0;
    const platform::FileHandle handle = platform::openForReading(file, &errnum);
    if (!handle.isValid() || !platform::syncHandle(handle, &errnum))
        throw WriteError((platform::errorText(errnum) + QStringLiteral(": ") + forLog(named)).toStdString());
    const PdfStructure structure = checkPdfStructure(file);
    const qint64 count = structure.storedPages;
    QString damage = forLog(structure.damage);
    if (structure.whole() && !structure.plausible())
        damage = QStringLiteral("the page tree claims %1 pages, the file holds %2 objects").arg(count).arg(structure.objects);
    else if (structure.whole() && pages && count != *pages)
        damage = QStringLiteral("%1 pages instead of %2").arg(count).arg(*pages);
    if (damage.isEmpty())
        return count;
    throwDamaged(QFileInfo(file).absolutePath(), named, damage);
}

} // namespace

QString whyNoEntry(const QString &folder)
{
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) == 0)
        return QStringLiteral("no free name");
    return QString::fromLocal8Bit(::strerror(errno));
}

namespace {

// The work folder of a split, or an exception.
void requireFolder(const WorkFolder &work, const QString &outPath)
{
    if (work.path().isEmpty())
        throw std::runtime_error(QStringLiteral("Cannot make a folder beside %1: %2")
                                     .arg(forLog(outPath), whyNoEntry(QFileInfo(outPath).absolutePath()))
                                     .toStdString());
}

// The pieces of a split in its work folder, checked before the folder takes its final name
// (checkWritten, each named as it will be in outPath): `files` pieces of `pages` pages in all.
void checkPieces(const WorkFolder &work, const QString &outPath, int files, int pages)
{
    const QStringList names = QDir(work.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    qint64 total = 0;
    for (const QString &name : names)
        total += checkWritten(work.filePath(name), QDir(outPath).filePath(name));
    if (names.size() != files || total != pages)
        throwDamaged(work.path(), outPath,
                     QStringLiteral("%1 files of %2 pages instead of %3 of %4").arg(names.size()).arg(total).arg(files).arg(pages));
}

// Drops the outline entries of the piece at `file` (to be named `named`) that point to no page
// of it (qpdf keeps the whole outline of the document it takes pages from); rewritten through
// writeChecked when it had such entries.
void keepLiveOutline(const QString &file, const QString &named);

} // namespace

// ---------------------------------------------------------------------------------------------
// Information and cover

bool isPasswordProtected(const QString &inPath)
{
    if (!checkInput(inPath).isEmpty())
        return false;
    try {
        refuseLocked(inPath);
        return false;
    } catch (const LockedError &) {
        return true;
    }
}

std::optional<int> pageCount(const QString &inPath)
{
    try {
        if (const QString problem = checkInput(inPath); !problem.isEmpty())
            throw std::runtime_error(problem.toStdString());
        return documentPages(inPath);
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Count pdf pages: ") + forLog(QString::fromUtf8(e.what()));
        return std::nullopt;
    }
}

namespace {

// A text of the document shown on one line: control characters (line breaks among them) become
// blanks, blanks around it go.
QString oneLine(QString text)
{
    for (QChar &c : text)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = QLatin1Char(' ');
    return text.trimmed();
}

// getPDFCover for an input already checked.
void renderCover(const QString &inPath, const QString &cover, int waitMs);

// What libqpdf reads of a document for its information rows.
struct DocInfo
{
    int pages = 0;
    QString title, author, creator, producer, date;
};

// Throws LockedError for a document that needs a password, std::exception when it cannot be read.
DocInfo readDocInfo(const QString &inPath)
{
    QpdfDoc pdf;
    openDocument(pdf, inPath);
    DocInfo doc;
    doc.pages = int(pdf.getAllPages().size());
    QPDFObjectHandle info = pdf.getTrailer().getKey("/Info");
    auto text = [&info](const char *key) {
        QPDFObjectHandle value = info.isDictionary() ? info.getKey(key) : QPDFObjectHandle::newNull();
        return value.isString() ? QString::fromStdString(value.getUTF8Value()) : QString();
    };
    doc.title = oneLine(text("/Title"));
    doc.author = oneLine(text("/Author"));
    doc.creator = oneLine(text("/Creator"));
    doc.producer = oneLine(text("/Producer"));
    doc.date = pdfDateText(text("/CreationDate"));
    return doc;
}

} // namespace

QString pdfDateText(const QString &raw)
{
    static const QRegularExpression pattern(QStringLiteral(
        "\\A(?:D:)?([0-9]{4})([0-9]{2})?([0-9]{2})?([0-9]{2})?([0-9]{2})?([0-9]{2})?"
        "(?:([Zz+-])(?:([0-9]{2})'?(?:([0-9]{2})'?)?)?)?\\z"));
    const QRegularExpressionMatch m = pattern.match(raw.trimmed());
    if (!m.hasMatch())
        return oneLine(raw);
    auto part = [&m](int group, int fallback) {
        return m.captured(group).isEmpty() ? fallback : m.captured(group).toInt();
    };
    const QDate date(part(1, 0), part(2, 1), part(3, 1));
    const QTime time(part(4, 0), part(5, 0), part(6, 0));
    if (!date.isValid() || !time.isValid())
        return oneLine(raw);
    qint64 seconds = QDateTime(date, time, Qt::UTC).toSecsSinceEpoch();
    const qint64 offset = (part(8, 0) * 60 + part(9, 0)) * 60;
    if (m.captured(7) == QLatin1String("+"))
        seconds -= offset;
    else if (m.captured(7) == QLatin1String("-"))
        seconds += offset;
    const time_t when = time_t(seconds);
    struct tm local = {};
    if (!localtime_r(&when, &local))
        return oneLine(raw);
    // pdfinfo's form: the C locale's date and time, then the zone's name.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    char buffer[128];
    const size_t size = strftime_l(buffer, sizeof buffer, "%c %Z", &local, cLocale);
    return size > 0 ? QString::fromLocal8Bit(buffer, qsizetype(size)) : oneLine(raw);
}

MetaMap getPDFMeta(const QString &inPath, const QString &cover, const TaskControl &control)
{
    MetaMap meta;
    if (const QString problem = checkInput(inPath); !problem.isEmpty()) {
        qCritical().noquote() << QStringLiteral("Get pdf meta data: ") + problem;
        return meta;
    }
    std::optional<DocInfo> doc;
    try {
        doc = readDocInfo(inPath);
    } catch (const LockedError &e) {
        // Neither pdfinfo nor the renderer opens it without the password.
        qCritical().noquote() << QStringLiteral("Get pdf meta data: ") + QString::fromUtf8(e.what());
        meta.insert(QStringLiteral("title"), pathStem(inPath));
        meta.insert(QStringLiteral("encrypted"), QStringLiteral("yes (password-protected)"));
        return meta;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Read pdf information: ") + forLog(QString::fromUtf8(e.what()));
    }

    QList<QByteArray> lines;
    ChildRequest request;
    request.program = PDFINFO();
    request.arguments = {absolute(inPath)};
    request.timeoutMs = PDFINFO_TIMEOUT_MS;
    request.control = &control;
    const ChildResult result = runChild(request);
    if (result.end == ChildResult::End::FailedToStart || result.end == ChildResult::End::TimedOut
        || result.end == ChildResult::End::Cancelled) {
        qCritical().noquote() << QStringLiteral("Get pdf meta data: ") + result.describe();
        meta.insert(QStringLiteral("title"), pathStem(inPath));
        if (result.end == ChildResult::End::Cancelled)
            return meta;
    } else if (!result.stdOut.isEmpty()) {
        for (QByteArray line : result.stdOut.split('\n'))
            lines << line;
        if (lines.last().isEmpty())
            lines.removeLast();
    }

    if (!lines.isEmpty()) {
        // pdfinfo prints the document's own texts first, with their line breaks; its own facts
        // follow them. The last line that begins with a label is therefore pdfinfo's, decoded
        // strictly; undecodable lines are logged and passed over by every search.
        auto search = [&lines](const QString &label) {
            for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
                QStringDecoder decode(QStringDecoder::System);
                const QString line = decode(*it);
                if (decode.hasError()) {
                    qCritical().noquote() << QStringLiteral("Parse pdf meta with line: ")
                                                 + QStringLiteral("undecodable bytes in ") + forLog(QString::fromLatin1(*it));
                    continue;
                }
                if (line.startsWith(label))
                    return line.mid(label.size()).trimmed();
            }
            return QString();
        };
        const DocInfo known = doc.value_or(DocInfo{});
        meta.insert(QStringLiteral("title"), known.title.isEmpty() ? pathStem(inPath) : known.title);
        meta.insert(QStringLiteral("author"), known.author);
        meta.insert(QStringLiteral("creator"), known.creator);
        meta.insert(QStringLiteral("producer"), known.producer);
        meta.insert(QStringLiteral("date"), known.date);
        meta.insert(QStringLiteral("pages"), doc ? QString::number(doc->pages) : QString());
        meta.insert(QStringLiteral("encrypted"), search(QStringLiteral("Encrypted:")));
        meta.insert(QStringLiteral("pageSize"), search(QStringLiteral("Page size:")));
        meta.insert(QStringLiteral("pdfVersion"), search(QStringLiteral("PDF version:")));
    }

    renderCover(inPath, cover, COVER_WAIT_MS);
    return meta;
}

void getPDFCover(const QString &inPath, const QString &cover, int waitMs)
{
    if (QFileInfo::exists(cover) || QFileInfo(cover).isSymLink())
        return;
    if (const QString problem = checkInput(inPath); !problem.isEmpty()) {
        qCritical().noquote() << QStringLiteral("Get pdf cover: ") + problem;
        return;
    }
    renderCover(inPath, cover, waitMs);
}

namespace {

void renderCover(const QString &inPath, const QString &cover, int waitMs)
{
    if (QFileInfo::exists(cover) || QFileInfo(cover).isSymLink())
        return;
    // The renderer writes under a hidden name; a complete picture is moved to `cover`.
    const QString tmp = tempPathFor(cover);
    if (tmp.isEmpty()) {
        qCritical().noquote() << QStringLiteral("Get pdf cover: cannot write beside ") + forLog(cover);
        return;
    }
    const QString suffix = fileSuffix(QFileInfo(tmp).fileName());
    const QString root = tmp.left(tmp.size() - suffix.size());
    const QString produced = root + QStringLiteral(".jpg");

    struct Wait
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        QString startError;
    };
    auto wait = std::make_shared<Wait>();
    ChildRequest request;
    request.program = PDFTOPPM();
    request.arguments = {QStringLiteral("-singlefile"), QStringLiteral("-jpeg"), QStringLiteral("-cropbox"),
                         absolute(inPath), root};
    request.timeoutMs = COVER_TIMEOUT_MS;
    // A slow renderer is left to finish on its own thread, which owns only copies.
    std::thread([wait, request, tmp, produced, cover] {
        QString startError;
        try {
            const ChildResult r = runChild(request);
            if (r.end == ChildResult::End::FailedToStart)
                startError = r.startError;
            // Quitting: the exit step removes the unfinished picture; nothing else is touched.
            if (!TaskControl::quitting()) {
                const bool drawn = r.ok() && QFileInfo(produced).size() > 0;
                if (produced != tmp)
                    discardTemp(tmp);
                if (!drawn || !commitFile(produced, cover))
                    discardTemp(produced);
            }
        } catch (...) {
            discardTemp(tmp);
            discardTemp(produced);
        }
        std::lock_guard guard(wait->lock);
        wait->finished = true;
        wait->startError = startError;
        wait->done.notify_all();
    }).detach();

    std::unique_lock guard(wait->lock);
    if (!wait->done.wait_for(guard, std::chrono::milliseconds(waitMs), [&] { return wait->finished; })) {
        qCritical().noquote() << QStringLiteral("Get pdf cover: the renderer did not finish within %1 seconds")
                                     .arg(waitMs / 1000.0);
        return;
    }
    if (!wait->startError.isEmpty())
        qCritical().noquote() << QStringLiteral("Get pdf cover: ") + wait->startError;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Page ranges

namespace {

// One page of a qpdf range: a number from 1, "z" (the last page) or "r<n>" (n-th from the end).
const QString PAGE_PATTERN = QStringLiteral("(?:[1-9][0-9]*|z|r[1-9][0-9]*)");

} // namespace

bool isQpdfRange(const QString &text)
{
    static const QString item = QStringLiteral("%1(?:-%1)?(?::(?:odd|even))?").arg(PAGE_PATTERN);
    static const QRegularExpression pattern(QStringLiteral("\\A%1(?:,%1)*\\z").arg(item));
    return pattern.match(text).hasMatch();
}

std::optional<QString> qpdfRangeFor(const QString &inPath, const QString &value, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<QString> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    static const QString exclude = QStringLiteral("1-z,");
    if (value.isEmpty() || (!value.startsWith(exclude) && isQpdfRange(value)))
        return value;
    if (!value.startsWith(exclude))
        return fail(QStringLiteral("Invalid page range: %1").arg(forLog(value)));

    // Exclusion: "1-z,x2,x5-7" keeps every page but 2 and 5 to 7.
    static const QRegularExpression excluded(QStringLiteral("\\Ax([0-9]+)(?:-([0-9]+))?\\z"));
    const QStringList items = value.mid(exclude.size()).split(QLatin1Char(','));
    const std::optional<int> count = pageCount(inPath);
    if (!count)
        return fail(QStringLiteral("Cannot count the pages of %1").arg(forLog(inPath)));
    QList<bool> keep(*count, true);
    for (const QString &piece : items) {
        const QRegularExpressionMatch m = excluded.match(piece);
        if (!m.hasMatch())
            return fail(QStringLiteral("Invalid page range: %1").arg(forLog(value)));
        bool okFrom = false, okTo = true;
        qint64 from = m.captured(1).toLongLong(&okFrom);
        qint64 to = m.hasCaptured(2) ? m.captured(2).toLongLong(&okTo) : from;
        if (!okFrom || !okTo || from < 1 || to < 1 || from > *count || to > *count)
            return fail(QStringLiteral("Excluded pages %1 outside the document's %2 pages").arg(piece.mid(1)).arg(*count));
        if (from > to)
            std::swap(from, to);
        for (qint64 p = from; p <= to; ++p)
            keep[p - 1] = false;
    }
    QStringList runs;
    for (int p = 0; p < *count; ++p) {
        if (!keep[p])
            continue;
        int end = p;
        while (end + 1 < *count && keep[end + 1])
            ++end;
        runs << (end == p ? QString::number(p + 1) : QStringLiteral("%1-%2").arg(p + 1).arg(end + 1));
        p = end;
    }
    if (runs.isEmpty())
        return fail(QStringLiteral("Every page is excluded"));
    return runs.join(QLatin1Char(','));
}

// ---------------------------------------------------------------------------------------------
// Merge

std::optional<int> qpdfProgress(const QString &line)
{
    static const QRegularExpression pattern(QStringLiteral("\\Aqpdf: .*: write progress: ([0-9]{1,9})%\\z"));
    const QRegularExpressionMatch m = pattern.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    return m.captured(1).toInt();
}

bool mergePdf(const MergeInputs &inDatas, const QString &outPath, const TaskControl &control, QString *placed)
{
    QString tmp;
    try {
        QStringList args{QStringLiteral("--empty"), QStringLiteral("--pages")};
        QStringList ins, ranges;
        for (const auto &[path, range] : inDatas) {
            const QString in = inputFile(path);
            QString error;
            const std::optional<QString> pages = qpdfRangeFor(in, range, &error);
            if (!pages)
                throw std::runtime_error(error.toStdString());
            args << in << *pages;
            ins << in;
            ranges << *pages;
        }
        tmp = tempPathFor(outPath);
        if (tmp.isEmpty())
            throw std::runtime_error(QStringLiteral("Cannot write beside %1").arg(outPath).toStdString());
        args << QStringLiteral("--") << tmp << QStringLiteral("--progress");
        qInfo().noquote() << QStringLiteral("Merge pdf command: ") + commandLine(QPDF(), args);

        ChildRequest request;
        request.program = QPDF();
        request.arguments = args;
        request.control = &control;
        request.onStdOutLine = [&control](const QString &line) {
            try {
                if (const std::optional<int> percent = qpdfProgress(line))
                    control.setProgress(*percent);
            } catch (const std::exception &e) {
                qCritical().noquote() << QStringLiteral("Read output when merging pdf: ") + QString::fromUtf8(e.what());
            }
        };
        // The pages the result must hold, counted while qpdf runs (nothing in the count decides
        // whether it runs: a document it cannot open fails it) from the counts the inputs store;
        // unknown when qpdf is left to refuse a range. Two threads finish long before qpdf and
        // leave it the other cores.
        auto expectedPages = [&ins, &ranges](const std::vector<std::optional<int>> &counts) {
            std::optional<qint64> sum = 0;
            for (qsizetype i = 0; i < ins.size() && sum; ++i) {
                const std::optional<qint64> selected = counts[i] ? rangePages(ranges[i], *counts[i]) : std::nullopt;
                sum = selected ? std::optional<qint64>(*sum + *selected) : std::nullopt;
            }
            return sum;
        };
        std::future<std::vector<std::optional<int>>> counting;
        try {
            counting = std::async(std::launch::async,
                                  [&ins, &control] { return documentPagesOf(ins, 2, control, Count::Stored); });
        } catch (const std::system_error &) {
            // No thread: counted after qpdf.
        }
        const ChildResult result = runChild(request);
        const std::vector<std::optional<int>> counts =
            counting.valid() ? counting.get() : documentPagesOf(ins, 1, control, Count::Stored);
        if (!result.ok() || QFileInfo(tmp).size() <= 0) {
            qCritical().noquote() << QStringLiteral("Mege pdf: ") + result.describe();
            discardTemp(tmp);
            return false;
        }
        const qint64 written = checkWritten(tmp, outPath);
        if (std::optional<qint64> expected = expectedPages(counts); expected && written != *expected) {
            // A stored count may be wrong where qpdf walks the pages: counted again as qpdf does.
            expected = expectedPages(documentPagesOf(ins, 2, control, Count::Walked));
            if (expected && written != *expected)
                throwDamaged(QFileInfo(tmp).absolutePath(), outPath,
                             QStringLiteral("%1 pages instead of %2").arg(written).arg(*expected));
        }
        QString error;
        if (!commitResult(tmp, outPath, placed, &error))
            throw std::runtime_error(error.toStdString());
        return true;
    } catch (const std::exception &e) {
        qCritical().noquote() << QStringLiteral("Mege pdf: ") + QString::fromUtf8(e.what());
        if (!tmp.isEmpty())
            discardTemp(tmp);
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Pages to pictures

std::optional<int> renderProgress(const QString &line, int first, int last)
{
    static const QRegularExpression pattern(QStringLiteral("\\A([0-9]{1,9}) ([0-9]{1,9}) "));
    const QRegularExpressionMatch m = pattern.match(line);
    if (!m.hasMatch())
        return std::nullopt;
    const int page = m.captured(1).toInt();
    int span = last - first + 1;
    // No last page asked (or a span of none, as "-l 0" asks for every page): the renderer's own
    // last page.
    if (last <= 0 || span <= 0)
        span = m.captured(2).toInt() - first + 1;
    if (span <= 0)
        return 100;
    const double percent = (double(page - first + 1) / span) * 100;
    return std::clamp(int(percent), 0, 100);
}

bool pdf2Image(const QString &inPath, const QString &outPath, const OrderedMap<QString> &option,
               const TaskControl &control, QString *placed)
{
    try {
        static const QRegularExpression whole(QStringLiteral("\\A[0-9]{1,9}\\z"));
        static const QRegularExpression decimal(QStringLiteral("\\A[0-9]{1,6}(?:\\.[0-9]{1,6})?\\z"));
        QStringList args;
        if (option.contains(QStringLiteral("outExt"))) {
            const QString ext = option.value(QStringLiteral("outExt"));
            if (ext != QLatin1String("jpeg") && ext != QLatin1String("png"))
                throw std::runtime_error(QStringLiteral("Unknown picture format: %1").arg(forLog(ext)).toStdString());
            args << QLatin1Char('-') + ext;
        }
        int first = 1, last = 0;
        for (const auto &[key, flag, number] : {std::tuple{"first", "-f", &first}, std::tuple{"last", "-l", &last}}) {
            if (!option.contains(QLatin1String(key)))
                continue;
            const QString text = option.value(QLatin1String(key));
            if (!whole.match(text).hasMatch())
                throw std::runtime_error(QStringLiteral("invalid literal for int() with base 10: %1").arg(pyRepr(text)).toStdString());
            *number = text.toInt();
            args << QLatin1String(flag) << text;
        }
        if (option.contains(QStringLiteral("resolution"))) {
            const QString text = option.value(QStringLiteral("resolution"));
            if (!decimal.match(text).hasMatch())
                throw std::runtime_error(QStringLiteral("Invalid resolution: %1").arg(pyRepr(text)).toStdString());
            args << QStringLiteral("-r") << text;
        }
        const QString prefix = option.value(QStringLiteral("prefix"));
        if (prefix.isEmpty() || prefix.contains(QLatin1Char('/')) || prefix.startsWith(QLatin1Char('.')))
            throw std::runtime_error(QStringLiteral("Invalid picture name: %1").arg(pyRepr(prefix)).toStdString());
        const QString in = inputFile(inPath);
        refuseLocked(in);

        WorkFolder work(outPath);
        requireFolder(work, outPath);
        args << QStringLiteral("-progress") << in << work.filePath(prefix);

        ChildRequest request;
        request.program = PDFTOPPM();
        request.arguments = args;
        request.control = &control;
        request.onStdErrLine = [&control, first, last](const QString &line) {
            if (const std::optional<int> percent = renderProgress(line, first, last))
                control.setProgress(*percent);
        };
        const ChildResult result = runChild(request);
        if (result.end == ChildResult::End::FailedToStart)
            throw std::runtime_error(result.startError.toStdString());
        qInfo().noquote() << QStringLiteral("Convert pdf to image return code: ") + exitText(result);
        if (!result.ok()) {
            // The renderer names no reason for a failed write (PNG: "libpng error: Write Error"
            // and a crash); its cut pictures still stand in the work folder, so a write of our
            // own there tells.
            if (result.end == ChildResult::End::Exited || result.end == ChildResult::End::Crashed)
                if (const QString problem = writeProblem(work.path(), forLog(outPath)); !problem.isEmpty())
                    throw std::runtime_error(problem.toStdString());
            return false;
        }
        if (isDirEmpty(work.path())) {
            qCritical().noquote() << QStringLiteral("Convert PDF to image: no picture was written");
            return false;
        }
        return work.commit(outPath, placed);
    } catch (const std::exception &e) {
        qCritical().noquote() << QStringLiteral("Convert PDF to image: ") + QString::fromUtf8(e.what());
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Page-number splits

namespace {

// Runs qpdf for a split with the work folder as working directory: qpdf replaces "%d" anywhere
// in a --split-pages output path, so the output is a fixed name of ours inside that folder.
ChildResult runSplit(const QStringList &args, const WorkFolder &work, const TaskControl &control)
{
    ChildRequest request;
    request.program = QPDF();
    request.arguments = args;
    request.workingDirectory = work.path();
    request.control = &control;
    return runChild(request);
}

} // namespace

bool splitPdfByNum(const QString &inFile, const QString &outPath, qint64 numPerSplit, const TaskControl &control)
{
    try {
        if (numPerSplit < 1)
            throw std::runtime_error(QStringLiteral("pages per piece must be at least 1, not %1").arg(numPerSplit).toStdString());
        const QString in = inputFile(inFile);
        const int pages = documentPages(in);
        WorkFolder work(outPath);
        requireFolder(work, outPath);
        const QStringList args{in, QStringLiteral("--split-pages=%1").arg(numPerSplit), QStringLiteral("out_%d.pdf")};
        qInfo().noquote() << QStringLiteral("Split pdf by number command: ") + commandLine(QPDF(), args);
        const ChildResult result = runSplit(args, work, control);
        if (result.end == ChildResult::End::FailedToStart)
            throw std::runtime_error(result.startError.toStdString());
        qInfo().noquote() << QStringLiteral("Split PDF by number return code: ") + exitText(result);
        if (!result.ok())
            throw std::runtime_error(result.describe().toStdString());
        if (isDirEmpty(work.path()))
            return false;
        // qpdf wrote something, so the document has pages.
        checkPieces(work, outPath, int((pages - 1) / numPerSplit + 1), pages);
        return work.commit(outPath);
    } catch (const std::exception &e) {
        qCritical().noquote() << QStringLiteral("Split PDF by number: ") + QString::fromUtf8(e.what());
        return false;
    }
}

std::optional<QStringList> splitRanges(const QString &ranges, int pages, QString *error)
{
    auto fail = [error](const QString &why) -> std::optional<QStringList> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    // One item: a page, or two joined by "-", optionally ":odd" or ":even".
    static const QRegularExpression item(
        QStringLiteral("\\A(%1)(?:-(%1))?(?::(odd|even))?\\z").arg(PAGE_PATTERN));
    // Page number of one end, or 0 outside 1..pages.
    auto pageOf = [pages](const QString &text) -> qint64 {
        bool ok = true;
        qint64 n = 0;
        if (text == QLatin1String("z"))
            n = pages;
        else if (text.startsWith(QLatin1Char('r')))
            n = pages + 1 - text.mid(1).toLongLong(&ok);
        else
            n = text.toLongLong(&ok);
        return ok && n >= 1 && n <= pages ? n : 0;
    };
    QStringList pieces;
    for (const QString &raw : ranges.split(QLatin1Char(','))) {
        const QString piece = raw.trimmed();
        if (piece.isEmpty())
            continue;
        const QRegularExpressionMatch m = item.match(piece);
        if (!m.hasMatch())
            return fail(QStringLiteral("invalid page range ") + pyRepr(forLog(piece)));
        for (const QString &end : {m.captured(1), m.captured(2)}) {
            if (!end.isEmpty() && pageOf(end) == 0)
                return fail(QStringLiteral("page range %1: page %2 is outside the document's %3 pages")
                                .arg(pyRepr(forLog(piece)), forLog(end, 20))
                                .arg(pages));
        }
        // ":even" of a single page selects nothing (the positions within the range count).
        const qint64 from = pageOf(m.captured(1));
        const qint64 to = m.captured(2).isEmpty() ? from : pageOf(m.captured(2));
        if (m.captured(3) == QLatin1String("even") && from == to)
            return fail(QStringLiteral("page range %1 selects no page").arg(pyRepr(forLog(piece))));
        pieces << piece;
    }
    if (pieces.isEmpty())
        return fail(QStringLiteral("no page range given"));
    return pieces;
}

bool splitPdfByRange(const QString &inFile, const QString &outPath, const QString &ranges, const TaskControl &control)
{
    try {
        const QString in = inputFile(inFile);
        QString error;
        const int pages = documentPages(in);
        const std::optional<QStringList> pieces = splitRanges(ranges, pages, &error);
        if (!pieces)
            throw std::runtime_error(error.toStdString());
        WorkFolder work(outPath);
        requireFolder(work, outPath);
        for (const QString &piece : *pieces) {
            if (control.cancelled())
                return false;
            const QString out = work.filePath(QStringLiteral("out_%1.pdf").arg(piece));
            const QStringList args{in, QStringLiteral("--pages"), QStringLiteral("."), piece, QStringLiteral("--"), out};
            const ChildResult result = runSplit(args, work, control);
            if (result.end == ChildResult::End::FailedToStart)
                throw std::runtime_error(result.startError.toStdString());
            qInfo().noquote() << QStringLiteral("Split PDF by range return code: ") + exitText(result);
            if (!result.ok())
                throw std::runtime_error(QStringLiteral("page range %1: %2").arg(pyRepr(forLog(piece)), result.describe()).toStdString());
            const QString named = QDir(outPath).filePath(QFileInfo(out).fileName());
            checkWritten(out, named, rangePages(piece, pages));
            keepLiveOutline(out, named);
        }
        return !control.cancelled() && work.commit(outPath);
    } catch (const std::exception &e) {
        qCritical().noquote() << QStringLiteral("Split PDF by range: ") + QString::fromUtf8(e.what());
        return false;
    }
}

bool splitPdfByOddEven(const QString &inFile, const QString &outPath, bool odd, const TaskControl &control)
{
    const QString kind = odd ? QStringLiteral("odd") : QStringLiteral("even");
    try {
        const QString in = inputFile(inFile);
        const int pages = documentPages(in);
        WorkFolder work(outPath);
        requireFolder(work, outPath);
        const QStringList args{in,
                               QStringLiteral("--pages"),
                               QStringLiteral("."),
                               QStringLiteral("1-z:") + kind,
                               QStringLiteral("--"),
                               QStringLiteral("--split-pages"),
                               kind + QStringLiteral(".pdf")};
        qInfo().noquote() << QStringLiteral("Split pdf by %1 command: ").arg(kind) + commandLine(QPDF(), args);
        const ChildResult result = runSplit(args, work, control);
        if (result.end == ChildResult::End::FailedToStart)
            throw std::runtime_error(result.startError.toStdString());
        qInfo().noquote() << QStringLiteral("Split PDF by %1 return code: ").arg(kind) + exitText(result);
        if (!result.ok())
            throw std::runtime_error(result.describe().toStdString());
        if (isDirEmpty(work.path()))
            return false;
        const int selected = odd ? (pages + 1) / 2 : pages / 2;
        checkPieces(work, outPath, selected, selected);
        return work.commit(outPath);
    } catch (const std::exception &e) {
        qCritical().noquote() << QStringLiteral("Split PDF by %1: ").arg(kind) + QString::fromUtf8(e.what());
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Split by bookmarks

namespace {

// Destination of an outline item or link: an array whose first element is the page, a name or
// text naming such an array, or a dictionary holding it under /D. Null when unknown.
QPDFObjectHandle resolveDest(QpdfDoc &pdf, QPDFObjectHandle dest, int depth = 0)
{
    if (depth > 8 || dest.isNull())
        return QPDFObjectHandle::newNull();
    if (dest.isArray())
        return dest;
    if (dest.isDictionary())
        return resolveDest(pdf, dest.getKey("/D"), depth + 1);
    QPDFObjectHandle root = pdf.getRoot();
    if (dest.isName()) {
        QPDFObjectHandle dests = root.getKey("/Dests");
        if (dests.isDictionary())
            return resolveDest(pdf, dests.getKey(dest.getName()), depth + 1);
    } else if (dest.isString()) {
        QPDFObjectHandle names = root.getKey("/Names");
        QPDFObjectHandle tree = names.isDictionary() ? names.getKey("/Dests") : QPDFObjectHandle::newNull();
        if (tree.isDictionary()) {
            QPDFNameTreeObjectHelper helper(tree, pdf, false);
            QPDFObjectHandle found;
            if (helper.findObject(dest.getUTF8Value(), found))
                return resolveDest(pdf, found, depth + 1);
        }
    }
    return QPDFObjectHandle::newNull();
}

// 0-based page index of an outline item, or -1.
int itemPage(QpdfDoc &pdf, QPDFObjectHandle item, const std::map<QPDFObjGen, int> &pageIndex)
{
    QPDFObjectHandle dest = item.getKey("/Dest");
    if (dest.isNull()) {
        QPDFObjectHandle action = item.getKey("/A");
        if (action.isDictionary() && action.getKey("/S").isNameAndEquals("/GoTo"))
            dest = action.getKey("/D");
    }
    dest = resolveDest(pdf, dest);
    if (!dest.isArray() || dest.getArrayNItems() < 1)
        return -1;
    const QPDFObjectHandle page = dest.getArrayItem(0);
    if (!page.isIndirect())
        return -1;
    const auto it = pageIndex.find(page.getObjGen());
    return it == pageIndex.end() ? -1 : it->second;
}

// The first item of the outline, or null when the document has none.
QPDFObjectHandle firstOutlineItem(QpdfDoc &pdf)
{
    QPDFObjectHandle outlines = pdf.getRoot().getKey("/Outlines");
    if (!outlines.isDictionary())
        return QPDFObjectHandle::newNull();
    QPDFObjectHandle first = outlines.getKey("/First");
    return first.isDictionary() ? first : QPDFObjectHandle::newNull();
}

QList<OutlineEntry> flatten(QpdfDoc &pdf)
{
    std::map<QPDFObjGen, int> pageIndex;
    const std::vector<QPDFObjectHandle> &pages = pdf.getAllPages();
    for (size_t i = 0; i < pages.size(); ++i)
        pageIndex.emplace(pages[i].getObjGen(), int(i));

    QList<OutlineEntry> result;
    std::set<QPDFObjGen> visited;
    QPDFObjectHandle outlines = pdf.getRoot().getKey("/Outlines");
    if (outlines.isIndirect())
        visited.insert(outlines.getObjGen());
    // Depth first without recursion: an item, then its children, then its next sibling.
    std::vector<std::pair<QPDFObjectHandle, int>> stack;
    if (QPDFObjectHandle first = firstOutlineItem(pdf); !first.isNull())
        stack.emplace_back(first, 1);
    while (!stack.empty()) {
        auto [item, level] = stack.back();
        stack.pop_back();
        if (!item.isDictionary())
            continue;
        if (item.isIndirect() && !visited.insert(item.getObjGen()).second)
            continue; // a link back to an item already seen
        QPDFObjectHandle title = item.getKey("/Title");
        if (title.isString()) {
            const int index = itemPage(pdf, item, pageIndex);
            if (index >= 0)
                result.append({level, QString::fromStdString(title.getUTF8Value()), index + 1});
        }
        if (QPDFObjectHandle next = item.getKey("/Next"); next.isDictionary())
            stack.emplace_back(next, level);
        if (QPDFObjectHandle child = item.getKey("/First"); child.isDictionary())
            stack.emplace_back(child, level + 1);
    }
    return result;
}

// Outline items under one parent, nested no deeper than this.
constexpr int OUTLINE_DEPTH = 1000;

// Links `kids` under `parent` in order (/Parent, /Prev, /Next, /First, /Last; the kids' /Count
// already set) and answers how many entries show under the parent when it is open.
int linkOutline(QPDFObjectHandle parent, const std::vector<QPDFObjectHandle> &kids)
{
    for (const char *key : {"/First", "/Last", "/Count"})
        parent.removeKey(key);
    int shown = 0;
    for (size_t i = 0; i < kids.size(); ++i) {
        QPDFObjectHandle kid = kids[i];
        kid.replaceKey("/Parent", parent);
        if (i > 0)
            kid.replaceKey("/Prev", kids[i - 1]);
        else
            kid.removeKey("/Prev");
        if (i + 1 < kids.size())
            kid.replaceKey("/Next", kids[i + 1]);
        else
            kid.removeKey("/Next");
        QPDFObjectHandle count = kid.getKey("/Count");
        shown += 1 + (count.isInteger() && count.getIntValueAsInt() > 0 ? count.getIntValueAsInt() : 0);
    }
    if (kids.empty())
        return 0;
    parent.replaceKey("/First", kids.front());
    parent.replaceKey("/Last", kids.back());
    return shown;
}

bool pruneOutline(QpdfDoc &pdf)
{
    QPDFObjectHandle outlines = pdf.getRoot().getKey("/Outlines");
    if (!outlines.isDictionary())
        return false;
    std::map<QPDFObjGen, int> pageIndex;
    const std::vector<QPDFObjectHandle> &pages = pdf.getAllPages();
    for (size_t i = 0; i < pages.size(); ++i)
        pageIndex.emplace(pages[i].getObjGen(), int(i));
    std::set<QPDFObjGen> visited;
    bool dropped = false;
    // The items to keep among `first` and its siblings, each with its own kept items linked
    // under it; the kept items under a dropped one stand in its place.
    std::function<std::vector<QPDFObjectHandle>(QPDFObjectHandle, int)> keep =
        [&](QPDFObjectHandle item, int depth) {
            if (depth > OUTLINE_DEPTH)
                throw std::runtime_error("the outline is nested too deeply");
            std::vector<QPDFObjectHandle> kept;
            for (; item.isDictionary(); item = item.getKey("/Next")) {
                if (item.isIndirect() && !visited.insert(item.getObjGen()).second)
                    break; // a link back to an item already seen
                QPDFObjectHandle wasCount = item.getKey("/Count");
                const bool open = wasCount.isInteger() && wasCount.getIntValueAsInt() > 0;
                std::vector<QPDFObjectHandle> kids = keep(item.getKey("/First"), depth + 1);
                if (itemPage(pdf, item, pageIndex) < 0) {
                    dropped = true;
                    kept.insert(kept.end(), kids.begin(), kids.end());
                    continue;
                }
                const int shown = linkOutline(item, kids);
                if (!kids.empty())
                    item.replaceKey("/Count", QPDFObjectHandle::newInteger(open ? shown : -shown));
                kept.push_back(item);
            }
            return kept;
        };
    if (outlines.isIndirect())
        visited.insert(outlines.getObjGen());
    const std::vector<QPDFObjectHandle> top = keep(outlines.getKey("/First"), 0);
    if (!dropped)
        return false;
    if (top.empty()) {
        pdf.getRoot().removeKey("/Outlines");
        return true;
    }
    outlines.replaceKey("/Count", QPDFObjectHandle::newInteger(linkOutline(outlines, top)));
    return true;
}

void keepLiveOutline(const QString &file, const QString &named)
{
    const QString pruned = file + QStringLiteral(".live");
    {
        QpdfDoc pdf;
        openPdf(pdf, file);
        if (!pruneOutline(pdf))
            return;
        writeChecked(pdf, pruned, named);
    }
    QString error;
    if (!QFile::remove(file) || !platform::renameNoReplace(pruned, file, &error))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(forLog(named), error).toStdString());
}

// Title of the piece of the pages before the first chapter.
const QString FRONT_MATTER = QStringLiteral("Front matter");

// The longest start of text that takes at most maxBytes in UTF-8, cut between characters.
QString fitBytes(const QString &text, qsizetype maxBytes)
{
    qsizetype bytes = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char16_t unit = text.at(i).unicode();
        const int size = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

} // namespace

QList<OutlineEntry> flattenOutline(const QString &inFile)
{
    QpdfDoc pdf;
    openDocument(pdf, inputFile(inFile));
    return flatten(pdf);
}

QString chapterFileName(const QString &title, int index, bool addIndex, QSet<QString> &usedNames)
{
    static const QRegularExpression removable(QStringLiteral("[^\\w\\-. ]+"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    const QString prefix = addIndex ? QStringLiteral("%1_").arg(index + 1, 2, 10, QLatin1Char('0')) : QString();
    const qsizetype room = NAME_MAX_BYTES - prefix.toUtf8().size() - qsizetype(sizeof(".pdf") - 1);
    QString base = QString(title).remove(removable).trimmed();
    base = fitBytes(base, room).trimmed();
    if (base.isEmpty())
        base = QStringLiteral("chapter_%1").arg(index + 1);
    QString candidate = base;
    for (int counter = 1; usedNames.contains(candidate); ++counter) {
        const QString tail = QStringLiteral("_%1").arg(counter);
        candidate = fitBytes(base, room - tail.size()) + tail;
    }
    usedNames.insert(candidate);
    return prefix + candidate;
}

bool splitPdfByToc(const QString &inFile, const QString &outPath, const TaskControl &control, int level,
                   bool addIndex)
{
    QpdfDoc pdf;
    try {
        openDocument(pdf, inputFile(inFile));
        pdf.pushInheritedAttributesToPage();
    } catch (const std::exception &e) {
        qCritical().noquote() << QStringLiteral("Open PDF failed: ") + QString::fromUtf8(e.what());
        return false;
    }
    QList<OutlineEntry> toc;
    try {
        if (firstOutlineItem(pdf).isNull()) {
            qInfo().noquote() << QStringLiteral("No TOC/bookmarks found.");
            return false;
        }
        toc = flatten(pdf);
    } catch (const std::exception &e) {
        qCritical().noquote() << QStringLiteral("Get outline failed: ") + QString::fromUtf8(e.what());
        return false;
    }
    if (toc.isEmpty()) {
        qInfo().noquote() << QStringLiteral("Failed to parse TOC.");
        return false;
    }

    int deepest = 0;
    bool present = false;
    for (const OutlineEntry &e : std::as_const(toc)) {
        deepest = std::max(deepest, e.level);
        present = present || e.level == level;
    }
    const int target = present ? level : deepest;
    if (!present)
        qInfo().noquote() << QStringLiteral("Requested level %1 not found. Fallback to level %2.").arg(level).arg(target);
    QList<OutlineEntry> chapters;
    for (const OutlineEntry &e : std::as_const(toc))
        if (e.level == target)
            chapters << e;
    // In page order (the outline's among equal pages). A chapter that starts on the page of the
    // next one is joined to it, so every piece has pages and every page is in one piece.
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const OutlineEntry &a, const OutlineEntry &b) { return a.page < b.page; });
    QList<OutlineEntry> pieces;
    for (const OutlineEntry &chapter : std::as_const(chapters)) {
        if (!pieces.isEmpty() && pieces.last().page == chapter.page) {
            qInfo().noquote() << QStringLiteral("Split PDF by bookmarks: \"%1\" starts on page %2 like \"%3\": joined to it")
                                     .arg(forLog(chapter.title), QString::number(chapter.page), forLog(pieces.last().title));
            continue;
        }
        pieces << chapter;
    }
    // The pages before the first chapter (a cover, a title page, contents) make a piece of their
    // own ahead of it: numbered 0, named "Front matter".
    const bool front = pieces.first().page > 1;
    if (front) {
        const int last = pieces.first().page - 1;
        qInfo().noquote() << QStringLiteral("Split PDF by bookmarks: %1 before the first chapter \"%2\": a piece of their own, \"%3\"")
                                 .arg(last == 1 ? QStringLiteral("page 1") : QStringLiteral("pages 1-%1").arg(last),
                                      forLog(pieces.first().title), FRONT_MATTER);
        pieces.prepend({target, FRONT_MATTER, 1});
    }

    try {
        WorkFolder work(outPath);
        requireFolder(work, outPath);
        const std::vector<QPDFObjectHandle> pages = pdf.getAllPages();
        const int total = int(pages.size());
        QSet<QString> usedNames;
        int written = 0, pagesWritten = 0;
        for (qsizetype i = 0; i < pieces.size(); ++i) {
            if (control.cancelled())
                return false;
            const OutlineEntry &chapter = pieces.at(i);
            QString file;
            try {
                const int endPage = i + 1 < pieces.size() ? pieces.at(i + 1).page - 1 : total;
                QpdfDoc out;
                out.emptyPDF();
                for (int p = chapter.page; p <= endPage; ++p)
                    out.addPage(pages.at(size_t(p - 1)), false);
                const int number = front ? int(i) - 1 : int(i);
                const QString name = chapterFileName(chapter.title, number, addIndex, usedNames) + QStringLiteral(".pdf");
                file = work.filePath(name);
                writeChecked(out, file, QDir(outPath).filePath(name));
                ++written;
                pagesWritten += endPage - chapter.page + 1;
            } catch (const WriteError &) {
                throw;
            } catch (const std::exception &e) {
                if (!file.isEmpty())
                    QFile::remove(file);
                qCritical().noquote() << QStringLiteral("Error processing \"%1\": ").arg(forLog(chapter.title))
                                             + QString::fromUtf8(e.what());
            }
        }
        if (written == 0) {
            qCritical().noquote() << QStringLiteral("Split PDF by bookmarks: no chapter was written");
            return false;
        }
        // Every page once: a piece that failed leaves its pages out.
        if (pagesWritten != total) {
            qCritical().noquote() << QStringLiteral("Split PDF by bookmarks: %1 of %2 pages written").arg(pagesWritten).arg(total);
            return false;
        }
        return work.commit(outPath);
    } catch (const std::exception &e) {
        qCritical().noquote() << QStringLiteral("Split PDF by bookmarks: ") + QString::fromUtf8(e.what());
        return false;
    }
}

} // namespace pdfs
