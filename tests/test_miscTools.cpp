// File-utility pages: classes and registration, option columns, start checks, and the tasks on
// real small files (encryption, split and merge, checksums) and the context-menu switch with fakes.
#include <QtTest>
#include <QCryptographicHash>
#include <QMap>
#include <QTemporaryDir>

#include <mutex>

#include "logcapture.h"
#include "fake_winmenu.h"
#include "waitfor.h"
#include "file_fixtures.h"
#include "pagetest.h"
#include "widgets/functionsUi.h"
#include "tools/files/fileTools.h"
#include "core/text.h"
#include "core/files.h"
#include "platform/platform.h"
#include "widgets/style.h"
#include "widgets/ui.h"

namespace {

using fixtures::entries;
using fixtures::readFile;

// Tests the file-utility pages by filling in real page objects, adding records for small files and
// running them to the end through runPage. Output goes to the folder that outDir names at that
// moment: the host set in initTestCase asks for it through a callback, so newOutput redirects
// later runs. runPage tells whether a run started, not whether it worked, so the outcome is read
// from the record statuses or, for pages that run as one task, from taskStatus. Dialogs, the
// registry and the shell are replaced by fakes. writeFile makes missing folders and returns an
// empty path on failure, which callers can check.
QString writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return QString();
    return path;
}

using pagetest::addRecords;
using pagetest::runPage;
using pagetest::statuses;

// Gives one entry per record in row order; a failed record contributes an empty string.
QStringList outPaths(const BaseView &tool)
{
    QStringList out;
    for (const RecordPtr &r : tool.items)
        out << r->outPath();
    return out;
}

QString hexOf(const QByteArray &data, QCryptographicHash::Algorithm algo)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, algo).toHex());
}

// Also the text that the log and tool-tip checks search for, so it must not occur by chance in a
// file name or a message.
const QString PWD = QStringLiteral("s3cret-Pass");

} // namespace

class TestMiscTools : public QObject
{
    Q_OBJECT
    QTemporaryDir thumbs;
    // Read by the host callback at run time and not copied into the pages, so a page that exists
    // already follows a change too.
    QString outDir;

    // A fresh, empty output folder for the next run.
    QString newOutput()
    {
        // The number is shared by all calls, so the folders are out1, out2 and so on, each inside
        // a temporary folder of its own.
        static int n = 0;
        auto *dir = new QTemporaryDir();
        dir->setAutoRemove(true);
        owned.emplace_back(dir);
        outDir = dir->filePath(QStringLiteral("out%1").arg(++n));
        QDir().mkpath(outDir);
        return outDir;
    }
    // Holds the temporary folders until the test object goes. Letting go of one earlier would
    // delete its output while a test still reads it.
    std::vector<std::unique_ptr<QTemporaryDir>> owned;

    // Inputs of all the tests share this root, so tests keep apart by using subfolders such as rt1
    // or sm.
    QTemporaryDir inputs;

    template <class Page>
    void setPassword(Page &page, const QString &pwd, const QString &confirm)
    {
        page.txtPwd->setText(pwd);
        page.txtConfirmPwd->setText(confirm);
    }

private slots:
    void initTestCase()
    {
        registerIconBundle();
        QVERIFY(thumbs.isValid() && inputs.isValid());
        // The host is global to all tools and captures this object, so it has to be in place
        // before the first page is made.
        BaseTool::host() = ToolHost{ProductList::Tool, thumbs.path(), [this] { return outDir; }};
        newOutput();
    }

    // ---------------------------------------------------------------- classes and registration

    void classes_data()
    {
        QTest::addColumn<QString>("className");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        // The enum values are passed as int, so neither type has to be registered with the
        // metatype system.
        QTest::addColumn<int>("base");
        QTest::addColumn<int>("taskType");
        QTest::addColumn<bool>("hasProgress");
        QTest::addColumn<bool>("hasOutput");
        QTest::addColumn<bool>("support");
        using B = ToolClass::Base;
        using T = BaseTool::TaskType;
        QTest::newRow("DecryptFile") << "DecryptFile" << "Decrypt File"
            << "Decrypt files using your password, restoring original data securely and reliably."
            << int(B::ViewList) << int(T::sequence) << true << true << true;
        QTest::newRow("EncryptFile") << "EncryptFile" << "Encrypt File"
            << "Encrypt files for confidentiality and integrity, protecting sensitive data with password-based security."
            << int(B::ViewList) << int(T::sequence) << true << true << true;
        QTest::newRow("MergeFile") << "MergeFile" << "Merge File"
            << "Merge split file parts back into the original file quickly and safely."
            << int(B::ViewList) << int(T::singleProgress) << false << false << true;
        QTest::newRow("SplitFile") << "SplitFile" << "Split File"
            << "Effortlessly split massive files into perfect segments for easier sharing, storage, and processing."
            << int(B::ViewList) << int(T::sequence) << true << true << true;
        QTest::newRow("FileChecksum") << "FileChecksum" << "Calculate File Hash"
            << "Calculate and verify file hashes (MD5, SHA1, and more) quickly to ensure file integrity and authenticity."
            << int(B::ViewList) << int(T::sequence) << false << true << true;
        // This row's support flag follows WIN11, so the same table holds on every platform.
        QTest::newRow("Win11Menu") << "Win11Menu" << "Switch Windows Classic Menu"
            << "Toggle between Windows modern and classic context menus instantly."
            << int(B::SinglePage) << int(T::singleAnimation) << false << true << WIN11;
    }

    void classes()
    {
        QFETCH(QString, className);
        // A catalogue of its own, so this test does not depend on what the shared instance holds.
        ToolCatalogue catalogue;
        loadFileTools(catalogue);
        ToolClass *cls = nullptr;
        for (ToolClass *c : catalogue.classes())
            if (c->className == className)
                cls = c;
        // Stops here if the class is not found, before the pointer is used below.
        QVERIFY(cls);
        QTEST(cls->name, "name");
        QTEST(cls->description, "description");
        QTEST(int(cls->base), "base");
        QTEST(int(cls->taskType), "taskType");
        QTEST(cls->support, "support");
        QTEST(cls->hasOutput, "hasOutput");
        QCOMPARE(cls->category, (Editions{ProductList::Ultra, ProductList::Tool}));
        QVERIFY(cls->inExts.isEmpty());
        QVERIFY(cls->outExts.isEmpty());
        QVERIFY(cls->hasRemove);
        QVERIFY(!cls->hasMovement && !cls->hasConfig);
        QVERIFY(cls->icon.isEmpty());
        QFETCH(bool, hasProgress);
        const RecordPtr item = cls->newItem();
        QCOMPARE(item->hasProgress, hasProgress);
        QVERIFY(!item->hasThumbnail);
        // The framework's own template is left as it was.
        QVERIFY(!BaseTool::defaultItem()->hasProgress && !BaseTool::defaultItem()->hasThumbnail);
    }

