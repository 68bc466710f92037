/*
 * Four PDF tools, for merging, splitting, turning pages into pictures and editing metadata, are
 * described to a catalogue here and run on top of the pdfs and media functions, which do the work
 * on the documents. Each tool has one static description, a getMeta that fills a record from its
 * document and a doTask that works from a RunSettings. Merging handles a list of records, each
 * with its own page range, while the other three share a one-document page. The choices made for
 * splitting and for pictures travel as text under string keys in an option map, so a key must be
 * spelled alike where it is stored and where it is read.
 */
#include "tools/pdf/pdfTools.h"

#include "core/log.h"
#include "core/text.h"
#include "platform/platform.h"
#include "tools/media/exiftool.h"
#include "tools/pdf/pdfs.h"
#include "widgets/style.h"
#include "widgets/ui.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QIntValidator>
#include <QListView>
#include <QSpacerItem>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

namespace {

constexpr bool PDF_TOOLS_SUPPORT = WIN || MAC || LINUX;

// Keys of a record's metadata. KEY_PAGES also serves as a run option in PDFSplit::takeInput, and
// PDFSplit::doTask reads it back through the literal "pages", so the two spellings must stay the
// same.
const QString KEY_OPTION = QStringLiteral("option");
const QString KEY_PAGES = QStringLiteral("pages");
const QString KEY_TITLE = QStringLiteral("title");

// The spacer has no owner until it is added to a layout, which then deletes it.
QSpacerItem *fixedSpacer(int w, int h)
{
    return new QSpacerItem(w, h, QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Fills in what the four descriptions have in common. The caller gets a copy and changes it before
// keeping it, so an assignment there replaces the value set here: PDFToImage, for one, has to
// repeat Ultra and Pdf when it adds Image to the categories.
template <class T>
ToolClass pdfToolClass(const QString &className, const QString &name, const QString &description)
{
    ToolClass c = ToolClass::of<T>(className);
    c.name = name;
    c.description = description;
    c.category = {ProductList::Ultra, ProductList::Pdf};
    c.support = PDF_TOOLS_SUPPORT;
    c.inExts = {QStringLiteral(".pdf")};
    return c;
}

// Tags of a document that describe it rather than say something about it: shown, never edited
// (compared folded: lower case, no blanks).
const QStringList PDF_READONLY_TAGS = {QStringLiteral("page count"), QStringLiteral("pdf version")};

// "Page Count" and "pagecount" both fold to "pagecount" and match. The names in the list lose only
// their blanks, not their capitals, so a new entry there must be written in lower case or it will
// never match.
bool isPdfReadOnlyTag(const QString &tag)
{
    // remove() changes the string it is called on, hence the copy of the caller's tag.
    const QString folded = QString(tag).remove(QLatin1Char(' ')).toLower();
    return std::any_of(PDF_READONLY_TAGS.cbegin(), PDF_READONLY_TAGS.cend(),
                       [&folded](const QString &name) { return QString(name).remove(QLatin1Char(' ')) == folded; });
}

} // namespace

// The catalogue is handed the addresses of function-local statics, which stay valid until the
// program ends.
void loadPdfTools(ToolCatalogue &catalogue)
{
    catalogue.add(&PDFMeta::toolClass());
    catalogue.add(&PDFSplit::toolClass());
    catalogue.add(&PDFToImage::toolClass());
    catalogue.add(&PDFMerge::toolClass());
}

// ---------------------------------------------------------------- merge

ToolClass &PDFMerge::toolClass()
{
    // The lambda runs once, on the first call; later calls return the same object, so a change
    // made through the returned reference is seen by every user of the description.
    static ToolClass c = [] {
        ToolClass c = pdfToolClass<PDFMerge>(QStringLiteral("PDFMerge"), QStringLiteral("Merge PDF"),
                                             QStringLiteral("Merge multiple PDF files into one PDF file."));
        c.taskType = BaseTool::TaskType::singleProgress;
        c.initItem = BaseTool::defaultItem(true, true);
        c.hasMovement = true;
        c.hasConfig = true;
        c.hasOutput = false;
        return c;
    }();
    return c;
}

PDFMerge::PDFMerge(QObject *parent) : BaseViewList(toolClass(), parent)
{
    // exec() returns only when the dialog has closed, which lets startConfig keep the dialog on
    // its stack.
    runDialog = [](WPdfOption *dialog) { dialog->exec(); };
    setUI();
}

// Reads the document's information and puts its option back to all pages, so a range chosen
// earlier does not survive a new read. A page count that is not a whole number throws before the
// option is set. A missing count passes here and is refused by setDisplay instead.
MetaMap PDFMerge::getMeta(const RecordPtr &item)
{
    MetaMap info = pdfs::getPDFMeta(item->inPath, item->cover());
    if (info.contains(KEY_PAGES) && !pyInt(info.value(KEY_PAGES).toString()))
        throw std::runtime_error(QStringLiteral("invalid literal for int() with base 10: %1")
                                     .arg(pyRepr(info.value(KEY_PAGES).toString()))
                                     .toStdString());
    item->setMeta(KEY_OPTION, QVariant::fromValue(getOptionData(PDFOption::ALL)));
    return info;
}

QStringList PDFMerge::getDisplay(const RecordPtr &item)
{
    setDisplay(item);
    return item->display;
}

// A record without an option, or with a value of another type under the key, yields a
// default-constructed option, so callers need no check of their own.
PdfOptionData PDFMerge::optionOf(const RecordPtr &item)
{
    const QVariant option = item->meta(KEY_OPTION);
    return option.canConvert<PdfOptionData>() ? option.value<PdfOptionData>() : PdfOptionData{};
}

// Rebuilds the three texts of a row: title, page count such as "12 pages", and the text of the
// chosen range. The file name without its extension stands in for a missing title. It must run
// again whenever the option changes, since the row keeps finished text and not a link to the
// option.
void PDFMerge::setDisplay(const RecordPtr &item)
{
    if (!item->hasMeta(KEY_PAGES))
        throw std::runtime_error("The document holds no page count");
    const QString title = item->hasMeta(KEY_TITLE) ? item->meta(KEY_TITLE).toString() : pathStem(item->inPath);
    const QVariant option = item->meta(KEY_OPTION);
    const QString uiText = option.canConvert<PdfOptionData>() ? option.value<PdfOptionData>().uiText : QString();
    item->display = {title, item->meta(KEY_PAGES).toString() + QStringLiteral(" pages"), uiText};
}

void PDFMerge::startConfig(int row)
{
    const RecordPtr item = items.record(row);
    // A row without a record opens no dialog.
    if (!item)
        return;
    const QString pages = item->hasMeta(KEY_PAGES) ? item->meta(KEY_PAGES).toString() : QStringLiteral("1");
    // The dialog starts from the record's present option and the last "apply to all" choice. The
    // row goes in with them and comes back in the signal, which is how setPdfOption finds the
    // record again.
    WPdfOption dialog(wMainWindow, optionOf(item), applyAll, pages, row);
    connect(&dialog, &WPdfOption::sigSetPdfOption, this, &PDFMerge::setPdfOption);
    runDialog(&dialog);
}

// Stores the chosen range in one record or in all of them, and rebuilds the display text of each
// record it touches. The choice of all is remembered for the next dialog; when it is set, the row
// plays no part.
void PDFMerge::setPdfOption(int row, const PdfOptionData &option, bool all)
{
    applyAll = all;
    auto setItemOption = [this, &option](const RecordPtr &item) {
        item->setMeta(KEY_OPTION, QVariant::fromValue(option));
        setDisplay(item);
    };
    if (applyAll) {
        for (const RecordPtr &item : std::as_const(items))
            setItemOption(item);
    } else if (const RecordPtr item = items.record(row)) {
        setItemOption(item);
    }
    // Sent once after the loop, so applying a range to many records asks for one refresh and not
    // one for each record.
    emit signalUpdateUI();
}

// Copies paths and ranges out of the records into the run, in list order, which is the order
// mergePdf receives them in. From then on doTask needs neither the list nor the records, and later
// changes to them do not alter this run.
void PDFMerge::takeInput(RunSettings &run)
{
    BaseViewList::takeInput(run);
    // Each document with the page range of its option as it stands now.
    QVariantList inDatas;
    for (const RecordPtr &item : std::as_const(items))
        inDatas << QVariant(QStringList{item->inPath, optionOf(item).value});
    run.option.insert(QStringLiteral("inDatas"), inDatas);
}

bool PDFMerge::doTask(RunSettings &run)
{
    pdfs::MergeInputs inDatas;
    for (const QVariant &pair : run.option.value(QStringLiteral("inDatas")).toList()) {
        const QStringList both = pair.toStringList();
        // value() gives an empty string for an index that is not there, so a short pair cannot
        // read past its end.
        inDatas.append({both.value(0), both.value(1)});
    }
    const QString name = QStringLiteral("Merge-") + QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))
        + QStringLiteral(".pdf");
    const QString outPath = run.uniqueFileName(QDir(run.outputPath).filePath(name));
    if (outPath.isEmpty())
        return false;
    QString placed;
    const bool ok = pdfs::mergePdf(inDatas, outPath, run.control, &placed);
    // The result is recorded under the path mergePdf reports through placed, not under the one
    // asked for.
    if (ok)
        run.outPaths = {placed};
    return ok;
}

