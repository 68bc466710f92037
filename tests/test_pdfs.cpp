// The PDF operations, with documents made at run time and the real qpdf, pdfinfo and pdftoppm.
#include "pdf_fixtures.h" // first: libqpdf's class QPDF

#include "childrun.h"
#include "file_fixtures.h"
#include "logcapture.h"
#include "core/output.h"
#include "core/paths.h"
#include "tools/pdf/pdfCheck.h"
#include "tools/pdf/pdfs.h"
#include "waitfor.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <atomic>
#include <optional>
#include <thread>

#include <sys/resource.h>

using namespace fixtures;
using namespace pdffix;

using Sizes = QList<QSizeF>;
using PageIds = QList<QPair<int, int>>;

namespace {


// Looks for the text inside single captured lines, so a search text may be any part of a line but
// can't span two entries. Where a test needs an exact line it uses contains() on LogCapture::all()
// instead, which compares whole entries.
bool logHas(const QString &text)
{
    for (const QString &line : LogCapture::all())
        if (line.contains(text))
            return true;
    return false;
}

// Builds the expected value for a comparison with pageIds(): pairs of file index and page number,
// the page counted from 1. The order counts, so ids({{0, 2}, {0, 1}}) differs from ids({{0, 1},
// {0, 2}}) and a merge that shuffles pages is noticed.
PageIds ids(std::initializer_list<std::pair<int, int>> list)
{
    PageIds out;
    for (const auto &[f, p] : list)
        out << QPair<int, int>(f, p);
    return out;
}

// The outline of a document as the qpdf program reads it: "title@page" per entry, the page
// counted from 1 in that document ("@?" when the entry points to no page of it), sub-entries
// in brackets.
QString outlineOf(const QString &path)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/qpdf"), {QStringLiteral("--json"), QStringLiteral("--json-key=outlines"), path});
    // A failed run answers a text that no expected outline equals. An empty string would not do,
    // because that is the right answer for a document without outline entries, and a broken qpdf
    // run would then pass as one.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("<qpdf failed>");
    // The function goes through a named std::function captured by reference because it calls
    // itself for nested entries; a lambda held in auto could not name itself in its own body.
    std::function<QString(const QJsonArray &)> walk = [&walk](const QJsonArray &items) {
        QStringList out;
        for (const QJsonValue &value : items) {
            const QJsonObject item = value.toObject();
            // The page is a number when the entry points into the document. The type is tested
            // first because toInt() on a null value would give 0, which would read as a page
            // instead of the "?" for no target.
            const QJsonValue page = item.value(QStringLiteral("destpageposfrom1"));
            QString text = item.value(QStringLiteral("title")).toString() + QLatin1Char('@')
                + (page.isDouble() ? QString::number(page.toInt()) : QStringLiteral("?"));
            const QJsonArray kids = item.value(QStringLiteral("kids")).toArray();
            if (!kids.isEmpty())
                text += QLatin1Char('[') + walk(kids) + QLatin1Char(']');
            out << text;
        }
        return out.join(QStringLiteral(", "));
    };
    return walk(QJsonDocument::fromJson(p.readAllStandardOutput()).object().value(QStringLiteral("outlines")).toArray());
}

// The structural check of the qpdf program.
bool qpdfChecks(const QString &pdf)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/qpdf"), {QStringLiteral("--check"), pdf});
    // An exit code of 0 is demanded because qpdf ends with 3 for a file that it could read but had
    // warnings about. A file that qpdf had to repair therefore doesn't count as whole here.
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The child's side of fullDisk: --full-disk <operation> <input> <target>, with a 3 MiB file
// system of its own on target.
int fullDiskChild(const QStringList &args)
{
    // Positions 0 and 1 hold the program and the switch, so the operation's own arguments start at
    // 2. The test that starts this child passes them in the same order, and a change on one side
    // needs the same change on the other.
    const QString operation = args.at(2);
    const QString input = args.at(3);
    const QString target = args.at(4);
    // Nothing may run without the small file system: on the ordinary disk the operations would
    // have room, succeed, and write their results into the real folder.
    if (!childrun::fillDisk(QStringLiteral("tmpfs"), target, 3))
        return 3;
    // The capture has to exist before the operation starts, because the parent judges the run by
    // the error lines collected here and sent back at the end.
    LogCapture log;
    const QString out = QDir(target).filePath(QStringLiteral("out"));
    const TaskControl &none = TaskControl::none();
    // Starting from true makes a misspelt operation show up: no branch runs, the child reports
    // "true", and the parent, which expects "false" for each row, fails.
    bool ok = true;
    // The merge takes the document whole and then its pages 1-3 again, so its result is larger
    // than the input of about 7 MB and can't fit into the 3 MiB.
    if (operation == QLatin1String("merge"))
        ok = pdfs::mergePdf({{input, QString()}, {input, QStringLiteral("1-3")}}, QDir(target).filePath(QStringLiteral("m.pdf")), none);
    else if (operation == QLatin1String("number"))
        ok = pdfs::splitPdfByNum(input, out, 5, none);
    else if (operation == QLatin1String("range"))
        ok = pdfs::splitPdfByRange(input, out, QStringLiteral("1-3,5,7-12"), none);
    else if (operation == QLatin1String("odd") || operation == QLatin1String("even"))
        ok = pdfs::splitPdfByOddEven(input, out, operation == QLatin1String("odd"), none);
    else if (operation == QLatin1String("bookmarks"))
        ok = pdfs::splitPdfByToc(input, out, none);
    else if (operation == QLatin1String("png") || operation == QLatin1String("jpeg")) {
        OrderedMap<QString> option;
        option.insert(QStringLiteral("outExt"), operation);
        // At 600 dpi a picture has 600/72, about 8.3 times, as many pixels per side as the page
        // has points. The pictures therefore outgrow the small file system even though they are
        // compressed.
        option.insert(QStringLiteral("resolution"), QStringLiteral("600"));
        option.insert(QStringLiteral("prefix"), QStringLiteral("p"));
        ok = pdfs::pdf2Image(input, out, option, none);
    }
    childrun::say(QStringLiteral("result"), ok ? QStringLiteral("true") : QStringLiteral("false"));
    childrun::say(QStringLiteral("error"), LogCapture::all().filter(QStringLiteral("ERROR - ")).join(QStringLiteral(" | ")));
    // The child lists the folder itself because the file system mounted on it belongs to the
    // child. The parent, looking at the same path later, would see the folder underneath and find
    // it empty whatever was left behind.
    childrun::say(QStringLiteral("entries"), entries(target).join(QLatin1Char('|')));
    return 0;
}


// ---- Lost bytes: what a write that failed for a moment (or at the end) leaves.

// Where in a written PDF bytes are lost: the data of the last cross-reference stream, its
// dictionary (gap1: the first digit of /Size, as "/Size 16" becomes "/Size 6"; else its first
// key), the data of the first object stream, the last classic trailer (its /Root). -1 when the
// file has no such part.
qsizetype damagePosition(const QByteArray &bytes, const QString &where, const QString &how)
{
    // Answers the middle of a stream's data, found from the position of its type entry. The 7
    // skips the word "stream" and one line end: with "stream" at 100 and "endstream" at 307 the
    // data starts at 107 and the answer is (107 + 307) / 2 = 207. A type position of -1 passes
    // through as -1.
    auto dataMiddle = [&bytes](qsizetype type) -> qsizetype {
        const qsizetype data = type < 0 ? -1 : bytes.indexOf("stream", type);
        const qsizetype end = data < 0 ? -1 : bytes.indexOf("endstream", data + 7);
        return end < 0 ? -1 : (data + 7 + end) / 2;
    };
    if (where == QLatin1String("xref stream"))
        return dataMiddle(bytes.lastIndexOf("/Type /XRef"));
    if (where == QLatin1String("object stream"))
        return dataMiddle(bytes.indexOf("/Type /ObjStm"));
    if (where == QLatin1String("xref stream dictionary")) {
        const qsizetype type = bytes.lastIndexOf("/Type /XRef");
        // The search goes back to the object's "obj" and then forward again, so the key is found
        // whether it stands before or after /Type in the dictionary.
        const qsizetype start = type < 0 ? -1 : bytes.lastIndexOf("obj", type);
        if (start < 0)
            return -1;
        if (how == QLatin1String("gap1")) {
            // The 6 skips "/Size " and lands on the first digit. Losing that byte leaves a
            // dictionary that still parses but states a smaller number of objects, which is harder
            // to notice than broken syntax.
            const qsizetype size = bytes.indexOf("/Size ", start);
            return size < 0 ? -1 : size + 6;
        }
        // This is the first byte after the opening brackets, so five lost bytes tear the first
        // key's name, and a cut leaves a dictionary that was opened and not closed.
        return bytes.indexOf("<<", start) + 2;
    }
    const qsizetype trailer = bytes.lastIndexOf("trailer");
    const qsizetype root = trailer < 0 ? -1 : bytes.indexOf("/Root", trailer);
    // The position is just after the slash. From "/Root 1 0 R" one lost byte leaves "/oot 1 0 R",
    // and five leave "/1 0 R"; either way the trailer no longer names the document's root.
    return root < 0 ? -1 : root + 1;
}

// Drops 1 or 5 bytes at the position (gap1, gap5) or cuts the file there (cut).
bool damageFile(const QString &path, const QString &where, const QString &how)
{
    QByteArray bytes = readFile(path);
    // The position is worked out on the undamaged bytes and before the file is opened for writing,
    // so a file without the wanted part is left exactly as it was and reported with false.
    const qsizetype at = damagePosition(bytes, where, how);
    if (at < 0)
        return false;
    if (how == QLatin1String("cut"))
        bytes.truncate(at);
    else
        bytes.remove(at, how == QLatin1String("gap1") ? 1 : 5);
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// The child's side of a damaging qpdf: --damage <where> <how> <qpdf's arguments>. Damages what
// qpdf wrote: every piece in the working folder for a split into pages, else the file after
// "--". Exits 4 when there was nothing to damage.
int damageChild(const QStringList &args)
{
    // Where and how come first and the rest is qpdf's own argument list, untouched. The output has
    // to be found from that list, since the stub passes on the arguments it was called with and
    // nothing more.
    const QString where = args.at(2), how = args.at(3);
    const QStringList qpdfArgs = args.mid(4);
    QStringList outputs;
    // With --split-pages qpdf makes up the names of the pieces, so they can't be read from its
    // arguments. The PDF files in the working folder are taken instead, which works because the
    // split runs qpdf in a work folder of its own.
    if (std::any_of(qpdfArgs.begin(), qpdfArgs.end(), [](const QString &a) { return a.startsWith(QStringLiteral("--split-pages")); })) {
        for (const QString &name : QDir::current().entryList({QStringLiteral("*.pdf")}, QDir::Files))
            outputs << QDir::current().filePath(name);
    } else if (const qsizetype dashes = qpdfArgs.indexOf(QStringLiteral("--")); dashes >= 0 && dashes + 1 < qpdfArgs.size()) {
        // In the calls with --pages, the word after "--" is the output path. The condition above
        // also makes sure that a word follows, so a list ending in "--" gives no output and the
        // child ends with 4.
        outputs << qpdfArgs.at(dashes + 1);
    }
    bool damaged = false;
    // The call stands before the "||" on purpose. Written the other way round, the first success
    // would short-circuit the rest and leave the later pieces whole.
    for (const QString &out : outputs)
        damaged = damageFile(out, where, how) || damaged;
    // The 4 makes the stub fail like a failing qpdf. The run would then log an exit code instead
    // of a damaged result, and the test expecting the damage message fails rather than passing
    // without any damage done.
    return damaged ? 0 : 4;
}

// The child's side of hugeCounts: --huge-count <claiming input> <target>; runs a merge and each
// split of an input whose page tree claims 2^31 - 1 pages, and a merge of two such inputs.
int hugeCountChild(const QStringList &args)
{
    const QString input = args.at(2);
    const QString target = args.at(3);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // The sanitizers reserve address space of their own: they get max_allocation_size_mb instead.
    const rlimit limit{rlim_t(4) << 30, rlim_t(4) << 30};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
    // The capture begins before the first run, since the error lines of the runs that are expected
    // to fail are sent to the parent in the order in which they occurred.
    LogCapture log;
    const TaskControl &none = TaskControl::none();
    QStringList results;
    // One name serves as the result's path under the target and as the label in the report. The
    // parent can therefore check the verdict "merge-two.pdf=true" and the file of that name
    // against each other.
    auto run = [&](const QString &name, const std::function<bool(const QString &)> &op) {
        const QString out = QDir(target).filePath(name);
        results << name + QLatin1Char('=') + (op(out) ? QStringLiteral("true") : QStringLiteral("false"));
    };
    run(QStringLiteral("merge.pdf"), [&](const QString &out) { return pdfs::mergePdf({{input, QString()}}, out, none); });
    run(QStringLiteral("merge-1-z.pdf"),
        [&](const QString &out) { return pdfs::mergePdf({{input, QStringLiteral("1-z")}}, out, none); });
    // Two such claims add up to 4,294,967,294 pages, beyond a signed 32-bit number. This covers
    // the step where the inputs' page counts are summed, which the merges of a single input don't
    // reach.
    run(QStringLiteral("merge-two.pdf"), [&](const QString &out) {
        return pdfs::mergePdf({{input, QString()}, {input, QStringLiteral("1-z")}}, out, none);
    });
    // Groups of one page are the hardest case for a believed claim, since they would ask for one
    // piece per claimed page, more than two billion of them.
    run(QStringLiteral("number"), [&](const QString &out) { return pdfs::splitPdfByNum(input, out, 1, none); });
    run(QStringLiteral("range"), [&](const QString &out) { return pdfs::splitPdfByRange(input, out, QStringLiteral("1-z"), none); });
    run(QStringLiteral("odd"), [&](const QString &out) { return pdfs::splitPdfByOddEven(input, out, true, none); });
    childrun::say(QStringLiteral("results"), results.join(QLatin1Char(' ')));
    // Line breaks become " / " so that a reason of several lines travels as one value. The parent
    // then compares texts such as "exit code 2 / qpdf: ...", where the second part was on its own
    // line.
    childrun::say(QStringLiteral("error"), LogCapture::all()
                                               .filter(QStringLiteral("ERROR - "))
                                               .join(QStringLiteral(" | "))
                                               .replace(QLatin1Char('\n'), QStringLiteral(" / ")));
    // The figure is the peak over the whole life of the child, so it covers the six runs together.
    // It is sent without decimals, and the parent requires it to stay below 1024.
    childrun::say(QStringLiteral("peak"), QString::number(childrun::peakMiB(), 'f', 0));
    return 0;
}

// The child's side of claimedEntries: --claims <operation> <input> <target>; a merge of the
// input or its split into pages, with the CPU time it took (this process's threads and qpdf),
// the growth of this process's peak memory and the children's peak (qpdf's, or the copy of this
// process a child is before it starts qpdf), in MiB.
int claimsChild(const QStringList &args)
{
    const QString operation = args.at(2), input = args.at(3), target = args.at(4);
    LogCapture log;
    // Both starting values are taken right before the operation. The memory reading is a peak that
    // doesn't fall again, so what the process used to start up has to be subtracted to see what
    // the operation itself added.
    const double peakBefore = childrun::peakMiB();
    const double cpuBefore = childrun::cpuSeconds();
    // An operation other than "merge" counts as the split into single pages. The results go to
    // m.pdf or into the folder out under the target, the names under which the parent looks for
    // them.
    const bool ok = operation == QLatin1String("merge")
                        ? pdfs::mergePdf({{input, QString()}}, QDir(target).filePath(QStringLiteral("m.pdf")), TaskControl::none())
                        : pdfs::splitPdfByNum(input, QDir(target).filePath(QStringLiteral("out")), 1, TaskControl::none());
    childrun::say(QStringLiteral("cpu"), QString::number(childrun::cpuSeconds() - cpuBefore, 'f', 3));
    childrun::say(QStringLiteral("growth"), QString::number(childrun::peakMiB() - peakBefore, 'f', 1));
    // RUSAGE_CHILDREN gives the largest single child that has ended and been waited for, not the
    // sum of the children. Linux counts ru_maxrss in KiB, so 51200 becomes 50.0 MiB after the
    // division.
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    childrun::say(QStringLiteral("children"), QString::number(double(children.ru_maxrss) / 1024.0, 'f', 1));
    childrun::say(QStringLiteral("result"), ok ? QStringLiteral("true") : QStringLiteral("false"));
    childrun::say(QStringLiteral("error"), LogCapture::all().filter(QStringLiteral("ERROR - ")).join(QStringLiteral(" | ")));
    return 0;
}

} // namespace

class TestPdfs : public QObject
{
    Q_OBJECT

private:
    // This is a member and not a local of each test because heavyBook and madeInputs hold paths
    // into folders that it made, and later rows read those files again.
    Folders folders;
    // A 12-page document of about 7 MB with three chapters (fullDisk).
    QString heavyBook;
    // The documents of wholeFormsPass that take long to make, by form, made once.
    QMap<QString, QString> madeInputs;

    // A numbered document (file index `file`, `pages` pages) in a fresh folder.
    QString numberedPdf(int file, int pages, const QString &name = QStringLiteral("doc.pdf"))
    {
        const QString path = QDir(folders.fresh()).filePath(name);
        // An empty path stands for a document that couldn't be made. The helper returns a value
        // and so can't use the test macros; the operation under test then fails on the empty path.
        if (!makeNumbered(path, file, pages))
            return {};
        return path;
    }

    // A 10-page document with the given outline.
    QString outlinedPdf(const QList<Bookmark> &marks, int pages = 10)
    {
        // A bookmark is a level, a title and a page index from 0, with -1 for an entry that points
        // nowhere. The results count pages from 1, so {1, "Intro", 3} is an entry that starts on
        // page 4.
        const QString dir = folders.fresh();
        const QString plain = QDir(dir).filePath(QStringLiteral("plain.pdf"));
        const QString out = QDir(dir).filePath(QStringLiteral("book.pdf"));
        if (!makeNumbered(plain, 0, pages) || !addOutline(plain, out, marks))
            return {};
        return out;
    }

private slots:
    // ---------------------------------------------------------------- information and cover

