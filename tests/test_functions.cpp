/*
 * Checks the helper functions of the core: texts and numbers, unique and claimed file names,
 * hashing, deleting, version comparison, HTTP posts, program paths and logging. Many tests are
 * tables: a slot ending in _data adds the rows, and Qt runs the slot of the same name once for
 * each row, which reads its values with QFETCH. File tests work in a temporary folder, and the
 * HTTP tests talk to a small server on the local host that lives on the test's own thread. Log
 * output is compared through LogCapture or read back from a real log file.
 */
#include "core/paths.h"
#include "core/log.h"
#include "core/profilekey.h"
#include "core/text.h"
#include "core/output.h"
#include "core/files.h"
#include "core/network.h"
#include "platform/platform.h"
#include "buildconfig.h"

#include "logcapture.h"

#include <QtTest>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <sys/stat.h>
#include <thread>

namespace {

// The bytes depend on the index alone, so a size gives the same content in each run. They begin 7,
// 138, 13 (2 * 131 + 7 = 269, less 256). As 131 is odd, 256 bytes in a row hold each value once,
// so a lost or swapped chunk seldom goes unnoticed.
QByteArray patternBytes(qsizetype n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        b[i] = char((i * 131 + 7) & 0xff);
    return b;
}

// Replaces what the file held before. The checks return from this helper only: after a failure the
// test is marked as failed, but the calling slot runs on. The file is flushed and closed when f
// goes out of scope.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), data.size());
}

// A one-shot HTTP server: answers the first request with a fixed reply (or never, when empty).
class OneShotServer : public QTcpServer
{
public:
    QByteArray reply;
    QByteArray request;
    explicit OneShotServer(QByteArray r) : reply(std::move(r))
    {
        // No port is given, so the system picks a free one and url() asks for it afterwards. Tests
        // can therefore run side by side without fighting over a port.
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *s = nextPendingConnection();
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                // A request may arrive in several pieces. Each piece is appended and the whole
                // text is examined again, so the handler simply returns until the headers and the
                // body are complete.
                request += s->readAll();
                const qsizetype end = request.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const qsizetype lenAt = request.toLower().indexOf("content-length:");
                // The header is looked up in a lower-case copy, whose offsets also fit the
                // original because the length is unchanged. 15 is the length of "content-length:";
                // from "Content-Length: 12" the rest " 12" is trimmed and read as 12. Without the
                // header the body counts as empty.
                const qsizetype len = lenAt < 0 ? 0 : request.mid(lenAt + 15, request.indexOf("\r\n", lenAt) - lenAt - 15).trimmed().toLongLong();
                // The 4 is the blank line that ends the headers. With an empty reply the request
                // is still collected, but the connection stays open and silent, which is what a
                // client waiting in vain needs.
                if (request.size() < end + 4 + len || reply.isEmpty())
                    return;
                s->write(reply);
                // Closes only after the pending reply has been written, so the client gets all of
                // it.
                s->disconnectFromHost();
            });
        });
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/api").arg(serverPort()); }
};

// The length is counted in bytes, not characters, and must match the body or the client would wait
// for more or cut it short. The reason text matters too: the error rows expect to find it in the
// log.
QByteArray httpReply(int code, const QByteArray &reason, const QByteArray &body)
{
    return "HTTP/1.1 " + QByteArray::number(code) + ' ' + reason + "\r\nContent-Type: application/json\r\n"
           "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

} // namespace

