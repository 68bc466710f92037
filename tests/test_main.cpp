// Main controller and tool set: window, product buttons, favourites, search and modes, opening
// tools, restyling, theme changes from the appearance listener, version check, settings dialogs.
#include "formtree.h"
#include "waitfor.h"
#include "app/main.h"
#include "core/log.h"
#include "platform/platform.h"
#include "app/products.h"
#include "widgets/style.h"
#include "app/toolSet.h"
#include "widgets/tools.h"
#include "widgets/ui.h"
#include "app/wSettings.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace {

// Log lines ("LEVEL - message") from every thread.
std::mutex logLock;
// Guarded by logLock on every access, because the handler may run on another thread than the test
// that reads the list.
QStringList logLines;

// Installed as the Qt message handler by initTestCase. Debug messages are dropped, so the tests
// can compare the whole remaining log with an exact list of lines.
void captureLog(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtDebugMsg)
        return;
    std::lock_guard lock(logLock);
    // Keeps everything after the first " - ", so "X - INFO - Open tool page." becomes "INFO - Open
    // tool page.". Later separators inside the message survive.
    logLines << formatLogLine(type, msg, QDateTime::currentDateTime()).section(QStringLiteral(" - "), 1);
}

// Hands over the lines and empties the list under one lock, so a line logged by another thread
// between the two steps cannot get lost. Tests also call it just to discard what came before.
QStringList takeLog()
{
    std::lock_guard lock(logLock);
    return std::exchange(logLines, {});
}

// Copies the lines and leaves them in place, which the polling waits need: they look at the same
// growing log again and again.
QStringList peekLog()
{
    std::lock_guard lock(logLock);
    return logLines;
}

// The tool page that defineTool's factories build. It records searches and counts restyle passes,
// and since the factories return no other type, the tests may static_cast an opened tool to it.
class FakeTool : public BaseSinglePage
{
public:
    FakeTool(ToolClass &c, QObject *parent) : BaseSinglePage(c, parent) {}
    QStringList searches;
    int restyles = 0;
    void search(const QString &txt) override { searches << txt; }
    void setUI() override
    {
        // The base pass runs first, so the page is styled as usual and the counter only observes.
        // Tests compare the counter with an earlier reading, not with zero.
        BaseSinglePage::setUI();
        ++restyles;
    }
};

// Counts factory calls, including those that throw. openTools uses the difference between two
// readings to show that a failed build is attempted again.
int buildAttempts = 0;

// Builds a tool description with a working factory, or with one that throws when broken is set.
// The returned pointer belongs to the static container inside, so callers must not delete it.
ToolClass *defineTool(const QString &className, const QString &name, Editions category,
                      bool support = true, bool broken = false)
{
    // A deque keeps its elements in place when one is appended at the end. The returned pointers
    // and the pointer captured by each factory rely on that; a vector would move the elements as
    // it grows.
    static std::deque<ToolClass> owned;
    owned.emplace_back();
    ToolClass *c = &owned.back();
    c->className = className;
    c->name = name;
    c->description = "Description of " + name;
    c->icon = Icons::qoTool();
    c->category = category;
    c->support = support;
    c->create = [c, broken](QObject *parent) -> BaseTool * {
        // Counted before the throw, otherwise failed attempts would not show.
        ++buildAttempts;
        if (broken)
            throw std::runtime_error("cannot build");
        return new FakeTool(*c, parent);
    };
    return c;
}

// Class names in display order, which differs from the order of registration. Of the ten tools
// defined in initTestCase two are absent: Win11Menu, defined with support false, and ImageConv,
// which belongs to the image product alone.
const QStringList ALL = {"FileChecksum", "SplitFile", "MergeFile", "EncryptFile",
                         "DecryptFile",  "CleanDisk", "ExtraTool", "BrokenTool"};

// Starts from an explicit array so that an empty list of names gives [] and not null. Repeated
// names are kept, which the row "name stored twice" needs.
Json favoritesJson(const QStringList &names)
{
    Json list = Json::array();
    for (const QString &n : names)
        list.push_back(n.toStdString());
    return list;
}

// A one-shot HTTP server on 127.0.0.1 that records the request and answers with `response`
// (nothing at all when empty).
class FakeService : public QObject
{
public:
    QTcpServer server;
    QByteArray request;
    QByteArray response;
    QList<QTcpSocket *> sockets;

