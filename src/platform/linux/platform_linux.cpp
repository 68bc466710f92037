// Linux implementation of the platform layer (also used on other non-Windows, non-macOS Unix).
#include "platform/platform.h"

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusArgument>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace platform {
namespace {

// Asks the desktop for its appearance and shows files through session-bus calls, and takes the
// user's folders from Qt. A one-off read and a change signal both pass through schemeName, so a
// number gives the same name either way. Without a bus or a usable reply the appearance is an
// empty string, while revealing files falls back to opening a folder. Each blocking call waits at
// most DBUS_TIMEOUT_MS.
const QString PORTAL_SERVICE = QStringLiteral("org.freedesktop.portal.Desktop");
const QString PORTAL_PATH = QStringLiteral("/org/freedesktop/portal/desktop");
const QString PORTAL_SETTINGS = QStringLiteral("org.freedesktop.portal.Settings");
const QString APPEARANCE_NS = QStringLiteral("org.freedesktop.appearance");
const QString COLOR_SCHEME = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants depending on its version.
QVariant unwrap(QVariant v)
{
    // A 1 wrapped twice takes two passes to reach the plain number. The limit of four bounds the
    // work on a deeply nested reply.
    for (int i = 0; i < 4 && v.userType() == qMetaTypeId<QDBusVariant>(); ++i)
        v = qvariant_cast<QDBusVariant>(v).variant();
    return v;
}

// A value that isn't numeric, or a number besides 1 and 2, such as 0, names no scheme and gives an
// empty string.
QString schemeName(const QVariant &value)
{
    const QVariant v = unwrap(value);
    bool ok = false;
    const uint scheme = v.toUInt(&ok);
    if (!ok)
        return {};
    if (scheme == 1)
        return QStringLiteral("dark");
    if (scheme == 2)
        return QStringLiteral("light");
    return {};
}

} // namespace

QString userPath()
{
    return QDir::homePath();
}

QString profilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}

QString docPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString appearance()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return {};
    QDBusMessage msg = QDBusMessage::createMethodCall(PORTAL_SERVICE, PORTAL_PATH, PORTAL_SETTINGS,
                                                      QStringLiteral("Read"));
    msg << APPEARANCE_NS << COLOR_SCHEME;
    const QDBusMessage reply = bus.call(msg, QDBus::Block, DBUS_TIMEOUT_MS);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return schemeName(reply.arguments().constFirst());
}

AppearanceListener::AppearanceListener(QObject *parent) : QObject(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // The SLOT text is matched at run time, so it must follow the slot's declared parameter types.
    // A mismatch still compiles but leaves listening false.
    listening = bus.connect(PORTAL_SERVICE, PORTAL_PATH, PORTAL_SETTINGS, QStringLiteral("SettingChanged"), this,
                            SLOT(onPortalSettingChanged(QString, QString, QDBusVariant)));
}

void AppearanceListener::onPortalSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value)
{
    // The portal sends this signal for other settings too, so both namespace and key must match.
    if (ns != APPEARANCE_NS || key != COLOR_SCHEME)
        return;
    // A change to 0 gives an empty name, and changed() is then not emitted.
    const QString name = schemeName(value.variant());
    if (!name.isEmpty())
        emit changed(name);
}

QString revealFiles(const QStringList &files)
{
    if (files.isEmpty())
        return {};
    QStringList uris;
    for (const QString &f : files)
        uris << QUrl::fromLocalFile(QFileInfo(f).absoluteFilePath()).toString(QUrl::FullyEncoded);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage msg = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        msg << uris << QString();
        const QDBusMessage reply = bus.call(msg, QDBus::Block, DBUS_TIMEOUT_MS);
        // An error reply, a time-out included, falls through to the folder fallback.
        if (reply.type() == QDBusMessage::ReplyMessage)
            return {};
    }
    // No file manager answered: open the folder of the first file.
    const QString folder = QFileInfo(QFileInfo(files.constFirst()).absoluteFilePath()).absolutePath();
    if (!openUrl(QUrl::fromLocalFile(folder)))
        return QStringLiteral("cannot open folder: %1").arg(folder);
    return {};
}

} // namespace platform

#endif
