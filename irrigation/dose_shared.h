// State the dosing thread shares with the alarm monitor. Each class guards itself and is
// safe to use from any thread; the composition root creates one of each and hands it by
// reference.
#pragma once

#include "link/alarm_flag.h"

#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace pliv::irrigation {

// Water dosed per hour over the last 24 hours, in tenths of a millilitre: 24 slots and the slot
// being filled (HourSlot, initially 0). The hours are whole hours of elapsed time on the
// monotonic clock, not of the wall clock, so setting the wall clock back or forward (summer
// time, a time server's step) neither empties an hour that is not over nor keeps one that is.
// The dosing thread adds to the current slot; the alarm monitor moves the slot when the hour
// changes and sums the ring.
class HourlyDose {
public:
    static constexpr int Slots = 24;
    using Ring = std::array<std::int64_t, Slots>;

    // Adds to the slot of the current hour (HourSlot).
    void add(std::int64_t tenthsOfMl);
    // Makes `hour` (whole hours since the monotonic clock's origin) the current one. The slots
    // of the hours after the current one up to it are emptied first: they held water of a day
    // or more ago (hours the timer skipped, the computer asleep, are emptied too). An hour
    // before the current one changes nothing.
    void advanceTo(std::int64_t hour);
    static constexpr std::int64_t HourMs = 3600 * 1000;
    // Every slot to 0; HourSlot stays as it is.
    void clear();
    // The sum of the 24 slots, taken at one moment.
    std::int64_t total() const;
    int HourSlot() const;
    Ring snapshot() const;

private:
    mutable std::mutex mutex_;
    Ring slots_{};
    std::int64_t hour_ = 0;
};

// The "stuck water" alarm flag: raised by the dosing thread when the relay controller does not
// answer, or a valve gives no final report or reports an error; taken by the alarm monitor.
// The dosing thread raises each fault with its cause and ends the cause when it is over (the
// relay controller answers again, the valve reports 0); it keeps which causes are open, so a
// cause is ended once, and a valve that reports 0 pass after pass tells nothing more.
class StuckAlarm : public AlarmFlag {
public:
    // Raises the alarm for `cause` (again, if it is open already) and keeps the cause open.
    void raiseCause(const QString &cause);
    // Ends an open cause; one that is not open ends nothing.
    void endCause(const QString &cause);
    // Ends every open cause that begins with `prefix` (every fault of one valve).
    void endCausesStartingWith(const QString &prefix);
    QStringList openCauses() const;

private:
    mutable std::mutex causesMutex_;
    QStringList open_;
};

} // namespace pliv::irrigation
