#pragma once
// Tool framework: tool classes and their registry, the tool page, adding files,
// running tasks, search, list and icon pages.
//
// A tool class derives from BaseSinglePage, BaseMultiplePage, BaseViewList or BaseViewIcon
// and carries its settings in a ToolClass:
//
//   class FileChecksum : public BaseViewList {
//   public:
//       static ToolClass &toolClass() {
//           static ToolClass c = [] {
//               ToolClass c = ToolClass::of<FileChecksum>("FileChecksum");
//               c.name = ::tr("File Checksum");
//               c.category = {ProductList::Ultra, ProductList::Tool};
//               c.support = WIN || MAC || LINUX;
//               c.inExts = {...};
//               return c;
//           }();
//           return c;
//       }
//       explicit FileChecksum(QObject *parent = nullptr) : BaseViewList(toolClass(), parent) { ...; setUI(); }
//       bool doTask(const RecordPtr &item, const RunSettings &run) override;
//   };
//
// Each tool module adds its classes to ToolCatalogue::instance() in definition order;
// start-up fills BaseTool::host() and calls BaseTool::registerTools() once.
// doTask runs on a task thread: it reads only `run` (output folder, options, input taken at
// Start) and its record, claims output names through the claim registry (run.uniqueFileName /
// run.uniquePath hold them until the run ends, a NameClaim until it goes), and hands the task
// control (run.control for whole-page tasks, run.controlFor(item) for a record's task) to its
// engines and child programs: its progress feeds the page's or the row's progress, and it reads
// as cancelled once the program quits.

#include <QHash>
#include <QList>
#include <QListView>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "core/editions.h"
#include "core/record.h"
#include "core/taskcontrol.h"
#include "ui_pageTool.h"
#include "widgets/views.h"
#include "widgets/wStatusArea.h"

// Qt's queued delivery puts what a thread wrote before emitting ahead of the slot it reaches
// (signals of worker threads: HANDOFF_SEND before the emit, HANDOFF_TAKE first in the slot).
// Qt is not built with ThreadSanitizer, which therefore cannot see that order: tell it.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#define HANDOFF_SEND(object) __tsan_release(object)
#define HANDOFF_TAKE(object) __tsan_acquire(object)
#else
#define HANDOFF_SEND(object) ((void)(object))
#define HANDOFF_TAKE(object) ((void)(object))
#endif

class BaseTool;
class PageStart;
class PageEmpty;
class WProgress;
struct ToolClass;

// Card order of the tools: class names; tools of other editions are passed over.
extern const QStringList ORDEREDTOOLS;

// What the framework and the pages need of the running application. Start-up fills it once
// the edition and its settings exist, before the first tool is registered.
struct ToolHost
{
    std::optional<ProductList> edition;  // the running edition
    QString thumbnailPath;               // covers and thumbnails; fixed while running
    std::function<QString()> outputPath; // the settings' output folder now (main thread)
};

// Option values of a task, in insertion order.
using OptionMap = OrderedMap<QVariant>;

// The page widget of one tool.
class PageTool : public QWidget, public Ui_pageTool
{
    Q_OBJECT
public:
    explicit PageTool(QWidget *parent = nullptr);
};

// Everything a run needs, taken on the main thread when Start is pressed and kept
// unchanged while the run lasts. Tasks read no widget: only this and their record.
struct RunSettings
{
    // pageProgress receives the progress of the whole-page task (0..100, any thread).
    explicit RunSettings(TaskControl::Progress pageProgress = {});

    QString outputPath;  // the output folder
    OptionMap option;    // copy of the page's options
    RecordPtr item;      // single-file pages: the page's record at Start
    RecordList items;    // list and icon pages (whole-page tasks): the records at Start, in order
    QStringList outPaths; // whole-page tasks: result files or folders, set by doTask()

    // Claims a free output file name (claimFileName: nothing is created); "" on error.
    // The claim lasts until the run ends.
    QString uniqueFileName(const QString &path) const;
    // Claims and creates a free folder (claimDirName); "" on error. Released when the run ends.
    QString uniquePath(const QString &path) const;
    // Releases every name claimed through this run.
    void releaseClaims();

