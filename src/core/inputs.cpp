/*
 * Opens a path for reading, then judges the kind of file from the open descriptor rather than the
 * path, so what was checked is what gets read. Each refusal leaves through one lambda that sets
 * the error text and number together. The check by path alone runs the same route and keeps only
 * the text.
 */
#include "core/inputs.h"

#include "platform/platform.h"

#include <cerrno>
#include <filesystem>

namespace {

QString notRegular(platform::FileKind kind)
{
    switch (kind) {
    case platform::FileKind::Directory:
        return platform::errorText(EISDIR);
    case platform::FileKind::Fifo:
        return QStringLiteral("Not a regular file (a named pipe)");
    case platform::FileKind::Socket:
        return QStringLiteral("Not a regular file (a socket)");
    case platform::FileKind::Device:
        return QStringLiteral("Not a regular file (a device)");
    default:
        return QStringLiteral("Not a regular file");
    }
}

} // namespace

platform::FileHandle openInput(const QString &path, qint64 *size, QString *error, int *errnum)
{
    int code = 0;
    const auto fail = [&](const QString &reason, int number) {
        *error = reason + QStringLiteral(": ") + path;
        if (errnum)
            *errnum = number;
        return platform::FileHandle();
    };
    if (path.isEmpty())
        return fail(platform::errorText(ENOENT), ENOENT);
    platform::FileHandle file = platform::openForReading(path, &code);
    if (!file.isValid()) {
        // A socket cannot be opened at all.
        std::error_code ec;
        // ENXIO has other causes too, so the path is looked up again; with ec, is_socket reports
        // failure as false instead of throwing.
        if (code == ENXIO && std::filesystem::is_socket(platform::fsPath(path), ec))
            return fail(notRegular(platform::FileKind::Socket), 0);
        return fail(platform::errorText(code), code);
    }
    platform::FileStatus status;
    if (!platform::fileStatus(file, &status, &code))
        return fail(platform::errorText(code), code);
    // Number 0 tells a wrong kind from a system error, even for a folder, whose text comes from
    // EISDIR.
    if (status.kind != platform::FileKind::Regular)
        return fail(notRegular(status.kind), 0);
    *size = status.size;
    if (errnum)
        *errnum = 0;
    return file;
}

QString checkInput(const QString &path)
{
    qint64 size = 0;
    QString error;
    // Error is written only on failure, so it stays empty for a regular file.
    openInput(path, &size, &error);
    return error;
}
