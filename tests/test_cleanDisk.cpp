// Clean Disk page: targets per platform, "Select All", runs with their log lines and results,
// registration in the tool edition. Cleaners are fakes or work in a fixture folder.
#include "cleanfixture.h"
#include "formtree.h"
#include "app/main.h"
#include "tools/clean/cleanTools.h"
#include "tools/clean/cleanBrowser.h"
#include "core/text.h"
#include "platform/platform.h"
#include "app/products.h"
#include "widgets/style.h"
#include "app/toolSet.h"
#include "app/wMainWindow.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QtTest>

#include <atomic>
#include <memory>
#include <semaphore>
#include <stdexcept>

namespace {

// Serves macOS and Linux alike, and Plan takes its fake labels from here by index, so the order
// must match the order of the targets on the page.
const QStringList MAC_LABELS = {"Empty Trash", "Delete Temporary Files", "Web Browser Cache"};
const QStringList WIN_LABELS = {"Empty Recycle Bin", "Delete Temporary Files", "Web Browser Cache"};

// Fake cleaners: one letter per target. s: (true, 1536), z: (true, 0), f: (false, 4096), x: throws.
struct Plan
{
    // Held by shared_ptr and atomic because the cleaners keep their own reference and count from
    // the thread of the run while the test thread reads.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
    // One counter per target, in the order of kinds. A second call of targets() would append to
    // it, so indexes 0 to 2 keep pointing at the first batch.
    QList<std::shared_ptr<std::atomic<int>>> each;

    // Builds one target per letter. With three labels to draw on, kinds may hold at most three
    // letters.
    QList<CleanTarget> targets(const QString &kinds)
    {
        // The first two targets are checked by default and the third is not, the same defaults the
        // real targets have.
        QList<CleanTarget> list;
        for (int i = 0; i < kinds.size(); ++i) {
            const QChar kind = kinds[i];
            auto mine = std::make_shared<std::atomic<int>>(0);
            each << mine;
            // Everything is captured by value and nothing refers to the Plan itself. Both counters
            // go up before the letter is looked at, so a cleaner that throws still counts as
            // called.
            list.append({MAC_LABELS[i], [kind, mine, all = calls]() -> CleanResult {
                             ++*mine;
                             ++*all;
                             if (kind == 'x')
                                 throw std::runtime_error("cannot list the folder");
                             if (kind == 's')
                                 return {true, 1536};
                             if (kind == 'z')
                                 return {true, 0};
                             // The failure carries a size on purpose: 4096 bytes must not show up
                             // in the "Failed" log line.
                             return {false, 4096};
                         }, i < 2});
        }
        return list;
    }
};

// Reads the live widgets; the checked field of a target holds just its default.
QList<bool> boxStates(const CleanDisk &page)
{
    QList<bool> states;
    for (const auto &t : page.cleanTargets)
        states << t.checkBtn->isChecked();
    return states;
}

// Uses setChecked(), which emits no clicked signal, so Select All keeps its state. Tests that need
// it to follow click the boxes instead.
void setBoxes(CleanDisk &page, const QList<bool> &states)
{
    for (int i = 0; i < states.size(); ++i)
        page.cleanTargets[i].checkBtn->setChecked(states[i]);
}

QStringList logLines(const CleanDisk &page)
{
    // Splitting an empty string would give a list with one empty entry, which would not compare
    // equal to an empty QStringList.
    const QString text = page.txtTask->toPlainText();
    return text.isEmpty() ? QStringList() : text.split('\n');
}

// Presses Start and waits until the run has ended and its log lines arrived.
bool runPage(CleanDisk &page)
{
    page.pageTool->btnStart->click();
    // The click runs its slot directly, so running is already set here. If it is not, the run was
    // refused, and the wait below would end at once and report a run that never happened.
    if (!page.running)
        return false;
    // qWaitFor() keeps the event loop going, so signals queued by the run reach the page. It gives
    // false after 20 seconds.
    return QTest::qWaitFor([&] { return !page.running; }, 20000);
}

} // namespace

// Each page test builds its own CleanDisk and reads its members directly. A slot ending in _data
// supplies the rows for the slot of the same name.
class TestCleanDisk : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void declaration();
    void targets_data();
    void targets();
    void selectAll();
    void boxClicks();
    void run_data();
    void run();
    void targetsTakenAtStart();
    void fixtureRun_data();
    void fixtureRun();
    void themeRestyles();
    void registration();
};

