// The Windows context-menu switch, run against a fake registry and a fake command shell.
#include "fake_winmenu.h"
#include "logcapture.h"
#include "tools/files/winmenu.h"

#include <QtTest>

namespace {

// The commands a successful change must send, in this order: Explorer is ended first, then started
// again. Cases that change nothing or fail compare with an empty list instead.
const QStringList RESTART = {"taskkill /f /im explorer.exe", "start explorer.exe"};

} // namespace

class TestMiscWinMenu : public QObject
{
    Q_OBJECT

    QStringList log;

    // Runs the switch against the caller's fakes and copies the captured lines into log, so a test
    // can still compare them once the capture is out of scope. Each call overwrites log, which
    // therefore holds the lines of the latest call alone.
    bool toggle(const QString &style, FakeRegistry &reg, FakeShell &shell)
    {
        LogCapture capture;
        const bool result = misc::toggleWinMenu(style, reg, shell);
        log = LogCapture::lines;
        // Every command starts without extra flags (a failed comparison fails the test).
        QTest::qCompare(shell.flags, QList<unsigned long>(shell.flags.size(), 0ul), "shell.flags", "no flags",
                        __FILE__, __LINE__);
        return result;
    }

private slots:
    void classic()
    {
        FakeRegistry reg;
        FakeShell shell;
        QVERIFY(toggle("classic", reg, shell));
        QCOMPARE(reg.keys.keys(), QStringList{misc::WIN_MENU_KEY});
        // A null and an empty QString compare equal, so this demands a key with empty text and
        // does not tell the two apart.
        QCOMPARE(reg.keys[misc::WIN_MENU_KEY], QString());
        QCOMPARE(shell.commands, RESTART);
        QCOMPARE(log, QStringList({"INFO - Switched to Classic Windows 10 Menu.",
                                   "INFO - Restarting Explorer to apply changes..."}));
        // Again: the same key, and the shell restarted again.
        QVERIFY(toggle("classic", reg, shell));
        QCOMPARE(reg.keys.keys(), QStringList{misc::WIN_MENU_KEY});
        // The fake shell adds to its list across calls, so two switches leave four commands.
        QCOMPARE(shell.commands, RESTART + RESTART);
    }

    // Just the exact text "classic" turns the classic menu on. "Classic" with a capital and the
    // empty text both take the way back to the modern menu, as "modern" does.
    void modern_data()
    {
        QTest::addColumn<QString>("style");
        QTest::newRow("modern") << "modern";
        QTest::newRow("other text") << "Classic";
        QTest::newRow("empty") << "";
    }
    void modern()
    {
        QFETCH(QString, style);
        FakeRegistry reg;
        reg.keys[misc::WIN_MENU_PARENT_KEY] = "x";
        reg.keys[misc::WIN_MENU_KEY] = "";
        FakeShell shell;
        QVERIFY(toggle(style, reg, shell));
        // Both keys have to go, the parent as well as the key below it.
        QVERIFY(reg.keys.isEmpty());
        QCOMPARE(shell.commands, RESTART);
        QCOMPARE(log, QStringList({"INFO - Reverted to Windows 11 Menu.",
                                   "INFO - Restarting Explorer to apply changes..."}));
    }

    void alreadyModern_data()
    {
        QTest::addColumn<bool>("parentPresent");
        QTest::newRow("no keys") << false;
        QTest::newRow("parent only") << true;
    }
    // Nothing to undo counts as success: the call returns true although it logs an ERROR line,
    // Explorer is not restarted, and a parent key found on its own is left in place.
    void alreadyModern()
    {
        QFETCH(bool, parentPresent);
        FakeRegistry reg;
        if (parentPresent)
            reg.keys[misc::WIN_MENU_PARENT_KEY] = "x";
        FakeShell shell;
        QVERIFY(toggle("modern", reg, shell));
        QCOMPARE(reg.keys.contains(misc::WIN_MENU_PARENT_KEY), parentPresent);
        QCOMPARE(shell.commands, QStringList());
        QCOMPARE(log, QStringList({"ERROR - Menu is already in Windows 11 default state."}));
    }

    void otherErrorsFail()
    {
        FakeRegistry reg;
        reg.keys[misc::WIN_MENU_PARENT_KEY] = "x";
        reg.keys[misc::WIN_MENU_KEY] = "";
        // The inner key can be deleted and the parent cannot, so the switch stops halfway: the
        // parent stays, the call fails and no restart is sent.
        reg.undeletable = misc::WIN_MENU_PARENT_KEY;
        FakeShell shell;
        QVERIFY(!toggle("modern", reg, shell));
        QCOMPARE(reg.keys.keys(), QStringList{misc::WIN_MENU_PARENT_KEY});
        QCOMPARE(shell.commands, QStringList());
        QCOMPARE(log, QStringList({"ERROR - Error toggling Windows menu: Access is denied."}));

        FakeRegistry noRegistry;
        noRegistry.available = false;
        QVERIFY(!toggle("classic", noRegistry, shell));
        QVERIFY(noRegistry.keys.isEmpty());
        QCOMPARE(log, QStringList({"ERROR - Error toggling Windows menu: no registry here"}));

        FakeRegistry fine;
        FakeShell broken;
        broken.broken = true;
        QVERIFY(!toggle("classic", fine, broken));
        QCOMPARE(log.last(), QStringLiteral("ERROR - Error toggling Windows menu: cannot start the shell"));
    }

    // Calls the overload without fakes. On Windows the body is compiled out, so the test does not
    // touch the real registry there.
    void systemWithoutRegistry()
    {
#ifndef Q_OS_WIN
        LogCapture capture;
        QVERIFY(!misc::toggleWinMenu("classic"));
        QCOMPARE(LogCapture::lines,
                 QStringList({"ERROR - Error toggling Windows menu: The Windows registry is not available on this system"}));
#endif
    }
};

QTEST_GUILESS_MAIN(TestMiscWinMenu)
#include "test_misc_winmenu.moc"
