#pragma once
// Collects the log lines written while it is alive, as "LEVEL - message" (no time stamp).
// Debug messages are left out, as the program's log does.
#include "modules/functions.h"

#include <QDateTime>
#include <QStringList>

struct LogCapture
{
    static inline QStringList lines;
    static inline QtMessageHandler previous = nullptr;
    LogCapture()
    {
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
            if (type != QtDebugMsg)
                lines << formatLogLine(type, msg, QDateTime::currentDateTime()).section(QStringLiteral(" - "), 1);
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
};
