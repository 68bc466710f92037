// E-book programs: reading ebook-meta's output (real output of a generated book and layout
// cases), writing metadata back (real round trip, refused writes), the converter's command
// line, environment, progress and results (stub converters), cancellation.
#include <QtTest>

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "book_fixtures.h"
#include "childrun.h"
#include "editrace.h"
#include "tools/books/books.h"
#include "core/output.h"
#include "core/taskcontrol.h"
#include "logcapture.h"
#include "core/paths.h"

using books::Edits;
// Edits is a column type in two of the data functions below, and QTest passes columns as
// meta-types. The macro has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(books::Edits)

namespace {

// Flattens a result into a list in the map's own order, so one comparison covers all fields:
// title, author, publisher, language, published, identifiers, comments. A field without a value
// becomes an empty string and keeps its place.
QStringList values(const MetaMap &meta)
{
    QStringList out;
    for (const auto &entry : meta)
        out << entry.second.toString();
    return out;
}

// Keeps the order of the pairs as the order of insertion. The tests compare option lists and "not
// written: title, author" messages in that order. Several tests fetch a column also named edits,
// which hides this helper inside them.
Edits edits(const QList<std::pair<QString, QString>> &pairs)
{
    Edits e;
    for (const auto &[k, v] : pairs)
        e.insert(k, v);
    return e;
}

// A converter stub: records its arguments and environment beside itself, then runs body.
QString converterStub(const QString &dir, const QString &body)
{
    // The shell repeats the printf format for each argument, giving one argument a line. Both
    // files are written before body runs, so they exist even when body exits with an error or is
    // killed. The path is set explicitly by the tests, so the stub also serves as ebook-meta
    // despite its file name.
    return bookfix::stub(dir + QStringLiteral("/ebook-convert"),
                         QStringLiteral("printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
                                        "env > \"$(dirname \"$0\")/env\"\n")
                             + body);
}

QStringList lines(const QString &path)
{
    // Skipping empty parts drops the piece after the final newline. An argument that is itself
    // empty would vanish from the list too.
    return QString::fromUtf8(bookfix::readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The child's side of setBookMetaOnFullDisk: --full-disk <book> <folder> <free KiB> [<cover>].
// The book is copied onto a 1 MiB file system of the child's own on the folder, the rest of which
// is filled but for the free KiB; then its title (and cover) is edited.
int fullDiskChild(const QStringList &args)
{
    // Index 0 is the program and 1 is --full-disk, so the book is at 2, the folder at 3, the free
    // space at 4 and the optional cover at 5.
    const QString folder = args.at(3);
    const QString book = folder + QLatin1Char('/') + QFileInfo(args.at(2)).fileName();
    // Each setup step that fails has its own exit code (3, 4, 5). The parent expects 0, so a
    // broken setup shows up as such and is not taken for a refused edit.
    if (!childrun::fillDisk(QStringLiteral("tmpfs"), folder))
        return 3;
    if (!QFile::copy(args.at(2), book))
        return 4;
    // The disk is filled after the copy, so the book itself always fits and only the edit meets
    // the shortage. The shift turns KiB into bytes: 16 becomes 16384.
    if (!childrun::fillUp(folder, qint64(args.at(4).toInt()) << 10))
        return 5;
    LogCapture log;
    Edits changes = edits({{"title", "New"}});
    if (args.size() > 5)
        changes.insert(QStringLiteral("cover"), args.at(5));
    const bool ok = books::setBookMeta(book, changes);
    childrun::say(QStringLiteral("result"), ok ? QStringLiteral("true") : QStringLiteral("false"));
    // Only error lines are reported, joined into one value. The parent compares that value
    // exactly, so a second error line would fail the test as well.
    childrun::say(QStringLiteral("error"), LogCapture::all().filter(QStringLiteral("ERROR - ")).join(QStringLiteral(" | ")));
    // The original lies outside the small file system and is not edited, so it serves as the
    // reference. This check and the folder listing are made in the child because the file system
    // on the folder is its own; the parent gets the answers through say.
    const bool unchanged = bookfix::readAll(book) == bookfix::readAll(args.at(2));
    childrun::say(QStringLiteral("unchanged"), unchanged ? QStringLiteral("true") : QStringLiteral("false"));
    childrun::say(QStringLiteral("entries"), bookfix::entries(folder).join(QLatin1Char('|')));
    return 0;
}

// The child's side of setBookMetaReadOnly: --as-owner <book> <title>. Edits the book's title as
// its owner without root's file access, so the e-book program meets the bits as the owner does.
int ownerChild(const QStringList &args)
{
    // The drop must come before the edit, or root would write through the read-only bits. Where it
    // is impossible the child still exits with 0 and names the reason, which the parent turns into
    // a skipped test.
    if (!childrun::dropFileAccess()) {
        childrun::say(QStringLiteral("error"), QStringLiteral("no capability drop"));
        return 0;
    }
    // The answer comes from a separate program because the e-book program is one too: what counts
    // is whether the lost access carries over to started programs. Only exit status 0 of test is
    // reported as writable.
    const QString book = args.at(2);
    // A program started from here cannot write into the read-only book.
    childrun::say(QStringLiteral("programs write"),
                  QProcess::execute(QStringLiteral("/usr/bin/test"), {QStringLiteral("-w"), book}) == 0
                      ? QStringLiteral("true")
                      : QStringLiteral("false"));
    LogCapture log;
    const bool ok = books::setBookMeta(book, edits({{"title", args.at(3)}}));
    childrun::say(QStringLiteral("result"), ok ? QStringLiteral("true") : QStringLiteral("false"));
    childrun::say(QStringLiteral("error"), LogCapture::all().filter(QStringLiteral("ERROR - ")).join(QStringLiteral(" | ")));
    return 0;
}

} // namespace

// Tests the books functions against the real e-book programs and against shell stubs set with
// setProgramPath. initTestCase builds the shared books once, before any data function reads them.
// The tests then edit copies in folders from freshDir, compare bytes and folder entries
// afterwards, and cleanup drops the stubs after each row. Cases that need a full disk or fewer
// rights run in a child process, which reports back named values.
class TestBooks : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // Used as a source only. Tests that write copy it first, since an edit in place would change
    // the values that later tests expect.
    QString epub;          // a generated book with full metadata
    QString azw3NoCover;   // an AZW3 book without a cover
    QString damagedEpub;   // the first 40 KB of epub
    // Taken after the metadata is set, and used as the "real book" row of parseBookMeta_data.
    QByteArray realOutput; // ebook-meta's output for epub

    // Gives a new folder (case1, case2, ...) on each call, so one test can keep its stub, input
    // and output apart and list a folder's entries without finding files of another case. All of
    // them lie under dir and go with it.
    QString freshDir()
    {
        static int n = 0;
        const QString d = dir.filePath(QStringLiteral("case%1").arg(++n));
        QDir().mkpath(d);
        return d;
    }

private slots:
    // A failed check here stops the whole run, because the other tests depend on these books.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const QString src = bookfix::html(dir.filePath(QStringLiteral("src/Garden.html")), QStringLiteral("Garden"));
        epub = dir.filePath(QStringLiteral("src/garden.epub"));
        azw3NoCover = dir.filePath(QStringLiteral("src/plain.azw3"));
        QVERIFY(bookfix::convert(src, epub));
        QVERIFY(bookfix::convert(src, azw3NoCover));
        // The values are picked to be awkward to parse: a colon in the title, two authors, letters
        // outside ASCII, an identifier with further colons, and a comment with a blank line and a
        // line that looks like a field. Language "de" is read back as "deu" and the date gains
        // "+00:00", which is what the expectations below contain.
        QVERIFY(bookfix::setMeta(epub, {
            QStringLiteral("--title=Part 1: The Start"),
            QStringLiteral("--authors=John Smith & Jané Doe"),
            QStringLiteral("--author-sort=Smith, John & Doe, Jané"),
            QStringLiteral("--publisher=Ünïcode Press"),
            QStringLiteral("--language=de"),
            QStringLiteral("--date=2020-03-04T10:30:00"),
            QStringLiteral("--identifier=isbn:9781234567897"),
            QStringLiteral("--identifier=uri:http://x.org/a"),
            QStringLiteral("--comments=Line one: a\n\nContents of chapter: two\nLast line"),
        }));
        damagedEpub = bookfix::damagedEpub(dir.filePath(QStringLiteral("src")));
        QVERIFY(!damagedEpub.isEmpty());
        realOutput = bookfix::printMeta(epub);
        QVERIFY(!realOutput.isEmpty());
    }

