// Tool framework with small fake tools: registry, tasks, adding files, search.
#include <QtTest>
#include <QImage>
#include <QImageReader>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <atomic>
#include <semaphore>
#include <thread>
#include <sys/stat.h>

#include "waitfor.h"
#include "widgets/functionsUi.h"
#include "core/runner.h"
#include "core/text.h"
#include "core/output.h"
#include "core/files.h"
#include "platform/platform.h"
#include "platform/platform.h"
#include "widgets/style.h"
#include "widgets/tools.h"
#include "widgets/ui.h"
#include "widgets/wProgress.h"

namespace {

// The registration tests need three editions that differ from each other; which ones they are
// makes no difference to them.
constexpr ProductList EditionA = ProductList::Image;
constexpr ProductList EditionB = ProductList::Audio;
constexpr ProductList EditionC = ProductList::Video;

// Waits (processing events) until pred holds; false on time-out.

QString writeFile(const QDir &dir, const QString &name, const QByteArray &data)
{
    // The file is closed when f goes out of scope, so the data is written out by the time the
    // caller uses the returned path.
    QFile f(dir.filePath(name));
    f.open(QIODevice::WriteOnly);
    f.write(data);
    return f.fileName();
}

// Records a signal on the main thread, whichever thread emits it (QSignalSpy records on
// the emitting thread).
class Spy : public QObject
{
public:
    template <typename Sender, typename Signal>
    Spy(const Sender *sender, Signal signal)
    {
        // The generic lambda takes whatever arguments the signal has and wraps each in a QVariant,
        // so their types must be known to Qt's meta-type system. The queued connection runs it in
        // the Spy's own thread, which means that a call is counted only after events have been
        // processed there.
        connect(sender, signal, this, [this](auto... args) { calls << QVariantList{QVariant::fromValue(args)...}; },
                Qt::QueuedConnection);
    }
    qsizetype size() const { return calls.size(); }
    const QVariantList &at(qsizetype i) const { return calls.at(i); }
    void clear() { calls.clear(); }
    QList<QVariantList> calls;
};

// Tool classes made by the tests live as long as the registry.
ToolClass *keep(ToolClass c)
{
    // push_back on a deque leaves references to the elements already in it valid, so pointers
    // returned earlier stay good as more classes are added. A vector could move its elements and
    // break them.
    static std::deque<ToolClass> owned;
    owned.push_back(std::move(c));
    return &owned.back();
}

// ---- fake tools ----

class FakeSingle : public BaseSinglePage
{
    Q_OBJECT
public:
    static ToolClass &toolClass()
    {
        // One description, built on first use, serves all pages of this type. Tests change fields
        // of it, such as taskType, and have to put them back, because later tests read the same
        // object.
        static ToolClass c = [] {
            ToolClass c = ToolClass::of<FakeSingle>("FakeSingle");
            c.name = "Fake single";
            c.description = "A fake single-page tool";
            return c;
        }();
        return c;
    }
    explicit FakeSingle(QObject *parent = nullptr) : BaseSinglePage(toolClass(), parent) { setUI(); }

    enum class Result { Ok, Fail, Throw };
    Result result = Result::Ok;
    QStringList paths;
    bool allow = true;
    std::binary_semaphore *gate = nullptr;

    bool condition() override { return allow; }
    // Runs on a worker thread. The paths are stored before the throw, so a test can check that a
    // task which breaks off still hands over the paths it had set. The one setProgress() call is
    // the one progress signal that singleTask expects.
    bool doTask(RunSettings &run) override
    {
        if (gate)
            gate->acquire();
        setProgress(50);
        run.outPaths = paths;
        if (result == Result::Throw)
            throw std::runtime_error("broken");
        return result == Result::Ok;
    }
};

class FakeMultiple : public BaseMultiplePage
{
    Q_OBJECT
public:
    static ToolClass &toolClass()
    {
        static ToolClass c = [] {
            ToolClass c = ToolClass::of<FakeMultiple>("FakeMultiple");
            c.inExts = {".txt"};
            return c;
        }();
        return c;
    }
    explicit FakeMultiple(QObject *parent = nullptr) : BaseMultiplePage(toolClass(), parent) { setUI(); }

    // The count starts at zero, so a run stays inside doTask() until the test releases the gate.
    // This lets a test act on the page while a task is surely still running.
    std::binary_semaphore gate{0};
    // The record the run was given, set on the worker thread. Tests read it after the run has
    // ended, to compare it with the record the page holds by then.
    RecordPtr ran;
    int setItems = 0;

    MetaMap getMeta(const RecordPtr &item) override
    {
        MetaMap m;
        m.insert("name", QFileInfo(item->inPath).fileName());
        return m;
    }
    // Counts the calls, so a test can tell that the page took over a new file.
    void setItem() override { ++setItems; }
    bool doTask(RunSettings &run) override
    {
        gate.acquire();
        ran = run.item;
        return true;
    }
};

// A record list in a plain list view: BaseView without the list and icon pages.
class FakeView : public BaseView
{
    Q_OBJECT
public:
    static ToolClass &toolClass()
    {
        static ToolClass c = [] {
            // This description is filled in field by field, without ToolClass::of, so the base
            // kind, the factory and the task type have to be set here as well as the extensions.
            ToolClass c;
            c.className = "FakeView";
            c.base = ToolClass::Base::ViewList;
            c.create = [](QObject *parent) -> BaseTool * { return new FakeView(parent); };
            c.taskType = BaseTool::TaskType::sequence;
            c.inExts = {".txt", ".jpg", ".png"};
            return c;
        }();
        return c;
    }
    explicit FakeView(QObject *parent = nullptr) : BaseView(toolClass(), parent)
    {
        list = new QListView(wTaskArea);
        hlayTaskArea->addWidget(list);
        // The model works on the page's own record list, so a record appended through it shows up
        // in items. view() and model() return null until these lines have run, which is why
        // setUI() comes last.
        rows = new ModelList(this, itemsPtr);
        list->setModel(rows);
        setUI();
    }
    QListView *view() const override { return list; }
    ModelRecords *model() const override { return rows; }
    // The box that covers are fitted into; the thumbnails test works out its expected cover size
    // from these numbers.
    QSize coverSize() const override { return QSize(100, 55); }

    // Behaviour knobs.
    QSet<QString> failMeta;            // file names whose getMeta throws
    QHash<QString, std::binary_semaphore *> gates; // getMeta waits on these (set before adding)
    bool pictureCover = false;
    // How long each task stays busy after the overlap wait. A test that has to act during a run
    // raises it.
    int sleepMs = 20;
    int overlap = 0; // tasks wait (up to 3 s) until this many ran at the same time
    QSet<QString> failTask, throwTask; // file names whose doTask fails / throws

    // Tasks running at this moment, the highest number seen at once, and all tasks started. They
    // are atomic because several workers update them together.
    std::atomic<int> now{0}, most{0}, calls{0};
    // Guards started: workers append to it at the same time, and a QStringList does not allow that
    // by itself.
    std::mutex orderLock;
    QStringList started;

