#pragma once
// Page options of a merged PDF (which pages of one input, in which order) and the dialog that
// chooses them.
#include <QDialog>
#include <QMetaType>
#include <QString>

#include "ui_wPdfOption.h"

// PDF page range options.
enum class PDFOption { ALL = 1, SPECIFIC, EXCLUDE, ODD, EVEN, REVERSE };

// Page option record: the kind, the page range handed to qpdf for the file, and the text shown
// in the file's row.
struct PdfOptionData
{
    PDFOption tp = PDFOption::ALL;
    QString value;
    QString uiText;
    bool operator==(const PdfOptionData &) const = default;
};
Q_DECLARE_METATYPE(PdfOptionData)

// A new record of kind tp from the user's page list (blanks removed; only SPECIFIC, EXCLUDE and
// ALL read it).
PdfOptionData getOptionData(PDFOption tp, const QString &value = QString());

class WPdfOption : public QDialog, public Ui_wPdfOption
{
    Q_OBJECT
public:
    WPdfOption(QWidget *parent, const PdfOptionData &option, bool applyAll = false,
               const QString &pageNum = QStringLiteral("1"), int row = 0);

    void setUI();
    // OK: checks the page list, reports the record and closes; keeps the dialog open with a
    // warning when the list is not valid.
    void setPdfOption();

    QString pageNum;
    int row = 0;
    QString placeHolderText;

signals:
    void sigSetPdfOption(int row, const PdfOptionData &option, bool applyAll);
};
