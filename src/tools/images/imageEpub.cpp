// vips (glib) before Qt: glib uses "signals".
#include <vips/vips.h>

#include "tools/images/imageEpub.h"

#include "core/inputs.h"
#include "core/log.h"
#include "core/output.h"
#include "core/taskcontrol.h"
#include "core/text.h"
#include "tools/images/imageLib.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QUuid>

#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <list>
#include <stdexcept>
#include <vector>

namespace {

const char *const XHTML_DTD = "http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd";
const char *const XHTML_NS = "http://www.w3.org/1999/xhtml";
const char *const OPF_NS = "http://www.idpf.org/2007/opf";
const char *const DC_NS = "http://purl.org/dc/elements/1.1/";
const char *const NCX_NS = "http://www.daisy.org/z3986/2005/ncx/";

// The message travels as UTF-8 inside the exception and imageToEpub turns it back into a QString,
// so paths beyond ASCII survive. Being noreturn, it may end a function that has to return a value,
// as in present().
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// Works in one pass over the input, so the ampersands it inserts are not escaped again: "A&B <1>"
// gives "A&amp;B &lt;1&gt;". Both kinds of quote are replaced, which makes the result fit for
// element text and for attribute values.
QString escapeXml(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QStringLiteral("&amp;"); break;
        case '<': out += QStringLiteral("&lt;"); break;
        case '>': out += QStringLiteral("&gt;"); break;
        case '"': out += QStringLiteral("&quot;"); break;
        case '\'': out += QStringLiteral("&apos;"); break;
        default: out += c;
        }
    }
    return out;
}

// A file name as a path segment of an href or src: percent-encoded, then escaped for XML.
QString hrefName(const QString &entryName)
{
    // "a b&c.jpg" becomes "a%20b&c.jpg" and then "a%20b&amp;c.jpg". The characters listed are
    // legal in a path segment and stay readable; a literal percent sign is encoded as %25. The
    // encoded bytes are ASCII, so fromLatin1 loses nothing.
    return escapeXml(QString::fromLatin1(QUrl::toPercentEncoding(entryName, "!$&'()*+,;=:@")));
}

struct Line
{
    int indent;
    QString text;
};

// Joins the lines with newlines and adds none at the end. The XML declaration must be the very
// first characters of a document, hence its indent of 0 in the callers. A text that holds several
// lines itself gets the indent on its first line only, which is harmless between elements.
QString lines(std::initializer_list<Line> list)
{
    QStringList out;
    for (const Line &line : list)
        out << QString(line.indent, QLatin1Char(' ')) + line.text;
    return out.join(QLatin1Char('\n'));
}

// The full-path here has to equal the entry name under which imageToEpub stores the package
// document; a reader finds the rest of the book through it.
QString containerXml()
{
    return lines({
        {0, QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>)")},
        {8, QStringLiteral(R"(<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)")},
        {12, QStringLiteral("<rootfiles>")},
        {16, QStringLiteral(R"(<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>)")},
        {12, QStringLiteral("</rootfiles>")},
        {8, QStringLiteral("</container>")},
    });
}

