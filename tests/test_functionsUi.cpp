/*
 * Exercises the file and directory pickers, layout clearing, text measurement and time conversion
 * without opening a native dialog. The picker tests install a lambda as the chooser, call the
 * picker, then check both the arguments the lambda captured and the value returned. That chooser
 * is shared state outside the test object, so it is reset after each test.
 */
#include "widgets/functionsUi.h"

#include <QtTest>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

class TestFunctionsUi : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this slot after every test function and data row. The installed lambdas capture
    // locals by reference, so one left in place would refer to dead variables.
    void cleanup()
    {
        setFileChooser({});
        setDirChooser({});
    }

    void fileDialog()
    {
        QWidget parent;
        QString gotTitle, gotDir, gotFilter;
        QWidget *gotParent = nullptr;
        QStringList answer{"/a/x.mp4", "/a/y.mp4"};
        setFileChooser([&](QWidget *p, const QString &title, const QString &dir, const QString &filter) {
            gotParent = p;
            gotTitle = title;
            gotDir = dir;
            gotFilter = filter;
            return answer;
        });
        QCOMPARE(selDlgFiles("/a", {".mp4", ".docx"}, &parent), answer);
        QCOMPARE(gotParent, &parent);
        QCOMPARE(gotTitle, QStringLiteral("Select file(s)"));
        QCOMPARE(gotDir, QStringLiteral("/a"));
        // The first entry joins all the patterns; each extension then gets its own entry, labelled
        // in upper case without the dot.
        QCOMPARE(gotFilter, QStringLiteral("All files(*.mp4 *.docx);;MP4 files(*.mp4);;DOCX files(*.docx)"));
        // The lambda holds answer by reference, so clearing it changes what the installed chooser
        // returns next.
        answer.clear(); // cancelled
        QVERIFY(selDlgFiles("/a", {}).isEmpty());
    }

    void dirDialog_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("result");
        QTest::newRow("cancel") << "" << "";
        QTest::newRow("plain") << "/home/me/out" << "/home/me/out";
        QTest::newRow("trailing slash") << "/home/me/out/" << "/home/me/out";
        // The double slash collapses, "." drops out and "x/.." cancels itself, leaving
        // /home/me/out.
        QTest::newRow("messy") << "/home//me/./x/../out" << "/home/me/out";
    }
    void dirDialog()
    {
        QFETCH(QString, answer);
        QFETCH(QString, result);
        QString gotTitle;
        setDirChooser([&](QWidget *, const QString &title, const QString &) {
            gotTitle = title;
            return answer;
        });
        QCOMPARE(selDlgDir("/home"), result);
        QCOMPARE(gotTitle, QStringLiteral("Select directory"));
    }

    void clearLayoutRemovesEverything()
    {
        QWidget host;
        auto *lay = new QVBoxLayout(&host);
        QPointer<QLabel> label = new QLabel("x");
        lay->addWidget(label);
        auto *row = new QHBoxLayout;
        QPointer<QHBoxLayout> rowPtr = row;
        QPointer<QPushButton> b1 = new QPushButton("1"), b2 = new QPushButton("2");
        row->addWidget(b1);
        row->addWidget(b2);
        lay->addLayout(row);
        lay->addStretch();
        host.show();

        clearLayout(lay);
        QCOMPARE(lay->count(), 0);
        // Items must be detached at once yet still be alive, since deletion is deferred.
        QVERIFY(label && !label->parent());
        QVERIFY(b1 && !b1->parent() && b2 && !b2->parent());
        QVERIFY(rowPtr && !rowPtr->parent());
        // No event loop is running here, so the pending deletions are delivered by hand; each
        // QPointer then turns null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!label && !b1 && !b2 && !rowPtr);
        // The layout stays usable.
        lay->addWidget(new QLabel("again"));
        QCOMPARE(lay->count(), 1);
        clearLayout(nullptr);
        QVBoxLayout empty;
        clearLayout(&empty);
    }

    void textMetrics()
    {
        QPushButton empty;
        const QSize s = FONTMCS(&empty);
        QCOMPARE(s.width(), 0);
        QCOMPARE(s.height(), QFontMetrics(empty.font()).height());
        QLabel label("Open folder");
        QCOMPARE(FONTMCS(&label).width(), QFontMetrics(label.font()).horizontalAdvance("Open folder"));
    }

    void timeEdit()
    {
        // The 900 ms must be dropped, not rounded up to 6 seconds.
        QTimeEdit edit(QTime(1, 2, 5, 900));
        QCOMPARE(timeEdit2hms(&edit), (Hms{1, 2, 5}));
    }
};

QTEST_MAIN(TestFunctionsUi)
#include "test_functionsUi.moc"
