/*
 * Defines the disk-cleaning page and registers it with the tool catalogue. The constructor builds
 * one check box per clean target plus a master box, and the two kinds of box keep each other in
 * step through click slots. For a run, takeInput stores the indices of the checked targets in the
 * run options, and doTask turns them back into targets and runs them, sending log lines to the
 * text box through queued signals.
 */
#include "miscTools.h"

// ---- Disk cleaning ----

#include "modules/functions.h"
#include "platform/platform.h"
#include "products.h"
#include "style.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSpacerItem>

namespace {
// Run option: indices of the targets checked at Start.
const QString OPTION_TARGETS = QStringLiteral("targets");
} // namespace

// Built once, on the first call, and returned by reference, so the pointer that loadMiscTools
// hands to the catalogue stays valid.
ToolClass &CleanDisk::toolClass()
{
    static ToolClass c = [] {
        ToolClass c = ToolClass::of<CleanDisk>(QStringLiteral("CleanDisk"));
        c.name = QStringLiteral("Clean Disk");
        c.description = QStringLiteral("Free up disk space by removing temporary files, caches, and unused system data.");
        c.category = ToolClass::editions<QoUltra, QoTool>();
        c.support = WIN || MAC || LINUX;
        return c;
    }();
    return c;
}

// The :: selects the free function; inside the class the member list cleanTargets hides it.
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
    // clicked fires for user clicks but not for setCheckState, so the state updates made in code
    // do not run setChboxAll.
    connect(chboxAll, &QCheckBox::clicked, this, &CleanDisk::setChboxAll);
    layArea->addItem(new QSpacerItem(20, 20, QSizePolicy::Fixed, QSizePolicy::Fixed));

    int checked = 0;
    for (const CleanTarget &t : targets) {
        cleanTargets.append({new QCheckBox(::tr(t.label)), t.func, t.checked});
        // labels runs parallel to cleanTargets, entry i for entry i, so doTask can name a target
        // without reading its widget.
        labels << cleanTargets.last().checkBtn->text();
        checked += t.checked;
    }
    // With three targets of which two start checked, the box is partly checked; with no targets 0
    // == 0 leaves it checked.
    if (checked == cleanTargets.size())
        chboxAll->setCheckState(Qt::Checked);
    else if (checked == 0)
        chboxAll->setCheckState(Qt::Unchecked);
    else
        chboxAll->setCheckState(Qt::PartiallyChecked);

    btnsAlgo = new QButtonGroup(this);
    // Several targets may be ticked together; an exclusive group would allow one.
    btnsAlgo->setExclusive(false);
    for (const CleanTargets &t : std::as_const(cleanTargets)) {
        if (t.checked)
            t.checkBtn->setChecked(true);
        btnsAlgo->addButton(t.checkBtn);
        layArea->addWidget(t.checkBtn);
        layArea->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    }

    connect(btnsAlgo, &QButtonGroup::buttonClicked, this, &CleanDisk::btnsClick);
    // The task thread reaches the log only through these, in the order it emits them.
    connect(this, &CleanDisk::sigTaskMsg, txtTask, &QPlainTextEdit::appendPlainText, Qt::QueuedConnection);
    connect(this, &CleanDisk::sigTaskMsgClear, txtTask, &QPlainTextEdit::clear, Qt::QueuedConnection);
    // Has to come after the widgets are created, since setUI dereferences the log, the master box
    // and each target box.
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
    // Boxes 0 and 2 checked give the list 0, 2; with none checked an empty list is stored.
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
        // Guards both list lookups below, as the index comes out of a stored option.
        if (i >= 0 && i < cleanTargets.size())
            chosen.append({labels.at(i), cleanTargets.at(i).func, true});
    }
    // Success only when every target ran and reported success.
    return runCleanTargets(chosen, [this](const QString &line) { emit sigTaskMsg(line); });
}

void CleanDisk::btnsClick(QAbstractButton *)
{
    int checked = 0;
    for (const CleanTargets &t : std::as_const(cleanTargets))
        checked += t.checkBtn->isChecked();
    if (checked == cleanTargets.size())
        chboxAll->setCheckState(Qt::Checked);
    else if (checked > 0)
        chboxAll->setCheckState(Qt::PartiallyChecked);
    else
        chboxAll->setCheckState(Qt::Unchecked);
    setUI();
}

void CleanDisk::setChboxAll()
{
    // Clicking an unchecked tristate box lands on partly checked, so it is raised to checked and
    // the targets follow.
    if (chboxAll->checkState() == Qt::PartiallyChecked)
        chboxAll->setCheckState(Qt::Checked);
    const Qt::CheckState state = chboxAll->checkState();
    for (const CleanTargets &t : std::as_const(cleanTargets)) {
        // setChecked does not make the group emit buttonClicked, so btnsClick is not entered from
        // this loop.
        if (state == Qt::Checked)
            t.checkBtn->setChecked(true);
        else if (state == Qt::Unchecked)
            t.checkBtn->setChecked(false);
    }
    setUI();
}

// ---- File utilities ----

void loadMiscTools(ToolCatalogue &catalogue)
{
    // Disk cleaning
    catalogue.add(&CleanDisk::toolClass());
    // File utilities
    (void)catalogue;
}
