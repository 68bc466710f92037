// The icon pages that join pictures into one result: Image to PDF, Images to GIF, Image to Epub.
// Declarations, the add-time hooks, the GIF option column, and runs in icon order into free names.
#define POINTERHOLDER_TRANSITION 4
#include "picture_fixtures.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <QtTest>
#include <QApplication>
#include <QTemporaryDir>

#include <zip.h>

#include "core/paths.h"
#include "logcapture.h"
#include "pagetest.h"
#include "tools/images/imageJoinPages.h"
#include "tools/images/imageMetaPage.h"
#include "tools/images/imageTools.h"
#include "widgets/style.h"

using namespace pictures;
using pagetest::addRecords;
using pagetest::runPage;

namespace {

// Hidden entries are listed too, so a temporary file left behind by a failed run shows up in the
// comparison. Sorting is by character code: "Images-to-pdf - 1.pdf" comes before
// "Images-to-pdf.pdf" because a space sorts before a dot.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Page sizes of a PDF, in order.
QList<QSize> pageSizes(const QString &path)
{
    QList<QSize> out;
    class QPDF pdf; // the class, not the program's path QPDF()
    pdf.processFile(QFile::encodeName(path).constData());
    for (QPDFPageObjectHelper &page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        // A MediaBox holds two corners, and elements 2 and 3 are the right and top edges. They
        // equal the page size only when the box starts at 0 0, and the casts drop any fraction of
        // a point.
        QPDFObjectHandle box = page.getObjectHandle().getKey("/MediaBox");
        out << QSize(int(box.getArrayItem(2).getNumericValue()), int(box.getArrayItem(3).getNumericValue()));
    }
    return out;
}

// The entry names of a ZIP archive, in order.
QStringList zipNames(const QString &path)
{
    QStringList out;
    int code = 0;
    // An archive that cannot be opened gives an empty list, so the caller's comparison fails with
    // a readable difference.
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!za)
        return out;
    // Each name is copied into a QString here because libzip owns the returned text and frees it
    // with the archive.
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
        out << QString::fromUtf8(zip_get_name(za, zip_uint64_t(i), 0));
    zip_close(za);
    return out;
}

// The option column's widgets and layouts, top to bottom (spacers as their size).
QStringList columnShape(const BaseTool &tool)
{
    QStringList out;
    for (int i = 0; i < tool.layArea->count(); ++i) {
        // An item is a widget, a nested layout or a spacer. A nested layout is reported as "row"
        // without looking inside it, and a spacer by its hint, such as "20x10". An inserted,
        // removed or reordered item therefore changes the list.
        QLayoutItem *item = tool.layArea->itemAt(i);
        if (item->widget())
            out << item->widget()->metaObject()->className();
        else if (item->layout())
            out << "row";
        else if (item->spacerItem())
            out << QString("%1x%2").arg(item->spacerItem()->sizeHint().width()).arg(item->spacerItem()->sizeHint().height());
    }
    return out;
}

} // namespace

// The tests share three input pictures and one page host. The host asks for the output folder
// through outDir, so a test that writes calls newOutput() first and then finds only its own
// results there.
class TestImageJoinPages : public QObject
{
    Q_OBJECT
    QTemporaryDir thumbs, inputs;
    QString outDir;
    // Keeps every output folder alive until the test object goes: destroying a QTemporaryDir
    // deletes its folder, and outDir holds only the path.
    std::vector<std::unique_ptr<QTemporaryDir>> owned;
    QString wide, tall, square;

    QString newOutput()
    {
        owned.push_back(std::make_unique<QTemporaryDir>());
        outDir = owned.back()->path();
        return outDir;
    }

