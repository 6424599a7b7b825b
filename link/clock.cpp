#include "link/clock.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>
#include <utility>

namespace pliv {

namespace {
using Steady = std::chrono::steady_clock;
static_assert(Steady::is_steady);

// Elapsed time of the system clock: monotonic (setting the wall clock moves none of the
// program's waits or elapsed hours) and going on while the computer sleeps, so that hours
// counted on it (the 24-hour water total) are hours of real time. Linux's steady clock stops
// in a suspend and its boot-time clock does not; Windows' steady clock counts a suspend
// already.
std::chrono::milliseconds elapsedWithSuspend()
{
#if defined(__linux__)
    timespec t{};
    if (::clock_gettime(CLOCK_BOOTTIME, &t) == 0)
        return std::chrono::seconds(t.tv_sec) + std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::nanoseconds(t.tv_nsec));
#endif
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now().time_since_epoch());
}

const std::chrono::milliseconds kOrigin = elapsedWithSuspend();

// The moment of the steady clock (which the system's waits use) at which a deadline of
// SystemClock::nowMs() falls, as far as can be told now: a suspend while waiting makes the
// wait end late by as long as it lasted, never early.
Steady::time_point steadyAt(int64_t deadlineMs, int64_t nowMs)
{
    return Steady::now() + std::chrono::milliseconds(std::max<int64_t>(0, deadlineMs - nowMs));
}
} // namespace

void WakeSignal::notify()
{
    VirtualClock *sleeping = nullptr;
    {
        std::lock_guard lk(mutex_);
        raised_ = true;
        sleeping = sleepingOn_;
    }
    cv_.notify_all();
    if (sleeping)
        sleeping->signalRaised(*this);
}

bool WakeSignal::take()
{
    std::lock_guard lk(mutex_);
    return std::exchange(raised_, false);
}

bool WakeSignal::raised() const
{
    std::lock_guard lk(mutex_);
    return raised_;
}

void WakeSignal::waitRaised()
{
    std::unique_lock lk(mutex_);
    cv_.wait(lk, [this] { return raised_; });
}

bool Clock::sleepUntil(int64_t deadlineMs, WakeSignal &wake)
{
    if (deadlineMs == Forever) {
        wake.waitRaised();
        return true;
    }
    for (;;) {
        if (wake.raised())
            return true;
        const int64_t now = nowMs();
        if (now >= deadlineMs)
            return false;
        sleepFor(std::min<int64_t>(10, deadlineMs - now));
    }
}

SystemClock::SystemClock() = default;

int64_t SystemClock::nowMs() const { return (elapsedWithSuspend() - kOrigin).count(); }

QDateTime SystemClock::wallNow() const { return QDateTime::currentDateTime(); }

void SystemClock::sleepFor(int64_t ms)
{
    if (ms > 0)
        sleepUntil(nowMs() + ms);
}

void SystemClock::sleepUntil(int64_t deadlineMs)
{
    for (int64_t now = nowMs(); now < deadlineMs; now = nowMs())
        std::this_thread::sleep_until(steadyAt(deadlineMs, now));
}

bool SystemClock::sleepUntil(int64_t deadlineMs, WakeSignal &wake)
{
    if (deadlineMs == Forever) {
        wake.waitRaised();
        return true;
    }
    for (int64_t now = nowMs(); now < deadlineMs; now = nowMs())
        if (wake.waitRaisedUntil(steadyAt(deadlineMs, now)))
            return true;
    return wake.raised();
}

namespace {
// The clocks the current thread takes part in, with its sleeper record for each. A list with a
// plain pointer at its head: a thread_local with a destructor may outlive its own storage with
// mingw-w64's POSIX threads, and a thread leaves every clock before it ends.
struct ClockTaken {
    const VirtualClock *clock;
    void *sleeper;
    ClockTaken *next;
};
thread_local ClockTaken *tTaking = nullptr;
} // namespace

VirtualClock::VirtualClock(QDateTime wallOrigin) : origin_(std::move(wallOrigin)) {}

VirtualClock::~VirtualClock() = default;

VirtualClock::Sleeper *VirtualClock::participant()
{
    for (const ClockTaken *t = tTaking; t; t = t->next)
        if (t->clock == this)
            return static_cast<Sleeper *>(t->sleeper);
    return nullptr;
}

Clock::Place VirtualClock::reserveTime(const char *name)
{
    auto *s = new Sleeper;
    s->name = name ? name : "";
    s->takesPart = true;
    std::lock_guard lk(mutex_);
    ++awake_;
    return s;
}

