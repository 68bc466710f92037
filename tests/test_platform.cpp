// Platform layer without a session bus (the test runner points D-Bus at a dead address), and the
// macOS / Windows branches' text and child-program parts.
#include "core/paths.h"
#include "core/files.h"
#include "core/leftovers.h"
#include "platform/platform.h"

#include <QtTest>
#include <QElapsedTimer>
#include <QTemporaryDir>

namespace {

// While one exists, addresses sent to the platform's opener are recorded instead of opened. The
// handler holds a pointer to this object, so the destructor has to replace it before the list
// dies, and a spy must not be copied.
struct OpenerSpy
{
    QList<QUrl> urls;
    OpenerSpy()
    {
        platform::setUrlOpener([this](const QUrl &u) {
            urls << u;
            return true;
        });
    }
    ~OpenerSpy() { platform::setUrlOpener({}); }
};

// A failed open marks the running test as failed, but QVERIFY returns from this helper only, so
// the caller carries on with its next line.
void writeFile(const QString &path, const QByteArray &data, bool executable = false)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
    f.close();
    // The owner's execute bit is added to the existing permissions; without it the stub programs
    // of macOpenWithStubs could not be started.
    if (executable)
        f.setPermissions(f.permissions() | QFile::ExeOwner);
}

} // namespace

