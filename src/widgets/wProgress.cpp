/*
 * Shows the label and percentage of each updateValue call, then resets the bar and closes itself
 * once 100 is reached.
 */
#include "widgets/wProgress.h"

#include <QKeyEvent>
#include <cmath>

#include "widgets/style.h"
#include "core/text.h"

WProgress::WProgress(QWidget *parent) : QDialog(parent)
{
    setupUi(this);
    resize(600, 90);
    setWindowTitle(::tr("Add file(s)"));
    setUI();
}

void WProgress::setUI()
{
    setStyleSheet(fillGaps(StyleSheet::widget(), {"#wProgress"}));
    progressBar->setStyleSheet(StyleSheet::progressbar());
}

void WProgress::updateValue(const QString &data, double progress)
{
    if (std::isfinite(progress) && progress >= progressBar->minimum() && progress <= progressBar->maximum())
        progressBar->setValue(static_cast<int>(progress));
    setWindowTitle(data);
    // A value above the bar's maximum skips the update above but still closes the dialog.
    if (progress >= 100) {
        progressBar->setValue(0);
        close();
    }
}

void WProgress::keyPressEvent(QKeyEvent *event)
{
    // QDialog would reject the dialog on Escape.
    if (event->key() == Qt::Key_Escape)
        return;
    QDialog::keyPressEvent(event);
}
