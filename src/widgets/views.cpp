/*
 * Shows record lists and tool cards with Qt's model/view classes: models announce row changes,
 * delegates paint items and turn mouse events into signals, and views handle dragging and
 * selection. Models, delegates and the icon view take a shared list pointer and show the same rows
 * only when given the same one; a null pointer gives each its own empty list. Painting and hit
 * testing take their rectangles from the same functions, so a drawn button and its click area
 * agree. Pictures pass through one pixmap cache, which ties this code to the main thread.
 */
#include "widgets/views.h"
#include "widgets/style.h"
#include "widgets/cover.h"

#include <QCursor>
#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QScrollBar>
#include <QSet>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace {

// Truncates toward zero.
int tz(double v)
{
    // 12.9 gives 12 and -12.9 gives -12, where std::floor would give -13.
    return static_cast<int>(std::trunc(v));
}

// The cast is valid for mouse events alone, so callers test the event type first.
QPoint mousePos(const QEvent *event)
{
    return static_cast<const QMouseEvent *>(event)->position().toPoint();
}

// Draws the picture at path scaled into rect (cached; nothing for a missing picture).
void drawPicture(QPainter *painter, const QRect &rect, const QString &path)
{
    // The picture is requested in device pixels to stay sharp: a 25 by 25 rect on a screen with
    // ratio 2 asks for 50 by 50 and draws it back into 25 by 25.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QPixmap pix = cachedPixmap(path, (QSizeF(rect.size()) * dpr).toSize());
    if (!pix.isNull())
        painter->drawPixmap(rect, pix);
}

// Fills rect in the hover colour when the pointer is inside it; true when it did.
bool drawHover(QPainter *painter, const QRect &rect, const std::optional<QPoint> &hoverPos)
{
    if (!hoverPos || !rect.contains(*hoverPos))
        return false;
    // Brush and pen stay changed on return, so callers set the pen again before they draw text.
    const QColor hover(Colors::iconHover());
    painter->setBrush(hover);
    painter->setPen(hover);
    painter->drawRoundedRect(rect, 5, 5);
    return true;
}

// Re-emits the row moves of the view's model as the view's own signal.
template <typename View>
void relayMoves(View *view, QAbstractItemModel *oldModel, QAbstractItemModel *newModel, void (View::*signal)())
{
    // Without this the view would go on reporting moves of a model it no longer shows, and setting
    // the same model twice would report each move twice.
    if (oldModel)
        QObject::disconnect(oldModel, &QAbstractItemModel::rowsMoved, view, signal);
    if (newModel)
        QObject::connect(newModel, &QAbstractItemModel::rowsMoved, view, signal);
}

} // namespace

// Looks in the cache first, then among the keys known to fail, and only then reads the file. An
// empty path, an empty size or an unreadable picture gives a null pixmap, which drawPicture skips.
QPixmap cachedPixmap(const QString &path, const QSize &size)
{
    if (path.isEmpty() || size.width() <= 0 || size.height() <= 0)
        return {};
    // The size is part of the key because each size is stored as a separate, already scaled
    // picture.
    const QString key = QStringLiteral("qoview:%1@%2x%3").arg(path).arg(size.width()).arg(size.height());
    QPixmap pix;
    if (QPixmapCache::find(key, &pix))
        return pix;
    // Room for a few thousand row and tile pictures, so scrolling back reads no file.
    static const bool limitRaised = [] {
        // The limit counts kilobytes, so this is 64 MB; std::max keeps a higher limit set
        // elsewhere. The static initialiser makes it run once.
        QPixmapCache::setCacheLimit(std::max(QPixmapCache::cacheLimit(), 64 * 1024));
        return true;
    }();
    Q_UNUSED(limitRaised);
    // Remembers failed keys for the life of the process, so a missing picture costs one file
    // access and not one per repaint.
    static QSet<QString> missing; // main thread only, like the pixmap cache
    if (missing.contains(key))
        return {};
    // The picture fills the size exactly; keeping its proportions is up to the rect the caller
    // works out.
    const QImage img = scaledPicture(path, size, Qt::IgnoreAspectRatio);
    if (img.isNull()) {
        missing.insert(key);
        return {};
    }
    pix = QPixmap::fromImage(img);
    QPixmapCache::insert(key, pix);
    return pix;
}

// ---------------------------------------------------------------------------------------
// ModelRecords

ModelRecords::ModelRecords(QObject *parent, RecordListPtr items)
    : QAbstractListModel(parent), items(items ? std::move(items) : std::make_shared<RecordList>())
{
}

int ModelRecords::rowCount(const QModelIndex &) const
{
    return int(items->size());
}

void ModelRecords::appendRecord(const RecordPtr &record)
{
    // The size before appending is the new row: with 3 records it is row 3. The list may change
    // only between the begin and end calls, or attached views lose track of their rows.
    const int row = int(items->size());
    beginInsertRows(QModelIndex(), row, row);
    items->append(record);
    endInsertRows();
}

