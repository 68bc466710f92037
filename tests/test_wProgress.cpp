/*
 * Tests the progress dialog WProgress, which is driven through updateValue with a path and a
 * percentage. The path becomes the window title and the percentage moves the bar; a report of 100
 * or more closes the dialog and sets the bar back to 0, ready for another batch. The tests check
 * single reports, a batch delivered by timers and the Escape key.
 */
#include <QtTest>
#include <QProgressBar>

#include "formtree.h"
#include "widgets/style.h"
#include "widgets/wProgress.h"

class TestWProgress : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { registerIconBundle(); }

    // The form alone, before WProgress sets its own size and title. 16777215 is Qt's value for no
    // maximum, so the bar is fixed at 15 in height and free in width.
    void form()
    {
        QDialog d;
        Ui_wProgress form;
        form.setupUi(&d);
        QCOMPARE(d.objectName(), QString("wProgress"));
        QCOMPARE(d.size(), QSize(527, 83));
        QCOMPARE(d.windowTitle(), QString("Dialog"));
        QCOMPARE(describeLayout(d.layout()), QString("QVBoxLayout#verticalLayout(0;30,15,30,15)[progressBar]"));
        QCOMPARE(form.progressBar->minimumSize(), QSize(0, 15));
        QCOMPARE(form.progressBar->maximumSize(), QSize(16777215, 15));
        QCOMPARE(form.progressBar->value(), 0);
        QVERIFY(!form.progressBar->isTextVisible());
        QCOMPARE(form.progressBar->maximum(), 100);
    }

    void fresh()
    {
        WProgress dlg;
        QCOMPARE(dlg.size(), QSize(600, 90));
        QCOMPARE(dlg.windowTitle(), QString("Add file(s)"));
        QCOMPARE(dlg.styleSheet(), fillGaps(StyleSheet::widget(), {"#wProgress"}));
        QCOMPARE(dlg.progressBar->styleSheet(), StyleSheet::progressbar());
        QVERIFY(!dlg.isModal());
    }

    // The percentage is cut off, not rounded: 99.99 shows 99 and leaves the dialog open. A
    // negative value leaves the bar at 0 and does not close.
    void closing_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<bool>("open");
        QTest::addColumn<int>("bar");
        QTest::newRow("third") << 100.0 / 3 << true << 33;
        QTest::newRow("almost") << 99.99 << true << 99;
        QTest::newRow("complete") << 100.0 << false << 0;
        QTest::newRow("beyond") << 150.0 << false << 0;
        QTest::newRow("negative") << -5.0 << true << 0;
    }
    void closing()
    {
        QFETCH(double, progress);
        QFETCH(bool, open);
        QFETCH(int, bar);
        WProgress dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        dlg.updateValue("/in/file one.jpg", progress);
        QCOMPARE(dlg.isVisible(), open);
        QCOMPARE(dlg.progressBar->value(), bar);
        QCOMPARE(dlg.windowTitle(), QString("/in/file one.jpg"));
    }

    void batchEndsWait()
    {
        WProgress dlg;
        const QStringList files{"/a", "/b", "/c"};
        for (int i = 0; i < files.size(); ++i)
            QTimer::singleShot(10 * (i + 1), &dlg, [&dlg, &files, i] {
                // Multiplying before dividing makes the last report exactly 3 * 100.0 / 3 = 100,
                // the value that closes the dialog.
                dlg.updateValue(files[i], (i + 1) * 100.0 / files.size());
            });
        // The timers fire only once wait runs the event loop, so the spy is in place before the
        // first report.
        QSignalSpy finished(&dlg, &QDialog::finished);
        dlg.show();
        QVERIFY(finished.wait(5000));
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.windowTitle(), QString("/c"));
        QCOMPARE(dlg.progressBar->value(), 0);
        // Reused for the next batch: the title stays until its first report.
        dlg.show();
        QCOMPARE(dlg.windowTitle(), QString("/c"));
        dlg.updateValue("/d", 50);
        QCOMPARE(dlg.progressBar->value(), 50);
        dlg.close();
    }

    // A plain QDialog rejects and hides on Escape. Here the key must do nothing, and a complete
    // report must still close the dialog afterwards.
    void escapeIgnored()
    {
        WProgress dlg;
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QSignalSpy rejected(&dlg, &QDialog::rejected);
        QTest::keyClick(&dlg, Qt::Key_Escape);
        QVERIFY(dlg.isVisible());
        QCOMPARE(rejected.count(), 0);
        dlg.updateValue("/x", 100);
        QVERIFY(!dlg.isVisible());
    }
};

QTEST_MAIN(TestWProgress)
#include "test_wProgress.moc"
