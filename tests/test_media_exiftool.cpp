// The metadata tool's reader and writer: listing and writable-name parsing, the panel's
// entries, real round trips on a JPEG and a PDF, and stub tools for exit codes and time-outs.
#include "tools/media/exiftool.h"

#include "childrun.h"
#include "logcapture.h"
#include "media_fixtures.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>
#include <QtTest>

#include <unistd.h>

using namespace media;
using Entries = QList<std::pair<QString, QString>>;
// Makes the list usable in QTest data columns, which carry values through QVariant. The alias is
// needed here because the comma inside the pair type would split the macro's argument.
Q_DECLARE_METATYPE(Entries)

namespace {

// Real writes may take longer than the tool's 5 seconds on a busy test machine.
constexpr int slowMachine = 120000;

// Flattens the map in its iteration order, so that QCOMPARE on the result checks the order of the
// entries as well as their names and values.
Entries entriesOf(const FileMeta &meta)
{
    Entries out;
    for (const auto &e : meta)
        out.append(e);
    return out;
}

// Builds the argument type of setMeta, setMetaArgs and unwrittenTags from a braced list, inserting
// in list order. That order shows up in the expected arguments and in the expected "not written"
// messages.
OrderedMap<QString> writesOf(const Entries &list)
{
    OrderedMap<QString> map;
    for (const auto &[k, v] : list)
        map.insert(k, v);
    return map;
}

// A small picture or PDF made in process, by extension; the PDF's title is "Old title". A name
// starting "big" is a picture of noise of about 6 MB.
bool makeFile(const QString &path)
{
    // This test comes before the one on the extension and looks at the file's own name, not at its
    // folder. A name such as "big.pdf" would therefore still give a picture.
    if (QFileInfo(path).fileName().startsWith(QLatin1String("big")))
        return mediafx::makeNoisePicture(path, 2000, 1500);
    if (path.endsWith(QLatin1String(".pdf"))) {
        QPdfWriter writer(path);
        writer.setTitle("Old title");
        QPainter painter(&writer);
        painter.drawText(100, 100, "page");
        // Ending the painter explicitly gives its success as the result. Left to the destructor, a
        // failed finish would go unnoticed and the test would run on a broken PDF.
        return painter.end();
    }
    QImage image(48, 32, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    // The format is named, so the data is JPEG whatever the extension says.
    return image.save(path, "JPEG");
}

// The tag a test writes into each kind of file.
QString tagFor(const QString &path)
{
    return path.endsWith(QLatin1String(".pdf")) ? QStringLiteral("Title") : QStringLiteral("Artist");
}

// Compares the start of each line, because many messages end in text that varies, such as a path
// or the system's reason.
bool logHas(const QStringList &lines, const QString &start)
{
    for (const QString &l : lines)
        if (l.startsWith(start))
            return true;
    return false;
}

// The child's side of fullDisk: --full-disk <file name> <folder> <disk MiB> <free MiB>. The
// file is made on a file system of the child's own of that size on the folder, the rest of
// which is then filled but for the free MiB.
int fullDiskChild(const QStringList &args)
{
    // Index 0 is the program and index 1 the flag, so the values passed by fullDisk() begin at
    // index 2.
    const QString folder = args.at(3);
    const QString file = folder + "/" + args.at(2);
    // Each setup step that fails has its own exit code (3, 4 or 5), which tells the parent's exit
    // code check how far the child got.
    if (!childrun::fillDisk("tmpfs", folder, args.at(4).toInt()))
        return 3;
    if (!makeFile(file))
        return 4;
    // The file is made and read while the disk still has room. Filling comes afterwards, or making
    // the test file would itself run out of space.
    const QByteArray before = mediafx::readAll(file);
    // The MiB count is widened to 64 bits before the shift: 3 becomes 3 << 20 = 3145728 bytes, and
    // counts from 2048 up do not overflow an int.
    if (!childrun::fillUp(folder, qint64(args.at(5).toInt()) << 20))
        return 5;
    // Capturing starts after the setup, so the reported errors come from the write alone.
    LogCapture log;
    const bool ok = setMeta(file, writesOf({{tagFor(file), "New"}}), TaskControl::none(), slowMachine);
    childrun::say("result", ok ? "true" : "false");
    // Joins every error line. A second error would lengthen the text and fail the parent's exact
    // comparison.
    childrun::say("error", log.all().filter("ERROR - ").join(" | "));
    childrun::say("unchanged", mediafx::readAll(file) == before ? "true" : "false");
    childrun::say("entries", mediafx::entries(folder).join('|'));
    // Returns 0 even when the write wrongly succeeded. The child reports what it saw and
    // fullDisk() judges it.
    return 0;
}

} // namespace

// QTest runs the slots in the order declared here and calls a slot's "_data" partner first,
// running the slot once for each row. Most slots work on files under the shared temporary folder,
// and those that compare a folder's entries make a subfolder of their own, so files from other
// tests cannot appear in the comparison.
class TestMediaExiftool : public QObject
{
    Q_OBJECT

private slots:
    void parseListing_data();
    void parseListing();
    void readOnlyTags_data();
    void readOnlyTags();
    void editMetaEntries();
    void setMetaArguments();
    void refusesNonTagNames();
    void jpegRoundTrip();
    void pdfRoundTrip();
    void stubWrites_data();
    void stubWrites();
    void missingTool();
    void undecodableOutput();
    void refusesFifo_data();
    void refusesFifo();
    void unwrittenTagsRule_data();
    void unwrittenTagsRule();
    void linkAndHardLinkKept_data();
    void linkAndHardLinkKept();
    void staleToolTemporary();
    void longName_data();
    void longName();
    void unwrittenTagFails();
    void fullDisk_data();
    void fullDisk();

private:
    // One folder serves all tests and is removed with the object. File names taken directly from
    // it must therefore differ between tests that need different contents.
    QTemporaryDir tmp;
};

void TestMediaExiftool::parseListing_data()
{
    // Column names have to match the variable names in the QFETCH calls of the test, since values
    // are looked up by name.
    QTest::addColumn<QString>("listing");
    QTest::addColumn<Entries>("expected");
    // The name ends at the first colon and loses its padding. Later colons belong to the value, so
    // "2024:05:01 13:02:03" arrives whole.
    QTest::newRow("date keeps its colons")
        << "Date/Time Original              : 2024:05:01 13:02:03\n"
        << Entries{{"Date/Time Original", "2024:05:01 13:02:03"}};
    QTest::newRow("lines without a colon skipped")
        << "    1 image files read\nFile Name : a.jpg\n\n" << Entries{{"File Name", "a.jpg"}};
    // The CR before LF goes with the line end, and the one inside the value is dropped without a
    // replacement: "A\rB" becomes "AB", not "A B" or two lines.
    QTest::newRow("CR LF like LF, CR anywhere removed")
        << "File Name : a.jpg\r\nArtist : A\rB\r\n" << Entries{{"File Name", "a.jpg"}, {"Artist", "AB"}};
    QTest::newRow("repeated name: later value, first place")
        << "A : 1\nB : 2\nA : 3\n" << Entries{{"A", "3"}, {"B", "2"}};
    // A colon with nothing but blanks after it still makes an entry with an empty value, with or
    // without a blank before the colon. A line is skipped for lacking a colon, not for lacking a
    // value.
    QTest::newRow("empty value") << "Comment :\nTitle:   \n" << Entries{{"Comment", ""}, {"Title", ""}};
    QTest::newRow("empty listing") << "" << Entries{};
}

void TestMediaExiftool::parseListing()
{
    QFETCH(QString, listing);
    QFETCH(Entries, expected);
    QCOMPARE(entriesOf(parseFileMeta(listing)), expected);
}

void TestMediaExiftool::readOnlyTags_data()
{
    QTest::addColumn<QString>("listed");
    QTest::addColumn<bool>("writable");
    QTest::newRow("FileName") << "FileName" << false;
    QTest::newRow("XResolution") << "XResolution" << false;
    QTest::newRow("FilePermissions") << "FilePermissions" << false;
    // The table is matched without regard to case. Its entries also contain blanks ("File
    // Permissions") while the tool lists names without them ("FilePermissions"), so blanks must
    // not count either.
    QTest::newRow("any case") << "YCBCRSUBSAMPLING" << false;
    QTest::newRow("ScaleFactor35efl") << "ScaleFactor35efl" << false;
    QTest::newRow("ImageDescription") << "ImageDescription" << true;
    QTest::newRow("Artist") << "Artist" << true;
    // The heading is not treated specially: its words pass through the same splitting as tag
    // names, and "tags:" stays in the set with its colon.
    QTest::newRow("heading word") << "tags:" << true;
}

void TestMediaExiftool::readOnlyTags()
{
    QFETCH(QString, listed);
    QFETCH(bool, writable);
    // The length and the last entry of the table are pinned, so adding or dropping an entry fails
    // here until these values are changed as well.
    QCOMPARE(IMG_READONLY_TAGS.size(), 88);
    QCOMPARE(IMG_READONLY_TAGS.last(), QStringLiteral("File Permissions"));
    // The listing mixes line feed, blanks, tab and CR LF as separators. "Other" and "More" stand
    // on both sides of the tested name, to show that filtering one name leaves its neighbours
    // alone.
    const QSet<QString> set = parseWritableTags("Writable tags:\n  Other " + listed + "\tMore\r\n");
    QCOMPARE(set.contains(listed), writable);
    QVERIFY(set.contains("Other") && set.contains("More") && set.contains("Writable"));
}

void TestMediaExiftool::editMetaEntries()
{
    FileMeta meta;
    meta.insert("ExifTool Version Number", "12.57");
    meta.insert("Directory", "/x");
    meta.insert("Image Description", "d");
    meta.insert("Date/Time Original", "2024:01:01");
    meta.insert("artist", "lower case");
    // The writable names are given without blanks, as the tool lists them, while the keys of the
    // map have blanks. The last name has an extra "2", so a match by prefix would wrongly make
    // "Date/Time Original" writable.
    const EditMeta edit = buildEditMeta(meta, {"ImageDescription", "Artist", "Directory", "Date/TimeOriginal2"});
    QCOMPARE(edit.keys(), meta.keys());
    // The fields of MetaValue are the value, then whether it is writable, then whether it is
    // visible.
    QCOMPARE(edit.value("ExifTool Version Number"), (MetaValue{"12.57", false, false}));
    // The two flags are independent: "Directory" is in the writable set and so is writable, yet it
    // stays hidden.
    QCOMPARE(edit.value("Directory"), (MetaValue{"/x", true, false}));
    QCOMPARE(edit.value("Image Description"), (MetaValue{"d", true, true}));
    QCOMPARE(edit.value("Date/Time Original"), (MetaValue{"2024:01:01", false, true}));
    // Unlike the read-only table, the writable set is matched with case: "artist" does not match
    // "Artist".
    QCOMPARE(edit.value("artist"), (MetaValue{"lower case", false, true}));
    // An empty "-listw" answer makes every tag read-only.
    for (const auto &[k, v] : buildEditMeta(meta, parseWritableTags("")))
        QVERIFY2(!v.writable, qPrintable(k));
}

void TestMediaExiftool::setMetaArguments()
{
    const QString file = tmp.filePath("a b.jpg");
    const QString out = tmp.filePath(".qo-1.jpg");
    // The arguments form a list, so the blank in "a b.jpg" needs no quoting. The tag name loses
    // its blanks, the value keeps its own colon and "=", and an empty value gives "-Artist=",
    // which clears the tag. The shell stubs in this file rely on the order: "$1" is the source,
    // "$2" is "-o" and "$3" the output.
    QCOMPARE(setMetaArgs(file, out, writesOf({{"Image Description", "T: x=y"}, {"Artist", ""}})),
             (QStringList{file, "-o", out, "-ImageDescription=T: x=y", "-Artist="}));
}

void TestMediaExiftool::refusesNonTagNames()
{
    const QString dir = tmp.filePath("refuse");
    QDir().mkpath(dir);
    const QString file = dir + "/a.jpg";
    QFile(file).open(QIODevice::WriteOnly);
    mediafx::ProgramOverride stub(Program::Exiftool, mediafx::recorder(dir));
    // Removing blanks does not make these valid tag names: one keeps a slash, one starts with a
    // dash like an option, one holds "<", which copies between tags in the tool's syntax, and one
    // is empty.
    for (const QString &name : {QStringLiteral("Date/Time Original"), QStringLiteral("-tagsFromFile"),
                                QStringLiteral("a<b"), QStringLiteral("")}) {
        // A fresh capture for each name, so that an error logged for an earlier name cannot
        // satisfy the check for this one.
        LogCapture log;
        // The valid "Artist" comes first in each request, so a single bad name must refuse the
        // whole write and not just its own tag.
        QVERIFY2(!setMeta(file, writesOf({{"Artist", "x"}, {name, "y"}})), qPrintable(name));
        QVERIFY(logHas(log.all(), "ERROR - Set meta: "));
    }
    QVERIFY(!QFile::exists(dir + "/args")); // the tool never ran
}

void TestMediaExiftool::jpegRoundTrip()
{
    const QString dir = tmp.filePath("jpeg");
    QDir().mkpath(dir);
    const QString file = dir + "/pic 1.jpg";
    QVERIFY(mediafx::makePicture(file));
    QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);