    FakeService()
    {
        // Port 0 lets the system pick a free port, so url() has a usable address only after this
        // call succeeded. versionCheck verifies that with isListening().
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting connections, so the queue is
            // drained.
            while (QTcpSocket *s = server.nextPendingConnection()) {
                sockets << s;
                // TCP may deliver the request in pieces. Each piece is appended and the handler
                // returns until the request is complete; the buffer is shared by all connections,
                // so one object serves one request.
                connect(s, &QTcpSocket::readyRead, this, [this, s] {
                    request += s->readAll();
                    const qsizetype end = request.indexOf("\r\n\r\n");
                    if (end < 0)
                        return;
                    // Header names are case-insensitive, and the m option lets ^ match at the
                    // start of each header line. A request without this header counts as having no
                    // body.
                    const QRegularExpression lengthHeader("(?im)^content-length:\\s*(\\d+)");
                    const auto m = lengthHeader.match(QString::fromLatin1(request.left(end)));
                    const qsizetype length = m.hasMatch() ? m.captured(1).toLongLong() : 0;
                    // The full size is the header part, 4 bytes for the blank line and the body.
                    // With headers ending at offset 150 and a 12-byte body the answer waits for
                    // 166 bytes. An empty response leaves the connection open, so the client runs
                    // into its own timeout.
                    if (request.size() < end + 4 + length || response.isEmpty())
                        return;
                    s->write(response);
                    // Closes only after the written bytes have been sent, so the answer is not cut
                    // off.
                    s->disconnectFromHost();
                });
            }
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/update").arg(server.serverPort()); }
    // Meaningful once the blank line after the headers has arrived, since the body is taken from 4
    // bytes past its start.
    QByteArray body() const { return request.mid(request.indexOf("\r\n\r\n") + 4); }
};

// Content-Length is derived from the body in bytes, so "{}" gives 2. The Connection: close header
// matches FakeService, which hangs up after one answer.
QByteArray httpAnswer(int code, const QByteArray &reason, const QByteArray &body,
                      const QByteArray &type = "application/json")
{
    return "HTTP/1.1 " + QByteArray::number(code) + " " + reason + "\r\nContent-Type: " + type
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

// QtTest calls initTestCase once, then init before each test function and each data row; a
// function ending in _data supplies the rows for its namesake. The registered tools, PROFILE, the
// theme, the log and the static settings of Main are shared by all tests, so a test that changes
// one more of them must see that it is reset.
class TestMain : public QObject
{
    Q_OBJECT

    QList<QUrl> opened;

    // A controller whose version check (to a closed local port) has ended; log emptied.
    std::unique_ptr<Main> makeMain()
    {
        // Set before the constructor, since that is what starts the check. Waiting for the error
        // line below keeps it from turning up later in an exact log comparison.
        Main::updateUrl = QStringLiteral("http://127.0.0.1:1/update");
        auto main = std::make_unique<Main>();
        // On failure the macro leaves with a plain return, which a function returning a pointer
        // does not allow. The lambda takes that return; the failure is still recorded and the
        // function goes on.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!peekLog().filter("ERROR - Http post error: ").isEmpty(), scaledMs(5000)); }();
        takeLog();
        return main;
    }

    // A position in toolSet->items is also the row in the model and the view, which visible, star
    // and openCard rely on. An absent class gives -1.
    static int rowOf(Main &main, const QString &className)
    {
        for (int row = 0; row < main.toolSet->items.size(); ++row)
            if (main.toolSet->items[row]->className == className)
                return row;
        return -1;
    }

    // Reads the hidden flag of each row, not what is on screen, so it also works while a tool page
    // covers the grid.
    static QStringList visible(Main &main)
    {
        QStringList names;
        for (int row = 0; row < main.toolSet->items.size(); ++row)
            if (!main.wMainWindow->viewToolSet->isRowHidden(row))
                names << main.toolSet->items[row]->className;
        return names;
    }

    // Turns the current page of the stack into a short name for comparisons. An opened tool is
    // found by its pageTool and reported by class name; "?" means the page belongs to none of the
    // known ones.
    static QString page(Main &main)
    {
        QWidget *w = main.wMainWindow->stackMain->currentWidget();
        if (w == main.wMainWindow->pageToolSet)
            return "grid";
        if (w == main.wMainWindow->pageNoFavorites)
            return "noFavorites";
        if (w == main.toolSet->pageEmpty)
            return "empty";
        for (BaseTool *tool : main.openedTools)
            if (tool->pageTool == w)
                return tool->toolClass().className;
        return "?";
    }

    // Reads the flags in memory, in display order, whereas storedFavorites gives the stored order.
    // With CleanDisk and FileChecksum stored in that order, this returns FileChecksum first.
    static QStringList starred(Main &main)
    {
        QStringList names;
        for (ToolClass *cls : main.toolSet->items)
            if (cls->favorited)
                names << cls->className;
        return names;
    }

    // Emits the delegate's signal with the row, as a click on the star would, so no mouse position
    // has to be computed. It toggles: a starred tool loses its star.
    static void star(Main &main, const QString &className)
    {
        emit main.toolSet->delegateToolSet->signalFavorites(rowOf(main, className));
    }

    // Enters at the delegate's click signal, so everything from the controller's handler onwards
    // runs as it would for a real click.
    static void openCard(Main &main, const QString &className)
    {
        emit main.toolSet->delegateToolSet->signalItemClick(main.toolSet->modelToolSet->index(rowOf(main, className)));
    }

    static QStringList storedFavorites() { return ToolSet::favorites(); }

private slots:
    void initTestCase()
    {
        // The edition is chosen before APP->id is read below, because the tools are registered for
        // that id.
        QVERIFY(setUpEdition("QoTool"));
        qInstallMessageHandler(captureLog);
        // Records the address and reports success, so that no browser starts during the tests.
        platform::setUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        const auto tool = ProductList::Tool;
        const auto image = ProductList::Image;
        const auto edition = APP->id;
        // Registered in the order the misc module defines them; shown in display order.
        for (ToolClass *c : {defineTool("CleanDisk", "Clean Disk", {tool}),
                             defineTool("DecryptFile", "Decrypt File", {tool}),
                             defineTool("EncryptFile", "Encrypt File", {tool}),
                             defineTool("MergeFile", "Merge File", {tool}),
                             defineTool("SplitFile", "Split File", {tool, image}),
                             defineTool("FileChecksum", "File Checksum", {tool}),
                             defineTool("Win11Menu", "Windows 11 Menu", {tool}, false),
                             defineTool("ImageConv", "Image Converter", {image}),
                             defineTool("ExtraTool", "Extra Tool", {tool}),
                             defineTool("BrokenTool", "Broken Tool", {tool}, true, true)})
            BaseTool::registerTool(c, edition);
    }

    // Brings the shared state back to a known start: no favourites, automatic theme setting with
    // light applied, and no appearance query. Main::updateUrl is not reset here; each test that
    // builds a controller sets it first, directly or through makeMain.
    void init()
    {
        // The star flag lives in the tool description, which outlives each controller, so a star
        // set in one test would otherwise show in the next.
        for (ToolClass *cls : BaseTool::allTools())
            cls->favorited = false;
        PROFILE->set("favorites", Json::array());
        PROFILE->set("theme", "auto");
        Theme::setTheme("light");
        WSettings::setAppearanceQuery({});
        // versionCheck lowers this value, so it has to be put back.
        Main::updateTimeoutMs = 8000;
        opened.clear();
        // Comes last so that lines logged by the resets above are dropped too.
        takeLog();
    }

    // Checks the form without a controller. The values therefore differ from those in
    // construction: 1025 x 647 here against 1234 x 789 there, and two pages in the stack against
    // three.
    void windowForm()
    {
        WMainWindow bare;
        QCOMPARE(bare.objectName(), QStringLiteral("wMainWindow"));
        QCOMPARE(bare.size(), QSize(1025, 647));
        QCOMPARE(bare.windowTitle(), QStringLiteral("MainWindow"));
        QCOMPARE(bare.stackMain->count(), 2);
        QCOMPARE(bare.stackMain->currentWidget(), bare.pageToolSet);
        QCOMPARE(describeLayout(bare.verticalLayout), QStringLiteral("QVBoxLayout#verticalLayout(15;15,15,15,15)[wTop, stackMain]"));
        QCOMPARE(describeLayout(bare.horizontalLayout),
                 QStringLiteral("QHBoxLayout#horizontalLayout(8;15,10,15,10)[btnHome, btnFavorites, btnImage, btnAudio, "
                                "btnVideo, btnBook, btnPDF, btnTool, spacer 40x20 Expanding/Minimum, txtSearch, "
                                "spacer 40x20 Fixed/Minimum, btnUpdate, btnSettings]"));
        QCOMPARE(describeLayout(bare.horizontalLayout_3), QStringLiteral("QHBoxLayout#horizontalLayout_3(0;0,0,0,0)[viewToolSet]"));
        QCOMPARE(describeLayout(bare.verticalLayout_2, false),
                 QStringLiteral("QVBoxLayout#verticalLayout_2[spacer 20x50 Minimum/Fixed, QHBoxLayout#horizontalLayout_2["
                                "spacer 40x20 Expanding/Minimum, btnIconFavorites, labNoFavorites, spacer 40x20 "
                                "Expanding/Minimum], spacer 20x343 Minimum/Expanding]"));
        QCOMPARE(bare.wTop->minimumHeight(), 120);
        QCOMPARE(bare.wTop->maximumHeight(), 120);
        QCOMPARE(bare.viewToolSet->frameShape(), QFrame::NoFrame);
        QCOMPARE(bare.btnHome->toolButtonStyle(), Qt::ToolButtonIconOnly);
        QCOMPARE(bare.btnUpdate->text(), QStringLiteral("Update"));
        QCOMPARE(bare.labNoFavorites->text(), QStringLiteral("TextLabel"));
        // The text is changed first so that the next comparison proves retranslateUi writes it
        // again; otherwise the old value would pass.
        bare.labNoFavorites->setText("x");
        bare.retranslateUi(&bare);
        QCOMPARE(bare.labNoFavorites->text(), QStringLiteral("TextLabel"));

        // setupUi names a window only when it has no name yet, so a name given beforehand must
        // survive.
        QMainWindow named;
        named.setObjectName("mine");
        Ui_wMainWindow ui;
        ui.setupUi(&named);
        QCOMPARE(named.objectName(), QStringLiteral("mine"));
    }

    // Builds the controller directly because makeMain empties the log, and the lines written by
    // the constructor are checked here.
    void construction()
    {
        Main::updateUrl = QStringLiteral("http://127.0.0.1:1/update");
        Main main;
        // Copied before any event is processed, so these lines must come from the constructor
        // itself.
        const QStringList startLines = peekLog();
        QVERIFY(startLines.contains("INFO - The current product has 8 tools."));
        QVERIFY(startLines.contains("INFO - Update software theme to: light"));
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!peekLog().filter("ERROR - Http post error: ").isEmpty(), scaledMs(5000)); }();

        WMainWindow *w = main.wMainWindow;
        QCOMPARE(w->size(), QSize(1234, 789));
        QCOMPARE(w->windowTitle(), QStringLiteral("Ostrel qoTool"));
        QVERIFY(!w->isVisible());
        QCOMPARE(main.toolSet->parent(), &main);
        // The form brings two pages and the tool set adds its empty page at index 2, so pages of
        // opened tools start at index 3.
        QCOMPARE(w->stackMain->count(), 3);
        QCOMPARE(w->stackMain->widget(2), main.toolSet->pageEmpty);
        QCOMPARE(page(main), QStringLiteral("grid"));

        QStringList order;
        for (ToolClass *cls : main.toolSet->items)
            order << cls->className;
        QCOMPARE(order, ALL);
        QCOMPARE(visible(main), ALL);
        QCOMPARE(main.toolSet->modelToolSet->rowCount(), ALL.size());
        QCOMPARE(w->viewToolSet->model(), main.toolSet->modelToolSet);
        QVERIFY(w->viewToolSet->hasMouseTracking());
        QVERIFY(w->viewToolSet->isWrapping());

        // Only the favourites and Home buttons of this edition show.
        QCOMPARE(main.grpProduct->buttons(), (QList<QAbstractButton *>{w->btnFavorites, w->btnHome}));
        // isVisibleTo tells whether the button would show if the window were shown. isVisible
        // would be false for every button here, since the window is still hidden.
        for (QToolButton *btn : {w->btnFavorites, w->btnHome})
            QVERIFY(btn->isVisibleTo(w));
        for (QToolButton *btn : {w->btnImage, w->btnAudio, w->btnVideo, w->btnBook, w->btnPDF, w->btnTool}) {
            QVERIFY(!btn->isVisibleTo(w));
            QVERIFY(!btn->icon().isNull());
        }
        QCOMPARE(main.currentProductBtn, w->btnHome);
        QCOMPARE(w->btnHome->styleSheet(), StyleSheet::toolbuttonProductSelect());
        QCOMPARE(w->btnFavorites->styleSheet(), StyleSheet::toolbuttonProduct());
        QCOMPARE(w->btnHome->toolButtonStyle(), Qt::ToolButtonTextUnderIcon);
        QCOMPARE(w->btnHome->iconSize(), QSize(32, 32));
        QCOMPARE(w->btnSettings->iconSize(), QSize(32, 32));
        QCOMPARE(w->btnSettings->toolTip(), QStringLiteral("Settings"));
        QVERIFY(!w->btnUpdate->isVisibleTo(w));
        QCOMPARE(w->txtSearch->toolTip(), QStringLiteral("Search something"));
        QCOMPARE(w->txtSearch->minimumHeight(), 30);
        QCOMPARE(w->labNoFavorites->text(), QStringLiteral("It looks like there isn't any favorites yet."));
        QCOMPARE(w->styleSheet(), fillGaps(StyleSheet::widget(), {"#wMainWindow"}));
        QCOMPARE(w->wTop->styleSheet(), fillGaps(StyleSheet::widgetBlock(), {"#wTop"}));

        // The constructor leaves the window hidden; run() is what shows it.
        main.run();
        QVERIFY(w->isVisible());
    }