    // Runs after each data row, also when a check failed and the test function returned early.
    // Without the reset a stub would stay in force for later tests that expect the real program.
    void cleanup()
    {
        setProgramPath(Program::BookMeta, {});
        setProgramPath(Program::BookConvert, {});
    }

    // ---- reading ----

    void parseBookMeta_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("expected"); // title, author, publisher, language, published, identifiers, comments

        QTest::newRow("real book") << realOutput
            << QStringList{"Part 1: The Start", "John Smith & Jané Doe", "Ünïcode Press", "deu",
                           "2020-03-04T10:30:00+00:00", "isbn:9781234567897, uri:http://x.org/a",
                           "Line one: a\n\nContents of chapter: two\nLast line"};
        // The first "Title" line wins and the later "Other" is ignored. "Title sort" is a label of
        // its own, and the value is cut at the first colon only, so "One: Two" stays whole.
        QTest::newRow("first label line counts") << QByteArray(
            "Title               : One: Two\nTitle sort          : One: Two\nTitle               : Other\n")
            << QStringList{"One: Two", "", "", "", "", "", ""};
        // A bare "Title" does not use up the field, so the next proper line still supplies "Late".
        QTest::newRow("line without colon passed over") << QByteArray(
            "Title\nTitle               : Late\n")
            << QStringList{"Late", "", "", "", "", "", ""};
        // An empty value counts as found: the second Publisher line does not replace it.
        QTest::newRow("empty value is final") << QByteArray(
            "Publisher           : \nPublisher           : Later\n")
            << QStringList{"", "", "", "", "", "", ""};
        // The bytes ff fe are not valid UTF-8. Only that line is lost; the author on the next line
        // is still read, without the sort name in brackets.
        QTest::newRow("undecodable line skipped") << QByteArray(
            "Title               : bad \xff\xfe\nAuthor(s)           : Ann [Ann]\n")
            << QStringList{"", "Ann", "", "", "", "", ""};
        // A comment goes on over several lines until a line with a padded label, here Languages.
        // "Title: not a field" has no blanks before its colon, so it remains part of the comment
        // and the title stays empty.
        QTest::newRow("comments run to the next field") << QByteArray(
            "Comments            : First\n  indented\nTitle: not a field\nLanguages           : eng\n")
            << QStringList{"", "", "", "eng", "", "", "First\n  indented\nTitle: not a field"};
        // Neither the carriage return nor the bracketed sort names may end up in a value: "A & B
        // [A, x & B, y]" gives "A & B".
        QTest::newRow("CRLF and sort names") << QByteArray(
            "Author(s)           : A & B [A, x & B, y]\r\nPublished           : 2020-01-02T03:04:05+00:00\r\n")
            << QStringList{"", "A & B", "", "", "2020-01-02T03:04:05+00:00", "", ""};
        QTest::newRow("no output") << QByteArray() << QStringList{"", "", "", "", "", "", ""};
    }

    void parseBookMeta()
    {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, expected);
        const MetaMap meta = books::parseBookMeta(output);
        // The full set of keys is present whatever the output holds. This is checked first because
        // the comparison of values goes by position.
        QCOMPARE(meta.keys(), books::META_KEYS);
        QCOMPARE(values(meta), expected);
    }

    void getBookMetaReadsBookAndCover()
    {
        const QString cover = dir.filePath(QStringLiteral("covers/garden.jpg"));
        QDir().mkpath(QFileInfo(cover).path());
        const MetaMap meta = books::getBookMeta(epub, cover);
        QCOMPARE(meta.value(QStringLiteral("title")).toString(), QStringLiteral("Part 1: The Start"));
        QCOMPARE(meta.value(QStringLiteral("identifiers")).toString(),
                 QStringLiteral("isbn:9781234567897, uri:http://x.org/a"));
        // The last field ends before ebook-meta's note of the saved cover.
        QCOMPARE(meta.value(QStringLiteral("comments")).toString(),
                 QStringLiteral("Line one: a\n\nContents of chapter: two\nLast line"));
        // Decoding the file shows that a real picture was saved, which a check for existence would
        // not.
        QVERIFY(!QImage(cover).isNull());
    }

    void getBookMetaArguments_data()
    {
        QTest::addColumn<QString>("cover");
        QTest::addColumn<QString>("coverArg");
        // The option is passed even without a cover path. The stubs in the writing tests rely on
        // this: they recognise a read by a second argument that starts with --get-cover=.
        QTest::newRow("no cover path") << QString() << QStringLiteral("--get-cover=");
        QTest::newRow("cover path") << QStringLiteral("c.jpg")
                                    << QStringLiteral("--get-cover=") + QDir::current().absoluteFilePath("c.jpg");
    }

    void getBookMetaArguments()
    {
        QFETCH(QString, cover);
        QFETCH(QString, coverArg);
        const QString d = freshDir();
        setProgramPath(Program::BookMeta, converterStub(d, QStringLiteral("echo 'Title               : T'")));
        // The relative name is resolved against the current directory, so the book has to lie
        // there and not in the case's folder.
        const QString rel = bookfix::writeText(QDir::current().absoluteFilePath("rel.epub"), "book");
        QVERIFY(!rel.isEmpty());
        const MetaMap meta = books::getBookMeta(QStringLiteral("rel.epub"), cover);
        // Removed before the comparisons, because a failing QCOMPARE returns at once and would
        // leave the file in the current directory.
        QFile::remove(rel);
        QCOMPARE(meta.value(QStringLiteral("title")).toString(), QStringLiteral("T"));
        // The order matters as well as the content: the book comes first and the cover option
        // second.
        QCOMPARE(lines(d + "/args"), (QStringList{QDir::current().absoluteFilePath("rel.epub"), coverArg}));
        QVERIFY(lines(d + "/env").contains(QStringLiteral("QT_QPA_PLATFORM=offscreen")));
    }

    void getBookMetaWithoutProgram()
    {
        setProgramPath(Program::BookMeta, dir.filePath(QStringLiteral("missing/ebook-meta")));
        LogCapture log;
        const MetaMap meta = books::getBookMeta(epub);
        QCOMPARE(meta.keys(), books::META_KEYS);
        // When the program cannot be started, the caller still gets all seven fields, each empty,
        // and exactly one line in the log.
        QCOMPARE(values(meta), QStringList(7, QString()));
        QCOMPARE(log.all().filter(QStringLiteral("Run utility to get book meta: ")).size(), 1);
    }

    // ---- writing ----

    void metaOptions_data()
    {
        QTest::addColumn<Edits>("edits");
        QTest::addColumn<QString>("oldIds");
        QTest::addColumn<QStringList>("expected"); // empty with ok false: refused
        QTest::addColumn<bool>("ok");

        // Keys match in any case, and the field "author" becomes the option "--authors". A value
        // is passed whole, with its colon and ampersand.
        QTest::newRow("author and title, any case")
            << edits({{"Author", "Ann & Bob"}, {"TITLE", "A: B"}}) << QString()
            << QStringList{"--authors=Ann & Bob", "--title=A: B"} << true;
        QTest::newRow("other tags as they are")
            << edits({{"publisher", "P"}, {"language", "fra"}, {"comments", "x\ny"}}) << QString()
            << QStringList{"--publisher=P", "--language=fra", "--comments=x\ny"} << true;
        QTest::newRow("cover path made absolute")
            << edits({{"cover", "pic.png"}}) << QString()
            << QStringList{"--cover=" + QDir::current().absoluteFilePath("pic.png")} << true;
        // The old types are isbn, uri and DOI, the new ones isbn and doi. Types compare without
        // regard to case, so only uri is gone, and it is cleared by "--identifier=uri:" with no
        // value. A type ends at the first colon, so "10.1/x:y" stays intact.
        QTest::newRow("one option per identifier, removed types cleared")
            << edits({{"identifiers", "isbn:978, doi:10.1/x:y"}})
            << QStringLiteral("isbn:111, uri:http://x.org/a, DOI:1")
            << QStringList{"--identifier=isbn:978", "--identifier=doi:10.1/x:y", "--identifier=uri:"} << true;
        // A blank field is a valid edit meaning no identifiers, so each old type gets its clearing
        // option.
        QTest::newRow("all identifiers removed")
            << edits({{"identifiers", " "}}) << QStringLiteral("isbn:1, uri:u")
            << QStringList{"--identifier=isbn:", "--identifier=uri:"} << true;
        // One bad identifier refuses the whole edit. The title beside it yields no option either,
        // so a partial write cannot follow.
        QTest::newRow("identifier without a type")
            << edits({{"title", "T"}, {"identifiers", "isbn:1, 9780000"}}) << QString() << QStringList() << false;
        // A colon alone is not enough: with nothing before it there is no type to set.
        QTest::newRow("identifier with an empty type")
            << edits({{"identifiers", ":123"}}) << QString() << QStringList() << false;
    }

    void metaOptions()
    {
        QFETCH(Edits, edits);
        QFETCH(QString, oldIds);
        QFETCH(QStringList, expected);
        QFETCH(bool, ok);
        QString error;
        const auto options = books::metaOptions(edits, oldIds, &error);
        // Compared before the list is read, since dereferencing an empty optional is undefined.
        QCOMPARE(options.has_value(), ok);
        if (ok)
            QCOMPARE(*options, expected);
        else
            QVERIFY(error.contains(QStringLiteral("without a type")));
    }

    void setBookMetaRoundTrip()
    {
        const QString d = freshDir();
        const QString book = d + QStringLiteral("/book.epub");
        QVERIFY(QFile::copy(epub, book));
        QVERIFY(QFile::setPermissions(book, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        // Read back from the file instead of reusing the value just set, because Qt also reports
        // the bits of the current user, which were not in the call.
        const QFile::Permissions mode = QFile::permissions(book);
        QImage red(60, 80, QImage::Format_RGB32);
        red.fill(Qt::red);
        const QString pic = d + QStringLiteral("/red.png");
        QVERIFY(red.save(pic));

        const Edits changes = edits({
            {"title", "Vol 2: New"},
            {"author", "Ann Lee & Bob Ray"},
            {"publisher", "Näher Verlag"},
            {"identifiers", "isbn:9780000000002, doi:10.1000/x"},
            {"comments", "One: two\n\nThree"},
            {"cover", pic},
        });
        // The old identifiers are passed so that dropped types can be cleared: uri is in the old
        // list but not in the edit, and it is absent from the values read back below.
        QVERIFY(books::setBookMeta(book, changes, QStringLiteral("isbn:9781234567897, uri:http://x.org/a")));

        const QString cover = d + QStringLiteral("/cover.jpg");
        const MetaMap meta = books::getBookMeta(book, cover);
        // Language and date were not edited and must come back as they were set in initTestCase.
        QCOMPARE(values(meta), (QStringList{"Vol 2: New", "Ann Lee & Bob Ray", "Näher Verlag", "deu",
                                            "2020-03-04T10:30:00+00:00", "isbn:9780000000002, doi:10.1000/x",
                                            "One: two\n\nThree"}));
        const QImage got(cover);
        QVERIFY(!got.isNull());
        // Pure red is 255, 0, 0. The loose limits allow for the small colour changes of lossy
        // picture compression.
        QVERIFY(qRed(got.pixel(got.width() / 2, got.height() / 2)) > 200);
        QVERIFY(qGreen(got.pixel(got.width() / 2, got.height() / 2)) < 60);
        QCOMPARE(QFile::permissions(book), mode);
        // The exact list of entries also shows that no working file stays beside the book.
        QCOMPARE(bookfix::entries(d), (QStringList{"book.epub", "cover.jpg", "red.png"}));
    }

    void setBookMetaRefused_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<Edits>("edits");
        QTest::addColumn<QString>("program"); // "" for the real ebook-meta, else a stub's body
        QTest::addColumn<QString>("logged");

        QTest::newRow("identifier without a type") << epub << edits({{"title", "New"}, {"identifiers", "12345"}})
                                                   << QString() << QStringLiteral("without a type");
        // The picture itself is valid and is created by the test function. The refusal comes from
        // the book, where the new cover cannot be found after the write.
        QTest::newRow("cover on an AZW3 without one") << azw3NoCover << edits({{"cover", epub + ".png"}})
                                                      << QString() << QStringLiteral("not written: cover");
        // ebook-meta prints a traceback and exits 0 on a damaged book.
        QTest::newRow("damaged book") << damagedEpub << edits({{"title", "New"}, {"author", "Ann"}}) << QString()
                                      << QStringLiteral("not written: title, author");
        // Exit code 0 is not taken as success. The edit counts as written only when the new values
        // are really in the book.
        QTest::newRow("exits 0, writes nothing") << epub << edits({{"title", "New"}}) << QStringLiteral("exit 0")
                                                 << QStringLiteral("not written: title");
        // The date is among the fields that are read, but it cannot be set.
        QTest::newRow("published is read-only") << epub << edits({{"published", "2000-01-01"}}) << QString()
                                                << QStringLiteral("not an editable field: published");
        QTest::newRow("option rejected") << epub << edits({{"title", "New"}})
                                         << QStringLiteral("exit 2") << QStringLiteral("exit code 2");
    }

    void setBookMetaRefused()
    {
        QFETCH(QString, source);
        QFETCH(Edits, edits);
        QFETCH(QString, program);
        QFETCH(QString, logged);
        const QString d = freshDir();
        const QString book = d + "/" + QFileInfo(source).fileName();
        QVERIFY(QFile::copy(source, book));
        // The data row only names the picture, so it is made here. Its path lies beside the source
        // book, outside the case's folder, and so does not disturb the check of entries.
        if (edits.contains("cover")) {
            QImage pic(20, 20, QImage::Format_RGB32);
            pic.fill(Qt::blue);
            QVERIFY(pic.save(edits.value("cover")));
        }
        // exec replaces the shell, so the row's body is reached only by calls without --get-cover=
        // in second place, which are the writes.
        if (!program.isEmpty()) // the stub answers reads as the real program does
            setProgramPath(Program::BookMeta,
                           bookfix::stub(freshDir() + "/ebook-meta",
                                         "case \"$2\" in --get-cover=*) exec /usr/bin/ebook-meta \"$@\";; esac\n"
                                             + program));
        const QByteArray before = bookfix::readAll(book);
        LogCapture log;
        QVERIFY(!books::setBookMeta(book, edits));
        // On failure the captured log is printed, so a wrong message can be told from none at all.
        QVERIFY2(!log.all().filter(logged).isEmpty(), qPrintable(log.all().join('\n')));
        QCOMPARE(bookfix::readAll(book), before);
        QCOMPARE(bookfix::entries(d), QStringList{QFileInfo(book).fileName()});
    }

    // On a full disk the edit fails with the system's reason and the book's name; the book stays
    // as it was and nothing is left beside it. The working copy fails with no room or part of
    // the room it needs; the program's rewrite of it, with room for the copy but not for a cover.
    void setBookMetaOnFullDisk_data()
    {
        QTest::addColumn<qint64>("free"); // KiB beyond the book's size, at least none
        QTest::addColumn<bool>("cover");
        // A huge negative number plus the book's size stays below zero and is clamped to 0 in the
        // test. The sum is made in qint64, so it cannot overflow.
        QTest::newRow("no room") << qint64(INT_MIN) << false;
        // With a book of 100 KiB this leaves 92 KiB, so the copy starts and breaks off near its
        // end.
        QTest::newRow("room for part of the copy") << qint64(-8) << false;
        // With a book of 100 KiB this leaves 116 KiB: the copy fits, and the later rewrite with
        // the large cover does not.
        QTest::newRow("room for the copy, not the cover") << qint64(16) << true;
    }

    void setBookMetaOnFullDisk()
    {
        QFETCH(qint64, free);
        QFETCH(bool, cover);
        const QString d = freshDir();
        free = std::max<qint64>(0, QFileInfo(epub).size() / 1024 + free);
        QStringList args{QStringLiteral("--full-disk"), epub, d, QString::number(free)};
        if (cover) {
            // Noise, larger than the whole disk in any format.
            args << dir.filePath(QStringLiteral("noise.png"));
            QImage noise(1000, 800, QImage::Format_RGB32);
            // A fixed start value gives the same picture on each run; the unsigned product wraps
            // by rule. The shift drops the lowest eight bits, which repeat in short cycles in such
            // a generator and would compress well. The colours alone come to 1000 x 800 x 3 =
            // 2,400,000 bytes, against a disk of 1,048,576.
            quint32 x = 1;
            for (int y = 0; y < noise.height(); ++y)
                for (int i = 0; i < noise.width(); ++i)
                    noise.setPixel(i, y, (x = x * 1103515245u + 12345u) >> 8);
            QVERIFY(QFileInfo::exists(args.last()) || noise.save(args.last()));
        }
        const childrun::Child child(args);
        // Checked before the exit code, so a system that does not allow private mounts skips the
        // test instead of failing it.
        if (child.value(QStringLiteral("error")) == QLatin1String("no mount"))
            QSKIP("no private mounts here");
        QCOMPARE(child.exitCode, 0);
        QCOMPARE(child.value(QStringLiteral("result")), QStringLiteral("false"));
        // The message must name the book the user edited, not the working copy, and must be the
        // only error.
        QCOMPARE(child.value(QStringLiteral("error")),
                 QStringLiteral("ERROR - Set book meta: No space left on device: ") + d + QStringLiteral("/garden.epub"));
        QCOMPARE(child.value(QStringLiteral("unchanged")), QStringLiteral("true"));
        // "filler" is the file that takes up the space. Anything else in the list would be a
        // leftover of the edit.
        QCOMPARE(child.value(QStringLiteral("entries")), QStringLiteral("filler|garden.epub"));
    }

    // A read-only book (0444) edited by its owner: the e-book program writes into a copy the
    // owner may write, and the book keeps its exact bits on every name.
    void setBookMetaReadOnly_data()
    {
        QTest::addColumn<bool>("twoNames");
        QTest::newRow("one name") << false;
        QTest::newRow("two names") << true;
    }

    void setBookMetaReadOnly()
    {
        QFETCH(bool, twoNames);
        const QString d = freshDir();
        const QString book = d + QStringLiteral("/book.epub"), second = d + QStringLiteral("/second.epub");
        QVERIFY(QFile::copy(epub, book));
        // The second name is made before chmod. Mode bits belong to the file and not to a name, so
        // both names then show 0444.
        if (twoNames)
            QVERIFY(::link(QFile::encodeName(book).constData(), QFile::encodeName(second).constData()) == 0);
        QVERIFY(::chmod(QFile::encodeName(book).constData(), 0444) == 0);
        // The loss of file access applies to a whole process, so the edit runs in a child and this
        // process keeps its rights.
        const childrun::Child child({QStringLiteral("--as-owner"), book, QStringLiteral("Read Only: Kept")});
        if (child.value(QStringLiteral("error")) == QLatin1String("no capability drop"))
            QSKIP("root's file access cannot be dropped here");
        QCOMPARE(child.exitCode, 0);
        // Makes the test meaningful: if programs could still write to the book, the edit would
        // succeed without any special handling of read-only files.
        QCOMPARE(child.value(QStringLiteral("programs write")), QStringLiteral("false"));
        QCOMPARE(child.value(QStringLiteral("error")), QString());
        QCOMPARE(child.value(QStringLiteral("result")), QStringLiteral("true"));
        QVERIFY(bookfix::printMeta(book).contains("Read Only: Kept"));
        QCOMPARE(books::getBookMeta(book, d + QStringLiteral("/cover.jpg")).value(QStringLiteral("title")).toString(),
                 QStringLiteral("Read Only: Kept"));
        const QStringList names = twoNames ? QStringList{book, second} : QStringList{book};
        for (const QString &name : names) {
            struct stat st;
            QVERIFY(::stat(QFile::encodeName(name).constData(), &st) == 0);
            // The mask 07777 takes in the set-id and sticky bits too, so an extra bit would be
            // noticed as well as a lost one.
            QCOMPARE(int(st.st_mode & 07777), 0444);
            // The link count must equal the number of names. Had the edit put a new file under one
            // name, the count would be 1 where 2 is expected.
            QCOMPARE(int(st.st_nlink), int(names.size()));
        }
        if (twoNames)
            QCOMPARE(bookfix::readAll(second), bookfix::readAll(book));
        // cover.jpg comes from the getBookMeta call above and not from the edit.
        const QStringList expected = twoNames ? QStringList{"book.epub", "cover.jpg", "second.epub"}
                                              : QStringList{"book.epub", "cover.jpg"};
        QCOMPARE(bookfix::entries(d), expected);
    }

    // A cover that is not a picture is refused before any program runs.
    void coverNotAPicture_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("random bytes") << QByteArray::fromHex("8f3a11d2c47e90b56a0f2e7d19c4b8a3e6f01d5c7b29a4e8");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("half a PNG") << QByteArray::fromHex("89504e470d0a1a0a0000000d49484452000000");
    }

    void coverNotAPicture()
    {
        QFETCH(QByteArray, bytes);
        const QString d = freshDir();
        const QString book = d + QStringLiteral("/book.epub");
        QVERIFY(QFile::copy(epub, book));
        // The name ends in .jpg in all rows, so the refusal has to come from the content and not
        // from the extension.
        const QString cover = bookfix::writeText(d + QStringLiteral("/cover.jpg"), bytes);
        QVERIFY(!cover.isEmpty());
        const QString stubDir = freshDir();
        // The stub leaves a file beside itself whenever it is called, for a read or a write. Its
        // folder is separate, so the mark would not mix with the book's entries.
        setProgramPath(Program::BookMeta, bookfix::stub(stubDir + "/ebook-meta", "touch \"$(dirname \"$0\")/ran\""));
        const QByteArray before = bookfix::readAll(book);
        LogCapture log;
        // The title alone would be a valid edit. The bad cover refuses both, and the book keeps
        // its bytes.
        QVERIFY(!books::setBookMeta(book, edits({{"title", "New"}, {"cover", cover}})));
        QVERIFY2(!log.all().filter("the cover is not a picture: ").isEmpty(), qPrintable(log.all().join('\n')));
        QVERIFY(!QFile::exists(stubDir + "/ran"));
        QCOMPARE(bookfix::readAll(book), before);
        QCOMPARE(bookfix::entries(d), (QStringList{"book.epub", "cover.jpg"}));
    }

    void linkAndHardLinkKept_data()
    {
        QTest::addColumn<bool>("hardLink");
        QTest::newRow("through a link") << false;
        QTest::newRow("with a second name") << true;
    }

    // A link to a book is edited at its target and stays a link; the book keeps its permission
    // bits and, with a second name (hard link), stays one file with it.
    void linkAndHardLinkKept()
    {
        QFETCH(bool, hardLink);
        const QString d = freshDir();
        QDir().mkpath(d + "/real");
        const QString real = d + "/real/book.epub";
        const QString second = d + "/real/second.epub";
        const QString link = d + "/link.epub";
        QVERIFY(QFile::copy(epub, real));
        QVERIFY(::chmod(QFile::encodeName(real).constData(), 0640) == 0);
        if (hardLink)
            QVERIFY(::link(QFile::encodeName(real).constData(), QFile::encodeName(second).constData()) == 0);
        // The symbolic link exists in both rows; the hard link is an extra name for its target.
        QVERIFY(QFile::link(real, link));

        QVERIFY(books::setBookMeta(link, edits({{"title", "Linked"}})));
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), real);
        QCOMPARE(books::getBookMeta(real).value("title").toString(), QStringLiteral("Linked"));
        QFileDevice::Permissions mode = QFile::permissions(real);
        // This is 0640 as Qt reports it: the User bits repeat the rights of the process, which
        // owns the file.
        QCOMPARE(mode, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
        if (hardLink) {
            QCOMPARE(QFileInfo(second).size(), QFileInfo(real).size());
            // If the edit had replaced the file under one name only, the second name would still
            // hold the old title.
            QVERIFY(bookfix::readAll(second) == bookfix::readAll(real));
        }
        // Working files could be left beside the target or beside the link, so both folders are
        // listed.
        QCOMPARE(bookfix::entries(d + "/real"),
                 hardLink ? (QStringList{"book.epub", "second.epub"}) : QStringList{"book.epub"});
        QCOMPARE(bookfix::entries(d), (QStringList{"link.epub", "real"}));
    }

    // Two edits of one book at once (two windows): the second starts while the first holds the
    // book (before ebook-meta reads its copy), waits, and is then made from the first's result:
    // both fields are in the book, under every name, with its bits.
    void twoEditsAtOnce_data()
    {
        QTest::addColumn<bool>("hardLink");
        QTest::newRow("one name") << false;
        QTest::newRow("two names") << true;
    }

    void twoEditsAtOnce()
    {
        QFETCH(bool, hardLink);
        const QString d = freshDir();
        const QString book = d + "/book.epub", second = d + "/second.epub";
        QVERIFY(QFile::copy(epub, book));
        QVERIFY(::chmod(QFile::encodeName(book).constData(), 0640) == 0);
        if (hardLink)
            QVERIFY(::link(QFile::encodeName(book).constData(), QFile::encodeName(second).constData()) == 0);
        const editrace::Outcome outcome = editrace::editsAtOnce(
            book, RewriteStep::Owned, [&] { return books::setBookMeta(book, edits({{"title", "First"}})); },
            [&] { return books::setBookMeta(book, edits({{"publisher", "Second"}})); });
        // Without these two the edits may simply have run one after the other, and the checks
        // below would prove nothing about edits that overlap.
        QVERIFY(outcome.held && outcome.waited);
        QVERIFY(outcome.first && outcome.second);
        // If the second edit had started from the bytes it saw at first, its write would bring
        // back the title "Part 1: The Start" and lose "First".
        const MetaMap meta = books::getBookMeta(book);
        QCOMPARE(meta.value("title").toString(), QStringLiteral("First"));
        QCOMPARE(meta.value("publisher").toString(), QStringLiteral("Second"));
        QCOMPARE(int(QFileInfo(book).permissions() & 0xFFFF), int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser
                                                                  | QFile::WriteUser | QFile::ReadGroup));
        if (hardLink)
            QVERIFY(bookfix::readAll(second) == bookfix::readAll(book));
        QCOMPARE(bookfix::entries(d), hardLink ? (QStringList{"book.epub", "second.epub"}) : QStringList{"book.epub"});
    }

    // A book whose name has the longest length a name can have is edited in place.
    void longName()
    {
        const QString d = freshDir();
        const QString name = QString(250, QLatin1Char('b')) + QStringLiteral(".epub");
        // The limit on a name counts bytes: 250 + 5 = 255. A working file named by adding anything
        // to this name would be too long to create.
        QCOMPARE(QFile::encodeName(name).size(), 255);
        QVERIFY(QFile::copy(epub, d + "/" + name));
        QVERIFY(books::setBookMeta(d + "/" + name, edits({{"title", "Long"}})));
        QCOMPARE(books::getBookMeta(d + "/" + name).value("title").toString(), QStringLiteral("Long"));
        QCOMPARE(bookfix::entries(d), QStringList{name});
    }

    // The page's control (or quitting) stops a write at once; the book is left as it was.
    void setBookMetaCancelled()
    {
        const QString d = freshDir();
        const QString book = d + QStringLiteral("/book.epub");
        QVERIFY(QFile::copy(epub, book));
        // Reads go to the real program; a write would last 60 seconds. With exec the sleep takes
        // the place of the shell, so ending the started process ends the sleep too.
        setProgramPath(Program::BookMeta,
                       bookfix::stub(freshDir() + "/ebook-meta",
                                     "case \"$2\" in --get-cover=*) exec /usr/bin/ebook-meta \"$@\";; esac\n"
                                     "exec sleep 60"));
        const QByteArray before = bookfix::readAll(book);
        TaskControl control;
        std::thread canceller([&control] {
            // The delay gives the edit time to get past its reads and into the write before it is
            // cancelled.
            std::this_thread::sleep_for(std::chrono::milliseconds(4000));
            control.cancel();
        });
        QElapsedTimer timer;
        timer.start();
        const bool ok = books::setBookMeta(book, edits({{"title", "New"}}), {}, control);
        // Joined before any check: a failing QVERIFY returns, and destroying a thread that is
        // still joinable ends the program. It also keeps control alive for as long as the thread
        // uses it.
        canceller.join();
        QVERIFY(!ok);
        // Far below the 60 seconds of the stub, so passing means the program was stopped and not
        // waited for.
        QVERIFY(timer.elapsed() < 15000);
        QCOMPARE(bookfix::readAll(book), before);
        QCOMPARE(bookfix::entries(d), QStringList{"book.epub"});
    }

    // A named pipe or a link to a device is refused at once by the reader, the writer (as the
    // book and as the cover) and the converter: nothing waits, nothing is read or written.
    void refusesNonRegularInputs_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("named pipe") << "fifo" << "Not a regular file (a named pipe): ";
        QTest::newRow("link to /dev/zero") << "zero" << "Not a regular file (a device): ";
    }

    void refusesNonRegularInputs()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString d = freshDir();
        const QString bad = d + QStringLiteral("/in.epub");
        // Opening a pipe for reading normally blocks until a writer comes, and /dev/zero never
        // ends. Either would hang code that opens its input without looking at the kind of file.
        if (kind == QLatin1String("fifo"))
            QVERIFY(::mkfifo(QFile::encodeName(bad).constData(), 0600) == 0);
        else
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), bad));
        const QString book = d + QStringLiteral("/book.epub");
        QVERIFY(QFile::copy(epub, book));
        const QByteArray before = bookfix::readAll(book);
        const QString out = freshDir();
        LogCapture log;
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(values(books::getBookMeta(bad, out + "/cover.jpg")), QStringList(7, QString()));
        QVERIFY(!books::setBookMeta(bad, edits({{"title", "New"}})));
        QVERIFY(!books::setBookMeta(book, edits({{"title", "New"}, {"cover", bad}})));
        QVERIFY(!books::convertBook(bad, out + "/out.azw3"));
        // The limit covers all four calls together.
        QVERIFY(timer.elapsed() < 1000);
        const QStringList lines = log.all();
        // Each of the three operations logs the same reason under its own heading, with the path
        // as it was given: for the device it is the link's name, not /dev/zero.
        for (const QString &start : {QStringLiteral("Run utility to get book meta: "), QStringLiteral("Set book meta: "),
                                     QStringLiteral("Convert book that run command: ")})
            QVERIFY2(!lines.filter(start + reason + bad).isEmpty(), qPrintable(start + "\n" + lines.join('\n')));
        // One line for the bad file as the book and one for it as the cover.
        QCOMPARE(lines.filter(QStringLiteral("Set book meta: ") + reason + bad).size(), 2);
        QCOMPARE(bookfix::readAll(book), before);
        QCOMPARE(bookfix::entries(d), (QStringList{"book.epub", "in.epub"}));
        QCOMPARE(bookfix::entries(out), QStringList{});
    }

    // ---- converting ----

    void progressOf_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("expected"); // -1: none
        QTest::newRow("start of a step") << "1% Converting input to HTML..." << 1;
        QTest::newRow("last step") << "100% Updated metadata in PDF" << 100;
        // The value is limited to 100, so a progress bar cannot be driven past its end.
        QTest::newRow("over 100 clamped") << "250% Running" << 100;
        // A percentage counts only at the very start of a line, so text taken from a path or a
        // chapter title cannot move the progress.
        QTest::newRow("echoed path") << "Output saved to   /out/sale 250%.epub" << -1;
        QTest::newRow("chapter title") << "\tDetected chapter: Chapter 7% done" << -1;
        // The number must be followed by the sign and then a blank.
        QTest::newRow("no blank after the sign") << "5%done" << -1;
        QTest::newRow("indented") << " 5% x" << -1;
        // Four digits give no value at all; only up to three digits are read, and those are then
        // clamped.
        QTest::newRow("four digits") << "1000% x" << -1;
        QTest::newRow("no percent") << "Creating EPUB Output..." << -1;
    }

    void progressOf()
    {
        QFETCH(QString, line);
        QFETCH(int, expected);
        const std::optional<int> got = books::progressOf(line);
        QCOMPARE(got.value_or(-1), expected);
    }

    void childEnvironment_data()
    {
        QTest::addColumn<bool>("pdf");
        QTest::addColumn<bool>("root");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("flags"); // the value afterwards; "-" when unset
        QTest::newRow("pdf as root") << true << true << QString() << QStringLiteral("--no-sandbox");
        QTest::newRow("pdf as root, flags kept") << true << true << QStringLiteral("--a") << QStringLiteral("--a --no-sandbox");
        // The flag is not added a second time.
        QTest::newRow("pdf as root, already there") << true << true << QStringLiteral("--no-sandbox") << QStringLiteral("--no-sandbox");
        QTest::newRow("pdf as a user") << true << false << QString() << QStringLiteral("-");
        QTest::newRow("epub as root") << false << true << QString() << QStringLiteral("-");
    }

    void childEnvironment()
    {
        QFETCH(bool, pdf);
        QFETCH(bool, root);
        QFETCH(QString, before);
        QFETCH(QString, flags);
        // The function builds on the environment of this process, so the variable is put into a
        // known state first.
        if (before.isEmpty())
            qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        else
            qputenv("QTWEBENGINE_CHROMIUM_FLAGS", before.toUtf8());
        const QProcessEnvironment env = books::childEnvironment(pdf, root);
        // Cleared before the comparisons, which return on failure. A value left behind would reach
        // the converter stubs and upset the sandbox check in convertBookWithStub.
        qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        QCOMPARE(env.value(QStringLiteral("QT_QPA_PLATFORM")), QStringLiteral("offscreen"));
        // The default "-" tells an unset variable from one set to an empty string.
        QCOMPARE(env.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"), QStringLiteral("-")), flags);
    }

    void safeBookName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "Garden Notes" << "Garden Notes";
        QTest::newRow("separators") << "a/b\\c" << "a_b_c";
        // The zero character is appended separately because a C string would end at it. Each
        // control character becomes one underscore.
        QTest::newRow("control characters") << QString("a\tb\nc") + QChar(0) << "a_b_c_";
        QTest::newRow("blanks around") << "  x  " << "x";
        QTest::newRow("empty") << "" << "";
        // A name of dots alone would mean a folder ("." or ".."), so it comes back empty, like a
        // name of blanks.
        QTest::newRow("only dots") << ".." << "";
        QTest::newRow("dots and blanks") << " . " << "";
        QTest::newRow("leading dot kept") << ".hidden" << ".hidden";
    }

    void safeBookName()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        QCOMPARE(books::safeBookName(name), expected);
    }

    void safeBookNameCutsLongNames()
    {
        // Each of the 300 letters takes two bytes in UTF-8 and the emoji four, 604 bytes in all.
        const QString longName = QString(300, QChar(0x00e9)) + QStringLiteral("😀");
        const QString safe = books::safeBookName(longName);
        QVERIFY(safe.toUtf8().size() <= 180);
        // The lower limit shows that no more is cut than needed: 180 bytes hold 90 of these
        // letters.
        QVERIFY(safe.toUtf8().size() > 170);
        // The result must be an unchanged beginning of the name. A cut in the middle of a
        // character would leave a replacement character and break this.
        QVERIFY(longName.startsWith(safe));
    }

    void convertBookWithStub_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("outName");
        QTest::addColumn<QString>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QList<double>>("progress");

        // A carriage return ends a line as a newline does, so "34% Running" and "50% more" count
        // separately. The chapter line and the saved path give nothing, 250 becomes 100, and the
        // step back from 50 to 40 is passed on as it is.
        QTest::newRow("progress lines") << "in.epub" << "Book.mobi"
            << "printf '1%% Converting\\n\\tDetected chapter: 7%% done\\n34%% Running\\r50%% more\\r\\n"
               "40%% back\\n250%% odd\\nOutput saved to %s\\n' \"$2\"\nprintf 'data' > \"$2\""
            << true << QList<double>{1, 34, 50, 40, 100};
        // The exit code alone is not enough: without a file there is no book.
        QTest::newRow("exit 0 without output") << "in.epub" << "Book.mobi" << "exit 0" << false << QList<double>{};
        // A file alone is not enough either. It is dropped when the converter reports an error,
        // and the output folder stays empty.
        QTest::newRow("output but exit 1") << "in.epub" << "Book.mobi" << "printf 'data' > \"$2\"; exit 1"
                                           << false << QList<double>{};
        // The converter is given a copy with the extension .epub in place of .kepub.
        QTest::newRow("kepub as epub") << "in.kepub" << "Book.azw3" << "printf 'data' > \"$2\""
                                       << true << QList<double>{};
        QTest::newRow("pdf output") << "in.epub" << "Book.pdf" << "printf 'data' > \"$2\""
                                    << true << QList<double>{};
    }

    void convertBookWithStub()
    {
        QFETCH(QString, input);
        QFETCH(QString, outName);
        QFETCH(QString, body);
        QFETCH(bool, ok);
        QFETCH(QList<double>, progress);
        const QString stubDir = freshDir();
        setProgramPath(Program::BookConvert, converterStub(stubDir, body));
        // Input, stub and output have separate folders, so the output folder can be checked for
        // holding the result and nothing else.
        const QString in = bookfix::writeText(freshDir() + "/" + input, "book");
        const QString out = freshDir();
        const QString outPath = out + "/" + outName;

        QList<double> seen;
        const TaskControl control([&seen](double p) { seen << p; });
        QCOMPARE(books::convertBook(in, outPath, control), ok);
        QCOMPARE(seen, progress);
        QCOMPARE(bookfix::entries(out), ok ? QStringList{outName} : QStringList{});

        const QStringList args = lines(stubDir + "/args");
        // Just the input and the output path are passed.
        QCOMPARE(args.size(), 2);
        if (input.endsWith(".kepub")) {
            QVERIFY(args.at(0).endsWith("/in.epub"));
            QVERIFY(!QFileInfo::exists(args.at(0))); // the copy is gone
        } else {
            QCOMPARE(args.at(0), in);
        }
        // Written beside the result under a name with the same extension, then moved.
        const QFileInfo tmp(args.at(1));
        QCOMPARE(tmp.absolutePath(), out);
        QVERIFY(tmp.fileName() != outName);
        // ebook-convert chooses the output format by the extension, so the temporary name must
        // keep it.
        QCOMPARE(tmp.suffix(), QFileInfo(outName).suffix());
        const QStringList env = lines(stubDir + "/env");
        QVERIFY(env.contains("QT_QPA_PLATFORM=offscreen"));
        const bool sandboxOff = env.filter("QTWEBENGINE_CHROMIUM_FLAGS=").join(' ').contains("--no-sandbox");
        // The expected value depends on who runs the tests: the flag appears only for a PDF made
        // as root.
        QCOMPARE(sandboxOff, outName.endsWith(".pdf") && platform::runningAsRoot());
    }

    void convertBookCancelled()
    {
        // The stub writes part of its output before it sleeps, so the empty folder at the end
        // shows that the partial file was removed.
        setProgramPath(Program::BookConvert,
                       converterStub(freshDir(), "echo '1% start'\nprintf 'x' > \"$2\"\nexec sleep 30"));
        const QString in = bookfix::writeText(freshDir() + "/in.epub", "book");
        const QString out = freshDir();
        TaskControl control;
        std::thread canceller([&control] {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            control.cancel();
        });
        QElapsedTimer timer;
        timer.start();
        const bool ok = books::convertBook(in, out + "/b.epub", control);
        // Joined before the checks for the same reason as in setBookMetaCancelled.
        canceller.join();
        QVERIFY(!ok);
        QVERIFY(timer.elapsed() < 5000);
        QCOMPARE(bookfix::entries(out), QStringList{});
    }

    // A name the program chose (claimed) that another process takes while the real converter
    // runs: the book goes to the next free " - n" name, which is answered; the other file stays.
    void convertBookChosenNameTakenMeanwhile()
    {
        const QString out = freshDir();
        // The claim is held for the whole test, while the file written to its path next plays the
        // other process.
        const NameClaim claim(claimFileName(out + "/Garden.azw3"));
        QVERIFY(!bookfix::writeText(claim.path(), "other").isEmpty());
        QString placed;
        QVERIFY(books::convertBook(epub, claim.path(), TaskControl::none(), &placed));
        // The caller learns the final name only through placed, since it differs from the path
        // that was asked for.
        QCOMPARE(placed, out + "/Garden - 1.azw3");
        // The fallback name may have been claimed during the conversion, but it must be free of a
        // claim once the call returns.
        QVERIFY(!isClaimed(placed));
        QCOMPARE(bookfix::readAll(claim.path()), QByteArray("other"));
        QCOMPARE(bookfix::entries(out), (QStringList{"Garden - 1.azw3", "Garden.azw3"}));
        QVERIFY(bookfix::printMeta(placed).contains("Part 1: The Start"));
    }
};

int main(int argc, char **argv)
{
    // testMain takes one child option, so --as-owner is singled out here. An ordinary test run
    // goes through the last call, together with --full-disk.
    if (argc > 1 && qstrcmp(argv[1], "--as-owner") == 0)
        return childrun::testMain<QCoreApplication, TestBooks>(argc, argv, "--as-owner", ownerChild);
    return childrun::testMain<QCoreApplication, TestBooks>(argc, argv, "--full-disk", fullDiskChild);
}

#include "test_books.moc"
