/*
 * Turns failed system calls and failed outputs into the engines' exceptions, and moves bytes from
 * a source to a result under a count that must match the size measured at opening. An engine such
 * as mergeFile constructs an InFile, opens an output, repeats copyTo until it returns 0, then
 * commits. Both read and copyTo advance the same m_done, so a copy can change from one to the
 * other midway. The read hook is shared by all threads and guarded by hookLock.
 */
#include "tools/files/fileio.h"
#include "core/inputs.h"

#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>

#include <cerrno>
#include <filesystem>

namespace misc {

namespace {

constexpr qint64 COPY_BUFFER = 65536;

QMutex hookLock;
ReadHook readHook;

void afterRead(const QString &path, qint64 done)
{
    // Copied under the lock but called after its release, so a slow hook holds up no other thread
    // and one that calls setReadHook cannot deadlock.
    ReadHook hook;
    {
        QMutexLocker lock(&hookLock);
        hook = readHook;
    }
    if (hook)
        hook(path, done);
}

} // namespace

void setReadHook(ReadHook hook)
{
    QMutexLocker lock(&hookLock);
    readHook = std::move(hook);
}

QString hexOf(const unsigned char *data, size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).toHex());
}

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

void throwFileError(int errnum, const QString &path)
{
    const QString message = platform::errorText(errnum) + QStringLiteral(": ") + path;
    if (errnum == ENOENT)
        throw FileNotFoundError(message);
    throw OSError(message);
}

void throwOutputError(const OutputFile &out)
{
    if (out.error() == ENOENT)
        throw FileNotFoundError(out.errorString());
    throw OSError(out.errorString());
}

OutputFile::Naming namingOf(const QString *placed)
{
    return placed ? OutputFile::Naming::Chosen : OutputFile::Naming::Exact;
}

void openOutput(OutputFile &out)
{
    if (!out.open())
        throwOutputError(out);
}

void writeOutput(OutputFile &out, const char *data, qint64 size)
{
    if (!out.write(data, size))
        throwOutputError(out);
}

void writeOutput(OutputFile &out, const QByteArray &data)
{
    writeOutput(out, data.constData(), data.size());
}

void commitOutput(OutputFile &out, QString *placed)
{
    // The path is read only after a successful commit, as the commit may change the name; on
    // failure *placed keeps its old value.
    if (!out.commit())
        throwOutputError(out);
    if (placed)
        *placed = out.path();
}

void checkCancelled(const TaskControl &control, const QString &path)
{
    if (control.cancelled())
        throw Cancelled(QStringLiteral("Cancelled: %1").arg(path));
}

int percentOf(quint64 done, quint64 total)
{
    // Also catches a total of 0 before the division.
    if (done >= total)
        return 100;
    // The cast drops the fraction: 199 of 200 gives 99, not 100.
    return static_cast<int>(double(done) / double(total) * 100.0);
}

InFile::InFile(const QString &path, const QString &doing) : m_path(path), m_doing(doing)
{
    QString error;
    int errnum = 0;
    m_file = openInput(path, &m_size, &error, &errnum);
    if (m_file.isValid())
        return;
    if (errnum != 0)
        throwFileError(errnum, path);
    throw OSError(error);
}

void InFile::throwChanged() const
{
    throw OSError(QStringLiteral("The file changed while it was being %1: %2").arg(m_doing, m_path));
}

bool InFile::atEnd()
{
    if (m_done < m_size)
        return false;
    // This probe takes a byte from the file only in the case that throws, so repeated calls at the
    // end still return true.
    char more;
    int errnum = 0;
    const qint64 n = platform::readSome(m_file, &more, 1, &errnum);
    if (n < 0)
        throwFileError(errnum, m_path);
    if (n > 0)
        throwChanged();
    return true;
}

qint64 InFile::read(char *data, qint64 size)
{
    if (size <= 0)
        return 0;
    if (atEnd())
        return 0;
    int errnum = 0;
    // With 100 bytes measured and 90 taken, a request for 64 is cut to 10. The end is already
    // ruled out, so 0 bytes here means the file shrank.
    const qint64 n = platform::readSome(m_file, data, std::min(size, m_size - m_done), &errnum);
    if (n < 0)
        throwFileError(errnum, m_path);
    if (n == 0)
        throwChanged();
    m_done += n;
    afterRead(m_path, m_done);
    return n;
}

qint64 InFile::copyTo(OutputFile &out, qint64 size)
{
    if (size <= 0)
        return 0;
    if (m_kernelCopy && !atEnd()) {
        int errnum = 0;
        const qint64 n = platform::copyRange(m_file, out.handle(), std::min(size, m_size - m_done), &errnum);
        if (n > 0) {
            m_done += n;
            afterRead(m_path, m_done);
            return n;
        }
        // Refused, failed, or no bytes where some should be (some file systems answer 0): the
        // buffered copy goes on, and tells a short input or a write error apart.
        m_kernelCopy = false;
    }
    if (!m_buffer)
        m_buffer.reset(new char[COPY_BUFFER]);
    // At the measured end the kernel branch is skipped and read() supplies the 0.
    const qint64 n = read(m_buffer.get(), std::min(size, COPY_BUFFER));
    if (n > 0)
        writeOutput(out, m_buffer.get(), n);
    return n;
}

DirCreation::DirCreation(const QString &path)
{
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    // For /a/b/c with only /a present, missing becomes /a/b, /a/b/c: parents first, as creation
    // needs.
    while (!entryExists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).absolutePath();
        // A root is its own parent; without this stop the loop would not end.
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString &dir : missing) {
        std::error_code ec;
        if (std::filesystem::create_directory(platform::fsPath(dir), ec)) {
            m_created.prepend(dir);
        } else if (!QFileInfo(dir).isDir()) { // made by another task meanwhile is fine
            // A throwing constructor leaves the caller no object to roll back, so it happens here.
            rollback();
            const QString reason = ec ? QString::fromLocal8Bit(ec.message()) : platform::errorText(EEXIST);
            throw OSError(reason + QStringLiteral(": ") + dir);
        }
    }
}

void DirCreation::rollback()
{
    // rmdir refuses a folder that is not empty, so files put there meanwhile survive.
    for (const QString &dir : std::as_const(m_created))
        QDir().rmdir(dir);
    m_created.clear();
}

} // namespace misc