void VirtualClock::takeTime(Place place)
{
    auto *s = static_cast<Sleeper *>(place);
    if (!s)
        return;
    if (participant()) { // this thread takes part already: the place is not needed
        std::lock_guard lk(mutex_);
        --awake_;
        advanceLocked();
        delete s;
        return;
    }
    tTaking = new ClockTaken{this, s, tTaking};
}

void VirtualClock::leaveTime()
{
    Sleeper *s = participant();
    if (!s)
        return;
    for (ClockTaken **t = &tTaking; *t; t = &(*t)->next) {
        if ((*t)->clock == this) {
            ClockTaken *gone = *t;
            *t = gone->next;
            delete gone;
            break;
        }
    }
    {
        std::lock_guard lk(mutex_);
        --awake_;
        advanceLocked();
    }
    delete s;
}

void VirtualClock::sleepFor(int64_t ms)
{
    if (ms < 0)
        ms = 0;
    sleepUntil(now_.load() + ms);
}

void VirtualClock::sleepUntil(int64_t deadlineMs)
{
    const int64_t from = now_.load();
    sleep(deadlineMs, nullptr);
    std::function<void(int64_t, int64_t)> obs;
    {
        std::lock_guard lk(observerMutex_);
        obs = observer_;
    }
    if (obs)
        obs(from, std::max(from, deadlineMs));
}

bool VirtualClock::sleepUntil(int64_t deadlineMs, WakeSignal &wake)
{
    const int64_t from = now_.load();
    const bool woken = sleep(deadlineMs, &wake);
    std::function<void(int64_t, int64_t)> obs;
    {
        std::lock_guard lk(observerMutex_);
        obs = observer_;
    }
    if (obs && deadlineMs != Forever)
        obs(from, woken ? now_.load() : std::max(from, deadlineMs));
    return woken;
}

bool VirtualClock::sleep(int64_t deadlineMs, WakeSignal *wake)
{
    Sleeper own;
    Sleeper *me = participant();
    if (!me)
        me = &own;
    std::unique_lock lk(mutex_);
    if (wake) {
        std::lock_guard wl(wake->mutex_);
        if (wake->raised_)
            return true;
        wake->sleepingOn_ = this;
    }
    if (deadlineMs <= now_.load()) {
        if (wake) {
            std::lock_guard wl(wake->mutex_);
            if (std::none_of(onSignal_.begin(), onSignal_.end(), [wake](Sleeper *s) { return s->wake == wake; }))
                wake->sleepingOn_ = nullptr;
        }
        return false;
    }
    me->asleep = true;
    me->bySignal = false;
    me->deadline = deadlineMs;
    me->order = ++order_;
    me->wake = wake;
    if (deadlineMs != Forever)
        due_.insert({deadlineMs, me->name, me->order, me});
    if (wake)
        onSignal_.push_back(me);
    if (me->takesPart)
        --awake_;
    advanceLocked();
    me->cv.wait(lk, [me] { return !me->asleep; });
    if (!me->takesPart) {
        // Only taking part counts as awake: let time go on without this thread.
        --awake_;
        advanceLocked();
    }
    return me->bySignal;
}

void VirtualClock::wakeLocked(Sleeper &s, bool bySignal)
{
    if (s.deadline != Forever)
        due_.erase({s.deadline, s.name, s.order, &s});
    if (WakeSignal *w = s.wake) {
        onSignal_.erase(std::remove(onSignal_.begin(), onSignal_.end(), &s), onSignal_.end());
        std::lock_guard wl(w->mutex_);
        if (std::none_of(onSignal_.begin(), onSignal_.end(), [w](Sleeper *o) { return o->wake == w; }))
            w->sleepingOn_ = nullptr;
        s.wake = nullptr;
    }
    s.asleep = false;
    s.bySignal = bySignal;
    ++awake_;
    s.cv.notify_one();
}

void VirtualClock::advanceLocked()
{
    if (awake_ > 0 || due_.empty())
        return;
    const Due first = *due_.begin();
    if (std::get<0>(first) > now_.load())
        now_.store(std::get<0>(first));
    wakeLocked(*std::get<3>(first), false);
}

void VirtualClock::signalRaised(WakeSignal &wake)
{
    std::lock_guard lk(mutex_);
    std::vector<Sleeper *> woken;
    for (Sleeper *s : onSignal_)
        if (s->wake == &wake)
            woken.push_back(s);
    for (Sleeper *s : woken)
        wakeLocked(*s, true);
}

void VirtualClock::setSleepObserver(std::function<void(int64_t, int64_t)> f)
{
    std::lock_guard lk(observerMutex_);
    observer_ = std::move(f);
}

} // namespace pliv
