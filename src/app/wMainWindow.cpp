/*
 * Builds the main window by creating its form's widgets on it.
 */
#include "app/wMainWindow.h"

WMainWindow::WMainWindow(QWidget *parent) : QMainWindow(parent)
{
    setupUi(this);
}
