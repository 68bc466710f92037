#pragma once
// File views of the tool pages (rows and tiles) and the card grid of the tool set.
//
// The page, its model, delegate and view share one RecordList. The list is changed
// only through the models (appendRecord, removeRows, clearRecords, moveRecord), which
// change it between the begin and end of their announcements, and by the icon view's
// drop. After every reorder the views emit signalMoved(): the page connects it to
// re-apply its search, so hidden rows keep matching their records.

#include "core/record.h"

#include <QAbstractListModel>
#include <QListView>
#include <QMimeData>
#include <QMovie>
#include <QProxyStyle>
#include <QStyledItemDelegate>

#include <memory>
#include <optional>
#include <utility>

// ---------------------------------------------------------------------------------------
// Reordering

// Moves the entries at the positions `selects` (in that order) as one block in front of
// the first unselected entry whose position is at or after `pos`, or to the end when there
// is none. Unselected entries keep their order. Positions in `selects` are distinct and
// below source.size(); `pos` is not negative.
template <typename T>
void exchangeItems(QList<T> &source, const QList<int> &selects, qsizetype pos)
{
    if (selects.isEmpty())
        return;
    QList<bool> selected(source.size(), false);
    for (int s : selects)
        selected[s] = true;
    QList<T> result;
    result.reserve(source.size());
    for (qsizetype i = 0; i < source.size() && i < pos; ++i)
        if (!selected[i])
            result.append(source[i]);
    for (int s : selects)
        result.append(source[s]);
    for (qsizetype i = pos; i < source.size(); ++i)
        if (!selected[i])
            result.append(source[i]);
    source = std::move(result);
}

// ---------------------------------------------------------------------------------------
// Shared base of the two file models

class ModelRecords : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit ModelRecords(QObject *parent = nullptr, RecordListPtr items = {});

    // The shared list (never replaced).
    RecordListPtr items;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;

    // Appends a record and announces its row.
    void appendRecord(const RecordPtr &record);
    // Removes rows row .. row+count-1 from the list, between the announcements.
    // A count of 0 announces nothing and answers true; rows outside the list answer false.
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    // Empties the list (announced); nothing is announced for an empty list.
    void clearRecords();
    // Moves the record at `from` so that it ends at `to` (the row buttons' up/down and the
    // tile menu's forward/backward), with a move announcement. False when nothing moves.
    bool moveRecord(int from, int to);
};

// ---------------------------------------------------------------------------------------
// List mode

class ModelList : public ModelRecords
{
    Q_OBJECT
public:
    static inline const QString MimeType = QStringLiteral("application/x-list-item");

    explicit ModelList(QObject *parent = nullptr, RecordListPtr items = {});

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    bool dropMimeData(const QMimeData *data, Qt::DropAction action, int row, int column,
                      const QModelIndex &parent) override;
};

// Draws the drop indicator as a 2-pixel line along the top edge of its rectangle.
class IndicatorStyle : public QProxyStyle
{
    Q_OBJECT
public:
    IndicatorStyle();
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};

class ViewList : public QListView
{
    Q_OBJECT
public:
    static constexpr QSize CoverSize{100, 55};

    explicit ViewList(QWidget *parent = nullptr, bool hasMovement = false);
    void setModel(QAbstractItemModel *model) override;

signals:
    // Rows were reordered; the page re-applies its search.
    void signalMoved();
};

class DelegateList : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum class RectItem { cover = 1, meta, status, down, up, config, output, remove, toolbar };
    Q_ENUM(RectItem)
    using ToolbarRects = QList<std::pair<RectItem, QRect>>;

    explicit DelegateList(QObject *parent = nullptr, RecordListPtr items = {});

    RecordListPtr items;
    QList<RectItem> barBtns;
    std::optional<QPoint> hoverPos;
    QMovie *movie = nullptr; // busy animation, child of the delegate

    static QString barIcon(RectItem tp);
    static QString barTooltip(RectItem tp);
    void setBarBtns(bool hasMove = false, bool hasConfig = false, bool hasOutput = false,
                    bool hasRemove = false);
    bool needPaintBarBtn(RectItem tp, const QModelIndex &index) const;

    // cover and status areas; any other kind gives the row rectangle.
    QRect getRect(const QStyleOptionViewItem &option, RectItem tp,
                  const RecordSnapshot &item = {}) const;
    // toolbar: one rectangle per entry of barBtns, in that order.
    ToolbarRects getToolbarRects(const QStyleOptionViewItem &option) const;
    // meta: the text columns of the row.
    QList<QRect> getMetaRects(const QStyleOptionViewItem &option, const RecordSnapshot &item) const;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

