// Windows branch of the platform layer. Path handling is plain text (tested everywhere); the
// registry and shell calls exist only in Windows builds.
#include "platform/platform.h"

namespace platform::win {

QString normPath(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('/'), QLatin1Char('\\'));
    // Keep a drive ("C:") or UNC ("\\server") prefix as it is.
    QString prefix;
    // The slashes are already turned, so "//server/share" is recognised too. Both leading
    // separators are set aside because SkipEmptyParts would lose them.
    if (p.startsWith(QStringLiteral("\\\\"))) {
        prefix = QStringLiteral("\\\\");
        p = p.mid(2);
    } else if (p.size() >= 2 && p[1] == QLatin1Char(':')) {
        prefix = p.left(2);
        p = p.mid(2);
    }
    const bool rooted = p.startsWith(QLatin1Char('\\'));
    QStringList parts;
    for (const QString &part : p.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (part == QStringLiteral("."))
            continue;
        if (part == QStringLiteral("..")) {
            // In "C:/a/./b/../c" the ".." removes "b", giving "C:\a\c". Directly under a root it
            // has nothing to remove and is dropped; in a relative path it is kept, so "../x"
            // becomes "..\x".
            if (!parts.isEmpty() && parts.constLast() != QStringLiteral(".."))
                parts.removeLast();
            else if (!rooted)
                parts << part;
            continue;
        }
        parts << part;
    }
    QString out = prefix + (rooted ? QStringLiteral("\\") : QString()) + parts.join(QLatin1Char('\\'));
    // Parts that cancel out, as in "a\..", leave nothing, and the current folder is then written
    // as ".".
    return out.isEmpty() ? QStringLiteral(".") : out;
}

QString parentFolder(const QString &path)
{
    const QString p = normPath(path);
    const qsizetype slash = p.lastIndexOf(QLatin1Char('\\'));
    if (slash < 0)
        return {};
    // The separator stays when it marks the root: "C:\a" gives "C:\", since "C:" alone would mean
    // the drive's current folder.
    if (slash == 0 || (slash == 2 && p[1] == QLatin1Char(':')))
        return p.left(slash + 1);
    return p.left(slash);
}

QString fileName(const QString &path)
{
    const QString p = normPath(path);
    return p.mid(p.lastIndexOf(QLatin1Char('\\')) + 1);
}

} // namespace platform::win

#if defined(Q_OS_WIN)
#include <QDir>
#include <QHash>
#include <QSettings>
#include <QStandardPaths>
#include <QtDebug>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

namespace platform {

QString userPath()
{
    return QDir::homePath();
}

QString profilePath()
{
    return qEnvironmentVariable("LOCALAPPDATA");
}

QString docPath()
{
    QSettings reg(QStringLiteral("HKEY_CURRENT_USER\\") + QString::fromLatin1(win::SHELL_FOLDERS_KEY),
                  QSettings::NativeFormat);
    const QVariant v = reg.value(QString::fromLatin1(win::DOCUMENTS_VALUE));
    // An absent value leaves the status at NoError, so validity is tested as well.
    if (reg.status() != QSettings::NoError || !v.isValid()) {
        qCritical().noquote() << "ERR: get doc path from registey: cannot read value Personal";
        return {};
    }
    return v.toString();
}

QString appearance()
{
    QSettings reg(QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
                  QSettings::NativeFormat);
    const QVariant v = reg.value(QStringLiteral("AppsUseLightTheme"));
    if (!v.isValid())
        return {};
    return v.toInt() ? QStringLiteral("light") : QStringLiteral("dark");
}

// listening keeps its default of false, so isListening() tells callers that no change will be
// announced.
AppearanceListener::AppearanceListener(QObject *parent) : QObject(parent)
{
}

// Needed although empty: the class declares this slot on every system, and the generated
// meta-object code refers to it.
void AppearanceListener::onPortalSettingChanged(const QString &, const QString &, const QDBusVariant &)
{
}

QString revealFiles(const QStringList &files)
{
    return win::openOnWin(files);
}

} // namespace platform

