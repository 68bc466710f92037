/*
 * Tests the icon view from its parts up to whole drags: the reordering rule, the model, the tile
 * delegate, the selection band, the drop position, the drag payload and the drop itself. The view
 * tests lay out a page of numbered records, send synthetic mouse or drag events to its viewport,
 * then read the record order, the selection and the view's public state. Records, model, delegate
 * and view share one list, so a drop that reorders it shows up in all of them. A drop runs from
 * the event position to an insert index, then through the reordering rule to a new selection and
 * signalMoved.
 */
#include <QtTest>
#include <QDataStream>
#include <QDragEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>

#include "widgets/style.h"
#include "widgets/views.h"
#include "viewtest.h"

using namespace viewtest;

namespace {


// Delivers the event synchronously, so its effects can be checked on the next line. The position
// is in the target's own coordinates. For a move, `button` names the button held down, so a move
// with the default arguments is a left drag.
void sendMouse(QWidget *target, QEvent::Type type, QPointF pos, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    Qt::MouseButtons buttons = Qt::NoButton;
    // A release leaves this empty, because Qt no longer lists the released button as held.
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove)
        buttons = button;
    QMouseEvent event(type, pos, target->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button,
                      buttons, mods);
    QCoreApplication::sendEvent(target, &event);
}

// With `own`, treats synthetic drags of the view's format as its own (no real drag runs
// headless, so a synthetic event has no drag source).
class OwnDragView : public ViewIcon
{
public:
    OwnDragView(RecordListPtr items, bool own) : ViewIcon(nullptr, std::move(items)), own(own) {}
    bool isOwnDrag(const QDropEvent *event) const override
    {
        // Even with `own` set, a drag without the view's format stays foreign, which the test with
        // desktop files relies on.
        return own ? event->mimeData()->hasFormat(MimeType) : ViewIcon::isOwnDrag(event);
    }
    // These wrappers let the tests call the view's protected handlers directly, past the checks Qt
    // makes before it delivers a drag event.
    void runStartDrag() { startDrag(Qt::CopyAction); }
    void callDragMove(QDragMoveEvent *e) { dragMoveEvent(e); }
    void callDrop(QDropEvent *e) { dropEvent(e); }
    bool own;
};

// A page's icon view with six tiles in a grid.
struct IconPage
{
    // Members are initialised in the order they are declared, so `items` is ready before the view,
    // the model and the delegate take it.
    explicit IconPage(int n = 6, bool own = true)
        : items(makeList(n)), view(new OwnDragView(items, own)),
          model(items), delegate(items)
    {
        view->setModel(&model);
        view->setItemDelegate(&delegate);
        view->resize(640, 600);
        view->show();
        // Lays the tiles out at once. Their rectangles are read right after construction, with no
        // event loop run in between to do a delayed layout.
        view->doItemsLayout();
    }
    // The view refers to the model and the delegate, which are members here. Deleting it in the
    // destructor body makes it go before they do.
    ~IconPage() { delete view; }
    QRect tile(int row) const { return view->visualRect(model.index(row)); }
    QList<int> selectedRows() const
    {
        QList<int> rows;
        for (const QModelIndex &i : view->selectionModel()->selectedIndexes())
            rows << i.row();
        // The selection model promises no order, so the rows are sorted to make comparisons
        // stable.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Drags the payload over pos and drops it at dropAt. Returns whether the drop was accepted.
    bool drag(const QByteArray &payload, QPoint pos, QPoint dropAt)
    {
        QMimeData data;
        data.setData(ViewIcon::MimeType, payload);
        QWidget *vp = view->viewport();
        // Follows the order of a real drag: enter, move, drop. The mime data lives on this stack
        // frame, which is enough because each event is fully handled before sendEvent returns.
        QDragEnterEvent enter(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &enter);
        QDragMoveEvent move(pos, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &move);
        QDropEvent drop(QPointF(dropAt), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &drop);
        return drop.isAccepted();
    }
    // The declaration order matters to the constructor's initialiser list, so keep `items` first.
    RecordListPtr items;
    OwnDragView *view;
    ModelIcon model;
    DelegateIcon delegate;
};

// A point 10 pixels inside the left edge at mid height. On a 120 pixel tile the halves meet
// between offsets 59 and 60, so this is clearly a drop before the tile.
QPoint leftHalf(const QRect &r)
{
    return QPoint(r.left() + 10, r.center().y());
}
QPoint rightHalf(const QRect &r)
{
    // right() is the last pixel inside the rectangle, so on a 120 pixel tile this is offset 119 -
    // 10 = 109, well into the half that means "after".
    return QPoint(r.right() - 10, r.center().y());
}

} // namespace

