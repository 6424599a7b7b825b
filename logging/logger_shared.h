// State the logger shares with the irrigation controller, the spy grid and the alarm
// monitor. Each class guards itself and is safe to use from any thread; the composition root
// creates one of each and hands it by reference.
#pragma once

#include "link/alarm_flag.h"
#include "logging/logger_code.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace pliv::logging {

// The latest result text of every slot and module (slot: 0-7 moisture of channels 1-8,
// 8-15 pressure of channels 1-8; module 0-14). "NU" until a result comes after a start.
// Each result keeps when it came (the clock's monotonic nowMs), and the table keeps how long
// the logger's latest sweep took, so a reader can tell a reading that is no longer fresh.
class LoggerResultTable {
public:
    static constexpr const char *Unused = "NU";
    static constexpr int64_t Never = -1; // the time of a cell no result has reached
    using Cells = std::array<std::array<QString, ResultModules>, ResultSlots>; // [slot][module]
    struct Reading {
        QString text;
        int64_t atMs = Never;
    };

    LoggerResultTable() { reset(); }

    // Every cell back to "NU" (at each logger start).
    void reset();
    // Replaces one cell whole, with the time the result came. False (and nothing changed) for
    // a slot or module outside the table.
    bool set(int slot, int module, const QString &text, int64_t atMs = Never);
    // One cell; an empty text outside the table.
    QString get(int slot, int module) const;
    // One cell with its time; an empty text and Never outside the table.
    Reading reading(int slot, int module) const;
    // How long the logger's latest sweep took (at least its cells' waits), in ms; 0 before
    // the logger first ran.
    void setSweepMs(int64_t ms) { sweepMs_.store(ms); }
    int64_t sweepMs() const { return sweepMs_.load(); }
    // A copy of the whole table, taken at one moment.
    Cells snapshot() const;

private:
    static bool inside(int slot, int module)
    {
        return slot >= 0 && slot < ResultSlots && module >= 0 && module < ResultModules;
    }
    mutable std::mutex mutex_;
    Cells cells_;
    std::array<std::array<int64_t, ResultModules>, ResultSlots> times_{};
    std::atomic<int64_t> sweepMs_{0};
};

// The "TDR error" alarm flag: raised by the logger on every error result, taken by the alarm
// monitor.
class TdrErrorAlarm : public AlarmFlag {};

} // namespace pliv::logging