    void information()
    {
        const QString dir = folders.fresh();
        // The name has two dots so that the tests can tell a stem cut at the last dot,
        // "report.final", from one cut at the first.
        const QString pdf = QDir(dir).filePath(QStringLiteral("report.final.pdf"));
        QVERIFY(makePdf(pdf, {QSizeF(144, 72), QSizeF(144, 72), QSizeF(144, 72)}, QStringLiteral("Quarterly")));
        const QString cover = QDir(dir).filePath(QStringLiteral("abc.jpg"));
        const MetaMap meta = pdfs::getPDFMeta(pdf, cover);
        // Comparing the list of keys fixes their order as well as their number. A value that isn't
        // there must still have its row, as the author shows: the row exists and its text is
        // empty.
        QCOMPARE(meta.keys(), QStringList({"title", "author", "creator", "producer", "date", "pages", "encrypted",
                                           "pageSize", "pdfVersion"}));
        QCOMPARE(meta.value("title").toString(), QStringLiteral("Quarterly"));
        QCOMPARE(meta.value("author").toString(), QString());
        QCOMPARE(meta.value("creator").toString(), QStringLiteral("fixture"));
        QCOMPARE(meta.value("pages").toString(), QStringLiteral("3"));
        QCOMPARE(meta.value("encrypted").toString(), QStringLiteral("no"));
        QCOMPARE(meta.value("pageSize").toString(), QStringLiteral("144 x 72 pts"));
        // The version and the producer are written by the library that made the document and can
        // change with it, so the test asks for some text and not for a certain one.
        QVERIFY(!meta.value("pdfVersion").toString().isEmpty());
        QVERIFY(!meta.value("producer").toString().isEmpty());
        // The first page as a JPEG under the cover's own name, and nothing else left beside it.
        QImageReader reader(cover);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        QVERIFY(reader.size().width() > 0);
        // The listing is compared whole, so a leftover picture under a temporary name would fail
        // the test just as a missing cover would.
        QCOMPARE(entries(dir), QStringList({"abc.jpg", "report.final.pdf"}));
    }

    // A title of three blanks counts as no title. The file's name without its last suffix takes
    // its place, so the row reads "report.final" and not "report".
    void informationTitleFallsBackToStem()
    {
        const QString dir = folders.fresh();
        const QString pdf = QDir(dir).filePath(QStringLiteral("report.final.pdf"));
        QVERIFY(makePdf(pdf, {QSizeF(100, 100)}, QStringLiteral("   ")));
        const MetaMap meta = pdfs::getPDFMeta(pdf, QDir(dir).filePath(QStringLiteral("c.jpg")));
        QCOMPARE(meta.value("title").toString(), QStringLiteral("report.final"));
    }

    // A document text with line breaks never stands for another row: pdfinfo prints the breaks,
    // so its output holds look-alike lines before its own.
    void textsWithLineBreaks_data()
    {
        // The first column is the entry of the document's information that gets the text with line
        // breaks, the second the row that shows it. An empty row name means that no row shows the
        // entry, and then nothing in the answer may change.
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QString>("row");
        QTest::newRow("title") << QByteArray("/Title") << "title";
        QTest::newRow("author") << QByteArray("/Author") << "author";
        QTest::newRow("creator") << QByteArray("/Creator") << "creator";
        QTest::newRow("producer") << QByteArray("/Producer") << "producer";
        QTest::newRow("creation date") << QByteArray("/CreationDate") << "date";
        QTest::newRow("change date") << QByteArray("/ModDate") << "";
        QTest::newRow("subject") << QByteArray("/Subject") << "";
    }
    // The same document is read twice, without and with the misleading text, and the two answers
    // are compared. This keeps values that depend on the machine, such as producer and version,
    // out of the expected texts.
    void textsWithLineBreaks()
    {
        QFETCH(QByteArray, key);
        QFETCH(QString, row);
        const QString dir = folders.fresh();
        const QString plain = QDir(dir).filePath(QStringLiteral("plain.pdf"));
        const QString pdf = QDir(dir).filePath(QStringLiteral("t.pdf"));
        QVERIFY(makePdf(plain, {QSizeF(100, 100), QSizeF(100, 100)}, QStringLiteral("Plain")));
        // The text imitates the labels that pdfinfo prints, with other values. Anyone who took the
        // first matching line of the output would report 999 pages and an encrypted document for a
        // plain one of 2 pages.
        const QString evil = QStringLiteral("Evil\nPages: 999\nEncrypted: yes\r\nPage size: 1 x 1 pts\n"
                                            "PDF version: 9.9\nCreationDate: never\nTitle: Fake");
        QVERIFY(withInfo(plain, pdf, {{key, evil}}));
        const MetaMap clean = pdfs::getPDFMeta(plain, QDir(dir).filePath(QStringLiteral("a.jpg")));
        const MetaMap meta = pdfs::getPDFMeta(pdf, QDir(dir).filePath(QStringLiteral("b.jpg")));
        QCOMPARE(meta.keys(), clean.keys());
        QCOMPARE(meta.value("pages").toString(), QStringLiteral("2"));
        QCOMPARE(meta.value("encrypted").toString(), QStringLiteral("no"));
        QCOMPARE(meta.value("pageSize").toString(), QStringLiteral("100 x 100 pts"));
        QCOMPARE(meta.value("pdfVersion").toString(), clean.value("pdfVersion").toString());
        for (const char *other : {"title", "author", "creator", "producer", "date"}) {
            // Line breaks turn into blanks one by one: each "\n" gives one blank, while the "\r\n"
            // after "Encrypted: yes" gives two. That is why the expected text has a double blank
            // before "Page size".
            if (row == QLatin1String(other)) {
                // The whole text, on one line.
                QCOMPARE(meta.value(other).toString(),
                         QStringLiteral("Evil Pages: 999 Encrypted: yes  Page size: 1 x 1 pts PDF version: 9.9 "
                                        "CreationDate: never Title: Fake"));
            } else if (qstrcmp(other, "date") != 0) {
                QCOMPARE(meta.value(other).toString(), clean.value(other).toString());
            }
        }
        // The loop leaves the date out of its comparison with the plain document, so it is
        // compared here. The row for /CreationDate is the exception: its text is no date, and the
        // loop has already checked that it is shown as the text it is.
        if (row != QLatin1String("date"))
            QCOMPARE(meta.value("date").toString(), clean.value("date").toString());
        // The count comes out as 2 although the text contains "Pages: 999", so this way of asking
        // for the pages is not misled by document texts either.
        QCOMPARE(pdfs::pageCount(pdf), std::optional<int>(2));
    }

    // Dates as pdfinfo prints them, read back from pdfinfo itself.
    void datesAsPdfinfoPrintsThem_data()
    {
        // The rows vary the zone (ahead, behind, Z, none), the length (a bare year) and the "D:"
        // in front, and end with a text that is no date at all.
        QTest::addColumn<QString>("raw");
        QTest::newRow("east of UTC") << "D:20240102030405+02'00'";
        QTest::newRow("west of UTC") << "D:19991231233000-05'30'";
        QTest::newRow("UTC") << "D:20240229120000Z";
        QTest::newRow("no zone") << "D:20240102030405";
        QTest::newRow("year only") << "D:2024";
        QTest::newRow("no prefix") << "20240102030405Z";
        QTest::newRow("no date") << "yesterday";
    }
    // The expected text is not written in the table but read from the pdfinfo installed here, and
    // the program's own conversion has to give the same. The conversion is checked both inside the
    // full answer and on its own.
    void datesAsPdfinfoPrintsThem()
    {
        QFETCH(QString, raw);
        const QString dir = folders.fresh();
        const QString plain = QDir(dir).filePath(QStringLiteral("plain.pdf"));
        const QString pdf = QDir(dir).filePath(QStringLiteral("d.pdf"));
        QVERIFY(makeNumbered(plain, 0, 1));
        QVERIFY(withInfo(plain, pdf, {{"/CreationDate", raw}}));
        QProcess info;
        info.start(QStringLiteral("/usr/bin/pdfinfo"), {pdf});
        QVERIFY(info.waitForFinished(30000));
        QString printed;
        // The label "CreationDate:" is 13 characters long, so mid(13) leaves the value, and
        // trimmed() removes the padding with which pdfinfo lines up its columns.
        for (const QString &line : QString::fromUtf8(info.readAllStandardOutput()).split('\n'))
            if (line.startsWith(QStringLiteral("CreationDate:")))
                printed = line.mid(13).trimmed();
        // Without this check a pdfinfo that printed no such line would leave an empty text, and an
        // equally empty answer of the program would then count as correct.
        QVERIFY(!printed.isEmpty());
        QCOMPARE(pdfs::getPDFMeta(pdf, QDir(dir).filePath(QStringLiteral("c.jpg"))).value("date").toString(), printed);
        QCOMPARE(pdfs::pdfDateText(raw), printed);
    }

    // Two kinds of encryption lead to different answers. With an owner password alone the document
    // opens and gives its full rows; with a user password it can't be read, and the answer shrinks
    // to the file's name and the fact that a password is needed.
    void encryptedInformation()
    {
        const QString dir = folders.fresh();
        const QString plain = QDir(dir).filePath(QStringLiteral("plain.pdf"));
        const QString locked = QDir(dir).filePath(QStringLiteral("locked.pdf"));
        const QString secret = QDir(dir).filePath(QStringLiteral("secret.pdf"));
        QVERIFY(makeNumbered(plain, 0, 2));
        QVERIFY(encrypt(plain, locked));
        QVERIFY(encrypt(plain, secret, QStringLiteral("user-secret")));
        // Owner password only: readable, marked encrypted.
        const MetaMap meta = pdfs::getPDFMeta(locked, QDir(dir).filePath(QStringLiteral("a.jpg")));
        // Just the beginning is compared, because pdfinfo puts the list of permissions in brackets
        // after the "yes".
        QVERIFY(meta.value("encrypted").toString().startsWith(QStringLiteral("yes")));
        QCOMPARE(meta.value("pages").toString(), QStringLiteral("2"));
        // A user password: nothing can be read but that; it is said, and no cover is tried.
        LogCapture log;
        const MetaMap protectedMeta = pdfs::getPDFMeta(secret, QDir(dir).filePath(QStringLiteral("b.jpg")));
        QCOMPARE(protectedMeta.keys(), QStringList({"title", "encrypted"}));
        QCOMPARE(protectedMeta.value("title").toString(), QStringLiteral("secret"));
        QCOMPARE(protectedMeta.value("encrypted").toString(), QStringLiteral("yes (password-protected)"));
        // This contains() belongs to the list and compares whole lines, so the message must
        // consist of exactly this text, with the path in it, and nothing before or after.
        QVERIFY(LogCapture::all().contains(QStringLiteral("ERROR - Get pdf meta data: ") + secret
                                           + QStringLiteral(" is password-protected")));
        QVERIFY(!QFileInfo::exists(QDir(dir).filePath(QStringLiteral("b.jpg"))));
        // A count that can't be read is reported as missing and not as 0, so a caller can tell an
        // unreadable document from a number.
        QCOMPARE(pdfs::pageCount(secret), std::nullopt);
    }

    // When pdfinfo can't be started the answer still holds one row, the title, taken from the
    // file's name. The reason goes to the log, and the other rows are left out instead of being
    // shown empty.
    void informationWithoutTool()
    {
        const QString dir = folders.fresh();
        const QString pdf = QDir(dir).filePath(QStringLiteral("a.b.pdf"));
        QVERIFY(makeNumbered(pdf, 0, 1));
        StubProgram missing(Program::Pdfinfo, QDir(dir).filePath(QStringLiteral("no-such-pdfinfo")));
        LogCapture log;
        const MetaMap meta = pdfs::getPDFMeta(pdf, QDir(dir).filePath(QStringLiteral("c.jpg")));
        QCOMPARE(meta.keys(), QStringList{"title"});
        QCOMPARE(meta.value("title").toString(), QStringLiteral("a.b"));
        QVERIFY(logHas(QStringLiteral("ERROR - Get pdf meta data: ")));
    }

    // An information tool that never ends is stopped by the page's control: here, quitting.
    void informationEndsWhenQuitting()
    {
        const QString dir = folders.fresh();
        const QString stub = QDir(dir).filePath(QStringLiteral("pdfinfo"));
        // The exec replaces the shell with sleep itself. Stopping the process therefore ends the
        // sleeper directly, and no orphan keeps the output open for the rest of the minute.
        QVERIFY(writeStub(stub, QStringLiteral("exec sleep 60")));
        StubProgram info(Program::Pdfinfo, stub);
        const QString pdf = QDir(dir).filePath(QStringLiteral("slow.pdf"));
        QVERIFY(makeNumbered(pdf, 0, 1));
        // The reading thread writes this value and then sets the flag. The test looks at the value
        // after join(), so the two threads don't touch it at the same time and it needs no lock.
        std::optional<MetaMap> meta;
        std::atomic<bool> done = false;
        LogCapture log;
        std::thread reader([&] {
            meta = pdfs::getPDFMeta(pdf, QDir(dir).filePath(QStringLiteral("c.jpg")));
            done = true;
        });
        QTest::qWait(300);
        // After 300 ms the call must still be waiting for the tool. Otherwise it had ended for
        // another reason, and the cancelling below would prove nothing.
        QVERIFY(!done);
        TaskControl::cancelAll();
        // The outcome is stored and checked later. A failed check returns from the test at once,
        // and that must not happen before the thread is joined and the quitting state is taken
        // back.
        const bool ended = waitFor([&] { return done.load(); }, 20000);
        reader.join();
        // cancelAll() acts on the whole process and not on one task, so the state has to be reset
        // here or the operations of later tests would find themselves cancelled.
        TaskControl::resetQuitting();
        QVERIFY(ended);
        QCOMPARE(meta->keys(), QStringList{"title"});
        QVERIFY(logHas(QStringLiteral("ERROR - Get pdf meta data: cancelled")));
    }

    // A tool that ran but printed nothing on its standard output gives an empty answer, without
    // even the title row. This differs from a tool that couldn't be started, where the title from
    // the file's name remains.
    void informationFromErrorStreamOnly()
    {
        const QString dir = folders.fresh();
        const QString stub = QDir(dir).filePath(QStringLiteral("pdfinfo"));
        QVERIFY(writeStub(stub, QStringLiteral("echo 'Syntax Error: cannot open' >&2; exit 1")));
        StubProgram info(Program::Pdfinfo, stub);
        const QString pdf = QDir(dir).filePath(QStringLiteral("x.pdf"));
        QVERIFY(makeNumbered(pdf, 0, 1));
        QVERIFY(pdfs::getPDFMeta(pdf, QDir(dir).filePath(QStringLiteral("c.jpg"))).isEmpty());
    }

    void informationLabels()
    {
        // pdfinfo's labels are whole texts at the start of a line; missing ones give empty
        // values. The document's own texts and its page count come from the document.
        const QString dir = folders.fresh();
        const QString stub = QDir(dir).filePath(QStringLiteral("pdfinfo"));
        // The stub's title and author must not appear in the answer, and its 12 pages must lose
        // against the 2 of the document. The PDF version is left out on purpose. The doubled
        // backslashes reach the shell as "\n", which printf turns into line breaks.
        QVERIFY(writeStub(stub, QStringLiteral("printf 'Title:   Stub\\nAuthor: Stub\\nPage size:      595 x 842 pts (A4)\\n"
                                               "Pages:          12\\nEncrypted: no\\n'")));
        StubProgram info(Program::Pdfinfo, stub);
        const QString pdf = QDir(dir).filePath(QStringLiteral("x.y.pdf"));
        QVERIFY(makeNumbered(pdf, 0, 2, QStringLiteral("   ")));
        const MetaMap meta = pdfs::getPDFMeta(pdf, QDir(dir).filePath(QStringLiteral("c.jpg")));
        // The answer has its full nine rows although the stub's output lacks labels; a missing
        // label gives an empty value and doesn't remove the row.
        QCOMPARE(meta.size(), 9);
        QCOMPARE(meta.value("title").toString(), QStringLiteral("x.y"));
        QCOMPARE(meta.value("author").toString(), QString());
        QCOMPARE(meta.value("pageSize").toString(), QStringLiteral("595 x 842 pts (A4)"));
        QCOMPARE(meta.value("encrypted").toString(), QStringLiteral("no"));
        QCOMPARE(meta.value("pdfVersion").toString(), QString());
        QCOMPARE(meta.value("pages").toString(), QStringLiteral("2"));
    }

    // A cover that is already there is kept and not drawn again, and even an empty file counts.
    // The renderer is set to a path that doesn't exist, so an attempt to draw would leave an error
    // in the log.
    void coverAlreadyThere()
    {
        const QString dir = folders.fresh();
        const QString pdf = QDir(dir).filePath(QStringLiteral("a.pdf"));
        QVERIFY(makeNumbered(pdf, 0, 1));
        const QString cover = QDir(dir).filePath(QStringLiteral("c.jpg"));
        writeFile(cover, QByteArray());
        StubProgram renderer(Program::Pdftoppm, QDir(dir).filePath(QStringLiteral("no-such-renderer")));
        LogCapture log;
        pdfs::getPDFCover(pdf, cover);
        QCOMPARE(QFileInfo(cover).size(), qint64(0));
        QVERIFY(!logHas(QStringLiteral("Get pdf cover")));
    }

    void slowCoverStaysHidden()
    {
        // The renderer is left running after the wait; its picture appears only when complete.
        const QString dir = folders.fresh();
        const QString stub = QDir(dir).filePath(QStringLiteral("pdftoppm"));
        // The fifth argument is the output path without its suffix, to which the stub adds ".jpg".
        // It writes a first half at once and the rest a second later, so there is a moment in
        // which an unfinished picture exists on disk.
        QVERIFY(writeStub(stub, QStringLiteral("printf 'half' > \"$5.jpg\"; sleep 1; printf 'whole' > \"$5.jpg\"")));
        StubProgram renderer(Program::Pdftoppm, stub);
        // The cover goes into another folder than the stub and the document, so the listing at the
        // end shows what the cover itself left and nothing else.
        const QString thumbs = folders.fresh();
        const QString cover = QDir(thumbs).filePath(QStringLiteral("h.jpg"));
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        const QString pdf = QDir(dir).filePath(QStringLiteral("a.pdf"));
        // The stub doesn't read the document, so a file that merely starts like a PDF is enough.
        writeFile(pdf, "%PDF-");
        pdfs::getPDFCover(pdf, cover, 200);
        // The wait was limited to 200 ms and the stub needs a full second. Returning within 900 ms
        // shows that the call gave up waiting and didn't sit the renderer out.
        QVERIFY(timer.elapsed() < 900);
        QVERIFY(logHas(QStringLiteral("ERROR - Get pdf cover: ")));
        QVERIFY(!QFileInfo::exists(cover));
        // The call has returned and logged its error, yet the picture still arrives under its
        // final name once the renderer is done. What appears there must be the whole picture, and
        // no helper file may remain beside it.
        QVERIFY(waitFor([&] { return QFileInfo::exists(cover); }, 10000));
        QCOMPARE(readFile(cover), QByteArray("whole"));
        QCOMPARE(entries(thumbs), QStringList{"h.jpg"});
    }