// Qt runs the slots one after the other, in the order declared here and in one process. The
// current folder, PATH, claimed names, program paths and the message handler belong to the whole
// process, so a test that changes one of them affects those that follow.
class TestFunctions : public QObject
{
    Q_OBJECT

private slots:
    void formatBytesTable_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("text");
        const qint64 k = 1024;
        QTest::newRow("0") << qint64(0) << "0 Btyes";
        QTest::newRow("1023") << qint64(1023) << "1023 Btyes";
        QTest::newRow("1024") << k << "1.0 KB";
        // 1280 / 1024 is exactly 1.25, a tie at one decimal, and it goes to the even digit: 1.2.
        // The next row, 1331 / 1024 = 1.2998, is no tie and rounds up to 1.3.
        QTest::newRow("1280 half to even") << qint64(1280) << "1.2 KB";
        QTest::newRow("1331") << qint64(1331) << "1.3 KB";
        QTest::newRow("1536") << qint64(1536) << "1.5 KB";
        // The unit is chosen before rounding. 1048575 is below one MB, so it is divided by 1024
        // only, and 1023.999 then rounds to "1024.0 KB" instead of moving on to "1.0 MB".
        QTest::newRow("MB-1") << k * k - 1 << "1024.0 KB";
        QTest::newRow("MB") << k * k << "1.0 MB";
        QTest::newRow("123456789") << qint64(123456789) << "117.7 MB";
        QTest::newRow("5 GB") << qint64(5368709120) << "5.0 GB";
        QTest::newRow("TB-1") << k * k * k * k - 1 << "1024.0 GB";
        QTest::newRow("TB") << k * k * k * k << "1.0 TB";
        // TB is the largest unit, so bigger sizes just get a bigger number: 1024 to the fifth
        // power is 1024 TB.
        QTest::newRow("PB") << k * k * k * k * k << "1024.0 TB";
        QTest::newRow("negative") << qint64(-5) << "-5 Btyes";
    }
    void formatBytesTable()
    {
        QFETCH(qint64, size);
        QFETCH(QString, text);
        QCOMPARE(formatBytes(size), text);
    }

    // Expected values are hex text: 64 digits for a key of 32 bytes, 32 digits for an iv of 16
    // bytes.
    void keyIv_data()
    {
        QTest::addColumn<int>("pid");
        QTest::addColumn<int>("plat");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::newRow("linux") << 0 << 3
                               << QByteArray("2b92a5314942863edf79136884d9cce0887ebf43345f10983249b6001c3a6ba1")
                               << QByteArray("5a5e1c8fc07e79fc7499e717ef793aef");
        QTest::newRow("mac qoTool") << 1024 << 2
                                    << QByteArray("7279e52d3481a93830c6133c83e1095e7d8123cba8dcbcac74c8c2415b5b37fe")
                                    << QByteArray("ecffe32685910c3b81db2ca5e8e63d17");
    }
    void keyIv()
    {
        // The expected bytes depend on the pass phrase built into the program, so a build with
        // another one can't match the table and skips the row.
        if (!QO_PROFILE_PASSPHRASE_IS_SHIPPED)
            QSKIP("built with another pass phrase");
        QFETCH(int, pid);
        QFETCH(int, plat);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        const auto [k, v] = key_iv(pid, plat);
        QCOMPARE(k.toHex(), key);
        QCOMPARE(v.toHex(), iv);
        // The same input must give the same pair each time, or data stored under a key could not
        // be read again. Raising either number by one has to change both the key and the iv.
        QCOMPARE(key_iv(pid, plat), key_iv(pid, plat));
        QVERIFY(key_iv(pid + 1, plat).first != k && key_iv(pid + 1, plat).second != v);
        QVERIFY(key_iv(pid, plat + 1).first != k && key_iv(pid, plat + 1).second != v);
    }

    // The counter goes before the suffix, which starts at the last dot: "archive.tar.gz" becomes
    // "archive.tar - 1.gz". A dot at the very start or end begins no suffix, so there the counter
    // is put at the end of the name.
    void uniqueFileName_data()
    {
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QString>("wished");
        QTest::addColumn<QString>("result");
        QTest::newRow("free") << QStringList{} << "out/song.mp3" << "out/song.mp3";
        QTest::newRow("two taken") << QStringList{"out/song.mp3", "out/song - 1.mp3"} << "out/song.mp3"
                                   << "out/song - 2.mp3";
        QTest::newRow("last dot") << QStringList{"out/archive.tar.gz"} << "out/archive.tar.gz"
                                  << "out/archive.tar - 1.gz";
        QTest::newRow("no dot") << QStringList{"out/notes"} << "out/notes" << "out/notes - 1";
        QTest::newRow("leading dot") << QStringList{"out/.profile"} << "out/.profile" << "out/.profile - 1";
        QTest::newRow("trailing dot") << QStringList{"out/notes."} << "out/notes." << "out/notes. - 1";
        // The closing slash tells the test to create a folder instead of a file. A folder takes a
        // name just as a file does.
        QTest::newRow("folder takes it") << QStringList{"out/a.txt/"} << "out/a.txt" << "out/a - 1.txt";
        QTest::newRow("normal form") << QStringList{} << "out//./x.bin/" << "out/x.bin";
        // The wished name and the counters 1 to 9 are taken, so the search has to go on to a
        // counter of two digits.
        QStringList ten{"out/p.png"};
        for (int i = 1; i <= 9; ++i)
            ten << QStringLiteral("out/p - %1.png").arg(i);
        QTest::newRow("counter 10") << ten << "out/p.png" << "out/p - 10.png";
    }
    void uniqueFileName()
    {
        QFETCH(QStringList, present);
        QFETCH(QString, wished);
        QFETCH(QString, result);
        QTemporaryDir tmp;
        // The paths in the table are relative, so the current folder must be the temporary one
        // before an entry is created or a name is asked for.
        QDir::setCurrent(tmp.path());
        QDir().mkpath("out");
        for (const QString &p : present) {
            if (p.endsWith('/'))
                QDir().mkpath(p);
            else
                writeFile(p, "x");
        }
        QCOMPARE(genUniqueFileName(wished), result);
        // A name without a folder comes back as it was, with no "./" or absolute path put before
        // it.
        QCOMPARE(genUniqueFileName(QStringLiteral("report.txt")), QStringLiteral("report.txt"));
    }

    // Here the counter is put after the whole name, so "scans.old" gives "scans.old - 1" and not
    // "scans - 1.old". The function only proposes a name and creates nothing, which is why the
    // test makes each entry itself before asking again.
    void uniquePath()
    {
        QTemporaryDir tmp;
        const QString base = tmp.filePath("scans.old");
        QCOMPARE(genUniquePath(base), base);
        QDir().mkpath(base);
        QCOMPARE(genUniquePath(base), base + " - 1");
        // Any entry takes a name: a plain file and a dangling link too.
        writeFile(base + " - 1", "x");
        // The link points to nothing. A test that follows links would report the name as free, so
        // existence has to be judged by the directory entry itself.
        QVERIFY(QFile::link(tmp.filePath("nowhere"), base + " - 2"));
        QCOMPARE(genUniquePath(base), base + " - 3");
        QCOMPARE(genUniqueFileName(tmp.filePath("x.txt")), tmp.filePath("x.txt"));
    }

    void uniqueNameUnreadableFolder()
    {
        // Root is not held back by permission bits, so the folder locked below would still be
        // readable and the test would prove nothing.
        if (::geteuid() == 0)
            QSKIP("root reads every folder");
        QTemporaryDir tmp;
        QDir().mkpath(tmp.filePath("locked"));
        // With write permission alone, names inside the folder can't be looked up. Whether a name
        // is free is then unknown, and both functions answer with an empty string instead of a
        // guess.
        QFile::setPermissions(tmp.filePath("locked"), QFile::WriteOwner);
        QCOMPARE(genUniqueFileName(tmp.filePath("locked/a.txt")), QString());
        QCOMPARE(claimFileName(tmp.filePath("locked/a.txt")), QString());
        // Gives the rights back so that the temporary folder can be cleared away.
        QFile::setPermissions(tmp.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Asks for the same file name and the same folder name from 16 threads, 8 times each, and
    // expects 128 different answers for each. A gap between finding a free name and claiming it
    // would let two threads get the same one.
    void claimsAreDistinctUnderConcurrency()
    {
        QTemporaryDir tmp;
        const QString wishedFile = tmp.filePath("photo.jpg");
        const QString wishedDir = tmp.filePath("parts");
        writeFile(wishedFile, "taken");
        constexpr int threads = 16, perThread = 8;
        // Both lists get their full size before a thread starts. Each thread then writes to its
        // own element only and needs no lock; its number is captured by value because the loop
        // goes on changing t.
        QList<QStringList> files(threads), dirs(threads);
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t)
            pool.emplace_back([&, t] {
                for (int i = 0; i < perThread; ++i) {
                    files[t] << claimFileName(wishedFile);
                    dirs[t] << claimDirName(wishedDir);
                }
            });
        // The results may be read only after all threads have ended.
        for (auto &th : pool)
            th.join();
        QSet<QString> fileSet, dirSet;
        for (int t = 0; t < threads; ++t) {
            for (const QString &f : files[t]) {
                QVERIFY(!f.isEmpty());
                QVERIFY(isClaimed(f));
                fileSet << f;
            }
            for (const QString &d : dirs[t]) {
                // A folder claim creates the folder at once, while a file claim is recorded and
                // asked for with isClaimed.
                QVERIFY(QFileInfo(d).isDir());
                dirSet << d;
            }
        }
        // A set drops duplicates, so a size of 16 * 8 = 128 proves that no name was given out
        // twice.
        QCOMPARE(fileSet.size(), threads * perThread);
        QCOMPARE(dirSet.size(), threads * perThread);
        // "photo.jpg" exists on disk, so the file names start at "photo - 1.jpg". Nothing was
        // called "parts", so one caller gets that name without a counter.
        QVERIFY(!fileSet.contains(wishedFile));
        QVERIFY(fileSet.contains(tmp.filePath("photo - 1.jpg")));
        QVERIFY(dirSet.contains(wishedDir));
        for (const QString &f : fileSet)
            releaseName(f);
        QVERIFY(!isClaimed(tmp.filePath("photo - 1.jpg")));
        // Once released, the first name is handed out again. This also shows that a file claim
        // leaves no entry on disk, since one would still take the name. The new claim is released
        // as well, because it would outlast the test.
        QCOMPARE(claimFileName(wishedFile), tmp.filePath("photo - 1.jpg"));
        releaseName(tmp.filePath("photo - 1.jpg"));
    }

    // Follows a result from claim to final name: claim the name, write to a temporary file beside
    // it, then commit, which moves the file to the claimed name. The later steps check that a
    // commit never overwrites what is already there.
    void tempAndCommit()
    {
        QTemporaryDir tmp;
        NameClaim out(claimFileName(tmp.filePath("result.enca")));
        QCOMPARE(out.path(), tmp.filePath("result.enca"));
        // The temporary file already exists when the call returns. Its name is ".qo-", 16 hex
        // digits and the suffix of the result, and it lies in the same folder, so that the commit
        // can be a rename within one file system.
        const QString t = tempPathFor(out.path());
        QVERIFY(QFileInfo(t).isFile());
        QVERIFY(QRegularExpression("/\\.qo-[0-9a-f]{16}\\.enca$").match(t).hasMatch());
        QCOMPARE(QFileInfo(t).absolutePath(), tmp.path());
        writeFile(t, "data");
        QVERIFY(commitFile(t, out.path()));
        QVERIFY(!QFileInfo::exists(t));
        // Never replaces an existing result.
        const QString t2 = tempPathFor(out.path());
        QString err;
        // The destination now exists, so the commit is refused and the reason is stored in err.
        // The file keeps the text "data" from the first commit.
        QVERIFY(!commitFile(t2, out.path(), &err));
        QVERIFY(!err.isEmpty());
        QFile f(out.path());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("data"));
        // A dangling link at the destination is an existing entry too.
        const QString link = tmp.filePath("link.enca");
        QVERIFY(QFile::link(tmp.filePath("missing"), link));
        // The link stays, and so does the temporary file: a refused commit deletes nothing, and
        // the caller still has to deal with t2. The error text is optional and is left out here.
        QVERIFY(!commitFile(t2, link));
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo::exists(t2));
        out.release();
        QVERIFY(!isClaimed(tmp.filePath("result.enca")));
    }

    // The suffix includes its dot, so stem and suffix joined give the name again in each row.
    void stemSuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("plain") << "a.mp3" << "a" << ".mp3";
        QTest::newRow("two dots") << "archive.tar.gz" << "archive.tar" << ".gz";
        QTest::newRow("leading") << ".profile" << ".profile" << "";
        QTest::newRow("trailing") << "notes." << "notes." << "";
        QTest::newRow("none") << "notes" << "notes" << "";
    }
    void stemSuffix()
    {
        QFETCH(QString, name);
        QFETCH(QString, stem);
        QFETCH(QString, suffix);
        QCOMPARE(fileStem(name), stem);
        QCOMPARE(fileSuffix(name), suffix);
    }

    // A file name may have 255 bytes in UTF-8. The stem is shortened from its end and the tail is
    // kept whole: " - 12.mp3" has 9 bytes, which leaves 246 for the stem. In the four-byte row 248
    // + 4 bytes are used, and the 3 left can't hold the emoji. The "b" behind it would fit but
    // goes too, since the stem is cut and not thinned out.
    void fitFileNameTable_data()
    {
        QTest::addColumn<QString>("stem");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QString>("name");
        const QString a251(251, QLatin1Char('a'));
        QTest::newRow("fits") << "a" << " - 1.mp3" << "a - 1.mp3";
        QTest::newRow("exactly 255") << a251 << ".mp3" << a251 + ".mp3";
        QTest::newRow("cut") << a251 << " - 12.mp3" << QString(246, QLatin1Char('a')) + " - 12.mp3";
        // "名" is 3 bytes: 83 of them (249 bytes) + 7 bytes of tail leave no room for an 84th.
        QTest::newRow("three-byte characters") << QString(90, QChar(0x540D)) << "_0.m4a" << QString(83, QChar(0x540D)) + "_0.m4a";
        // A four-byte character (a surrogate pair) is kept or dropped whole.
        QTest::newRow("four-byte character") << QString(248, QLatin1Char('a')) + QStringLiteral("😀b") << ".mp4"
                                             << QString(248, QLatin1Char('a')) + ".mp4";
        // With a tail of 256 bytes no room is left for a stem. The stem is dropped and the tail
        // comes back uncut, so in this case the result is longer than the limit.
        QTest::newRow("tail alone too long") << "abc" << QString(256, QLatin1Char('t')) << QString(256, QLatin1Char('t'));
    }
    void fitFileNameTable()
    {
        QFETCH(QString, stem);
        QFETCH(QString, tail);
        QFETCH(QString, name);
        QCOMPARE(fitFileName(stem, tail), name);
    }

    // The expected texts are those Python gives for the same values: a whole number keeps its
    // ".0", and the fewest digits that identify the number are used.
    void pyTexts()
    {
        QCOMPARE(pyFloat(1.0), QStringLiteral("1.0"));
        QCOMPARE(pyFloat(0.1), QStringLiteral("0.1"));
        QCOMPARE(pyFloat(-2.5), QStringLiteral("-2.5"));
        QCOMPARE(pyFloat(123456.789), QStringLiteral("123456.789"));
        // The exponent form starts at 1e16 and for values below 0.0001, and its exponent has at
        // least two digits. 0.0001 itself is still written out.
        QCOMPARE(pyFloat(1e16), QStringLiteral("1e+16"));
        QCOMPARE(pyFloat(1.5e-7), QStringLiteral("1.5e-07"));
        QCOMPARE(pyFloat(0.0001), QStringLiteral("0.0001"));
        // 2.675 has no exact binary form; the stored number is slightly smaller, so two decimals
        // give 2.67 and not 2.68.
        QCOMPARE(formatFixed(2.675, 2), QStringLiteral("2.67"));
        QCOMPARE(pyRepr("a.mp3"), QStringLiteral("'a.mp3'"));
        // Double quotes are used when the text has a single quote and no double one. With both
        // kinds, as in the next check, single quotes enclose the text and the inner single quote
        // gets a backslash.
        QCOMPARE(pyRepr("it's"), QStringLiteral("\"it's\""));
        QCOMPARE(pyRepr("a'b\"c\\\n\x01"), QStringLiteral("'a\\'b\"c\\\\\\n\\x01'"));
        QCOMPARE(pyListText({"a", "b c"}), QStringLiteral("['a', 'b c']"));
        QCOMPARE(pyListText({}), QStringLiteral("[]"));
        // Blanks around the number, a sign and leading zeros are accepted. An empty text, a sign
        // alone, a fraction or a number too large for 64 bits gives no value, which keeps these
        // cases apart from a real 0.
        QCOMPARE(pyInt(" -12 "), std::optional<qint64>(-12));
        QCOMPARE(pyInt("+07"), std::optional<qint64>(7));
        QCOMPARE(pyInt("1.5"), std::nullopt);
        QCOMPARE(pyInt(""), std::nullopt);
        QCOMPARE(pyInt("-"), std::nullopt);
        QCOMPARE(pyInt("99999999999999999999"), std::nullopt);
    }

    void jsonText()
    {
        Json v = Json::object();
        v["outputPath"] = "/home/Ünï/文档/😀";
        v["theme"] = "a\"b\\c\n\x01";
        v["favorites"] = Json::array({"X", 1, 2.5, true, nullptr});
        v["e"] = Json::object();
        QCOMPARE(QString::fromStdString(pyJsonDumps(v)),
                 QStringLiteral("{\"outputPath\": \"/home/\\u00dcn\\u00ef/\\u6587\\u6863/\\ud83d\\ude00\", "
                                "\"theme\": \"a\\\"b\\\\c\\n\\u0001\", \"favorites\": [\"X\", 1, 2.5, true, null], \"e\": {}}"));
        QCOMPARE(QString::fromStdString(pyJsonDumps(Json::array())), QStringLiteral("[]"));
    }

    // The picture is scaled to fit into the box with its proportions kept, and is never enlarged.
    // The side that exceeds the box most decides: 300x700 in 100x200 is scaled by 200 / 700, and
    // the width 85.7 is cut, not rounded, to 85.
    void adjustSizeTable_data()
    {
        QTest::addColumn<QSize>("box");
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("result");
        QTest::newRow("tall") << QSize(100, 200) << QSize(300, 700) << QSize(85, 200);
        QTest::newRow("wide") << QSize(100, 200) << QSize(300, 100) << QSize(100, 33);
        QTest::newRow("narrow") << QSize(100, 200) << QSize(50, 700) << QSize(14, 200);
        QTest::newRow("smaller") << QSize(100, 200) << QSize(50, 90) << QSize(50, 90);
        QTest::newRow("equal") << QSize(100, 200) << QSize(100, 200) << QSize(100, 200);
        QTest::newRow("one equal") << QSize(100, 200) << QSize(100, 50) << QSize(100, 50);
        // Both sides are too large, but 100 / 101 is the stronger reduction, so the width decides:
        // 201 * 100 / 101 = 199.01, cut to 199.
        QTest::newRow("slightly larger") << QSize(100, 200) << QSize(101, 201) << QSize(100, 199);
        QTest::newRow("landscape") << QSize(100, 100) << QSize(1920, 1080) << QSize(100, 56);
        QTest::newRow("portrait") << QSize(100, 100) << QSize(1080, 1920) << QSize(56, 100);
        // 3 * 100 / 1000 is 0.3 and is cut to 0, so a very narrow picture can end up with no
        // width. When the picture or the box has a zero side, as in the two rows below, the result
        // is the box itself.
        QTest::newRow("truncated to 0") << QSize(100, 100) << QSize(3, 1000) << QSize(0, 100);
        QTest::newRow("zero picture") << QSize(100, 100) << QSize(0, 50) << QSize(100, 100);
        QTest::newRow("zero box") << QSize(0, 100) << QSize(10, 50) << QSize(0, 100);
    }
    void adjustSizeTable()
    {
        QFETCH(QSize, box);
        QFETCH(QSize, picture);
        QFETCH(QSize, result);
        QCOMPARE(adjustSize(picture, box), result);
    }

    // Path separators, wildcards, quotes, blanks, tabs and line breaks are removed and not
    // replaced, so the rest moves together. The control character 0x7f stays. A name made up only
    // of removed characters becomes empty, and a caller has to be ready for that.
    void validFilename()
    {
        QCOMPARE(valid_filename(QStringLiteral("a/b:c*d?e<f>g|h\ni\rj k\"l'm\\n\to\x7fp.txt")),
                 QStringLiteral("abcdefghijklmno\x7fp.txt"));
        QCOMPARE(valid_filename(QStringLiteral("?* /")), QString());
        QCOMPARE(valid_filename(QStringLiteral("日本語.mp3")), QStringLiteral("日本語.mp3"));
    }

    // A -1 in the seconds column means that no value is expected. Three whole numbers are
    // required, but minutes and seconds may exceed 59: "0:75:90" is 75 * 60 + 90 = 4590.
    void timeTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("padded") << "01:02:05" << qint64(3725);
        QTest::newRow("short") << "1:2:5" << qint64(3725);
        QTest::newRow("empty") << "" << qint64(0);
        QTest::newRow("zeros") << "0:0:0" << qint64(0);
        QTest::newRow("100 h") << "100:00:00" << qint64(360000);
        QTest::newRow("overflowing parts") << "0:75:90" << qint64(4590);
        QTest::newRow("blanks and sign") << " 1 :+2: 5" << qint64(3725);
        QTest::newRow("two parts") << "1:02" << qint64(-1);
        QTest::newRow("four parts") << "1:2:3:4" << qint64(-1);
        QTest::newRow("fraction") << "00:01:02.50" << qint64(-1);
        QTest::newRow("letters") << "a:b:c" << qint64(-1);
        QTest::newRow("hours too large") << "9999999999999999:0:0" << qint64(-1);
        // The hours alone still fit: times 3600 they come to 1807 below the largest 64-bit number.
        // The 1800 minutes add 108000 seconds and go past it, so the additions need an overflow
        // check as well as the multiplication.
        QTest::newRow("sum too large") << "2562047788015215:1800:7" << qint64(-1);
    }
    void timeTexts()
    {
        QFETCH(QString, text);
        QFETCH(qint64, seconds);
        const auto got = time2second(text);
        if (seconds < 0)
            QVERIFY(!got);
        else
            QCOMPARE(got, std::optional<qint64>(seconds));
    }

    void secondsToTime()
    {
        QCOMPARE(second2time(3725), (Hms{1, 2, 5}));
        QCOMPARE(second2time(0), (Hms{0, 0, 0}));
        QCOMPARE(second2time(3599), (Hms{0, 59, 59}));
        QCOMPARE(second2time(86399), (Hms{23, 59, 59}));
        // Hours run on past a day instead of starting again at 0: 90061 seconds are 25 hours, 1
        // minute and 1 second.
        QCOMPARE(second2time(86400), (Hms{24, 0, 0}));
        QCOMPARE(second2time(90061), (Hms{25, 1, 1}));
        QCOMPARE(hms2second(0, 75, 90), qint64(4590));
        const Hms t = second2time(3725);
        QCOMPARE(time2second(QStringLiteral("%1:%2:%3").arg(t.hour).arg(t.minute).arg(t.second)),
                 std::optional<qint64>(3725));
        QCOMPARE(calcTimeRange("00:01:11", "03:11:12"), std::optional<QString>("3:10:01"));
        // An end before the start is written as Python writes a negative time span, as whole days
        // below zero plus a positive rest: two hours back is -1 day and 22 hours.
        QCOMPARE(calcTimeRange("03:00:00", "01:00:00"), std::optional<QString>("-1 day, 22:00:00"));
        QCOMPARE(calcTimeRange("1:2:3", "1:2:3"), std::optional<QString>("0:00:00"));
        // Both ends must be times of day, so hour 24 is refused here although time2second accepts
        // 100 hours.
        QVERIFY(!calcTimeRange("24:00:00", "01:00:00"));
        QVERIFY(!calcTimeRange("00:00", "01:00:00"));
    }

    // Only the form of the text is checked, which is why page 0 and a falling range pass. Blanks
    // are ignored even inside a number, but a tab or a line end is refused, and so are digits
    // outside ASCII.
    void pageRange_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("one") << "3" << true;
        QTest::newRow("range") << "1-5" << true;
        QTest::newRow("mixed") << "1,3-5,8" << true;
        QTest::newRow("blanks") << "1 , 3 - 5" << true;
        QTest::newRow("blank inside") << "12 34" << true;
        QTest::newRow("falling") << "5-2" << true;
        QTest::newRow("zero") << "0" << true;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("blanks only") << "   " << false;
        QTest::newRow("double comma") << "1,,2" << false;
        QTest::newRow("trailing comma") << "1,3," << false;
        QTest::newRow("open range") << "1-" << false;
        QTest::newRow("negative") << "-3" << false;
        QTest::newRow("two dashes") << "1-3-5" << false;
        QTest::newRow("semicolon") << "1;3" << false;
        QTest::newRow("tab") << "1,\t3" << false;
        QTest::newRow("line end") << "3\n" << false;
        QTest::newRow("arabic digits") << "\u0663" << false;
    }
    void pageRange()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isValidPageRange(text), valid);
    }

    void rangeList()
    {
        QCOMPARE(getRangeList("1,3-5,7-9", 100), std::optional<QList<int>>({1, 3, 4, 5, 7, 8, 9}));
        // Pages above the limit are left out without an error: with 8 pages the range 7-9 gives 7
        // and 8.
        QCOMPARE(getRangeList("1,3-5,7-9", 8), std::optional<QList<int>>({1, 3, 4, 5, 7, 8}));
        // Pages come in the order written. A falling range counts down, and a page named twice
        // appears twice.
        QCOMPARE(getRangeList(" 5-3 , 2,2", 10), std::optional<QList<int>>({5, 4, 3, 2, 2}));
        QVERIFY(!getRangeList("1,,2", 10));
        QVERIFY(!getRangeList("1-2-3", 10));
        QVERIFY(!getRangeList("-3", 10));
        // Huge ends are not walked page by page.
        QCOMPARE(getRangeList("2-999999999999999999", 4), std::optional<QList<int>>({2, 3, 4}));
        // The start is lowered to the last page, 5, before counting down. Walking from the given
        // number would practically never end.
        QCOMPARE(getRangeList("999999999999999999-3", 5), std::optional<QList<int>>({5, 4, 3}));
        // A well-formed range that lies wholly above the limit gives an empty list, whereas
        // malformed text gives no value at all. Callers can tell the two apart.
        QCOMPARE(getRangeList("7-9999999999", 5), std::optional<QList<int>>(QList<int>()));
    }

    void fileHashBoundaries_data()
    {
        QTest::addColumn<int>("size");
        // Block edges are where reading in chunks tends to go wrong, so the sizes lie at, one
        // below and one above 4096 and 65536. There is also an empty file and one with a short
        // rest after three blocks.
        for (int n : {0, 1, 4095, 4096, 4097, 65535, 65536, 65537, 3 * 65536 + 5})
            QTest::newRow(qPrintable(QString::number(n))) << n;
    }
    void fileHashBoundaries()
    {
        QFETCH(int, size);
        QTemporaryDir tmp;
        const QString path = tmp.filePath("f.bin");
        writeFile(path, patternBytes(size));
        const QString digest = fileHash(path);
        QCOMPARE(digest.size(), 8);
        QCOMPARE(digest, digest.toLower());
        // The chunk size never changes the digest.
        QCOMPARE(fileHash(path, 4096), digest);
        // Most of the sizes are no multiple of 1000, so the last chunk is a partial one and the
        // others end away from the usual block edges.
        QCOMPARE(fileHash(path, 1000), digest);
        // Reference: the xxhsum program.
        QProcess p;
        p.start("xxhsum", {"-H0", path});
        // Without the program there is nothing to compare with and the row is skipped, but the
        // checks above have already run. The program prints the digest first and then the path, so
        // the text before the first blank is taken.
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            QSKIP("xxhsum not available");
        QCOMPARE(QString::fromLatin1(p.readAllStandardOutput()).section(' ', 0, 0), digest);
        if (size == 0)
            QCOMPARE(digest, QStringLiteral("02cc5d05"));
    }

    // A file that can't be read gives an empty digest and exactly one error in the log, so a
    // caller has to test for the empty string.
    void fileHashMissing()
    {
        LogCapture log;
        QCOMPARE(fileHash(QStringLiteral("/nonexistent/file")), QString());
        QCOMPARE(log.lines.size(), 1);
        QVERIFY(log.lines[0].startsWith("ERROR - ERR - calculate file hash: "));
    }

    void removal()
    {
        QTemporaryDir tmp;
        LogCapture log;
        const QString ro = tmp.filePath("ro.txt");
        writeFile(ro, "x");
        // Removes the write permission from the file itself, which must not keep rmFile from
        // deleting it.
        QFile::setPermissions(ro, QFile::ReadOwner);
        rmFile(ro);
        QVERIFY(!QFileInfo::exists(ro));
        // A link: the link goes, its target keeps its permission bits.
        const QString target = tmp.filePath("target.txt");
        writeFile(target, "x");
        // Changing permissions through a link would alter the target. The mode 0440 is therefore
        // set here and compared after the link is gone; the mask 07777 leaves out the bits for the
        // file type.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup);
        QVERIFY(QFile::link(target, tmp.filePath("link")));
        rmFile(tmp.filePath("link"));
        QVERIFY(!QFileInfo(tmp.filePath("link")).isSymLink());
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(target).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0440));
        // Missing paths and folders are left alone silently.
        QDir().mkpath(tmp.filePath("dir/sub"));
        writeFile(tmp.filePath("dir/sub/.hidden"), "x");
        rmFile(tmp.filePath("missing"));
        // Each function keeps to its own kind: rmFile leaves a folder alone and rmDir a file.
        // These calls and those for missing paths must not log anything, as the empty capture
        // shows.
        rmFile(tmp.filePath("dir"));
        QVERIFY(QFileInfo(tmp.filePath("dir")).isDir());
        rmDir(target);
        QVERIFY(QFileInfo::exists(target));
        rmDir(tmp.filePath("missing"));
        QVERIFY(log.lines.isEmpty());

        QVERIFY(!isDirEmpty(tmp.filePath("dir/sub")));
        QVERIFY(QFile::link(tmp.filePath("dir"), tmp.filePath("dirlink")));
        // A link to a folder is refused with one logged error. Following it would delete the
        // content of a folder that lies elsewhere, so the hidden file behind it must still be
        // there.
        rmDir(tmp.filePath("dirlink"));
        QVERIFY(QFileInfo(tmp.filePath("dir/sub/.hidden")).exists());
        QCOMPARE(log.lines.size(), 1);
        QVERIFY(log.lines[0].startsWith("ERROR - Delete directory: "));
        rmDir(tmp.filePath("dir"));
        QVERIFY(!QFileInfo::exists(tmp.filePath("dir")));
        QDir().mkpath(tmp.filePath("empty"));
        QVERIFY(isDirEmpty(tmp.filePath("empty")));
        log.lines.clear();
        // A missing folder counts as empty, but unlike a folder that really is empty it leaves an
        // error in the log. The capture is cleared first so that only this call is counted.
        QVERIFY(isDirEmpty(tmp.filePath("missing")));
        QCOMPARE(log.lines.size(), 1);
        QVERIFY(log.lines[0].startsWith("ERROR - Check if directory is empty: "));
    }

    // The first entry joins all suffixes and is followed by one entry for each, in the given
    // order. The label is the suffix in capitals without its first dot, and repeated suffixes are
    // not merged.
    void filterText_data()
    {
        QTest::addColumn<QStringList>("exts");
        QTest::addColumn<QString>("text");
        // On Linux names often have no dot, and "*.*" would hide those files.
        QTest::newRow("empty") << QStringList{} << (LINUX ? "All files(*)" : "All files(*.*)");
        QTest::newRow("one") << QStringList{".pdf"} << "All files(*.pdf);;PDF files(*.pdf)";
        QTest::newRow("two") << QStringList{".mp4", ".docx"}
                             << "All files(*.mp4 *.docx);;MP4 files(*.mp4);;DOCX files(*.docx)";
        QTest::newRow("upper") << QStringList{".JPG"} << "All files(*.JPG);;JPG files(*.JPG)";
        QTest::newRow("inner dot") << QStringList{".tar.gz"} << "All files(*.tar.gz);;TAR.GZ files(*.tar.gz)";
        QTest::newRow("repeated") << QStringList{".a", ".a"} << "All files(*.a *.a);;A files(*.a);;A files(*.a)";
    }
    void filterText()
    {
        QFETCH(QStringList, exts);
        QFETCH(QString, text);
        QCOMPARE(genFilter(exts), text);
    }

    // Versions are compared part by part as numbers, up to the given number of parts, and the
    // first difference decides: 10 is above 9, and "02" equals "2". If all shared parts are equal,
    // a server version with more parts counts as newer, even when the extra part is 0.
    void versions_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("local");
        QTest::addColumn<int>("layer");
        QTest::addColumn<bool>("newer");
        QTest::newRow("major") << "2.1" << "1.23" << 10 << true;
        QTest::newRow("older") << "1.23" << "2.1" << 10 << false;
        QTest::newRow("equal") << "1.2.3" << "1.2.3" << 10 << false;
        QTest::newRow("numeric") << "1.2.10" << "1.2.9" << 10 << true;
        QTest::newRow("leading zero") << "1.02" << "1.2" << 10 << false;
        QTest::newRow("extra part") << "1.2.3" << "1.2" << 10 << true;
        QTest::newRow("extra zero part") << "1.2.0" << "1.2" << 10 << true;
        QTest::newRow("local longer") << "1.2" << "1.2.3" << 10 << false;
        // A part that is no number can't be compared, and the answer is then true, whichever side
        // it is on. It matters only when reached: "1.0" against "2.x" is already decided by 1 < 2.
        QTest::newRow("server x") << "1.x" << "1.0" << 10 << true;
        QTest::newRow("local x") << "1.0" << "1.x" << 10 << true;
        QTest::newRow("decided before x") << "2.x" << "1.0" << 10 << true;
        QTest::newRow("decided before x 2") << "1.0" << "2.x" << 10 << false;
        QTest::newRow("empty") << "" << "1.0" << 10 << true;
        // Only the first two parts are compared, so 9 against 3 in the third is not seen. With 0
        // parts, as in the next row, nothing is compared and the server is never newer.
        QTest::newRow("layer 2") << "1.2.9" << "1.2.3" << 2 << false;
        QTest::newRow("layer 0") << "9" << "1" << 0 << false;
        QTest::newRow("too long") << "99999999999999999999" << "1" << 10 << true;
    }
    void versions()
    {
        QFETCH(QString, server);
        QFETCH(QString, local);
        QFETCH(int, layer);
        QFETCH(bool, newer);
        QCOMPARE(cmpVersion(server, local, layer), newer);
    }

    // Each row lists the complete log, so an extra, missing or reordered line fails it as well as
    // a wrong result.
    void httpPost_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("200") << httpReply(200, "OK", "{\"version\": \"1.25\"}") << "{\"version\": \"1.25\"}"
                             << QStringList{"INFO - http post response code: 200",
                                            "INFO - http post response content: {\"version\": \"1.25\"}"};
        QTest::newRow("404") << httpReply(404, "Not Found", "nope") << ""
                             << QStringList{"ERROR - Http post http error: HTTP Error 404: Not Found"};
        QTest::newRow("500") << httpReply(500, "Internal Server Error", "") << ""
                             << QStringList{"ERROR - Http post http error: HTTP Error 500: Internal Server Error"};
        // The code is logged before the body is decoded, so a body that is not UTF-8 still leaves
        // the line with 200 in front of the error.
        QTest::newRow("bad utf-8") << httpReply(200, "OK", "\xff\xfe{") << ""
                                   << QStringList{"INFO - http post response code: 200",
                                                  "ERROR - Http post error: the answer is not valid UTF-8"};
        // An empty body and a failed request both return an empty text; only the log tells them
        // apart.
        QTest::newRow("empty body") << httpReply(200, "OK", "") << ""
                                    << QStringList{"INFO - http post response code: 200",
                                                   "INFO - http post response content: "};
        // Line breaks are escaped for the log only, which keeps the entry on one line. The caller
        // gets the text unchanged.
        QTest::newRow("line breaks escaped") << httpReply(200, "OK", "a\nb") << "a\nb"
                                             << QStringList{"INFO - http post response code: 200",
                                                            "INFO - http post response content: a\\nb"};
    }
    void httpPost()
    {
        QFETCH(QByteArray, reply);
        QFETCH(QString, result);
        QFETCH(QStringList, log);
        OneShotServer server(reply);
        QString got;
        LogCapture capture;
        // Runs on a worker thread as the version check does; the server answers on this one.
        QThread *worker = QThread::create([&] { got = ::httpPost(server.url(), Json{{"pid", "0"}}); });
        worker->start();
        // This wait keeps the event loop running, and the server needs it to accept and answer. A
        // plain wait for the thread would block the server, and the request could not be answered.
        // The result is read only after the thread has ended.
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 20000);
        delete worker;
        QCOMPARE(got, result);
        QCOMPARE(capture.lines, log);
        QVERIFY(server.request.startsWith("POST /api "));
        QVERIFY(server.request.toLower().contains("content-type: application/json"));
        // The server keeps the raw request, so this checks the exact body that was sent.
        QVERIFY(server.request.endsWith("{\"pid\": \"0\"}"));
    }

    void httpPostFailures()
    {
        OneShotServer silent({}); // accepts, never answers
        LogCapture capture;
        // Starts with a text that is not empty, so that the comparison below proves the call
        // really returned an empty one.
        QString got = "x";
        QThread *worker = QThread::create([&] { got = ::httpPost(silent.url(), Json{{"pid", "0"}}, 300); });
        worker->start();
        QTRY_VERIFY_WITH_TIMEOUT(worker->isFinished(), 20000);
        delete worker;
        QCOMPARE(got, QString());
        QCOMPARE(capture.lines.size(), 1);
        QVERIFY(capture.lines[0].startsWith("ERROR - Http post error: "));

        capture.lines.clear();
        silent.close(); // nothing listens any more
        // No reply has to come from this thread any more, so the call can be made here directly.
        QCOMPARE(::httpPost(silent.url(), Json::object(), 2000), QString());
        QCOMPARE(capture.lines.size(), 1);
        QVERIFY(capture.lines[0].startsWith("ERROR - Http post error: "));

        capture.lines.clear();
        QCOMPARE(::httpPost("not a url", Json::object()), QString());
        QCOMPARE(capture.lines.size(), 1);
        QVERIFY(capture.lines[0].startsWith("ERROR - Http post error: "));
    }

    void programLocations()
    {
        QCOMPARE(FFMPEG(), QDir(appDirPath()).filePath("plugins/ffmpeg/ffmpeg"));
        QCOMPARE(QPDF(), QDir(appDirPath()).filePath("plugins/qpdf/qpdf"));
        QCOMPARE(MAGICK(), QDir(appDirPath()).filePath("plugins/magick"));
        QCOMPARE(RSVG(), QDir(appDirPath()).filePath("plugins/svg/rsvg-convert"));
        QVERIFY(QFileInfo(RSVG()).isExecutable());
        QCOMPARE(BOOK_META(), QDir(appDirPath()).filePath("plugins/book/ebook-meta"));
        QVERIFY(QFileInfo(FFPROBE()).isExecutable());
        // A set path replaces the default for the whole process. Setting an empty one brings the
        // default back, which later callers of FFMPEG() rely on.
        setProgramPath(Program::Ffmpeg, "/stub/ffmpeg");
        QCOMPARE(FFMPEG(), QStringLiteral("/stub/ffmpeg"));
        setProgramPath(Program::Ffmpeg, {});
        QCOMPARE(FFMPEG(), QDir(appDirPath()).filePath("plugins/ffmpeg/ffmpeg"));
    }

    void processSetup()
    {
        const QByteArray oldPath = qgetenv("PATH");
        // Starts from another folder, so that the check below passes only if initProcess really
        // changes to the program's folder.
        QDir::setCurrent(QDir::tempPath());
        initProcess();
        QCOMPARE(QDir::currentPath(), appDirPath());
        // The plugins folder has to come first, so that its programs win over others of the same
        // name; the old PATH follows unchanged.
        const QByteArray expected = QFile::encodeName(QDir(appDirPath()).filePath("plugins")) + ':' + oldPath;
        QCOMPARE(qgetenv("PATH"), expected);
        // A program of the plugins folder is found by name.
        QProcess p;
        p.start("qpdf", {"--version"});
        QVERIFY(p.waitForFinished(20000));
        QCOMPARE(p.exitCode(), 0);
        // PATH and the message handler are put back to what a fresh process has, because the
        // following tests run in this same process.
        qputenv("PATH", oldPath);
        qInstallMessageHandler(nullptr);
    }

    void logLines()
    {
        // Month, day, hour, minute and second of one digit each, and 45 milliseconds, show the
        // padding: the time has to read 09:05:03,045.
        const QDateTime when(QDate(2024, 3, 7), QTime(9, 5, 3, 45));
        QCOMPARE(formatLogLine(QtInfoMsg, "The software is running...", when),
                 QStringLiteral("2024-03-07 09:05:03,045 - INFO - The software is running..."));
        QCOMPARE(formatLogLine(QtWarningMsg, "w", when), QStringLiteral("2024-03-07 09:05:03,045 - WARNING - w"));
        QCOMPARE(formatLogLine(QtCriticalMsg, "e", when), QStringLiteral("2024-03-07 09:05:03,045 - ERROR - e"));
        // Year and month alone form the name, so all days of a month share one file, here
        // 202403.log.
        QCOMPARE(logFileName(QDate(2024, 3, 31)), QStringLiteral("202403.log"));
        QCOMPARE(logFileName(QDate(2025, 12, 1)), QStringLiteral("202512.log"));
        // Line breaks become visible escapes so that a text stays on one line of the log. Longer
        // texts are cut to the given length and get three dots.
        QCOMPARE(forLog("a\r\nb", 200), QStringLiteral("a\\r\\nb"));
        QCOMPARE(forLog("abcdef", 3), QStringLiteral("abc..."));
        QCOMPARE(::tr(QString()), QString());
        QCOMPARE(::tr("Select file(s)"), QStringLiteral("Select file(s)"));
    }

    void logFile()
    {
        QTemporaryDir tmp;
        const QString file = tmp.filePath(logFileName(QDate::currentDate()));
        // The file already has a line, which must still be the first one at the end: logging
        // appends and does not start over.
        writeFile(file, "earlier run\n");
        initLog(tmp.path());
        qDebug() << "hidden debug";
        qInfo().noquote() << "日本語 file";
        // The line break is written as it is, so the second half becomes a line of its own without
        // a time stamp. That is why it is compared whole below, while the others first lose their
        // stamp.
        qWarning().noquote() << "two\nlines";
        qCritical().noquote() << "failed";
        // Waiting for the thread fixes the order of the lines, which the comparisons by index
        // depend on.
        std::thread([] { qInfo().noquote() << "from a thread"; }).join();
        // The error about the folder that can't be opened still reaches the first log file, where
        // it is expected as the last entry.
        initLog(tmp.filePath("missing/folder")); // falls back to console only
        // Takes the program's handler out before the file is read, so that nothing more is written
        // to it.
        qInstallMessageHandler(nullptr);
        QFile f(file);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(f.readAll());
        const QStringList lines = text.split('\n');
        QCOMPARE(lines[0], QStringLiteral("earlier run"));
        static const QRegularExpression stamp("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - ");
        QVERIFY(stamp.match(lines[1]).hasMatch());
        // Cuts off the time stamp, which changes with each run, and keeps everything after the
        // first separator, further separators included.
        QCOMPARE(lines[1].section(" - ", 1), QStringLiteral("INFO - 日本語 file"));
        QCOMPARE(lines[2].section(" - ", 1), QStringLiteral("WARNING - two"));
        QCOMPARE(lines[3], QStringLiteral("lines"));
        QCOMPARE(lines[4].section(" - ", 1), QStringLiteral("ERROR - failed"));
        QCOMPARE(lines[5].section(" - ", 1), QStringLiteral("INFO - from a thread"));
        QVERIFY(lines[6].section(" - ", 1).startsWith("ERROR - ERR - open log file: "));
        QVERIFY(!text.contains("hidden debug"));
    }
};

// Runs without a graphical interface, so no display is needed. The core application it creates
// still provides the event loop for the HTTP tests.
QTEST_GUILESS_MAIN(TestFunctions)
#include "test_functions.moc"
