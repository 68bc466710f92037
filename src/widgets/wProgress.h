#pragma once
// Modal progress of an add batch; closes itself when the batch is complete.
#include <QDialog>

#include "ui_wProgress.h"

class WProgress : public QDialog, public Ui_wProgress
{
    Q_OBJECT
public:
    explicit WProgress(QWidget *parent = nullptr);

    void setUI();
    // One report of the add thread: the file just added and the batch's percentage.
    void updateValue(const QString &data, double progress);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};
