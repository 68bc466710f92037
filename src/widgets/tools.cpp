/*
 * Drives the tool pages from adding files to the end of a run. Added files are hashed and read on
 * a background thread and return to the main thread as records by signal. Start takes a snapshot
 * of the settings into a RunSettings; then either one thread runs doTask() for the whole page, or
 * up to three workers draw records from a TaskQueue while another thread waits for them. Both ways
 * end in slotFinish(), which collects results, gives back claimed names and frees the page. The
 * threads are detached and hold a plain pointer to their tool, so the tool must outlive them; the
 * thread counters exist for that.
 */
#include "widgets/tools.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageReader>
#include <QMenu>
#include <QScrollBar>
#include <QSet>
#include <QThread>

#include <thread>

#include "core/inputs.h"
#include "core/leftovers.h"
#include "core/paths.h"
#include "core/log.h"
#include "core/text.h"
#include "core/output.h"
#include "core/files.h"
#include "core/thumbnail.h"
#include "widgets/functionsUi.h"
#include "core/runner.h"
#include "widgets/style.h"
#include "widgets/ui.h"
#include "widgets/views.h"
#include "widgets/wProgress.h"

// Only an order, read by orderedTools() and compared with className: a name without a registered
// tool is passed over, and a registered tool missing here comes after the listed ones.
const QStringList ORDEREDTOOLS = {
    "ImageConv",      "ImageCompression", "ImageToPDF",   "ImageResize",       "ImageMeta",
    "ImageToAnimation", "ImageToIcon",    "ImageToEpub",  "AudioConv",         "AudioCompression",
    "AudioMerge",     "AudioSplit",       "AudioMeta",    "VideoConv",         "VideoExtractAudio",
    "VideoCompression", "VideoMerge",     "VideoSplit",   "VideoMeta",         "VideoThumbnail",
    "VideoToGIF",     "BookConv",         "BookToPDF",    "PDFToBook",         "BookToWord",
    "WordToBook",     "BookMeta",         "PDFMerge",     "PDFToImage",        "PDFSplit",
    "PDFMeta",        "Win11Menu",        "FileChecksum", "SplitFile",         "MergeFile",
    "EncryptFile",    "DecryptFile",      "CleanDisk",
};