    MetaMap getMeta(const RecordPtr &item) override
    {
        const QString name = QFileInfo(item->inPath).fileName();
        // value() gives null for a name without a gate, so such files pass straight through. The
        // gate comes before the failure check and before the record is touched, so a held file is
        // still wholly unread.
        if (auto *gate = gates.value(name))
            gate->acquire();
        if (failMeta.contains(name))
            throw std::runtime_error("cannot read metadata");
        // The cover is pointed at the input file itself, so the thumbnail is made from that
        // picture.
        if (pictureCover)
            item->setCover(item->inPath);
        MetaMap m;
        m.insert("name", name);
        return m;
    }
    QStringList getDisplay(const RecordPtr &item) override
    {
        return {item->meta("name").toString(), formatBytes(item->size)};
    }
    bool doTask(const RecordPtr &item, const RunSettings &run) override
    {
        // The task counts itself in, then raises most if its own number is higher. When the
        // exchange fails, seen is reloaded with the current value, so the loop ends once another
        // task has stored n or more. With n = 2 and most = 1, most becomes 2.
        const int n = ++now;
        int seen = most;
        while (n > seen && !most.compare_exchange_weak(seen, n)) {
        }
        ++calls;
        const QString name = QFileInfo(item->inPath).fileName();
        {
            std::lock_guard guard(orderLock);
            started << name;
        }
        progress(item, 40);
        // Stay until the expected number of tasks ran at once (bounded), then a little more.
        for (int waited = 0; most.load() < overlap && waited < 3000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        // The name comes from the run, which keeps tasks with equal file names apart. No file is
        // written here, so the claim alone has to make the names differ.
        item->setOutPath(run.uniqueFileName(QDir(run.outputPath).filePath(name)));
        // Counting down before the throw keeps a failing task from being counted as running for
        // the rest of the test.
        --now;
        if (throwTask.contains(name))
            throw std::runtime_error("task broke");
        return !failTask.contains(name);
    }

    // Puts records straight into the list (as slotAddFile does).
    void addDirect(const QStringList &paths)
    {
        // The records get a path and a display name and nothing else: no metadata is read and no
        // file is looked for, so invented paths such as /in/a.txt work.
        for (const QString &p : paths) {
            RecordPtr r = toolClass().newItem();
            r->inPath = p;
            r->display = {QFileInfo(p).fileName()};
            rows->appendRecord(r);
        }
        // The normal way of adding files is bypassed, so the flag is set by hand. It has to be
        // right before setUI(), after which the Start button can be used.
        hasItem = !items.isEmpty();
        setUI();
    }

    QListView *list = nullptr;
    ModelList *rows = nullptr;
};

// Lists a record per name on a view page (no file behind it) and shows the task page.
template <class Page>
void addNamedRecords(Page &page, const QStringList &names)
{
    for (const QString &n : names) {
        RecordPtr r = Page::toolClass().newItem();
        r->inPath = "/in/" + n;
        r->display = {n};
        page.model()->appendRecord(r);
    }
    page.hasItem = true;
    // The page is switched by hand because no add run does it here. Without this the start page
    // would stay in front although records are listed.
    page.pageTool->stackTool->setCurrentWidget(page.pageTool->pageTask);
    page.setUI();
}

// The names of the records, in list order.
QStringList recordNames(const RecordList &items)
{
    QStringList out;
    for (const RecordPtr &r : items)
        out << r->display.value(0);
    return out;
}

class FakeList : public BaseViewList
{
    Q_OBJECT
public:
    static ToolClass &toolClass()
    {
        static ToolClass c = [] {
            ToolClass c = ToolClass::of<FakeList>("FakeList");
            c.inExts = {".txt"};
            return c;
        }();
        return c;
    }
    explicit FakeList(QObject *parent = nullptr) : BaseViewList(toolClass(), parent) { setUI(); }
    QList<int> configs;
    // Notes the row it was called for, so listRowActions can check that the config button arrives
    // here with the right one.
    void startConfig(int row) override { configs << row; }
    void addNames(const QStringList &names) { addNamedRecords(*this, names); }
    QStringList names() const { return recordNames(items); }
};

class FakeIcon : public BaseViewIcon
{
    Q_OBJECT
public:
    static ToolClass &toolClass()
    {
        static ToolClass c = [] {
            ToolClass c = ToolClass::of<FakeIcon>("FakeIcon");
            c.inExts = {".png"};
            return c;
        }();
        return c;
    }
    explicit FakeIcon(QObject *parent = nullptr) : BaseViewIcon(toolClass(), parent) { setUI(); }
    // The search looks at the texts returned here, which in these tests are the plain names given
    // to addNames().
    QStringList searchList(const RecordPtr &item) override { return item->display; }
    void addNames(const QStringList &names) { addNamedRecords(*this, names); }
    QStringList names() const { return recordNames(items); }
};

} // namespace

// The slots run in one process and share the registry, the catalogue, the host settings and the
// static tool classes. Tests therefore compare sizes with a value taken beforehand, and put back
// what they change.
class TestTools : public QObject
{
    Q_OBJECT
    QTemporaryDir thumbs, output;

private slots:
    void initTestCase()
    {
        registerIconBundle();
        QVERIFY(thumbs.isValid() && output.isValid());
        // The host settings are shared by all tools and must be in place before the first one is
        // made. The output folder is passed as a function and not as a fixed path; both temporary
        // folders live as long as this test object.
        BaseTool::host() = ToolHost{EditionA, thumbs.path(),
                                    [this] { return output.path(); }};
    }

    // ---------------------------------------------------------------- registry

    void registration_data()
    {
        QTest::addColumn<bool>("support");
        QTest::addColumn<Editions>("category");
        QTest::addColumn<ProductList>("edition");
        QTest::addColumn<bool>("registered");
        const auto A = EditionA, B = EditionB, C = EditionC;
        // A class is registered when it is supported and its category contains the edition asked
        // for. Each row changes one of these, and the last shows that an empty category means no
        // edition, not all of them.
        QTest::newRow("supported, own edition") << true << Editions{A} << A << true;
        QTest::newRow("not supported") << false << Editions{A} << A << false;
        QTest::newRow("other edition") << true << Editions{B} << A << false;
        QTest::newRow("several editions, first") << true << Editions{A, B} << A << true;
        QTest::newRow("several editions, second") << true << Editions{A, B} << B << true;
        QTest::newRow("several editions, none") << true << Editions{A, B} << C << false;
        QTest::newRow("no category") << true << Editions{} << A << false;
    }
    void registration()
    {
        QFETCH(bool, support);
        QFETCH(Editions, category);
        QFETCH(ProductList, edition);
        QFETCH(bool, registered);
        // Each row needs a class of its own: one that has already been examined is turned down at
        // once, which would hide what the row is about.
        ToolClass *cls = keep(ToolClass::of<FakeSingle>("Probe"));
        cls->support = support;
        cls->category = category;
        const qsizetype before = BaseTool::allTools().size();
        QCOMPARE(BaseTool::registerTool(cls, edition), registered);
        QCOMPARE(BaseTool::allTools().contains(cls), registered);
        // Each class is examined once.
        QVERIFY(!BaseTool::registerTool(cls, edition));
        // The second call returns false even for a class that was registered, and must not list it
        // twice. The registry still holds the classes of earlier rows, so the size is compared
        // with the one taken at the start.
        QCOMPARE(BaseTool::allTools().size(), before + (registered ? 1 : 0));
    }

    void orderedTools()
    {
        const auto A = EditionA;
        QList<ToolClass *> made;
        // The names are registered in mixed order. Those found in ORDEREDTOOLS come out in its
        // order; ExtraOne and ExtraTwo are not in it and follow in the order they were registered.
        // NotOffered is unsupported and drops out.
        for (const char *name : {"CleanDisk", "ExtraOne", "SplitFile", "NotOffered", "FileChecksum", "ExtraTwo"}) {
            ToolClass *cls = keep(ToolClass::of<FakeSingle>(name));
            cls->support = QByteArray(name) != "NotOffered";
            cls->category = {A};
            made << cls;
            BaseTool::registerTool(cls, A);
        }
        QStringList names;
        // Classes registered by other tests are in the same registry, so they are filtered out
        // before the order is compared.
        for (ToolClass *cls : BaseTool::orderedTools())
            if (made.contains(cls))
                names << cls->className;
        QCOMPARE(names, QStringList({"FileChecksum", "SplitFile", "CleanDisk", "ExtraOne", "ExtraTwo"}));
        // These checks pin the length and both ends of the order list, so adding or removing a
        // tool there means changing the number here.
        QCOMPARE(ORDEREDTOOLS.size(), 38);
        QCOMPARE(ORDEREDTOOLS.first(), QString("ImageConv"));
        QCOMPARE(ORDEREDTOOLS.last(), QString("CleanDisk"));
    }

