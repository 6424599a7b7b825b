/*
 * Worker threads append steps to a deque under a mutex, and one posted event makes the window's
 * thread run them as a batch. The flag beside the deque, changed under the same lock, decides who
 * posts that event: the first caller to queue after a drain. Taking or dropping the steps wakes
 * whoever waits for room.
 */
#include "link/window_handoff.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <chrono>

namespace pliv {

namespace {
const QEvent::Type DrainEvent = static_cast<QEvent::Type>(QEvent::registerEventType());
}

WindowHandoff::WindowHandoff(Clock &clock, QObject *parent) : QObject(parent), clock_(clock) {}

WindowHandoff::~WindowHandoff() { discard(); }

void WindowHandoff::post(std::function<void()> step) { queue({nullptr, std::move(step)}); }

void WindowHandoff::postLatest(const void *kind, std::function<void()> step) { queue({kind, std::move(step)}); }

void WindowHandoff::queue(Step step)
{
    const void *kindOfStep = step.kind;
    bool postEvent = false;
    {
        std::lock_guard lk(mutex_);
        if (step.kind)
            steps_.erase(std::remove_if(steps_.begin(), steps_.end(), [&](const Step &s) { return s.kind == step.kind; }),
                         steps_.end());
        steps_.push_back(std::move(step));
        // Of three calls before a drain, the first finds false and posts; the other two rely on
        // that event.
        postEvent = !std::exchange(eventPosted_, true);
    }
    if (postEvent)
        QCoreApplication::postEvent(this, new QEvent(DrainEvent));
    // A state shown (a progress position, a grid) need not wake a test that drives the window
    // in virtual time: it is shown at its next look.
    if (!kindOfStep)
        clock_.windowWork().notify();
}

std::size_t WindowHandoff::waiting() const
{
    std::lock_guard lk(mutex_);
    return steps_.size();
}

bool WindowHandoff::waitForRoom(std::size_t room, const std::function<bool()> &giveUp)
{
    std::unique_lock lk(mutex_);
    while (steps_.size() > room) {
        if (giveUp && giveUp())
            return false;
        // The 50 ms limit lets giveUp be asked again even if no drain comes. It is asked with
        // mutex_ held, so it must not call back into this object.
        taken_.wait_for(lk, std::chrono::milliseconds(50));
    }
    return true;
}

void WindowHandoff::drain()
{
    std::deque<Step> steps;
    {
        std::lock_guard lk(mutex_);
        steps.swap(steps_);
        eventPosted_ = false;
    }
    taken_.notify_all();
    // Run without the lock, so a step may post another; that one waits for a new event.
    for (Step &s : steps)
        s.fn();
}

void WindowHandoff::discard()
{
    {
        std::lock_guard lk(mutex_);
        // eventPosted_ stays set: an event already posted still comes and clears it.
        steps_.clear();
    }
    taken_.notify_all();
}

bool WindowHandoff::event(QEvent *e)
{
    if (e->type() != DrainEvent)
        return QObject::event(e);
    drain();
    return true;
}

} // namespace pliv
