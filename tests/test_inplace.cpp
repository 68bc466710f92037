// Edited copies put in the place of the real file: a file with other names (hard links) is
// rewritten in place and keeps them, else the copy is renamed over it with the file's permission
// bits; a full disk fails before a byte of the file changes. And the rule that judges whether an
// edit of one field took.
#include "core/inplace.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using Field = std::optional<QString>;
Q_DECLARE_METATYPE(Field)

namespace {

bool writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size() && f.flush();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct stat statOf(const QString &path)
{
    struct stat st{};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

class TestInplace : public QObject
{
    Q_OBJECT
    QTemporaryDir tmp;
    int n = 0;

    QString freshDir()
    {
        const QString d = tmp.filePath(QString::number(++n));
        QDir().mkpath(d);
        return d;
    }

private slots:
    void replace_data()
    {
        QTest::addColumn<bool>("hardLink");
        QTest::addColumn<int>("oldSize");
        QTest::addColumn<int>("newSize");
        QTest::newRow("one name, longer") << false << 1000 << 3000;
        QTest::newRow("two names, longer") << true << 1000 << 300000;
        QTest::newRow("two names, shorter") << true << 300000 << 1000;
    }

    void replace()
    {
        QFETCH(bool, hardLink);
        QFETCH(int, oldSize);
        QFETCH(int, newSize);
        const QString dir = freshDir();
        const QString target = dir + "/file.bin", second = dir + "/second.bin", edited = dir + "/.qo-edit.bin";
        QVERIFY(writeFile(target, QByteArray(oldSize, 'o')));
        QVERIFY(::chmod(QFile::encodeName(target).constData(), 0604) == 0);
        if (hardLink)
            QVERIFY(::link(QFile::encodeName(target).constData(), QFile::encodeName(second).constData()) == 0);
        QByteArray edit(newSize, 'n');
        edit[0] = 'N';
        QVERIFY(writeFile(edited, edit));
        const ino_t inode = statOf(target).st_ino;

        QString error;
        QVERIFY2(replaceWithEdited(edited, target, &error), qPrintable(error));
        QCOMPARE(readFile(target), edit);
        QCOMPARE(int(statOf(target).st_mode & 07777), 0604);
        if (hardLink) {
            QCOMPARE(statOf(target).st_ino, inode);
            QCOMPARE(readFile(second), edit);
            QCOMPARE(entries(dir), (QStringList{"file.bin", "second.bin"}));
        } else {
            QCOMPARE(entries(dir), QStringList{"file.bin"});
        }
    }

    // A file with two names on a full file system: the space for the edit is refused before the
    // file changes; both names keep the old bytes, the edited copy stays for the caller.
    void fullDiskLeavesTheFile()
    {
        const QString dir = freshDir();
        const pid_t child = ::fork();
        if (child == 0) {
            // A small file system of our own, seen by this child only.
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
                || ::mount("tmpfs", QFile::encodeName(dir).constData(), "tmpfs", 0, "size=1m") != 0)
                ::_exit(3);
            const QString target = dir + "/file.bin", second = dir + "/second.bin", edited = dir + "/.qo-e.bin";
            const QByteArray old(100000, 'o');
            bool ok = writeFile(target, old)
                && ::link(QFile::encodeName(target).constData(), QFile::encodeName(second).constData()) == 0
                && writeFile(edited, QByteArray(600000, 'n'));
            // What is left of the file system is less than the 500 KB the edit needs more.
            QFile filler(dir + "/filler");
            ok = ok && filler.open(QIODevice::WriteOnly);
            while (ok && filler.write(QByteArray(4096, 'f')) == 4096 && filler.flush())
                ;
            filler.close();
            QFile::resize(dir + "/filler", QFileInfo(dir + "/filler").size() - 200000);
            QString error;
            if (!ok)
                ::_exit(4);
            if (replaceWithEdited(edited, target, &error))
                ::_exit(5);
            if (!error.startsWith(QStringLiteral("No space left on device")))
                ::_exit(6);
            if (readFile(target) != old || readFile(second) != old || !QFile::exists(edited))
                ::_exit(7);
            ::_exit(0);
        }
        int status = 0;
        QVERIFY(::waitpid(child, &status, 0) == child);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 3)
            QSKIP("no private mounts here");
        QCOMPARE(WEXITSTATUS(status), 0);
    }

    void editTook_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<Field>("before");
        QTest::addColumn<Field>("after");
        QTest::addColumn<bool>("took");
        QTest::newRow("as written") << "B" << Field("A") << Field("B") << true;
        QTest::newRow("blanks simplified") << "  a   b " << Field() << Field("a b") << true;
        QTest::newRow("new field") << "B" << Field() << Field("B") << true;
        QTest::newRow("worded by the writer") << "de" << Field("eng") << Field("deu") << true;
        QTest::newRow("unchanged") << "x" << Field("A") << Field("A") << false;
        QTest::newRow("absent after") << "B" << Field("A") << Field() << false;
        QTest::newRow("cleared: absent") << "" << Field("A") << Field() << true;
        QTest::newRow("cleared: empty") << "" << Field("A") << Field("") << true;
        QTest::newRow("not cleared") << "" << Field("A") << Field("A") << false;
    }

    void editTook()
    {
        QFETCH(QString, written);
        QFETCH(Field, before);
        QFETCH(Field, after);
        QFETCH(bool, took);
        QCOMPARE(::editTook(written, before, after), took);
    }
};

QTEST_GUILESS_MAIN(TestInplace)
#include "test_inplace.moc"
