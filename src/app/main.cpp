/*
 * Builds the main window and connects its buttons, search box, tool set and settings dialog, then
 * keeps them in step with the theme. Clicking a product filters the tool set, opening a tool adds
 * a page to the window's stack, and search text goes to whichever page is in front. Restyling runs
 * through setUI(), which reads the button lists and the current product, so these must be filled
 * before it is called. The version check runs on a detached thread that holds a bare pointer to
 * the controller; a locked set of live controllers decides whether its result may be delivered.
 */
#include "app/main.h"

#include "core/log.h"
#include "core/network.h"
#include "platform/platform.h"
#include "app/products.h"
#include "widgets/style.h"
#include "app/toolSet.h"
#include "widgets/tools.h"
#include "widgets/ui.h"
#include "app/wMainWindow.h"
#include "app/wSettings.h"

#include <QButtonGroup>
#include <QIcon>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QToolButton>
#include <QUrl>
#include <QtDebug>
#include <exception>
#include <mutex>
#include <thread>

namespace {

// Controllers alive; the version-check thread emits only into one of them.
std::mutex liveLock;
// Hold liveLock around every use of the returned set. The set compares addresses only, so a
// pointer can be looked up even after its controller has been deleted.
QSet<const Main *> &liveControllers()
{
    static QSet<const Main *> live;
    return live;
}

// The server's version is used only when it is dotted whole numbers ("1.24").
bool isDottedNumber(const QString &text)
{
    // Accepts 1 to 16 groups of 1 to 18 digits: "1.24" matches, while "v1.24", "1..2" and "1.24b"
    // do not. A number of 18 digits still fits a signed 64-bit integer.
    static const QRegularExpression pattern(QStringLiteral("^[0-9]{1,18}(\\.[0-9]{1,18}){0,15}$"));
    return pattern.match(text).hasMatch();
}

// Reads the newest version out of the service's answer; "" with `error` set when unusable.
QString versionOf(const QString &answer, QString &error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(answer.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = QStringLiteral("the answer is not JSON: ") + parseError.errorString();
        return {};
    }
    if (!doc.isObject()) {
        error = QStringLiteral("the answer is not a JSON object");
        return {};
    }
    // A missing key gives an undefined value here, not an error, which lets the message below tell
    // an absent version from one of the wrong type.
    const QJsonValue value = doc.object().value(QStringLiteral("version"));
    if (!value.isString()) {
        error = value.isUndefined() ? QStringLiteral("'version'")
                                    : QStringLiteral("'version' is not text");
        return {};
    }
    const QString version = value.toString();
    if (!isDottedNumber(version)) {
        error = QStringLiteral("'version' is not a dotted number: ") + forLog(version);
        return {};
    }
    return version;
}

} // namespace