    // The run's control: cancelled when the program quits; its progress is the page's.
    TaskControl control;
    // The control of a record's task while it runs (a child of `control` whose progress is the
    // record's row); `control` for a record without one.
    const TaskControl &controlFor(const RecordPtr &item) const;
    // Sets (or, with nullptr, removes) the control of a record's task; the framework's workers.
    void setRecordControl(const RecordPtr &item, const TaskControl *recordControl);

private:
    mutable std::mutex claimLock;
    mutable QStringList claimed;
    mutable std::mutex controlLock;
    QHash<const Record *, const TaskControl *> recordControls;
};
using RunPtr = std::shared_ptr<RunSettings>;

// Runs a record's engine on the output name claimed for it; on success the record's outPath is
// the name the result got, which engine() sets through `placed` (a later free " - n" name when
// another process took the claimed one meanwhile: see commitResult).
bool placeOutput(const RecordPtr &item, const std::function<bool(QString *placed)> &engine);
// Claims a free name for fileName in the run's output folder and keeps it as the record's
// outPath; "" when none can be had.
QString claimOutput(const RecordPtr &item, const RunSettings &run, const QString &fileName);

// First-in-first-out queue of records with task-done counting (like Python's queue.Queue).
class TaskQueue
{
public:
    void put(const RecordPtr &item);
    // The next record, or nothing when the queue is empty (never waits).
    RecordPtr getNowait();
    // Marks one record taken from the queue as done.
    void taskDone();
    // Counts a worker before its thread starts; the worker calls workerDone() as it leaves.
    void addWorker();
    void workerDone();
    // Blocks until every record put in has been marked done and every worker has left.
    void join();

private:
    std::mutex lock;
    std::condition_variable allDone;
    std::deque<RecordPtr> queue;
    int unfinished = 0;
    int workers = 0;
};

class BaseTool : public QObject
{
    Q_OBJECT
public:
    enum class TaskType { sequence, singleProgress, singleAnimation };
    Q_ENUM(TaskType)
    enum class TaskStatus { Common, Running, Success, Fail };
    Q_ENUM(TaskStatus)

    // ---- Registry ----
    // The registered tool classes, in the order they were examined.
    static QList<ToolClass *> &allTools();
    // Examines a class once: registers it when it is supported and the running edition
    // is among its categories. True when it was registered now.
    static bool registerTool(ToolClass *cls, ProductList edition);
    // Walks the catalogue in order for the running edition (host().edition).
    static void registerTools();
    // The running edition and settings.
    static ToolHost &host();
    // The registered classes in card order: ORDEREDTOOLS first, then the others.
    static QList<ToolClass *> orderedTools();
    // Default record template (the eleven fields with their defaults).
    static RecordPtr defaultItem();
    // The default template with a thumbnail per record and/or a progress bar per row.
    static RecordPtr defaultItem(bool hasThumbnail, bool hasProgress);

    // Number of task and add threads still running in the process.
    static int activeThreads();
    // At exit (aboutToQuit): cancels every run and child program, waits up to EXIT_WAIT_MS for
    // the task threads and children to end, then removes unfinished results. A tool whose
    // threads are still running after that is kept (never destroyed), so no thread runs into a
    // destroyed object.
    static void prepareExit();
    static constexpr int EXIT_WAIT_MS = 1500;

    BaseTool(ToolClass &cls, QObject *parent = nullptr);
    ~BaseTool() override;

    // The tool's class settings.
    ToolClass &toolClass() const { return cls; }

    virtual void setUI();
    // Whether Start may go on; may fill `option`. Main thread.
    virtual bool condition() { return true; }
    // Whole-page task (single-task pages): runs on a task thread; sets run.outPaths.
    virtual bool doTask(RunSettings &run);
    // Task of one record (sequence pages): runs on up to three workers at once.
    virtual bool doTask(const RecordPtr &item, const RunSettings &run);
    // Fields of the tool's metadata for a new record (add thread; touches no widget).
    virtual MetaMap getMeta(const RecordPtr &item);
    // Texts the search box is matched against.
    virtual QStringList searchList(const RecordPtr &item);
    virtual void addFiles(const QStringList &files);
    virtual void search(const QString &txt);

    // Whole-page progress callback (any thread): 0..100.
    void setProgress(double value);