    // A stand-in converter: records its arguments, writes a GIF header to its last argument.
    QString stubConverter()
    {
        const QString path = inputs.filePath("magick-stub");
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        // The script first writes its arguments to args.txt, one per line. It then counts through
        // them and copies each .png to seen-<position>.png, counting from 1, so the frames can be
        // examined after the run whatever happens to the originals. The empty loop "for last"
        // leaves the final argument in $last, which is where the output goes.
        f.write(("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + inputs.filePath("args.txt")
                 + "'\nn=0\nfor a; do n=$((n+1)); case \"$a\" in *.png) cp \"$a\" '" + inputs.filePath("seen-")
                 + "'$n.png;; esac; done\nfor last; do :; done\nprintf 'GIF89a;' > \"$last\"\n").toUtf8());
        // Closing flushes the script to disk before anything can start it.
        f.close();
        // A newly created file has no execute bit, and without it the stub could not be started as
        // a program.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    QStringList converterArgs()
    {
        QFile f(inputs.filePath("args.txt"));
        f.open(QIODevice::ReadOnly);
        QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        // The trailing newline yields an empty last element, which is dropped here. An empty
        // argument would disappear the same way, so the list shows only arguments that have text.
        lines.removeAll(QString());
        return lines;
    }

private slots:
    void initTestCase()
    {
        registerIconBundle();
        QVERIFY(thumbs.isValid() && inputs.isValid());
        // The lambda reads outDir each time it is called, so newOutput() redirects later runs
        // without the host being set again.
        BaseTool::host() = ToolHost{ProductList::Ultra, thumbs.path(), [this] { return outDir; }};
        // Gives outDir a valid folder from the start, for tests such as hooks() and gifOptions()
        // that do not ask for their own.
        newOutput();
        // The extra dot in the name lets hooks() check that only the last suffix is cut from the
        // stem.
        wide = inputs.filePath("Wide.Photo.jpg");
        tall = inputs.filePath("tall.png");
        square = inputs.filePath("square one.webp");
        // The three sizes differ (80 x 60, 60 x 80, 50 x 50), so the page order of a PDF can be
        // read from its page sizes alone. The flat green and flat red pictures do the same for GIF
        // frames.
        QVERIFY(save(quadrants(80, 60), wide));
        QVERIFY(save(flat(60, 80, {10, 200, 30, 255}, VIPS_INTERPRETATION_sRGB), tall));
        QVERIFY(save(flat(50, 50, {200, 10, 30}, VIPS_INTERPRETATION_sRGB), square));
    }

    // Runs after every test function, even one that a failed check ended early, so the stub set by
    // gifRun() does not stay in use for the tests that follow.
    void cleanup() { setProgramPath(Program::Magick, {}); }

    void declarations_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("inExts");
        QTest::addColumn<QStringList>("outExts");
        QTest::addColumn<int>("editions"); // bits of the third edition besides Ultra and Image
        QTest::newRow("ImageToPDF") << "ImageToPDF" << "Image to PDF" << "Convert images to one PDF file."
                                    << QStringList{".jpg", ".jpeg", ".png", ".webp", ".heic"} << QStringList{}
                                    << int(ProductList::Pdf);
        QTest::newRow("ImageToAnimation") << "ImageToAnimation" << "Images to GIF"
                                          << "Create GIFs in various formats for easy sharing."
                                          << QStringList{".svg", ".jpg", ".jpeg", ".png", ".webp", ".heic"}
                                          << QStringList{".gif", ".webp", ".apng"} << 0;
        QTest::newRow("ImageToEpub") << "ImageToEpub" << "Image to Epub"
                                     << "Convert multiple images into a single EPUB eBook quickly and easily."
                                     << QStringList{".jpg", ".jpeg", ".png", ".webp", ".heic"} << QStringList{}
                                     << int(ProductList::Book);
    }
    void declarations()
    {
        QFETCH(QString, className);
        QFETCH(int, editions);
        ToolClass *cls = pagetest::classNamed(&loadImageTools, className);
        QVERIFY(cls);
        // QTEST compares with the named column of the current row, which is why these columns are
        // not fetched above.
        QTEST(cls->name, "name");
        QTEST(cls->description, "description");
        QTEST(cls->inExts, "inExts");
        QTEST(cls->outExts, "outExts");
        QCOMPARE(cls->base, ToolClass::Base::ViewIcon);
        QCOMPARE(cls->taskType, BaseTool::TaskType::singleAnimation);
        QVERIFY(cls->support);
        // Membership is checked in both directions. For ImageToPDF, Ultra, Image and Pdf must be
        // present, while Audio, Video, Book and Tool must be absent.
        for (ProductList e : {ProductList::Ultra, ProductList::Image, ProductList::Audio, ProductList::Video,
                              ProductList::Book, ProductList::Pdf, ProductList::Tool})
            QCOMPARE(cls->category.contains(e),
                     e == ProductList::Ultra || e == ProductList::Image || int(e) == editions);
        const RecordPtr item = cls->newItem();
        QVERIFY(item->hasThumbnail);
        // A missing entry would convert to an invalid QSize of -1 x -1, so this also shows that a
        // new record already carries a resolution before any file is read.
        QCOMPARE(item->meta("resolution").toSize(), QSize(0, 0));
    }

