#pragma once
// What the file engines share: their errors, their progress callback, and reading sources and
// writing results safely.
//
// The engines are plain functions without state, called on worker threads, one call per file.
// They report failures by throwing the errors below (exact messages where the texts are fixed);
// callers (the tool pages) must catch them on the thread that made the call: no exception may
// leave a worker thread. Results are written under a temporary name beside their destination
// and renamed into place (never over an existing entry) only when complete; on failure nothing
// is left behind. Passwords never reach a log or an error text.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>

namespace misc {

// Base of the errors thrown by the file utilities; what() is the UTF-8 message.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString &message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromUtf8(what()); }
};
// Bad data or a bad argument.
class ValueError : public Error
{
    using Error::Error;
};
// An internal consistency check failed.
class AssertionError : public Error
{
    using Error::Error;
};
// Errors of the file system.
class OSError : public Error
{
    using Error::Error;
};
class FileNotFoundError : public OSError
{
    using OSError::OSError;
};

// Progress in whole percent; runs on the engine's thread. Callers that report per record bind
// the record in the callable. An empty callable means no reports.
using ProgressCallback = std::function<void(int)>;

// ---- Helpers of the engines ----

// Lower-case hex text of bytes.
QString hexOf(const unsigned char *data, size_t size);
// Whether anything (a dangling link too) exists at path.
bool entryExists(const QString &path);
// FileNotFoundError or OSError for a file that did not open.
[[noreturn]] void throwOpenError(const QFile &file);
// Size of an existing entry; FileNotFoundError when there is none.
qint64 sizeOf(const QString &path);
// Writes all of data; OSError when the file takes less.
void writeAll(QFile &file, const char *data, qint64 size);
// Puts the written file on the disk and closes it; OSError naming `shown` when either fails.
void syncAndClose(QFile &file, const QString &shown);
// Whole percent, at most 100 (an input may grow while it is read, or report no size at all).
int percentOf(quint64 done, quint64 total);

// A source file read without Qt's buffering.
class InFile
{
public:
    explicit InFile(const QString &path);
    // Reads up to size bytes; fewer only at the end of the file.
    qint64 read(char *data, qint64 size);
    qint64 size() const { return m_file.size(); }

private:
    QFile m_file;
};

// A result written under a hidden temporary name beside its destination; commit() moves it
// into place (never over an existing entry), otherwise it is removed.
class TempOutput
{
public:
    explicit TempOutput(const QString &dst);
    TempOutput(const TempOutput &) = delete;
    TempOutput &operator=(const TempOutput &) = delete;
    ~TempOutput();

    void write(const char *data, qint64 size) { writeAll(m_file, data, size); }
    void write(const QByteArray &data) { write(data.constData(), data.size()); }
    void commit();

private:
    QString m_dst;
    QFile m_file;
    bool m_committed = false;
};

// Creates a folder and its missing parents; rollback() removes the ones it made, when empty.
class DirCreation
{
public:
    explicit DirCreation(const QString &path);
    void rollback();

private:
    QStringList m_created; // deepest first
};

// Reports progress at most once per interval (strictly more than it since the last report).
class Throttle
{
public:
    explicit Throttle(double seconds) : m_interval(seconds), m_begin(Clock::now()) {}
    bool due()
    {
        if (std::chrono::duration<double>(Clock::now() - m_begin).count() > m_interval) {
            m_begin = Clock::now();
            return true;
        }
        return false;
    }

private:
    using Clock = std::chrono::steady_clock;
    double m_interval;
    Clock::time_point m_begin;
};

struct Buffer
{
    explicit Buffer(qint64 size) : data(new char[size_t(std::max<qint64>(size, 1))]), size(size) {}
    std::unique_ptr<char[]> data;
    qint64 size;
};

} // namespace misc
