/*
 * Checks the status bar in two steps: the bare form as setupUi() leaves it, then WStatusArea,
 * which changes texts, sizes and styles on top of it. The tests drive a bar through slotSetPage,
 * slotSetProgress and slotSetOutPaths and read its widgets directly. Order matters: a page change
 * resets the progress and the output paths, so paths belong after the page they go with. No bar is
 * shown on screen, and clicks on the result button go to a recorder. Theme is shared by all bars,
 * and setUI() brings an existing bar up to date with it.
 */
#include <QtTest>
#include <QLabel>
#include <QMovie>
#include <QProgressBar>
#include <QStackedWidget>
#include <QToolButton>

#include "formtree.h"
#include "widgets/style.h"
#include "widgets/wStatusArea.h"

using Page = WStatusArea::StatusPage;

class TestWStatusArea : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerIconBundle(); }

    // Uses a plain QWidget, so the values are the form's defaults: 24 in the progress bar and
    // "Task is processing..." here become 0 and "Task is running..." in fresh().
    void form()
    {
        QWidget w;
        Ui_wStatusArea form;
        form.setupUi(&w);
        QCOMPARE(w.objectName(), QString("wStatusArea"));
        QCOMPARE(w.size(), QSize(510, 68));
        QCOMPARE(w.windowTitle(), QString("Form"));
        QCOMPARE(describeLayout(w.layout()),
                 QString("QHBoxLayout#horizontalLayout(30;0,0,0,0)[btnAdd, stackStatus, btnClear]"));
        QCOMPARE(form.stackStatus->count(), 4);
        QCOMPARE(form.stackStatus->widget(0), form.pageCommon);
        QCOMPARE(form.stackStatus->widget(1), form.pageIconText);
        QCOMPARE(form.stackStatus->widget(2), form.pageAnimation);
        QCOMPARE(form.stackStatus->widget(3), form.pageProgress);
        QCOMPARE(form.stackStatus->currentIndex(), 0);
        QVERIFY(!form.pageCommon->layout());
        QCOMPARE(describeLayout(form.pageIconText->layout()), QString("QHBoxLayout#horizontalLayout_3(0;0,0,0,0)[btnResult]"));
        QCOMPARE(describeLayout(form.pageAnimation->layout()),
                 QString("QHBoxLayout#horizontalLayout_2(5;0,0,0,0)[spacer 40x20 Expanding/Minimum, labGif, "
                         "labTask, spacer 296x20 Expanding/Minimum]"));
        QCOMPARE(describeLayout(form.pageProgress->layout()), QString("QHBoxLayout#horizontalLayout_4(0;0,0,0,0)[barTask]"));
        QCOMPARE(form.btnAdd->text(), QString("Add"));
        QCOMPARE(form.btnClear->text(), QString("Clear"));
        QCOMPARE(form.btnResult->text(), QString("iconText"));
        QCOMPARE(form.labGif->text(), QString("gif"));
        QCOMPARE(form.labTask->text(), QString("Task is processing..."));
        QCOMPARE(form.barTask->value(), 24);
        QCOMPARE(form.btnAdd->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
        QCOMPARE(form.btnClear->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    }

    void fresh()
    {
        WStatusArea bar;
        QCOMPARE(bar.maximumHeight(), 50);
        QCOMPARE(bar.stackStatus->currentWidget(), bar.pageCommon);
        QCOMPARE(bar.btnAdd->text(), QString("Add"));
        QCOMPARE(bar.btnAdd->toolTip(), QString("Add file(s)"));
        QCOMPARE(bar.btnClear->text(), QString("Clear"));
        QCOMPARE(bar.btnClear->toolTip(), QString("Clear all"));
        QCOMPARE(bar.btnAdd->iconSize(), QSize(24, 24));
        // isHidden() tells whether a widget was hidden explicitly. isVisible() would be false for
        // every child here, because the bar itself is never shown.
        QVERIFY(!bar.btnAdd->isHidden());
        QVERIFY(!bar.btnClear->isHidden());
        QCOMPARE(bar.labTask->text(), QString("Task is running..."));
        QCOMPARE(bar.labGif->movie(), bar.movie);
        QCOMPARE(bar.movie->fileName(), Icons::process());
        QCOMPARE(bar.movie->scaledSize(), QSize(24, 24));
        QCOMPARE(bar.barTask->value(), 0);
        QVERIFY(!bar.barTask->isTextVisible());
        QVERIFY(bar.outPaths.isEmpty());
        QVERIFY(!bar.curTpStatus);
        // This attribute tells whether the button has a cursor of its own; cursor() would also
        // answer with an inherited one.
        QVERIFY(!bar.btnResult->testAttribute(Qt::WA_SetCursor));
        QVERIFY(bar.btnResult->styleSheet().isEmpty());
        QCOMPARE(bar.btnAdd->styleSheet(), StyleSheet::toolbutton());
        QCOMPARE(bar.barTask->styleSheet(), StyleSheet::progressbar());
    }

    void pages_data()
    {
        QTest::addColumn<Page>("page");
        QTest::addColumn<QString>("widget");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("resultSheet");
        QTest::newRow("common") << Page::Common << "pageCommon" << "" << "";
        QTest::newRow("animate") << Page::Animate << "pageAnimation" << "" << "";
        QTest::newRow("progress") << Page::Progress << "pageProgress" << "" << "";
        QTest::newRow("success") << Page::Success << "pageIconText" << "Task accomplished"
                                 << StyleSheet::toolbuttonIconLink();
        QTest::newRow("fail") << Page::Fail << "pageIconText" << "Task fail" << StyleSheet::toolbuttonIconWarning();
        // 42 matches no page, so the bar stays on the Progress page set beforehand, yet progress
        // and paths are still reset.
        QTest::newRow("not a page") << static_cast<Page>(42) << "pageProgress" << "" << "";
    }
    void pages()
    {
        QFETCH(Page, page);
        QFETCH(QString, widget);
        QFETCH(QString, result);
        QFETCH(QString, resultSheet);
        WStatusArea bar;
        // Leaves traces first, 80 in the progress bar and one output path, so the resets by the
        // next page change can be seen.
        bar.slotSetPage(Page::Progress);
        bar.slotSetProgress(80);
        bar.slotSetOutPaths({"/x/out"});
        bar.slotSetPage(page);
        QCOMPARE(bar.stackStatus->currentWidget()->objectName(), widget);
        QCOMPARE(bar.barTask->value(), 0);
        QVERIFY(bar.outPaths.isEmpty());
        // A result text marks the rows of the two result pages; on the others the status stays
        // empty, and the button keeps the form's text.
        if (!result.isEmpty()) {
            QCOMPARE(bar.btnResult->text(), result);
            QCOMPARE(bar.btnResult->styleSheet(), resultSheet);
            QCOMPARE(*bar.curTpStatus, page);
        } else {
            QVERIFY(!bar.curTpStatus);
            QCOMPARE(bar.btnResult->text(), QString("iconText"));
        }
    }

    void progress_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<int>("shown");
        QTest::newRow("whole") << 40.0 << 40;
        QTest::newRow("truncated") << 57.9 << 57;
        QTest::newRow("full") << 100.0 << 100;
        // The range test applies to the truncated number: 100.5 becomes 100 and is accepted, as
        // -0.5 becomes 0 further down.
        QTest::newRow("just over full") << 100.5 << 100;
        QTest::newRow("zero") << 0.0 << 0;
        QTest::newRow("small negative truncates to 0") << -0.5 << 0;
        // 33 is the value set beforehand, so it stands for a rejected call.
        QTest::newRow("above") << 150.0 << 33;
        QTest::newRow("below") << -1.0 << 33;
        // Far outside int, where the conversion is undefined in C++, so such a value has to be
        // turned away before it is converted.
        QTest::newRow("huge") << 1e300 << 33;
        // Every ordered comparison with NaN is false, so a test of the form value < 0 || value >
        // 100 would let it through.
        QTest::newRow("nan") << std::nan("") << 33;
        QTest::newRow("infinite") << -std::numeric_limits<double>::infinity() << 33;
    }
    void progress()
    {
        QFETCH(double, value);
        QFETCH(int, shown);
        WStatusArea bar;
        bar.slotSetPage(Page::Animate);
        bar.slotSetProgress(33);
        bar.slotSetProgress(value);
        QCOMPARE(bar.barTask->value(), shown);
        QCOMPARE(bar.stackStatus->currentWidget(), bar.pageAnimation);   // progress never changes the page
    }

    void resultButton()
    {
        WStatusArea bar;
        QList<QStringList> opened;
        bar.pathOpener = [&opened](const QStringList &paths) { opened << paths; };

        bar.slotSetPage(Page::Fail);
        // QIcon has no equality operator, so the icons are compared as rendered images.
        QCOMPARE(bar.btnResult->icon().pixmap(24).toImage(), QIcon(Icons::fail()).pixmap(24).toImage());
        QTest::mouseClick(bar.btnResult, Qt::LeftButton);
        QVERIFY(opened.isEmpty());
        QVERIFY(!bar.btnResult->testAttribute(Qt::WA_SetCursor));

        bar.slotSetPage(Page::Success);
        // Must follow slotSetPage, which empties the paths; the other way round the click would
        // have nothing to open.
        bar.slotSetOutPaths({"/out/a", "/out/b"});
        QCOMPARE(bar.btnResult->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(bar.btnResult, Qt::LeftButton);
        QCOMPARE(opened, (QList<QStringList>{{"/out/a", "/out/b"}}));

        // A later run without output opens nothing, not the earlier output.
        bar.slotSetPage(Page::Animate);
        bar.slotSetPage(Page::Success);
        QTest::mouseClick(bar.btnResult, Qt::LeftButton);
        // Still the one call from before: an empty path list never reaches the opener, although
        // the hand cursor stays.
        QCOMPARE(opened.size(), 1);
        QCOMPARE(bar.btnResult->cursor().shape(), Qt::PointingHandCursor);
    }

    void themeAndButtons()
    {
        Theme::setTheme(Theme::light);
        WStatusArea bar;
        bar.slotSetPage(Page::Success);
        const QImage lightMark = bar.btnResult->icon().pixmap(24).toImage();
        QVERIFY(!lightMark.isNull());
        // Another page is in front while the theme changes, so setUI() has to renew the mark on
        // the hidden page as well.
        bar.slotSetPage(Page::Common);
        Theme::setTheme(Theme::dark);
        bar.setUI();
        const QImage darkMark = bar.btnResult->icon().pixmap(24).toImage();
        QCOMPARE(darkMark, QIcon(Icons::taskSuccess()).pixmap(24).toImage());
        QVERIFY(darkMark != lightMark);
        QCOMPARE(bar.btnAdd->icon().pixmap(24).toImage(), QIcon(Icons::add()).pixmap(24).toImage());
        QCOMPARE(bar.btnResult->styleSheet(), StyleSheet::toolbuttonIconLink());
        QCOMPARE(bar.labTask->styleSheet(), StyleSheet::label());
        QCOMPARE(bar.btnResult->text(), QString("Task accomplished"));
        Theme::setTheme(Theme::light);

        bar.setButtonVisible(WStatusArea::ButtonVisible::Hide);
        QVERIFY(bar.btnAdd->isHidden());
        QVERIFY(bar.btnClear->isHidden());
        // 7 is no ButtonVisible value and changes nothing: btnAdd stays hidden.
        bar.setButtonVisible(static_cast<WStatusArea::ButtonVisible>(7));
        QVERIFY(bar.btnAdd->isHidden());
        bar.setButtonVisible();
        QVERIFY(!bar.btnAdd->isHidden());
        QVERIFY(!bar.btnClear->isHidden());
    }
};

QTEST_MAIN(TestWStatusArea)
#include "test_wStatusArea.moc"