bool ModelRecords::removeRows(int row, int count, const QModelIndex &parent)
{
    // Removing nothing counts as success, which lets clearRecords run on an empty list.
    if (count < 1)
        return true;
    // A range that runs past the end is refused whole and not cut short.
    if (row < 0 || row + count > items->size())
        return false;
    // Qt wants the last row inclusive: row 2 with count 3 announces rows 2 to 4.
    beginRemoveRows(parent, row, row + count - 1);
    items->remove(row, count);
    endRemoveRows();
    return true;
}

void ModelRecords::clearRecords()
{
    removeRows(0, int(items->size()));
}

bool ModelRecords::moveRecord(int from, int to)
{
    const int n = int(items->size());
    if (from == to || from < 0 || to < 0 || from >= n || to >= n)
        return false;
    // Qt counts the target before the row is taken out, while QList::move takes the final index.
    // Moving 1 to 3 therefore announces 4, "before row 4"; moving 3 to 1 announces 1 as it is.
    if (!beginMoveRows(QModelIndex(), from, from, QModelIndex(), to > from ? to + 1 : to))
        return false;
    items->move(from, to);
    endMoveRows();
    return true;
}

// ---------------------------------------------------------------------------------------
// ModelList

ModelList::ModelList(QObject *parent, RecordListPtr items) : ModelRecords(parent, std::move(items))
{
}

QVariant ModelList::data(const QModelIndex &, int role) const
{
    // No role supplies text, since DelegateList draws from the record list itself. Of the 140
    // pixels of height the delegate keeps the lowest 50 for its buttons.
    if (role == Qt::SizeHintRole)
        return QSize(50, 140);
    return {};
}

Qt::ItemFlags ModelList::flags(const QModelIndex &index) const
{
    // An invalid index stands for the space outside the items; accepting drops there lets a row be
    // dropped at the end.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

Qt::DropActions ModelList::supportedDropActions() const
{
    return Qt::MoveAction;
}

QStringList ModelList::mimeTypes() const
{
    return {MimeType};
}

QMimeData *ModelList::mimeData(const QModelIndexList &indexes) const
{
    // Rows are listed once and in ascending order, so indexes of rows 3, 1 and 3 give the text
    // "1,3".
    QList<int> rows;
    for (const QModelIndex &index : indexes)
        if (!rows.contains(index.row()))
            rows.append(index.row());
    std::sort(rows.begin(), rows.end());
    QStringList texts;
    for (int row : rows)
        texts << QString::number(row);
    auto *data = new QMimeData;
    data->setData(MimeType, texts.join(',').toUtf8());
    return data;
}

bool ModelList::dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int,
                             const QModelIndex &parent)
{
    if (action == Qt::IgnoreAction)
        return true;
    if (!data || !data->hasFormat(MimeType))
        return false;
    bool ok = false;
    // Just a single number converts: "4" moves row 4, while the "1,3" of a multiple selection
    // fails and moves nothing.
    const int sourceRow = QString::fromUtf8(data->data(MimeType)).toInt(&ok);
    const int count = int(items->size());
    if (!ok || sourceRow < 0 || sourceRow >= count)
        return false;
    // Row -1 means the drop was not between two items. On an item it goes before that item, and on
    // free space it goes to the end.
    int targetRow = count;
    if (row != -1)
        targetRow = row;
    else if (parent.isValid())
        targetRow = parent.row();
    if (targetRow < 0 || targetRow > count)
        return false;
    // Dropping row 2 before row 2 or before row 3 would leave it where it is, and beginMoveRows
    // refuses such a move.
    if (sourceRow == targetRow || sourceRow == targetRow - 1)
        return false;
    if (!beginMoveRows(QModelIndex(), sourceRow, sourceRow, QModelIndex(), targetRow))
        return false;
    // Taking the row out shifts the later ones up by one: row 1 dropped before row 4 ends at index
    // 3, but row 4 dropped before row 1 ends at index 1.
    const int insertIndex = targetRow < sourceRow ? targetRow : targetRow - 1;
    items->move(sourceRow, insertIndex);
    endMoveRows();
    // Not reported as accepted: the dragging view must not remove the row afterwards.
    return false;
}

// ---------------------------------------------------------------------------------------
// IndicatorStyle

IndicatorStyle::IndicatorStyle() : QProxyStyle(static_cast<QStyle *>(nullptr))
{
}

void IndicatorStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                   QPainter *painter, const QWidget *widget) const
{
    // Replaces the usual drop mark with a line along the top edge. That fits dropMimeData, where a
    // drop on an item lands before it.
    if (element == QStyle::PE_IndicatorItemViewItemDrop) {
        painter->save();
        painter->setPen(QPen(QColor(Colors::textLink()), 2, Qt::SolidLine));
        painter->drawLine(option->rect.topLeft(), option->rect.topRight());
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

// ---------------------------------------------------------------------------------------
// ViewList

ViewList::ViewList(QWidget *parent, bool hasMovement) : QListView(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    verticalScrollBar()->setStyleSheet(StyleSheet::scrollbar());
    setFocusPolicy(Qt::NoFocus);
    // Without tracking, moves with no button pressed would not reach editorEvent, and hover
    // colours and tooltips would not appear.
    setMouseTracking(true);
    if (hasMovement) {
        setDragEnabled(true);
        setAcceptDrops(true);
        setDefaultDropAction(Qt::MoveAction);
        setDragDropMode(QAbstractItemView::InternalMove);
        setDropIndicatorShown(true);
        // QWidget::setStyle takes no ownership, hence the parent. Setting the style on this view
        // alone leaves other widgets with theirs.
        auto *indicatorStyle = new IndicatorStyle;
        indicatorStyle->setParent(this); // lives as long as the view
        setStyle(indicatorStyle);
    }
}

void ViewList::setModel(QAbstractItemModel *newModel)
{
    // Must run before the base call, while model() still returns the old model.
    relayMoves(this, model(), newModel, &ViewList::signalMoved);
    QListView::setModel(newModel);
}

// ---------------------------------------------------------------------------------------
// DelegateList

DelegateList::DelegateList(QObject *parent, RecordListPtr items)
    : QStyledItemDelegate(parent), items(items ? std::move(items) : std::make_shared<RecordList>())
{
    movie = new QMovie(Icons::process(), QByteArray(), this);
    // The speed is a percentage, so the animation runs slightly slower than stored.
    movie->setSpeed(80);
    movie->start();
}

QString DelegateList::barIcon(RectItem tp)
{
    switch (tp) {
    case RectItem::remove:
        return Icons::remove();
    case RectItem::output:
        return Icons::output();
    case RectItem::config:
        return Icons::config();
    case RectItem::up:
        return Icons::up();
    case RectItem::down:
        return Icons::down();
    default:
        return {};
    }
}

QString DelegateList::barTooltip(RectItem tp)
{
    switch (tp) {
    case RectItem::remove:
        return tr("Remove");
    case RectItem::output:
        return tr("Open output directory");
    case RectItem::config:
        return tr("Configure");
    case RectItem::up:
        return tr("Move Up");
    case RectItem::down:
        return tr("Move Down");
    default:
        return {};
    }
}

void DelegateList::setBarBtns(bool hasMove, bool hasConfig, bool hasOutput, bool hasRemove)
{
    // The order of appending sets the order on screen, as getToolbarRects counts from the right
    // edge: remove, if wanted, is the rightmost button. Each call adds to the list, so a second
    // call would repeat buttons.
    if (hasRemove)
        barBtns.append(RectItem::remove);
    if (hasOutput)
        barBtns.append(RectItem::output);
    if (hasConfig)
        barBtns.append(RectItem::config);
    if (hasMove) {
        barBtns.append(RectItem::up);
        barBtns.append(RectItem::down);
    }
}

bool DelegateList::needPaintBarBtn(RectItem tp, const QModelIndex &index) const
{
    // The first row cannot go up and the last cannot go down. paint and editorEvent both ask here,
    // so a hidden button cannot be clicked either; its place stays empty and the others do not
    // shift.
    if (tp == RectItem::up && index.row() == 0)
        return false;
    if (tp == RectItem::down && index.row() == items->size() - 1)
        return false;
    return true;
}

QRect DelegateList::getRect(const QStyleOptionViewItem &option, RectItem tp,
                            const RecordSnapshot &item) const
{
    const QRect r = option.rect;
    const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    const double C = ViewList::CoverSize.width();
    switch (tp) {
    case RectItem::cover: {
        const double cw = item.coverSize.width(), ch = item.coverSize.height();
        // The cover is centred in a column of CoverSize width that starts 30 pixels from the left,
        // and vertically in the part above the 50 pixel button strip. In an item 140 high, a cover
        // 80 high starts (140 - 80 - 50) / 2 = 5 pixels down.
        return QRect(tz(x + 30 + (C - cw) / 2), tz(y + (h - ch - 50) / 2), tz(cw), tz(ch));
    }
    case RectItem::status:
        // A 25 pixel square ending 30 pixels before the right edge: in an item 600 wide at x 0 it
        // starts at 545.
        return QRect(tz(x + w - 30 - 25), tz(y + (h - 25 - 50) / 2), 25, 25);
    default:
        return r;
    }
}

DelegateList::ToolbarRects DelegateList::getToolbarRects(const QStyleOptionViewItem &option) const
{
    const QRect r = option.rect;
    ToolbarRects out;
    // Buttons are 20 pixels wide at steps of 45, from right to left. In an item of 600 by 140 at
    // the origin the first starts at x 575 and the second at 530, both at y 96.
    for (int i = 0; i < barBtns.size(); ++i)
        out.append({barBtns[i], QRect(r.x() + r.width() - 25 - 45 * i, r.y() + r.height() - 50 + 6, 20, 20)});
    return out;
}

QList<QRect> DelegateList::getMetaRects(const QStyleOptionViewItem &option,
                                        const RecordSnapshot &item) const
{
    const QRect r = option.rect;
    const double x = r.x(), y = r.y(), w = r.width(), h = r.height();
    const double C = ViewList::CoverSize.width();
    const int n = int(item.display.size());
    int count;
    double left, itemWidth;
    if (item.hasThumbnail) {
        // With a cover the width is divided by one column more than there are texts. paint stops
        // at the last text, so the extra column stays empty at the right.
        count = n + 1;
        left = x + 30 + C + 30;
        itemWidth = (w - 2 * 30 - C - 25 - 30.0 * count) / count;
    } else {
        count = n;
        left = x + 30;
        // Guards the division below; the branch with a cover has at least one column.
        if (count == 0)
            return {};
        // Two texts in a width of 600 get (600 - 60 - 25 - 60) / 2 = 227.5 each, cut to 227. The
        // columns start at 30 and 287, because the left edge is cut only after the exact widths
        // are added up.
        itemWidth = (w - 2 * 30 - 25 - 30.0 * count) / count;
    }
    QList<QRect> out;
    const double top = y + (h - 30 - 50) / 2;
    for (int i = 0; i < count; ++i)
        out.append(QRect(tz(left + (itemWidth + 30) * i), tz(top), tz(itemWidth), 30));
    return out;
}

void DelegateList::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    // The base class paints the selection and hover background. The model gives it no text, so the
    // rest is drawn by hand on top.
    QStyledItemDelegate::paint(painter, option, index);
    const RecordPtr record = items->record(index.row());
    if (!record)
        return;
    // Everything below reads this one snapshot, so status, progress and texts cannot change
    // halfway through a paint.
    const RecordSnapshot item = record->snapshot();
    const QFontMetrics metrics(option.font);
    const QRect r = option.rect;
    painter->save();

    const QRect statusRect = getRect(option, RectItem::status, item);
    switch (item.status) {
    case ToolViewStatus::success:
        drawPicture(painter, statusRect, Icons::success());
        break;
    case ToolViewStatus::failure:
        drawPicture(painter, statusRect, Icons::fail());
        break;
    case ToolViewStatus::running:
        if (!item.hasProgress) {
            // Shows the frame the movie has reached at the time of this paint.
            painter->drawPixmap(statusRect, movie->currentPixmap());
        } else {
            // The product is formed in 64 bits before the division. A row 600 wide at 40 percent
            // gives 240.
            const int progressWidth = int(qint64(r.width()) * item.progress / 100);
            const QColor color(Colors::progressItem());
            painter->setBrush(color);
            painter->setPen(color);
            // While more than 10 pixels remain, the bar gets a straight front: at 240 the rounded
            // body covers 0 to 230 and a square block covers 220 to 240, hiding the rounded right
            // end. Nearer the end a single shape rounds both sides, like the row. The button strip
            // below is left free.
            if (r.width() - progressWidth > 10) {
                painter->drawRoundedRect(QRect(r.x(), r.y(), progressWidth - 10, r.height() - 50), 10, 10);
                painter->drawRoundedRect(QRect(r.x() + progressWidth - 20, r.y(), 20, r.height() - 50), 0, 0);
            } else {
                painter->drawRoundedRect(QRect(r.x(), r.y(), progressWidth, r.height() - 50), 10, 10);
            }
        }
        break;
    case ToolViewStatus::normal:
        break;
    }

    // Drawn after the progress bar, as are the cover and the texts, so the bar lies behind them.
    for (const auto &[kind, rect] : getToolbarRects(option)) {
        if (!needPaintBarBtn(kind, index))
            continue;
        drawHover(painter, rect, hoverPos);
        drawPicture(painter, rect, barIcon(kind));
    }

    if (item.hasThumbnail)
        drawPicture(painter, getRect(option, RectItem::cover, item), item.thumbnail);

    painter->setPen(QColor(Colors::text()));
    const QList<QRect> columns = getMetaRects(option, item);
    // Both limits are needed: with a cover there is one column more than there are texts.
    for (int i = 0; i < item.display.size() && i < columns.size(); ++i) {
        const QRect &col = columns[i];
        painter->drawText(col, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          metrics.elidedText(item.display[i], Qt::ElideRight, col.width()));
    }
    painter->restore();
}

bool DelegateList::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                               const QModelIndex &index)
{
    const auto type = event->type();
    // Goes through the same rectangles and the same visibility test as paint.
    for (const auto &[kind, rect] : getToolbarRects(option)) {
        if (!needPaintBarBtn(kind, index))
            continue;
        if (type == QEvent::MouseButtonRelease) {
            if (rect.contains(mousePos(event)))
                emit signalBarBtns(kind, index.row());
            // A click does not end the loop or count as handled; after the signal the method
            // returns false.
            continue;
        }
        if (type == QEvent::MouseMove) {
            const QPoint pos = mousePos(event);
            // Kept for paint, which fills the button under this point with the hover colour.
            hoverPos = pos;
            if (rect.contains(pos)) {
                QToolTip::showText(QCursor::pos(), barTooltip(kind));
                return true;
            }
        }
    }
    // Reached when the pointer is on no visible button, so a tooltip left from one is taken away.
    QToolTip::hideText();
    return false;
}