    const UIMeta before = getUIMeta(file);
    QCOMPARE(before.meta.value("File Name"), QStringLiteral("pic 1.jpg"));
    QCOMPARE(before.editMeta.keys(), before.meta.keys());
    // Shown to the user but not writable, since "FileName" is in the read-only table.
    QCOMPARE(before.editMeta.value("File Name"), (MetaValue{"pic 1.jpg", false, true}));
    QVERIFY(!before.editMeta.value("Directory").visible);
    QVERIFY(!before.editMeta.value("ExifTool Version Number").visible);
    QVERIFY(!before.editMeta.value("Image Width").writable); // read-only by the table

    LogCapture log;
    // The value has letters outside ASCII and colons of its own. It must survive the encoding of
    // the arguments, the tool, and the split at the first colon when it is read back.
    QVERIFY(setMeta(file, writesOf({{"Image Description", "Grüße: 12:30"}, {"Artist", "Ann"}}), TaskControl::none(),
                    slowMachine));
    QVERIFY(log.all().contains("INFO - Set meta return code: 0"));
    const UIMeta after = getUIMeta(file);
    QCOMPARE(after.meta.value("Image Description"), QStringLiteral("Grüße: 12:30"));
    QCOMPARE(after.meta.value("Artist"), QStringLiteral("Ann"));
    QCOMPARE(after.editMeta.value("Image Description").writable, true);
    QCOMPARE(mediafx::entries(dir), QStringList{"pic 1.jpg"}); // no copy, no tool temporary
}

