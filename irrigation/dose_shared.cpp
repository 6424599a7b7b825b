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

} // namespace pliv::irrigation
