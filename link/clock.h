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
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace pliv {

class VirtualClock;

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
    friend class VirtualClock;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool raised_ = false;
    // A virtual clock with a thread asleep on this signal; told of every raise.
    VirtualClock *sleepingOn_ = nullptr;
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

    // A thread that takes part in the program's time: one of the program's own threads that
    // waits only through this clock (on a deadline, a wake-up signal, or both). On the system
    // clock this means nothing; in virtual time, time moves on only while every thread that
    // takes part is asleep. The name orders threads due at the same moment.
    //
    // The thread that starts another reserves its place first and hands it over, so time
    // waits for the new thread from the moment it is started; the new thread takes the place.
    using Place = void *;
    virtual Place reserveTime(const char *name)
    {
        (void)name;
        return nullptr;
    }
    virtual void takeTime(Place place) { (void)place; }
    virtual void leaveTime() {}
    // Raised whenever a worker hands something to the window; a test that drives the window
    // in virtual time sleeps on it between two looks at the window's events.
    WakeSignal &windowWork() { return windowWork_; }

    // "YYYY-MM-DD HH:NN:SS", the format of every time the program writes or shows.
    QString timestamp() const { return wallNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

    // Takes part in the clock's time for a scope (the body of a thread).
    class Taking {
    public:
        // With a place reserved by the thread that started this one.
        Taking(Clock &clock, Place place) : clock_(clock) { clock_.takeTime(place); }
        Taking(Clock &clock, const char *name) : Taking(clock, clock.reserveTime(name)) {}
        ~Taking() { clock_.leaveTime(); }
        Taking(const Taking &) = delete;
        Taking &operator=(const Taking &) = delete;

    private:
        Clock &clock_;
    };

private:
    WakeSignal windowWork_;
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

// Virtual time, a simulation rather than a race. The threads that take part (Taking) run
// until they sleep; time moves on only while all of them sleep, and then to the earliest
// deadline, waking one sleeper at a time (earliest deadline first, then by name, then by
// the order they fell asleep). A wake-up signal wakes its sleeper at once without moving time.
// So the same program and input give the same sequence of events on every run and machine.
//
// A thread that does not take part (a test's own thread calling a protocol function) may
// still sleep: it waits for its deadline like the others, and time does not wait for it while
// it runs. With nobody taking part, every sleep moves time at once to its deadline.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(QDateTime wallOrigin = QDateTime(QDate(2026, 1, 1), QTime(12, 0, 0)));
    ~VirtualClock() override;
    int64_t nowMs() const override { return now_.load(); }
    QDateTime wallNow() const override { return origin_.addMSecs(now_.load() + wallStepMs_.load()); }
    // Sets the wall clock forward (or back, ms < 0) as an operator or a time server would,
    // without moving the monotonic time of nowMs().
    void stepWallClock(int64_t ms) { wallStepMs_.fetch_add(ms); }
    void sleepFor(int64_t ms) override;
    void sleepUntil(int64_t deadlineMs) override;
    // A raised signal returns at once; otherwise the thread sleeps until its deadline comes
    // round or the signal is raised.
    bool sleepUntil(int64_t deadlineMs, WakeSignal &wake) override;

    Place reserveTime(const char *name) override;
    void takeTime(Place place) override;
    void leaveTime() override;

    // Observers see every sleep (tests record the waits a sequence made).
    void setSleepObserver(std::function<void(int64_t fromMs, int64_t toMs)> f);

private:
    friend class WakeSignal;
    struct Sleeper {
        std::condition_variable cv;
        std::string name;
        bool takesPart = false;
        bool asleep = false;
        bool bySignal = false;
        int64_t deadline = Forever;
        uint64_t order = 0;
        WakeSignal *wake = nullptr;
    };
    using Due = std::tuple<int64_t, std::string, uint64_t, Sleeper *>;
    bool sleep(int64_t deadlineMs, WakeSignal *wake);
    void wakeLocked(Sleeper &s, bool bySignal);
    void advanceLocked();
    void signalRaised(WakeSignal &wake);
    Sleeper *participant();

    QDateTime origin_;
    std::atomic<int64_t> now_{0};
    std::atomic<int64_t> wallStepMs_{0};
    mutable std::mutex mutex_;
    int awake_ = 0;          // taking part and not asleep
    uint64_t order_ = 0;
    std::set<Due> due_;      // sleepers with a deadline
    std::vector<Sleeper *> onSignal_; // sleepers with a wake-up signal
    std::mutex observerMutex_;
    std::function<void(int64_t, int64_t)> observer_;
};

} // namespace pliv
