/*
 * Hashes and deletes files, checks folders, builds dialog filter text and shows results in the
 * file manager. The deleting functions first look at the entry itself, without following a link,
 * and act only on the kind they are meant for. Filesystem calls report through error codes that go
 * to the log; openOnMac instead returns its error text, which openPaths logs.
 */
#include "core/files.h"
#include "core/inputs.h"
#include "core/leftovers.h"
#include "core/runner.h"
#include "core/taskcontrol.h"
#include "platform/platform.h"

#include <QDebug>
#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QUrl>

#include <xxhash.h>

#include <filesystem>
#include <memory>

namespace fs = std::filesystem;

namespace {

QString fromFs(const std::string &text)
{
    return QString::fromLocal8Bit(text);
}

} // namespace

QString fileHash(const QString &inPath, qint64 bufferSize)
{
    const std::unique_ptr<XXH32_state_t, decltype(&XXH32_freeState)> state(XXH32_createState(), XXH32_freeState);
    qint64 size = 0;
    QString error;
    const platform::FileHandle file = openInput(inPath, &size, &error);
    bool ok = file.isValid() && state && XXH32_reset(state.get(), 0) == XXH_OK;
    // At least one byte, because a read of nothing would look like the end of the file.
    QByteArray buffer(qMax<qint64>(bufferSize, 1), Qt::Uninitialized);
    int errnum = 0;
    // A count of 0 ends the loop as end of file, a negative one clears ok. An empty file skips the
    // body and gets the hash of no bytes.
    for (qint64 n = 0; ok && (n = platform::readSome(file, buffer.data(), buffer.size(), &errnum)) != 0;) {
        if (TaskControl::quitting())
            return {}; // the program quits: no need to read on
        ok = n > 0 && XXH32_update(state.get(), buffer.constData(), size_t(n)) == XXH_OK;
        if (n < 0)
            error = platform::errorText(errnum) + QStringLiteral(": ") + inPath;
    }
    if (!ok) {
        qCritical().noquote() << QStringLiteral("ERR - calculate file hash: ") + error;
        return {};
    }
    // Padded with zeros to a fixed width: a digest of 0x1a2b gives "00001a2b".
    return QStringLiteral("%1").arg(XXH32_digest(state.get()), 8, 16, QLatin1Char('0'));
}

void rmFile(const QString &filePath)
{
    std::error_code ec;
    const fs::path p = platform::fsPath(filePath);
    const fs::file_status link = fs::symlink_status(p, ec);
    if (ec)
        return;
    // is_regular_file follows the link, so a link to a folder or to nothing stays in place.
    if (link.type() == fs::file_type::symlink) {
        // Remove the link itself; its target keeps its permission.
        if (fs::is_regular_file(p, ec) && !fs::remove(p, ec))
            qCritical().noquote() << QStringLiteral("Delete file: ") + fromFs(ec.message()) + QLatin1Char(' ');
        return;
    }
    if (link.type() != fs::file_type::regular)
        return;
    // Windows refuses to delete a read-only file, so the write permission comes first; if setting
    // it fails, the removal is skipped and that error is logged.
    fs::permissions(p, fs::perms::owner_write, fs::perm_options::replace, ec);
    if (!ec)
        fs::remove(p, ec);
    if (ec)
        qCritical().noquote() << QStringLiteral("Delete file: ") + fromFs(ec.message()) + QLatin1Char(' ');
}

void rmDir(const QString &directory)
{
    std::error_code ec;
    const fs::path p = platform::fsPath(directory);
    const fs::file_status link = fs::symlink_status(p, ec);
    if (ec)
        return;
    // A link to a folder is refused with a log line, other links are passed over silently.
    if (link.type() == fs::file_type::symlink) {
        if (fs::is_directory(p, ec))
            qCritical().noquote() << QStringLiteral("Delete directory: Cannot call rmtree on a symbolic link");
        return;
    }
    if (link.type() != fs::file_type::directory)
        return;
    fs::remove_all(p, ec);
    if (ec)
        qCritical().noquote() << QStringLiteral("Delete directory: ") + fromFs(ec.message()) + QStringLiteral(": '")
                + directory + QLatin1Char('\'');
}

bool isDirEmpty(const QString &directory)
{
    std::error_code ec;
    fs::directory_iterator it(platform::fsPath(directory), ec);
    if (ec) {
        qCritical().noquote() << QStringLiteral("Check if directory is empty: ") + fromFs(ec.message())
                + QStringLiteral(": '") + directory + QLatin1Char('\'');
        return true;
    }
    // A default-constructed iterator is the end, so equality means there was no first entry.
    return it == fs::directory_iterator();
}

QString genFilter(const QStringList &filter)
{
    if (filter.isEmpty())
        return LINUX ? QStringLiteral("All files(*)") : QStringLiteral("All files(*.*)");
    QStringList patterns;
    for (const QString &ext : filter)
        patterns << QLatin1Char('*') + ext;
    QString text = QStringLiteral("All files(") + patterns.join(QLatin1Char(' ')) + QStringLiteral(");;");
    // Each extension must bring its dot: mid(1) drops it for the label only, so ".mp4" gives "MP4
    // files(*.mp4);;".
    for (const QString &ext : filter)
        text += ext.mid(1).toUpper() + QStringLiteral(" files(*") + ext + QStringLiteral(");;");
    // Drops the last ";;", which would otherwise be followed by an empty filter.
    text.chop(2);
    return text;
}

// ---- Revealing results

void openPaths(const QStringList &files)
{
    QString err;
    if (files.size() == 1 && QFileInfo(files.constFirst()).isDir()) {
        platform::openUrl(QUrl::fromLocalFile(files.constFirst()));
        return;
    }
    if (files.isEmpty())
        return;
    // These are plain ifs, so all three branches must compile on every platform.
    if (WIN)
        err = platform::win::openOnWin(files);
    else if (MAC)
        err = openOnMac(files);
    else
        err = platform::revealFiles(files);
    if (!err.isEmpty())
        qCritical().noquote() << QStringLiteral("ERR - select files failed: ") + err;
}

QString openOnMac(const QStringList &files)
{
    if (files.isEmpty())
        return {};
    const QString folder = platform::mac::parentFolder(files.constFirst());

    // The script file is deleted when this object goes out of scope, so it has to outlive the
    // osascript run below.
    QTemporaryFile script(runTempTemplate(QStringLiteral("reveal")));
    if (!script.open())
        return script.errorString();
    script.write(platform::mac::revealScript(files).toUtf8());
    // Closing flushes the script to disk before another process reads it; fileName() stays valid
    // afterwards.
    script.close();

    auto run = [](const QString &name, const QString &arg) -> QString {
        ChildRequest request;
        request.program = QStandardPaths::findExecutable(name);
        if (request.program.isEmpty())
            return QStringLiteral("%1: program not found").arg(name);
        request.arguments = {arg};
        request.discardStdOut = true;
        const ChildResult result = runChild(request);
        // Only a missing program or a failed start is an error here; a program that ran and failed
        // still gives "".
        if (result.end == ChildResult::End::FailedToStart)
            return QStringLiteral("%1: %2").arg(name, result.startError);
        return {};
    };
    if (QString err = run(QStringLiteral("open"), folder); !err.isEmpty())
        return err;
    if (QString err = run(QStringLiteral("osascript"), script.fileName()); !err.isEmpty())
        return err;
    return {};
}