// ---------------------------------------------------------------------------------------
// ModelToolSet

ModelToolSet::ModelToolSet(QObject *parent, ToolCardListPtr items)
    : QAbstractListModel(parent), items(items ? std::move(items) : std::make_shared<ToolCardList>())
{
}

int ModelToolSet::rowCount(const QModelIndex &) const
{
    return int(items->size());
}

QVariant ModelToolSet::data(const QModelIndex &, int role) const
{
    // The rectangles in DelegateToolSet follow from this size: 180 high leaves the description
    // 100, and 230 wide leaves it 190.
    if (role == Qt::SizeHintRole)
        return QSize(230, 180);
    return {};
}

bool ModelToolSet::removeRows(int row, int count, const QModelIndex &parent)
{
    if (count < 1)
        return true;
    if (row < 0 || row + count > items->size())
        return false;
    beginRemoveRows(parent, row, row + count - 1);
    // Takes the pointers out of the list; the cards themselves are not deleted here.
    items->remove(row, count);
    endRemoveRows();
    return true;
}

void ModelToolSet::appendTool(ToolCard *tool)
{
    const int row = int(items->size());
    beginInsertRows(QModelIndex(), row, row);
    items->append(tool);
    endInsertRows();
}

// ---------------------------------------------------------------------------------------
// DelegateToolSet