// ---------------------------------------------------------------- one-document pages

PdfPanelPage::PdfPanelPage(ToolClass &cls, QObject *parent, bool editCover) : MetaPanelPage(cls, parent, editCover)
{
}

// The options must go with the document they were made for. PDFToImage::condition, for one, leaves
// "last" unset when the page count is unknown, and a value kept from the previous document would
// then be used as this one's last page.
void PdfPanelPage::clearUI()
{
    MetaPanelPage::clearUI();
    option.clear();
}

// Serves pages that only show a document's information: each entry becomes a visible row that
// cannot be edited. The same entries are returned plain, so a getMeta can hand them straight on as
// the record's metadata.
MetaMap PdfPanelPage::informationRows(const RecordPtr &item)
{
    const MetaMap info = pdfs::getPDFMeta(item->inPath, item->cover());
    EditMeta rows;
    for (const auto &[key, value] : info)
        rows.insert(key, MetaValue{value, false, true});
    item->setEditMeta(rows);
    return info;
}

// ---------------------------------------------------------------- to pictures

ToolClass &PDFToImage::toolClass()
{
    static ToolClass c = [] {
        ToolClass c = pdfToolClass<PDFToImage>(QStringLiteral("PDFToImage"), QStringLiteral("PDF to Image"),
                                               QStringLiteral("Extract and convert PDF to images."));
        c.category = {ProductList::Ultra, ProductList::Pdf, ProductList::Image};
        c.outExts = {QStringLiteral(".jpeg"), QStringLiteral(".png")};
        c.taskType = BaseTool::TaskType::singleProgress;
        c.initItem = BaseTool::defaultItem(true, false);
        c.initItem->setMeta(QStringLiteral("resolution"), QSize(0, 0));
        return c;
    }();
    return c;
}