void TestMediaExiftool::pdfRoundTrip()
{
    const QString dir = tmp.filePath("pdf");
    QDir().mkpath(dir);
    const QString file = dir + "/doc.pdf";
    {
        // The inner block destroys the painter and then the writer, so the PDF is complete on disk
        // before the tool reads it.
        QPdfWriter writer(file);
        writer.setTitle("Old title");
        QPainter painter(&writer);
        painter.drawText(100, 100, "page");
    }
    QCOMPARE(getFileMeta(file).value("Title"), QStringLiteral("Old title"));
    QVERIFY(setMeta(file, writesOf({{"Title", "New title"}, {"Author", "Me"}}), TaskControl::none(), slowMachine));
    const FileMeta meta = getFileMeta(file);
    QCOMPARE(meta.value("Title"), QStringLiteral("New title"));
    QCOMPARE(meta.value("Author"), QStringLiteral("Me"));
    QCOMPARE(mediafx::entries(dir), QStringList{"doc.pdf"});
}

void TestMediaExiftool::stubWrites_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("logLine");
    // The listings before the write ("$2" is not "-o") answer nothing.
    QTest::newRow("exit 1") << QByteArray("[ \"$2\" = -o ] || exit 0\nexit 1\n") << "INFO - Set meta return code: 1";
    // "exec" replaces the shell by sleep, so ending the started process ends the sleep too and
    // leaves no child behind. The partial output written first must be gone when the folder is
    // compared.
    QTest::newRow("never ends") << QByteArray("[ \"$2\" = -o ] || exit 0\necho partial > \"$3\"\nexec sleep 60\n")
                                << "ERROR - Set meta: ";
    // Death by a signal gives no return code to report, so an error line is expected here where
    // "exit 1" expects the return code line.
    QTest::newRow("crashes") << QByteArray("[ \"$2\" = -o ] || exit 0\nkill -SEGV $$\n") << "ERROR - Set meta: ";
    // The output exists and the exit code is 0, so neither reveals the failure. The listing after
    // the write is empty like the one before, so the requested Artist is found missing.
    QTest::newRow("exit 0, nothing written")
        << QByteArray("[ \"$2\" = -o ] || exit 0\ncp \"$1\" \"$3\"\n") << "ERROR - Set meta: not written: Artist";
}