namespace {

// Threads of all tools together, while BaseTool::Threads counts those of one tool. startThread()
// changes both, and prepareExit() waits on this one.
std::atomic<int> liveThreads{0};

QSet<BaseTool *> &liveTools()
{
    static QSet<BaseTool *> tools; // main thread only
    return tools;
}

WStatusArea::StatusPage pageFor(BaseTool::TaskType type)
{
    // Only singleProgress gets the page with a percentage; the other task types that run as one
    // page task show the animation.
    return type == BaseTool::TaskType::singleProgress ? WStatusArea::StatusPage::Progress
                                                      : WStatusArea::StatusPage::Animate;
}

// An error's text for the log (it may carry text from files: shortened, line breaks escaped).
QString errorText(std::exception_ptr error)
{
    // Rethrowing is the way to reach the text inside an exception_ptr. The pointer must not be
    // null, which holds for std::current_exception() called within a catch block.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return forLog(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

// The output folder of all tools, as the settings hold it now (main thread).
QString outputFolder()
{
    // The callback may be unset, and the answer is then an empty text.
    const auto &read = BaseTool::host().outputPath;
    return read ? read() : QString();
}

// A new record of cls for the file at path with its size, hash and cover path (add thread).
RecordPtr fileRecord(const ToolClass &cls, const QString &path, const QString &thumbnailFolder)
{
    // Throws when the input is refused. Both add threads catch that and send a null record
    // instead, so the file is skipped and its batch goes on. The check has to precede fileHash(),
    // which reads the file.
    RecordPtr record = cls.newItem();
    record->inPath = path;
    // A pipe, a device or a link to one is refused here, never read.
    if (const QString problem = checkInput(path); !problem.isEmpty())
        throw std::runtime_error(problem.toStdString());
    record->size = QFileInfo(path).size();
    record->hash = fileHash(path);
    // Only the path is set here. It depends on the hash alone: a hash of "ab12" gives "ab12.jpg"
    // in the thumbnail folder, so files with equal hashes share one cover file.
    record->setCover(QDir(thumbnailFolder).filePath(record->hash + ".jpg"));
    return record;
}

} // namespace

// ---------------------------------------------------------------- run settings, queue

RunSettings::RunSettings(TaskControl::Progress pageProgress) : control(std::move(pageProgress))
{
}

const TaskControl &RunSettings::controlFor(const RecordPtr &item) const
{
    // The lock covers the lookup, not the later use of the reference. A record's own control lives
    // on its worker's stack, so keep the reference no longer than that record's doTask() call.
    std::lock_guard guard(controlLock);
    const TaskControl *own = recordControls.value(item.get());
    return own ? *own : control;
}

void RunSettings::setRecordControl(const RecordPtr &item, const TaskControl *recordControl)
{
    // The map holds plain pointers on both sides. Whoever registers a control must call this again
    // with null before the control is destroyed.
    std::lock_guard guard(controlLock);
    if (recordControl)
        recordControls.insert(item.get(), recordControl);
    else
        recordControls.remove(item.get());
}

// Stores an output path only when the engine succeeds and names one. With success and an empty
// `placed`, the path set earlier, for instance by claimOutput(), stays; on failure the record is
// not touched.
bool placeOutput(const RecordPtr &item, const std::function<bool(QString *placed)> &engine)
{
    QString placed;
    if (!engine(&placed))
        return false;
    if (!placed.isEmpty())
        item->setOutPath(placed);
    return true;
}

QString claimOutput(const RecordPtr &item, const RunSettings &run, const QString &fileName)
{
    // The name comes back empty when none could be claimed, and that empty text is stored in the
    // record as well.
    const QString out = run.uniqueFileName(QDir(run.outputPath).filePath(fileName));
    item->setOutPath(out);
    return out;
}

QString RunSettings::uniqueFileName(const QString &path) const
{
    // The claim is made before the lock is taken; the lock guards only the list that
    // releaseClaims() works through later. A failed claim leaves nothing to release.
    const QString name = claimFileName(path);
    if (name.isEmpty())
        return name;
    std::lock_guard guard(claimLock);
    claimed << name;
    return name;
}

QString RunSettings::uniquePath(const QString &path) const
{
    const QString name = claimDirName(path);
    if (name.isEmpty())
        return name;
    std::lock_guard guard(claimLock);
    claimed << name;
    return name;
}

void RunSettings::releaseClaims()
{
    QStringList names;
    {
        std::lock_guard guard(claimLock);
        // Swapping empties the list in one step, so the names are released without holding the
        // lock and a second call finds nothing to release twice.
        names.swap(claimed);
    }
    for (const QString &name : names)
        releaseName(name);
}

void TaskQueue::put(const RecordPtr &item)
{
    std::lock_guard guard(lock);
    queue.push_back(item);
    // Lowered in taskDone(), not when the record is taken, so join() also waits for records still
    // being worked on.
    ++unfinished;
}

RecordPtr TaskQueue::getNowait()
{
    std::lock_guard guard(lock);
    // Null means empty at this moment, and workers take it as the end of their work. All records
    // must therefore be queued before the first worker starts.
    if (queue.empty())
        return nullptr;
    RecordPtr item = queue.front();
    queue.pop_front();
    return item;
}

void TaskQueue::taskDone()
{
    std::lock_guard guard(lock);
    // The count is held at 0 because join() tests for exactly 0: a negative count after one call
    // too many would keep it waiting forever.
    if (--unfinished <= 0) {
        unfinished = 0;
        allDone.notify_all();
    }
}

void TaskQueue::addWorker()
{
    // Call this before the worker's thread and the waiting thread start; otherwise join() could
    // see no workers and return while one is about to run.
    std::lock_guard guard(lock);
    ++workers;
}

void TaskQueue::workerDone()
{
    std::lock_guard guard(lock);
    if (--workers <= 0) {
        workers = 0;
        allDone.notify_all();
    }
}

void TaskQueue::join()
{
    std::unique_lock guard(lock);
    // Both counts must be 0. With five records and three workers, the last taskDone() wakes the
    // waiter, which sees workers still present and sleeps again until the third has left.
    allDone.wait(guard, [this] { return unfinished == 0 && workers == 0; });
}

// ---------------------------------------------------------------- page widget

PageTool::PageTool(QWidget *parent) : QWidget(parent)
{
    setupUi(this);
}

// ---------------------------------------------------------------- registry

QList<ToolClass *> &BaseTool::allTools()
{
    static QList<ToolClass *> registry;
    return registry;
}

bool BaseTool::registerTool(ToolClass *cls, ProductList edition)
{
    // Each class is judged once. A second call for the same class answers false, even with another
    // edition and even if the first call refused it.
    static QSet<ToolClass *> examined;
    if (!cls || examined.contains(cls))
        return false;
    examined.insert(cls);
    if (!cls->support || !cls->category.contains(edition))
        return false;
    allTools().append(cls);
    return true;
}

void BaseTool::registerTools()
{
    // Leaves before any class is marked as examined, so a call made after the edition is set still
    // registers them.
    if (!host().edition)
        return;
    for (ToolClass *cls : ToolCatalogue::instance().classes())
        registerTool(cls, *host().edition);
}

ToolHost &BaseTool::host()
{
    static ToolHost h;
    return h;
}

QList<ToolClass *> BaseTool::orderedTools()
{
    // Walks the names first and the registry second, so several classes with one className all
    // land at that name's place, in registration order.
    QList<ToolClass *> ordered;
    for (const QString &name : ORDEREDTOOLS)
        for (ToolClass *cls : allTools())
            if (cls->className == name && !ordered.contains(cls))
                ordered << cls;
    for (ToolClass *cls : allTools())
        if (!ordered.contains(cls))
            ordered << cls;
    return ordered;
}

RecordPtr BaseTool::defaultItem()
{
    return std::make_shared<Record>();
}

RecordPtr BaseTool::defaultItem(bool hasThumbnail, bool hasProgress)
{
    RecordPtr item = defaultItem();
    item->hasThumbnail = hasThumbnail;
    item->hasProgress = hasProgress;
    return item;
}

ToolCatalogue &ToolCatalogue::instance()
{
    static ToolCatalogue catalogue;
    return catalogue;
}

void ToolCatalogue::add(ToolClass *cls)
{
    if (cls && !list.contains(cls))
        list << cls;
}

// ---------------------------------------------------------------- threads

// Threads of one tool that are still running.
struct BaseTool::Threads
{
    // Held through a shared_ptr by the tool and by each of its threads, so a thread can still
    // lower the count when the tool is already gone.
    std::atomic<int> count{0};
};

int BaseTool::activeThreads()
{
    return liveThreads.load();
}

// The order matters: cancel first so that threads can end, then wait, and clean up last so that
// files of stopped runs are included. Runs on the main thread from aboutToQuit.
void BaseTool::prepareExit()
{
    // Engines see the cancellation at their next chunk; the runner ends its child.
    TaskControl::cancelAll();
    QElapsedTimer waited;
    waited.start();
    // The threads are detached and cannot be joined, so the counters are polled, for EXIT_WAIT_MS
    // at most. No events are handled in this loop, so slotFinish() does not run during it.
    while ((activeThreads() > 0 || runningChildCount() > 0) && waited.elapsed() < EXIT_WAIT_MS)
        QThread::msleep(10);
    // Half-written results of runs cut short would stay behind under their hidden names.
    removeTempFiles();
    // The run folder goes only when no task thread is left that might still use it.
    if (activeThreads() == 0) {
        removeRunFolder();
        return;
    }
    // A step that cannot be interrupted (one picture library call, say) is still running: its
    // tool is never destroyed, so the thread never runs into a destroyed object.
    qWarning().noquote() << QStringLiteral("%1 task threads still running at exit").arg(activeThreads());
    // Without a parent, the tool is no longer deleted together with the object that owned it.
    for (BaseTool *tool : liveTools())
        if (tool->threads->count.load() > 0)
            tool->setParent(nullptr);
}

void BaseTool::startThread(std::function<void()> body)
{
    // Both counts rise on the calling thread, before the new thread exists, so a check made right
    // after this call already includes it.
    ++liveThreads;
    auto own = threads;
    ++own->count;
    std::thread([body = std::move(body), own]() mutable {
        // An exception leaving the function of a std::thread would end the whole program, so the
        // last resort is to log it here.
        try {
            body();
        } catch (...) {
            qCritical().noquote() << "Thread ended with an error: " + errorText(std::current_exception());
        }
        // What the body holds (the run's settings, the tool) goes before the thread counts as
        // ended: whoever sees the count drop may destroy them.
        body = nullptr;
        // The tool's count drops before the global one, so once activeThreads() reads 0 no tool
        // has a thread counted either.
        --own->count;
        --liveThreads;
    }).detach();
}

// ---------------------------------------------------------------- BaseTool

BaseTool::BaseTool(ToolClass &toolClass, QObject *parent)
    : QObject(parent), cls(toolClass), threads(std::make_shared<Threads>())
{
    // The main window: the parent itself when it is a widget, else its wMainWindow.
    if (auto *w = qobject_cast<QWidget *>(parent))
        wMainWindow = w;
    else if (parent)
        wMainWindow = qobject_cast<QWidget *>(parent->property("wMainWindow").value<QObject *>());
    // The first file dialog opens here; slotBtnAdd() then moves it to the folder of the last
    // selection.
    addedPath = USERPATH();
    pageTool = new PageTool();
    pageTool->labToolTitle->setText(cls.name);
    pageTool->labToolTitle->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    pageTool->labToolTitle->setWordWrap(true);
    pageTool->labToolDescription->setText(cls.description);
    pageTool->labToolDescription->setWordWrap(true);
    pageTool->btnStart->setMinimumSize(FONTMCS(pageTool->btnStart) + QSize(100, 25));
    connect(pageTool->btnStart, &QPushButton::clicked, this, [this] { startTask(); });
    layArea = new QVBoxLayout(pageTool->scrollAreaWidgetContents);
    layArea->setContentsMargins(0, 0, 0, 0);
    layArea->setSpacing(10);
    layArea->setAlignment(Qt::AlignTop);
    areaWidget = pageTool->areaOption->widget();
    // Only tools that take files get a start page and an empty page, which is why setUI() tests
    // both pointers.
    if (cls.takesFiles()) {
        pageTool->stackTool->setInExts(cls.inExts);
        pageStart = new PageStart();
        connect(pageStart->btnAdd, &QToolButton::clicked, this, [this] { slotBtnAdd(); });
        pageTool->stackTool->addWidget(pageStart);
        pageEmpty = new PageEmpty();
        pageTool->stackTool->addWidget(pageEmpty);
        pageTool->stackTool->setCurrentWidget(pageStart);
        // Queued: the drop handler returns before the modal progress dialog opens.
        connect(pageTool->stackTool, &StackTool::signalDrop, this,
                [this](const QStringList &files) { addFiles(files); }, Qt::QueuedConnection);
    }
    vlayTaskPage = new QVBoxLayout(pageTool->pageTask);
    vlayTaskPage->setContentsMargins(0, 0, 0, 0);
    wTaskArea = new QWidget();
    hlayTaskArea = new QHBoxLayout(wTaskArea);
    hlayTaskArea->setContentsMargins(0, 0, 0, 0);
    vlayTaskPage->addWidget(wTaskArea);
    wStatusArea = new WStatusArea(pageTool->pageTask);
    connect(wStatusArea->btnAdd, &QToolButton::clicked, this, [this] { slotBtnAdd(); });
    connect(wStatusArea->btnClear, &QToolButton::clicked, this, [this] { clearUI(); });
    vlayTaskPage->addWidget(wStatusArea);
    // Progress can be emitted from a task thread. Qt then queues the call to the main thread,
    // where the status area and this tool live, so the slots below touch widgets on the right
    // thread.
    connect(this, &BaseTool::signalStatusAreaPage, wStatusArea, &WStatusArea::slotSetPage);
    connect(this, &BaseTool::signalStatusAreaProgress, wStatusArea, &WStatusArea::slotSetProgress);
    connect(this, &BaseTool::signalStatusAreaOutput, wStatusArea, &WStatusArea::slotSetOutPaths);
    connect(this, &BaseTool::signalFinish, this, &BaseTool::slotFinish);

    // One hook serves all tools. It calls a static function and is tied to no tool, so it remains
    // when the first tool is destroyed. Without an application object the flag stays false and the
    // next tool tries again.
    static bool exitHooked = false;
    if (!exitHooked && QCoreApplication::instance()) {
        exitHooked = true;
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &BaseTool::prepareExit);
    }
    liveTools().insert(this);
}

