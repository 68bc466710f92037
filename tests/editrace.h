#pragma once
// Two edits of one file at once, as two windows make them: the first is held at a step of its
// edit while the second starts.
#include "core/inplace.h"

#include <QFile>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <functional>
#include <thread>

namespace editrace {

struct Outcome
{
    bool held = false;      // the first reached the step
    bool waited = false;    // the second neither ended nor changed the file while the first was held
    bool first = false, second = false; // what each edit answered
};

inline QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs `first` on a thread until an edit reaches `step` (once), holds it there and starts
// `second` on another thread, which must wait (for 400 ms it neither ends nor changes the bytes
// of file); then lets the first go on and waits for both.
inline Outcome editsAtOnce(const QString &file, RewriteStep step, const std::function<bool()> &first,
                           const std::function<bool()> &second)
{
    QSemaphore held, go;
    std::atomic<bool> armed{true};
    setRewriteHook([&](RewriteStep at) {
        if (at == step && armed.exchange(false)) {
            held.release();
            go.acquire();
        }
    });
    Outcome outcome;
    std::atomic<bool> firstOk{false}, secondOk{false}, secondDone{false};
    std::thread one([&] { firstOk = first(); });
    outcome.held = held.tryAcquire(1, 60000);
    const QByteArray before = bytesOf(file);
    std::thread two([&] {
        secondOk = second();
        secondDone = true;
    });
    QThread::msleep(400);
    outcome.waited = outcome.held && !secondDone && bytesOf(file) == before;
    go.release();
    one.join();
    two.join();
    setRewriteHook({});
    outcome.first = firstOk;
    outcome.second = secondOk;
    return outcome;
}

} // namespace editrace
