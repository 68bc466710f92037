// macOS branch of the platform layer. The reveal script and the Finder calls are plain text and
// child programs, so they compile (and are tested) everywhere; the folder values only on macOS.
#include "platform/platform.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryFile>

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

QString openOnMac(const QStringList &files)
{
    if (files.isEmpty())
        return {};
    const QString folder = parentFolder(files.constFirst());

    QTemporaryFile script(QDir::tempPath() + QStringLiteral("/XXXXXXXXXX"));
    if (!script.open())
        return script.errorString();
    script.write(revealScript(files).toUtf8());
    script.close();

    auto run = [](const QString &program, const QString &arg) -> QString {
        QProcess p;
        p.setStandardInputFile(QProcess::nullDevice());
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setStandardOutputFile(QProcess::nullDevice());
        p.start(program, {arg});
        if (!p.waitForStarted())
            return QStringLiteral("%1: %2").arg(program, p.errorString());
        p.waitForFinished(-1);
        return {};
    };
    if (QString err = run(QStringLiteral("open"), folder); !err.isEmpty())
        return err;
    if (QString err = run(QStringLiteral("osascript"), script.fileName()); !err.isEmpty())
        return err;
    return {};
}

} // namespace platform::mac

#if defined(Q_OS_MACOS)
#include <QDesktopServices>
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
    QProcess p;
    p.start(QStringLiteral("defaults"), {QStringLiteral("read"), QStringLiteral("-g"), QStringLiteral("AppleInterfaceStyle")});
    if (!p.waitForFinished(2000))
        return QStringLiteral("light");
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed().toLower();
    return out == QStringLiteral("dark") ? out : QStringLiteral("light");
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
