/*
 * Inline helpers that hand texts back untranslated, give the home folder as start path and wrap
 * Qt's multi-file dialog.
 */
#pragma once
// Temporary stand-ins for common helpers not yet on this branch.
#include <QDir>
#include <QFileDialog>
#include <QString>
#include <QStringList>

inline QString tr(const QString &msg) { return msg; }
inline QString USERPATH() { return QDir::homePath(); }
inline const QStringList IMG_COMMON_EXTS = {".jpg", ".jpeg", ".png", ".webp"};
inline QStringList selDlgFiles(const QString &path, const QStringList &exts, QWidget *parent)
{
    QStringList parts;
    // {".jpg", ".png"} ends up as the filter "All files(*.jpg *.png)"; cancelling the dialog
    // returns an empty list.
    for (const QString &e : exts)
        parts << "*" + e;
    return QFileDialog::getOpenFileNames(parent, ::tr("Select file(s)"), path,
                                         "All files(" + parts.join(' ') + ")");
}
inline void openPaths(const QStringList &) {}
