#include "tools/files/fileio.h"

#include "core/output.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>

namespace misc {

QString hexOf(const unsigned char *data, size_t size)
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(data), qsizetype(size)).toHex());
}

bool entryExists(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

void throwOpenError(const QFile &file)
{
    const QString message = QStringLiteral("%1: %2").arg(file.errorString(), file.fileName());
    if (!entryExists(file.fileName()))
        throw FileNotFoundError(message);
    throw OSError(message);
}

qint64 sizeOf(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        throw FileNotFoundError(QStringLiteral("No such file or directory: %1").arg(path));
    return info.size();
}

void writeAll(QFile &file, const char *data, qint64 size)
{
    if (size > 0 && file.write(data, size) != size)
        throw OSError(QStringLiteral("%1: %2").arg(file.errorString(), file.fileName()));
}

void syncAndClose(QFile &file, const QString &shown)
{
    QString syncError;
    const bool synced = platform::syncFile(file.handle(), &syncError);
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw OSError(QStringLiteral("%1: %2").arg(file.errorString(), shown));
    if (!synced)
        throw OSError(QStringLiteral("%1: %2").arg(syncError, shown));
}

int percentOf(quint64 done, quint64 total)
{
    if (done >= total)
        return 100;
    return static_cast<int>(double(done) / double(total) * 100.0);
}

InFile::InFile(const QString &path) : m_file(path)
{
    if (!m_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        throwOpenError(m_file);
}

qint64 InFile::read(char *data, qint64 size)
{
    const qint64 n = m_file.read(data, size);
    if (n < 0)
        throw OSError(QStringLiteral("%1: %2").arg(m_file.errorString(), m_file.fileName()));
    return n;
}

TempOutput::TempOutput(const QString &dst) : m_dst(dst)
{
    if (entryExists(dst))
        throw OSError(QStringLiteral("File exists: %1").arg(dst));
    const QString tmp = tempPathFor(dst);
    if (tmp.isEmpty())
        throw OSError(QStringLiteral("Cannot create a temporary file beside %1").arg(dst));
    m_file.setFileName(tmp);
    // Not truncated again: ext4 flushes a truncated file on close.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        discardTemp(tmp);
        throw OSError(QStringLiteral("%1: %2").arg(m_file.errorString(), tmp));
    }
}

TempOutput::~TempOutput()
{
    if (!m_committed) {
        m_file.close();
        discardTemp(m_file.fileName());
    }
}

void TempOutput::commit()
{
    syncAndClose(m_file, m_dst);
    QString error;
    if (!commitFile(m_file.fileName(), m_dst, &error))
        throw OSError(QStringLiteral("%1: %2").arg(error, m_dst));
    m_committed = true;
}

DirCreation::DirCreation(const QString &path)
{
    QString current = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    while (!entryExists(current)) {
        missing.prepend(current);
        const QString parent = QFileInfo(current).absolutePath();
        if (parent == current)
            break;
        current = parent;
    }
    for (const QString &dir : missing) {
        if (QDir().mkdir(dir)) {
            m_created.prepend(dir);
        } else if (!QFileInfo(dir).isDir()) { // made by another task meanwhile is fine
            rollback();
            throw OSError(QStringLiteral("Cannot create folder: %1").arg(dir));
        }
    }
}

void DirCreation::rollback()
{
    for (const QString &dir : std::as_const(m_created))
        QDir().rmdir(dir);
    m_created.clear();
}

} // namespace misc