    // The family defines its classes in this order; the cards follow the framework's own order.
    void definitionOrder()
    {
        ToolCatalogue catalogue;
        loadImageTools(catalogue);
        QStringList defined;
        for (ToolClass *c : catalogue.classes())
            defined << c->className;
        // The whole list is compared, so adding, removing or moving a class in loadImageTools()
        // means updating it here, even for pages this file does not otherwise test.
        QCOMPARE(defined, (QStringList{"ImageToEpub", "ImageMeta", "ImageToPDF", "ImageToAnimation", "ImageConv",
                                       "ImageCompression", "ImageResize", "ImageToIcon"}));
    }

    // The add-time hooks: the picture is its own cover, its size is read, the caption is the file
    // name and the stem is what the search box matches.
    void hooks()
    {
        ImageToPDF page;
        addRecords(page, {wide, tall});
        const RecordPtr first = page.items.first();
        QCOMPARE(first->cover(), wide);
        QCOMPARE(first->meta("resolution").toSize(), QSize(80, 60));
        QCOMPARE(first->display, QStringList{"Wide.Photo.jpg"});
        QCOMPARE(page.searchList(first), QStringList{"Wide.Photo"});
        // Lower case text finds "Wide.Photo", so matching ignores case; the row of tall.png is
        // hidden.
        page.search("wide.ph");
        QVERIFY(!page.view()->isRowHidden(0) && page.view()->isRowHidden(1));
        // "jpg" occurs in the caption but not in the stem, so even the JPEG's row is hidden.
        page.search("jpg");
        QVERIFY(page.view()->isRowHidden(0));
        page.search("");
    }

    // Pages in icon order, after a move; each run takes the next free name.
    void pdfRuns()
    {
        newOutput();
        ImageToPDF page;
        addRecords(page, {wide, tall, square});
        // Takes the tile at index 2 to index 0: wide, tall, square becomes square, wide, tall. The
        // page sizes below follow that order, with one point per pixel.
        page.moveTile(2, 0);
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        const QString first = QDir(outDir).filePath("Images-to-pdf.pdf");
        QCOMPARE(page.outPaths, QStringList{first});
        QCOMPARE(pageSizes(first), (QList<QSize>{{50, 50}, {80, 60}, {60, 80}}));
        QVERIFY(runPage(page));
        QVERIFY(runPage(page));
        QCOMPARE(entries(outDir), (QStringList{"Images-to-pdf - 1.pdf", "Images-to-pdf - 2.pdf", "Images-to-pdf.pdf"}));
        // outPaths holds only the latest run's result; the two earlier files stay on disk but are
        // no longer listed.
        QCOMPARE(page.outPaths, QStringList{QDir(outDir).filePath("Images-to-pdf - 2.pdf")});
    }

    // A picture gone by Start fails the whole run and leaves nothing.
    void pdfFailure()
    {
        newOutput();
        const QString gone = inputs.filePath("gone.jpg");
        // A private copy is used because the file is deleted below, and the other tests still need
        // wide.
        QVERIFY(QFile::copy(wide, gone));
        ImageToPDF page;
        addRecords(page, {tall, gone});
        // Removed only after the record was added, so the page accepts the picture and the loss is
        // first met during the run.
        QVERIFY(QFile::remove(gone));
        LogCapture log;
        // runPage() reports true although the task fails. The outcome has to be read from
        // taskStatus.
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        QVERIFY(page.outPaths.isEmpty());
        QCOMPARE(entries(outDir), QStringList());
        QCOMPARE(LogCapture::all().filter("Images to PDF: ").size(), 1);
    }

