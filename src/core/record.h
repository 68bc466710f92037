#pragma once
// File records: one per input file of a tool page, shared between the page's list,
// its view model and delegate, and a running task (std::shared_ptr).
//
// Thread rules:
// - The plain public fields (inPath, size, hash, display, hasProgress, coverSize,
//   hasThumbnail, thumbnail) are filled by the add thread before the record is handed
//   to the main thread, and are not changed afterwards. Read them from any thread.
// - status and progress are atomics: workers write them, painting reads them.
// - outPath, cover, the tool metadata and editMeta are guarded by the record's lock;
//   their accessors return copies.
// - A RecordList is changed on the main thread only (through the view models).

#include <QList>
#include <QMetaType>
#include <QMutex>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <memory>
#include <utility>

// Task state of a file record.
enum class ToolViewStatus { normal = 1, running = 2, success = 3, failure = 4 };

// Small map that keeps insertion order. Setting an existing key replaces its value in place.
template <typename V>
class OrderedMap
{
public:
    using Entry = std::pair<QString, V>;

    bool contains(const QString &key) const { return find(key) >= 0; }
    qsizetype size() const { return entries.size(); }
    bool isEmpty() const { return entries.isEmpty(); }
    void clear() { entries.clear(); }

    void insert(const QString &key, const V &value)
    {
        const qsizetype i = find(key);
        if (i >= 0)
            entries[i].second = value;
        else
            entries.append({key, value});
    }
    V value(const QString &key, const V &fallback = V()) const
    {
        const qsizetype i = find(key);
        return i >= 0 ? entries[i].second : fallback;
    }
    // Pointer to the stored value, or nullptr; valid until the map changes.
    V *ptr(const QString &key)
    {
        const qsizetype i = find(key);
        return i >= 0 ? &entries[i].second : nullptr;
    }
    const V *ptr(const QString &key) const
    {
        const qsizetype i = find(key);
        return i >= 0 ? &entries[i].second : nullptr;
    }
    bool remove(const QString &key)
    {
        const qsizetype i = find(key);
        if (i < 0)
            return false;
        entries.removeAt(i);
        return true;
    }
    QStringList keys() const
    {
        QStringList out;
        for (const auto &e : entries)
            out << e.first;
        return out;
    }
    // Writes every entry of other into this map (replacing values of the same key).
    void merge(const OrderedMap &other)
    {
        for (const auto &e : other.entries)
            insert(e.first, e.second);
    }

    auto begin() const { return entries.cbegin(); }
    auto end() const { return entries.cend(); }

    bool operator==(const OrderedMap &o) const { return entries == o.entries; }

private:
    qsizetype find(const QString &key) const
    {
        for (qsizetype i = 0; i < entries.size(); ++i)
            if (entries[i].first == key)
                return i;
        return -1;
    }
    QList<Entry> entries;
};

// One metadata tag of a record's editMeta. Entries are replaced, never changed in place.
// value is text for every entry that can be shown; readers may store other kinds.
struct MetaValue
{
    QVariant value;
    bool writable = false;
    bool visible = false;

    bool operator==(const MetaValue &o) const
    {
        return value == o.value && writable == o.writable && visible == o.visible;
    }
};

using MetaMap = OrderedMap<QVariant>;
using EditMeta = OrderedMap<MetaValue>;

// What the views paint, read once per paint.
struct RecordSnapshot
{
    ToolViewStatus status = ToolViewStatus::normal;
    bool hasProgress = false;
    int progress = 0;
    QStringList display;
    QSize coverSize{0, 0};
    bool hasThumbnail = false;
    QString thumbnail;
};

class Record
{
public:
    Record() = default;
    // Deep copy (used to make a record from a tool's template).
    Record(const Record &other);
    Record &operator=(const Record &) = delete;

    std::shared_ptr<Record> clone() const { return std::make_shared<Record>(*this); }

    // Fixed once the record is handed to the main thread.
    QString inPath;
    qint64 size = 0;
    QString hash;          // XXH32 of the content, lower-case hex; empty when unreadable
    QStringList display;   // list pages: the row texts; icon pages: one entry, the tile name
    bool hasProgress = false;
    QSize coverSize{0, 0}; // size at which the thumbnail is drawn
    bool hasThumbnail = false;
    QString thumbnail;     // picture drawn as the row's or tile's cover

    // Written by workers.
    std::atomic<ToolViewStatus> status{ToolViewStatus::normal};
    std::atomic<int> progress{0}; // 0..100

    QString outPath() const;
    void setOutPath(const QString &path);
    QString cover() const;
    void setCover(const QString &path);

    // Tool metadata (keys of the tool's own, in insertion order).
    QVariant meta(const QString &key, const QVariant &fallback = {}) const;
    bool hasMeta(const QString &key) const;
    void setMeta(const QString &key, const QVariant &value);
    void mergeMeta(const MetaMap &values);
    MetaMap metaMap() const;

    // Editable tags (metadata tools).
    EditMeta editMeta() const;
    void setEditMeta(const EditMeta &tags);
    // Replaces the value of an existing tag, keeping writable and visible; false when absent.
    bool updateEditValue(const QString &tag, const QVariant &value);

    RecordSnapshot snapshot() const;

private:
    mutable QMutex lock;
    QString outPath_;
    QString cover_;
    MetaMap meta_;
    EditMeta editMeta_;
};

using RecordPtr = std::shared_ptr<Record>;

// A page's list of records, in display order; row n of a view is entry n.
// Shared (RecordListPtr) by the page, its model, delegate and view. Main thread only.
class RecordList : public QList<RecordPtr>
{
public:
    using QList<RecordPtr>::QList;
    // The record at row, or nullptr when there is no such row.
    RecordPtr record(qsizetype row) const
    {
        return row >= 0 && row < size() ? at(row) : nullptr;
    }
};

using RecordListPtr = std::shared_ptr<RecordList>;

Q_DECLARE_METATYPE(RecordPtr)
