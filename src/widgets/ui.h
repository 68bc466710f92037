#pragma once
// Tool page widgets: page stack with file drop, start and empty pages, search field,
// metadata panel and the context-menu style pictures.
#include <QLineEdit>
#include <QStackedWidget>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include "ui_pageEmpty.h"
#include "ui_pageStart.h"
#include "ui_wSwitchWinMenu.h"

class QHBoxLayout;
class QMimeData;

// Page area of a tool page; takes local files dropped from other applications.
class StackTool : public QStackedWidget
{
    Q_OBJECT
    Q_PROPERTY(QStringList inExts READ inExts WRITE setInExts)
public:
    explicit StackTool(QWidget *parent = nullptr);

    // Accepted extensions, lower case with the dot (".jpg"); empty accepts every file.
    QStringList inExts() const { return _inExts; }
    void setInExts(const QStringList &value) { _inExts = value; }

    // Absolute, normalised paths of the existing regular files (links followed) among the
    // local URLs of `mimeData` whose lower-cased extension is accepted, in URL order.
    QStringList drag_files(const QMimeData *mimeData) const;

    // Extension of a file name by the last-dot rule: "" for "README" and ".profile",
    // "." for "name.", ".JPG" for "photo.JPG".
    static QString fileExtension(const QString &path);

signals:
    void signalDrop(const QStringList &files);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    QStringList _inExts;
};

class PageStart : public QWidget, public Ui_pageStart
{
    Q_OBJECT
public:
    explicit PageStart(QWidget *parent = nullptr);
    void setUI();
};

class PageEmpty : public QWidget, public Ui_pageEmpty
{
    Q_OBJECT
public:
    explicit PageEmpty(QWidget *parent = nullptr);
    void setUI();
};

// Search field with a search icon, a clear button and an inactive hint.
class TxtSearch : public QLineEdit
{
    Q_OBJECT
public:
    class SearchButton : public QToolButton
    {
    public:
        explicit SearchButton(QWidget *parent = nullptr);
        void setUI();
    };

    explicit TxtSearch(QWidget *parent = nullptr);

    void initUI(const QString &inactive_text = QString());
    void setUI();

    QString inactive_text;
    SearchButton *btnSearch = nullptr;
    SearchButton *btnClear = nullptr;
    int padding = 10;
    int size_search = 0;
    int size_clear = 0;
    QHBoxLayout *layoutSearch = nullptr;

public slots:
    void slotClear(const QString &search);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Pictures of the classic and the modern context menu, side by side.
class WSwitchWinMenu : public QWidget, public Ui_wSwitchWinMenu
{
    Q_OBJECT
public:
    explicit WSwitchWinMenu(QWidget *parent = nullptr);
    void setUI();
};
