/*
 * Tests a reorderable record list: its model, its view, the style that draws the drop line, and
 * the delegate that places, paints and handles the mouse on one row. Qt Test runs the private
 * slots, and a slot with a matching _data function runs once for each table row. Model and
 * delegate are handed the same item list, so a record changed through the model shows up at the
 * next paint. Painting tests render a row into a white image and judge it by its pixels. The theme
 * is shared by the whole process: initTestCase sets it to light, and tests that switch it end on
 * light again.
 */
#include <QtTest>
#include <QDragEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>

#include "widgets/style.h"
#include "widgets/views.h"
#include "viewtest.h"

using namespace viewtest;

using RectItem = DelegateList::RectItem;
// Must stand at global scope and before the first use as a QVariant type. The spies read RectItem
// back with value<RectItem>(), and the data tables hold lists of it.
Q_DECLARE_METATYPE(RectItem)

namespace {

// The caller owns the result, so the tests wrap it in a unique_ptr. Passing another format gives
// the same bytes under a type the model does not accept.
QMimeData *payload(const QByteArray &bytes, const QString &format = ModelList::MimeType)
{
    auto *data = new QMimeData;
    data->setData(format, bytes);
    return data;
}

// Rows are stacked without gaps, so row 2 starts at y 280. The default height of 140 equals the
// height in the model's size hint.
QStyleOptionViewItem rowOption(int row = 0, int w = 800, int h = 140)
{
    QStyleOptionViewItem option;
    option.rect = QRect(0, row * h, w, h);
    return option;
}

// Renders one row the way a view would, at the row's own offset. The image covers everything from
// the origin to the end of the row, so expected rectangles can be used as pixel positions without
// shifting them.
QImage paintRow(DelegateList &delegate, const QModelIndex &index, const QStyleOptionViewItem &option)
{
    // right() and bottom() are the last pixels inside the rectangle, hence the + 1: a row of 800
    // by 140 at y 280 needs an image 800 wide and 420 high.
    QImage img(option.rect.right() + 1, option.rect.bottom() + 1, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. The white ground also gives the countNotWhite checks
    // their meaning: a pixel that is not white was painted.
    img.fill(Qt::white);
    QPainter painter(&img);
    delegate.paint(&painter, option, index);
    // Painting has to be finished before the image is handed out, because a QImage must not be
    // copied or destroyed while a painter is active on it.
    painter.end();
    return img;
}



// Builds an event with the same local and global position. For a move the button argument is
// ignored, so the tests can pass 0 there.
QMouseEvent mouse(QEvent::Type type, QPoint pos, Qt::MouseButton button = Qt::LeftButton)
{
    // Qt reports the buttons held after the event: a release leaves none, a press includes the
    // pressed one. Moves are built without a held button, which is plain hovering.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease || type == QEvent::MouseMove
        ? Qt::MouseButtons(Qt::NoButton) : Qt::MouseButtons(button);
    return QMouseEvent(type, QPointF(pos), QPointF(pos), type == QEvent::MouseMove ? Qt::NoButton : button,
                       buttons, Qt::NoModifier);
}

} // namespace

class TestViewsList : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before the other slots. The icons use resource paths such as ":remove.svg", so the
    // bundle has to be registered before a row with buttons is painted.
    void initTestCase()
    {
        registerIconBundle();
        Theme::setTheme(Theme::light);
    }

    // ---- model -------------------------------------------------------------------

    void modelAnswers()
    {
        ModelList model(nullptr, makeList({"A", "B", "C"}));
        QCOMPARE(model.rowCount(), 3);
        // A valid parent gives the full count as well. Many list models answer 0 here, so code
        // that walks this model as a tree must not rely on rows having no children.
        QCOMPARE(model.rowCount(model.index(1)), 3);
        QCOMPARE(model.data(model.index(2), Qt::SizeHintRole).toSize(), QSize(50, 140));
        // Text and icon roles stay empty: the delegate paints from the record itself, and the
        // model only supplies the row size.
        QVERIFY(!model.data(model.index(0), Qt::DisplayRole).isValid());
        QVERIFY(!model.data(model.index(0), Qt::DecorationRole).isValid());
        // The invalid index stands for the empty area of the view. It has to accept drops, or a
        // row could not be dragged below the last one.
        QCOMPARE(model.flags(QModelIndex()), Qt::ItemFlags(Qt::ItemIsDropEnabled));
        QCOMPARE(model.flags(model.index(0)), Qt::ItemIsSelectable | Qt::ItemIsEnabled
                     | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled);
        QCOMPARE(model.supportedDropActions(), Qt::DropActions(Qt::MoveAction));
        QCOMPARE(model.supportedDragActions(), Qt::DropActions(Qt::MoveAction));
        QCOMPARE(model.mimeTypes(), QStringList{"application/x-list-item"});
        // The generic Qt move call is refused and changes nothing. Rows move through moveRecord or
        // a drop.
        QVERIFY(!model.moveRow(QModelIndex(), 0, QModelIndex(), 2));
        QCOMPARE(names(*model.items), QStringList({"A", "B", "C"}));
    }

    // A model built without a list must create an empty one, since the other calls use items
    // without a list having been passed in.
    void defaultListIsOwn()
    {
        ModelList model;
        QVERIFY(model.items);
        QCOMPARE(model.rowCount(), 0);
    }

