/*
 * Sets or deletes a registry key of the current user to choose Explorer's context menu, then kills
 * and starts Explorer so that the change shows. The one-argument toggleWinMenu creates the system
 * registry and shell and passes them to the three-argument one, which works with any
 * implementation of the two interfaces. Failures come up as exceptions and end there as a log line
 * and a bool.
 */
#include "tools/files/winmenu.h"

#include "platform/platform.h"

#include "core/runner.h"

#include <QDebug>

namespace misc {
namespace {

constexpr unsigned long NO_WINDOW = 0x08000000; // CREATE_NO_WINDOW

// The current user's registry hive of the system (absent off Windows).
class SystemRegistry : public UserRegistry
{
public:
    void open() override
    {
        if (!platform::win::registryAvailable())
            throw OSError(QStringLiteral("The Windows registry is not available on this system"));
    }
    void setEmptyDefault(const QString &key) override
    {
        const QString error = platform::win::setEmptyDefault(key);
        if (!error.isEmpty())
            throw OSError(error);
    }
    void deleteKey(const QString &key) override
    {
        bool missing = false;
        // The platform call reports an absent key through `missing`; that case is tested first so
        // that it becomes KeyNotFoundError and not a plain OSError.
        const QString error = platform::win::deleteKey(key, &missing);
        if (missing)
            throw KeyNotFoundError(error);
        if (!error.isEmpty())
            throw OSError(error);
    }
};

// cmd.exe of the system, run through the child-program runner (which starts it without a
// console window).
class SystemShell : public CommandShell
{
public:
    void run(const QString &command, unsigned long) override
    {
        if (!WIN)
            throw OSError(QStringLiteral("The Windows command shell is not available on this system"));
        ChildRequest request;
        request.program = qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\Windows"))
            + QStringLiteral("\\System32\\cmd.exe");
        request.arguments = {QStringLiteral("/c"), command};
        request.discardStdOut = true;
        const ChildResult result = runChild(request);
        // Only a failed start throws. A command that ran and returned an error code counts as
        // done, so taskkill finding no Explorer does not stop the switch.
        if (result.end == ChildResult::End::FailedToStart)
            throw OSError(result.startError);
    }
};

} // namespace

std::unique_ptr<UserRegistry> systemRegistry()
{
    return std::make_unique<SystemRegistry>();
}

std::unique_ptr<CommandShell> systemShell()
{
    return std::make_unique<SystemShell>();
}

bool toggleWinMenu(const QString &style)
{
    const auto registry = systemRegistry();
    const auto shell = systemShell();
    return toggleWinMenu(style, *registry, *shell);
}

bool toggleWinMenu(const QString &style, UserRegistry &registry, CommandShell &shell)
{
    const unsigned long flags = WIN ? NO_WINDOW : 0;
    try {
        registry.open();
        if (style == QLatin1String("classic")) {
            registry.setEmptyDefault(WIN_MENU_KEY);
            qInfo("Switched to Classic Windows 10 Menu.");
        } else {
            // deleteKey removes a single key, so the InprocServer32 child has to go before its
            // parent.
            registry.deleteKey(WIN_MENU_KEY);
            registry.deleteKey(WIN_MENU_PARENT_KEY);
            qInfo("Reverted to Windows 11 Menu.");
        }
        qInfo("Restarting Explorer to apply changes...");
        shell.run(QStringLiteral("taskkill /f /im explorer.exe"), flags);
        shell.run(QStringLiteral("start explorer.exe"), flags);
        return true;
    } catch (const KeyNotFoundError &) {
        // An absent key jumps here past both shell commands: Explorer is left running and the
        // result is still true. This handler must stay ahead of the general one, which returns
        // false.
        qCritical("Menu is already in Windows 11 default state.");
        return true;
    } catch (const std::exception &e) {
        qCritical("%s", qUtf8Printable(QStringLiteral("Error toggling Windows menu: ") + QString::fromUtf8(e.what())));
        return false;
    }
}

} // namespace misc