BaseTool::~BaseTool()
{
    liveTools().remove(this);
    // A run is still set when the tool goes before slotFinish() was handled, and its claimed names
    // would otherwise stay taken.
    if (run)
        run->releaseClaims();
    // The page lives in the main window's stack; without one it is the tool's own.
    if (pageTool && !pageTool->parent())
        delete pageTool;
    // With a main window as parent the dialog is deleted along with it; only a dialog without a
    // parent is left to this destructor.
    if (wProgress && !wProgress->parent())
        delete wProgress;
}

void BaseTool::setUI()
{
    if (pageStart)
        pageStart->setUI();
    if (pageEmpty)
        pageEmpty->setUI();
    pageTool->labToolTitle->setStyleSheet(StyleSheet::labelBlockBold());
    pageTool->labToolDescription->setStyleSheet(StyleSheet::labelBlock());
    QFont font = pageTool->btnStart->font();
    font.setBold(true);
    pageTool->btnStart->setFont(font);
    // The one place that decides about the Start button: on only when no run is under way and
    // there is something to work on. Code that changes either flag has to call setUI() afterwards.
    if (!running && hasItem) {
        pageTool->btnStart->setStyleSheet(StyleSheet::button());
        pageTool->btnStart->setEnabled(true);
    } else {
        pageTool->btnStart->setStyleSheet(StyleSheet::buttonDisable());
        pageTool->btnStart->setEnabled(false);
    }
    // The id selector limits the style to this one widget. replace() fills all gaps with the same
    // text, so it suits sheets with a single "%s".
    pageTool->wOption->setStyleSheet(QString(StyleSheet::widgetBlock()).replace("%s", "#wOption"));
    pageTool->wOption->setMinimumWidth(320);
    pageTool->areaOption->setStyleSheet(StyleSheet::scrollArea());
    areaWidget->setStyleSheet(QString(StyleSheet::widgetBlockInside()).replace("%s", "#" + areaWidget->objectName()));
    wTaskArea->setStyleSheet(StyleSheet::scrollArea());
    wStatusArea->setUI();
    if (wProgress)
        wProgress->setUI();
}

