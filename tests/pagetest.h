#pragma once
// Driving tool pages in tests: classes looked up, records added as the add thread makes them (without its
// progress dialog), Start pressed and waited for, row states read back.
#include <QFileInfo>
#include <QTest>
#include <QVBoxLayout>

#include "widgets/style.h"
#include "widgets/tools.h"
#include "waitfor.h"

namespace pagetest {

// The class named className among those a family's loader adds to a fresh catalogue.
inline ToolClass *classNamed(void (*load)(ToolCatalogue &), const QString &className)
{
    ToolCatalogue catalogue;
    load(catalogue);
    for (ToolClass *c : catalogue.classes())
        if (c->className == className)
            return c;
    return nullptr;
}

// Lists files on a page the way the add thread does, without its progress dialog.
inline void addRecords(BaseView &tool, const QStringList &paths)
{
    for (const QString &path : paths) {
        RecordPtr r = tool.toolClass().newItem();
        r->inPath = path;
        r->size = QFileInfo(path).size();
        r->mergeMeta(tool.getMeta(r));
        r->display = tool.getDisplay(r);
        tool.model()->appendRecord(r);
    }
    tool.hasItem = !tool.items.isEmpty();
    tool.pageTool->stackTool->setCurrentWidget(tool.pageTool->pageTask);
    tool.setUI();
}

// Presses Start and waits for the run to end; false when nothing started.
inline bool runPage(BaseTool &tool)
{
    tool.pageTool->btnStart->click();
    if (!tool.running)
        return false;
    return waitFor([&] { return !tool.running; });
}

// Saves a picture of the page as the main window holds it, under the window's own style sheet.
inline bool screenshot(BaseTool &page, const QString &file, QSize size = {1234, 660})
{
    QWidget window;
    window.setObjectName(QStringLiteral("wMainWindow"));
    window.setStyleSheet(fillGaps(StyleSheet::widget(), {QStringLiteral("#wMainWindow")}));
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(page.pageTool);
    page.setUI();
    window.resize(size);
    window.show();
    const bool exposed = QTest::qWaitForWindowExposed(&window);
    QTest::qWait(200);
    const bool saved = exposed && window.grab().save(file);
    page.pageTool->setParent(nullptr);
    return saved;
}

inline QList<ToolViewStatus> statuses(const BaseView &tool)
{
    QList<ToolViewStatus> out;
    for (const RecordPtr &r : tool.items)
        out << r->status.load();
    return out;
}

} // namespace pagetest
