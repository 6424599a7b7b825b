/*
 * Keeps the water dosed hour by hour in two parallel rings, one for this run and one for an
 * earlier run, and the list of alarm causes still open. The hour number modulo 24 picks the slot
 * in both rings, so a new hour's slot must be emptied before water is added to it. The ring's
 * public methods lock the mutex and advanceLocked expects it held, so restore moves and fills the
 * ring under one lock. The alarm calls its base flag only after releasing its own lock.
 */
#include "irrigation/dose_shared.h"

#include <algorithm>
#include <numeric>

namespace pliv::irrigation {

void HourlyDose::add(std::int64_t tenthsOfMl)
{
    std::lock_guard hold(mutex_);
    slots_[slotOf(hour_)] += tenthsOfMl;
    if (tenthsOfMl != 0)
        ++changes_;
}

void HourlyDose::advanceTo(std::int64_t hour)
{
    std::lock_guard hold(mutex_);
    advanceLocked(hour);
}

void HourlyDose::advanceLocked(std::int64_t hour)
{
    if (hour <= hour_)
        return;
    // A jump of a day or more empties each slot once. From hour 10 to 12 the loop clears hours 11
    // and 12; from 10 to 100 it clears 77 to 100, the whole ring.
    const std::int64_t passed = std::min<std::int64_t>(hour - hour_, Slots);
    for (std::int64_t h = hour - passed + 1; h <= hour; ++h) {
        const int slot = slotOf(h);
        if (slots_[slot] != 0 || restored_[slot] != 0)
            ++changes_;
        slots_[slot] = 0;
        restored_[slot] = 0;
        restoredStart_[slot] = QDateTime();
    }
    hour_ = hour;
}

void HourlyDose::clear()
{
    std::lock_guard hold(mutex_);
    if (std::any_of(slots_.begin(), slots_.end(), [](std::int64_t v) { return v != 0; }))
        ++changes_;
    slots_.fill(0);
}

std::int64_t HourlyDose::total() const
{
    std::lock_guard hold(mutex_);
    return std::accumulate(slots_.begin(), slots_.end(), std::int64_t{0}) +
           std::accumulate(restored_.begin(), restored_.end(), std::int64_t{0});
}

int HourlyDose::HourSlot() const
{
    std::lock_guard hold(mutex_);
    return slotOf(hour_);
}

HourlyDose::Ring HourlyDose::snapshot() const
{
    std::lock_guard hold(mutex_);
    Ring out;
    for (int i = 0; i < Slots; ++i)
        out[i] = slots_[i] + restored_[i];
    return out;
}

std::vector<HourlyDose::StampedHour> HourlyDose::stampedHours(std::int64_t nowMs, const QDateTime &wallNow) const
{
    std::lock_guard hold(mutex_);
    std::vector<StampedHour> out;
    for (std::int64_t h = hour_ - Slots + 1; h <= hour_; ++h) {
        const int slot = slotOf(h);
        if (restored_[slot] != 0)
            out.push_back({restoredStart_[slot], restored_[slot]});
        if (slots_[slot] != 0)
            out.push_back({wallNow.addMSecs(h * HourMs - nowMs), slots_[slot]});
    }
    // Restored hours keep their own stamps, which need not follow the slot order.
    std::stable_sort(out.begin(), out.end(), [](const StampedHour &a, const StampedHour &b) { return a.start < b.start; });
    return out;
}

void HourlyDose::restore(const std::vector<StampedHour> &hours, std::int64_t nowMs, const QDateTime &wallNow)
{
    std::lock_guard hold(mutex_);
    advanceLocked(nowMs / HourMs);
    constexpr std::int64_t DayMs = Slots * HourMs;
    for (const StampedHour &s : hours) {
        if (s.tenthsOfMl == 0 || !s.start.isValid())
            continue;
        const std::int64_t age = std::max<std::int64_t>(0, s.start.msecsTo(wallNow));
        if (age >= DayMs)
            continue;
        // The first hour of this ring that begins when the water's day is over, less a day.
        const std::int64_t over = nowMs + (DayMs - age);
        // Rounded up to a whole hour. At 10:30 on this clock, water 20 hours old is over at 14:30
        // and leaves with hour 15, so it goes into the slot of hour -9, the same slot. Water of
        // age 0 would give hour 11, the slot emptied next, so the current hour 10 is taken
        // instead.
        const std::int64_t leavesWith = (over + HourMs - 1) / HourMs;
        const int slot = slotOf(std::min(hour_, leavesWith - Slots));
        restored_[slot] += s.tenthsOfMl;
        if (!restoredStart_[slot].isValid() || restoredStart_[slot] < s.start)
            restoredStart_[slot] = s.start;
        ++changes_;
    }
}

std::uint64_t HourlyDose::changes() const
{
    std::lock_guard hold(mutex_);
    return changes_;
}

void StuckAlarm::raiseCause(const QString &cause)
{
    {
        std::lock_guard hold(causesMutex_);
        if (!open_.contains(cause))
            open_ << cause;
    }
    raise(cause);
}

void StuckAlarm::endCause(const QString &cause)
{
    {
        std::lock_guard hold(causesMutex_);
        if (!open_.removeOne(cause))
            return;
    }
    end(cause);
}

void StuckAlarm::endCausesStartingWith(const QString &prefix)
{
    // Collected first, because removing from the list while walking it would break the iteration.
    QStringList ended;
    {
        std::lock_guard hold(causesMutex_);
        for (const QString &c : open_)
            if (c.startsWith(prefix))
                ended << c;
        for (const QString &c : ended)
            open_.removeOne(c);
    }
    for (const QString &c : ended)
        end(c);
}

QStringList StuckAlarm::openCauses() const
{
    std::lock_guard hold(causesMutex_);
    return open_;
}

} // namespace pliv::irrigation
