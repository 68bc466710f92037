/*
 * Builds an editable column of From and To time rows inside a layout lent by the caller, and turns
 * the rows into start and length texts. Each row is filed under its remove button, so a click
 * reported by the button group leads back to the row's layout and time edits. Adding a row ends in
 * a restyle of the whole editor, which is also how the enabled and read-only states reach the
 * widgets. Reading the ranges changes nothing. The function at the end is independent of the
 * editor and builds the two radio choices of a split page.
 */
#include "widgets/timeRange.h"

#include "core/text.h"
#include "widgets/functionsUi.h"
#include "widgets/style.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QRadioButton>
#include <QSpacerItem>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton *newIconButton(const QString &tooltip)
{
    // Created without a parent: the button gets one from Qt once its layout belongs to a widget.
    auto *button = new QToolButton();
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(18, 18));
    button->setToolTip(tooltip);
    return button;
}

QSpacerItem *pushSpacer()
{
    return new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Fixed);
}

qint64 secondsOf(const QTimeEdit *edit)
{
    const Hms t = timeEdit2hms(edit);
    return hms2second(t.hour, t.minute, t.second);
}

} // namespace

TimeRange::TimeRange(QVBoxLayout *layMain) : QObject(nullptr), layMain(layMain)
{
    // One connection serves all rows, present and future, because the group passes on which button
    // was clicked. The add button stays out of the group, so its click never reaches delItem().
    btnsRange = new QButtonGroup(this);
    connect(btnsRange, &QButtonGroup::buttonClicked, this, &TimeRange::delItem);

    btnAdd = newIconButton(::tr(QStringLiteral("Add new time range")));
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    auto *layAdd = new QHBoxLayout();
    layAdd->addItem(pushSpacer());
    layAdd->addWidget(btnAdd);
    connect(btnAdd, &QToolButton::clicked, this, &TimeRange::addRange);
    layMain->addLayout(layAdd);

    // Needs btnAdd and btnsRange to exist: the new button joins the group, and the restyle at the
    // end of addRange() touches the add button.
    addRange();
    setUI();
}

void TimeRange::setUI()
{
    setEnable(true);
}

void TimeRange::addRange()
{
    auto *layRange = new QHBoxLayout();
    layRange->setContentsMargins(0, 0, 0, 0);
    layRange->setSpacing(6);
    auto *labelFrom = new QLabel(::tr(QStringLiteral("From")));
    QTimeEdit *timeFrom = newTimeEdit();
    auto *labelTo = new QLabel(::tr(QStringLiteral("To")));
    QTimeEdit *timeTo = newTimeEdit();
    layRange->addWidget(labelFrom);
    layRange->addWidget(timeFrom);
    layRange->addWidget(labelTo);
    layRange->addWidget(timeTo);

    QToolButton *btnDel = newIconButton(::tr(QStringLiteral("Remove this range")));
    btnDel->setStyleSheet(StyleSheet::toolbutton());
    layRange->addItem(pushSpacer());
    layRange->addWidget(btnDel);

    timeFrom->setStyleSheet(StyleSheet::timeEdit());
    timeTo->setStyleSheet(StyleSheet::timeEdit());
    labelFrom->setStyleSheet(StyleSheet::label());
    labelTo->setStyleSheet(StyleSheet::label());

    // The row must be listed before setUI() runs, because the restyle walks this list and it is
    // what gives the remove button its icon.
    ranges.append({btnDel, Row{layRange, timeFrom, timeTo}});
    btnsRange->addButton(btnDel);
    layMain->addLayout(layRange);
    setUI();
}

void TimeRange::delItem(QAbstractButton *button)
{
    for (qsizetype i = 0; i < ranges.size(); ++i) {
        if (ranges[i].first != button)
            continue;
        // The layout pointer is copied out first, since removeAt() destroys the entry that holds
        // it.
        QHBoxLayout *layRange = ranges[i].second.layRange;
        ranges.removeAt(i);
        btnsRange->removeButton(button);
        // The emptied row layout stays in layMain and takes no room.
        clearLayout(layRange);
        return;
    }
}

void TimeRange::setEnable(bool enable)
{
    btnAdd->setEnabled(enable);
    btnAdd->setIcon(QIcon(Icons::append()));
    btnAdd->setStyleSheet(StyleSheet::toolbutton());
    for (const auto &[btnDel, row] : std::as_const(ranges)) {
        // Set here because setlayoutStyle() changes looks and read-only state but not whether a
        // button is enabled.
        btnDel->setEnabled(enable);
        setlayoutStyle(row.layRange, enable);
        styleTimeEdit(row.timeFrom, enable);
        styleTimeEdit(row.timeTo, enable);
    }
}

void TimeRange::setlayoutStyle(QLayout *layout, bool enable)
{
    if (!layout)
        return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *w = item->widget()) {
            // The exact class: a subclass of these is left alone.
            const QByteArray cls = w->metaObject()->className();
            if (cls == "QLabel") {
                w->setStyleSheet(StyleSheet::labelBlock());
            } else if (cls == "QToolButton") {
                // A plain tool button found here gets the delete icon, so only pass layouts whose
                // tool buttons remove something.
                w->setStyleSheet(StyleSheet::toolbutton());
                static_cast<QToolButton *>(w)->setIcon(QIcon(Icons::delete_()));
            } else if (cls == "QTimeEdit") {
                styleTimeEdit(static_cast<QTimeEdit *>(w), enable);
            }
        } else if (QLayout *inner = item->layout()) {
            setlayoutStyle(inner, enable);
        }
    }
}

QList<TimeRange::Piece> TimeRange::getRanges() const
{
    QList<Piece> pieces;
    for (const auto &[btnDel, row] : ranges) {
        // From 00:00:10 and To 00:01:00 give ("10", "50"); with the two swapped the piece is
        // ("60", "-50"), so the caller has to judge the length.
        const qint64 from = secondsOf(row.timeFrom);
        const qint64 to = secondsOf(row.timeTo);
        pieces.append({QString::number(from), QString::number(to - from)});
    }
    return pieces;
}

std::tuple<QRadioButton *, QTimeEdit *, QRadioButton *, QLineEdit *> addSplitRows(QVBoxLayout *layArea)
{
    auto *radioFixed = new QRadioButton(::tr(QStringLiteral("Split by fixed duration")));
    // No button group is made: Qt keeps radio buttons with the same parent exclusive, so checking
    // the second one unchecks this one.
    radioFixed->setChecked(true);
    layArea->addWidget(radioFixed);
    QTimeEdit *timeFixed = newTimeEdit(QTime(0, 1, 0));
    layArea->addWidget(timeFixed);
    layArea->addItem(fixedSpacer(10, 10));

    auto *radioEqual = new QRadioButton(::tr(QStringLiteral("Split into equal parts")));
    layArea->addWidget(radioEqual);
    auto *txtEqual = new QLineEdit(QStringLiteral("3"));
    txtEqual->setValidator(plainIntValidator(1, 99999, txtEqual));
    txtEqual->setFixedSize(90, 25);
    layArea->addWidget(txtEqual);
    layArea->addItem(fixedSpacer(20, 10));
    return {radioFixed, timeFixed, radioEqual, txtEqual};
}