// Runs for the whole page on the thread of thTask(); the record variant below is called by the
// workers of a sequence run. A tool overrides the one its task type leads to, and a default left
// in place counts as a failed task.
bool BaseTool::doTask(RunSettings &)
{
    return false;
}

bool BaseTool::doTask(const RecordPtr &, const RunSettings &)
{
    return false;
}

// Called on the add thread, so an override must not touch widgets. It may throw, in which case the
// file is skipped.
MetaMap BaseTool::getMeta(const RecordPtr &)
{
    return {};
}

QStringList BaseTool::searchList(const RecordPtr &)
{
    return {};
}

void BaseTool::addFiles(const QStringList &)
{
}

void BaseTool::search(const QString &)
{
}

void BaseTool::setProgress(double value)
{
    emit signalStatusAreaProgress(value);
}

void BaseTool::slotBtnAdd()
{
    qInfo().noquote() << "Click add button to add files.";
    // Pages without input files have no dialog; an empty inExts on a file page takes any file.
    if (!cls.takesFiles())
        return;
    const QStringList paths = selDlgFiles(addedPath, cls.inExts, nullptr);
    // An empty list means nothing was chosen, and the remembered folder stays as it was.
    if (paths.isEmpty())
        return;
    addedPath = QFileInfo(paths.first()).path();
    addFiles(paths);
    qInfo().noquote() << "Added files: " + QString::number(paths.size());
}

bool BaseTool::startCommon()
{
    // A refusal comes before anything is changed, so the page and its earlier results stay as they
    // were.
    if (!condition())
        return false;
    outPaths.clear();
    // The run gets its own copies of folder and options here on the main thread; its threads read
    // those and not the page, which the user can go on changing.
    run = std::make_shared<RunSettings>([this](double value) { setProgress(value); });
    run->outputPath = outputFolder();
    run->option = option;
    // Comes after the options are copied, because a page may add entries to run->option here, as
    // MetaPanelPage does with its edits.
    takeInput(*run);
    // Both flags are set before setUI(), which then turns Start off for the length of the run.
    running = true;
    hasItem = true;
    setUI();
    return true;
}

void BaseTool::runPageTask()
{
    // Set before the thread starts: set afterwards, it could overwrite the result of a task that
    // ended at once.
    taskStatus = TaskStatus::Running;
    emit signalStatusAreaPage(pageFor(cls.taskType));
    thTask();
}

void BaseTool::thTask()
{
    // The thread holds its own reference, so the settings stay alive even if the member `run` is
    // reset first.
    const RunPtr settings = run;
    startThread([this, settings] {
        bool ok = false;
        // A failure must still reach signalFinish below; without that signal the page would stay
        // in its running state.
        try {
            ok = doTask(*settings);
        } catch (...) {
            qCritical().noquote() << "Task failed: " + errorText(std::current_exception());
        }
        taskStatus = ok ? TaskStatus::Success : TaskStatus::Fail;
        HANDOFF_SEND(this);
        emit signalFinish();
    });
}

void BaseTool::slotFinish()
{
    // The run's results: written by its thread before signalFinish.
    HANDOFF_TAKE(this);
    // Copied out before run.reset() below, since the output paths belong to the run.
    if (run)
        outPaths = run->outPaths;
    // A sequence run leaves the status at Running, so neither page is chosen for it: each record
    // carries its own success or failure instead.
    const TaskStatus status = taskStatus;
    if (status == TaskStatus::Success)
        emit signalStatusAreaPage(WStatusArea::StatusPage::Success);
    else if (status == TaskStatus::Fail)
        emit signalStatusAreaPage(WStatusArea::StatusPage::Fail);
    if (!outPaths.isEmpty())
        emit signalStatusAreaOutput(outPaths);
    if (run) {
        run->releaseClaims();
        run.reset();
    }
    // Cleared before setUI(), so the restyle turns Start on again if there is an item.
    running = false;
    setUI();
}

