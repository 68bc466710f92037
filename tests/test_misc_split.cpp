// The split and merge engines, and how every file engine ends when its task is cancelled.
#include "file_fixtures.h"
#include "core/output.h"
#include "tools/files/digests.h"
#include "tools/files/enca.h"
#include "tools/files/splitmerge.h"

#include <QtTest>

#include <thread>

#include <sys/stat.h>

using namespace fixtures;

class TestMiscSplit : public QObject
{
    Q_OBJECT

private:
    Folders m_folders;
    QString freshDir() { return m_folders.fresh(); }

    template <typename Fn>
    static QString errorOf(Fn fn)
    {
        return messageOf<misc::Error>(fn);
    }

private slots:
    void partNames_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QStringList>("names"); // first and last
        QTest::newRow("none") << qint64(0) << QStringList{"v.mp4.part1", "v.mp4.part1"};
        QTest::newRow("9") << qint64(9) << QStringList{"v.mp4.part1", "v.mp4.part9"};
        QTest::newRow("10") << qint64(10) << QStringList{"v.mp4.part01", "v.mp4.part10"};
        QTest::newRow("100") << qint64(100) << QStringList{"v.mp4.part001", "v.mp4.part100"};
        QTest::newRow("120") << qint64(120) << QStringList{"v.mp4.part001", "v.mp4.part120"};
    }
    void partNames()
    {
        QFETCH(qint64, count);
        QFETCH(QStringList, names);
        QCOMPARE(misc::partName("v.mp4", 1, count), names[0]);
        QCOMPARE(misc::partName("v.mp4", std::max<qint64>(count, 1), count), names[1]);
    }

    void splitSizes_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("partSize");
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::newRow("example") << qint64(25000000) << qint64(10485760)
                                 << QStringList{"video.mp4.part1", "video.mp4.part2", "video.mp4.part3"}
                                 << QList<qint64>{10485760, 10485760, 4028480};
        QTest::newRow("exact multiple") << qint64(12) << qint64(4)
                                        << QStringList{"video.mp4.part1", "video.mp4.part2", "video.mp4.part3"}
                                        << QList<qint64>{4, 4, 4};
        QTest::newRow("one part") << qint64(5) << qint64(5) << QStringList{"video.mp4.part1"} << QList<qint64>{5};
        QTest::newRow("part larger than file") << qint64(5) << qint64(1000) << QStringList{"video.mp4.part1"}
                                               << QList<qint64>{5};
        QTest::newRow("10 bytes into 5") << qint64(10) << qint64(2)
                                         << QStringList{"video.mp4.part1", "video.mp4.part2", "video.mp4.part3",
                                                        "video.mp4.part4", "video.mp4.part5"}
                                         << QList<qint64>{2, 2, 2, 2, 2};
        QStringList ten;
        QList<qint64> tenSizes;
        for (int i = 1; i <= 10; ++i) {
            ten << QStringLiteral("video.mp4.part%1").arg(i, 2, 10, QChar('0'));
            tenSizes << (i < 10 ? 70000 : 1);
        }
        QTest::newRow("ten parts across buffers") << qint64(630001) << qint64(70000) << ten << tenSizes;
        QTest::newRow("empty") << qint64(0) << qint64(10) << QStringList() << QList<qint64>();
    }
    void splitSizes()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, partSize);
        QFETCH(QStringList, parts);
        QFETCH(QList<qint64>, sizes);
        const QString dir = freshDir();
        const QByteArray data = patternBytes(size, 5);
        writeFile(dir + "/video.mp4", data);
        QList<int> reports;
        QVERIFY(misc::splitFile(dir + "/video.mp4", dir + "/out/video.mp4", partSize,
                                [&](int v) { reports.append(v); }));
        QCOMPARE(entries(dir + "/out/video.mp4"), parts);
        QByteArray joined;
        for (int i = 0; i < parts.size(); ++i) {
            QCOMPARE(QFileInfo(dir + "/out/video.mp4/" + parts[i]).size(), sizes[i]);
            joined += readFile(dir + "/out/video.mp4/" + parts[i]);
        }
        QVERIFY(joined == data);
        QVERIFY(!reports.isEmpty());
        QCOMPARE(reports.last(), 100);
        // How many reports come depends on time (at most one per 0.3 s); each lies in 0..100 and
        // none goes back.
        for (qsizetype i = 0; i < reports.size(); ++i)
            QVERIFY(reports[i] >= 0 && reports[i] <= 100 && (i == 0 || reports[i] >= reports[i - 1]));
    }

    void splitRefusesBeforeAnyFolder_data()
    {
        QTest::addColumn<qint64>("partSize");
        QTest::addColumn<bool>("inputExists");
        QTest::newRow("part size 0") << qint64(0) << true;
        QTest::newRow("negative part size") << qint64(-5) << true;
        QTest::newRow("missing input") << qint64(10) << false;
    }
    void splitRefusesBeforeAnyFolder()
    {
        QFETCH(qint64, partSize);
        QFETCH(bool, inputExists);
        const QString dir = freshDir();
        if (inputExists)
            writeFile(dir + "/in", "0123456789");
        QVERIFY(!errorOf([&] { misc::splitFile(dir + "/in", dir + "/out", partSize); }).isEmpty());
        QVERIFY(!errorOf([&] { misc::splitFileToNewFolder(dir + "/in", dir + "/outputs", partSize); }).isEmpty());
        QCOMPARE(entries(dir), inputExists ? QStringList{"in"} : QStringList());
    }

    void failedSplitRemovesWhatItMade()
    {
        const QString dir = freshDir();
        // An input that cannot be read: the folders made for it go again.
        QDir().mkdir(dir + "/folder");
        QVERIFY(!errorOf([&] { misc::splitFile(dir + "/folder", dir + "/a/b/c", 10); }).isEmpty());
        QVERIFY(!errorOf([&] { misc::splitFileToNewFolder(dir + "/folder", dir + "/x/y", 10); }).isEmpty());
        QCOMPARE(entries(dir), QStringList{"folder"});

        // A part name already taken in an existing folder: the parts written are removed, the
        // folder and what was there stay.
        writeFile(dir + "/in", patternBytes(100));
        QDir().mkpath(dir + "/out/in.part3");
        QVERIFY(!errorOf([&] { misc::splitFile(dir + "/in", dir + "/out", 30); }).isEmpty());
        QCOMPARE(entries(dir + "/out"), QStringList{"in.part3"});
    }

    void splitOfChangingInputFails()
    {
        // The input shrinks to a part boundary while the first part is written: the parts would
        // not join into the file, so the split fails and leaves nothing.
        const QString dir = freshDir();
        writeFile(dir + "/in", patternBytes(100));
        misc::setReadHook([&](const QString &, qint64 done) {
            if (done == 40)
                QFile::resize(dir + "/in", 40);
        });
        const QString error = errorOf([&] { misc::splitFile(dir + "/in", dir + "/out", 40); });
        misc::setReadHook({});
        QCOMPARE(error, "The file changed while it was being split: " + dir + "/in");
        QCOMPARE(entries(dir), QStringList{"in"});
    }

    // A cancelled task: each file engine stops at its first chunk with Cancelled, and nothing
    // it made is left (no temporary result, no part, no folder).
    void cancelledEnginesLeaveNothing_data()
    {
        QTest::addColumn<QString>("engine");
        for (const char *engine : {"encrypt", "decrypt", "split", "split to new folder", "merge", "digests"})
            QTest::newRow(engine) << engine;
    }
    void cancelledEnginesLeaveNothing()
    {
        QFETCH(QString, engine);
        const QString dir = freshDir();
        const QString in = dir + "/in.bin";
        writeFile(in, patternBytes(300000));
        const QString enca = dir + "/in.bin.enca";
        QVERIFY(misc::encryptFile(in, enca, "pw"));
        const QStringList before = entries(dir);
        TaskControl control;
        control.cancel();
        QString error;
        try {
            if (engine == "encrypt")
                misc::encryptFile(in, dir + "/out.enca", "pw", {}, control);
            else if (engine == "decrypt")
                misc::decryptFile(enca, dir + "/out.bin", "pw", {}, control);
            else if (engine == "split")
                misc::splitFile(in, dir + "/parts/sub", 1000, {}, control);
            else if (engine == "split to new folder")
                misc::splitFileToNewFolder(in, dir + "/parts", 1000, {}, control);
            else if (engine == "merge")
                misc::mergeFile({in, enca}, dir + "/joined", {}, control);
            else
                misc::fileDigests(in, misc::CHECKSUM_LABELS, control);
        } catch (const misc::Cancelled &e) {
            error = e.message();
        }
        QCOMPARE(error, "Cancelled: " + (engine == "decrypt" ? enca : in));
        QCOMPARE(entries(dir), before);
    }

    // Quitting while the parts are written removes them and the folder made for them; a
    // finished split stays.
    void quitDuringSplitRemovesParts()
    {
        const QString dir = freshDir();
        writeFile(dir + "/video.mp4", patternBytes(1000));
        QStringList seen;
        // A timed report can reach 100 before the last part is in place; quit at the final one.
        const QString cut = misc::splitFileToNewFolder(dir + "/video.mp4", dir + "/out", 400, [&](int value) {
            if (value == 100 && seen.isEmpty() && entries(dir + "/out/video.mp4").size() == 3) {
                seen = entries(dir + "/out/video.mp4");
                removeTempFiles();
            }
        });
        QCOMPARE(seen.size(), 3);
        QVERIFY(!QFileInfo::exists(cut));
        // A split the worker starts after that is refused and leaves nothing.
        QVERIFY(!errorOf([&] { misc::splitFileToNewFolder(dir + "/video.mp4", dir + "/out", 400); }).isEmpty());
        QCOMPARE(entries(dir + "/out"), QStringList());
        reopenTempFiles();
        const QString kept = misc::splitFileToNewFolder(dir + "/video.mp4", dir + "/out", 400);
        removeTempFiles();
        reopenTempFiles();
        QCOMPARE(entries(kept).size(), 3);
    }

    void newFolderNames()
    {
        const QString dir = freshDir();
        writeFile(dir + "/video.mp4", patternBytes(1000));
        QCOMPARE(misc::splitFileToNewFolder(dir + "/video.mp4", dir + "/out", 400), dir + "/out/video.mp4");
        QCOMPARE(misc::splitFileToNewFolder(dir + "/video.mp4", dir + "/out", 400), dir + "/out/video.mp4 - 1");
        writeFile(dir + "/out/video.mp4 - 2", "a plain file takes the name too");
        QCOMPARE(misc::splitFileToNewFolder(dir + "/video.mp4", dir + "/out", 400), dir + "/out/video.mp4 - 3");
        QCOMPARE(entries(dir + "/out/video.mp4 - 3"),
                 QStringList({"video.mp4.part1", "video.mp4.part2", "video.mp4.part3"}));
        // An empty input gives an empty folder.
        writeFile(dir + "/empty", "");
        QCOMPARE(entries(misc::splitFileToNewFolder(dir + "/empty", dir + "/out", 400)), QStringList());
    }

    void sameNamesAtOnceGetTheirOwnFolders()
    {
        const QString dir = freshDir();
        QList<QByteArray> inputs;
        for (int i = 0; i < 4; ++i) {
            QDir().mkdir(dir + QStringLiteral("/src%1").arg(i));
            inputs << patternBytes(300001 + i, quint32(i));
            writeFile(dir + QStringLiteral("/src%1/data.bin").arg(i), inputs.last());
        }
        QString folders[4];
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                try {
                    folders[i] = misc::splitFileToNewFolder(dir + QStringLiteral("/src%1/data.bin").arg(i),
                                                            dir + "/out", 100000);
                } catch (...) {
                }
            });
        for (auto &t : threads)
            t.join();
        QCOMPARE(entries(dir + "/out"), QStringList({"data.bin", "data.bin - 1", "data.bin - 2", "data.bin - 3"}));
        for (int i = 0; i < 4; ++i) {
            QStringList parts;
            for (const QString &name : entries(folders[i]))
                parts << folders[i] + "/" + name;
            QCOMPARE(parts.size(), 4);
            misc::mergeFile(parts, dir + QStringLiteral("/joined%1").arg(i));
            QVERIFY(readFile(dir + QStringLiteral("/joined%1").arg(i)) == inputs[i]);
        }
    }

    void splitAndMergeRoundTrip()
    {
        const QString dir = freshDir();
        const QByteArray data = patternBytes(25 << 20, 9);
        writeFile(dir + "/video.mp4", data);
        const QString folder = misc::splitFileToNewFolder(dir + "/video.mp4", dir + "/out", 10 << 20);
        QStringList parts;
        for (const QString &name : entries(folder))
            parts << folder + "/" + name;
        QCOMPARE(parts, QStringList({folder + "/video.mp4.part1", folder + "/video.mp4.part2",
                                     folder + "/video.mp4.part3"}));
        QList<int> reports;
        QVERIFY(misc::mergeFile(parts, dir + "/joined.mp4", [&](int v) { reports.append(v); }));
        QVERIFY(readFile(dir + "/joined.mp4") == data);
        QCOMPARE(reports.last(), 100);
        for (int v : reports)
            QVERIFY(v >= 0 && v <= 100);
    }

    void mergeEdges()
    {
        const QString dir = freshDir();
        QList<int> reports;
        QVERIFY(misc::mergeFile({}, dir + "/none", [&](int v) { reports.append(v); }));
        QCOMPARE(QFileInfo(dir + "/none").size(), 0);
        QCOMPARE(reports, QList<int>{100});
        writeFile(dir + "/e1", "");
        writeFile(dir + "/e2", "");
        reports.clear();
        QVERIFY(misc::mergeFile({dir + "/e1", dir + "/e2"}, dir + "/empty", [&](int v) { reports.append(v); }));
        QCOMPARE(readFile(dir + "/empty"), QByteArray());
        QCOMPARE(reports, QList<int>{100});
        writeFile(dir + "/a", "abc");
        writeFile(dir + "/b", "de");
        QVERIFY(misc::mergeFile({dir + "/b", dir + "/e1", dir + "/a"}, dir + "/ordered"));
        QCOMPARE(readFile(dir + "/ordered"), QByteArray("deabc"));
    }

    void mergeProgressOfSeveralPieces()
    {
        // Inputs copied in several pieces each: reports stay in order and end with 100.
        const QString dir = freshDir();
        const QByteArray a = patternBytes(20 << 20, 1), b = patternBytes(9 << 20, 2);
        writeFile(dir + "/a", a);
        writeFile(dir + "/b", b);
        QList<int> reports;
        QVERIFY(misc::mergeFile({dir + "/a", dir + "/b"}, dir + "/joined", [&](int v) { reports.append(v); }));
        QVERIFY(readFile(dir + "/joined") == a + b);
        QVERIFY(!reports.isEmpty());
        QCOMPARE(reports.last(), 100);
        QVERIFY(std::is_sorted(reports.begin(), reports.end()));
        QVERIFY(reports.first() >= 0);
    }

    void failedMergeLeavesNothing_data()
    {
        QTest::addColumn<QString>("bad"); // a listed entry that cannot be joined
        QTest::newRow("missing file") << "missing";
        QTest::newRow("folder") << "folder";
    }
    void failedMergeLeavesNothing()
    {
        QFETCH(QString, bad);
        const QString dir = freshDir(), out = freshDir();
        writeFile(dir + "/a", patternBytes(200000));
        QDir().mkdir(dir + "/folder");
        QVERIFY(!errorOf([&] { misc::mergeFile({dir + "/a", dir + "/" + bad}, out + "/joined"); }).isEmpty());
        QCOMPARE(entries(out), QStringList());
    }

    void mergeNeverReplaces()
    {
        const QString dir = freshDir();
        writeFile(dir + "/a", "new");
        writeFile(dir + "/joined", "old");
        QVERIFY(!errorOf([&] { misc::mergeFile({dir + "/a"}, dir + "/joined"); }).isEmpty());
        QCOMPARE(readFile(dir + "/joined"), QByteArray("old"));
        QCOMPARE(entries(dir), QStringList({"a", "joined"}));
    }
};

QTEST_GUILESS_MAIN(TestMiscSplit)
#include "test_misc_split.moc"