signals:
    void signalBarBtns(DelegateList::RectItem tp, int row);
};

// ---------------------------------------------------------------------------------------
// Tool card grid

// What a card shows of a tool. The framework's tool descriptor derives from it (or holds
// one); the tool set's list points at the descriptors. Main thread only.
struct ToolCard
{
    QString name;
    QString description;
    QString icon;           // picture path; empty: no picture
    bool favorited = false; // toggled by the tool set
};

using ToolCardList = QList<ToolCard *>;
using ToolCardListPtr = std::shared_ptr<ToolCardList>;

class ModelToolSet : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit ModelToolSet(QObject *parent = nullptr, ToolCardListPtr items = {});

    ToolCardListPtr items;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Changes the list between the announcements.
    bool removeRows(int row, int count, const QModelIndex &parent = QModelIndex()) override;
    void appendTool(ToolCard *tool);
};

class DelegateToolSet : public QStyledItemDelegate
{
    Q_OBJECT
public:
    enum class RectType { Icon = 1, Name, Description, Favorites };
    Q_ENUM(RectType)

    explicit DelegateToolSet(QObject *parent = nullptr, ToolCardListPtr items = {});

    ToolCardListPtr items;

    // The area of the card; no type (or another value) gives the card rectangle.
    static QRect getRect(const QStyleOptionViewItem &option, std::optional<RectType> tp = {});

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

signals:
    void signalFavorites(int row);
    void signalItemClick(const QModelIndex &index);
};

// ---------------------------------------------------------------------------------------
// Icon mode

class ViewIcon : public QListView
{
    Q_OBJECT
public:
    static inline const QString MimeType = QStringLiteral("application/x-icon-mode-view");
    static constexpr int itemSpace = 30;
    static constexpr QSize CoverSize{120, 150};

    explicit ViewIcon(QWidget *parent = nullptr, RecordListPtr items = {});

    RecordListPtr items;
    std::optional<QPointF> selectStart;
    std::optional<QPointF> selectEnd;
    std::optional<QPoint> dragPos;
    std::optional<int> dropIndex;

    std::optional<QRect> get_selection_rect() const;
    void update_selection_rect();
    void setSelectItems(const QList<int> &selects);
    void setModel(QAbstractItemModel *model) override;

    // Insertion row for a pointer at pos: the hovered tile's row on its left half (centre
    // column included), row + 1 on its right half, none elsewhere. `line`, when given,
    // receives the drop line's two ends.
    std::optional<int> dropIndexAt(const QPoint &pos, QLine *line = nullptr) const;

    // Drag payload: count (qint32) then each row as a decimal QString, big-endian stream.
    static QByteArray encodeRows(const QList<int> &rows);
    // Reads the entries present; skips those that are not runs of decimal digits.
    static QList<int> decodeRows(const QByteArray &payload);
    // "1 item", "3 items".
    static QString dragText(int count);
    // 70 x 100 drag picture: the count over a capture of the first dragged tile.
    QPixmap dragPicture(const QModelIndexList &sortedIndexes);

signals:
    // Tiles were reordered; the page re-applies its search.
    void signalMoved();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;

    // A drag of the view's own format started by this view.
    virtual bool isOwnDrag(const QDropEvent *event) const;
};

class ModelIcon : public ModelRecords
{
    Q_OBJECT
public:
    explicit ModelIcon(RecordListPtr items = {});

    // DisplayRole: the record itself (RecordPtr); SizeHintRole: ViewIcon::CoverSize.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
};

class DelegateIcon : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int RemoveRect = 0;
    static constexpr int MenuRect = 1;
    static constexpr int NameRect = 2;
    static constexpr int IconSize = 20;

    explicit DelegateIcon(RecordListPtr items = {});

    RecordListPtr items;
    std::optional<QPoint> hoverPos;

    static QRect getRect(const QStyleOptionViewItem &option, int tp = -1);

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;

signals:
    void signalItemRemove(int row);
    void signalItemMenu(int row);
};

// Picture at path scaled to size, from the pixmap cache (loaded from disk once per path and
// size). A picture that cannot be loaded gives a null pixmap, also remembered.
QPixmap cachedPixmap(const QString &path, const QSize &size);
