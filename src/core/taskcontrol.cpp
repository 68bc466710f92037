/*
 * Hands progress to a callback and answers whether work should stop, from one flag in each
 * control, the flags up its parent chain and one process-wide quit flag.
 */
#include "core/taskcontrol.h"

namespace {
std::atomic<bool> quitFlag{false};
} // namespace

TaskControl::TaskControl(Progress progress, const TaskControl *parent)
    : progressFn(std::move(progress)), parentControl(parent)
{
}

void TaskControl::setProgress(double percent) const
{
    if (progressFn)
        progressFn(percent);
}

bool TaskControl::cancelled() const
{
    if (quitFlag.load(std::memory_order_acquire))
        return true;
    // Looks up the chain at each call, so a parent needs no list of its children to cancel them.
    for (const TaskControl *c = this; c; c = c->parentControl) {
        if (c->flag.load(std::memory_order_acquire))
            return true;
    }
    return false;
}

void TaskControl::cancel()
{
    flag.store(true, std::memory_order_release);
}

void TaskControl::cancelAll()
{
    quitFlag.store(true, std::memory_order_release);
}

bool TaskControl::quitting()
{
    return quitFlag.load(std::memory_order_acquire);
}

void TaskControl::resetQuitting()
{
    quitFlag.store(false, std::memory_order_release);
}

const TaskControl &TaskControl::none()
{
    static const TaskControl control;
    return control;
}