    // Here the renderer itself fails after writing something. Unlike the slow case there is no
    // finished picture to expect, so neither the cover nor the half-written file may stay in the
    // folder.
    void failedCoverLeavesNothing()
    {
        const QString dir = folders.fresh();
        const QString stub = QDir(dir).filePath(QStringLiteral("pdftoppm"));
        QVERIFY(writeStub(stub, QStringLiteral("printf 'half' > \"$5.jpg\"; exit 1")));
        StubProgram renderer(Program::Pdftoppm, stub);
        const QString thumbs = folders.fresh();
        const QString pdf = QDir(dir).filePath(QStringLiteral("a.pdf"));
        writeFile(pdf, "%PDF-");
        pdfs::getPDFCover(pdf, QDir(thumbs).filePath(QStringLiteral("h.jpg")));
        QCOMPARE(entries(thumbs), QStringList());
    }

    // ---------------------------------------------------------------- page ranges

    void rangeGrammar_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        // Exclusions such as "1-z,x2" are refused by this grammar although users may enter them,
        // since qpdfRangeFor rewrites them into plain ranges first. "01" is refused for its
        // leading zero, and the last row holds a full-width digit, which a test for digits of any
        // script would let through.
        const std::pair<const char *, bool> rows[] = {
            {"1", true},         {"1-3", true},      {"z-1", true},      {"r2-r1", true},
            {"1-z:odd", true},   {"2-8:even", true}, {"2,4-6,z", true},  {"12", true},
            {"", false},         {"@x", false},      {"--x", false},     {"--version", false},
            {"1-", false},       {"-3", false},      {"0", false},       {"0-3", false},
            {"a", false},        {"b", false},       {"1,,3", false},    {"1 - 3", false},
            {"x2", false},       {"1-z,x2", false},  {"1:odd:even", false}, {"01", false},
            {"1,", false},       {"３", false},
        };
        // The empty text gets a name of its own for its row, so that it can be recognized in the
        // test's output and selected from the command line.
        for (const auto &[text, valid] : rows)
            QTest::newRow(text[0] ? text : "(empty)") << QString::fromUtf8(text) << valid;
    }
    void rangeGrammar()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(pdfs::isQpdfRange(text), valid);
    }

    void rangeForQpdf_data()
    {
        // The document has 5 pages in each row. Ranges without exclusions pass unchanged, and
        // exclusions are worked out into the pages that remain.
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected"); // "!" for a refusal
        // An empty value stays empty and stands for the whole document. This meaning is the reason
        // why an exclusion that removes every page can't simply give an empty text.
        QTest::newRow("all") << "" << "";
        QTest::newRow("specific") << "3,1-2" << "3,1-2";
        QTest::newRow("odd") << "1-z:odd" << "1-z:odd";
        QTest::newRow("reverse") << "z-1" << "z-1";
        // From pages 1 to 5 without page 2 remain 1, 3, 4 and 5, and neighbours are joined again,
        // which gives "1,3-5".
        QTest::newRow("exclude one") << "1-z,x2" << "1,3-5";
        QTest::newRow("exclude several") << "1-z,x1,x3-4" << "2,5";
        // A backward exclusion names the same pages as a forward one: x5-3 removes 3, 4 and 5 and
        // leaves "1-2".
        QTest::newRow("exclude backwards") << "1-z,x5-3" << "1-2";
        QTest::newRow("exclude last") << "1-z,x5" << "1-4";
        // Nothing would remain here, and an empty range would mean all pages, the opposite of what
        // was asked. The value is refused instead.
        QTest::newRow("exclude every page") << "1-z,x1-5" << "!";
        // Page 9 doesn't exist in a document of 5 pages. The exclusion is refused and not ignored,
        // so a mistyped number is reported instead of giving a result with too many pages.
        QTest::newRow("exclude outside") << "1-z,x9" << "!";
        QTest::newRow("exclude page 0") << "1-z,x0" << "!";
        QTest::newRow("exclude empty item") << "1-z,x1,x,x3" << "!";
        QTest::newRow("file name") << "b" << "!";
        QTest::newRow("at file") << "@args" << "!";
        QTest::newRow("option") << "--version" << "!";
    }
    void rangeForQpdf()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        const QString pdf = numberedPdf(0, 5);
        QString error;
        const std::optional<QString> range = pdfs::qpdfRangeFor(pdf, value, &error);
        // The "!" in the table can't be mistaken for a range. For a refusal the answer has to be
        // empty and the error text filled, since that text is what a caller can show.
        if (expected == QLatin1String("!")) {
            QCOMPARE(range, std::nullopt);
            QVERIFY(!error.isEmpty());
        } else {
            QCOMPARE(range, std::optional<QString>(expected));
        }
    }

    // ---------------------------------------------------------------- merge

    void merge_data()
    {
        // The three inputs have different lengths, so "z" and the odd and even selections mean
        // other pages in each of them. A mix-up between an input and its range changes the
        // expected list.
        QTest::addColumn<QStringList>("ranges"); // one per input: 2, 3 and 4 pages
        QTest::addColumn<PageIds>("pages");
        QTest::newRow("all") << QStringList{"", "", ""}
                             << ids({{0, 1}, {0, 2}, {1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 2}, {2, 3}, {2, 4}});
        QTest::newRow("specific") << QStringList{"2", "3,1", "2-3"} << ids({{0, 2}, {1, 3}, {1, 1}, {2, 2}, {2, 3}});
        // The ranges leave page 2 of the first input, pages 1 and 3 of the second, and page 2 of
        // the third, whose pages 1, 3 and 4 are taken out.
        QTest::newRow("exclude") << QStringList{"1-z,x1", "1-z,x2", "1-z,x1,x3-4"}
                                 << ids({{0, 2}, {1, 1}, {1, 3}, {2, 2}});
        QTest::newRow("odd") << QStringList{"1-z:odd", "1-z:odd", "1-z:odd"}
                             << ids({{0, 1}, {1, 1}, {1, 3}, {2, 1}, {2, 3}});
        QTest::newRow("even") << QStringList{"1-z:even", "1-z:even", "1-z:even"}
                              << ids({{0, 2}, {1, 2}, {2, 2}, {2, 4}});
        QTest::newRow("reverse") << QStringList{"z-1", "z-1", "z-1"}
                                 << ids({{0, 2}, {0, 1}, {1, 3}, {1, 2}, {1, 1}, {2, 4}, {2, 3}, {2, 2}, {2, 1}});
        QTest::newRow("mixed") << QStringList{"z-1", "", "1-z,x2"}
                               << ids({{0, 2}, {0, 1}, {1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 3}, {2, 4}});
    }
    // Merges three numbered documents and reads the result back page by page. Each page carries
    // the index of its file, so the comparison covers the origin and the order of the pages and
    // not just their number.
    void merge()
    {
        QFETCH(QStringList, ranges);
        QFETCH(PageIds, pages);
        pdfs::MergeInputs inputs;
        const int counts[] = {2, 3, 4};
        for (int i = 0; i < 3; ++i)
            inputs.append({numberedPdf(i, counts[i]), ranges.at(i)});
        const QString out = QDir(folders.fresh()).filePath(QStringLiteral("Merge.pdf"));
        QList<double> progress;
        TaskControl control([&progress](double v) { progress << v; });
        QVERIFY(pdfs::mergePdf(inputs, out, control));
        QCOMPARE(pageIds(out), pages);
        QCOMPARE(entries(QFileInfo(out).path()), QStringList{"Merge.pdf"});
        QVERIFY(!progress.isEmpty());
        // The last value reported must be 100, so a progress bar ends full. The values in between
        // depend on qpdf and aren't fixed here.
        QCOMPARE(progress.last(), 100.0);
    }

    void mergeCommandLine()
    {
        // The argument list: --empty --pages, path and range per file (an empty range stays an
        // argument), --, the output, --progress.
        const QString dir = folders.fresh();
        const QString args = QDir(dir).filePath(QStringLiteral("args"));
        const QString stub = QDir(dir).filePath(QStringLiteral("qpdf"));
        // For one input the arguments are $1 --empty, $2 --pages, $3 the input, $4 its range, $5
        // --, $6 the output and $7 --progress. The stub records each in brackets, which makes the
        // empty range visible as "[]", then copies the input to the output and prints one progress
        // line and one line that merely contains a percentage.
        QVERIFY(writeStub(stub, QStringLiteral("for a in \"$@\"; do printf '[%s]' \"$a\" >> '%1'; done\n"
                                               "out=\"$6\"; cp \"$3\" \"$out\"\n"
                                               "echo \"qpdf: $out: write progress: 37%\"\n"
                                               "echo '12 of 40 objects, 30%'\n")
                                    .arg(args)));
        StubProgram qpdf(Program::Qpdf, stub);
        const QString in = numberedPdf(0, 1);
        // The percent sign in the name reaches the progress line, as that line contains the
        // output's path. A reader that took the first percentage of the line would report 50.
        const QString out = QDir(dir).filePath(QStringLiteral("50% x.pdf"));
        QList<double> progress;
        TaskControl control([&progress](double v) { progress << v; });
        QVERIFY(pdfs::mergePdf({{in, QString()}}, out, control));
        const QString line = QString::fromUtf8(readFile(args));
        // The comparison stops where the output's path begins. The path given to qpdf may differ
        // from the final one, so the test fixes what comes before and after it and leaves the path
        // itself open.
        QVERIFY2(line.startsWith(QStringLiteral("[--empty][--pages][%1][][--][").arg(in)), qPrintable(line));
        QVERIFY(line.endsWith(QStringLiteral("][--progress]")));
        // Exactly one value is expected: the "30%" of the objects line must not count, and the
        // merge adds no closing 100 of its own when qpdf reports none.
        QCOMPARE(progress, QList<double>{37});
        QCOMPARE(readFile(out), readFile(in));
    }

    void mergeProgressLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("percent"); // -1: none
        QTest::newRow("progress") << "qpdf: /o/Merge.pdf: write progress: 37%" << 37;
        // The number after "write progress:" is the one that counts, so this line gives 4 although
        // "50%" stands earlier in it.
        QTest::newRow("folder with percent") << "qpdf: /o/50% x/Merge.pdf: write progress: 4%" << 4;
        QTest::newRow("hundred") << "qpdf: /o/m.pdf: write progress: 100%" << 100;
        QTest::newRow("objects") << "12 of 40 objects, 30%" << -1;
        QTest::newRow("warning") << "WARNING: /a/50% b.pdf: file is damaged" << -1;
        QTest::newRow("no percent") << "qpdf: /o/m.pdf: write progress: 37" << -1;
        QTest::newRow("empty") << "" << -1;
    }
    void mergeProgressLines()
    {
        // The -1 in the table stands for no value, because the column holds plain numbers. It is
        // turned into an empty optional for the comparison, so a warning line must give nothing at
        // all and not 0.
        QFETCH(QString, line);
        QFETCH(int, percent);
        QCOMPARE(pdfs::qpdfProgress(line), percent < 0 ? std::nullopt : std::optional<int>(percent));
    }

    void mergeFailures_data()
    {
        QTest::addColumn<QString>("stubBody"); // "" for the real qpdf
        QTest::addColumn<QString>("range");
        QTest::addColumn<bool>("missingInput");
        // The stub leaves an output and then fails, so this row covers the removal of a file that
        // exists but belongs to a failed run. The row after it has the reverse: success reported
        // and no file.
        QTest::newRow("qpdf fails") << "printf x > \"$6\"; exit 2" << "" << false;
        QTest::newRow("exit 0 without output") << "exit 0" << "" << false;
        QTest::newRow("qpdf missing") << "-" << "" << false;
        QTest::newRow("page out of range") << "" << "9" << false;
        // qpdf takes a word that isn't a range as the name of another file. The test puts a file
        // "b" beside the input, so a value passed on unchecked would find something to open.
        QTest::newRow("range names a file") << "" << "b" << false;
        QTest::newRow("range is an option") << "" << "--version" << false;
        QTest::newRow("every page excluded") << "" << "1-z,x1-2" << false;
        QTest::newRow("input missing") << "" << "" << true;
    }
    void mergeFailures()
    {
        QFETCH(QString, stubBody);
        QFETCH(QString, range);
        QFETCH(bool, missingInput);
        const QString dir = folders.fresh();
        // The optional is filled in some rows only. It lives outside the branches so that the
        // replaced program stays in place until the merge has run, and where it stays empty the
        // real qpdf is used.
        std::optional<StubProgram> stub;
        if (stubBody == QLatin1String("-")) {
            stub.emplace(Program::Qpdf, QDir(dir).filePath(QStringLiteral("no-such-qpdf")));
        } else if (!stubBody.isEmpty()) {
            QVERIFY(writeStub(QDir(dir).filePath(QStringLiteral("qpdf")), stubBody));
            stub.emplace(Program::Qpdf, QDir(dir).filePath(QStringLiteral("qpdf")));
        }
        const QString in = numberedPdf(0, 2);
        // A file named like the range, where qpdf would look for it.
        writeFile(QDir(QFileInfo(in).path()).filePath(QStringLiteral("b")), QByteArray());
        const QString out = QDir(folders.fresh()).filePath(QStringLiteral("Merge.pdf"));
        LogCapture log;
        const QString input = missingInput ? in + QStringLiteral(".gone") : in;
        // The second input is good in all rows, so the merge must fail as a whole for one bad
        // input instead of writing the pages it could get.
        QVERIFY(!pdfs::mergePdf({{input, range}, {in, QString()}}, out, TaskControl::none()));
        QCOMPARE(entries(QFileInfo(out).path()), QStringList());
        QVERIFY(logHas(QStringLiteral("ERROR - Mege pdf: ")));
    }

    // The inputs' pages are counted from the totals they store; a result of another count fails,
    // unless a walk of the inputs' pages (as qpdf counts them) agrees with it.
    void mergedPageCount_data()
    {
        QTest::addColumn<int>("storedCount"); // of the first input, which has 3 pages
        QTest::addColumn<QString>("stubBody"); // "" for the real qpdf
        QTest::addColumn<QString>("error");
        // The stored totals give 9 + 2 = 11 pages while the merged file has 5. Counting the pages
        // one by one gives 3 + 2 = 5, which agrees with the result, so the merge passes.
        QTest::newRow("a wrong stored count") << 9 << "" << "";
        // With two inputs the output is the eighth argument. The stub writes the first input
        // there, a whole file of 3 pages, so nothing but the page count can reveal that the second
        // input's pages are missing.
        QTest::newRow("pages missing from a whole result") << 3 << "cp \"$3\" \"$8\"; exit 0"
                                                           << "ERROR - Mege pdf: qpdf wrote a damaged file for %1: "
                                                              "3 pages instead of 5";
    }
    void mergedPageCount()
    {
        QFETCH(int, storedCount);
        QFETCH(QString, stubBody);
        QFETCH(QString, error);
        const QString plain = numberedPdf(0, 3);
        const QString first = QFileInfo(plain).path() + QStringLiteral("/counted.pdf");
        QVERIFY(withStoredCount(plain, first, storedCount));
        {
            // The prepared file is opened first to make sure that it really stores the wrong
            // count; otherwise the row could pass without testing anything. The block ends the
            // reader's life before the merge opens the file.
            QpdfDoc check;
            check.processFile(QFile::encodeName(first).constData());
            QCOMPARE(check.getRoot().getKey("/Pages").getKey("/Count").getIntValue(), storedCount);
        }
        std::optional<StubProgram> stub;
        if (!stubBody.isEmpty()) {
            const QString dir = folders.fresh();
            QVERIFY(writeStub(QDir(dir).filePath(QStringLiteral("qpdf")), stubBody));
            stub.emplace(Program::Qpdf, QDir(dir).filePath(QStringLiteral("qpdf")));
        }
        const QString out = QDir(folders.fresh()).filePath(QStringLiteral("Merge.pdf"));
        LogCapture log;
        const bool ok = pdfs::mergePdf({{first, QString()}, {numberedPdf(1, 2), QString()}}, out, TaskControl::none());
        const QStringList errors = LogCapture::all().filter(QStringLiteral("ERROR - "));
        if (error.isEmpty()) {
            QVERIFY2(ok, qPrintable(errors.join('\n')));
            QCOMPARE(pageIds(out), ids({{0, 1}, {0, 2}, {0, 3}, {1, 1}, {1, 2}}));
        } else {
            QVERIFY(!ok);
            // The list must hold this one line and no other. A failure reported twice, or followed
            // by a second message, fails the test as well.
            QCOMPARE(errors, QStringList{error.arg(out)});
            QCOMPARE(entries(QFileInfo(out).path()), QStringList());
        }
    }

    void mergeCancelled()
    {
        const QString dir = folders.fresh();
        // The stub leaves a partial output and then sleeps far longer than the test allows, so the
        // merge can't end by itself in time.
        QVERIFY(writeStub(QDir(dir).filePath(QStringLiteral("qpdf")), QStringLiteral("printf x > \"$6\"; sleep 30")));
        StubProgram qpdf(Program::Qpdf, QDir(dir).filePath(QStringLiteral("qpdf")));
        const QString out = QDir(folders.fresh()).filePath(QStringLiteral("Merge.pdf"));
        TaskControl control;
        // The cancelling comes from a second thread because mergePdf blocks the calling one until
        // qpdf ends. The control outlives the thread, which is joined before the method can
        // return.
        std::thread canceller([&control] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            control.cancel();
        });
        QElapsedTimer timer;
        timer.start();
        const bool ok = pdfs::mergePdf({{numberedPdf(0, 1), QString()}}, out, control);
        canceller.join();
        QVERIFY(!ok);
        // Ten seconds are generous for a stop that comes after 300 ms, but well below the stub's
        // 30, so the time shows that the child was ended and not waited for.
        QVERIFY(timer.elapsed() < 10000);
        QCOMPARE(entries(QFileInfo(out).path()), QStringList());
    }

    // ---------------------------------------------------------------- pages to pictures

    void toImages_data()
    {
        // The pages measure 144 by 72 points, and a point is 1/72 inch. At 150 dpi this gives 144
        // * 150 / 72 = 300 by 72 * 150 / 72 = 150 pixels.
        QTest::addColumn<QStringList>("option"); // key=value
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("png 150 dpi") << QStringList{"outExt=png", "first=1", "last=3", "resolution=150", "prefix=out"}
                                     << QStringList{"out-1.png", "out-2.png", "out-3.png"} << QSize(300, 150);
        QTest::newRow("jpeg 72 dpi range") << QStringList{"outExt=jpeg", "first=2", "last=3", "resolution=72", "prefix=out"}
                                           << QStringList{"out-2.jpg", "out-3.jpg"} << QSize(144, 72);
        // The value is read as decimal: 144 dpi doubles the page to 288 by 144 pixels. Read as an
        // octal number, 0144 would be 100 and the picture would measure 200 by 100.
        QTest::newRow("resolution with leading zero") << QStringList{"outExt=png", "first=3", "last=3", "resolution=0144", "prefix=out"}
                                                      << QStringList{"out-3.png"} << QSize(288, 144);
        // A last page of 0 means up to the end of the document, just like leaving the entry out,
        // as the next row does.
        QTest::newRow("to 0 renders every page") << QStringList{"outExt=png", "first=1", "last=0", "resolution=36", "prefix=out"}
                                                 << QStringList{"out-1.png", "out-2.png", "out-3.png"} << QSize(72, 36);
        QTest::newRow("no last page") << QStringList{"outExt=png", "first=2", "resolution=36", "prefix=out"}
                                      << QStringList{"out-2.png", "out-3.png"} << QSize(72, 36);
    }
    void toImages()
    {
        QFETCH(QStringList, option);
        QFETCH(QStringList, files);
        QFETCH(QSize, pixels);
        const QString dir = folders.fresh();
        const QString pdf = QDir(dir).filePath(QStringLiteral("in.pdf"));
        QVERIFY(makePdf(pdf, {QSizeF(144, 72), QSizeF(144, 72), QSizeF(144, 72)}));
        OrderedMap<QString> opts;
        // The text is split at the first "=", and the remainder is taken whole as the value. An
        // entry without a value, such as "first=", is inserted with an empty text, which is not
        // the same as a missing entry.
        for (const QString &kv : option)
            opts.insert(kv.section('=', 0, 0), kv.section('=', 1));
        const QString parent = folders.fresh();
        const QString out = QDir(parent).filePath(QStringLiteral("in"));
        QList<double> progress;
        TaskControl control([&progress](double v) { progress << v; });
        QVERIFY(pdfs::pdf2Image(pdf, out, opts, control));
        QCOMPARE(entries(parent), QStringList{"in"});
        QCOMPARE(entries(out), files);
        for (const QString &f : files)
            QCOMPARE(QImageReader(QDir(out).filePath(f)).size(), pixels);
        // One progress value is expected per picture written, so the number of values equals the
        // number of files, and the last one is 100.
        QCOMPARE(progress.size(), files.size());
        QCOMPARE(progress.last(), 100.0);
        for (double p : progress)
            QVERIFY(p >= 0 && p <= 100);
    }

    void toImagesFailures_data()
    {
        QTest::addColumn<QStringList>("option");
        QTest::newRow("from after to") << QStringList{"outExt=png", "first=3", "last=2", "prefix=out"};
        QTest::newRow("past the end") << QStringList{"outExt=png", "first=7", "last=9", "prefix=out"};
        // An entry that is present but empty is refused, while a missing one is allowed and has a
        // default, as the rows of toImages show.
        QTest::newRow("empty from") << QStringList{"outExt=png", "first=", "last=2", "prefix=out"};
        QTest::newRow("word as page") << QStringList{"outExt=png", "first=abc", "prefix=out"};
        // This value starts with a dash and names a real option of pdftoppm. Taken over as it
        // stands, it would change how the tool works instead of choosing a page.
        QTest::newRow("option as page") << QStringList{"outExt=png", "first=-singlefile", "prefix=out"};
        QTest::newRow("unknown format") << QStringList{"outExt=singlefile", "prefix=out"};
        QTest::newRow("no prefix") << QStringList{"outExt=png"};
        // A prefix that contains a folder would put the pictures outside the result folder, where
        // neither the cleaning up nor the final move would find them.
        QTest::newRow("prefix with folder") << QStringList{"outExt=png", "prefix=../out"};
    }
    void toImagesFailures()
    {
        QFETCH(QStringList, option);
        const QString pdf = numberedPdf(0, 3);
        OrderedMap<QString> opts;
        for (const QString &kv : option)
            opts.insert(kv.section('=', 0, 0), kv.section('=', 1));
        const QString parent = folders.fresh();
        LogCapture log;
        QVERIFY(!pdfs::pdf2Image(pdf, QDir(parent).filePath(QStringLiteral("in")), opts, TaskControl::none()));
        // The parent folder must be empty: a refused run leaves neither the result folder nor a
        // work folder behind.
        QCOMPARE(entries(parent), QStringList());
    }

    // A name the program chose (claimed) that another process takes (with a file or a folder)
    // before the result is in place: the merged file, or the folder of pictures, goes to the next
    // free " - n" name, which is answered; what the other process made stays as it was.
    void chosenNameTakenMeanwhile_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("otherIsFolder");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("next");
        QTest::newRow("merge, file there") << "merge" << false << "Merge.pdf" << "Merge - 1.pdf";
        QTest::newRow("merge, folder there") << "merge" << true << "Merge.pdf" << "Merge - 1.pdf";
        QTest::newRow("pictures, file there") << "pictures" << false << "doc" << "doc - 1";
        QTest::newRow("pictures, folder there") << "pictures" << true << "doc" << "doc - 1";
    }
    void chosenNameTakenMeanwhile()
    {
        QFETCH(QString, operation);
        QFETCH(bool, otherIsFolder);
        QFETCH(QString, name);
        QFETCH(QString, next);
        const QString pdf = numberedPdf(0, 2);
        const QString parent = folders.fresh();
        // The claim holds the name inside the program and leaves nothing on disk, which is why the
        // test can still create a file or a folder at that path and play the other process.
        const NameClaim claim(claimFileName(QDir(parent).filePath(name)));
        // For a folder the marker file goes inside, for a file it is the claimed path itself.
        // Reading it back at the end shows that the result neither replaced the other's file nor
        // was moved into the other's folder.
        const QString other = otherIsFolder ? claim.path() + "/other.txt" : claim.path();
        if (otherIsFolder)
            QVERIFY(QDir().mkdir(claim.path()));
        writeFile(other, "other");
        QString placed;
        if (operation == "merge") {
            // The last argument receives the path where the result really went. A caller has to
            // use it and not the path it asked for, since the two differ in exactly this case.
            QVERIFY(pdfs::mergePdf({{pdf, QString()}}, claim.path(), TaskControl::none(), &placed));
            QCOMPARE(pageIds(placed), (PageIds{{0, 1}, {0, 2}}));
        } else {
            OrderedMap<QString> opts;
            opts.insert("outExt", "png");
            opts.insert("resolution", "36");
            opts.insert("prefix", "out");
            QVERIFY(pdfs::pdf2Image(pdf, claim.path(), opts, TaskControl::none(), &placed));
            QCOMPARE(entries(placed), (QStringList{"out-1.png", "out-2.png"}));
        }
        QCOMPARE(placed, QDir(parent).filePath(next));
        // The new name must be free again once the result stands there, or later runs in the same
        // process would have to avoid a name that nobody is working on.
        QVERIFY(!isClaimed(placed));
        QCOMPARE(readFile(other), QByteArray("other"));
        QStringList both{next, name};
        both.sort();
        QCOMPARE(entries(parent), both);
    }

    // The share is counted over the pages asked for. For pages 5 to 10, page 7 is the third of six
    // and gives 50; the fraction is cut and not rounded, so 2 of 3 gives 66.
    void renderProgress_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        QTest::addColumn<int>("percent"); // -1: none
        QTest::newRow("5-10, page 7") << "7 10 /o/out-07.png" << 5 << 10 << 50;
        QTest::newRow("5-10, page 10") << "10 10 /o/out-10.png" << 5 << 10 << 100;
        QTest::newRow("1-3, page 1") << "1 3 /o/out-1.png" << 1 << 3 << 33;
        QTest::newRow("1-3, page 2") << "2 3 /o/out-2.png" << 1 << 3 << 66;
        // In double arithmetic 29 / 100 * 100 comes out slightly below 29, and cutting gives 28.
        // The same happens at 57 and 58. These rows fix the values as they come, one lower than a
        // reader would work out by hand.
        QTest::newRow("1-100, page 29") << "29 100 /o/out-029.png" << 1 << 100 << 28;
        QTest::newRow("1-100, page 57") << "57 100 /o/out-057.png" << 1 << 100 << 56;
        QTest::newRow("1-100, page 58") << "58 100 /o/out-058.png" << 1 << 100 << 57;
        // The requested last page is 0 here, so the total is taken from the renderer's own line:
        // page 2 of 4 is 50.
        QTest::newRow("to 0: the renderer's last page") << "2 4 /o/out-2.png" << 1 << 0 << 50;
        // When a last page was asked for, it decides the share even if the document is shorter.
        // Page 3 of the requested 1 to 6 gives 50, although the renderer calls it the last one.
        QTest::newRow("beyond the document") << "3 3 /o/out-3.png" << 1 << 6 << 50;
        QTest::newRow("folder named 50% x") << "Syntax Warning: /o/50% x" << 1 << 3 << -1;
        QTest::newRow("warning") << "Syntax Error (12): Illegal character" << 1 << 3 << -1;
        QTest::newRow("blank") << "" << 1 << 3 << -1;
    }
    void renderProgress()
    {
        QFETCH(QString, line);
        QFETCH(int, first);
        QFETCH(int, last);
        QFETCH(int, percent);
        QCOMPARE(pdfs::renderProgress(line, first, last), percent < 0 ? std::nullopt : std::optional<int>(percent));
    }

    // ---------------------------------------------------------------- splits

    void splitByNumber_data()
    {
        QTest::addColumn<qint64>("num");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QList<int>>("pages");
        // Pieces of a group size above 1 are named after their first and last page, even when the
        // last group holds a single page, hence "out_5-5.pdf". With a group size of 1 the name is
        // the bare page number.
        QTest::newRow("2") << qint64(2) << QStringList{"out_1-2.pdf", "out_3-4.pdf", "out_5-5.pdf"} << QList<int>{2, 2, 1};
        QTest::newRow("1") << qint64(1) << QStringList{"out_1.pdf", "out_2.pdf", "out_3.pdf", "out_4.pdf", "out_5.pdf"}
                           << QList<int>{1, 1, 1, 1, 1};
        // A group larger than the document isn't an error. There is one piece, named after the
        // pages it really has and not after the 9 that were asked for.
        QTest::newRow("more than the pages") << qint64(9) << QStringList{"out_1-5.pdf"} << QList<int>{5};
        // The pieces keep the document's cross-reference and object streams.
        QTest::newRow("object streams") << qint64(2) << QStringList{"out_1-2.pdf", "out_3-4.pdf", "out_5-5.pdf"}
                                        << QList<int>{2, 2, 1};
    }
    void splitByNumber()
    {
        QFETCH(qint64, num);
        QFETCH(QStringList, files);
        QFETCH(QList<int>, pages);
        QString pdf = numberedPdf(0, 5);
        // The row is recognized by its name and not by a column, so renaming it in the table would
        // quietly drop this preparation and repeat the first row's test.
        if (QString(QTest::currentDataTag()) == QLatin1String("object streams")) {
            const QString packed = QFileInfo(pdf).path() + QStringLiteral("/packed.pdf");
            QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/qpdf"), {QStringLiteral("--object-streams=generate"), pdf, packed}), 0);
            pdf = packed;
        }
        // qpdf reads "%d" anywhere in an output path: the output folder holds one.
        const QString parent = QDir(folders.fresh()).filePath(QStringLiteral("out%d"));
        // A literal "%d" in the path has to survive the whole run. If it were replaced, the pieces
        // would land in another folder or under other names, and both listings below would show
        // it.
        QVERIFY(QDir().mkpath(parent));
        const QString out = QDir(parent).filePath(QStringLiteral("doc"));
        QVERIFY(pdfs::splitPdfByNum(pdf, out, num, TaskControl::none()));
        QCOMPARE(entries(parent), QStringList{"doc"});
        QCOMPARE(entries(out), files);
        for (qsizetype i = 0; i < files.size(); ++i)
            QCOMPARE(pageSizes(QDir(out).filePath(files.at(i))).size(), pages.at(i));
    }

    // An empty folder of the result's name may already exist and is filled by the result, instead
    // of making the run fail or move to another name. The number in the piece's name counts the
    // pieces and not the pages: "even-1.pdf" holds page 2.
    void splitIntoClaimedFolder()
    {
        // The page claims its result folder (made empty); the finished pieces take its place.
        const QString pdf = numberedPdf(0, 3);
        const QString out = QDir(folders.fresh()).filePath(QStringLiteral("doc"));
        QVERIFY(QDir().mkdir(out));
        QVERIFY(pdfs::splitPdfByOddEven(pdf, out, false, TaskControl::none()));
        QCOMPARE(entries(out), QStringList{"even-1.pdf"});
        QCOMPARE(pageIds(QDir(out).filePath(QStringLiteral("even-1.pdf"))), ids({{0, 2}}));
    }

    void splitOddEven_data()
    {
        QTest::addColumn<bool>("odd");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<PageIds>("pages");
        // The pages 1, 3 and 5 become odd-1, odd-2 and odd-3, each in a file of its own. The
        // number is the position among the selected pages, so odd-2 is page 3.
        QTest::newRow("odd") << true << QStringList{"odd-1.pdf", "odd-2.pdf", "odd-3.pdf"} << ids({{0, 1}, {0, 3}, {0, 5}});
        QTest::newRow("even") << false << QStringList{"even-1.pdf", "even-2.pdf"} << ids({{0, 2}, {0, 4}});
    }
    void splitOddEven()
    {
        QFETCH(bool, odd);
        QFETCH(QStringList, files);
        QFETCH(PageIds, pages);
        const QString pdf = numberedPdf(0, 5);
        const QString out = QDir(folders.fresh()).filePath(QStringLiteral("doc"));
        LogCapture log;
        QVERIFY(pdfs::splitPdfByOddEven(pdf, out, odd, TaskControl::none()));
        QCOMPARE(entries(out), files);
        PageIds found;
        // The pieces are read in the order of their names and joined into one list. One comparison
        // then shows that each piece has a single page and that the order of the numbers follows
        // the order of the pages.
        for (const QString &f : files)
            found << pageIds(QDir(out).filePath(f));
        QCOMPARE(found, pages);
        const QString kind = odd ? QStringLiteral("odd") : QStringLiteral("even");
        QVERIFY(logHas(QStringLiteral("INFO - Split pdf by %1 command: ").arg(kind)));
        QVERIFY(logHas(QStringLiteral("INFO - Split PDF by %1 return code: 0").arg(kind)));
    }

    // Every range is checked against the grammar and the 12 pages before anything is written:
    // one bad range fails the run with its reason, no child program runs and nothing is left.
    void splitByRange_data()
    {
        QTest::addColumn<QString>("ranges");
        QTest::addColumn<QStringList>("files"); // empty: the run fails
        QTest::addColumn<QList<PageIds>>("pages");
        QTest::addColumn<QString>("reason");
        QTest::newRow("open end") << "1-3,5,7-" << QStringList() << QList<PageIds>()
                                  << "invalid page range '7-'";
        QTest::newRow("page past the end") << "2,99" << QStringList() << QList<PageIds>()
                                           << "page range '99': page 99 is outside the document's 12 pages";
        // A range whose first page is larger is valid and reverses the pages, so 5-2 gives 5, 4,
        // 3, 2. The file keeps the name as it was typed.
        QTest::newRow("backwards") << "5-2" << QStringList{"out_5-2.pdf"}
                                   << QList<PageIds>{ids({{0, 5}, {0, 4}, {0, 3}, {0, 2}})} << "";
        QTest::newRow("list") << "1,3-5,z-10" << QStringList{"out_1.pdf", "out_3-5.pdf", "out_z-10.pdf"}
                              << QList<PageIds>{ids({{0, 1}}), ids({{0, 3}, {0, 4}, {0, 5}}),
                                                ids({{0, 12}, {0, 11}, {0, 10}})}
                              << "";
        QTest::newRow("blanks around") << " 2-4 , 7 " << QStringList{"out_2-4.pdf", "out_7.pdf"}
                                       << QList<PageIds>{ids({{0, 2}, {0, 3}, {0, 4}}), ids({{0, 7}})} << "";
        // The same range given twice makes one piece. Both would have the same file name, so a
        // second piece could not stand beside the first.
        QTest::newRow("twice") << "1-2,1-2" << QStringList{"out_1-2.pdf"} << QList<PageIds>{ids({{0, 1}, {0, 2}})}
                               << "";
        // ":even" selects by position in the range and not by page number: of the pages 2 to 7 the
        // second, fourth and sixth are 3, 5 and 7. In a document of 12 pages r12 is the twelfth
        // from the end, page 1. The files are listed in the order of their names.
        QTest::newRow("from the end, even") << "r12,2-7:even" << QStringList{"out_2-7:even.pdf", "out_r12.pdf"}
                                            << QList<PageIds>{ids({{0, 3}, {0, 5}, {0, 7}}), ids({{0, 1}})} << "";
        QTest::newRow("blanks inside") << "2,3 - 5" << QStringList() << QList<PageIds>()
                                       << "invalid page range '3 - 5'";
        QTest::newRow("page 0") << "0-2" << QStringList() << QList<PageIds>() << "invalid page range '0-2'";
        // Pages with an r count from the end, so r13 would lie before page 1 of a 12-page document
        // and is refused like a page past the end.
        QTest::newRow("before the first page") << "r13" << QStringList() << QList<PageIds>()
                                               << "page range 'r13': page r13 is outside the document's 12 pages";
        // The number has 20 digits and doesn't fit into 64 bits. It must be reported as typed, not
        // wrapped into some smaller page that happens to exist.
        QTest::newRow("huge page") << "1-99999999999999999999" << QStringList() << QList<PageIds>()
                                   << "page range '1-99999999999999999999': page 99999999999999999999 is outside";
        // A range of one page has a first position and no second one, so ":even" selects nothing.
        // An empty piece is refused, and with it the good range "1" in the same list.
        QTest::newRow("even of one page") << "1,4:even" << QStringList() << QList<PageIds>()
                                          << "page range '4:even' selects no page";
        QTest::newRow("names a file") << "b" << QStringList() << QList<PageIds>() << "invalid page range 'b'";
        QTest::newRow("@file") << "@b" << QStringList() << QList<PageIds>() << "invalid page range '@b'";
        // In this operation a comma separates pieces, so "x3" would be a range by itself with
        // nothing to be excluded from. The merge, where one value describes one input, accepts the
        // same text.
        QTest::newRow("exclusion") << "1-z,x3" << QStringList() << QList<PageIds>() << "invalid page range 'x3'";
        QTest::newRow("nothing") << " , ," << QStringList() << QList<PageIds>() << "no page range given";
    }
    void splitByRange()
    {
        QFETCH(QString, ranges);
        QFETCH(QStringList, files);
        QFETCH(QList<PageIds>, pages);
        QFETCH(QString, reason);
        const QString pdf = numberedPdf(0, 12);
        // The file named "b" lies beside the document so that the rows "b" and "@b" would find a
        // real file if the text were passed to qpdf unchecked.
        writeFile(QDir(QFileInfo(pdf).path()).filePath(QStringLiteral("b")), QByteArray());
        const QString parent = folders.fresh();
        const QString out = QDir(parent).filePath(QStringLiteral("doc"));
        LogCapture log;
        const bool ok = pdfs::splitPdfByRange(pdf, out, ranges, TaskControl::none());
        if (files.isEmpty()) {
            QVERIFY(!ok);
            QCOMPARE(entries(parent), QStringList());
            QVERIFY(logHas(QStringLiteral("ERROR - Split PDF by range: ") + reason));
            // A split logs the return code of the qpdf it ran. No such line means that no child
            // was started, so the ranges were refused before the first piece.
            QVERIFY(!logHas(QStringLiteral("return code")));
            return;
        }
        QVERIFY(ok);
        QCOMPARE(entries(out), files);
        for (qsizetype i = 0; i < files.size(); ++i)
            QCOMPARE(pageIds(QDir(out).filePath(files.at(i))), pages.at(i));
    }

    void splitFailuresLeaveNothing_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("argument");
        // Group sizes of 0 and -1 have no sensible result and must be refused; a loop that moves
        // on by such a step would not come to an end.
        QTest::newRow("groups of 0") << "num" << "0";
        QTest::newRow("groups of -1") << "num" << "-1";
        QTest::newRow("qpdf fails (num)") << "num-stub" << "2";
        QTest::newRow("qpdf fails (even)") << "even-stub" << "";
        QTest::newRow("qpdf fails (range)") << "range-stub" << "1";
        QTest::newRow("qpdf fails on the second range") << "range-stub" << "1,2";
        QTest::newRow("even of one page") << "even-one" << "";
        QTest::newRow("missing input (num)") << "num-missing" << "2";
    }
    void splitFailuresLeaveNothing()
    {
        QFETCH(QString, mode);
        QFETCH(QString, argument);
        const QString stubDir = folders.fresh();
        std::optional<StubProgram> stub;
        // For the list "1,2" the first call, whose fourth argument is the range 1, is handed to
        // the real qpdf and succeeds. The second writes part of its output and exits with 2, so a
        // finished good piece has to disappear too. A call with fewer than six arguments has no
        // $6, and the stub then writes x.pdf.
        if (mode.endsWith(QLatin1String("-stub"))) {
            // Writes a piece, then fails (for a range list: at its second range only).
            QVERIFY(writeStub(QDir(stubDir).filePath(QStringLiteral("qpdf")),
                              QStringLiteral("[ \"$4\" = 1 ] && [ \"%1\" = 1,2 ] && exec /usr/bin/qpdf \"$@\"; "
                                             "printf x > part.pdf; printf x > \"${6:-x.pdf}\"; exit 2")
                                  .arg(argument)));
            stub.emplace(Program::Qpdf, QDir(stubDir).filePath(QStringLiteral("qpdf")));
        }
        // A document of one page has no even page, so this split has nothing to write and counts
        // as failed instead of giving an empty folder.
        const QString pdf = numberedPdf(0, mode == QLatin1String("even-one") ? 1 : 5);
        writeFile(QDir(QFileInfo(pdf).path()).filePath(QStringLiteral("b")), QByteArray());
        const QString input = mode.endsWith(QLatin1String("-missing")) ? pdf + QStringLiteral(".gone") : pdf;
        const QString parent = folders.fresh();
        const QString out = QDir(parent).filePath(QStringLiteral("doc"));
        LogCapture log;
        // The start value is the wrong answer for these rows, so a mode that reached no operation
        // could not pass by accident. The beginning of the mode picks the operation, and its
        // ending chose the stub or the missing input above.
        bool ok = true;
        if (mode.startsWith(QLatin1String("num")))
            ok = pdfs::splitPdfByNum(input, out, argument.toLongLong(), TaskControl::none());
        else if (mode.startsWith(QLatin1String("range")))
            ok = pdfs::splitPdfByRange(input, out, argument, TaskControl::none());
        else
            ok = pdfs::splitPdfByOddEven(input, out, false, TaskControl::none());
        QVERIFY(!ok);
        QCOMPARE(entries(parent), QStringList());
    }

    // qpdf exits 0 after a failed write, the renderer of pictures names no reason (and crashes
    // on PNG): on a file system that fills up mid-write (3 MiB, the document about 7 MB, its
    // pictures at 600 dpi more), each run fails with the system's reason and the name of the
    // result it could not write, and leaves nothing behind.
    void fullDisk_data()
    {
        // Beginning and end of the error line are checked separately, because the name between
        // them depends on which piece was being written when the space ran out.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("error"); // the start of the line
        QTest::addColumn<QString>("end");   // the end of the result's name
        QTest::newRow("merge") << "merge" << "ERROR - Mege pdf: No space left on device: %1/m" << ".pdf";
        QTest::newRow("split by number") << "number" << "ERROR - Split PDF by number: No space left on device: %1/out/out_"
                                         << ".pdf";
        QTest::newRow("split by range") << "range" << "ERROR - Split PDF by range: No space left on device: %1/out/out_"
                                        << ".pdf";
        QTest::newRow("split odd") << "odd" << "ERROR - Split PDF by odd: No space left on device: %1/out/odd-" << ".pdf";
        QTest::newRow("split even") << "even" << "ERROR - Split PDF by even: No space left on device: %1/out/even-"
                                    << ".pdf";
        QTest::newRow("split by bookmarks") << "bookmarks"
                                            << "ERROR - Split PDF by bookmarks: No space left on device: %1/out/0"
                                            << ".pdf";
        for (const char *format : {"png", "jpeg"})
            QTest::addRow("%s pictures", format) << format
                                                 << "ERROR - Convert PDF to image: No space left on device: %1/out"
                                                 << "/out";
    }
    void fullDisk()
    {
        QFETCH(QString, operation);
        QFETCH(QString, error);
        QFETCH(QString, end);
        // Making the document takes time, so the first row that needs it does so and the later
        // rows reuse it. The rows only read it, and their results go to a target folder of their
        // own.
        if (heavyBook.isEmpty()) {
            const QString dir = folders.fresh();
            const QString plain = QDir(dir).filePath(QStringLiteral("heavy.pdf"));
            heavyBook = QDir(dir).filePath(QStringLiteral("book.pdf"));
            // Twelve pages of 600,000 bytes come to 7.2 million, just above the 7,000,000 checked
            // below. With that size even the splits, which write the document in parts, exceed 3
            // MiB in total.
            QVERIFY(makeHeavyPdf(plain, 12, 600000));
            QVERIFY(addOutline(plain, heavyBook, {{1, "Chapter One", 0}, {1, "Chapter Two", 3}, {1, "Chapter Three", 7}}));
            QVERIFY(QFileInfo(heavyBook).size() > 7000000);
        }
        const QString target = folders.fresh();
        const childrun::Child child({QStringLiteral("--full-disk"), operation, heavyBook, target});
        // Mounting needs rights that some systems don't give. The row is then skipped, as the
        // operation didn't run and a failure would say nothing about it.
        if (child.value(QStringLiteral("error")) == QLatin1String("no mount"))
            QSKIP("no private mounts here");
        QCOMPARE(child.value(QStringLiteral("result")), QStringLiteral("false"));
        const QString line = child.value(QStringLiteral("error"));
        // The parent passed the target's path to the child, so the same path fills the placeholder
        // here. The line has to begin with the system's reason and end with the name of the result
        // that could not be written.
        QVERIFY2(line.startsWith(error.arg(target)) && line.endsWith(end), qPrintable(line));
        QCOMPARE(child.value(QStringLiteral("entries")), QString());
    }

    // A qpdf that exits 0 after writing cut files (as on a full disk) while the disk has room:
    // the run fails naming the damage and the result, and leaves nothing.
    void cutResultsFail_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("stubBody"); // runs in the split's work folder
        QTest::addColumn<QString>("error");    // %1: the result
        QTest::newRow("merge") << "merge" << "head -c 300 \"$3\" > \"$6\""
                               << "ERROR - Mege pdf: qpdf wrote a damaged file for %1: ";
        // Its tail whole: a gap in the middle (later writes succeeding again), or a run of
        // zeros over objects, plainly or with cross-reference and object streams.
        QTest::newRow("merge, the middle lost")
            << "merge" << "s=$(stat -c %s \"$3\"); { head -c $((s/3)) \"$3\"; tail -c +$((2*s/3)) \"$3\"; } > \"$6\""
            << "ERROR - Mege pdf: qpdf wrote a damaged file for %1: ";
        // 1024 zero bytes overwrite the file from a tenth of its length on. The notrunc keeps the
        // rest, so the length and the tail with its table stay right and just the objects in
        // between are gone.
        QTest::newRow("merge, zeros in the middle")
            << "merge" << "cp \"$3\" \"$6\" && dd if=/dev/zero of=\"$6\" bs=1 seek=$(($(stat -c %s \"$6\")/10)) count=1024 conv=notrunc"
            << "ERROR - Mege pdf: qpdf wrote a damaged file for %1: ";
        // The same zeros fall on a file that is written with object streams. There the lost bytes
        // can hit compressed data, so the damage doesn't show as missing keywords in the text.
        QTest::newRow("merge, zeros in the middle of an object-stream file")
            << "merge" << "/usr/bin/qpdf --object-streams=generate \"$3\" \"$6\" && "
                          "dd if=/dev/zero of=\"$6\" bs=1 seek=$(($(stat -c %s \"$6\")/10)) count=1024 conv=notrunc"
            << "ERROR - Mege pdf: qpdf wrote a damaged file for %1: ";
        // The first piece is cut and the second is empty. One error is enough, and it names the
        // first damaged piece.
        QTest::newRow("split by number") << "number" << "head -c 300 \"$1\" > out_1-2.pdf; : > out_3-4.pdf"
                                         << "ERROR - Split PDF by number: qpdf wrote a damaged file for %1/out_1-2.pdf: ";
        // The one piece present is a whole PDF, so checking files one by one would find nothing.
        // Five pages in groups of two need three files, and the comparison of files and pages
        // reports "1 files of 5 pages instead of 3 of 5".
        QTest::newRow("split by number, a piece missing") << "number" << "cp \"$1\" out_1-2.pdf"
                                                          << "ERROR - Split PDF by number: qpdf wrote a damaged file for %1: "
                                                             "1 files of 5 pages instead of 3 of 5";
        QTest::newRow("split by range") << "range" << "head -c 300 \"$1\" > \"$6\""
                                        << "ERROR - Split PDF by range: qpdf wrote a damaged file for %1/out_1-2.pdf: ";
        // The odd pages of five are three files of one page each. The stub delivers one file with
        // all five pages, so both numbers are wrong and both appear in the message.
        QTest::newRow("split odd") << "odd" << "cp \"$1\" odd-1.pdf"
                                   << "ERROR - Split PDF by odd: qpdf wrote a damaged file for %1: "
                                      "1 files of 5 pages instead of 3 of 3";
    }
    void cutResultsFail()
    {
        QFETCH(QString, operation);
        QFETCH(QString, stubBody);
        QFETCH(QString, error);
        const QString stubDir = folders.fresh();
        // The added "exit 0" hides whatever the stub's last command returned. The run must notice
        // the damage from the files, as qpdf's exit code claims that all went well.
        QVERIFY(writeStub(QDir(stubDir).filePath(QStringLiteral("qpdf")), stubBody + QStringLiteral("; exit 0")));
        StubProgram qpdf(Program::Qpdf, QDir(stubDir).filePath(QStringLiteral("qpdf")));
        const QString pdf = numberedPdf(0, 5);
        const QString parent = folders.fresh();
        const QString out = resultPath(operation, parent);
        LogCapture log;
        QVERIFY(!runQpdfOperation(operation, pdf, out));
        const QStringList errors = LogCapture::all().filter(QStringLiteral("ERROR - "));
        // One failure must give one error line, naming the damage. A second line would mean that
        // the run went on after it had found the damaged result.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().startsWith(error.arg(out)), qPrintable(errors.first()));
        QCOMPARE(entries(parent), QStringList());
    }

    // ---------------------------------------------------------------- the check of qpdf's results

    // Where an operation of runQpdfOperation puts its result in `parent`.
    static QString resultPath(const QString &operation, const QString &parent)
    {
        // A merge gives one file and a split gives a folder of pieces. This helper, resultPages
        // and expectedPages have to agree on the operation's names and on that difference.
        return QDir(parent).filePath(operation == QLatin1String("merge") ? QStringLiteral("m.pdf") : QStringLiteral("doc"));
    }

    // One operation that qpdf carries out, on a 5-page document: a merge of it whole, or a split
    // (by 2 pages, by the range "1-2", odd or even pages).
    static bool runQpdfOperation(const QString &operation, const QString &pdf, const QString &out)
    {
        if (operation == QLatin1String("merge"))
            return pdfs::mergePdf({{pdf, QString()}}, out, TaskControl::none());
        if (operation == QLatin1String("number"))
            return pdfs::splitPdfByNum(pdf, out, 2, TaskControl::none());
        if (operation == QLatin1String("range"))
            return pdfs::splitPdfByRange(pdf, out, QStringLiteral("1-2"), TaskControl::none());
        // What is left is odd or even, decided by the name. Any other word would run the even
        // split, so new operations need a branch of their own above.
        return pdfs::splitPdfByOddEven(pdf, out, operation == QLatin1String("odd"), TaskControl::none());
    }

    // The pages runQpdfOperation's result holds, its pieces in name order.
    static PageIds resultPages(const QString &operation, const QString &out)
    {
        if (operation == QLatin1String("merge"))
            return pageIds(out);
        PageIds pages;
        // The order of the names is also the order of the pages for these splits: with five pages
        // and groups of two the names sort as 1-2, 3-4, 5-5.
        for (const QString &piece : entries(out))
            pages << pageIds(QDir(out).filePath(piece));
        return pages;
    }

    // The pages that the operations of runQpdfOperation give for a 5-page document. The merge and
    // the split by number fall through to the end, because both keep the five pages in their
    // order.
    static PageIds expectedPages(const QString &operation)
    {
        if (operation == QLatin1String("range"))
            return ids({{0, 1}, {0, 2}});
        if (operation == QLatin1String("odd"))
            return ids({{0, 1}, {0, 3}, {0, 5}});
        if (operation == QLatin1String("even"))
            return ids({{0, 2}, {0, 4}});
        return ids({{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}});
    }

    // These names fill the tables and are taken apart again by resultPath, runQpdfOperation,
    // resultPages and expectedPages. A new name needs its case in these helpers too.
    static QStringList qpdfOperations()
    {
        return {"merge", "number", "range", "odd", "even"};
    }

    // The forms qpdf writes, by the options that ask for them.
    static QList<std::pair<QString, QStringList>> writtenForms()
    {
        // The options stand in front of the file names in a qpdf call. In the encrypted form the
        // user password is empty, so the result opens without one; 256 is the key length, and the
        // "--" ends the encryption options and not the whole list.
        return {{"classic table", {}},
                {"object streams", {"--object-streams=generate"}},
                {"linearized", {"--linearize"}},
                {"linearized, object streams", {"--linearize", "--object-streams=generate"}},
                {"QDF", {"--qdf"}},
                {"QDF, object streams", {"--qdf", "--object-streams=generate"}},
                {"encrypted, object streams",
                 {"--object-streams=generate", "--encrypt", "", "owner-secret", "256", "--"}}};
    }

    // A 3-page numbered document with an update whose cross-reference stream claims `entries`
    // entries (withClaimingXrefStream); empty when it cannot be made.
    QString claimingPdf(qint64 entries)
    {
        const QString dir = folders.fresh();
        const QString plain = QDir(dir).filePath(QStringLiteral("plain.pdf"));
        const QString claims = QDir(dir).filePath(QStringLiteral("claims.pdf"));
        // The second step needs the file of the first, and the && stops after a failure. An empty
        // path then tells the caller, which checks it before going on.
        return makeNumbered(plain, 0, 3) && withClaimingXrefStream(plain, claims, entries) ? claims : QString();
    }

    // A 5-page numbered document whose texts hold PDF keywords (withKeywordTexts).
    QString keywordPdf(bool indirectCount = false)
    {
        const QString dir = folders.fresh();
        const QString plain = QDir(dir).filePath(QStringLiteral("plain.pdf"));
        const QString out = QDir(dir).filePath(QStringLiteral("keywords.pdf"));
        // The keywords are added to a finished document, so page numbers and texts stay those of
        // makeNumbered and the usual comparisons of pages work for this document too.
        if (!makeNumbered(plain, 0, 5) || !withKeywordTexts(plain, out, indirectCount))
            return {};
        return out;
    }

    // Every form qpdf writes passes the check with its page count, read whole: keywords inside
    // strings and stream data, an indirect /Count, object streams, linearized and QDF files, an
    // encrypted one, incremental updates; qpdf's own check agrees that each is whole.
    void wholeFilesPass_data()
    {
        // The "-" can't be an option of qpdf and marks the one row in which qpdf doesn't rewrite
        // the document. An empty list is different: qpdf runs and writes its default form.
        QTest::addColumn<QStringList>("options"); // of qpdf; "-" for the document as Qt wrote it
        QTest::addColumn<bool>("indirectCount");
        QTest::addColumn<bool>("update");
        QTest::newRow("as Qt writes it") << QStringList{"-"} << false << false;
        for (const auto &[name, options] : writtenForms()) {
            QTest::newRow(qPrintable(name)) << options << false << false;
            QTest::newRow(qPrintable(name + ", indirect count")) << options << true << false;
        }
        QTest::newRow("incremental update") << QStringList() << false << true;
        QTest::newRow("incremental update, indirect count") << QStringList() << true << true;
        QTest::newRow("incremental update over object streams") << QStringList{"--object-streams=generate"} << false << true;
    }
    void wholeFilesPass()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, indirectCount);
        QFETCH(bool, update);
        const QString in = keywordPdf(indirectCount);
        QVERIFY(!in.isEmpty());
        QString out = QDir(folders.fresh()).filePath(QStringLiteral("out.pdf"));
        if (options == QStringList{"-"})
            out = in;
        else
            QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/qpdf"), options + QStringList{in, out}), 0);
        // The update is appended in place after qpdf wrote the file, so the file has an older
        // table and a newer one that refers back to it. The check has to follow that chain.
        if (update)
            QVERIFY(appendUpdate(out));
        // qpdf judges the prepared file first. If this fails, the fixture is at fault; if it
        // passes and the check below complains, the check has refused a good file.
        QVERIFY(qpdfChecks(out));
        // The keywords stand in the file's text unless object streams compress them.
        if (!readFile(out).contains("/ObjStm"))
            QVERIFY(readFile(out).contains("(en-endobj)"));
        const pdfs::PdfStructure structure = pdfs::checkPdfStructure(out);
        QVERIFY2(structure.whole(), qPrintable(structure.damage));
        // storedPages is the count that the page tree states, and plausible() says whether the
        // file could hold that many. A file can be whole and still state an impossible count, as
        // hugeStoredCount shows, so both are asked.
        QCOMPARE(structure.storedPages, qint64(5));
        QVERIFY(structure.plausible());
    }

    // Merge and every split pass with each form qpdf writes (a qpdf that asks for the form), on a
    // document whose texts hold PDF keywords; the results hold the pages asked for.
    void wholeResultsPass_data()
    {
        // Seven forms and five operations give 35 rows, so each operation meets each form.
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QStringList>("options");
        for (const auto &[name, options] : writtenForms())
            for (const QString &operation : qpdfOperations())
                QTest::newRow(qPrintable(operation + ", " + name)) << operation << options;
    }
    void wholeResultsPass()
    {
        QFETCH(QString, operation);
        QFETCH(QStringList, options);
        const QString stubDir = folders.fresh();
        // The options are put in single quotes because the encrypted form contains an empty one.
        // Unquoted it would vanish from the shell's command line, and the owner password would
        // move into the place of the user password.
        QStringList quoted;
        for (const QString &option : options)
            quoted << QLatin1Char('\'') + option + QLatin1Char('\'');
        // The program calls the stub as if it were qpdf, and the stub adds the options for the
        // form in front of the unchanged arguments. The result is real output of qpdf in a form
        // that the program itself didn't ask for.
        QVERIFY(writeStub(QDir(stubDir).filePath(QStringLiteral("qpdf")),
                          QStringLiteral("exec /usr/bin/qpdf %1 \"$@\"").arg(quoted.join(QLatin1Char(' ')))));
        StubProgram qpdf(Program::Qpdf, QDir(stubDir).filePath(QStringLiteral("qpdf")));
        const QString in = keywordPdf();
        const QString out = resultPath(operation, folders.fresh());
        LogCapture log;
        QVERIFY2(runQpdfOperation(operation, in, out), qPrintable(LogCapture::all().join('\n')));
        QCOMPARE(resultPages(operation, out), expectedPages(operation));
    }

    // Bytes lost while qpdf wrote (a gap: later writes succeeded again; a cut: the tail lost) in
    // the cross-reference stream, its dictionary, an object stream or a classic trailer: merge
    // and every split refuse the result, name the damage and leave nothing.
    void lostBytesRefused_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("how");
        // Five operations, four places and three kinds of loss make 60 rows. The row's texts are
        // passed on unchanged to damagePosition and damageFile in the child, so they must match
        // the words compared there.
        for (const QString &operation : qpdfOperations())
            for (const char *where : {"xref stream", "xref stream dictionary", "object stream", "trailer"})
                for (const char *how : {"gap1", "gap5", "cut"})
                    QTest::addRow("%s, %s, %s", qPrintable(operation), where, how) << operation << where << how;
    }
    void lostBytesRefused()
    {
        QFETCH(QString, operation);
        QFETCH(QString, where);
        QFETCH(QString, how);
        const QString stubDir = folders.fresh();
        // Object streams and a cross-reference stream come with the generate option. The trailer
        // row must do without it, since a file with a cross-reference stream has no classic
        // trailer to damage.
        const QString options = where == QLatin1String("trailer") ? QString() : QStringLiteral("--object-streams=generate");
        // The stub runs the real qpdf, passes its exit code on if it fails, and then becomes this
        // test program in its --damage mode. That mode ends with 0 after doing damage, so to the
        // program under test it looks like a qpdf that succeeded.
        QVERIFY(writeStub(QDir(stubDir).filePath(QStringLiteral("qpdf")),
                          QStringLiteral("/usr/bin/qpdf %1 \"$@\" || exit $?\nexec '%2' --damage '%3' %4 \"$@\"")
                              .arg(options, QCoreApplication::applicationFilePath(), where, how)));
        StubProgram qpdf(Program::Qpdf, QDir(stubDir).filePath(QStringLiteral("qpdf")));
        const QString in = keywordPdf();
        const QString parent = folders.fresh();
        const QString out = resultPath(operation, parent);
        LogCapture log;
        QVERIFY(!runQpdfOperation(operation, in, out));
        const QStringList errors = LogCapture::all().filter(QStringLiteral("ERROR - "));
        QCOMPARE(errors.size(), 1);
        // The message names the result itself for a merge and a piece inside the folder for a
        // split. Both begin with the same path, so the text up to that path fits all operations.
        QVERIFY2(errors.first().contains(QStringLiteral(": qpdf wrote a damaged file for %1").arg(out)), qPrintable(errors.first()));
        QCOMPARE(entries(parent), QStringList());
    }

    // Lost bytes at many places of one real piece with object streams (its cross-reference
    // stream and object streams): each damaged file is refused, or is whole to qpdf's own check
    // with every page's text intact.
    void lostBytesAnywhereInAPiece()
    {
        const QString dir = folders.fresh();
        const QString packed = QDir(dir).filePath(QStringLiteral("packed.pdf"));
        QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/qpdf"),
                                   {QStringLiteral("--object-streams=generate"), keywordPdf(), packed}), 0);
        // A piece of a split by range, as qpdf writes it: its document's object streams kept.
        const QString piece = QDir(dir).filePath(QStringLiteral("out_1-2.pdf"));
        QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/qpdf"),
                                   {packed, QStringLiteral("--pages"), QStringLiteral("."), QStringLiteral("1-2"),
                                    QStringLiteral("--"), piece}), 0);
        const QByteArray bytes = readFile(piece);
        // The texts of the undamaged piece are kept as the reference. An accepted copy has to give
        // the same ones, so a loss that changes a page without breaking the file's structure is
        // noticed as well.
        const QStringList texts = pageTexts(piece);
        QCOMPARE(texts.size(), 2);
        QVERIFY(pdfs::checkPdfStructure(piece).whole());
        // The objects of the cross-reference stream and of every object stream.
        QList<std::pair<qsizetype, qsizetype>> regions;
        for (const QByteArray &type : {QByteArray("/Type /XRef"), QByteArray("/Type /ObjStm")})
            for (qsizetype at = bytes.indexOf(type); at >= 0; at = bytes.indexOf(type, at + 1)) {
                // The type stands inside the dictionary, so the search goes back to "obj" and on
                // to the start of that line, which takes in the object's number. The 6 at the end
                // includes the word "endobj". Damage to those frames is thus tried as well as
                // damage to the data.
                const qsizetype start = bytes.lastIndexOf("obj", at);
                regions.append({bytes.lastIndexOf('\n', start) + 1, bytes.indexOf("endobj", at) + 6});
            }
        // At least one cross-reference stream and one object stream must have been found;
        // otherwise the loops below would try too little and still report success.
        QVERIFY(regions.size() >= 2);
        const QString damaged = QDir(dir).filePath(QStringLiteral("damaged.pdf"));
        int refused = 0, accepted = 0;
        for (const auto &[start, end] : regions) {
            // About forty places are tried in each region: 800 bytes give a step of 20, and with
            // three kinds of loss that makes 120 copies. The lower bound of 1 keeps the loop
            // moving when a region is shorter than 40 bytes.
            const qsizetype step = std::max<qsizetype>(1, (end - start) / 40);
            for (qsizetype at = start; at < end; at += step)
                for (const int lost : {0, 1, 5}) {
                    // Each place starts again from the whole file, so a copy has exactly one kind
                    // of damage. A loss of 0 bytes stands for the cut, which drops everything from
                    // that place on.
                    QByteArray copy = bytes;
                    if (lost == 0)
                        copy.truncate(at);
                    else
                        copy.remove(at, lost);
                    writeFile(damaged, copy);
                    if (!pdfs::checkPdfStructure(damaged).whole()) {
                        ++refused;
                        continue;
                    }
                    ++accepted;
                    // Accepting a copy is allowed if the loss does no harm, for instance in bytes
                    // that carry no meaning. qpdf and the page texts decide that, and the message
                    // names the place, so a failure can be repeated by hand.
                    QVERIFY2(qpdfChecks(damaged) && pageTexts(damaged) == texts,
                             qPrintable(QStringLiteral("%1 bytes lost at %2 passed").arg(lost).arg(at)));
                }
        }
        qInfo("%d damaged copies refused, %d whole to qpdf accepted", refused, accepted);
        // The lower bound keeps the test meaningful: a check that accepted everything harmless by
        // luck, or a search that tried few places, would not reach a hundred refusals.
        QVERIFY(refused > 100);
    }

    // A claim the file's size allows to inflate (1,000,000 one-byte entries within the 1 MiB
    // allowance) but whose entries are in use at one offset: refused once the entries in use
    // pass what the file has room for, not kept one by one.
    void entriesInUseBounded()
    {
        const QString claims = claimingPdf(1000000);
        QVERIFY(!claims.isEmpty());
        // CPU time is measured and not the time on the clock, so a busy machine doesn't make the
        // test fail. The call runs in this process, and the difference covers it alone.
        const double before = childrun::cpuSeconds();
        const pdfs::PdfStructure structure = pdfs::checkPdfStructure(claims);
        QVERIFY2(childrun::cpuSeconds() - before < 0.5, qPrintable(QString::number(childrun::cpuSeconds() - before)));
        // The wording tells two limits apart. This one is met while the entries are being read;
        // the refusal in claimedEntries, "claims %1 entries", comes from the stated number before
        // anything is inflated.
        QVERIFY2(structure.damage.startsWith(QStringLiteral("a cross-reference section that lists more objects than the file can hold")),
                 qPrintable(structure.damage));
    }

    // Whole files of forms qpdf reads (data nested 500 levels deep, a direct /Info in the
    // trailer, an object stream that inflates past 64 MiB) and qpdf's object streams of highly
    // repetitive documents (20,000 like links; 1,100 links with texts of 64 KiB, 146 KB that
    // inflate to 72 MB; fonts with 65,536 widths): merge and the splits pass, each result whole
    // to qpdf's own check, with the pages asked for. The range split keeps the document's object
    // streams, so its piece holds them. The big rows are the slow case (qpdf reads the string at
    // a few MB a second: about 15 s each).
    void wholeFormsPass_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<QString>("operation");
        // The quick forms run with all five operations. The costly ones below are limited to the
        // merge and the range split, which keeps the slow rows few.
        for (const char *form : {"deep", "direct info"})
            for (const QString &operation : qpdfOperations())
                QTest::addRow("%s, %s", form, qPrintable(operation)) << QString::fromLatin1(form) << operation;
        for (const char *operation : {"merge", "range"}) {
            QTest::addRow("big object stream, %s", operation) << QStringLiteral("big object stream") << QString::fromLatin1(operation);
            for (const char *form : {"repeated annotations", "annotation strings", "long widths"})
                QTest::addRow("%s in object streams, %s", form, operation) << QString::fromLatin1(form) << QString::fromLatin1(operation);
        }
    }
    void wholeFormsPass()
    {
        QFETCH(QString, form);
        QFETCH(QString, operation);
        const bool big = form == QLatin1String("big object stream");
        // The remaining three forms are packed by qpdf below. The big object stream is left out
        // because its fixture builds the stream itself, and the two simple forms are tested as
        // they are.
        const bool packed = form != QLatin1String("deep") && form != QLatin1String("direct info") && !big;
        const QString dir = folders.fresh();
        const QString plain = QDir(dir).filePath(QStringLiteral("plain.pdf"));
        QString in = QDir(dir).filePath(QStringLiteral("in.pdf"));
        // The rows for one form share its document, made by whichever row comes first. The rows
        // read it and write their results elsewhere, so their order makes no difference.
        if (madeInputs.contains(form)) {
            in = madeInputs.value(form);
        } else {
            QVERIFY(makeNumbered(plain, 0, 5));
            QVERIFY(big ? withBigObjectStream(plain, in) : inForm(plain, in, form));
            // qpdf reads the form whole (the big one: its parts, as they are the file's tail).
            QVERIFY(big || qpdfChecks(in));
            if (packed) {
                // qpdf's object streams of it, which deflate packs far more than 32 times.
                const QString packedIn = QDir(dir).filePath(QStringLiteral("packed.pdf"));
                // The packed file replaces the plain one as the input, and it is checked by qpdf
                // and by the program before use. A failure further down then concerns the
                // operation and not its input.
                QCOMPARE(QProcess::execute(QStringLiteral("/usr/bin/qpdf"), {QStringLiteral("--object-streams=generate"), in, packedIn}), 0);
                in = packedIn;
                QVERIFY(qpdfChecks(in));
                const pdfs::PdfStructure structure = pdfs::checkPdfStructure(in);
                QVERIFY2(structure.whole(), qPrintable(structure.damage));
            }
            // Only the documents that take long to make are remembered. The path may be kept
            // because the folders belong to the test object and not to this call.
            if (big || packed)
                madeInputs.insert(form, in);
        }
        const QString out = resultPath(operation, folders.fresh());
        LogCapture log;
        QVERIFY2(runQpdfOperation(operation, in, out), qPrintable(LogCapture::all().join('\n')));
        QCOMPARE(resultPages(operation, out), expectedPages(operation));
        QStringList results = operation == QLatin1String("merge") ? QStringList{out} : QStringList();
        for (const QString &piece : operation == QLatin1String("merge") ? QStringList() : entries(out))
            results << QDir(out).filePath(piece);
        for (const QString &result : results)
            QVERIFY2(qpdfChecks(result), qPrintable(result));
        // This makes sure that the row tests what it is meant for. A piece without an object
        // stream would pass the other comparisons without the check having met a big one.
        if (big && operation == QLatin1String("range"))
            QVERIFY(readFile(results.value(0)).contains("/Type /ObjStm"));
    }

    // A page tree that claims 2^31 - 1 pages on a one-page document: the claim is checked against
    // the objects the file holds before any range is expanded, so a merge (whole, "1-z", two
    // such inputs) and a split into pieces take the real page, in bounded time and memory; the
    // splits that select pages are refused by qpdf ("/Count is wrong"), with the reason logged.
    void hugeStoredCount()
    {
        const QString dir = folders.fresh();
        const QString plain = QDir(dir).filePath(QStringLiteral("plain.pdf"));
        const QString claims = QDir(dir).filePath(QStringLiteral("claims.pdf"));
        QVERIFY(makeNumbered(plain, 0, 1));
        // 2,147,483,647 is the largest signed 32-bit number. Adding one to it in that type
        // overflows, so the claim tests the arithmetic as well as the amount of memory.
        QVERIFY(withStoredCount(plain, claims, 2147483647));
        const pdfs::PdfStructure structure = pdfs::checkPdfStructure(claims);
        // The structure is in order and the stated number is read correctly; it just can't be true
        // for a file of this size. The page count therefore comes from the pages themselves and is
        // 1.
        QVERIFY2(structure.whole(), qPrintable(structure.damage));
        QCOMPARE(structure.storedPages, qint64(2147483647));
        QVERIFY(!structure.plausible());
        QCOMPARE(pdfs::pageCount(claims), std::optional<int>(1));
        // A runaway fails fast: no allocation above 1 GiB in the child.
        const QByteArray asan = qgetenv("ASAN_OPTIONS"), tsan = qgetenv("TSAN_OPTIONS");
        const QByteArray bound = ":max_allocation_size_mb=1024:allocator_may_return_null=0";
        // The child inherits the environment, so the bound is set right before it starts and the
        // old values are put back after it has ended. The bound is appended so that options given
        // from outside stay in force.
        qputenv("ASAN_OPTIONS", asan + bound);
        qputenv("TSAN_OPTIONS", tsan + bound);
        const QString target = folders.fresh();
        const childrun::Child child({QStringLiteral("--huge-count"), claims, target}, 60000);
        qputenv("ASAN_OPTIONS", asan);
        qputenv("TSAN_OPTIONS", tsan);
        QCOMPARE(child.value(QStringLiteral("results")),
                 QStringLiteral("merge.pdf=true merge-1-z.pdf=true merge-two.pdf=true number=true range=false odd=false"));
        // qpdf refuses the range and odd splits itself, and says why.
        const QString why = QStringLiteral("exit code 2 / qpdf: /Count is wrong after flattening pages tree");
        QCOMPARE(child.value(QStringLiteral("error")), "ERROR - Split PDF by range: page range '1-z': " + why
                                                           + " | ERROR - Split PDF by odd: " + why);
        QVERIFY2(child.value(QStringLiteral("peak")).toDouble() < 1024, qPrintable(child.value(QStringLiteral("peak"))));
        QCOMPARE(pageIds(QDir(target).filePath(QStringLiteral("merge-1-z.pdf"))), ids({{0, 1}}));
        // The same document is merged with itself, so both pages carry file index 0 and page 1.
        // Two equal pairs are the right answer here and not a page repeated by mistake.
        QCOMPARE(pageIds(QDir(target).filePath(QStringLiteral("merge-two.pdf"))), ids({{0, 1}, {0, 1}}));
        QCOMPARE(entries(QDir(target).filePath(QStringLiteral("number"))), QStringList{"out_1.pdf"});
        // The names "range" and "odd" are absent from the target: the two refused splits left no
        // folder, while the four successful runs each left one entry.
        QCOMPARE(entries(target), QStringList({"merge-1-z.pdf", "merge-two.pdf", "merge.pdf", "number"}));
    }

    // A cross-reference stream that claims 20,000,000 entries in 28 KB, or 2^31 - 1 in 2 MB
    // (/W [1 0 0]: each entry a byte of the same value, which deflate compresses a thousand
    // times): the check refuses the claim before it inflates a byte, so in bounded CPU time and
    // memory a merge of the document takes its real pages (as qpdf reads them), and its split
    // into pages is refused with qpdf's reason (it rebuilds the table, exit code 3).
    void claimedEntries_data()
    {
        QTest::addColumn<qint64>("claimed");
        QTest::addColumn<QString>("operation");
        // The two claims differ in what they would cost: 20 million one-byte entries are 20 MB
        // when inflated, and 2^31 - 1 are about 2 GiB.
        for (const char *operation : {"merge", "split"}) {
            QTest::addRow("20,000,000 entries, %s", operation) << qint64(20000000) << QString::fromLatin1(operation);
            QTest::addRow("2^31 - 1 entries, %s", operation) << qint64(2147483647) << QString::fromLatin1(operation);
        }
    }
    void claimedEntries()
    {
        QFETCH(qint64, claimed);
        QFETCH(QString, operation);
        const QString claims = claimingPdf(claimed);
        QVERIFY(!claims.isEmpty());
        // The size is checked because the point of the test is a small file with a large claim. A
        // fixture that grew would move the claim towards what a file of that size may hold.
        QVERIFY(QFileInfo(claims).size() < (claimed > 100000000 ? 2200000 : 40000));

        const double before = childrun::cpuSeconds();
        // The check is first called directly in this process, where its message can be compared.
        // The operations run in a child, whose memory peak isn't covered by what earlier tests
        // have used.
        const pdfs::PdfStructure structure = pdfs::checkPdfStructure(claims);
        QVERIFY2(childrun::cpuSeconds() - before < 0.5, qPrintable(QString::number(childrun::cpuSeconds() - before)));
        QVERIFY2(structure.damage.contains(QStringLiteral("a cross-reference stream that claims %1 entries, more than a "
                                                          "file of this size holds").arg(claimed)),
                 qPrintable(structure.damage));

        const QString target = folders.fresh();
        const childrun::Child child({QStringLiteral("--claims"), operation, claims, target}, 60000);
        // The three limits cover different processes: the CPU time that of the child and its qpdf,
        // the growth the child's own memory, and the last one the largest process that the child
        // started.
        QVERIFY2(child.value(QStringLiteral("cpu")).toDouble() < 0.5, qPrintable(child.value(QStringLiteral("cpu"))));
        QVERIFY2(child.value(QStringLiteral("growth")).toDouble() < 100, qPrintable(child.value(QStringLiteral("growth"))));
        QVERIFY2(child.value(QStringLiteral("children")).toDouble() < 100, qPrintable(child.value(QStringLiteral("children"))));
        qInfo("%s s CPU, %s MiB more at peak, children %s MiB", qPrintable(child.value(QStringLiteral("cpu"))),
              qPrintable(child.value(QStringLiteral("growth"))), qPrintable(child.value(QStringLiteral("children"))));
        if (operation == QLatin1String("merge")) {
            QCOMPARE(child.value(QStringLiteral("error")), QString());
            QCOMPARE(child.value(QStringLiteral("result")), QStringLiteral("true"));
            QCOMPARE(pageIds(QDir(target).filePath(QStringLiteral("m.pdf"))), ids({{0, 1}, {0, 2}, {0, 3}}));
        } else {
            // qpdf rebuilds the table of the document it splits, and says so (exit code 3).
            QCOMPARE(child.value(QStringLiteral("result")), QStringLiteral("false"));
            // qpdf ends with 3 when it finished with warnings, here for the rebuilt table. The
            // split counts this as a failure, so the pieces that qpdf did write are removed again.
            QVERIFY2(child.value(QStringLiteral("error")).contains(QStringLiteral("exit code 3")),
                     qPrintable(child.value(QStringLiteral("error"))));
            QCOMPARE(entries(target), QStringList());
        }
    }

    // A document whose update packs one object no page names into an object stream that decodes
    // far past the file: 16,000,000 one-byte names, 8,000,000 integers, a TIFF predictor of
    // 2^31 - 1 columns of 16 bits, or FlateDecode then RunLengthDecode to 1 GiB of blanks. Its
    // merge (the stored count read as far as it is worth it, the pages then walked) and its
    // split into pages take its real pages, in bounded CPU time and memory (qpdf's too).
    void packedBombs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("operation");
        // The four kinds and two operations make 8 rows. They attack different costs: many small
        // objects to keep, a large row buffer, and a second filter that expands what the first one
        // gave.
        for (const char *kind : {"names", "integers", "huge columns", "flate then run length"})
            for (const char *operation : {"merge", "split"})
                QTest::addRow("%s, %s", kind, operation) << QString::fromLatin1(kind) << QString::fromLatin1(operation);
    }
    void packedBombs()
    {
        QFETCH(QString, kind);
        QFETCH(QString, operation);
        const QString dir = folders.fresh();
        const QString plain = QDir(dir).filePath(QStringLiteral("plain.pdf"));
        const QString bomb = QDir(dir).filePath(QStringLiteral("bomb.pdf"));
        QVERIFY(makeNumbered(plain, 0, 3));
        // The object stream's text: the list "<number> 0", then the object.
        const QByteArray list = "999 0 ";
        QByteArray dictionary = "/Filter /FlateDecode";
        QByteArray data;
        if (kind == QLatin1String("names")) {
            // 16,000,000 slashes are as many empty names in one array. They deflate to almost
            // nothing, while a reader that built an object for each would need many times their
            // size in memory.
            data = deflated(list + '[' + QByteArray(16000000, '/') + ']');
        } else if (kind == QLatin1String("integers")) {
            data = deflated(list + '[' + QByteArray("0 ").repeated(8000000) + ']');
        } else if (kind == QLatin1String("huge columns")) {
            // Each 16-bit sample stored as its difference from the one before.
            const QByteArray text = list + "<< /A [1 2 3] >> ";
            QByteArray predicted;
            quint16 before = 0;
            for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
                const quint16 sample = quint16(quint8(text[i]) << 8 | quint8(text[i + 1]));
                // The difference is kept modulo 65536, as the reader adds it back in the same way.
                // The first two samples are "99" (0x3939) and "9 " (0x3920); 25 less becomes
                // 0xFFE7, stored high byte first.
                const quint16 difference = quint16(sample - before);
                before = sample;
                predicted += char(difference >> 8);
                predicted += char(difference & 0xff);
            }
            data = deflated(predicted);
            // One row of this width would take 2,147,483,647 * 2 bytes, about 4 GiB. The real data
            // is a few bytes long, so a reader must not reserve the row's size just because the
            // dictionary states it.
            dictionary += " /DecodeParms << /Predictor 2 /Columns 2147483647 /BitsPerComponent 16 >>";
        } else {
            // A literal run of the text, then runs of 128 blanks, then the end.
            const QByteArray text = list + "null";
            // In run-length data a length byte n below 128 announces n + 1 bytes to be copied. The
            // text has 10 bytes, so the first byte is 9.
            QByteArray runs = char(text.size() - 1) + text;
            // A length byte above 128 repeats the next byte 257 - n times: 0x81 is 129 and gives
            // 128 blanks. 8 << 20 such pairs are 8,388,608 * 128 bytes, exactly 1 GiB.
            runs += QByteArray("\x81 ").repeated(8 << 20);
            // The length byte 128 marks the end of the data.
            runs += char(128);
            data = deflated(runs);
            // The filters are applied in the order of the list when reading: first the inflating,
            // then the run lengths. The data was therefore built the other way round.
            dictionary = "/Filter [/FlateDecode /RunLengthDecode]";
        }
        QVERIFY(!data.isEmpty());
        QVERIFY(withPackedObject(plain, bomb, dictionary, data, list.size(), 999));
        // The file stays below 100,000 bytes although its content decodes to at least 16 MB in
        // three of the kinds. The limits on time and memory below mean something only while this
        // holds.
        QVERIFY(QFileInfo(bomb).size() < 100000);

        const QString target = folders.fresh();
        const childrun::Child child({QStringLiteral("--claims"), operation, bomb, target}, 60000);
        qInfo("%s s CPU, %s MiB more at peak, children %s MiB", qPrintable(child.value(QStringLiteral("cpu"))),
              qPrintable(child.value(QStringLiteral("growth"))), qPrintable(child.value(QStringLiteral("children"))));
        // Unlike an excessive claim in the cross-reference stream, the packed object stops neither
        // operation. No page refers to it, so both have to give the real pages without an error
        // line.
        QCOMPARE(child.value(QStringLiteral("error")), QString());
        QCOMPARE(child.value(QStringLiteral("result")), QStringLiteral("true"));
        QVERIFY2(child.value(QStringLiteral("cpu")).toDouble() < 0.5, qPrintable(child.value(QStringLiteral("cpu"))));
        QVERIFY2(child.value(QStringLiteral("growth")).toDouble() < 100, qPrintable(child.value(QStringLiteral("growth"))));
        QVERIFY2(child.value(QStringLiteral("children")).toDouble() < 100, qPrintable(child.value(QStringLiteral("children"))));
        QStringList results;
        if (operation == QLatin1String("merge")) {
            results << QDir(target).filePath(QStringLiteral("m.pdf"));
            QCOMPARE(pageIds(results.first()), ids({{0, 1}, {0, 2}, {0, 3}}));
        } else {
            const QString out = QDir(target).filePath(QStringLiteral("out"));
            // The split is by one page, and the document has three, so three pieces are expected;
            // the extra object must not add one.
            QCOMPARE(entries(out).size(), 3);
            for (const QString &piece : entries(out))
                results << QDir(out).filePath(piece);
        }
        for (const QString &result : results)
            QVERIFY2(qpdfChecks(result), qPrintable(result));
    }

    // ---------------------------------------------------------------- bookmarks

    void outline()
    {
        const QString pdf = outlinedPdf({{1, "Intro", 0},
                                         {2, "Welcome", 1},
                                         {3, "No target", -1},
                                         {2, "Thanks", 2},
                                         {1, "Глава 1: Введение", 4}});
        QVERIFY(!pdf.isEmpty());
        // The entry without a target is left out, and the ones after it keep their levels. The
        // list is flat and in the order of the outline, with the pages counted from 1.
        const QList<pdfs::OutlineEntry> expected{
            {1, "Intro", 1}, {2, "Welcome", 2}, {2, "Thanks", 3}, {1, "Глава 1: Введение", 5}};
        QCOMPARE(pdfs::flattenOutline(pdf), expected);
    }

    // The outline's links lead back to an entry already seen. The walk must list A and B once each
    // and stop, and the split built on it must then work like any other.
    void loopingOutlineEnds()
    {
        const QString dir = folders.fresh();
        const QString plain = QDir(dir).filePath(QStringLiteral("plain.pdf"));
        const QString looped = QDir(dir).filePath(QStringLiteral("loop.pdf"));
        QVERIFY(makeNumbered(plain, 0, 4));
        QVERIFY(addLoopingOutline(plain, looped));
        const QList<pdfs::OutlineEntry> expected{{1, "A", 1}, {1, "B", 2}};
        QCOMPARE(pdfs::flattenOutline(looped), expected);
        const QString out = QDir(folders.fresh()).filePath(QStringLiteral("loop"));
        QVERIFY(pdfs::splitPdfByToc(looped, out, TaskControl::none()));
        QCOMPARE(entries(out), QStringList({"01_A.pdf", "02_B.pdf"}));
        // The last chapter runs to the end of the document: B starts on page 2 of 4 and so holds
        // the pages 2, 3 and 4.
        QCOMPARE(pageIds(QDir(out).filePath(QStringLiteral("02_B.pdf"))), ids({{0, 2}, {0, 3}, {0, 4}}));
    }

    void splitByBookmarks()
    {
        // The worked example: chapters of level 1 in a 10-page document.
        const QString pdf = outlinedPdf({{1, "Intro", 0},
                                         {2, "Detail", 1},
                                         {1, "Intro", 3},
                                         {1, "Part 1: Basics/Setup", 3},
                                         {1, "???", 7}});
        QVERIFY(!pdf.isEmpty());
        const QString parent = folders.fresh();
        const QString out = QDir(parent).filePath(QStringLiteral("book"));
        LogCapture log;
        QVERIFY(pdfs::splitPdfByToc(pdf, out, TaskControl::none()));
        QCOMPARE(entries(parent), QStringList{"book"});
        // The second "Intro" and "Part 1" start on one page: one piece, named after the first.
        QCOMPARE(entries(out), QStringList({"01_Intro.pdf", "02_Intro_1.pdf", "03_chapter_3.pdf"}));
        auto pagesOf = [&out](const char *name) { return pageIds(QDir(out).filePath(QString::fromUtf8(name))); };
        QCOMPARE(pagesOf("01_Intro.pdf"), ids({{0, 1}, {0, 2}, {0, 3}}));
        QCOMPARE(pagesOf("02_Intro_1.pdf"), ids({{0, 4}, {0, 5}, {0, 6}, {0, 7}}));
        QCOMPARE(pagesOf("03_chapter_3.pdf"), ids({{0, 8}, {0, 9}, {0, 10}}));
        QVERIFY(logHas(QStringLiteral(
            "INFO - Split PDF by bookmarks: \"Part 1: Basics/Setup\" starts on page 4 like \"Intro\": joined to it")));
    }

    // Chapters are taken in page order; two on one page make one piece: every piece has pages,
    // and together they hold every page once (read back as text).
    void bookmarksInPageOrder()
    {
        const QString pdf = outlinedPdf({{1, "Title page", 0},
                                         {1, "Copyright", 0},
                                         {1, "Chapter Two", 6},
                                         {2, "Two, first part", 7},
                                         {1, "Chapter One", 2},
                                         {1, "Appendix", 8}});
        QVERIFY(!pdf.isEmpty());
        const QString out = QDir(folders.fresh()).filePath(QStringLiteral("book"));
        LogCapture log;
        QVERIFY(pdfs::splitPdfByToc(pdf, out, TaskControl::none()));
        const QStringList files{"01_Title page.pdf", "02_Chapter One.pdf", "03_Chapter Two.pdf", "04_Appendix.pdf"};
        QCOMPARE(entries(out), files);
        const QList<QStringList> expected{{"Page 1", "Page 2"},
                                          {"Page 3", "Page 4", "Page 5", "Page 6"},
                                          {"Page 7", "Page 8"},
                                          {"Page 9", "Page 10"}};
        QStringList all;
        for (qsizetype i = 0; i < files.size(); ++i) {
            const QStringList texts = pageTexts(QDir(out).filePath(files.at(i)));
            QCOMPARE(texts, expected.at(i));
            all << texts;
        }
        // The texts of the pieces, put together, must equal those of the whole document. A page
        // that was lost, doubled or moved between two chapters would show here even if the
        // expected lists above were wrong.
        QCOMPARE(all, pageTexts(pdf));
        QVERIFY(logHas(QStringLiteral(
            "INFO - Split PDF by bookmarks: \"Copyright\" starts on page 1 like \"Title page\": joined to it")));
    }

    // A piece of a split by ranges keeps only the outline entries that point to its pages; the
    // kept entries under a dropped one take its place. Read back with the qpdf program.
    // The pages before the first bookmark make a piece of their own, ahead of the chapters: the
    // pieces hold every page once, in order (read back as text).
    void pagesBeforeTheFirstBookmark_data()
    {
        QTest::addColumn<int>("first"); // page index of the first bookmark
        QTest::addColumn<bool>("addIndex");
        QTest::addColumn<QStringList>("files"); // in page order
        QTest::addColumn<QString>("line");
        // The piece in front is numbered 00, so it sorts ahead of the chapters and these keep the
        // numbers they would have without it.
        QTest::newRow("pages 1-2, numbered") << 2 << true
                                             << QStringList{"00_Front matter.pdf", "01_One.pdf", "02_Two.pdf"}
                                             << "INFO - Split PDF by bookmarks: pages 1-2 before the first chapter "
                                                "\"One\": a piece of their own, \"Front matter\"";
        QTest::newRow("page 1, not numbered") << 1 << false << QStringList{"Front matter.pdf", "One.pdf", "Two.pdf"}
                                              << "INFO - Split PDF by bookmarks: page 1 before the first chapter "
                                                 "\"One\": a piece of their own, \"Front matter\"";
    }
    void pagesBeforeTheFirstBookmark()
    {
        QFETCH(int, first);
        QFETCH(bool, addIndex);
        QFETCH(QStringList, files);
        QFETCH(QString, line);
        // "Two" stands before "One" in the outline although its page comes later. The pages in
        // front are therefore measured to the chapter with the lowest page and not to the first
        // entry listed.
        const QString pdf = outlinedPdf({{1, "Two", 4}, {1, "One", first}}, 6);
        QVERIFY(!pdf.isEmpty());
        const QString out = QDir(folders.fresh()).filePath(QStringLiteral("book"));
        LogCapture log;
        QVERIFY(pdfs::splitPdfByToc(pdf, out, TaskControl::none(), 1, addIndex));
        // The table gives the files in page order, which is needed for joining the texts, while
        // the folder is listed by name. The copy is sorted for that one comparison.
        QStringList sorted = files;
        sorted.sort();
        QCOMPARE(entries(out), sorted);
        QStringList all;
        for (const QString &file : files) {
            const QStringList texts = pageTexts(QDir(out).filePath(file));
            QVERIFY2(!texts.isEmpty(), qPrintable(file));
            all << texts;
        }
        QCOMPARE(all, QStringList({"Page 1", "Page 2", "Page 3", "Page 4", "Page 5", "Page 6"}));
        // A first bookmark on page index 2 leaves two pages in front of it, so the index is also
        // the size of the piece.
        QCOMPARE(pageTexts(QDir(out).filePath(files.first())).size(), first);
        QVERIFY2(logHas(line), qPrintable(LogCapture::all().join('\n')));
    }

    void rangePiecesKeepTheirOutline()
    {
        const QString pdf = outlinedPdf({{1, "Chapter One", 0},
                                         {2, "Section 1.1", 1},
                                         {2, "Section 1.2", 6},
                                         {1, "Chapter Two", 3},
                                         {1, "Chapter Three", 7}},
                                        12);
        QVERIFY(!pdf.isEmpty());
        // The source's outline is read back first, which shows how pages and nesting look in this
        // notation. Section 1.2 lies on page 7, outside the pages of its own chapter's beginning,
        // and that makes it useful below.
        QCOMPARE(outlineOf(pdf), QStringLiteral("Chapter One@1[Section 1.1@2, Section 1.2@7], Chapter Two@4, Chapter Three@8"));
        const QString out = QDir(folders.fresh()).filePath(QStringLiteral("doc"));
        QVERIFY(pdfs::splitPdfByRange(pdf, out, QStringLiteral("1-3,5,7-12"), TaskControl::none()));
        QCOMPARE(entries(out), QStringList({"out_1-3.pdf", "out_5.pdf", "out_7-12.pdf"}));
        // In the piece 7-12, page 7 becomes page 1 and page 8 page 2. Chapter One points to page 1
        // of the source and is dropped, so its Section 1.2 moves up to the top level. No entry
        // points to page 5, and that piece has no outline.
        const QStringList outlines{"Chapter One@1[Section 1.1@2]", "", "Section 1.2@1, Chapter Three@2"};
        const QList<QStringList> texts{{"Page 1", "Page 2", "Page 3"},
                                       {"Page 5"},
                                       {"Page 7", "Page 8", "Page 9", "Page 10", "Page 11", "Page 12"}};
        for (qsizetype i = 0; i < outlines.size(); ++i) {
            const QString piece = QDir(out).filePath(entries(out).at(i));
            QCOMPARE(outlineOf(piece), outlines.at(i));
            QCOMPARE(pageTexts(piece), texts.at(i));
            QVERIFY(qpdfChecks(piece));
        }
    }

    void bookmarksLevels_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<bool>("fallback");
        // A's pages 1-2 come before the first chapter of level 2.
        const QStringList files{"00_Front matter.pdf", "01_B.pdf", "02_C.pdf"};
        // Both rows expect the same files, since the deepest level present is 2. They differ in
        // the log: the second has to say that it chose another level than the one requested.
        QTest::newRow("level 2") << 2 << files << false;
        QTest::newRow("level 5 falls back to the deepest") << 5 << files << true;
    }
    void bookmarksLevels()
    {
        QFETCH(int, level);
        QFETCH(QStringList, files);
        QFETCH(bool, fallback);
        const QString pdf = outlinedPdf({{1, "A", 0}, {2, "B", 2}, {2, "C", 5}});
        const QString out = QDir(folders.fresh()).filePath(QStringLiteral("book"));
        LogCapture log;
        QVERIFY(pdfs::splitPdfByToc(pdf, out, TaskControl::none(), level));
        QCOMPARE(entries(out), files);
        // B starts on page 3, so two pages lie in front of it, and C starts on page 6 of 10 and
        // holds five.
        QCOMPARE(pageSizes(QDir(out).filePath(files.at(0))).size(), 2);
        QCOMPARE(pageSizes(QDir(out).filePath(files.at(2))).size(), 5);
        // The search result is compared with the flag, so the message must appear in the row with
        // the fallback and must be missing in the other.
        QCOMPARE(logHas(QStringLiteral("INFO - Requested level 5 not found. Fallback to level 2.")), fallback);
    }

    // The only entry of level 1 has no page, and an entry without a page doesn't count as a
    // chapter. Level 1 is therefore treated as missing and the split uses "Sub", with page 1 going
    // into a piece of its own.
    void onlySubEntriesHavePages()
    {
        const QString pdf = outlinedPdf({{1, "Top", -1}, {2, "Sub", 1}});
        const QString out = QDir(folders.fresh()).filePath(QStringLiteral("book"));
        LogCapture log;
        QVERIFY(pdfs::splitPdfByToc(pdf, out, TaskControl::none(), 1, false));
        QCOMPARE(entries(out), QStringList({"Front matter.pdf", "Sub.pdf"}));
        QVERIFY(logHas(QStringLiteral("Requested level 1 not found. Fallback to level 2.")));
    }

    void bookmarkFailuresLeaveNothing_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("log");
        // A document without bookmarks, or with none that point to a page, is reported as
        // information, and a document that can't be opened as an error. The split fails in all
        // four cases.
        QTest::newRow("no outline") << "none" << "INFO - No TOC/bookmarks found.";
        QTest::newRow("no entry with a page") << "no pages" << "INFO - Failed to parse TOC.";
        QTest::newRow("not a PDF") << "garbage" << "ERROR - Open PDF failed: ";
        QTest::newRow("user password") << "secret" << "ERROR - Open PDF failed: ";
    }
    void bookmarkFailuresLeaveNothing()
    {
        QFETCH(QString, kind);
        QFETCH(QString, log);
        QString pdf;
        if (kind == QLatin1String("none")) {
            pdf = numberedPdf(0, 3);
        } else if (kind == QLatin1String("no pages")) {
            pdf = outlinedPdf({{1, "A", -1}, {2, "B", -1}});
        } else if (kind == QLatin1String("garbage")) {
            pdf = QDir(folders.fresh()).filePath(QStringLiteral("x.pdf"));
            writeFile(pdf, "not a pdf at all");
        } else {
            const QString plain = outlinedPdf({{1, "A", 0}});
            pdf = plain + QStringLiteral(".locked.pdf");
            QVERIFY(encrypt(plain, pdf, QStringLiteral("user")));
        }
        const QString parent = folders.fresh();
        LogCapture capture;
        QVERIFY(!pdfs::splitPdfByToc(pdf, QDir(parent).filePath(QStringLiteral("book")), TaskControl::none()));
        QVERIFY(logHas(log));
        QCOMPARE(entries(parent), QStringList());
    }

    void longCyrillicTitle()
    {
        // 259 bytes of title: the file name is cut between characters to fit 255 bytes.
        const QString title = QString(127, QChar(0x0416)) + QStringLiteral("abcde");
        // The letter takes two bytes in UTF-8, so the title has 127 * 2 + 5 = 259 bytes in 132
        // characters. A limit that counted characters would let it through, and the file system
        // would refuse the name.
        QCOMPARE(title.toUtf8().size(), 259);
        // The title is used twice so that the second file also needs a suffix against the
        // repetition. The suffix, the number and ".pdf" have to fit into the 255 bytes together
        // with the shortened title.
        const QString pdf = outlinedPdf({{1, title, 0}, {1, title, 1}});
        const QString out = QDir(folders.fresh()).filePath(QStringLiteral("book"));
        QVERIFY(pdfs::splitPdfByToc(pdf, out, TaskControl::none()));
        const QStringList files = entries(out);
        QCOMPARE(files.size(), 2);
        for (const QString &f : files) {
            QVERIFY(f.toUtf8().size() <= 255);
            QVERIFY(f.endsWith(QStringLiteral(".pdf")));
            // The replacement character appears when a byte sequence is cut inside a letter and
            // decoded again, so its absence shows that the cut fell between two letters.
            QVERIFY(!f.contains(QChar(0xFFFD)));
        }
    }

    void chapterNames_data()
    {
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<bool>("addIndex");
        QTest::addColumn<QStringList>("names");
        // The fourth title is literally "Intro_1", a name already given to the second one. It has
        // to avoid names made by the program as well as titles, and becomes "Intro_1_1".
        QTest::newRow("repeats") << QStringList{"Intro", "Intro", "Intro", "Intro_1"} << false
                                 << QStringList{"Intro", "Intro_1", "Intro_2", "Intro_1_1"};
        // Colon and slash are removed and nothing takes their place. A title without any letter
        // left is named after its position counted from 1, here the fourth.
        QTest::newRow("numbered") << QStringList{"Intro", "Intro", "Part 1: Basics/Setup", "???"} << true
                                  << QStringList{"01_Intro", "02_Intro_1", "03_Part 1 BasicsSetup", "04_chapter_4"};
        QTest::newRow("case differs") << QStringList{"Intro", "intro"} << false << QStringList{"Intro", "intro"};
        QTest::newRow("letters of any script") << QStringList{"Глава 1: Введение", "第一章", "  //  "} << false
                                               << QStringList{"Глава 1 Введение", "第一章", "chapter_3"};
        // The tab is dropped and not turned into a blank, so the words on both sides of it grow
        // together.
        QTest::newRow("kept marks") << QStringList{"a-b.c d_e", "tab\there"} << false
                                    << QStringList{"a-b.c d_e", "tabhere"};
    }
    void chapterNames()
    {
        QFETCH(QStringList, titles);
        QFETCH(bool, addIndex);
        QFETCH(QStringList, names);
        // The set carries the names already given from one call to the next. It must be the same
        // one for a whole document, because the function has no other memory of earlier titles.
        QSet<QString> used;
        QStringList got;
        for (int i = 0; i < titles.size(); ++i)
            got << pdfs::chapterFileName(titles.at(i), i, addIndex, used);
        QCOMPARE(got, names);
    }

    // The position is counted from 0 and shown from 1 with at least two digits. 104 gives 105, so
    // from a hundred chapters on the number gets longer and isn't cut.
    void chapterNumberGrows()
    {
        QSet<QString> used;
        QCOMPARE(pdfs::chapterFileName(QStringLiteral("Index"), 104, true, used), QStringLiteral("105_Index"));
        QCOMPARE(pdfs::chapterFileName(QStringLiteral("Intro"), 11, true, used), QStringLiteral("12_Intro"));
    }

    // ---------------------------------------------------------------- bad inputs and reasons

    // Runs one PDF operation on `input`, writing into a fresh folder beside nothing else
    // (`parent`); true when it reported success.
    bool runOperation(const QString &operation, const QString &input, const QString &parent)
    {
        const QString out = QDir(parent).filePath(QStringLiteral("out"));
        const TaskControl &none = TaskControl::none();
        if (operation == QLatin1String("information"))
            return !pdfs::getPDFMeta(input, QDir(parent).filePath(QStringLiteral("c.jpg"))).isEmpty();
        // The cover function returns nothing, so success is read from the file it should have
        // written.
        if (operation == QLatin1String("cover")) {
            pdfs::getPDFCover(input, QDir(parent).filePath(QStringLiteral("c.jpg")));
            return QFileInfo::exists(QDir(parent).filePath(QStringLiteral("c.jpg")));
        }
        if (operation == QLatin1String("page count"))
            return pdfs::pageCount(input).has_value();
        // An exclusion is used because it can't be worked out without the number of pages, so the
        // document has to be opened. A plain range could be answered without looking at the input.
        if (operation == QLatin1String("exclusion range"))
            return pdfs::qpdfRangeFor(input, QStringLiteral("1-z,x1")).has_value();
        if (operation == QLatin1String("merge"))
            return pdfs::mergePdf({{input, QString()}}, out + QStringLiteral(".pdf"), none);
        if (operation == QLatin1String("pictures")) {
            OrderedMap<QString> option;
            option.insert(QStringLiteral("outExt"), QStringLiteral("png"));
            option.insert(QStringLiteral("prefix"), QStringLiteral("p"));
            return pdfs::pdf2Image(input, out, option, none);
        }
        if (operation == QLatin1String("split by number"))
            return pdfs::splitPdfByNum(input, out, 1, none);
        if (operation == QLatin1String("split by range"))
            return pdfs::splitPdfByRange(input, out, QStringLiteral("1"), none);
        if (operation == QLatin1String("split odd"))
            return pdfs::splitPdfByOddEven(input, out, true, none);
        if (operation == QLatin1String("split by bookmarks"))
            return pdfs::splitPdfByToc(input, out, none);
        // flattenOutline reports a failure by throwing, unlike the other operations. The reason is
        // put into the log here, so the tests can look for it in the same place for all of them.
        if (operation == QLatin1String("outline")) {
            try {
                pdfs::flattenOutline(input);
                return true;
            } catch (const std::exception &e) {
                qCritical().noquote() << QStringLiteral("Outline: ") + QString::fromUtf8(e.what());
                return false;
            }
        }
        qFatal("unknown operation");
    }

    // The names must match the comparisons in runOperation word for word; a name it doesn't know
    // ends the test program through qFatal.
    static QStringList allOperations()
    {
        return {"information", "cover", "page count", "exclusion range", "merge", "pictures", "split by number",
                "split by range", "split odd", "split by bookmarks", "outline"};
    }

    // A named pipe, a link to /dev/zero or a folder never reaches a reader or a child program:
    // refused at once with the reason, nothing written.
    void devicesAndPipesRefused_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("kind");
        // Eleven operations and three kinds of input give 33 rows, so a new operation added to the
        // list is covered without further work.
        for (const QString &operation : allOperations())
            for (const char *kind : {"fifo", "device", "folder"})
                QTest::newRow(qPrintable(operation + ", " + kind)) << operation << QString::fromLatin1(kind);
    }
    void devicesAndPipesRefused()
    {
        QFETCH(QString, operation);
        QFETCH(QString, kind);
        const QString dir = folders.fresh();
        const QString input = QDir(dir).filePath(QStringLiteral("in.pdf"));
        QVERIFY(makeNotAFile(kind, input));
        const QString parent = folders.fresh();
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        const bool ok = runOperation(operation, input, parent);
        // A hang would show as a time-out of a child or no end at all.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!ok);
        QCOMPARE(entries(parent), QStringList());
        // Pipe and device share a form of message that names the kind, and a folder has its own.
        // The input's path follows in each case, so the user can tell which file was refused.
        const QString reason = kind == QLatin1String("fifo")     ? QStringLiteral("Not a regular file (a named pipe): ")
                               : kind == QLatin1String("device") ? QStringLiteral("Not a regular file (a device): ")
                                                                 : QStringLiteral("Is a directory: ");
        QVERIFY2(logHas(reason + input), qPrintable(LogCapture::all().join('\n')));
        // A line with a return code would mean that a child program was started with the refused
        // input.
        QVERIFY(!logHas(QStringLiteral("return code")));
    }

    // A document that needs a password says so, and nothing is written.
    void passwordProtected_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("line");
        QTest::newRow("information") << "information" << "ERROR - Get pdf meta data: ";
        QTest::newRow("pictures") << "pictures" << "ERROR - Convert PDF to image: ";
        QTest::newRow("split by number") << "split by number" << "ERROR - Split PDF by number: ";
        QTest::newRow("split by range") << "split by range" << "ERROR - Split PDF by range: ";
        QTest::newRow("split odd") << "split odd" << "ERROR - Split PDF by odd: ";
        QTest::newRow("split by bookmarks") << "split by bookmarks" << "ERROR - Open PDF failed: ";
    }
    void passwordProtected()
    {
        QFETCH(QString, operation);
        QFETCH(QString, line);
        const QString dir = folders.fresh();
        const QString plain = QDir(dir).filePath(QStringLiteral("plain.pdf"));
        const QString secret = QDir(dir).filePath(QStringLiteral("secret.pdf"));
        QVERIFY(makeNumbered(plain, 0, 3));
        QVERIFY(encrypt(plain, secret, QStringLiteral("user-secret")));
        const QString parent = folders.fresh();
        LogCapture log;
        // The result is ignored on purpose. Reading the information counts as a success even here,
        // since it still answers the title and the note about the password, while the other
        // operations fail.
        runOperation(operation, secret, parent);
        QVERIFY(LogCapture::all().contains(line + secret + QStringLiteral(" is password-protected")));
        QVERIFY(!logHas(QStringLiteral("return code")));
        QCOMPARE(entries(parent), QStringList());
    }

    // A folder that takes no new entry: the reason is logged and nothing is left.
    void readOnlyFolder_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("line");
        QTest::newRow("pictures") << "pictures" << "ERROR - Convert PDF to image: Cannot make a folder beside ";
        QTest::newRow("split by number") << "split by number" << "ERROR - Split PDF by number: Cannot make a folder beside ";
        QTest::newRow("split by range") << "split by range" << "ERROR - Split PDF by range: Cannot make a folder beside ";
        QTest::newRow("split odd") << "split odd" << "ERROR - Split PDF by odd: Cannot make a folder beside ";
        QTest::newRow("split by bookmarks") << "split by bookmarks"
                                            << "ERROR - Split PDF by bookmarks: Cannot make a folder beside ";
    }
    void readOnlyFolder()
    {
        QFETCH(QString, operation);
        QFETCH(QString, line);
        // The document has bookmarks with pages, so the split by bookmarks gets as far as making
        // its folder and doesn't stop earlier for want of chapters.
        const QString pdf = outlinedPdf({{1, "One", 0}, {1, "Two", 5}});
        const QString parent = folders.fresh();
        ReadOnlyFolder locked(parent);
        // An account with full rights can write into the folder in spite of its mode. The row is
        // then skipped, as the situation can't be produced.
        if (!locked.ok)
            QSKIP("no folder refuses new entries here");
        LogCapture log;
        QVERIFY(!runOperation(operation, pdf, parent));
        // The expected text ends after the colon, because the words that follow come from the
        // system and may differ. The comparison of lengths below only makes sure that something
        // follows.
        const QString expected = line + QDir(parent).filePath(QStringLiteral("out")) + QStringLiteral(": ");
        QVERIFY2(logHas(expected), qPrintable(LogCapture::all().join('\n')));
        const QString lineFound = LogCapture::all().filter(expected).value(0);
        QVERIFY(lineFound.size() > expected.size()); // the system's reason follows
        QCOMPARE(entries(parent), QStringList());
    }
};

// The same program plays several parts. Started with one of the switches, it does the work of a
// child and ends with that child's code; otherwise testMain handles --full-disk or runs the tests.
// The switches are looked at first, because the test library would reject arguments it doesn't
// know.
int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], "--damage") == 0) {
        // Damaging a file needs paths and arguments but no pictures or fonts, so the small
        // application object is enough. This mode starts once per qpdf call of the stub, which
        // makes a quick start worthwhile.
        QCoreApplication app(argc, argv);
        return damageChild(app.arguments());
    }
    if (argc > 1 && qstrcmp(argv[1], "--claims") == 0) {
        QGuiApplication app(argc, argv);
        return claimsChild(app.arguments());
    }
    if (argc > 1 && qstrcmp(argv[1], "--huge-count") == 0) {
        QGuiApplication app(argc, argv);
        return hugeCountChild(app.arguments());
    }
    return childrun::testMain<QGuiApplication, TestPdfs>(argc, argv, "--full-disk", fullDiskChild);
}
#include "test_pdfs.moc"
