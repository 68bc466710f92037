/*
 * Turns a page choice into the range text and label that stand for it, and lets the user make that
 * choice in a dialog. getOptionData builds the stored option from a kind and the typed text; the
 * constructor goes the other way and fills the radio buttons and fields from a stored option.
 * setUI makes a text field editable only while its radio button is checked. setPdfOption validates
 * the typed text, builds the new option through getOptionData and emits it with the row and the
 * apply-to-all state.
 */
#include "tools/pdf/wPdfOption.h"

#include "core/text.h"
#include "widgets/functionsUi.h"
#include "widgets/style.h"

#include <QStringList>

PdfOptionData getOptionData(PDFOption tp, const QString &value)
{
    // The strict range form allows no blanks, so "1, 3-5" is stored and shown as "1,3-5".
    const QString list = QString(value).remove(QLatin1Char(' '));
    switch (tp) {
    case PDFOption::SPECIFIC:
        return {tp, list, ::tr(QStringLiteral("Specific pages")) + QStringLiteral(": ") + list};
    case PDFOption::EXCLUDE: {
        QString range = QStringLiteral("1-z,");
        // Every piece needs its own "x": "1,3-5" grows to "1-z,x1,x3-5,", the exclusion form that
        // qpdfRangeFor resolves into the pages left over.
        for (const QString &piece : list.split(QLatin1Char(',')))
            range += QLatin1Char('x') + piece + QLatin1Char(',');
        // split returns at least one piece even for an empty list, so there is a trailing comma to
        // drop here.
        range.chop(1);
        return {tp, range, ::tr(QStringLiteral("Exclude pages")) + QStringLiteral(": ") + list};
    }
    case PDFOption::REVERSE:
        return {tp, QStringLiteral("z-1"), ::tr(QStringLiteral("Reverse pages"))};
    case PDFOption::ODD:
        return {tp, QStringLiteral("1-z:odd"), ::tr(QStringLiteral("Odd pages"))};
    case PDFOption::EVEN:
        return {tp, QStringLiteral("1-z:even"), ::tr(QStringLiteral("Even pages"))};
    case PDFOption::ALL:
        break;
    }
    // Only ALL gets here; qpdfRangeFor reads an empty value as every page.
    return {tp, list, ::tr(QStringLiteral("All pages"))};
}

WPdfOption::WPdfOption(QWidget *parent, const PdfOptionData &option, bool applyAll, const QString &pageNum, int row)
    : QDialog(parent), pageNum(pageNum), row(row)
{
    setupUi(this);
    resize(430, 350);
    placeHolderText = QStringLiteral("1,3-5,10");
    labInfo->setWordWrap(true);
    if (applyAll)
        checkAll->setChecked(true);

    // The stored choice is set before the toggled signals are connected, so setUI does not run on
    // a half-filled dialog.
    switch (option.tp) {
    case PDFOption::SPECIFIC:
        radioSpecific->setChecked(true);
        txtSpecific->setText(option.value);
        break;
    case PDFOption::EXCLUDE: {
        // "1-z,x1,x3-5" shows as "1,3-5".
        QStringList items = option.value.mid(QStringLiteral("1-z,").size()).split(QLatin1Char(','));
        for (QString &item : items)
            if (item.startsWith(QLatin1Char('x')))
                item.remove(0, 1);
        radioExclude->setChecked(true);
        txtExclude->setText(items.join(QLatin1Char(',')));
        break;
    }
    case PDFOption::ODD:
        radioOdd->setChecked(true);
        break;
    case PDFOption::EVEN:
        radioEven->setChecked(true);
        break;
    case PDFOption::REVERSE:
        radioReverse->setChecked(true);
        break;
    case PDFOption::ALL:
        radioAll->setChecked(true);
        break;
    }
    radioAll->setText(::tr(QStringLiteral("All pages")) + QStringLiteral(" (") + pageNum + QStringLiteral(")"));

    for (QRadioButton *radio : {radioAll, radioSpecific, radioExclude, radioOdd, radioEven, radioReverse})
        connect(radio, &QRadioButton::toggled, this, &WPdfOption::setUI);

    const QSize text = FONTMCS(btnOK);
    btnOK->setFixedSize(text.width() + 50, text.height() + 15);
    connect(btnOK, &QPushButton::clicked, this, &WPdfOption::setPdfOption);

    for (QLineEdit *edit : {txtSpecific, txtExclude}) {
        edit->setFixedHeight(25);
        edit->setPlaceholderText(placeHolderText);
    }
    // No signal has reported the initial choice, so the fields get their first state from this
    // call.
    setUI();
}

void WPdfOption::setUI()
{
    setStyleSheet(fillGaps(StyleSheet::widget(), {QStringLiteral("#wPdfOption")}));
    labInfo->setStyleSheet(StyleSheet::labelWarning());
    for (QRadioButton *radio : {radioAll, radioSpecific, radioExclude, radioOdd, radioEven, radioReverse})
        radio->setStyleSheet(StyleSheet::radiobox());
    checkAll->setStyleSheet(StyleSheet::checkbox());
    btnOK->setStyleSheet(StyleSheet::button());
    for (auto [radio, edit] : {std::pair{radioSpecific, txtSpecific}, std::pair{radioExclude, txtExclude}}) {
        const bool on = radio->isChecked();
        // Read-only keeps the text, so a range typed earlier is still there when the user switches
        // back.
        edit->setReadOnly(!on);
        edit->setStyleSheet(on ? StyleSheet::edit() : StyleSheet::editDisable());
    }
}

void WPdfOption::setPdfOption()
{
    PDFOption tp = PDFOption::ALL;
    // Stays null for the kinds that take no typed text, which then skip validation.
    QLineEdit *field = nullptr;
    if (radioSpecific->isChecked()) {
        tp = PDFOption::SPECIFIC;
        field = txtSpecific;
    } else if (radioExclude->isChecked()) {
        tp = PDFOption::EXCLUDE;
        field = txtExclude;
    } else if (radioOdd->isChecked()) {
        tp = PDFOption::ODD;
    } else if (radioEven->isChecked()) {
        tp = PDFOption::EVEN;
    } else if (radioReverse->isChecked()) {
        tp = PDFOption::REVERSE;
    }
    PdfOptionData option;
    if (field) {
        // On a bad range nothing is emitted and the dialog stays open with the text in place for
        // correction.
        if (!isValidPageRange(field->text())) {
            labInfo->setText(::tr(QStringLiteral("Invalid page range. Use a format like")) + QStringLiteral(": ")
                             + placeHolderText);
            return;
        }
        option = getOptionData(tp, field->text());
    } else {
        option = getOptionData(tp);
    }
    emit sigSetPdfOption(row, option, checkAll->isChecked());
    accept();
}
