#pragma once
// Status strip at the bottom of a tool page: add button, status pages, clear button.
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

#include "ui_wStatusArea.h"

class QMovie;

class WStatusArea : public QWidget, public Ui_wStatusArea
{
    Q_OBJECT
public:
    enum class ButtonVisible { Show = 1, Hide };
    Q_ENUM(ButtonVisible)
    enum class StatusPage { Common = 1, Progress, Animate, Success, Fail };
    Q_ENUM(StatusPage)

    explicit WStatusArea(QWidget *parent = nullptr);

    void setUI();
    void setButtonVisible(ButtonVisible tp = ButtonVisible::Show);
    void setTaskPage(StatusPage tp = StatusPage::Common);

    // Output of the last whole-page task, opened by the result button.
    QStringList outPaths;
    // Outcome the result page showed last (Success or Fail).
    std::optional<StatusPage> curTpStatus;
    QMovie *movie = nullptr;

    // Opens the kept paths on a result click; openPaths unless replaced.
    std::function<void(const QStringList &)> pathOpener;

public slots:
    void slotSetPage(WStatusArea::StatusPage page);
    void slotSetProgress(double progress);
    void slotSetOutPaths(const QStringList &outPaths);
    void slotBtnResult();
};
