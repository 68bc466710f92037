// PDF pages and the page-option dialog: classes and registration, option records, the dialog's
// round trip, and the four pages' runs on documents made at run time.
#include "pdf_fixtures.h" // first: libqpdf's class QPDF

#include "file_fixtures.h"
#include "logcapture.h"
#include "pagetest.h"
#include "core/paths.h"
#include "tools/media/exiftool.h"
#include "tools/pdf/pdfTools.h"
#include "tools/pdf/pdfs.h"
#include "tools/pdf/wPdfOption.h"
#include "waitfor.h"
#include "widgets/style.h"
#include "widgets/ui.h"
#include "widgets/wProgress.h"

#include <QImageReader>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace fixtures;
using namespace pdffix;
using pagetest::runPage;

using PageIds = QList<QPair<int, int>>;
// Puts a ToolClass pointer into Qt's meta-type system, so that addColumn and QFETCH can carry it
// through a QVariant. The macro has to stand at global scope, outside the anonymous namespace
// below.
Q_DECLARE_METATYPE(ToolClass *)

namespace {

// Builds the expected page order of a merged document as (file number, page number) pairs, to
// compare with what pageIds reads back. The file number is the one given to numberedPdf, and pages
// count from 1, so {0, 2} is the second page of document 0.
PageIds ids(std::initializer_list<std::pair<int, int>> list)
{
    PageIds out;
    for (const auto &[f, p] : list)
        out << QPair<int, int>(f, p);
    return out;
}

// Takes one column of the shown texts from top to bottom, so a single comparison checks both the
// texts and the row order. On the merge page column 0 is the title, 1 the page count and 2 the
// page option.
QStringList rowTexts(const BaseView &page, int column)
{
    QStringList out;
    for (const RecordPtr &r : page.items)
        out << r->display.value(column);
    return out;
}

} // namespace

// Each private slot is a test run by Qt Test, and a slot ending in _data fills the rows for the
// slot of the same name. The tests drive real page objects: add files, wait for the loading to
// finish, set the controls, run, then check the task status, the output paths and the folder
// contents. What they share is outDir, so a test that checks the output folder sets it first.
class TestPdfTools : public QObject
{
    Q_OBJECT

    QTemporaryDir thumbs;
    Folders folders;
    // The output folder the pages see at the moment. The host set in initTestCase reads this
    // member at each call, so assigning it redirects pages that already exist.
    QString outDir;

    // Points the pages at a new folder. Tests compare the folder's full listing with an exact
    // list, so results left by an earlier test would make them fail.
    QString newOutput()
    {
        outDir = folders.fresh();
        return outDir;
    }

    // A numbered document in a fresh folder.
    QString numberedPdf(int file, int pages, const QString &name = QStringLiteral("doc.pdf"),
                        const QString &title = {})
    {
        const QString path = QDir(folders.fresh()).filePath(name);
        // An empty path reports that the document could not be made. The callers pass the path
        // straight on to addFiles, so such a failure shows up later, when the wait for the loaded
        // document ends without it.
        return makeNumbered(path, file, pages, title) ? path : QString();
    }

    // Opens the row's dialog, lets `act` set it up, and presses OK (or closes it when `ok` is false).
    void configure(PDFMerge &page, int row, const std::function<void(WPdfOption *)> &act, bool ok = true)
    {
        // Replaces the way the page runs its dialog, so no person has to press a button. The
        // callback holds act and ok by reference and is therefore valid only during this call; a
        // later dialog on the same page has to be opened through configure again.
        page.runDialog = [&](WPdfOption *dialog) {
            act(dialog);
            if (ok)
                dialog->btnOK->click();
            else
                dialog->reject();
        };
        // Opens the dialog for the row and so reaches the callback above. A QVERIFY or QCOMPARE
        // inside act leaves only act when it fails: the test is marked as failed, but the code
        // after configure still runs.
        page.startConfig(row);
    }

private slots:
    // Qt Test calls this once, before the first test. The pages take their edition, thumbnail
    // folder and output folder from the host, so it has to be in place before a page is made.
    void initTestCase()
    {
        registerIconBundle();
        QVERIFY(thumbs.isValid());
        // The output folder is handed over as a function and not as a string. That lets newOutput,
        // and tests that assign outDir themselves, change the folder without setting the host
        // again.
        BaseTool::host() = ToolHost{ProductList::Ultra, thumbs.path(), [this] { return outDir; }};
        newOutput();
    }

    // ---------------------------------------------------------------- classes

    void classes_data()
    {
        // The enum values base and taskType travel as int, which needs no meta-type of its own;
        // the test casts the class's values the same way before comparing.
        QTest::addColumn<ToolClass *>("cls");
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("taskType");
        QTest::addColumn<QStringList>("outExts");
        QTest::addColumn<bool>("inImageEdition");
        using B = ToolClass::Base;
        using T = BaseTool::TaskType;
        // The merge page is the one built on a list of rows; the other three take one document and
        // share the MultiplePage base. Its empty outExts means that the class names no output
        // format to choose from.
        QTest::newRow("merge") << &PDFMerge::toolClass() << "PDFMerge" << "Merge PDF"
                               << "Merge multiple PDF files into one PDF file." << int(B::ViewList)
                               << int(T::singleProgress) << QStringList() << false;
        // This is the one class of the four that also belongs to the image edition, and the one
        // that lists output extensions.
        QTest::newRow("to image") << &PDFToImage::toolClass() << "PDFToImage" << "PDF to Image"
                                  << "Extract and convert PDF to images." << int(B::MultiplePage)
                                  << int(T::singleProgress) << QStringList{".jpeg", ".png"} << true;
        QTest::newRow("split") << &PDFSplit::toolClass() << "PDFSplit" << "Split PDF"
                               << "Split a PDF into multiple files by pages, ranges, or rules quickly and accurately."
                               << int(B::MultiplePage) << int(T::singleAnimation) << QStringList() << false;
        QTest::newRow("metadata") << &PDFMeta::toolClass() << "PDFMeta" << "PDF Metadata"
                                  << "View and edit PDF metadata including title, author, and other document properties."
                                  << int(B::MultiplePage) << int(T::singleAnimation) << QStringList() << false;
    }
    // Compares the registered class with its row, then checks what holds for all four: PDF is the
    // sole input type, the class is supported, and it belongs to the Ultra and Pdf editions.
    void classes()
    {
        QFETCH(ToolClass *, cls);
        QFETCH(QString, className);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(int, base);
        QFETCH(int, taskType);
        QFETCH(QStringList, outExts);
        QFETCH(bool, inImageEdition);
        QCOMPARE(cls->className, className);
        QCOMPARE(cls->name, name);
        QCOMPARE(cls->description, description);
        QCOMPARE(int(cls->base), base);
        QCOMPARE(int(cls->taskType), taskType);
        QCOMPARE(cls->inExts, QStringList{".pdf"});
        QCOMPARE(cls->outExts, outExts);
        QVERIFY(cls->support);
        QVERIFY(cls->category.contains(ProductList::Ultra));
        QVERIFY(cls->category.contains(ProductList::Pdf));
        QCOMPARE(cls->category.contains(ProductList::Image), inImageEdition);
        // The remaining editions are checked one by one, so a class added to one of them by
        // mistake fails here and not just in that edition's catalogue.
        for (ProductList other : {ProductList::Audio, ProductList::Video, ProductList::Book, ProductList::Tool})
            QVERIFY(!cls->category.contains(other));
        QVERIFY(cls->initItem->hasThumbnail);
    }

