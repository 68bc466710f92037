// The split and merge engines, and how every file engine ends when its task is cancelled; a
// split killed midway leaves no short part, and the next start removes its parts only.
#include "childrun.h"
#include "file_fixtures.h"
#include "core/leftovers.h"
#include "core/output.h"
#include "platform/filehandle.h"
#include "tools/files/digests.h"
#include "tools/files/enca.h"
#include "tools/files/splitmerge.h"

#include <QtTest>

#include <thread>

#include <sys/stat.h>

using namespace fixtures;

namespace {

// --split <in> <outputDir> <partSize> <read|named> <n>: splits in into a new folder in
// outputDir and stops (to be killed) once n bytes were read, or once the n-th part got its name.
int splitChild(const QStringList &args)
{
    const qint64 n = args[6].toLongLong();
    qint64 named = 0;
    if (args[5] == "read") {
        misc::setReadHook([n](const QString &, qint64 done) {
            if (done >= n)
                childrun::stopAt("read");
        });
    } else {
        platform::setFileEventHook([n, &named](platform::FileEvent event, const platform::FileHandle &) {
            if (event == platform::FileEvent::Named && ++named == n)
                childrun::stopAt("named");
        });
    }
    misc::splitFileToNewFolder(args[2], args[3], args[4].toLongLong());
    return 2;
}

struct stat statOf(const platform::FileHandle &file)
{
    struct stat st{};
    ::fstat(file.fd(), &st);
    return st;
}

// The data of each part of a folder, in name order.
QList<QByteArray> partsIn(const QString &folder)
{
    QList<QByteArray> parts;
    for (const QString &name : entries(folder))
        parts << readFile(folder + "/" + name);
    return parts;
}

} // namespace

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

    // Names at the 255-byte limit: the stem gives way, the extension and the number stay, and
    // the merge takes the whole name back from the split's folder when the part's was cut.
    void longPartNames_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QString>("part");    // part 1 of 10
        QTest::addColumn<QString>("folder");  // where the part lies
        QTest::addColumn<QString>("merged");
        const QString a250(250, u'a'), a251(251, u'a');
        QTest::newRow("fits") << "v.mp4" << "v.mp4.part01" << "v.mp4" << "v.mp4";
        QTest::newRow("stem cut, in the split's folder")
            << a251 + ".bin" << a251.left(244) + ".bin.part01" << a251 + ".bin" << a251 + ".bin";
        QTest::newRow("stem cut, moved") << a251 + ".bin" << a251.left(244) + ".bin.part01" << "moved"
                                         << a251.left(244) + ".bin";
        QTest::newRow("stem cut, a second split's folder") << a251 + ".bin" << a251.left(244) + ".bin.part01"
                                                           << a251 + " - 2" << a251.left(244) + ".bin";
        QTest::newRow("no extension") << a250 + "bcde" << a250.left(248) + ".part01" << a250 + "bcde"
                                      << a250 + "bcde";
        QTest::newRow("wide stem") << QString(83, QChar(0x540D)) + ".bin" << QString(81, QChar(0x540D)) + ".bin.part01"
                                   << QString(83, QChar(0x540D)) + ".bin" << QString(83, QChar(0x540D)) + ".bin";
        // An extension that leaves no room for the stem is cut like the rest of the name.
        QTest::newRow("huge extension") << "a." + a251 + "b" << "a." + a251.left(246) + ".part01" << "moved"
                                        << "a." + a251.left(246);
    }
    void longPartNames()
    {
        QFETCH(QString, fileName);
        QFETCH(QString, part);
        QFETCH(QString, folder);
        QFETCH(QString, merged);
        QCOMPARE(misc::partName(fileName, 1, 10), part);
        QVERIFY(part.toUtf8().size() <= 255);
        QCOMPARE(misc::mergedName("/tmp/" + folder + "/" + part), merged);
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

    // A split killed at several points: every part that has its name is whole (its slice of
    // the input), and the next start removes the killed run's parts and folder.
    void killedSplitLeavesNoShortPart_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<qint64>("at");
        QTest::addColumn<int>("named"); // parts with their names at the kill
        // 29 MiB in parts of 10 MiB, copied in pieces of at most 8 MiB.
        QTest::newRow("in the first part") << "read" << qint64(8 << 20) << 0;
        QTest::newRow("in the third part") << "read" << qint64(28 << 20) << 1;
        QTest::newRow("second part named") << "named" << qint64(2) << 2;
        QTest::newRow("last part named") << "named" << qint64(3) << 3;
    }
    void killedSplitLeavesNoShortPart()
    {
        QFETCH(QString, how);
        QFETCH(qint64, at);
        QFETCH(int, named);
        const QString dir = freshDir();
        const qint64 partSize = 10 << 20;
        static const QByteArray data = patternBytes(29 << 20, 3);
        writeFile(dir + "/video.mp4", data);
        childrun::Stopped run({"--split", dir + "/video.mp4", dir + "/out", QString::number(partSize), how,
                               QString::number(at)});
        QCOMPARE(run.point(), how);
        run.kill();
        const QString folder = dir + "/out/video.mp4";
        const QList<QByteArray> parts = partsIn(folder);
        QCOMPARE(parts.size(), named);
        for (int i = 0; i < named; ++i)
            QVERIFY2(parts[i] == data.mid(i * partSize, partSize), qPrintable(QString::number(i)));
        QVERIFY(sweepLeftovers() >= 1);
        QCOMPARE(entries(dir + "/out"), QStringList());
    }

    // A split killed after two parts, its folder removed by hand, the same file split again by
    // an instance that was running all along: the next start's sweep leaves the new set whole,
    // though its first parts have the names (and, the inodes being freed, often the inode
    // numbers) of the killed run's.
    void sweepLeavesAnotherRunsParts()
    {
        const QString dir = freshDir();
        const qint64 partSize = 64 << 10;
        const QByteArray data = patternBytes(11 * partSize - 1000, 4);
        writeFile(dir + "/data.bin", data);
        childrun::Stopped run({"--split", dir + "/data.bin", dir + "/out", QString::number(partSize), "named", "2"});
        QCOMPARE(run.point(), QString("named"));
        run.kill();
        const QString folder = dir + "/out/data.bin";
        QCOMPARE(entries(folder), (QStringList{"data.bin.part01", "data.bin.part02"}));
        QVERIFY(QDir(folder).removeRecursively());

        QCOMPARE(misc::splitFileToNewFolder(dir + "/data.bin", dir + "/out", partSize), folder);
        QCOMPARE(entries(folder).size(), 11);
        QVERIFY(sweepLeftovers() >= 1);
        const QStringList names = entries(folder);
        QCOMPARE(names.size(), 11);
        QStringList parts;
        for (const QString &name : names)
            parts << folder + "/" + name;
        QVERIFY(misc::mergeFile(parts, dir + "/joined"));
        QVERIFY(readFile(dir + "/joined") == data);
    }

    // No part and no merged file gets its name before its data was synced, and the split is
    // over (final report, return) only once every part has its name.
    void resultsAreSyncedBeforeTheyAreNamed()
    {
        const QString dir = freshDir();
        const qint64 partSize = 3 << 20;
        const QByteArray data = patternBytes((10 << 20) + 5, 6);
        writeFile(dir + "/in.bin", data);
        struct Event
        {
            QString what;
            ino_t inode;
            qint64 size;
        };
        QList<Event> events;
        platform::setFileEventHook([&](platform::FileEvent event, const platform::FileHandle &file) {
            const struct stat st = statOf(file);
            events.append({event == platform::FileEvent::Synced ? "synced" : "named", st.st_ino, qint64(st.st_size)});
        });
        misc::splitFile(dir + "/in.bin", dir + "/parts", partSize, [&](int value) {
            if (value == 100)
                events.append({"done", 0, 0});
        });
        events.append({"returned", 0, 0});
        const QStringList names = entries(dir + "/parts");
        QStringList parts;
        for (const QString &name : names)
            parts << dir + "/parts/" + name;
        misc::mergeFile(parts, dir + "/joined");
        platform::setFileEventHook({});

        QCOMPARE(names.size(), 4);
        QVERIFY(readFile(dir + "/joined") == data);
        // Each part, then the merged file: synced at its full size, then named.
        QStringList results = parts;
        results << dir + "/joined";
        QSet<ino_t> synced;
        qsizetype namedAt = 0;
        for (qsizetype i = 0; i < events.size(); ++i) {
            const Event &e = events[i];
            if (e.what == "synced")
                synced.insert(e.inode);
            if (e.what == "named") {
                QVERIFY2(synced.contains(e.inode), qPrintable(results.value(namedAt)));
                ++namedAt;
            }
            if (e.what == "done")
                QCOMPARE(namedAt, qsizetype(names.size()));
        }
        QCOMPARE(namedAt, results.size());
        for (const QString &path : std::as_const(results)) {
            struct stat st{};
            QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
            const auto it = std::find_if(events.cbegin(), events.cend(), [&](const Event &e) {
                return e.what == "synced" && e.inode == st.st_ino;
            });
            QVERIFY(it != events.cend());
            QCOMPARE(it->size, qint64(st.st_size));
        }
        QCOMPARE(events.last().what, QString("named"));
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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 7 && args[1] == "--split")
        return splitChild(args);
    TestMiscSplit test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_misc_split.moc"
