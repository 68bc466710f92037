/*
 * Builds six book pages: a panel that edits a book's metadata and five lists that convert
 * documents. BookConverter does the shared work of the five, from reading metadata to naming the
 * output and calling books::convertBook; its subclasses supply the accepted extensions and the
 * output format. The chosen extension is kept in the option map under OUT_EXT, and doTask() reads
 * it from the run's settings. The metadata page likewise copies its book path into the run before
 * writing.
 */
#include "tools/books/bookTools.h"

#include "core/text.h"
#include "platform/platform.h"
#include "widgets/style.h"

#include <QDir>
#include <QFileInfo>
#include <QListView>
#include <QSpacerItem>

namespace {

// Option keys of the metadata page's run.
const QString OPTION_BOOK = QStringLiteral("book");
// Holds the identifiers text known for the book when the input was taken; books::setBookMeta()
// gets it besides the edits.
const QString OPTION_IDENTIFIERS = QStringLiteral("identifiers");

constexpr bool BOOK_TOOLS_SUPPORT = WIN || MAC || LINUX;

// The books calibre reads, as the book pages accept them.
const QStringList BOOK_IN_EXTS = {".epub", ".txt", ".mobi", ".azw3", ".kepub",
                                  ".htm",  ".html", ".xhtm", ".xhtml", ".chm"};
// The first entry is the chooser's starting choice, so pages using this list begin with .epub.
const QStringList BOOK_OUT_EXTS = {".epub", ".txt", ".mobi", ".azw3"};

// Fills in what the five converter classes share. An empty outExts is allowed for a page that has
// one fixed output format and no chooser.
template <class T>
ToolClass converterClass(const QString &className, const QString &name, const QString &description,
                         Editions category, const QStringList &inExts,
                         const QStringList &outExts)
{
    ToolClass c = ToolClass::of<T>(className);
    c.name = name;
    c.description = description;
    c.category = category;
    c.support = BOOK_TOOLS_SUPPORT;
    c.inExts = inExts;
    c.outExts = outExts;
    c.initItem = BaseTool::defaultItem(true, true);
    return c;
}

} // namespace

// ---------------------------------------------------------------- metadata page

ToolClass &BookMeta::toolClass()
{
    static ToolClass c = [] {
        ToolClass c = ToolClass::of<BookMeta>(QStringLiteral("BookMeta"));
        c.name = QStringLiteral("Book Metadata");
        c.description = QStringLiteral("Edit book metadata like title, author for better organization and display.");
        c.category = {ProductList::Ultra, ProductList::Book};
        c.support = BOOK_TOOLS_SUPPORT;
        // A shorter list than BOOK_IN_EXTS: a book in another format can be converted but not
        // opened on this page.
        c.inExts = {".epub", ".mobi", ".azw3"};
        c.initItem = BaseTool::defaultItem(true, false);
        return c;
    }();
    return c;
}

BookMeta::BookMeta(QObject *parent) : MetaPanelPage(toolClass(), parent)
{
    setUI();
}

// Fetches the metadata once and uses it twice: as the returned record values and as the panel's
// entries, with the file path added only to the latter.
MetaMap BookMeta::getMeta(const RecordPtr &item)
{
    const MetaMap meta = books::getBookMeta(item->inPath, item->cover());
    EditMeta tags;
    tags.insert(QStringLiteral("file_path"), {item->inPath, false, true});
    // Entries may be edited except "published", whose second member becomes false.
    for (const auto &[key, value] : meta)
        tags.insert(key, {value, key != QLatin1String("published"), true});
    item->setEditMeta(tags);
    return meta;
}

bool BookMeta::condition()
{
    return !wMeta->writes.isEmpty();
}

// Fixes the target of the run. doTask() uses the path stored here, so the write does not depend on
// which item the page shows later.
void BookMeta::takeInput(RunSettings &run)
{
    MetaPanelPage::takeInput(run);
    // Without an item the path is empty, and doTask() refuses an empty path.
    run.option.insert(OPTION_BOOK, item ? item->inPath : QString());
    const MetaValue identifiers = item ? item->editMeta().value(QStringLiteral("identifiers")) : MetaValue();
    run.option.insert(OPTION_IDENTIFIERS, identifiers.value.toString());
}

