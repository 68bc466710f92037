/*
 * Pins down when a CoverArea reports a click: sigClicked goes out on the press of the left button,
 * without waiting for the release. Each test builds its own widget and, apart from the last,
 * attaches a QSignalSpy before the input and compares the number of signals afterwards. Where the
 * changed button and the held buttons matter, events are built by hand; the drag and disabled
 * tests use QTest's simulated mouse.
 */
#include <QtTest>
#include <QMouseEvent>
#include <QSignalSpy>

#include "widgets/cover.h"

namespace {

// sendEvent delivers before it returns, so the event can live on the stack and a spy can be read
// straight after the call.
void send(QWidget *w, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons held)
{
    const QPointF pos(5, 5);
    QMouseEvent e(type, pos, w->mapToGlobal(pos), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

void press(QWidget *w, Qt::MouseButton button, Qt::MouseButtons held)
{
    send(w, QEvent::MouseButtonPress, button, held);
}

} // namespace

class TestCover : public QObject
{
    Q_OBJECT
private slots:
    void pressButtons_data();
    void pressButtons();
    void pressThenDragAway();
    void doubleClickEmitsTwice();
    void disabledEmitsNothing();
    void parentAndDefaults();
};

void TestCover::pressButtons_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("held");
    QTest::addColumn<int>("emitted");
    QTest::newRow("left") << int(Qt::LeftButton) << int(Qt::LeftButton) << 1;
    QTest::newRow("right") << int(Qt::RightButton) << int(Qt::RightButton) << 0;
    QTest::newRow("middle") << int(Qt::MiddleButton) << int(Qt::MiddleButton) << 0;
    QTest::newRow("left while right held") << int(Qt::LeftButton) << int(Qt::LeftButton | Qt::RightButton) << 1;
    // The event's held set contains left, but the button that changed is right. A handler that
    // looked at the held set would emit here and fail the row.
    QTest::newRow("right while left held") << int(Qt::RightButton) << int(Qt::LeftButton | Qt::RightButton) << 0;
}

void TestCover::pressButtons()
{
    QFETCH(int, button);
    QFETCH(int, held);
    QFETCH(int, emitted);
    CoverArea label;
    label.resize(50, 50);
    QSignalSpy spy(&label, &CoverArea::sigClicked);
    press(&label, Qt::MouseButton(button), Qt::MouseButtons(held));
    QCOMPARE(spy.count(), emitted);
}

void TestCover::pressThenDragAway()
{
    CoverArea label;
    label.resize(50, 50);
    QSignalSpy spy(&label, &CoverArea::sigClicked);
    QTest::mousePress(&label, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(spy.count(), 1);
    QTest::mouseMove(&label, QPoint(500, 500));
    QTest::mouseRelease(&label, Qt::LeftButton, {}, QPoint(500, 500));
    QCOMPARE(spy.count(), 1);
}

void TestCover::doubleClickEmitsTwice()
{
    CoverArea label;
    label.resize(50, 50);
    QSignalSpy spy(&label, &CoverArea::sigClicked);
    // What the window system delivers: press, release, double-click, release.
    send(&label, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
    send(&label, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    // The second press arrives as a double-click event instead of a press, and it has to count as
    // well: one signal from each, two in all.
    send(&label, QEvent::MouseButtonDblClick, Qt::LeftButton, Qt::LeftButton);
    send(&label, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(spy.count(), 2);
}

void TestCover::disabledEmitsNothing()
{
    CoverArea label;
    label.resize(50, 50);
    label.setEnabled(false);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QSignalSpy spy(&label, &CoverArea::sigClicked);
    QTest::mouseClick(&label, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(spy.count(), 0);
}

void TestCover::parentAndDefaults()
{
    QWidget parent;
    // The parent owns the label and deletes it when the test returns.
    auto *label = new CoverArea(&parent);
    QCOMPARE(label->parentWidget(), &parent);
    QVERIFY(label->text().isEmpty());
    QVERIFY(label->pixmap().isNull());
    QVERIFY(label->toolTip().isEmpty());
    QCOMPARE(label->cursor().shape(), Qt::ArrowCursor);
}

QTEST_MAIN(TestCover)
#include "test_cover.moc"
