// Image list pages (Convert, Compress, Resize, Icon) and the hooks every image page shares:
// declarations, option columns, row texts, search, runs on real pictures and output names.
#include "image_fixtures.h"

#include <QtTest>
#include <QApplication>
#include <QTemporaryDir>

#include "logcapture.h"
#include "pagetest.h"
#include "widgets/style.h"
#include "tools/images/imageIcon.h"
#include "tools/images/imageTools.h"

namespace {

using pagetest::addRecords;
using pagetest::runPage;
using pagetest::statuses;

// Names come back in row order, failed rows included, because a record keeps its planned output
// path even when no file gets written.
QStringList outNames(const BaseView &tool)
{
    QStringList out;
    for (const RecordPtr &r : tool.items)
        out << QFileInfo(r->outPath()).fileName();
    return out;
}

// Hidden files and subfolders count too, so a leftover of a failed run would upset the
// comparisons. Sorting by name lets the result be compared directly with a sorted list of names.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// The option column as widgets (nullptr for spacers).
QList<QObject *> column(const BaseTool &tool)
{
    QList<QObject *> out;
    // QLayoutItem::widget() returns null for an item that isn't a widget, which is how spacers end
    // up as nullptr in the expected lists.
    for (int i = 0; i < tool.layArea->count(); ++i)
        out << tool.layArea->itemAt(i)->widget();
    return out;
}

QStringList items(const QComboBox *box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// Short names for the status lists below, where position n is the expected result of the nth
// record added.
const auto OK = ToolViewStatus::success;
const auto FAIL = ToolViewStatus::failure;

} // namespace

// Qt Test runs the private slots in declaration order, with initTestCase first, and calls a slot
// once per row of its matching _data slot. The slots share the input pictures but build their own
// pages, and those that run tasks first ask newOutput() for an empty folder, so file counts and "
// - 1" suffixes don't depend on earlier tests.
class TestImageTools : public QObject
{
    Q_OBJECT
    QTemporaryDir thumbs, inputs;
    // The host callback set in initTestCase reads this member each time it is called, so assigning
    // it redirects later output.
    QString outDir;
    // Keeps each output folder on disk until the test object goes, since a QTemporaryDir deletes
    // its folder when destroyed. The pointers let the vector grow without copying the directories,
    // which can't be copied.
    std::vector<std::unique_ptr<QTemporaryDir>> owned;

    // A fresh, empty output folder for the next run.
    QString newOutput()
    {
        owned.push_back(std::make_unique<QTemporaryDir>());
        outDir = owned.back()->path();
        return outDir;
    }
    QString in(const QString &name) const { return inputs.filePath(name); }

private slots:
    void initTestCase()
    {
        registerIconBundle();
        images::initImages();
        QVERIFY(thumbs.isValid() && inputs.isValid());
        // The lambda captures this rather than the current path, so newOutput() takes effect
        // without setting the host again.
        BaseTool::host() = ToolHost{ProductList::Image, thumbs.path(), [this] { return outDir; }};
        newOutput();
        // A subfolder allows a second photo.png, so that two inputs with the same file name
        // compete for one output name.
        QDir(inputs.path()).mkpath("other");
        QVERIFY(imgfix::makePicture(in("photo.png"), "RGBA", 64, 48));
        QVERIFY(imgfix::makePicture(in("photo.jpg"), "RGB", 1920, 1080));
        QVERIFY(imgfix::makePicture(in("photo.webp"), "RGB", 40, 40));
        // A single-band grey picture; compressRun checks that it still has one band afterwards.
        QVERIFY(imgfix::makePicture(in("other/photo.png"), "L", 30, 20));
        // 900 / 800 is exactly 1.125, a tie at two decimals, which shows how the ratio is rounded.
        QVERIFY(imgfix::makePicture(in("square.png"), "RGB", 900, 800));
        // 100 / 30000 is about 0.003 and rounds to 0.00, giving a picture for which no ratio can
        // be locked.
        QVERIFY(imgfix::makePicture(in("tall.png"), "RGB", 100, 30000));
        QVERIFY(imgfix::makeSvg(in("drawing.svg"), 120, 80));
        // The extension is one the pages accept but the content can't be decoded, so the failure
        // comes when the record is processed, not when it is added. The text reaches the disk at
        // the latest when the QFile closes at the end of this function.
        QFile junk(in("junk.jpg"));
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("no picture here");
    }