void BaseTool::openProgress(quint64 batch)
{
    if (!wProgress)
        wProgress = new WProgress(wMainWindow);
    // Set before the dialog opens, because exec() blocks here while its own event loop delivers
    // the results of the add thread. The thread must therefore be started before this method is
    // called.
    dialogBatch = batch;
    wProgress->exec();
}

void BaseTool::updateProgress(quint64 batch, const QString &inPath, double progress)
{
    // A dialog closed early does not stop its batch. If batch 4 is still arriving while the dialog
    // shows batch 5, the files of 4 are taken in but do not move the bar.
    if (wProgress && batch == dialogBatch)
        wProgress->updateValue(inPath, progress);
}

// ---------------------------------------------------------------- BaseSinglePage

BaseSinglePage::BaseSinglePage(ToolClass &cls, QObject *parent) : BaseTool(cls, parent)
{
    // This page waits for no file, so Start is available as soon as the page is styled.
    hasItem = true;
    wStatusArea->setButtonVisible(WStatusArea::ButtonVisible::Hide);
}

void BaseSinglePage::startTask()
{
    if (!startCommon())
        return;
    qInfo().noquote() << "Start single task.";
    runPageTask();
}

// ---------------------------------------------------------------- BaseMultiplePage

BaseMultiplePage::BaseMultiplePage(ToolClass &cls, QObject *parent)
    : BaseTool(cls, parent), item(std::make_shared<Record>())
{
    connect(this, &BaseMultiplePage::signalAddFile, this, &BaseMultiplePage::slotAddFile);
}

void BaseMultiplePage::startTask()
{
    if (!startCommon())
        return;
    qInfo().noquote() << "Start multiple task.";
    runPageTask();
}

void BaseMultiplePage::addFiles(const QStringList &files)
{
    if (files.isEmpty())
        return;
    // The page works on one file: the first is taken and the rest are dropped. It is also ignored
    // if it is the current file or is still being read.
    const QString path = files.first();
    if (path == item->inPath || std::find(pending.cbegin(), pending.cend(), path) != pending.cend())
        return;
    // A run under way keeps its status page; it shows its result when it ends.
    if (!running) {
        taskStatus = TaskStatus::Common;
        emit signalStatusAreaPage(WStatusArea::StatusPage::Common);
    }
    const quint64 batch = newBatch();
    // Entered before openProgress(), whose event loop may already run slotAddFile(). An entry made
    // after that would never be removed and would block the path from being added again.
    pending.insert(batch, path);
    // Read on the main thread and passed by value, so the add thread does not go back to the
    // shared host for it.
    const QString folder = host().thumbnailPath;
    startThread([this, batch, path, folder] { thAddFile(batch, path, folder); });
    openProgress(batch);
}

void BaseMultiplePage::thAddFile(quint64 batch, const QString &inPath, const QString &thumbnailFolder)
{
    RecordPtr record;
    try {
        record = fileRecord(cls, inPath, thumbnailFolder);
        record->mergeMeta(getMeta(record));
    } catch (...) {
        qWarning().noquote() << "Skip file " + inPath + ": " + errorText(std::current_exception());
        // A null record still goes out with 100 percent, so the main thread clears the pending
        // entry and the dialog reaches its end.
        record.reset();
    }
    HANDOFF_SEND(this);
    emit signalAddFile(inPath, 100, record, batch);
}

void BaseMultiplePage::slotAddFile(const QString &inPath, double progress, const RecordPtr &newItem, quint64 batch)
{
    HANDOFF_TAKE(this);
    pending.remove(batch);
    // The file was skipped, and the item shown before stays in place.
    if (!newItem) {
        updateProgress(batch, inPath, progress);
        return;
    }
    item = newItem;
    pageTool->stackTool->setCurrentWidget(pageTool->pageTask);
    updateProgress(batch, inPath, progress);
    hasItem = true;
    setItem();
    setUI();
}

void BaseMultiplePage::clearUI()
{
    // A fresh record has no input path, so the file just cleared can be added again.
    item = std::make_shared<Record>();
    pageTool->stackTool->setCurrentWidget(pageStart);
    hasItem = false;
    setUI();
}

// ---------------------------------------------------------------- MetaPanelPage

MetaPanelPage::MetaPanelPage(ToolClass &cls, QObject *parent, bool editCover) : BaseMultiplePage(cls, parent)
{
    wMeta = new WMeta(wTaskArea, editCover);
    hlayTaskArea->addWidget(wMeta);
}

void MetaPanelPage::setUI()
{
    BaseMultiplePage::setUI();
    if (wMeta) // the base constructor styles the page before the panel exists
        wMeta->setUI();
}

void MetaPanelPage::clearUI()
{
    BaseMultiplePage::clearUI();
    wMeta->clearUI();
}

void MetaPanelPage::setItem()
{
    wMeta->setItem(item);
}

namespace {
const QString OPTION_EDITS = QStringLiteral("edits");
} // namespace

void MetaPanelPage::takeInput(RunSettings &run)
{
    // The edits are read from the widgets here on the main thread, because doTask() runs on
    // another one. They are stored as a list of two-text lists, which keeps their order: title "A"
    // then artist "B" becomes (("title", "A"), ("artist", "B")).
    BaseMultiplePage::takeInput(run);
    QVariantList pairs;
    for (const auto &[tag, text] : wMeta->snapshot())
        pairs << QVariant(QStringList{tag, text});
    run.option.insert(OPTION_EDITS, pairs);
}

OrderedMap<QString> MetaPanelPage::editsOf(const RunSettings &run)
{
    OrderedMap<QString> edits;
    // Reverses takeInput() and uses nothing but the run, so it can be called on the task thread. A
    // missing entry gives an empty map, and entries that are not exactly a pair are passed over.
    for (const QVariant &entry : run.option.value(OPTION_EDITS).toList()) {
        const QStringList pair = entry.toStringList();
        if (pair.size() == 2)
            edits.insert(pair.at(0), pair.at(1));
    }
    return edits;
}

