// E-book pages: class declarations and registration, the format chooser, row texts and search,
// output names (stub converter), one real conversion per converter page with a failing corrupt
// book, and the metadata page's edit, write and read-back with real books.
#include <QtTest>
#include <QImage>
#include <QPdfWriter>
#include <QPainter>
#include <QTemporaryDir>

#include "book_fixtures.h"
#include "tools/books/bookTools.h"
#include "logcapture.h"
#include "core/files.h"
#include "core/paths.h"
#include "widgets/style.h"
#include "waitfor.h"

namespace {

// Lists files on a converter page the way the add thread does, without its progress dialog.
void addRecords(BaseView &page, const QStringList &paths, const QString &thumbs)
{
    // The cover path is built from the content hash, so the hash has to come first. The display
    // texts are made last because they use the merged metadata, such as a title that replaces the
    // file name.
    for (const QString &path : paths) {
        RecordPtr r = page.toolClass().newItem();
        r->inPath = path;
        r->size = QFileInfo(path).size();
        r->hash = fileHash(path);
        r->setCover(QDir(thumbs).filePath(r->hash + QStringLiteral(".jpg")));
        r->mergeMeta(page.getMeta(r));
        r->display = page.getDisplay(r);
        page.model()->appendRecord(r);
    }
    // Records were appended straight to the model, so the page state that goes with a filled list
    // is set by hand before setUI runs.
    page.hasItem = !page.items.isEmpty();
    page.pageTool->stackTool->setCurrentWidget(page.pageTool->pageTask);
    page.setUI();
}

// A record with the given metadata, without running ebook-meta.
RecordPtr bookRecord(BaseView &page, const QString &path, const QString &title, const QString &author = {},
                     const QString &publisher = {})
{
    // No hash or cover is set here, so such a record suits tests of rows and names only. An empty
    // title is allowed and makes the row fall back to the file name.
    RecordPtr r = page.toolClass().newItem();
    r->inPath = path;
    r->size = QFileInfo(path).size();
    r->setMeta("title", title);
    r->setMeta("author", author);
    r->setMeta("publisher", publisher);
    r->display = page.getDisplay(r);
    return r;
}

// Shows a book on the metadata page the way the add thread does.
void showBook(BookMeta &page, const QString &path, const QString &thumbs)
{
    // Unlike a converter page, this page holds one record in page.item and not in a model. The
    // item has to be in place before setItem and setUI are called.
    RecordPtr r = page.toolClass().newItem();
    r->inPath = path;
    r->size = QFileInfo(path).size();
    r->hash = fileHash(path);
    r->setCover(QDir(thumbs).filePath(r->hash + QStringLiteral(".jpg")));
    r->mergeMeta(page.getMeta(r));
    page.item = r;
    page.hasItem = true;
    page.pageTool->stackTool->setCurrentWidget(page.pageTool->pageTask);
    page.setItem();
    page.setUI();
}

// Types text into the panel's row of tag, as the user would.
void editRow(BookMeta &page, const QString &tag, const QString &text)
{
    for (const WMeta::MetaRow &row : std::as_const(page.wMeta->wItems)) {
        if (row.tag == tag) {
            // QLineEdit::setText emits textChanged but not textEdited, which Qt reserves for
            // typing. The signal is therefore emitted by hand, or the panel would not see a user
            // edit.
            row.edit->setText(text);
            emit row.edit->textEdited(text);
            return;
        }
    }
    // QFAIL returns from this helper only. The test is marked as failed, but the calling function
    // carries on with its next line.
    QFAIL(qPrintable("no row " + tag));
}

// Presses Start and waits for the run to end; false when nothing started.
bool runPage(BaseTool &page)
{
    // The click runs its handler directly, so page.running already tells on the next line whether
    // a run began.
    page.pageTool->btnStart->click();
    if (!page.running)
        return false;
    // The limit is 120000 ms, two minutes, to leave time for real conversions. True means only
    // that the run ended, also when its tasks failed, so callers check the status themselves; a
    // timeout gives false as well.
    return waitFor([&] { return !page.running; }, 120000);
}

// Reads what the record holds, not what is typed in the panel. After a failed write the two
// differ, and the tests rely on that.
QString editValue(const RecordPtr &r, const QString &tag)
{
    return r->editMeta().value(tag).value.toString();
}

// Finds a class by its className, or returns null for an unknown one. The local catalogue keeps
// additions out of the shared instance, whose exact list registrationInPdfEdition compares.
// Callers use the pointer after this catalogue is gone, so a class has to outlive it.
ToolClass *classOf(const QString &className)
{
    ToolCatalogue catalogue;
    loadBookTools(catalogue);
    for (ToolClass *c : catalogue.classes())
        if (c->className == className)
            return c;
    return nullptr;
}

} // namespace

