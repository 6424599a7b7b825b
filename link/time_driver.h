// Drives the window's thread in virtual time. While a TimeDriver lives, the thread that made
// it takes part in the clock's time, so time stands still while that thread acts (a test
// clicking, a benchmark starting its threads); runUntil lets time run, the thread taking what
// the workers hand to the window as it comes. The same actions then give the same sequence
// of events on every run and machine. Let it go before the threads it waits for are joined.
//
// Virtual time may run thousands of times faster than the real clock, and the window would
// repaint at every look. While a TimeDriver lives the window repaints at most about 25 times a
// real second, as a screen would show it: a repaint asked for sooner is held back (the
// widgets keep their state; only their pixels wait) and done at the first look after the
// interval, and when the TimeDriver is let go.
#pragma once

#include "link/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <algorithm>
#include <functional>
#include <vector>

namespace pliv {

class TimeDriver {
public:
    // stepMs: the longest stretch of time between two looks at the window's events.
    explicit TimeDriver(Clock &clock, int64_t stepMs = 1000) : clock_(clock), stepMs_(stepMs)
    {
        clock_.takeTime(clock_.reserveTime("window"));
        if (QCoreApplication *app = QCoreApplication::instance())
            app->installEventFilter(&paints_);
    }
    ~TimeDriver()
    {
        if (QCoreApplication *app = QCoreApplication::instance())
            app->removeEventFilter(&paints_);
        paints_.release(true);
        clock_.leaveTime();
    }
    TimeDriver(const TimeDriver &) = delete;
    TimeDriver &operator=(const TimeDriver &) = delete;

    // Lets time run to `atMs` on the clock; the window runs its events at every hand-off and
    // at least once a step.
    void runUntil(int64_t atMs)
    {
        for (;;) {
            clock_.windowWork().take();
            paints_.release(false);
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
    // Holds back the window's repaints (the UpdateRequest a widget's update() posts, or its
    // repaint() sends, to its top-level widget) that come sooner than IntervalMs of real time
    // after the last one, and sends them again on release.
    class PaintPacer : public QObject {
    public:
        static constexpr int IntervalMs = 40;

        void release(bool now)
        {
            if (held_.empty() || (!now && last_.isValid() && last_.elapsed() < IntervalMs))
                return;
            last_.start();
            std::vector<QPointer<QObject>> held;
            held.swap(held_);
            releasing_ = true;
            for (const QPointer<QObject> &o : held) {
                if (!o)
                    continue;
                QEvent request(QEvent::UpdateRequest);
                QCoreApplication::sendEvent(o, &request);
            }
            releasing_ = false;
        }

    protected:
        bool eventFilter(QObject *o, QEvent *e) override
        {
            if (e->type() != QEvent::UpdateRequest || releasing_ || !o->isWidgetType())
                return false;
            if (!last_.isValid() || last_.elapsed() >= IntervalMs) {
                last_.start();
                return false;
            }
            if (std::find(held_.begin(), held_.end(), o) == held_.end())
                held_.emplace_back(o);
            return true;
        }

    private:
        QElapsedTimer last_;
        std::vector<QPointer<QObject>> held_;
        bool releasing_ = false;
    };

    Clock &clock_;
    int64_t stepMs_;
    PaintPacer paints_;
};

} // namespace pliv
