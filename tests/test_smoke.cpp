/*
 * Fails unless the home path and Qt's generic data folder both contain "testroot", as an isolated
 * run needs.
 */
#include <QtTest>
#include <QStandardPaths>

class TestSmoke : public QObject
{
    Q_OBJECT
private slots:
    void homeIsIsolated()
    {
        QVERIFY(QDir::homePath().contains("testroot"));
        QVERIFY(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).contains("testroot"));
    }
};

QTEST_GUILESS_MAIN(TestSmoke)
#include "test_smoke.moc"