Main::Main(QObject *parent) : QObject(parent)
{
    {
        // Registration comes before the version check is started at the end of this constructor,
        // since the thread drops its result for a controller it can't find in the set.
        std::lock_guard lock(liveLock);
        liveControllers().insert(this);
    }
    wMainWindow = new WMainWindow();
    wMainWindow->resize(1234, 789);
    wMainWindow->setWindowIcon(QIcon(APP->icon));
    wMainWindow->setWindowTitle(APP->productName);

    WMainWindow *w = wMainWindow;
    // All product buttons start hidden; setUI() shows those listed in btnProducts. An edition
    // other than Ultra therefore shows just favourites and home.
    for (QToolButton *btn : {w->btnHome, w->btnFavorites, w->btnImage, w->btnAudio, w->btnVideo, w->btnBook,
                             w->btnPDF, w->btnTool})
        btn->hide();

    const ProductList edition = APP->id;
    // Home stands for the running edition itself, and favourites carries no product.
    // slotGrpProduct() looks the clicked button up in this list.
    btnProducts = {{w->btnFavorites, {std::nullopt}}, {w->btnHome, {edition}}};
    if (edition == ProductList::Ultra) {
        btnProducts.append({w->btnImage, {ProductList::Image}});
        btnProducts.append({w->btnAudio, {ProductList::Audio}});
        btnProducts.append({w->btnVideo, {ProductList::Video}});
        btnProducts.append({w->btnBook, {ProductList::Book}});
        btnProducts.append({w->btnPDF, {ProductList::Pdf}});
        btnProducts.append({w->btnTool, {ProductList::Tool}});
    }

    currentProductBtn = w->btnHome;

    grpProduct = new QButtonGroup(this);
    for (const auto &entry : std::as_const(btnProducts))
        grpProduct->addButton(entry.first);
    connect(grpProduct, &QButtonGroup::buttonClicked, this, &Main::slotGrpProduct);

    w->txtSearch->setMinimumHeight(30);
    w->txtSearch->initUI(::tr("Search"));
    w->txtSearch->setToolTip(::tr("Search something"));
    w->txtSearch->clearFocus();
    connect(w->txtSearch, &QLineEdit::textChanged, this, &Main::search);

    w->btnSettings->setToolTip(::tr("Settings"));

    // The tool set must exist before the setUI() call below, which restyles it without a null
    // check.
    toolSet = new ToolSet(this);
    connect(toolSet, &ToolSet::signalOpenTool, this, &Main::slotOpenTool);

    connect(w->btnSettings, &QToolButton::clicked, this, &Main::slotBtnSettings);

    w->btnUpdate->hide();
    connect(w->btnUpdate, &QToolButton::clicked, this, &Main::slotBtnUpdate);

    connect(this, &Main::signSetUI, this, &Main::setUI);
    setUI();

    // Connected before the thread starts, so that no result is missed. The signal is emitted on
    // that thread while this object lives on another, so Qt queues the slot to this object's
    // thread.
    connect(this, &Main::signNewestVersion, this, &Main::setNewestVersion);
    checkNewestVersion();
}

Main::~Main()
{
    {
        // Waits for a version thread that is just emitting, then takes this controller out of its
        // reach. This has to be the first step, before anything the controller owns is deleted.
        std::lock_guard lock(liveLock);
        liveControllers().remove(this);
    }
    delete wSettings;
    // Tools first: their pages live in the window's stack.
    const QList<BaseTool *> tools = std::exchange(openedTools, {});
    // The member list was emptied before this call, so code that runs while the tools are being
    // deleted finds no dangling pointers in openedTools.
    qDeleteAll(tools);
    delete wMainWindow;
}

QObject *Main::mainWindowObject() const
{
    return wMainWindow;
}

void Main::run()
{
    wMainWindow->show();
}

void Main::search(const QString &txt)
{
    QWidget *page = wMainWindow->stackMain->currentWidget();
    // These pages belong to the tool set, so it filters them itself. Any other page is matched
    // against the opened tools below, and a page that matches none ignores the text.
    if (page == wMainWindow->pageToolSet || page == wMainWindow->pageNoFavorites
        || page == toolSet->pageEmpty) {
        qInfo().noquote() << QStringLiteral("Search in tool set page.");
        toolSet->search(txt);
        return;
    }
    for (BaseTool *tool : std::as_const(openedTools)) {
        if (tool->pageTool == page) {
            qInfo().noquote() << QStringLiteral("Search in ") + tool->toolClass().name + QStringLiteral(" page.");
            tool->search(txt);
            return;
        }
    }
}