    // ---------------------------------------------------------------- classes

    void classes_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QStringList>("inExts");
        QTest::addColumn<QStringList>("outExts");
        QTest::newRow("ImageConv") << "ImageConv" << "Convert Image" << "Convert various image formats."
                                   << QStringList{".jpg", ".jpeg", ".png", ".webp", ".svg", ".ico", ".icns", ".heic"}
                                   << QStringList{".jpg", ".png", ".webp", ".heic"};
        QTest::newRow("ImageCompression") << "ImageCompression" << "Compress Image"
                                          << "Compress and optimize image to reduce image file size."
                                          << QStringList{".jpg", ".jpeg", ".png", ".webp", ".ico", ".icns", ".heic"}
                                          << QStringList{};
        QTest::newRow("ImageResize") << "ImageResize" << "Resize Image" << "Resize image in BMP, GIF, JPEG, PNG, TIFF, etc."
                                     << QStringList{".jpg", ".jpeg", ".png", ".webp", ".bmp", ".gif", ".tiff"}
                                     << QStringList{};
        QTest::newRow("ImageToIcon") << "ImageToIcon" << "Image to Icon" << "Convert image to icon format, such as ico, icns."
                                     << QStringList{".jpg", ".jpeg", ".png", ".webp", ".bmp", ".gif", ".tiff", ".heic"}
                                     << QStringList{".ico", ".icns"};
    }