// Builds the panel from top to bottom; the order of the layArea calls is the order on screen.
// setUI comes last because it styles every widget made here.
PDFToImage::PDFToImage(QObject *parent) : PdfPanelPage(toolClass(), parent)
{
    radioAll = new QRadioButton(::tr(QStringLiteral("All pages")));
    radioAll->setObjectName(QStringLiteral("radioAll"));
    radioAll->setChecked(true);
    layArea->addWidget(radioAll);
    layArea->addItem(fixedSpacer(10, 10));
    radioPage = new QRadioButton(::tr(QStringLiteral("Page range")));
    radioPage->setObjectName(QStringLiteral("radioPage"));
    layArea->addWidget(radioPage);

    layRange = new QHBoxLayout();
    layRange->setContentsMargins(0, 0, 0, 0);
    layRange->setSpacing(10);
    labFrom = new QLabel(::tr(QStringLiteral("From")));
    txtFrom = new QLineEdit();
    txtFrom->setFixedSize(70, 25);
    labTo = new QLabel(::tr(QStringLiteral("To")));
    txtTo = new QLineEdit();
    txtTo->setFixedSize(70, 25);
    // One validator serves both fields and belongs to the page, so it is deleted with the page and
    // not with either field.
    auto *pageValidator = new QIntValidator(0, 99999, this);
    txtFrom->setValidator(pageValidator);
    txtTo->setValidator(pageValidator);
    layRange->addWidget(labFrom);
    layRange->addWidget(txtFrom);
    layRange->addItem(fixedSpacer(20, 10));
    layRange->addWidget(labTo);
    layRange->addWidget(txtTo);
    // The expanding spacer takes up the spare width and keeps the two fields together on the left.
    layRange->addItem(new QSpacerItem(10, 10, QSizePolicy::Expanding, QSizePolicy::Ignored));
    layArea->addLayout(layRange);
    layArea->addItem(fixedSpacer(20, 10));

    labResolution = new QLabel(::tr(QStringLiteral("Resolution")));
    layArea->addWidget(labResolution);
    // This field has no validator; condition() checks the text before a run.
    txtResolution = new QLineEdit(QStringLiteral("150"));
    txtResolution->setFixedSize(70, 25);
    layArea->addWidget(txtResolution);
    layArea->addItem(fixedSpacer(20, 10));

    labFormat = new QLabel(::tr(QStringLiteral("Output format")));
    layArea->addWidget(labFormat);
    cboxFormat = new QComboBox();
    cboxFormat->setView(new QListView(cboxFormat));
    // Drops the dot, so ".jpeg" is offered as "jpeg". condition() passes this text on as "outExt",
    // therefore without a dot, and the first extension in the list is the one selected at the
    // start.
    for (const QString &ext : toolClass().outExts)
        cboxFormat->addItem(ext.mid(1));
    cboxFormat->setFixedSize(150, 30);
    layArea->addWidget(cboxFormat);
    layArea->addItem(fixedSpacer(10, 10));

    // clicked is sent for the user's clicks and not for setChecked, so code that switches these
    // buttons must call setUI itself to bring the range fields in line.
    connect(radioAll, &QRadioButton::clicked, this, &PDFToImage::setUI);
    connect(radioPage, &QRadioButton::clicked, this, &PDFToImage::setUI);
    setUI();
}

