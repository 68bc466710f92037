#pragma once
// The grid of tool cards on the main window: card order, favourites (kept in the profile),
// category and favourites modes, search over the tools' names, and the page shown.
#include "widgets/views.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <optional>
#include "core/editions.h"

class PageEmpty;
class WMainWindow;
struct ToolClass;

// Loads the tool modules in their fixed order (image, audio, video, PDF, e-book, misc): each adds
// its tool classes to the catalogue in definition order. Then registers the classes of the running
// edition (BaseTool::registerTools). Called by start() once the edition is set up, before the main
// controller is built; runs once per process.
void loadToolModules();

class ToolSet : public QObject
{
    Q_OBJECT
public:
    // An edition, or none (the favourites button).
    using Product = std::optional<ProductList>;

    // `parent` is the main controller; its "wMainWindow" property gives the window.
    explicit ToolSet(QObject *parent);

    void setUI();
    void updateToolSetView(Product product = {}, bool favoritesButtonClicked = false);
    void setCurrentPage();
    void search(const QString &txt);

    // Tool class names stored under the profile's "favorites" (entries that are not text dropped).
    static QStringList favorites();

    QObject *controller = nullptr;
    WMainWindow *wMainWindow = nullptr;
    PageEmpty *pageEmpty = nullptr;
    bool favoritesButtonClicked = false;
    Product curProduct;
    // The grid's rows in display order; fixed after construction. `cards` is the same list as the
    // card model and delegate see it.
    QList<ToolClass *> items;
    ToolCardListPtr cards;
    ModelToolSet *modelToolSet = nullptr;
    DelegateToolSet *delegateToolSet = nullptr;

signals:
    void signalOpenTool(ToolClass *toolItem);

public slots:
    void slotItemClick(const QModelIndex &index);
    void slotItemFavorites(int row);

private:
    static void storeFavorites(const QStringList &names);
    // Whether the tool belongs to the mode shown: favourites, or the current edition.
    bool inMode(const ToolClass *cls) const;
};