// ---------------------------------------------------------------- BaseView

BaseView::BaseView(ToolClass &cls, QObject *parent)
    : BaseTool(cls, parent), itemsPtr(std::make_shared<RecordList>()), items(*itemsPtr)
{
    connect(this, &BaseView::signalAddFile, this, &BaseView::slotAddFile);
}

QStringList BaseView::getDisplay(const RecordPtr &)
{
    return {};
}

QStringList BaseView::searchList(const RecordPtr &item)
{
    if (item->display.isEmpty())
        return {};
    // By default only the first display text can be found; a tool that wants more to be searchable
    // overrides this.
    return {item->display.first()};
}

void BaseView::addFiles(const QStringList &files)
{
    QSet<QString> listed;
    for (const RecordPtr &r : items)
        listed.insert(r->inPath);
    QStringList paths;
    for (const QString &file : files) {
        const QString path = QDir::cleanPath(file); // lexical: ".", "x/.." and repeated "/" folded
        // Listed, still being added by an earlier batch, or named twice in this one.
        if (listed.contains(path) || pending.contains(path) || paths.contains(path))
            continue;
        paths << path;
    }
    if (paths.isEmpty())
        return;
    // A run under way keeps its status page; it shows its result when it ends.
    if (!running) {
        taskStatus = TaskStatus::Common;
        emit signalStatusAreaPage(WStatusArea::StatusPage::Common);
    }
    // slotAddFile() lowers the count when the path's result arrives, whether it was read or
    // skipped. Until then the path is refused in further batches.
    for (const QString &path : paths)
        ++pending[path];
    const quint64 batch = newBatch();
    const QString folder = host().thumbnailPath;
    startThread([this, batch, paths, folder] { thAddFiles(batch, paths, folder); });
    openProgress(batch);
}

RecordPtr BaseView::makeRecord(const QString &path, const QString &thumbnailFolder, const QSize &box)
{
    RecordPtr record = fileRecord(cls, path, thumbnailFolder);
    // Comes before the thumbnail because it receives the record and may still change the cover
    // path read below.
    const MetaMap meta = getMeta(record);
    if (record->hasThumbnail) {
        const QString cover = record->cover();
        // Named after the hash, so a thumbnail made earlier for the same hash is reused and
        // createThumbnail() is not called again.
        record->thumbnail = QDir(thumbnailFolder).filePath(record->hash + ".thumbnail" + fileSuffix(cover));
        if (!QFileInfo::exists(record->thumbnail) && !createThumbnail(cover, record->thumbnail))
            record->thumbnail = Icons::cover();
        // Asks the reader for the dimensions without loading the picture, then fits them into the
        // view's box.
        const QSize size = QImageReader(record->thumbnail).size();
        record->coverSize = adjustSize(size, box);
    }
    record->mergeMeta(meta);
    // Comes last so that the display texts can draw on the merged metadata.
    record->display = getDisplay(record);
    return record;
}

void BaseView::thAddFiles(quint64 batch, const QStringList &files, const QString &folder)
{
    QElapsedTimer timer;
    timer.start();
    // A virtual call on the add thread: overrides must not read widgets, and the two here use
    // constants only.
    const QSize box = coverSize();
    const qsizetype n = files.size();
    // At exit the loop stops between two files, and the remaining ones send no signal.
    for (qsizetype i = 0; i < n && !TaskControl::quitting(); ++i) {
        const QString &path = files.at(i);
        RecordPtr record;
        try {
            record = makeRecord(path, folder, box);
        } catch (...) {
            qWarning().noquote() << "Skip file " + path + ": " + errorText(std::current_exception());
            record.reset();
        }
        HANDOFF_SEND(this);
        // Three files report about 33.3, 66.7 and exactly 100; slotAddFile() recognises the end of
        // the batch by that last value, even when the last file was skipped.
        emit signalAddFile(path, double(i + 1) / double(n) * 100.0, record, batch);
    }
    qInfo().noquote() << "Spend time to get file meta: files(" + QString::number(n) + "), "
                             + pyFloat(timer.nsecsElapsed() / 1e9);
}

void BaseView::slotAddFile(const QString &inPath, double progress, const RecordPtr &item, quint64 batch)
{
    HANDOFF_TAKE(this);
    if (auto it = pending.find(inPath); it != pending.end() && --it.value() <= 0)
        pending.erase(it);
    // A file listed meanwhile (a batch whose dialog was closed early) is not listed twice.
    const bool fresh = item && std::none_of(items.cbegin(), items.cend(),
                                            [&](const RecordPtr &r) { return r->inPath == item->inPath; });
    // Added through the model, so the view learns about the new row.
    if (fresh)
        model()->appendRecord(item);
    const bool hadItem = hasItem;
    hasItem = !items.isEmpty();
    // If the whole first batch was skipped the list is still empty, and the start page stays in
    // front.
    pageTool->stackTool->setCurrentWidget(hasItem ? pageTool->pageTask : static_cast<QWidget *>(pageStart));
    updateProgress(batch, inPath, progress);
    if (hasItem && progress >= 100)
        view()->scrollToBottom();
    // Restyling re-polishes every widget of the page: only when the Start button's state changes.
    if (hasItem != hadItem)
        setUI();
}

void BaseView::clearUI()
{
    model()->clearRecords();
    pageTool->stackTool->setCurrentWidget(pageStart);
    hasItem = false;
    setUI();
}

