/*
 * Loads the tool modules into the catalogue and drives the grid of tool cards. The constructor
 * takes the ordered tool classes once, and from then on a row number means the same tool in the
 * item list, the shared card list and the view. Switching mode and searching never rebuild the
 * model: they hide or show rows, then setCurrentPage() picks the page from what is left visible.
 * Favourites live both as a flag on the tool class and as names in the profile, and each click
 * changes the two together. PROFILE and APP must be set before a ToolSet is built.
 */
#include "app/toolSet.h"

#include "app/products.h"
#include "widgets/style.h"
#include "widgets/tools.h"
#include "widgets/ui.h"
#include "app/wMainWindow.h"

#include "tools/audio/audioTools.h"
#include "tools/books/bookTools.h"
#include "tools/clean/cleanTools.h"
#include "tools/images/imageTools.h"
#include "tools/files/fileTools.h"
#include "tools/pdf/pdfTools.h"

#include <QScrollBar>


namespace {
const QString KEY_FAVORITES = QStringLiteral("favorites");
}

void loadToolModules()
{
    static bool loaded = false;
    if (loaded)
        return;
    // Set before the loaders run, so a nested call would return at once instead of adding the
    // classes twice.
    loaded = true;
    // Families in load order: image, audio, video, PDF, e-book, then the miscellaneous tools
    // (disk cleaning, file utilities).
    ToolCatalogue &catalogue = ToolCatalogue::instance();
    loadImageTools(catalogue);
    loadAudioTools(catalogue);
    loadPdfTools(catalogue);
    loadBookTools(catalogue);
    loadCleanTools(catalogue);
    loadFileTools(catalogue);
    BaseTool::registerTools();
}

ToolSet::ToolSet(QObject *parent) : QObject(parent), controller(parent)
{
    // The controller must have set this property before building the ToolSet, because the window
    // is used right below.
    wMainWindow = qobject_cast<WMainWindow *>(parent->property("wMainWindow").value<QObject *>());

    pageEmpty = new PageEmpty();
    wMainWindow->stackMain->addWidget(pageEmpty);

    favoritesButtonClicked = false;
    curProduct = APP->id;

    qInfo().noquote() << QStringLiteral("The current product has %1 tools.").arg(BaseTool::allTools().size());

    items = BaseTool::orderedTools();
    cards = std::make_shared<ToolCardList>();
    for (ToolClass *cls : std::as_const(items))
        cards->append(cls);

    QStringList names;
    for (const ToolClass *cls : std::as_const(items))
        names << cls->className;
    QStringList favs = favorites();
    for (ToolClass *cls : std::as_const(items))
        if (favs.contains(cls->className))
            cls->favorited = true;
    // Names that match no tool of the running edition are dropped, and the list is written back
    // even when nothing changed.
    favs.removeIf([&names](const QString &name) { return !names.contains(name); });
    storeFavorites(favs);

    wMainWindow->btnIconFavorites->setIconSize(QSize(32, 32));
    wMainWindow->btnIconFavorites->resize(36, 36);
    wMainWindow->btnIconFavorites->setToolButtonStyle(Qt::ToolButtonIconOnly);
    wMainWindow->labNoFavorites->setText(QStringLiteral("It looks like there isn't any favorites yet."));

    QListView *view = wMainWindow->viewToolSet;
    view->setMouseTracking(true);
    view->setWrapping(true);
    view->setFlow(QListView::LeftToRight);
    view->setResizeMode(QListView::Adjust);

    modelToolSet = new ModelToolSet(this, cards);
    view->setModel(modelToolSet);
    delegateToolSet = new DelegateToolSet(this, cards);
    connect(delegateToolSet, &DelegateToolSet::signalFavorites, this, &ToolSet::slotItemFavorites);
    connect(delegateToolSet, &DelegateToolSet::signalItemClick, this, &ToolSet::slotItemClick);
    view->setItemDelegate(delegateToolSet);

    setUI();
}

QStringList ToolSet::favorites()
{
    QStringList names;
    // Reading a missing key through operator[] would throw, so a profile without favourites ends
    // here with an empty list.
    if (!PROFILE->contains(KEY_FAVORITES))
        return names;
    const Json &stored = (*PROFILE)[KEY_FAVORITES];
    if (!stored.is_array())
        return names;
    for (const Json &entry : stored)
        if (entry.is_string())
            names << QString::fromStdString(entry.get<std::string>());
    return names;
}

