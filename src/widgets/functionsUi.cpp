#include "functionsUi.h"

#include <QDir>
#include <QFileDialog>
#include <QLayout>
#include <QTimeEdit>
#include <QWidget>

namespace {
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
        QLayoutItem *item = layout->takeAt(0);
        if (QWidget *w = item->widget()) {
            w->setParent(nullptr);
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
