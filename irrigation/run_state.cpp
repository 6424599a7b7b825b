#include "irrigation/run_state.h"

namespace pliv::irrigation {

void DoseTable::setWake(WakeSignal *wake)
{
    std::lock_guard hold(mutex_);
    wake_ = wake;
}

void DoseTable::wakeUp()
{
    WakeSignal *w = nullptr;
    {
        std::lock_guard hold(mutex_);
        w = wake_;
    }
    if (w)
        w->notify();
}

void DoseTable::markPending()
{
    {
        std::lock_guard hold(mutex_);
        pending_ = true;
        ++generation_;
    }
    wakeUp();
}

bool DoseTable::pending() const
{
    std::lock_guard hold(mutex_);
    return pending_;
}

DoseTable::Copy DoseTable::take() const
{
    std::lock_guard hold(mutex_);
    return {cells_, generation_};
}

void DoseTable::done(uint64_t generation)
{
    std::lock_guard hold(mutex_);
    if (generation == generation_)
        pending_ = false;
}

float DoseTable::get(int channel, int device) const
{
    std::lock_guard hold(mutex_);
    return inside(channel, device) ? cells_[channel - 1][device] : 0.0f;
}

DoseTable::Cells DoseTable::snapshot() const
{
    std::lock_guard hold(mutex_);
    return cells_;
}

void DoseTable::reset()
{
    std::lock_guard hold(mutex_);
    for (auto &row : cells_)
        row.fill(0.0f);
    pending_ = false;
    ++generation_;
}

} // namespace pliv::irrigation