DelegateToolSet::DelegateToolSet(QObject *parent, ToolCardListPtr items)
    : QStyledItemDelegate(parent), items(items ? std::move(items) : std::make_shared<ToolCardList>())
{
}

QRect DelegateToolSet::getRect(const QStyleOptionViewItem &option, std::optional<RectType> tp)
{
    const QRect r = option.rect;
    const int x = r.x(), y = r.y(), w = r.width(), h = r.height();
    if (!tp)
        return r;
    switch (*tp) {
    case RectType::Icon:
        // Centred by truncation: in a card 230 wide, (230 - 25) / 2 = 102.5 puts the icon at 102.
        return QRect(tz(x + (w - 25) / 2.0), y + 15, 25, 25);
    case RectType::Name:
        return QRect(x + 20, y + 45, w - 40, 30);
    case RectType::Description:
        return QRect(x + 20, y + 75, w - 40, h - 80);
    case RectType::Favorites:
        return QRect(x + w - 40, y + 20, 20, 20);
    }
    return r;
}

void DelegateToolSet::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    // A row outside the list gives null, and just the background is drawn.
    const ToolCard *tool = items->value(index.row(), nullptr);
    if (!tool)
        return;
    painter->save();
    QFont font = painter->font();
    const QFontMetrics metrics(option.font);

    drawPicture(painter, getRect(option, RectType::Icon), tool->icon);

    const QRect star = getRect(option, RectType::Favorites);
    // A favourite keeps its filled star; other cards show an outline while the pointer is over
    // them, to offer the click.
    if (tool->favorited)
        drawPicture(painter, star, Icons::starFavorites());
    else if (option.state & QStyle::State_MouseOver)
        drawPicture(painter, star, Icons::star());

    painter->setPen(QColor(Colors::text()));
    font.setBold(true);
    painter->setFont(font);
    painter->drawText(getRect(option, RectType::Name), Qt::AlignHCenter | Qt::TextWrapAnywhere, tool->name);

    painter->setPen(QColor(Colors::textLight()));
    font.setBold(false);
    painter->setFont(font);
    const QRect desc = getRect(option, RectType::Description);
    // The text wraps over several lines but is elided as if it were one, four times as long: a
    // width of 190 allows about 760 pixels of text, roughly four lines.
    painter->drawText(desc, Qt::AlignLeft | Qt::TextWrapAnywhere,
                      metrics.elidedText(tool->description, Qt::ElideRight, 4 * desc.width()));
    painter->restore();
}

bool DelegateToolSet::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                  const QModelIndex &index)
{
    // The click area reaches 5 pixels beyond the star on each side, 30 by 30 instead of 20 by 20,
    // so it is easier to hit.
    const QRect hit = getRect(option, RectType::Favorites).adjusted(-5, -5, 5, 5);
    const auto type = event->type();
    if (type == QEvent::MouseButtonRelease) {
        // One release gives exactly one of the two signals, so marking a favourite does not also
        // open the tool.
        if (hit.contains(mousePos(event)))
            emit signalFavorites(index.row());
        else
            emit signalItemClick(index);
    }
    QWidget *widget = const_cast<QWidget *>(option.widget);
    if ((type == QEvent::MouseMove || type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease)
        && hit.contains(mousePos(event))) {
        // Looked up after the signal above, so the tooltip already shows the new state if the
        // receiver has switched the flag by then.
        const ToolCard *tool = items->value(index.row(), nullptr);
        const bool favorited = tool && tool->favorited;
        QToolTip::showText(QCursor::pos(), favorited ? tr("Remove this tool from favorites")
                                                     : tr("Add this tool to favorites"));
        if (widget)
            widget->setCursor(Qt::PointingHandCursor);
        return true;
    }
    QToolTip::hideText();
    // The cursor belongs to the whole widget and not to one card, so it has to be set back once
    // the pointer leaves the star.
    if (widget)
        widget->setCursor(Qt::ArrowCursor);
    return false;
}

// ---------------------------------------------------------------------------------------
// ModelIcon

ModelIcon::ModelIcon(RecordListPtr items) : ModelRecords(nullptr, std::move(items))
{
}