namespace platform::win {

// Gets a shell id for the first file's folder, lists that folder to map names to child ids, then
// hands the ids of the requested files to the shell in one call. Files are looked up by name
// alone, so the paths are expected to share that folder.
QString openOnWin(const QStringList &files)
{
    if (files.isEmpty())
        return {};
    QStringList paths;
    for (const QString &f : files)
        paths << normPath(f);
    const QString folder = parentFolder(paths.constFirst());

    PIDLIST_ABSOLUTE folderId = nullptr;
    HRESULT hr = SHILCreateFromPath(reinterpret_cast<LPCWSTR>(folder.utf16()), &folderId, nullptr);
    // No other resource is held yet, so returning here is fine; later failures set err and run on
    // to the shared clean-up. The code prints as eight hex digits, for example 0x80070002.
    if (FAILED(hr))
        return QStringLiteral("SHILCreateFromPath failed: 0x%1").arg(quint32(hr), 8, 16, QLatin1Char('0'));
    IShellFolder *desktop = nullptr;
    IShellFolder *shellFolder = nullptr;
    IEnumIDList *items = nullptr;
    QHash<QString, PITEMID_CHILD> byName;
    QString err;
    if (FAILED(hr = SHGetDesktopFolder(&desktop))) {
        err = QStringLiteral("SHGetDesktopFolder failed");
    } else if (FAILED(hr = desktop->BindToObject(folderId, nullptr, IID_IShellFolder,
                                                  reinterpret_cast<void **>(&shellFolder)))) {
        err = QStringLiteral("BindToObject failed");
    } else if (SUCCEEDED(shellFolder->EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN,
                                                  &items)) && items) {
        PITEMID_CHILD child = nullptr;
        while (items->Next(1, &child, nullptr) == S_OK) {
            STRRET name;
            // These flags ask for the parsing name relative to the folder, which keeps the
            // extension even when Explorer hides it.
            if (SUCCEEDED(shellFolder->GetDisplayNameOf(child, SHGDN_FORPARSING | SHGDN_INFOLDER, &name))) {
                wchar_t *text = nullptr;
                if (SUCCEEDED(StrRetToStrW(&name, child, &text))) {
                    const QString key = QString::fromWCharArray(text);
                    CoTaskMemFree(text);
                    if (byName.contains(key))
                        CoTaskMemFree(byName.value(key));
                    // The map now owns child, so continue skips the free below. An older id under
                    // the same name was freed just before.
                    byName.insert(key, child);
                    continue;
                }
            }
            CoTaskMemFree(child);
        }
    }
    if (err.isEmpty()) {
        // selection only borrows ids from byName, so they are freed after the shell call.
        std::vector<PCUITEMID_CHILD> selection;
        for (const QString &p : paths)
            if (byName.contains(fileName(p)))
                selection.push_back(byName.value(fileName(p)));
        hr = SHOpenFolderAndSelectItems(folderId, UINT(selection.size()), selection.data(), 0);
        if (FAILED(hr))
            err = QStringLiteral("SHOpenFolderAndSelectItems failed");
    }
    for (PITEMID_CHILD c : std::as_const(byName))
        CoTaskMemFree(c);
    if (items)
        items->Release();
    if (shellFolder)
        shellFolder->Release();
    if (desktop)
        desktop->Release();
    ILFree(folderId);
    return err;
}


bool registryAvailable()
{
    return true;
}

