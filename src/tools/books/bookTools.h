#pragma once
// E-book tool pages: book metadata, and the five converter pages (word-processor documents,
// PDF documents and books between formats).
#include "tools/books/books.h"
#include "widgets/tools.h"
#include "widgets/ui.h"

#include <QComboBox>
#include <QLabel>

// Adds the module's tool classes to the catalogue in definition order.
void loadBookTools(ToolCatalogue &catalogue);

// Shows the metadata and cover of one book and writes the edits back into the book.
class BookMeta : public MetaPanelPage
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit BookMeta(QObject *parent = nullptr);

    MetaMap getMeta(const RecordPtr &item) override;
    // True exactly when an edit is pending.
    bool condition() override;
    bool doTask(RunSettings &run) override;

protected:
    // The book's path, the pending edits and the identifiers the book has, for the run.
    void takeInput(RunSettings &run) override;
};

// A list of books (or documents) converted one record per worker into the chosen format.
class BookConverter : public BaseViewList
{
    Q_OBJECT
public:
    BookConverter(ToolClass &cls, QObject *parent);

    void setUI() override;
    MetaMap getMeta(const RecordPtr &item) override;
    QStringList getDisplay(const RecordPtr &item) override;
    QStringList searchList(const RecordPtr &item) override;
    bool doTask(const RecordPtr &item, const RunSettings &run) override;
    void setOutExt(const QString &ext);
    void cboxFormatTextChanged(const QString &text);

    // The record's title when it has one, else the stem of its file name.
    static QString bookName(const RecordPtr &item);

    // Output format row; absent when the page has a fixed output format.
    QLabel *labFormat = nullptr;
    QComboBox *cboxFormat = nullptr;

    static inline const QString OUT_EXT = QStringLiteral("outExt");

protected:
    // Builds the "Output format" row from the class's output extensions (chooser pages).
    void addFormatChooser();
};

// Word-processor documents to books.
class WordToBook : public BookConverter
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit WordToBook(QObject *parent = nullptr);
};

// Books to word-processor documents.
class BookToWord : public BookConverter
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit BookToWord(QObject *parent = nullptr);
};

// PDF documents to books.
class PDFToBook : public BookConverter
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit PDFToBook(QObject *parent = nullptr);
};

// Books to PDF; no format choice.
class BookToPDF : public BookConverter
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit BookToPDF(QObject *parent = nullptr);
};

// Books from one book format to another.
class BookConv : public BookConverter
{
    Q_OBJECT
public:
    static ToolClass &toolClass();
    explicit BookConv(QObject *parent = nullptr);
};
