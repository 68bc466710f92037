/*
 * Tests the metadata panel WMeta against records built in memory and pictures written to a
 * temporary folder. Setting a record fills the form rows and the cover; typing or picking a cover
 * then collects differences in the panel's writes, which a run copies with snapshot and folds back
 * into the record with updateMeta. The tests follow that path with simulated keys and clicks, and
 * a fake chooser takes the place of the file dialog. The same executable also serves as its own
 * child process: started with --cover it shows one panel and reports its memory peak, so main must
 * look at the arguments before QtTest does.
 */
#include "image_fixtures.h"
#include "childrun.h"

#include <QtTest>
#include <QFormLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStyle>
#include <QTemporaryDir>

#include "core/thumbnail.h"
#include "formtree.h"
#include "widgets/style.h"
#include "widgets/ui.h"

namespace {
// Argument order follows the fields of MetaValue: value, writable, visible. The defaults give an
// ordinary editable row.
MetaValue mv(const QVariant &value, bool writable = true, bool visible = true)
{
    return MetaValue{value, writable, visible};
}

// Seven tags, of which four become rows, in the order inserted here: title, duration, album_artist
// and the ExifTool version. Only title and album_artist are writable. Many tests count on these
// numbers and positions, so a tag added here changes the expected row counts and indexes.
RecordPtr makeRecord(const QString &cover = QString())
{
    auto rec = std::make_shared<Record>();
    rec->inPath = "/in/song.mp3";
    rec->setCover(cover);
    EditMeta tags;
    tags.insert("title", mv("Song"));
    tags.insert("duration", mv("245.123000", false));
    tags.insert("size", mv(QVariant(qint64(1234))));                 // not text: no row
    tags.insert("origin", mv(QVariantMap{{"a", 1}}));                // not text: no row
    tags.insert("hidden", mv("x", true, false));                     // not visible: no row
    tags.insert("album_artist", mv("Band"));
    tags.insert("ExifTool Version Number", mv("12.57", false));
    rec->setEditMeta(tags);
    return rec;
}

// Records the chooser calls and answers with a fixed list.
struct FakeChooser
{
    QStringList answer;
    QList<QString> startFolders;
    QStringList exts;
    // The returned function holds a pointer to this object, so the FakeChooser must stay alive and
    // unmoved while the panel can still be clicked. The answer is read at each call, which lets a
    // test change it between two clicks.
    WMeta::FileChooser fn()
    {
        return [this](const QString &path, const QStringList &e, QWidget *) {
            startFolders << path;
            exts = e;
            return answer;
        };
    }
};

// Reads the labels from the layout itself instead of the panel's own lists, so it shows what is
// really laid out and in which order.
QStringList rowLabels(const WMeta &w)
{
    QStringList out;
    for (int r = 0; r < w.layMeta->rowCount(); ++r)
        out << qobject_cast<QLabel *>(w.layMeta->itemAt(r, QFormLayout::LabelRole)->widget())->text();
    return out;
}

// Searches wItems, which holds the writable rows only: a read-only tag such as duration gives
// nullptr, just like a tag without a row.
QLineEdit *editOf(const WMeta &w, const QString &tag)
{
    for (const auto &row : w.wItems)
        if (row.tag == tag)
            return row.edit;
    return nullptr;
}

// Inserts the entries in the order given, so a caller can write them down in the order it expects
// from the panel.
WMeta::Writes writesOf(std::initializer_list<std::pair<QString, QString>> entries)
{
    WMeta::Writes w;
    for (const auto &[k, v] : entries)
        w.insert(k, v);
    return w;
}
// --cover <picture> <out.png>: a panel showing a record whose cover is the picture; says the
// size shown and this process's peak, and saves what it shows.
int coverChild(const QStringList &args)
{
    // args still has the program name at 0 and --cover at 1, so the picture is at 2 and the output
    // path at 3; both must be present.
    WMeta w;
    w.setItem(makeRecord(args[2]));
    const QPixmap shown = w.labCover->pixmap();
    childrun::say("shown", QString("%1x%2").arg(shown.width()).arg(shown.height()));
    childrun::say("saved", shown.save(args[3], "PNG") ? "true" : "false");
    // Reported last, so that the peak includes decoding, scaling and saving the picture.
    childrun::say("peak", QString::number(childrun::peakMiB()));
    return 0;
}
} // namespace

