/*
 * Switches a stacked widget between a common, an animated, a progress and a result page, and shows
 * or hides the add and clear buttons. Page changes here go through setTaskPage, which also drops
 * the kept paths and zeroes the bar. Callers therefore select the page first and deliver progress
 * or output paths afterwards. A click on the result button hands those paths to pathOpener.
 */
#include "widgets/wStatusArea.h"

#include <QMovie>
#include <cmath>

#include "widgets/style.h"
#include "core/text.h"
#include "core/files.h"

WStatusArea::WStatusArea(QWidget *parent) : QWidget(parent), pathOpener(openPaths)
{
    setupUi(this);
    setMaximumHeight(50);

    btnAdd->setText(::tr("Add"));
    btnAdd->setToolTip(::tr("Add file(s)"));
    btnAdd->setIconSize(QSize(24, 24));
    btnAdd->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    btnClear->setText(::tr("Clear"));
    btnClear->setToolTip(::tr("Clear all"));
    btnClear->setIconSize(QSize(24, 24));
    btnClear->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    // Owned through the parent, since QLabel::setMovie takes no ownership.
    movie = new QMovie(Icons::process(), QByteArray(), this);
    movie->setSpeed(100);
    movie->setScaledSize(QSize(24, 24));
    movie->start();
    labGif->setMovie(movie);

    labTask->setText("Task is running...");

    btnResult->setIconSize(QSize(24, 24));
    btnResult->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(btnResult, &QToolButton::clicked, this, &WStatusArea::slotBtnResult);

    barTask->setValue(0);
    barTask->setTextVisible(false);

    setButtonVisible();
    setTaskPage();
    setUI();
}

void WStatusArea::setUI()
{
    btnAdd->setIcon(QIcon(Icons::add()));
    btnAdd->setStyleSheet(StyleSheet::toolbutton());
    btnClear->setIcon(QIcon(Icons::clean()));
    btnClear->setStyleSheet(StyleSheet::toolbutton());
    labTask->setStyleSheet(StyleSheet::label());
    // curTpStatus is empty until the first result, and an empty optional equals neither value, so
    // the constructor's call leaves btnResult unstyled.
    if (curTpStatus == StatusPage::Success) {
        btnResult->setStyleSheet(StyleSheet::toolbuttonIconLink());
        btnResult->setIcon(QIcon(Icons::taskSuccess()));
    } else if (curTpStatus == StatusPage::Fail) {
        btnResult->setStyleSheet(StyleSheet::toolbuttonIconWarning());
        btnResult->setIcon(QIcon(Icons::fail()));
    }
    barTask->setStyleSheet(StyleSheet::progressbar());
}

void WStatusArea::setButtonVisible(ButtonVisible tp)
{
    const bool shown = tp == ButtonVisible::Show;
    btnAdd->setVisible(shown);
    btnClear->setVisible(shown);
}

void WStatusArea::setTaskPage(StatusPage tp)
{
    outPaths.clear();
    barTask->setValue(0);
    switch (tp) {
    case StatusPage::Common:
        stackStatus->setCurrentWidget(pageCommon);
        break;
    case StatusPage::Animate:
        stackStatus->setCurrentWidget(pageAnimation);
        break;
    case StatusPage::Progress:
        stackStatus->setCurrentWidget(pageProgress);
        break;
    case StatusPage::Success:
    case StatusPage::Fail:
        stackStatus->setCurrentWidget(pageIconText);
        // Set before setUI, which picks the button's style and icon from it.
        curTpStatus = tp;
        setUI();
        btnResult->setText(tp == StatusPage::Success ? ::tr("Task accomplished") : ::tr("Task fail"));
        break;
    }
}

void WStatusArea::slotSetPage(StatusPage page)
{
    setTaskPage(page);
}

void WStatusArea::slotSetProgress(double progress)
{
    // Truncated toward zero; a value the bar's range rejects leaves it unchanged.
    if (!std::isfinite(progress))
        return;
    // Compared as a double, so a huge value is rejected before the int cast could overflow. 99.9
    // becomes 99, and with a minimum of 0, -0.5 becomes 0 and is accepted.
    const double whole = std::trunc(progress);
    if (whole < barTask->minimum() || whole > barTask->maximum())
        return;
    barTask->setValue(static_cast<int>(whole));
}

void WStatusArea::slotSetOutPaths(const QStringList &outPaths)
{
    this->outPaths = outPaths;
    btnResult->setCursor(Qt::PointingHandCursor);
}

void WStatusArea::slotBtnResult()
{
    // Calling an empty std::function throws, so a cleared pathOpener is checked too; with no paths
    // the click does nothing.
    if (!outPaths.isEmpty() && pathOpener)
        pathOpener(outPaths);
}
