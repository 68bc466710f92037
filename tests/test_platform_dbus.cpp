// Platform layer against a private session bus with a fake desktop portal and file manager.
#include "platform/platform.h"

#include <QtTest>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QProcess>

namespace {
const QString APPEARANCE = QStringLiteral("org.freedesktop.appearance");
const QString SCHEME = QStringLiteral("color-scheme");
} // namespace

// Qt exports the slots under the interface name given in the class info. The fields are atomic
// because the test thread sets them while Read runs on the service thread.
class FakePortal : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    std::atomic<uint> scheme{0};
    std::atomic<bool> nested{false};

public slots:
    QDBusVariant Read(const QString &ns, const QString &key)
    {
        // Any other namespace or key answers 0, the same as "no preference", so a query for the
        // wrong setting fails the dark and light rows.
        QVariant v = QVariant::fromValue(ns == APPEARANCE && key == SCHEME ? uint(scheme) : 0u);
        // Packs the value one level deeper: scheme 1 then travels as a variant holding a variant
        // holding 1, and the reader has to unwrap both.
        if (nested)
            v = QVariant::fromValue(QDBusVariant(v));
        return QDBusVariant(v);
    }
};

// Records each ShowItems call. The slot runs on the service thread, so calls may be read only with
// lock held.
class FakeFileManager : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QMutex lock;
    QList<QStringList> calls;

public slots:
    void ShowItems(const QStringList &uris, const QString &)
    {
        QMutexLocker l(&lock);
        calls << uris;
    }
};

class TestPlatformDbus : public QObject
{
    Q_OBJECT
public:
    // Set by main() before the tests run; left empty when no bus could be started, which skips the
    // whole class.
    QString address;

private:
    QThread serviceThread;
    FakePortal *portal = nullptr;
    FakeFileManager *fileManager = nullptr;
    QDBusConnection service{QString()};

private slots:
    void initTestCase()
    {
        if (address.isEmpty())
            QSKIP("no dbus-daemon");
        // A named connection of its own makes the fakes a separate client, apart from the
        // process's shared session-bus connection.
        service = QDBusConnection::connectToBus(address, "fake-services");
        QVERIFY(service.isConnected());
        portal = new FakePortal;
        fileManager = new FakeFileManager;
        // platform::appearance() holds up the test thread until it has its answer, so the slots
        // need another thread with a running event loop. Moving works because neither object has a
        // parent.
        portal->moveToThread(&serviceThread);
        fileManager->moveToThread(&serviceThread);
        serviceThread.start();
        const auto opts = QDBusConnection::ExportAllSlots;
        // Objects come before names: a client that sees a service name on the bus can then already
        // reach the object behind it.
        QVERIFY(service.registerObject("/org/freedesktop/portal/desktop", portal, opts));
        QVERIFY(service.registerObject("/org/freedesktop/FileManager1", fileManager, opts));
        QVERIFY(service.registerService("org.freedesktop.portal.Desktop"));
        QVERIFY(service.registerService("org.freedesktop.FileManager1"));
    }

    void cleanupTestCase()
    {
        if (address.isEmpty())
            return;
        // The thread has to end before the fakes are deleted, or a slot could still be running on
        // them.
        serviceThread.quit();
        serviceThread.wait();
        delete portal;
        delete fileManager;
    }

    void appearanceQuery_data()
    {
        QTest::addColumn<uint>("scheme");
        QTest::addColumn<bool>("nested");
        QTest::addColumn<QString>("name");
        QTest::newRow("dark") << 1u << false << "dark";
        QTest::newRow("light") << 2u << false << "light";
        QTest::newRow("no preference") << 0u << false << "";
        QTest::newRow("unknown") << 7u << false << "";
        QTest::newRow("dark, old portal") << 1u << true << "dark";
    }
    void appearanceQuery()
    {
        QFETCH(uint, scheme);
        QFETCH(bool, nested);
        QFETCH(QString, name);
        portal->scheme = scheme;
        portal->nested = nested;
        QCOMPARE(platform::appearance(), name);
    }

