#pragma once
// The main controller: owns the main window and follows theme changes.
#include <QObject>
#include <QString>

class QMainWindow;

class Main : public QObject
{
    Q_OBJECT
public:
    // Builds the window (1234 x 789, the edition's icon and name) and styles it once.
    // The window is shown by run().
    explicit Main(QObject *parent = nullptr);
    ~Main() override;

    void run();

    QMainWindow *wMainWindow = nullptr;

public slots:
    // Re-applies the current theme to the window.
    void setUI();
    // Appearance listener callback; callable from any thread. Applies the theme on the main
    // thread when the stored choice is "auto".
    void thChangeTheme(const QString &theme);

signals:
    void signSetUI();
};