void PDFToImage::setUI()
{
    PdfPanelPage::setUI();
    // cboxFormat is the last widget the constructor makes; once it exists, so do all the others
    // used below. A call that comes earlier stops here.
    if (!cboxFormat)
        return;
    cboxFormat->setStyleSheet(StyleSheet::combobox());
    for (QLabel *label : {labFrom, labTo, labResolution, labFormat})
        label->setStyleSheet(StyleSheet::labelBlock());
    txtResolution->setStyleSheet(StyleSheet::edit());
    radioAll->setStyleSheet(StyleSheet::radiobox());
    radioPage->setStyleSheet(StyleSheet::radiobox());
    const bool enableRange = !radioAll->isChecked() && radioPage->isChecked();
    for (QLineEdit *edit : {txtFrom, txtTo}) {
        // Read-only instead of cleared: the range stays visible while "All pages" is chosen and is
        // still there when the user switches back.
        edit->setReadOnly(!enableRange);
        edit->setStyleSheet(enableRange ? StyleSheet::edit() : StyleSheet::editDisable());
    }
}

void PDFToImage::clearUI()
{
    PdfPanelPage::clearUI();
    for (QLineEdit *edit : {txtFrom, txtTo}) {
        edit->clear();
        edit->clearFocus();
    }
}

