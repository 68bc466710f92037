#pragma once
// Logging.
//
// A message handler is installed by initProcess(): INFO and above, line format
// "2024-05-01 13:02:03,045 - INFO - message", on standard error. initLog() adds the monthly
// file "<logPath>/YYYYMM.log" (appended, UTF-8). All code logs with qInfo() / qWarning() /
// qCritical() (ERROR); qDebug() is never recorded. Lines from several threads never interleave.
#include <QDate>
#include <QDateTime>
#include <QString>

void installLogHandler();
void initLog(const QString &logPath);
QString logFileName(const QDate &date); // "YYYYMM.log"
QString formatLogLine(QtMsgType type, const QString &msg, const QDateTime &when);
// Outside text (server answers, tags) for a log line: line breaks escaped, cut to maxLen.
QString forLog(const QString &text, int maxLen = 200);