class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    void flags()
    {
        QVERIFY(LINUX);
        QVERIFY(!WIN && !MAC && !WIN11);
    }

    void folders()
    {
        QCOMPARE(USERPATH(), QDir::homePath());
        QCOMPARE(PROFILEPATH(), QDir::homePath() + "/.local/share");
        QCOMPARE(doc_path(), QDir::homePath() + "/Documents");
        // XDG documents folder from user-dirs.dirs.
        QDir().mkpath(qEnvironmentVariable("XDG_CONFIG_HOME"));
        // The same process sees the new folder on the next call, so doc_path() must not cache its
        // first answer. $HOME inside the quoted value has to be expanded.
        writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + "/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n");
        QCOMPARE(doc_path(), QDir::homePath() + "/Papers");
        // Later callers expect the default Documents folder again.
        QFile::remove(qEnvironmentVariable("XDG_CONFIG_HOME") + "/user-dirs.dirs");
    }

    void noSessionBus()
    {
        QElapsedTimer t;
        t.start();
        QCOMPARE(platform::appearance(), QString());
        platform::AppearanceListener listener;
        QVERIFY(!listener.isListening());
        // The bound covers both the query and the listener's construction. An unreachable bus has
        // to fail at once, not run into D-Bus's usual call timeout of about 25 seconds.
        QVERIFY(t.elapsed() < 5000);
    }

    void openPathsCases()
    {
        QTemporaryDir tmp;
        QDir().mkpath(tmp.filePath("out dir"));
        QDir().mkpath(tmp.filePath("other"));
        // The blank and the # are there on purpose: in an address glued together as plain text,
        // "#1.mp3" would be taken for a fragment.
        writeFile(tmp.filePath("out dir/a #1.mp3"), "x");
        OpenerSpy spy;
        // One existing folder: opened as a file address.
        openPaths({tmp.filePath("out dir")});
        QCOMPARE(spy.urls, QList<QUrl>{QUrl::fromLocalFile(tmp.filePath("out dir"))});
        QCOMPARE(spy.urls[0].toLocalFile(), tmp.filePath("out dir"));
        // Without a file manager on the bus, the first file's folder is opened.
        spy.urls.clear();
        // The first path alone decides. Its parent "out dir" is opened, and the second entry,
        // though an existing folder, has no effect.
        openPaths({tmp.filePath("out dir/a #1.mp3"), tmp.filePath("other")});
        QCOMPARE(spy.urls, QList<QUrl>{QUrl::fromLocalFile(tmp.filePath("out dir"))});
        spy.urls.clear();
        // A folder is opened itself only when it is the single path. With two entries "other"
        // counts as an item to show, so the opened address is its parent, the temporary folder.
        openPaths({tmp.filePath("other"), tmp.filePath("out dir")});
        QCOMPARE(spy.urls, QList<QUrl>{QUrl::fromLocalFile(tmp.path())});
        spy.urls.clear();
        // The parent is passed on without a check that it exists: neither "missing" nor the file
        // in it is there.
        openPaths({tmp.filePath("missing/file.txt")});
        QCOMPARE(spy.urls, QList<QUrl>{QUrl::fromLocalFile(tmp.filePath("missing"))});
        spy.urls.clear();
        openPaths({});
        QVERIFY(spy.urls.isEmpty());
    }

    void openPathsLogsFailure()
    {
        platform::setUrlOpener([](const QUrl &) { return false; });
        // Static because qInstallMessageHandler takes a plain function pointer, so the lambda
        // cannot capture a local list.
        static QStringList lines;
        lines.clear();
        auto previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &m) { lines << m; });
        openPaths({QDir::tempPath() + "/nothing-here.txt"});
        // Handler and opener are put back before the checks, since a failing check leaves the
        // function and the next tests would inherit both.
        qInstallMessageHandler(previous);
        platform::setUrlOpener({});
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].startsWith("ERR - select files failed: "));
    }

    void macColonPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("colon");
        QTest::newRow("absolute") << "/tmp/out/a.mp3" << "tmp:out:a.mp3";
        QTest::newRow("root file") << "/a" << "a";
        // The first character is dropped whether or not it is a slash, and the remaining slashes
        // become colons. That is why "out/a" loses its "o"; callers should pass absolute paths.
        QTest::newRow("relative") << "out/a" << "ut:a";
    }
    void macColonPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, colon);
        QCOMPARE(platform::mac::colonPath(path), colon);
    }

    void macRevealScript()
    {
        QCOMPARE(platform::mac::revealScript({"/tmp/a.mp3"}),
                 QStringLiteral("set txt0 to alias \"tmp:a.mp3\"\ntell application \"Finder\" to reveal {txt0}"));
        // Each path gets its own variable, numbered from 0 in input order, and the last line lists
        // them all in one reveal command.
        QCOMPARE(platform::mac::revealScript({"/o/a", "/o/b", "/p/c"}),
                 QStringLiteral("set txt0 to alias \"o:a\"\nset txt1 to alias \"o:b\"\nset txt2 to alias \"p:c\"\n"
                                "tell application \"Finder\" to reveal {txt0,txt1,txt2}"));
        // Quotes and backslashes in a name each get a backslash in front. An unescaped quote would
        // end the AppleScript string early and break the script.
        QCOMPARE(platform::mac::revealScript({"/o/say \"hi\" \\ now"}),
                 QStringLiteral("set txt0 to alias \"o:say \\\"hi\\\" \\\\ now\"\n"
                                "tell application \"Finder\" to reveal {txt0}"));
        QCOMPARE(platform::mac::parentFolder("/tmp/out/a.mp3"), QStringLiteral("/tmp/out"));
        // A file directly under the root keeps "/" as its parent, while a bare name without a
        // slash gives an empty string.
        QCOMPARE(platform::mac::parentFolder("/a.mp3"), QStringLiteral("/"));
        QCOMPARE(platform::mac::parentFolder("a.mp3"), QString());
    }

    void macAppearance_data()
    {
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("theme");
        // The line break is trimmed and the case ignored. Empty output counts as light, not as an
        // error.
        QTest::newRow("dark") << "Dark\n" << "dark";
        QTest::newRow("nothing set") << "" << "light";
        QTest::newRow("other text") << "Light" << "light";
    }
    void macAppearance()
    {
        QFETCH(QString, output);
        QTEST(platform::mac::appearanceOf(output), "theme");
    }

    // openOnMac against stub "open" and "osascript" programs that record what they get.
    void macOpenWithStubs()
    {
        QTemporaryDir tmp;
        const QString rec = tmp.filePath("record");
        writeFile(tmp.filePath("open"), "#!/bin/sh\necho \"open $*\" >> '" + rec.toUtf8() + "'\n", true);
        // The stub copies the script's text into the record as well, because openOnMac deletes the
        // script file before it returns.
        writeFile(tmp.filePath("osascript"),
                  "#!/bin/sh\necho \"osascript $1\" >> '" + rec.toUtf8() + "'\ncat \"$1\" >> '" + rec.toUtf8() + "'\n", true);
        const QByteArray oldPath = qgetenv("PATH");
        // The stubs' folder goes first so that they win over real programs of the same name; the
        // old PATH stays behind it because the osascript stub needs cat.
        qputenv("PATH", QFile::encodeName(tmp.path()) + ':' + oldPath);
        const QString err = openOnMac({"/Users/me/out/a.mp3", "/Users/me/b.mp3"});
        QCOMPARE(err, QString());
        QCOMPARE(openOnMac({}), QString());
        // With neither program to be found, the failure has to come back as a non-empty text.
        qputenv("PATH", "/nonexistent");
        QVERIFY(!openOnMac({"/x/y"}).isEmpty());
        qputenv("PATH", oldPath);

        QFile f(rec);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(f.readAll()).split('\n');
        QCOMPARE(lines[0], QStringLiteral("open /Users/me/out"));
        QVERIFY(lines[1].startsWith("osascript " + runFolder() + "/reveal-"));
        // "osascript " is 10 characters long, so the rest of the line is the script's path.
        const QString script = lines[1].mid(10);
        QVERIFY(!QFileInfo(script).fileName().contains('.'));
        QVERIFY(!QFileInfo::exists(script)); // removed afterwards
        // Comparing everything from the third line on also proves that the call with an empty list
        // started no program: another recorded line would show up here.
        QCOMPARE(lines.mid(2).join('\n'), platform::mac::revealScript({"/Users/me/out/a.mp3", "/Users/me/b.mp3"}));
    }

    void winPaths_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("norm");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("name");
        QTest::newRow("slashes") << "C:/Users/me/out/a.mp3" << "C:\\Users\\me\\out\\a.mp3" << "C:\\Users\\me\\out" << "a.mp3";
        QTest::newRow("dots") << "C:\\a\\.\\b\\..\\c.txt" << "C:\\a\\c.txt" << "C:\\a" << "c.txt";
        QTest::newRow("doubled") << "C:\\\\a//b" << "C:\\a\\b" << "C:\\a" << "b";
        // The parent of a file in a drive's root keeps its backslash, because "D:" alone means the
        // current folder of that drive.
        QTest::newRow("drive root") << "D:\\x.bin" << "D:\\x.bin" << "D:\\" << "x.bin";
        // The leading double backslash marks a network path and must survive, although doubled
        // separators elsewhere collapse into one.
        QTest::newRow("unc") << "\\\\srv\\share\\f.txt" << "\\\\srv\\share\\f.txt" << "\\\\srv\\share" << "f.txt";
    }
    void winPaths()
    {
        QFETCH(QString, path);
        QFETCH(QString, norm);
        QFETCH(QString, parent);
        QFETCH(QString, name);
        QCOMPARE(platform::win::normPath(path), norm);
        QCOMPARE(platform::win::parentFolder(path), parent);
        QCOMPARE(platform::win::fileName(path), name);
        QCOMPARE(QString(platform::win::SHELL_FOLDERS_KEY),
                 QStringLiteral("Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders"));
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
