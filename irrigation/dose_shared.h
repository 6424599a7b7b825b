// State the dosing thread shares with the alarm monitor. Each class guards itself and is
// safe to use from any thread; the composition root creates one of each and hands it by
// reference.
#pragma once

#include "link/alarm_flag.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace pliv::irrigation {

// Water dosed per clock hour over the last 24 hours, in tenths of a millilitre: 24 slots and
// the slot being filled (HourSlot, initially 0). The dosing thread adds to the current slot;
// the alarm monitor moves the slot when the hour changes and sums the ring.
class HourlyDose {
public:
    static constexpr int Slots = 24;
    using Ring = std::array<std::int64_t, Slots>;

    // Adds to the slot of the current hour (HourSlot).
    void add(std::int64_t tenthsOfMl);
    // Makes hour (0-23) the current slot. When it differs from the current one, its slot is
    // emptied first (it held the water of the same hour a day ago). False for an hour outside
    // 0-23 (nothing changes).
    bool moveTo(int hour);
    // Every slot to 0; HourSlot stays as it is.
    void clear();
    // The sum of the 24 slots, taken at one moment.
    std::int64_t total() const;
    int HourSlot() const;
    Ring snapshot() const;

private:
    mutable std::mutex mutex_;
    Ring slots_{};
    int hourSlot_ = 0;
};

// The "stuck water" alarm flag: raised by the dosing thread when a valve gives no final report
// or reports an error, taken by the alarm monitor.
class StuckAlarm : public AlarmFlag {};

} // namespace pliv::irrigation