MetaMap PDFToImage::getMeta(const RecordPtr &item)
{
    return informationRows(item);
}

// Offers the whole document as the range: a document of 12 pages gives 1 to 12. An unknown count
// gives 1 to 1.
void PDFToImage::setItem()
{
    PdfPanelPage::setItem();
    txtFrom->setText(QStringLiteral("1"));
    txtTo->setText(item->hasMeta(KEY_PAGES) ? item->meta(KEY_PAGES).toString() : QStringLiteral("1"));
}

// Turns the widgets into options and says whether the run may start. The options are filled in
// before the resolution is checked, so some are already set when it returns false.
bool PDFToImage::condition()
{
    option.insert(QStringLiteral("prefix"), QStringLiteral("out"));
    if (radioAll->isChecked()) {
        option.insert(QStringLiteral("first"), QStringLiteral("1"));
        const QString pages = item->meta(KEY_PAGES).toString();
        // With an unknown page count "last" is left out, not stored as an empty text.
        if (!pages.isEmpty())
            option.insert(QStringLiteral("last"), pages);
    } else if (radioPage->isChecked()) {
        option.insert(QStringLiteral("first"), txtFrom->text().trimmed());
        option.insert(QStringLiteral("last"), txtTo->text().trimmed());
    }
    const QString resolution = txtResolution->text().trimmed();
    const std::optional<qint64> dpi = pyInt(resolution);
    // Text that is not a whole number stops the run. Zero or less is accepted but not stored:
    // "150" is passed on, "0" leaves the entry as it was, "abc" returns false.
    if (!dpi)
        return false;
    if (*dpi > 0)
        option.insert(QStringLiteral("resolution"), resolution);
    option.insert(QStringLiteral("outExt"), cboxFormat->currentText().toLower().trimmed());
    option.insert(QStringLiteral("prefix"), QStringLiteral("out"));
    return true;
}

// Writes the pictures into a folder named after the document, made unique within the output path.
// An empty name from uniqueFileName ends the task before anything is converted.
bool PDFToImage::doTask(RunSettings &run)
{
    const RecordPtr record = run.item;
    QDir().mkpath(run.outputPath);
    const QString folder = run.uniqueFileName(QDir(run.outputPath).filePath(pathStem(record->inPath)));
    if (folder.isEmpty())
        return false;
    record->setOutPath(folder);
    // pdf2Image takes its options as text, so every value of the run is flattened to a string,
    // whatever its type.
    OrderedMap<QString> opts;
    for (const auto &[key, value] : run.option)
        opts.insert(key, value.toString());
    const bool ok = placeOutput(record, [&](QString *placed) {
        return pdfs::pdf2Image(record->inPath, folder, opts, run.control, placed);
    });
    // The path is read from the record again after placeOutput, so the run reports what the record
    // holds at that point and not the folder first chosen.
    if (ok)
        run.outPaths = {record->outPath()};
    return ok;
}

// ---------------------------------------------------------------- split

ToolClass &PDFSplit::toolClass()
{
    static ToolClass c = [] {
        ToolClass c = pdfToolClass<PDFSplit>(
            QStringLiteral("PDFSplit"), QStringLiteral("Split PDF"),
            QStringLiteral("Split a PDF into multiple files by pages, ranges, or rules quickly and accurately."));
        c.initItem = BaseTool::defaultItem(true, false);
        return c;
    }();
    return c;
}

