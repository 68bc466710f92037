#include "ui.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPainter>
#include <QUrl>

#include "style.h"
#include "uideps.h"

// ---- StackTool ----

StackTool::StackTool(QWidget *parent) : QStackedWidget(parent)
{
    setAcceptDrops(true);
}

QString StackTool::fileExtension(const QString &path)
{
    const QString name = path.mid(path.lastIndexOf('/') + 1);
    const qsizetype dot = name.lastIndexOf('.');
    if (dot <= 0)
        return QString();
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
#ifndef Q_OS_WIN
    const QString host = url.host();
    if (!host.isEmpty() && host.compare("localhost", Qt::CaseInsensitive) != 0)
        return false;
#endif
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
        const QString path = QDir::cleanPath(QDir::current().absoluteFilePath(url.toLocalFile()));
        if (!QFileInfo(path).isFile())   // follows links; folders and special files fail
            continue;
        const QString ext = fileExtension(path).toLower();
        if (_inExts.contains(ext) || _inExts.isEmpty())
            files << path;
    }
    return files;
}

void StackTool::dragEnterEvent(QDragEnterEvent *event)
{
    if (!drag_files(event->mimeData()).isEmpty())
        event->accept();
    else
        event->ignore();
}

void StackTool::dragMoveEvent(QDragMoveEvent *event)
{
    if (!drag_files(event->mimeData()).isEmpty()) {
        event->acceptProposedAction();
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void StackTool::dropEvent(QDropEvent *event)
{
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
    size_search = height() - padding;
    size_clear = size_search;
    btnSearch = new SearchButton(this);
    btnClear = new SearchButton(this);
    layoutSearch->addWidget(btnSearch);
    layoutSearch->addItem(new QSpacerItem(padding, height(), QSizePolicy::Expanding, QSizePolicy::Expanding));
    layoutSearch->addWidget(btnClear);
    setLayout(layoutSearch);
    btnClear->hide();
    connect(this, &QLineEdit::textChanged, this, &TxtSearch::slotClear);
    connect(btnClear, &QToolButton::clicked, this, &QLineEdit::clear);
    setUI();
}

void TxtSearch::setUI()
{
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
    QLineEdit::paintEvent(event);
    if (!text().isEmpty() || inactive_text.isEmpty())
        return;
    const int left = (btnSearch ? btnSearch->width() : 0) + 3;
    QPainter painter(this);
    painter.setPen(QColor(Colors::textLight()));
    painter.drawText(QRect(left, 0, width(), height()), Qt::AlignLeft | Qt::AlignVCenter, inactive_text);
}

// ---- WSwitchWinMenu ----

WSwitchWinMenu::WSwitchWinMenu(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
    labClassic->setFixedSize(200, 300);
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
