// macOS branch of the platform layer. The reveal script is plain text, so it compiles (and is
// tested) everywhere; the folder values only on macOS.
#include "platform/platform.h"

namespace platform::mac {

QString colonPath(const QString &path)
{
    return path.mid(1).replace(QLatin1Char('/'), QLatin1Char(':'));
}

QString revealScript(const QStringList &paths)
{
    QString script;
    QStringList names;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QString literal = colonPath(paths[i]);
        literal.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('"'), QStringLiteral("\\\""));
        const QString name = QStringLiteral("txt%1").arg(i);
        script += QStringLiteral("set %1 to alias \"%2\"\n").arg(name, literal);
        names << name;
    }
    script += QStringLiteral("tell application \"Finder\" to reveal {%1}").arg(names.join(QLatin1Char(',')));
    return script;
}

QString parentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0)
        return {};
    if (slash == 0)
        return QStringLiteral("/");
    return path.left(slash);
}

QString appearanceOf(const QString &defaultsOutput)
{
    const QString out = defaultsOutput.trimmed().toLower();
    return out == QStringLiteral("dark") ? out : QStringLiteral("light");
}

} // namespace platform::mac

#if defined(Q_OS_MACOS)
#include <QDesktopServices>
#include <QDir>
#include <QStandardPaths>

namespace platform {

QString userPath()
{
    return QDir::homePath();
}

QString profilePath()
{
    return QDir(userPath()).filePath(QStringLiteral("Library/Application Support"));
}

QString docPath()
{
    return QDir(userPath()).filePath(QStringLiteral("Documents"));
}

QString appearance()
{
    // Asked through the defaults program by desktopAppearance() (core), which runs children.
    return {};
}

AppearanceListener::AppearanceListener(QObject *parent) : QObject(parent)
{
}

void AppearanceListener::onPortalSettingChanged(const QString &, const QString &, const QDBusVariant &)
{
}

QString revealFiles(const QStringList &files)
{
    return mac::openOnMac(files);
}

} // namespace platform
#endif
