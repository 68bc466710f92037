#pragma once
// What the file engines share: their errors, their progress callback, and reading sources and
// writing results safely.
//
// The engines are plain functions without state, called on worker threads, one call per file.
// They report failures by throwing the errors below (exact messages where the texts are fixed);
// callers (the tool pages) must catch them on the thread that made the call: no exception may
// leave a worker thread. Results are written to files that get their final name (never over an
// existing entry) only when complete (OutputFile); on failure nothing is left behind. Passwords
// never reach a log or an error text.
#include "core/output.h"
#include "platform/filehandle.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include "core/taskcontrol.h"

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

// The run was cancelled, or the program quits.
class Cancelled : public Error
{
    using Error::Error;
};

// Progress in whole percent; runs on the engine's thread. Callers that report per record bind
// the record in the callable. An empty callable means no reports.
using ProgressCallback = std::function<void(int)>;

// ---- Helpers of the engines ----

// Lower-case hex text of bytes.
QString hexOf(const unsigned char *data, size_t size);
// Whether anything (a dangling link too) exists at path.
bool entryExists(const QString &path);
// The error of a failed call on path: FileNotFoundError for a missing entry, OSError otherwise;
// the message is the system's text and the path ("Is a directory: /in/a").
[[noreturn]] void throwFileError(int errnum, const QString &path);
// The failure of a result file, as OSError (FileNotFoundError for a missing folder); its
// message names the destination.
[[noreturn]] void throwOutputError(const OutputFile &out);
// Result files of the engines, failing with throwOutputError. With `placed`, the name is one
// the program chose (it may move on to the next free " - n" name, see OutputFile), and commit
// stores the name used there.
OutputFile::Naming namingOf(const QString *placed);
void openOutput(OutputFile &out);
void writeOutput(OutputFile &out, const char *data, qint64 size);
void writeOutput(OutputFile &out, const QByteArray &data);
void commitOutput(OutputFile &out, QString *placed = nullptr);
// Throws Cancelled (naming path) once control is cancelled. Engines call it once per chunk.
void checkCancelled(const TaskControl &control, const QString &path);
// Whole percent, at most 100 (an input may grow while it is read, or report no size at all).
int percentOf(quint64 done, quint64 total);

// A source file, opened and checked once before any output exists: anything but a regular file
// (a folder, a named pipe, a socket, a device) is refused with a message naming the path. Its
// size is taken at that moment; reads never go past it, and a file that turns out shorter or
// longer fails with "The file changed while it was being <doing>: <path>".
class InFile
{
public:
    // doing: "encrypted", "split", "merged", "read"...
    InFile(const QString &path, const QString &doing);
    InFile(const InFile &) = delete;
    InFile &operator=(const InFile &) = delete;

    qint64 size() const { return m_size; }
    const QString &path() const { return m_path; }
    // Reads up to size bytes; fewer only at the end of the file; 0 once all of it was read.
    qint64 read(char *data, qint64 size);
    // Copies up to size bytes to out, inside the kernel where the system can (the data then
    // never passes through this program), else through a 64 KiB buffer; 0 as read().
    qint64 copyTo(OutputFile &out, qint64 size);
    [[noreturn]] void throwChanged() const;

private:
    // 0 at the end of the measured size, after making sure that nothing follows.
    bool atEnd();

    QString m_path;
    QString m_doing;
    platform::FileHandle m_file;
    qint64 m_size = 0;
    qint64 m_done = 0;
    bool m_kernelCopy = true;
    std::unique_ptr<char[]> m_buffer; // of the buffered copy
};

// Tests: called after every read or copy from a source with its path and the bytes taken so
// far. Set it only while no engine runs; an empty function removes it.
using ReadHook = std::function<void(const QString &path, qint64 done)>;
void setReadHook(ReadHook hook);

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
