// An alarm flag shared between threads: raised by the side that finds the fault, taken by the
// alarm monitor. take() reads and clears in one step, so a raise between two looks is never
// lost.
//
// A raise may name its cause ("relay controller not answering", "meter lost", …): a short text
// that says what failed, for the mail and the event log. The side that found a fault may also
// say that a cause is over (the relay controller answers again). Causes and their ends wait in
// order until the monitor takes them with takeEvents(); take() and raised() see only the flag.
// takeAll() takes the flag and the events in one step, so every raise it sees comes with its
// cause (unless more events came than are kept: see MaxEvents).
#pragma once

#include <QString>

#include <atomic>
#include <mutex>
#include <vector>

namespace pliv {

class AlarmFlag {
public:
    // A fault raised in a tight loop (a cell each second for months) keeps only what fits
    // between two looks of the monitor; the flag itself is never lost.
    static constexpr size_t MaxEvents = 256;

    // What happened to one cause, in the order it happened.
    struct Event {
        QString cause;      // empty for a raise that names no cause
        bool ended = false; // false: the cause was raised; true: it is over
    };

    void raise() { raise(QString()); }
    void raise(const QString &cause)
    {
        std::lock_guard hold(mutex_);
        // The same cause raised again before the monitor looked (a failing cell each sweep)
        // is one raise.
        const bool repeated = !events_.empty() && !events_.back().ended && events_.back().cause == cause;
        if (!repeated && events_.size() < MaxEvents)
            events_.push_back({cause, false});
        flag_.store(true);
    }
    // The cause is over (the alarm is not raised by this; a cause never raised ends quietly).
    void end(const QString &cause)
    {
        std::lock_guard hold(mutex_);
        if (events_.size() < MaxEvents)
            events_.push_back({cause, true});
    }

    bool take() { return flag_.exchange(false); }
    bool raised() const { return flag_.load(); }
    // The causes raised and ended since the last call, oldest first.
    std::vector<Event> takeEvents()
    {
        std::lock_guard hold(mutex_);
        std::vector<Event> out;
        out.swap(events_);
        return out;
    }
    // The flag and the events since the last look, taken together.
    struct Taken {
        bool raised = false;
        std::vector<Event> events;
    };
    Taken takeAll()
    {
        std::lock_guard hold(mutex_);
        Taken out;
        out.events.swap(events_);
        out.raised = flag_.exchange(false);
        return out;
    }

private:
    std::atomic<bool> flag_{false};
    std::mutex mutex_;
    std::vector<Event> events_;
};

} // namespace pliv