    void registration()
    {
        ToolCatalogue &catalogue = ToolCatalogue::instance();
        loadFileTools(catalogue);
        QStringList defined;
        for (ToolClass *c : catalogue.classes())
            defined << c->className;
        const QStringList mine = {"DecryptFile", "EncryptFile", "MergeFile", "SplitFile", "FileChecksum", "Win11Menu"};
        // Only the run of six that starts at DecryptFile is compared, so other tools may be
        // defined before or after it.
        QCOMPARE(defined.mid(defined.indexOf("DecryptFile"), mine.size()), mine);

        BaseTool::registerTools();
        QStringList cards;
        for (ToolClass *c : BaseTool::orderedTools())
            cards << c->className;
        // The cards follow an order of their own and not the order of definition: FileChecksum is
        // defined fifth but is shown first here.
        QStringList expected = {"FileChecksum", "SplitFile", "MergeFile", "EncryptFile", "DecryptFile"};
        // CleanDisk is expected only if the catalogue defines it, which keeps the test valid in a
        // build without it.
        if (defined.contains("CleanDisk"))
            expected << "CleanDisk";
        // When supported, the menu switch comes first; when not, it has no card although its class
        // is still defined.
        if (WIN11)
            expected.prepend("Win11Menu");
        QCOMPARE(cards, expected);
        QCOMPARE(cards.contains("Win11Menu"), WIN11);
    }

    // An empty inExts on a file page: the add button offers every file.
    void addButtonTakesAnyFile()
    {
        QString filter;
        bool asked = false;
        // The fake answers in place of the file dialog, which would otherwise wait for a user. Its
        // empty list adds no records.
        setFileChooser([&](QWidget *, const QString &, const QString &, const QString &f) {
            asked = true;
            filter = f;
            return QStringList();
        });
        SplitFile page;
        page.slotBtnAdd();
        // The chooser captures local variables by reference, so it must be removed before this
        // function returns.
        setFileChooser({});
        QVERIFY(asked);
        QCOMPARE(filter, genFilter({}));
    }

    // ---------------------------------------------------------------- password pages

    void passwordColumn()
    {
        EncryptFile enc;
        DecryptFile dec;
        // Both pages are checked through their common base, since the password column belongs to
        // it.
        for (BasePasswordPage *page : {static_cast<BasePasswordPage *>(&enc), static_cast<BasePasswordPage *>(&dec)}) {
            QCOMPARE(page->labPwd->text(), QString("Password"));
            QCOMPARE(page->labConfirmPwd->text(), QString("Confirm password"));
            QCOMPARE(page->txtPwd->placeholderText(), QString("Enter your password"));
            QCOMPARE(page->txtConfirmPwd->placeholderText(), QString("Re-enter your password"));
            QCOMPARE(page->chboxPwd->text(), QString("Show Password"));
            QVERIFY(page->txtPwd->text().isEmpty() && page->txtConfirmPwd->text().isEmpty());
            QCOMPARE(page->txtPwd->echoMode(), QLineEdit::Password);
            QCOMPARE(page->txtConfirmPwd->echoMode(), QLineEdit::Password);
            QVERIFY(!page->chboxPwd->isChecked());
            QVERIFY(page->labWarning->isHidden());
            QVERIFY(page->labWarning->text().isEmpty());
            QCOMPARE(page->txtPwd->minimumSize(), QSize(150, 25));
            QCOMPARE(page->txtPwd->maximumSize(), QSize(150, 25));
            QCOMPARE(page->txtConfirmPwd->maximumSize(), QSize(150, 25));
            // Column order: the six widgets and their spacers.
            QList<QObject *> order;
            // A spacer item has no widget, so it appears as a null pointer in the list and its
            // place is checked as well.
            for (int i = 0; i < page->layArea->count(); ++i)
                order << page->layArea->itemAt(i)->widget();
            QCOMPARE(order, (QList<QObject *>{page->labPwd, page->txtPwd, nullptr, page->labConfirmPwd,
                                              page->txtConfirmPwd, nullptr, page->chboxPwd, nullptr,
                                              page->labWarning, nullptr}));
            // The spacer after the check box takes the spare height and pushes the warning to the
            // lower end of the column.
            QCOMPARE(page->layArea->itemAt(7)->spacerItem()->sizePolicy().verticalPolicy(), QSizePolicy::Expanding);

            // Clicks switch both fields; a change from code does not.
            page->chboxPwd->click();
            QCOMPARE(page->txtPwd->echoMode(), QLineEdit::Normal);
            QCOMPARE(page->txtConfirmPwd->echoMode(), QLineEdit::Normal);
            page->chboxPwd->click();
            QCOMPARE(page->txtPwd->echoMode(), QLineEdit::Password);
            QCOMPARE(page->txtConfirmPwd->echoMode(), QLineEdit::Password);
            // setChecked sends no clicked signal, so the fields stay masked although the box is
            // now checked.
            page->chboxPwd->setChecked(true);
            QCOMPARE(page->txtPwd->echoMode(), QLineEdit::Password);
            // Nothing of the page shows the password as a tip.
            page->txtPwd->setText(PWD);
            // The search covers every descendant of the page, not just the two input fields.
            for (QWidget *w : page->pageTool->findChildren<QWidget *>())
                QVERIFY(!w->toolTip().contains(PWD));
        }
    }

    void condition_data()
    {
        QTest::addColumn<QString>("pwd");
        QTest::addColumn<QString>("confirm");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("warning");
        QTest::newRow("both empty") << "" << "" << false << "Password is required.";
        // The password is tested before the confirmation, so blanks in the first field give this
        // message although the two texts differ as well.
        QTest::newRow("password blanks only") << "   " << "abc" << false << "Password is required.";
        QTest::newRow("confirmation empty") << "abc" << "" << false << "Please confirm your password.";
        QTest::newRow("confirmation blanks") << "abc" << " \t " << false << "Please confirm your password.";
        QTest::newRow("different") << "abc" << "abd" << false << "Passwords do not match.";
        QTest::newRow("case differs") << "abc" << "ABC" << false << "Passwords do not match.";
        // Both texts are trimmed before they are compared: " abc" and "abc  " both become "abc".
        QTest::newRow("blanks around differ") << " abc" << "abc  " << true << "";
        QTest::newRow("equal") << "abc" << "abc" << true << "";
    }

    void condition()
    {
        QFETCH(QString, pwd);
        QFETCH(QString, confirm);
        QFETCH(bool, ok);
        QFETCH(QString, warning);
        EncryptFile enc;
        DecryptFile dec;
        for (BasePasswordPage *page : {static_cast<BasePasswordPage *>(&enc), static_cast<BasePasswordPage *>(&dec)}) {
            setPassword(*page, pwd, confirm);
            QCOMPARE(page->condition(), ok);
            QCOMPARE(page->labWarning->isHidden(), ok);
            // The text is compared only after a refusal; when the check passes, it is enough that
            // the label is hidden.
            if (!ok)
                QCOMPARE(page->labWarning->text(), warning);
        }
    }

