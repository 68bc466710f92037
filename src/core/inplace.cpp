#include "core/inplace.h"

#include "core/output.h"
#include "platform/filehandle.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace {

QString failure(int errnum, const QString &path)
{
    return platform::errorText(errnum) + QStringLiteral(": ") + path;
}

bool copyAll(const platform::FileHandle &in, const platform::FileHandle &out, int *errnum)
{
    for (bool kernel = true;;) {
        if (kernel) {
            const qint64 n = platform::copyRange(in, out, qint64(1) << 30, errnum);
            if (n == 0)
                return true;
            if (n > 0)
                continue;
            if (!platform::copyRefused(*errnum))
                return false;
            kernel = false;
        }
        QByteArray buffer(1 << 20, Qt::Uninitialized);
        for (;;) {
            const qint64 n = platform::readSome(in, buffer.data(), buffer.size(), errnum);
            if (n < 0)
                return false;
            if (n == 0)
                return true;
            if (!platform::writeAll(out, buffer.constData(), n, errnum))
                return false;
        }
    }
}

enum class InPlace { Done, NotPossible, Failed };

// Writes edited's bytes into target itself (same file, so its other names see them).
InPlace rewriteInPlace(const QString &edited, const QString &target, QString *error)
{
    int errnum = 0;
    const platform::FileHandle in = platform::openForReading(edited, &errnum);
    platform::FileStatus status;
    if (!in.isValid() || !platform::fileStatus(in, &status, &errnum)) {
        *error = failure(errnum, edited);
        return InPlace::Failed;
    }
    const platform::FileHandle out = platform::openForUpdate(target, &errnum);
    if (!out.isValid())
        return InPlace::NotPossible;
    if (!platform::reserveSpace(out, status.size, &errnum)) {
        if (errnum == ENOSPC || errnum == EFBIG) {
            *error = failure(errnum, target);
            return InPlace::Failed;
        }
        return InPlace::NotPossible;
    }
    // From here on the file changes: a failure now leaves the rename as the way to a whole file.
    if (!copyAll(in, out, &errnum) || !platform::setLength(out, status.size, &errnum)
        || !platform::syncHandle(out, &errnum)) {
        *error = failure(errnum, target);
        return InPlace::NotPossible;
    }
    return InPlace::Done;
}

} // namespace

QString realFile(const QString &path)
{
    return QFileInfo(path).canonicalFilePath();
}

bool replaceWithEdited(const QString &edited, const QString &target, QString *error)
{
    QString ignored;
    if (!error)
        error = &ignored;
    {
        int errnum = 0;
        const platform::FileHandle file = platform::openForReading(target, &errnum);
        platform::FileStatus status;
        if (!file.isValid() || !platform::fileStatus(file, &status, &errnum)) {
            *error = failure(errnum, target);
            return false;
        }
        if (status.kind != platform::FileKind::Regular) {
            *error = QStringLiteral("Not a regular file: ") + target;
            return false;
        }
        if (status.links > 1) {
            switch (rewriteInPlace(edited, target, error)) {
            case InPlace::Done:
                discardTemp(edited);
                return true;
            case InPlace::Failed:
                return false;
            case InPlace::NotPossible:
                if (!error->isEmpty())
                    qWarning().noquote() << QStringLiteral("Rewrite in place failed, the file is replaced instead: ") + *error;
                error->clear();
                break;
            }
        }
    }
    std::error_code ec;
    const std::filesystem::path from(QFile::encodeName(edited).toStdString());
    const std::filesystem::path to(QFile::encodeName(target).toStdString());
    std::filesystem::permissions(from, std::filesystem::status(to, ec).permissions(), ec);
    if (!ec)
        std::filesystem::rename(from, to, ec);
    if (ec) {
        *error = QString::fromLocal8Bit(ec.message().c_str()) + QStringLiteral(": ") + target;
        return false;
    }
    keepTemp(edited);
    return true;
}

bool editTook(const QString &written, const std::optional<QString> &before, const std::optional<QString> &after)
{
    const QString want = written.simplified();
    const QString now = after ? after->simplified() : QString();
    if (now == want)
        return true;
    if (want.isEmpty())
        return !before || now != before->simplified();
    return after && (!before || now != before->simplified());
}