void ToolSet::storeFavorites(const QStringList &names)
{
    // Starts as an array so that an empty list is stored as [] and not as null.
    Json list = Json::array();
    for (const QString &name : names)
        list.push_back(name.toStdString());
    PROFILE->set(KEY_FAVORITES, std::move(list));
}

void ToolSet::setUI()
{
    wMainWindow->btnIconFavorites->setIcon(QIcon(Icons::favorites()));
    wMainWindow->btnIconFavorites->setStyleSheet(StyleSheet::toolbuttonIcon());
    wMainWindow->labNoFavorites->setStyleSheet(StyleSheet::labelLarge());
    wMainWindow->viewToolSet->setStyleSheet(StyleSheet::viewSetIcon());
    wMainWindow->viewToolSet->verticalScrollBar()->setStyleSheet(StyleSheet::scrollbar());
    pageEmpty->setUI();
}

void ToolSet::slotItemClick(const QModelIndex &index)
{
    // An invalid index has row -1 and is ignored.
    if (index.row() < 0 || index.row() >= items.size())
        return;
    ToolClass *cls = items[index.row()];
    qInfo().noquote() << QStringLiteral("Click the view item to open the tool: ") + cls->name;
    emit signalOpenTool(cls);
}

void ToolSet::slotItemFavorites(int row)
{
    qInfo().noquote() << QStringLiteral("Click the toolset view item favorite icon button.");
    if (row < 0 || row >= items.size())
        return;
    ToolClass *cls = items[row];
    cls->favorited = !cls->favorited;
    QStringList favs = favorites();
    // removeAll also clears a name stored twice, so one click is enough to remove it.
    if (favs.contains(cls->className))
        favs.removeAll(cls->className);
    else
        favs.append(cls->className);
    storeFavorites(favs);
    // In favourites mode a clicked card was a favourite and has just stopped being one, so its row
    // is hidden. In category mode the argument is false and the card stays.
    wMainWindow->viewToolSet->setRowHidden(row, favoritesButtonClicked);
    setCurrentPage();
}

void ToolSet::updateToolSetView(Product product, bool favoritesButtonClicked_)
{
    qInfo().noquote() << QStringLiteral("Click the toolbar button.");
    favoritesButtonClicked = favoritesButtonClicked_;
    curProduct = product;
    // Visibility is worked out from the mode alone, so rows hidden by an earlier search come back
    // if they belong to it.
    for (int row = 0; row < items.size(); ++row)
        wMainWindow->viewToolSet->setRowHidden(row, !inMode(items[row]));
    setCurrentPage();
}

bool ToolSet::inMode(const ToolClass *cls) const
{
    // With no edition set and favourites mode off, no tool matches.
    return favoritesButtonClicked ? cls->favorited : (curProduct && cls->category.contains(*curProduct));
}

void ToolSet::setCurrentPage()
{
    // This page is for an empty stored list. When favourites exist but a search hides them all,
    // the loop finds no visible row and pageEmpty is shown instead.
    if (favoritesButtonClicked && favorites().isEmpty()) {
        wMainWindow->stackMain->setCurrentWidget(wMainWindow->pageNoFavorites);
        return;
    }
    for (int row = 0; row < items.size(); ++row) {
        if (!wMainWindow->viewToolSet->isRowHidden(row)) {
            wMainWindow->stackMain->setCurrentWidget(wMainWindow->pageToolSet);
            return;
        }
    }
    wMainWindow->stackMain->setCurrentWidget(pageEmpty);
}

void ToolSet::search(const QString &txt)
{
    // Case and outer spaces don't count: " PDF " looks for "pdf". Blank text gives an empty
    // needle, which every name contains, so clearing the search restores all rows of the mode.
    const QString needle = txt.trimmed().toLower();
    for (int row = 0; row < items.size(); ++row) {
        const ToolClass *cls = items[row];
        const bool match = cls->name.trimmed().toLower().contains(needle);
        wMainWindow->viewToolSet->setRowHidden(row, !(match && inMode(cls)));
    }
    setCurrentPage();
}