    // The option column of Images to GIF and the Times field following the radio buttons.
    void gifOptions()
    {
        ImageToAnimation page;
        QCOMPARE(columnShape(page), (QStringList{"QLabel", "row", "QLabel", "QLineEdit", "20x10", "QLabel", "row",
                                                 "20x10", "10x10"}));
        QCOMPARE(page.labSize->text(), QString("Size(px)"));
        QCOMPARE(page.labDelay->text(), QString("Delay(ms)"));
        QCOMPARE(page.txtWidth->text(), QString("64"));
        QCOMPARE(page.txtHeight->text(), QString("64"));
        QCOMPARE(page.txtDelay->text(), QString("10"));
        QCOMPARE(page.txtTimes->text(), QString("1"));
        QCOMPARE(page.txtWidth->size(), QSize(75, 25));
        // Both size fields share one validator object, so the limits tested below through txtWidth
        // hold for txtHeight too.
        QCOMPARE(page.txtWidth->validator(), page.txtHeight->validator());
        QVERIFY(!page.txtDelay->validator() && !page.txtTimes->validator());
        int pos = 0;
        // Invalid, as opposed to Intermediate, makes a line edit reject the input while it is
        // being typed. A sixth digit therefore never gets into the field. The loop variable is a
        // copy because validate() takes a modifiable string.
        for (QString text : {"-3", "100000", "x"})
            QCOMPARE(page.txtWidth->validator()->validate(text, pos), QValidator::Invalid);
        QString text = "1";
        QCOMPARE(page.txtWidth->validator()->validate(text, pos), QValidator::Acceptable);
        text = "99999";
        QCOMPARE(page.txtWidth->validator()->validate(text, pos), QValidator::Acceptable);
        QVERIFY(page.radioInfinite->isChecked());
        QVERIFY(page.txtTimes->isReadOnly());
        QCOMPARE(page.txtTimes->styleSheet(), StyleSheet::editDisable());

        page.radioTimes->click();
        QVERIFY(!page.txtTimes->isReadOnly());
        QCOMPARE(page.txtTimes->styleSheet(), StyleSheet::edit());
        page.txtTimes->setText("3");
        page.txtDelay->setText(" 25 ");
        // condition() is what copies the fields into option, so it must be called before the
        // values are read. The delay typed as " 25 " arrives trimmed.
        QVERIFY(page.condition());
        QCOMPARE(page.option.value("loop").toString(), QString("3"));
        QCOMPARE(page.option.value("delay").toString(), QString("25"));
        page.radioInfinite->click();
        QVERIFY(page.txtTimes->isReadOnly());
        // Going back to infinite keeps the typed 3 in the locked field, yet the loop option below
        // becomes 0: the radio button decides, not the text.
        QCOMPARE(page.txtTimes->text(), QString("3"));
        QVERIFY(page.condition());
        // The keys are not in alphabetical order, so option keeps the order of insertion, and the
        // second condition() call added no duplicates.
        QCOMPARE(page.option.keys(), (QStringList{"outExt", "width", "height", "delay", "loop"}));
        QCOMPARE(page.option.value("loop").toString(), QString("0"));
        QCOMPARE(page.option.value("outExt").toString(), QString(".gif"));
    }