// Qt Test runs the private slots in declaration order, with initTestCase once at the start and
// cleanup after each test function or data row. A slot ending in _data fills the table for the
// slot of the same name. The books made at the start are shared, so tests that write metadata work
// on copies.
class TestBookTools : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // Folder for cover images, each named after the hash of its book's content.
    QString thumbs;
    // The current output folder. The host callback reads it when called, so a change here reaches
    // pages without setting the host again.
    QString outDir;
    // Source books built once in initTestCase. Later expectations depend on their titles, author
    // and publisher.
    QString epub, docx, pdf;

    // Gives the calling test an empty folder of its own: out1 goes to initTestCase, out2 to the
    // next caller and so on. Tests that compare exact file names need this, since a leftover file
    // would change the numbering.
    QString newOutput()
    {
        static int n = 0;
        outDir = dir.filePath(QStringLiteral("out%1").arg(++n));
        QDir().mkpath(outDir);
        return outDir;
    }

private slots:
    void initTestCase()
    {
        registerIconBundle();
        QVERIFY(dir.isValid());
        thumbs = dir.filePath("thumbs");
        QDir().mkpath(thumbs);
        // The edition is Pdf for the whole run, which is why registrationInPdfEdition expects two
        // cards. The lambda captures this and not the path, so it follows each newOutput call.
        BaseTool::host() = ToolHost{ProductList::Pdf, thumbs, [this] { return outDir; }};
        newOutput();

        // The title "Garden Notes" comes back later as an output name, for example "Garden
        // Notes.pdf", and as the title read by the metadata page.
        const QString src = bookfix::html(dir.filePath("src/Garden.html"), "Garden Notes", "Roses and tulips.");
        epub = dir.filePath("src/garden.epub");
        docx = dir.filePath("src/letter.docx");
        // The author and publisher given here are the values metaPageReadsTheBook and
        // metaPageWritesEdits look for.
        QVERIFY(bookfix::convert(src, epub, {"--authors=Ann Lee", "--publisher=Green Press"}));
        QVERIFY(bookfix::convert(src, docx, {"--title=A Letter"}));

        pdf = dir.filePath("src/report.pdf");
        // The document title, not the file name report.pdf, decides the later output name
        // "Quarterly Report.txt". The drawn sentence is what the text conversion is searched for.
        QPdfWriter writer(pdf);
        writer.setTitle("Quarterly Report");
        QPainter painter(&writer);
        painter.setFont(QFont("DejaVu Sans", 14));
        painter.drawText(QRect(0, 0, 4000, 1000), "Sales went up this quarter.");
        // Ending the painter finishes the PDF on disk. Without it the file would still be
        // incomplete when its size is checked.
        painter.end();
        QVERIFY(QFileInfo(pdf).size() > 0);
    }

    // Runs after failed tests too, so a stub converter set by one test can't reach realConversion,
    // which needs the real program.
    void cleanup()
    {
        setProgramPath(Program::BookConvert, {});
        setProgramPath(Program::BookMeta, {});
    }

    // ---------------------------------------------------------------- declarations

    void classes_data()
    {
        // Each row below streams its values in this column order and with these types. QTEST later
        // looks a column up by its name.
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("inPdfEdition");
        QTest::addColumn<QStringList>("inExts");
        QTest::addColumn<QStringList>("outExts");
        // The ten input formats shared by the three pages that start from a book.
        const QStringList books = {".epub", ".txt", ".mobi", ".azw3", ".kepub", ".htm", ".html", ".xhtm", ".xhtml", ".chm"};
        const QStringList bookOut = {".epub", ".txt", ".mobi", ".azw3"};
        // The output list is empty because this page writes into the book itself and makes no new
        // file.
        QTest::newRow("BookMeta") << "BookMeta" << "Book Metadata"
            << "Edit book metadata like title, author for better organization and display." << false
            << QStringList{".epub", ".mobi", ".azw3"} << QStringList{};
        QTest::newRow("WordToBook") << "WordToBook" << "Word to Book"
            << "Convert DOCX or RTF to EPUB, TXT, and more for seamless book reading across devices." << false
            << QStringList{".docx", ".rtf"} << bookOut;
        QTest::newRow("BookToWord") << "BookToWord" << "Book to Word"
            << "Convert books to DOCX or RTF quickly for easy editing and flexible document use." << false
            << books << QStringList{".docx", ".rtf"};
        QTest::newRow("PDFToBook") << "PDFToBook" << "PDF to Book"
            << "Convert PDFs into popular book formats for flexible reading across devices and e-readers." << true
            << QStringList{".pdf"} << bookOut;
        // Also without output formats: the page has no chooser and its extension is fixed to .pdf.
        QTest::newRow("BookToPDF") << "BookToPDF" << "Book to PDF"
            << "Convert various book formats to PDF quickly for easy viewing, sharing, and printing across devices."
            << true << books << QStringList{};
        QTest::newRow("BookConv") << "BookConv" << "Convert Book"
            << "Convert books between formats like EPUB, TXT, and more for easy reading across devices." << false
            << books << bookOut;
    }

    void classes()
    {
        QFETCH(QString, className);
        QFETCH(bool, inPdfEdition);
        ToolClass *cls = classOf(className);
        QVERIFY(cls);
        // QTEST compares with the value in the named column of the current row, so these columns
        // need no QFETCH.
        QTEST(cls->name, "name");
        QTEST(cls->description, "description");
        QTEST(cls->inExts, "inExts");
        QTEST(cls->outExts, "outExts");
        QVERIFY(cls->support);
        QVERIFY(cls->icon.isEmpty());
        // The extra parentheses keep the commas inside the braces from being read as separate
        // macro arguments.
        if (inPdfEdition)
            QCOMPARE(cls->category, (Editions{ProductList::Ultra, ProductList::Book, ProductList::Pdf}));
        else
            QCOMPARE(cls->category, (Editions{ProductList::Ultra, ProductList::Book}));
        // BookMeta works on one book at a time, so its base, its task type and the missing
        // progress on its records differ from the five converters.
        const bool meta = className == "BookMeta";
        QCOMPARE(cls->base, meta ? ToolClass::Base::MultiplePage : ToolClass::Base::ViewList);
        QCOMPARE(cls->taskType, meta ? BaseTool::TaskType::singleAnimation : BaseTool::TaskType::sequence);
        QVERIFY(!cls->hasMovement && !cls->hasConfig && cls->hasOutput && cls->hasRemove);
        // The thumbnail and progress flags belong to the items of these classes. The default item
        // is checked as well, so that a class can't set them for other tools by accident.
        const RecordPtr item = cls->newItem();
        QVERIFY(item->hasThumbnail);
        QCOMPARE(item->hasProgress, !meta);
        QVERIFY(!BaseTool::defaultItem()->hasThumbnail && !BaseTool::defaultItem()->hasProgress);
    }

    void registrationInPdfEdition()
    {
        // registerTools takes no catalogue argument, so this test loads the shared instance and
        // not a local one as classOf does.
        ToolCatalogue &catalogue = ToolCatalogue::instance();
        loadBookTools(catalogue);
        QStringList defined;
        for (ToolClass *c : catalogue.classes())
            defined << c->className;
        QCOMPARE(defined, (QStringList{"BookMeta", "WordToBook", "BookToWord", "PDFToBook", "BookToPDF", "BookConv"}));
        BaseTool::registerTools();
        QStringList cards;
        for (ToolClass *c : BaseTool::orderedTools())
            cards << c->name;
        // Of the six classes, just these two list the Pdf edition. Their card order differs from
        // the definition order, where PDFToBook comes before BookToPDF.
        QCOMPARE(cards, (QStringList{"Book to PDF", "PDF to Book"}));
    }

    // ---------------------------------------------------------------- option column

    void formatChooser_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QStringList>("items");
        // Chooser items have no leading dot, while the option has one: the item "epub" stands for
        // ".epub".
        QTest::newRow("WordToBook") << "WordToBook" << QStringList{"epub", "txt", "mobi", "azw3"};
        QTest::newRow("BookToWord") << "BookToWord" << QStringList{"docx", "rtf"};
        QTest::newRow("PDFToBook") << "PDFToBook" << QStringList{"epub", "txt", "mobi", "azw3"};
        QTest::newRow("BookConv") << "BookConv" << QStringList{"epub", "txt", "mobi", "azw3"};
    }

    void formatChooser()
    {
        QFETCH(QString, className);
        QFETCH(QStringList, items);
        // The page is created without a parent, so the unique_ptr is its sole owner and deletes it
        // at the end of the row.
        std::unique_ptr<BaseTool> tool(classOf(className)->create(nullptr));
        auto *page = qobject_cast<BookConverter *>(tool.get());
        QVERIFY(page && page->labFormat && page->cboxFormat);
        QCOMPARE(page->labFormat->text(), QStringLiteral("Output format"));
        QStringList shown;
        for (int i = 0; i < page->cboxFormat->count(); ++i)
            shown << page->cboxFormat->itemText(i);
        QCOMPARE(shown, items);
        QCOMPARE(page->cboxFormat->currentIndex(), 0);
        QVERIFY(!page->cboxFormat->isEditable());
        QVERIFY(qobject_cast<QListView *>(page->cboxFormat->view()));
        QCOMPARE(page->cboxFormat->minimumSize(), QSize(150, 30));
        QCOMPARE(page->option.keys(), QStringList{"outExt"});
        // The option has to be filled before the user touches the chooser, so a run started at
        // once already has a format, such as ".docx" for BookToWord.
        QCOMPARE(page->option.value("outExt").toString(), "." + items.first());
        QCOMPARE(page->layArea->count(), 3);
        QCOMPARE(page->layArea->itemAt(0)->widget(), page->labFormat);
        QCOMPARE(page->layArea->itemAt(1)->widget(), page->cboxFormat);
        // The third layout item is a spacer and not a widget, so it is reached through spacerItem.
        QCOMPARE(page->layArea->itemAt(2)->spacerItem()->sizeHint(), QSize(10, 10));
        QCOMPARE(page->labFormat->styleSheet(), StyleSheet::labelBlock());
        QCOMPARE(page->cboxFormat->styleSheet(), StyleSheet::combobox());

        // Changing the chooser has to update the option at once. For WordToBook index 1 turns
        // ".epub" into ".txt".
        page->cboxFormat->setCurrentIndex(1);
        QCOMPARE(page->option.value("outExt").toString(), "." + items.at(1));
    }

    void bookToPdfHasNoChooser()
    {
        // With no chooser the two pointers are null, so code that handles converters in general
        // has to check them before use.
        BookToPDF page;
        QVERIFY(!page.labFormat && !page.cboxFormat);
        QCOMPARE(page.layArea->count(), 0);
        QCOMPARE(page.option.keys(), QStringList{"outExt"});
        QCOMPARE(page.option.value("outExt").toString(), ".pdf");
    }

    // ---------------------------------------------------------------- rows

    void rowsAndSearch()
    {
        BookConv page;
        // The file holds one byte, which gives the size column its 1. Only the last suffix is
        // dropped for an untitled book, so report.final.epub shows as "report.final".
        const QString untitled = bookfix::writeText(dir.filePath("rows/report.final.epub"), "x");
        page.model()->appendRecord(bookRecord(page, untitled, {}, "Ann Lee", "Green Press"));
        page.model()->appendRecord(bookRecord(page, untitled, "Garden Notes", "Bob Ray", "Blue House"));
        QCOMPARE(page.items.at(0)->display, (QStringList{"report.final", "Ann Lee", "Green Press", "1 Btyes"}));
        QCOMPARE(page.items.at(1)->display, (QStringList{"Garden Notes", "Bob Ray", "Blue House", "1 Btyes"}));
        // The search covers the shown title and the author. Publisher and size are left out, which
        // the "Press" search below confirms.
        QCOMPARE(page.searchList(page.items.at(0)), (QStringList{"report.final", "Ann Lee"}));

        // Row numbers in the view equal indexes in page.items, because search hides rows and does
        // not remove records.
        const auto shown = [&] {
            QList<bool> out;
            for (int row = 0; row < page.items.size(); ++row)
                out << !page.view()->isRowHidden(row);
            return out;
        };
        // Blanks around the text are ignored and so is case: " bob " finds "Bob Ray".
        page.search(" bob ");
        QCOMPARE(shown(), (QList<bool>{false, true}));
        // Both records have the same path, yet only the untitled one matches. The search uses the
        // title as shown, not the file name behind it.
        page.search("REPORT");
        QCOMPARE(shown(), (QList<bool>{true, false}));
        page.search("Press"); // publisher only
        QCOMPARE(shown(), (QList<bool>{false, false}));
        page.search("");
        QCOMPARE(shown(), (QList<bool>{true, true}));
    }

    // Output names with a stub converter: free names claimed per run, titles made file names,
    // the format as it was at Start.
    void outputNames()
    {
        // The stub reports progress, waits 0.3 seconds and writes four bytes to its second
        // argument, the output path. The wait keeps the run going while the test changes the
        // format.
        setProgramPath(Program::BookConvert,
                       bookfix::stub(dir.filePath("stub/ebook-convert"),
                                     "echo '45% halfway'\nsleep 0.3\nprintf 'book' > \"$2\""));
        WordToBook page;
        const QString out = newOutput();
        // This file already holds the plain name, so the two records titled "Garden Notes" have to
        // become "- 1" and "- 2".
        bookfix::writeText(out + "/Garden Notes.epub", "taken");
        const QString in = bookfix::writeText(dir.filePath("names/report.final.docx"), "doc");
        // The empty title falls back to "report.final". Slashes both ways become underscores,
        // giving "a_b_c". The title ".." can't be a file name, so it falls back as well and gets
        // "report.final - 1".
        for (const QString &title : {QString("Garden Notes"), QString("Garden Notes"), QString(), QString("a/b\\c"),
                                     QString("..")})
            page.model()->appendRecord(bookRecord(page, in, title));
        page.hasItem = true;
        page.setUI();

        page.pageTool->btnStart->click();
        QVERIFY(page.running);
        // The names checked below still end in .epub, so a running task must use the format taken
        // at Start and not read the chooser again.
        page.cboxFormat->setCurrentText("txt"); // for the next run only
        QVERIFY(waitFor([&] { return !page.running; }));
        QStringList names;
        for (const RecordPtr &r : page.items) {
            QCOMPARE(r->status.load(), ToolViewStatus::success);
            // Progress goes back to 0 when a record is done; success is told by the status alone.
            QCOMPARE(r->progress.load(), 0);
            QVERIFY(QFileInfo(r->outPath()).isFile());
            names << QFileInfo(r->outPath()).fileName();
        }
        // Sorting makes the comparison independent of which equal title received which number.
        names.sort();
        QCOMPARE(names, (QStringList{"Garden Notes - 1.epub", "Garden Notes - 2.epub", "a_b_c.epub",
                                     "report.final - 1.epub", "report.final.epub"}));

        // The second run processes the finished records again, now as txt. No .txt file exists
        // yet, so numbering starts afresh and the untitled record gets its plain name.
        QVERIFY(runPage(page));
        QCOMPARE(QFileInfo(page.items.at(2)->outPath()).fileName(), "report.final.txt");
    }

    void progressReachesTheRow()
    {
        // The one-second pause after the progress line leaves time for the polling below to see 45
        // before the run ends and resets it.
        setProgramPath(Program::BookConvert,
                       bookfix::stub(dir.filePath("stub2/ebook-convert"),
                                     "echo '45% halfway'\nsleep 1\nprintf 'book' > \"$2\""));
        BookToPDF page;
        newOutput();
        page.model()->appendRecord(bookRecord(page, epub, "Garden"));
        page.hasItem = true;
        page.setUI();
        page.pageTool->btnStart->click();
        // The 45 comes from the stub's line "45% halfway", so this covers the way from the
        // program's output to the record while the run is still going.
        QVERIFY(waitFor([&] { return page.items.at(0)->progress.load() == 45; }, 10000));
        QVERIFY(waitFor([&] { return !page.running; }));
        QCOMPARE(page.items.at(0)->progress.load(), 0);
        QCOMPARE(page.items.at(0)->status.load(), ToolViewStatus::success);
    }

    // ---------------------------------------------------------------- real conversions

    void realConversion_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("format"); // chooser item; "" on BookToPDF
        QTest::addColumn<QString>("expected"); // output file name
        QTest::newRow("WordToBook docx to epub") << "WordToBook" << "docx" << "epub" << "A Letter.epub";
        QTest::newRow("BookToWord epub to rtf") << "BookToWord" << "epub" << "rtf" << "Garden Notes.rtf";
        QTest::newRow("PDFToBook pdf to txt") << "PDFToBook" << "pdf" << "txt" << "Quarterly Report.txt";
        QTest::newRow("BookToPDF epub") << "BookToPDF" << "epub" << "" << "Garden Notes.pdf";
        // The kepub input is the epub fixture copied under another extension.
        QTest::newRow("BookConv kepub to azw3") << "BookConv" << "kepub" << "azw3" << "Garden Notes.azw3";
    }

    void realConversion()
    {
        QFETCH(QString, className);
        QFETCH(QString, input);
        QFETCH(QString, format);
        QFETCH(QString, expected);
        // "kepub" falls through to the epub path here and is replaced by the copy below.
        QString in = input == "docx" ? docx : input == "pdf" ? pdf : epub;
        if (input == "kepub") {
            in = dir.filePath("src/garden.kepub");
            // QFile::copy does not overwrite, so an earlier copy has to go first.
            QFile::remove(in);
            QVERIFY(QFile::copy(epub, in));
        }
        std::unique_ptr<BaseTool> tool(classOf(className)->create(nullptr));
        auto *page = qobject_cast<BookConverter *>(tool.get());
        // BookToPDF has an empty format and a null chooser, so this check also guards the pointer.
        if (!format.isEmpty())
            page->cboxFormat->setCurrentText(format);
        const QString out = newOutput();
        addRecords(*page, {in}, thumbs);
        if (className == "BookConv") {
            // A corrupt book beside it fails alone and leaves nothing.
            addRecords(*page, {bookfix::writeText(dir.filePath("src/broken.epub"), QByteArray(4096, 'x'))}, thumbs);
        }
        QVERIFY(runPage(*page));
        // Index 0 is the good book, since the corrupt one was appended after it.
        const RecordPtr r = page->items.at(0);
        QCOMPARE(r->status.load(), ToolViewStatus::success);
        QCOMPARE(r->outPath(), out + "/" + expected);
        // Comparing the whole folder listing also catches temporary files and any partial output
        // of the corrupt book.
        QCOMPARE(bookfix::entries(out), QStringList{expected});
        const QByteArray data = bookfix::readAll(r->outPath());
        // Each kind of output is checked by what can be read from it: text by its sentence, PDF by
        // its header, and the others by their stored title, which has to equal the expected name
        // without its suffix.
        if (format == "txt")
            QVERIFY(data.contains("Sales went up"));
        else if (format.isEmpty())
            QVERIFY(data.startsWith("%PDF"));
        else
            QCOMPARE(books::getBookMeta(r->outPath()).value("title").toString(), QFileInfo(expected).completeBaseName());
        if (className == "BookConv")
            QCOMPARE(page->items.at(1)->status.load(), ToolViewStatus::failure);
    }

    // ---------------------------------------------------------------- metadata page

    void metaPageReadsTheBook()
    {
        BookMeta page;
        const QString book = dir.filePath("meta/read.epub");
        QDir().mkpath(QFileInfo(book).path());
        QVERIFY(QFile::copy(epub, book));
        showBook(page, book, thumbs);
        const EditMeta tags = page.item->editMeta();
        // The order counts as well as the set. The cover is not among these eight tags, although
        // it can be edited and appears in writes.
        QCOMPARE(tags.keys(), (QStringList{"file_path", "title", "author", "publisher", "language", "published",
                                           "identifiers", "comments"}));
        QCOMPARE(editValue(page.item, "file_path"), book);
        QCOMPARE(editValue(page.item, "title"), "Garden Notes");
        QCOMPARE(editValue(page.item, "author"), "Ann Lee");
        QStringList readOnly;
        for (const auto &[tag, entry] : tags)
            if (!entry.writable)
                readOnly << tag;
        QCOMPARE(readOnly, (QStringList{"file_path", "published"}));
        // showBook only names the cover path. A size above zero shows that loading the book stored
        // an image there.
        QVERIFY(QFileInfo(page.item->cover()).size() > 0);
        QCOMPARE(page.wMeta->wStyles.size(), 8);
        // Without pending edits condition is false and Start begins no run, so runPage returns
        // false at once.
        QVERIFY(!page.condition());
        QVERIFY(!runPage(page)); // nothing to write
    }

    void metaPageWritesEdits()
    {
        BookMeta page;
        const QString book = dir.filePath("meta/write.epub");
        QDir().mkpath(QFileInfo(book).path());
        QVERIFY(QFile::copy(epub, book));
        showBook(page, book, thumbs);

        // The values are chosen for their special characters: a colon in the title, an ampersand
        // between two authors, and a scheme prefix in the identifier.
        editRow(page, "title", "Garden: Second Edition");
        editRow(page, "author", "Ann Lee & Bob Ray");
        editRow(page, "identifiers", "isbn:9780000000002");
        // A single plain colour can still be recognised after the cover has been stored and
        // extracted again.
        QImage pic(40, 60, QImage::Format_RGB32);
        pic.fill(Qt::green);
        const QString picPath = dir.filePath("meta/green.png");
        QVERIFY(pic.save(picPath));
        // Replaces the file dialog, which would block the test. The lambda refers to picPath, so
        // that variable has to live until changeCover has been called.
        page.wMeta->setFileChooser([&](const QString &, const QStringList &, QWidget *) { return QStringList{picPath}; });
        page.wMeta->changeCover();
        QVERIFY(page.condition());

        // The capture has to exist before the run starts, or the command line would be missed.
        LogCapture log;
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        // All four edits go into one command, so the book is not left with only some of them
        // between separate calls.
        const QStringList commands = log.all().filter("Set book meta with command: ");
        QCOMPARE(commands.size(), 1);
        QVERIFY(commands.first().contains("--authors=Ann Lee & Bob Ray"));
        QVERIFY(commands.first().contains("--cover=" + picPath));
        // Folded into the record; the edits stay pending for another Start.
        QCOMPARE(editValue(page.item, "title"), "Garden: Second Edition");
        QCOMPARE(editValue(page.item, "author"), "Ann Lee & Bob Ray");
        // The publisher was not edited and so is not listed; the read-back below checks that it
        // kept its old value.
        QCOMPARE(page.wMeta->writes.keys(), (QStringList{"title", "author", "identifiers", "cover"}));

        const QString cover = dir.filePath("meta/back.jpg");
        // Reads the file itself, since the record could show the new values even if the book had
        // not changed. The second argument is where the cover is extracted to.
        const MetaMap meta = books::getBookMeta(book, cover);
        QCOMPARE(meta.value("title").toString(), "Garden: Second Edition");
        QCOMPARE(meta.value("author").toString(), "Ann Lee & Bob Ray");
        QCOMPARE(meta.value("publisher").toString(), "Green Press");
        QCOMPARE(meta.value("identifiers").toString(), "isbn:9780000000002");
        const QImage back(cover);
        // The cover comes back as a JPEG, which is lossy, so the centre pixel is checked against
        // 150 and not against the full 255.
        QVERIFY(!back.isNull() && qGreen(back.pixel(back.width() / 2, back.height() / 2)) > 150);

        // A write that fails keeps the record's values and the edits.
        editRow(page, "identifiers", "9780000000002");
        // The identifier now lacks its "isbn:" prefix and the write fails. The run still starts
        // and ends, so runPage is true and the failure shows in taskStatus.
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        QCOMPARE(editValue(page.item, "identifiers"), "isbn:9780000000002");
        QCOMPARE(page.wMeta->writes.value("identifiers"), "9780000000002");
        QCOMPARE(books::getBookMeta(book).value("identifiers").toString(), "isbn:9780000000002");

        // Another book starts without edits; so does a cleared page.
        const QString other = dir.filePath("meta/other.epub");
        QVERIFY(QFile::copy(epub, other));
        // The same page object is used again on purpose: edits left from the first book would
        // otherwise be written into this one.
        showBook(page, other, thumbs);
        QVERIFY(page.wMeta->writes.isEmpty());
        QVERIFY(!page.condition());
        editRow(page, "title", "X");
        page.clearUI();
        QVERIFY(page.wMeta->writes.isEmpty());
    }

    // Through a link: the book it names is edited, the link stays.
    void metaPageEditsThroughALink()
    {
        BookMeta page;
        const QString real = dir.filePath("meta-link/real.epub");
        const QString link = dir.filePath("meta-link/link.epub");
        QDir().mkpath(QFileInfo(real).path());
        QVERIFY(QFile::copy(epub, real));
        // The page is given only the link's path. Replacing the file at that path would turn the
        // link into a regular file and leave the real book as it was.
        QVERIFY(QFile::link(real, link));
        showBook(page, link, thumbs);
        editRow(page, "publisher", "Linked Press");
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), real);
        // Read through the real path, so the value can't come from a new file put in the link's
        // place.
        QCOMPARE(books::getBookMeta(real).value("publisher").toString(), "Linked Press");
    }

    // A damaged book (its first 40 KB) and a cover that is no picture end as failures, the book
    // unchanged.
    void metaPageReportsWritesThatDidNotHappen()
    {
        QDir().mkpath(dir.filePath("meta-bad"));
        const QString damaged = bookfix::damagedEpub(dir.filePath("meta-bad"));
        // An empty path means the damaged fixture could not be made; going on would test nothing.
        QVERIFY(!damaged.isEmpty());
        const QString good = dir.filePath("meta-bad/good.epub");
        QVERIFY(QFile::copy(epub, good));
        // The .png name lets the file be picked as a cover, while its 300 equal bytes hold no
        // image.
        const QString noPicture = bookfix::writeText(dir.filePath("meta-bad/cover.png"), QByteArray(300, '\x5a'));

        for (const QString &book : {damaged, good}) {
            // A new page for each book keeps the edit of the first from mixing with the second.
            BookMeta page;
            showBook(page, book, thumbs);
            // Each book gets exactly one cause of failure: a valid edit on the damaged book, and a
            // bad cover on the good one.
            if (book == damaged) {
                editRow(page, "title", "Never");
            } else {
                page.wMeta->setFileChooser([&](const QString &, const QStringList &, QWidget *) {
                    return QStringList{noPicture};
                });
                page.wMeta->changeCover();
            }
            // The bytes are taken after loading and just before Start, so the comparison covers
            // the write alone and would show even a partial change.
            const QByteArray before = bookfix::readAll(book);
            QVERIFY(runPage(page));
            QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
            QCOMPARE(bookfix::readAll(book), before);
        }
    }
};

// Supplies main with the application object that the widgets need. The moc include after it is
// required because the Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestBookTools)
#include "test_bookTools.moc"