// Writes the edits to the book taken in takeInput(). The record gets the new texts only after the
// write succeeded, so a failure leaves its values alone.
bool BookMeta::doTask(RunSettings &run)
{
    const books::Edits edits = editsOf(run);
    const QString book = run.option.value(OPTION_BOOK).toString();
    if (edits.isEmpty() || book.isEmpty())
        return false;
    if (!books::setBookMeta(book, edits, run.option.value(OPTION_IDENTIFIERS).toString(), run.control))
        return false;
    // The written texts become the record's values before the end is shown.
    WMeta::updateMetaLater(this, run.item, edits);
    return true;
}

// ---------------------------------------------------------------- converter pages

BookConverter::BookConverter(ToolClass &cls, QObject *parent) : BaseViewList(cls, parent)
{
    // Runs before the subclass constructors' bodies, so an extension they insert afterwards is
    // kept.
    option = {};
}

// Called by the constructors of pages with a choice of formats, before setUI(), so that the new
// controls are styled with the rest.
void BookConverter::addFormatChooser()
{
    option.insert(OUT_EXT, QString());
    labFormat = new QLabel(::tr(QStringLiteral("Output format")));
    layArea->addWidget(labFormat);
    cboxFormat = new QComboBox();
    cboxFormat->setView(new QListView(cboxFormat));
    cboxFormat->setMinimumSize(150, 30);
    for (const QString &ext : std::as_const(toolClass().outExts))
        cboxFormat->addItem(ext.mid(1));
    cboxFormat->setCurrentIndex(0);
    // Stores the first format directly, because the signal is connected only at the end of this
    // method. The empty value inserted above is replaced here.
    setOutExt(cboxFormat->currentText());
    layArea->addWidget(cboxFormat);
    layArea->addItem(new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Fixed));
    connect(cboxFormat, &QComboBox::currentTextChanged, this, &BookConverter::cboxFormatTextChanged);
}

void BookConverter::setUI()
{
    BaseViewList::setUI();
    // Null on a page without a chooser, such as BookToPDF.
    if (labFormat)
        labFormat->setStyleSheet(StyleSheet::labelBlock());
    if (cboxFormat)
        cboxFormat->setStyleSheet(StyleSheet::combobox());
}

MetaMap BookConverter::getMeta(const RecordPtr &item)
{
    return books::getBookMeta(item->inPath, item->cover());
}

// Used for the row, the search and the output name, so all three agree. A file "novel.epub"
// without a title is called "novel".
QString BookConverter::bookName(const RecordPtr &item)
{
    const QString title = item->meta(QStringLiteral("title")).toString();
    return title.isEmpty() ? pathStem(item->inPath) : title;
}

QStringList BookConverter::getDisplay(const RecordPtr &item)
{
    return {bookName(item), item->meta(QStringLiteral("author")).toString(),
            item->meta(QStringLiteral("publisher")).toString(), formatBytes(item->size)};
}

QStringList BookConverter::searchList(const RecordPtr &item)
{
    return {bookName(item), item->meta(QStringLiteral("author")).toString()};
}

// Converts one record. The output name is tried in three steps: the cleaned title, the cleaned
// file stem, then the word "book", so it is not empty even if cleaning leaves nothing of the first
// two.
bool BookConverter::doTask(const RecordPtr &item, const RunSettings &run)
{
    QString name = books::safeBookName(bookName(item));
    if (name.isEmpty())
        name = books::safeBookName(pathStem(item->inPath));
    if (name.isEmpty())
        name = QStringLiteral("book");
    const QString outExt = run.option.value(OUT_EXT).toString();
    const QString out = claimOutput(item, run, name + outExt);
    if (out.isEmpty())
        return false;
    // The record's control: its progress is the row's, the run's cancel and quitting stop the converter.
    const TaskControl &control = run.controlFor(item);
    // convertBook() reports through placed where the result ended up. The lambda captures locals
    // by reference and must run before this method returns.
    return placeOutput(item, [&](QString *placed) { return books::convertBook(item->inPath, out, control, placed); });
}

