/*
 * Builds e-books with imageToEpub from small generated pictures, then reads each archive back
 * through libzip and compares entry order, names, bytes and XML text with what is expected. Data
 * flows from picture(), which writes a source file, through imageToEpub into a numbered output
 * file, then through readZip into a list of entries that checkBook and the single tests examine.
 * The failure tests instead compare the listing of the output folder before and after the call and
 * look at the captured log. The tests share one temporary directory and a run counter, and
 * initTestCase has to create the folders before they run.
 */
#include "image_fixtures.h"

#include <QtTest>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <zip.h>


#include "core/paths.h"
#include "core/taskcontrol.h"
#include "file_fixtures.h"
#include "logcapture.h"
#include "tools/images/imageEpub.h"

namespace {

// One archive entry with its content already decompressed. Lists of these keep the order of the
// archive, because checkBook tests entries by position.
struct Entry
{
    QString name;
    // Compression method number as libzip reports it, 0 for stored and 8 for deflate; -1 until
    // readZip fills it in.
    int method = -1;
    QByteArray data;
};

// Loads the whole archive into memory, in archive order. A file that cannot be opened gives an
// empty list instead of an error, and the size check at the start of checkBook turns that into a
// test failure.
QList<Entry> readZip(const QString &path)
{
    QList<Entry> out;
    int code = 0;
    zip_t *za = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &code);
    if (!za)
        return out;
    const zip_int64_t n = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        Entry e;
        // The raw flag stops libzip from guessing an encoding and converting the name. The bytes
        // are then decoded as UTF-8 here, so a non-ASCII name compares equal only if the book
        // really stored it as UTF-8.
        e.name = QString::fromUtf8(zip_get_name(za, zip_uint64_t(i), ZIP_FL_ENC_RAW));
        zip_stat_t st;
        zip_stat_index(za, zip_uint64_t(i), 0, &st);
        e.method = st.comp_method;
        zip_file_t *f = zip_fopen_index(za, zip_uint64_t(i), 0);
        // st.size is the uncompressed length, so the buffer takes the decompressed entry and can
        // be compared directly with the bytes of the source file.
        e.data.resize(qsizetype(st.size));
        if (f) {
            zip_fread(f, e.data.data(), st.size);
            zip_fclose(f);
        }
        out << e;
    }
    zip_close(za);
    return out;
}

// Returns the first entry of that name, or empty data if there is none, so comparing a missing
// entry with non-empty expected text fails. An empty result does not tell a missing entry from an
// empty one.
QByteArray entryData(const QList<Entry> &entries, const QString &name)
{
    for (const Entry &e : entries)
        if (e.name == name)
            return e.data;
    return {};
}

// Keeps the archive order, so a comparison with a literal list checks the sequence of the entries
// as well as their presence.
QStringList entryNames(const QList<Entry> &entries)
{
    QStringList out;
    for (const Entry &e : entries)
        out << e.name;
    return out;
}

