#pragma once
// Time-range editor of the split pages: an add button and rows of From and To times, each row
// with its remove button, placed into a layout of the owner's option column. The editor owns no
// widget of its own; its widgets become children of the owner's widget.
#include <QList>
#include <QObject>
#include <QString>

#include <tuple>
#include <utility>

class QAbstractButton;
class QButtonGroup;
class QHBoxLayout;
class QLayout;
class QLineEdit;
class QRadioButton;
class QTimeEdit;
class QToolButton;
class QVBoxLayout;

class TimeRange : public QObject
{
    Q_OBJECT
public:
    // A piece: (start, length) in whole seconds as decimal texts; the length may be 0 or negative.
    using Piece = std::pair<QString, QString>;

    // One range row: its layout and its two time edits (the row's remove button is the key).
    struct Row
    {
        QHBoxLayout *layRange = nullptr;
        QTimeEdit *timeFrom = nullptr;
        QTimeEdit *timeTo = nullptr;
    };

    // Appends the add row and a first range row (00:00:00 to 00:00:00) to layMain; usable.
    explicit TimeRange(QVBoxLayout *layMain);

    // Usable and restyled (setEnable(true)).
    void setUI();
    // Appends a range row below the others and makes the editor usable.
    void addRange();
    // Removes the row of that remove button; a button of no row is ignored.
    void delItem(QAbstractButton *button);
    // Add and remove buttons enabled or disabled, time edits editable or read-only, restyled
    // from the current theme.
    void setEnable(bool enable);
    // Styles, icons and the read-only state of the widgets of one layout (nested layouts too),
    // by each widget's exact class; enabled states are left alone. Null does nothing.
    static void setlayoutStyle(QLayout *layout, bool enable);
    // One piece per row, in row order: (From seconds, To seconds - From seconds). Never checked.
    QList<Piece> getRanges() const;

    QVBoxLayout *layMain;
    // The rows in screen order, each under its remove button.
    QList<std::pair<QToolButton *, Row>> ranges;
    QButtonGroup *btnsRange;
    QToolButton *btnAdd;
};

// The split pages' first two choices, appended to layArea: "Split by fixed duration" (checked)
// over a time edit of one minute, then "Split into equal parts" over a count field of 3.
// Answers the fixed radio, its time edit, the equal radio and its count field.
std::tuple<QRadioButton *, QTimeEdit *, QRadioButton *, QLineEdit *> addSplitRows(QVBoxLayout *layArea);