void TestMediaExiftool::stubWrites()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, logLine);
    const QString dir = tmp.filePath(QString("stub-%1").arg(QTest::currentDataTag()));
    QDir().mkpath(dir);
    const QString file = dir + "/a.jpg";
    QFile(file).open(QIODevice::WriteOnly);
    // The script lies outside the row's folder, so it does not show up when that folder's entries
    // are compared.
    mediafx::ProgramOverride stub(Program::Exiftool, mediafx::writeScript(tmp.filePath("exif-stub"), script));
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    // No time limit is passed, so the default one applies and has to end the "never ends" stub.
    QVERIFY(!setMeta(file, writesOf({{"Artist", "x"}})));
    QVERIFY(timer.elapsed() < SET_META_TIMEOUT_MS + 10000); // not the stub's 60 seconds
    QVERIFY2(logHas(log.all(), logLine), qPrintable(log.all().join('\n')));
    QCOMPARE(mediafx::entries(dir), QStringList{"a.jpg"});
}

void TestMediaExiftool::missingTool()
{
    const QString file = tmp.filePath("m.jpg");
    QFile(file).open(QIODevice::WriteOnly);
    mediafx::ProgramOverride stub(Program::Exiftool, tmp.filePath("no-such-tool"));
    LogCapture log;
    const UIMeta ui = getUIMeta(file);
    QVERIFY(ui.meta.isEmpty() && ui.editMeta.isEmpty());
    QVERIFY(!setMeta(file, writesOf({{"Artist", "x"}})));
    // Read after both calls, so it covers all three uses of the tool: the listing, the writable
    // names and the write. Each must report the failed start under its own heading.
    const QStringList lines = log.all();
    QVERIFY(logHas(lines, "ERROR - Get file meta: "));
    QVERIFY(logHas(lines, "ERROR - Get writable tags: "));
    QVERIFY(logHas(lines, "ERROR - Set meta: "));
}

