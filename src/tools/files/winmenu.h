#pragma once
// The switch between the classic and the Windows 11 context menu.
#include "tools/files/fileio.h"

#include <QString>

#include <memory>

namespace misc {

// ---- Windows context-menu switch ----
inline const QString WIN_MENU_KEY =
    QStringLiteral("Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}\\InprocServer32");
inline const QString WIN_MENU_PARENT_KEY =
    QStringLiteral("Software\\Classes\\CLSID\\{86ca1aa0-34aa-4e8b-a509-50c905bae2a2}");

// Thrown by a registry when a key to delete does not exist.
class KeyNotFoundError : public OSError
{
    using OSError::OSError;
};

// The current user's registry hive. Every call throws OSError on failure.
class UserRegistry
{
public:
    virtual ~UserRegistry() = default;
    // Opens access to the registry; throws where there is none.
    virtual void open() = 0;
    // Creates (with missing parents) or opens the key and sets its default value to "" (REG_SZ).
    virtual void setEmptyDefault(const QString &key) = 0;
    // Deletes one key (not a tree); KeyNotFoundError when it does not exist.
    virtual void deleteKey(const QString &key) = 0;
};

// Runs a command text through the command shell and waits for it; exit codes are ignored.
class CommandShell
{
public:
    virtual ~CommandShell() = default;
    virtual void run(const QString &command, unsigned long creationFlags) = 0;
};

// The system's registry and command shell; off Windows they report that there is none.
std::unique_ptr<UserRegistry> systemRegistry();
std::unique_ptr<CommandShell> systemShell();

// Switches between the classic ("classic") and the Windows 11 context menu (any other text)
// and restarts Explorer. False on errors other than an already absent key.
bool toggleWinMenu(const QString &style = QStringLiteral("classic"));
bool toggleWinMenu(const QString &style, UserRegistry &registry, CommandShell &shell);

} // namespace misc