QVariant ModelIcon::data(const QModelIndex &index, int role) const
{
    // Hands out the record pointer itself, not a text; DelegateIcon draws the name from its own
    // list.
    if (role == Qt::DisplayRole) {
        if (const RecordPtr record = items->record(index.row()))
            return QVariant::fromValue(record);
        return {};
    }
    if (role == Qt::SizeHintRole)
        return ViewIcon::CoverSize;
    return {};
}

Qt::ItemFlags ModelIcon::flags(const QModelIndex &index) const
{
    // Drops are allowed on free space too, but a drag can start only from an item.
    Qt::ItemFlags f = QAbstractListModel::flags(index) | Qt::ItemIsDropEnabled;
    if (index.isValid())
        f |= Qt::ItemIsDragEnabled;
    return f;
}

// ---------------------------------------------------------------------------------------
// DelegateIcon

DelegateIcon::DelegateIcon(RecordListPtr items)
    : QStyledItemDelegate(nullptr), items(items ? std::move(items) : std::make_shared<RecordList>())
{
}

QRect DelegateIcon::getRect(const QStyleOptionViewItem &option, int tp)
{
    const QRect r = option.rect;
    const int x = r.x(), y = r.y(), w = r.width(), h = r.height(), s = IconSize;
    switch (tp) {
    // The three parts share a strip of height s at the bottom. With s = 20 and a width of 200, the
    // buttons take 0 to 20 and 180 to 200, and the name takes 25 to 175.
    case RemoveRect:
        return QRect(x, y + h - s, s, s);
    case MenuRect:
        return QRect(x + w - s, y + h - s, s, s);
    case NameRect:
        return QRect(x + s + 5, y + h - s, w - 2 * s - 10, s);
    default:
        return r;
    }
}

void DelegateIcon::paint(QPainter *painter, const QStyleOptionViewItem &option,
                         const QModelIndex &index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    const RecordPtr record = items->record(index.row());
    if (!record)
        return;
    const RecordSnapshot item = record->snapshot();
    const QRect r = option.rect;
    const double cw = item.coverSize.width(), ch = item.coverSize.height();
    painter->save();
    // The cover is centred in the space above the strip: 200 high with a strip of 20 and a cover
    // of 100 puts it 40 pixels down.
    const QRect picture(tz(r.x() + (r.width() - cw) / 2), tz(r.y() + (r.height() - IconSize - ch) / 2),
                        tz(cw), tz(ch));
    drawPicture(painter, picture, item.thumbnail);

    // The buttons show only on the item under the pointer.
    if (option.state & QStyle::State_MouseOver) {
        const QRect removeRect = getRect(option, RemoveRect);
        const QRect menuRect = getRect(option, MenuRect);
        // The two areas lie at opposite ends of the strip, so the menu button is tried only when
        // the remove button is not hovered.
        if (!drawHover(painter, removeRect, hoverPos))
            drawHover(painter, menuRect, hoverPos);
        drawPicture(painter, removeRect, Icons::remove());
        drawPicture(painter, menuRect, Icons::menu());
    }

    painter->setPen(QColor(Colors::text()));
    const QRect nameRect = getRect(option, NameRect);
    const QFontMetrics metrics(option.font);
    // Eliding in the middle keeps the end of a long name readable. value(0) gives an empty text
    // when the record has none.
    painter->drawText(nameRect, Qt::AlignCenter | Qt::TextSingleLine,
                      metrics.elidedText(item.display.value(0), Qt::ElideMiddle, nameRect.width()));
    painter->restore();
}

bool DelegateIcon::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                               const QModelIndex &index)
{
    const QRect removeRect = getRect(option, RemoveRect);
    const QRect menuRect = getRect(option, MenuRect);
    if (event->type() == QEvent::MouseButtonRelease) {
        const QPoint pos = mousePos(event);
        if (removeRect.contains(pos))
            emit signalItemRemove(index.row());
        else if (menuRect.contains(pos))
            emit signalItemMenu(index.row());
    } else if (event->type() == QEvent::MouseMove) {
        const QPoint pos = mousePos(event);
        // Stored before the tests, so paint also learns that the pointer has left both buttons.
        hoverPos = pos;
        if (removeRect.contains(pos)) {
            QToolTip::showText(QCursor::pos(), tr("Remove"));
            return true;
        }
        if (menuRect.contains(pos)) {
            QToolTip::showText(QCursor::pos(), tr("Menu"));
            return true;
        }
    }
    QToolTip::hideText();
    return false;
}

// ---------------------------------------------------------------------------------------
// ViewIcon

ViewIcon::ViewIcon(QWidget *parent, RecordListPtr items)
    : QListView(parent), items(items ? std::move(items) : std::make_shared<RecordList>())
{
    setSpacing(itemSpace);
    setViewMode(QListView::IconMode);
    setMovement(QListView::Snap);
    setResizeMode(QListView::Adjust);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragDropMode(QAbstractItemView::DragDrop);
    // A copy action keeps Qt from removing the dragged rows afterwards; dropEvent rearranges the
    // list itself.
    setDefaultDropAction(Qt::CopyAction);
    setAcceptDrops(true);
    setDragEnabled(true);
    setDropIndicatorShown(true);
    setSelectionRectVisible(true);
}

