/*
 * Creates the Qt application and a titled empty window, then blocks in the event loop.
 */
#include "products.h"
#include <QApplication>
#include <QMainWindow>

int start(const QString &className)
{
    int argc = 1;
    char name[] = "ostrel";
    char *argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QMainWindow w;
    w.setWindowTitle(className);
    w.resize(1234, 789);
    w.show();
    return app.exec();
}
