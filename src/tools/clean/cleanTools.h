#pragma once
// The disk-cleaning tool page.
#include "tools/clean/cleaners.h"
#include "widgets/tools.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QStringList>

class QAbstractButton;
class QPlainTextEdit;

// Adds the family's tool classes to the catalogue in definition order.
void loadCleanTools(ToolCatalogue &catalogue);

// Frees disk space: runs the checked cleaners (trash, temporary files, browser data) one after
// another on the task thread and logs one line per cleaner.
class CleanDisk : public BaseSinglePage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();

    explicit CleanDisk(QObject *parent = nullptr);
    // A page over the given targets instead of the running platform's.
    CleanDisk(QObject *parent, const QList<CleanTarget> &targets);

    void setUI() override;
    bool doTask(RunSettings &run) override;

    struct CleanTargets
    {
        QCheckBox *checkBtn = nullptr;
        std::function<CleanResult()> func;
        bool checked = false;
    };
    QList<CleanTargets> cleanTargets;
    QPlainTextEdit *txtTask = nullptr;
    QCheckBox *chboxAll = nullptr;
    QButtonGroup *btnsAlgo = nullptr;

signals:
    void sigTaskMsg(const QString &msg);
    void sigTaskMsgClear();

public slots:
    void btnsClick(QAbstractButton *button);
    void setChboxAll();

protected:
    // Takes the checked targets, in order, for the run.
    void takeInput(RunSettings &run) override;

private:
    QStringList labels; // the boxes' texts, read by the task thread
};