void ViewIcon::setModel(QAbstractItemModel *newModel)
{
    relayMoves(this, model(), newModel, &ViewIcon::signalMoved);
    QListView::setModel(newModel);
}

std::optional<QRect> ViewIcon::get_selection_rect() const
{
    // Both points are set only from a press on free space until the release, so a result also
    // means that a band is being drawn.
    if (!selectStart || !selectEnd)
        return std::nullopt;
    const QPointF a = *selectStart, b = *selectEnd;
    // Works for a band drawn in any direction: from (100, 80) to (40, 20) gives the corner (40,
    // 20) and a size of 60 by 60.
    return QRect(tz(std::min(a.x(), b.x())), tz(std::min(a.y(), b.y())), tz(std::abs(a.x() - b.x())),
                 tz(std::abs(a.y() - b.y())));
}

void ViewIcon::update_selection_rect()
{
    const auto band = get_selection_rect();
    if (!band || !model() || !selectionModel())
        return;
    const int count = model()->rowCount(QModelIndex());
    // Each row is decided anew at each move, so an item the band has left again loses its
    // selection. Both rectangles are in viewport coordinates.
    for (int row = 0; row < count; ++row) {
        const QModelIndex index = model()->index(row, 0);
        selectionModel()->select(index, band->intersects(visualRect(index)) ? QItemSelectionModel::Select
                                                                             : QItemSelectionModel::Deselect);
    }
}

void ViewIcon::setSelectItems(const QList<int> &selects)
{
    if (!model() || !selectionModel())
        return;
    const int count = model()->rowCount(QModelIndex());
    // Replaces the selection: rows that are not in selects are deselected, and numbers outside the
    // model have no effect.
    for (int row = 0; row < count; ++row)
        selectionModel()->select(model()->index(row, 0), selects.contains(row) ? QItemSelectionModel::Select
                                                                               : QItemSelectionModel::Deselect);
}

// Gives the row before which a drop would insert: on row 3 the left half gives 3 and the right
// half gives 4. Outside the items there is no place, so a drop there changes nothing. A null line
// is allowed when only the row matters.
std::optional<int> ViewIcon::dropIndexAt(const QPoint &pos, QLine *line) const
{
    const QModelIndex index = indexAt(pos);
    const QRect itemRect = visualRect(index);
    const int centre = itemRect.center().x();
    const QRect leftRect(itemRect.topLeft(), QPoint(centre, itemRect.bottom()));
    const QRect rightRect(QPoint(centre, itemRect.top()), itemRect.bottomRight());
    // Both halves contain the centre column; testing the left one first makes it count as
    // "before".
    if (index.isValid() && leftRect.contains(pos)) {
        if (line)
            *line = QLine(itemRect.topLeft(), itemRect.bottomLeft());
        return index.row();
    }
    if (index.isValid() && rightRect.contains(pos)) {
        if (line)
            *line = QLine(itemRect.topRight(), itemRect.bottomRight());
        return index.row() + 1;
    }
    return std::nullopt;
}

void ViewIcon::paintEvent(QPaintEvent *event)
{
    QListView::paintEvent(event);
    // The items are painted on the viewport, so the overlay has to be drawn there too, after the
    // base class.
    QPainter painter(viewport());
    if (const auto band = get_selection_rect()) {
        const QColor link(Colors::textLink());
        QColor fill = link;
        // 40 out of 255 leaves the items visible through the band.
        fill.setAlpha(40);
        painter.setPen(QPen(link, 1, Qt::SolidLine));
        painter.setBrush(fill);
        painter.drawRect(*band);
    }
    if (dragPos) {
        QLine line;
        // Worked out again at each paint, because scrolling can move the items under a pointer
        // that stands still.
        dropIndex = dropIndexAt(*dragPos, &line);
        if (dropIndex) {
            painter.setPen(QPen(QColor(Colors::textLink()), 2));
            painter.drawLine(line);
        }
    }
}

void ViewIcon::mousePressEvent(QMouseEvent *event)
{
    // A left press on free space starts the view's own band and is kept from the base class.
    // Presses on an item go on to it, which handles selecting and dragging.
    if (event->button() == Qt::LeftButton && !indexAt(event->position().toPoint()).isValid()) {
        selectStart = event->position();
        selectEnd = event->position();
        clearSelection();
        return;
    }
    QListView::mousePressEvent(event);
}

void ViewIcon::mouseMoveEvent(QMouseEvent *event)
{
    // A set selectStart marks a band in progress, and until the release the base class sees no
    // moves.
    if (selectStart) {
        selectEnd = event->position();
        viewport()->update();
        update_selection_rect();
        return;
    }
    QListView::mouseMoveEvent(event);
}

void ViewIcon::mouseReleaseEvent(QMouseEvent *event)
{
    if (selectStart) {
        // Ends the band; the selection it made stays.
        selectStart.reset();
        selectEnd.reset();
        viewport()->update();
        return;
    }
    QListView::mouseReleaseEvent(event);
}

QByteArray ViewIcon::encodeRows(const QList<int> &rows)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // The count comes first, then each row as a string: {2, 10} is written as 2, "2", "10".
    out << qint32(rows.size());
    for (int row : rows)
        out << QString::number(row);
    return bytes;
}

