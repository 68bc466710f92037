#include "tools/files/winmenu.h"

#include "platform/platform.h"

#include <QDebug>
#include <QProcess>

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace misc {
namespace {

#if defined(Q_OS_WIN)
constexpr unsigned long NO_WINDOW = CREATE_NO_WINDOW;
#else
constexpr unsigned long NO_WINDOW = 0x08000000; // CREATE_NO_WINDOW
#endif

#if defined(Q_OS_WIN)
QString winErrorText(LONG code)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, DWORD(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    const QString out = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return out;
}

class WinUserRegistry : public UserRegistry
{
public:
    void open() override {}
    void setEmptyDefault(const QString &key) override
    {
        HKEY handle = nullptr;
        LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(key.utf16()), 0, nullptr,
                                  0, KEY_SET_VALUE, nullptr, &handle, nullptr);
        if (rc != ERROR_SUCCESS)
            throw OSError(winErrorText(rc));
        const wchar_t empty[] = L"";
        rc = RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(empty), sizeof(empty));
        RegCloseKey(handle);
        if (rc != ERROR_SUCCESS)
            throw OSError(winErrorText(rc));
    }
    void deleteKey(const QString &key) override
    {
        const LONG rc = RegDeleteKeyW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(key.utf16()));
        if (rc == ERROR_FILE_NOT_FOUND)
            throw KeyNotFoundError(winErrorText(rc));
        if (rc != ERROR_SUCCESS)
            throw OSError(winErrorText(rc));
    }
};

class WinCommandShell : public CommandShell
{
public:
    void run(const QString &command, unsigned long creationFlags) override
    {
        const QString root = qEnvironmentVariable("SystemRoot", QStringLiteral("C:\\Windows"));
        QProcess process;
        process.setProgram(root + QStringLiteral("\\System32\\cmd.exe"));
        // The whole command text goes to the shell.
        process.setNativeArguments(QStringLiteral("/c ") + command);
        process.setCreateProcessArgumentsModifier([creationFlags](QProcess::CreateProcessArguments *args) {
            args->flags |= creationFlags;
        });
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        process.start();
        if (!process.waitForStarted(-1))
            throw OSError(process.errorString());
        process.waitForFinished(-1);
    }
};
#else
class NoUserRegistry : public UserRegistry
{
public:
    void open() override { unavailable(); }
    void setEmptyDefault(const QString &) override { unavailable(); }
    void deleteKey(const QString &) override { unavailable(); }

private:
    [[noreturn]] static void unavailable()
    {
        throw OSError(QStringLiteral("The Windows registry is not available on this system"));
    }
};

class NoCommandShell : public CommandShell
{
public:
    void run(const QString &, unsigned long) override
    {
        throw OSError(QStringLiteral("The Windows command shell is not available on this system"));
    }
};
#endif

} // namespace

std::unique_ptr<UserRegistry> systemRegistry()
{
#if defined(Q_OS_WIN)
    return std::make_unique<WinUserRegistry>();
#else
    return std::make_unique<NoUserRegistry>();
#endif
}

std::unique_ptr<CommandShell> systemShell()
{
#if defined(Q_OS_WIN)
    return std::make_unique<WinCommandShell>();
#else
    return std::make_unique<NoCommandShell>();
#endif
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
            registry.deleteKey(WIN_MENU_KEY);
            registry.deleteKey(WIN_MENU_PARENT_KEY);
            qInfo("Reverted to Windows 11 Menu.");
        }
        qInfo("Restarting Explorer to apply changes...");
        shell.run(QStringLiteral("taskkill /f /im explorer.exe"), flags);
        shell.run(QStringLiteral("start explorer.exe"), flags);
        return true;
    } catch (const KeyNotFoundError &) {
        qCritical("Menu is already in Windows 11 default state.");
        return true;
    } catch (const std::exception &e) {
        qCritical("%s", qUtf8Printable(QStringLiteral("Error toggling Windows menu: ") + QString::fromUtf8(e.what())));
        return false;
    }
}

} // namespace misc