void TestMediaExiftool::undecodableOutput()
{
    const QString file = tmp.filePath("u.jpg");
    QFile(file).open(QIODevice::WriteOnly);
    // The stub prints the same bytes whatever it is asked, so one script answers both the listing
    // and the writable names. The byte 0377 cannot occur in valid UTF-8.
    mediafx::ProgramOverride stub(
        Program::Exiftool, mediafx::writeScript(tmp.filePath("bytes-stub"), "printf 'Title : a\\377b\\nArtist\\n'\n"));
    LogCapture log;
    // The listing is decoded leniently: the bad byte turns into U+FFFD and the rest of the value
    // is kept, without an error.
    QCOMPARE(getFileMeta(file).value("Title"), QString("a") + QChar(0xFFFD) + "b");
    QVERIFY(!logHas(log.all(), "ERROR"));
    // One bad byte discards the whole answer, "Artist" included, so no tag counts as writable.
    QVERIFY(getWritableTags().isEmpty()); // strict decoding
    QVERIFY(logHas(log.all(), "ERROR - Get writable tags: "));
}

void TestMediaExiftool::refusesFifo_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("named pipe") << "fifo" << "Not a regular file (a named pipe): ";
    QTest::newRow("link to /dev/zero") << "zero" << "Not a regular file (a device): ";
}

