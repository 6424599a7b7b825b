#include "irrigation/dose_shared.h"

#include <numeric>

namespace pliv::irrigation {

void HourlyDose::add(std::int64_t tenthsOfMl)
{
    std::lock_guard hold(mutex_);
    slots_[hourSlot_] += tenthsOfMl;
}

bool HourlyDose::moveTo(int hour)
{
    if (hour < 0 || hour >= Slots)
        return false;
    std::lock_guard hold(mutex_);
    if (hour != hourSlot_) {
        slots_[hour] = 0;
        hourSlot_ = hour;
    }
    return true;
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
    return hourSlot_;
}

HourlyDose::Ring HourlyDose::snapshot() const
{
    std::lock_guard hold(mutex_);
    return slots_;
}

} // namespace pliv::irrigation
