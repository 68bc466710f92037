/*
 * Drives a drop target, generated forms, two pages, a menu chooser and a search field through real
 * Qt events, and checks what they show or emit. A temporary folder filled once by initTestCase
 * serves the drag tests: their data rows hold bare names, which urlData turns into URLs and p
 * turns into expected paths. The files in it are empty, because only their names and kinds matter.
 * The theme and the working directory belong to the whole process, so the tests that change them
 * set them back at their end.
 */
#include <QtTest>
#include <QLabel>
#include <QMimeData>
#include <QStyle>
#include <QTemporaryDir>
#include <QToolButton>
#include <sys/stat.h>
#include <unistd.h>

#include "formtree.h"
#include "widgets/style.h"
#include "widgets/ui.h"

class TestUi : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    // Holds the cleaned path of tmp, set in initTestCase, so that expected strings compare equal
    // to the normalised paths that drag_files returns.
    QString dir;

    // Joins text without looking at the disk, so it can also name files that must not exist, such
    // as missing.jpg.
    QString p(const QString &name) const { return dir + "/" + name; }

    static void touch(const QString &path)
    {
        // Opening for writing creates the file, and the destructor closes it at zero bytes.
        QFile f(path);
        // On failure QVERIFY returns from this helper alone: the failure is recorded, but the
        // calling slot goes on.
        QVERIFY(f.open(QIODevice::WriteOnly));
    }

    // Drops reach the widget that took the drag's entry, so each drop starts with one.
    static bool drop(QWidget *target, const QMimeData *data)
    {
        // Both events keep a bare pointer to the data, so the caller has to keep it alive until
        // this function returns. sendEvent runs the handlers at once, which lets the result be
        // read from the drop event itself.
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(2, 2), Qt::CopyAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }

    QMimeData *urlData(const QStringList &specs) const
    {
        auto *data = new QMimeData;
        QList<QUrl> urls;
        // Taken by value because the placeholder is replaced in place.
        for (QString s : specs) {
            s.replace("%DIR%", dir);
            urls << (s.contains(':') ? QUrl(s) : QUrl::fromLocalFile(p(s)));
        }
        data->setUrls(urls);
        return data;
    }

