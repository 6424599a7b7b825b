#include "link/clock.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace pliv {

namespace {
using Steady = std::chrono::steady_clock;
const Steady::time_point kOrigin = Steady::now();
} // namespace

void WakeSignal::notify()
{
    {
        std::lock_guard lk(mutex_);
        raised_ = true;
    }
    cv_.notify_all();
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

int64_t SystemClock::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - kOrigin).count();
}

QDateTime SystemClock::wallNow() const { return QDateTime::currentDateTime(); }

void SystemClock::sleepFor(int64_t ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void SystemClock::sleepUntil(int64_t deadlineMs)
{
    std::this_thread::sleep_until(kOrigin + std::chrono::milliseconds(deadlineMs));
}

bool SystemClock::sleepUntil(int64_t deadlineMs, WakeSignal &wake)
{
    if (deadlineMs == Forever) {
        wake.waitRaised();
        return true;
    }
    return wake.waitRaisedUntil(kOrigin + std::chrono::milliseconds(deadlineMs));
}

VirtualClock::VirtualClock(QDateTime wallOrigin) : origin_(std::move(wallOrigin)) {}

void VirtualClock::sleepFor(int64_t ms)
{
    if (ms < 0)
        ms = 0;
    sleepUntil(now_.load() + ms);
}

void VirtualClock::sleepUntil(int64_t deadlineMs)
{
    int64_t from = now_.load();
    int64_t cur = from;
    while (cur < deadlineMs && !now_.compare_exchange_weak(cur, deadlineMs)) {
    }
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
    if (wake.raised())
        return true;
    if (deadlineMs == Forever) {
        wake.waitRaised();
        return true;
    }
    sleepUntil(deadlineMs);
    return wake.raised();
}

void VirtualClock::setSleepObserver(std::function<void(int64_t, int64_t)> f)
{
    std::lock_guard lk(observerMutex_);
    observer_ = std::move(f);
}

} // namespace pliv