    // These flags switch on the row controls used in mergePage: moving a row and opening its
    // option dialog. hasOutput is false although a merge writes a file, because the result belongs
    // to the whole list and not to a row.
    void mergeClassFlags()
    {
        const ToolClass &c = PDFMerge::toolClass();
        QVERIFY(c.hasMovement);
        QVERIFY(c.hasConfig);
        QVERIFY(!c.hasOutput);
        QVERIFY(c.hasRemove);
        QVERIFY(c.initItem->hasProgress);
    }

    void catalogueOrder()
    {
        // A catalogue of its own, so the names listed are exactly those that loadPdfTools adds, in
        // the order that classes() gives them.
        ToolCatalogue catalogue;
        loadPdfTools(catalogue);
        QStringList names;
        for (const ToolClass *c : catalogue.classes())
            names << c->className;
        // The comparison covers the order as well as the names: a new PDF tool, or a changed
        // registration order, has to be entered here too.
        QCOMPARE(names, QStringList({"PDFMeta", "PDFSplit", "PDFToImage", "PDFMerge"}));
    }

    // ---------------------------------------------------------------- option records

    void optionData_data()
    {
        // value is the page range in qpdf's syntax, where z is the last page, a leading x takes
        // pages out of the range before it, and :odd or :even picks by position. uiText is what
        // the row shows.
        QTest::addColumn<int>("tp");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("uiText");
        QTest::newRow("all") << int(PDFOption::ALL) << "" << "" << "All pages";
        // The list is kept in value even for ALL, although the text does not show it. Code that
        // reads an ALL record therefore cannot take value to be empty.
        QTest::newRow("all keeps a list") << int(PDFOption::ALL) << "2-9" << "2-9" << "All pages";
        // Blanks are removed from both texts, so "1, 3-5" becomes "1,3-5".
        QTest::newRow("specific") << int(PDFOption::SPECIFIC) << "1, 3-5" << "1,3-5" << "Specific pages: 1,3-5";
        // Only the blank is removed; a tab stays in both texts. The dialog is where such input is
        // turned away.
        QTest::newRow("specific keeps tabs") << int(PDFOption::SPECIFIC) << "1,\t3" << "1,\t3" << "Specific pages: 1,\t3";
        // Exclusion starts from all pages and puts an x before each item between commas: "1, 3-5"
        // becomes "1,3-5", then x1 and x3-5, giving "1-z,x1,x3-5". The shown text keeps the list
        // without the x marks.
        QTest::newRow("exclude") << int(PDFOption::EXCLUDE) << "1, 3-5" << "1-z,x1,x3-5" << "Exclude pages: 1,3-5";
        QTest::newRow("exclude one") << int(PDFOption::EXCLUDE) << "2" << "1-z,x2" << "Exclude pages: 2";
        // The list is split and marked without being checked, so the empty item between the commas
        // becomes a bare x. This function reports no error; checking the format is left to its
        // callers.
        QTest::newRow("exclude empty items") << int(PDFOption::EXCLUDE) << "1,,3" << "1-z,x1,x,x3" << "Exclude pages: 1,,3";
        QTest::newRow("exclude nothing") << int(PDFOption::EXCLUDE) << "" << "1-z,x" << "Exclude pages: ";
        // The kinds without a list give a fixed range, and the rows below with "4" show that a
        // list passed along is ignored by them.
        QTest::newRow("odd") << int(PDFOption::ODD) << "" << "1-z:odd" << "Odd pages";
        QTest::newRow("odd ignores a list") << int(PDFOption::ODD) << "4" << "1-z:odd" << "Odd pages";
        QTest::newRow("even") << int(PDFOption::EVEN) << "4" << "1-z:even" << "Even pages";
        // A range that runs from the last page down to the first, which makes qpdf write the pages
        // in reverse.
        QTest::newRow("reverse") << int(PDFOption::REVERSE) << "4" << "z-1" << "Reverse pages";
    }
    // Compares all three members of the record, since the dialog, the row text and the merge each
    // depend on a different one.
    void optionData()
    {
        QFETCH(int, tp);
        QFETCH(QString, list);
        QFETCH(QString, value);
        QFETCH(QString, uiText);
        const PdfOptionData data = getOptionData(PDFOption(tp), list);
        QCOMPARE(int(data.tp), tp);
        QCOMPARE(data.value, value);
        QCOMPARE(data.uiText, uiText);
    }

    // ---------------------------------------------------------------- dialog

    void dialogOpensOnRecord_data()
    {
        // checked names the radio button that has to be on; specific and exclude are the texts
        // expected in the two list fields, at most one of which is filled.
        QTest::addColumn<int>("tp");
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("checked");
        QTest::addColumn<QString>("specific");
        QTest::addColumn<QString>("exclude");
        QTest::newRow("all") << int(PDFOption::ALL) << "" << "radioAll" << "" << "";
        QTest::newRow("specific") << int(PDFOption::SPECIFIC) << "1, 3-5" << "radioSpecific" << "1,3-5" << "";
        // The field has to show the list as typed, while the record holds "1-z,x1,x3-5". The
        // dialog must therefore undo the marking and show "1,3-5", or OK would mark the items a
        // second time.
        QTest::newRow("exclude") << int(PDFOption::EXCLUDE) << "1, 3-5" << "radioExclude" << "" << "1,3-5";
        QTest::newRow("odd") << int(PDFOption::ODD) << "" << "radioOdd" << "" << "";
        QTest::newRow("even") << int(PDFOption::EVEN) << "" << "radioEven" << "" << "";
        QTest::newRow("reverse") << int(PDFOption::REVERSE) << "" << "radioReverse" << "" << "";
    }
    void dialogOpensOnRecord()
    {
        // Every kind: the dialog shows the record, and OK without changes reports an equal one.
        QFETCH(int, tp);
        QFETCH(QString, list);
        QFETCH(QString, checked);
        QFETCH(QString, specific);
        QFETCH(QString, exclude);
        const PdfOptionData record = getOptionData(PDFOption(tp), list);
        // The arguments after the record are the tick for "Apply to All PDFs", the page count
        // shown beside "All pages", and the row number. The dialog does not use the row itself but
        // hands it back in the signal, where 3 is expected below.
        WPdfOption dialog(nullptr, record, false, QStringLiteral("12"), 3);
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Select Pages to Merge"));
        QCOMPARE(dialog.radioAll->text(), QStringLiteral("All pages (12)"));
        // The buttons are looked up below widArea and compared by object name, so renaming one or
        // moving it out of that area breaks this test.
        const QList<QRadioButton *> radios = dialog.widArea->findChildren<QRadioButton *>();
        QCOMPARE(radios.size(), 6);
        // Goes through all six buttons, which proves not just that the right one is on but that
        // the other five are off.
        for (QRadioButton *radio : radios)
            QCOMPARE(radio->isChecked(), radio->objectName() == checked);
        QCOMPARE(dialog.txtSpecific->text(), specific);
        QCOMPARE(dialog.txtExclude->text(), exclude);
        // A list field can be edited only while its own kind is chosen; for the kinds without a
        // list both fields are locked.
        QCOMPARE(dialog.txtSpecific->isReadOnly(), checked != QLatin1String("radioSpecific"));
        QCOMPARE(dialog.txtExclude->isReadOnly(), checked != QLatin1String("radioExclude"));
        QCOMPARE(dialog.txtSpecific->placeholderText(), QStringLiteral("1,3-5,10"));
        QVERIFY(!dialog.checkAll->isChecked());
        // The spy has to be connected before the click, because OK emits the signal at once and a
        // spy made later would count nothing.
        QSignalSpy spy(&dialog, &WPdfOption::sigSetPdfOption);
        dialog.btnOK->click();
        QCOMPARE(spy.size(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), 3);
        // The record comes back whole. This is the round trip: record to fields, fields to record,
        // with nothing lost or marked twice.
        QCOMPARE(spy.at(0).at(1).value<PdfOptionData>(), record);
        QCOMPARE(spy.at(0).at(2).toBool(), false);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }

