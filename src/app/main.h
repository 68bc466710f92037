#pragma once
// The main controller: the main window with its product buttons, search routing, the tool set,
// the opened tools, restyling and the version check.
#include "app/wMainWindow.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <optional>
#include "core/editions.h"

class BaseTool;
class QAbstractButton;
class QButtonGroup;
class QToolButton;
class ToolSet;
class WSettings;
struct ToolClass;

class Main : public QObject
{
    Q_OBJECT
    // Read by the tool set and the tools, which take the window from their parent.
    Q_PROPERTY(QObject *wMainWindow READ mainWindowObject CONSTANT)
public:
    struct ButtonMapProduct
    {
        std::optional<ProductList> product; // none: the favourites button
    };

    // Builds the window (hidden), the product buttons, the search box and the tool set, styles
    // everything and starts the version check.
    explicit Main(QObject *parent = nullptr);
    ~Main() override;

    // Shows the window.
    void run();
    // Creates the settings dialog that slotBtnSettings() runs: the previous one is deleted, the
    // new one is kept in wSettings and restyled by later passes.
    WSettings *newSettings();

    // Address and time-out of the version check; tests point them at a local server.
    // An empty address means APP->apiLink + "update".
    static inline QString updateUrl;
    static inline int updateTimeoutMs = 8000;

    WMainWindow *wMainWindow = nullptr;
    QList<BaseTool *> openedTools;
    QList<QPair<QToolButton *, ButtonMapProduct>> btnProducts;
    QToolButton *currentProductBtn = nullptr;
    QButtonGroup *grpProduct = nullptr;
    ToolSet *toolSet = nullptr;
    QList<QPair<QToolButton *, QString>> btnTools;
    QPointer<WSettings> wSettings;

signals:
    void signSetUI();
    void signNewestVersion(const QString &newVersion);

public slots:
    void search(const QString &txt);
    void slotOpenTool(ToolClass *toolItem);
    void slotGrpProduct(QAbstractButton *button);
    void setUI();
    void slotBtnSettings();
    // Appearance listener callback; runs on any thread.
    void thChangeTheme(const QString &theme);
    void checkNewestVersion();
    void setNewestVersion(const QString &newVersion);
    void slotBtnUpdate();

private:
    QObject *mainWindowObject() const;
    // Body of the version-check thread; it emits into `target` only while that controller lives.
    static void thNewestVersion(Main *target, const QString &url, int timeoutMs);
    void applyOsTheme(const QString &theme);
};
