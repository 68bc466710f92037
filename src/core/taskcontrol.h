#pragma once
// Progress and cancellation of one run or one record's task.
#include <atomic>
#include <functional>

// Engines call setProgress() and check cancelled() once per chunk; the child-program runner checks
// it between reads. Thread-safe. A control may have a parent (a record's control inside its run's
// control): cancelling the parent cancels the child. Every control reads as cancelled once the
// program quits. A parent must outlive its children.
class TaskControl
{
public:
    using Progress = std::function<void(double percent)>;

    TaskControl() = default;
    explicit TaskControl(Progress progress, const TaskControl *parent = nullptr);
    TaskControl(const TaskControl &) = delete;
    TaskControl &operator=(const TaskControl &) = delete;

    // Reports progress (0..100) through the callback given at construction; no-op without one.
    void setProgress(double percent) const;
    // True once cancel() was called on this control or a parent, or the program is quitting.
    bool cancelled() const;
    void cancel();

    // Process-wide: from now on every control reads as cancelled (called at exit).
    static void cancelAll();
    static bool quitting();
    // Tests that go on after a simulated quit.
    static void resetQuitting();

    // A control that is never cancelled (except by quitting) and drops progress.
    static const TaskControl &none();

private:
    Progress progressFn;
    const TaskControl *parentControl = nullptr;
    std::atomic<bool> flag{false};
};