// Neither the reader nor the writer waits on a named pipe or reads a device: both are refused at
// once and nothing is written beside them.
void TestMediaExiftool::refusesFifo()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    const QString dir = tmp.filePath("refused-" + kind);
    QDir().mkpath(dir);
    const QString path = dir + "/in.jpg";
    if (kind == "fifo")
        mediafx::makeFifo(path);
    else
        QVERIFY(QFile::link("/dev/zero", path));
    LogCapture log;
    QElapsedTimer timer;
    timer.start();
    QVERIFY(getUIMeta(path).meta.isEmpty());
    QVERIFY(!setMeta(path, writesOf({{"Artist", "x"}})));
    QVERIFY(timer.elapsed() < 1000);
    // The message names the path that was passed in. For the link this is the link itself and not
    // /dev/zero.
    QVERIFY2(logHas(log.all(), "ERROR - Get file meta: " + reason + path), qPrintable(log.all().join('\n')));
    QVERIFY(logHas(log.all(), "ERROR - Set meta: " + reason + path));
    QCOMPARE(mediafx::entries(dir), QStringList{"in.jpg"});
}

void TestMediaExiftool::unwrittenTagsRule_data()
{
    QTest::addColumn<Entries>("before");
    QTest::addColumn<Entries>("after");
    QTest::addColumn<Entries>("writes");
    QTest::addColumn<QString>("expected");
    QTest::newRow("as written") << Entries{{"Artist", "A"}} << Entries{{"Artist", "B"}} << Entries{{"Artist", "B"}}
                                << QString();
    QTest::newRow("new tag") << Entries{} << Entries{{"Artist", "B"}} << Entries{{"Artist", "B"}} << QString();
    // The tool may list a value in another form than requested. "10:00" comes back as "10:00:00",
    // which is not equal, but it differs from the value before, so the tag counts as written.
    QTest::newRow("worded by the tool") << Entries{{"Modify Date", "2024:01:01 00:00:00"}}
                                        << Entries{{"Modify Date", "2024:05:02 10:00:00"}}
                                        << Entries{{"Modify Date", "2024:05:02 10:00"}} << QString();
    QTest::newRow("blanks") << Entries{} << Entries{{"Title", "a b"}} << Entries{{"Title", "  a  b "}} << QString();
    // The listed value is neither the requested one nor different from before, so nothing shows
    // that the tool took it.
    QTest::newRow("unchanged") << Entries{{"Modify Date", "2024:01:01 00:00:00"}}
                               << Entries{{"Modify Date", "2024:01:01 00:00:00"}}
                               << Entries{{"Modify Date", "2024-05-02"}} << "not written: Modify Date";
    // Artist was requested with a value and is missing afterwards, so it is reported. Title was
    // requested empty, and its absence is the wanted result.
    QTest::newRow("absent after") << Entries{} << Entries{} << Entries{{"Artist", "B"}, {"Title", ""}}
                                  << "not written: Artist";
    QTest::newRow("cleared") << Entries{{"Artist", "A"}} << Entries{} << Entries{{"Artist", ""}} << QString();
    // Artist should be gone but still has "A", and Title is still "T" instead of "U". Both are
    // named, in the order of the requested writes.
    QTest::newRow("not cleared") << Entries{{"Artist", "A"}, {"Title", "T"}} << Entries{{"Artist", "A"}, {"Title", "T"}}
                                 << Entries{{"Artist", ""}, {"Title", "U"}} << "not written: Artist, Title";
}

void TestMediaExiftool::unwrittenTagsRule()
{
    QFETCH(Entries, before);
    QFETCH(Entries, after);
    QFETCH(Entries, writes);
    QFETCH(QString, expected);
    QCOMPARE(unwrittenTags(writesOf(before), writesOf(after), writesOf(writes)), expected);
}