void BaseView::removeRecord(int row)
{
    // Rows come from clicks and from a remembered menu row, so one that no longer exists is
    // ignored.
    if (row < 0 || row >= items.size())
        return;
    model()->removeRows(row, 1);
    // Removing the last record returns to the start page and turns Start off.
    if (items.isEmpty())
        clearUI();
}

void BaseView::startTask()
{
    if (!startCommon())
        return;
    qInfo().noquote() << "Start view task.";
    if (items.isEmpty()) {
        // startCommon() has already marked the page as running with an item; both are taken back
        // here because no thread will start and no signalFinish will follow.
        running = false;
        hasItem = false;
        run->releaseClaims();
        run.reset();
        setUI();
        return;
    }
    if (cls.taskType != TaskType::sequence) {
        runPageTask();
        return;
    }
    taskStatus = TaskStatus::Running;
    auto taskQueue = std::make_shared<TaskQueue>();
    // Clears what an earlier run left, so the output button does not open an old result. All
    // records are queued before the workers start, since a worker leaves at the first empty
    // answer.
    for (const RecordPtr &record : items) {
        record->status = ToolViewStatus::running;
        record->setOutPath(QString());
        taskQueue->put(record);
    }
    // At most three at once and never more than there are records: two records get two workers,
    // ten get three.
    const int workers = int(std::min<qsizetype>(items.size(), 3));
    // The waiter also waits for every worker to leave: a worker that finds the queue already
    // empty must not outlive the run (the page may go once signalFinish is handled).
    for (int i = 0; i < workers; ++i)
        taskQueue->addWorker();
    startThread([this, taskQueue] { thFinish(taskQueue); });
    const RunPtr settings = run;
    for (int i = 0; i < workers; ++i) {
        startThread([this, taskQueue, settings] {
            // The destructor reports the worker as gone on an exception too; otherwise join()
            // would never return and the page would stay in its running state.
            struct Leave
            {
                TaskQueue &queue;
                ~Leave() { queue.workerDone(); }
            } leave{*taskQueue};
            thTaskSequence(taskQueue, settings);
        });
    }
}

void BaseView::thTaskSequence(const std::shared_ptr<TaskQueue> &taskQueue, const RunPtr &settings)
{
    qInfo().noquote() << "Start convert...";
    while (RecordPtr record = taskQueue->getNowait()) {
        // Marked done whatever happens below, so the waiting thread always sees every record.
        struct Done
        {
            TaskQueue &queue;
            ~Done() { queue.taskDone(); }
        } done{*taskQueue};
        // The record's own control: cancelled with the run, its progress is the row's.
        const TaskControl control([this, record](double value) { progress(record, int(value)); },
                                  &settings->control);
        // Makes controlFor(record) answer this control for as long as doTask() runs.
        settings->setRecordControl(record, &control);
        bool ok = false;
        try {
            ok = doTask(record, *settings);
        } catch (...) {
            qCritical().noquote() << "Task failed: " + errorText(std::current_exception());
        }
        // `control` is a local that dies at the end of this pass, so its pointer has to leave the
        // map first.
        settings->setRecordControl(record, nullptr);
        record->status = ok ? ToolViewStatus::success : ToolViewStatus::failure;
        record->progress = 0;
        emit signalUpdateUI();
    }
}

void BaseView::thFinish(const std::shared_ptr<TaskQueue> &taskQueue)
{
    qInfo().noquote() << "Waiting all tasks in threads to finish.";
    QElapsedTimer timer;
    timer.start();
    // Returns when the records are done and the workers have left; only then may signalFinish
    // release the run.
    taskQueue->join();
    qInfo().noquote() << "All tasks have been finished, spend time: " + pyFloat(timer.nsecsElapsed() / 1e9);
    HANDOFF_SEND(this);
    emit signalFinish();
}

void BaseView::progress(const RecordPtr &key, int value)
{
    // Runs on the worker's thread: the value goes straight into the record, and the signal asks
    // the main thread to repaint the rows.
    key->progress = value;
    emit signalUpdateUI();
}

void BaseView::search(const QString &txt)
{
    // Kept as typed, so the same search can be applied again after rows have moved.
    searchText = txt;
    // An empty needle is contained in any text, so clearing the search shows the records again,
    // except one whose searchList() is empty: with no text to test it counts as no match.
    const QString needle = txt.trimmed().toLower();
    bool anyShown = false;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const QStringList texts = searchList(items.at(i));
        const bool match = std::any_of(texts.cbegin(), texts.cend(),
                                       [&needle](const QString &text) { return text.toLower().contains(needle); });
        view()->setRowHidden(int(i), !match);
        anyShown = anyShown || match;
    }
    // No records leads to the start page, records without a match to the empty page, and at least
    // one match to the task page.
    if (items.isEmpty())
        pageTool->stackTool->setCurrentWidget(pageStart);
    else if (!anyShown)
        pageTool->stackTool->setCurrentWidget(pageEmpty);
    else
        pageTool->stackTool->setCurrentWidget(pageTool->pageTask);
}

// ---------------------------------------------------------------- BaseViewList

BaseViewList::BaseViewList(ToolClass &cls, QObject *parent) : BaseView(cls, parent)
{
    viewList = new ViewList(wTaskArea, cls.hasMovement);
    hlayTaskArea->addWidget(viewList);
    // Page, model and delegate share one record list through itemsPtr. Add, move and remove
    // through the model, or the view is not told.
    modelList = new ModelList(this, itemsPtr);
    viewList->setModel(modelList);
    delegateList = new DelegateList(this, itemsPtr);
    delegateList->setBarBtns(cls.hasMovement, cls.hasConfig, cls.hasOutput, cls.hasRemove);
    // The busy animation is drawn only in the rows of a run under way.
    connect(delegateList->movie, &QMovie::frameChanged, viewList, [this] {
        if (running)
            viewList->viewport()->update();
    });
    connect(delegateList, &DelegateList::signalBarBtns, this,
            [this](DelegateList::RectItem tp, int row) { slotBarBtns(int(tp), row); });
    viewList->setItemDelegate(delegateList);
    connect(this, &BaseView::signalUpdateUI, viewList->viewport(), qOverload<>(&QWidget::update));
    // Moved rows keep the search: hidden rows stay those that do not match.
    connect(viewList, &ViewList::signalMoved, this, [this] { search(searchText); });
}

