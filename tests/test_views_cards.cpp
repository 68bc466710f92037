/*
 * Tests the card model and delegate directly, without a view between them. The tests that need
 * cards build a model and a delegate over one shared two-card list, pass the delegate a style
 * option with a hand-made rectangle, and compare the resulting rectangles, signals, cursor,
 * tooltip text or painted pixels. Slots ending in _data supply the rows for the slot of the same
 * stem, which Qt Test then runs once per row. Icons and the light theme are set up once before the
 * first test, and later painting relies on both.
 */
#include <QtTest>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "widgets/style.h"
#include "widgets/views.h"
#include "viewtest.h"

using namespace viewtest;

using RectType = DelegateToolSet::RectType;

namespace {

// The list holds the addresses of the two member cards, so the cards are declared before it and
// the fixture must outlive the models and delegates that share the list. Taking a card out of the
// list must not delete it, since the fixture owns it.
struct Fixture
{
    ToolCard checksum{"File checksum", "Compute the checksums of files.", "", false};
    ToolCard split{"Split file", "Split a large file into parts.", "", true};
    ToolCardListPtr list = std::make_shared<ToolCardList>(ToolCardList{&checksum, &split});
};

// The default rectangle has the size the model reports as its size hint. A widget is passed only
// where the delegate's cursor or tooltip is under test; geometry and painting tests leave it null.
QStyleOptionViewItem cardOption(const QRect &rect = QRect(0, 0, 230, 180), QWidget *widget = nullptr)
{
    QStyleOptionViewItem option;
    option.rect = rect;
    option.widget = widget;
    return option;
}


} // namespace

