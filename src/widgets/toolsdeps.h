/*
 * Inline helpers that work from Qt calls and shared filter code and keep no state between calls.
 */
#pragma once
// Temporary stand-ins for the edition, settings and widget helpers not yet on this branch.
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QStandardPaths>
#include <QWidget>
#include <typeindex>

#include "modules/functions.h"

struct StandInEdition {};
inline std::type_index runningEdition() { return std::type_index(typeid(StandInEdition)); }
inline bool hasEdition() { return true; }
inline QString thumbnailFolder()
{
    // Each call creates the folder with its parents, so the path can be written to at once; mkpath
    // also succeeds when it is already there.
    const QString dir = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath("QoTool/thumbnails");
    QDir().mkpath(dir);
    return dir;
}
inline QString outputFolder() { return QDir::home().filePath("Documents/QoTool"); }
inline QSize FONTMCS(QWidget *w)
{
    // Reading the "text" property serves labels and buttons alike; a widget without one measures 0
    // wide and one line high.
    const QFontMetrics fm(w->font());
    return QSize(fm.horizontalAdvance(w->property("text").toString()), fm.height());
}
inline QStringList selDlgFiles(const QString &path, const QStringList &exts, QWidget *parent)
{
    return QFileDialog::getOpenFileNames(parent, ::tr("Select file(s)"), path, genFilter(exts));
}