    // The payload is the row numbers in ascending order without duplicates, joined by commas:
    // selecting 2, 0, 2 gives "0,2". Row 11 checks that a number with two digits is written whole.
    void mimePayload_data()
    {
        QTest::addColumn<QList<int>>("rows");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("2,0,2") << QList<int>{2, 0, 2} << QByteArray("0,2");
        QTest::newRow("11") << QList<int>{11} << QByteArray("11");
        QTest::newRow("single 0") << QList<int>{0} << QByteArray("0");
    }
    void mimePayload()
    {
        QFETCH(QList<int>, rows);
        QFETCH(QByteArray, bytes);
        // Splitting on an empty separator yields single letters plus empty ends, which are
        // skipped. The result is twelve records, so row 11 exists.
        ModelList model(nullptr, makeList(QString("ABCDEFGHIJKL").split("", Qt::SkipEmptyParts)));
        QModelIndexList indexes;
        for (int r : rows)
            indexes << model.index(r);
        // mimeData hands ownership to its caller, which is the view during a real drag and this
        // pointer here.
        std::unique_ptr<QMimeData> data(model.mimeData(indexes));
        QCOMPARE(data->formats(), QStringList{"application/x-list-item"});
        QCOMPARE(data->data("application/x-list-item"), bytes);
        QVERIFY(!data->hasText());
        QVERIFY(!data->hasUrls());
    }

