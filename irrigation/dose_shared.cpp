#include "irrigation/dose_shared.h"

#include <algorithm>
#include <numeric>

namespace pliv::irrigation {

void HourlyDose::add(std::int64_t tenthsOfMl)
{
    std::lock_guard hold(mutex_);
    slots_[hour_ % Slots] += tenthsOfMl;
}

void HourlyDose::advanceTo(std::int64_t hour)
{
    std::lock_guard hold(mutex_);
    if (hour <= hour_)
        return;
    const std::int64_t passed = std::min<std::int64_t>(hour - hour_, Slots);
    for (std::int64_t h = hour - passed + 1; h <= hour; ++h)
        slots_[h % Slots] = 0;
    hour_ = hour;
}

void HourlyDose::clear()
{
    std::lock_guard hold(mutex_);
    slots_.fill(0);
}

std::int64_t HourlyDose::total() const
{
    std::lock_guard hold(mutex_);
    return std::accumulate(slots_.begin(), slots_.end(), std::int64_t{0});
}

int HourlyDose::HourSlot() const
{
    std::lock_guard hold(mutex_);
    return int(hour_ % Slots);
}

HourlyDose::Ring HourlyDose::snapshot() const
{
    std::lock_guard hold(mutex_);
    return slots_;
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