    void dialogChecksLists_data()
    {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value"); // "!" for a refusal
        // Blanks inside a range go as well as those after a comma: "1, 3 - 5" is accepted and
        // becomes "1,3-5".
        QTest::newRow("blanks removed") << "radioSpecific" << "1, 3 - 5" << "1,3-5";
        QTest::newRow("exclude") << "radioExclude" << "2" << "1-z,x2";
        // getOptionData would turn this into a range with an empty item; the dialog refuses it
        // first.
        QTest::newRow("empty item") << "radioSpecific" << "1,,3" << "!";
        // Both ends of a range must be given. qpdf's own way to say "to the end" would be 1-z,
        // which letters rule out here.
        QTest::newRow("open range") << "radioSpecific" << "1-" << "!";
        QTest::newRow("letters") << "radioExclude" << "3a" << "!";
        // An empty list is refused too: choosing a kind with a list and typing nothing is not
        // taken to mean all pages.
        QTest::newRow("empty") << "radioSpecific" << "" << "!";
        // Since tabs are not removed, a lone tab counts as a wrong character and not as an empty
        // list. Either way it is refused.
        QTest::newRow("tab only") << "radioExclude" << "\t" << "!";
        // On its command line qpdf reads an argument starting with an at sign as the name of a
        // file with more arguments, so such text must not pass as a page list.
        QTest::newRow("at file") << "radioSpecific" << "@x" << "!";
    }
    void dialogChecksLists()
    {
        QFETCH(QString, radio);
        QFETCH(QString, text);
        QFETCH(QString, value);
        WPdfOption dialog(nullptr, getOptionData(PDFOption::ALL));
        // The row holds the object name of the button, so one test body serves both list kinds.
        auto *button = dialog.findChild<QRadioButton *>(radio);
        button->click();
        QLineEdit *field = radio == QLatin1String("radioSpecific") ? dialog.txtSpecific : dialog.txtExclude;
        // Choosing the kind must have unlocked its field. setText works on a read-only field as
        // well, so without this check a locked field would go unnoticed.
        QVERIFY(!field->isReadOnly());
        field->setText(text);
        QSignalSpy spy(&dialog, &WPdfOption::sigSetPdfOption);
        dialog.btnOK->click();
        if (value == QLatin1String("!")) {
            QCOMPARE(spy.size(), 0);
            QCOMPARE(dialog.labInfo->text(), QStringLiteral("Invalid page range. Use a format like: 1,3-5,10"));
            // A result of 0 means the dialog was not accepted: a refused list leaves it open so
            // that the text can be corrected.
            QCOMPARE(dialog.result(), 0);
            // A kind without a list goes through; the warning stays until the dialog closes.
            dialog.radioOdd->click();
            // Changing the kind locks the field but keeps the faulty text. The second OK must look
            // only at the chosen kind, or the leftover text would block it.
            QVERIFY(field->isReadOnly());
            QCOMPARE(field->text(), text);
            dialog.btnOK->click();
            QCOMPARE(spy.size(), 1);
            QCOMPARE(spy.at(0).at(1).value<PdfOptionData>(), getOptionData(PDFOption::ODD));
        } else {
            QCOMPARE(spy.size(), 1);
            // The range is compared after the exclusion marks are added, so "2" is expected back
            // as "1-z,x2".
            QCOMPARE(spy.at(0).at(1).value<PdfOptionData>().value, value);
        }
    }

    // The tick makes the round trip as well: the third constructor argument sets it, and the third
    // signal argument reports it next to the new record.
    void dialogApplyAll()
    {
        WPdfOption dialog(nullptr, getOptionData(PDFOption::ALL), true);
        QVERIFY(dialog.checkAll->isChecked());
        QSignalSpy spy(&dialog, &WPdfOption::sigSetPdfOption);
        // The option is changed while the tick stays on, which shows that the two are independent
        // of each other.
        dialog.radioReverse->click();
        dialog.btnOK->click();
        QCOMPARE(spy.at(0).at(2).toBool(), true);
        QCOMPARE(spy.at(0).at(1).value<PdfOptionData>(), getOptionData(PDFOption::REVERSE));
    }

    // Pins the sizes, spacings and texts of the form, so that an unintended layout change is
    // noticed. A deliberate change to the form has to be made here as well.
    void dialogForm()
    {
        WPdfOption dialog(nullptr, getOptionData(PDFOption::ALL));
        QCOMPARE(dialog.size(), QSize(430, 350));
        QCOMPARE(dialog.verticalLayout_2->spacing(), 15);
        QCOMPARE(dialog.verticalLayout_2->contentsMargins(), QMargins(20, 20, 20, 20));
        QCOMPARE(dialog.verticalLayout->spacing(), 10);
        QCOMPARE(dialog.horizontalLayout->spacing(), 20);
        QCOMPARE(dialog.txtSpecific->height(), 25);
        QCOMPARE(dialog.checkAll->text(), QStringLiteral("Apply to All PDFs"));
        QCOMPARE(dialog.btnOK->text(), QStringLiteral("OK"));
        QVERIFY(dialog.labInfo->wordWrap());
        // The radio buttons have to be children of widArea, where dialogOpensOnRecord searches for
        // them, while the tick box belongs to the dialog itself.
        QCOMPARE(dialog.radioSpecific->parent(), dialog.widArea);
        QCOMPARE(dialog.checkAll->parent(), &dialog);
    }

    // ---------------------------------------------------------------- merge page

