// The digest engines, the one-pass multi-digest and the checksum report.
#include "file_fixtures.h"
#include "logcapture.h"
#include "tools/files/digests.h"

#include <QtTest>

#include <thread>
#include <zlib.h>

using namespace fixtures;

namespace {

// The reference programs' digests of a file, by checksum label.
QStringList referenceDigests(const QString &path)
{
    // The order matters, since callers compare whole lists and index them: 0 is MD5, 2 is SHA-256,
    // 5 is CRC32 and 6 is XXH64.
    QStringList out;
    for (const char *tool : {"md5sum", "sha1sum", "sha256sum", "sha512sum", "b2sum"})
        out << QString::fromLatin1(run(tool, {path}).split(' ').value(0));
    // gzip's trailer holds the CRC-32, little-endian.
    const QByteArray gz = run("gzip", {"-c", "-n", path});
    // The trailer is eight bytes, the CRC-32 and then the uncompressed length, so the checksum is
    // the first half of the last eight.
    const QByteArray crc = gz.right(8).left(4);
    // Printing byte 3 first turns the stored order into the usual notation: stored c2 41 24 35
    // becomes 352441c2. The quint8 casts keep bytes from 0x80 up from turning negative, and the
    // width of 2 keeps a byte such as 0x05 at two digits.
    out << QStringLiteral("%1%2%3%4")
               .arg(quint8(crc[3]), 2, 16, QChar('0'))
               .arg(quint8(crc[2]), 2, 16, QChar('0'))
               .arg(quint8(crc[1]), 2, 16, QChar('0'))
               .arg(quint8(crc[0]), 2, 16, QChar('0'));
    // -H1 selects the 64-bit variant of xxHash.
    out << QString::fromLatin1(run("xxhsum", {"-H1", path}).split(' ').value(0));
    return out;
}

template <typename Fn>
QString errorOf(Fn fn)
{
    return messageOf<misc::Error>(fn);
}

// Each engine on its own, in label order.
QStringList singleDigests(const QString &path)
{
    // hashFile takes lower-case algorithm names, while CRC32 and XXH64 have functions of their
    // own. The sequence has to match referenceDigests and misc::CHECKSUM_LABELS, because the lists
    // are compared element by element.
    return {misc::hashFile(path, "md5"),     misc::hashFile(path, "sha1"),    misc::hashFile(path, "sha256"),
            misc::hashFile(path, "sha512"),  misc::hashFile(path, "blake2b"), misc::fileCRC32(path),
            misc::fileXXH64(path)};
}

} // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row and reads its columns with QFETCH.
class TestMiscDigest : public QObject
{
    Q_OBJECT

private:
    Folders m_folders;
    QString freshDir() { return m_folders.fresh(); }

private slots:
    void knownVectors_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("digests");
        // Both 128-digit digests are split into two adjacent literals that the compiler joins, so
        // nine strings make seven list entries. A comma added between the halves would shift the
        // later entries.
        QTest::newRow("empty") << QByteArray()
                               << QStringList{"d41d8cd98f00b204e9800998ecf8427e",
                                              "da39a3ee5e6b4b0d3255bfef95601890afd80709",
                                              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                                              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
                                              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e",
                                              "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
                                              "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce",
                                              "00000000", "ef46db3751d8e999"};
        QTest::newRow("abc") << QByteArray("abc")
                             << QStringList{"900150983cd24fb0d6963f7d28e17f72",
                                            "a9993e364706816aba3e25717850c26c9cd0d89d",
                                            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                                            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
                                            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
                                            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923",
                                            "352441c2", "44bc2cf5ad770999"};
    }
    void knownVectors()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, digests);
        const QString path = freshDir() + "/f";
        writeFile(path, content);
        QCOMPARE(singleDigests(path), digests);
        QCOMPARE(misc::fileDigests(path, misc::CHECKSUM_LABELS), digests);
        QCOMPARE(misc::hashFile(path), digests[2]); // sha256 by default
    }

    // Sizes around the 1 MiB read size, against independent programs.
    void aroundReadSize_data()
    {
        QTest::addColumn<qint64>("size");
        // The three sizes around 1048576 bytes end a read one byte short, exactly full, and one
        // byte into a second read.
        QTest::newRow("1 MiB - 1") << qint64(1048575);
        QTest::newRow("1 MiB") << qint64(1048576);
        QTest::newRow("1 MiB + 1") << qint64(1048577);
        // This is five full reads and a last one of 12345 bytes, so state has to carry over
        // between several reads.
        QTest::newRow("several MiB") << qint64(5 * 1048576 + 12345);
    }
    void aroundReadSize()
    {
        QFETCH(qint64, size);
        const QString path = freshDir() + "/data.bin";
        writeFile(path, patternBytes(size, quint32(size)));
        const QStringList expected = referenceDigests(path);
        QCOMPARE(singleDigests(path), expected);
        QCOMPARE(misc::fileDigests(path, misc::CHECKSUM_LABELS), expected);
        // Any subset, in any order, gives the same values.
        QCOMPARE(misc::fileDigests(path, {"XXH64", "MD5"}), QStringList({expected[6], expected[0]}));
        // Both subset calls ask for labels in reverse of the label order, so results returned in
        // label order instead of request order would fail.
        QCOMPARE(misc::fileDigests(path, {"CRC32", "SHA-256"}), QStringList({expected[5], expected[2]}));
    }

    void crcKeepsLeadingZeros()
    {
        QByteArray content;
        // Tries "0", "1", "2" and so on until zlib's CRC is below 0x10000000, which means its
        // first hex digit is 0. About one value in sixteen qualifies, so the search is short.
        for (int i = 0;; ++i) {
            content = QByteArray::number(i);
            if (crc32(0, reinterpret_cast<const Bytef *>(content.constData()), uInt(content.size())) < 0x10000000)
                break;
        }
        const QString path = freshDir() + "/f";
        writeFile(path, content);
        const QString crc = misc::fileCRC32(path);
        // A CRC printed without padding would have seven digits or fewer here.
        QCOMPARE(crc.size(), 8);
        QVERIFY(crc.startsWith('0'));
        QCOMPARE(misc::fileDigests(path, {"CRC32", "MD5"}).first(), crc);
    }

    void hashFileErrors()
    {
        const QString dir = freshDir();
        writeFile(dir + "/f", "x");
        // A link that points to itself exists as a directory entry but can't be resolved, so
        // opening it fails differently from a missing file.
        QVERIFY(QFile::link(dir + "/loop", dir + "/loop"));
        const QStringList missing = {dir + "/none", dir, dir + "/loop"};
        for (const QString &path : missing) {
            // "CRC32" is no algorithm of hashFile, as the loop further down shows. Getting "not
            // found" for it proves that the path is checked before the algorithm name.
            for (const QString &algo : {QStringLiteral("md5"), QStringLiteral("CRC32")}) {
                try {
                    misc::hashFile(path, algo);
                    QFAIL("no error");
                } catch (const misc::FileNotFoundError &e) {
                    QCOMPARE(e.message(), path + " not found");
                }
            }
        }
        // The checksum page's engine names the system's reason, before the labels are looked at.
        try {
            misc::fileDigests(dir + "/none", {"nonsense"});
            QFAIL("no error");
        } catch (const misc::FileNotFoundError &e) {
            QCOMPARE(e.message(), "No such file or directory: " + dir + "/none");
        }
        QCOMPARE(errorOf([&] { misc::fileDigests(dir, {"nonsense"}); }), "Is a directory: " + dir);
        QCOMPARE(errorOf([&] { misc::fileDigests(dir + "/loop", {"MD5"}); }),
                 "Too many levels of symbolic links: " + dir + "/loop");
        // Names have to match exactly: a label, a hyphenated spelling and an empty name are all
        // refused. The empty name does not fall back to the sha256 default.
        for (const QString &algo : {QStringLiteral("CRC32"), QStringLiteral("sha-256"), QString()}) {
            try {
                misc::hashFile(dir + "/f", algo);
                QFAIL("no error");
            } catch (const misc::ValueError &e) {
                QCOMPARE(e.message(), "Unsupported hash algorithm: " + algo);
            }
        }
        try {
            // One unknown label fails the whole call, even after a valid one. "sha256" is the
            // hashFile spelling; the label is "SHA-256".
            misc::fileDigests(dir + "/f", {"MD5", "sha256"});
            QFAIL("no error");
        } catch (const misc::ValueError &e) {
            QCOMPARE(e.message(), QStringLiteral("Unsupported hash algorithm: sha256"));
        }
        // sha384 has no checksum label but hashFile still accepts it; 384 bits make 96 hex digits.
        QCOMPARE(misc::hashFile(dir + "/f", "sha384").size(), 96);
        QCOMPARE(misc::fileDigests(dir + "/f", {}), QStringList());

        bool notFound = false;
        try {
            misc::fileCRC32(dir + "/none");
        } catch (const misc::FileNotFoundError &) {
            notFound = true;
        }
        QVERIFY(notFound);
    }

    void xxh64FailureIsLogged()
    {
        const QString dir = freshDir();
        // The capture has to exist before the calls, because fileXXH64 reports failure by an empty
        // string and a log line instead of an exception.
        LogCapture capture;
        QCOMPARE(misc::fileXXH64(dir + "/none"), QString());
        QCOMPARE(misc::fileXXH64(dir), QString());
        QCOMPARE(LogCapture::lines.size(), 2);
        for (const QString &line : std::as_const(LogCapture::lines))
            QVERIFY2(line.startsWith("ERROR - ERR - calculate file hash: "), qPrintable(line));
    }

    void reportText()
    {
        QCOMPARE(misc::checksumReportText("/in/movie.tar.gz", {"MD5", "CRC32"}, {"abc", "00000000"}),
                 QStringLiteral("/in/movie.tar.gz\n\nMD5: abc\nCRC32: 00000000\n"));
    }

    void reportNames_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("reports"); // three runs
        // The last suffix alone is replaced by .txt, and a number goes between stem and suffix
        // once the plain name is taken.
        QTest::newRow("two suffixes") << "movie.tar.gz"
                                      << QStringList{"movie.tar.txt", "movie.tar - 1.txt", "movie.tar - 2.txt"};
        QTest::newRow("no suffix") << "README" << QStringList{"README.txt", "README - 1.txt", "README - 2.txt"};
        // A leading dot belongs to the stem, so the report is .profile.txt and not .txt.
        QTest::newRow("leading dot") << ".profile"
                                     << QStringList{".profile.txt", ".profile - 1.txt", ".profile - 2.txt"};
    }
    void reportNames()
    {
        QFETCH(QString, input);
        QFETCH(QStringList, reports);
        const QString dir = freshDir();
        for (const QString &name : reports) {
            // The text contains the expected report name, so a later run that overwrote an earlier
            // report would leave the wrong content behind.
            const QString text = "/src/" + input + "\n\nMD5: " + name + "\n";
            QCOMPARE(misc::writeChecksumReport(dir, "/src/" + input, text), dir + "/" + name);
            QCOMPARE(readFile(dir + "/" + name), text.toUtf8());
        }
        QStringList sorted = reports;
        // A space sorts before a dot, so "movie.tar - 1.txt" comes ahead of "movie.tar.txt" in the
        // listing, unlike in the order of creation.
        sorted.sort();
        QCOMPARE(entries(dir), sorted);
    }

    void reportsOfSameStemAtOnce()
    {
        const QString dir = freshDir();
        // With a.txt already taken, the six workers have to share out the numbers 1 to 6 among
        // themselves.
        writeFile(dir + "/a.txt", "left by an earlier run");
        constexpr int workers = 6;
        QString paths[workers];
        std::vector<std::thread> threads;
        // The index is captured by value because the loop changes it while threads run. Each
        // thread writes its own element of paths, so no lock is needed.
        for (int i = 0; i < workers; ++i)
            threads.emplace_back([&, i] {
                const QString input = QStringLiteral("/src%1/a.%2").arg(i).arg(i % 2 ? "bin" : "iso");
                // An exception that leaves a thread function ends the whole program. Swallowed
                // here, it leaves the path empty and the checks below fail instead.
                try {
                    paths[i] = misc::writeChecksumReport(dir, input, input + "\n");
                } catch (...) {
                }
            });
        for (auto &t : threads)
            t.join();
        // Which worker gets which number is up to timing, so the set of names is checked here and
        // the contents through the returned paths.
        QCOMPARE(entries(dir), QStringList({"a - 1.txt", "a - 2.txt", "a - 3.txt", "a - 4.txt", "a - 5.txt",
                                            "a - 6.txt", "a.txt"}));
        QCOMPARE(readFile(dir + "/a.txt"), QByteArray("left by an earlier run"));
        for (int i = 0; i < workers; ++i)
            QCOMPARE(readFile(paths[i]), QStringLiteral("/src%1/a.%2\n").arg(i).arg(i % 2 ? "bin" : "iso").toUtf8());
    }

    void reportIntoMissingFolderFails()
    {
        const QString dir = freshDir();
        bool failed = false;
        try {
            misc::writeChecksumReport(dir + "/gone", "/x/a.bin", "text");
        } catch (const misc::OSError &) {
            failed = true;
        }
        QVERIFY(failed);
        // The empty listing shows that the missing folder was not created either.
        QCOMPARE(entries(dir), QStringList());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc file is included
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMiscDigest)
#include "test_misc_digest.moc"