void TestMediaExiftool::linkAndHardLinkKept_data()
{
    QTest::addColumn<QString>("ext");
    QTest::addColumn<bool>("hardLink");
    QTest::newRow("picture through a link") << ".jpg" << false;
    QTest::newRow("PDF through a link") << ".pdf" << false;
    QTest::newRow("picture with a second name") << ".jpg" << true;
    QTest::newRow("PDF with a second name") << ".pdf" << true;
}

// A symbolic link is edited at its target and stays a link; the target keeps its permission bits
// and, with a second name (hard link), stays one file with it.
void TestMediaExiftool::linkAndHardLinkKept()
{
    QFETCH(QString, ext);
    QFETCH(bool, hardLink);
    const QString dir = tmp.filePath(QString("link-%1").arg(QTest::currentDataTag()));
    QDir().mkpath(dir + "/real");
    const QString real = dir + "/real/file" + ext;
    const QString second = dir + "/real/second" + ext;
    const QString link = dir + "/link" + ext;
    QVERIFY(makeFile(real));
    // 0640 differs from the 0644 a new file gets under the usual umask of 022, so replacing the
    // target without carrying over its mode would show.
    QVERIFY(::chmod(QFile::encodeName(real).constData(), 0640) == 0);
    if (hardLink)
        QVERIFY(::link(QFile::encodeName(real).constData(), QFile::encodeName(second).constData()) == 0);
    QVERIFY(QFile::link(real, link));
    const QString tag = tagFor(real);

    QVERIFY(setMeta(link, writesOf({{tag, "New value"}}), TaskControl::none(), slowMachine));
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), real);
    QCOMPARE(getFileMeta(real).value(tag), QStringLiteral("New value"));
    QCOMPARE(mediafx::modeBits(real), 0640);
    if (hardLink) {
        // Renaming a new file over the target would pass the value check above but break this one:
        // the second name would keep the old contents and the link count would drop to 1.
        QVERIFY(mediafx::sameFile(real, second));
        QCOMPARE(mediafx::linkCount(real), 2);
        QCOMPARE(getFileMeta(second).value(tag), QStringLiteral("New value"));
    }
    const QStringList names = hardLink ? QStringList{"file" + ext, "second" + ext} : QStringList{"file" + ext};
    QCOMPARE(mediafx::entries(dir + "/real"), names);
    QCOMPARE(mediafx::entries(dir), (QStringList{"link" + ext, "real"}));
}

// The tool's own temporary name, left by a killed run, does not block the next write.
void TestMediaExiftool::staleToolTemporary()
{
    const QString dir = tmp.filePath("stale");
    QDir().mkpath(dir);
    const QString file = dir + "/a.jpg";
    QVERIFY(makeFile(file));
    QFile stale(file + "_exiftool_tmp");
    // The write must return 7, the length of "partial". Closing afterwards flushes the bytes
    // before the tool runs.
    QVERIFY(stale.open(QIODevice::WriteOnly) && stale.write("partial") == 7);
    stale.close();
    QVERIFY(setMeta(file, writesOf({{"Artist", "Ann"}}), TaskControl::none(), slowMachine));
    QCOMPARE(getFileMeta(file).value("Artist"), QStringLiteral("Ann"));
    // The stale file is still there: the write neither uses nor removes it, as it was not made by
    // this run.
    QCOMPARE(mediafx::entries(dir), (QStringList{"a.jpg", "a.jpg_exiftool_tmp"}));
}

void TestMediaExiftool::longName_data()
{
    QTest::addColumn<QString>("ext");
    QTest::newRow("picture") << ".jpg";
    QTest::newRow("PDF") << ".pdf";
}

