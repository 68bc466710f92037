#pragma once
// The main window: the form's widgets, styled and driven by the main controller.
#include "ui_wMainWindow.h"

#include <QMainWindow>

class WMainWindow : public QMainWindow, public Ui_wMainWindow
{
    Q_OBJECT
public:
    explicit WMainWindow(QWidget *parent = nullptr);
};
