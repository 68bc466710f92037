/*
 * Checks the edition table, the folders an edition creates, its encrypted profile, the choice of
 * theme and the start-up, both inside this process and with the real program as a child. Profile
 * files are turned back into text by Profile::decrypt and, as an independent check of the format,
 * by the openssl program. The tests work in the real folders under PROFILEPATH() and doc_path(),
 * and several share QoTool's profile, so each first brings that file into the state it needs. APP,
 * PROFILE and the theme belong to the whole process: setUpAndMain expects the first two unset and
 * leaves them set.
 */
#include "app/products.h"
#include "app/main.h"
#include "buildconfig.h"
#include "widgets/style.h"

#include "logcapture.h"

#include <QtTest>
#include <QCryptographicHash>
#include <QMainWindow>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

namespace {

// The order of the keys matters: the profile is saved in this order, and the tests compare the
// saved text byte for byte.
Json defaults(const QString &out = QStringLiteral("/out"))
{
    Json d = Json::object();
    d["outputPath"] = out.toStdString();
    d["theme"] = "auto";
    d["favorites"] = Json::array();
    return d;
}

// A file that cannot be opened gives the same empty result as an empty one.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// As QVERIFY returns from this helper only, a failed open marks the test as failed while the
// caller continues.
void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

QByteArray plainOf(const Base &edition)
{
    return Profile::decrypt(readAll(edition.profile()), edition.pid, edition.plat);
}

// Runs the openssl program on a profile file with the documented key derivation.
QByteArray opensslDecrypt(const QString &file, int pid, int plat)
{
    // With pid 0 and plat 3 the text starts with "03", followed by the passphrase. The key comes
    // from this text and the start vector from the same bytes in reverse order.
    const QByteArray text = QByteArray::number(pid) + QByteArray::number(plat) + QO_PROFILE_PASSPHRASE;
    QByteArray reversed = text;
    std::reverse(reversed.begin(), reversed.end());
    const QByteArray key = QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex();
    // The hash is cut to 16 bytes before the hex step, which gives 32 digits; the key keeps its
    // full 32 bytes, so 64 digits.
    const QByteArray iv = QCryptographicHash::hash(reversed, QCryptographicHash::Sha256).left(16).toHex();
    QProcess p;
    // -K and -iv pass the finished values, so openssl neither derives a key itself nor looks for a
    // salt header in the file.
    p.start("openssl", {"enc", "-d", "-aes-256-cfb8", "-K", key, "-iv", iv, "-in", file});
    // The error text is returned as if it were the content, so the caller's comparison fails and
    // prints the reason.
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return "openssl failed: " + p.readAllStandardError();
    return p.readAllStandardOutput();
}

} // namespace