void TestCleanDisk::initTestCase()
{
    // Qt Test calls this before the other slots and skips them all if it fails, so the edition is
    // in place before a page is built.
    QVERIFY(setUpEdition("QoTool"));
}

void TestCleanDisk::declaration()
{
    const ToolClass &c = CleanDisk::toolClass();
    QCOMPARE(c.className, QStringLiteral("CleanDisk"));
    QCOMPARE(c.name, QStringLiteral("Clean Disk"));
    QCOMPARE(c.description,
             QStringLiteral("Free up disk space by removing temporary files, caches, and unused system data."));
    // The order of the editions matters only as far as Editions compares it; the tool belongs to
    // both.
    QCOMPARE(c.category, (Editions{ProductList::Ultra, ProductList::Tool}));
    QVERIFY(c.support);
    QCOMPARE(c.base, ToolClass::Base::SinglePage);
    QCOMPARE(c.taskType, BaseTool::TaskType::singleAnimation);
    QVERIFY(c.inExts.isEmpty());
    QVERIFY(c.icon.isEmpty());
}

void TestCleanDisk::targets_data()
{
    // The platform travels as an int and is cast back to CleanPlatform in targets().
    QTest::addColumn<int>("platform");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("windows") << int(CleanPlatform::Windows) << WIN_LABELS;
    QTest::newRow("macos") << int(CleanPlatform::MacOS) << MAC_LABELS;
    QTest::newRow("linux") << int(CleanPlatform::Linux) << MAC_LABELS;
}