// A file whose name has the longest length a name can have is edited in place.
void TestMediaExiftool::longName()
{
    QFETCH(QString, ext);
    const QString dir = tmp.filePath(QString("long-%1").arg(QTest::currentDataTag()));
    QDir().mkpath(dir);
    // 255 is the limit in bytes, extension included: 251 letters and ".jpg". A temporary name made
    // by appending to this one, such as with "_exiftool_tmp", would be too long to create.
    const QString name = QString(255 - ext.size(), QLatin1Char('n')) + ext;
    // The limit applies to the encoded name, so the bytes are counted and not the characters.
    QCOMPARE(QFile::encodeName(name).size(), 255);
    const QString file = dir + "/" + name;
    QVERIFY(makeFile(file));
    const QString tag = tagFor(file);
    QVERIFY(setMeta(file, writesOf({{tag, "Long"}}), TaskControl::none(), slowMachine));
    QCOMPARE(getFileMeta(file).value(tag), QStringLiteral("Long"));
    QCOMPARE(mediafx::entries(dir), QStringList{name});
}

// The tool exits 0 without writing a value it cannot take: the write fails, the file is unchanged.
void TestMediaExiftool::unwrittenTagFails()
{
    const QString dir = tmp.filePath("unwritten");
    QDir().mkpath(dir);
    const QString file = dir + "/a.jpg";
    QVERIFY(makeFile(file));
    const QByteArray before = mediafx::readAll(file);
    LogCapture log;
    // Artist is acceptable by itself, but it is requested together with a date that is not. The
    // write is all or nothing, so the good value must not reach the file either.
    QVERIFY(!setMeta(file, writesOf({{"Artist", "Ann"}, {"Modify Date", "2024-05-02"}}), TaskControl::none(),
                     slowMachine));
    QVERIFY2(log.all().contains("ERROR - Set meta: not written: Modify Date"), qPrintable(log.all().join('\n')));
    QCOMPARE(mediafx::readAll(file), before);
    QCOMPARE(mediafx::entries(dir), QStringList{"a.jpg"});
}

// A write on a full disk (the image and the PDF metadata pages share this writer) fails with
// the system's reason and the file's path; the file stays as it was and nothing is left. The
// tool removes its cut copy: with 3 MiB free for a 6 MB picture, a few MiB are free again when
// the reason is looked for.
void TestMediaExiftool::fullDisk_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("disk"); // MiB
    QTest::addColumn<int>("free"); // MiB left by the filler
    QTest::newRow("picture") << "a.jpg" << 1 << 0;
    QTest::newRow("PDF") << "a.pdf" << 1 << 0;
    // The filler takes what the picture and the free space leave: about 14 - 6 - 3 = 5 MiB. The
    // copy can therefore start and is cut off after about 3 MiB, unlike in the rows with no free
    // space.
    QTest::newRow("picture, 3 MiB free") << "big.jpg" << 14 << 3;
}

void TestMediaExiftool::fullDisk()
{
    QFETCH(QString, name);
    QFETCH(int, disk);
    QFETCH(int, free);
    const QString folder = tmp.filePath("full-" + name);
    QVERIFY(QDir().mkpath(folder));
    const childrun::Child child({"--full-disk", name, folder, QString::number(disk), QString::number(free)});
    // Checked before the exit code, so a system that does not allow the mount skips the test
    // instead of failing it.
    if (child.value("error") == "no mount")
        QSKIP("no private mounts here");
    QCOMPARE(child.exitCode, 0);
    QCOMPARE(child.value("result"), QString("false"));
    // Compared as a whole, so this also proves that exactly one error line was logged.
    QCOMPARE(child.value("error"), "ERROR - Set meta: No space left on device: " + folder + "/" + name);
    QCOMPARE(child.value("unchanged"), QString("true"));
    // The filler is the file that used up the space. Anything else beside the named file would be
    // a leftover of the failed write.
    QCOMPARE(child.value("entries"), name + "|filler");
}

int main(int argc, char **argv)
{
    // The same program serves as the test run and, when started with the flag, as the child of
    // fullDisk(). A QGuiApplication is needed because makeFile() draws text into the PDF, which
    // uses Qt's fonts.
    return childrun::testMain<QGuiApplication, TestMediaExiftool>(argc, argv, "--full-disk", fullDiskChild);
}
#include "test_media_exiftool.moc"