// Gives empty data both for an empty file and for one that cannot be opened.
QByteArray fileBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces whatever the file held, which lets several tests and data rows reuse a name. The file
// is flushed and closed when f goes out of scope, before a caller reads it. A failing QVERIFY
// leaves only this helper: the failure is recorded, but the calling test goes on.
void writeBytes(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A small picture file of its own content, in the given format.
QByteArray pictureData(int seed, const char *format = "PNG")
{
    QImage image(8, 6, QImage::Format_RGB32);
    // The seed picks the hue: 1 gives 37, 2 gives 74, and 10 gives 370 % 360 = 10. As 37 and 360
    // share no factor, seeds less than 360 apart have different hues, so pictures that were
    // swapped in the book can be told apart.
    image.fill(QColor::fromHsv(seed * 37 % 360, 200, 200));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    // If Qt has no writer for the format, nothing is written and the result stays empty;
    // pictureTypes tests for that with its WebP file.
    image.save(&buffer, format);
    return data;
}

// The format the book declares for a file name.
const char *formatFor(const QString &fileName)
{
    // The last case covers unknown suffixes too, for which epubMediaType answers image/jpeg. A
    // name such as "two\nlines.p g" therefore gets JPEG bytes, matching the declared type; other
    // bytes would make imageToEpub refuse the picture, as badPictures shows.
    const QString type = epubMediaType(fileName);
    return type == "image/png" ? "PNG" : type == "image/webp" ? "WEBP" : "JPEG";
}

// Every href and src of the book's XML, resolved against the entry it is in.
QStringList references(const QList<Entry> &entries)
{
    // Works on the text, not on parsed XML, so it finds only attributes in double quotes.
    static const QRegularExpression attr("(?:href|src)=\"([^\"]*)\"");
    QStringList out;
    for (const Entry &e : entries) {
        if (!e.name.endsWith(".xhtml") && !e.name.endsWith(".opf") && !e.name.endsWith(".ncx"))
            continue;
        // The trailing slash has to stay: "OEBPS/Text/page_001.xhtml" gives "OEBPS/Text/". Without
        // it, URL resolution would take "Text" for a file name and drop it.
        const QString folder = e.name.left(e.name.lastIndexOf('/') + 1);
        auto it = attr.globalMatch(QString::fromUtf8(e.data));
        while (it.hasNext()) {
            QString value = it.next().captured(1);
            // The captured value is still XML-escaped, and the entities have to go before it is
            // read as a URL. "a&amp;b%3Cc%3E&apos;%22.png" becomes "a&b%3Cc%3E'%22.png" at this
            // step.
            value.replace("&amp;", "&").replace("&apos;", "'").replace("&quot;", "\"").replace("&lt;", "<").replace("&gt;", ">");
            const QUrl url = QUrl(folder).resolved(QUrl(value));
            // Encoding the whole URL first brings it into one form, which a single decoding turns
            // into the plain entry name. From "OEBPS/Text/" and "../Images/x%20%231%3F.png" comes
            // "OEBPS/Images/x #1?.png". The Latin-1 conversion loses nothing, as a fully encoded
            // URL is ASCII.
            out << QUrl::fromPercentEncoding(url.toString(QUrl::FullyEncoded).toLatin1());
        }
    }
    return out;
}

// Returns an empty string for well-formed XML. The reader has to run to the end because an error
// may come as late as the last closing tag; atEnd() also turns true on an error, so the loop stops
// in either case.
QString xmlError(const QByteArray &data)
{
    QXmlStreamReader reader(data);
    while (!reader.atEnd())
        reader.readNext();
    return reader.hasError() ? reader.errorString() : QString();
}

// Hidden and system entries are listed too, so a leftover temporary file with a leading dot, a
// pipe or a broken link would show up. Sorting by name makes two listings comparable with ==.
QStringList folderEntries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Qt Test runs initTestCase first and then the test slots in the order of their declaration,
// calling each one once per row of its _data slot. Books written by earlier tests stay in the
// output folder, so failure tests compare it with an earlier listing and never expect it to be
// empty.
class TestImageEpub : public QObject
{
    Q_OBJECT
private:
    // Owns all files of the run; its destructor deletes the directory with everything in it.
    QTemporaryDir tmp;
    // Number of output names handed out so far. nextOut() raises it, and names() also uses it to
    // give each data row its own picture folder.
    int run = 0;
    QString inDir, outDir;

    // Writes a generated picture and returns its path. An empty folder means inDir, missing
    // folders are created, and an existing file of that name is overwritten. The format follows
    // the file name, so content and declared type agree; tests that want a mismatch call
    // writeBytes themselves.
    QString picture(const QString &name, int seed = 1, const QString &folder = {})
    {
        const QString dir = folder.isEmpty() ? inDir : folder;
        QDir().mkpath(dir);
        const QString path = dir + "/" + name;
        writeBytes(path, pictureData(seed, formatFor(name)));
        return path;
    }

    // Checks that hold for every book: layout of the archive, well-formed XML, references.
    void checkBook(const QString &path, const QList<Entry> &entries)
    {
        // Mimetype, container, package and table of contents are in every book, and the positions
        // used below need at least these four. An archive that readZip could not open also stops
        // here.
        QVERIFY(entries.size() >= 4);
        // "mimetype" first, stored, without extra field, exactly the media type.
        const QByteArray head = fileBytes(path).left(58);
        // The 58 bytes are the fixed 30-byte local file header, 8 bytes of name and 20 bytes of
        // content. They are read straight from the file because libzip's entry data would not show
        // where the content lies.
        QCOMPARE(head.left(4), QByteArray("PK\x03\x04", 4));
        // Header fields are two bytes with the low one first. The shift binds tighter than the
        // bitwise or, so bytes 8 and 0 give 8 | (0 << 8) = 8. The cast to quint8 keeps a byte
        // above 127 from turning negative.
        QCOMPARE(quint8(head[8]) | quint8(head[9]) << 8, 0);   // stored
        QCOMPARE(quint8(head[26]) | quint8(head[27]) << 8, 8); // name length
        QCOMPARE(quint8(head[28]) | quint8(head[29]) << 8, 0); // no extra field
        QCOMPARE(head.mid(30), QByteArray("mimetypeapplication/epub+zip"));
        QCOMPARE(entries[0].name, QString("mimetype"));
        QCOMPARE(entries[0].method, int(ZIP_CM_STORE));
        QCOMPARE(entries[1].name, QString("META-INF/container.xml"));
        // The package and the table of contents come after the pages and pictures they refer to,
        // in this order.
        QCOMPARE(entries[entries.size() - 2].name, QString("OEBPS/content.opf"));
        QCOMPARE(entries.last().name, QString("OEBPS/toc.ncx"));
        // Starts at 1 because only the mimetype entry may be stored; the pictures are deflated
        // like the XML.
        for (int i = 1; i < entries.size(); ++i)
            QCOMPARE(entries[i].method, int(ZIP_CM_DEFLATE));
        const QStringList all = entryNames(entries);
        // A set drops duplicates, so equal sizes prove that the names are distinct. entryData
        // depends on this, as it returns the first match. The comparison respects case: "same.png"
        // and "SAME.png" would pass here.
        QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), all.size());
        for (const Entry &e : entries)
            if (e.name.endsWith(".xhtml") || e.name.endsWith(".opf") || e.name.endsWith(".ncx") || e.name.endsWith(".xml"))
                QVERIFY2(xmlError(e.data).isEmpty(), qPrintable(e.name + ": " + xmlError(e.data)));
        for (const QString &ref : references(entries))
            QVERIFY2(all.contains(ref), qPrintable("missing entry for " + ref));
        // Each manifest item once.
        const QString opf = QString::fromUtf8(entryData(entries, "OEBPS/content.opf"));
        QStringList hrefs;
        // The pattern needs "<item id=", so the itemref elements of the spine do not match.
        static const QRegularExpression item("<item id=\"[^\"]*\" href=\"([^\"]*)\"");
        for (auto it = item.globalMatch(opf); it.hasNext();)
            hrefs << it.next().captured(1);
        QCOMPARE(QSet<QString>(hrefs.begin(), hrefs.end()).size(), hrefs.size());
    }

    // Each call gives a new name, starting with Images-1.epub. A test that needs the path
    // afterwards has to keep it, since a second call returns a different one.
    QString nextOut() { return outDir + QString("/Images-%1.epub").arg(++run); }

