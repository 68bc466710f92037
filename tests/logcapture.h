#pragma once
// Collects the log lines written while it is alive, as "LEVEL - message" (no time stamp), from
// any thread. Debug messages are left out, as the program's log does.
#include "core/log.h"

#include <QDateTime>
#include <QStringList>

#include <mutex>

struct LogCapture
{
    static inline std::mutex lock;
    static inline QStringList lines; // read it directly once no other thread logs, else all()
    static inline QtMessageHandler previous = nullptr;
    LogCapture()
    {
        std::lock_guard guard(lock);
        lines.clear();
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &msg) {
            if (type == QtDebugMsg)
                return;
            // A fixed time (it is cut off anyway): no time-zone look-up on the logging threads.
            static const QDateTime when(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
            const QString line = formatLogLine(type, msg, when).section(QStringLiteral(" - "), 1);
            std::lock_guard guard(lock);
            lines << line;
        });
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    static QStringList all()
    {
        std::lock_guard guard(lock);
        return lines;
    }
};