    // A refused Start starts nothing and keeps the warning until a Start passes.
    void refusedStartKeepsWarning()
    {
        newOutput();
        const QString file = writeFile(inputs.filePath("refused/a.txt"), "abc");
        EncryptFile page;
        addRecords(page, {file});
        setPassword(page, "abc", "");
        // False means that the run was refused before it began, which is why the record below
        // still has the status normal.
        QVERIFY(!runPage(page));
        QCOMPARE(page.labWarning->text(), QString("Please confirm your password."));
        QVERIFY(!page.labWarning->isHidden());
        QCOMPARE(statuses(page), QList<ToolViewStatus>{ToolViewStatus::normal});
        page.txtConfirmPwd->setText("abc");
        QVERIFY(!page.labWarning->isHidden()); // typing does not hide it
        QVERIFY(runPage(page));
        QVERIFY(page.labWarning->isHidden());
        QCOMPARE(statuses(page), QList<ToolViewStatus>{ToolViewStatus::success});
    }

    // Encryption then decryption through the pages; same names from two folders; password trimmed.
    void encryptDecryptRoundTrip()
    {
        // 5000 and 70000 bytes with different patterns, so a swap of the two files with the same
        // name would be noticed.
        const QByteArray one = fixtures::patternBytes(5000, 1), two = fixtures::patternBytes(70000, 2);
        const QString a = writeFile(inputs.filePath("rt1/report.pdf"), one);
        const QString b = writeFile(inputs.filePath("rt2/report.pdf"), two);
        // An empty file without an extension, to cover both edge cases in one record.
        const QString empty = writeFile(inputs.filePath("rt1/backup"), QByteArray());
        QVERIFY(!a.isEmpty() && !b.isEmpty() && !empty.isEmpty());

        LogCapture log;
        const QString encOut = newOutput();
        EncryptFile enc;
        addRecords(enc, {a, b, empty});
        // 5000 / 1024 = 4.88, shown as 4.9 KB; the name column holds the stem without ".pdf".
        QCOMPARE(enc.items.first()->display, (QStringList{"report", "4.9 KB"}));
        QCOMPARE(enc.searchList(enc.items.first()), QStringList{"report"});
        // The blanks around the password are there on purpose. Decryption below uses the bare
        // password, which works only if encryption trimmed its copy before use.
        setPassword(enc, "  " + PWD + " ", PWD);
        QVERIFY(runPage(enc));
        QCOMPARE(statuses(enc), QList<ToolViewStatus>(3, ToolViewStatus::success));
        const QStringList encrypted = outPaths(enc);
        // The records may run at the same time, so it is checked that no two of them were given
        // the same output path.
        QCOMPARE(QSet<QString>(encrypted.begin(), encrypted.end()).size(), 3);
        QCOMPARE(entries(encOut), (QStringList{"backup.enca", "report.pdf - 1.enca", "report.pdf.enca"}));
        for (const QString &path : encrypted)
            QCOMPARE(QFileInfo(path).dir().path(), encOut);
        // Encrypted files are 88 bytes longer than their input whatever its size: 5000 becomes
        // 5088 and 70000 becomes 70088.
        QCOMPARE(QFileInfo(encrypted[0]).size(), one.size() + 88);
        QCOMPARE(QFileInfo(encrypted[1]).size(), two.size() + 88);
        QVERIFY(log.all().contains("INFO - Encrypting file: " + a + " to " + encrypted[0]));

        const QString decOut = newOutput();
        DecryptFile dec;
        addRecords(dec, encrypted);
        // completeBaseName removes the last suffix only, so "report.pdf.enca" is shown as
        // "report.pdf".
        QCOMPARE(dec.items.first()->display.first(), QFileInfo(encrypted[0]).completeBaseName());
        setPassword(dec, PWD, PWD + "\t");
        QVERIFY(runPage(dec));
        QCOMPARE(statuses(dec), QList<ToolViewStatus>(3, ToolViewStatus::success));
        const QStringList plain = outPaths(dec);
        // Results are matched by record and not by name, because either report may have received
        // the " - 1".
        QCOMPARE(readFile(plain[0]), one);
        QCOMPARE(readFile(plain[1]), two);
        QCOMPARE(readFile(plain[2]), QByteArray());
        QCOMPARE(QFileInfo(plain[2]).fileName(), QString("backup"));
        QCOMPARE(QSet<QString>(plain.begin(), plain.end()).size(), 3);
        QVERIFY(log.all().contains("INFO - Decrypting file: " + encrypted[0] + " to " + plain[0]));
        // The password must not reach the log in any line of either run, both of which this
        // capture covers.
        for (const QString &line : log.all())
            QVERIFY2(!line.contains(PWD), qPrintable(line));
    }

    // Wished names that are taken get " - n" between stem and extension.
    void takenOutputNames_data()
    {
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("expected");
        QTest::newRow("encrypt") << true << "report.pdf" << "report.pdf.enca" << "report.pdf - 1.enca";
        // ".enca" is removed first, and the number then goes before the remaining extension:
        // report.pdf becomes "report - 1.pdf". When encrypting, ".enca" is itself the extension,
        // so the number follows "report.pdf".
        QTest::newRow("decrypt") << false << "report.pdf.enca" << "report.pdf" << "report - 1.pdf";
        // The trailing slash marks a folder to be made instead of a file; a folder blocks the name
        // just as a file does.
        QTest::newRow("decrypt, taken by a folder") << false << "notes.txt.enca" << "notes.txt/" << "notes - 1.txt";
    }

    void takenOutputNames()
    {
        QFETCH(bool, encrypt);
        QFETCH(QString, input);
        QFETCH(QString, existing);
        QFETCH(QString, expected);
        const QString out = newOutput();
        if (existing.endsWith('/'))
            QVERIFY(QDir(out).mkdir(existing.chopped(1)));
        else
            QVERIFY(!writeFile(QDir(out).filePath(existing), "keep").isEmpty());
        QString source = writeFile(inputs.filePath("taken/" + input), "plain text");
        // A decrypt row needs a real encrypted input, so the plain text is encrypted under the
        // row's file name in a subfolder, and that file becomes the source.
        if (!encrypt) {
            const QString enc = inputs.filePath("taken/enc/" + input);
            QDir().mkpath(QFileInfo(enc).path());
            QFile::remove(enc);
            QVERIFY(misc::encryptFile(source, enc, PWD));
            source = enc;
        }
        std::unique_ptr<BasePasswordPage> page;
        if (encrypt)
            page = std::make_unique<EncryptFile>();
        else
            page = std::make_unique<DecryptFile>();
        addRecords(*page, {source});
        setPassword(*page, PWD, PWD);
        QVERIFY(runPage(*page));
        QCOMPARE(page->items.first()->outPath(), QDir(out).filePath(expected));
        // The file that held the wanted name must keep its content; a folder has none to compare.
        if (!existing.endsWith('/'))
            QCOMPARE(readFile(QDir(out).filePath(existing)), QByteArray("keep"));
    }