class TestViewsIcon : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Runs once before the other tests; tiles, buttons and the drop line are later painted
        // with these icons and this theme's colours.
        registerIconBundle();
        Theme::setTheme(Theme::light);
    }

    // ---- reordering rule ---------------------------------------------------------

    void exchange_data()
    {
        // The expected orders follow one rule: first the unselected rows below `pos`, then the
        // selected rows in the order they were given, then the remaining rows. For [3,5] to 5 that
        // is 0, 1, 2, 4, then 3, 5. `pos` therefore counts in the old list, before anything is
        // taken out.
        QTest::addColumn<QList<int>>("selects");
        QTest::addColumn<int>("pos");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("[4] to 2") << QList<int>{4} << 2 << QList<int>{0, 1, 4, 2, 3, 5};
        QTest::newRow("[3,4] to 2") << QList<int>{3, 4} << 2 << QList<int>{0, 1, 3, 4, 2, 5};
        QTest::newRow("[3,4] to 3") << QList<int>{3, 4} << 3 << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("[3,5] to 3") << QList<int>{3, 5} << 3 << QList<int>{0, 1, 2, 3, 5, 4};
        QTest::newRow("[3,5] to 5") << QList<int>{3, 5} << 5 << QList<int>{0, 1, 2, 4, 3, 5};
        QTest::newRow("[3,5] to 4") << QList<int>{3, 5} << 4 << QList<int>{0, 1, 2, 3, 5, 4};
        QTest::newRow("[0] to 5") << QList<int>{0} << 5 << QList<int>{1, 2, 3, 4, 0, 5};
        QTest::newRow("[0] to 6") << QList<int>{0} << 6 << QList<int>{1, 2, 3, 4, 5, 0};
        // A position past the end means the end: 9 in a list of six gives the same place as 6.
        QTest::newRow("[1] to 9") << QList<int>{1} << 9 << QList<int>{0, 2, 3, 4, 5, 1};
        QTest::newRow("[5] to 0") << QList<int>{5} << 0 << QList<int>{5, 0, 1, 2, 3, 4};
        QTest::newRow("[0,2] to 1") << QList<int>{0, 2} << 1 << QList<int>{0, 2, 1, 3, 4, 5};
        // The block keeps the order of the selection and is not sorted, so [4,2] arrives as 4, 2.
        QTest::newRow("[4,2] to 0") << QList<int>{4, 2} << 0 << QList<int>{4, 2, 0, 1, 3, 5};
        QTest::newRow("[5,3] to 3") << QList<int>{5, 3} << 3 << QList<int>{0, 1, 2, 5, 3, 4};
        QTest::newRow("[4,3] to 3") << QList<int>{4, 3} << 3 << QList<int>{0, 1, 2, 4, 3, 5};
        QTest::newRow("[2] to 2") << QList<int>{2} << 2 << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("[] to 3") << QList<int>{} << 3 << QList<int>{0, 1, 2, 3, 4, 5};
        // With every row selected there is nothing to move past, so any position gives the list
        // back unchanged.
        QTest::newRow("all to 0") << QList<int>{0, 1, 2, 3, 4, 5} << 0 << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("all to 6") << QList<int>{0, 1, 2, 3, 4, 5} << 6 << QList<int>{0, 1, 2, 3, 4, 5};
    }
    void exchange()
    {
        QFETCH(QList<int>, selects);
        QFETCH(int, pos);
        QFETCH(QList<int>, expected);
        QList<int> source{0, 1, 2, 3, 4, 5};
        exchangeItems(source, selects, pos);
        QCOMPARE(source, expected);
        // Texts and shared records follow the same rule.
        RecordList records = *makeList(6);
        exchangeItems<RecordPtr>(records, selects, pos);
        QStringList want;
        // Record number n is named "n", so the expected numbers can be turned straight into the
        // expected names.
        for (int v : expected)
            want << QString::number(v);
        QCOMPARE(names(records), want);
    }

    // ---- model -------------------------------------------------------------------

    void model()
    {
        ModelIcon model(makeList(5));
        QCOMPARE(model.rowCount(), 5);
        // The count ignores the parent, so asking below row 2 also answers 5.
        QCOMPARE(model.rowCount(model.index(2)), 5);
        QCOMPARE(model.data(model.index(3), Qt::SizeHintRole).toSize(), QSize(120, 150));
        // The display role hands out the record itself as a shared pointer, not a text, and the
        // comparison checks that it is the very same record.
        QCOMPARE(model.data(model.index(3), Qt::DisplayRole).value<RecordPtr>(), model.items->at(3));
        QVERIFY(!model.data(model.index(3), Qt::DecorationRole).isValid());
        QVERIFY(model.flags(model.index(0)).testFlag(Qt::ItemIsDragEnabled));
        QVERIFY(model.flags(model.index(0)).testFlag(Qt::ItemIsDropEnabled));
        QVERIFY(model.flags(model.index(0)).testFlag(Qt::ItemIsSelectable));
        // The invalid index stands for the empty space around the tiles. Qt asks its flags when a
        // drag is over no item, so it has to accept drops although it cannot be dragged.
        QVERIFY(model.flags(QModelIndex()).testFlag(Qt::ItemIsDropEnabled));
        QVERIFY(!model.flags(QModelIndex()).testFlag(Qt::ItemIsDragEnabled));

        // A plain index is not updated by a removal. After three rows are gone it still says row 3
        // in a list of two, so data() has to check the row against the list before reading it.
        const QModelIndex stale = model.index(3);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        // The announcement must come while all five records are still present, before the list is
        // cut.
        int sizeInside = -1;
        connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [&] { sizeInside = int(model.items->size()); });
        QVERIFY(model.removeRows(2, 3));
        QCOMPARE(sizeInside, 5);
        QCOMPARE(removed.count(), 1);
        // The signal carries the first and last removed row, both inclusive: 2 and 2 + 3 - 1 = 4.
        QCOMPARE(removed.at(0).at(1).toInt(), 2);
        QCOMPARE(removed.at(0).at(2).toInt(), 4);
        QCOMPARE(names(*model.items), QStringList({"0", "1"}));
        // A row that is gone answers no record.
        QVERIFY(!model.data(stale, Qt::DisplayRole).isValid());
    }

    // ---- tile delegate -----------------------------------------------------------

    void tileRects_data()
    {
        QTest::addColumn<QRect>("tile");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QRect>("expected");
        // The bottom 20 pixels hold the controls, so they start at 150 - 20 = 130. The menu button
        // sits at 120 - 20 = 100, and the name takes 120 - 2 * 25 = 70, which leaves 5 pixels
        // between it and each button.
        const QRect t(0, 0, 120, 150);
        QTest::newRow("remove") << t << DelegateIcon::RemoveRect << QRect(0, 130, 20, 20);
        QTest::newRow("menu") << t << DelegateIcon::MenuRect << QRect(100, 130, 20, 20);
        QTest::newRow("name") << t << DelegateIcon::NameRect << QRect(25, 130, 70, 20);
        // A kind that is not known gives back the whole tile.
        QTest::newRow("other") << t << -1 << t;
        // The areas move with the tile: 180 + 100 = 280 and 210 + 130 = 340.
        QTest::newRow("menu offset") << QRect(180, 210, 120, 150) << DelegateIcon::MenuRect << QRect(280, 340, 20, 20);
    }
    void tileRects()
    {
        QFETCH(QRect, tile);
        QFETCH(int, kind);
        QFETCH(QRect, expected);
        QStyleOptionViewItem option;
        option.rect = tile;
        QCOMPARE(DelegateIcon::getRect(option, kind), expected);
    }

    void tilePicture_data()
    {
        QTest::addColumn<QSize>("cover");
        QTest::addColumn<int>("left");
        QTest::addColumn<int>("top");
        // The picture is centred in the 120x130 area above the name: (120 - 110) / 2 = 5 and (130
        // - 124) / 2 = 3. Halves are cut towards zero, not downwards, so the last row expects -5
        // where rounding down would give -6.
        QTest::newRow("box 110x124") << QSize(110, 124) << 5 << 3;
        QTest::newRow("half pixel") << QSize(111, 60) << 4 << 35;        // 4.5 -> 4, 35 -> 35
        QTest::newRow("wider than tile") << QSize(131, 60) << -5 << 35;  // -5.5 -> -5
    }
    void tilePicture()
    {
        QFETCH(QSize, cover);
        QFETCH(int, left);
        QFETCH(int, top);
        QTemporaryDir dir;
        // PNG stores the pixels without loss, so pure red comes back as pure red and can be
        // compared exactly.
        const QString path = dir.filePath(QString("t%1x%2.png").arg(cover.width()).arg(cover.height()));
        QImage red(cover, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(path));
        ModelIcon model(makeList(1));
        model.items->first()->thumbnail = path;
        // The size is stored in the record next to the path, and here it agrees with the saved
        // file.
        model.items->first()->coverSize = cover;
        DelegateIcon delegate(model.items);
        QImage img(160, 170, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter painter(&img);
        // Moves the tile away from the image's edge so that a picture wider than the tile can
        // still be seen in full. The 131 pixel cover starts at x = 20 - 5 = 15 and ends at 145,
        // inside the 160 pixel canvas.
        painter.translate(20, 10);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 120, 150);
        delegate.paint(&painter, option, model.index(0));
        painter.end();
        const QPoint origin(20 + left, 10 + top);
        QCOMPARE(img.pixelColor(origin), QColor(Qt::red));
        // Red at the origin with white directly left of it and above it pins the position to the
        // exact pixel.
        QCOMPARE(img.pixelColor(origin - QPoint(1, 0)), QColor(Qt::white));
        QCOMPARE(img.pixelColor(origin - QPoint(0, 1)), QColor(Qt::white));
        // The last pixel lies at width - 1. For the 110x124 cover the origin is (25, 13), so the
        // end is (134, 136) and x = 135 must be white again.
        const QPoint end = origin + QPoint(cover.width() - 1, cover.height() - 1);
        QCOMPARE(img.pixelColor(end), QColor(Qt::red));
        QCOMPARE(img.pixelColor(end + QPoint(1, 0)), QColor(Qt::white));
    }

    void tileHover()
    {
        ModelIcon model(makeList(1));
        // Gives the name area a text to paint, which the pixel count below needs.
        model.items->first()->display = QStringList{"holiday.jpg"};
        DelegateIcon delegate(model.items);
        const QRgb hover = QColor(Colors::iconHover()).rgb();
        const QRect removeRect(0, 130, 20, 20), menuRect(100, 130, 20, 20);
        // Paints a fresh tile each time. Besides the hover flag, the result depends on the
        // delegate's hoverPos, which the test sets between calls in place of a mouse move.
        auto paint = [&](bool mouseOver) {
            QImage img(120, 150, QImage::Format_ARGB32);
            img.fill(Qt::white);
            QPainter painter(&img);
            QStyleOptionViewItem option;
            option.rect = QRect(0, 0, 120, 150);
            if (mouseOver)
                option.state |= QStyle::State_MouseOver;
            delegate.paint(&painter, option, model.index(0));
            return img;
        };
        QImage img = paint(false);
        QCOMPARE(countNotWhite(img, removeRect), 0);
        QCOMPARE(countNotWhite(img, menuRect), 0);
        QVERIFY(countNotWhite(img, QRect(25, 130, 70, 20)) > 0); // name
        img = paint(true);                                       // no move yet: buttons, no highlight
        QVERIFY(countNotWhite(img, removeRect) > 0);
        QVERIFY(countNotWhite(img, menuRect) > 0);
        // Counts cannot be negative, so a sum of 0 means that neither button is highlighted.
        QCOMPARE(countColour(img, removeRect, hover) + countColour(img, menuRect, hover), 0);
        // This point lies in the remove button (x 0 to 19, y 130 to 149). The next one, (118,
        // 148), lies in the menu button (x 100 to 119), and each may highlight only its own
        // button.
        delegate.hoverPos = QPoint(2, 132);
        img = paint(true);
        QVERIFY(countColour(img, removeRect, hover) > 0);
        QCOMPARE(countColour(img, menuRect, hover), 0);
        delegate.hoverPos = QPoint(118, 148);
        img = paint(true);
        QCOMPARE(countColour(img, removeRect, hover), 0);
        QVERIFY(countColour(img, menuRect, hover) > 0);
        // Over the picture both buttons stay visible, but neither is lit.
        delegate.hoverPos = QPoint(60, 60);
        img = paint(true);
        QCOMPARE(countColour(img, removeRect, hover) + countColour(img, menuRect, hover), 0);
    }

    void tileEvents_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("button");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<int>("emitted"); // 0 none, 1 remove, 2 menu
        QTest::addColumn<bool>("result");
        const int rel = QEvent::MouseButtonRelease, pr = QEvent::MouseButtonPress, mv = QEvent::MouseMove;
        const int L = Qt::LeftButton, R = Qt::RightButton;
        // Positions are relative to the tile. A release on a button emits its signal yet returns
        // false, so the event is not claimed from the view. The hit area is the button itself, and
        // the next row tries its last pixel.
        QTest::newRow("release remove") << rel << L << QPoint(5, 135) << 1 << false;
        QTest::newRow("release remove corner") << rel << L << QPoint(19, 149) << 1 << false;
        QTest::newRow("release menu") << rel << L << QPoint(110, 140) << 2 << false;
        // The right button works like the left, here on the menu button's first pixel.
        QTest::newRow("right release menu") << rel << R << QPoint(100, 130) << 2 << false;
        QTest::newRow("release name") << rel << L << QPoint(60, 140) << 0 << false;
        QTest::newRow("release picture") << rel << L << QPoint(60, 60) << 0 << false;
        QTest::newRow("press remove") << pr << L << QPoint(5, 135) << 0 << false;
        // A move emits nothing. Its result tells whether the pointer is over one of the two
        // buttons.
        QTest::newRow("move remove") << mv << 0 << QPoint(5, 135) << 0 << true;
        QTest::newRow("move menu") << mv << 0 << QPoint(110, 140) << 0 << true;
        QTest::newRow("move elsewhere") << mv << 0 << QPoint(60, 60) << 0 << false;
    }
    void tileEvents()
    {
        QFETCH(int, type);
        QFETCH(int, button);
        QFETCH(QPoint, pos);
        QFETCH(int, emitted);
        QFETCH(bool, result);
        ModelIcon model(makeList(3));
        DelegateIcon delegate(model.items);
        QSignalSpy removes(&delegate, &DelegateIcon::signalItemRemove);
        QSignalSpy menus(&delegate, &DelegateIcon::signalItemMenu);
        QStyleOptionViewItem option;
        // A tile away from x = 0 shows that hits are measured from the option's rectangle and not
        // from the widget's corner.
        option.rect = QRect(150, 0, 120, 150);
        const QPoint at = pos + option.rect.topLeft();
        const auto mtype = QEvent::Type(type);
        QMouseEvent event(mtype, QPointF(at), QPointF(at), mtype == QEvent::MouseMove ? Qt::NoButton : Qt::MouseButton(button),
                          mtype == QEvent::MouseButtonPress ? Qt::MouseButtons(button) : Qt::MouseButtons(Qt::NoButton),
                          Qt::NoModifier);
        QCOMPARE(delegate.editorEvent(&event, &model, option, model.index(2)), result);
        QCOMPARE(removes.count(), emitted == 1 ? 1 : 0);
        QCOMPARE(menus.count(), emitted == 2 ? 1 : 0);
        // Whichever signal was sent must name row 2, the index passed in.
        if (emitted)
            QCOMPARE((emitted == 1 ? removes : menus).at(0).at(0).toInt(), 2);
        // Only moves record the pointer position, including a move over the picture; presses and
        // releases leave it empty.
        QCOMPARE(delegate.hoverPos.has_value(), type == QEvent::MouseMove);
    }

    // ---- icon view: construction and band ----------------------------------------

    void viewSettings()
    {
        ViewIcon view;
        QCOMPARE(view.spacing(), 30);
        QCOMPARE(view.viewMode(), QListView::IconMode);
        QCOMPARE(view.movement(), QListView::Snap);
        QCOMPARE(view.resizeMode(), QListView::Adjust);
        QCOMPARE(view.selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(view.dragDropMode(), QAbstractItemView::DragDrop);
        // Copy matters: after a drag that ends as a move, Qt's base view removes the dragged rows
        // itself. Here the drop handler reorders the list instead.
        QCOMPARE(view.defaultDropAction(), Qt::CopyAction);
        QVERIFY(view.acceptDrops());
        QVERIFY(view.dragEnabled());
        QVERIFY(!view.hasMouseTracking());
        // Empty means "not happening": no band is being drawn and no drag is over the view.
        QVERIFY(!view.selectStart && !view.selectEnd && !view.dragPos && !view.dropIndex);
        QCOMPARE(ViewIcon::CoverSize, QSize(120, 150));
        QCOMPARE(ViewIcon::MimeType, QString("application/x-icon-mode-view"));
    }

    void selectionRect()
    {
        ViewIcon view;
        // The rectangle exists only once both ends are known, so a press alone does not make a
        // band.
        QVERIFY(!view.get_selection_rect());
        view.selectStart = QPointF(50.7, 80.2);
        QVERIFY(!view.get_selection_rect());
        view.selectEnd = QPointF(10.4, 100.9);
        // The points are cut to (50, 80) and (10, 100) and then ordered, giving left 10, top 80,
        // width 40 and height 20. Rounding would have made it 41x21.
        QCOMPARE(*view.get_selection_rect(), QRect(10, 80, 40, 20));
    }

    void band()
    {
        IconPage page;
        QWidget *vp = page.view->viewport();
        const QRect t0 = page.tile(0), t1 = page.tile(1);
        QVERIFY(t0.isValid());
        // The steps below press 10 pixels outside a tile and sweep 4 pixels through the middle of
        // the gap, and both must stay clear of the tiles.
        QVERIFY(t1.left() - t0.right() > 20); // a gap between tiles

        // A band that touches only tile 0's corner.
        const QPointF start(t0.left() - 10, t0.top() - 10);
        sendMouse(vp, QEvent::MouseButtonPress, start);
        QVERIFY(page.view->selectStart);
        // Three pixels of overlap are enough: a tile is selected when the band touches it and need
        // not be enclosed.
        sendMouse(vp, QEvent::MouseMove, QPointF(t0.left() + 3, t0.top() + 3));
        QCOMPARE(page.selectedRows(), QList<int>{0});
        // Grown over two tiles, then back to a line in the gap.
        sendMouse(vp, QEvent::MouseMove, QPointF(t1.left() + 3, t1.top() + 3));
        QCOMPARE(page.selectedRows(), (QList<int>{0, 1}));
        // Back at the starting x, the band has no width and runs along the left of tile 0. The
        // selection is worked out anew from the band on each move, so tiles it no longer touches
        // are dropped.
        sendMouse(vp, QEvent::MouseMove, QPointF(start.x(), t1.bottom()));
        QCOMPARE(page.selectedRows(), QList<int>{});
        sendMouse(vp, QEvent::MouseMove, QPointF(t1.left() + 3, t1.top() + 3));
        // The release lies at a different point from the last move, so a selection applied here
        // could show up.
        sendMouse(vp, QEvent::MouseButtonRelease, QPointF(t1.left() + 50, t1.top() + 50));
        QVERIFY(!page.view->selectStart && !page.view->selectEnd);
        QCOMPARE(page.selectedRows(), (QList<int>{0, 1})); // the release applies nothing more

        // A band in the gap between tiles selects nothing.
        const QPointF gap((t0.right() + t1.left()) / 2.0, t0.top());
        sendMouse(vp, QEvent::MouseButtonPress, gap);
        sendMouse(vp, QEvent::MouseMove, gap + QPointF(4, 100));
        QCOMPARE(page.selectedRows(), QList<int>{});
        sendMouse(vp, QEvent::MouseButtonRelease, gap);

        // Ctrl-press on empty space clears the selection like a plain press.
        page.view->setSelectItems({2, 3});
        sendMouse(vp, QEvent::MouseButtonPress, gap, Qt::LeftButton, Qt::ControlModifier);
        QVERIFY(page.view->selectStart);
        QCOMPARE(page.selectedRows(), QList<int>{});
        sendMouse(vp, QEvent::MouseButtonRelease, gap);

        // A right press on empty space starts no band.
        sendMouse(vp, QEvent::MouseButtonPress, gap, Qt::RightButton);
        QVERIFY(!page.view->selectStart);
        sendMouse(vp, QEvent::MouseButtonRelease, gap, Qt::RightButton);

        // A left press on a tile selects it through the base view.
        sendMouse(vp, QEvent::MouseButtonPress, QPointF(page.tile(4).center()));
        QVERIFY(!page.view->selectStart);
        QCOMPARE(page.selectedRows(), QList<int>{4});
        sendMouse(vp, QEvent::MouseButtonRelease, QPointF(page.tile(4).center()));
    }

    void bandReachesTilesOutOfSight()
    {
        // Forty tiles do not fit into the page's height, and the check on the last tile below
        // makes sure of that before the band is tried.
        IconPage page(40);
        QWidget *vp = page.view->viewport();
        const QRect last = page.tile(39);
        QVERIFY(last.top() > vp->height());
        sendMouse(vp, QEvent::MouseButtonPress, QPointF(2, 2));
        // The move goes below the viewport's edge, as it can while the mouse button is held. Tiles
        // there must be selected too, so the search cannot stop at what is visible.
        sendMouse(vp, QEvent::MouseMove, QPointF(vp->width() - 2, last.bottom() + 5));
        QCOMPARE(page.selectedRows().size(), 40);
        sendMouse(vp, QEvent::MouseButtonRelease, QPointF(2, 2));
    }

    void setSelectItemsIgnoresNonRows()
    {
        IconPage page;
        // Rows 17 and -2 are outside the six rows. They are skipped one by one, and the valid rows
        // in the same call still count.
        page.view->setSelectItems({1, 4, 17, -2});
        QCOMPARE(page.selectedRows(), (QList<int>{1, 4}));
    }

    // ---- drop position and line --------------------------------------------------

    void dropIndexAt()
    {
        IconPage page;
        const QRect t = page.tile(2);
        QCOMPARE(t.width(), 120);
        const int centre = t.center().x();
        // A 120 pixel tile has no middle pixel, and center() rounds to offset 59. Offsets 0 to 59
        // therefore mean "before this tile", which is its own row 2, and 60 to 119 mean "after",
        // which is row 3.
        QCOMPARE(centre, t.left() + 59);
        QCOMPARE(page.view->dropIndexAt(QPoint(t.left(), t.top())), std::optional<int>(2));
        QCOMPARE(page.view->dropIndexAt(QPoint(centre, t.center().y())), std::optional<int>(2));
        QCOMPARE(page.view->dropIndexAt(QPoint(centre + 1, t.center().y())), std::optional<int>(3));
        QCOMPARE(page.view->dropIndexAt(QPoint(t.right(), t.bottom())), std::optional<int>(3));
        // A point between tiles gives no index; the nearest tile is not used instead.
        QCOMPARE(page.view->dropIndexAt(QPoint(t.left() - 5, t.center().y())), std::nullopt);
        const QRect last = page.tile(5);
        // After the last of six tiles the index is 6, one past the last row, which the reordering
        // rule takes as the end.
        QCOMPARE(page.view->dropIndexAt(rightHalf(last)), std::optional<int>(6));
        QLine line;
        page.view->dropIndexAt(rightHalf(last), &line);
        // The optional second argument receives the line to draw, the full height of the tile's
        // edge on the side of the drop.
        QCOMPARE(line, QLine(last.topRight(), last.bottomRight()));
    }

    void dropLinePainted()
    {
        IconPage page;
        const QRect t = page.tile(1);
        // Sets the drag position by hand. Painting turns it into dropIndex and the line, and
        // grab() forces that paint immediately.
        page.view->dragPos = leftHalf(t);
        const QImage img = page.view->viewport()->grab().toImage();
        QCOMPARE(page.view->dropIndex, std::optional<int>(1));
        const QRgb link = QColor(Colors::textLink()).rgb();
        QCOMPARE(img.pixel(t.left(), t.center().y()), link);
        QVERIFY(img.pixel(t.right(), t.center().y()) != link);
        page.view->dragPos = QPoint(t.left() - 10, t.center().y()); // gap: no line, no index
        const QImage none = page.view->viewport()->grab().toImage();
        // Each paint writes dropIndex anew, so the 1 from the paint before must not survive.
        QVERIFY(!page.view->dropIndex);
        QVERIFY(none.pixel(t.left(), t.center().y()) != link);
    }

    // ---- payload and drag picture ------------------------------------------------

    void payloadBytes()
    {
        const QByteArray bytes = ViewIcon::encodeRows({2, 10});
        // A big-endian 32-bit count comes first, here 2. Each row follows as a decimal string in
        // QDataStream form: its length in bytes, then UTF-16 units. "2" takes 2 bytes (00 32) and
        // "10" takes 4 (00 31 00 30).
        QCOMPARE(bytes.toHex(' '), QByteArray("00 00 00 02 00 00 00 02 00 32 00 00 00 04 00 31 00 30"));
        QCOMPARE(ViewIcon::decodeRows(bytes), (QList<int>{2, 10}));
        // An empty list still writes its count of 0 and reads back as empty.
        QCOMPARE(ViewIcon::decodeRows(ViewIcon::encodeRows({})), QList<int>{});
        QCOMPARE(ViewIcon::decodeRows(ViewIcon::encodeRows({0, 7, 123})), (QList<int>{0, 7, 123}));
    }

    void payloadEdgeCases_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("entries");
        QTest::addColumn<QList<int>>("rows");
        // Reading stops where the data ends, so a count that is too large adds no made-up rows.
        QTest::newRow("count larger than entries") << 5 << QStringList{"3", "4"} << QList<int>{3, 4};
        // The count is also an upper limit: the second entry is present but is not read.
        QTest::newRow("count smaller") << 1 << QStringList{"3", "4"} << QList<int>{3};
        QTest::newRow("zero count") << 0 << QStringList{"3"} << QList<int>{};
        QTest::newRow("negative count") << -2 << QStringList{"3"} << QList<int>{};
        // Only plain digits are accepted. "+2" is refused although Qt's own number parsing would
        // take it. Refused entries still use up the count, so "7" is read as the fifth of five.
        QTest::newRow("bad entries skipped") << 5 << QStringList{"", "-1", "+2", "a1", "7"} << QList<int>{7};
    }
    void payloadEdgeCases()
    {
        QFETCH(int, count);
        QFETCH(QStringList, entries);
        QFETCH(QList<int>, rows);
        QByteArray bytes;
        // The bytes are written by hand because encodeRows would not produce these mismatched
        // counts or entries.
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << qint32(count);
        for (const QString &e : entries)
            out << e;
        QCOMPARE(ViewIcon::decodeRows(bytes), rows);
    }

    void dragPicture()
    {
        QCOMPARE(ViewIcon::dragText(1), QString("1 item"));
        QCOMPARE(ViewIcon::dragText(3), QString("3 items"));
        IconPage page;
        const QPixmap pix = page.view->dragPicture({page.model.index(1), page.model.index(3)});
        // The picture has this size although a tile measures 120x150, so the captured tile has to
        // be fitted into it.
        QCOMPARE(pix.size(), QSize(70, 100));
        const QImage img = pix.toImage();
        QCOMPARE(img.pixelColor(0, 0).alpha(), 0); // transparent around the text
        QVERIFY(img.pixelColor(35, 65).alpha() > 0); // the captured tile
    }

    void startDragWithoutSelectionDoesNothing()
    {
        IconPage page;
        // With no rows there is nothing to encode or draw, so the call has to return without
        // starting a drag.
        page.view->runStartDrag(); // nothing selected
        page.view->setSelectItems({1, 2});
        page.view->runStartDrag(); // headless drag ends at once
        // Starting a drag leaves the list as it was; the order changes only on a drop.
        QCOMPARE(names(*page.items), QStringList({"0", "1", "2", "3", "4", "5"}));
    }

    // ---- drop --------------------------------------------------------------------

    void dropMovesBlock_data()
    {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<int>("tile");
        QTest::addColumn<bool>("right");
        QTest::addColumn<QStringList>("order");
        QTest::addColumn<QList<int>>("selected");
        // The left half of tile 2 gives index 2. Rows 0 and 1 stay in front, the block 3, 4
        // follows, then 2 and 5, so the moved records end up in rows 2 and 3.
        QTest::newRow("3,4 on left of 2") << QList<int>{3, 4} << 2 << false
                                          << QStringList{"0", "1", "3", "4", "2", "5"} << QList<int>{2, 3};
        QTest::newRow("4 on left of 2") << QList<int>{4} << 2 << false
                                        << QStringList{"0", "1", "4", "2", "3", "5"} << QList<int>{2};
        // The right half of tile 5 gives index 6. The unselected 0, 2, 4, 5 come first and the
        // block takes rows 4 and 5.
        QTest::newRow("to the end") << QList<int>{1, 3} << 5 << true
                                    << QStringList{"0", "2", "4", "5", "1", "3"} << QList<int>{4, 5};
        QTest::newRow("3,4 on left of 3") << QList<int>{3, 4} << 3 << false
                                          << QStringList{"0", "1", "2", "3", "4", "5"} << QList<int>{3, 4};
        // Dropping next to itself still closes the block up: 5 moves beside 3, so the order
        // changes.
        QTest::newRow("3,5 on left of 3") << QList<int>{3, 5} << 3 << false
                                          << QStringList{"0", "1", "2", "3", "5", "4"} << QList<int>{3, 4};
    }
    void dropMovesBlock()
    {
        QFETCH(QList<int>, rows);
        QFETCH(int, tile);
        QFETCH(bool, right);
        QFETCH(QStringList, order);
        QFETCH(QList<int>, selected);
        IconPage page;
        page.view->setSelectItems(rows);
        QSignalSpy moved(page.view, &ViewIcon::signalMoved);
        const QRect t = page.tile(tile);
        const QPoint at = right ? rightHalf(t) : leftHalf(t);
        QVERIFY(page.drag(ViewIcon::encodeRows(rows), at, at));
        QCOMPARE(names(*page.items), order);
        // The model reads the same list the drop reordered, so its row 2 must already answer the
        // new record.
        QCOMPARE(page.model.data(page.model.index(2), Qt::DisplayRole).value<RecordPtr>()->inPath, order[2]);
        // The selection follows the moved records to their new rows rather than staying on the old
        // row numbers.
        QCOMPARE(page.selectedRows(), selected);
        QVERIFY(!page.view->dragPos);
        // The signal reports a real change of order, so dropping 3, 4 in front of 3 stays silent.
        QCOMPARE(moved.count(), order == QStringList({"0", "1", "2", "3", "4", "5"}) ? 0 : 1);
    }

    void dropInGapChangesNothing()
    {
        IconPage page;
        page.view->setSelectItems({4});
        const QRect t = page.tile(2);
        const QPoint gap(t.left() - 10, t.center().y());
        // The drop is accepted because the drag is the view's own, but without an index nothing is
        // moved and the selection stays.
        QVERIFY(page.drag(ViewIcon::encodeRows({4}), gap, gap));
        QCOMPARE(names(*page.items), QStringList({"0", "1", "2", "3", "4", "5"}));
        QCOMPARE(page.selectedRows(), QList<int>{4});
        QVERIFY(!page.view->dragPos);
        // Empty space below the last tile counts as a gap as well and does not mean "append".
        const QPoint below(10, page.tile(5).bottom() + 40);
        QVERIFY(page.drag(ViewIcon::encodeRows({4}), below, below));
        QCOMPARE(names(*page.items), QStringList({"0", "1", "2", "3", "4", "5"}));
    }

    // The drop place comes from the drop event, not from what the last paint left.
    void dropUsesEventPosition()
    {
        IconPage page;
        page.view->setSelectItems({4});
        QMimeData data;
        data.setData(ViewIcon::MimeType, ViewIcon::encodeRows({4}));
        QWidget *vp = page.view->viewport();
        QDragEnterEvent enter(leftHalf(page.tile(0)), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &enter);
        QDragMoveEvent move(leftHalf(page.tile(0)), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &move);
        page.view->viewport()->grab(); // paint while over tile 0
        QCOMPARE(page.view->dropIndex, std::optional<int>(0));
        // The last paint left index 0, while this drop is over tile 2. Using the old index would
        // give 4, 0, 1, 2, 3, 5 instead of the order expected below.
        QDropEvent drop(QPointF(leftHalf(page.tile(2))), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &drop);
        QCOMPARE(names(*page.items), QStringList({"0", "1", "4", "2", "3", "5"}));
    }

    void dropPayloadCountLargerThanEntries()
    {
        IconPage page;
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Claims five rows but holds two. The two that can be read, 3 and 4, are moved in front of
        // tile 0.
        out << qint32(5) << QString("3") << QString("4");
        QVERIFY(page.drag(bytes, leftHalf(page.tile(0)), leftHalf(page.tile(0))));
        QCOMPARE(names(*page.items), QStringList({"3", "4", "0", "1", "2", "5"}));
    }

    void dropOfRowsNotInListChangesNothing()
    {
        IconPage page;
        page.view->setSelectItems({1});
        // Row 9 does not exist, so the whole drop is void. Moving only row 1 would give 0, 2, 3,
        // 1, 4, 5. This is stricter than setSelectItems, which skips the bad rows and uses the
        // rest.
        QVERIFY(page.drag(ViewIcon::encodeRows({1, 9}), leftHalf(page.tile(4)), leftHalf(page.tile(4))));
        QCOMPARE(names(*page.items), QStringList({"0", "1", "2", "3", "4", "5"}));
        QCOMPARE(page.selectedRows(), QList<int>{1});
    }

    // Without the view's own drag source (another view, another program), nothing is taken.
    void foreignDragsIgnored()
    {
        // Passing false keeps the view's real check for its own drags. A synthetic event has no
        // source, so the drag counts as foreign even though its format matches.
        IconPage page(6, false);
        QMimeData own;
        own.setData(ViewIcon::MimeType, ViewIcon::encodeRows({4}));
        QWidget *vp = page.view->viewport();
        const QPoint at = leftHalf(page.tile(2));
        QDragEnterEvent enter(at, Qt::CopyAction, &own, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(vp, &enter);
        QVERIFY(!enter.isAccepted());
        // Handlers called directly, as if the event had reached the view anyway.
        QDragMoveEvent move(at, Qt::CopyAction, &own, Qt::LeftButton, Qt::NoModifier);
        // Accepted beforehand, so the check below passes only if the handler refuses the event
        // itself. The drop further down is prepared the same way.
        move.accept();
        page.view->callDragMove(&move);
        QVERIFY(!move.isAccepted());
        QVERIFY(!page.view->dragPos);
        // Selecting the row named in the payload makes the drop look as much like an own one as it
        // can, and still nothing may move.
        page.view->setSelectItems({4});
        QDropEvent drop(QPointF(at), Qt::CopyAction, &own, Qt::LeftButton, Qt::NoModifier);
        drop.accept();
        page.view->callDrop(&drop);
        QVERIFY(!drop.isAccepted());
        QCOMPARE(names(*page.items), QStringList({"0", "1", "2", "3", "4", "5"}));

        // Files from the desktop are left to the page.
        IconPage ownPage;
        // This page treats the view's format as its own, so only the missing format can make it
        // refuse the file list.
        QMimeData files;
        files.setUrls({QUrl::fromLocalFile("/tmp/a.jpg")});
        QDragEnterEvent fileEnter(at, Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(ownPage.view->viewport(), &fileEnter);
        QVERIFY(!fileEnter.isAccepted());
    }

    void leaveRemovesLine()
    {
        IconPage page;
        QMimeData data;
        data.setData(ViewIcon::MimeType, ViewIcon::encodeRows({1}));
        QDragEnterEvent enter(leftHalf(page.tile(3)), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QDragMoveEvent move(leftHalf(page.tile(3)), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(page.view->viewport(), &enter);
        QCoreApplication::sendEvent(page.view->viewport(), &move);
        QVERIFY(page.view->dragPos);
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(page.view->viewport(), &leave);
        // The line is painted from dragPos, so clearing it on leave is what takes the line away.
        QVERIFY(!page.view->dragPos);
        // Leaving must not end the handling for good: when the drag comes back, the position is
        // tracked again.
        QCoreApplication::sendEvent(page.view->viewport(), &enter);
        QCoreApplication::sendEvent(page.view->viewport(), &move);
        QCOMPARE(*page.view->dragPos, leftHalf(page.tile(3)));
    }

    // After a drop the page's search, re-applied on signalMoved, hides the right tiles.
    void hiddenTilesFollowSearchAfterDrop()
    {
        IconPage page;
        // A list view hides row numbers, not records. When a drop shifts the records, the hidden
        // flag stays on its old row until the search is run again.
        auto search = [&] {
            for (int i = 0; i < page.items->size(); ++i)
                page.view->setRowHidden(i, page.items->at(i)->inPath == "1");
        };
        connect(page.view, &ViewIcon::signalMoved, this, search);
        search();
        // The tile rectangles used for the drop have to be those of the layout without the hidden
        // tile.
        page.view->doItemsLayout();
        page.view->setSelectItems({4});
        QVERIFY(page.drag(ViewIcon::encodeRows({4}), leftHalf(page.tile(0)), leftHalf(page.tile(0))));
        // Record "1" has moved from row 1 to row 2, so row 1 must now be visible and row 2 hidden.
        QCOMPARE(names(*page.items), QStringList({"4", "0", "1", "2", "3", "5"}));
        for (int i = 0; i < page.items->size(); ++i)
            QCOMPARE(page.view->isRowHidden(i), page.items->at(i)->inPath == "1");
    }
};

QTEST_MAIN(TestViewsIcon)
#include "test_views_icon.moc"