void BaseViewList::setUI()
{
    BaseView::setUI();
    viewList->setStyleSheet(StyleSheet::viewList());
    viewList->verticalScrollBar()->setStyleSheet(StyleSheet::scrollbar());
    viewList->repaint();
}

QListView *BaseViewList::view() const
{
    return viewList;
}

ModelRecords *BaseViewList::model() const
{
    return modelList;
}

QSize BaseViewList::coverSize() const
{
    return ViewList::CoverSize;
}

void BaseViewList::slotBarBtns(int tp, int row)
{
    switch (DelegateList::RectItem(tp)) {
    case DelegateList::RectItem::remove:
        removeRecord(row);
        break;
    case DelegateList::RectItem::output: {
        const RecordPtr record = items.record(row);
        if (!record)
            break;
        // Opens the result if it still exists. Otherwise it falls back to the output folder as set
        // now, which may differ from the one the run used.
        const QString out = record->outPath();
        if (!out.isEmpty() && QFileInfo::exists(out))
            openPaths({out});
        else
            openPaths({outputFolder()});
        break;
    }
    case DelegateList::RectItem::config:
        startConfig(row);
        break;
    case DelegateList::RectItem::up:
        // The first row cannot go up and, below, the last cannot go down; rows outside the list
        // are ignored too.
        if (row > 0 && row < items.size())
            modelList->moveRecord(row, row - 1);
        break;
    case DelegateList::RectItem::down:
        if (row >= 0 && row < items.size() - 1)
            modelList->moveRecord(row, row + 1);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- BaseViewIcon

BaseViewIcon::BaseViewIcon(ToolClass &cls, QObject *parent) : BaseView(cls, parent)
{
    viewIcon = new ViewIcon(wTaskArea, itemsPtr);
    hlayTaskArea->addWidget(viewIcon);
    modelIcon = new ModelIcon(itemsPtr);
    // The constructor is given no parent, so it is set here and the model is deleted with the
    // tool; the delegate below is treated the same way.
    modelIcon->setParent(this);
    viewIcon->setModel(modelIcon);
    delegateIcon = new DelegateIcon(itemsPtr);
    delegateIcon->setParent(this);
    connect(delegateIcon, &DelegateIcon::signalItemMenu, this, &BaseViewIcon::slotItemMenu);
    connect(delegateIcon, &DelegateIcon::signalItemRemove, this, &BaseViewIcon::slotItemRemove);
    viewIcon->setItemDelegate(delegateIcon);
    connect(this, &BaseView::signalUpdateUI, viewIcon->viewport(), qOverload<>(&QWidget::update));
    connect(viewIcon, &ViewIcon::signalMoved, this, [this] { search(searchText); });
}

void BaseViewIcon::setUI()
{
    BaseView::setUI();
    viewIcon->verticalScrollBar()->setStyleSheet(StyleSheet::scrollbar());
    viewIcon->setStyleSheet(StyleSheet::viewIcon());
}

QListView *BaseViewIcon::view() const
{
    return viewIcon;
}

ModelRecords *BaseViewIcon::model() const
{
    return modelIcon;
}

QSize BaseViewIcon::coverSize() const
{
    // The box thumbnails are fitted into: 10 narrower than the view's cover size and lower by the
    // icon size plus 6. An icon size of 20, say, would take 26 off the height.
    return ViewIcon::CoverSize - QSize(10, DelegateIcon::IconSize + 6);
}

void BaseViewIcon::slotItemMenu(int row)
{
    // The menu actions carry no row, so it is remembered here. exec() keeps handling events, and
    // the list may change while the menu is open, which is why each action checks the row again.
    currentRow = row;
    QMenu menu;
    menu.setStyleSheet(StyleSheet::menu());
    menu.addAction(tr("Move forward"), this, &BaseViewIcon::slotActForward);
    menu.addAction(tr("Move backward"), this, &BaseViewIcon::slotActBackward);
    menu.addAction(tr("Remove"), this, &BaseViewIcon::slotActRemove);
    menu.move(QCursor::pos() + QPoint(-10, 10));
    menu.exec();
}

void BaseViewIcon::slotActForward()
{
    // Forward means towards higher rows: with four tiles, row 3 is the last and stays where it is.
    if (currentRow < 0 || currentRow >= items.size() - 1)
        return;
    moveTile(currentRow, currentRow + 1);
}

void BaseViewIcon::slotActBackward()
{
    if (currentRow <= 0 || currentRow >= items.size())
        return;
    moveTile(currentRow, currentRow - 1);
}

void BaseViewIcon::moveTile(int from, int to)
{
    // The selection stays on the same places, whichever tiles stand there now.
    QList<int> selected;
    // Plain row numbers are taken before the move, because model indexes may follow the moved
    // records. If row 1 is selected and moves to 2, row 1 stays selected and now holds the tile
    // that was at 2.
    for (const QModelIndex &index : viewIcon->selectionModel()->selectedIndexes())
        selected << index.row();
    modelIcon->moveRecord(from, to);
    viewIcon->setSelectItems(selected);
    viewIcon->viewport()->update();
}

void BaseViewIcon::slotActRemove()
{
    removeItem(currentRow);
}

void BaseViewIcon::slotItemRemove(int row)
{
    removeItem(row);
}

void BaseViewIcon::removeItem(int row)
{
    removeRecord(row);
}