void TestCleanDisk::targets()
{
    QFETCH(int, platform);
    QFETCH(QStringList, labels);
    // The real cleaners are created here for each platform but not called, so the test can look at
    // foreign platforms without touching the disk.
    CleanDisk page(nullptr, cleanTargets(CleanPlatform(platform)));

    QCOMPARE(page.cleanTargets.size(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(page.cleanTargets[i].checkBtn->text(), labels[i]);
        QCOMPARE(page.cleanTargets[i].checked, i < 2);
        QVERIFY(bool(page.cleanTargets[i].func));
        QCOMPARE(page.cleanTargets[i].checkBtn->styleSheet(), StyleSheet::checkbox());
    }
    QCOMPARE(boxStates(page), (QList<bool>{true, true, false}));
    QCOMPARE(page.chboxAll->text(), QStringLiteral("Select All"));
    // Two boxes of three are checked at the start, hence the partial state.
    QCOMPARE(page.chboxAll->checkState(), Qt::PartiallyChecked);
    QVERIFY(page.chboxAll->isTristate());

    // Option column: Select All, a 20x20 spacer, then each box with a 20x10 spacer.
    QStringList column{"chboxAll", "spacer 20x20 Fixed/Fixed"};
    for (int i = 0; i < 3; ++i) {
        // The boxes get names so that describeLayout() can print them; the expected text then
        // reads chboxAll, its spacer, box0, its spacer, box1 and so on.
        page.cleanTargets[i].checkBtn->setObjectName("box" + QString::number(i));
        column << "box" + QString::number(i) << "spacer 20x10 Fixed/Fixed";
    }
    QCOMPARE(describeLayout(page.layArea, false), QString("QVBoxLayout#[" + column.join(", ") + "]"));

    // A QButtonGroup is exclusive by default, which would allow only one checked target at a time.
    QVERIFY(!page.btnsAlgo->exclusive());
    QCOMPARE(page.btnsAlgo->parent(), &page);
    QCOMPARE(page.btnsAlgo->buttons().size(), 3);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(page.btnsAlgo->buttons()[i], page.cleanTargets[i].checkBtn);

    // The log fills the task area; the page has no file buttons.
    QCOMPARE(page.txtTask->parentWidget(), page.wTaskArea);
    QCOMPARE(page.hlayTaskArea->indexOf(page.txtTask), 0);
    QVERIFY(page.txtTask->isReadOnly());
    QVERIFY(page.txtTask->toPlainText().isEmpty());
    QCOMPARE(page.txtTask->styleSheet(), StyleSheet::editTask());
    QCOMPARE(page.txtTask->verticalScrollBar()->styleSheet(), StyleSheet::scrollbar());
    QCOMPARE(page.chboxAll->styleSheet(), StyleSheet::checkbox());
    // Start must be usable at once, since there are no files to add first.
    QVERIFY(page.hasItem);
    QVERIFY(page.pageTool->btnStart->isEnabled());
    QCOMPARE(page.pageTool->labToolTitle->text(), QStringLiteral("Clean Disk"));
}

void TestCleanDisk::selectAll()
{
    Plan plan;
    CleanDisk page(nullptr, plan.targets("sss"));
    // toggled fires only when isChecked() changes, and a partial box already counts as checked.
    // The first click therefore emits nothing, although it has to check the third box.
    QSignalSpy toggles(page.chboxAll, &QCheckBox::toggled);

    page.chboxAll->click();
    QCOMPARE(page.chboxAll->checkState(), Qt::Checked);
    QCOMPARE(boxStates(page), (QList<bool>{true, true, true}));

    page.chboxAll->click();
    QCOMPARE(page.chboxAll->checkState(), Qt::Unchecked);
    QCOMPARE(boxStates(page), (QList<bool>{false, false, false}));

    // A tristate box would by itself go from unchecked to partial. The page must skip that step,
    // so one click on an empty Select All checks everything.
    page.chboxAll->click();
    QCOMPARE(page.chboxAll->checkState(), Qt::Checked);
    QCOMPARE(boxStates(page), (QList<bool>{true, true, true}));
    QCOMPARE(toggles.size(), 2); // Checked -> Unchecked -> Checked (Partial counts as checked)

    // Boxes set from code leave Select All alone.
    setBoxes(page, {false, true, false});
    QCOMPARE(page.chboxAll->checkState(), Qt::Checked);
    // Choosing targets must not run a cleaner.
    QCOMPARE(plan.calls->load(), 0);
}

void TestCleanDisk::boxClicks()
{
    Plan plan;
    CleanDisk page(nullptr, plan.targets("sss"));
    // The page starts partial, so this click makes all three boxes checked before they are cleared
    // one by one.
    page.chboxAll->click();
    QCOMPARE(page.chboxAll->checkState(), Qt::Checked);

    page.cleanTargets[0].checkBtn->click();
    QCOMPARE(page.chboxAll->checkState(), Qt::PartiallyChecked);
    page.cleanTargets[1].checkBtn->click();
    QCOMPARE(page.chboxAll->checkState(), Qt::PartiallyChecked);
    // With the last box cleared none is left, so the state moves from partial to unchecked.
    page.cleanTargets[2].checkBtn->click();
    QCOMPARE(page.chboxAll->checkState(), Qt::Unchecked);
    QCOMPARE(boxStates(page), (QList<bool>{false, false, false}));
    for (int i = 0; i < 3; ++i)
        page.cleanTargets[i].checkBtn->click();
    // Clicking all three again passes through one and two checked boxes and ends with a full
    // Select All.
    QCOMPARE(page.chboxAll->checkState(), Qt::Checked);

    // A click on Select All while it shows Partial checks everything.
    page.cleanTargets[1].checkBtn->click();
    page.chboxAll->click();
    QCOMPARE(page.chboxAll->checkState(), Qt::Checked);
    QCOMPARE(boxStates(page), (QList<bool>{true, true, true}));
}

void TestCleanDisk::run_data()
{
    // boxes, calls and the letters of kinds share one index per target; lines holds only what the
    // page logs, in target order.
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<QList<bool>>("boxes");
    QTest::addColumn<bool>("success");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QList<int>>("calls");

    const QString t = "Empty Trash", d = "Delete Temporary Files", w = "Web Browser Cache";
    // A run without a chosen target counts as a success and logs no line.
    QTest::newRow("nothing checked") << "sss" << QList<bool>{false, false, false} << true << QStringList()
                                     << QList<int>{0, 0, 0};
    // 1536 / 1024 gives 1.5 KB, while zero stays in the smallest unit. The lines are compared
    // letter for letter, so a change to the text of the log must be made here too.
    QTest::newRow("defaults") << "zss" << QList<bool>{true, true, false} << true
                              << QStringList{t + " - Success, free size 0 Btyes", d + " - Success, free size 1.5 KB"}
                              << QList<int>{1, 1, 0};
    QTest::newRow("first and last") << "sss" << QList<bool>{true, false, true} << true
                                    << QStringList{t + " - Success, free size 1.5 KB",
                                                   w + " - Success, free size 1.5 KB"}
                                    << QList<int>{1, 0, 1};
    // A cleaner that reports failure does not stop the run: the other two are still called, and
    // only the overall result turns false.
    QTest::newRow("one fails") << "fss" << QList<bool>{true, true, true} << false
                               << QStringList{t + " - Failed", d + " - Success, free size 1.5 KB",
                                              w + " - Success, free size 1.5 KB"}
                               << QList<int>{1, 1, 1};
    QTest::newRow("all fail") << "fff" << QList<bool>{true, true, true} << false
                              << QStringList{t + " - Failed", d + " - Failed", w + " - Failed"} << QList<int>{1, 1, 1};
    // An exception ends the run: the throwing cleaner leaves no line on the page and the two after
    // it are not called.
    QTest::newRow("first throws") << "xss" << QList<bool>{true, true, true} << false << QStringList()
                                  << QList<int>{1, 0, 0};
    // The line of the first target stays although the run stops at the second.
    QTest::newRow("second throws") << "sxs" << QList<bool>{true, true, true} << false
                                   << QStringList{t + " - Success, free size 1.5 KB"} << QList<int>{1, 1, 0};
    // The throwing target is not chosen, so it is not called and cannot spoil the result.
    QTest::newRow("unchecked one throws") << "sxs" << QList<bool>{true, false, true} << true
                                          << QStringList{t + " - Success, free size 1.5 KB",
                                                         w + " - Success, free size 1.5 KB"}
                                          << QList<int>{1, 0, 1};
}

void TestCleanDisk::run()
{
    QFETCH(QString, kinds);
    QFETCH(QList<bool>, boxes);
    QFETCH(bool, success);
    QFETCH(QStringList, lines);
    QFETCH(QList<int>, calls);

    Plan plan;
    CleanDisk page(nullptr, plan.targets(kinds));
    setBoxes(page, boxes);
    // Must hold for every row, including the one with no box checked.
    QVERIFY(page.condition());
    // This line has to be gone after the run; the comparison of the log lines would fail if the
    // page did not clear first.
    page.txtTask->appendPlainText("line of an earlier run");
    QSignalSpy clears(&page, &CleanDisk::sigTaskMsgClear);
    QSignalSpy messages(&page, &CleanDisk::sigTaskMsg);

    CleanLog log;
    QVERIFY(runPage(page));
    QCOMPARE(logLines(page), lines);
    QCOMPARE(clears.size(), 1);
    // One signal is expected per log line, so lines must not be joined or split on the way.
    QCOMPARE(messages.size(), lines.size());
    for (int i = 0; i < 3; ++i)
        QCOMPARE(plan.each[i]->load(), calls[i]);
    QCOMPARE(page.taskStatus.load(), success ? BaseTool::TaskStatus::Success : BaseTool::TaskStatus::Fail);
    QCOMPARE(page.wStatusArea->btnResult->text(), success ? QString("Task accomplished") : QString("Task fail"));
    QVERIFY(page.outPaths.isEmpty());
    QVERIFY(page.pageTool->btnStart->isEnabled());
    // The message is written before the cleaner is called, so one that throws is counted too:
    // "sxs" with all boxes checked gives two.
    QCOMPARE(log.count("info: Executing clean task: "), plan.calls->load());
    // indexOf() gives -1 without an x. The error is expected only if that target was also checked;
    // otherwise no critical message may appear.
    const int thrown = kinds.indexOf('x');
    if (thrown >= 0 && boxes[thrown])
        QVERIFY2(log.has("critical: Error occurred while executing " + MAC_LABELS[thrown]
                         + ": cannot list the folder"),
                 qPrintable(log.dump()));
    else
        QCOMPARE(log.count("critical: "), 0);
}

void TestCleanDisk::targetsTakenAtStart()
{
    // The first cleaner waits until the boxes were changed during the run.
    auto gate = std::make_shared<std::binary_semaphore>(0);
    Plan plan;
    QList<CleanTarget> targets = plan.targets("sss");
    // Copied before func is replaced; the wrapper would otherwise end up calling itself.
    const auto first = targets[0].func;
    // The semaphore starts at zero, so the first cleaner blocks until release(). It can only work
    // because cleaners run outside the test thread, which goes on clicking meanwhile.
    targets[0].func = [gate, first] {
        gate->acquire();
        return first();
    };
    CleanDisk page(nullptr, targets);

    page.pageTool->btnStart->click();
    QVERIFY(page.running);
    QVERIFY(!page.pageTool->btnStart->isEnabled());
    // The boxes go from {true, true, false} to {true, false, true} while the first cleaner waits,
    // but this run must still clean targets 0 and 1.
    page.cleanTargets[1].checkBtn->click();
    page.cleanTargets[2].checkBtn->click();
    QVERIFY(page.cleanTargets[2].checkBtn->isEnabled());
    gate->release();
    QVERIFY(QTest::qWaitFor([&] { return !page.running; }, 20000));
    QCOMPARE(logLines(page), (QStringList{"Empty Trash - Success, free size 1.5 KB",
                                          "Delete Temporary Files - Success, free size 1.5 KB"}));
    QCOMPARE(plan.each[2]->load(), 0);

    // The next run takes the new choice and empties the log first.
    gate->release();
    // Each acquire() uses up one release, so the gate was opened again beforehand; without that
    // the second run would hang until the timeout.
    QVERIFY(runPage(page));
    QCOMPARE(logLines(page), (QStringList{"Empty Trash - Success, free size 1.5 KB",
                                          "Web Browser Cache - Success, free size 1.5 KB"}));
    // Still the one call of the first run, as the box was cleared before the second.
    QCOMPARE(plan.each[1]->load(), 1);
}

void TestCleanDisk::fixtureRun_data()
{
    QTest::addColumn<bool>("all");
    QTest::addColumn<bool>("browser");
    QTest::addColumn<bool>("success");
    QTest::newRow("defaults") << false << false << true;
    // The browser cleaner fails when it finds no browser, and that alone makes the whole run fail.
    QTest::newRow("all, no browser") << true << false << false;
    QTest::newRow("all, with a browser") << true << true << true;
}

void TestCleanDisk::fixtureRun()
{
    QFETCH(bool, all);
    QFETCH(bool, browser);
    QFETCH(bool, success);

    CleanFixture fx;
    CleanEnv env = fx.env("Linux");
    const QString data = fx.home() + "/.local/share", cache = fx.home() + "/.cache";
    const QString config = fx.home() + "/.config";
    // These variables keep data, cache and configuration inside the fixture's home folder.
    env.vars.insert("XDG_DATA_HOME", data);
    env.vars.insert("XDG_CACHE_HOME", cache);
    env.vars.insert("XDG_CONFIG_HOME", config);
    CleanFixture::file(data + "/Trash/files/photo.jpg", 1000);
    CleanFixture::file(data + "/Trash/files/album/song.mp3", 2000);
    CleanFixture::file(data + "/Trash/info/photo.jpg.trashinfo", 60);
    CleanFixture::file(data + "/Trash/info/album.trashinfo", 60);
    // A link into the canary: only the link itself goes.
    const qint64 trashBytes = 1000 + 2000 + 60 + 60 + CleanFixture::link(fx.canary(), data + "/Trash/files/canary");
    CleanFixture::file(cache + "/thumbnails/large/a.png", 3000);
    CleanFixture::file(cache + "/fontconfig/b.cache", 500);
    CleanFixture::file(fx.at("tmp/mine.tmp"), 24);
    CleanFixture::file(fx.at("tmp/foreign.tmp"), 48);
    // foreign.tmp must survive, so its 48 bytes stay out of the sum: 3000 + 500 + 24 = 3524.
    const qint64 tempBytes = 3000 + 500 + 24;
    // Cache and cookies add up to 1000 bytes, just under 1 KB, so the size is shown in the
    // smallest unit. Bookmarks are user data and must stay.
    if (browser) {
        CleanFixture::file(config + "/chromium/Default/Cache/data_0", 700);
        CleanFixture::file(config + "/chromium/Default/Cookies", 300);
        CleanFixture::file(config + "/chromium/Default/Bookmarks", 90);
    }

    // Each cleaner holds its own copy of env, so the run does not depend on the test's variable.
    CleanDisk page(nullptr, {{"Empty Trash", [env] { return cleanTrashLinux(env); }, true},
                             {"Delete Temporary Files", [env] { return cleanTmpLinux(env); }, true},
                             {"Web Browser Cache", [env] { return cleanBrowsers(env); }, false}});
    if (all)
        page.chboxAll->click();
    QVERIFY(runPage(page));

    QStringList lines{"Empty Trash - Success, free size " + formatBytes(trashBytes),
                      "Delete Temporary Files - Success, free size " + formatBytes(tempBytes)};
    if (all)
        lines << (browser ? "Web Browser Cache - Success, free size 1000 Btyes" : "Web Browser Cache - Failed");
    QCOMPARE(logLines(page), lines);
    QCOMPARE(page.taskStatus.load(), success ? BaseTool::TaskStatus::Success : BaseTool::TaskStatus::Fail);

    // The two trash folders stay and only their content goes. Hidden and System are needed because
    // QDir would otherwise pass over dot files and broken links.
    for (const char *part : {"/Trash/files", "/Trash/info"}) {
        QVERIFY(QFileInfo(data + part).isDir());
        QVERIFY(QDir(data + part).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    }
    QVERIFY(QDir(cache).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System));
    QVERIFY(CleanFixture::gone(fx.at("tmp/mine.tmp")));
    QVERIFY(CleanFixture::there(fx.at("tmp/foreign.tmp")));
    if (browser) {
        QVERIFY(CleanFixture::gone(config + "/chromium/Default/Cache"));
        QVERIFY(CleanFixture::gone(config + "/chromium/Default/Cookies"));
        QVERIFY(CleanFixture::there(config + "/chromium/Default/Bookmarks"));
    }
    QVERIFY(fx.canaryIntact());
}

void TestCleanDisk::themeRestyles()
{
    Plan plan;
    CleanDisk page(nullptr, plan.targets("sss"));
    Theme::setTheme("dark");
    // setTheme() changes what StyleSheet returns but not the widgets; setUI() applies it.
    page.setUI();
    QCOMPARE(page.chboxAll->styleSheet(), StyleSheet::checkbox());
    QCOMPARE(page.txtTask->styleSheet(), StyleSheet::editTask());
    for (const auto &t : page.cleanTargets)
        QCOMPARE(t.checkBtn->styleSheet(), StyleSheet::checkbox());
    Theme::setTheme("light");
    // The widget still has the dark sheet here, which also proves that the two themes differ and
    // the checks above mean something.
    QVERIFY(page.chboxAll->styleSheet() != StyleSheet::checkbox());
    page.chboxAll->click(); // toggled restyles too
    QCOMPARE(page.chboxAll->styleSheet(), StyleSheet::checkbox());
}

void TestCleanDisk::registration()
{
    // Must come before the lists of tools are read.
    loadToolModules();
    ToolClass *cls = &CleanDisk::toolClass();
    QVERIFY(BaseTool::allTools().contains(cls));
    QCOMPARE(BaseTool::orderedTools().last(), cls);

    // Opening its card builds the page once, on the default targets of this platform.
    Main::updateUrl = QStringLiteral("http://127.0.0.1:1/update");
    Main main;
    main.slotOpenTool(cls);
    QCOMPARE(main.openedTools.size(), 1);
    // Gives null if the opened tool is of another class, which the next check catches before the
    // pointer is used.
    auto *page = qobject_cast<CleanDisk *>(main.openedTools.first());
    QVERIFY(page);
    QCOMPARE(page->parent(), &main);
    QCOMPARE(main.wMainWindow->stackMain->currentWidget(), page->pageTool);
    QStringList labels;
    for (const auto &t : page->cleanTargets)
        labels << t.checkBtn->text();
    // Holds only on a system that is not Windows, where the first label differs.
    QCOMPARE(labels, MAC_LABELS);
    // Opening the card again must reuse the page and not add a second one.
    main.slotOpenTool(cls);
    QCOMPARE(main.openedTools.size(), 1);
}

// Widgets need a QApplication, which this macro creates. The moc file is included because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestCleanDisk)
#include "test_cleanDisk.moc"