    void registerToolsWalksCatalogueForTheEdition()
    {
        ToolClass *both = keep(ToolClass::of<FakeSingle>("BothEditions"));
        both->support = true;
        both->category = {ProductList::Ultra, ProductList::Tool};
        ToolClass *ultra = keep(ToolClass::of<FakeSingle>("UltraOnly"));
        ultra->support = true;
        ultra->category = {ProductList::Ultra};
        ToolClass *sub = keep(ToolClass::of<FakeSingle>("BaseOnly"));
        sub->support = true;
        // An empty category keeps a class out although it is supported and in the catalogue.
        sub->category = {}; // offered in no edition
        ToolCatalogue::instance().add(both);
        ToolCatalogue::instance().add(ultra);
        ToolCatalogue::instance().add(sub);
        const auto saved = BaseTool::host().edition;
        BaseTool::host().edition = ProductList::Tool;
        BaseTool::registerTools();
        BaseTool::registerTools(); // each class is examined once
        // The edition goes back before the checks, because a failing check returns from the
        // function at once and would leave the other tests with the wrong edition.
        BaseTool::host().edition = saved;
        // Two walks over the catalogue must list the class once; the second walk finds it already
        // examined.
        QCOMPARE(BaseTool::allTools().count(both), 1);
        QVERIFY(!BaseTool::allTools().contains(ultra));
        QVERIFY(!BaseTool::allTools().contains(sub));
    }

    void catalogueKeepsDefinitionOrder()
    {
        ToolCatalogue &cat = ToolCatalogue::instance();
        const qsizetype before = cat.classes().size();
        cat.add(&FakeView::toolClass());
        cat.add(&FakeSingle::toolClass());
        cat.add(&FakeView::toolClass());
        // Three adds give two new entries: the catalogue ignores a class it already holds and
        // leaves it at its first place. The sum holds as long as no earlier test has added these
        // two classes.
        QCOMPARE(cat.classes().size(), before + 2);
        QCOMPARE(cat.classes().at(before), &FakeView::toolClass());
    }

    void templateCopiesAreIndependent()
    {
        ToolClass c = ToolClass::of<FakeMultiple>("Pictures");
        c.initItem->hasThumbnail = true;
        c.initItem->display = {"template"};
        c.initItem->setMeta("resolution", QSize(0, 0));
        // Each newItem() has to be a full copy of the template. If display or the metadata were
        // shared, the changes made to a below would show up in b and in the template, and so in
        // each record made later.
        RecordPtr a = c.newItem();
        RecordPtr b = c.newItem();
        a->display << "changed";
        a->setMeta("resolution", QSize(5, 5));
        a->status = ToolViewStatus::failure;
        QCOMPARE(b->display, QStringList{"template"});
        QCOMPARE(c.initItem->display, QStringList{"template"});
        QCOMPARE(c.initItem->meta("resolution").toSize(), QSize(0, 0));
        QVERIFY(b->hasThumbnail);
        QCOMPARE(b->status.load(), ToolViewStatus::normal);

        // The default template: the eleven fields with their defaults.
        RecordPtr d = BaseTool::defaultItem();
        QVERIFY(d->inPath.isEmpty() && d->outPath().isEmpty() && d->cover().isEmpty() && d->thumbnail.isEmpty());
        QCOMPARE(d->size, 0);
        QCOMPARE(d->status.load(), ToolViewStatus::normal);
        QVERIFY(d->display.isEmpty());
        QVERIFY(!d->hasProgress && !d->hasThumbnail);
        QCOMPARE(d->progress.load(), 0);
        QCOMPARE(d->coverSize, QSize(0, 0));
    }

    void baseDefaults()
    {
        // A single page runs as one task with an animation unless its class says otherwise; the
        // singleTask rows switch the type to progress where they need it.
        QCOMPARE(ToolClass::of<FakeSingle>("x").taskType, BaseTool::TaskType::singleAnimation);
        const ToolClass m = ToolClass::of<FakeMultiple>("x");
        QCOMPARE(m.base, ToolClass::Base::MultiplePage);
        QVERIFY(m.hasOutput && m.hasRemove && !m.hasConfig && !m.hasMovement);
    }

    // ---------------------------------------------------------------- page assembly

    void pageOfToolWithFiles()
    {
        FakeView tool;
        StackTool *stack = tool.pageTool->stackTool;
        QCOMPARE(stack->count(), 3);
        QCOMPARE(stack->widget(0), tool.pageTool->pageTask);
        QCOMPARE(stack->widget(1), tool.pageStart);
        QCOMPARE(stack->widget(2), tool.pageEmpty);
        // A page without records opens on its start page, with Start disabled. The order of the
        // three pages in the stack is fixed by the checks above.
        QCOMPARE(stack->currentWidget(), tool.pageStart);
        QCOMPARE(stack->inExts(), FakeView::toolClass().inExts);
        QVERIFY(!tool.pageTool->btnStart->isEnabled());
        QCOMPARE(tool.pageTool->btnStart->styleSheet(), StyleSheet::buttonDisable());
        QVERIFY(tool.pageTool->btnStart->font().bold());
        QCOMPARE(tool.pageTool->wOption->minimumWidth(), 320);
        QCOMPARE(tool.pageTool->wOption->maximumWidth(), 300);
        QCOMPARE(tool.pageTool->objectName(), QString("pageTool"));
        QCOMPARE(tool.pageTool->labToolDescription->text(), QString()); // the class has none
        QCOMPARE(tool.layArea->parentWidget(), tool.pageTool->scrollAreaWidgetContents);
        QCOMPARE(tool.layArea->spacing(), 10);
        QCOMPARE(tool.areaWidget, tool.pageTool->scrollAreaWidgetContents);
        QCOMPARE(tool.vlayTaskPage->indexOf(tool.wTaskArea), 0);
        QCOMPARE(tool.vlayTaskPage->indexOf(tool.wStatusArea), 1);
        // Measured on the plain "Start", before setUI made it bold.
        QFont plain = tool.pageTool->btnStart->font();
        plain.setBold(false);
        const QFontMetrics fm(plain);
        QCOMPARE(tool.pageTool->btnStart->minimumSize(),
                 QSize(fm.horizontalAdvance("Start") + 100, fm.height() + 25));
        // The progress dialog does not exist yet on a new page. The tests that add files find it
        // after addFiles() has started a batch.
        QVERIFY(!tool.wProgress);
    }

