#pragma once
// PDF tool pages: merge, to pictures, split, metadata.
#include "tools/pdf/wPdfOption.h"
#include "widgets/tools.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>

#include <functional>

class WMeta;

// Adds the module's tool classes to the catalogue in definition order (the cards follow
// ORDEREDTOOLS).
void loadPdfTools(ToolCatalogue &catalogue);

// Joins the listed documents, each with its chosen pages, into one dated file.
class PDFMerge : public BaseViewList
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit PDFMerge(QObject *parent = nullptr);

    MetaMap getMeta(const RecordPtr &item) override;
    QStringList getDisplay(const RecordPtr &item) override;
    // Row texts: title, page count, page option.
    void setDisplay(const RecordPtr &item);
    void startConfig(int row) override;
    void setPdfOption(int row, const PdfOptionData &option, bool applyAll);
    bool doTask(RunSettings &run) override;

    // The page option of a record (all pages when it has none).
    static PdfOptionData optionOf(const RecordPtr &item);

    bool applyAll = false;
    // Runs an opened page-option dialog (modal by default; tests drive it instead).
    std::function<void(WPdfOption *)> runDialog;

protected:
    void takeInput(RunSettings &run) override;
};

// A one-document PDF page whose task area shows the document in a metadata panel.
class PdfPanelPage : public MetaPanelPage
{
    Q_OBJECT
public:
    PdfPanelPage(ToolClass &cls, QObject *parent, bool editCover = true);

    void clearUI() override;

protected:
    // The document information with the cover, shown as read-only rows.
    static MetaMap informationRows(const RecordPtr &item);
};

// Renders all pages or a page range of one document to JPEG or PNG pictures in a new folder.
class PDFToImage : public PdfPanelPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit PDFToImage(QObject *parent = nullptr);

    void setUI() override;
    void clearUI() override;
    MetaMap getMeta(const RecordPtr &item) override;
    void setItem() override;
    bool condition() override;
    bool doTask(RunSettings &run) override;

    QRadioButton *radioAll = nullptr;
    QRadioButton *radioPage = nullptr;
    QHBoxLayout *layRange = nullptr;
    QLabel *labFrom = nullptr;
    QLineEdit *txtFrom = nullptr;
    QLabel *labTo = nullptr;
    QLineEdit *txtTo = nullptr;
    QLabel *labResolution = nullptr;
    QLineEdit *txtResolution = nullptr;
    QLabel *labFormat = nullptr;
    QComboBox *cboxFormat = nullptr;
};

// Splits one document in one of six ways into a new folder named after it.
class PDFSplit : public PdfPanelPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit PDFSplit(QObject *parent = nullptr);

    void setUI() override;
    MetaMap getMeta(const RecordPtr &item) override;
    bool doTask(RunSettings &run) override;

    // Pages per file of an equal split of `pages` pages into `files` files (rounded up);
    // nothing when either is not a whole number above 0.
    static std::optional<qint64> pagesPerFile(const QString &pages, const QString &files);

    QRadioButton *radioEachPage = nullptr;
    QLineEdit *txtEachPage = nullptr;
    QRadioButton *radioRange = nullptr;
    QLineEdit *txtRange = nullptr;
    QRadioButton *radioOdd = nullptr;
    QRadioButton *radioEven = nullptr;
    QRadioButton *radioToc = nullptr;
    QRadioButton *radioEqual = nullptr;
    QLineEdit *txtEqual = nullptr;
    QList<std::pair<QRadioButton *, QLineEdit *>> uiData;

protected:
    void takeInput(RunSettings &run) override;
};

// Shows one document's metadata tags and writes the edited ones back into it, in place.
class PDFMeta : public PdfPanelPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit PDFMeta(QObject *parent = nullptr);

    MetaMap getMeta(const RecordPtr &item) override;
    // True when a row holds an edit, or when the document needs its password (the task then
    // fails, saying so).
    bool condition() override;
    bool doTask(RunSettings &run) override;
};
