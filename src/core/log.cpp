/*
 * Turns Qt log messages into single text lines and writes them to standard error and, once
 * initLog() has opened one, to a log file. messageHandler formats each line before it takes
 * logLock, which guards both writes and the replacement of logFile. If the file cannot be opened,
 * logging goes on with whatever was in place before.
 */
#include "core/log.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QMutex>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

QMutex logLock;
std::unique_ptr<QFile> logFile;

const char *levelName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "DEBUG";
    case QtInfoMsg: return "INFO";
    case QtWarningMsg: return "WARNING";
    case QtCriticalMsg: return "ERROR";
    case QtFatalMsg: return "CRITICAL";
    }
    return "INFO";
}

void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    if (type == QtDebugMsg)
        return;
    const QByteArray line = formatLogLine(type, msg, QDateTime::currentDateTime()).toUtf8() + '\n';
    {
        QMutexLocker lock(&logLock);
        std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
        std::fflush(stderr);
        if (logFile) {
            logFile->write(line);
            logFile->flush();
        }
    }
    if (type == QtFatalMsg)
        std::abort();
}

} // namespace

QString formatLogLine(QtMsgType type, const QString &msg, const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss,zzz")) + QStringLiteral(" - ")
        + QLatin1String(levelName(type)) + QStringLiteral(" - ") + msg;
}

QString logFileName(const QDate &date)
{
    return date.toString(QStringLiteral("yyyyMM")) + QStringLiteral(".log");
}

void installLogHandler()
{
    qInstallMessageHandler(messageHandler);
}

void initLog(const QString &logPath)
{
    installLogHandler();
    // The month is read once, here: a process that runs past its end keeps appending to the old
    // month's file.
    auto file = std::make_unique<QFile>(QDir(logPath).filePath(logFileName(QDate::currentDate())));
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        // Logged before logLock is taken: qCritical() runs messageHandler, which locks the same
        // non-recursive mutex.
        qCritical().noquote() << "ERR - open log file: " + file->fileName() + QStringLiteral(": ")
                + file->errorString();
        return;
    }
    QMutexLocker lock(&logLock);
    logFile = std::move(file);
}

QString forLog(const QString &text, int maxLen)
{
    QString t = text;
    // Backslashes go first, or those added for \r and \n would be doubled.
    t.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
        .replace(QLatin1Char('\r'), QStringLiteral("\\r"))
        .replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    // Counted after escaping, with the dots on top: 200 gives at most 203 characters.
    if (maxLen >= 0 && t.size() > maxLen)
        t = t.left(maxLen) + QStringLiteral("...");
    return t;
}