    // Page state (main thread).
    QPointer<QWidget> wMainWindow;
    WProgress *wProgress = nullptr;
    QStringList outPaths;
    QString addedPath;
    std::atomic<TaskStatus> taskStatus{TaskStatus::Common};
    bool running = false;
    bool hasItem = false;
    PageTool *pageTool = nullptr;
    OptionMap option;
    QVBoxLayout *layArea = nullptr;
    QWidget *areaWidget = nullptr;
    PageStart *pageStart = nullptr;
    PageEmpty *pageEmpty = nullptr;
    QVBoxLayout *vlayTaskPage = nullptr;
    QWidget *wTaskArea = nullptr;
    QHBoxLayout *hlayTaskArea = nullptr;
    WStatusArea *wStatusArea = nullptr;

signals:
    void signalFinish();
    void signalStatusAreaPage(WStatusArea::StatusPage page);
    void signalStatusAreaProgress(double value);
    void signalStatusAreaOutput(const QStringList &paths);

public slots:
    void slotBtnAdd();
    virtual void clearUI() {}
    virtual void startTask() = 0;
    void slotFinish();

protected:
    // Common start steps: false when the task must not start.
    bool startCommon();
    // Takes the page's input into the run's settings (whole-page tasks).
    virtual void takeInput(RunSettings &) {}
    // Runs body on a new background thread that nothing waits for; errors end in the log.
    void startThread(std::function<void()> body);
    // Marks the page running, shows its status page and starts the whole-page task.
    void runPageTask();
    // Body of the single-task thread.
    void thTask();
    // Opens the page's progress dialog for a batch that is already running.
    void openProgress(quint64 batch);
    // Reports a batch step to the dialog when it belongs to the batch that opened it.
    void updateProgress(quint64 batch, const QString &inPath, double progress);
    quint64 newBatch() { return ++lastBatch; }

    ToolClass &cls;
    RunPtr run;          // the run under way (main thread)
    quint64 lastBatch = 0;
    quint64 dialogBatch = 0;

private:
    struct Threads;
    std::shared_ptr<Threads> threads;
};

// A tool without input files that shows one page.
class BaseSinglePage : public BaseTool
{
    Q_OBJECT
public:
    BaseSinglePage(ToolClass &cls, QObject *parent = nullptr);
public slots:
    void startTask() override;
};

// A tool with one input file, shown in a panel of the tool's own.
class BaseMultiplePage : public BaseTool
{
    Q_OBJECT
public:
    BaseMultiplePage(ToolClass &cls, QObject *parent = nullptr);

    RecordPtr item;
    // Shows `item` in the tool's panel (main thread, after a file was added).
    virtual void setItem() {}
    virtual QSize coverSize() const { return QSize(150, 200); }
    void addFiles(const QStringList &files) override;

signals:
    void signalAddFile(const QString &inPath, double progress, const RecordPtr &item, quint64 batch);

public slots:
    void clearUI() override;
    void startTask() override;
    void slotAddFile(const QString &inPath, double progress, const RecordPtr &item, quint64 batch);

protected:
    void takeInput(RunSettings &run) override { run.item = item; }
    void thAddFile(quint64 batch, const QString &inPath, const QString &thumbnailFolder);

private:
    QHash<quint64, QString> pending; // batch -> path still being added
};

class WMeta;

// A one-file page whose task area shows the file's details in a WMeta panel.
class MetaPanelPage : public BaseMultiplePage
{
    Q_OBJECT
public:
    MetaPanelPage(ToolClass &cls, QObject *parent, bool editCover = true);

    void setUI() override;
    void setItem() override;

    WMeta *wMeta = nullptr;

public slots:
    void clearUI() override;

protected:
    // Also hands the panel's pending edits to the run, where editsOf reads them.
    void takeInput(RunSettings &run) override;
    // The edits a run was started with: tag to text in the panel's order ("cover" to a picture).
    static OrderedMap<QString> editsOf(const RunSettings &run);
};

// A tool whose input files are listed in a view.
class BaseView : public BaseTool
{
    Q_OBJECT
public:
    BaseView(ToolClass &cls, QObject *parent = nullptr);

    // The page's records, shared with the view's model and delegate.
    RecordListPtr itemsPtr;
    RecordList &items;