// Builds one radio button for each way of splitting, with a field under those that need a value.
// The two lambdas add to layArea as they are called, so their order is the order on screen.
PDFSplit::PDFSplit(QObject *parent) : PdfPanelPage(toolClass(), parent)
{
    auto *validator = new QIntValidator(1, 99999, this);
    auto addRadio = [this](const char *name, const QString &text) {
        auto *radio = new QRadioButton(::tr(text));
        radio->setObjectName(QLatin1String(name));
        layArea->addWidget(radio);
        return radio;
    };
    auto addNumber = [this, validator](const char *name) {
        auto *edit = new QLineEdit(QStringLiteral("1"));
        edit->setObjectName(QLatin1String(name));
        edit->setValidator(validator);
        edit->setFixedSize(90, 25);
        layArea->addWidget(edit);
        return edit;
    };
    radioEachPage = addRadio("radioEachPage", QStringLiteral("Split by every N pages"));
    radioEachPage->setChecked(true);
    txtEachPage = addNumber("txtEachPage");
    layArea->addItem(fixedSpacer(20, 10));
    radioRange = addRadio("radioRange", QStringLiteral("Split by page ranges"));
    txtRange = new QLineEdit();
    txtRange->setObjectName(QStringLiteral("txtRange"));
    txtRange->setPlaceholderText(::tr(QStringLiteral("1,3-5,10")));
    txtRange->setFixedSize(180, 25);
    layArea->addWidget(txtRange);
    layArea->addItem(fixedSpacer(20, 10));
    radioOdd = addRadio("radioOdd", QStringLiteral("Split by odd pages"));
    layArea->addItem(fixedSpacer(20, 10));
    radioEven = addRadio("radioEven", QStringLiteral("Split by even pages"));
    layArea->addItem(fixedSpacer(20, 10));
    radioToc = addRadio("radioToc", QStringLiteral("Split by bookmarks/chapters"));
    layArea->addItem(fixedSpacer(20, 10));
    radioEqual = addRadio("radioEqual", QStringLiteral("Split into N Equal Files"));
    txtEqual = addNumber("txtEqual");

    // Pairs each field with the button that enables it. Odd, even and bookmarks take no value and
    // so have no pair; a new mode with a field must be added here, or setUI will not switch its
    // field.
    uiData = {{radioEachPage, txtEachPage}, {radioRange, txtRange}, {radioEqual, txtEqual}};
    // toggled is sent when a button goes off as well as on, so three connections are enough. Going
    // from "every N pages" to "odd pages" switches radioEachPage off, and that alone makes its
    // field read-only.
    for (const auto &[radio, edit] : std::as_const(uiData))
        connect(radio, &QRadioButton::toggled, this, &PDFSplit::setUI);
    setUI();
}

void PDFSplit::setUI()
{
    PdfPanelPage::setUI();
    // txtEqual is the last widget the constructor makes, so its presence means that every pointer
    // below is set.
    if (!txtEqual)
        return;
    for (QRadioButton *radio : {radioEachPage, radioRange, radioOdd, radioEven, radioToc, radioEqual})
        radio->setStyleSheet(StyleSheet::radiobox());
    for (const auto &[radio, edit] : std::as_const(uiData)) {
        const bool on = radio->isChecked();
        edit->setStyleSheet(on ? StyleSheet::edit() : StyleSheet::editDisable());
        edit->setReadOnly(!on);
    }
}

MetaMap PDFSplit::getMeta(const RecordPtr &item)
{
    return informationRows(item);
}

// Divides and rounds up, so that no page is left over: 10 pages in 3 files gives (10 + 3 - 1) / 3
// = 4 pages a file, enough for 4, 4 and 2. More files than pages gives 1, never 0. Text that is
// not a whole number, or a value below 1, gives nothing, which also rules out a division by zero.
std::optional<qint64> PDFSplit::pagesPerFile(const QString &pages, const QString &files)
{
    const std::optional<qint64> p = pyInt(pages);
    const std::optional<qint64> n = pyInt(files);
    if (!p || !n || *p < 1 || *n < 1)
        return std::nullopt;
    return (*p + *n - 1) / *n;
}

