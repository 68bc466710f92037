/*
 * Wraps file dialogs, layout clearing and small input widgets for the tool pages. The dialog
 * functions go through two replaceable choosers shared by the whole process and fall back to
 * QFileDialog while these are empty. The select-all pair works in both directions: selectAllState
 * derives the master box from its boxes, and applySelectAll pushes the master box onto them.
 */
#include "widgets/functionsUi.h"
#include "core/files.h"
#include "widgets/style.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QIntValidator>
#include <QLayout>
#include <QLocale>
#include <QLineEdit>
#include <QSpacerItem>
#include <QTimeEdit>
#include <QWidget>

namespace {
// An empty std::function tests false, which is what selects QFileDialog below.
FileChooser fileChooser;
DirChooser dirChooser;
} // namespace

void setFileChooser(FileChooser chooser)
{
    fileChooser = std::move(chooser);
}

void setDirChooser(DirChooser chooser)
{
    dirChooser = std::move(chooser);
}

QStringList selDlgFiles(const QString &path, const QStringList &exts, QWidget *parent)
{
    const QString title = tr(QStringLiteral("Select file(s)"));
    const QString filter = genFilter(exts);
    const QStringList files = fileChooser ? fileChooser(parent, title, path, filter)
                                          : QFileDialog::getOpenFileNames(parent, title, path, filter);
    return files;
}

QString selDlgDir(const QString &path, QWidget *parent)
{
    const QString title = tr(QStringLiteral("Select directory"));
    const QString dir = dirChooser
        ? dirChooser(parent, title, path)
        : QFileDialog::getExistingDirectory(parent, title, path,
                                            QFileDialog::DontResolveSymlinks | QFileDialog::ShowDirsOnly);
    if (dir.isEmpty())
        return {};
    return QDir::toNativeSeparators(QDir::cleanPath(dir));
}

void clearLayout(QLayout *layout)
{
    if (!layout)
        return;
    while (layout->count() > 0) {
        // takeAt passes ownership of the item to this loop, and the remaining items move down, so
        // index 0 is right until the count reaches 0.
        QLayoutItem *item = layout->takeAt(0);
        if (QWidget *w = item->widget()) {
            w->setParent(nullptr);
            // Deferred deletion lets a slot of this very widget trigger the clearing; the object
            // survives until control returns to the event loop.
            w->deleteLater();
        } else if (QLayout *inner = item->layout()) {
            clearLayout(inner);
            inner->setParent(nullptr);
            inner->deleteLater();
            continue; // the nested layout is its own item
        }
        delete item;
    }
}

Hms timeEdit2hms(const QTimeEdit *timeEdit)
{
    const QTime t = timeEdit->time();
    return {t.hour(), t.minute(), t.second()};
}

QTimeEdit *newTimeEdit(const QTime &time)
{
    // Made without a parent, so the caller must place it in a layout or own it.
    auto *edit = new QTimeEdit(time);
    edit->setFixedSize(90, 25);
    edit->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    edit->setLocale(QLocale::c()); // the same digits in every locale
    return edit;
}

void styleTimeEdit(QTimeEdit *edit, bool enable)
{
    if (enable) {
        edit->setStyleSheet(StyleSheet::timeEdit());
        edit->setReadOnly(false);
    } else {
        edit->setReadOnly(true);
        edit->setStyleSheet(StyleSheet::timeEditDisable());
    }
}

void styleLineEdit(QLineEdit *edit, bool enable)
{
    edit->setStyleSheet(enable ? StyleSheet::edit() : StyleSheet::editDisable());
    edit->setReadOnly(!enable);
}

QIntValidator *plainIntValidator(int bottom, int top, QObject *parent)
{
    auto *validator = new QIntValidator(bottom, top, parent);
    QLocale plain = QLocale::c();
    // The C locale would otherwise accept "1,000" as 1000; with this option the comma makes the
    // input invalid.
    plain.setNumberOptions(QLocale::RejectGroupSeparator);
    validator->setLocale(plain);
    return validator;
}

QSpacerItem *fixedSpacer(int w, int h)
{
    return new QSpacerItem(w, h, QSizePolicy::Fixed, QSizePolicy::Fixed);
}

Qt::CheckState selectAllState(const QList<QAbstractButton *> &boxes)
{
    const auto checked = std::count_if(boxes.cbegin(), boxes.cend(),
                                       [](const QAbstractButton *b) { return b->isChecked(); });
    // An empty list compares 0 == 0 and so counts as checked.
    if (checked == boxes.size())
        return Qt::Checked;
    return checked > 0 ? Qt::PartiallyChecked : Qt::Unchecked;
}

void applySelectAll(QCheckBox *all, const QList<QAbstractButton *> &boxes)
{
    // A click moves a tristate box from unchecked to partly checked, so that state is raised to
    // checked before it is passed on.
    if (all->checkState() == Qt::PartiallyChecked)
        all->setCheckState(Qt::Checked);
    const Qt::CheckState state = all->checkState();
    for (QAbstractButton *box : boxes) {
        if (state == Qt::Checked)
            box->setChecked(true);
        else if (state == Qt::Unchecked)
            box->setChecked(false);
    }
}