    // A file without extension in the output folder itself never gets its own name.
    void decryptIntoOwnFolder()
    {
        const QString out = newOutput();
        const QString plain = writeFile(inputs.filePath("own/backup"), "data");
        // With no ".enca" to remove, the wished name is "backup", the path of the input itself.
        // Writing there would destroy the file that is being read.
        const QString enc = QDir(out).filePath("backup");
        QVERIFY(misc::encryptFile(plain, enc, PWD));
        DecryptFile page;
        addRecords(page, {enc});
        setPassword(page, PWD, PWD);
        QVERIFY(runPage(page));
        QCOMPARE(page.items.first()->outPath(), QDir(out).filePath("backup - 1"));
        QCOMPARE(readFile(page.items.first()->outPath()), QByteArray("data"));
        // The 4 bytes of "data" plus 88 make 92, the size of the untouched encrypted input.
        QCOMPARE(QFileInfo(enc).size(), 4 + 88);
    }

    void decryptFailures_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: an .enca file made with the right password
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("message");
        QTest::newRow("wrong password") << QByteArray() << "wrong-one"
                                        << "Decryption failed — wrong password or file has been tampered with";
        // Four leading bytes differ from the expected ones, and the message shows them in an
        // escaped form.
        QTest::newRow("not an ENCA file") << QByteArray("PK\x03\x04 and more bytes than a header needs, "
                                                        "so that the magic is what fails first.......")
                                          << PWD << "Not an ENCA file — bad magic bytes: b'PK\\x03\\x04'";
        // The first four bytes are right here, so it is the length that is refused. The row above
        // is long enough and fails on its first bytes instead.
        QTest::newRow("too short") << QByteArray("ENCA") << PWD << "File too short to contain a valid header";
    }

    void decryptFailures()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, password);
        QFETCH(QString, message);
        const QString src = inputs.filePath("bad/secret.txt.enca");
        QDir().mkpath(QFileInfo(src).path());
        // Rows share this path, so the file of the row before is removed before a new one is made.
        QFile::remove(src);
        if (content.isEmpty()) {
            const QString plain = writeFile(inputs.filePath("bad/secret.txt"), "top secret");
            QVERIFY(misc::encryptFile(plain, src, PWD));
        } else {
            QVERIFY(!writeFile(src, content).isEmpty());
        }
        const QString out = newOutput();
        LogCapture log;
        DecryptFile page;
        addRecords(page, {src});
        setPassword(page, password, password);
        // The run starts and comes to its end; the failure shows in the record's status, not in
        // this result.
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), QList<ToolViewStatus>{ToolViewStatus::failure});
        QVERIFY(page.items.first()->outPath().isEmpty());
        QCOMPARE(entries(out), QStringList()); // no output, no temporary file
        QVERIFY2(log.all().contains("ERROR - Error occurred while decrypting file: " + message),
                 qPrintable(log.all().join('\n')));
        // The password of this row is searched for, so a wrong one must stay out of the log as
        // well.
        for (const QString &line : log.all())
            QVERIFY2(!line.contains(password), qPrintable(line));
    }

    void encryptFailureIsLogged()
    {
        newOutput();
        LogCapture log;
        EncryptFile page;
        const QString gone = inputs.filePath("gone/missing.bin");
        // The file exists while its record is added and is deleted before the run, so the failure
        // happens inside the task.
        addRecords(page, {writeFile(gone, "x")});
        QFile::remove(gone);
        setPassword(page, PWD, PWD);
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), QList<ToolViewStatus>{ToolViewStatus::failure});
        QVERIFY(page.items.first()->outPath().isEmpty());
        QCOMPARE(entries(outDir), QStringList());
        // The rest of the message depends on the system's error text, so only its beginning is
        // compared.
        bool logged = false;
        for (const QString &line : log.all())
            logged = logged || line.startsWith("ERROR - Error occurred while encrypting file: ");
        QVERIFY(logged);
    }

    // ---------------------------------------------------------------- split and merge

    void splitColumn()
    {
        SplitFile page;
        QCOMPARE(page.radioSize->text(), QString("Split by size(MB)"));
        QCOMPARE(page.radioNum->text(), QString("Split by number of parts"));
        QVERIFY(page.radioSize->isChecked() && !page.radioNum->isChecked());
        QCOMPARE(page.txtSize->text(), QString("10"));
        QCOMPARE(page.txtNum->text(), QString("2"));
        QCOMPARE(page.txtSize->maximumSize(), QSize(75, 25));
        QCOMPARE(page.txtNum->minimumSize(), QSize(75, 25));
        // The field of the mode that is not chosen is read-only, not disabled; the greyed look
        // comes from its style sheet.
        QVERIFY(!page.txtSize->isReadOnly() && page.txtNum->isReadOnly());
        QCOMPARE(page.txtSize->styleSheet(), StyleSheet::edit());
        QCOMPARE(page.txtNum->styleSheet(), StyleSheet::editDisable());
        // Validators: decimal megabytes with a point, whole numbers of parts.
        QString text = "0.5";
        int pos = 0;
        QCOMPARE(page.txtSize->validator()->validate(text, pos), QValidator::Acceptable);
        // The exponent form would be a valid number to a general parser, but the field takes plain
        // decimals only. partSize refuses the same text, so both places agree.
        text = "1e3";
        QVERIFY(page.txtSize->validator()->validate(text, pos) != QValidator::Acceptable);
        text = "-1";
        // A minus sign cannot become valid by further typing, so it is rejected outright and not
        // treated as an intermediate state.
        QCOMPARE(page.txtNum->validator()->validate(text, pos), QValidator::Invalid);

        page.radioNum->click();
        QVERIFY(page.txtSize->isReadOnly() && !page.txtNum->isReadOnly());
        QVERIFY(page.txtSize->isEnabled());
        QCOMPARE(page.txtSize->styleSheet(), StyleSheet::editDisable());
        QCOMPARE(page.txtNum->styleSheet(), StyleSheet::edit());
        // Switching the mode keeps what the other field holds, so switching back brings the old
        // value into use again.
        QCOMPARE(page.txtSize->text(), QString("10"));
        page.radioSize->click();
        QVERIFY(!page.txtSize->isReadOnly() && page.txtNum->isReadOnly());
    }

    void partSize_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("fileSize");
        QTest::addColumn<qint64>("expected"); // -1: refused
        // 10 * 1048576 = 10485760: a megabyte is counted as 1024 * 1024 bytes. The file size plays
        // no part in this mode.
        QTest::newRow("10 MB") << "size" << "10" << qint64(0) << qint64(10485760);
        QTest::newRow("half MB") << "size" << "0.5" << qint64(0) << qint64(524288);
        // 0.001 * 1048576 = 1048.576, and the fraction is cut off.
        QTest::newRow("truncated") << "size" << "0.001" << qint64(0) << qint64(1048);
        QTest::newRow("point first") << "size" << ".5" << qint64(0) << qint64(524288);
        // Zero is a readable number and is returned as it is; the split task then fails on it, as
        // splitFailures shows.
        QTest::newRow("zero") << "size" << "0" << qint64(0) << qint64(0);
        QTest::newRow("empty size") << "size" << "" << qint64(0) << qint64(-1);
        QTest::newRow("point only") << "size" << "." << qint64(0) << qint64(-1);
        QTest::newRow("comma") << "size" << "0,5" << qint64(0) << qint64(-1);
        QTest::newRow("exponent") << "size" << "1e3" << qint64(0) << qint64(-1);
        // 5 / 2 is rounded up to 3, giving parts of 3 and 2 bytes. Rounding down would leave a
        // byte over for a third part.
        QTest::newRow("5 bytes in 2") << "parts" << "2" << qint64(5) << qint64(3);
        // 10 / 6 rounds up to 2, which uses up the file after five parts: the number asked for is
        // an upper limit and not a promise.
        QTest::newRow("10 bytes in 6") << "parts" << "6" << qint64(10) << qint64(2);
        // 10 / 4 rounds up to 3, so the parts hold 3, 3, 3 and 1 bytes.
        QTest::newRow("10 bytes in 4") << "parts" << "4" << qint64(10) << qint64(3);
        // An empty file gives part size zero here, which the task then treats as a failure.
        QTest::newRow("empty file") << "parts" << "2" << qint64(0) << qint64(0);
        QTest::newRow("0 parts") << "parts" << "0" << qint64(10) << qint64(-1);
        QTest::newRow("empty parts") << "parts" << "" << qint64(10) << qint64(-1);
        QTest::newRow("decimal parts") << "parts" << "2.5" << qint64(10) << qint64(-1);
    }

    void partSize()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        QFETCH(qint64, fileSize);
        QFETCH(qint64, expected);
        // -1 in the table stands for a refusal; partSize reports that by throwing ValueError and
        // not by returning a negative number.
        if (expected < 0) {
            QVERIFY_THROWS_EXCEPTION(misc::ValueError, SplitFile::partSize(mode, text, fileSize));
            return;
        }
        QCOMPARE(SplitFile::partSize(mode, text, fileSize), expected);
    }

    // The 25 MiB example with the defaults, then the parts joined again on the merge page.
    void splitThenMerge()
    {
        // With the default of 10 MB, 25 MiB are cut into 10, 10 and 5 MiB.
        const QByteArray data = fixtures::patternBytes(25 * 1048576, 7);
        const QString video = writeFile(inputs.filePath("sm/video.mp4"), data);
        const QString out = newOutput();
        SplitFile split;
        addRecords(split, {video});
        QCOMPARE(split.items.first()->display, (QStringList{"video", "25.0 MB"}));
        QVERIFY(runPage(split));
        QCOMPARE(statuses(split), QList<ToolViewStatus>{ToolViewStatus::success});
        const QString folder = QDir(out).filePath("video.mp4");
        QCOMPARE(split.items.first()->outPath(), folder);
        QCOMPARE(entries(folder), (QStringList{"video.mp4.part1", "video.mp4.part2", "video.mp4.part3"}));
        QCOMPARE(QFileInfo(folder + "/video.mp4.part1").size(), 10485760);
        QCOMPARE(QFileInfo(folder + "/video.mp4.part3").size(), 5 * 1048576);

        // Again: a folder of its own.
        QVERIFY(runPage(split));
        QCOMPARE(split.items.first()->outPath(), QDir(out).filePath("video.mp4 - 1"));

        MergeFile merge;
        // The parts are added out of order on purpose; the merge has to sort them before it joins
        // them.
        addRecords(merge, {folder + "/video.mp4.part3", folder + "/video.mp4.part1", folder + "/video.mp4.part2"});
        // The merge page shows the whole file name, since the suffix is all that tells the parts
        // of one file apart.
        QCOMPARE(merge.items.first()->display, (QStringList{"video.mp4.part3", "5.0 MB"}));
        QCOMPARE(merge.searchList(merge.items.first()), QStringList{"video.mp4.part3"});
        QList<double> progress; // recorded on the main thread
        // Naming this object as the context makes the slot run on its thread, so the list needs no
        // lock.
        connect(&merge, &BaseTool::signalStatusAreaProgress, this, [&](double v) { progress << v; });
        QVERIFY(runPage(merge));
        QCOMPARE(merge.taskStatus.load(), BaseTool::TaskStatus::Success);
        // The split folder video.mp4 takes the name: the result is video - 1.mp4.
        const QString joined = QDir(out).filePath("video - 1.mp4");
        QCOMPARE(merge.outPaths, QStringList{joined});
        QVERIFY(readFile(joined) == data);
        QVERIFY(!progress.isEmpty());
        // The last value reported must be exactly 100, whatever steps came before.
        QCOMPARE(progress.last(), 100.0);
        // Rows take no part in a merge run.
        QCOMPARE(statuses(merge), QList<ToolViewStatus>(3, ToolViewStatus::normal));
    }

    void splitNumbering_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::addColumn<QStringList>("parts"); // name:size
        QTest::newRow("5 bytes in 2") << "parts" << "2" << 5 << QStringList{"f.bin.part1:3", "f.bin.part2:2"};
        QTest::newRow("10 bytes in 6") << "parts" << "6" << 10
            << QStringList{"f.bin.part1:2", "f.bin.part2:2", "f.bin.part3:2", "f.bin.part4:2", "f.bin.part5:2"};
        // With ten parts the numbers are padded to two digits, so part10 sorts after part09. Nine
        // parts or fewer need no padding.
        QTest::newRow("10 bytes in 10") << "parts" << "10" << 10
            << QStringList{"f.bin.part01:1", "f.bin.part02:1", "f.bin.part03:1", "f.bin.part04:1", "f.bin.part05:1",
                           "f.bin.part06:1", "f.bin.part07:1", "f.bin.part08:1", "f.bin.part09:1", "f.bin.part10:1"};
        // Split by size, an empty file succeeds with an empty folder. Split by number of parts,
        // the same file is a failure; see splitFailures_data.
        QTest::newRow("empty file by size") << "size" << "10" << 0 << QStringList{};
    }

    void splitNumbering()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        QFETCH(int, size);
        QFETCH(QStringList, parts);
        const QString in = writeFile(inputs.filePath("num/f.bin"), fixtures::patternBytes(size));
        const QString out = newOutput();
        SplitFile page;
        (mode == "size" ? page.radioSize : page.radioNum)->click();
        (mode == "size" ? page.txtSize : page.txtNum)->setText(text);
        addRecords(page, {in});
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), QList<ToolViewStatus>{ToolViewStatus::success});
        const QString folder = page.items.first()->outPath();
        QCOMPARE(folder, QDir(out).filePath("f.bin"));
        QStringList found;
        // Each part is written as name:size, so a single comparison covers numbering, padding and
        // lengths.
        for (const QString &name : entries(folder))
            found << name + ":" + QString::number(QFileInfo(QDir(folder).filePath(name)).size());
        QCOMPARE(found, parts);
    }

    // A plain file of the folder's name takes the name; the file is left untouched.
    void splitBesideFileOfFolderName()
    {
        const QString in = writeFile(inputs.filePath("pf/p.bin"), "12345");
        const QString out = newOutput();
        QVERIFY(!writeFile(QDir(out).filePath("p.bin"), "keep").isEmpty());
        SplitFile page;
        // The default size of 10 MB is larger than the 5 bytes of input, so a single part is
        // expected.
        addRecords(page, {in});
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), QList<ToolViewStatus>{ToolViewStatus::success});
        QCOMPARE(page.items.first()->outPath(), QDir(out).filePath("p.bin - 1"));
        QCOMPARE(readFile(QDir(out).filePath("p.bin")), QByteArray("keep"));
        QCOMPARE(entries(page.items.first()->outPath()), QStringList{"p.bin.part1"});
    }

    void hundredTwentyParts()
    {
        // 120 bytes in 120 parts make one byte each; the three-digit total pads the first number
        // to 001.
        const QString in = writeFile(inputs.filePath("n120/g.bin"), fixtures::patternBytes(120));
        newOutput();
        SplitFile page;
        page.radioNum->click();
        page.txtNum->setText("120");
        addRecords(page, {in});
        QVERIFY(runPage(page));
        const QStringList names = entries(page.items.first()->outPath());
        QCOMPARE(names.size(), 120);
        QCOMPARE(names.first(), QString("g.bin.part001"));
        QCOMPARE(names.last(), QString("g.bin.part120"));
    }

    // Fields that cannot serve: every record fails and nothing is left in the output folder.
    void splitFailures_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("size");
        QTest::newRow("size emptied") << "size" << "" << 10;
        // The text is a valid number, so partSize returns zero for it; without a refusal in the
        // task, cutting by zero bytes would make no headway.
        QTest::newRow("size zero") << "size" << "0.000" << 10;
        QTest::newRow("zero parts") << "parts" << "0" << 10;
        QTest::newRow("empty file in parts") << "parts" << "2" << 0;
    }

    void splitFailures()
    {
        QFETCH(QString, mode);
        QFETCH(QString, text);
        QFETCH(int, size);
        const QString in = writeFile(inputs.filePath("fail/h.bin"), fixtures::patternBytes(size));
        const QString out = newOutput();
        SplitFile page;
        (mode == "size" ? page.radioSize : page.radioNum)->click();
        (mode == "size" ? page.txtSize : page.txtNum)->setText(text);
        addRecords(page, {in, in + "-copy"}); // the second is missing: fails as well
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), QList<ToolViewStatus>(2, ToolViewStatus::failure));
        // A failed split must not leave the path of a folder it has given up on in the record.
        QCOMPARE(outPaths(page), QStringList(2, QString()));
        QCOMPARE(entries(out), QStringList());
    }

    // Two files of one name from different folders, cut at the same time.
    void splitSameNames()
    {
        const QByteArray x = fixtures::patternBytes(300000, 3), y = fixtures::patternBytes(200000, 4);
        const QString a = writeFile(inputs.filePath("same1/data.bin"), x);
        const QString b = writeFile(inputs.filePath("same2/data.bin"), y);
        const QString out = newOutput();
        SplitFile page;
        // 0.1 MB is 104857 bytes after truncation. 300000 bytes then need three parts, the last
        // with 90286 bytes, and 200000 bytes need two.
        page.txtSize->setText("0.1");
        addRecords(page, {a, b});
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), QList<ToolViewStatus>(2, ToolViewStatus::success));
        QCOMPARE(entries(out), (QStringList{"data.bin", "data.bin - 1"}));
        const QStringList folders = outPaths(page);
        // The two records may run at the same time, so which of them gets the plain name is left
        // open; they just must not share a folder.
        QVERIFY(folders[0] != folders[1]);
        QStringList parts;
        // The parts are joined in name order, which equals number order as long as the numbers
        // have one digit.
        for (const QString &name : entries(folders[0]))
            parts << QDir(folders[0]).filePath(name);
        QByteArray joined;
        for (const QString &p : parts)
            joined += readFile(p);
        QCOMPARE(joined, x);
        QCOMPARE(entries(folders[1]).size(), 2);
    }

    void mergeOrder_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QStringList>("sorted");
        QStringList ten, tenSorted;
        for (int i = 1; i <= 10; ++i)
            ten << QString("/p/x.part%1").arg(i);
        // Suffixes are compared as text, so "part10" comes right after "part1" and before "part2".
        // Parts numbered without leading zeros are therefore not joined by number; the split page
        // avoids this by padding.
        tenSorted << "/p/x.part1" << "/p/x.part10";
        for (int i = 2; i <= 9; ++i)
            tenSorted << QString("/p/x.part%1").arg(i);
        QTest::newRow("no leading zeros") << ten << tenSorted;
        // The suffix is compared without case. Compared as they stand, "PART2" would come before
        // "part1", since capitals sort first.
        QTest::newRow("case folded") << QStringList{"/p/x.PART2", "/p/x.part1"} << QStringList{"/p/x.part1", "/p/x.PART2"};
        // Only the suffix decides, so the two part1 files are equal and keep the order in which
        // they were added; the sort has to be stable.
        QTest::newRow("equal keys keep order") << QStringList{"/b/y.part1", "/a/y.part1", "/a/y.part0"}
                                               << QStringList{"/a/y.part0", "/b/y.part1", "/a/y.part1"};
        // A name without a dot has an empty key and comes first. The key of ".config" is "config",
        // which sorts before "part1".
        QTest::newRow("no dot first") << QStringList{"/p/z.part1", "/p/README", "/p/.config"}
                                      << QStringList{"/p/README", "/p/.config", "/p/z.part1"};
        // The dot in the folder name "p.q" does not count: b has no suffix and so stays ahead of
        // a.x.
        QTest::newRow("folder dots ignored") << QStringList{"/p.q/b", "/p/a.x"} << QStringList{"/p.q/b", "/p/a.x"};
    }

    void mergeOrder()
    {
        QFETCH(QStringList, paths);
        QTEST(MergeFile::mergeOrder(paths), "sorted");
    }

    void mergeNames_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("one file") << QStringList{"report.txt"} << "report" << QByteArray("report.txt;");
        // The output takes its name from the first file in merge order, not from the first one
        // added: "whole" has no suffix, so it leads.
        QTest::newRow("no suffix first") << QStringList{"x.part1", "whole"} << "whole" << QByteArray("whole;x.part1;");
        QTest::newRow("empty parts") << QStringList{"e.part2", "e.part1"} << "e" << QByteArray();
    }

    void mergeNames()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, output);
        QFETCH(QByteArray, content);
        const QString out = newOutput();
        // The row's name becomes part of the folder, so files of one row cannot get mixed up with
        // those of another.
        const QString dir = inputs.filePath(QStringLiteral("mergein/") + QTest::currentDataTag());
        QStringList paths;
        // Each file holds its own name and a semicolon, so the joined content shows the order of
        // the parts. A row that expects empty content gets empty files.
        for (const QString &name : names)
            paths << writeFile(QDir(dir).filePath(name), content.isEmpty() ? QByteArray() : (name + ";").toUtf8());
        MergeFile page;
        addRecords(page, paths);
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        QCOMPARE(page.outPaths, QStringList{QDir(out).filePath(output)});
        QCOMPARE(readFile(page.outPaths.first()), content);
    }

    void mergeMissingPartFails()
    {
        const QString out = newOutput();
        const QString a = writeFile(inputs.filePath("mm/k.part1"), "a");
        const QString b = writeFile(inputs.filePath("mm/k.part2"), "b");
        MergeFile page;
        addRecords(page, {a, b});
        // Removed after its record was added, so the merge meets the gap while running. The part
        // that could be read must not leave a partial output behind.
        QFile::remove(b);
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
        QVERIFY(page.outPaths.isEmpty());
        QCOMPARE(entries(out), QStringList());
    }

    // ---------------------------------------------------------------- checksums

    void checksumColumn()
    {
        FileChecksum page;
        QCOMPARE(page.chboxAll->text(), QString("Select All"));
        QVERIFY(page.chboxAll->isTristate());
        // One of seven boxes is checked at the start, so the master box shows the middle state.
        QCOMPARE(page.chboxAll->checkState(), Qt::PartiallyChecked);
        QVERIFY(!page.btnsAlgo->exclusive());
        QStringList labels, checked;
        for (QAbstractButton *box : page.btnsAlgo->buttons()) {
            labels << box->text();
            if (box->isChecked())
                checked << box->text();
        }
        QCOMPARE(labels, (QStringList{"MD5", "SHA-1", "SHA-256", "SHA-512", "BLAKE2b", "CRC32", "XXH64"}));
        QCOMPARE(checked, QStringList{"MD5"});
        // The map lists its keys in the order of the boxes, and the order of the report lines
        // follows from it.
        QCOMPARE(page.hashAlgo.keys(), labels);
        QCOMPARE(page.hashAlgo.value("SHA-1"), QString("sha1"));
        // CRC32 has an entry, but no algorithm name, so its digest cannot be looked up by name the
        // way SHA-1 can.
        QCOMPARE(page.hashAlgo.value("CRC32"), QString());
        // Box, 20x20 spacer, then each box with a 10x10 spacer.
        QCOMPARE(page.layArea->count(), 2 + 2 * 7);
        QCOMPARE(page.layArea->itemAt(0)->widget(), page.chboxAll);
        QCOMPARE(page.layArea->itemAt(1)->spacerItem()->sizeHint(), QSize(20, 20));
        QCOMPARE(page.layArea->itemAt(3)->spacerItem()->sizeHint(), QSize(10, 10));
    }

    // Clicks on "Select All" and on the boxes keep both in step.
    void selectAll()
    {
        FileChecksum page;
        const auto boxes = page.btnsAlgo->buttons();
        // Counts the boxes themselves, so that the master box's state is never taken as proof of
        // theirs.
        auto checkedCount = [&] {
            return int(std::count_if(boxes.cbegin(), boxes.cend(), [](auto *b) { return b->isChecked(); }));
        };
        page.chboxAll->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::Checked);
        QCOMPARE(checkedCount(), 7);
        page.chboxAll->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::Unchecked);
        QCOMPARE(checkedCount(), 0);
        boxes[2]->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::PartiallyChecked);
        QCOMPARE(checkedCount(), 1);
        // The other six are clicked one by one; only the last of them may turn the master box to
        // Checked.
        for (int i = 0; i < 7; ++i)
            if (i != 2)
                boxes[i]->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::Checked);
        boxes[0]->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::PartiallyChecked);
        // From Unchecked a click checks every box.
        page.chboxAll->click();
        page.chboxAll->click();
        QCOMPARE(checkedCount(), 0);
        // A three-state box in Qt goes from Unchecked to PartiallyChecked on a click. The page has
        // to turn that into Checked, or the click would select nothing.
        page.chboxAll->click();
        QCOMPARE(page.chboxAll->checkState(), Qt::Checked);
        QCOMPARE(checkedCount(), 7);
    }

    void checksumReports_data()
    {
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QStringList>("lines");
        const QByteArray abc("abc");
        QTest::newRow("default MD5") << QStringList{"MD5"} << abc
                                     << QStringList{"MD5: " + hexOf(abc, QCryptographicHash::Md5)};
        // The names are given in reverse, yet the lines are expected in the order of the boxes:
        // the choice does not affect the order of the report.
        QTest::newRow("all seven") << QStringList{"XXH64", "CRC32", "BLAKE2b", "SHA-512", "SHA-256", "SHA-1", "MD5"} << abc
            << QStringList{"MD5: " + hexOf(abc, QCryptographicHash::Md5),
                           "SHA-1: " + hexOf(abc, QCryptographicHash::Sha1),
                           "SHA-256: " + hexOf(abc, QCryptographicHash::Sha256),
                           "SHA-512: " + hexOf(abc, QCryptographicHash::Sha512),
                           "BLAKE2b: " + hexOf(abc, QCryptographicHash::Blake2b_512),
                           "CRC32: 352441c2", "XXH64: 44bc2cf5ad770999"};
        QTest::newRow("CRC32 and SHA-256") << QStringList{"CRC32", "SHA-256"} << abc
            << QStringList{"SHA-256: " + hexOf(abc, QCryptographicHash::Sha256), "CRC32: 352441c2"};
        // The CRC32 of no data is zero and must be written with all eight digits.
        QTest::newRow("empty file") << QStringList{"CRC32"} << QByteArray() << QStringList{"CRC32: 00000000"};
    }

    void checksumReports()
    {
        QFETCH(QStringList, chosen);
        QFETCH(QByteArray, data);
        QFETCH(QStringList, lines);
        const QString in = writeFile(inputs.filePath("sum/movie.tar.gz"), data);
        const QString out = newOutput();
        FileChecksum page;
        // Only boxes whose state differs are clicked, which also clears the default MD5 where a
        // row does not want it.
        for (QAbstractButton *box : page.btnsAlgo->buttons())
            if (box->isChecked() != chosen.contains(box->text()))
                box->click();
        addRecords(page, {in});
        // The third column is reserved for the digest and stays empty until the record has run.
        QCOMPARE(page.items.first()->display, (QStringList{"movie.tar", formatBytes(data.size()), ""}));
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), QList<ToolViewStatus>{ToolViewStatus::success});
        // Only the last suffix is replaced: movie.tar.gz gives movie.tar.txt.
        const QString report = QDir(out).filePath("movie.tar.txt");
        QCOMPARE(page.items.first()->outPath(), report);
        // The report is the input path, an empty line, then one line per digest, with a newline at
        // the end.
        QCOMPARE(QString::fromUtf8(readFile(report)), in + "\n\n" + lines.join('\n') + "\n");
        // The row has space for one digest, so it shows the first line of the report.
        QCOMPARE(page.items.first()->display.value(2), lines.first());
        QCOMPARE(page.items.first()->meta("fileHash").toString(), lines.first());
        QCOMPARE(entries(out), QStringList{"movie.tar.txt"});
    }

    // Same stems in one run and a report left from earlier: nothing is overwritten.
    void checksumSameStems()
    {
        const QString out = newOutput();
        QVERIFY(!writeFile(QDir(out).filePath("a.txt"), "earlier").isEmpty());
        const QString a1 = writeFile(inputs.filePath("st1/a.bin"), "one");
        const QString a2 = writeFile(inputs.filePath("st1/a.iso"), "two");
        const QString a3 = writeFile(inputs.filePath("st2/a.bin"), "three");
        FileChecksum page;
        addRecords(page, {a1, a2, a3});
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), QList<ToolViewStatus>(3, ToolViewStatus::success));
        // All three inputs have the stem "a" and a.txt is taken, so the numbers 1 to 3 are used,
        // in whatever order the records finish.
        QCOMPARE(entries(out), (QStringList{"a - 1.txt", "a - 2.txt", "a - 3.txt", "a.txt"}));
        QCOMPARE(readFile(QDir(out).filePath("a.txt")), QByteArray("earlier"));
        QSet<QString> reports;
        for (const RecordPtr &r : page.items) {
            reports.insert(r->outPath());
            // The input path at the head of the file shows that each record points to its own
            // report and not to that of a neighbour.
            QVERIFY(QString::fromUtf8(readFile(r->outPath())).startsWith(r->inPath + "\n\n"));
        }
        QCOMPARE(reports.size(), 3);
    }

    void checksumFailures()
    {
        // No box checked: every record fails, nothing is written.
        const QString out = newOutput();
        const QString in = writeFile(inputs.filePath("cf/b.bin"), "bytes");
        FileChecksum page;
        // The first click goes from the middle state to all checked, the second clears all the
        // boxes, the default MD5 included.
        page.chboxAll->click();
        page.chboxAll->click();
        addRecords(page, {in});
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), QList<ToolViewStatus>{ToolViewStatus::failure});
        QCOMPARE(entries(out), QStringList());
        QCOMPARE(page.items.first()->display.value(2), QString());

        // A missing output folder: the record fails, yet the row shows the new digest line.
        page.btnsAlgo->buttons().first()->click();
        QVERIFY(QDir(out).removeRecursively());
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), QList<ToolViewStatus>{ToolViewStatus::failure});
        // The digest reaches the row before the report is written, so it stays visible although
        // writing failed.
        QCOMPARE(page.items.first()->display.value(2), "MD5: " + hexOf("bytes", QCryptographicHash::Md5));
        QVERIFY(page.items.first()->outPath().isEmpty());
        // The task must not make the missing output folder again by itself.
        QVERIFY(!QFileInfo::exists(out));

        // A missing input: failure; the earlier line stays.
        QDir().mkpath(out);
        QFile::remove(in);
        QVERIFY(runPage(page));
        QCOMPARE(statuses(page), QList<ToolViewStatus>{ToolViewStatus::failure});
        // Hashing failed before there was a new line to show, so the text of the run before is
        // still in the row.
        QCOMPARE(page.items.first()->display.value(2), "MD5: " + hexOf("bytes", QCryptographicHash::Md5));
        QCOMPARE(entries(out), QStringList());
    }

    // ---------------------------------------------------------------- context-menu page

    void winMenuPage()
    {
        Win11Menu page;
        QCOMPARE(page.radioClassic->text(), QString("Classic Menu"));
        QCOMPARE(page.radioModern->text(), QString("Modern Menu"));
        QVERIFY(page.radioModern->isChecked() && !page.radioClassic->isChecked());
        QCOMPARE(page.wSwitchWinMenu->parentWidget(), page.wTaskArea);
        QVERIFY(page.hlayTaskArea->indexOf(page.wSwitchWinMenu) >= 0);
        // This page works without records, so Start is available at once and the buttons for
        // adding and clearing are hidden.
        QVERIFY(page.pageTool->btnStart->isEnabled());
        QVERIFY(page.wStatusArea->btnAdd->isHidden() && page.wStatusArea->btnClear->isHidden());
        QCOMPARE(page.layArea->count(), 3);
        QCOMPARE(page.radioClassic->styleSheet(), StyleSheet::radiobox());

        FakeRegistry registry;
        FakeShell shell;
        QStringList styles;
        // The real switch function runs, but on a fake registry and shell, so the test changes no
        // setting and does not close the desktop. The fakes are locals captured by reference and
        // must outlive the last run.
        page.toggle = [&](const QString &style) {
            styles << style;
            return misc::toggleWinMenu(style, registry, shell);
        };
        LogCapture log;

        // Modern while the key is absent: logged, no restart, still a success.
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        QVERIFY(log.all().contains("ERROR - Menu is already in Windows 11 default state."));
        QVERIFY(shell.commands.isEmpty());

        page.radioClassic->click();
        QVERIFY(!page.radioModern->isChecked());
        QVERIFY(runPage(page));
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Success);
        // The key's presence means the classic menu and its absence the modern one, so switching
        // back below has to leave the registry empty.
        QVERIFY(registry.keys.contains(misc::WIN_MENU_KEY));
        // Explorer is ended before it is started again, because the menu change takes effect only
        // in a new process. The order of the two commands matters.
        QCOMPARE(shell.commands, (QStringList{"taskkill /f /im explorer.exe", "start explorer.exe"}));

        page.radioModern->click();
        QVERIFY(runPage(page));
        QVERIFY(registry.keys.isEmpty());
        // The page passes on the style of the radio button that is checked at each start, one call
        // per run.
        QCOMPARE(styles, (QStringList{"modern", "classic", "modern"}));

        // No registry: the task fails.
        registry.available = false;
        QVERIFY(runPage(page));
        // An unreachable registry is a real failure, unlike the first run, where the menu was
        // already in the wanted state and the task still succeeded.
        QCOMPARE(page.taskStatus.load(), BaseTool::TaskStatus::Fail);
    }
};

// The pages are widgets, so this test needs a full QApplication and not just a core application.
QTEST_MAIN(TestMiscTools)
#include "test_miscTools.moc"
