// The Image Metadata page with the real metadata tool: rows of a picture's tags, edits written
// into the picture on Start, refused starts, a failed write, clearing.
#include <QtTest>
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>

#include "core/paths.h"
#include "logcapture.h"
#include "pagetest.h"
#include "tools/images/imageMetaPage.h"
#include "tools/images/imageTools.h"
#include "widgets/style.h"
#include "widgets/ui.h"

namespace {

// The tool's value of one tag of a file ("" when absent).
QString tagOf(const QString &path, const QString &tag)
{
    QProcess p;
    p.start(EXIFTOOL(), {"-s3", "-" + tag, path});
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// The edit of a tag's row (read-only rows included), or nullptr when the tag has no row.
QLineEdit *rowEdit(const WMeta &panel, const QString &tag)
{
    for (const WMeta::StyleRow &row : panel.wStyles)
        if (row.label->text() == WMeta::labelText(tag))
            return row.edit;
    return nullptr;
}

// Replaces a row's text the way a user does, key by key.
void typeText(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Shows a picture on the page as the add thread hands it over, without the progress dialog.
void showPicture(ImageMeta &page, const QString &path)
{
    RecordPtr item = page.toolClass().newItem();
    item->inPath = path;
    item->size = QFileInfo(path).size();
    item->mergeMeta(page.getMeta(item));
    page.item = item;
    page.hasItem = true;
    page.pageTool->stackTool->setCurrentWidget(page.pageTool->pageTask);
    page.setItem();
    page.setUI();
}

} // namespace

using pagetest::runPage;

class TestImageMetaPage : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    QString photo;

private slots:
    void initTestCase()
    {
        registerIconBundle();
        QVERIFY(tmp.isValid());
        BaseTool::host() = ToolHost{ProductList::Image, tmp.filePath("thumbs"), [this] { return tmp.path(); }};
        photo = tmp.filePath("photo.jpg");
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QVERIFY(image.save(photo));
        QProcess p;
        p.start(EXIFTOOL(), {"-overwrite_original", "-Artist=Ann", "-ImageDescription=Harbour", photo});
        QVERIFY(p.waitForFinished(60000) && p.exitCode() == 0);
    }

    void cleanup() { setProgramPath(Program::Exiftool, {}); }

    void declaration()
    {
        ToolClass *cls = pagetest::classNamed(&loadImageTools, "ImageMeta");
        QVERIFY(cls);
        QCOMPARE(cls->name, QString("Image Metadata"));
        QCOMPARE(cls->description, QString("View or edit various image files metadata, such as jpg/png/webp/heic, etc."));
        QCOMPARE(cls->base, ToolClass::Base::MultiplePage);
        QCOMPARE(cls->taskType, BaseTool::TaskType::singleAnimation);
        QCOMPARE(cls->category, (Editions{ProductList::Ultra, ProductList::Image}));
        QCOMPARE(cls->inExts, (QStringList{".jpg", ".jpeg", ".png", ".webp", ".svg", ".heic"}));
        QVERIFY(cls->outExts.isEmpty());
    }

    // Rows: writable tags editable, read-only tags fixed, the tool's own entries hidden; edits
    // are written in row order and folded into the record; a second Start writes them again.
    void editAndWrite()
    {
        ImageMeta page;
        showPicture(page, photo);
        QCOMPARE(page.item->cover(), photo);
        WMeta &panel = *page.wMeta;
        QLineEdit *artist = rowEdit(panel, "Artist"), *description = rowEdit(panel, "Image Description");
        QVERIFY(artist && description);
        QVERIFY(!artist->isReadOnly() && !description->isReadOnly());
        QVERIFY(rowEdit(panel, "File Name") && rowEdit(panel, "File Name")->isReadOnly());
        QVERIFY(rowEdit(panel, "Image Width") && rowEdit(panel, "Image Width")->isReadOnly());
        QVERIFY(!rowEdit(panel, "ExifTool Version Number") && !rowEdit(panel, "Directory"));
        QVERIFY(page.item->editMeta().contains("Directory"));

        // No edit: Start does nothing.
        QVERIFY(!runPage(page));
        typeText(artist, "Bob");
        QVERIFY(!panel.writes.isEmpty());
        typeText(artist, "Ann");
        QVERIFY(panel.writes.isEmpty());
        QVERIFY(!runPage(page));

        typeText(description, "Quay at dusk");
        typeText(artist, "");
        // Row order is the tool's order of the tags.
        QCOMPARE(panel.writes.keys(), (QStringList{"Image Description", "Artist"}));
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        QVERIFY(page.outPaths.isEmpty());
        QCOMPARE(tagOf(photo, "ImageDescription"), QString("Quay at dusk"));
        QCOMPARE(tagOf(photo, "Artist"), QString());
        QCOMPARE(page.item->editMeta().value("Image Description").value.toString(), QString("Quay at dusk"));

        // The pending edits stay until the next keystroke: Start writes them again.
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
    }

    // Through a link: the picture it names is edited and keeps its permission bits; the link stays.
    void editThroughALink()
    {
        const QString real = tmp.filePath("linked/real.jpg");
        const QString link = tmp.filePath("linked/link.jpg");
        QDir().mkpath(QFileInfo(real).path());
        QVERIFY(QFile::copy(photo, real));
        QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        QVERIFY(QFile::link(real, link));
        ImageMeta page;
        showPicture(page, link);
        QLineEdit *description = rowEdit(*page.wMeta, "Image Description");
        QVERIFY(description);
        typeText(description, "Linked");
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        QVERIFY(QFileInfo(link).isSymLink());
        QCOMPARE(QFileInfo(link).symLinkTarget(), real);
        QCOMPARE(tagOf(real, "ImageDescription"), QString("Linked"));
        QCOMPARE(QFile::permissions(real), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser
                                               | QFile::ReadGroup);
    }

    // A write the tool refuses: Fail, the record keeps its values, the edits stay pending.
    void failedWrite()
    {
        ImageMeta page;
        showPicture(page, photo);
        const QString before = page.item->editMeta().value("Image Description").value.toString();
        typeText(rowEdit(*page.wMeta, "Image Description"), "never written");
        const QString stub = tmp.filePath("exiftool-fails");
        QFile f(stub);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 1\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setProgramPath(Program::Exiftool, stub);
        LogCapture log;
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        QCOMPARE(page.item->editMeta().value("Image Description").value.toString(), before);
        QCOMPARE(page.wMeta->writes.keys(), QStringList{"Image Description"});
        QVERIFY(LogCapture::all().contains("INFO - Set meta return code: 1"));
    }

    // Another picture drops the pending edits; Clear returns to the start page with none.
    void replaceAndClear()
    {
        const QString other = tmp.filePath("other.png");
        QImage image(10, 10, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(other));
        ImageMeta page;
        showPicture(page, photo);
        typeText(rowEdit(*page.wMeta, "Image Description"), "pending");
        QVERIFY(!page.wMeta->writes.isEmpty());
        showPicture(page, other);
        QVERIFY(page.wMeta->writes.isEmpty());
        QVERIFY(!runPage(page));
        page.clearUI();
        QVERIFY(!page.item || page.item->inPath.isEmpty());
        QVERIFY(page.wMeta->wItems.isEmpty() && page.wMeta->writes.isEmpty());
        QCOMPARE(page.pageTool->stackTool->currentWidget(), static_cast<QWidget *>(page.pageStart));
    }
};

QTEST_MAIN(TestImageMetaPage)
#include "test_imageMetaPage.moc"