// Expects the extension without its dot: "epub" is stored as ".epub".
void BookConverter::setOutExt(const QString &ext)
{
    option.insert(OUT_EXT, QStringLiteral(".") + ext);
}

void BookConverter::cboxFormatTextChanged(const QString &text)
{
    setOutExt(text);
}

// Convert word(docx/RTF) to book
ToolClass &WordToBook::toolClass()
{
    static ToolClass c = converterClass<WordToBook>(
        "WordToBook", "Word to Book",
        "Convert DOCX or RTF to EPUB, TXT, and more for seamless book reading across devices.",
        Editions{ProductList::Ultra, ProductList::Book}, {".docx", ".rtf"}, BOOK_OUT_EXTS);
    return c;
}

WordToBook::WordToBook(QObject *parent) : BookConverter(toolClass(), parent)
{
    addFormatChooser();
    setUI();
}

// Convert book to word(docx/RTF)
ToolClass &BookToWord::toolClass()
{
    static ToolClass c = converterClass<BookToWord>(
        "BookToWord", "Book to Word",
        "Convert books to DOCX or RTF quickly for easy editing and flexible document use.",
        Editions{ProductList::Ultra, ProductList::Book}, BOOK_IN_EXTS, {".docx", ".rtf"});
    return c;
}

BookToWord::BookToWord(QObject *parent) : BookConverter(toolClass(), parent)
{
    addFormatChooser();
    setUI();
}

// Convert pdf to book
ToolClass &PDFToBook::toolClass()
{
    // This class and BookToPDF are also listed in the Pdf category, unlike the other book pages.
    static ToolClass c = converterClass<PDFToBook>(
        "PDFToBook", "PDF to Book",
        "Convert PDFs into popular book formats for flexible reading across devices and e-readers.",
        Editions{ProductList::Ultra, ProductList::Book, ProductList::Pdf}, {".pdf"}, BOOK_OUT_EXTS);
    return c;
}

PDFToBook::PDFToBook(QObject *parent) : BookConverter(toolClass(), parent)
{
    addFormatChooser();
    setUI();
}

// Convert book to pdf
ToolClass &BookToPDF::toolClass()
{
    // The empty last argument leaves outExts empty, so there is nothing to choose from; the
    // constructor sets the format.
    static ToolClass c = converterClass<BookToPDF>(
        "BookToPDF", "Book to PDF",
        "Convert various book formats to PDF quickly for easy viewing, sharing, and printing across devices.",
        Editions{ProductList::Ultra, ProductList::Book, ProductList::Pdf}, BOOK_IN_EXTS, {});
    return c;
}

BookToPDF::BookToPDF(QObject *parent) : BookConverter(toolClass(), parent)
{
    // Takes the place of addFormatChooser(): without this entry doTask() would have no extension
    // to append.
    option.insert(OUT_EXT, QStringLiteral(".pdf"));
    setUI();
}

// Convert book files, only support book formats conversion
ToolClass &BookConv::toolClass()
{
    // The formats overlap, so .epub can be input and output; others, such as .chm, can only be
    // read.
    static ToolClass c = converterClass<BookConv>(
        "BookConv", "Convert Book",
        "Convert books between formats like EPUB, TXT, and more for easy reading across devices.",
        Editions{ProductList::Ultra, ProductList::Book}, BOOK_IN_EXTS, BOOK_OUT_EXTS);
    return c;
}

BookConv::BookConv(QObject *parent) : BookConverter(toolClass(), parent)
{
    addFormatChooser();
    setUI();
}

// The addresses passed on belong to function-local statics, which stay valid until the program
// exits.
void loadBookTools(ToolCatalogue &catalogue)
{
    catalogue.add(&BookMeta::toolClass());
    catalogue.add(&WordToBook::toolClass());
    catalogue.add(&BookToWord::toolClass());
    catalogue.add(&PDFToBook::toolClass());
    catalogue.add(&BookToPDF::toolClass());
    catalogue.add(&BookConv::toolClass());
}