private slots:
    // QtTest runs this slot once before the other tests, so each of them can count on the folder's
    // contents.
    void initTestCase()
    {
        registerIconBundle();
        QVERIFY(tmp.isValid());
        dir = QDir::cleanPath(tmp.path());
        // The names cover the extension edge cases: upper case, a trailing dot, no dot, a leading
        // dot, two leading dots and two extensions.
        for (const char *name : {"a.jpg", "b.txt", "c.jpg", "d.JPG", "name.", "README", ".profile",
                                 "archive.tar.gz", "..hidden"})
            touch(p(name));
        // A folder with a picture's extension shows that a match on the name is not enough.
        QVERIFY(QDir(dir).mkpath("folder.jpg"));
        QVERIFY(QDir(dir).mkpath("sub"));
        QVERIFY(QFile::link(p("a.jpg"), p("link.jpg")));
        // A symbolic link can be made to a target that does not exist, which gives a dangling
        // link.
        QVERIFY(QFile::link(p("missing.jpg"), p("broken.jpg")));
        QVERIFY(QFile::link(p("folder.jpg"), p("dirlink.jpg")));
        // mkfifo returns 0 on success. A named pipe exists and has a matching name but is not a
        // regular file.
        QCOMPARE(mkfifo(QFile::encodeName(p("fifo.jpg")).constData(), 0600), 0);
    }

    // The extension runs from the last dot of the last path component and keeps its case. Dots
    // that open the name don't count, so "..hidden" has none while ".config.json" gives ".json". A
    // dot in a folder name is ignored too. The function works on text, so these paths need not
    // exist.
    void fileExtension_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("ext");
        QTest::newRow("plain") << "/x/photo.jpg" << ".jpg";
        QTest::newRow("upper") << "/x/photo.JPG" << ".JPG";
        QTest::newRow("two dots") << "/x/archive.tar.gz" << ".gz";
        QTest::newRow("trailing dot") << "/x/name." << ".";
        QTest::newRow("none") << "/x/README" << "";
        QTest::newRow("leading dot") << "/x/.profile" << "";
        QTest::newRow("only dots before") << "/x/..hidden" << "";
        QTest::newRow("dot in folder") << "/x.y/README" << "";
        QTest::newRow("hidden with ext") << "/x/.config.json" << ".json";
    }
    void fileExtension()
    {
        QFETCH(QString, path);
        QFETCH(QString, ext);
        QCOMPARE(StackTool::fileExtension(path), ext);
    }

    // Each row gives the dragged specs, the accepted extensions and the names that should survive,
    // in order. An empty extension list lets every extension through but still leaves out folders,
    // pipes and missing files.
    void dragFiles_data()
    {
        QTest::addColumn<QStringList>("urls");
        QTest::addColumn<QStringList>("inExts");
        QTest::addColumn<QStringList>("expected");
        const QStringList jpg{".jpg"};
        const QStringList any;
        QTest::newRow("plain file") << QStringList{"a.jpg"} << jpg << QStringList{"a.jpg"};
        // The file's extension is compared in lower case, so d.JPG passes ".jpg". The survivors
        // keep the order in which they were dragged.
        QTest::newRow("filtered order") << QStringList{"folder.jpg", "d.JPG", "b.txt", "c.jpg"} << jpg
                                        << QStringList{"d.JPG", "c.jpg"};
        QTest::newRow("folder, any ext") << QStringList{"sub", "folder.jpg"} << any << QStringList{};
        // The link's own path comes back, not that of its target.
        QTest::newRow("link kept as link") << QStringList{"link.jpg"} << jpg << QStringList{"link.jpg"};
        QTest::newRow("broken link") << QStringList{"broken.jpg"} << jpg << QStringList{};
        QTest::newRow("link to folder") << QStringList{"dirlink.jpg"} << any << QStringList{};
        QTest::newRow("fifo") << QStringList{"fifo.jpg"} << any << QStringList{};
        QTest::newRow("missing") << QStringList{"missing.jpg"} << any << QStringList{};
        // List entries are compared as written: both files give ".jpg", which differs from ".JPG",
        // so neither passes.
        QTest::newRow("upper-case entry matches nothing") << QStringList{"d.JPG", "a.jpg"} << QStringList{".JPG"}
                                                          << QStringList{};
        QTest::newRow("entry without dot") << QStringList{"a.jpg"} << QStringList{"jpg"} << QStringList{};
        QTest::newRow("name with trailing dot") << QStringList{"name."} << QStringList{"."} << QStringList{"name."};
        QTest::newRow("no extension, empty list") << QStringList{"README", ".profile", "..hidden"} << any
                                                  << QStringList{"README", ".profile", "..hidden"};
        QTest::newRow("no extension, with list") << QStringList{"README", ".profile"} << jpg
                                                 << QStringList{};
        // Matching uses the last extension alone: the name gives ".gz", so the second entry lets
        // it in and ".tar.gz" plays no part.
        QTest::newRow("last dot") << QStringList{"archive.tar.gz"} << QStringList{".tar.gz", ".gz"}
                                  << QStringList{"archive.tar.gz"};
        QTest::newRow("duplicates kept") << QStringList{"a.jpg", "c.jpg", "a.jpg"} << jpg
                                         << QStringList{"a.jpg", "c.jpg", "a.jpg"};
        QTest::newRow("normalised") << QStringList{"file://%DIR%/sub/..//./a.jpg"} << jpg << QStringList{"a.jpg"};
        QTest::newRow("web address") << QStringList{"https://example.com/a.jpg", "c.jpg"} << any
                                     << QStringList{"c.jpg"};
        // A file URL that names another host does not stand for a local file, even though the same
        // path exists here.
        QTest::newRow("other host") << QStringList{"file://otherhost%DIR%/a.jpg"} << any << QStringList{};
    }
    void dragFiles()
    {
        QFETCH(QStringList, urls);
        QFETCH(QStringList, inExts);
        QFETCH(QStringList, expected);
        StackTool stack;
        stack.setInExts(inExts);
        QScopedPointer<QMimeData> data(urlData(urls));
        QStringList want;
        for (const QString &e : expected)
            want << p(e);
        // A list comparison also checks order and duplicates, which the rows above depend on.
        QCOMPARE(stack.drag_files(data.data()), want);
    }

    // A new StackTool has no extension filter and already takes drops, so no setup comes before
    // the first check.
    void dragFilesRelativeAndText()
    {
        StackTool stack;
        QCOMPARE(stack.inExts(), QStringList{});
        QVERIFY(stack.acceptDrops());
        const QString old = QDir::currentPath();
        // A relative URL is resolved against the working directory: from "sub", "../a.jpg" leads
        // to the a.jpg in the test folder.
        QVERIFY(QDir::setCurrent(p("sub")));
        QMimeData rel;
        rel.setUrls({QUrl::fromLocalFile("../a.jpg")});
        QCOMPARE(stack.drag_files(&rel), QStringList{p("a.jpg")});
        QDir::setCurrent(old);

        QMimeData text;
        // Plain text that happens to be a valid path is not a file list, and null data gives an
        // empty list as well.
        text.setText(p("a.jpg"));
        QCOMPARE(stack.drag_files(&text), QStringList{});
        QCOMPARE(stack.drag_files(nullptr), QStringList{});
    }

    void dragEvents()
    {
        StackTool stack;
        stack.setInExts({".jpg"});
        QSignalSpy spy(&stack, &StackTool::signalDrop);
        // One acceptable file is enough for the drag to be taken; the text file beside it is
        // filtered out of the result.
        QScopedPointer<QMimeData> good(urlData({"b.txt", "c.jpg"}));
        QScopedPointer<QMimeData> bad(urlData({"b.txt", "sub"}));

        QDragEnterEvent enterBad(QPoint(1, 1), Qt::CopyAction | Qt::MoveAction, bad.data(), Qt::LeftButton, {});
        QApplication::sendEvent(&stack, &enterBad);
        QVERIFY(!enterBad.isAccepted());
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction | Qt::MoveAction, good.data(), Qt::LeftButton, {});
        QApplication::sendEvent(&stack, &enter);
        QVERIFY(enter.isAccepted());

        QDragMoveEvent move(QPoint(2, 2), Qt::CopyAction | Qt::MoveAction, good.data(), Qt::LeftButton,
                            Qt::ShiftModifier);
        // The move event proposes a move, as Shift would. The target must answer with a copy, so
        // that the source is never told its files were moved away.
        move.setDropAction(Qt::MoveAction);
        QApplication::sendEvent(&stack, &move);
        QVERIFY(move.isAccepted());
        QCOMPARE(move.dropAction(), Qt::CopyAction);
        QDragMoveEvent moveBad(QPoint(2, 2), Qt::CopyAction, bad.data(), Qt::LeftButton, {});
        QApplication::sendEvent(&stack, &moveBad);
        QVERIFY(!moveBad.isAccepted());

        QDropEvent dropBad(QPointF(2, 2), Qt::CopyAction, bad.data(), Qt::LeftButton, {});
        QApplication::sendEvent(&stack, &dropBad);
        QVERIFY(!dropBad.isAccepted());
        // Running the event loop gives a queued emission its chance, so a count of 0 means that
        // none was scheduled.
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);

        // The paths arrive after the drop handler has returned.
        QVERIFY(drop(&stack, good.data()));
        QCOMPARE(spy.count(), 0);
        QTRY_COMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toStringList(), QStringList{p("c.jpg")});
        // A second pass through the loop would show a duplicate emission that QTRY_COMPARE, which
        // stops at the first match, could miss.
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 1);
    }

    // Deletes the stack while its delayed signal is still pending. Nothing is compared after the
    // delete: the test passes if the event loop gets through without a crash.
    void dropThenDestroy()
    {
        auto *stack = new StackTool;
        QSignalSpy spy(stack, &StackTool::signalDrop);
        QScopedPointer<QMimeData> good(urlData({"a.jpg"}));
        QVERIFY(drop(stack, good.data()));
        delete stack;
        QCoreApplication::processEvents();   // the pending emission must not run on a dead stack
    }

    void formPageStart()
    {
        QWidget w;
        Ui_pageStart form;
        form.setupUi(&w);
        QCOMPARE(w.objectName(), QString("pageStart"));
        QCOMPARE(w.size(), QSize(657, 461));
        QCOMPARE(w.windowTitle(), QString("Form"));
        // The false argument leaves spacing and margins out of the description; formSwitchWinMenu
        // uses the default and gets them as "(30;m,m,m,m)".
        QCOMPARE(describeLayout(w.layout(), false),
                 QString("QVBoxLayout#verticalLayout[spacer 20x150 Minimum/Fixed, "
                         "QHBoxLayout#horizontalLayout_2[spacer 40x20 Expanding/Minimum, btnAdd, "
                         "spacer 40x20 Expanding/Minimum], labDrop, spacer 20x229 Minimum/Expanding]"));
        QCOMPARE(form.btnAdd->text(), QString("..."));
        QCOMPARE(form.labDrop->text(), QString("Drop file(s) here"));
        QCOMPARE(form.labDrop->alignment(), Qt::AlignCenter);

        QWidget named;
        // setupUi names the widget only when it has no name yet, so "mine" stays while the
        // children still get their names.
        named.setObjectName("mine");
        Ui_pageStart again;
        again.setupUi(&named);
        QCOMPARE(named.objectName(), QString("mine"));
        QCOMPARE(again.btnAdd->objectName(), QString("btnAdd"));
    }

    void formPageEmpty()
    {
        QWidget w;
        Ui_pageEmpty form;
        form.setupUi(&w);
        QCOMPARE(w.objectName(), QString("pageEmpty"));
        QCOMPARE(w.size(), QSize(400, 300));
        QCOMPARE(describeLayout(w.layout(), false),
                 QString("QVBoxLayout#verticalLayout[spacer 20x50 Minimum/Fixed, labEmpty, "
                         "spacer 20x186 Minimum/Expanding]"));
        QCOMPARE(form.labEmpty->text(), QString("Found nothing"));
        // The bare form aligns left; the PageEmpty class centres the label, which the pages test
        // checks.
        QCOMPARE(form.labEmpty->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
    }

    void formSwitchWinMenu()
    {
        QWidget w;
        Ui_wSwitchWinMenu form;
        form.setupUi(&w);
        QCOMPARE(w.objectName(), QString("wSwitchWinMenu"));
        QCOMPARE(w.size(), QSize(463, 387));
        // The outer margins come from the style and differ between platforms, so the measured
        // value is put into the expected text in place of a fixed number.
        const int m = w.layout()->contentsMargins().left();
        QCOMPARE(m, w.style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &w));
        QCOMPARE(describeLayout(w.layout()),
                 QString("QHBoxLayout#horizontalLayout(30;%1,%1,%1,%1)[spacer 132x20 Expanding/Minimum, "
                         "QVBoxLayout#verticalLayout(20;0,0,0,0)[spacer 20x40 Minimum/Expanding, labTxtClassic, "
                         "labClassic, spacer 20x40 Minimum/Expanding], "
                         "QVBoxLayout#verticalLayout_2(20;0,0,0,0)[spacer 20x40 Minimum/Expanding, labTxtModern, "
                         "labModern, spacer 20x40 Minimum/Expanding], spacer 131x20 Expanding/Minimum]").arg(m));
        QCOMPARE(form.labClassic->text(), QString("image 1"));
        QCOMPARE(form.labModern->text(), QString("image 2"));
        QCOMPARE(form.labTxtClassic->alignment(), Qt::AlignCenter);
    }

    void pages()
    {
        // Sets a known theme first, so the later comparison of light and dark sheets does not
        // depend on which test ran before.
        Theme::setTheme(Theme::light);
        PageStart start;
        QCOMPARE(start.labDrop->text(), QString("Drop file(s) here"));
        QCOMPARE(start.btnAdd->toolTip(), QString("Add file(s)"));
        QCOMPARE(start.btnAdd->iconSize(), QSize(48, 48));
        QCOMPARE(start.btnAdd->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(start.labDrop->styleSheet(), StyleSheet::labelLarge());
        QCOMPARE(start.btnAdd->styleSheet(), StyleSheet::toolbutton());

        PageEmpty empty;
        QCOMPARE(empty.labEmpty->text(), QString("Found nothing"));
        QCOMPARE(empty.labEmpty->alignment(), Qt::AlignCenter);
        QVERIFY(empty.labEmpty->openExternalLinks());

        const QString lightSheet = StyleSheet::labelLarge();
        Theme::setTheme(Theme::dark);
        QVERIFY(StyleSheet::labelLarge() != lightSheet);
        QCOMPARE(empty.labEmpty->styleSheet(), lightSheet);   // until restyled
        // The light icon has to be rendered before setUI replaces it, or there would be nothing to
        // compare the dark one with.
        const QImage lightAdd = start.btnAdd->icon().pixmap(48).toImage();
        start.setUI();
        empty.setUI();
        const QImage darkAdd = start.btnAdd->icon().pixmap(48).toImage();
        QVERIFY(!darkAdd.isNull());
        QVERIFY(darkAdd != lightAdd);
        // Differing from the light icon is not enough: the button must show what Icons::add()
        // gives under the present theme.
        QCOMPARE(darkAdd, QIcon(Icons::add()).pixmap(48).toImage());
        QCOMPARE(start.labDrop->styleSheet(), StyleSheet::labelLarge());
        QCOMPARE(empty.labEmpty->styleSheet(), StyleSheet::labelLarge());
        Theme::setTheme(Theme::light);
    }

    void switchWinMenu()
    {
        WSwitchWinMenu w;
        QCOMPARE(w.labClassic->size(), QSize(200, 300));
        // Equal minimum and maximum sizes mean that a layout cannot stretch the picture area.
        QCOMPARE(w.labModern->minimumSize(), QSize(200, 300));
        QCOMPARE(w.labModern->maximumSize(), QSize(200, 300));
        QVERIFY(w.labClassic->styleSheet().contains("border-image: url(:menuClassic.png);"));
        QVERIFY(w.labModern->styleSheet().contains("border-image: url(:menuModern.png);"));
        QCOMPARE(w.labTxtClassic->text(), QString("Classic Menu"));
        QCOMPARE(w.labTxtModern->text(), QString("Modern Menu"));
        QCOMPARE(w.labClassic->text(), QString("image 1"));
        Theme::setTheme(Theme::dark);
        // Restyling must bring in the dark sheet without losing the picture's address from the
        // label's style.
        w.setUI();
        QCOMPARE(w.labTxtModern->styleSheet(), StyleSheet::label());
        QVERIFY(w.labModern->styleSheet().contains("menuModern.png"));
        Theme::setTheme(Theme::light);
    }

    void searchField()
    {
        TxtSearch field;
        field.slotClear("x");          // no buttons yet: nothing happens
        field.setMinimumHeight(30);
        field.resize(200, 30);
        // Text set before initUI must not reveal the clear button, since the button reacts to
        // changes made after it exists.
        field.setText("held");
        field.initUI("Search");
        QCOMPARE(field.size_search, 20);
        QCOMPARE(field.size_clear, 20);
        QVERIFY(field.btnClear->isHidden());   // hidden until the text changes
        // The sheet has gaps for the two button widths, here 20 and 20 for a field 30 pixels high.
        QCOMPARE(field.styleSheet(), fillGaps(StyleSheet::editSearch(), {"20", "20"}));
        QCOMPARE(field.btnSearch->iconSize(), QSize(16, 16));
        QCOMPARE(field.btnSearch->cursor().shape(), Qt::ArrowCursor);

        QSignalSpy changed(&field, &QLineEdit::textChanged);
        field.clear();
        QVERIFY(field.btnClear->isHidden());
        QTest::keyClick(&field, Qt::Key_A);
        QVERIFY(!field.btnClear->isHidden());
        QTest::keyClick(&field, Qt::Key_Backspace);
        QVERIFY(field.btnClear->isHidden());

        field.setText("abc");
        QVERIFY(!field.btnClear->isHidden());
        // Empties the spy so that the click's own change is counted alone: clearing must emit
        // once, with an empty text.
        changed.clear();
        QTest::mouseClick(field.btnClear, Qt::LeftButton);
        QCOMPARE(field.text(), QString());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toString(), QString());
        QVERIFY(field.btnClear->isHidden());

        // Doubling the height leaves size_search at 20, so a later setUI does not make the buttons
        // grow with the field.
        field.resize(200, 60);
        field.setUI();
        QCOMPARE(field.size_search, 20);
    }

    // Compares rendered pictures, as the hint is painted and is not part of text(). Emptying
    // inactive_text must change the picture, and typing then deleting must bring back exactly the
    // first one.
    void searchHintPainted()
    {
        TxtSearch field;
        field.resize(200, 30);
        field.initUI("Search");
        const QImage withHint = field.grab().toImage();
        field.inactive_text.clear();
        const QImage without = field.grab().toImage();
        QVERIFY(withHint != without);
        field.inactive_text = "Search";
        field.setText("x");
        field.setText("");
        QCOMPARE(field.grab().toImage(), withHint);
    }
};

// Supplies main with a QApplication, which widgets need. The moc include after it is required
// because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(TestUi)
#include "test_ui.moc"
