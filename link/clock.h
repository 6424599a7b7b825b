// The one clock of the program. Every wait, pause and timestamp goes through it, so
// tests can run seconds of protocol waits (or hours of irrigation cycles) in virtual time.
#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>

namespace pliv {

// Wakes a thread that sleeps with Clock::sleepUntil(deadline, wake) before its deadline
// (a stop, or new work). notify() raises it; a raise made while nobody sleeps is kept until
// take() clears it, so a wake-up between a thread's look and its sleep is never lost.
class WakeSignal {
public:
    void notify();
    // Reads and clears in one step.
    bool take();
    bool raised() const;
    // Waits on the real clock for a raise (not clearing it), at most until `until`; true when raised.
    template <class TimePoint> bool waitRaisedUntil(const TimePoint &until)
    {
        std::unique_lock lk(mutex_);
        return cv_.wait_until(lk, until, [this] { return raised_; });
    }
    // Waits on the real clock until raised (not clearing it).
    void waitRaised();

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds since an arbitrary origin.
    virtual int64_t nowMs() const = 0;
    // Local wall time, for timestamps in files and on screen.
    virtual QDateTime wallNow() const = 0;
    virtual void sleepFor(int64_t ms) = 0;
    virtual void sleepUntil(int64_t deadlineMs) = 0;

    // No deadline: sleepUntil(Forever, wake) returns only when woken.
    static constexpr int64_t Forever = std::numeric_limits<int64_t>::max();
    // Sleeps until the deadline or until `wake` is raised, whichever comes first; true when
    // woken (the signal stays raised for the caller to take). This default looks at the signal
    // every 10 ms of the clock (with no deadline it waits for the signal in real time); the
    // clocks below wait on it directly.
    virtual bool sleepUntil(int64_t deadlineMs, WakeSignal &wake);

    // "YYYY-MM-DD HH:NN:SS", the format of every time the program writes or shows.
    QString timestamp() const { return wallNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }
};

class SystemClock final : public Clock {
public:
    SystemClock();
    int64_t nowMs() const override;
    QDateTime wallNow() const override;
    void sleepFor(int64_t ms) override;
    void sleepUntil(int64_t deadlineMs) override;
    bool sleepUntil(int64_t deadlineMs, WakeSignal &wake) override;
};

// Virtual time: a sleep moves the clock forward at once. Safe to use from several threads;
// each sleeper advances the common time to its own deadline if that lies ahead.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(QDateTime wallOrigin = QDateTime(QDate(2026, 1, 1), QTime(12, 0, 0)));
    int64_t nowMs() const override { return now_.load(); }
    QDateTime wallNow() const override { return origin_.addMSecs(now_.load()); }
    void sleepFor(int64_t ms) override;
    void sleepUntil(int64_t deadlineMs) override;
    // A raised signal returns at once; a deadline moves the clock to it as any sleep does;
    // with no deadline (Forever) the sleeper waits in real time for the signal.
    bool sleepUntil(int64_t deadlineMs, WakeSignal &wake) override;

    // Observers see every sleep (tests record the waits a sequence made).
    void setSleepObserver(std::function<void(int64_t fromMs, int64_t toMs)> f);

private:
    QDateTime origin_;
    std::atomic<int64_t> now_{0};
    std::mutex observerMutex_;
    std::function<void(int64_t, int64_t)> observer_;
};

} // namespace pliv
