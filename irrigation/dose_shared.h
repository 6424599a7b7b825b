// State the dosing thread shares with the alarm monitor. Each class guards itself and is
// safe to use from any thread; the composition root creates one of each and hands it by
// reference.
#pragma once

#include "link/alarm_flag.h"

#include <QDateTime>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace pliv::irrigation {

// Water dosed per hour over the last 24 hours, in tenths of a millilitre: 24 slots and the slot
// being filled (HourSlot, initially 0). The hours are whole hours of elapsed time on the
// monotonic clock, not of the wall clock, so setting the wall clock back or forward (summer
// time, a time server's step) neither empties an hour that is not over nor keeps one that is.
// The dosing thread adds to the current slot; the alarm monitor moves the slot when the hour
// changes and sums the ring.
//
// The ring outlives a restart of the program: stampedHours() gives its water with the
// wall-clock time each hour began, and restore() puts such hours back into the ring of the
// next run, where each leaves the total 24 hours after it began. The water of an earlier run
// stays when clear() empties the ring at a start of the programme: that start never saw it.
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
    // The water this run dosed to 0 (a start of the programme); water restored from an earlier
    // run stays until its 24 hours are over. HourSlot stays as it is.
    void clear();
    // The sum of the 24 slots, taken at one moment.
    std::int64_t total() const;
    int HourSlot() const;
    // The water of each slot (this run's and an earlier run's together).
    Ring snapshot() const;

    // The water of one hour as kept across a restart: when the hour began on the wall clock.
    struct StampedHour {
        QDateTime start;
        std::int64_t tenthsOfMl = 0;
        bool operator==(const StampedHour &) const = default;
    };
    // The hours of the ring that hold water, oldest first, each stamped with the wall-clock
    // time it began; nowMs (the monotonic clock the hours count on) and wallNow are one moment.
    std::vector<StampedHour> stampedHours(std::int64_t nowMs, const QDateTime &wallNow) const;
    // Adds the water of hours kept by an earlier run, the ring first brought to the hour of
    // nowMs. An hour that began 24 hours or more before wallNow is over and left out; one
    // stamped after wallNow (the wall clock set back since) counts as of this hour. Each of the
    // others leaves the total at the first hour of this ring that is at least 24 hours after
    // it began, or with this ring's current hour when that comes sooner; saved again, it keeps
    // its stamp (the latest of those that leave with the same hour).
    void restore(const std::vector<StampedHour> &hours, std::int64_t nowMs, const QDateTime &wallNow);
    // Grows with every change of the water the ring holds: whoever keeps it can tell whether
    // there is anything new to keep.
    std::uint64_t changes() const;

private:
    static int slotOf(std::int64_t hour) { return int(((hour % Slots) + Slots) % Slots); }
    void advanceLocked(std::int64_t hour);

    mutable std::mutex mutex_;
    Ring slots_{};    // water this run dosed
    Ring restored_{}; // water of an earlier run
    // When the latest hour restored into each slot began: the stamp it is saved with again,
    // so that restarts one after another never make water stay longer.
    std::array<QDateTime, Slots> restoredStart_{};
    std::int64_t hour_ = 0;
    std::uint64_t changes_ = 0;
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
