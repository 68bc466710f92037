// The time-range editor: its rows, the pieces it reads, adding and removing rows, locking and
// restyling.
#include "widgets/style.h"
#include "widgets/timeRange.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>

using Pieces = QList<TimeRange::Piece>;
using Times = QList<QPair<QTime, QTime>>;

namespace {

// The editor hosted in a column layout of a widget, as a page's option column holds it.
struct Host
{
    // Members are built in the order they are declared, so the widget exists before the layout is
    // set on it, and the layout before the editor takes it. Destruction runs the other way: the
    // editor goes before the widget that owns the layout.
    QWidget widget;
    QVBoxLayout *lay = new QVBoxLayout(&widget);
    TimeRange editor{lay};
};

// Sets the rows' times (adding rows as needed).
void setTimes(TimeRange &editor, const Times &times)
{
    // This loop adds rows but removes none, so an editor with more rows than times keeps its
    // surplus rows as they were. A new editor has one row, so a list of three times adds two.
    while (editor.ranges.size() < times.size())
        editor.addRange();
    for (qsizetype i = 0; i < times.size(); ++i) {
        editor.ranges[i].second.timeFrom->setTime(times[i].first);
        editor.ranges[i].second.timeTo->setTime(times[i].second);
    }
}

void flushDeletes()
{
    // No event loop runs while a test function executes, so objects given to deleteLater() stay
    // alive. Sending the DeferredDelete events by hand destroys them here; the null receiver means
    // all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QImage iconImage(const QIcon &icon)
{
    // QIcon has no equality operator, so icons are compared by the pixels they draw at 18 x 18,
    // the icon size of the add button.
    return icon.pixmap(QSize(18, 18)).toImage();
}

} // namespace

// A label of a class of its own: left alone by the row styling.
class LabelKind : public QLabel
{
    Q_OBJECT
};

class TestTimeRange : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        registerIconBundle();
        // A fixed theme makes the style sheets and icons compared below predictable. themeChange
        // switches to dark and ends on light again for the tests after it.
        Theme::setTheme(Theme::light);
    }

    void newEditor()
    {
        Host h;
        TimeRange &e = h.editor;
        // A piece holds the start second and the length in seconds as strings, not the start and
        // the end. Both times are midnight in a new row, hence "0" and "0".
        QCOMPARE(e.getRanges(), (Pieces{{"0", "0"}}));
        QCOMPARE(h.lay->count(), 2); // the add row, then the first range row
        QCOMPARE(e.btnAdd->toolTip(), QStringLiteral("Add new time range"));
        QCOMPARE(e.btnAdd->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(e.btnAdd->iconSize(), QSize(18, 18));
        QVERIFY(e.btnAdd->isEnabled());
        QCOMPARE(h.lay->itemAt(0)->layout()->indexOf(e.btnAdd), 1); // right of its spacer

        // Each entry of ranges pairs a row's delete button with the row's widgets. The binding
        // refers into the list itself, so it must not be used after rows are added or removed.
        const auto &[btnDel, row] = e.ranges.first();
        QCOMPARE(btnDel->toolTip(), QStringLiteral("Remove this range"));
        QCOMPARE(h.lay->itemAt(1)->layout(), row.layRange);
        QCOMPARE(row.layRange->spacing(), 6);
        QCOMPARE(row.layRange->contentsMargins(), QMargins(0, 0, 0, 0));
        QStringList texts;
        for (int i = 0; i < row.layRange->count(); ++i)
            if (auto *label = qobject_cast<QLabel *>(row.layRange->itemAt(i)->widget()))
                texts << label->text();
        QCOMPARE(texts, (QStringList{"From", "To"}));
        for (QTimeEdit *edit : {row.timeFrom, row.timeTo}) {
            QCOMPARE(edit->displayFormat(), QStringLiteral("HH:mm:ss"));
            QCOMPARE(edit->size(), QSize(90, 25));
            QCOMPARE(edit->time(), QTime(0, 0));
            QCOMPARE(edit->maximumTime(), QTime(23, 59, 59, 999));
            QVERIFY(!edit->isReadOnly());
            QCOMPARE(edit->styleSheet(), StyleSheet::timeEdit());
        }
        QCOMPARE(btnDel->parentWidget(), &h.widget);
        QCOMPARE(e.btnsRange->buttons(), (QList<QAbstractButton *>{btnDel}));
    }

    // The pieces the rows give, unchecked, in row order.
    void pieces_data()
    {
        QTest::addColumn<Times>("times");
        QTest::addColumn<Pieces>("pieces");
        // 00:01:30 is second 90 and 00:02:00 is second 120, so the piece starts at 90 and lasts
        // 120 - 90 = 30.
        QTest::newRow("ninety to two minutes") << Times{{QTime(0, 1, 30), QTime(0, 2)}} << Pieces{{"90", "30"}};
        QTest::newRow("ten minutes on") << Times{{QTime(0, 10), QTime(0, 12, 30)}} << Pieces{{"600", "150"}};
        // A row whose end lies before its start is neither swapped nor clamped: 90 - 120 gives the
        // length "-30", which the caller of getRanges() has to deal with.
        QTest::newRow("backwards") << Times{{QTime(0, 2), QTime(0, 1, 30)}} << Pieces{{"120", "-30"}};
        QTest::newRow("equal times") << Times{{QTime(1, 0), QTime(1, 0)}} << Pieces{{"3600", "0"}};
        // 23 * 3600 + 59 * 60 + 59 = 86399, the longest piece that whole seconds within one day
        // allow.
        QTest::newRow("largest") << Times{{QTime(0, 0), QTime(23, 59, 59)}} << Pieces{{"0", "86399"}};
        // Rows are not sorted by time, and two equal rows give two equal pieces.
        QTest::newRow("rows out of time order")
                << Times{{QTime(0, 5), QTime(0, 6)}, {QTime(0, 1), QTime(0, 2)}, {QTime(0, 1), QTime(0, 2)}}
                << Pieces{{"300", "60"}, {"60", "60"}, {"60", "60"}};
        QTest::newRow("overlapping") << Times{{QTime(0, 0), QTime(0, 1)}, {QTime(0, 0, 30), QTime(0, 1, 30)}}
                                     << Pieces{{"0", "60"}, {"30", "60"}};
    }
    void pieces()
    {
        QFETCH(Times, times);
        QFETCH(Pieces, pieces);
        Host h;
        setTimes(h.editor, times);
        QCOMPARE(h.editor.getRanges(), pieces);
    }

    void addAndRemove()
    {
        Host h;
        TimeRange &e = h.editor;
        e.btnAdd->click();
        e.btnAdd->click();
        QCOMPARE(e.ranges.size(), 3);
        QCOMPARE(h.lay->count(), 4);
        setTimes(e, {{QTime(0, 0), QTime(0, 0, 10)}, {QTime(0, 0, 20), QTime(0, 0, 30)}, {QTime(0, 0, 40), QTime(0, 0, 45)}});

        // Removing the first row keeps the former second and third in order.
        QPointer<QTimeEdit> gone = e.ranges.first().second.timeFrom;
        e.ranges.first().first->click();
        QCOMPARE(e.getRanges(), (Pieces{{"20", "10"}, {"40", "5"}}));
        QCOMPARE(e.btnsRange->buttons().size(), 2);
        // The QPointer turns null once the edit is destroyed. A button cannot be deleted inside
        // its own click handler, so a deletion put off to the event loop has to be flushed before
        // the check.
        flushDeletes();
        QVERIFY(gone.isNull());

        // A button of no row changes nothing.
        QToolButton stranger;
        e.delItem(&stranger);
        e.delItem(nullptr);
        QCOMPARE(e.getRanges(), (Pieces{{"20", "10"}, {"40", "5"}}));

        // The last row goes like any other; the add row stays and adds rows again.
        while (!e.ranges.isEmpty())
            e.ranges.first().first->click();
        flushDeletes();
        QCOMPARE(e.getRanges(), Pieces());
        QVERIFY(e.btnAdd->isEnabled());
        // Index 0 is the add row, so the loop starts at 1. The layout of a removed row may stay in
        // the column, which is why its item count is checked and not the column's.
        for (int i = 1; i < h.lay->count(); ++i) // emptied rows take no room
            QCOMPARE(h.lay->itemAt(i)->layout()->count(), 0);
        e.btnAdd->click();
        QCOMPARE(e.getRanges(), (Pieces{{"0", "0"}}));
        // The new row goes to the end of the column, behind whatever emptied layouts are still
        // there, so it is looked up by the last index and not by index 1.
        QCOMPARE(h.lay->itemAt(h.lay->count() - 1)->layout(), e.ranges.first().second.layRange);
    }

    void lockAndUnlock()
    {
        Host h;
        TimeRange &e = h.editor;
        e.addRange();
        setTimes(e, {{QTime(0, 1), QTime(0, 2)}, {QTime(0, 3), QTime(0, 4)}});
        const Pieces before = e.getRanges();

        e.setEnable(false);
        QVERIFY(!e.btnAdd->isEnabled());
        // click() does nothing on a disabled button, so the row count must stay at 2. The delete
        // buttons are tried the same way below.
        e.btnAdd->click();
        QCOMPARE(e.ranges.size(), 2);
        for (const auto &[btnDel, row] : std::as_const(e.ranges)) {
            QVERIFY(!btnDel->isEnabled());
            for (QTimeEdit *edit : {row.timeFrom, row.timeTo}) {
                QVERIFY(edit->isReadOnly());
                // Locking makes the edits read-only but leaves them enabled; the locked look comes
                // from the style sheet alone.
                QVERIFY(edit->isEnabled());
                QCOMPARE(edit->styleSheet(), StyleSheet::timeEditDisable());
            }
            btnDel->click();
        }
        QCOMPARE(e.ranges.size(), 2);
        // A read-only edit ignores typing.
        QTest::keyClick(e.ranges.first().second.timeFrom, Qt::Key_Up);
        QCOMPARE(e.getRanges(), before);

        e.setEnable(true);
        QVERIFY(e.btnAdd->isEnabled());
        for (const auto &[btnDel, row] : std::as_const(e.ranges)) {
            QVERIFY(btnDel->isEnabled());
            QVERIFY(!row.timeFrom->isReadOnly());
            QCOMPARE(row.timeTo->styleSheet(), StyleSheet::timeEdit());
        }
        QCOMPARE(e.getRanges(), before);
    }

    void themeChange()
    {
        Host h;
        TimeRange &e = h.editor;
        Theme::setTheme(Theme::dark);
        // The editor was built under the light theme. setEnable() restyles the rows and the add
        // button as well as locking them, so the dark icons and sheets appear without a call to
        // setUI().
        e.setEnable(false);
        const auto &[btnDel, row] = e.ranges.first();
        QCOMPARE(iconImage(e.btnAdd->icon()), iconImage(QIcon(Icons::append())));
        QCOMPARE(iconImage(btnDel->icon()), iconImage(QIcon(Icons::delete_())));
        QCOMPARE(e.btnAdd->styleSheet(), StyleSheet::toolbutton());
        QCOMPARE(row.timeFrom->styleSheet(), StyleSheet::timeEditDisable());
        QVERIFY(StyleSheet::timeEditDisable().contains(Colors::textDisable()));
        Theme::setTheme(Theme::light);
        // A theme change by itself does not reach an existing editor: the add button still shows
        // its dark icon until setUI() is called.
        QVERIFY(iconImage(e.btnAdd->icon()) != iconImage(QIcon(Icons::append())));
        e.setUI();
        QCOMPARE(iconImage(e.btnAdd->icon()), iconImage(QIcon(Icons::append())));
        QCOMPARE(row.timeFrom->styleSheet(), StyleSheet::timeEdit());
    }

    // Widgets are styled by their exact class; nested layouts are walked; enabled states stay.
    void layoutStyle()
    {
        QWidget w;
        auto *outer = new QHBoxLayout(&w);
        auto *label = new QLabel(QStringLiteral("plain"));
        auto *kind = new LabelKind();
        auto *inner = new QHBoxLayout();
        auto *time = new QTimeEdit();
        auto *button = new QToolButton();
        button->setEnabled(false);
        outer->addWidget(label);
        outer->addWidget(kind);
        // The spacer is a layout item with neither a widget nor a nested layout, so the styling
        // has to step over it to reach the inner layout behind it.
        outer->addItem(new QSpacerItem(5, 5));
        outer->addLayout(inner);
        inner->addWidget(time);
        inner->addWidget(button);

        // A null layout is accepted and does nothing.
        TimeRange::setlayoutStyle(nullptr, true);
        TimeRange::setlayoutStyle(outer, false);
        QCOMPARE(label->styleSheet(), StyleSheet::labelBlock());
        QCOMPARE(kind->styleSheet(), QString());
        QVERIFY(time->isReadOnly());
        QCOMPARE(time->styleSheet(), StyleSheet::timeEditDisable());
        QCOMPARE(button->styleSheet(), StyleSheet::toolbutton());
        QCOMPARE(iconImage(button->icon()), iconImage(QIcon(Icons::delete_())));
        QVERIFY(!button->isEnabled());
        QVERIFY(time->isEnabled());

        TimeRange::setlayoutStyle(outer, true);
        QVERIFY(!time->isReadOnly());
        QCOMPARE(time->styleSheet(), StyleSheet::timeEdit());
        // The flag switches the time edits between read-only and editable. The button was disabled
        // by hand before both calls and stays so even when the flag is true.
        QVERIFY(!button->isEnabled());
    }
};

// The macro supplies main() with an application object, which widgets need. The moc output is
// included below it because the Q_OBJECT classes are defined in this source file and not in a
// header.
QTEST_MAIN(TestTimeRange)
#include "test_timeRange.moc"
