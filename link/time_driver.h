// Drives the window's thread in virtual time. While a TimeDriver lives, the thread that made
// it takes part in the clock's time, so time stands still while that thread acts (a test
// clicking, a benchmark starting its threads); runUntil lets time run, the thread taking what
// the workers hand to the window as it comes. The same actions then give the same sequence
// of events on every run and machine. Let it go before the threads it waits for are joined.
#pragma once

#include "link/clock.h"

#include <QCoreApplication>
#include <algorithm>
#include <functional>

namespace pliv {

class TimeDriver {
public:
    // stepMs: the longest stretch of time between two looks at the window's events.
    explicit TimeDriver(Clock &clock, int64_t stepMs = 1000) : clock_(clock), stepMs_(stepMs)
    {
        clock_.takeTime(clock_.reserveTime("window"));
    }
    ~TimeDriver() { clock_.leaveTime(); }
    TimeDriver(const TimeDriver &) = delete;
    TimeDriver &operator=(const TimeDriver &) = delete;

    // Lets time run to `atMs` on the clock; the window runs its events at every hand-off and
    // at least once a step.
    void runUntil(int64_t atMs)
    {
        for (;;) {
            clock_.windowWork().take();
            QCoreApplication::processEvents();
            if (clock_.nowMs() >= atMs)
                return;
            clock_.sleepUntil(std::min(atMs, clock_.nowMs() + stepMs_), clock_.windowWork());
        }
    }
    // Lets time run until `pred` holds, at most until `limitMs` on the clock.
    bool runUntil(const std::function<bool()> &pred, int64_t limitMs)
    {
        while (!pred() && clock_.nowMs() < limitMs)
            runUntil(std::min(limitMs, clock_.nowMs() + stepMs_));
        return pred();
    }

private:
    Clock &clock_;
    int64_t stepMs_;
};

} // namespace pliv
