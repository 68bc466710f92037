#pragma once
// Widget helpers of the common functions: file dialogs, layout clearing, text metrics.
#include "core/text.h"

#include <QFontMetrics>
#include <QSize>
#include <QStringList>
#include <QTime>
#include <functional>

class QAbstractButton;
class QCheckBox;
class QIntValidator;
class QLayout;
class QLineEdit;
class QSpacerItem;
class QTimeEdit;
class QObject;
class QWidget;

// Asks for existing files (title "Select file(s)", filter genFilter(exts)); empty on cancel.
QStringList selDlgFiles(const QString &path, const QStringList &exts, QWidget *parent = nullptr);
// Asks for a folder (folders only, links not resolved); normalised path, "" on cancel.
QString selDlgDir(const QString &path, QWidget *parent = nullptr);

// The dialogs behind selDlgFiles / selDlgDir. Tests install their own so no dialog opens;
// an empty function restores QFileDialog.
using FileChooser = std::function<QStringList(QWidget *parent, const QString &title, const QString &dir,
                                              const QString &filter)>;
using DirChooser = std::function<QString(QWidget *parent, const QString &title, const QString &dir)>;
void setFileChooser(FileChooser chooser);
void setDirChooser(DirChooser chooser);

// Takes every item out of the layout; widgets and nested layouts are detached at once and
// deleted later. The layout itself stays.
void clearLayout(QLayout *layout);

// Width of the widget's current text and the font's line height.
template <typename Widget>
QSize FONTMCS(const Widget *ctl)
{
    const QFontMetrics fm(ctl->font());
    return QSize(fm.horizontalAdvance(ctl->text()), fm.height());
}

// Hour, minute and second of a time edit (milliseconds dropped).
Hms timeEdit2hms(const QTimeEdit *timeEdit);
// A time edit of the option columns: 90 x 25 pixels, "HH:mm:ss" in ASCII digits, showing `time`.
QTimeEdit *newTimeEdit(const QTime &time = QTime(0, 0));
// Editable with the time-edit style, or read-only with the disabled one.
void styleTimeEdit(QTimeEdit *edit, bool enable);
// Editable with the line-edit style, or read-only with the disabled one.
void styleLineEdit(QLineEdit *edit, bool enable);

// An integer validator for bottom..top that takes ASCII digits only, without group separators,
// whatever the user's locale.
QIntValidator *plainIntValidator(int bottom, int top, QObject *parent);

// A spacer of fixed width and height.
QSpacerItem *fixedSpacer(int w, int h);

// State of a "Select All" box over boxes: checked when all are, partly when some are.
Qt::CheckState selectAllState(const QList<QAbstractButton *> &boxes);
// A click on a "Select All" box: a partly checked box becomes checked; every box follows it.
void applySelectAll(QCheckBox *all, const QList<QAbstractButton *> &boxes);