// Copies the state of the panel into the run, so that doTask need not touch a widget. The fields
// go in as typed, including those of modes not chosen; doTask parses only what its mode uses. With
// no button checked the mode stays empty, which doTask treats as a failure.
void PDFSplit::takeInput(RunSettings &run)
{
    PdfPanelPage::takeInput(run);
    QString mode;
    const std::pair<QRadioButton *, const char *> modes[] = {
        {radioEachPage, "each"}, {radioRange, "range"}, {radioOdd, "odd"},
        {radioEven, "even"},     {radioEqual, "equal"}, {radioToc, "toc"},
    };
    for (const auto &[radio, name] : modes) {
        if (radio->isChecked()) {
            mode = QLatin1String(name);
            break;
        }
    }
    run.option.insert(QStringLiteral("mode"), mode);
    run.option.insert(QStringLiteral("eachPage"), txtEachPage->text());
    run.option.insert(QStringLiteral("range"), txtRange->text());
    run.option.insert(QStringLiteral("equal"), txtEqual->text());
    run.option.insert(KEY_PAGES, item->meta(KEY_PAGES).toString());
}

// Makes the output folder, then a folder of its own for this document, and hands both paths to the
// splitter of the chosen mode. The steps keep this order because the second folder is looked for
// inside the first. ok starts as false, so an unknown mode or a number that cannot be read ends in
// the same clean-up as a failed split.
bool PDFSplit::doTask(RunSettings &run)
{
    const QString inPath = run.item->inPath;
    const QString mode = run.option.value(QStringLiteral("mode")).toString();
    auto text = [&run](const char *key) { return run.option.value(QLatin1String(key)).toString().trimmed(); };
    std::error_code ec;
    // The form with an error code reports failure through ec and does not throw; a folder that is
    // already there is not an error.
    std::filesystem::create_directories(platform::fsPath(run.outputPath), ec);
    if (ec) {
        qCritical().noquote() << QStringLiteral("Split PDF: cannot make the output folder ") + forLog(run.outputPath)
                + QStringLiteral(": ") + QString::fromStdString(ec.message());
        return false;
    }
    const QString folder = run.uniquePath(QDir(run.outputPath).filePath(pathStem(inPath)));
    if (folder.isEmpty()) {
        qCritical().noquote() << QStringLiteral("Split PDF: cannot make a folder in ") + forLog(run.outputPath)
                + QStringLiteral(": ") + pdfs::whyNoEntry(run.outputPath);
        return false;
    }

    const TaskControl &control = run.control;
    bool ok = false;
    if (mode == QLatin1String("each")) {
        qInfo().noquote() << QStringLiteral("Split PDF by every N pages: ") + inPath;
        const std::optional<qint64> n = pyInt(text("eachPage"));
        if (n)
            ok = pdfs::splitPdfByNum(inPath, folder, *n, control);
        else
            qCritical().noquote() << QStringLiteral("Split PDF by number: not a whole number: ") + pyRepr(text("eachPage"));
    } else if (mode == QLatin1String("range")) {
        qInfo().noquote() << QStringLiteral("Split PDF by page ranges: ") + inPath;
        ok = pdfs::splitPdfByRange(inPath, folder, text("range"), control);
    } else if (mode == QLatin1String("odd") || mode == QLatin1String("even")) {
        qInfo().noquote() << QStringLiteral("Split PDF by %1 pages: ").arg(mode) + inPath;
        ok = pdfs::splitPdfByOddEven(inPath, folder, mode == QLatin1String("odd"), control);
    } else if (mode == QLatin1String("equal")) {
        qInfo().noquote() << QStringLiteral("Split PDF into N equal files: ") + inPath;
        // An equal split is a split by number with a computed size. It needs the page count that
        // takeInput stored, so a document whose count is unknown cannot be split this way.
        if (const std::optional<qint64> per = pagesPerFile(text("pages"), text("equal")))
            ok = pdfs::splitPdfByNum(inPath, folder, *per, control);
        else
            qCritical().noquote() << QStringLiteral("Split PDF into N equal files: need a page count and a number "
                                                    "of files above 0, not ")
                    + pyRepr(text("pages")) + QStringLiteral(" and ") + pyRepr(text("equal"));
    } else if (mode == QLatin1String("toc")) {
        qInfo().noquote() << QStringLiteral("Split PDF by bookmarks/chapters: ") + inPath;
        ok = pdfs::splitPdfByToc(inPath, folder, control);
    }
    if (!ok) {
        // The folder claimed for the result stays only with the pieces in it.
        QDir().rmdir(folder);
        return false;
    }
    // The folder is reported as the single result, not the files in it.
    run.outPaths = {folder};
    return true;
}

