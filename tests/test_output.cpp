// Results that get their final name only when complete: unnamed files linked into place, the
// hidden temporary name where there are none, and names taken meanwhile by another process.
#include "core/inputs.h"
#include "core/output.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Hidden and System make the listing show dot names, sockets, pipes and dangling links too, so a
// forgotten temporary file cannot go unnoticed. The order is by name, which the expected lists
// rely on.
QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// NewOnly makes this fail if the name exists, so a call also proves that the name was still free
// on disk. A failed QVERIFY marks the test as failed but returns from this helper alone; the
// caller runs on.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::NewOnly));
    f.write(data);
}

// A file that cannot be opened reads as empty, so a comparison with empty data does not prove that
// the file exists.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestOutput : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_tmp;
    int m_count = 0;
    QString freshDir()
    {
        const QString dir = m_tmp.filePath(QString::number(++m_count));
        QDir().mkpath(dir);
        return dir;
    }

private slots:
    // QtTest runs this after each data row. The switch is shared by the whole process, so a row
    // that turned unnamed files off must not pass that on to the next test.
    void cleanup() { useUnnamedFiles(true); }

    // Each row gives the files on disk, the name found taken and the name expected next. A
    // trailing " - 3" before the suffix is read as a number and goes on with 4; "e-2" has no
    // blanks around its dash, so it is plain text and gets " - 1" added. The suffix starts at the
    // last dot, but a leading dot starts none.
    void nextFileNames_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("taken");
        QTest::addColumn<QString>("next");
        QTest::newRow("first") << QStringList{"a.txt"} << "a.txt" << "a - 1.txt";
        QTest::newRow("series goes on") << QStringList{"a - 3.txt"} << "a - 3.txt" << "a - 4.txt";
        QTest::newRow("skips existing") << QStringList{"a - 3.txt", "a - 4.txt"} << "a - 3.txt" << "a - 5.txt";
        QTest::newRow("last dot") << QStringList{"b.tar.gz"} << "b.tar.gz" << "b.tar - 1.gz";
        QTest::newRow("no suffix") << QStringList{"c"} << "c" << "c - 1";
        QTest::newRow("leading dot") << QStringList{".d"} << ".d" << ".d - 1";
        QTest::newRow("number without blanks") << QStringList{"e-2.txt"} << "e-2.txt" << "e-2 - 1.txt";
    }
    void nextFileNames()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, taken);
        QFETCH(QString, next);
        const QString dir = freshDir();
        for (const QString &name : existing)
            writeFile(dir + "/" + name, "x");
        const NameClaim claim(claimNextFileName(dir + "/" + taken));
        QCOMPARE(claim.path(), dir + "/" + next);
        QVERIFY(isClaimed(claim.path()));
        // A claimed name is skipped as well.
        const NameClaim after(claimNextFileName(dir + "/" + taken));
        // No file was written under the first claim's name, so it is the claim itself, still held
        // here, that makes the second call go further.
        QVERIFY(after.path() != claim.path());
    }

    // Both ways a result is written: nothing shows under a name of its own until it is complete
    // (unnamed) or only a hidden name does; nothing at all stays when it is dropped.
    void lifecycle_data()
    {
        QTest::addColumn<bool>("unnamed");
        QTest::newRow("unnamed file") << true;
        QTest::newRow("hidden name") << false;
    }
    void lifecycle()
    {
        QFETCH(bool, unnamed);
        useUnnamedFiles(unnamed);
        const QString dir = freshDir();
        {
            // The inner scope ends the OutputFile before the folder is listed, so the checks below
            // also cover what its destructor does after a commit.
            OutputFile out(dir + "/result.bin");
            QVERIFY2(out.open(), qPrintable(out.errorString()));
            QVERIFY(out.write("abc", 3));
            // Listed between write and commit, the moment when a half-written result could be seen
            // by others.
            const QStringList during = entries(dir);
            if (unnamed) {
                QCOMPARE(during, QStringList());
            } else {
                QCOMPARE(during.size(), 1);
                QVERIFY(during[0].startsWith(".qo-"));
            }
            QVERIFY2(out.commit(), qPrintable(out.errorString()));
            QCOMPARE(out.path(), dir + "/result.bin");
        }
        QCOMPARE(entries(dir), QStringList{"result.bin"});
        QCOMPARE(readFile(dir + "/result.bin"), QByteArray("abc"));
        // Permission bits as any new file gets them.
        writeFile(dir + "/plain", "x");
        QCOMPARE(QFile::permissions(dir + "/result.bin"), QFile::permissions(dir + "/plain"));
        {
            // Leaves the scope without commit or discard: the destructor alone has to remove the
            // data.
            OutputFile dropped(dir + "/dropped.bin");
            QVERIFY(dropped.open());
            QVERIFY(dropped.write("abc", 3));
        }
        QCOMPARE(entries(dir), QStringList({"plain", "result.bin"}));
    }

    // A name that is found taken: a name the user gave fails and keeps the other file; a name
    // the program chose moves on to the next free one.
    void takenNames_data()
    {
        QTest::addColumn<bool>("unnamed");
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<bool>("beforeOpen"); // taken already when the file is opened
        // Three cases for each way of writing. "Before" means the wished name exists when open is
        // called, "meanwhile" that it appears between open and commit.
        for (bool unnamed : {true, false}) {
            const char *way = unnamed ? "unnamed file" : "hidden name";
            QTest::addRow("%s, exact, taken before", way) << unnamed << false << true;
            QTest::addRow("%s, exact, taken meanwhile", way) << unnamed << false << false;
            QTest::addRow("%s, chosen, taken meanwhile", way) << unnamed << true << false;
        }
    }
    void takenNames()
    {
        QFETCH(bool, unnamed);
        QFETCH(bool, chosen);
        QFETCH(bool, beforeOpen);
        useUnnamedFiles(unnamed);
        const QString dir = freshDir(), wished = dir + "/r.txt";
        if (beforeOpen)
            writeFile(wished, "other");
        OutputFile out(wished, chosen ? OutputFile::Naming::Chosen : OutputFile::Naming::Exact);
        const bool opened = out.open();
        // An exact name that already exists is refused at open, before any data is written.
        QCOMPARE(opened, !beforeOpen);
        if (opened) {
            QVERIFY(out.write("mine", 4));
            writeFile(wished, "other");
            // The other file appeared after open, so the commit is where it is noticed: it
            // succeeds for a chosen name and fails for an exact one.
            QCOMPARE(out.commit(), chosen);
        }
        if (chosen) {
            // The commit changes path(): after it, the caller must use path() and not the name it
            // asked for. Here r.txt became "r - 1.txt".
            QCOMPARE(out.path(), dir + "/r - 1.txt");
            QVERIFY(!isClaimed(out.path()));
            QCOMPARE(entries(dir), QStringList({"r - 1.txt", "r.txt"}));
            QCOMPARE(readFile(out.path()), QByteArray("mine"));
        } else {
            // The same text and errno are expected whether open or commit found the name taken.
            QCOMPARE(out.errorString(), "File exists: " + wished);
            QCOMPARE(out.error(), EEXIST);
            // The object is still in scope, so its unfinished data is dropped by hand before the
            // folder is listed.
            out.discard();
            QCOMPARE(entries(dir), QStringList{"r.txt"});
        }
        QCOMPARE(readFile(wished), QByteArray("other"));
    }

    void failures_data()
    {
        QTest::addColumn<bool>("unnamed");
        QTest::newRow("unnamed file") << true;
        QTest::newRow("hidden name") << false;
    }
    void failures()
    {
        QFETCH(bool, unnamed);
        useUnnamedFiles(unnamed);
        const QString dir = freshDir();
        // A folder that is not there.
        OutputFile missing(dir + "/none/r.txt");
        QVERIFY(!missing.open());
        // With hidden names just the failure itself is checked, not its message or errno.
        if (unnamed) {
            QCOMPARE(missing.errorString(), "No such file or directory: " + dir + "/none/r.txt");
            QCOMPARE(missing.error(), ENOENT);
        }
        // The program quits before the result is complete.
        OutputFile cut(dir + "/cut.txt");
        QVERIFY(cut.open());
        QVERIFY(cut.write("x", 1));
        // Stands for the program quitting while a result is open. From here until reopenTempFiles
        // a commit must fail, even though the data was written in full.
        removeTempFiles();
        QVERIFY(!cut.commit());
        // Lifts the quitting state, which would otherwise last into later tests. The error text is
        // read afterwards and must still name the quit.
        reopenTempFiles();
        QCOMPARE(cut.errorString(), "The program is quitting: " + dir + "/cut.txt");
        cut.discard();
        QCOMPARE(entries(dir), QStringList());
    }

    // Results of child programs under a hidden name, with a name the program chose.
    void commitChosen()
    {
        const QString dir = freshDir();
        const NameClaim claim(claimFileName(dir + "/song.mp3"));
        // This also creates the file: nothing below writes to tmp, yet the commit has a file to
        // place.
        const QString tmp = tempPathFor(claim.path());
        QVERIFY(!tmp.isEmpty());
        // Plays the other process. The write succeeds although the name is claimed, because a
        // claim is kept inside the program and puts no file on disk.
        writeFile(claim.path(), "other");
        QString error;
        const QString placed = commitChosenFile(tmp, claim.path(), &error);
        QCOMPARE(placed, dir + "/song - 1.mp3");
        QCOMPARE(entries(dir), QStringList({"song - 1.mp3", "song.mp3"}));
        QCOMPARE(readFile(claim.path()), QByteArray("other"));
        // Only the caller's own claim is left to release: the name moved on to is not held.
        QVERIFY(isClaimed(claim.path()));
        QVERIFY(!isClaimed(placed));
    }

    // commitResult: an exact name without `placed`, a chosen one that moves on with it.
    void commitResultNaming_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<QStringList>("takenMeanwhile");
        QTest::addColumn<QString>("placedName");
        // An empty placedName marks the row where the commit has to fail.
        QTest::newRow("exact name taken") << false << QStringList{"song.mp3"} << "";
        QTest::newRow("chosen name taken") << true << QStringList{"song.mp3"} << "song - 1.mp3";
        QTest::newRow("next one taken too") << true << QStringList{"song.mp3", "song - 1.mp3"} << "song - 2.mp3";
        QTest::newRow("chosen name free") << true << QStringList() << "song.mp3";
    }
    void commitResultNaming()
    {
        QFETCH(bool, chosen);
        QFETCH(QStringList, takenMeanwhile);
        QFETCH(QString, placedName);
        const QString dir = freshDir();
        const NameClaim claim(claimFileName(dir + "/song.mp3"));
        const QString tmp = tempPathFor(claim.path());
        QVERIFY(!tmp.isEmpty());
        {
            // Opened without NewOnly, unlike in writeFile, because tempPathFor has already created
            // the file.
            QFile f(tmp);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("mine");
        }
        for (const QString &name : takenMeanwhile)
            writeFile(dir + "/" + name, "other");
        QString placed, error;
        // The third argument picks the rule: with a null pointer the name is exact and a taken one
        // is an error; with a pointer the result may move on to a free name, which is returned
        // through it.
        const bool ok = commitResult(tmp, claim.path(), chosen ? &placed : nullptr, &error);
        QCOMPARE(ok, !placedName.isEmpty());
        QStringList expected = takenMeanwhile;
        if (ok) {
            QCOMPARE(placed, dir + "/" + placedName);
            QCOMPARE(readFile(placed), QByteArray("mine"));
            // If the result moved on, its new name must not stay claimed. If it kept the wished
            // name, the claim held by this test is still there, and that is fine.
            QVERIFY(!isClaimed(placed) || placed == claim.path());
            expected << placedName;
        } else {
            // Here the error is the bare system text, without the path that OutputFile puts behind
            // it.
            QCOMPARE(error, QString::fromLocal8Bit(strerror(EEXIST)));
            // A failed commit keeps the temporary file with its data, so the caller has to discard
            // it.
            QCOMPARE(readFile(tmp), QByteArray("mine"));
            discardTemp(tmp);
        }
        for (const QString &name : takenMeanwhile)
            QCOMPARE(readFile(dir + "/" + name), QByteArray("other"));
        // The listing is sorted by name, and a blank sorts before a dot: "song - 1.mp3" comes
        // before "song.mp3", the reverse of the order in the data row.
        expected.sort();
        QCOMPARE(entries(dir), expected);
    }

    // Names longer than a file name may be keep their extension and their number: the stem
    // gives way.
    void longNames()
    {
        const QString dir = freshDir();
        const QString stem(300, QChar(0x00e9)); // 600 bytes
        const QString first = claimFileName(dir + "/" + stem + ".mp4");
        // The limit is 255 bytes, not characters, and this letter takes two in UTF-8. Without
        // ".mp4" 251 bytes are left, which hold 125 whole letters; a 126th would make 256 bytes in
        // all.
        QCOMPARE(QFileInfo(first).fileName(), QString(125, QChar(0x00e9)) + ".mp4"); // 250 + 4 bytes
        writeFile(first, "1");
        const QString second = claimFileName(dir + "/" + stem + ".mp4");
        // " - 1.mp4" takes 8 bytes and leaves 247, so the stem shrinks to 123 letters to make room
        // for the number.
        QCOMPARE(QFileInfo(second).fileName(), QString(123, QChar(0x00e9)) + " - 1.mp4"); // 246 + 8
        writeFile(second, "2");
        // Starts from the shortened name and still finds its number: 1 becomes 2 and the stem
        // needs no further cut.
        QCOMPARE(QFileInfo(claimNextFileName(second)).fileName(), QString(123, QChar(0x00e9)) + " - 2.mp4");
        const QString folder = claimDirName(dir + "/" + stem);
        // Without an extension all 255 bytes are for the stem: 127 letters, 254 bytes.
        QCOMPARE(QFileInfo(folder).fileName(), QString(127, QChar(0x00e9)));
        // Unlike a file name, a folder name is claimed by making the folder.
        QVERIFY(QFileInfo(folder).isDir());
        releaseName(first);
        releaseName(second);
        releaseName(folder);
    }

    // The one input check: regular files (and links to them) pass; nothing else is opened for
    // reading, and a pipe without a writer answers at once.
    void inputCheck_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem"); // "" for accepted
        QTest::newRow("regular") << "regular" << "";
        QTest::newRow("empty") << "empty" << "";
        QTest::newRow("link to a regular file") << "link" << "";
        QTest::newRow("folder") << "folder" << QString::fromLocal8Bit(strerror(EISDIR));
        QTest::newRow("named pipe") << "fifo" << "Not a regular file (a named pipe)";
        QTest::newRow("socket") << "socket" << "Not a regular file (a socket)";
        QTest::newRow("link to /dev/zero") << "device" << "Not a regular file (a device)";
        QTest::newRow("missing") << "missing" << QString::fromLocal8Bit(strerror(ENOENT));
        QTest::newRow("dangling link") << "dangling" << QString::fromLocal8Bit(strerror(ENOENT));
        QTest::newRow("no name") << "none" << QString::fromLocal8Bit(strerror(ENOENT));
    }

    // Builds one kind of input at path, then expects the same verdict and the same text from
    // checkInput and openInput. Links are judged by what they point to, so the link to /dev/zero
    // is a device and the dangling one is missing.
    void inputCheck()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        const QString dir = freshDir();
        QString path = dir + "/in";
        // Stays -1 except in the socket row, where the descriptor is kept open until the checks
        // are over.
        int server = -1;
        if (kind == "regular")
            writeFile(path, "data");
        else if (kind == "empty")
            writeFile(path, "");
        else if (kind == "link") {
            writeFile(dir + "/target", "data");
            QVERIFY(QFile::link(dir + "/target", path));
        } else if (kind == "folder")
            QVERIFY(QDir().mkdir(path));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == "socket") {
            server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const QByteArray name = QFile::encodeName(path);
            // sun_path is a small fixed array, so a long temporary folder could overflow it in the
            // copy below. Being strictly shorter also keeps a closing zero, as the address was
            // zeroed.
            QVERIFY(size_t(name.size()) < sizeof(address.sun_path));
            std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
            // It is bind that creates the socket file at path.
            QCOMPARE(::bind(server, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
        } else if (kind == "device")
            QVERIFY(QFile::link("/dev/zero", path));
        else if (kind == "dangling")
            QVERIFY(QFile::link(dir + "/nothing", path));
        else if (kind == "none")
            path.clear();
        // In the "no name" row path is empty, so the expected text ends right after the colon and
        // blank.
        const QString expected = problem.isEmpty() ? QString() : problem + ": " + path;
        QCOMPARE(checkInput(path), expected);
        qint64 size = -1;
        QString error;
        const platform::FileHandle file = openInput(path, &size, &error);
        QCOMPARE(file.isValid(), problem.isEmpty());
        QCOMPARE(error, expected);
        // The size is that of the file reached: "data" gives 4 for the regular file and also
        // through the link.
        if (file.isValid())
            QCOMPARE(size, qint64(kind == "empty" ? 0 : 4));
        if (server >= 0)
            ::close(server);
    }
};

QTEST_GUILESS_MAIN(TestOutput)
#include "test_output.moc"