    void classes()
    {
        QFETCH(QString, className);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QStringList, inExts);
        QFETCH(QStringList, outExts);
        ToolCatalogue &catalogue = ToolCatalogue::instance();
        // Loading is repeated for every row and again in registration(), which expects each class
        // exactly once, so a repeated load must not add duplicates.
        loadImageTools(catalogue);
        ToolClass *cls = nullptr;
        for (ToolClass *c : catalogue.classes())
            if (c->className == className)
                cls = c;
        // QVERIFY returns from the slot on failure, so the comparisons below never dereference a
        // null class.
        QVERIFY(cls);
        QCOMPARE(cls->name, name);
        QCOMPARE(cls->description, description);
        QCOMPARE(cls->inExts, inExts);
        QCOMPARE(cls->outExts, outExts);
        QCOMPARE(cls->base, ToolClass::Base::ViewList);
        QCOMPARE(cls->taskType, BaseTool::TaskType::sequence);
        // The extra parentheses stop the preprocessor from splitting the braced list into several
        // macro arguments at its comma.
        QCOMPARE(cls->category, (Editions{ProductList::Ultra, ProductList::Image}));
        QVERIFY(cls->support);
        QVERIFY(cls->initItem->hasThumbnail);
        QVERIFY(!cls->initItem->hasProgress);
        // A new record starts with a zero size; the real one is put in when a picture is added, as
        // rowTexts() shows.
        QCOMPARE(cls->initItem->meta("resolution").toSize(), QSize(0, 0));
    }

    // Registered in card order for the image edition, never for the tool edition.
    void registration()
    {
        ToolCatalogue &catalogue = ToolCatalogue::instance();
        loadImageTools(catalogue);
        QStringList defined;
        for (ToolClass *c : catalogue.classes())
            defined << c->className;
        const QStringList mine = {"ImageConv", "ImageCompression", "ImageResize", "ImageToIcon"};
        QStringList inOrder;
        // The catalogue may hold other tools as well, so only these four are picked out, keeping
        // catalogue order. A duplicate or a swapped pair makes the comparison fail.
        for (const QString &n : defined)
            if (mine.contains(n))
                inOrder << n;
        QCOMPARE(inOrder, mine);
        for (ToolClass *c : catalogue.classes())
            if (mine.contains(c->className)) {
                // registerTool() returns false for an edition outside the class's category, which
                // holds only Ultra and Image.
                QVERIFY(!BaseTool::registerTool(c, ProductList::Tool));
                QVERIFY(!BaseTool::registerTool(c, ProductList::Audio));
            }
    }

    // ---------------------------------------------------------------- shared hooks

    void rowTexts()
    {
        ImageConv page;
        RecordPtr r = page.toolClass().newItem();
        // Two dots in the name show that only the last suffix is split off: the stem stays
        // "Holiday.Photo".
        r->inPath = "/pictures/Holiday.Photo.JPG";
        // Sizes are shown in units of 1024: 2400000 / 1048576 is about 2.29, shown as "2.3 MB".
        r->size = 2400000;
        r->setMeta("resolution", QSize(4000, 3000));
        QCOMPARE(page.getDisplay(r), (QStringList{"Holiday.Photo", "JPG", "2.3 MB", "4000 * 3000"}));
        QCOMPARE(page.searchList(r), QStringList{"Holiday.Photo"});
        // getMeta: the picture is its own cover; sizes from the reader.
        addRecords(page, {in("photo.jpg"), in("drawing.svg"), in("junk.jpg")});
        QCOMPARE(page.items[0]->cover(), in("photo.jpg"));
        // The byte size depends on the JPEG encoder, so that column is compared with itself. The
        // other three are fixed, and the lower-case .jpg must appear as "JPG".
        QCOMPARE(page.items[0]->display, (QStringList{"photo", "JPG", page.items[0]->display[2], "1920 * 1080"}));
        QCOMPARE(page.items[1]->display.last(), QString("120 * 80"));
        // An unreadable picture still gets a row; its size is the invalid QSize, -1 by -1.
        QCOMPARE(page.items[2]->display.last(), QString("-1 * -1"));
        // Search matches the stem only.
        page.search("  PHOTO ");
        // The search text is trimmed and case is ignored, so "  PHOTO " finds the stem "photo".
        QVERIFY(!page.viewList->isRowHidden(0));
        QVERIFY(page.viewList->isRowHidden(1));
        page.search("jpg");
        // Row 0 shows "JPG" in its second column and is hidden all the same, since that column
        // isn't searched.
        QVERIFY(page.viewList->isRowHidden(0));
    }

    // ---------------------------------------------------------------- Convert Image

    void convColumn()
    {
        ImageConv page;
        QCOMPARE(column(page), (QList<QObject *>{page.labFormat, page.cboxFormat, nullptr}));
        QCOMPARE(page.labFormat->text(), QString("Output format"));
        QCOMPARE(items(page.cboxFormat), (QStringList{"jpg", "png", "webp", "heic"}));
        QCOMPARE(page.cboxFormat->minimumSize(), QSize(150, 30));
        QVERIFY(qobject_cast<QListView *>(page.cboxFormat->view()));
        QCOMPARE(page.option.keys(), QStringList{"outExt"});
        // The option holds the extension with its dot, while the combo box lists it without.
        QCOMPARE(page.option.value("outExt").toString(), QString(".jpg"));
        page.cboxFormat->setCurrentText("webp");
        QCOMPARE(page.option.value("outExt").toString(), QString(".webp"));
        QCOMPARE(page.labFormat->styleSheet(), StyleSheet::labelBlock());
        QCOMPARE(page.cboxFormat->styleSheet(), StyleSheet::combobox());
    }

    // Free names per run, claimed among the workers; a failing record does not stop the others.
    void convRun()
    {
        // Three inputs share the stem "photo" and all become .jpg, so they need photo.jpg, photo -
        // 1.jpg and photo - 2.jpg. The SVG is accepted as input but fails in the conversion.
        const QString out = newOutput();
        ImageConv page;
        addRecords(page, {in("photo.png"), in("photo.webp"), in("drawing.svg"), in("photo.jpg")});
        LogCapture log;
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), (QList<ToolViewStatus>{OK, OK, FAIL, OK}));
        QStringList names = outNames(page);
        // The failed record keeps the name it was given, though the folder listing below has no
        // such file.
        QCOMPARE(names[2], QString("drawing.jpg"));
        names.removeAt(2);
        // Which worker claims which name varies between runs, so only the sorted set can be
        // compared.
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (QStringList{"photo - 1.jpg", "photo - 2.jpg", "photo.jpg"}));
        QCOMPARE(entries(out), names);
        // The option line is logged once per record, the failing one included, hence 4 lines for 4
        // records.
        QCOMPARE(log.all().count("INFO - Start task with option: {'outExt': '.jpg'}"), 4);
        QCOMPARE(log.all().filter("ERROR - Convert image: ").size(), 1);
        // Three bands for every result, including the one made from the RGBA PNG: the alpha
        // channel is gone.
        for (const QString &n : names)
            QCOMPARE(imgfix::info(QDir(out).filePath(n)).bands, 3);

        // Again: nothing is overwritten; a format chosen during a run applies to the next.
        page.pageTool->btnStart->click();
        // The click only starts the run, so this change arrives while it may still be working. The
        // run must go on writing .jpg: 3 files from before plus 3 new ones give 6, and no .png is
        // expected until the next run.
        page.cboxFormat->setCurrentText("png");
        QVERIFY(waitFor([&] { return !page.running; }));
        QCOMPARE(entries(out).filter(".jpg").size(), 6);
        QVERIFY(runPage(page));
        QCOMPARE(entries(out).filter(".png").size(), 3);
        // The source files must survive the conversions.
        QVERIFY(QFileInfo::exists(in("photo.png")));
    }

    // ---------------------------------------------------------------- Compress Image

    void compressColumn()
    {
        ImageCompression page;
        QCOMPARE(page.labQuality->text(), QString("Image quality"));
        QCOMPARE(page.radioGeneral->text(), QString("General"));
        QCOMPARE(page.radioLow->text(), QString("Low"));
        QVERIFY(page.radioGeneral->isChecked() && !page.radioLow->isChecked());
        // Qt makes radio buttons exclusive among those with the same parent, so this shared parent
        // is what makes checking one uncheck the other.
        QCOMPARE(page.radioGeneral->parent(), page.radioLow->parent());
        QCOMPARE(page.layQuality->spacing(), 20);
        QCOMPARE(page.layQuality->contentsMargins(), QMargins());
        QCOMPARE(page.layQuality->count(), 3);
        // The third item is a stretching spacer that takes up the spare width beside the two
        // buttons.
        QCOMPARE(page.layQuality->itemAt(2)->spacerItem()->sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
        QCOMPARE(page.option.value("quality").toInt(), 75);
        page.radioLow->setChecked(true);
        QVERIFY(!page.radioGeneral->isChecked());
        QCOMPARE(page.radioLow->styleSheet(), StyleSheet::radiobox());
    }

    void compressRun()
    {
        const QString out = newOutput();
        ImageCompression page;
        // The two photo.png files collide and one becomes "photo - 1.png". Compression keeps the
        // input's extension, so photo.jpg doesn't compete with them.
        addRecords(page, {in("photo.png"), in("other/photo.png"), in("junk.jpg"), in("photo.jpg")});
        page.radioLow->setChecked(true);
        LogCapture log;
        QVERIFY(runPage(page));
        // Low stands for quality 50, against 75 for General.
        QCOMPARE(page.option.value("quality").toInt(), 50);
        QCOMPARE(statuses(page), (QList<ToolViewStatus>{OK, OK, FAIL, OK}));
        QStringList names = outNames(page);
        QCOMPARE(names[2], QString("junk.jpg"));
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 4);
        QVERIFY(names.contains("photo.png") && names.contains("photo - 1.png") && names.contains("photo.jpg"));
        // Unlike the convert page, this page logs no option line.
        QVERIFY(log.all().filter("Start task with option").isEmpty());
        QCOMPARE(log.all().filter("ERROR - Compress image: ").size(), 1);
        // The RGBA PNG became a palette of colours on white; the grey one stays grey.
        const QString rgba = page.items[0]->outPath(), grey = page.items[1]->outPath();
        QVERIFY(imgfix::info(rgba).palette);
        QCOMPARE(imgfix::info(grey).bands, 1);
        // Four records but three files: the failed one leaves nothing behind, not even a hidden
        // file.
        QCOMPARE(entries(out).size(), 3);
    }

    // ---------------------------------------------------------------- Resize Image

    void resizeColumn()
    {
        ImageResize page;
        QCOMPARE(column(page), (QList<QObject *>{page.labWidth, page.txtWidth, nullptr, page.labHeight, page.txtHeight,
                                                 nullptr, page.cboxRatio}));
        QCOMPARE(page.labWidth->text(), QString("Width(px)"));
        QCOMPARE(page.labHeight->text(), QString("Height(px)"));
        QCOMPARE(page.cboxRatio->text(), QString("Keep aspect ratio"));
        QVERIFY(page.cboxRatio->isChecked());
        QVERIFY(page.txtWidth->text().isEmpty() && page.txtHeight->text().isEmpty());
        QCOMPARE(page.txtWidth->size(), QSize(150, 25));
        // Both fields share one validator object, so a change to it applies to width and height
        // alike.
        QCOMPARE(page.txtWidth->validator(), page.txtHeight->validator());
        QCOMPARE(page.option.keys(), (QStringList{"width", "height"}));
        // 0.0 means that no ratio is locked yet, even though the box starts out checked.
        QCOMPARE(page.sizeRatio, 0.0);
        QCOMPARE(page.labWidth->styleSheet(), StyleSheet::label());
    }

    void resizeRatio_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("width");
        QTest::addColumn<QString>("height");
        QTest::addColumn<double>("ratio");
        // 1920 / 1080 is 1.777..., kept as 1.78.
        QTest::newRow("1920 x 1080") << "photo.jpg" << "1920" << "1080" << 1.78;
        // The tie 1.125 goes to the even digit, 1.12; rounding halves up would give 1.13.
        QTest::newRow("900 x 800: halves to even") << "square.png" << "900" << "800" << 1.12;
        QTest::newRow("100 x 30000: no ratio") << "tall.png" << "100" << "30000" << 0.0;
    }

    void resizeRatio()
    {
        QFETCH(QString, file);
        QFETCH(QString, width);
        QFETCH(QString, height);
        QFETCH(double, ratio);
        ImageResize page;
        addRecords(page, {in(file)});
        QCOMPARE(page.txtWidth->text(), width);
        QCOMPARE(page.txtHeight->text(), height);
        QCOMPARE(page.sizeRatio, ratio);
        QCOMPARE(page.option.value("width").toString(), width);
        // More pictures do not change the fields.
        addRecords(page, {in("photo.png")});
        // The fields are filled by the first picture and then left alone, so a second batch can't
        // overwrite what the user sees.
        QCOMPARE(page.txtWidth->text(), width);
    }

    // Only the focused field computes the other one.
    void resizeTyping()
    {
        ImageResize page;
        page.pageTool->show();
        // A widget gets keyboard focus only in an active window, and the ratio calculation depends
        // on focus. Activation and focus may arrive late, hence the waits below.
        QApplication::setActiveWindow(page.pageTool);
        addRecords(page, {in("photo.jpg")});
        page.txtWidth->setFocus();
        QVERIFY(waitFor([&] { return page.txtWidth->hasFocus(); }, 5000));
        page.txtWidth->clear();
        QTest::keyClicks(page.txtWidth, "1000");
        // The height follows each keystroke: 1, 10, 100 and 1000 divided by 1.78 give 0, 5, 56 and
        // 561. The last is 561.79 before the fraction is dropped.
        QCOMPARE(page.txtHeight->text(), QString("561"));
        QCOMPARE(page.option.value("height").toInt(), 561);
        page.txtHeight->setFocus();
        QVERIFY(waitFor([&] { return page.txtHeight->hasFocus(); }, 5000));
        page.txtHeight->clear();
        QTest::keyClicks(page.txtHeight, "1080");
        // 1080 * 1.78 is 1922.4, cut to 1922. The rounded ratio is used, so the original 1920
        // doesn't come back.
        QCOMPARE(page.txtWidth->text(), QString("1922"));
        // Unchecking, typing 500 x 500 and checking again locks 1.0.
        page.cboxRatio->click();
        QCOMPARE(page.sizeRatio, 0.0);
        // With the ratio at 0.0 neither field changes the other, so both can be set freely before
        // the lock is taken again.
        page.txtWidth->setText("500");
        page.txtHeight->setText("500");
        page.cboxRatio->click();
        QCOMPARE(page.sizeRatio, 1.0);
        // A width of 1 at ratio 1.78 computes a height of 0.
        page.txtHeight->setText("1080");
        // The height field still has the focus, so setting it may move the width. The width
        // therefore comes second; without focus it leaves the height at 1080.
        page.txtWidth->setText("1920");
        page.cboxRatio->click();
        // The first click releases the lock and the second takes a new one from the fields: 1920 /
        // 1080, rounded to 1.78.
        page.cboxRatio->click();
        QCOMPARE(page.sizeRatio, 1.78);
        page.txtWidth->setFocus();
        QVERIFY(waitFor([&] { return page.txtWidth->hasFocus(); }, 5000));
        page.txtWidth->clear();
        QTest::keyClicks(page.txtWidth, "1");
        // 1 / 1.78 is about 0.56, which is cut to 0 and not raised to 1.
        QCOMPARE(page.txtHeight->text(), QString("0"));
        page.pageTool->hide();
    }

    // Start uses what the fields read: an emptied field refuses Start (the old number is not used).
    void resizeStartUsesFields()
    {
        const QString out = newOutput();
        ImageResize page;
        addRecords(page, {in("photo.png"), in("other/photo.png")});
        QCOMPARE(page.txtWidth->text(), QString("64"));
        // The page isn't shown, so no field has focus and the height stays as it was while the
        // width changes.
        page.txtWidth->setText("6");
        page.txtWidth->setText("");
        QCOMPARE(page.option.value("width").toInt(), 6); // the field's last number stays in the option
        QVERIFY(!runPage(page));
        // A refused Start leaves the records untouched, in their normal state rather than failed.
        QCOMPARE(statuses(page), (QList<ToolViewStatus>{ToolViewStatus::normal, ToolViewStatus::normal}));
        page.txtWidth->setText("32");
        // 32 x 10 fits neither picture's proportions. The ratio box only links the fields during
        // typing; the run takes both numbers as they stand.
        page.txtHeight->setText("10");
        LogCapture log;
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), (QList<ToolViewStatus>{OK, OK}));
        QCOMPARE(log.all().count("INFO - Start task with option: {'width': 32, 'height': 10}"), 2);
        QStringList names = outNames(page);
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (QStringList{"photo - 1.png", "photo.png"}));
        for (const RecordPtr &r : page.items) {
            const imgfix::Info i = imgfix::info(r->outPath());
            QCOMPARE(QSize(i.width, i.height), QSize(32, 10));
        }
        // Height 0: every resize fails.
        page.txtHeight->setText("0");
        // Unlike an empty field, "0" doesn't stop Start; the failure shows up on each record.
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), (QList<ToolViewStatus>{FAIL, FAIL}));
        // Only the two files of the earlier run are there, so the failed resizes wrote nothing.
        QCOMPARE(entries(out).size(), 2);
    }

    void resizeClear()
    {
        ImageResize page;
        addRecords(page, {in("photo.jpg")});
        page.cboxRatio->click(); // unchecked
        page.clearUI();
        QVERIFY(page.txtWidth->text().isEmpty() && page.txtHeight->text().isEmpty());
        QCOMPARE(page.option.value("width").toInt(), 0);
        QCOMPARE(page.option.value("height").toInt(), 0);
        QCOMPARE(page.sizeRatio, 0.0);
        QVERIFY(!page.cboxRatio->isChecked());
        addRecords(page, {in("square.png")});
        // Clearing empties the fields, so the next picture fills them again, just as on a new
        // page.
        QCOMPARE(page.txtWidth->text(), QString("900"));
        QCOMPARE(page.sizeRatio, 0.0); // the lock stays off
    }

    // Typing a width before any picture prevents the fill; Start is refused until a height is typed.
    void resizeTypedBeforeFill()
    {
        ImageResize page;
        page.txtWidth->setText("200");
        addRecords(page, {in("photo.jpg")});
        // The fill is all or nothing: with a width present, the height isn't taken from the
        // picture either.
        QCOMPARE(page.txtHeight->text(), QString());
        QVERIFY(!runPage(page));
    }

    // ---------------------------------------------------------------- Image to Icon

    void iconColumn()
    {
        ImageToIcon page;
        QCOMPARE(column(page), (QList<QObject *>{page.labSize, page.cboxSize, nullptr, page.labDPI, page.txtDPI, nullptr,
                                                 page.labFormat, page.cboxFormat, nullptr}));
        QCOMPARE(items(page.cboxSize), (QStringList{"16x16", "32x32", "48x48", "64x64", "128x128", "256x256", "512x512",
                                                    "1024x1024"}));
        QCOMPARE(page.cboxSize->currentText(), QString("128x128"));
        QCOMPARE(page.txtDPI->text(), QString("96"));
        QCOMPARE(page.txtDPI->size(), QSize(75, 25));
        QCOMPARE(items(page.cboxFormat), (QStringList{"ico", "icns"}));
        // Only the format is in the option at first; condition() adds the sizes and the DPI, as
        // iconCondition() checks.
        QCOMPARE(page.option.keys(), QStringList{"outExt"});
        QCOMPARE(page.labSize->text(), QString("Icon size"));
        QCOMPARE(page.labDPI->text(), QString("DPI"));
        QCOMPARE(page.labFormat->text(), QString("Output format"));
    }

    void iconCondition_data()
    {
        QTest::addColumn<QString>("size");
        QTest::addColumn<int>("count");
        QTest::newRow("16x16") << "16x16" << 1;
        // An icon holds the chosen size and all smaller ones in the list: 48x48 gives 16, 32 and
        // 48, so 3.
        QTest::newRow("48x48") << "48x48" << 3;
        QTest::newRow("128x128") << "128x128" << 5;
        QTest::newRow("1024x1024") << "1024x1024" << 8;
    }

    void iconCondition()
    {
        QFETCH(QString, size);
        QFETCH(int, count);
        ImageToIcon page;
        page.cboxSize->setCurrentText(size);
        page.cboxFormat->setCurrentText("icns");
        page.txtDPI->setText(" 72 ");
        // Called directly to check the option it builds without running any task.
        QVERIFY(page.condition());
        QCOMPARE(page.option.keys(), (QStringList{"outExt", "sizes", "dpi"}));
        const QVariantList sizes = page.option.value("sizes").toList();
        QCOMPARE(sizes.size(), count);
        // Sizes run upwards, so the last entry is the one picked in the box.
        QCOMPARE(sizes.last().toSize().width(), ImageToIcon::iconSizes().value(size));
        // The DPI stays text, trimmed of its spaces and not turned into a number.
        QCOMPARE(page.option.value("dpi").toString(), QString("72"));
        QCOMPARE(page.option.value("outExt").toString(), QString(".icns"));
    }

    void iconRun()
    {
        const QString out = newOutput();
        ImageToIcon page;
        // The PNG and the JPEG both map to photo.ico, so one of them takes the " - 1" name.
        addRecords(page, {in("photo.png"), in("photo.jpg"), in("junk.jpg")});
        page.cboxSize->setCurrentText("48x48");
        LogCapture log;
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), (QList<ToolViewStatus>{OK, OK, FAIL}));
        QStringList names = outNames(page);
        QCOMPARE(names[2], QString("junk.ico"));
        names.removeLast();
        std::sort(names.begin(), names.end());
        QCOMPARE(names, (QStringList{"photo - 1.ico", "photo.ico"}));
        QCOMPARE(log.all().count("INFO - Start task with option: {'outExt': '.ico', 'sizes': [(16, 16), (32, 32), (48, 48)], "
                                 "'dpi': '96'}"),
                 3);
        // The written file itself holds three images, matching the 16, 32 and 48 in the option.
        QCOMPARE(images::iconEntries(page.items[0]->outPath()).size(), 3);

        // The resolution field emptied: every record fails, one error line each.
        page.txtDPI->clear();
        LogCapture log2;
        // An empty DPI doesn't refuse Start, in contrast to an empty width on the resize page; the
        // run starts and every record fails.
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), (QList<ToolViewStatus>{FAIL, FAIL, FAIL}));
        QCOMPARE(log2.all().filter("ERROR - Convert image to icon: ").size(), 3);
        QCOMPARE(entries(out).size(), 2);
        // Clear keeps the choices.
        page.clearUI();
        QCOMPARE(page.cboxSize->currentText(), QString("48x48"));
        QVERIFY(page.items.isEmpty());
    }

    // Light and dark restyle every option widget.
    void themes()
    {
        ImageToIcon icon;
        ImageResize resize;
        // Going to dark and then light makes at least one real change whatever the starting theme,
        // and leaves light set at the end.
        for (const QString &theme : {Theme::dark, Theme::light}) {
            Theme::setTheme(theme);
            // Style sheets are applied by setUI(), so it must follow setTheme(). The expected
            // strings are also fetched after the switch.
            icon.setUI();
            resize.setUI();
            QCOMPARE(icon.cboxSize->styleSheet(), StyleSheet::combobox());
            QCOMPARE(icon.txtDPI->styleSheet(), StyleSheet::edit());
            QCOMPARE(resize.cboxRatio->styleSheet(), StyleSheet::checkbox());
        }
    }
};

// Supplies main(), which creates the application object before the test object, as widgets need.
// The .moc include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestImageTools)
#include "test_imageTools.moc"
