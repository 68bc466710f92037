#pragma once
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

// Room for the waits of a test: ThreadSanitizer builds run several times slower, and a loaded
// machine slows them further.
#if defined(__SANITIZE_THREAD__)
inline constexpr int WAIT_SCALE = 6;
#else
inline constexpr int WAIT_SCALE = 1;
#endif
constexpr int scaledMs(int ms)
{
    return ms * WAIT_SCALE;
}

// Runs the event loop until pred holds (false after ms). Events already posted when it holds,
// such as other queued slots of the same signal, are delivered before returning.
template <class Pred>
bool waitFor(Pred pred, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    QCoreApplication::sendPostedEvents();
    return true;
}