private slots:
    void initTestCase()
    {
        // A failure in this slot makes Qt Test skip the test slots, so they can count on the
        // folders. outDir has to be created here, because imageToEpub is expected to fail when the
        // output folder is missing.
        QVERIFY(tmp.isValid());
        inDir = tmp.filePath("in");
        outDir = tmp.filePath("out");
        QVERIFY(QDir().mkpath(inDir));
        QVERIFY(QDir().mkpath(outDir));
    }

    // The whole text of a two-picture book with the first as cover, template by template.
    void templates()
    {
        const QString a = picture("a.png", 1), b = picture("b.jpg", 2);
        const QString book = nextOut();
        QVERIFY(imageToEpub({a, b}, book, TaskControl::none(), a));
        const QList<Entry> entries = readZip(book);
        checkBook(book, entries);
        // The first picture is both cover and page 1, so a.png comes right after the cover page
        // and is not repeated after page_001.xhtml. For the second picture the page precedes its
        // image.
        QCOMPARE(entryNames(entries), (QStringList{"mimetype", "META-INF/container.xml", "OEBPS/Text/cover.xhtml",
                                              "OEBPS/Images/a.png", "OEBPS/Text/page_001.xhtml",
                                              "OEBPS/Text/page_002.xhtml", "OEBPS/Images/b.jpg",
                                              "OEBPS/content.opf", "OEBPS/toc.ncx"}));
        // The pictures have to arrive byte for byte; a book that encoded them again would fail
        // here even if they looked the same.
        QCOMPARE(entryData(entries, "OEBPS/Images/a.png"), fileBytes(a));
        QCOMPARE(entryData(entries, "OEBPS/Images/b.jpg"), fileBytes(b));

        // The texts are compared in full, including the indentation of each line and the absence
        // of a final line break. Any change to the whitespace of a template needs the same change
        // here.
        QCOMPARE(QString::fromUtf8(entryData(entries, "META-INF/container.xml")),
                 QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "        <container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                         "            <rootfiles>\n"
                         "                <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
                         "            </rootfiles>\n"
                         "        </container>"));
        // Page 2 is taken because its number and its picture differ from those of the cover: the
        // title, the image path and the alt text all have to change with the page.
        QCOMPARE(QString::fromUtf8(entryData(entries, "OEBPS/Text/page_002.xhtml")),
                 QString("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "            <!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
                         "            <html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                         "            <head>\n"
                         "                <title>Image Book - Page 2</title>\n"
                         "                <style type=\"text/css\">\n"
                         "                    body { margin: 0; padding: 0; text-align: center; }\n"
                         "                    img { max-width: 100%; height: auto; }\n"
                         "                </style>\n"
                         "                </head>\n"
                         "                <body>\n"
                         "                    <div>\n"
                         "                        <img src=\"../Images/b.jpg\" alt=\"Image 2\" />\n"
                         "                    </div>\n"
                         "                </body>\n"
                         "            </html>"));
        QCOMPARE(QString::fromUtf8(entryData(entries, "OEBPS/Text/cover.xhtml")),
                 QString("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "            <!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
                         "            <html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                         "            <head>\n"
                         "                <title>Cover</title>\n"
                         "            <style type=\"text/css\">\n"
                         "                body { margin: 0; padding: 0; text-align: center; background-color: #000; }\n"
                         "                img { max-width: 100%; height: 100vh; object-fit: contain; }\n"
                         "            </style>\n"
                         "            </head>\n"
                         "            <body>\n"
                         "            <div>\n"
                         "                <img src=\"../Images/a.png\" alt=\"Cover\" />\n"
                         "            </div>\n"
                         "            </body>\n"
                         "            </html>"));

        const QString opf = QString::fromUtf8(entryData(entries, "OEBPS/content.opf"));
        // The identifier is not known in advance, so it is read from the package and put into the
        // expected texts below. The 36 characters are 32 hex digits and 4 hyphens.
        const QRegularExpressionMatch uuid = QRegularExpression("urn:uuid:([0-9a-f-]{36})<").match(opf);
        QVERIFY(uuid.hasMatch());
        // Form of a version 4 UUID in lower case: the third group starts with 4 and the fourth
        // with 8, 9, a or b.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(uuid.captured(1)).hasMatch());
        // The cover picture has the id cover-image and takes the place of an img_1 item, so its
        // file is listed once. In the spine the cover page precedes page 1, which shows the same
        // picture.
        QCOMPARE(opf, QString("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                              "        <package xmlns=\"http://www.idpf.org/2007/opf\" unique-identifier=\"BookId\" version=\"2.0\">\n"
                              "        <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">\n"
                              "            <dc:title>Image Book</dc:title>\n"
                              "            <dc:creator opf:role=\"aut\">Admin</dc:creator>\n"
                              "            <dc:language>en</dc:language>\n"
                              "            <dc:identifier id=\"BookId\" opf:scheme=\"UUID\">urn:uuid:%1</dc:identifier>\n"
                              "    <meta name=\"cover\" content=\"cover-image\" />\n"
                              "        </metadata>\n"
                              "        <manifest>\n"
                              "            <item id=\"cover-image\" href=\"Images/a.png\" media-type=\"image/png\"/>\n"
                              "<item id=\"cover-page\" href=\"Text/cover.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
                              "<item id=\"page_1\" href=\"Text/page_001.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
                              "<item id=\"img_2\" href=\"Images/b.jpg\" media-type=\"image/jpeg\"/>\n"
                              "<item id=\"page_2\" href=\"Text/page_002.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
                              "            <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
                              "        </manifest>\n"
                              "        <spine toc=\"ncx\">\n"
                              "            <itemref idref=\"cover-page\"/>\n"
                              "<itemref idref=\"page_1\"/>\n"
                              "<itemref idref=\"page_2\"/>\n"
                              "        </spine>\n"
                              "        </package>").arg(uuid.captured(1)));
        // The same UUID has to appear here as in the package, because dtb:uid ties the table of
        // contents to the book. Besides the cover there is a single navigation point, however many
        // pages follow.
        QCOMPARE(QString::fromUtf8(entryData(entries, "OEBPS/toc.ncx")),
                 QString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "        <ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n"
                         "        <head>\n"
                         "            <meta name=\"dtb:uid\" content=\"urn:uuid:%1\"/>\n"
                         "            <meta name=\"dtb:depth\" content=\"1\"/>\n"
                         "            <meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
                         "            <meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n"
                         "        </head>\n"
                         "        <docTitle><text>Image Book</text></docTitle>\n"
                         "        <navMap>\n"
                         "        <navPoint id=\"navPoint-cover\" playOrder=\"0\">\n"
                         "        <navLabel><text>Cover</text></navLabel>\n"
                         "        <content src=\"Text/cover.xhtml\"/>\n"
                         "        </navPoint>\n"
                         "            <navPoint id=\"navPoint-1\" playOrder=\"1\">\n"
                         "            <navLabel><text>Start of Gallery</text></navLabel>\n"
                         "            <content src=\"Text/page_001.xhtml\"/>\n"
                         "            </navPoint>\n"
                         "        </navMap>\n"
                         "        </ncx>").arg(uuid.captured(1)));
    }

    // The e-book metadata tool reads the book.
    void calibreReadsIt()
    {
        const QString book = nextOut();
        // The cover is given as a path spelled out by hand, which has to equal what picture()
        // returns for "one.png". Being only a string, it may be evaluated before the file is
        // written.
        QVERIFY(imageToEpub({picture("one.png", 3), picture("two.png", 4)}, book, TaskControl::none(),
                            inDir + "/one.png"));
        QProcess meta;
        meta.start(BOOK_META(), {book});
        // Allows two minutes in place of Qt's default of 30 seconds. A tool that cannot be started
        // also gives false here.
        QVERIFY(meta.waitForFinished(120000));
        QCOMPARE(meta.exitCode(), 0);
        const QString text = QString::fromUtf8(meta.readAllStandardOutput());
        // The tool pads its labels with spaces before the colon, hence \s*. It prints the book's
        // language "en" as "eng".
        QVERIFY2(text.contains(QRegularExpression("Title\\s*: Image Book")), qPrintable(text));
        QVERIFY2(text.contains(QRegularExpression("Author\\(s\\)\\s*: Admin")), qPrintable(text));
        QVERIFY2(text.contains(QRegularExpression("Languages\\s*: eng")), qPrintable(text));
    }

    // File names in entries and references: encoded in hrefs, generated where unusable, distinct.
    void names_data()
    {
        // fileName is the name on disk, entry the plain name expected in the archive, and href the
        // text expected in the XML, percent-encoded first and XML-escaped after that.
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("href");
        QTest::newRow("plain") << "p.png" << "p.png" << "Images/p.png";
        // The characters < > and " are percent-encoded. & and ' are allowed in a URL path and pass
        // that step, so they need the XML entities.
        QTest::newRow("markup characters") << "a&b<c>'\".png" << "a&b<c>'\".png" << "Images/a&amp;b%3Cc%3E&apos;%22.png";
        QTest::newRow("URI delimiters") << "x #1?.png" << "x #1?.png" << "Images/x%20%231%3F.png";
        QTest::newRow("percent") << "100%.jpg" << "100%.jpg" << "Images/100%25.jpg";
        // Each UTF-8 byte is encoded by itself: ü becomes two codes, %C3%BC, and € three,
        // %E2%82%AC.
        QTest::newRow("non-ASCII") << QString::fromUtf8("ünï€.png") << QString::fromUtf8("ünï€.png")
                                   << "Images/%C3%BCn%C3%AF%E2%82%AC.png";
        // The replacement takes the position of the picture in the list, here 2, and keeps the
        // usable suffix. In the literal, the character after \x01 must not be a hex digit, or the
        // compiler would read it as part of the escape.
        QTest::newRow("control character") << "bad\x01name.png" << "image_2.png" << "Images/image_2.png";
        // A suffix with a space in it is not kept either; .jpg takes its place and agrees with the
        // image/jpeg that epubMediaType gives for unknown suffixes.
        QTest::newRow("line break, odd suffix") << "two\nlines.p g" << "image_2.jpg" << "Images/image_2.jpg";
    }
    void names()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, entry);
        QFETCH(QString, href);
        // Read before nextOut() raises the counter, so each row gets a folder of its own and no
        // picture of an earlier row is in it.
        const QString dir = tmp.filePath(QString("names-%1").arg(run));
        // first.png serves as cover and page 1, which makes the tested file number 2. The ids and
        // names below (img_2, page_002, image_2) depend on that.
        const QString first = picture("first.png", 5, dir), other = picture(fileName, 6, dir);
        const QString book = nextOut();
        QVERIFY(imageToEpub({first, other}, book, TaskControl::none(), first));
        const QList<Entry> entries = readZip(book);
        checkBook(book, entries);
        QCOMPARE(entryData(entries, "OEBPS/Images/" + entry), fileBytes(other));
        const QString opf = QString::fromUtf8(entryData(entries, "OEBPS/content.opf"));
        // The closing quote belongs to the searched text, so a longer href that merely starts as
        // expected does not match.
        QVERIFY2(opf.contains("<item id=\"img_2\" href=\"" + href + "\""), qPrintable(opf));
        const QString page = QString::fromUtf8(entryData(entries, "OEBPS/Text/page_002.xhtml"));
        QVERIFY(page.contains("<img src=\"../" + href + "\" alt=\"Image 2\" />"));
    }

    // Pictures of the same name from different folders keep their own data; the cover that is
    // also page 1 is stored once.
    void sameNames()
    {
        const QString a = picture("same.png", 7, tmp.filePath("x")), b = picture("same.png", 8, tmp.filePath("y"));
        // This name differs from the others only in case, and is still expected to get a number:
        // case alone does not make a name distinct. The spelling of the original is kept in
        // SAME_2.png.
        const QString c = picture("SAME.png", 9, tmp.filePath("z"));
        const QString book = nextOut();
        QVERIFY(imageToEpub({a, b, c}, book, TaskControl::none(), a));
        const QList<Entry> entries = readZip(book);
        checkBook(book, entries);
        // The filter keeps archive order, so the list also shows that the pictures follow the
        // order of the input.
        QCOMPARE(entryNames(entries).filter("OEBPS/Images/"),
                 (QStringList{"OEBPS/Images/same.png", "OEBPS/Images/same_1.png", "OEBPS/Images/SAME_2.png"}));
        QCOMPARE(entryData(entries, "OEBPS/Images/same.png"), fileBytes(a));
        QCOMPARE(entryData(entries, "OEBPS/Images/same_1.png"), fileBytes(b));
        QCOMPARE(entryData(entries, "OEBPS/Images/SAME_2.png"), fileBytes(c));
        // Checks the pages as well as the files: with correct data under all three names, a page
        // could still show the wrong picture.
        QVERIFY(QString::fromUtf8(entryData(entries, "OEBPS/Text/page_001.xhtml")).contains("../Images/same.png"));
        QVERIFY(QString::fromUtf8(entryData(entries, "OEBPS/Text/page_002.xhtml")).contains("../Images/same_1.png"));
    }

    // Missing pictures are skipped and keep their numbers; "Start of Gallery" points at a page
    // that exists.
    void missingPictures_data()
    {
        QTest::addColumn<QStringList>("listed"); // "-" marks a missing picture
        QTest::addColumn<bool>("cover");         // the first listed path as cover
        QTest::addColumn<QStringList>("pages");
        QTest::addColumn<QString>("start");
        // A page is numbered by its place in the list, not by the count of pages written: with the
        // second of three missing, pages 1 and 3 remain.
        QTest::newRow("second missing") << QStringList{"a", "-", "c"} << true
                                        << QStringList{"page_001.xhtml", "page_003.xhtml"} << "Text/page_001.xhtml";
        // The missing first picture was also to be the cover, so the book has no cover at all and
        // the gallery starts at page 2.
        QTest::newRow("first missing") << QStringList{"-", "b", "c"} << true
                                       << QStringList{"page_002.xhtml", "page_003.xhtml"} << "Text/page_002.xhtml";
        QTest::newRow("no cover") << QStringList{"a", "b"} << false
                                  << QStringList{"page_001.xhtml", "page_002.xhtml"} << "Text/page_001.xhtml";
    }
    void missingPictures()
    {
        QFETCH(QStringList, listed);
        QFETCH(bool, cover);
        QFETCH(QStringList, pages);
        QFETCH(QString, start);
        QStringList paths;
        // A "-" becomes a path that no test creates. For the others the index also sets the seed,
        // so "a" and "c" in one row differ in colour.
        for (int i = 0; i < listed.size(); ++i)
            paths << (listed[i] == "-" ? inDir + QString("/gone-%1.png").arg(i)
                                       : picture(listed[i] + ".png", i + 10));
        const QString book = nextOut();
        // An empty string asks for a book without a cover.
        QVERIFY(imageToEpub(paths, book, TaskControl::none(), cover ? paths.first() : QString()));
        const QList<Entry> entries = readZip(book);
        checkBook(book, entries);
        QStringList written;
        // The pattern leaves out cover.xhtml, and mid(11) cuts off "OEBPS/Text/", which is 11
        // characters long.
        for (const QString &name : entryNames(entries).filter(QRegularExpression("^OEBPS/Text/page_")))
            written << name.mid(11);
        QCOMPARE(written, pages);
        const QString ncx = QString::fromUtf8(entryData(entries, "OEBPS/toc.ncx"));
        // The searched text spans the line break and the 12 spaces after it, which ties the label
        // to the target in the same navigation point.
        QVERIFY(ncx.contains("<navLabel><text>Start of Gallery</text></navLabel>\n            <content src=\"" + start + "\"/>"));
        const QString opf = QString::fromUtf8(entryData(entries, "OEBPS/content.opf"));
        // Asking for a cover is not enough: if its file is missing, neither the cover-image entry
        // nor the cover page may appear.
        QCOMPARE(opf.contains("cover-image"), cover && listed.first() != "-");
        QCOMPARE(entryNames(entries).contains("OEBPS/Text/cover.xhtml"), cover && listed.first() != "-");
    }

    // A thousandth picture: page_1000.xhtml.
    void manyPages()
    {
        // One picture is encoded once and then copied, which is cheaper than encoding a thousand.
        const QString file = picture("many.png", 11);
        QStringList paths;
        const QString dir = tmp.filePath("many");
        QVERIFY(QDir().mkpath(dir));
        for (int i = 1; i <= 1000; ++i) {
            const QString path = dir + QString("/p%1.png").arg(i);
            // QFile::copy refuses to overwrite, so each target path has to be new.
            QVERIFY(QFile::copy(file, path));
            paths << path;
        }
        const QString book = nextOut();
        QVERIFY(imageToEpub(paths, book, TaskControl::none()));
        const QList<Entry> entries = readZip(book);
        // Mimetype and container in front, a page and a picture for each of the 1000 files,
        // package and table of contents at the end: 2004 entries. There is no cover, which would
        // add a page.
        QCOMPARE(entries.size(), 2 + 2000 + 2);
        QVERIFY(entryNames(entries).contains("OEBPS/Text/page_1000.xhtml"));
        // Numbers are padded to three digits and grow beyond that only where needed.
        QVERIFY(entryNames(entries).contains("OEBPS/Text/page_012.xhtml"));
    }

    // Failures leave nothing and log the reason.
    void failures_data()
    {
        // Inputs and output are relative to the temporary directory, where "in" and "out" are
        // inDir and outDir; failures() completes the paths.
        QTest::addColumn<QStringList>("inputs");
        QTest::addColumn<QString>("outFile");
        QTest::newRow("nothing to write") << QStringList{} << "out/empty.epub";
        QTest::newRow("only missing pictures") << QStringList{"in/none-1.png", "in/none-2.png"} << "out/gone.epub";
        QTest::newRow("output folder missing") << QStringList{"in/a.png"} << "nowhere/Images.epub";
    }
    void failures()
    {
        QFETCH(QStringList, inputs);
        QFETCH(QString, outFile);
        // Needed by the row with the missing output folder: its picture has to exist, so that the
        // folder is the only reason to fail.
        picture("a.png");
        QStringList paths;
        for (const QString &p : inputs)
            paths << tmp.filePath(p);
        const QStringList before = folderEntries(outDir);
        LogCapture log;
        // value(0) gives an empty string for the empty list, where first() would not be allowed.
        QVERIFY(!imageToEpub(paths, tmp.filePath(outFile), TaskControl::none(), paths.value(0)));
        QCOMPARE(folderEntries(outDir), before);
        // The missing output folder must not be created on the way to the failure.
        QVERIFY(!QFileInfo::exists(tmp.filePath("nowhere")));
        // Exactly one line for the whole book, even in the row where two pictures are missing.
        QCOMPARE(LogCapture::all().filter("Convert images to epub: ").size(), 1);
    }

    // Files whose content is not a picture of the type the book declares for them fail the book,
    // as the cover or as a later page, with the reason and the path in the log.
    void badPictures_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("data");
        // Whether the bad file leads the list. badPictures passes the first path as the cover, so
        // true also makes the bad file the cover, and false gives that part to the good one.
        QTest::addColumn<bool>("first");
        QTest::addColumn<QString>("reason");
        const QByteArray text = "These are notes, not a photo.\n";
        const QByteArray jpeg = pictureData(20, "JPEG");
        const QString unknown = "is not a known file format";
        QTest::newRow("text named .jpg") << "notes.jpg" << text << false << unknown;
        QTest::newRow("text as the cover") << "notes.jpg" << text << true << unknown;
        QTest::newRow("empty .jpg") << "empty.jpg" << QByteArray() << false << unknown;
        QTest::newRow("empty cover") << "empty.jpg" << QByteArray() << true << unknown;
        // Forty bytes still begin with the JPEG signature but end before any picture data. The
        // file is recognised as a JPEG and then fails in the decoder, unlike the empty and text
        // files.
        QTest::newRow("JPEG cut in its header") << "cut.jpg" << jpeg.left(40) << false << "Premature end";
        QTest::newRow("text named .png") << "notes.png" << text << false << unknown;
        // Each side is below the 131072 named in the message, so the refusal has to come from the
        // area: 60000 x 60000 is 3.6 billion pixels. The file holds only a header, so the size
        // must be judged from that.
        QTest::newRow("picture bomb") << "bomb.png" << imgfix::headerOnlyPng(60000, 60000) << false
                                      << "Picture too large (60000 x 60000 pixels; at most 131072 a side";
        // The content of these two rows is a whole picture; only its type disagrees with the
        // suffix. They use pictureData directly because picture() would choose the matching
        // format.
        QTest::newRow("PNG named .jpg") << "png inside.jpg" << pictureData(21, "PNG") << false
                                        << "not a picture of type image/jpeg (its content is a PNG picture)";
        QTest::newRow("JPEG named .webp") << "jpeg inside.webp" << jpeg << true
                                          << "not a picture of type image/webp (its content is a JPEG picture)";
    }
    void badPictures()
    {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, data);
        QFETCH(bool, first);
        QFETCH(QString, reason);
        const QString dir = tmp.filePath("bad");
        QVERIFY(QDir().mkpath(dir));
        // A whole picture stands beside the bad one, so the test shows that a single bad file
        // fails the entire book and is not skipped like a missing one.
        const QString good = picture("good.png", 22, dir);
        const QString bad = dir + "/" + fileName;
        writeBytes(bad, data);
        const QStringList paths = first ? QStringList{bad, good} : QStringList{good, bad};
        const QStringList before = folderEntries(outDir);
        LogCapture log;
        QVERIFY(!imageToEpub(paths, nextOut(), TaskControl::none(), paths.first()));
        QCOMPARE(folderEntries(outDir), before);
        const QStringList lines = LogCapture::all().filter("Convert images to epub: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(bad) && lines.first().contains(reason), qPrintable(lines.first()));
    }

    // Damaged pictures (cut short, or a scan of random bytes) fail the book with the path and the
    // decoder's reason, as a page or as the cover; nothing is left. The whole pictures they come
    // from go into the book byte for byte.
    void damagedPictures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("first"); // also the cover
        // A pattern and not plain text, since the wording of the decoder's message can differ:
        // both "input" and "JPEG" are accepted in "Premature end of ... file".
        QTest::addColumn<QString>("reason"); // a pattern; empty: the picture is whole
        QTest::newRow("whole JPEG") << "whole.jpg" << false << "";
        QTest::newRow("whole PNG as the cover") << "whole.png" << true << "";
        // At 99 % the header and nearly all of the picture data are present, so only decoding to
        // the end can reveal the cut. addRow formats like printf, where %% stands for one percent
        // sign.
        for (const int percent : {10, 50, 99}) {
            QTest::addRow("JPEG cut at %d %%", percent) << QString("cut%1.jpg").arg(percent) << false
                                                        << "Premature end of (input|JPEG) file";
            QTest::addRow("PNG cut at %d %%", percent) << QString("cut%1.png").arg(percent) << false
                                                       << "read error|not enough data|truncated";
        }
        QTest::newRow("JPEG cut at 50 % as the cover") << "cut50.jpg" << true << "Premature end of (input|JPEG) file";
        QTest::newRow("JPEG scan of random bytes") << "scrambled.jpg" << false << "Corrupt JPEG data";
    }
    void damagedPictures()
    {
        QFETCH(QString, file);
        QFETCH(bool, first);
        QFETCH(QString, reason);
        const QString dir = tmp.filePath("damaged");
        // The file name, such as "cut50.jpg" or "scrambled.jpg", selects the kind of picture to
        // make. An empty return value means that it could not be made, which must not pass for a
        // failed conversion.
        const QString path = imgfix::damagedPicture(dir, file);
        QVERIFY(!path.isEmpty());
        const QString good = picture("good.png", 23, dir);
        const QStringList paths = first ? QStringList{path, good} : QStringList{good, path};
        const QStringList before = folderEntries(outDir);
        const QString book = nextOut();
        LogCapture log;
        const bool ok = imageToEpub(paths, book, TaskControl::none(), paths.first());
        // Rows with whole pictures take this branch and return from it, as the checks after it
        // demand a failure. They show that the decoding check does not reject or alter a good
        // file.
        if (reason.isEmpty()) {
            QVERIFY2(ok, qPrintable(LogCapture::all().join('\n')));
            const QList<Entry> entries = readZip(book);
            checkBook(book, entries);
            QCOMPARE(entryData(entries, "OEBPS/Images/" + file), imgfix::readAll(path));
            return;
        }
        QVERIFY(!ok);
        QCOMPARE(folderEntries(outDir), before);
        const QStringList lines = LogCapture::all().filter("Convert images to epub: ");
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(path) && lines.first().contains(QRegularExpression(reason)),
                 qPrintable(lines.first()));
    }

    // A listed path that is not a regular file fails the book at once, as the cover or as a page;
    // nothing reads it (a pipe would keep the writer waiting).
    void notFiles_data()
    {
        QTest::addColumn<QString>("kind"); // fifo, device, folder
        QTest::addColumn<bool>("first");
        QTest::addColumn<QString>("reason");
        QTest::newRow("named pipe") << "fifo" << false << "Not a regular file (a named pipe)";
        QTest::newRow("named pipe as the cover") << "fifo" << true << "Not a regular file (a named pipe)";
        QTest::newRow("link to a device") << "device" << false << "Not a regular file (a device)";
        QTest::newRow("folder") << "folder" << true << "Is a directory";
    }
    void notFiles()
    {
        QFETCH(QString, kind);
        QFETCH(bool, first);
        QFETCH(QString, reason);
        const QString dir = tmp.filePath("odd");
        // The rows share the path odd.jpg but put different things there, so what the previous row
        // left has to go first. This must come before picture(), which creates the folder again.
        QDir(dir).removeRecursively();
        const QString good = picture("good.png", 23, dir);
        const QString path = dir + "/odd.jpg";
        QVERIFY(fixtures::makeNotAFile(kind, path));
        const QStringList paths = first ? QStringList{path, good} : QStringList{good, path};
        const QStringList before = folderEntries(outDir);
        LogCapture log;
        QVERIFY(!imageToEpub(paths, nextOut(), TaskControl::none(), paths.first()));
        QCOMPARE(folderEntries(outDir), before);
        // Compares the complete log, not a filtered part: one error line with the exact reason and
        // path, and no further message from anything that tried to read the path.
        QCOMPARE(LogCapture::all(), QStringList{"ERROR - Convert images to epub: " + reason + ": " + path});
    }

    // Pictures of every type the page takes (HEIC aside: no encoder here), named by that type.
    void pictureTypes()
    {
        const QString dir = tmp.filePath("types");
        // The suffixes differ in case on purpose: b.JPEG has to be recognised as a JPEG and keep
        // its spelling in the href.
        const QStringList paths{picture("a.jpg", 30, dir), picture("b.JPEG", 31, dir), picture("c.png", 32, dir),
                                picture("d.webp", 33, dir)};
        // Writing WebP depends on an image plugin of Qt. Without it the file would be empty, and
        // this check stops the test here instead of at a failed conversion.
        QVERIFY(!fileBytes(paths.last()).isEmpty());
        const QString book = nextOut();
        QVERIFY(imageToEpub(paths, book, TaskControl::none(), paths.first()));
        const QList<Entry> entries = readZip(book);
        checkBook(book, entries);
        const QString opf = QString::fromUtf8(entryData(entries, "OEBPS/content.opf"));
        for (const char *item : {"href=\"Images/a.jpg\" media-type=\"image/jpeg\"",
                                    "href=\"Images/b.JPEG\" media-type=\"image/jpeg\"",
                                    "href=\"Images/c.png\" media-type=\"image/png\"",
                                    "href=\"Images/d.webp\" media-type=\"image/webp\""})
            QVERIFY2(opf.contains(item), qPrintable(item));
    }

    // The control is cancelled before the call and the picture is a whole one, so cancellation is
    // the only reason for the false result. No output may remain, not even a partly written file.
    void cancelled()
    {
        TaskControl control;
        control.cancel();
        const QStringList before = folderEntries(outDir);
        QVERIFY(!imageToEpub({picture("a.png")}, nextOut(), control));
        QCOMPARE(folderEntries(outDir), before);
    }

    void mediaTypes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        // The suffix is compared without regard to case, as the PNG and HEIC rows also show.
        QTest::newRow("jpg") << "a.JPG" << "image/jpeg";
        QTest::newRow("jpeg") << "a.jpeg" << "image/jpeg";
        QTest::newRow("png") << "a.Png" << "image/png";
        QTest::newRow("webp") << "a.webp" << "image/webp";
        QTest::newRow("heic") << "a.HEIC" << "image/heic";
        QTest::newRow("gif, from the platform") << "a.gif" << "image/gif";
        // An unknown suffix and a missing one both fall back to image/jpeg. formatFor and the "odd
        // suffix" row of names_data depend on this.
        QTest::newRow("unknown") << "a.zzzq" << "image/jpeg";
        QTest::newRow("none") << "noext" << "image/jpeg";
    }
    void mediaTypes()
    {
        QFETCH(QString, name);
        QFETCH(QString, type);
        QCOMPARE(epubMediaType(name), type);
    }
};

// Creates a QCoreApplication, so the tests run without a display; QImage needs no GUI application.
// The moc file is included after it because the Q_OBJECT class is defined in a source file, not in
// a header.
QTEST_GUILESS_MAIN(TestImageEpub)
#include "test_imageEpub.moc"