    void pageOfSinglePageTool()
    {
        FakeSingle tool;
        // This kind of page takes no input files, so its stack has the task page alone, Start can
        // be used at once, and the buttons for adding and clearing are hidden.
        QCOMPARE(tool.pageTool->stackTool->count(), 1);
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), tool.pageTool->pageTask);
        QVERIFY(!tool.pageStart && !tool.pageEmpty);
        QVERIFY(tool.pageTool->btnStart->isEnabled());
        QCOMPARE(tool.pageTool->labToolTitle->text(), QString("Fake single"));
        QVERIFY(tool.pageTool->labToolTitle->wordWrap());
        QCOMPARE(tool.pageTool->labToolDescription->text(), QString("A fake single-page tool"));
        QVERIFY(tool.wStatusArea->btnAdd->isHidden());
        QVERIFY(tool.wStatusArea->btnClear->isHidden());
    }

    // ---------------------------------------------------------------- single tasks

    void singleTask_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<int>("startPage");
        QTest::addColumn<int>("endPage");
        QTest::addColumn<int>("status");
        // The enum values travel through the table as ints and are cast back in the test.
        const int anim = int(BaseTool::TaskType::singleAnimation), prog = int(BaseTool::TaskType::singleProgress);
        const int ok = int(FakeSingle::Result::Ok), fail = int(FakeSingle::Result::Fail),
                  thr = int(FakeSingle::Result::Throw);
        const int Animate = int(WStatusArea::StatusPage::Animate), Progress = int(WStatusArea::StatusPage::Progress),
                  Success = int(WStatusArea::StatusPage::Success), Fail = int(WStatusArea::StatusPage::Fail);
        const int S = int(BaseTool::TaskStatus::Success), F = int(BaseTool::TaskStatus::Fail);
        // The task type decides the first page, Animate or Progress, and the result decides the
        // last. A task that throws ends on the same Fail page as one that returns false.
        QTest::newRow("animation, success with paths") << anim << ok << QStringList{"/tmp/a"} << Animate << Success << S;
        QTest::newRow("animation, success without paths") << anim << ok << QStringList{} << Animate << Success << S;
        QTest::newRow("progress, failure") << prog << fail << QStringList{} << Progress << Fail << F;
        // The task stores /tmp/b before it throws, so the output signal is expected here although
        // the run fails.
        QTest::newRow("progress, error") << prog << thr << QStringList{"/tmp/b"} << Progress << Fail << F;
    }
    void singleTask()
    {
        QFETCH(int, type);
        QFETCH(int, result);
        QFETCH(QStringList, paths);
        QFETCH(int, startPage);
        QFETCH(int, endPage);
        QFETCH(int, status);
        // The type is set on the shared class before the page is made, and the last line of the
        // test puts the usual one back.
        FakeSingle::toolClass().taskType = BaseTool::TaskType(type);
        FakeSingle tool;
        tool.result = FakeSingle::Result(result);
        tool.paths = paths;
        QSignalSpy pages(&tool, &BaseTool::signalStatusAreaPage);
        QSignalSpy outputs(&tool, &BaseTool::signalStatusAreaOutput);
        // setProgress() is called from doTask() on the worker thread, so this signal is recorded
        // with Spy, which moves each call to the main thread.
        Spy progress(&tool, &BaseTool::signalStatusAreaProgress);
        Spy finish(&tool, &BaseTool::signalFinish);
        if (result == int(FakeSingle::Result::Throw))
            QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Task failed: broken"));
        tool.pageTool->btnStart->click();
        // Checked with no event processed since the click: the page has to be marked as running,
        // and Start disabled, before click() returns. Otherwise a quick second click could start
        // another run.
        QVERIFY(tool.running);
        QVERIFY(!tool.pageTool->btnStart->isEnabled());
        QVERIFY(waitFor([&] { return !tool.running; }));
        QCOMPARE(finish.size(), 1);
        QCOMPARE(int(tool.taskStatus.load()), status);
        QCOMPARE(pages.size(), 2);
        QCOMPARE(int(pages.at(0).at(0).value<WStatusArea::StatusPage>()), startPage);
        QCOMPARE(int(pages.at(1).at(0).value<WStatusArea::StatusPage>()), endPage);
        // The output signal is sent when there are paths to show and left out when the list is
        // empty, whatever the result of the task.
        QCOMPARE(outputs.size(), paths.isEmpty() ? 0 : 1);
        QCOMPARE(tool.outPaths, paths);
        QCOMPARE(tool.wStatusArea->outPaths, paths);
        QCOMPARE(progress.size(), 1);
        QVERIFY(tool.pageTool->btnStart->isEnabled());
        FakeSingle::toolClass().taskType = BaseTool::TaskType::singleAnimation;
    }

    void conditionFalseChangesNothing()
    {
        FakeSingle tool;
        tool.outPaths = {"/kept"};
        tool.allow = false;
        QSignalSpy pages(&tool, &BaseTool::signalStatusAreaPage);
        tool.startTask();
        QVERIFY(!tool.running);
        // A refused start leaves the paths of the previous run alone: condition() is asked before
        // anything is reset.
        QCOMPARE(tool.outPaths, QStringList{"/kept"});
        QCOMPARE(tool.taskStatus.load(), BaseTool::TaskStatus::Common);
        QCOMPARE(pages.size(), 0);
    }

    // ---------------------------------------------------------------- sequence runs

    void sequenceWorkers_data()
    {
        QTest::addColumn<int>("records");
        QTest::addColumn<int>("workers");
        QTest::newRow("one") << 1 << 1;
        QTest::newRow("two") << 2 << 2;
        // A run uses one worker per record up to three, so five records share three workers and
        // two records wait in the queue.
        QTest::newRow("five") << 5 << 3;
    }
    void sequenceWorkers()
    {
        QFETCH(int, records);
        QFETCH(int, workers);
        FakeView tool;
        QStringList paths;
        for (int i = 0; i < records; ++i)
            paths << QString("/in/file%1.txt").arg(i);
        tool.addDirect(paths);
        // Each task now waits until this many have run at once, so the peak does not depend on how
        // fast the threads start. The two checks on most below show that the number is reached and
        // not passed.
        tool.overlap = workers;
        Spy finish(&tool, &BaseTool::signalFinish);
        QSignalSpy pages(&tool, &BaseTool::signalStatusAreaPage);
        tool.pageTool->btnStart->click();
        // All records are marked as running at the start, including those that no worker has
        // picked up yet.
        for (const RecordPtr &r : tool.items)
            QCOMPARE(r->status.load(), ToolViewStatus::running);
        QVERIFY(waitFor([&] { return !tool.running; }));
        QTest::qWait(50); // a second finish would show up here
        QCOMPARE(finish.size(), 1);
        QVERIFY(tool.most.load() <= workers);
        QCOMPARE(tool.most.load(), workers);
        QCOMPARE(tool.calls.load(), records);
        QCOMPARE(pages.size(), 0); // a sequence run has no overall outcome
        QCOMPARE(tool.taskStatus.load(), BaseTool::TaskStatus::Running);
        QStringList names;
        for (const RecordPtr &r : tool.items) {
            QCOMPARE(r->status.load(), ToolViewStatus::success);
            // The tasks set the progress to 40; it is back at 0 once the record is finished.
            QCOMPARE(r->progress.load(), 0);
            names << QFileInfo(r->inPath).fileName();
        }
        QStringList started = tool.started;
        // Which worker starts first is not fixed, so the names are sorted. file0 to file4 are
        // already in sorted order in the page, so equal lists mean that each record ran exactly
        // once.
        started.sort();
        QCOMPARE(started, names);
        QVERIFY(tool.pageTool->btnStart->isEnabled());
    }

    void queueIsFifoWithDoneCounting()
    {
        TaskQueue q;
        RecordList records;
        for (int i = 0; i < 4; ++i) {
            records << std::make_shared<Record>();
            q.put(records.last());
        }
        std::atomic<bool> joined{false};
        std::thread waiter([&] {
            q.join();
            joined = true;
        });
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(q.getNowait(), records.at(i));
            // The short pause gives the waiting thread time to return too early. Taking a record
            // out of the queue is not enough for join(); it waits for the matching taskDone() of
            // all four.
            QThread::msleep(5);
            QVERIFY(!joined);
            q.taskDone();
        }
        // An empty queue gives null and does not block, which is how a worker learns that there is
        // nothing left.
        QVERIFY(!q.getNowait());
        waiter.join();
        QVERIFY(joined);
    }

    void queueJoinWaitsForWorkersToLeave()
    {
        // A worker counted before its thread starts keeps the run open even when the others
        // have already done every record.
        TaskQueue q;
        q.addWorker();
        q.addWorker();
        q.put(std::make_shared<Record>());
        std::atomic<bool> joined{false};
        std::thread waiter([&] {
            q.join();
            joined = true;
        });
        QVERIFY(q.getNowait());
        q.taskDone();
        // The only record is done and one of the two counted workers has left, so one is still
        // counted and join() must keep waiting until the second workerDone() below.
        q.workerDone();
        QThread::msleep(20);
        QVERIFY(!joined);
        q.workerDone();
        waiter.join();
        QVERIFY(joined);
    }

    void sequenceFailuresGoOn()
    {
        FakeView tool;
        tool.addDirect({"/in/a.txt", "/in/b.txt", "/in/c.txt", "/in/d.txt", "/in/e.txt"});
        // b.txt fails by returning false and d.txt by throwing. Both must end as failures without
        // stopping the run, so c.txt and e.txt behind them still succeed.
        tool.failTask = {"b.txt"};
        tool.throwTask = {"d.txt"};
        Spy finish(&tool, &BaseTool::signalFinish);
        // An expected message that does not appear fails the test, so this line also checks that
        // the exception's text reaches the log.
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Task failed: task broke"));
        tool.startTask();
        QVERIFY(waitFor([&] { return !tool.running; }));
        QTest::qWait(30);
        QCOMPARE(finish.size(), 1);
        const QList<ToolViewStatus> expected = {ToolViewStatus::success, ToolViewStatus::failure,
                                                ToolViewStatus::success, ToolViewStatus::failure,
                                                ToolViewStatus::success};
        for (int i = 0; i < 5; ++i)
            QCOMPARE(tool.items.at(i)->status.load(), expected.at(i));
        QVERIFY(tool.pageTool->btnStart->isEnabled());
    }

    void sequenceRemovingRowsDuringRun()
    {
        FakeView tool;
        tool.addDirect({"/in/a.txt", "/in/b.txt", "/in/c.txt", "/in/d.txt"});
        tool.sleepMs = 50;
        // Shared pointers to the records, taken before the page drops its own, so their final
        // status can be read afterwards.
        const RecordList held = tool.items;
        tool.startTask();
        tool.clearUI(); // the page lets go; the run keeps its records
        QVERIFY(tool.items.isEmpty());
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), tool.pageStart);
        QVERIFY(waitFor([&] { return !tool.running; }));
        for (const RecordPtr &r : held)
            QCOMPARE(r->status.load(), ToolViewStatus::success);
        QVERIFY(!tool.pageTool->btnStart->isEnabled()); // nothing left to run
    }

    void sameNamesGetTheirOwnOutputs()
    {
        FakeView tool;
        // The four inputs differ in folder but not in name, and the results go to one output
        // folder. The names become a.txt, a - 1.txt, a - 2.txt and a - 3.txt; which record gets
        // which depends on the workers, so the set is checked.
        tool.addDirect({"/x/a.txt", "/y/a.txt", "/z/a.txt", "/w/a.txt"});
        tool.startTask();
        QVERIFY(waitFor([&] { return !tool.running; }));
        QSet<QString> outs;
        for (const RecordPtr &r : tool.items) {
            outs.insert(r->outPath());
            QVERIFY(!isClaimed(r->outPath())); // released when the run ended
        }
        QCOMPARE(outs.size(), 4);
        QVERIFY(outs.contains(QDir(output.path()).filePath("a - 3.txt")));
    }

    // A record's result is reported under the name its engine placed it under (the claimed
    // name, or a later free one when another process took that); a failure leaves the record.
    void placeOutputReportsPlacedName_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("placed");
        QTest::addColumn<QString>("outPath");
        QTest::newRow("claimed name") << true << "/out/a.mp3" << "/out/a.mp3";
        QTest::newRow("moved on") << true << "/out/a - 1.mp3" << "/out/a - 1.mp3";
        // The callback empties the name and reports failure. The record must then keep /out/a.mp3
        // and not take over the empty string.
        QTest::newRow("failed") << false << "" << "/out/a.mp3";
    }
    void placeOutputReportsPlacedName()
    {
        QFETCH(bool, ok);
        QFETCH(QString, placed);
        QFETCH(QString, outPath);
        RecordPtr item = BaseTool::defaultItem();
        item->setOutPath("/out/a.mp3");
        // placeOutput() hands the callback a name it may change, stores that name in the record
        // when the callback returns true, and passes the callback's result on.
        QCOMPARE(placeOutput(item,
                             [&](QString *name) {
                                 *name = placed;
                                 return ok;
                             }),
                 ok);
        QCOMPARE(item->outPath(), outPath);
    }

    void emptyListStartsNothing()
    {
        FakeView tool;
        // The flag claims there are records while the list is empty. startTask() has to notice
        // this by itself, correct the flag and return without starting a run or touching the
        // status.
        tool.hasItem = true;
        QSignalSpy pages(&tool, &BaseTool::signalStatusAreaPage);
        QTest::ignoreMessage(QtInfoMsg, "Start view task.");
        tool.startTask();
        QVERIFY(!tool.running);
        QVERIFY(!tool.hasItem);
        QCOMPARE(pages.size(), 0);
        QCOMPARE(tool.taskStatus.load(), BaseTool::TaskStatus::Common);
        QVERIFY(!tool.pageTool->btnStart->isEnabled());
    }

    void claimsReleasedWhenRunEnds()
    {
        QTemporaryDir dir;
        FakeSingle tool;
        QString claimed;
        struct Claimer : FakeSingle
        {
            // got points to a variable of the test, so the claimed name can be read after the run.
            // The run's own settings are not reachable from there.
            QString wished, *got = nullptr;
            bool doTask(RunSettings &run) override
            {
                *got = run.uniqueFileName(wished);
                return !got->isEmpty();
            }
        };
        Claimer claimer;
        claimer.wished = QDir(dir.path()).filePath("out.txt");
        claimer.got = &claimed;
        claimer.startTask();
        QVERIFY(waitFor([&] { return !claimer.running; }));
        QCOMPARE(claimed, claimer.wished);
        // The page still exists here, so it is the end of the run that gives the name back and not
        // the destruction of the tool.
        QVERIFY(!isClaimed(claimed));
    }

    // ---------------------------------------------------------------- adding files

    void addFilesSkipsFailedMeta()
    {
        QTemporaryDir dir;
        const QDir d(dir.path());
        const QStringList files = {writeFile(d, "a.txt", "aaa"), writeFile(d, "bad.txt", "bbb"),
                                   writeFile(d, "c.txt", "ccc")};
        FakeView tool;
        tool.failMeta = {"bad.txt"};
        Spy reports(&tool, &BaseView::signalAddFile);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot read metadata"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Spend time to get file meta: files\\(3\\), \\d"));
        tool.addFiles(files);
        // There is one report per path, including the one whose metadata failed, so the percentage
        // reaches 100 even when files are skipped.
        QVERIFY(waitFor([&] { return reports.size() == 3; }));
        QVERIFY(tool.wProgress && !tool.wProgress->isVisible());
        QCOMPARE(tool.items.size(), 2);
        QCOMPARE(tool.items.at(0)->inPath, files.at(0));
        QCOMPARE(tool.items.at(1)->inPath, files.at(2));
        QCOMPARE(tool.model()->rowCount(), 2);
        // The second argument is the share of the batch that is done: 100 / 3, then 200 / 3, then
        // 100. The first two have no exact binary value, hence the small tolerance.
        QVERIFY(qAbs(reports.at(0).at(1).toDouble() - 100.0 / 3) < 1e-9);
        QVERIFY(qAbs(reports.at(1).at(1).toDouble() - 200.0 / 3) < 1e-9);
        QCOMPARE(reports.at(2).at(1).toDouble(), 100.0);
        // The middle report belongs to bad.txt. Its record is null, which tells the page to move
        // the progress on without listing anything.
        QVERIFY(!reports.at(1).at(2).value<RecordPtr>());
        const RecordPtr a = tool.items.at(0);
        QCOMPARE(a->size, 3);
        QCOMPARE(a->hash, fileHash(files.at(0)));
        // Unless getMeta() sets another cover, the cover's file name is built from the hash of the
        // file's content.
        QCOMPARE(QFileInfo(a->cover()).fileName(), a->hash + ".jpg");
        QCOMPARE(a->display, QStringList({"a.txt", formatBytes(3)}));
        QCOMPARE(a->meta("name").toString(), QString("a.txt"));
        QVERIFY(tool.hasItem);
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), tool.pageTool->pageTask);
        QVERIFY(tool.pageTool->btnStart->isEnabled());

        // Again, with one path written differently: nothing new, no dialog, no thread.
        reports.clear();
        // The folder sub does not exist, so the second path has to be cleaned up as text to be
        // recognised as c.txt; looking it up on disk step by step would fail.
        tool.addFiles({files.at(0), d.path() + "/./sub/../c.txt"});
        QCOMPARE(reports.size(), 0);
        QCOMPARE(tool.items.size(), 2);
    }

    void addOnlyFailingFile()
    {
        QTemporaryDir dir;
        FakeView tool;
        tool.failMeta = {"bad.txt"};
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot read metadata"));
        tool.addFiles({writeFile(QDir(dir.path()), "bad.txt", "x")});
        QVERIFY(waitFor([&] { return tool.wProgress && !tool.wProgress->isVisible(); }));
        QVERIFY(tool.items.isEmpty());
        // A batch in which nothing could be read leaves the page as it was: no records, and the
        // start page still in front.
        QVERIFY(!tool.hasItem);
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), tool.pageStart);
    }

    void addVanishedFileAndTwiceInOneBatch()
    {
        QTemporaryDir dir;
        const QDir d(dir.path());
        const QString a = writeFile(d, "a.txt", "a");
        FakeView tool;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("No such file"));
        tool.addFiles({a, d.filePath("gone.txt"), a});
        // The missing file is logged and skipped, and the second a.txt is dropped as a duplicate
        // within the batch, before any record of it is in the list.
        QCOMPARE(tool.items.size(), 1);
    }

    void addRefusesPipesAndDevices()
    {
        QTemporaryDir dir;
        const QDir d(dir.path());
        const QString fifo = d.filePath("pipe.mp4"), zero = d.filePath("zero.jpg");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The link has a picture's name and extension but leads to a device that never ends, so
        // the check has to look at the target of the link and not at its name.
        QVERIFY(QFile::link("/dev/zero", zero));
        const QString good = writeFile(d, "good.txt", "g");
        FakeView tool;
        Spy reports(&tool, &BaseView::signalAddFile);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Skip file .*pipe.mp4: Not a regular file \\(a named pipe\\)"));
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Skip file .*zero.jpg: Not a regular file \\(a device\\)"));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("^Spend time to get file meta"));
        // Neither is ever read: a read of the pipe would wait for a writer for ever.
        tool.addFiles({fifo, zero, good});
        // The refused files are counted in the reports too; waiting for three shows that the batch
        // came to its end without opening them.
        QVERIFY(waitFor([&] { return reports.size() == 3; }));
        QCOMPARE(tool.items.size(), 1);
        QCOMPARE(tool.items.at(0)->inPath, good);
    }

    void thumbnails()
    {
        QTemporaryDir dir;
        const QDir d(dir.path());
        QImage big(1000, 500, QImage::Format_RGB32);
        big.fill(Qt::blue);
        big.save(d.filePath("big.jpg"));
        // The flag sits in the shared template that new records are copied from, so it is set
        // before the files are added and put back straight afterwards.
        FakeView::toolClass().initItem->hasThumbnail = true;
        FakeView tool;
        tool.pictureCover = true;
        const QString broken = writeFile(d, "broken.png", "not a picture");
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression("^Create thumbnail with vips: "));
        tool.addFiles({d.filePath("big.jpg"), broken});
        FakeView::toolClass().initItem->hasThumbnail = false;
        QCOMPARE(tool.items.size(), 2);
        const RecordPtr pic = tool.items.at(0);
        QCOMPARE(pic->cover(), d.filePath("big.jpg"));
        QCOMPARE(QFileInfo(pic->thumbnail).fileName(), pic->hash + ".thumbnail.jpg");
        QCOMPARE(QImageReader(pic->thumbnail).size(), QSize(200, 100));
        // The 1000 x 500 picture gives a 200 x 100 thumbnail. That is then fitted into the 100 x
        // 55 box of coverSize(): halving the width to 100 makes the height 50, which still fits.
        QCOMPARE(pic->coverSize, QSize(100, 50));
        const RecordPtr bad = tool.items.at(1);
        // A file that is not really a picture still becomes a record; it gets the stock cover, and
        // no thumbnail file is left behind for it.
        QCOMPARE(bad->thumbnail, Icons::cover());
        QVERIFY(!QFileInfo::exists(QFileInfo(pic->thumbnail).dir().filePath(bad->hash + ".thumbnail.png")));

        // A second page finds the thumbnail made and uses it as it is.
        QImage marker(60, 30, QImage::Format_RGB32);
        marker.fill(Qt::red);
        // The finished thumbnail is replaced by a small marker under the same name. If the second
        // page made a new one, the cover would be 100 x 50 again; 60 x 30 shows that the stored
        // file was used and not enlarged.
        QVERIFY(marker.save(pic->thumbnail, "JPEG"));
        FakeView::toolClass().initItem->hasThumbnail = true;
        FakeView other;
        other.pictureCover = true;
        other.addFiles({d.filePath("big.jpg")});
        FakeView::toolClass().initItem->hasThumbnail = false;
        QCOMPARE(other.items.size(), 1);
        QCOMPARE(other.items.at(0)->coverSize, QSize(60, 30));
    }

    void secondBatchWhileFirstIsPending()
    {
        // The first batch's dialog is closed early while its thread still works.
        QTemporaryDir dir;
        const QDir d(dir.path());
        const QString slow = writeFile(d, "slow.txt", "s"), other = writeFile(d, "other.txt", "o");
        FakeView tool;
        // Both gates start closed, so each file's metadata stays unread until the test lets it
        // through.
        std::binary_semaphore slowGate{0}, otherGate{0};
        tool.gates = {{"slow.txt", &slowGate}, {"other.txt", &otherGate}};
        // addFiles() does not return while its progress dialog is open. The timer is set up
        // beforehand because it fires inside that call, and closing the dialog is what lets the
        // call end with the file still unread.
        QTimer::singleShot(100, [&] { tool.wProgress->close(); });
        tool.addFiles({slow});
        QVERIFY(tool.items.isEmpty());
        // The same file again: still being added, so no second batch.
        Spy reports(&tool, &BaseView::signalAddFile);
        // slow.txt is not in items yet, so comparing with the listed records would not find it;
        // files of a batch still at work count as duplicates too.
        tool.addFiles({slow});
        QCOMPARE(reports.size(), 0);
        // Another file: its own batch on the same dialog; the first batch's last report
        // arrives meanwhile and must not close it.
        bool openAfterOldReport = false;
        QTimer::singleShot(50, [&] { slowGate.release(); });
        // By 300 ms the slow file, released at 50 ms, has reported. The finding is kept in a
        // variable because the test function itself is held inside addFiles() at that moment;
        // after that the second file is let go.
        QTimer::singleShot(300, [&] {
            openAfterOldReport = tool.items.size() == 1 && tool.wProgress->isVisible();
            otherGate.release();
        });
        tool.addFiles({other});
        QVERIFY(openAfterOldReport);
        QCOMPARE(tool.items.size(), 2);
        QCOMPARE(tool.items.at(0)->inPath, slow);
        QCOMPARE(tool.items.at(1)->inPath, other);
        QVERIFY(!tool.wProgress->isVisible());
    }

    void addWhileTaskRunsKeepsStatusPage()
    {
        QTemporaryDir dir;
        const QDir d(dir.path());
        FakeMultiple tool;
        tool.addFiles({writeFile(d, "one.txt", "1")});
        QCOMPARE(tool.item->inPath, d.filePath("one.txt"));
        QCOMPARE(tool.setItems, 1);
        // Kept because the page is about to replace its record, while the run must go on with this
        // one.
        const RecordPtr first = tool.item;
        QSignalSpy pages(&tool, &BaseTool::signalStatusAreaPage);
        tool.startTask();
        QCOMPARE(pages.size(), 1); // Animate
        tool.addFiles({writeFile(d, "two.txt", "2")});
        QCOMPARE(tool.item->inPath, d.filePath("two.txt"));
        QCOMPARE(pages.size(), 1); // no Common page during the run
        QCOMPARE(tool.taskStatus.load(), BaseTool::TaskStatus::Running);
        tool.gate.release();
        QVERIFY(waitFor([&] { return !tool.running; }));
        QCOMPARE(pages.size(), 2);
        QCOMPARE(pages.at(1).at(0).value<WStatusArea::StatusPage>(), WStatusArea::StatusPage::Success);
        QCOMPARE(tool.ran, first); // the run worked on the record of its Start
        // After the run, a new file puts the status bar back on its common page.
        tool.addFiles({writeFile(d, "three.txt", "3")});
        // Adding a file outside a run resets the status area, which sends a third page signal.
        // During a run that signal is held back, as it would cover the running task's display.
        QCOMPARE(pages.size(), 3);
        QCOMPARE(pages.at(2).at(0).value<WStatusArea::StatusPage>(), WStatusArea::StatusPage::Common);
        QCOMPARE(tool.taskStatus.load(), BaseTool::TaskStatus::Common);
    }

    void singleFilePageTakesFirstPathOnly()
    {
        QTemporaryDir dir;
        const QDir d(dir.path());
        FakeMultiple tool;
        const QString a = writeFile(d, "a.txt", "a"), b = writeFile(d, "b.txt", "b");
        tool.addFiles({a, b});
        // This page holds a single record, so the second path is ignored. Adding the same file
        // again starts no batch and sends no report.
        QCOMPARE(tool.item->inPath, a);
        Spy reports(&tool, &BaseMultiplePage::signalAddFile);
        tool.addFiles({a});
        QCOMPARE(reports.size(), 0);
        QVERIFY(tool.hasItem);
        tool.clearUI();
        QVERIFY(!tool.hasItem);
        // Clearing puts an empty record in place and not a null pointer, so code that reads
        // item->inPath still works afterwards.
        QVERIFY(tool.item->inPath.isEmpty());
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), tool.pageStart);
    }


    // ---------------------------------------------------------------- list page

    void listButtons_data()
    {
        QTest::addColumn<bool>("movement");
        QTest::addColumn<bool>("config");
        QTest::addColumn<bool>("output");
        QTest::addColumn<QList<DelegateList::RectItem>>("buttons");
        using R = DelegateList::RectItem;
        QTest::newRow("defaults") << false << false << true << QList<R>{R::remove, R::output};
        // The bar keeps one order: remove, output, config, up, down. A flag that is off leaves its
        // buttons out without moving the others, and hasMovement brings both arrows.
        QTest::newRow("all") << true << true << true << QList<R>{R::remove, R::output, R::config, R::up, R::down};
        QTest::newRow("no output") << false << true << false << QList<R>{R::remove, R::config};
    }
    void listButtons()
    {
        QFETCH(bool, movement);
        QFETCH(bool, config);
        QFETCH(bool, output);
        QFETCH(QList<DelegateList::RectItem>, buttons);
        ToolClass &c = FakeList::toolClass();
        c.hasMovement = movement;
        c.hasConfig = config;
        c.hasOutput = output;
        FakeList tool;
        // The page reads the flags while it is being built, so the shared class can be put back
        // here, before a failing check could leave the function.
        c.hasMovement = false;
        c.hasConfig = false;
        c.hasOutput = true;
        QCOMPARE(tool.delegateList->barBtns, buttons);
        QCOMPARE(tool.viewList->dragEnabled(), movement);
        QCOMPARE(tool.coverSize(), QSize(100, 55));
        QCOMPARE(c.taskType, BaseTool::TaskType::sequence);
    }

    void listRowActions_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("after");
        using R = DelegateList::RectItem;
        QTest::newRow("remove middle") << int(R::remove) << 1 << QStringList{"A", "C"};
        // Up on the first row and down on the last have nowhere to go and leave the list
        // unchanged. Up on row 1 swaps it with row 0, which turns A, B, C into B, A, C.
        QTest::newRow("up on first") << int(R::up) << 0 << QStringList{"A", "B", "C"};
        QTest::newRow("up on second") << int(R::up) << 1 << QStringList{"B", "A", "C"};
        QTest::newRow("down on first") << int(R::down) << 0 << QStringList{"B", "A", "C"};
        QTest::newRow("down on last") << int(R::down) << 2 << QStringList{"A", "B", "C"};
        QTest::newRow("config") << int(R::config) << 2 << QStringList{"A", "B", "C"};
    }
    void listRowActions()
    {
        QFETCH(int, button);
        QFETCH(int, row);
        QFETCH(QStringList, after);
        FakeList tool;
        tool.addNames({"A", "B", "C"});
        // The slot is called directly with a button and a row, so no painting or mouse position is
        // involved.
        tool.slotBarBtns(button, row);
        QCOMPARE(tool.names(), after);
        QCOMPARE(tool.model()->rowCount(), after.size());
        if (button == int(DelegateList::RectItem::config))
            QCOMPARE(tool.configs, QList<int>{2});
    }

    void listRemovingLastRow()
    {
        FakeList tool;
        tool.addNames({"A"});
        QVERIFY(tool.pageTool->btnStart->isEnabled());
        tool.slotBarBtns(int(DelegateList::RectItem::remove), 0);
        QVERIFY(tool.items.isEmpty());
        // Taking away the last record brings the page back to its empty state: start page in
        // front, flag cleared and Start disabled.
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), tool.pageStart);
        QVERIFY(!tool.hasItem);
        QVERIFY(!tool.pageTool->btnStart->isEnabled());
    }

    void listOutputButton()
    {
        QList<QUrl> opened;
        // Catches the URLs so that no file manager opens during the test. The function refers to
        // the local list, so it is taken out again before the test returns.
        platform::setUrlOpener([&](const QUrl &url) {
            opened << url;
            return true;
        });
        QTemporaryDir results;
        const QString file = writeFile(QDir(results.path()), "r.txt", "r");
        FakeList tool;
        tool.addNames({"A", "B"});
        tool.items.at(0)->setOutPath(results.path()); // a result folder: opened itself
        tool.items.at(1)->setOutPath(file + ".gone");  // nothing there: the output folder
        tool.slotBarBtns(int(DelegateList::RectItem::output), 0);
        tool.slotBarBtns(int(DelegateList::RectItem::output), 1);
        platform::setUrlOpener({});
        QCOMPARE(opened.size(), 2);
        QCOMPARE(opened.at(0).toLocalFile(), results.path());
        // The folder that should hold the missing file does exist, yet the general output folder
        // is opened and not that one.
        QCOMPARE(opened.at(1).toLocalFile(), output.path());
    }

    void listStyles()
    {
        FakeList tool;
        QCOMPARE(tool.viewList->styleSheet(), StyleSheet::viewList());
        QCOMPARE(tool.viewList->verticalScrollBar()->styleSheet(), StyleSheet::scrollbar());
    }

    void listSequenceThroughPage()
    {
        // A real list page runs its rows and repaints them.
        struct Runner : FakeList
        {
            bool doTask(const RecordPtr &item, const RunSettings &) override
            {
                progress(item, 50);
                // The row named B fails, so the outcome shows that each result lands on its own
                // row. Four rows are more than the three workers, so one of them has to wait for a
                // free worker.
                return item->display.value(0) != "B";
            }
        };
        Runner tool;
        tool.addNames({"A", "B", "C", "D"});
        tool.startTask();
        QVERIFY(waitFor([&] { return !tool.running; }));
        QCOMPARE(tool.items.at(0)->status.load(), ToolViewStatus::success);
        QCOMPARE(tool.items.at(1)->status.load(), ToolViewStatus::failure);
        QCOMPARE(tool.items.at(3)->status.load(), ToolViewStatus::success);
    }

    // ---------------------------------------------------------------- icon page

    void iconMenuActions_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("after");
        // Forward moves a tile towards the end of the list and backward towards its start. At
        // either end the move has no effect.
        QTest::newRow("forward on first") << 0 << "forward" << QStringList{"B", "A", "C"};
        QTest::newRow("forward on last") << 2 << "forward" << QStringList{"A", "B", "C"};
        QTest::newRow("backward on first") << 0 << "backward" << QStringList{"A", "B", "C"};
        QTest::newRow("backward on last") << 2 << "backward" << QStringList{"A", "C", "B"};
        QTest::newRow("remove middle") << 1 << "remove" << QStringList{"A", "C"};
    }
    void iconMenuActions()
    {
        QFETCH(int, row);
        QFETCH(QString, action);
        QFETCH(QStringList, after);
        FakeIcon tool;
        tool.addNames({"A", "B", "C"});
        // Stands in for the tile the context menu was opened on; the actions take their row from
        // this field.
        tool.currentRow = row;
        if (action == "forward")
            tool.slotActForward();
        else if (action == "backward")
            tool.slotActBackward();
        else
            tool.slotActRemove();
        QCOMPARE(tool.names(), after);
        // The row number stays the same although the tile has moved. After forward on row 0 it
        // still says 0, which is now B, so repeating the action would move B.
        QCOMPARE(tool.currentRow, row);
    }

    void iconForwardThenBackward()
    {
        FakeIcon tool;
        tool.addNames({"A", "B", "C"});
        tool.viewIcon->setSelectItems({0});
        tool.currentRow = 0;
        tool.slotActForward();
        QCOMPARE(tool.names(), QStringList({"B", "A", "C"}));
        // The selection stays on row 0, now tile B.
        const QModelIndexList sel = tool.viewIcon->selectionModel()->selectedIndexes();
        QCOMPARE(sel.size(), 1);
        QCOMPARE(sel.first().row(), 0);
        // A now sits in row 1, so the row has to be set again before the backward move can undo
        // the forward one.
        tool.currentRow = 1;
        tool.slotActBackward();
        QCOMPARE(tool.names(), QStringList({"A", "B", "C"}));
    }

    void iconRemovingLastTile()
    {
        FakeIcon tool;
        tool.addNames({"A"});
        tool.slotItemRemove(0);
        QVERIFY(tool.items.isEmpty());
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), tool.pageStart);
        QVERIFY(!tool.hasItem);
        QVERIFY(!tool.pageTool->btnStart->isEnabled());
    }

    void iconPageSettings()
    {
        FakeIcon tool;
        QCOMPARE(tool.coverSize(), QSize(110, 124));
        // An icon page runs as one task over the whole page, unlike the list page, which runs a
        // task for each record.
        QCOMPARE(FakeIcon::toolClass().taskType, BaseTool::TaskType::singleAnimation);
        QCOMPARE(tool.viewIcon->styleSheet(), StyleSheet::viewIcon());
    }

    void searchSurvivesMoves()
    {
        FakeIcon tool;
        tool.addNames({"Alpha", "Beta", "Gamma"});
        tool.search("a"); // all match
        // "amm" occurs only in Gamma, so rows 0 and 1 are hidden.
        tool.search("amm");
        QVERIFY(tool.view()->isRowHidden(0) && tool.view()->isRowHidden(1) && !tool.view()->isRowHidden(2));
        tool.currentRow = 2;
        tool.slotActBackward(); // Gamma moves to row 1
        // The hidden state belongs to the record and not to the row number: Gamma stays visible in
        // its new row 1, and Beta, pushed down to row 2, stays hidden.
        QVERIFY(tool.view()->isRowHidden(0) && !tool.view()->isRowHidden(1) && tool.view()->isRowHidden(2));
    }

    // ---------------------------------------------------------------- exit

    void exitCancelsRunsAndChildrenAndKeepsBusyTools()
    {
        QTemporaryDir dir;
        QObject owner;
        // Both pages are on the heap with an owner, because the exit treats them differently: the
        // busy one is taken from its owner and deleted by hand at the end, the idle one goes with
        // the owner.
        auto *busy = new FakeMultiple(&owner);
        auto *idle = new FakeMultiple(&owner);
        busy->addFiles({writeFile(QDir(dir.path()), "a.txt", "a")});
        busy->startTask(); // waits on its gate
        // A result still being written under its hidden name, and one already in place.
        const QDir d(dir.path());
        const QString inFlight = tempPathFor(d.filePath("big.bin.enca"));
        // tempPathFor() creates the hidden file straight away, so there is something on disk for
        // the exit to clean up.
        QVERIFY(QFileInfo::exists(inFlight));
        const QString written = tempPathFor(d.filePath("done.enca"));
        // The commit moves the result to its final name and ends its temporary state, so the exit
        // must leave done.enca alone.
        QVERIFY(commitFile(written, d.filePath("done.enca")));
        // A folder of parts being filled under its final names.
        QVERIFY(d.mkdir("video.mp4"));
        const QString part = writeFile(QDir(d.filePath("video.mp4")), "video.mp4.part1", "half");
        // The folder and the part already carry their final names, so nothing about them shows
        // that they are unfinished. Registering both makes the exit remove them.
        holdTemp(d.filePath("video.mp4"));
        holdTemp(part);
        // A child program of a task that runs on.
        ChildResult childEnd;
        std::thread childTask([&childEnd] {
            ChildRequest request;
            request.program = QStandardPaths::findExecutable("sleep");
            // Thirty seconds is far longer than the test needs, so the child can only end in time
            // by being cancelled.
            request.arguments = {"30"};
            childEnd = runChild(request);
        });
        // Without this wait the exit could come before the child has started, and there would be
        // nothing to cancel.
        QVERIFY(waitFor([] { return runningChildCount() == 1; }));
        BaseTool::prepareExit();
        // childEnd is written by the other thread, so it is read only after that thread has been
        // joined.
        childTask.join();
        QCOMPARE(childEnd.end, ChildResult::End::Cancelled);
        QCOMPARE(runningChildCount(), 0);
        // Even the control that belongs to no task reports cancelled now, because quitting is one
        // state for the whole process.
        QVERIFY(TaskControl::none().cancelled());
        QVERIFY(!QFileInfo::exists(inFlight));
        QVERIFY(!QFileInfo::exists(d.filePath("video.mp4")));
        QVERIFY(QFileInfo::exists(d.filePath("done.enca")));
        // Results that workers start afterwards are refused.
        QCOMPARE(tempPathFor(d.filePath("late.enca")), QString());
        QCOMPARE(d.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2); // a.txt, done.enca
        reopenTempFiles();
        // Quitting and the ban on new temporary files hold for the whole process. Both are lifted
        // here, or the tests that follow would get no names and see their tasks cancelled.
        TaskControl::resetQuitting();
        QCOMPARE(busy->parent(), nullptr); // never destroyed with its owner
        QCOMPARE(idle->parent(), &owner);
        QVERIFY(BaseTool::activeThreads() > 0);
        busy->gate.release();
        QVERIFY(waitFor([&] { return !busy->running; }));
        QVERIFY(waitFor([&] { return BaseTool::activeThreads() == 0; }));
        // The page may go once no worker thread is left, since a worker could still be using it
        // until then. It has no owner any more, so nothing else deletes it.
        delete busy;
    }

    void slotBtnAddUsesChooser()
    {
        QTemporaryDir dir;
        const QDir d(dir.path());
        const QString a = writeFile(d, "a.txt", "a");
        QString askedIn, filter;
        // Takes the place of the file dialog and notes the folder and filter it was asked for. It
        // refers to locals of this test, so an empty function replaces it at the end.
        setFileChooser([&](QWidget *, const QString &, const QString &start, const QString &f) {
            askedIn = start;
            filter = f;
            return QStringList{a};
        });
        FakeList tool;
        QCOMPARE(tool.addedPath, QDir::homePath());
        QTest::ignoreMessage(QtInfoMsg, "Click add button to add files.");
        QTest::ignoreMessage(QtInfoMsg, "Added files: 1");
        tool.wStatusArea->btnAdd->click();
        QCOMPARE(askedIn, QDir::homePath());
        QCOMPARE(filter, genFilter({".txt"}));
        // After a choice the page remembers the folder of the chosen file, so the next dialog
        // opens there and not in the home folder.
        QCOMPARE(tool.addedPath, d.path());
        QCOMPARE(tool.items.size(), 1);
        // Cancelled: only the click line.
        setFileChooser([](QWidget *, const QString &, const QString &, const QString &) { return QStringList(); });
        QTest::ignoreMessage(QtInfoMsg, "Click add button to add files.");
        tool.slotBtnAdd();
        // A cancelled dialog returns an empty list and leaves the remembered folder unchanged.
        QCOMPARE(tool.addedPath, d.path());
        setFileChooser({});
    }

    // ---------------------------------------------------------------- search

    void search_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<bool>>("shown");
        QTest::addColumn<QString>("page");
        // Blanks around the text are cut off and case is ignored, so " hol " finds Holiday. A text
        // that is empty after trimming hides nothing, as the rows for "" and for three blanks
        // show.
        QTest::newRow("blanks around") << " hol " << QList<bool>{true, false} << "task";
        QTest::newRow("nothing") << "xyz" << QList<bool>{false, false} << "empty";
        QTest::newRow("cleared") << "" << QList<bool>{true, true} << "task";
        QTest::newRow("capitals") << "REP" << QList<bool>{false, true} << "task";
        QTest::newRow("white space only") << "   " << QList<bool>{true, true} << "task";
    }
    void search()
    {
        QFETCH(QString, text);
        QFETCH(QList<bool>, shown);
        QFETCH(QString, page);
        FakeView tool;
        tool.addDirect({"/x/Holiday", "/x/Report"});
        tool.search("xyz"); // a former search is undone where the new one matches
        tool.search(text);
        for (int i = 0; i < shown.size(); ++i)
            QCOMPARE(!tool.view()->isRowHidden(i), shown.at(i));
        // The cast gives both branches of the conditional a common type, as the two pages are held
        // through pointers of different classes.
        QWidget *expected = page == "task" ? tool.pageTool->pageTask : static_cast<QWidget *>(tool.pageEmpty);
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), expected);
    }

    void searchWithoutRecordsShowsStartPage()
    {
        FakeView tool;
        tool.search("x");
        // The empty page means that nothing matched; with no records at all the start page stays,
        // whatever is typed.
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), tool.pageStart);
        tool.search("");
        QCOMPARE(tool.pageTool->stackTool->currentWidget(), tool.pageStart);
        // A page for a single file has no list to filter, so the search must leave it on its start
        // page too.
        FakeMultiple single;
        single.search("x");
        QCOMPARE(single.pageTool->stackTool->currentWidget(), single.pageStart);
    }
};

// The application object made here is needed by the widgets and by the queued signals that the
// tests wait for.
QTEST_MAIN(TestTools)
#include "test_tools.moc"
