#include "link/clock.h"

#include <chrono>
#include <thread>

namespace pliv {

namespace {
using Steady = std::chrono::steady_clock;
const Steady::time_point kOrigin = Steady::now();
} // namespace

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

void VirtualClock::setSleepObserver(std::function<void(int64_t, int64_t)> f)
{
    std::lock_guard lk(observerMutex_);
    observer_ = std::move(f);
}

} // namespace pliv