class TestProducts : public QObject
{
    Q_OBJECT

private slots:
    void editionConstants()
    {
        QCOMPARE(editions().size(), 7);
        const QStringList names{"QoUltra", "QoImage", "QoAudio", "QoVideo", "QoBook", "QoPDF", "QoTool"};
        const QList<int> win{1011, 1013, 1015, 1017, 1019, 1021, 1023};
        // Each macOS number is the Windows number of the same edition plus one, and the position
        // in the lists must match the order of editions().
        const QList<int> mac{1012, 1014, 1016, 1018, 1020, 1022, 1024};
        const QStringList pages{"qo-ultra/", "qo-image/", "qo-audio/", "qo-video/", "qo-book/", "qo-pdf/", "qo-tool/"};
        QSet<int> ids;
        for (int i = 0; i < 7; ++i) {
            const EditionInfo *e = editions()[i];
            QCOMPARE(QString(e->className), names[i]);
            QCOMPARE(int(e->id), i + 1);
            ids << int(e->id);
            QCOMPARE(e->pidWin, win[i]);
            QCOMPARE(e->pidMac, mac[i]);
            QCOMPARE(QString(e->pagePath), pages[i]);
            // mid(1) cuts the capital Q: "QoUltra" gives "oUltra", and with "q" in front the title
            // is "Ostrel qoUltra" and the icon ":qoUltra.svg".
            QCOMPARE(QString(e->title), "Ostrel q" + names[i].mid(1));
            QCOMPARE(e->icon(), ":q" + names[i].mid(1) + ".svg");
            // Neither platform number applies on Linux. With pid 0 and plat 3 throughout, the
            // editions derive the same profile key here.
            QCOMPARE(e->pid(), 0);
        }
        QCOMPARE(ids.size(), 7);
        QCOMPARE(Base::plat, 3);
        QCOMPARE(Base::ver, QStringLiteral("1.24"));
        // The slash is needed because page paths are appended directly, as in website +
        // "qo-tool/".
        QVERIFY(Base::website.endsWith('/'));
        QVERIFY(Base::apiLink.endsWith('/'));

        QoTool tool;
        QCOMPARE(tool.className, QStringLiteral("QoTool"));
        QCOMPARE(tool.title, QStringLiteral("Ostrel qoTool"));
        QCOMPARE(tool.productName, tool.title);
        QCOMPARE(tool.pid, 0);
        QCOMPARE(tool.plat, 3);
        QCOMPARE(tool.ver, QStringLiteral("1.24"));
        QCOMPARE(tool.productLink, Base::website + "qo-tool/");
        QCOMPARE(tool.id, ProductList::Tool);
        QCOMPARE(tool.profilePath(), QDir::homePath() + "/.local/share/QoTool");
        QCOMPARE(tool.outputPath(), QDir::homePath() + "/Documents/QoTool");
        QCOMPARE(tool.profile(), tool.profilePath() + "/profile");
        QCOMPARE(tool.thumbnailPath(), tool.profilePath() + "/thumbnails");
        QCOMPARE(tool.logPath(), tool.profilePath() + "/log");
    }

    void editionLookup()
    {
        // Names are matched with their case, and the common base class is not offered as an
        // edition.
        QVERIFY(!createEdition("qotool"));
        QVERIFY(!createEdition("Base"));
        // A failed lookup must not leave a folder behind; the successful one below creates its
        // folders merely by constructing the edition.
        QVERIFY(!QFileInfo::exists(PROFILEPATH() + "/qotool"));
        auto image = createEdition("QoImage");
        QVERIFY(image);
        QCOMPARE(image->className, QStringLiteral("QoImage"));
        QVERIFY(QFileInfo(PROFILEPATH() + "/QoImage/thumbnails").isDir());
        QVERIFY(QFileInfo(doc_path() + "/QoImage").isDir());
    }