// The page is stored in OEBPS/Text, so the picture is reached through "../Images/". coverEntry is
// the plain entry name; it is encoded here.
QString coverXhtml(const QString &coverEntry)
{
    return lines({
        {0, QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>)")},
        {12, QStringLiteral(R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "%1">)").arg(QLatin1String(XHTML_DTD))},
        {12, QStringLiteral(R"(<html xmlns="%1">)").arg(QLatin1String(XHTML_NS))},
        {12, QStringLiteral("<head>")},
        {16, QStringLiteral("<title>Cover</title>")},
        {12, QStringLiteral(R"(<style type="text/css">)")},
        {16, QStringLiteral("body { margin: 0; padding: 0; text-align: center; background-color: #000; }")},
        {16, QStringLiteral("img { max-width: 100%; height: 100vh; object-fit: contain; }")},
        {12, QStringLiteral("</style>")},
        {12, QStringLiteral("</head>")},
        {12, QStringLiteral("<body>")},
        {12, QStringLiteral("<div>")},
        {16, QStringLiteral(R"(<img src="../Images/%1" alt="Cover" />)").arg(hrefName(coverEntry))},
        {12, QStringLiteral("</div>")},
        {12, QStringLiteral("</body>")},
        {12, QStringLiteral("</html>")},
    });
}

// `i` is the picture's position in the input list, counted from 1, and not a count of pages
// written: with the second file missing, the titles run 1, 3, 4. imageEntry is the plain entry
// name, encoded here like the cover's.
QString pageXhtml(const QString &title, int i, const QString &imageEntry)
{
    return lines({
        {0, QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>)")},
        {12, QStringLiteral(R"(<!DOCTYPE html PUBLIC "-//W3C//DTD XHTML 1.1//EN" "%1">)").arg(QLatin1String(XHTML_DTD))},
        {12, QStringLiteral(R"(<html xmlns="%1">)").arg(QLatin1String(XHTML_NS))},
        {12, QStringLiteral("<head>")},
        {16, QStringLiteral("<title>%1 - Page %2</title>").arg(escapeXml(title)).arg(i)},
        {16, QStringLiteral(R"(<style type="text/css">)")},
        {20, QStringLiteral("body { margin: 0; padding: 0; text-align: center; }")},
        {20, QStringLiteral("img { max-width: 100%; height: auto; }")},
        {16, QStringLiteral("</style>")},
        {16, QStringLiteral("</head>")},
        {16, QStringLiteral("<body>")},
        {20, QStringLiteral("<div>")},
        {24, QStringLiteral(R"(<img src="../Images/%1" alt="Image %2" />)").arg(hrefName(imageEntry)).arg(i)},
        {20, QStringLiteral("</div>")},
        {16, QStringLiteral("</body>")},
        {12, QStringLiteral("</html>")},
    });
}

// title and author are escaped here, but manifest and spine must arrive as finished XML elements.
// Two references have to match: unique-identifier names the id of dc:identifier, and the spine's
// toc names the id of the ncx item. Hrefs are relative to OEBPS/, the folder of this document.
QString contentOpf(const QString &title, const QString &author, const QString &uuid, bool cover,
                   const QStringList &manifest, const QStringList &spine)
{
    // The content value is the id that imageToEpub gives the cover picture in the manifest. The
    // text brings its own newline and indent because it is appended to the identifier line;
    // without a cover it is empty and leaves no blank line.
    const QString coverMeta = cover ? QStringLiteral("\n    <meta name=\"cover\" content=\"cover-image\" />") : QString();
    return lines({
        {0, QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>)")},
        {8, QStringLiteral(R"(<package xmlns="%1" unique-identifier="BookId" version="2.0">)").arg(QLatin1String(OPF_NS))},
        {8, QStringLiteral(R"(<metadata xmlns:dc="%1" xmlns:opf="%2">)").arg(QLatin1String(DC_NS), QLatin1String(OPF_NS))},
        {12, QStringLiteral("<dc:title>%1</dc:title>").arg(escapeXml(title))},
        {12, QStringLiteral(R"(<dc:creator opf:role="aut">%1</dc:creator>)").arg(escapeXml(author))},
        {12, QStringLiteral("<dc:language>en</dc:language>")},
        {12, QStringLiteral(R"(<dc:identifier id="BookId" opf:scheme="UUID">urn:uuid:%1</dc:identifier>%2)").arg(uuid, coverMeta)},
        {8, QStringLiteral("</metadata>")},
        {8, QStringLiteral("<manifest>")},
        {12, manifest.join(QLatin1Char('\n'))},
        {12, QStringLiteral(R"(<item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>)")},
        {8, QStringLiteral("</manifest>")},
        {8, QStringLiteral(R"(<spine toc="ncx">)")},
        {12, spine.join(QLatin1Char('\n'))},
        {8, QStringLiteral("</spine>")},
        {8, QStringLiteral("</package>")},
    });
}

// uuid must be the one given to contentOpf, since dtb:uid ties this table of contents to the
// package. startPage is relative to OEBPS/. In a book with nothing but a cover, both navigation
// points lead to Text/cover.xhtml.
QString tocNcx(const QString &title, const QString &uuid, bool cover, const QString &startPage)
{
    QString coverEntry;
    if (cover) {
        // Each piece carries its own newline and indent, as the whole is appended to the navMap
        // line. Play order 0 puts the cover ahead of the gallery's 1.
        for (const char *text : {R"(<navPoint id="navPoint-cover" playOrder="0">)", "<navLabel><text>Cover</text></navLabel>",
                                 R"(<content src="Text/cover.xhtml"/>)", "</navPoint>"})
            coverEntry += QStringLiteral("\n        ") + QLatin1String(text);
    }
    return lines({
        {0, QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>)")},
        {8, QStringLiteral(R"(<ncx xmlns="%1" version="2005-1">)").arg(QLatin1String(NCX_NS))},
        {8, QStringLiteral("<head>")},
        {12, QStringLiteral(R"(<meta name="dtb:uid" content="urn:uuid:%1"/>)").arg(uuid)},
        {12, QStringLiteral(R"(<meta name="dtb:depth" content="1"/>)")},
        {12, QStringLiteral(R"(<meta name="dtb:totalPageCount" content="0"/>)")},
        {12, QStringLiteral(R"(<meta name="dtb:maxPageNumber" content="0"/>)")},
        {8, QStringLiteral("</head>")},
        {8, QStringLiteral("<docTitle><text>%1</text></docTitle>").arg(escapeXml(title))},
        {8, QStringLiteral("<navMap>") + coverEntry},
        {12, QStringLiteral(R"(<navPoint id="navPoint-1" playOrder="1">)")},
        {12, QStringLiteral("<navLabel><text>Start of Gallery</text></navLabel>")},
        {12, QStringLiteral(R"(<content src="%1"/>)").arg(escapeXml(startPage))},
        {12, QStringLiteral("</navPoint>")},
        {8, QStringLiteral("</navMap>")},
        {8, QStringLiteral("</ncx>")},
    });
}

// A file name that can serve as an entry name and in an href: valid text without control
// characters (names Qt could not decode carry replacement characters).
bool usableName(const QString &name)
{
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..") || !QStringView(name).isValidUtf16())
        return false;
    // Separators are refused because the name becomes one segment below OEBPS/Images/: "a\b.jpg"
    // is a legal file name on Linux, but would read as a folder and a file elsewhere.
    for (const QChar c : name)
        if (c.category() == QChar::Other_Control || c == QChar::ReplacementCharacter || c == QLatin1Char('/')
            || c == QLatin1Char('\\'))
            return false;
    return true;
}

// Extension for a generated entry name, used when usableName refuses the real one. A plain suffix
// is kept in lower case, so a refused name ending in ".PNG" gives ".png"; otherwise the media type
// decides, and a name with no suffix at all ends as ".jpg".
QString extensionFor(const QString &fileName)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9]{1,8}$"));
    const QString suffix = fileSuffix(fileName).mid(1);
    if (plain.match(suffix).hasMatch())
        return QLatin1Char('.') + suffix.toLower();
    const QString type = epubMediaType(fileName);
    if (type == QStringLiteral("image/png"))
        return QStringLiteral(".png");
    if (type == QStringLiteral("image/webp"))
        return QStringLiteral(".webp");
    if (type == QStringLiteral("image/heic"))
        return QStringLiteral(".heic");
    return QStringLiteral(".jpg");
}

// The archive being written: libzip reads the sources when the archive is closed, so text
// entries stay alive here until then.
class Book
{
public:
    // ZIP_TRUNCATE ignores whatever the file at path holds. libzip keeps a pointer to control for
    // both callbacks, so control must outlive the Book.
    explicit Book(const QString &path, const TaskControl &control)
    {
        const QByteArray name = QFile::encodeName(path);
        int code = 0;
        archive = zip_open(name.constData(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!archive) {
            // zip_open returns no archive to ask for an error, so the text is made from the bare
            // code; it has to be copied before zip_error_fini releases it.
            zip_error_t error;
            zip_error_init_with_code(&error, code);
            const QString message = QString::fromUtf8(zip_error_strerror(&error));
            zip_error_fini(&error);
            fail(path + QStringLiteral(": ") + message);
        }
        // Called while zip_close writes, in steps of about one percent; libzip counts from 0 to 1,
        // so 0.25 is reported as 25. The const_cast only satisfies the void pointer, and the
        // callback casts back to const.
        zip_register_progress_callback_with_state(
            archive, 0.01, [](zip_t *, double done, void *state) {
                static_cast<const TaskControl *>(state)->setProgress(done * 100.0);
            }, nullptr, const_cast<TaskControl *>(&control));
        // A nonzero answer makes zip_close give up with an error, which close() then throws.
        zip_register_cancel_callback_with_state(
            archive, [](zip_t *, void *state) -> int {
                return static_cast<const TaskControl *>(state)->cancelled() ? 1 : 0;
            }, nullptr, const_cast<TaskControl *>(&control));
    }
    // Runs with an open archive when an exception leaves the building block or when zip_close
    // failed; discarding writes nothing. The body runs before the members are destroyed, so the
    // text buffers still exist at that point.
    ~Book()
    {
        if (archive)
            zip_discard(archive);
    }
    // A copy would discard the same archive a second time.
    Book(const Book &) = delete;
    Book &operator=(const Book &) = delete;

    // The final 0 tells libzip not to free the buffer, which stays owned by `texts`. `stored`
    // keeps the entry uncompressed.
    void addText(const QString &entry, const QString &text, bool stored = false)
    {
        texts.push_back(text.toUtf8());
        const QByteArray &data = texts.back();
        zip_source_t *source = zip_source_buffer(archive, data.constData(), zip_uint64_t(data.size()), 0);
        add(entry, source, stored);
    }

    void addFile(const QString &entry, const QString &path)
    {
        const QByteArray name = QFile::encodeName(path);
        // The size is noted now because the content is read only in close(), which compares the
        // two. The file must stay in place until then.
        files.push_back({path, QFileInfo(path).size()});
        add(entry, zip_source_file(archive, name.constData(), 0, -1), false);
    }

    void close()
    {
        // After a failure the archive is still open and owned here, so its error text can be read
        // and the destructor discards it. After success libzip has freed it, and the pointer must
        // be cleared to prevent a second release.
        if (zip_close(archive) != 0)
            fail(QString::fromUtf8(zip_strerror(archive)));
        archive = nullptr;
        // A picture that grew or shrank since addFile may differ from what was checked. The
        // archive is already written by now, but only under its temporary name, so the throw keeps
        // it from being published.
        for (const auto &[path, size] : files)
            if (QFileInfo(path).size() != size)
                fail(path + QStringLiteral(": the file changed size while it was read"));
    }

private:
    void add(const QString &entry, zip_source_t *source, bool stored)
    {
        if (!source)
            fail(entry + QStringLiteral(": ") + QString::fromUtf8(zip_strerror(archive)));
        const QByteArray name = entry.toUtf8();
        // On success the archive takes over the source; only after a failure must it be freed
        // here. No overwrite flag is given, so a second entry of the same name is an error.
        const zip_int64_t index = zip_file_add(archive, name.constData(), source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail(entry + QStringLiteral(": ") + QString::fromUtf8(zip_strerror(archive)));
        }
        if (zip_set_file_compression(archive, zip_uint64_t(index), stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) != 0)
            fail(entry + QStringLiteral(": ") + QString::fromUtf8(zip_strerror(archive)));
    }

    zip_t *archive = nullptr;
    // Bytes lent to libzip until the archive is closed or discarded. A list keeps its elements in
    // place while more are added.
    std::list<QByteArray> texts;
    // Path of each added file with its size at that moment.
    std::vector<std::pair<QString, qint64>> files;
};

// Names of the pictures inside "OEBPS/Images/": one entry per picture file.
class PictureNames
{
public:
    // The entry of a picture, and whether it is new (to be stored now).
    std::pair<QString, bool> entryFor(const QString &path, const QString &generatedStem)
    {
        // The canonical path makes a link and its target, or two spellings of one path, share an
        // entry. It is empty for a file that does not exist, so callers ask present() first.
        const QString key = QFileInfo(path).canonicalFilePath();
        if (const auto it = byFile.constFind(key); it != byFile.constEnd())
            return {*it, false};
        const QString fileName = QFileInfo(path).fileName();
        const QString base = usableName(fileName) ? fileName : generatedStem + extensionFor(fileName);
        QString name = base;
        // The number is added to `base` and not to the previous try: with "a.jpg" taken, "A.jpg"
        // becomes "A_1.jpg" and the next clash "a_2.jpg".
        for (int n = 1; used.contains(name.toLower()); ++n)
            name = fileStem(base) + QStringLiteral("_%1").arg(n) + fileSuffix(base);
        used.insert(name.toLower());
        byFile.insert(key, name);
        return {name, true};
    }

private:
    QHash<QString, QString> byFile; // canonical path -> entry name
    QSet<QString> used;             // entry names, lower case (readers unpack them onto any disk)
};

// Whether a listed picture is there to be read: false when nothing exists at path (it is
// skipped); anything but a regular file (a folder, a pipe, a device) fails the book.
bool present(const QString &path)
{
    qint64 size = 0;
    QString error;
    int errnum = 0;
    if (openInput(path, &size, &error, &errnum).isValid())
        return true;
    // ENOTDIR means that a part of the path is not a folder, so nothing can exist there either.
    // Other errors, such as denied access, end the book instead of dropping a page silently.
    if (errnum == ENOENT || errnum == ENOTDIR)
        return false;
    fail(error);
}

// Media types a picture format of the image library is declared as.
QStringList mediaTypesOf(const QString &format)
{
    static const QHash<QString, QStringList> types{
        {QStringLiteral("JPEG"), {QStringLiteral("image/jpeg")}},
        {QStringLiteral("PNG"), {QStringLiteral("image/png")}},
        {QStringLiteral("WEBP"), {QStringLiteral("image/webp")}},
        {QStringLiteral("HEIF"), {QStringLiteral("image/heic"), QStringLiteral("image/heif")}},
        {QStringLiteral("AVIF"), {QStringLiteral("image/avif")}},
        {QStringLiteral("GIF"), {QStringLiteral("image/gif")}},
        {QStringLiteral("TIFF"), {QStringLiteral("image/tiff")}},
        {QStringLiteral("BMP"), {QStringLiteral("image/bmp")}},
    };
    // An unknown format gives an empty list, which matches no declared type and so gets the
    // picture refused.
    return types.value(format);
}

// Decodes every pixel of a picture and keeps none; a damaged picture fails as it does in the
// other image tools (the library fails on truncation and on decoder warnings).
void decodeAll(const QString &path, const images::Picture &picture)
{
    // libvips computes pixels only on demand; the average needs all of them and so forces a full
    // decode. The value itself is not used.
    double mean = 0;
    if (vips_avg(picture.image(), &mean, nullptr) != 0)
        fail(path + QStringLiteral(": ") + images::vipsError());
}

// The book declares a picture by its name's media type: its content must be a picture of that
// type (a text file or an empty file named ".jpg" is refused, and so is a PNG named ".jpg").
// The book holds the file as it is, so a reader must be able to show all of it: every frame is
// decoded once (a cut or damaged picture is refused).
void checkPicture(const QString &path, const QString &declared)
{
    QString format;
    try {
        const images::Picture first = images::openPicture(path);
        format = first.format();
        if (mediaTypesOf(format).contains(declared)) {
            // Without page metadata the picture counts as one frame. GIF and WebP frames share a
            // size and are decoded in one go; other formats are opened frame by frame, since their
            // pages may differ in size.
            int frames = 1;
            if (vips_image_get_typeof(first.image(), VIPS_META_N_PAGES))
                vips_image_get_int(first.image(), VIPS_META_N_PAGES, &frames);
            if (frames <= 1)
                decodeAll(path, first);
            else if (format == QLatin1String("GIF") || format == QLatin1String("WEBP"))
                decodeAll(path, images::openPicture(path, 0, images::Access::Sequential, -1)); // frames of one size
            else
                for (int frame = 0; frame < frames; ++frame)
                    decodeAll(path, images::openPicture(path, frame));
        }
    } catch (const images::ImageError &e) {
        // Adds the path only where the library's message lacks it. Errors from decodeAll are no
        // ImageError and pass by with the path already in them.
        fail(e.message().contains(path) ? e.message() : path + QStringLiteral(": ") + e.message());
    }
    // A mismatch skips the decoding above and ends here: a PNG named ".jpg" is reported as not of
    // type image/jpeg, its content being a PNG picture.
    if (!mediaTypesOf(format).contains(declared))
        fail(path + QStringLiteral(": not a picture of type ") + declared + QStringLiteral(" (its content is ")
             + (format.isEmpty() ? QStringLiteral("of an unknown type") : QStringLiteral("a %1 picture").arg(format))
             + QLatin1Char(')'));
}

} // namespace

// Judges by the name alone and reads no content; checkPicture compares the answer with the real
// format. The common suffixes are fixed here so that they do not depend on the system's MIME
// database. Others are looked up, and a name the database does not know counts as image/jpeg.
QString epubMediaType(const QString &fileName)
{
    const QString suffix = fileSuffix(fileName).toLower();
    if (suffix == QStringLiteral(".jpg") || suffix == QStringLiteral(".jpeg"))
        return QStringLiteral("image/jpeg");
    if (suffix == QStringLiteral(".png"))
        return QStringLiteral("image/png");
    if (suffix == QStringLiteral(".webp"))
        return QStringLiteral("image/webp");
    if (suffix == QStringLiteral(".heic"))
        return QStringLiteral("image/heic");
    const QMimeType type = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return type.isValid() && !type.isDefault() ? type.name() : QStringLiteral("image/jpeg");
}

// Builds the whole book under a temporary name beside outFile and gives it the final name only
// once it is complete. Each failure, cancelling included, is thrown, logged at the end and
// answered with false.
bool imageToEpub(const QStringList &inFiles, const QString &outFile, const TaskControl &control, const QString &cover,
                 QString *placed, const QString &title, const QString &author)
{
    // Declared outside the try so that the cleanup after the handlers can see it.
    QString temp;
    try {
        temp = tempPathFor(outFile);
        if (temp.isEmpty())
            fail(QStringLiteral("cannot create a file beside ") + outFile);
        {
            // The inner block ends the Book, and with it libzip's hold on the file, before the
            // file is renamed or removed.
            Book book(temp, control);
            // The EPUB container format wants this entry first and uncompressed, so that the file
            // type can be recognised from the leading bytes. Nothing may be added before it.
            book.addText(QStringLiteral("mimetype"), QStringLiteral("application/epub+zip"), true);
            book.addText(QStringLiteral("META-INF/container.xml"), containerXml());

            QStringList manifest;
            QStringList spine;
            PictureNames names;
            // One identifier for both the package and the table of contents, new on each run.
            const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const bool hasCover = present(cover);
            QString startPage;
            if (hasCover) {
                // The cover takes its entry name first. If the same picture is also in inFiles,
                // the loop gets this entry back as not new and stores no second copy.
                const auto [entry, isNew] = names.entryFor(cover, QStringLiteral("cover"));
                Q_UNUSED(isNew)
                checkPicture(cover, epubMediaType(entry));
                // Both strings go into one arg call, which fills the markers in a single pass; a
                // "%20" in the encoded name is therefore not mistaken for a marker.
                manifest << QStringLiteral(R"(<item id="cover-image" href="Images/%1" media-type="%2"/>)")
                                .arg(hrefName(entry), escapeXml(epubMediaType(entry)));
                manifest << QStringLiteral(R"(<item id="cover-page" href="Text/cover.xhtml" media-type="application/xhtml+xml"/>)");
                spine << QStringLiteral(R"(<itemref idref="cover-page"/>)");
                book.addText(QStringLiteral("OEBPS/Text/cover.xhtml"), coverXhtml(entry));
                book.addFile(QStringLiteral("OEBPS/Images/") + entry, cover);
            }
            for (int i = 1; i <= inFiles.size(); ++i) {
                // libzip asks about cancelling only while it writes, and the checks in this loop
                // decode whole pictures, so it is asked here once per picture.
                if (control.cancelled())
                    fail(QStringLiteral("cancelled"));
                const QString &path = inFiles[i - 1];
                if (!present(path)) {
                    const QByteArray line = (QStringLiteral("Skipping missing file: ") + forLog(path, 4096) + QLatin1Char('\n')).toUtf8();
                    std::fputs(line.constData(), stdout);
                    std::fflush(stdout);
                    continue;
                }
                // Padded to three digits so that names sort in page order: 7 gives page_007.xhtml.
                // 1000 simply gets four digits.
                const QString page = QStringLiteral("page_%1.xhtml").arg(i, 3, 10, QLatin1Char('0'));
                const auto [entry, isNew] = names.entryFor(path, QStringLiteral("image_%1").arg(i));
                // A repeated picture gets a page of its own but no second file or manifest item.
                // For a, b, a the book holds img_1 and img_2 with three pages, and page_003 shows
                // the first picture again.
                if (isNew)
                    checkPicture(path, epubMediaType(entry));
                if (isNew)
                    manifest << QStringLiteral(R"(<item id="img_%1" href="Images/%2" media-type="%3"/>)")
                                    .arg(i).arg(hrefName(entry), escapeXml(epubMediaType(entry)));
                manifest << QStringLiteral(R"(<item id="page_%1" href="Text/%2" media-type="application/xhtml+xml"/>)")
                                .arg(i).arg(page);
                // The spine sets the reading order, so pages follow inFiles.
                spine << QStringLiteral(R"(<itemref idref="page_%1"/>)").arg(i);
                book.addText(QStringLiteral("OEBPS/Text/") + page, pageXhtml(title, i, entry));
                if (isNew)
                    book.addFile(QStringLiteral("OEBPS/Images/") + entry, path);
                if (startPage.isEmpty())
                    startPage = QStringLiteral("Text/") + page;
            }
            // A book may consist of the cover alone; with neither cover nor pictures there is
            // nothing to open and the book fails.
            if (startPage.isEmpty() && hasCover)
                startPage = QStringLiteral("Text/cover.xhtml");
            if (startPage.isEmpty())
                fail(QStringLiteral("no picture to put in the book"));
            // Added after the loop because manifest, spine and startPage are complete only now.
            book.addText(QStringLiteral("OEBPS/content.opf"), contentOpf(title, author, uuid, hasCover, manifest, spine));
            book.addText(QStringLiteral("OEBPS/toc.ncx"), tocNcx(title, uuid, hasCover, startPage));
            book.close();
        }
        // Catches a cancel that came after libzip last asked, while the result can still be
        // withheld.
        if (control.cancelled())
            fail(QStringLiteral("cancelled"));
        QString error;
        if (!commitResult(temp, outFile, placed, &error))
            fail(error);
        return true;
    } catch (const std::exception &e) {
        qCritical().noquote() << QStringLiteral("Convert images to epub: ") + forLog(QString::fromStdString(e.what()), 500);
    } catch (...) {
        qCritical().noquote() << QStringLiteral("Convert images to epub: unknown error");
    }
    // Reached only after a failure, since success has returned above. An empty name means that no
    // temporary file was made.
    if (!temp.isEmpty())
        discardTemp(temp);
    return false;
}
