#pragma once
// File-utility tool pages: encryption, decryption, merge, split, checksums, context-menu switch.
#include "tools/files/digests.h"
#include "tools/files/enca.h"
#include "tools/files/splitmerge.h"
#include "tools/files/winmenu.h"
#include "widgets/tools.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStringList>

class QAbstractButton;
class WSwitchWinMenu;

// Adds the family's tool classes to the catalogue in definition order.
void loadFileTools(ToolCatalogue &catalogue);

// A list of any files: rows show the stem and the size; the stem is searched.
class BaseFileList : public BaseViewList
{
    Q_OBJECT
public:
    using BaseViewList::BaseViewList;
    MetaMap getMeta(const RecordPtr &item) override;
    QStringList getDisplay(const RecordPtr &item) override;
    QStringList searchList(const RecordPtr &item) override;
};

// Password, confirmation, show-password switch and warning line of the encryption and
// decryption pages; the password is taken at Start into the run's options, never logged.
class BasePasswordPage : public BaseFileList
{
    Q_OBJECT
public:
    BasePasswordPage(ToolClass &cls, QObject *parent);
    void setUI() override;
    bool condition() override;
    void showHidePwd();

    QLabel *labPwd = nullptr;
    QLineEdit *txtPwd = nullptr;
    QLabel *labConfirmPwd = nullptr;
    QLineEdit *txtConfirmPwd = nullptr;
    QCheckBox *chboxPwd = nullptr;
    QLabel *labWarning = nullptr;

    // Option key of the run's password.
    static inline const QString PASSWORD = QStringLiteral("password");

protected:
    void takeInput(RunSettings &run) override;
    // Runs the page's engine for one record into a unique output name.
    bool runEngine(const RecordPtr &item, const RunSettings &run, const QString &outName,
                   const QString &infoPhrase, const QString &errorPhrase,
                   bool (*engine)(const QString &, const QString &, const QString &,
                                  const misc::ProgressCallback &, const TaskControl &,
                                  QString *));
};

class DecryptFile : public BasePasswordPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit DecryptFile(QObject *parent = nullptr);
    bool doTask(const RecordPtr &item, const RunSettings &run) override;
};

class EncryptFile : public BasePasswordPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit EncryptFile(QObject *parent = nullptr);
    bool doTask(const RecordPtr &item, const RunSettings &run) override;
};

// Rows show the whole file name, which is also what the search matches.
class MergeFile : public BaseFileList
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit MergeFile(QObject *parent = nullptr);
    QStringList getDisplay(const RecordPtr &item) override;
    QStringList searchList(const RecordPtr &item) override;
    bool doTask(RunSettings &run) override;

    // Paths in join order: stable, by the lower-cased last suffix of the file name.
    static QStringList mergeOrder(const QStringList &paths);
};

class SplitFile : public BaseFileList
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit SplitFile(QObject *parent = nullptr);
    void setUI() override;
    bool doTask(const RecordPtr &item, const RunSettings &run) override;

    // Part size in bytes for a file of fileSize bytes; throws misc::ValueError when the text
    // does not serve ("size": megabytes as a decimal number; "parts": a whole number of parts).
    static qint64 partSize(const QString &mode, const QString &text, qint64 fileSize);

    QRadioButton *radioSize = nullptr;
    QLineEdit *txtSize = nullptr;
    QRadioButton *radioNum = nullptr;
    QLineEdit *txtNum = nullptr;
    QList<std::pair<QRadioButton *, QLineEdit *>> uiCtls;

protected:
    void takeInput(RunSettings &run) override;
};

// Rows add a third text, the first digest line of the last run.
class FileChecksum : public BaseFileList
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit FileChecksum(QObject *parent = nullptr);
    void setUI() override;
    QStringList getDisplay(const RecordPtr &item) override;
    // Rebuilds display: stem, size, the record's fileHash line.
    void setDisplay(const RecordPtr &item);
    bool doTask(const RecordPtr &item, const RunSettings &run) override;
    void btnsClick(QAbstractButton *button);
    void setChboxAll();

    QCheckBox *chboxAll = nullptr;
    // Display name -> hash name, in report order.
    OrderedMap<QString> hashAlgo;
    QButtonGroup *btnsAlgo = nullptr;

signals:
    // A record's digests are known (worker thread); its row is rebuilt on the main thread.
    void signalFileHash(const RecordPtr &item);

protected:
    void takeInput(RunSettings &run) override;
};

class Win11Menu : public BaseSinglePage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit Win11Menu(QObject *parent = nullptr);
    void setUI() override;
    bool doTask(RunSettings &run) override;

    QRadioButton *radioClassic = nullptr;
    QRadioButton *radioModern = nullptr;
    WSwitchWinMenu *wSwitchWinMenu = nullptr;
    // The switch the task calls (tests put a fake registry and shell behind it).
    std::function<bool(const QString &style)> toggle;

protected:
    void takeInput(RunSettings &run) override;
};