    void mergePage()
    {
        newOutput();
        PDFMerge page;
        // The first argument marks every page of the document with a file number: a is 0, b is 1
        // and c is 2. The page checks after the merge rely on these numbers and not on titles or
        // paths.
        const QString a = numberedPdf(0, 2, QStringLiteral("a.pdf"), QStringLiteral("Alpha"));
        const QString b = numberedPdf(1, 1, QStringLiteral("b.pdf"), QString());
        const QString c = numberedPdf(2, 4, QStringLiteral("c.pdf"), QStringLiteral("Gamma"));
        const QString broken = QDir(folders.fresh()).filePath(QStringLiteral("broken.pdf"));
        writeFile(broken, "not a pdf");
        page.addFiles({a, b, broken, c});
        // Files are loaded in the background. Three rows alone would not prove that the broken
        // file has been dealt with, so the wait also asks for the progress display to be gone.
        QVERIFY(waitFor([&] { return page.items.size() == 3 && !page.wProgress->isVisible(); }));
        // The broken document has no page count and is left out; b's empty title gives its name.
        QCOMPARE(rowTexts(page, 0), QStringList({"Alpha", "b", "Gamma"}));
        // The text uses the plural for one page too, so "1 pages" is the expected wording.
        QCOMPARE(rowTexts(page, 1), QStringList({"2 pages", "1 pages", "4 pages"}));
        QCOMPARE(rowTexts(page, 2), QStringList({"All pages", "All pages", "All pages"}));

        // One row: reverse pages; the dialog opens on the row's option and the page's tick.
        configure(page, 0, [](WPdfOption *d) {
            // The row's page count reaches the dialog as its label, here 2 for document a. The
            // checks come before the click because the click changes what they look at.
            QVERIFY(d->radioAll->isChecked());
            QCOMPARE(d->radioAll->text(), QStringLiteral("All pages (2)"));
            QVERIFY(!d->checkAll->isChecked());
            d->radioReverse->click();
        });
        // The tick was off, so the new option goes to row 0 and the other two rows keep theirs.
        QCOMPARE(rowTexts(page, 2), QStringList({"Reverse pages", "All pages", "All pages"}));
        // A cancelled dialog changes nothing.
        configure(page, 2, [](WPdfOption *d) { d->radioOdd->click(); }, false);
        QCOMPARE(rowTexts(page, 2), QStringList({"Reverse pages", "All pages", "All pages"}));
        // The last row: every page but 2 and 3.
        configure(page, 2, [](WPdfOption *d) {
            // The button comes first, because OK reads the list of the chosen kind only.
            d->radioExclude->click();
            d->txtExclude->setText(QStringLiteral("2-3"));
        });
        QCOMPARE(rowTexts(page, 2), QStringList({"Reverse pages", "All pages", "Exclude pages: 2-3"}));

        // runPage returns true when the run has come to its end, also when the task failed, as the
        // failure tests below show. The task status therefore has to be checked separately each
        // time.
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        // The file name is derived from the current day, as in Merge-20250131.pdf for the last day
        // of January 2025. The date is taken again here, so the run and this line have to fall on
        // the same day.
        const QString merged = QDir(outDir).filePath(
            QStringLiteral("Merge-%1.pdf").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
        QCOMPARE(page.outPaths, QStringList{merged});
        // Row by row: a has 2 pages in reverse, giving 2 and 1; b gives its one page; c has 4
        // pages without 2 and 3, which leaves 1 and 4.
        QCOMPARE(pageIds(merged), ids({{0, 2}, {0, 1}, {1, 1}, {2, 1}, {2, 4}}));

        // Moving a row changes the order; a second merge the same day takes the next name.
        page.slotBarBtns(int(DelegateList::RectItem::up), 2);
        // Moving row 2 up gives the order a, c, b. The options have to travel with their rows, or
        // c would lose its exclusion here.
        QVERIFY(runPage(page));
        const QString second = QDir(outDir).filePath(
            QStringLiteral("Merge-%1 - 1.pdf").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
        QCOMPARE(page.outPaths, QStringList{second});
        QCOMPARE(pageIds(second), ids({{0, 2}, {0, 1}, {2, 1}, {2, 4}, {1, 1}}));
        // The first result is read once more, because the second merge must take a new name and
        // not write over it.
        QCOMPARE(pageIds(merged), ids({{0, 2}, {0, 1}, {1, 1}, {2, 1}, {2, 4}}));

        // Apply to all: every row, and the next dialog opens ticked; a later file starts anew.
        configure(page, 1, [](WPdfOption *d) {
            d->radioOdd->click();
            d->checkAll->setChecked(true);
        });
        // The page itself remembers the tick, which is how the next dialog can open with it
        // already set.
        QVERIFY(page.applyAll);
        QCOMPARE(rowTexts(page, 2), QStringList({"Odd pages", "Odd pages", "Odd pages"}));
        // A row added later starts with "All pages" even though the tick is still on: the option
        // was applied to the rows that were there at the time, and is not a default for new ones.
        page.addFiles({numberedPdf(3, 2, QStringLiteral("d.pdf"))});
        QVERIFY(waitFor([&] { return page.items.size() == 4; }));
        QCOMPARE(rowTexts(page, 2).last(), QStringLiteral("All pages"));
        bool ticked = false;
        // The dialog is closed without OK, so the look at the tick leaves the rows and the page's
        // setting alone.
        configure(page, 3, [&ticked](WPdfOption *d) { ticked = d->checkAll->isChecked(); }, false);
        QVERIFY(ticked);
        page.clearUI();
        // Clear empties the list but not this choice, which lasts as long as the page does.
        QVERIFY(page.applyAll);
    }

    void mergeFailureOffersNothing()
    {
        newOutput();
        PDFMerge page;
        page.addFiles({numberedPdf(0, 2)});
        QVERIFY(waitFor([&] { return page.items.size() == 1; }));
        // Pages beyond the document: qpdf refuses, nothing is written.
        configure(page, 0, [](WPdfOption *d) {
            // "1,9" has a valid format, so the dialog accepts it although the document has 2
            // pages. The dialog checks the form of the list and not the page count, which leaves
            // the refusal to qpdf.
            d->radioSpecific->click();
            d->txtSpecific->setText(QStringLiteral("1,9"));
        });
        LogCapture log;
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        // A failed run must not list a result, and the check of the folder after it makes sure
        // that no partly written file stays behind.
        QVERIFY(page.outPaths.isEmpty());
        QCOMPARE(entries(outDir), QStringList());
    }

    void mergeOptionTakenAtStart()
    {
        // Changing an option while the merge runs does not change that merge.
        newOutput();
        const QString stubDir = folders.fresh();
        // The stub waits a second and then becomes the real qpdf with the same arguments. The
        // pause gives the test time to change the option during the run; the real program has to
        // be at /usr/bin/qpdf.
        QVERIFY(writeStub(QDir(stubDir).filePath(QStringLiteral("qpdf")),
                          QStringLiteral("sleep 1; exec /usr/bin/qpdf \"$@\"")));
        // Puts the stub in the place of qpdf. The object has to live until the run has ended, so
        // it is declared in the test's own scope.
        StubProgram qpdf(Program::Qpdf, QDir(stubDir).filePath(QStringLiteral("qpdf")));
        PDFMerge page;
        page.addFiles({numberedPdf(0, 3)});
        QVERIFY(waitFor([&] { return page.items.size() == 1; }));
        // The button is pressed directly because runPage would wait for the end, and the option
        // has to change in between.
        page.pageTool->btnStart->click();
        QVERIFY(page.running);
        // The click on the row's dialog must come while the stub is still asleep; the check of
        // running just before makes sure that the task has started.
        configure(page, 0, [](WPdfOption *d) { d->radioEven->click(); });
        QVERIFY(waitFor([&] { return !page.running; }));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        // All three pages prove that the option was copied at the start. Had it been read late,
        // Even would have left just page 2.
        QCOMPARE(pageIds(page.outPaths.value(0)), ids({{0, 1}, {0, 2}, {0, 3}}));
    }

    // ---------------------------------------------------------------- to-image page

    void toImagePage()
    {
        newOutput();
        PDFToImage page;
        // A new page starts with all pages chosen, so the two range fields are locked until the
        // range mode is picked.
        QVERIFY(page.radioAll->isChecked());
        QVERIFY(page.txtFrom->isReadOnly() && page.txtTo->isReadOnly());
        QCOMPARE(page.txtResolution->text(), QStringLiteral("150"));
        QCOMPARE(page.cboxFormat->count(), 2);
        QCOMPARE(page.cboxFormat->currentText(), QStringLiteral("jpeg"));

        const QString dir = folders.fresh();
        const QString pdf = QDir(dir).filePath(QStringLiteral("report.pdf"));
        // Page sizes are in points, 72 to the inch. At 72 dpi a point is one pixel, so each page
        // must come out as an image of 144 by 72.
        QVERIFY(makePdf(pdf, {QSizeF(144, 72), QSizeF(144, 72), QSizeF(144, 72)}, QStringLiteral("Report")));
        page.addFiles({pdf});
        // hasItem alone says that some document is loaded; the path says that it is this one.
        QVERIFY(waitFor([&] { return page.hasItem && page.item->inPath == pdf; }));
        // Loading fills in the whole range, here 1 to 3, from the document's page count.
        QCOMPARE(page.txtFrom->text(), QStringLiteral("1"));
        QCOMPARE(page.txtTo->text(), QStringLiteral("3"));
        // Read-only information rows.
        QCOMPARE(page.wMeta->wStyles.size(), 9);
        // This page shows the details for information only, so neither the row's flag nor its
        // field may allow an edit.
        for (const auto &row : page.wMeta->wStyles)
            QVERIFY(!row.writable && row.edit->isReadOnly());

        // All pages as PNG at 72 dpi.
        page.cboxFormat->setCurrentIndex(1);
        // Blanks around the number are accepted and dropped: the option checked below holds "72".
        page.txtResolution->setText(QStringLiteral(" 72 "));
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        const QString folder = QDir(outDir).filePath(QStringLiteral("report"));
        // The result is a folder named after the document and not the list of images in it.
        QCOMPARE(page.outPaths, QStringList{folder});
        // option holds what the run was started with, as texts. In the all-pages mode the range is
        // still written out in full, from 1 to 3.
        QCOMPARE(page.option.value("first").toString(), QStringLiteral("1"));
        QCOMPARE(page.option.value("last").toString(), QStringLiteral("3"));
        QCOMPARE(page.option.value("resolution").toString(), QStringLiteral("72"));
        QCOMPARE(page.option.value("outExt").toString(), QStringLiteral("png"));
        QCOMPARE(entries(folder), QStringList({"out-1.png", "out-2.png", "out-3.png"}));
        QCOMPARE(QImageReader(QDir(folder).filePath(QStringLiteral("out-1.png"))).size(), QSize(144, 72));

        // A range into the next folder; resolution 0 keeps the last one given.
        page.radioPage->click();
        QVERIFY(!page.txtFrom->isReadOnly());
        // The To field keeps 3 from the loading, so the range is 2 to 3.
        page.txtFrom->setText(QStringLiteral("2"));
        page.txtResolution->setText(QStringLiteral("0"));
        QVERIFY(runPage(page));
        const QString next = QDir(outDir).filePath(QStringLiteral("report - 1"));
        QCOMPARE(page.outPaths, QStringList{next});
        // The images carry the page numbers of the document, so a range starting at 2 gives out-2
        // first and not out-1.
        QCOMPARE(entries(next), QStringList({"out-2.png", "out-3.png"}));
        // The size shows which resolution was used: 72 dpi gives 144 by 72, while the start value
        // of 150 would give 300 by 150.
        QCOMPARE(QImageReader(QDir(next).filePath(QStringLiteral("out-2.png"))).size(), QSize(144, 72));

        // A resolution that is no whole number refuses the start without a word.
        page.txtResolution->setText(QStringLiteral("abc"));
        // The start is refused, so there is no run to wait for; the button is pressed directly and
        // running is checked right after.
        page.pageTool->btnStart->click();
        QVERIFY(!page.running);

        // A range the renderer refuses: failure, and no folder is left.
        page.txtResolution->setText(QStringLiteral("72"));
        // From 3 to 2 runs backwards. The page does not refuse it at the start, so the failure has
        // to come from the task.
        page.txtFrom->setText(QStringLiteral("3"));
        page.txtTo->setText(QStringLiteral("2"));
        LogCapture log;
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        QVERIFY(page.outPaths.isEmpty());
        // The two folders of the earlier runs remain, and the failed run has removed the one made
        // for it.
        QCOMPARE(entries(outDir), QStringList({"report", "report - 1"}));

        // Clear keeps the mode, the resolution and the format.
        page.clearUI();
        // What belongs to the document goes: the range texts here and the options of the last run
        // below.
        QVERIFY(page.txtFrom->text().isEmpty() && page.txtTo->text().isEmpty());
        QVERIFY(page.radioPage->isChecked() && !page.txtFrom->isReadOnly());
        QCOMPARE(page.cboxFormat->currentText(), QStringLiteral("png"));
        QVERIFY(page.option.isEmpty());
    }

    // ---------------------------------------------------------------- metadata page

    void metadataPage()
    {
        newOutput();
        const QString pdf = numberedPdf(0, 2, QStringLiteral("meta.pdf"), QStringLiteral("Old title"));
        // The bytes are kept so that a failed save can be shown to have left the document exactly
        // as it was.
        const QByteArray before = readFile(pdf);
        PDFMeta page;
        page.addFiles({pdf});
        QVERIFY(waitFor([&] { return page.hasItem && page.item->inPath == pdf; }));
        // Rows by the tool's tag names; hidden ones absent; the cover takes no clicks.
        QStringList labels;
        for (const auto &row : page.wMeta->wStyles)
            labels << row.label->text();
        QVERIFY(labels.contains(QStringLiteral("Title")));
        QVERIFY(!labels.contains(QStringLiteral("Exiftool version number")));
        QVERIFY(!labels.contains(QStringLiteral("Directory")));
        // The cover is a picture file made while the document loads, and the later reading of the
        // metadata is given its path.
        QVERIFY(QFileInfo::exists(page.item->cover()));

        // No edit: Start does nothing.
        page.pageTool->btnStart->click();
        // Without an edit condition() is false, and the start button then begins no task.
        QVERIFY(!page.running);
        // The editable rows are found by tag, not by position. The iterator is valid only as long
        // as the page keeps these rows, so it must not be used after another document is loaded.
        const auto title = std::find_if(page.wMeta->wItems.cbegin(), page.wMeta->wItems.cend(),
                                        [](const WMeta::MetaRow &r) { return r.tag == QLatin1String("Title"); });
        QVERIFY(title != page.wMeta->wItems.cend());
        // Qt emits textEdited for a person's typing but not for setText, so the signal is emitted
        // by hand. Without it the page would never learn of the edit.
        auto type = [&title](const QString &text) {
            title->edit->setText(text);
            emit title->edit->textEdited(text);
        };
        // Typing the shown text back leaves nothing to save.
        type(QStringLiteral("Other"));
        type(QStringLiteral("Old title"));
        // The edit is measured against the shown value and not by whether something was typed:
        // after "Other" and back to "Old title" there is no difference left.
        QVERIFY(!page.condition());

        // A failed save keeps the record and the edit.
        type(QStringLiteral("Новое название"));
        const QString stubDir = folders.fresh();
        // The stub ends with exit code 1 and changes nothing, which stands for a save that the
        // tool refuses.
        QVERIFY(writeStub(QDir(stubDir).filePath(QStringLiteral("exiftool")), QStringLiteral("exit 1")));
        {
            // The inner block limits the stub to this one run; the save after it has to reach the
            // real exiftool.
            StubProgram exiftool(Program::Exiftool, QDir(stubDir).filePath(QStringLiteral("exiftool")));
            LogCapture log;
            QVERIFY(runPage(page));
        }
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        QCOMPARE(page.item->editMeta().value(QStringLiteral("Title")).value.toString(), QStringLiteral("Old title"));
        QCOMPARE(readFile(pdf), before);
        // The edit is still pending, so the next run can save it without any new typing.
        QVERIFY(page.condition());

        // The save: the document itself changes, the record takes the saved text, nothing is
        // written to the output folder, and the same edit can be saved again.
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        QCOMPARE(page.item->editMeta().value(QStringLiteral("Title")).value.toString(), QStringLiteral("Новое название"));
        // Read afresh from the document, which proves that the title has reached the file and not
        // just the page's own record.
        QCOMPARE(pdfs::getPDFMeta(pdf, page.item->cover()).value("title").toString(), QStringLiteral("Новое название"));
        QVERIFY(page.outPaths.isEmpty());
        QCOMPARE(entries(outDir), QStringList());
        // By default exiftool leaves a copy of the old file beside the new one. The listing shows
        // that neither such a copy nor a temporary file stays behind.
        QCOMPARE(entries(QFileInfo(pdf).path()), QStringList{"meta.pdf"});
        QVERIFY(page.condition());
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);

        // Another document: its own values, and no edit carried over.
        const QString other = numberedPdf(1, 1, QStringLiteral("other.pdf"), QStringLiteral("Second"));
        page.addFiles({other});
        // hasItem has been true since the first document, so the wait has to be for the new path.
        QVERIFY(waitFor([&] { return page.item->inPath == other; }));
        QVERIFY(!page.condition());
        page.clearUI();
        QVERIFY(page.wMeta->wStyles.isEmpty());
    }

    // Page count and PDF version describe the document: read-only rows, though the metadata
    // tool could write tags of these names; an edit of them never reaches the document.
    void metadataFactsReadOnly()
    {
        newOutput();
        const QString pdf = numberedPdf(0, 12, QStringLiteral("facts.pdf"), QStringLiteral("Facts"));
        const QByteArray before = readFile(pdf);
        // The tool's own answer, without the changes that the PDF page makes. Both tags count as
        // writable there, so the lock checked below must come from the page.
        const EditMeta tool = media::getUIMeta(pdf).editMeta;
        QVERIFY(tool.value(QStringLiteral("Page Count")).writable);
        QVERIFY(tool.value(QStringLiteral("PDF Version")).writable);
        PDFMeta page;
        page.addFiles({pdf});
        QVERIFY(waitFor([&] { return page.hasItem && page.item->inPath == pdf; }));
        for (const QString &tag : {QStringLiteral("Page Count"), QStringLiteral("PDF Version")}) {
            // The lock is checked in three places: the record, the list of editable rows and the
            // field on screen. Each could let an edit through by itself.
            QVERIFY(!page.item->editMeta().value(tag).writable);
            QVERIFY(std::none_of(page.wMeta->wItems.cbegin(), page.wMeta->wItems.cend(),
                                 [&tag](const WMeta::MetaRow &r) { return r.tag == tag; }));
            // A shown row carries its label and not its tag, so the tag is first turned into label
            // text in the same way as on the page.
            const auto row = std::find_if(page.wMeta->wStyles.cbegin(), page.wMeta->wStyles.cend(),
                                          [&tag](const WMeta::StyleRow &r) { return r.label->text() == WMeta::labelText(tag); });
            QVERIFY(row != page.wMeta->wStyles.cend());
            QVERIFY(!row->writable && row->edit->isReadOnly());
            // Typing into the read-only row leaves nothing to save.
            row->edit->setText(QStringLiteral("5"));
            // The signal is sent even though a person could not type here, to show that the page
            // ignores it for a locked row.
            emit row->edit->textEdited(QStringLiteral("5"));
            QVERIFY(!page.condition());
        }
        // The record keeps the true count, even after "5" was put into the field.
        QCOMPARE(page.item->editMeta().value(QStringLiteral("Page Count")).value.toString(), QStringLiteral("12"));
        // An edit of one that reaches the task anyway fails it; the document stays as it was.
        page.wMeta->writes.insert(QStringLiteral("Page Count"), QStringLiteral("5"));
        LogCapture log;
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        // The log names the tag that was refused, so the check tells this failure from any other
        // failed save.
        QVERIFY(LogCapture::all().contains(QStringLiteral("ERROR - Set pdf meta: Page Count cannot be changed")));
        QCOMPARE(readFile(pdf), before);
        // Counting the pages again shows that the document still opens and is complete, beyond its
        // bytes being equal.
        QCOMPARE(pageSizes(pdf).size(), 12);
    }

    // A document that opens only with its password: Start fails the task and names the reason,
    // and the document is not touched.
    void metadataPasswordProtected()
    {
        newOutput();
        const QString dir = folders.fresh();
        const QString plain = QDir(dir).filePath(QStringLiteral("plain.pdf"));
        const QString secret = QDir(dir).filePath(QStringLiteral("secret.pdf"));
        QVERIFY(makeNumbered(plain, 0, 2, QStringLiteral("Title")));
        // The password is one needed for opening, so a tool that is not given it cannot read the
        // document's contents.
        QVERIFY(encrypt(plain, secret, QStringLiteral("user-secret")));
        const QByteArray before = readFile(secret);
        PDFMeta page;
        page.addFiles({secret});
        // A protected document is still taken in as the page's item; loading it does not fail.
        QVERIFY(waitFor([&] { return page.hasItem && page.item->inPath == secret; }));
        LogCapture log;
        // No edit has been typed, unlike in the tests above, and the run still has to end as a
        // failure with the reason in the log.
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        QVERIFY2(LogCapture::all().contains(QStringLiteral("ERROR - Set pdf meta: ") + secret
                                            + QStringLiteral(" is password-protected")),
                 qPrintable(LogCapture::all().join('\n')));
        QCOMPARE(readFile(secret), before);
        // The folder holds just the two documents made here, so the failed save has left no
        // temporary file beside them.
        QCOMPARE(entries(dir), QStringList({"plain.pdf", "secret.pdf"}));
        QCOMPARE(entries(outDir), QStringList());
    }

    // ---------------------------------------------------------------- split page

    void splitPageStart()
    {
        // No document is needed for this: the modes lock and unlock their fields on an empty page
        // as well.
        PDFSplit page;
        QVERIFY(page.radioEachPage->isChecked());
        QCOMPARE(page.txtEachPage->text(), QStringLiteral("1"));
        QCOMPARE(page.txtEqual->text(), QStringLiteral("1"));
        QVERIFY(!page.txtEachPage->isReadOnly());
        QVERIFY(page.txtRange->isReadOnly() && page.txtEqual->isReadOnly());
        page.radioRange->click();
        QVERIFY(!page.txtRange->isReadOnly() && page.txtEachPage->isReadOnly());
        // Splitting by bookmarks takes no value, so all three fields are locked.
        page.radioToc->click();
        QVERIFY(page.txtRange->isReadOnly() && page.txtEachPage->isReadOnly() && page.txtEqual->isReadOnly());
        QCOMPARE(page.txtRange->placeholderText(), QStringLiteral("1,3-5,10"));
    }

    void splitPage_data()
    {
        QTest::addColumn<QString>("radio");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("files"); // empty: the run fails
        QTest::addColumn<QString>("log");
        // Ten pages by fours give 1-4, 5-8 and a shorter last part, 9-10. The numbers are padded
        // to the width of the page count, which keeps the files in page order when sorted by name.
        QTest::newRow("every 4 pages") << "radioEachPage" << "4"
                                       << QStringList({"out_01-04.pdf", "out_05-08.pdf", "out_09-10.pdf"})
                                       << "Split PDF by every N pages: ";
        // Empty text does not fall back to the start value of 1; the run fails.
        QTest::newRow("every N, empty") << "radioEachPage" << "" << QStringList() << "Split PDF by every N pages: ";
        QTest::newRow("every 0 pages") << "radioEachPage" << "0" << QStringList() << "Split PDF by every N pages: ";
        // The outer blanks and those after the comma are dropped, and each item becomes a file
        // named after its text, here without padding.
        QTest::newRow("ranges") << "radioRange" << "  1-2, 9 " << QStringList({"out_1-2.pdf", "out_9.pdf"})
                                << "Split PDF by page ranges: ";
        // One faulty item fails the whole split: the good items before it, 1-3 and 5, leave no
        // files either.
        QTest::newRow("ranges, one bad") << "radioRange" << "1-3,5,7-" << QStringList() << "Split PDF by page ranges: ";
        // The format is valid but page 99 is beyond the 10 pages, and again the valid item 2
        // leaves nothing behind.
        QTest::newRow("ranges, past the end") << "radioRange" << "2,99" << QStringList() << "Split PDF by page ranges: ";
        // Pages 1, 3, 5, 7 and 9 become one file each. The number in the name counts the files
        // from 1 and is not the page number, so page 9 is in odd-5.pdf.
        QTest::newRow("odd") << "radioOdd" << "" << QStringList({"odd-1.pdf", "odd-2.pdf", "odd-3.pdf", "odd-4.pdf", "odd-5.pdf"})
                             << "Split PDF by odd pages: ";
        // Ten pages into 3 files means 10 / 3 rounded up, which is 4 pages a file; the result is
        // the same as for every 4 pages.
        QTest::newRow("equal 3") << "radioEqual" << "3"
                                 << QStringList({"out_01-04.pdf", "out_05-08.pdf", "out_09-10.pdf"})
                                 << "Split PDF into N equal files: ";
        // Ten pages into 6 files means 2 pages a file after rounding up, and that gives 5 files:
        // the number asked for is an upper limit.
        QTest::newRow("equal 6") << "radioEqual" << "6"
                                 << QStringList({"out_01-02.pdf", "out_03-04.pdf", "out_05-06.pdf", "out_07-08.pdf",
                                                 "out_09-10.pdf"})
                                 << "Split PDF into N equal files: ";
        QTest::newRow("equal 0") << "radioEqual" << "0" << QStringList() << "Split PDF into N equal files: ";
        // Three bookmarks give two files: "Inside", marked with 2 in the outline below, does not
        // start a part of its own.
        QTest::newRow("bookmarks") << "radioToc" << "" << QStringList({"01_Start.pdf", "02_End.pdf"})
                                   << "Split PDF by bookmarks/chapters: ";
    }
    void splitPage()
    {
        QFETCH(QString, radio);
        QFETCH(QString, text);
        QFETCH(QStringList, files);
        QFETCH(QString, log);
        newOutput();
        const QString dir = folders.fresh();
        const QString plain = QDir(dir).filePath(QStringLiteral("plain.pdf"));
        const QString pdf = QDir(dir).filePath(QStringLiteral("report.pdf"));
        QVERIFY(makeNumbered(plain, 0, 10));
        // The outline is written to a second document, so the page is tested on report.pdf and its
        // name decides the name of the result folder.
        QVERIFY(addOutline(plain, pdf, {{1, "Start", 0}, {2, "Inside", 2}, {1, "End", 6}}));
        PDFSplit page;
        page.addFiles({pdf});
        QVERIFY(waitFor([&] { return page.hasItem && page.item->inPath == pdf; }));
        // Maps the names used in the rows to the page's buttons. A name that is missing here gives
        // a null pointer at the click below, so a new mode needs an entry.
        const QMap<QString, QRadioButton *> radios{{"radioEachPage", page.radioEachPage}, {"radioRange", page.radioRange},
                                                   {"radioOdd", page.radioOdd}, {"radioEqual", page.radioEqual},
                                                   {"radioToc", page.radioToc}};
        radios.value(radio)->click();
        // Only three modes have a field; for the others the row's text is left unused.
        if (radio == QLatin1String("radioEachPage"))
            page.txtEachPage->setText(text);
        else if (radio == QLatin1String("radioRange"))
            page.txtRange->setText(text);
        else if (radio == QLatin1String("radioEqual"))
            page.txtEqual->setText(text);
        LogCapture capture;
        QVERIFY(runPage(page));
        // The line is expected for failing rows as well, so it has to be logged before the input
        // is checked or the split begins.
        QVERIFY(LogCapture::all().contains(QStringLiteral("INFO - ") + log + pdf));
        const QString folder = QDir(outDir).filePath(QStringLiteral("report"));
        // An empty file list marks a row that must fail. Then the output folder itself has to be
        // empty, so a result folder made for the run must be gone again.
        if (files.isEmpty()) {
            QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
            QVERIFY(page.outPaths.isEmpty());
            QCOMPARE(entries(outDir), QStringList());
        } else {
            QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
            QCOMPARE(page.outPaths, QStringList{folder});
            // The listing of the output folder catches anything left beside the result folder,
            // such as temporary files.
            QCOMPARE(entries(outDir), QStringList{"report"});
            QCOMPARE(entries(folder), files);
        }
    }

    void splitFolderNames()
    {
        // report, then report - 1 …; a missing output folder is made; mode and texts outlive Clear.
        const QString parent = folders.fresh();
        // The path is two levels deep and neither level exists yet, so the run has to create both.
        outDir = QDir(parent).filePath(QStringLiteral("made/later"));
        PDFSplit page;
        const QString pdf = numberedPdf(0, 2, QStringLiteral("report.pdf"));
        page.addFiles({pdf});
        QVERIFY(waitFor([&] { return page.hasItem; }));
        QCOMPARE(page.wMeta->wStyles.size(), 9);
        page.radioEven->click();
        QVERIFY(runPage(page));
        // The second run takes the next free folder name and leaves the first result alone.
        QVERIFY(runPage(page));
        QCOMPARE(entries(outDir), QStringList({"report", "report - 1"}));
        // Of the 2 pages one is even. The file number starts at 1 again in the new folder and does
        // not go on from the first run.
        QCOMPARE(entries(QDir(outDir).filePath(QStringLiteral("report - 1"))), QStringList{"even-1.pdf"});
        page.clearUI();
        QVERIFY(page.radioEven->isChecked());
        QVERIFY(!page.hasItem);
    }

    // A result folder that cannot be made: the reason is logged, the run fails, nothing is left.
    void splitIntoReadOnlyFolder()
    {
        newOutput();
        const QString pdf = numberedPdf(0, 3, QStringLiteral("report.pdf"));
        PDFSplit page;
        page.addFiles({pdf});
        QVERIFY(waitFor([&] { return page.hasItem; }));
        // The folder is locked after the document has loaded, so the refusal can only meet the run
        // itself.
        ReadOnlyFolder locked(outDir);
        // Some accounts, such as root, can write into a folder whatever its permissions say. There
        // the failure cannot be brought about, and the test is skipped.
        if (!locked.ok)
            QSKIP("no folder refuses new entries here");
        LogCapture log;
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        QVERIFY(page.outPaths.isEmpty());
        const QString expected = QStringLiteral("ERROR - Split PDF: cannot make a folder in ") + outDir + QStringLiteral(": ");
        const QStringList found = LogCapture::all().filter(expected);
        // The expected text ends with a colon and a blank, so a longer line proves that a reason
        // follows. Exactly one match means that the failure is reported once.
        QVERIFY2(found.size() == 1 && found.first().size() > expected.size(), qPrintable(LogCapture::all().join('\n')));
        QCOMPARE(entries(outDir), QStringList());

        // An output folder that cannot be made inside it: the same.
        const QString parent = outDir;
        outDir = QDir(parent).filePath(QStringLiteral("new/deeper"));
        // The same page runs again with the new outDir. The log still holds the first run's line,
        // which is why the next check looks for a different text.
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        const QString made = QStringLiteral("ERROR - Split PDF: cannot make the output folder ") + outDir + QStringLiteral(": ");
        QVERIFY2(LogCapture::all().filter(made).size() == 1, qPrintable(LogCapture::all().join('\n')));
        // The locked folder is looked at and not the new path, to show that not even its first
        // level was made.
        QCOMPARE(entries(parent), QStringList());
    }

    // A password-protected document: the panel says so, and a split names the reason.
    void passwordProtectedPanel()
    {
        newOutput();
        const QString dir = folders.fresh();
        const QString plain = QDir(dir).filePath(QStringLiteral("plain.pdf"));
        const QString secret = QDir(dir).filePath(QStringLiteral("secret.pdf"));
        QVERIFY(makeNumbered(plain, 0, 3));
        QVERIFY(encrypt(plain, secret, QStringLiteral("user-secret")));
        PDFSplit page;
        // The capture has to start before the file is added, because the first message comes while
        // the document loads.
        LogCapture log;
        page.addFiles({secret});
        QVERIFY(waitFor([&] { return page.hasItem && page.item->inPath == secret; }));
        QVERIFY(LogCapture::all().contains(QStringLiteral("ERROR - Get pdf meta data: ") + secret
                                           + QStringLiteral(" is password-protected")));
        // The panel still gets a row for the document, with the reason in the value of
        // "encrypted", although its details could not be read.
        QCOMPARE(page.item->editMeta().value(QStringLiteral("encrypted")).value.toString(),
                 QStringLiteral("yes (password-protected)"));
        // A mode without a text field, so that the password is the one possible reason for the
        // failure.
        page.radioOdd->click();
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        // The message also names the mode used, here odd, unlike the general start line checked in
        // splitPage.
        QVERIFY(LogCapture::all().contains(QStringLiteral("ERROR - Split PDF by odd: ") + secret
                                           + QStringLiteral(" is password-protected")));
        QCOMPARE(entries(outDir), QStringList());
    }

    // Pictures of the four pages with documents added, and of the page-option dialog, in both
    // themes, for a person to look at: written only when QO_SHOTS_DIR names a folder.
    void screenshots()
    {
        const QString shots = qEnvironmentVariable("QO_SHOTS_DIR");
        if (shots.isEmpty())
            QSKIP("QO_SHOTS_DIR is not set");
        newOutput();
        const QString dir = folders.fresh();
        const QString plain = QDir(dir).filePath(QStringLiteral("plain.pdf"));
        const QString report = QDir(dir).filePath(QStringLiteral("Annual report 2024 - final version for the board.pdf"));
        QVERIFY(makePdf(plain, QList<QSizeF>(12, QSizeF(420, 595)), QStringLiteral("Annual report 2024")));
        QVERIFY(addOutline(plain, report, {{1, "Summary", 0}, {2, "Highlights", 1}, {1, "Figures", 3}, {1, "Outlook", 8}}));
        bool tagged = false;
        // Adds author, subject and keywords so that the metadata picture has filled rows. The last
        // argument receives whether the program succeeded, and the option keeps exiftool from
        // leaving a copy of the old file.
        run(EXIFTOOL(), {QStringLiteral("-overwrite_original"), QStringLiteral("-Author=Jane Doe"),
                         QStringLiteral("-Subject=Figures of the year"), QStringLiteral("-Keywords=report, 2024"), report},
            &tagged);
        QVERIFY(tagged);
        const QStringList others{numberedPdf(1, 3, QStringLiteral("Appendix.pdf"), QStringLiteral("Appendix")),
                                 numberedPdf(2, 2, QStringLiteral("Cover letter.pdf")),
                                 numberedPdf(3, 5, QStringLiteral("Protokoll März.pdf"),
                                            QStringLiteral("Protokoll der Sitzung vom 12. März 2024 (Entwurf, zweite Fassung)"))};
        // The theme is shared by the whole program, so the current one is kept here and set again
        // at the end for the tests that follow.
        const QString previous = Theme::theme();
        for (const QString &theme : {Theme::light, Theme::dark}) {
            Theme::setTheme(theme);
            // Adds the theme to the name, as in PDFMerge-light.png if the theme's name is light,
            // so the second pass does not write over the first.
            auto file = [&](const QString &name) {
                return QDir(shots).filePath(name + QStringLiteral("-") + theme + QStringLiteral(".png"));
            };
            // Loads the report into one of the pages with a details panel. As this is a lambda, a
            // failed wait leaves just the lambda, and the picture is still attempted.
            auto panelPage = [&](PdfPanelPage &page) {
                page.addFiles({report});
                QVERIFY(waitFor([&] { return page.hasItem && page.item->inPath == report; }));
            };
            {
                PDFMerge page;
                page.addFiles(QStringList{report} + others);
                QVERIFY(waitFor([&] { return page.items.size() == 4 && !page.wProgress->isVisible(); }));
                // Sets the options directly, without the dialog. The last argument is the
                // apply-to-all choice; false keeps each option on its own row.
                page.setPdfOption(1, getOptionData(PDFOption::EXCLUDE, QStringLiteral("2")), false);
                page.setPdfOption(2, getOptionData(PDFOption::REVERSE), false);
                // A long list on purpose, to show how a row deals with text that may not fit. The
                // pages beyond the document do no harm, since no merge is run.
                page.setPdfOption(3, getOptionData(PDFOption::SPECIFIC, QStringLiteral("1, 3-5, 7, 9-11, 14, 20-30")), false);
                QVERIFY(pagetest::screenshot(page, file(QStringLiteral("PDFMerge"))));
            }
            {
                PDFToImage page;
                panelPage(page);
                page.radioPage->click();
                page.txtFrom->setText(QStringLiteral("2"));
                page.txtTo->setText(QStringLiteral("5"));
                QVERIFY(pagetest::screenshot(page, file(QStringLiteral("PDFToImage"))));
            }
            {
                PDFSplit page;
                panelPage(page);
                page.radioRange->click();
                page.txtRange->setText(QStringLiteral("1-2,5"));
                QVERIFY(pagetest::screenshot(page, file(QStringLiteral("PDFSplit"))));
            }
            {
                PDFMeta page;
                panelPage(page);
                QVERIFY(pagetest::screenshot(page, file(QStringLiteral("PDFMeta"))));
            }
            // The dialog as a row's button opens it, and after an OK with a malformed list.
            auto shootDialog = [&](WPdfOption &dialog, const QString &name) {
                dialog.show();
                // A picture taken before the window is on screen could be incomplete, so the test
                // waits for it and then a little longer for the drawing to settle.
                QVERIFY(QTest::qWaitForWindowExposed(&dialog));
                QTest::qWait(200);
                QVERIFY(dialog.grab().save(file(name)));
            };
            {
                WPdfOption dialog(nullptr, getOptionData(PDFOption::EXCLUDE, QStringLiteral("1, 3-5")), false,
                                  QStringLiteral("12"));
                shootDialog(dialog, QStringLiteral("WPdfOption"));
            }
            {
                WPdfOption dialog(nullptr, getOptionData(PDFOption::SPECIFIC, QStringLiteral("1")), true,
                                  QStringLiteral("12"));
                // The list has an empty item, so OK is refused and the dialog stays with its
                // warning filled in, which is the state to be pictured.
                dialog.txtSpecific->setText(QStringLiteral("1,,3"));
                dialog.btnOK->click();
                QVERIFY(!dialog.labInfo->text().isEmpty());
                shootDialog(dialog, QStringLiteral("WPdfOption-warning"));
            }
        }
        Theme::setTheme(previous);
    }

    void pagesPerFile_data()
    {
        QTest::addColumn<QString>("pages");
        QTest::addColumn<QString>("files");
        QTest::addColumn<qint64>("per"); // 0: none
        // Rounding up is what keeps the number of files within the limit: 10 / 3 is 3.33, so 4
        // pages each gives 3 files, while 3 pages each would give 4.
        QTest::newRow("10 into 3") << "10" << "3" << qint64(4);
        QTest::newRow("10 into 10") << "10" << "10" << qint64(1);
        // More files than pages: the result stays at 1, because a file cannot hold less than a
        // page, and 10 files come out.
        QTest::newRow("10 into 25") << "10" << "25" << qint64(1);
        QTest::newRow("10 into 6") << "10" << "6" << qint64(2);
        QTest::newRow("into 0") << "10" << "0" << qint64(0);
        // Both arguments are texts as typed or read, so an empty one has to be handled like a
        // count of zero and not as an error in the conversion.
        QTest::newRow("into nothing") << "10" << "" << qint64(0);
        QTest::newRow("no page count") << "" << "3" << qint64(0);
    }
    void pagesPerFile()
    {
        QFETCH(QString, pages);
        QFETCH(QString, files);
        QFETCH(qint64, per);
        // No result is an empty optional and not 0, so callers cannot divide by it or pass it on
        // unnoticed. The row's 0 stands for that case because a table column needs a plain value.
        QCOMPARE(PDFSplit::pagesPerFile(pages, files), per ? std::optional<qint64>(per) : std::nullopt);
    }
};

// Supplies main with a QApplication, which the widgets need, and runs the slots. The include after
// it brings in the meta-object code, which has to be compiled here because the Q_OBJECT class is
// declared in a source file and not in a header.
QTEST_MAIN(TestPdfTools)
#include "test_pdfTools.moc"
