/*
 * Implements the locked part of a record and the two ways to copy its state. Accessors hold the
 * mutex for one operation and hand out copies, so no caller keeps a reference into guarded data. A
 * read followed by a set is therefore two steps, and another thread may write in between.
 */
#include "core/record.h"

#include <QMutexLocker>

// Written by hand because mutexes and atomics cannot be copied. The new record starts with its own
// unlocked mutex; only the source needs locking, as nobody else can see the copy yet.
Record::Record(const Record &other)
    : inPath(other.inPath), size(other.size), hash(other.hash), display(other.display),
      hasProgress(other.hasProgress), coverSize(other.coverSize),
      hasThumbnail(other.hasThumbnail), thumbnail(other.thumbnail),
      status(other.status.load()), progress(other.progress.load())
{
    QMutexLocker locker(&other.lock);
    outPath_ = other.outPath_;
    cover_ = other.cover_;
    meta_ = other.meta_;
    editMeta_ = other.editMeta_;
}

QString Record::outPath() const
{
    QMutexLocker locker(&lock);
    return outPath_;
}

void Record::setOutPath(const QString &path)
{
    QMutexLocker locker(&lock);
    outPath_ = path;
}

QString Record::cover() const
{
    QMutexLocker locker(&lock);
    return cover_;
}

void Record::setCover(const QString &path)
{
    QMutexLocker locker(&lock);
    cover_ = path;
}

QVariant Record::meta(const QString &key, const QVariant &fallback) const
{
    QMutexLocker locker(&lock);
    return meta_.value(key, fallback);
}

bool Record::hasMeta(const QString &key) const
{
    QMutexLocker locker(&lock);
    return meta_.contains(key);
}

void Record::setMeta(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&lock);
    meta_.insert(key, value);
}

void Record::mergeMeta(const MetaMap &values)
{
    QMutexLocker locker(&lock);
    // One lock covers the whole merge, so readers see none or all of it. Known keys keep their
    // position, new ones go to the end.
    meta_.merge(values);
}

MetaMap Record::metaMap() const
{
    QMutexLocker locker(&lock);
    return meta_;
}

EditMeta Record::editMeta() const
{
    QMutexLocker locker(&lock);
    return editMeta_;
}

void Record::setEditMeta(const EditMeta &tags)
{
    QMutexLocker locker(&lock);
    editMeta_ = tags;
}

bool Record::updateEditValue(const QString &tag, const QVariant &value)
{
    QMutexLocker locker(&lock);
    // The pointer leads into the map's own storage, so the lock must be held until the entry is
    // written.
    MetaValue *entry = editMeta_.ptr(tag);
    if (!entry)
        return false;
    *entry = MetaValue{value, entry->writable, entry->visible};
    return true;
}

RecordSnapshot Record::snapshot() const
{
    // Takes no lock: it reads just the atomics and the fields fixed before hand-over, so painting
    // never waits for a worker's metadata update.
    RecordSnapshot s;
    s.status = status.load();
    s.hasProgress = hasProgress;
    s.progress = progress.load();
    s.display = display;
    s.coverSize = coverSize;
    s.hasThumbnail = hasThumbnail;
    s.thumbnail = thumbnail;
    return s;
}