    // The drop rule on A, B, C, D.
    void dropRule_data()
    {
        // A drop names a gap between rows, counted before the move. A row of -1 with a valid
        // parent means "on that row" and acts as the gap above it; -1 with no parent means the end
        // of the list. The gaps directly above and below the dragged row change nothing, so "1 to
        // 1" and "1 to 2" announce no move. Gap 4 is the last one for four records, and 7 is
        // refused.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("parentRow"); // -1: invalid parent
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<int>("destination"); // -1: no move announced
        // Gap 2 lies between B and C. Once A is taken out that gap is index 1, which gives B, A,
        // C, D, while the announced destination stays 2.
        QTest::newRow("0 above 2") << QByteArray("0") << 2 << -1 << QStringList{"B", "A", "C", "D"} << 2;
        QTest::newRow("3 above 1") << QByteArray("3") << 1 << -1 << QStringList{"A", "D", "B", "C"} << 1;
        QTest::newRow("1 on empty area") << QByteArray("1") << -1 << -1 << QStringList{"A", "C", "D", "B"} << 4;
        QTest::newRow("1 to 1") << QByteArray("1") << 1 << -1 << QStringList{"A", "B", "C", "D"} << -1;
        QTest::newRow("1 to 2") << QByteArray("1") << 2 << -1 << QStringList{"A", "B", "C", "D"} << -1;
        QTest::newRow("0 on row 2") << QByteArray("0") << -1 << 2 << QStringList{"B", "A", "C", "D"} << 2;
        QTest::newRow("3 on row 1") << QByteArray("3") << -1 << 1 << QStringList{"A", "D", "B", "C"} << 1;
        QTest::newRow("below last") << QByteArray("0") << 4 << -1 << QStringList{"B", "C", "D", "A"} << 4;
        QTest::newRow("not a number") << QByteArray("x") << 1 << -1 << QStringList{"A", "B", "C", "D"} << -1;
        // A payload with several rows can be produced by mimeData but is refused as a drop, so one
        // row moves at a time.
        QTest::newRow("two rows") << QByteArray("0,2") << 1 << -1 << QStringList{"A", "B", "C", "D"} << -1;
        QTest::newRow("no such row") << QByteArray("9") << 0 << -1 << QStringList{"A", "B", "C", "D"} << -1;
        QTest::newRow("negative") << QByteArray("-1") << 0 << -1 << QStringList{"A", "B", "C", "D"} << -1;
        QTest::newRow("target beyond") << QByteArray("0") << 7 << -1 << QStringList{"A", "B", "C", "D"} << -1;
    }
    void dropRule()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, row);
        QFETCH(int, parentRow);
        QFETCH(QStringList, expected);
        QFETCH(int, destination);
        ModelList model(nullptr, makeList({"A", "B", "C", "D"}));
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QStringList seenInside;
        // Copies the order at the moment the move is announced, which shows whether the list was
        // touched too early.
        connect(&model, &QAbstractItemModel::rowsAboutToBeMoved, this,
                [&] { seenInside = names(*model.items); });
        const QModelIndex parent = parentRow >= 0 ? model.index(parentRow) : QModelIndex();
        std::unique_ptr<QMimeData> data(payload(bytes));
        // False is expected even when the row did move. Qt's item views remove the dragged rows
        // after a drop accepted as a move, and the model has already put the row in its new place.
        QCOMPARE(model.dropMimeData(data.get(), Qt::MoveAction, row, 0, parent), false);
        QCOMPARE(names(*model.items), expected);
        if (destination < 0) {
            QCOMPARE(moved.count(), 0);
        } else {
            QCOMPARE(moved.count(), 1);
            // Arguments of rowsMoved: 1 is the first source row, 4 the destination row in the
            // numbering before the move.
            QCOMPARE(moved.at(0).at(1).toInt(), bytes.toInt());
            QCOMPARE(moved.at(0).at(4).toInt(), destination);
            // The list is changed after the announcement begins.
            QCOMPARE(seenInside, QStringList({"A", "B", "C", "D"}));
        }
    }

    // An ignored action counts as handled and returns true without moving. A foreign format or a
    // null payload returns false. In all three cases the list stays as it was and no signal is
    // sent.
    void dropIgnoreAndForeign()
    {
        ModelList model(nullptr, makeList({"A", "B", "C"}));
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        std::unique_ptr<QMimeData> own(payload("0"));
        QVERIFY(model.dropMimeData(own.get(), Qt::IgnoreAction, 2, 0, QModelIndex()));
        std::unique_ptr<QMimeData> foreign(payload("0", "text/plain"));
        QVERIFY(!model.dropMimeData(foreign.get(), Qt::MoveAction, 2, 0, QModelIndex()));
        QVERIFY(!model.dropMimeData(nullptr, Qt::MoveAction, 2, 0, QModelIndex()));
        QCOMPARE(names(*model.items), QStringList({"A", "B", "C"}));
        QCOMPARE(moved.count(), 0);
    }

    // Rows are removed from the list between the announcements; data never sees a gone row.
    void removeInsideAnnouncement()
    {
        ModelList model(nullptr, makeList({"A", "B", "C", "D", "E", "F"}));
        int sizeBefore = -1, sizeAfter = -1;
        // The size is taken inside the signals: 6 when the removal is announced, 4 when it is
        // reported as done. Views depend on this order, because they still ask for the old rows
        // during the first signal.
        connect(&model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [&] { sizeBefore = int(model.items->size()); });
        QSignalSpy removedRows(&model, &QAbstractItemModel::rowsRemoved);
        connect(&model, &QAbstractItemModel::rowsRemoved, this, [&] { sizeAfter = int(model.items->size()); });
        QVERIFY(model.removeRows(3, 2));
        QCOMPARE(removedRows.count(), 1);
        QCOMPARE(removedRows.at(0).at(1).toInt(), 3);
        // The last row is inclusive, so removing two rows from row 3 reports 3 to 4.
        QCOMPARE(removedRows.at(0).at(2).toInt(), 4);
        QCOMPARE(sizeBefore, 6);
        QCOMPARE(sizeAfter, 4);
        QCOMPARE(names(*model.items), QStringList({"A", "B", "C", "F"}));

        // A fresh spy, so the count starts at 0 after the removal above. Four rows are left now:
        // removing none succeeds silently, while rows 3 and 4 would run past the end and are
        // refused as a whole.
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QVERIFY(model.removeRows(0, 0));
        QVERIFY(!model.removeRows(3, 2));
        QVERIFY(!model.removeRows(-1, 1));
        QCOMPARE(removed.count(), 0);

        model.clearRecords();
        // Clearing four rows is a single announcement, not one per row.
        QCOMPARE(removed.count(), 1);
        QVERIFY(model.items->isEmpty());
        model.clearRecords(); // empty list: nothing announced
        QCOMPARE(removed.count(), 1);
    }

    // The new record may only enter the list after rowsAboutToBeInserted: the size seen there is
    // still 1, and the reported first row is 1, the old end of the list.
    void appendInsideAnnouncement()
    {
        ModelList model(nullptr, makeList({"A"}));
        int sizeBefore = -1;
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [&] { sizeBefore = int(model.items->size()); });
        auto rec = std::make_shared<Record>();
        rec->inPath = "B";
        model.appendRecord(rec);
        QCOMPARE(sizeBefore, 1);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 1);
        QCOMPARE(names(*model.items), QStringList({"A", "B"}));
    }

    // Here the second number is the row the record ends up on, unlike the gap number of a drop.
    // moveRecord(0, 1) swaps the first two rows, whereas dropping row 0 at gap 1 would leave it in
    // place. Targets outside the list and a move to the same row return false without a signal.
    void moveRecordUpDown()
    {
        ModelList model(nullptr, makeList({"A", "B", "C"}));
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QVERIFY(model.moveRecord(0, 1)); // down on row 0
        QCOMPARE(names(*model.items), QStringList({"B", "A", "C"}));
        QVERIFY(model.moveRecord(2, 1)); // up on row 2
        QCOMPARE(names(*model.items), QStringList({"B", "C", "A"}));
        QVERIFY(!model.moveRecord(0, -1));
        QVERIFY(!model.moveRecord(2, 3));
        QVERIFY(!model.moveRecord(1, 1));
        QCOMPARE(moved.count(), 2);
    }

    // ---- view and indicator ------------------------------------------------------

    void viewSettings()
    {
        ViewList still;
        QVERIFY(!still.dragEnabled());
        QVERIFY(!still.acceptDrops());
        QCOMPARE(still.dragDropMode(), QAbstractItemView::NoDragDrop);
        QVERIFY(!qobject_cast<IndicatorStyle *>(still.style()));
        QCOMPARE(still.focusPolicy(), Qt::NoFocus);
        // Without mouse tracking Qt sends move events only while a button is held, and the row
        // buttons could not react to hovering.
        QVERIFY(still.hasMouseTracking());
        QCOMPARE(still.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(still.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCOMPARE(still.selectionMode(), QAbstractItemView::SingleSelection);

        ViewList moving(nullptr, true);
        QVERIFY(moving.dragEnabled());
        QVERIFY(moving.acceptDrops());
        QCOMPARE(moving.dragDropMode(), QAbstractItemView::InternalMove);
        QCOMPARE(moving.defaultDropAction(), Qt::MoveAction);
        QVERIFY(moving.showDropIndicator());
        QVERIFY(qobject_cast<IndicatorStyle *>(moving.style()));
        QCOMPARE(ViewList::CoverSize, QSize(100, 55));
    }

    // The format and the bytes are valid, so the refusal comes from the origin of the drag. An
    // event sent by hand has no source widget, and a view in InternalMove mode takes only drags
    // that it started itself.
    void viewRefusesForeignDrags()
    {
        ViewList view(nullptr, true);
        ModelList model(&view, makeList({"A", "B"}));
        view.setModel(&model);
        view.resize(800, 400);
        QMimeData data;
        data.setData(ModelList::MimeType, "0");
        QDragEnterEvent enter(QPoint(10, 10), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view.viewport(), &enter);
        QVERIFY(!enter.isAccepted());
    }

    // Both ways of moving report through signalMoved. A, B, C becomes B, A, C by moveRecord, and
    // dropping row 2 at the top then gives C, B, A.
    void viewSignalsMoves()
    {
        ViewList view(nullptr, true);
        ModelList model(&view, makeList({"A", "B", "C"}));
        view.setModel(&model);
        QSignalSpy spy(&view, &ViewList::signalMoved);
        model.moveRecord(0, 1);
        std::unique_ptr<QMimeData> data(payload("2"));
        model.dropMimeData(data.get(), Qt::MoveAction, 0, 0, QModelIndex());
        QCOMPARE(spy.count(), 2);
        QCOMPARE(names(*model.items), QStringList({"C", "B", "A"}));
    }

    // A search hides rows; after a move the page's re-applied search keeps rows right.
    void hiddenRowsFollowSearchAfterMove()
    {
        ViewList view(nullptr, true);
        ModelList model(&view, makeList({"keep1", "drop", "keep2"}));
        view.setModel(&model);
        // Hiding works by row number, so it has to be computed anew once the order has changed.
        auto search = [&] {
            for (int i = 0; i < model.items->size(); ++i)
                view.setRowHidden(i, !model.items->at(i)->inPath.startsWith("keep"));
        };
        connect(&view, &ViewList::signalMoved, this, search);
        search();
        // The order becomes drop, keep1, keep2. Row 0 must now be hidden and row 1 visible, the
        // reverse of before.
        model.moveRecord(1, 0);
        for (int i = 0; i < model.items->size(); ++i)
            QCOMPARE(view.isRowHidden(i), !model.items->at(i)->inPath.startsWith("keep"));
    }

    void indicatorLine()
    {
        Theme::setTheme(Theme::light);
        IndicatorStyle style;
        QImage img(600, 400, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter painter(&img);
        QStyleOption option;
        option.rect = QRect(0, 280, 600, 30);
        // The indicator is a line at the top edge of the rectangle over its full width, not a
        // frame around it.
        style.drawPrimitive(QStyle::PE_IndicatorItemViewItemDrop, &option, &painter);
        painter.end();
        const QColor link(Colors::textLink());
        QCOMPARE(img.pixelColor(0, 280).rgb(), link.rgb());
        QCOMPARE(img.pixelColor(599, 280).rgb(), link.rgb());
        // Counts the rows in exactly the link colour at the left end, the middle and the right
        // end. The line must be two pixels thick everywhere, without blended edges.
        for (int x : {0, 300, 599}) {
            int rows = 0;
            for (int y = 270; y < 300; ++y)
                rows += img.pixelColor(x, y).rgb() == link.rgb();
            QCOMPARE(rows, 2);
        }
        // This area includes the bottom edge of the rectangle at y 309, so a frame drawn around
        // the row would be noticed.
        QCOMPARE(countNotWhite(img, QRect(0, 285, 600, 30)), 0);
    }

    // The page's style sheet keeps the view's indicator line.
    void indicatorUnderStyleSheet()
    {
        ViewList view(nullptr, true);
        // Setting a style sheet makes Qt put its own style in front of the view's style. Drawing
        // through view.style() with the view as widget follows the path a real drag takes.
        view.setStyleSheet(StyleSheet::viewList());
        QImage img(600, 100, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter painter(&img);
        QStyleOption option;
        // Height 0 is what Qt passes for a drop between two rows, so the line must not depend on
        // the rectangle having a height.
        option.rect = QRect(0, 40, 600, 0);
        view.style()->drawPrimitive(QStyle::PE_IndicatorItemViewItemDrop, &option, &painter, &view);
        painter.end();
        QCOMPARE(img.pixelColor(300, 40).rgb(), QColor(Colors::textLink()).rgb());
    }

    // ---- row geometry ------------------------------------------------------------

    void rowRects_data()
    {
        QTest::addColumn<QRect>("row");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QSize>("coverSize");
        QTest::addColumn<QRect>("expected");
        const QRect r(0, 0, 800, 140);
        // The cover is centred in a box 100 wide that starts 30 from the left, and in the upper 90
        // pixels of the row. Halves are rounded down: for 55 by 33, x is 30 + 22 = 52 and y is 28.
        QTest::newRow("cover full") << r << int(RectItem::cover) << QSize(100, 55) << QRect(30, 17, 100, 55);
        QTest::newRow("cover odd") << r << int(RectItem::cover) << QSize(55, 33) << QRect(52, 28, 55, 33);
        QTest::newRow("cover offset") << QRect(10, 280, 800, 140) << int(RectItem::cover) << QSize(60, 40)
                                      << QRect(60, 305, 60, 40);
        // The status mark is 25 square, ends 30 before the right edge and is centred in the same
        // 90 pixels: y = 65 / 2, rounded down to 32.
        QTest::newRow("status") << r << int(RectItem::status) << QSize() << QRect(745, 32, 25, 25);
        QTest::newRow("status offset") << QRect(0, 140, 800, 140) << int(RectItem::status) << QSize()
                                       << QRect(745, 172, 25, 25);
    }
    void rowRects()
    {
        QFETCH(QRect, row);
        QFETCH(int, kind);
        QFETCH(QSize, coverSize);
        QFETCH(QRect, expected);
        DelegateList delegate;
        QStyleOptionViewItem option;
        option.rect = row;
        RecordSnapshot item;
        item.coverSize = coverSize;
        QCOMPARE(delegate.getRect(option, RectItem(kind), item), expected);
    }

    // Buttons are placed from right to left in the order of barBtns. Each is 20 wide with a gap of
    // 25, so the left edges step by 45 from 775 down to 595. One movement flag adds two buttons,
    // up and down.
    void toolbarRects()
    {
        DelegateList delegate;
        delegate.setBarBtns(true, true, true, true);
        QCOMPARE(delegate.barBtns, (QList<RectItem>{RectItem::remove, RectItem::output, RectItem::config,
                                                    RectItem::up, RectItem::down}));
        const auto rects = delegate.getToolbarRects(rowOption());
        const QList<int> lefts{775, 730, 685, 640, 595};
        QCOMPARE(rects.size(), 5);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(rects[i].first, delegate.barBtns[i]);
            QCOMPARE(rects[i].second, QRect(lefts[i], 96, 20, 20));
        }
        QCOMPARE(delegate.getToolbarRects(rowOption(2)).first().second, QRect(775, 376, 20, 20));
    }

    // A button that is switched off is not in the list at all, so the following ones move up to
    // the right. This differs from up and down on the end rows, which are hidden but keep their
    // place.
    void barButtonChoice_data()
    {
        QTest::addColumn<QList<bool>>("flags"); // move, config, output, remove
        QTest::addColumn<QList<RectItem>>("expected");
        QTest::newRow("none") << QList<bool>{false, false, false, false} << QList<RectItem>{};
        QTest::newRow("defaults") << QList<bool>{false, false, true, true}
                                  << QList<RectItem>{RectItem::remove, RectItem::output};
        QTest::newRow("move+remove") << QList<bool>{true, false, false, true}
                                     << QList<RectItem>{RectItem::remove, RectItem::up, RectItem::down};
        QTest::newRow("config only") << QList<bool>{false, true, false, false} << QList<RectItem>{RectItem::config};
    }
    void barButtonChoice()
    {
        QFETCH(QList<bool>, flags);
        QFETCH(QList<RectItem>, expected);
        DelegateList delegate;
        delegate.setBarBtns(flags[0], flags[1], flags[2], flags[3]);
        QCOMPARE(delegate.barBtns, expected);
        for (RectItem kind : expected) {
            QVERIFY(!DelegateList::barIcon(kind).isEmpty());
            QVERIFY(!DelegateList::barTooltip(kind).isEmpty());
        }
    }

    void barTexts()
    {
        QCOMPARE(DelegateList::barTooltip(RectItem::remove), QString("Remove"));
        QCOMPARE(DelegateList::barTooltip(RectItem::output), QString("Open output directory"));
        QCOMPARE(DelegateList::barTooltip(RectItem::config), QString("Configure"));
        QCOMPARE(DelegateList::barTooltip(RectItem::up), QString("Move Up"));
        QCOMPARE(DelegateList::barTooltip(RectItem::down), QString("Move Down"));
        // The arrow icon comes in one file per theme and the path is chosen at each call; the
        // remove icon is the same file in both themes.
        Theme::setTheme(Theme::dark);
        QCOMPARE(DelegateList::barIcon(RectItem::up), QString(":/dark/up.svg"));
        Theme::setTheme(Theme::light);
        QCOMPARE(DelegateList::barIcon(RectItem::up), QString(":/light/up.svg"));
        QCOMPARE(DelegateList::barIcon(RectItem::remove), QString(":remove.svg"));
    }

    void metaColumns_data()
    {
        QTest::addColumn<int>("texts");
        QTest::addColumn<bool>("thumbnail");
        QTest::addColumn<QList<int>>("lefts");
        QTest::addColumn<int>("width");
        // Texts and a thumbnail share the width in equal columns 30 apart, rounded down. Without a
        // thumbnail 685 pixels are free from x 30: (685 - 2 * 30) / 3 = 208. With one, the columns
        // start at 160 beside the cover, have 585 pixels, and the thumbnail counts as a further
        // column: (585 - 3 * 30) / 4 = 123.
        QTest::newRow("3 texts") << 3 << false << QList<int>{30, 268, 506} << 208;
        QTest::newRow("3 texts + thumb") << 3 << true << QList<int>{160, 313, 467, 621} << 123;
        QTest::newRow("thumb only") << 0 << true << QList<int>{160} << 585;
        QTest::newRow("nothing") << 0 << false << QList<int>{} << 0;
        QTest::newRow("1 text") << 1 << false << QList<int>{30} << 685;
    }
    void metaColumns()
    {
        QFETCH(int, texts);
        QFETCH(bool, thumbnail);
        QFETCH(QList<int>, lefts);
        QFETCH(int, width);
        DelegateList delegate;
        RecordSnapshot item;
        for (int i = 0; i < texts; ++i)
            item.display << QString("t%1").arg(i);
        item.hasThumbnail = thumbnail;
        const QList<QRect> cols = delegate.getMetaRects(rowOption(), item);
        QCOMPARE(cols.size(), lefts.size());
        // The left edges come from the unrounded step: 160 + 153.75 = 313.75 gives 313, and the
        // next is 467.
        for (int i = 0; i < cols.size(); ++i)
            QCOMPARE(cols[i], QRect(lefts[i], 30, width, 30));
    }

    // ---- mouse handling ----------------------------------------------------------

    void rowEvents_data()
    {
        // With all buttons on, the slots start at 775 remove, 730 output, 685 config, 640 up and
        // 595 down, each 20 wide and from y 96 to 115. A release on a visible button emits the
        // signal, whichever mouse button was used. A move returns true only over a visible button,
        // but stores the position whenever the row shows at least one button.
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("buttons"); // 0 all, 1 movement only, 2 movement and remove
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("button");
        QTest::addColumn<QPoint>("pos"); // inside the row
        QTest::addColumn<int>("emitted"); // RectItem, or 0
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("hoverSet");
        const int rel = QEvent::MouseButtonRelease, mv = QEvent::MouseMove, pr = QEvent::MouseButtonPress;
        const int left = Qt::LeftButton, right = Qt::RightButton;
        QTest::newRow("release remove row 3") << 5 << 3 << 0 << rel << left << QPoint(780, 100) << int(RectItem::remove) << false << false;
        // Output covers x 730 to 749, so this is its last pixel in both directions and still
        // counts as a hit.
        QTest::newRow("release edge of output") << 5 << 3 << 0 << rel << left << QPoint(749, 115) << int(RectItem::output) << false << false;
        QTest::newRow("release right button") << 5 << 2 << 0 << rel << right << QPoint(690, 100) << int(RectItem::config) << false << false;
        QTest::newRow("release in gap") << 5 << 3 << 0 << rel << left << QPoint(760, 100) << 0 << false << false;
        QTest::newRow("release on card") << 5 << 3 << 0 << rel << left << QPoint(400, 40) << 0 << false << false;
        QTest::newRow("press on button") << 5 << 3 << 0 << pr << left << QPoint(780, 100) << 0 << false << false;
        QTest::newRow("move on button") << 5 << 1 << 0 << mv << 0 << QPoint(645, 100) << 0 << true << true;
        QTest::newRow("move in gap") << 5 << 1 << 0 << mv << 0 << QPoint(760, 100) << 0 << false << true;
        QTest::newRow("up hidden on first") << 5 << 0 << 0 << rel << left << QPoint(645, 100) << 0 << false << false;
        QTest::newRow("move on hidden up") << 5 << 0 << 0 << mv << 0 << QPoint(645, 100) << 0 << false << true;
        QTest::newRow("down hidden on last") << 5 << 4 << 0 << rel << left << QPoint(600, 100) << 0 << false << false;
        QTest::newRow("down on middle") << 5 << 2 << 0 << rel << left << QPoint(600, 100) << int(RectItem::down) << false << false;
        // A single row is both first and last, so up and down are both hidden. With no button left
        // to highlight, the hover position is not stored.
        QTest::newRow("single row, movement only") << 1 << 0 << 1 << mv << 0 << QPoint(780, 100) << 0 << false << false;
        QTest::newRow("single row, release on hidden down") << 1 << 0 << 2 << rel << left << QPoint(690, 100) << 0 << false << false;
        // Remove, up and down stand at 775, 730 and 685. Hiding the arrows must not shift remove,
        // or buttons would jump while records are reordered.
        QTest::newRow("single row, remove kept place") << 1 << 0 << 2 << rel << left << QPoint(780, 100) << int(RectItem::remove) << false << false;
    }
    void rowEvents()
    {
        QFETCH(int, rows);
        QFETCH(int, row);
        QFETCH(int, buttons);
        QFETCH(int, type);
        QFETCH(int, button);
        QFETCH(QPoint, pos);
        QFETCH(int, emitted);
        QFETCH(bool, result);
        QFETCH(bool, hoverSet);
        QStringList recordNames;
        for (int i = 0; i < rows; ++i)
            recordNames << QString::number(i);
        ModelList model(nullptr, makeList(recordNames));
        DelegateList delegate(nullptr, model.items);
        // The flags are movement, config, output and remove, in that order. Mode 0 turns on all of
        // them, mode 1 leaves only movement, and mode 2 keeps movement and remove.
        delegate.setBarBtns(true, buttons == 0, buttons == 0, buttons != 1);
        QSignalSpy spy(&delegate, &DelegateList::signalBarBtns);
        const QStyleOptionViewItem option = rowOption(row);
        // Events arrive in view coordinates. On row 3 the point (780, 100) becomes (780, 520), and
        // hoverPos keeps that value rather than one relative to the row.
        const QPoint at = pos + option.rect.topLeft();
        QMouseEvent event = mouse(QEvent::Type(type), at, Qt::MouseButton(button));
        // editorEvent gives false even after emitting for a click, so this result does not tell
        // whether a button was hit.
        QCOMPARE(delegate.editorEvent(&event, &model, option, model.index(row)), result);
        if (emitted) {
            QCOMPARE(spy.count(), 1);
            QCOMPARE(spy.at(0).at(0).value<RectItem>(), RectItem(emitted));
            QCOMPARE(spy.at(0).at(1).toInt(), row);
        } else {
            QCOMPARE(spy.count(), 0);
        }
        QCOMPARE(delegate.hoverPos.has_value(), hoverSet);
        if (hoverSet)
            QCOMPARE(*delegate.hoverPos, at);
    }

    // With no buttons set, the same position that would hit a button is neither reported nor
    // remembered.
    void noButtonsOnlyHides()
    {
        ModelList model(nullptr, makeList({"A"}));
        DelegateList delegate(nullptr, model.items);
        QVERIFY(delegate.getToolbarRects(rowOption()).isEmpty());
        QMouseEvent move = mouse(QEvent::MouseMove, QPoint(780, 100));
        QVERIFY(!delegate.editorEvent(&move, &model, rowOption(), model.index(0)));
        QVERIFY(!delegate.hoverPos);
    }

    // ---- painting ----------------------------------------------------------------

    void progressBarShapes_data()
    {
        // The bar is the card's width times the percentage: 98 % of 800 is 784. Its left end is
        // rounded, so (0, 0) stays empty. Up to 98 % the right end is square; at 99 % and above it
        // is rounded like the card, which the empty corner points show. Sample points keep a
        // little away from the edges, where smoothing blends colours.
        QTest::addColumn<int>("progress");
        QTest::addColumn<QList<QPoint>>("filled");
        QTest::addColumn<QList<QPoint>>("empty");
        // 98 %: two pieces, square right end at x 764..784.
        QTest::newRow("98") << 98 << QList<QPoint>{{10, 45}, {783, 1}, {783, 88}, {770, 1}}
                            << QList<QPoint>{{786, 45}, {0, 0}};
        // 99 %: one rounded piece 792 wide, rounded at the right end.
        QTest::newRow("99") << 99 << QList<QPoint>{{10, 45}, {790, 45}}
                            << QList<QPoint>{{791, 0}, {790, 1}, {795, 45}, {0, 0}};
        // 100 %: the whole card.
        QTest::newRow("100") << 100 << QList<QPoint>{{400, 45}, {798, 45}}
                             << QList<QPoint>{{799, 0}, {400, 100}};
        QTest::newRow("50") << 50 << QList<QPoint>{{390, 1}, {399, 1}} << QList<QPoint>{{402, 45}};
    }
    void progressBarShapes()
    {
        QFETCH(int, progress);
        QFETCH(QList<QPoint>, filled);
        QFETCH(QList<QPoint>, empty);
        ModelList model(nullptr, makeList({"A"}));
        DelegateList delegate(nullptr, model.items);
        RecordPtr rec = model.items->first();
        rec->hasProgress = true;
        // The bar needs both the running state and hasProgress; with only one of them the row
        // shows a mark or nothing, as statusMarks checks.
        rec->status = ToolViewStatus::running;
        rec->progress = progress;
        const QImage img = paintRow(delegate, model.index(0), rowOption());
        const QRgb bar = QColor(Colors::progressItem()).rgb();
        for (const QPoint &p : filled)
            QVERIFY2(img.pixel(p) == bar, qPrintable(QString("(%1,%2) not filled").arg(p.x()).arg(p.y())));
        for (const QPoint &p : empty)
            QVERIFY2(img.pixel(p) != bar, qPrintable(QString("(%1,%2) filled").arg(p.x()).arg(p.y())));
    }

    void statusMarks_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("hasProgress");
        QTest::addColumn<bool>("mark");
        QTest::addColumn<bool>("bar");
        // A normal row paints neither mark nor bar, even though it has progress. A running row
        // shows the bar when it has progress and the movie otherwise, so the two do not appear
        // together.
        QTest::newRow("normal") << int(ToolViewStatus::normal) << true << false << false;
        QTest::newRow("success") << int(ToolViewStatus::success) << true << true << false;
        QTest::newRow("failure") << int(ToolViewStatus::failure) << true << true << false;
        QTest::newRow("busy") << int(ToolViewStatus::running) << false << true << false;
        QTest::newRow("progress") << int(ToolViewStatus::running) << true << false << true;
    }
    void statusMarks()
    {
        QFETCH(int, status);
        QFETCH(bool, hasProgress);
        QFETCH(bool, mark);
        QFETCH(bool, bar);
        ModelList model(nullptr, makeList({"A"}));
        DelegateList delegate(nullptr, model.items);
        // The busy mark is the movie's current frame. No event loop has run yet, so the first
        // frame must be loaded as soon as the delegate exists.
        QVERIFY(!delegate.movie->currentPixmap().isNull());
        RecordPtr rec = model.items->first();
        rec->hasProgress = hasProgress;
        // 40 % fills 320 pixels. That covers the sample point at x 100 but ends well before the
        // status square at 745, so the bar is not taken for a mark.
        rec->progress = 40;
        rec->status = ToolViewStatus(status);
        const QImage img = paintRow(delegate, model.index(0), rowOption());
        const QRect statusRect(745, 32, 25, 25);
        const QRgb barColour = QColor(Colors::progressItem()).rgb();
        QCOMPARE(countNotWhite(img, statusRect) > 20, mark);
        QCOMPARE(img.pixel(100, 45) == barColour, bar);
        QCOMPARE(countNotWhite(img, QRect(0, 0, 800, 140).adjusted(0, 0, 0, 0)) > 0, mark || bar);
    }

    void successAndFailureDiffer()
    {
        ModelList model(nullptr, makeList({"A"}));
        DelegateList delegate(nullptr, model.items);
        RecordPtr rec = model.items->first();
        rec->status = ToolViewStatus::success;
        // Only the status square is cut out, so the comparison rests on the mark alone.
        const QImage ok = paintRow(delegate, model.index(0), rowOption()).copy(745, 32, 25, 25);
        rec->status = ToolViewStatus::failure;
        const QImage bad = paintRow(delegate, model.index(0), rowOption()).copy(745, 32, 25, 25);
        QVERIFY(ok != bad);
    }

    // The highlight is decided during painting by comparing hoverPos with the button rectangles.
    // The test sets the field directly, without going through editorEvent.
    void hoverHighlight()
    {
        ModelList model(nullptr, makeList({"A", "B"}));
        DelegateList delegate(nullptr, model.items);
        delegate.setBarBtns(true, false, false, true);
        const QRgb hover = QColor(Colors::iconHover()).rgb();
        const QRect removeRect(775, 96, 20, 20), upRect(730, 96, 20, 20);
        QImage img = paintRow(delegate, model.index(0), rowOption());
        QCOMPARE(countColour(img, removeRect, hover), 0); // no mouse move yet
        QVERIFY(countNotWhite(img, removeRect) > 0);       // icon drawn
        QCOMPARE(countNotWhite(img, upRect), 0);           // up hidden on row 0

        delegate.hoverPos = QPoint(776, 97);
        img = paintRow(delegate, model.index(0), rowOption());
        QVERIFY(countColour(img, removeRect, hover) > 0);
        QCOMPARE(countColour(img, removeRect.translated(-45, 0), hover), 0);

        // A stored position over a hidden button must bring back neither the icon nor its
        // highlight.
        delegate.hoverPos = QPoint(731, 97); // over the hidden up button of row 0
        img = paintRow(delegate, model.index(0), rowOption());
        QCOMPARE(countNotWhite(img, upRect), 0);
    }

    void textsAndThumbnail()
    {
        QTemporaryDir dir;
        const QString thumb = dir.filePath("thumb.png");
        QImage red(100, 55, QImage::Format_RGB32);
        red.fill(Qt::red);
        QVERIFY(red.save(thumb));

        ModelList model(nullptr, makeList({"A"}));
        DelegateList delegate(nullptr, model.items);
        RecordPtr rec = model.items->first();
        // Two texts and a thumbnail make three columns of (585 - 60) / 3 = 175 pixels. The 200
        // letters are far wider than that, so they would run into the next column if they were not
        // shortened.
        rec->display = QStringList{"Holiday", QString(200, 'W')};
        rec->hasThumbnail = true;
        rec->thumbnail = thumb;
        rec->coverSize = QSize(100, 55);
        QImage img = paintRow(delegate, model.index(0), rowOption());
        // The cover starts at x 30 and is as large as its box, so (80, 45) lies in it and x 29 is
        // the first pixel outside.
        QCOMPARE(img.pixelColor(80, 45), QColor(Qt::red));
        QCOMPARE(img.pixelColor(29, 45), QColor(Qt::white));
        // Columns 175 wide at 160, 365 and 570; the long text is elided inside its column.
        QVERIFY(countNotWhite(img, QRect(160, 30, 60, 30)) > 0);
        // The strip between the cover, which ends at x 129, and the first column at 160 stays
        // free.
        QCOMPARE(countNotWhite(img, QRect(135, 30, 24, 30)), 0);
        QVERIFY(countNotWhite(img, QRect(365, 30, 175, 30)) > 0);
        QCOMPARE(countNotWhite(img, QRect(541, 30, 28, 30)), 0); // gap after the elided column
        QCOMPARE(countNotWhite(img, QRect(570, 30, 175, 30)), 0); // empty last column

        // Painted again from the cache: the file is not read.
        QVERIFY(QFile::remove(thumb));
        img = paintRow(delegate, model.index(0), rowOption());
        QCOMPARE(img.pixelColor(80, 45), QColor(Qt::red));
    }

    // A thumbnail that cannot be loaded leaves its area white, but the texts still start at 160.
    // The layout follows hasThumbnail, not whether the picture could be read.
    void unreadableThumbnailAndGoneRow()
    {
        ModelList model(nullptr, makeList({"A"}));
        DelegateList delegate(nullptr, model.items);
        RecordPtr rec = model.items->first();
        rec->hasThumbnail = true;
        rec->thumbnail = "/nonexistent/thumb.png";
        rec->coverSize = QSize(100, 55);
        rec->display = QStringList{"Name"};
        QImage img = paintRow(delegate, model.index(0), rowOption());
        QCOMPARE(countNotWhite(img, QRect(30, 17, 100, 55)), 0);
        QVERIFY(countNotWhite(img, QRect(160, 30, 100, 30)) > 0);
        // A row that is no longer in the list paints nothing of a record.
        const QModelIndex index = model.index(0);
        // The index was taken while the row existed, and the list is empty now. paint has to check
        // the row number against the list before it reads a record.
        model.removeRows(0, 1);
        img = paintRow(delegate, index, rowOption());
        QCOMPARE(countNotWhite(img, img.rect()), 0);
    }

    // The same delegate paints under both themes, so the colour has to be looked up at each paint
    // and not kept from construction.
    void paintFollowsTheme()
    {
        ModelList model(nullptr, makeList({"A"}));
        DelegateList delegate(nullptr, model.items);
        RecordPtr rec = model.items->first();
        rec->hasProgress = true;
        rec->status = ToolViewStatus::running;
        rec->progress = 50;
        Theme::setTheme(Theme::dark);
        QImage img = paintRow(delegate, model.index(0), rowOption());
        QCOMPARE(img.pixelColor(100, 45), QColor("#1C5476"));
        Theme::setTheme(Theme::light);
        img = paintRow(delegate, model.index(0), rowOption());
        QCOMPARE(img.pixelColor(100, 45), QColor("#BDE0FF"));
    }
};

// Supplies main with the application object that widgets and pixmaps need. The class is declared
// in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(TestViewsList)
#include "test_views_list.moc"
