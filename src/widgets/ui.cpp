/*
 * Builds the widgets of a tool page: a page stack that filters dropped files by extension, two
 * plain pages, a search field, a metadata panel and a pair of menu pictures. The panel holds one
 * shared record: setItem builds the rows from its editMeta, typing collects the differences in
 * writes, and updateMeta folds them back into the record. Style sheets taken from StyleSheet are
 * set in the setUI methods, so they can be applied again without rebuilding a widget. TxtSearch
 * has no buttons until initUI has run.
 */
#include "widgets/ui.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include "widgets/style.h"
#include "widgets/functionsUi.h"
#include "core/files.h"
#include "core/paths.h"
#include "platform/platform.h"

// ---- StackTool ----

StackTool::StackTool(QWidget *parent) : QStackedWidget(parent)
{
    setAcceptDrops(true);
}

QString StackTool::fileExtension(const QString &path)
{
    // Folders are cut off first, so a dot in a folder name such as "a.b/README" does not count.
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    const qsizetype dot = name.lastIndexOf('.');
    // Covers both no dot at all (-1) and a single leading dot as in ".profile" (0).
    if (dot <= 0)
        return QString();
    // Something other than a dot must stand before the last one: "..a" has only a dot there and
    // gets no extension, while "..a.b" gives ".b".
    for (qsizetype i = 0; i < dot; ++i)
        if (name[i] != '.')
            return name.mid(dot);
    return QString();
}

namespace {
// A file URL of another machine is no local file, whatever its path names here.
bool isLocalUrl(const QUrl &url)
{
    if (!url.isLocalFile())
        return false;
    const QString host = url.host();
    // QUrl::toLocalFile turns a URL with a host into "//host/path", the form of a network share,
    // so a host passes where WIN holds. Elsewhere only an empty host or "localhost" does.
    if (!WIN && !host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0)
        return false;
    return true;
}
} // namespace

QStringList StackTool::drag_files(const QMimeData *mimeData) const
{
    QStringList files;
    if (!mimeData || !mimeData->hasUrls())
        return files;
    for (const QUrl &url : mimeData->urls()) {
        if (!isLocalUrl(url))
            continue;
        // A relative path is resolved against the current folder before "." and ".." are folded,
        // so the result stays valid if that folder changes later.
        const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(url.toLocalFile()));
        if (!QFileInfo(path).isFile())   // follows links; folders and special files fail
            continue;
        // Lower case is for the comparison only: "photo.JPG" matches ".jpg", but the returned path
        // keeps its spelling.
        const QString ext = fileExtension(path).toLower();
        if (_inExts.contains(ext) || _inExts.isEmpty())
            files << path;
    }
    return files;
}

void StackTool::dragEnterEvent(QDragEnterEvent *event)
{
    // One fitting file is enough to accept the drag; unfitting ones beside it are left out of the
    // list when it is dropped.
    if (!drag_files(event->mimeData()).isEmpty())
        event->accept();
    else
        event->ignore();
}