QList<int> ViewIcon::decodeRows(const QByteArray &payload)
{
    QList<int> rows;
    QDataStream in(payload);
    qint32 count = 0;
    in >> count;
    // The count is not relied on alone: a negative one reads nothing, and one that is too large
    // stops at the end of the data. Rows read before an error are kept.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok && !in.atEnd(); ++i) {
        QString text;
        in >> text;
        if (in.status() != QDataStream::Ok)
            break;
        // toInt would also take "-1", "+3" or " 4", so the characters are tested separately. Its
        // own flag catches numbers too large for an int. A text that fails is skipped and reading
        // goes on.
        const bool digits = !text.isEmpty()
            && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= '0' && c <= '9'; });
        bool ok = false;
        const int row = text.toInt(&ok);
        if (digits && ok)
            rows.append(row);
    }
    return rows;
}

QString ViewIcon::dragText(int count)
{
    return QString::number(count) + QLatin1Char(' ') + (count > 1 ? tr("items") : tr("item"));
}

QPixmap ViewIcon::dragPicture(const QModelIndexList &sortedIndexes)
{
    // The top 30 pixels hold the count, and the 70 below hold the first dragged item, squeezed
    // into a square.
    QPixmap pix(70, 100);
    pix.fill(Qt::transparent);
    QPainter painter(&pix);
    painter.setOpacity(0.8);
    painter.setPen(QPen(QColor(Colors::warning()), 1));
    painter.drawText(QRect(0, 0, 70, 30), Qt::AlignCenter, dragText(int(sortedIndexes.size())));
    if (!sortedIndexes.isEmpty())
        painter.drawPixmap(QRect(0, 30, 70, 70), viewport()->grab(visualRect(sortedIndexes.first())));
    // The painter has to let go of the pixmap before it is returned.
    painter.end();
    return pix;
}

void ViewIcon::startDrag(Qt::DropActions)
{
    QModelIndexList indexes = selectedIndexes();
    if (indexes.isEmpty())
        return;
    // selectedIndexes promises no order. Sorting puts the rows in list order and makes the topmost
    // one the picture.
    std::sort(indexes.begin(), indexes.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QList<int> rows;
    for (const QModelIndex &index : indexes)
        rows.append(index.row());
    auto *data = new QMimeData;
    data->setData(MimeType, encodeRows(rows));
    // The drag takes over the mime data, and Qt deletes the drag object after exec.
    auto *drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(dragPicture(indexes));
    drag->exec(Qt::CopyAction);
}

bool ViewIcon::isOwnDrag(const QDropEvent *event) const
{
    // The format alone is not enough: another view of this class uses it too, but its row numbers
    // refer to another view.
    return event->mimeData() && event->mimeData()->hasFormat(MimeType) && event->source() == this;
}

void ViewIcon::dragEnterEvent(QDragEnterEvent *event)
{
    if (isOwnDrag(event))
        event->acceptProposedAction();
    else
        event->ignore();
}

void ViewIcon::dragMoveEvent(QDragMoveEvent *event)
{
    if (!isOwnDrag(event)) {
        event->ignore();
        return;
    }
    // Remembered for paintEvent, which draws the insertion line from it until the drag leaves or
    // drops.
    dragPos = event->position().toPoint();
    dropIndex = dropIndexAt(*dragPos);
    viewport()->update();
    event->acceptProposedAction();
}

void ViewIcon::dragLeaveEvent(QDragLeaveEvent *event)
{
    dragPos.reset();
    viewport()->update();
    QListView::dragLeaveEvent(event);
}

void ViewIcon::dropEvent(QDropEvent *event)
{
    if (!isOwnDrag(event)) {
        event->ignore();
        return;
    }
    const QList<int> selects = decodeRows(event->mimeData()->data(MimeType));
    // The drop place comes from the drop's own position, not from the last paint.
    dropIndex = dropIndexAt(event->position().toPoint());
    bool moved = false;
    // decodeRows guarantees only that rows are not negative, so the upper limit and duplicates are
    // tested here. all_of also holds for an empty list, hence the separate isEmpty test below.
    const bool rowsValid = std::all_of(selects.cbegin(), selects.cend(), [&](int row) {
        return row < items->size() && selects.count(row) == 1;
    });
    if (dropIndex && rowsValid && !selects.isEmpty()) {
        // The records are held by pointer, since their row numbers no longer fit once the list is
        // rearranged; indexOf then finds the new rows to select.
        QList<RecordPtr> records;
        for (int row : selects)
            records.append(items->at(row));
        // Compared afterwards to tell a real move from a drop that leaves the order as it was.
        const RecordList before = *items;
        exchangeItems<RecordPtr>(*items, selects, *dropIndex);
        QList<int> newRows;
        for (const RecordPtr &record : records)
            newRows.append(int(items->indexOf(record)));
        setSelectItems(newRows);
        moved = (*items != before);
    }
    dragPos.reset();
    viewport()->update();
    event->acceptProposedAction();
    // The list was changed directly and not through a model move, so the signal is sent by hand.
    // It comes last, when the selection and the drag state are settled.
    if (moved)
        emit signalMoved();
}