// The temporary folder is shared by all slots and removed with the object. Every slot builds its
// own panel and record, so only files carry over from one slot to the next.
class TestWMeta : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;

    // Makes a plain dark cyan picture, RGB (0, 128, 128); the suffix of the name selects the file
    // format. The name is the key: a file that already exists is returned as it is, whatever size
    // is asked for. A name must therefore stand for one size throughout the class, as c.png does
    // for 10x10.
    QString picture(const QString &name, QSize size)
    {
        const QString path = tmp.filePath(name);
        QImage img(size, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        if (!QFile::exists(path))
            img.save(path);
        return path;
    }

    // Shows a fresh record; the chooser answers one small picture.
    RecordPtr showRecord(WMeta &w, FakeChooser &chooser)
    {
        chooser.answer = {picture("c.png", {10, 10})};
        w.setFileChooser(chooser.fn());
        auto rec = makeRecord();
        w.setItem(rec);
        return rec;
    }

private slots:
    // QtTest calls this once before the other slots, so both calls are done before a test builds a
    // panel. The --cover child leaves main earlier and does not pass through here.
    void initTestCase()
    {
        registerIconBundle();
        initImageLibrary();
    }

    // Checks the bare form on a plain QWidget, before WMeta adds its own layout, sizes and styles.
    void form()
    {
        QWidget w;
        Ui_wMeta form;
        form.setupUi(&w);
        QCOMPARE(w.objectName(), QString("wMeta"));
        QCOMPARE(w.size(), QSize(487, 406));
        QCOMPARE(w.windowTitle(), QString("Form"));
        // The outer margins come from the platform's style, so they are asked for instead of
        // written down. One arg call replaces every %1: with a margin of 9 the text starts with
        // "(20;9,9,0,9)".
        const int m = w.style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &w);
        QCOMPARE(describeLayout(w.layout()),
                 QString("QHBoxLayout#horizontalLayout(20;%1,%1,0,%1)[QVBoxLayout#verticalLayout(20;0,0,0,0)"
                         "[labCover, QHBoxLayout#horizontalLayout_2(20;0,0,0,0)[], spacer 20x40 Minimum/Expanding], "
                         "areaMeta]").arg(m));
        QVERIFY(qobject_cast<CoverArea *>(form.labCover));
        QCOMPARE(form.labCover->text(), QString());
        QVERIFY(form.areaMeta->widgetResizable());
        QCOMPARE(form.areaMeta->widget(), form.scrollAreaWidgetContents);
        QCOMPARE(form.scrollAreaWidgetContents->objectName(), QString("scrollAreaWidgetContents"));
        QVERIFY(!form.scrollAreaWidgetContents->layout());

        // setupUi names only a widget that has no name yet; one that was named beforehand keeps
        // its name.
        QWidget named;
        named.setObjectName("panel");
        Ui_wMeta again;
        again.setupUi(&named);
        QCOMPARE(named.objectName(), QString("panel"));
    }

    void construct()
    {
        QWidget owner;
        WMeta w(&owner);
        QCOMPARE(w.dlgParent, &owner);
        QCOMPARE(w.labCover->size(), QSize(350, 300));
        QCOMPARE(w.labCover->alignment(), Qt::AlignCenter);
        QCOMPARE(w.labCover->toolTip(), QString("Change cover"));
        QCOMPARE(w.labCover->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(w.prePath, QDir::homePath());
        QCOMPARE(w.scrollAreaWidgetContents->layout(), w.layMeta);
        QCOMPARE(w.areaMetaWidget, w.scrollAreaWidgetContents);
        QCOMPARE(w.layMeta->spacing(), 15);
        QCOMPARE(w.layMeta->contentsMargins(), QMargins());
        QVERIFY(!w.item);
        QVERIFY(w.labCover->pixmap().isNull());
        QCOMPARE(w.areaMeta->styleSheet(), StyleSheet::scrollArea());
        QCOMPARE(w.areaMetaWidget->styleSheet(), fillGaps(StyleSheet::widget(), {"#scrollAreaWidgetContents"}));

        // With false as second argument the cover cannot be changed. The panel still gets a record
        // and a chooser, so the flag is the only reason left for the click to do nothing.
        WMeta fixed(nullptr, false);
        FakeChooser chooser;
        showRecord(fixed, chooser);
        QVERIFY(fixed.labCover->toolTip().isEmpty());
        // cursor() returns some shape even if none was set; the attribute tells whether this
        // widget was given a cursor of its own.
        QVERIFY(!fixed.labCover->testAttribute(Qt::WA_SetCursor));
        QTest::mouseClick(fixed.labCover, Qt::LeftButton);
        QVERIFY(chooser.startFolders.isEmpty());
        QVERIFY(fixed.writes.isEmpty());
    }

    // The rule behind the rows: underscores become blanks, the first letter is upper case and all
    // others lower case, even inside a word, so "ExifTool" turns into "Exiftool". An empty tag
    // stays empty.
    void labelText_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("label");
        QTest::newRow("title") << "title" << "Title";
        QTest::newRow("underscore") << "file_path" << "File path";
        QTest::newRow("bit rate") << "bit_rate" << "Bit rate";
        QTest::newRow("mixed case") << "ExifTool Version Number" << "Exiftool version number";
        QTest::newRow("empty") << "" << "";
    }
    void labelText()
    {
        QFETCH(QString, tag);
        QFETCH(QString, label);
        QCOMPARE(WMeta::labelText(tag), label);
    }

    void rows()
    {
        WMeta w;
        QVERIFY(!WMeta::isValid(nullptr));
        auto rec = makeRecord();
        w.setItem(rec);
        QCOMPARE(w.item, rec);
        QCOMPARE(rowLabels(w), (QStringList{"Title", "Duration", "Album artist", "Exiftool version number"}));
        // wItems has the two writable rows, wStyles all four in row order. Index 1 of wStyles is
        // therefore duration, the read-only one.
        QCOMPARE(w.wItems.size(), 2);
        QCOMPARE(w.wStyles.size(), 4);
        QCOMPARE(w.wStyles[1].edit->text(), QString("245.123000"));
        QVERIFY(w.wStyles[1].edit->isReadOnly());
        QCOMPARE(w.wStyles[1].edit->styleSheet(), StyleSheet::editDisable());
        QCOMPARE(w.wStyles[0].edit->styleSheet(), StyleSheet::edit());
        QCOMPARE(w.wStyles[0].label->styleSheet(), StyleSheet::label());
        QCOMPARE(w.wStyles[0].edit->minimumHeight(), 25);
        // The cursor stands at the start, so a long value shows its beginning. Tests that type
        // without moving it insert in front: coverChoice gets "ZSong".
        QCOMPARE(w.wStyles[0].edit->cursorPosition(), 0);
        for (const auto &row : w.wStyles)
            QCOMPARE(row.label->textFormat(), Qt::PlainText);

        // A null record changes nothing.
        w.setItem(nullptr);
        QCOMPARE(w.item, rec);
        QCOMPARE(w.layMeta->rowCount(), 4);

        // Unlike a null record, a record without tags is a real one: it replaces the old item and
        // removes its rows.
        auto bare = std::make_shared<Record>();
        w.setItem(bare);
        QCOMPARE(w.layMeta->rowCount(), 0);
        QVERIFY(w.wItems.isEmpty());
        // The theme's cover is expected here; a null pixmap passes only if the icon itself cannot
        // be loaded.
        QVERIFY(!w.labCover->pixmap().isNull() || QPixmap(Icons::cover()).isNull());
    }

    // A QLabel guesses the format of its text by default and would render a tag name that looks
    // like HTML. Plain text format must keep both the name and the value literal.
    void tagTextIsPlain()
    {
        WMeta w;
        auto rec = std::make_shared<Record>();
        EditMeta tags;
        tags.insert("<img src=x>", mv("<b>bold</b>"));
        rec->setEditMeta(tags);
        w.setItem(rec);
        QLabel *label = w.wStyles[0].label;
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->text(), QString("<img src=x>"));
        QCOMPARE(w.wStyles[0].edit->text(), QString("<b>bold</b>"));
    }

    // writes is the difference between the fields and the record, worked out anew on every
    // keystroke. Typing X gives an entry for title; deleting it makes the field equal to the
    // record again and the entry disappears.
    void edits()
    {
        WMeta w;
        auto rec = makeRecord();
        w.setItem(rec);
        QLineEdit *title = editOf(w, "title");
        QLineEdit *artist = editOf(w, "album_artist");
        QVERIFY(title && artist);
        QVERIFY(!editOf(w, "duration"));

        // The cursor starts at 0, so it has to move to the end for the X to follow "Song".
        title->end(false);
        QTest::keyClicks(title, "X");
        QCOMPARE(w.writes, writesOf({{"title", "SongX"}}));
        QTest::keyClick(title, Qt::Key_Backspace);
        QVERIFY(w.writes.isEmpty());

        QTest::keyClick(title, Qt::Key_Space);   // a trailing blank counts
        QCOMPARE(w.writes, writesOf({{"title", "Song "}}));
        QTest::keyClick(title, Qt::Key_Backspace);
        title->selectAll();
        QTest::keyClicks(title, "song");         // so does the case of a letter
        QCOMPARE(w.writes, writesOf({{"title", "song"}}));

        // The artist is edited before the title, yet title is expected first: the order comes from
        // the rows, not from the sequence of edits.
        artist->selectAll();
        QTest::keyClicks(artist, "Other");
        title->selectAll();
        QTest::keyClicks(title, "New");
        QCOMPARE(w.writes, writesOf({{"title", "New"}, {"album_artist", "Other"}}));   // row order

        // setText does not emit textEdited, the signal QLineEdit keeps for the user's own typing.
        // Had the panel recomputed here, "Band" would equal the record again and one entry would
        // be left instead of two.
        artist->setText("Band");   // program text: no recomputation
        QCOMPARE(w.writes.size(), 2);
        QCOMPARE(rec->editMeta().value("title").value.toString(), QString("Song"));   // the record waits for a write
    }

    void coverChoice()
    {
        WMeta w;
        FakeChooser chooser;
        w.setFileChooser(chooser.fn());
        auto rec = makeRecord();
        w.setItem(rec);

        // An empty list stands for a cancelled dialog. The chooser was called with the home
        // folder, but record, writes and start folder must stay as they were.
        chooser.answer = {};
        QTest::mouseClick(w.labCover, Qt::LeftButton);   // cancelled
        QCOMPARE(chooser.startFolders, QList<QString>{QDir::homePath()});
        QCOMPARE(chooser.exts, (QStringList{".jpg", ".jpeg", ".png", ".webp"}));
        QVERIFY(w.writes.isEmpty());
        QCOMPARE(w.prePath, QDir::homePath());
        QVERIFY(rec->cover().isEmpty());

        const QString first = picture("first.png", {100, 100});
        // Of several chosen files only the first is used.
        chooser.answer = {first, picture("second.png", {20, 20}), picture("third.png", {20, 20})};
        // Must be announced before the click that logs it. QtTest also fails the test if the
        // message never comes, so this line checks the log text too.
        QTest::ignoreMessage(QtInfoMsg, qPrintable("Change cover to: " + first));
        QTest::mouseClick(w.labCover, Qt::LeftButton);
        // A chosen cover goes into the record at once and into writes as well, whereas edited text
        // reaches the record only through updateMeta.
        QCOMPARE(rec->cover(), first);
        QCOMPARE(w.writes, writesOf({{"cover", first}}));
        QCOMPARE(w.prePath, QDir::cleanPath(tmp.path()));
        QCOMPARE(w.labCover->pixmap().size(), QSize(100, 100));

        // A text edit afterwards keeps the chosen cover pending.
        QLineEdit *title = editOf(w, "title");
        QTest::keyClicks(title, "Z");
        QCOMPARE(w.writes.value("cover"), first);
        QCOMPARE(w.writes.value("title"), QString("ZSong"));
        // Removing the Z drops the title entry again. The cover has no row to be compared with, so
        // the recomputation has to carry its entry over.
        QTest::keyClick(title, Qt::Key_Backspace);
        QCOMPARE(w.writes, writesOf({{"cover", first}}));

        // The chooser keeps opening in the last folder, also after clearUI.
        w.clearUI();
        w.setItem(makeRecord());
        chooser.answer = {};
        QTest::mouseClick(w.labCover, Qt::LeftButton);
        QCOMPARE(chooser.startFolders.last(), QDir::cleanPath(tmp.path()));
    }

    // The cover area is 350x300: a picture is shrunk to fit with its proportions kept and is never
    // enlarged. For 700x300 the factors are 350/700 = 0.5 and 300/300 = 1; the smaller one wins
    // and gives 350x150.
    void coverSize_data()
    {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QString>("ext");
        QTest::addColumn<QSize>("shown");
        QTest::newRow("small") << QSize(100, 100) << "png" << QSize(100, 100);
        QTest::newRow("square large") << QSize(1000, 1000) << "png" << QSize(300, 300);
        QTest::newRow("wide") << QSize(700, 300) << "png" << QSize(350, 150);
        QTest::newRow("tall") << QSize(200, 600) << "png" << QSize(100, 300);
        QTest::newRow("exact") << QSize(350, 300) << "png" << QSize(350, 300);
        // JPEGs are decoded at a reduced scale: the same sizes.
        QTest::newRow("JPEG small") << QSize(100, 60) << "jpg" << QSize(100, 60);
        QTest::newRow("JPEG wide") << QSize(2800, 1200) << "jpg" << QSize(350, 150);
        QTest::newRow("JPEG tall") << QSize(1000, 3000) << "jpg" << QSize(100, 300);
        // The factor 350/4000 makes the height 5 * 0.0875 = 0.44, which would round to 0 and leave
        // no picture; a side is kept at 1 at least.
        QTest::newRow("JPEG thin") << QSize(4000, 5) << "jpg" << QSize(350, 1);
    }
    void coverSize()
    {
        QFETCH(QSize, picture);
        QFETCH(QString, ext);
        QFETCH(QSize, shown);
        WMeta w;
        // The fetched variable picture hides the method of that name, hence this->. Size and
        // suffix go into the file name, for example p700x300.png, so that no data row gets the
        // file of another one.
        w.setItem(makeRecord(
            this->picture(QString("p%1x%2.%3").arg(picture.width()).arg(picture.height()).arg(ext), picture)));
        QCOMPARE(w.labCover->pixmap().size(), shown);
        // The picture's own colour.
        const QImage image = w.labCover->pixmap().toImage();
        // The tolerance of 4 per channel leaves room for the losses of JPEG.
        QVERIFY(imgfix::near({double(qRed(image.pixel(0, 0))), double(qGreen(image.pixel(0, 0))),
                              double(qBlue(image.pixel(0, 0)))},
                             {0, 128, 128}, 4));
    }

    // A 100-megapixel photo is shown at the panel's size, decoded at a reduced scale: the
    // panel's process grows by far less than the 385 MiB of the whole picture.
    void bigPhotoCover()
    {
        const QString photo = tmp.filePath("photo100.jpg");
        QVERIFY(imgfix::makeBigJpeg(photo, 12000, 8400));
        // A process's peak never falls again, so each picture gets a fresh process. The small one
        // gives the cost of Qt and the panel alone, and the difference is what the photo adds.
        const childrun::Child small({"--cover", picture("c.png", {10, 10}), tmp.filePath("small.png")});
        const childrun::Child big({"--cover", photo, tmp.filePath("big.png")});
        QCOMPARE(small.value("shown"), QString("10x10"));
        // The width limits: 350/12000 of 8400 is exactly 245.
        QCOMPARE(big.value("shown"), QString("350x245"));
        QCOMPARE(big.value("saved"), QString("true"));
        const double base = small.value("peak").toDouble(), peak = big.value("peak").toDouble();
        qInfo().noquote() << QString("peak %1 MiB, %2 MiB with a small picture").arg(peak).arg(base);
        QVERIFY2(base > 0 && peak - base < 64, qPrintable(QString("%1 - %2").arg(peak).arg(base)));
        // What is shown is the picture: red grows across, green down, blue stays.
        const QString shown = tmp.filePath("big.png");
        QCOMPARE(imgfix::info(shown).width, 350);
        // Each shown pixel should have the colour at its centre, hence the + 0.5: at x = 175 red
        // is 255 * 175.5 / 350 = 127.9. The points cover two opposite corners, the middle and one
        // off the diagonal, which would reveal a flipped or cropped picture.
        for (const QPoint &p : {QPoint(0, 0), QPoint(175, 122), QPoint(349, 244), QPoint(40, 200)})
            QVERIFY2(imgfix::near(imgfix::pixel(shown, p.x(), p.y()),
                                  {255.0 * (p.x() + 0.5) / 350, 255.0 * (p.y() + 0.5) / 245, 128}, 6),
                     qPrintable(QString("at %1,%2").arg(p.x()).arg(p.y())));
    }

    void coverFallbacks()
    {
        // A record without a usable cover shows the theme's cover picture, never enlarged.
        auto themeCover = [] {
            // Looks the icon up on every call, so the result belongs to the theme set at that
            // moment. The target is limited to the icon's own size, which rules out enlarging.
            QPixmap pix(Icons::cover());
            if (pix.isNull())
                return QImage();
            return pix.scaled(pix.size().boundedTo(QSize(350, 300)), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                .toImage();
        };
        Theme::setTheme(Theme::dark);
        WMeta w;
        w.setItem(makeRecord(tmp.filePath("gone.png")));
        const QImage dark = w.labCover->pixmap().toImage();
        // Without this check two null images would compare equal and the test would prove nothing.
        QVERIFY(!dark.isNull());
        QCOMPARE(dark, themeCover());
        Theme::setTheme(Theme::light);
        // The record stays the same; setUI alone has to redraw the fallback cover from the new
        // theme.
        w.setUI();
        QCOMPARE(w.labCover->pixmap().toImage(), themeCover());
        QVERIFY(w.labCover->pixmap().toImage() != dark);
        w.setItem(makeRecord(""));
        QCOMPARE(w.labCover->pixmap().toImage(), themeCover());

        // An existing path that is no picture leaves the area empty.
        w.setItem(makeRecord(tmp.path()));
        QVERIFY(w.labCover->pixmap().isNull());
    }

    // Pending edits belong to the record shown. Here a cover and a title are pending, and setting
    // another record must drop both instead of offering them for the new one.
    void secondRecordDropsEdits()
    {
        WMeta w;
        FakeChooser chooser;
        showRecord(w, chooser);
        QTest::mouseClick(w.labCover, Qt::LeftButton);
        QTest::keyClick(editOf(w, "title"), Qt::Key_Q);
        QCOMPARE(w.writes.size(), 2);

        auto b = makeRecord();
        w.setItem(b);
        QVERIFY(w.writes.isEmpty());
        QCOMPARE(w.item, b);
        QCOMPARE(w.layMeta->rowCount(), 4);
        QCOMPARE(editOf(w, "title")->text(), QString("Song"));
    }

    // Walks through a write as the panel's owner would do it: edit, take a snapshot, keep editing,
    // then fold the snapshot in once the run has succeeded.
    void runLifecycle()
    {
        WMeta w;
        FakeChooser chooser;
        auto rec = showRecord(w, chooser);
        QLineEdit *title = editOf(w, "title");
        title->selectAll();
        QTest::keyClicks(title, "Written");
        QTest::mouseClick(w.labCover, Qt::LeftButton);

        // Start: the run works on a copy; edits made while it runs do not reach it.
        const WMeta::Writes run = w.snapshot();
        QCOMPARE(run, writesOf({{"title", "Written"}, {"cover", chooser.answer[0]}}));
        // The cursor is behind "Written", so the field and the pending entry become "Written2"
        // while the copy keeps "Written".
        QTest::keyClick(title, Qt::Key_2);
        QCOMPARE(run.value("title"), QString("Written"));

        // A failed run folds nothing and keeps the pending edits.
        QCOMPARE(rec->editMeta().value("title").value.toString(), QString("Song"));
        QCOMPARE(w.writes.value("title"), QString("Written2"));

        // A successful run folds its own copy into its record, after the run.
        WMeta::updateMeta(rec, run);
        const EditMeta tags = rec->editMeta();
        // Folding replaces the value and keeps the writable and visible flags. Tags that were not
        // written stay untouched, and the cover entry does not turn into a tag.
        QCOMPARE(tags.value("title"), mv("Written"));
        QCOMPARE(tags.value("duration"), mv("245.123000", false));
        QVERIFY(!tags.contains("cover"));
        QCOMPARE(w.writes.value("title"), QString("Written2"));   // the panel's edits stay

        // The next edit compares against the written values.
        title->selectAll();
        // The record now holds "Written", so typing just that is no longer a change and only the
        // cover remains pending.
        QTest::keyClicks(title, "Written");
        QCOMPARE(w.writes, writesOf({{"cover", chooser.answer[0]}}));

        // The panel's own fold leaves writes and rows as they are.
        QTest::keyClick(title, Qt::Key_3);
        // The member version takes the panel's current writes and its own item. It does not empty
        // writes, so "Written3" is in the record and still pending.
        w.updateMeta();
        QCOMPARE(rec->editMeta().value("title").value.toString(), QString("Written3"));
        QCOMPARE(w.writes.value("title"), QString("Written3"));
        QCOMPARE(title->text(), QString("Written3"));
        WMeta::updateMeta(nullptr, run);   // no record: nothing happens
    }

    void clearKeepsRecord()
    {
        WMeta w;
        FakeChooser chooser;
        auto rec = showRecord(w, chooser);
        QTest::mouseClick(w.labCover, Qt::LeftButton);
        QTest::keyClick(editOf(w, "title"), Qt::Key_W);
        // Taken after the click and the key press, because neither of them may have touched the
        // tags.
        const EditMeta before = rec->editMeta();

        w.clearUI();
        QVERIFY(!w.item);
        // The panel must have let go of its share, which leaves rec as the only owner.
        QCOMPARE(rec.use_count(), 1);
        QCOMPARE(rec->editMeta(), before);            // a running task may still hold it
        QCOMPARE(rec->cover(), chooser.answer[0]);
        QCOMPARE(w.layMeta->rowCount(), 0);
        QVERIFY(w.writes.isEmpty() && w.wItems.isEmpty() && w.wStyles.isEmpty());
        QVERIFY(w.labCover->pixmap().isNull());
        // Refreshing a cleared panel must not bring up the theme's cover: that picture is for a
        // record without a usable cover, not for no record.
        w.setCover();
        w.setUI();
        QVERIFY(w.labCover->pixmap().isNull());

        // No record shown: a click on the cover opens nothing.
        const auto calls = chooser.startFolders.size();
        QTest::mouseClick(w.labCover, Qt::LeftButton);
        QCOMPARE(chooser.startFolders.size(), calls);
        QVERIFY(w.writes.isEmpty());
    }
};

// Written out because QTEST_MAIN has no place for the branch. The application object comes first,
// since the child builds widgets too, and qExec would reject --cover as an unknown option.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--cover")
        return coverChild(app.arguments());
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestWMeta test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "test_wMeta.moc"