    void folders()
    {
        // First start creates every folder silently; a file named "thumbnails" is accepted.
        {
            LogCapture log;
            QDir().mkpath(PROFILEPATH() + "/QoBook");
            // The check for an existing folder asks only whether the name is taken, so a plain
            // file passes and is left alone.
            writeAll(PROFILEPATH() + "/QoBook/thumbnails", "x");
            QoBook book;
            QVERIFY(QFileInfo(book.logPath()).isDir());
            QVERIFY(QFileInfo(book.outputPath()).isDir());
            QVERIFY(QFileInfo(book.thumbnailPath()).isFile());
            QVERIFY(log.lines.isEmpty());
            // With everything in place already, a second construction has to stay silent too.
            QoBook again;
            QVERIFY(log.lines.isEmpty());
        }
        // The data folder cannot be created: one message, the later folders are not tried.
        {
            QTemporaryDir tmp;
            // A regular file in the middle of the path makes the creation fail whatever rights the
            // user running the tests has.
            writeAll(tmp.filePath("file"), "x");
            const QByteArray old = qgetenv("XDG_DATA_HOME");
            qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath("file/data")));
            LogCapture log;
            QoAudio audio;
            // Restored before the checks, so that a failure here cannot leave later tests with the
            // broken data folder.
            qputenv("XDG_DATA_HOME", old);
            QCOMPARE(log.lines.size(), 1);
            QVERIFY(log.lines[0].startsWith("ERROR - Create defaut directories failed - "));
            // The documents folder was writable all the time, so its absence shows that the
            // constructor stopped at the first failure.
            QVERIFY(!QFileInfo::exists(doc_path() + "/QoAudio"));
        }
        // The data folder exists as a file: the thumbnail folder fails, the log folder is skipped.
        {
            // Requires that no QoVideo folder exists yet, as a folder cannot be opened for
            // writing. The file stays behind, so other tests should not use this edition.
            writeAll(PROFILEPATH() + "/QoVideo", "x");
            LogCapture log;
            QoVideo video;
            QCOMPARE(log.lines.size(), 1);
            QVERIFY(log.lines[0].startsWith("ERROR - Create defaut directories failed - "));
            // The output folder exists although the thumbnail folder failed, so it has to be
            // created before it.
            QVERIFY(QFileInfo(video.outputPath()).isDir());
        }
    }

    void profileFirstRun()
    {
        QoPDF pdf;
        // Without a file the constructor takes the defaults and writes them at once; no call to
        // set is needed.
        QFile::remove(pdf.profile());
        Profile p(pdf, defaults(pdf.outputPath()));
        const QByteArray expected = "{\"outputPath\": \"" + pdf.outputPath().toUtf8()
                                    + "\", \"theme\": \"auto\", \"favorites\": []}";
        QCOMPARE(plainOf(pdf), expected);
        // The cipher works byte by byte, so the file is exactly as long as its text: no header,
        // salt or padding.
        QCOMPARE(readAll(pdf.profile()).size(), expected.size());
        QCOMPARE(opensslDecrypt(pdf.profile(), pdf.pid, pdf.plat), expected);
        QCOMPARE(p.repr(), QString::fromUtf8(expected));
    }

    void profileLoad_data()
    {
        QTest::addColumn<QByteArray>("plain");   // file content before encryption
        QTest::addColumn<bool>("encrypted");
        QTest::addColumn<QByteArray>("after");   // plaintext after construction
        QTest::addColumn<QString>("error");      // logged error prefix, or ""
        QTest::addColumn<bool>("keptAside");     // the old file is kept beside the new one
        const QByteArray defaultText = "{\"outputPath\": \"/out\", \"theme\": \"auto\", \"favorites\": []}";
        // The stored values win, but the file is rewritten in the key order of the defaults.
        QTest::newRow("stored values") << QByteArray("{\"favorites\": [\"SplitFile\"], \"theme\": \"dark\", \"outputPath\": \"/x\"}")
                                       << true
                                       << QByteArray("{\"outputPath\": \"/x\", \"theme\": \"dark\", \"favorites\": [\"SplitFile\"]}")
                                       << "" << false;
        // Only keys known to the defaults survive, so "old" disappears, while the missing
        // outputPath and favorites are filled in.
        QTest::newRow("extra key dropped") << QByteArray("{\"old\": 1, \"theme\": \"light\"}") << true
                                           << QByteArray("{\"outputPath\": \"/out\", \"theme\": \"light\", \"favorites\": []}")
                                           << "" << false;
        // Loading does not check types: the 3 replaces "auto" and is saved again. Guarding against
        // it is left to readers such as text().
        QTest::newRow("theme as number") << QByteArray("{\"theme\": 3}") << true
                                         << QByteArray("{\"outputPath\": \"/out\", \"theme\": 3, \"favorites\": []}")
                                         << "" << false;
        // This is valid JSON of the wrong kind, so it gets past the parser and is reported by a
        // later check with its own message, "load profile2".
        QTest::newRow("not an object") << QByteArray("[1, 2]") << true << defaultText << "ERROR - ERR - load profile2: "
                                       << true;
        QTest::newRow("not json") << QByteArray("{\"theme\": ") << true << defaultText << "ERROR - ERR - load profile: "
                                  << true;
        // The byte 0xff cannot occur in UTF-8, so the text is rejected although its JSON structure
        // is complete.
        QTest::newRow("bad utf-8") << QByteArray("{\"theme\": \"\xff\"}") << true << defaultText
                                   << "ERROR - ERR - load profile: " << true;
        // Written unencrypted, so that decrypting it yields bytes that do not parse.
        QTest::newRow("other key") << QByteArray("garbage written with another key") << false << defaultText
                                   << "ERROR - ERR - load profile: " << true;
        // An error is logged, but there is no content to save, so no copy is set aside.
        QTest::newRow("empty file") << QByteArray() << false << defaultText << "ERROR - ERR - load profile: " << false;
    }
    void profileLoad()
    {
        QFETCH(QByteArray, plain);
        QFETCH(bool, encrypted);
        QFETCH(QByteArray, after);
        QFETCH(QString, error);
        QFETCH(bool, keptAside);
        QoTool tool;
        const QByteArray before = encrypted ? Profile::encrypt(plain, tool.pid, tool.plat) : plain;
        writeAll(tool.profile(), before);
        // Taken before the load, so that whatever the constructor adds can be told apart from
        // files that were there already.
        const QStringList others = QDir(tool.profilePath()).entryList(QDir::Files);
        LogCapture log;
        Profile p(tool, defaults());
        // The file on disk must match as soon as the constructor is done, in the error cases too,
        // where the defaults replace the damaged content.
        QCOMPARE(plainOf(tool), after);
        if (error.isEmpty()) {
            QVERIFY(log.lines.isEmpty());
        } else {
            QVERIFY(!log.lines.isEmpty());
            QVERIFY2(log.lines[0].startsWith(error), qPrintable(log.lines[0]));
        }
        // The damaged file lies beside the new one, byte for byte, and the log says where.
        QStringList added = QDir(tool.profilePath()).entryList(QDir::Files);
        // "profile" is in both lists and cancels out, so only a file set aside can remain.
        for (const QString &name : others)
            added.removeOne(name);
        if (!keptAside) {
            QCOMPARE(added, QStringList());
            // One line is expected for the empty file, which is an error without a copy, and none
            // for the rows that load well.
            QCOMPARE(log.lines.size(), error.isEmpty() ? 0 : 1);
            return;
        }
        QCOMPARE(added.size(), 1);
        QVERIFY2(QRegularExpression("^profile\\.damaged-\\d{8}-\\d{6}$").match(added[0]).hasMatch(), qPrintable(added[0]));
        const QString aside = tool.profilePath() + "/" + added[0];
        QCOMPARE(readAll(aside), before);
        QCOMPARE(log.lines.size(), 2);
        QCOMPARE(log.lines[1], "WARNING - The damaged profile was moved to " + aside);
        // Removed so that the next row, likely within the same second, gets the plain name again;
        // a clash would lead to a different name that the pattern above does not accept.
        QFile::remove(aside);
    }

    void damagedProfilesOfOneSecondKeptApart()
    {
        QoTool tool;
        QStringList asides;
        for (int i = 0; i < 2; ++i) {
            writeAll(tool.profile(), "damaged " + QByteArray::number(i));
            LogCapture log;
            Profile p(tool, defaults());
            // The last line is the warning, and everything after " moved to " is the path of the
            // copy.
            asides << log.lines.last().section(" moved to ", 1);
        }
        // Two within the same second get distinct names; a later second may come in between.
        QCOMPARE(asides.size(), 2);
        QVERIFY(asides[0] != asides[1]);
        // The two contents differ, which shows that the second copy did not overwrite the first.
        QCOMPARE(readAll(asides[0]), QByteArray("damaged 0"));
        QCOMPARE(readAll(asides[1]), QByteArray("damaged 1"));
        for (const QString &aside : asides)
            QFile::remove(aside);
    }

    void profileAccess()
    {
        QoTool tool;
        QFile::remove(tool.profile());
        Profile p(tool, defaults());
        QCOMPARE(p[QStringLiteral("theme")], Json("auto"));
        // Reading an unknown key throws and does not add it, so callers must use keys they know to
        // be there, or text() with a fallback.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, p[QStringLiteral("missing")]);
        // Non-ASCII survives a save and a load, stored as \u escapes.
        const QString path = QStringLiteral("/home/ユーザー/Dokumente – ü/😀");
        p.set(QStringLiteral("outputPath"), path.toStdString());
        p.set(QStringLiteral("theme"), "dark");
        // No save is called: each set writes the file before it returns.
        const QByteArray text = plainOf(tool);
        // The emoji lies above U+FFFF and therefore takes two escapes, the surrogate pair d83d and
        // de00.
        QCOMPARE(text, QByteArray("{\"outputPath\": \"/home/\\u30e6\\u30fc\\u30b6\\u30fc/Dokumente \\u2013 \\u00fc/"
                                  "\\ud83d\\ude00\", \"theme\": \"dark\", \"favorites\": []}"));
        p.set(QStringLiteral("newKey"), Json::array({"a"}));
        // A key outside the defaults is accepted, appended at the end and saved.
        QVERIFY(plainOf(tool).endsWith(", \"newKey\": [\"a\"]}"));
        Profile reloaded(tool, defaults());
        QCOMPARE(reloaded.text(QStringLiteral("outputPath")), path);
        QCOMPARE(reloaded.text(QStringLiteral("theme")), QStringLiteral("dark"));
        // The new key lasts only until the next load, because loading keeps nothing that the
        // defaults lack. A setting that should persist needs an entry there.
        QVERIFY(!reloaded.contains(QStringLiteral("newKey")));
        // Type-checked readers.
        reloaded.set(QStringLiteral("favorites"), Json::array({"A", 1}));
        QCOMPARE(reloaded.textList(QStringLiteral("favorites")), QStringList());
        reloaded.set(QStringLiteral("favorites"), Json::array({"A", "B"}));
        QCOMPARE(reloaded.textList(QStringLiteral("favorites")), QStringList({"A", "B"}));
        reloaded.set(QStringLiteral("theme"), 5);
        // The stored 5 is not text, so the second argument is returned.
        QCOMPARE(reloaded.text(QStringLiteral("theme"), "auto"), QStringLiteral("auto"));
    }

    void profileFailures()
    {
        QoTool tool;
        // An unreadable profile (here a folder) is not replaced.
        QFile::remove(tool.profile());
        // A folder under the profile's name cannot be opened as a file even by a user with full
        // rights, so the case works everywhere.
        QDir().mkpath(tool.profile());
        {
            LogCapture log;
            Profile p(tool, defaults());
            // Exactly one line: the folder is neither moved aside nor saved over, and the defaults
            // are used from memory only.
            QCOMPARE(log.lines.size(), 1);
            QVERIFY(log.lines[0].startsWith("ERROR - ERR - load profile: "));
            QVERIFY(QFileInfo(tool.profile()).isDir());
            QCOMPARE(p.text("theme"), QStringLiteral("auto"));
        }
        QDir(tool.profile()).removeRecursively();
        // A failed save keeps the value in memory and the old file intact.
        Profile p(tool, defaults());
        const QByteArray before = readAll(tool.profile());
        {
            LogCapture log;
            // Renaming the whole data folder leaves the save no place to write to. It is moved
            // back before the log is checked, so a failed check on the log does not leave it
            // displaced.
            QVERIFY(QDir().rename(tool.profilePath(), tool.profilePath() + ".away"));
            p.set(QStringLiteral("theme"), "light");
            QVERIFY(QDir().rename(tool.profilePath() + ".away", tool.profilePath()));
            QCOMPARE(log.lines.size(), 1);
            QVERIFY(log.lines[0].startsWith("ERROR - ERR - save profile: "));
        }
        // After a failed save, memory and file differ: the running program uses "light" while the
        // disk still holds the old text.
        QCOMPARE(p.text("theme"), QStringLiteral("light"));
        QCOMPARE(readAll(tool.profile()), before);
    }

    void themeChoice_data()
    {
        QTest::addColumn<QByteArray>("stored"); // JSON text
        QTest::addColumn<QString>("os");
        QTest::addColumn<QString>("theme");
        QTest::addColumn<bool>("asked");
        QTest::newRow("dark stored") << QByteArray("\"dark\"") << "light" << "dark" << false;
        QTest::newRow("light stored") << QByteArray("\"light\"") << "dark" << "light" << false;
        // The answer from the OS is compared without regard to case, unlike the stored value: a
        // stored "Dark" is unknown and ends as light.
        QTest::newRow("auto, os dark") << QByteArray("\"auto\"") << "Dark" << "dark" << true;
        QTest::newRow("auto, os light") << QByteArray("\"auto\"") << "light" << "light" << true;
        QTest::newRow("auto, no answer") << QByteArray("\"auto\"") << "" << "light" << true;
        QTest::newRow("auto, odd answer") << QByteArray("\"auto\"") << "purple" << "light" << true;
        QTest::newRow("other text") << QByteArray("\"Dark\"") << "dark" << "light" << false;
        QTest::newRow("number") << QByteArray("3") << "dark" << "light" << false;
    }
    void themeChoice()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, os);
        QFETCH(QString, theme);
        QFETCH(bool, asked);
        bool wasAsked = false;
        LogCapture log;
        // The OS is asked through a function, so that the test can see whether it was called. It
        // may be called only for "auto"; a fixed or invalid value is settled without it.
        QCOMPARE(chooseTheme(Json::parse(stored.toStdString()), "light", [&] { wasAsked = true; return os; }), theme);
        QCOMPARE(wasAsked, asked);
        // The answer is logged in lower case even when it is odd or empty; an empty one leaves the
        // line ending after the colon and blank.
        QCOMPARE(log.lines, asked ? QStringList{"INFO - The OS theme is: " + os.toLower()} : QStringList{});
    }

    // Runs start()'s set-up steps in this process, then the stand-in main controller.
    void setUpAndMain()
    {
        // No earlier test may call setUpEdition, because APP and PROFILE have to be unset here.
        // They stay set for the tests that follow.
        QVERIFY(!APP);
        QVERIFY(!PROFILE);
        // The name with a small q is not a class name, and the failed attempt must leave APP
        // untouched.
        QVERIFY(!setUpEdition("qoTool"));
        QVERIFY(!APP);
        // A profile left by an earlier test could hold a fixed theme; without the file the saved
        // choice is "auto", as the expected log lines need.
        QFile::remove(PROFILEPATH() + "/QoTool/profile");
        QVERIFY(setUpEdition("QoTool"));
        // Puts Qt's own message handler back, so that later messages no longer go through the one
        // set up for the edition.
        qInstallMessageHandler(nullptr);
        QVERIFY(APP && PROFILE);
        QCOMPARE(APP->className, QStringLiteral("QoTool"));
        QCOMPARE(Theme::theme(), QStringLiteral("light")); // no session bus: no OS answer
        const QString log = QString::fromUtf8(readAll(APP->logPath() + "/" + logFileName(QDate::currentDate())));
        const QStringList expected{"INFO - The software is running...", "INFO - The saved theme in profile is: auto",
                                   "INFO - The OS theme is: ", "INFO - The software theme is: light"};
        QStringList got;
        for (const QString &line : log.split('\n', Qt::SkipEmptyParts))
            got << line.section(" - ", 1);
        // Only the last four lines count, because the day's log file may already hold lines from
        // before.
        QCOMPARE(got.mid(got.size() - 4), expected);

        // The version check goes to a closed local port; wait for its error line.
        Main::updateUrl = QStringLiteral("http://127.0.0.1:1/update");
        // Created on the heap so that the capture can end in the middle of the function; its lines
        // are static and therefore read through the class.
        auto *versionLog = new LogCapture;
        Main main;
        QTRY_VERIFY(!LogCapture::lines.filter("ERROR - Http post error: ").isEmpty());
        delete versionLog;
        QCOMPARE(main.wMainWindow->size(), QSize(1234, 789));
        QCOMPARE(main.wMainWindow->windowTitle(), QStringLiteral("Ostrel qoTool"));
        // Building the controller prepares the window but must not show it; that is left to run().
        QVERIFY(!main.wMainWindow->isVisible());
        main.run();
        QVERIFY(main.wMainWindow->isVisible());

        QSignalSpy restyled(&main, &Main::signSetUI);
        LogCapture capture;
        // The change comes in on a second thread, like a call from a listener. wait() blocks the
        // main thread meanwhile, so thChangeTheme must not wait for the main thread, or both would
        // hang.
        QThread *listener = QThread::create([&] { main.thChangeTheme("Dark"); });
        listener->start();
        listener->wait();
        delete listener;
        // Polling runs the main event loop, so anything queued for the main thread gets its turn.
        QTRY_COMPARE(restyled.size(), 1);
        QCOMPARE(Theme::theme(), QStringLiteral("dark"));
        QCOMPARE(capture.lines, QStringList({"INFO - Detect OS change the theme to: Dark",
                                             "INFO - Update software theme to: dark"}));
        // A fixed choice ignores the OS.
        PROFILE->set("theme", "light");
        Theme::setTheme("light");
        main.thChangeTheme("dark");
        // Gives a wrongly sent signal time to arrive; the count has to stay at the one from
        // before.
        QTest::qWait(50);
        QCOMPARE(restyled.size(), 1);
        QCOMPARE(Theme::theme(), QStringLiteral("light"));
    }

    // The real program, started with an empty home and stopped once its window is up.
    void firstStartOfQoTool()
    {
        QTemporaryDir home;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        // With both variables gone, the folders follow from HOME alone; inherited values would
        // lead the program out of the temporary home.
        env.remove("XDG_DATA_HOME");
        env.remove("XDG_CONFIG_HOME");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.setWorkingDirectory(home.path());
        // The program has to be built into the same folder as this test.
        app.start(QCoreApplication::applicationDirPath() + "/qoTool");
        QVERIFY(app.waitForStarted());
        QByteArray out;
        // Each poll appends what has arrived since the last one, so the text is found even when it
        // comes in pieces.
        QTRY_VERIFY_WITH_TIMEOUT((out += app.readAll()).contains("Update software theme to: light"), 30000);
        // The program gets no chance to tidy up, so the folders, profile and log checked below
        // must have been written during the start, not at exit.
        app.kill();
        app.waitForFinished();

        const QString data = home.path() + "/.local/share/QoTool";
        for (const QString &dir : {data, data + "/thumbnails", data + "/log", home.path() + "/Documents/QoTool"})
            QVERIFY2(QFileInfo(dir).isDir(), qPrintable(dir));
        // 0 and 3 are the pid and plat of the Linux program, written out because no edition object
        // is at hand for the child.
        QCOMPARE(opensslDecrypt(data + "/profile", 0, 3),
                 "{\"outputPath\": \"" + QFile::encodeName(home.path()) + "/Documents/QoTool\", \"theme\": \"auto\", "
                 "\"favorites\": []}");
        const QByteArray log = readAll(data + "/log/" + logFileName(QDate::currentDate()));
        QVERIFY(log.contains(" - INFO - The software is running...\n"));
        QVERIFY(out.contains(" - INFO - The software is running...\n"));
    }

    void startWithUnknownName()
    {
        QTemporaryDir tmp;
        const QByteArray old = qgetenv("XDG_DATA_HOME");
        // Points to a folder that does not exist yet, so its absence at the end shows that the
        // unknown name created nothing.
        qputenv("XDG_DATA_HOME", QFile::encodeName(tmp.filePath("data")));
        const QString cwd = QDir::currentPath();
        const QByteArray path = qgetenv("PATH");
        // For an unknown name start() has to return to its caller. The message handler, PATH and
        // working folder are put back afterwards in case it changed them.
        start("qoTool");
        qInstallMessageHandler(nullptr);
        qputenv("PATH", path);
        QDir::setCurrent(cwd);
        qputenv("XDG_DATA_HOME", old);
        QVERIFY(!QFileInfo::exists(tmp.filePath("data")));
    }
};

// A full application object is needed here, as setUpAndMain creates and shows a window.
QTEST_MAIN(TestProducts)
#include "test_products.moc"