    // The converter gets the pictures in icon order; results take the next free name.
    void gifRun()
    {
        newOutput();
        setProgramPath(Program::Magick, stubConverter());
        // Empty files occupy the first two names, so the run has to settle on "animation - 2.gif"
        // and must not overwrite either.
        for (const char *name : {"animation.gif", "animation - 1.gif"}) {
            QFile f(QDir(outDir).filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        ImageToAnimation page;
        addRecords(page, {wide, tall, square});
        page.moveTile(0, 1); // tall, wide, square
        page.radioTimes->click();
        page.txtTimes->setText("3");
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        QCOMPARE(page.outPaths, QStringList{QDir(outDir).filePath("animation - 2.gif")});
        const QStringList args = converterArgs();
        // The delay field still holds its default of 10 ms, and -delay counts hundredths of a
        // second: 10 ms becomes 1.
        QCOMPARE(args.mid(0, 8), (QStringList{"-background", "none", "-dispose", "background", "-delay", "1",
                                              "-loop", "3"}));
        // Eight option arguments, three frames and the output path make 12.
        QCOMPARE(args.size(), 12);
        // The frames, 64 x 64, in icon order: tall (green), wide (quadrants), square (red).
        const QList<QColor> centres{{10, 200, 30}, {}, {200, 10, 30}};
        for (int i = 0; i < 3; ++i) {
            // The frames follow the eight options, so they are arguments 9, 10 and 11, the numbers
            // the stub put in the names of its copies.
            const QImage frame(inputs.filePath(QString("seen-%1.png").arg(9 + i)));
            QCOMPARE(frame.size(), QSize(64, 64));
            const QColor centre = frame.pixelColor(32, 32);
            if (centres[i].isValid())
                QVERIFY2(qAbs(centre.red() - centres[i].red()) + qAbs(centre.green() - centres[i].green())
                                 + qAbs(centre.blue() - centres[i].blue()) < 20,
                         qPrintable(centre.name()));
        }
    }

    // The book's cover and page order follow the icons; runs take the next free name.
    void epubRuns()
    {
        newOutput();
        ImageToEpub page;
        addRecords(page, {wide, square});
        page.moveTile(1, 0);
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        const QString book = QDir(outDir).filePath("Images.epub");
        QCOMPARE(page.outPaths, QStringList{book});
        const QStringList names = zipNames(book);
        // The EPUB container format requires mimetype to be the first entry. The picture moved to
        // the front follows the cover page directly, and page_001.xhtml is followed by
        // page_002.xhtml with no further picture between them. Entries after the seventh are not
        // compared.
        QCOMPARE(names.mid(0, 7), (QStringList{"mimetype", "META-INF/container.xml", "OEBPS/Text/cover.xhtml",
                                               "OEBPS/Images/square one.webp", "OEBPS/Text/page_001.xhtml",
                                               "OEBPS/Text/page_002.xhtml", "OEBPS/Images/Wide.Photo.jpg"}));
        QVERIFY(runPage(page));
        QCOMPARE(entries(outDir), (QStringList{"Images - 1.epub", "Images.epub"}));
    }

    // A text file named ".jpg" among the pictures: the run fails and leaves no book.
    void epubRefusesText()
    {
        newOutput();
        const QString notes = inputs.filePath("notes.jpg");
        {
            // The inner block closes the file, so the text is on disk before the page reads it.
            QFile f(notes);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("Shopping list, not a photo.\n");
        }
        ImageToEpub page;
        addRecords(page, {wide, notes});
        LogCapture log;
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        QCOMPARE(page.outPaths, QStringList());
        QCOMPARE(entries(outDir), QStringList());
        // The chained filters require one line to hold both the path of the offending file and the
        // reason, and exactly one such line.
        QCOMPARE(LogCapture::all().filter("Convert images to epub: " + notes + ": ").filter("is not a known file format").size(), 1);
    }

    // Pictures of the eight image pages with files added, in both themes, for a person to look
    // at: written only when QO_SHOTS_DIR names a folder.
    void screenshots()
    {
        const QString shots = qEnvironmentVariable("QO_SHOTS_DIR");
        if (shots.isEmpty())
            QSKIP("QO_SHOTS_DIR is not set");
        newOutput();
        // The photos get a folder of their own, apart from the output folder, and owned keeps it
        // until the test object is destroyed.
        const QString dir = owned.emplace_back(std::make_unique<QTemporaryDir>())->path();
        const QStringList photos{QDir(dir).filePath("Harbour at dusk.jpg"), QDir(dir).filePath("Mountain Lake.png"),
                                 QDir(dir).filePath("garden.webp"), QDir(dir).filePath("Holiday.Photo.JPG")};
        QVERIFY(save(quadrants(640, 480), photos[0]));
        QVERIFY(save(flat(300, 400, {40, 140, 220, 200}, VIPS_INTERPRETATION_sRGB), photos[1]));
        QVERIFY(save(flat(500, 500, {60, 170, 80}, VIPS_INTERPRETATION_sRGB), photos[2]));
        QVERIFY(save(quadrants(1200, 900), photos[3]));
        // The theme is global state, so the current one is remembered here and set again after the
        // loop.
        const QString previous = Theme::theme();
        for (const QString &theme : {Theme::light, Theme::dark}) {
            Theme::setTheme(theme);
            // A failed QVERIFY inside a lambda returns from the lambda only: the test is marked as
            // failed, but the remaining pages are still drawn.
            auto shoot = [&](BaseTool &page, const QString &name) {
                QVERIFY(pagetest::screenshot(page, QDir(shots).filePath(name + "-" + theme + ".png")));
            };
            auto list = [&](BaseView &page, const QString &name, const QStringList &files) {
                page.addFiles(files);
                // Files are added in the background, so the picture is taken only once every file
                // has its record.
                QVERIFY(waitFor([&] { return page.items.size() == files.size(); }));
                shoot(page, name);
            };
            {
                // Each page lives in its own block and is destroyed before the next one is built,
                // after the theme has been set.
                ImageConv page;
                list(page, "ImageConv", photos);
            }
            {
                ImageCompression page;
                list(page, "ImageCompression", photos);
            }
            {
                ImageResize page;
                list(page, "ImageResize", photos);
            }
            {
                ImageToIcon page;
                list(page, "ImageToIcon", photos);
            }
            {
                ImageToPDF page;
                list(page, "ImageToPDF", photos);
            }
            {
                ImageToAnimation page;
                // Choosing the Times button unlocks its field, so the picture shows it in its
                // editable state with a value.
                page.radioTimes->click();
                page.txtTimes->setText("3");
                list(page, "ImageToAnimation", photos);
            }
            {
                ImageToEpub page;
                list(page, "ImageToEpub", photos);
            }
            {
                ImageMeta page;
                page.addFiles({photos[0]});
                // This page holds a single picture and not a list, so the wait is on hasItem and
                // the list helper is not used.
                QVERIFY(waitFor([&] { return page.hasItem; }));
                shoot(page, "ImageMeta");
            }
        }
        Theme::setTheme(previous);
    }
};

// Generates main() with a QApplication, which the pages need because they are widgets. The moc
// output is included after it because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestImageJoinPages)
#include "test_imageJoinPages.moc"