// ---------------------------------------------------------------- metadata

ToolClass &PDFMeta::toolClass()
{
    static ToolClass c = [] {
        ToolClass c = pdfToolClass<PDFMeta>(
            QStringLiteral("PDFMeta"), QStringLiteral("PDF Metadata"),
            QStringLiteral("View and edit PDF metadata including title, author, and other document properties."));
        c.initItem = BaseTool::defaultItem(true, false);
        c.initItem->setMeta(QStringLiteral("resolution"), QSize(0, 0));
        return c;
    }();
    return c;
}

// The last argument turns off editing of the cover; doTask also drops any "cover" entry from the
// edits.
PDFMeta::PDFMeta(QObject *parent) : PdfPanelPage(toolClass(), parent, false)
{
    setUI();
}

namespace {
// Record key: the document opens only with its password.
const QString KEY_LOCKED = QStringLiteral("passwordProtected");
} // namespace

// Notes whether the document is locked, has its cover made, and reads its tags as rows.
// condition() relies on the locked flag set here.
MetaMap PDFMeta::getMeta(const RecordPtr &item)
{
    item->setMeta(KEY_LOCKED, pdfs::isPasswordProtected(item->inPath));
    pdfs::getPDFCover(item->inPath, item->cover());
    const media::UIMeta tags = media::getUIMeta(item->inPath);
    // The loop walks the original tags and changes only this copy, so it never alters the map it
    // is iterating over.
    EditMeta rows = tags.editMeta;
    for (const auto &[name, value] : tags.editMeta)
        if (isPdfReadOnlyTag(name))
            rows.insert(name, MetaValue{value.value, false, value.visible});
    item->setEditMeta(rows);
    MetaMap meta;
    for (const auto &[name, value] : tags.meta)
        meta.insert(name, value);
    return meta;
}

bool PDFMeta::condition()
{
    // A document that needs its password has nothing to edit: Start says why it cannot be.
    return !wMeta->writes.isEmpty() || (hasItem && item->meta(KEY_LOCKED).toBool());
}

// Saves the edits as a whole or not at all: one read-only tag among them ends the task before
// anything is written. The password check is made afresh on the file and does not use the flag
// that getMeta stored.
bool PDFMeta::doTask(RunSettings &run)
{
    if (pdfs::isPasswordProtected(run.item->inPath)) {
        qCritical().noquote() << QStringLiteral("Set pdf meta: %1 is password-protected").arg(forLog(run.item->inPath));
        return false;
    }
    WMeta::Writes writes = editsOf(run);
    writes.remove(QStringLiteral("cover"));
    for (const auto &[name, value] : writes) {
        if (isPdfReadOnlyTag(name)) {
            qCritical().noquote() << QStringLiteral("Set pdf meta: %1 cannot be changed").arg(forLog(name));
            return false;
        }
    }
    // The record is brought up to date only after the file has been written, so a failed write
    // leaves it with its old values.
    if (!media::setMeta(run.item->inPath, writes, run.control))
        return false;
    // The saved texts become the record's values before the end is shown.
    WMeta::updateMetaLater(this, run.item, writes);
    return true;
}