void Main::slotOpenTool(ToolClass *toolItem)
{
    qInfo().noquote() << QStringLiteral("Open tool page.");
    BaseTool *tool = nullptr;
    for (BaseTool *opened : std::as_const(openedTools)) {
        // The address of the ToolClass identifies the tool: opening the same one twice brings its
        // existing page to the front.
        if (&opened->toolClass() == toolItem) {
            qInfo().noquote() << QStringLiteral("The tool is opened.");
            tool = opened;
            break;
        }
    }
    if (!tool) {
        try {
            // The tool is listed and its page added only after create() has returned, so an
            // exception leaves the list, the stack and the visible page as they were.
            tool = toolItem->create(this);
        } catch (const std::exception &e) {
            qCritical().noquote() << QStringLiteral("Open tool page error: ") + QString::fromLocal8Bit(e.what());
            return;
        } catch (...) {
            qCritical().noquote() << QStringLiteral("Open tool page error: unknown error");
            return;
        }
        openedTools.append(tool);
        wMainWindow->stackMain->addWidget(tool->pageTool);
    }
    wMainWindow->stackMain->setCurrentWidget(tool->pageTool);
}

void Main::slotGrpProduct(QAbstractButton *button)
{
    // Remembered so that the next setUI() pass, which sets every product style again, marks the
    // same button as selected.
    currentProductBtn = qobject_cast<QToolButton *>(button);
    for (QAbstractButton *btn : grpProduct->buttons())
        btn->setStyleSheet(btn == button ? StyleSheet::toolbuttonProductSelect() : StyleSheet::toolbuttonProduct());
    for (const auto &entry : std::as_const(btnProducts)) {
        if (entry.first == button) {
            // For favourites the product is empty and the flag is true; for every other button the
            // product is set and the flag is false.
            toolSet->updateToolSetView(entry.second.product, button == wMainWindow->btnFavorites);
            break;
        }
    }
}

void Main::setUI()
{
    qInfo().noquote() << QStringLiteral("Update software theme to: ") + Theme::theme();
    WMainWindow *w = wMainWindow;
    w->setStyleSheet(fillGaps(StyleSheet::widget(), {QStringLiteral("#wMainWindow")}));
    w->wTop->setStyleSheet(fillGaps(StyleSheet::widgetBlock(), {QStringLiteral("#wTop")}));

    // The icons are asked for again on each pass. Visibility is left alone here, so the update
    // button stays hidden until setNewestVersion() shows it.
    btnTools = {{w->btnSettings, Icons::settings()}, {w->btnUpdate, Icons::update()}};
    for (const auto &[btn, icon] : std::as_const(btnTools)) {
        btn->setIcon(QIcon(icon));
        btn->setIconSize(QSize(32, 32));
        btn->resize(36, 36);
        btn->setToolButtonStyle(Qt::ToolButtonIconOnly);
        btn->setStyleSheet(StyleSheet::toolbuttonBlock());
    }

    for (const auto &entry : std::as_const(btnProducts)) {
        QToolButton *btn = entry.first;
        btn->setVisible(true);
        btn->setIconSize(QSize(32, 32));
        btn->resize(60, 60);
        btn->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        btn->setStyleSheet(btn == currentProductBtn ? StyleSheet::toolbuttonProductSelect()
                                                    : StyleSheet::toolbuttonProduct());
    }

    w->btnHome->setIcon(QIcon(Icons::home()));
    w->btnFavorites->setIcon(QIcon(Icons::favorites()));
    w->btnImage->setIcon(QIcon(Icons::image()));
    w->btnAudio->setIcon(QIcon(Icons::audio()));
    w->btnVideo->setIcon(QIcon(Icons::video()));
    w->btnBook->setIcon(QIcon(Icons::book()));
    w->btnPDF->setIcon(QIcon(Icons::pdf()));
    w->btnTool->setIcon(QIcon(Icons::tool()));

    for (BaseTool *tool : std::as_const(openedTools))
        tool->setUI();
    w->txtSearch->setUI();
    toolSet->setUI();

    // The pointer turns null by itself when the dialog is deleted. A failure while restyling the
    // dialog is logged and does not leave this slot, by which time the rest of the window is done.
    if (wSettings) {
        try {
            wSettings->setUI();
        } catch (const std::exception &e) {
            qCritical().noquote() << QStringLiteral("eval dialog: ") + QString::fromLocal8Bit(e.what());
        } catch (...) {
            qCritical().noquote() << QStringLiteral("eval dialog: unknown error");
        }
    }
}