namespace {
QString winErrorText(LONG code)
{
    wchar_t *text = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, DWORD(code), 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    // text stays null when the system has no message, and code 5 then reads "error 5". System
    // messages end in a line break, hence the trimming.
    const QString out = text ? QString::fromWCharArray(text).trimmed() : QStringLiteral("error %1").arg(code);
    LocalFree(text);
    return out;
}

// Looks up both shell functions at run time. query() and empty() call the pointers unchecked, so
// available() must be true before either is used.
class ShellRecycleBin : public RecycleBin
{
public:
    ShellRecycleBin()
    {
        lib_ = LoadLibraryW(L"shell32.dll");
        if (lib_) {
            query_ = reinterpret_cast<decltype(&SHQueryRecycleBinW)>(GetProcAddress(lib_, "SHQueryRecycleBinW"));
            empty_ = reinterpret_cast<decltype(&SHEmptyRecycleBinW)>(GetProcAddress(lib_, "SHEmptyRecycleBinW"));
        }
    }
    ~ShellRecycleBin() override
    {
        if (lib_)
            FreeLibrary(lib_);
    }
    bool available() const override { return lib_ && query_ && empty_; }
    long query(qint64 *bytes) override
    {
        SHQUERYRBINFO info;
        ZeroMemory(&info, sizeof info);
        // The shell checks cbSize, so it must be set before the call and after the zeroing, which
        // would wipe it.
        info.cbSize = sizeof info;
        const HRESULT hr = query_(nullptr, &info);
        *bytes = info.i64Size;
        return hr;
    }
    long empty() override
    {
        // The null root covers all drives, and the flags suppress the shell's own question,
        // progress window and sound.
        return empty_(nullptr, nullptr, SHERB_NOCONFIRMATION | SHERB_NOPROGRESSUI | SHERB_NOSOUND);
    }

private:
    HMODULE lib_ = nullptr;
    decltype(&SHQueryRecycleBinW) query_ = nullptr;
    decltype(&SHEmptyRecycleBinW) empty_ = nullptr;
};
} // namespace

QString setEmptyDefault(const QString &key)
{
    HKEY handle = nullptr;
    LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(key.utf16()), 0, nullptr, 0,
                              KEY_SET_VALUE, nullptr, &handle, nullptr);
    if (rc != ERROR_SUCCESS)
        return winErrorText(rc);
    const wchar_t empty[] = L"";
    // The null name addresses the key's default value. sizeof counts the terminating null, which
    // REG_SZ data includes.
    rc = RegSetValueExW(handle, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(empty), sizeof(empty));
    RegCloseKey(handle);
    return rc == ERROR_SUCCESS ? QString() : winErrorText(rc);
}

// An absent key sets *missing and still returns an error text, so a caller that accepts absence
// must look at the flag as well. The flag is written on every call, so the pointer can't be null.
QString deleteKey(const QString &key, bool *missing)
{
    const LONG rc = RegDeleteKeyW(HKEY_CURRENT_USER, reinterpret_cast<LPCWSTR>(key.utf16()));
    *missing = rc == ERROR_FILE_NOT_FOUND;
    return rc == ERROR_SUCCESS ? QString() : winErrorText(rc);
}

std::unique_ptr<RecycleBin> recycleBin()
{
    return std::make_unique<ShellRecycleBin>();
}

} // namespace platform::win

#else

namespace platform::win {
QString openOnWin(const QStringList &)
{
    return QStringLiteral("not available on this platform");
}

bool registryAvailable()
{
    return false;
}

QString setEmptyDefault(const QString &)
{
    return QStringLiteral("The Windows registry is not available on this system");
}

QString deleteKey(const QString &, bool *missing)
{
    *missing = false;
    return QStringLiteral("The Windows registry is not available on this system");
}

namespace {
// No shell recycle bin on this system.
class AbsentRecycleBin : public RecycleBin
{
public:
    bool available() const override { return false; }
    long query(qint64 *bytes) override
    {
        *bytes = 0;
        // Negative like a failed HRESULT, so a test for 0 and FAILED() both see a failure.
        return -1;
    }
    long empty() override { return -1; }
};
} // namespace

std::unique_ptr<RecycleBin> recycleBin()
{
    return std::make_unique<AbsentRecycleBin>();
}
} // namespace platform::win

#endif