    // For each row, kept is the stored list after construction and stars are the flagged tools in
    // display order. toggle names the card whose star is clicked, with an empty text for no click,
    // and the last two columns give the state afterwards.
    void favorites_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QStringList>("kept");
        QTest::addColumn<QStringList>("stars");
        QTest::addColumn<QString>("toggle");
        QTest::addColumn<QStringList>("afterToggle");
        QTest::addColumn<QStringList>("starsAfter");

        // The unknown name is dropped but the repeat stays in the list. Removing the star takes
        // out both SplitFile entries, so only CleanDisk is left.
        QTest::newRow("unknown names and repeats")
            << QByteArray(R"(["SplitFile", "NoSuchTool", "SplitFile", "CleanDisk"])")
            << QStringList{"SplitFile", "SplitFile", "CleanDisk"} << QStringList{"SplitFile", "CleanDisk"}
            << "SplitFile" << QStringList{"CleanDisk"} << QStringList{"CleanDisk"};
        QTest::newRow("empty list, star added")
            << QByteArray("[]") << QStringList{} << QStringList{}
            << "FileChecksum" << QStringList{"FileChecksum"} << QStringList{"FileChecksum"};
        QTest::newRow("other edition, not offered here")
            << QByteArray(R"(["ImageConv", "Win11Menu", "MergeFile"])") << QStringList{"MergeFile"}
            << QStringList{"MergeFile"} << "MergeFile" << QStringList{} << QStringList{};
        // The stored list keeps the order of starring, so SplitFile goes to its end, while the
        // flags are read in display order and show it in the middle.
        QTest::newRow("star appended at the end")
            << QByteArray(R"(["CleanDisk", "FileChecksum"])") << QStringList{"CleanDisk", "FileChecksum"}
            << QStringList{"FileChecksum", "CleanDisk"} << "SplitFile"
            << QStringList{"CleanDisk", "FileChecksum", "SplitFile"} << QStringList{"FileChecksum", "SplitFile", "CleanDisk"};
        // Only texts at the top level count. The nested list is dropped as a whole, although it
        // contains the name of a known tool.
        QTest::newRow("entries that are not text")
            << QByteArray(R"([1, "CleanDisk", null, ["SplitFile"]])") << QStringList{"CleanDisk"}
            << QStringList{"CleanDisk"} << "" << QStringList{"CleanDisk"} << QStringList{"CleanDisk"};
        QTest::newRow("not a list") << QByteArray(R"("CleanDisk")") << QStringList{} << QStringList{} << ""
                                    << QStringList{} << QStringList{};
    }
    void favorites()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QStringList, kept);
        QFETCH(QStringList, stars);
        QFETCH(QString, toggle);
        QFETCH(QStringList, afterToggle);
        QFETCH(QStringList, starsAfter);

        PROFILE->set("favorites", Json::parse(stored.toStdString()));
        // The file is deleted first, so its presence after makeMain proves that the constructor
        // saved it. The check also fails if there was no file to delete.
        QVERIFY(QFile::remove(PROFILE->path()));
        auto main = makeMain();
        // Written back at every construction.
        QVERIFY(QFile::exists(PROFILE->path()));
        QVERIFY((*PROFILE)["favorites"].is_array());
        QCOMPARE(storedFavorites(), kept);
        QCOMPARE(starred(*main), stars);

        if (!toggle.isEmpty()) {
            // Same approach for the click: the file can only be back if the toggle saved it.
            QVERIFY(QFile::remove(PROFILE->path()));
            star(*main, toggle);
            QVERIFY(QFile::exists(PROFILE->path()));
            QCOMPARE(takeLog(), QStringList{"INFO - Click the toolset view item favorite icon button."});
        }
        QCOMPARE(storedFavorites(), afterToggle);
        QCOMPARE(starred(*main), starsAfter);
        // Category mode: a star click keeps every card.
        QCOMPARE(visible(*main), ALL);
        QCOMPARE(page(*main), QStringLiteral("grid"));
    }

    // button is a comma-separated list of clicks made in order, and shown is in display order. An
    // empty text leaves the search box alone, while blanks are really typed.
    void searchAndModes_data()
    {
        QTest::addColumn<QStringList>("favs");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QString>("page");

        const QStringList none;
        QTest::newRow("start") << none << "" << "" << ALL << "grid";
        QTest::newRow("search before any button") << none << "" << "merge" << QStringList{"MergeFile"} << "grid";
        // The text is trimmed and compared without regard to case, so it finds "Split File".
        QTest::newRow("blanks and case") << none << "home" << "  sPLIT " << QStringList{"SplitFile"} << "grid";
        QTest::newRow("several matches") << none << "home" << "crypt" << QStringList{"EncryptFile", "DecryptFile"} << "grid";
        QTest::newRow("blank text") << none << "home" << "   " << ALL << "grid";
        QTest::newRow("no match") << none << "home" << "zzz" << none << "empty";
        // The displayed name is "File Checksum" with a space, so the class name matches nothing.
        QTest::newRow("class name is not searched") << none << "home" << "FileChecksum" << none << "empty";
        // Each description begins with "Description of", so a search that looked at descriptions
        // would find every card.
        QTest::newRow("description is not searched") << none << "home" << "description" << none << "empty";
        QTest::newRow("favourites, none") << none << "favorites" << "" << none << "noFavorites";
        // With no favourites at all the noFavorites page stays while typing. The empty page is for
        // the case further down, where favourites exist but none matches.
        QTest::newRow("favourites, none, typing") << none << "favorites" << "split" << none << "noFavorites";
        QTest::newRow("favourites in display order")
            << QStringList{"CleanDisk", "SplitFile"} << "favorites" << "" << QStringList{"SplitFile", "CleanDisk"} << "grid";
        QTest::newRow("name stored twice") << QStringList{"SplitFile", "SplitFile"} << "favorites" << ""
                                           << QStringList{"SplitFile"} << "grid";
        // "file" occurs in five names, but SplitFile is the only one of them that is starred, so
        // search and favourites filter together.
        QTest::newRow("favourites search") << QStringList{"CleanDisk", "SplitFile"} << "favorites" << "FILE"
                                           << QStringList{"SplitFile"} << "grid";
        QTest::newRow("favourites search, only non-favourites match")
            << QStringList{"CleanDisk"} << "favorites" << "merge" << none << "empty";
        QTest::newRow("home after favourites") << QStringList{"CleanDisk"} << "favorites,home" << "" << ALL << "grid";
    }
    void searchAndModes()
    {
        QFETCH(QStringList, favs);
        QFETCH(QString, button);
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        QFETCH(QString, page);

        PROFILE->set("favorites", favoritesJson(favs));
        auto main = makeMain();
        WMainWindow *w = main->wMainWindow;
        // Skipping empty parts matters for rows without a button: splitting an empty text would
        // otherwise give one empty name, which would click the favourites button.
        for (const QString &b : button.split(',', Qt::SkipEmptyParts))
            (b == "home" ? w->btnHome : w->btnFavorites)->click();
        if (!text.isEmpty())
            w->txtSearch->setText(text);
        QCOMPARE(visible(*main), shown);
        // The fetched variable hides the helper of the same name, hence the explicit this.
        QCOMPARE(this->page(*main), page);
        if (!text.isEmpty())
            QVERIFY(takeLog().contains("INFO - Search in tool set page."));
    }

    void productButtons()
    {
        auto main = makeMain();
        WMainWindow *w = main->wMainWindow;
        w->txtSearch->setText("split");
        QCOMPARE(visible(*main), QStringList{"SplitFile"});
        takeLog();

        // A product button shows its whole category though the box still holds text.
        w->btnHome->click();
        QCOMPARE(takeLog(), QStringList{"INFO - Click the toolbar button."});
        QCOMPARE(visible(*main), ALL);
        QCOMPARE(w->txtSearch->text(), QStringLiteral("split"));
        QVERIFY(main->toolSet->curProduct == ProductList::Tool);

        w->btnFavorites->click();
        QCOMPARE(main->currentProductBtn, w->btnFavorites);
        // Favourites mode has no current product; favoritesButtonClicked marks it instead.
        QVERIFY(!main->toolSet->curProduct);
        QVERIFY(main->toolSet->favoritesButtonClicked);
        QCOMPARE(w->btnFavorites->styleSheet(), StyleSheet::toolbuttonProductSelect());
        QCOMPARE(w->btnHome->styleSheet(), StyleSheet::toolbuttonProduct());
        QCOMPARE(page(*main), QStringLiteral("noFavorites"));

        // A pass keeps the selection and the hidden category buttons, and follows the theme.
        Theme::setTheme("dark");
        main->setUI();
        QCOMPARE(w->btnFavorites->styleSheet(), StyleSheet::toolbuttonProductSelect());
        QCOMPARE(w->btnHome->styleSheet(), StyleSheet::toolbuttonProduct());
        QVERIFY(!w->btnImage->isVisibleTo(w));
        QCOMPARE(w->styleSheet(), fillGaps(StyleSheet::widget(), {"#wMainWindow"}));
        QCOMPARE(main->btnTools.first().second, Icons::settings());
        QVERIFY(Icons::settings().contains("dark"));

        // The category filter itself: a tool outside the product is hidden.
        main->toolSet->updateToolSetView(ProductList::Image, false);
        // SplitFile is the one offered tool that is also in the image category. ImageConv is not
        // among the items of this edition, so it cannot appear.
        QCOMPARE(visible(*main), QStringList{"SplitFile"});
        // No tool defined here has the audio category, so every row is hidden and the empty page
        // takes over.
        main->toolSet->updateToolSetView(ProductList::Audio, false);
        QCOMPARE(visible(*main), QStringList{});
        QCOMPARE(page(*main), QStringLiteral("empty"));
    }

    void unstarInFavouritesMode()
    {
        PROFILE->set("favorites", favoritesJson({"SplitFile", "CleanDisk"}));
        auto main = makeMain();
        main->wMainWindow->btnFavorites->click();
        QCOMPARE(visible(*main), (QStringList{"SplitFile", "CleanDisk"}));
        // In favourites mode a removed star hides the card at once, and losing the last one
        // switches to the noFavorites page. In category mode, tested below, the cards stay.
        star(*main, "SplitFile");
        QCOMPARE(visible(*main), QStringList{"CleanDisk"});
        QCOMPARE(page(*main), QStringLiteral("grid"));
        star(*main, "CleanDisk");
        QCOMPARE(visible(*main), QStringList{});
        QCOMPARE(page(*main), QStringLiteral("noFavorites"));
        QCOMPARE(storedFavorites(), QStringList{});

        // Category mode while searching: the starred card stays.
        main->wMainWindow->btnHome->click();
        main->wMainWindow->txtSearch->setText("file");
        // Five names contain "file". The list is taken before the click so that the comparison
        // shows the star leaves the search result alone.
        const QStringList found = visible(*main);
        star(*main, "MergeFile");
        QCOMPARE(visible(*main), found);
        QCOMPARE(starred(*main), QStringList{"MergeFile"});
    }

    void openTools()
    {
        auto main = makeMain();
        WMainWindow *w = main->wMainWindow;
        openCard(*main, "MergeFile");
        QCOMPARE(takeLog(), (QStringList{"INFO - Click the view item to open the tool: Merge File", "INFO - Open tool page."}));
        QCOMPARE(main->openedTools.size(), 1);
        auto *merge = static_cast<FakeTool *>(main->openedTools[0]);
        QCOMPARE(merge->parent(), main.get());
        QCOMPARE(merge->wMainWindow.data(), static_cast<QWidget *>(w));
        // Two pages from the form, the empty page and the new tool page.
        QCOMPARE(w->stackMain->count(), 4);
        QCOMPARE(page(*main), QStringLiteral("MergeFile"));

        // Typing on a tool page filters only that page.
        w->txtSearch->setText("abc");
        QCOMPARE(merge->searches, QStringList{"abc"});
        QCOMPARE(visible(*main), ALL);
        QVERIFY(takeLog().contains("INFO - Search in Merge File page."));

        // The same card again: no new object.
        w->btnHome->click();
        QCOMPARE(page(*main), QStringLiteral("grid"));
        takeLog();
        openCard(*main, "MergeFile");
        QCOMPARE(takeLog(), (QStringList{"INFO - Click the view item to open the tool: Merge File", "INFO - Open tool page.",
                                         "INFO - The tool is opened."}));
        QCOMPARE(main->openedTools.size(), 1);
        QCOMPARE(page(*main), QStringLiteral("MergeFile"));

        openCard(*main, "CleanDisk");
        QCOMPARE(main->openedTools.size(), 2);
        // Pages are appended in the order of opening: MergeFile got index 3, CleanDisk gets 4.
        QCOMPARE(w->stackMain->indexOf(main->openedTools[1]->pageTool), 4);
        openCard(*main, "MergeFile");
        QCOMPARE(main->openedTools.size(), 2);
        QCOMPARE(w->stackMain->currentWidget(), merge->pageTool);

        // A restyle pass reaches every opened tool.
        const int before = merge->restyles;
        main->setUI();
        QCOMPARE(merge->restyles, before + 1);

        // A tool that fails to build leaves everything as it was; the next click tries again.
        const int attempts = buildAttempts;
        takeLog();
        // The factory throws. The controller has to catch that, log its text and add neither a
        // tool nor a page, so the stack stays at five pages with MergeFile on top.
        openCard(*main, "BrokenTool");
        QCOMPARE(main->openedTools.size(), 2);
        QCOMPARE(w->stackMain->count(), 5);
        QCOMPARE(w->stackMain->currentWidget(), merge->pageTool);
        QVERIFY(takeLog().contains("ERROR - Open tool page error: cannot build"));
        openCard(*main, "BrokenTool");
        // Two clicks make two attempts, so a failed build is not remembered.
        QCOMPARE(buildAttempts, attempts + 2);
    }

    // lines doubles as the marker for a restyle pass: two lines mean that a pass ran, one line
    // means that the report was only logged.
    void themeFromListenerThread_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("reported");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QStringList>("lines");

        QTest::newRow("auto follows") << "auto" << "light" << "Dark" << "dark"
                                      << QStringList{"INFO - Detect OS change the theme to: Dark",
                                                     "INFO - Update software theme to: dark"};
        // A report of the theme already in use still runs a full pass, so the restyle count goes
        // up although the theme stays light.
        QTest::newRow("auto, same theme, full pass") << "auto" << "light" << "Light" << "light"
                                                     << QStringList{"INFO - Detect OS change the theme to: Light",
                                                                    "INFO - Update software theme to: light"};
        // With a fixed theme stored, the report is logged and otherwise ignored.
        QTest::newRow("fixed light") << "light" << "light" << "Dark" << "light"
                                     << QStringList{"INFO - Detect OS change the theme to: Dark"};
        QTest::newRow("fixed dark") << "dark" << "dark" << "Light" << "dark"
                                    << QStringList{"INFO - Detect OS change the theme to: Light"};
    }
    void themeFromListenerThread()
    {
        QFETCH(QString, stored);
        QFETCH(QString, before);
        QFETCH(QString, reported);
        QFETCH(QString, after);
        QFETCH(QStringList, lines);

        PROFILE->set("theme", stored.toStdString());
        Theme::setTheme(before);
        auto main = makeMain();
        openCard(*main, "SplitFile");
        auto *tool = static_cast<FakeTool *>(main->openedTools[0]);
        const int restyles = tool->restyles;
        takeLog();

        // The lambda captures locals by reference, which holds because the thread is waited for
        // before they go out of scope.
        QThread *listener = QThread::create([&] { main->thChangeTheme(reported); });
        listener->start();
        // wait() blocks this thread without processing events, so work queued for it stays
        // pending. That is why the theme must still be the old one in the check that follows.
        QVERIFY(listener->wait(scaledMs(5000)));
        // The caller owns a thread made by QThread::create, and it may be deleted only after it
        // has finished.
        delete listener;
        QCOMPARE(Theme::theme(), before); // nothing changes on the listener's thread
        // Delivers the queued change on the main thread; from here on the new theme, the log lines
        // and the restyle count can be checked.
        QCoreApplication::processEvents();

        QCOMPARE(Theme::theme(), after);
        QCOMPARE(takeLog(), lines);
        QCOMPARE(tool->restyles, restyles + (lines.size() > 1 ? 1 : 0));
        // The expected sheet is built after the change, so a window left in the previous theme's
        // colours would fail.
        QCOMPARE(main->wMainWindow->styleSheet(), fillGaps(StyleSheet::widget(), {"#wMainWindow"}));
    }

    void versionCheck_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QStringList>("lines"); // each a prefix of the line logged

        // The three lines logged for a well-formed version, given the running version 1.24.
        const auto info = [](const QString &server, bool update) {
            return QStringList{"INFO - Current version: 1.24", "INFO - Newest version from server: " + server,
                               QString("INFO - Need update: ") + (update ? "True" : "False")};
        };
        const QStringList ok{"INFO - http post response code: 200", "INFO - http post response content: "};

        QTest::newRow("newer") << httpAnswer(200, "OK", R"({"version": "1.25"})") << true << ok + info("1.25", true);
        QTest::newRow("equal") << httpAnswer(200, "OK", R"({"version": "1.24"})") << false << ok + info("1.24", false);
        // Parts are compared as numbers: 3 is less than 24, so 1.3 is older. Compared as text it
        // would look newer.
        QTest::newRow("1.3 is older") << httpAnswer(200, "OK", R"({"version": "1.3"})") << false << ok + info("1.3", false);
        // The first two parts are equal and the additional one makes it newer. Other keys in the
        // answer are ignored.
        QTest::newRow("extra part") << httpAnswer(200, "OK", R"({"version": "1.24.1", "notes": "x"})") << true
                                    << ok + info("1.24.1", true);
        QTest::newRow("empty object") << httpAnswer(200, "OK", "{}") << false
                                      << ok + QStringList{"ERROR - Get newest version: 'version'"};
        // Must be a text. The number 1.25 is refused even though it would be newer than 1.24.
        QTest::newRow("number") << httpAnswer(200, "OK", R"({"version": 1.25})") << false
                                << ok + QStringList{"ERROR - Get newest version: 'version' is not text"};
        QTest::newRow("list") << httpAnswer(200, "OK", R"(["1.25"])") << false
                              << ok + QStringList{"ERROR - Get newest version: the answer is not a JSON object"};
        QTest::newRow("HTML page") << httpAnswer(200, "OK", "<html><body>Down for maintenance</body></html>", "text/html")
                                   << false << ok + QStringList{"ERROR - Get newest version: the answer is not JSON: "};
        QTest::newRow("markup as version") << httpAnswer(200, "OK", R"({"version": "<b>9.0</b>"})") << false
                                           << ok + QStringList{"ERROR - Get newest version: 'version' is not a dotted number: <b>9.0</b>"};
        QTest::newRow("words in version") << httpAnswer(200, "OK", R"({"version": "2.0 beta"})") << false
                                          << ok + QStringList{"ERROR - Get newest version: 'version' is not a dotted number: 2.0 beta"};
        // An empty body ends the check after the two response lines, with neither a version line
        // nor an error.
        QTest::newRow("empty body") << httpAnswer(200, "OK", "") << false << ok;
        // The body of an error answer is not evaluated, so the button stays hidden although 9.9
        // would be newer.
        QTest::newRow("server error") << httpAnswer(500, "Internal Server Error", R"({"version": "9.9"})") << false
                                      << QStringList{"ERROR - Http post http error: HTTP Error 500: Internal Server Error"};
        // An empty answer makes FakeService stay silent, so the check ends through its timeout.
        QTest::newRow("no answer") << QByteArray() << false << QStringList{"ERROR - Http post error: "};
    }
    void versionCheck()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, shown);
        QFETCH(QStringList, lines);

        FakeService service;
        QVERIFY(service.server.isListening());
        service.response = answer;
        Main::updateUrl = service.url();
        // Set before the controller is built, because its constructor starts the check. The short
        // limit lets the row without an answer finish well within the wait below.
        Main::updateTimeoutMs = 300;
        Main main;
        QVERIFY(!main.wMainWindow->btnUpdate->isVisibleTo(main.wMainWindow));

        // Picks out the lines of the version check, since the constructor logs other things too,
        // such as the number of tools.
        const auto versionLines = [] {
            QStringList out;
            for (const QString &line : peekLog())
                if (line.contains(QRegularExpression("(?i)http post|newest version|current version|need update")))
                    out << line;
            return out;
        };
        QTRY_COMPARE_WITH_TIMEOUT(versionLines().size(), lines.size(), scaledMs(5000));
        QTest::qWait(50); // nothing more comes
        const QStringList got = versionLines();
        // The count is compared before the loop, which indexes both lists with the same number.
        QCOMPARE(got.size(), lines.size());
        for (int i = 0; i < lines.size(); ++i)
            QVERIFY2(got[i].startsWith(lines[i]), qPrintable(got[i] + " / " + lines[i]));
        // Delivers what is still queued for the main thread before the button is examined.
        QCoreApplication::processEvents();

        QCOMPARE(main.wMainWindow->btnUpdate->isVisibleTo(main.wMainWindow), shown);
        if (shown)
            QCOMPARE(main.wMainWindow->btnUpdate->toolTip(), "New version: " + got[3].section(": ", 1));

        // The request: a POST of the product number as text.
        QVERIFY(service.request.startsWith("POST /update HTTP/1.1\r\n"));
        QVERIFY(service.request.toLower().contains("content-type: application/json\r\n"));
        QCOMPARE(service.body(), QByteArray(R"({"pid": "0"})"));
    }

    // Calls setNewestVersion directly, so no server is needed. Each click opens the page again and
    // the button stays visible.
    void updateButtonOpensProductPage()
    {
        auto main = makeMain();
        main->setNewestVersion("1.25");
        QVERIFY(main->wMainWindow->btnUpdate->isVisibleTo(main->wMainWindow));
        main->wMainWindow->btnUpdate->click();
        main->wMainWindow->btnUpdate->click();
        QCOMPARE(opened, (QList<QUrl>{QUrl(APP->productLink), QUrl(APP->productLink)}));
        QVERIFY(main->wMainWindow->btnUpdate->isVisibleTo(main->wMainWindow));
        // A pass sets its icon and style, never its visibility.
        main->setUI();
        QVERIFY(main->wMainWindow->btnUpdate->isVisibleTo(main->wMainWindow));
    }

    void settingsDialogs()
    {
        auto main = makeMain();
        main->setUI();
        // A pass must also work while no settings dialog has been created yet, without logging a
        // dialog error.
        QVERIFY(takeLog().filter("eval dialog").isEmpty());

        // QPointer becomes null when the dialog is deleted, which lets the test see that the
        // second call removed the first one.
        QPointer<WSettings> first = main->newSettings();
        QCOMPARE(first->parentWidget(), static_cast<QWidget *>(main->wMainWindow));
        QPointer<WSettings> second = main->newSettings();
        // The earlier dialog is gone: no hidden dialogs pile up under the window.
        QVERIFY(!first);
        QCOMPARE(main->wSettings, second);
        QCOMPARE(main->wMainWindow->findChildren<WSettings *>().size(), 1);

        // A choice in the dialog restyles the window and the dialog.
        takeLog();
        // One click stores the choice, applies the theme and restyles, all before click() returns;
        // no events are processed in between.
        second->radioDark->click();
        QCOMPARE(PROFILE->text("theme"), QStringLiteral("dark"));
        QCOMPARE(Theme::theme(), QStringLiteral("dark"));
        QCOMPARE(takeLog(), QStringList{"INFO - Update software theme to: dark"});
        QCOMPARE(main->wMainWindow->styleSheet(), fillGaps(StyleSheet::widget(), {"#wMainWindow"}));
        QCOMPARE(second->styleSheet(), fillGaps(StyleSheet::widget(), {"#wSettings"}));
        // The link colour is written inside the label's text, so a new style sheet alone would not
        // change it; the text has to be set again in each pass.
        QVERIFY(second->labAbout->text().contains("color:" + Colors::textLink() + ";"));

        // A later pass restyles the last dialog, also after it was closed.
        second->close();
        Theme::setTheme("light");
        main->setUI();
        // Closing hides the dialog but does not delete it, so the controller can still reach and
        // restyle it.
        QCOMPARE(second->styleSheet(), fillGaps(StyleSheet::widget(), {"#wSettings"}));
    }

    // Checks the order of the classes that are present, not that all are: names of the list may be
    // absent, but an unknown or misplaced class fails.
    void toolModulesLoadInOrder()
    {
        // Definition order of the tool modules (image, audio, video, PDF, e-book, misc).
        const QStringList defined = {
            "ImageToEpub", "ImageMeta", "ImageToPDF", "ImageToAnimation", "ImageConv", "ImageCompression",
            "ImageResize", "ImageToIcon", "AudioMeta", "AudioSplit", "AudioMerge", "AudioCompression", "AudioConv",
            "VideoToGIF", "VideoThumbnail", "VideoMeta", "VideoSplit", "VideoMerge", "VideoCompression",
            "VideoExtractAudio", "VideoConv", "PDFMeta", "PDFSplit", "PDFToImage", "PDFMerge", "BookMeta",
            "WordToBook", "BookToWord", "PDFToBook", "BookToPDF", "BookConv", "CleanDisk", "DecryptFile",
            "EncryptFile", "MergeFile", "SplitFile", "FileChecksum", "Win11Menu"};
        // Loaded twice on purpose. If the second call defined a class again, its name would be
        // searched for behind its own position and not be found.
        loadToolModules();
        loadToolModules();
        // Search start for the next class. ImageToEpub at index 0 moves it to 1; if ImageToPDF at
        // 2 comes next it moves to 3, and ImageMeta appearing after that would give -1.
        qsizetype at = 0;
        for (const ToolClass *cls : ToolCatalogue::instance().classes()) {
            const qsizetype i = defined.indexOf(cls->className, at);
            QVERIFY2(i >= 0, qPrintable(cls->className));
            at = i + 1;
            // The factory only has to exist; it is not called, so no real tool page is built.
            QVERIFY(cls->create);
        }
    }
};

// Creates the application object that the widgets need and runs the test class. The .moc file must
// be included because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TestMain)
#include "test_main.moc"
