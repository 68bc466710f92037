#pragma once
// Tool page widgets: page stack with file drop, start and empty pages, search field,
// metadata panel and the context-menu style pictures.
#include <QLineEdit>
#include <QStackedWidget>
#include <QStringList>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "core/record.h"
#include "ui_pageEmpty.h"
#include "ui_pageStart.h"
#include "ui_wMeta.h"
#include "ui_wSwitchWinMenu.h"

class QFormLayout;
class QHBoxLayout;
class QLabel;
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

// Metadata panel: a record's cover and one row per shown tag of its editMeta; the
// writable rows collect the pending edits in `writes`.
class WMeta : public QWidget, public Ui_wMeta
{
    Q_OBJECT
public:
    using MetaValue = ::MetaValue;
    // Tag name to new text in row order, and "cover" to a newly chosen picture.
    using Writes = OrderedMap<QString>;
    // Picks files: (start folder, extensions, dialog parent) -> chosen paths.
    using FileChooser = std::function<QStringList(const QString &, const QStringList &, QWidget *)>;

    struct MetaRow
    {
        QLabel *label;
        QLineEdit *edit;
        QString tag;
    };
    struct StyleRow
    {
        QLabel *label;
        QLineEdit *edit;
        bool writable;
    };

    explicit WMeta(QWidget *parent = nullptr, bool editCover = true);

    void setUI();
    // Removes the rows and lets go of the shown record; the record itself is untouched.
    void clearUI();
    // True for an entry whose value is text; false for a missing entry.
    static bool isValid(const MetaValue *entry);
    void setCover();
    // Shows `item` (the same object, not a copy); drops the pending edits. Null is ignored.
    void setItem(const RecordPtr &item);
    // Folds `writes` into the shown record.
    void updateMeta();
    // Folds `written` into the editMeta of `item`: existing tags take the new texts,
    // keeping writable and visible; other keys ("cover") are ignored.
    static void updateMeta(const RecordPtr &item, const Writes &written);
    // The same from a task thread: done on the thread of `context` (the page), posted ahead of
    // the task's finish signal, so the record holds the written texts when the end is shown.
    static void updateMetaLater(QObject *context, const RecordPtr &item, const Writes &written);
    // Copy of the pending edits, taken when a run starts; the run writes this copy.
    Writes snapshot() const { return writes; }
    // Replaces the cover chooser (the open-files dialog by default).
    void setFileChooser(FileChooser chooser) { fileChooser = std::move(chooser); }

    QWidget *dlgParent;
    RecordPtr item;
    QList<MetaRow> wItems;
    Writes writes;
    QList<StyleRow> wStyles;
    QString prePath;
    QFormLayout *layMeta;
    QWidget *areaMetaWidget;

    static QString labelText(const QString &tag);

public slots:
    void metaChanged(const QString &txt);
    void changeCover();

private:
    void removeRows();
    FileChooser fileChooser;
};

// Pictures of the classic and the modern context menu, side by side.
class WSwitchWinMenu : public QWidget, public Ui_wSwitchWinMenu
{
    Q_OBJECT
public:
    explicit WSwitchWinMenu(QWidget *parent = nullptr);
    void setUI();
};