void StackTool::dragMoveEvent(QDragMoveEvent *event)
{
    if (!drag_files(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        // Has to follow acceptProposedAction, which sets the proposed action. A source that
        // proposes a move is thus told "copy" and has no reason to delete its files.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void StackTool::dropEvent(QDropEvent *event)
{
    // Taken out as a list now, because the mime data belongs to the event and may be gone when the
    // queued call below runs.
    const QStringList files = drag_files(event->mimeData());
    if (files.isEmpty()) {
        event->ignore();
        return;
    }
    event->accept();
    // The receiver opens a modal dialog; let the drag source finish first.
    QMetaObject::invokeMethod(this, [this, files] { emit signalDrop(files); }, Qt::QueuedConnection);
}

// ---- PageStart, PageEmpty ----

PageStart::PageStart(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    labDrop->setText(::tr("Drop file(s) here"));
    btnAdd->setToolTip(::tr("Add file(s)"));
    btnAdd->setIconSize(QSize(48, 48));
    btnAdd->setToolButtonStyle(Qt::ToolButtonIconOnly);
    setUI();
}

void PageStart::setUI()
{
    labDrop->setStyleSheet(StyleSheet::labelLarge());
    btnAdd->setIcon(QIcon(Icons::add()));
    btnAdd->setStyleSheet(StyleSheet::toolbutton());
}

PageEmpty::PageEmpty(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    labEmpty->setText(::tr("Found nothing"));
    labEmpty->setAlignment(Qt::AlignCenter);
    labEmpty->setOpenExternalLinks(true);
    setUI();
}

void PageEmpty::setUI()
{
    labEmpty->setStyleSheet(StyleSheet::labelLarge());
}

// ---- TxtSearch ----

TxtSearch::SearchButton::SearchButton(QWidget *parent) : QToolButton(parent)
{
    setIconSize(QSize(16, 16));
    setCursor(Qt::ArrowCursor);
    setUI();
}

void TxtSearch::SearchButton::setUI()
{
    setStyleSheet(StyleSheet::toolbuttonIcon());
}

TxtSearch::TxtSearch(QWidget *parent) : QLineEdit(parent) {}

void TxtSearch::initUI(const QString &inactive_text)
{
    this->inactive_text = inactive_text;
    layoutSearch = new QHBoxLayout();
    layoutSearch->setContentsMargins(0, 0, 0, 0);
    // Read once from the current height, so the field needs its final height before initUI: 30
    // less the padding of 10 gives 20. A later resize leaves both sizes unchanged.
    size_search = height() - padding;
    size_clear = size_search;
    btnSearch = new SearchButton(this);
    btnClear = new SearchButton(this);
    layoutSearch->addWidget(btnSearch);
    layoutSearch->addItem(new QSpacerItem(padding, height(), QSizePolicy::Expanding, QSizePolicy::Expanding));
    layoutSearch->addWidget(btnClear);
    setLayout(layoutSearch);
    btnClear->hide();
    // textChanged also fires for changes made by code, so the clear button follows the text
    // however it was set. Clicking that button empties the field, which hides it again through the
    // same signal.
    connect(this, &QLineEdit::textChanged, this, &TxtSearch::slotClear);
    connect(btnClear, &QToolButton::clicked, this, &QLineEdit::clear);
    setUI();
}

void TxtSearch::setUI()
{
    // Before initUI there are no buttons and both sizes are still 0.
    if (!btnSearch || !btnClear)
        return;
    btnSearch->setUI();
    btnSearch->setIcon(QIcon(Icons::search()));
    btnClear->setUI();
    btnClear->setIcon(QIcon(Icons::clear()));
    setStyleSheet(fillGaps(StyleSheet::editSearch(),
                           {QString::number(size_search), QString::number(size_clear)}));
}

void TxtSearch::slotClear(const QString &)
{
    if (!btnClear)
        return;
    btnClear->setVisible(!text().isEmpty());
}

void TxtSearch::paintEvent(QPaintEvent *event)
{
    // The base class paints the field first; the hint goes on top, and only while there is no
    // text.
    QLineEdit::paintEvent(event);
    if (!text().isEmpty() || inactive_text.isEmpty())
        return;
    // The hint starts 3 pixels to the right of the search button, or of the left edge when there
    // is no button.
    const int left = (btnSearch ? btnSearch->width() : 0) + 3;
    QPainter painter(this);
    painter.setPen(QColor(Colors::textLight()));
    painter.drawText(QRect(left, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, inactive_text);
}

// ---- WMeta ----

WMeta::WMeta(QWidget *parent, bool editCover)
    : QWidget(parent), dlgParent(parent), prePath(USERPATH()), fileChooser(selDlgFiles)
{
    setupUi(this);
    labCover->setFixedSize(350, 300);
    labCover->setAlignment(Qt::AlignCenter);
    if (editCover) {
        labCover->setToolTip(::tr("Change cover"));
        labCover->setCursor(Qt::PointingHandCursor);
        connect(labCover, &CoverArea::sigClicked, this, &WMeta::changeCover);
    }
    layMeta = new QFormLayout();
    layMeta->setContentsMargins(0, 0, 0, 0);
    layMeta->setSpacing(15);
    layMeta->setAlignment(Qt::AlignTop);
    scrollAreaWidgetContents->setLayout(layMeta);
    areaMetaWidget = areaMeta->widget();
    setUI();
}

void WMeta::setUI()
{
    areaMeta->setStyleSheet(StyleSheet::scrollArea());
    areaMetaWidget->setStyleSheet(fillGaps(StyleSheet::widget(), {"#" + areaMetaWidget->objectName()}));
    // wStyles lists the read-only rows too, while wItems holds just the writable ones, so
    // restyling has to go through wStyles.
    for (const StyleRow &row : std::as_const(wStyles)) {
        row.label->setStyleSheet(StyleSheet::label());
        row.edit->setStyleSheet(row.writable ? StyleSheet::edit() : StyleSheet::editDisable());
    }
    setCover();
}

void WMeta::removeRows()
{
    // removeRow also deletes the label and the edit. The pointers in wItems and wStyles are then
    // dead, so a caller must clear both lists before anything reads them.
    while (layMeta->rowCount() > 0)
        layMeta->removeRow(0);
}

void WMeta::clearUI()
{
    removeRows();
    item.reset();
    wItems.clear();
    writes.clear();
    wStyles.clear();
    labCover->clear();
}

bool WMeta::isValid(const MetaValue *entry)
{
    return entry && entry->value.typeId() == QMetaType::QString;
}

void WMeta::setCover()
{
    if (!item)
        return;
    // A record without a cover, or with one whose file is gone, gets the default picture.
    QString path = item->cover();
    if (path.isEmpty() || !QFileInfo::exists(path))
        path = Icons::cover();
    // Decoded at the size shown: a big photo is never held whole.
    labCover->setPixmap(QPixmap::fromImage(scaledPicture(path, labCover->size(), Qt::KeepAspectRatio)));
}

QString WMeta::labelText(const QString &tag)
{
    // "CREATION_DATE" becomes "Creation date". An empty tag stays empty.
    QString text = tag.left(1).toUpper() + tag.mid(1).toLower();
    return text.replace('_', ' ');
}

void WMeta::setItem(const RecordPtr &newItem)
{
    if (!newItem)
        return;
    writes.clear();   // edits belong to the record they were made on
    item = newItem;
    wItems.clear();
    removeRows();
    wStyles.clear();
    const EditMeta tags = item->editMeta();
    for (const auto &[tag, entry] : tags) {
        if (!isValid(&entry) || !entry.visible)
            continue;
        auto *label = new QLabel(labelText(tag));
        label->setTextFormat(Qt::PlainText);   // tag names come from files
        auto *edit = new QLineEdit(entry.value.toString());
        edit->setMinimumHeight(25);
        edit->setCursorPosition(0);
        // Only writable rows enter wItems, so metaChanged cannot produce an edit for a read-only
        // tag. textEdited fires for user input and not for setText.
        if (entry.writable) {
            wItems.append({label, edit, tag});
            connect(edit, &QLineEdit::textEdited, this, &WMeta::metaChanged);
        } else {
            edit->setReadOnly(true);
        }
        layMeta->addRow(label, edit);
        wStyles.append({label, edit, entry.writable});
    }
    // Comes last because it styles the rows through wStyles and loads the cover of the new item.
    setUI();
}

void WMeta::metaChanged(const QString &)
{
    if (!item)
        return;
    // A chosen cover stays pending; the tag edits are worked out again.
    for (const QString &key : writes.keys())
        if (key != QLatin1String("cover"))
            writes.remove(key);
    // Texts are compared with the record's present values, so typing "Title" to "Titles" and back
    // leaves no pending edit.
    const EditMeta tags = item->editMeta();
    for (const MetaRow &row : std::as_const(wItems)) {
        const MetaValue *entry = tags.ptr(row.tag);
        if (!isValid(entry))
            continue;
        const QString text = row.edit->text();
        if (entry->value.toString() != text)
            writes.insert(row.tag, text);
    }
}

void WMeta::updateMeta()
{
    // writes is kept, so calling this twice folds in the same texts again.
    updateMeta(item, writes);
}

void WMeta::updateMeta(const RecordPtr &target, const Writes &written)
{
    if (!target)
        return;
    for (const auto &[tag, text] : written)
        target->updateEditValue(tag, text);
}

void WMeta::updateMetaLater(QObject *context, const RecordPtr &target, const Writes &written)
{
    // The lambda carries its own copies of the pointer and the edits, so it still serves this
    // record when the panel has moved on to another. Qt drops the call if context is destroyed
    // first.
    QMetaObject::invokeMethod(
        context, [target, written] { updateMeta(target, written); }, Qt::QueuedConnection);
}

void WMeta::changeCover()
{
    if (!item || !fileChooser)   // no record shown: nothing to give a cover
        return;
    const QStringList files = fileChooser(prePath, IMG_COMMON_EXTS, dlgParent);
    if (files.isEmpty())
        return;
    const QString path = files.first();
    // The next dialog opens in the folder of this choice.
    prePath = QFileInfo(path).absolutePath();
    // The cover goes into the record at once, unlike the tag texts, since setCover below reads it
    // back from there. The entry in writes marks it for the run.
    item->setCover(path);
    qInfo().noquote() << "Change cover to: " + path;
    setCover();
    writes.insert("cover", path);
}

// ---- WSwitchWinMenu ----

WSwitchWinMenu::WSwitchWinMenu(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    labClassic->setFixedSize(200, 300);
    // border-image stretches the picture to the fixed 200 by 300 label.
    labClassic->setStyleSheet("QLabel{border-image: url(:menuClassic.png);}");
    labTxtClassic->setText(::tr("Classic Menu"));
    labModern->setFixedSize(200, 300);
    labModern->setStyleSheet("QLabel{border-image: url(:menuModern.png);}");
    labTxtModern->setText(::tr("Modern Menu"));
    setUI();
}

void WSwitchWinMenu::setUI()
{
    labTxtClassic->setStyleSheet(StyleSheet::label());
    labTxtModern->setStyleSheet(StyleSheet::label());
}
