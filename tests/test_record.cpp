/*
 * Checks Record, its ordered maps and RecordList through Qt Test, which runs each private slot as
 * a test case of its own. The cases build their own objects, change them and compare what can be
 * read back, so they share no state and may run in any order. One case has a worker thread write
 * to a record while the main thread reads it.
 */
#include <QtTest>
#include <thread>

#include "core/record.h"

class TestRecord : public QObject
{
    Q_OBJECT
private slots:
    void orderedMapKeepsInsertionOrder()
    {
        MetaMap m;
        m.insert("zeta", 1);
        m.insert("alpha", 2);
        m.insert("mid", 3);
        m.insert("alpha", 20); // replaced in place
        QCOMPARE(m.keys(), QStringList({"zeta", "alpha", "mid"}));
        QCOMPARE(m.value("alpha").toInt(), 20);
        QVERIFY(m.remove("zeta"));
        QVERIFY(!m.remove("zeta"));
        MetaMap more;
        more.insert("new", 4);
        more.insert("mid", 30);
        // "mid" exists already, so it keeps its place and takes 30, while the unknown "new" goes
        // to the end.
        m.merge(more);
        QCOMPARE(m.keys(), QStringList({"alpha", "mid", "new"}));
        QCOMPARE(m.value("mid").toInt(), 30);
    }

    void copyIsIndependentOfTemplate()
    {
        Record tmpl;
        tmpl.hasThumbnail = true;
        tmpl.setMeta("resolution", QSize(0, 0));
        RecordPtr rec = tmpl.clone();
        rec->display << "a.jpg";
        rec->setMeta("resolution", QSize(10, 20));
        rec->status = ToolViewStatus::running;
        // Writes to the clone must not show in the template, neither in the plain list nor in the
        // metadata.
        QVERIFY(tmpl.display.isEmpty());
        QCOMPARE(tmpl.meta("resolution").toSize(), QSize(0, 0));
        QCOMPARE(tmpl.status.load(), ToolViewStatus::normal);
        QVERIFY(rec->hasThumbnail);
        QCOMPARE(rec->meta("resolution").toSize(), QSize(10, 20));
    }

    void editValueKeepsFlags()
    {
        Record r;
        EditMeta tags;
        tags.insert("Title", {QString("Old"), true, true});
        tags.insert("Hidden", {QString("x"), false, false});
        r.setEditMeta(tags);
        QVERIFY(r.updateEditValue("Title", QString("New")));
        // An update of an absent key returns false and must not add it, which the key list below
        // confirms.
        QVERIFY(!r.updateEditValue("cover", QString("/p.jpg")));
        const EditMeta got = r.editMeta();
        QCOMPARE(got.keys(), QStringList({"Title", "Hidden"}));
        QCOMPARE(got.value("Title"), (MetaValue{QString("New"), true, true}));
    }

    void workersAndPainterShareARecord()
    {
        auto rec = std::make_shared<Record>();
        rec->hasProgress = true;
        // Capturing the shared pointer by value keeps the record alive for as long as the thread
        // runs.
        std::thread worker([rec] {
            for (int i = 0; i <= 100; ++i) {
                rec->progress = i;
                rec->setOutPath(QString("/out/%1").arg(i));
                rec->setMeta("step", i);
            }
            rec->status = ToolViewStatus::success;
        });
        for (int i = 0; i < 100; ++i) {
            const RecordSnapshot s = rec->snapshot();
            QVERIFY(s.progress >= 0 && s.progress <= 100);
            QVERIFY(rec->outPath().isEmpty() || rec->outPath().startsWith("/out/"));
        }
        // After the join the last loop values are certain, hence "/out/100" below.
        worker.join();
        QCOMPARE(rec->snapshot().status, ToolViewStatus::success);
        QCOMPARE(rec->outPath(), QString("/out/100"));
    }

    void listRecordIsBoundsChecked()
    {
        RecordList list;
        list.append(std::make_shared<Record>());
        QVERIFY(list.record(0));
        QVERIFY(!list.record(1));
        QVERIFY(!list.record(-1));
    }
};

QTEST_GUILESS_MAIN(TestRecord)
#include "test_record.moc"