    virtual QListView *view() const = 0;
    virtual ModelRecords *model() const = 0;
    virtual QSize coverSize() const = 0;
    // Row texts of a new record (add thread).
    virtual QStringList getDisplay(const RecordPtr &item);
    QStringList searchList(const RecordPtr &item) override;
    void addFiles(const QStringList &files) override;
    void search(const QString &txt) override;
    // Per-record progress callback of sequence tasks (worker threads): 0..100.
    void progress(const RecordPtr &key, int value);

signals:
    void signalAddFile(const QString &inPath, double progress, const RecordPtr &item, quint64 batch);
    void signalUpdateUI();

public slots:
    void clearUI() override;
    void startTask() override;
    void slotAddFile(const QString &inPath, double progress, const RecordPtr &item, quint64 batch);

protected:
    void takeInput(RunSettings &run) override { run.items = items; }
    void thAddFiles(quint64 batch, const QStringList &files, const QString &thumbnailFolder);
    RecordPtr makeRecord(const QString &path, const QString &thumbnailFolder, const QSize &box);
    void thTaskSequence(const std::shared_ptr<TaskQueue> &taskQueue, const RunPtr &settings);
    void thFinish(const std::shared_ptr<TaskQueue> &taskQueue);
    // Takes one record off the page at row; the start page when none is left.
    void removeRecord(int row);
    // The last search text, applied again after rows were reordered.
    QString searchText;

private:
    QHash<QString, int> pending; // paths of running batches (count of batches holding each)
};

// Files as rows of a list with buttons per row.
class BaseViewList : public BaseView
{
    Q_OBJECT
public:
    BaseViewList(ToolClass &cls, QObject *parent = nullptr);
    void setUI() override;
    QListView *view() const override;
    ModelRecords *model() const override;
    QSize coverSize() const override;
    // Settings button of a row.
    virtual void startConfig(int) {}

    ViewList *viewList = nullptr;
    ModelList *modelList = nullptr;
    DelegateList *delegateList = nullptr;

public slots:
    void slotBarBtns(int tp, int row);
};

// Files as picture tiles with a menu per tile.
class BaseViewIcon : public BaseView
{
    Q_OBJECT
public:
    BaseViewIcon(ToolClass &cls, QObject *parent = nullptr);
    void setUI() override;
    QListView *view() const override;
    ModelRecords *model() const override;
    QSize coverSize() const override;
    void removeItem(int row);
    // Moves the tile at `from` to `to`; the selection keeps its places.
    void moveTile(int from, int to);

    int currentRow = -1;
    ViewIcon *viewIcon = nullptr;
    ModelIcon *modelIcon = nullptr;
    DelegateIcon *delegateIcon = nullptr;

public slots:
    void slotItemMenu(int row);
    void slotActForward();
    void slotActBackward();
    void slotActRemove();
    void slotItemRemove(int row);
};

// The static settings of one tool class (read without a tool object). The card fields
// (name, description, icon, favorited) come from ToolCard; favorited is main-thread only.
struct ToolClass : ToolCard
{
    enum class Base { SinglePage, MultiplePage, ViewList, ViewIcon };

    QString className;
    Base base = Base::SinglePage;
    Editions category;               // editions offering the tool
    bool support = false;            // offered on the running platform
    RecordPtr initItem = BaseTool::defaultItem(); // record template; unchanged once defined
    BaseTool::TaskType taskType = BaseTool::TaskType::singleAnimation;
    QStringList inExts;
    QStringList outExts;
    bool hasMovement = false;
    bool hasConfig = false;
    bool hasOutput = true;
    bool hasRemove = true;
    std::function<BaseTool *(QObject *parent)> create;

    // A new record: an independent copy of the template.
    RecordPtr newItem() const { return initItem->clone(); }
    bool takesFiles() const { return base != Base::SinglePage; }

    // Settings of tool class T with its base's defaults. T is constructed as T(parent).
    template <class T>
    static ToolClass of(const QString &className)
    {
        ToolClass c;
        c.className = className;
        if constexpr (std::is_base_of_v<BaseViewList, T>) {
            c.base = Base::ViewList;
            c.taskType = BaseTool::TaskType::sequence;
        } else if constexpr (std::is_base_of_v<BaseViewIcon, T>) {
            c.base = Base::ViewIcon;
        } else if constexpr (std::is_base_of_v<BaseMultiplePage, T>) {
            c.base = Base::MultiplePage;
        } else {
            static_assert(std::is_base_of_v<BaseSinglePage, T>, "a tool derives from a framework base");
        }
        c.create = [](QObject *parent) -> BaseTool * { return new T(parent); };
        return c;
    }
};

// The tool classes in definition order; each tool module adds its own classes.
// Registration (BaseTool::registerTools) walks it once the edition exists.
class ToolCatalogue
{
public:
    static ToolCatalogue &instance();
    // Adds a class (once; a second add is ignored).
    void add(ToolClass *cls);
    const QList<ToolClass *> &classes() const { return list; }

private:
    QList<ToolClass *> list;
};
