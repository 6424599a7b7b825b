/*
 * Hands the dose table to the dosing pass under one mutex. Each publication raises a generation
 * number, which a pass takes with its copy and returns through done(). The pending flag stays set
 * in between, so publish() refuses a new table until then.
 */
#include "irrigation/run_state.h"

#include <utility>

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
    // Notified after the lock is released, so the woken thread can take the table at once.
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

DoseTable::Copy DoseTable::take()
{
    std::lock_guard hold(mutex_);
    takenGeneration_ = generation_;
    // The exchange gives out the duty to record once; a forced repeat carries false.
    return {cells_, generation_, dosage_, std::exchange(recordDue_, false)};
}

std::optional<DoseTable::Copy> DoseTable::takePending()
{
    std::lock_guard hold(mutex_);
    if (!pending_)
        return std::nullopt;
    takenGeneration_ = generation_;
    return Copy{cells_, generation_, dosage_, std::exchange(recordDue_, false)};
}

std::optional<DoseTable::Copy> DoseTable::withdraw()
{
    std::lock_guard hold(mutex_);
    // Equal generations mean a pass already holds this table, so it is left to finish.
    if (!pending_ || takenGeneration_ == generation_)
        return std::nullopt;
    pending_ = false;
    return Copy{cells_, generation_, dosage_, std::exchange(recordDue_, false)};
}

void DoseTable::done(uint64_t generation)
{
    std::lock_guard hold(mutex_);
    // If a pass took generation 5 and markPending() has since made it 6, done(5) leaves the flag
    // set.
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
    dosage_.reset();
    recordDue_ = false;
}

} // namespace pliv::irrigation