    void listener()
    {
        platform::AppearanceListener listener;
        QVERIFY(listener.isListening());
        QSignalSpy spy(&listener, &platform::AppearanceListener::changed);
        platform::appearance(); // a round trip: the bus has the listener's match rule by now
        // Sends a SettingChanged signal as the portal would, with the number wrapped in a variant.
        auto change = [this](const QString &ns, const QString &key, uint v) {
            QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                             "org.freedesktop.portal.Settings", "SettingChanged");
            signal << ns << key << QVariant::fromValue(QDBusVariant(QVariant::fromValue(v)));
            QVERIFY(service.send(signal));
        };
        // Warm up until the listener hears the portal (its owner lookup is asynchronous); the
        // warm-up "light"s all arrive before anything sent afterwards.
        QTRY_VERIFY_WITH_TIMEOUT((change(APPEARANCE, SCHEME, 2), spy.size() >= 1), 10000);
        change(APPEARANCE, SCHEME, 0);                                    // ignored: no preference
        change(APPEARANCE, QStringLiteral("accent-color"), 1);            // ignored: other key
        change(QStringLiteral("org.gnome.desktop.interface"), SCHEME, 1); // ignored: other namespace
        change(APPEARANCE, SCHEME, 1);
        change(APPEARANCE, SCHEME, 2);
        // Drops the warm-up entries from the front: light, light, dark, light becomes dark, light.
        // The real sequence starts with dark so that the cut is clear.
        auto heard = [&] {
            QStringList got;
            for (const auto &args : spy)
                got << args[0].toString();
            while (!got.isEmpty() && got.first() == "light")
                got.removeFirst();
            return got;
        };
        QTRY_VERIFY_WITH_TIMEOUT(heard().size() >= 2, 10000);
        // The wait above ends at the second entry; this pause gives a surplus signal time to
        // arrive and spoil the comparison.
        QTest::qWait(50);
        QCOMPARE(heard(), QStringList({"dark", "light"}));
    }

    void reveal()
    {
        QList<QUrl> opened;
        // The handler refers to the local list, so it must be cleared before this function
        // returns.
        platform::setUrlOpener([&](const QUrl &u) { opened << u; return true; });
        QCOMPARE(platform::revealFiles({"/tmp/out dir/a #1.mp3", "/tmp/b.mp3"}), QString());
        {
            QMutexLocker l(&fileManager->lock);
            QCOMPARE(fileManager->calls.size(), 1);
            // The file manager gets addresses, not paths: the blank turns into %20 and the # into
            // %23.
            QCOMPARE(fileManager->calls[0],
                     QStringList({"file:///tmp/out%20dir/a%20%231.mp3", "file:///tmp/b.mp3"}));
        }
        QVERIFY(opened.isEmpty());
        // No file manager on the bus: the folder opens instead.
        QVERIFY(service.unregisterService("org.freedesktop.FileManager1"));
        QCOMPARE(platform::revealFiles({"/tmp/out/a.mp3"}), QString());
        QCOMPARE(opened, QList<QUrl>{QUrl::fromLocalFile("/tmp/out")});
        platform::setUrlOpener({});
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestPlatformDbus test;
    QProcess daemon;
    // Without --nofork the daemon would detach and the kill below would miss it. The address is
    // printed to standard output, where readLine picks it up.
    daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (daemon.waitForStarted(5000) && daemon.waitForReadyRead(5000)) {
        test.address = QString::fromUtf8(daemon.readLine()).trimmed();
        // This must happen before the first use of the session bus, because Qt reads the address
        // when it creates the shared connection and keeps that connection.
        qputenv("DBUS_SESSION_BUS_ADDRESS", test.address.toUtf8());
    }
    const int rc = QTest::qExec(&test, argc, argv);
    daemon.kill();
    daemon.waitForFinished();
    return rc;
}

#include "test_platform_dbus.moc"