WSettings *Main::newSettings()
{
    // The previous dialog is closed by now; keeping it would only pile up hidden dialogs.
    delete wSettings;
    // A theme change in the open dialog comes back through signTheme to setUI(), which restyles
    // the window and this same dialog.
    wSettings = new WSettings(wMainWindow);
    connect(wSettings, &WSettings::signTheme, this, &Main::setUI);
    return wSettings;
}

void Main::slotBtnSettings()
{
    // Blocks in a nested event loop until the dialog closes. The closed dialog is kept until the
    // next call or until the controller is destroyed.
    newSettings()->exec();
}

void Main::thChangeTheme(const QString &theme)
{
    qInfo().noquote() << QStringLiteral("Detect OS change the theme to: ") + theme;
    // Queued even when the caller is already on the controller's thread. The text is captured by
    // value because the caller's reference may be gone by then, and Qt drops the call if the
    // controller dies first.
    QMetaObject::invokeMethod(this, [this, theme] { applyOsTheme(theme); }, Qt::QueuedConnection);
}

void Main::applyOsTheme(const QString &theme)
{
    // A theme the user fixed wins over the desktop. The setting is read at the time of the change,
    // so switching to "auto" takes effect without a restart.
    if (PROFILE->text(QStringLiteral("theme")) != QStringLiteral("auto"))
        return;
    Theme::setTheme(theme.toLower());
    emit signSetUI();
}

void Main::checkNewestVersion()
{
    const QString url = updateUrl.isEmpty() ? APP->apiLink + QStringLiteral("update") : updateUrl;
    const int timeoutMs = updateTimeoutMs;
    // Address and time-out are copied here, so the thread never reads the static members. Being
    // detached, it is not waited for by the destructor and may outlive the controller.
    std::thread([target = this, url, timeoutMs] { thNewestVersion(target, url, timeoutMs); }).detach();
}

void Main::thNewestVersion(Main *target, const QString &url, int timeoutMs)
{
    // An exception that left a thread's function would end the whole process, so everything is
    // caught and logged here.
    try {
        Json data = Json::object();
        data["pid"] = std::to_string(APP->pid);
        const QString answer = httpPost(url, data, timeoutMs);
        if (answer.isEmpty())
            return;
        QString error;
        const QString server = versionOf(answer, error);
        if (server.isEmpty()) {
            qCritical().noquote() << QStringLiteral("Get newest version: ") + error;
            return;
        }
        const bool needUpdate = cmpVersion(server, APP->ver);
        if (needUpdate) {
            // The lock is held across both the lookup and the emit; otherwise the controller could
            // be destroyed between the two. The queued slot runs later, outside the lock.
            std::lock_guard lock(liveLock);
            if (liveControllers().contains(target))
                emit target->signNewestVersion(server);
        }
        qInfo().noquote() << QStringLiteral("Current version: ") + APP->ver;
        qInfo().noquote() << QStringLiteral("Newest version from server: ") + server;
        qInfo().noquote() << QStringLiteral("Need update: ") + (needUpdate ? QStringLiteral("True") : QStringLiteral("False"));
    } catch (const std::exception &e) {
        qCritical().noquote() << QStringLiteral("Get newest version: ") + QString::fromLocal8Bit(e.what());
    } catch (...) {
        qCritical().noquote() << QStringLiteral("Get newest version: unknown error");
    }
}

void Main::setNewestVersion(const QString &newVersion)
{
    wMainWindow->btnUpdate->setToolTip(QStringLiteral("New version: ") + newVersion);
    wMainWindow->btnUpdate->setVisible(true);
}

void Main::slotBtnUpdate()
{
    platform::openUrl(QUrl(APP->productLink));
}