class TestViewsCards : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Qt Test runs the slot with this name before the others.
        registerIconBundle();
        Theme::setTheme(Theme::light);
    }

    void model()
    {
        Fixture f;
        ModelToolSet model(nullptr, f.list);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.data(model.index(1), Qt::SizeHintRole).toSize(), QSize(230, 180));
        QVERIFY(!model.data(model.index(0), Qt::DisplayRole).isValid());
        // A model built without a list must answer zero rows.
        QCOMPARE(ModelToolSet().rowCount(), 0);

        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        int sizeInside = -1;
        // Records the list's length while the removal is being announced. It must still be 2:
        // listeners may look at the doomed rows at this moment, so the erase has to come after the
        // announcement.
        connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this, [&] { sizeInside = int(f.list->size()); });
        // Removing zero rows succeeds but must stay silent. Announcing it would give Qt the range
        // 0 to -1, which is not valid.
        QVERIFY(model.removeRows(0, 0));
        QCOMPARE(removed.count(), 0);
        QVERIFY(model.removeRows(0, 1));
        QCOMPARE(sizeInside, 2);
        QCOMPARE(f.list->size(), 1);
        QCOMPARE(f.list->first(), &f.split);
        // The removed card still lives in the fixture, so it can be appended again and the count
        // returns from 1 to 2.
        model.appendTool(&f.checksum);
        QCOMPARE(model.rowCount(), 2);
    }

    void cardRects_data()
    {
        QTest::addColumn<QRect>("card");
        QTest::addColumn<int>("type"); // 0: none
        QTest::addColumn<QRect>("expected");
        // The icon is centred with integer division: (230 - 25) / 2 gives 102, and the odd width
        // 231 gives 103. Name and description keep 20 pixels on both sides, 230 - 40 = 190. The
        // name ends where the description starts, at 45 + 30 = 75, and the star's right edge meets
        // theirs at 190 + 20 = 210.
        const QRect c(0, 0, 230, 180);
        QTest::newRow("icon") << c << int(RectType::Icon) << QRect(102, 15, 25, 25);
        QTest::newRow("name") << c << int(RectType::Name) << QRect(20, 45, 190, 30);
        QTest::newRow("description") << c << int(RectType::Description) << QRect(20, 75, 190, 100);
        QTest::newRow("favorites") << c << int(RectType::Favorites) << QRect(190, 20, 20, 20);
        QTest::newRow("none") << c << 0 << QRect(0, 0, 230, 180);
        QTest::newRow("icon offset") << QRect(250, 200, 230, 180) << int(RectType::Icon) << QRect(352, 215, 25, 25);
        QTest::newRow("icon odd width") << QRect(0, 0, 231, 180) << int(RectType::Icon) << QRect(103, 15, 25, 25);
    }
    void cardRects()
    {
        QFETCH(QRect, card);
        QFETCH(int, type);
        QFETCH(QRect, expected);
        // Zero stands for "no type" in the table, which works only while no RectType has the value
        // 0.
        const auto tp = type ? std::optional<RectType>(RectType(type)) : std::nullopt;
        QCOMPARE(DelegateToolSet::getRect(cardOption(card), tp), expected);
    }

    void cardEvents_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("button");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<int>("emitted"); // 0 none, 1 favourites, 2 click
        QTest::addColumn<bool>("result");
        QTest::addColumn<int>("cursor");
        const int rel = QEvent::MouseButtonRelease, pr = QEvent::MouseButtonPress, mv = QEvent::MouseMove;
        const int dbl = QEvent::MouseButtonDblClick;
        const int L = Qt::LeftButton, R = Qt::RightButton;
        const int hand = Qt::PointingHandCursor, arrow = Qt::ArrowCursor;
        // The star is drawn in 20x20 pixels at (190, 20) but reacts 5 pixels further out on each
        // side. That makes x 185 to 214 and y 15 to 44 count as a hit, and the rows below probe
        // those edges from both sides.
        QTest::newRow("release in hit area, off star") << rel << L << QPoint(186, 16) << 1 << true << hand;
        QTest::newRow("release just left of hit area") << rel << L << QPoint(184, 16) << 2 << false << arrow;
        QTest::newRow("release top-left edge") << rel << L << QPoint(185, 15) << 1 << true << hand;
        QTest::newRow("release bottom-right edge") << rel << L << QPoint(214, 44) << 1 << true << hand;
        QTest::newRow("release right of hit area") << rel << L << QPoint(215, 30) << 2 << false << arrow;
        QTest::newRow("release below hit area") << rel << L << QPoint(200, 45) << 2 << false << arrow;
        // The button makes no difference: a right release acts like a left one, on the card and on
        // the star.
        QTest::newRow("right release on card") << rel << R << QPoint(50, 100) << 2 << false << arrow;
        QTest::newRow("right release on star") << rel << R << QPoint(200, 30) << 1 << true << hand;
        QTest::newRow("press on star") << pr << L << QPoint(190, 20) << 0 << true << hand;
        QTest::newRow("press on card") << pr << L << QPoint(50, 50) << 0 << false << arrow;
        QTest::newRow("move on star") << mv << 0 << QPoint(190, 20) << 0 << true << hand;
        QTest::newRow("move on card") << mv << 0 << QPoint(50, 50) << 0 << false << arrow;
        // A double click is not handled even over the star, so it gives the arrow cursor and no
        // signal.
        QTest::newRow("double click on star") << dbl << L << QPoint(190, 20) << 0 << false << arrow;
    }
    void cardEvents()
    {
        QFETCH(int, type);
        QFETCH(int, button);
        QFETCH(QPoint, pos);
        QFETCH(int, emitted);
        QFETCH(bool, result);
        QFETCH(int, cursor);
        Fixture f;
        ModelToolSet model(nullptr, f.list);
        DelegateToolSet delegate(nullptr, f.list);
        QWidget widget;
        // Starts from a cursor that no row expects, so an arrow at the end proves that the
        // delegate set it.
        widget.setCursor(Qt::WaitCursor);
        QSignalSpy favorites(&delegate, &DelegateToolSet::signalFavorites);
        QSignalSpy clicks(&delegate, &DelegateToolSet::signalItemClick);
        // Row 1 rather than 0, so a signal that carried a default row number would be noticed.
        const QModelIndex index = model.index(1);
        const auto mtype = QEvent::Type(type);
        // Mirrors real Qt events: a move has no button of its own, and after a release the button
        // is no longer among those held.
        QMouseEvent event(mtype, QPointF(pos), QPointF(pos), mtype == QEvent::MouseMove ? Qt::NoButton : Qt::MouseButton(button),
                          mtype == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons(Qt::NoButton),
                          Qt::NoModifier);
        QCOMPARE(delegate.editorEvent(&event, &model, cardOption(QRect(0, 0, 230, 180), &widget), index), result);
        // Both spies are checked for every row, so a release that emitted both signals would fail
        // as well.
        QCOMPARE(favorites.count(), emitted == 1 ? 1 : 0);
        QCOMPARE(clicks.count(), emitted == 2 ? 1 : 0);
        if (emitted == 1)
            QCOMPARE(favorites.at(0).at(0).toInt(), 1);
        if (emitted == 2)
            QCOMPARE(clicks.at(0).at(0).value<QModelIndex>(), index);
        QCOMPARE(int(widget.cursor().shape()), cursor);
    }

    void keyEventHides()
    {
        Fixture f;
        ModelToolSet model(nullptr, f.list);
        DelegateToolSet delegate(nullptr, f.list);
        QWidget widget;
        // A key event carries no mouse position, so the delegate has to reject it before looking
        // for a hit and leave the arrow showing.
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        QVERIFY(!delegate.editorEvent(&key, &model, cardOption(QRect(0, 0, 230, 180), &widget), model.index(0)));
        QCOMPARE(widget.cursor().shape(), Qt::ArrowCursor);
    }

    // The tool set's handler runs during the emission, so the tooltip names the new state.
    void tooltipAfterToggle()
    {
        Fixture f;
        ModelToolSet model(nullptr, f.list);
        DelegateToolSet delegate(nullptr, f.list);
        // Sender and receiver share a thread, so this runs directly inside the emission. A queued
        // connection would flip the flag only after the tooltip text had been chosen.
        connect(&delegate, &DelegateToolSet::signalFavorites, this,
                [&](int row) { f.list->at(row)->favorited = !f.list->at(row)->favorited; });
        QWidget widget;
        widget.resize(300, 300);
        widget.show();
        // Puts the real pointer where the synthetic event claims to be.
        QCursor::setPos(widget.mapToGlobal(QPoint(190, 20)));
        QMouseEvent release(QEvent::MouseButtonRelease, QPointF(190, 20), QPointF(190, 20), Qt::LeftButton,
                            Qt::NoButton, Qt::NoModifier);
        QVERIFY(delegate.editorEvent(&release, &model, cardOption(QRect(0, 0, 230, 180), &widget), model.index(0)));
        QVERIFY(f.checksum.favorited);
        QCOMPARE(QToolTip::text(), QString("Remove this tool from favorites"));
        QVERIFY(delegate.editorEvent(&release, &model, cardOption(QRect(0, 0, 230, 180), &widget), model.index(0)));
        QVERIFY(!f.checksum.favorited);
        QCOMPARE(QToolTip::text(), QString("Add this tool to favorites"));
        // The tooltip belongs to the whole application and would otherwise outlast this test.
        QToolTip::hideText();
    }

    void starPainting_data()
    {
        QTest::addColumn<bool>("favorited");
        QTest::addColumn<bool>("mouseOver");
        QTest::addColumn<bool>("star");
        // The star shows when the card is a favourite or hovered, so only the last row expects
        // none.
        QTest::newRow("favourite") << true << false << true;
        QTest::newRow("favourite, hovered") << true << true << true;
        QTest::newRow("other, hovered") << false << true << true;
        QTest::newRow("other") << false << false << false;
    }
    void starPainting()
    {
        QFETCH(bool, favorited);
        QFETCH(bool, mouseOver);
        QFETCH(bool, star);
        Fixture f;
        f.checksum.favorited = favorited;
        // 400 letters without a space offer no word break, a hard case for keeping the text inside
        // its box.
        f.checksum.description = QString(400, 'x');
        ModelToolSet model(nullptr, f.list);
        DelegateToolSet delegate(nullptr, f.list);
        QImage img(230, 180, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QStyleOptionViewItem option = cardOption();
        if (mouseOver)
            option.state |= QStyle::State_MouseOver;
        QPainter painter(&img);
        delegate.paint(&painter, option, model.index(0));
        painter.end();
        QCOMPARE(countNotWhite(img, QRect(190, 20, 20, 20)) > 0, star);
        QVERIFY(countNotWhite(img, QRect(20, 45, 190, 30)) > 0);  // name
        QVERIFY(countNotWhite(img, QRect(20, 75, 190, 100)) > 0); // description
        // Nothing outside the areas: the long description stays in its box.
        QCOMPARE(countNotWhite(img, QRect(0, 176, 230, 4)), 0);
        // The text box spans x 20 to 209. These strips cover 0 to 18 and 211 to 229, leaving the
        // bordering columns 19 and 210 unchecked.
        QCOMPARE(countNotWhite(img, QRect(0, 45, 19, 135)), 0);
        QCOMPARE(countNotWhite(img, QRect(211, 45, 19, 135)), 0);
        QCOMPARE(countNotWhite(img, QRect(102, 15, 25, 25)), 0); // no picture
    }

    void favouriteStarFilledDiffersFromOutline()
    {
        Fixture f;
        ModelToolSet model(nullptr, f.list);
        DelegateToolSet delegate(nullptr, f.list);
        QStyleOptionViewItem option = cardOption();
        // Hovering makes the star appear on both cards. Without it the card that is not a
        // favourite would show none, and the comparison would pass without comparing two stars.
        option.state |= QStyle::State_MouseOver;
        // Only the star's area is cut out, so the differing names and descriptions cannot cause
        // the difference.
        auto starOf = [&](int row) {
            QImage img(230, 180, QImage::Format_ARGB32);
            img.fill(Qt::white);
            QPainter painter(&img);
            delegate.paint(&painter, option, model.index(row));
            painter.end();
            return img.copy(190, 20, 20, 20);
        };
        QVERIFY(starOf(0) != starOf(1));
    }
};

// Supplies main() with the QApplication that widgets need. The .moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestViewsCards)
#include "test_views_cards.moc"
