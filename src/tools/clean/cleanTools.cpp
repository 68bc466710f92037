/*
 * Builds a page with one checkbox per clean target and runs the ticked ones. takeInput turns the
 * ticks into indices stored in the run's options, and doTask maps them back to labels and
 * functions for runCleanTargets, so the task itself reads no checkbox. Log lines come back to the
 * text box through queued signals.
 */
#include "tools/clean/cleanTools.h"

#include "core/text.h"
#include "platform/platform.h"
#include "widgets/functionsUi.h"
#include "widgets/style.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QScrollBar>

namespace {

// Run option of the Clean Disk page: indices of the targets checked at Start.
const QString OPTION_TARGETS = QStringLiteral("targets");

} // namespace

// The local static is filled by the lambda on the first call only, and every later call returns
// the same object.
ToolClass &CleanDisk::toolClass()
{
    static ToolClass c = [] {
        ToolClass c = ToolClass::of<CleanDisk>(QStringLiteral("CleanDisk"));
        c.name = QStringLiteral("Clean Disk");
        c.description = QStringLiteral("Free up disk space by removing temporary files, caches, and unused system data.");
        c.category = {ProductList::Ultra, ProductList::Tool};
        c.support = WIN || MAC || LINUX;
        return c;
    }();
    return c;
}

// The leading :: is needed because the member cleanTargets hides the free function of that name.
CleanDisk::CleanDisk(QObject *parent) : CleanDisk(parent, ::cleanTargets()) {}

CleanDisk::CleanDisk(QObject *parent, const QList<CleanTarget> &targets) : BaseSinglePage(toolClass(), parent)
{
    txtTask = new QPlainTextEdit(QString(), wTaskArea);
    txtTask->setObjectName(QStringLiteral("txtTask"));
    txtTask->setReadOnly(true);
    txtTask->verticalScrollBar()->setStyleSheet(StyleSheet::scrollbar());
    hlayTaskArea->addWidget(txtTask);

    chboxAll = new QCheckBox(::tr(QStringLiteral("Select All")));
    chboxAll->setObjectName(QStringLiteral("chboxAll"));
    layArea->addWidget(chboxAll);
    connect(chboxAll, &QCheckBox::toggled, this, &CleanDisk::setUI);
    // `clicked` fires only for the user, not for setCheckState. That lets the code below update
    // this box without ticking or clearing all the others.
    connect(chboxAll, &QCheckBox::clicked, this, &CleanDisk::setChboxAll);
    layArea->addItem(fixedSpacer(20, 20));

    btnsAlgo = new QButtonGroup(this);
    // A button group is exclusive by default, which would allow just one ticked target.
    btnsAlgo->setExclusive(false);
    for (const CleanTarget &t : targets) {
        auto *box = new QCheckBox(::tr(t.label));
        box->setChecked(t.checked);
        // cleanTargets and labels grow together, so one index means the same target in both;
        // takeInput and doTask rely on it.
        cleanTargets.append({box, t.func, t.checked});
        labels << box->text();
        btnsAlgo->addButton(box);
        layArea->addWidget(box);
        layArea->addItem(fixedSpacer(20, 10));
    }
    chboxAll->setCheckState(selectAllState(btnsAlgo->buttons()));

    connect(btnsAlgo, &QButtonGroup::buttonClicked, this, &CleanDisk::btnsClick);
    // The task thread reaches the log only through these, in the order it emits them.
    connect(this, &CleanDisk::sigTaskMsg, txtTask, &QPlainTextEdit::appendPlainText, Qt::QueuedConnection);
    connect(this, &CleanDisk::sigTaskMsgClear, txtTask, &QPlainTextEdit::clear, Qt::QueuedConnection);
    setUI();
}

void CleanDisk::setUI()
{
    BaseSinglePage::setUI();
    chboxAll->setStyleSheet(StyleSheet::checkbox());
    txtTask->setStyleSheet(StyleSheet::editTask());
    for (const CleanTargets &t : std::as_const(cleanTargets))
        t.checkBtn->setStyleSheet(StyleSheet::checkbox());
}

void CleanDisk::takeInput(RunSettings &run)
{
    QVariantList chosen;
    for (qsizetype i = 0; i < cleanTargets.size(); ++i)
        if (cleanTargets.at(i).checkBtn->isChecked())
            chosen << int(i);
    run.option.insert(OPTION_TARGETS, chosen);
}

bool CleanDisk::doTask(RunSettings &run)
{
    emit sigTaskMsgClear();
    QList<CleanTarget> chosen;
    for (const QVariant &v : run.option.value(OPTION_TARGETS).toList()) {
        const int i = v.toInt();
        // An index outside the list is dropped, as at() requires a valid one.
        if (i >= 0 && i < cleanTargets.size())
            chosen.append({labels.at(i), cleanTargets.at(i).func, true});
    }
    // Success only when every target ran and reported success.
    return runCleanTargets(chosen, [this](const QString &line) { emit sigTaskMsg(line); }, run.control);
}

void CleanDisk::btnsClick(QAbstractButton *)
{
    // Recomputed after each click, so that "Select All" follows the single boxes.
    chboxAll->setCheckState(selectAllState(btnsAlgo->buttons()));
    setUI();
}

void CleanDisk::setChboxAll()
{
    applySelectAll(chboxAll, btnsAlgo->buttons());
    setUI();
}

void loadCleanTools(ToolCatalogue &catalogue)
{
    catalogue.add(&CleanDisk::toolClass());
}
