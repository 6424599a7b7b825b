// State the logger shares with the irrigation controller, the spy grid and the alarm
// monitor. Each class guards itself and is safe to use from any thread; the composition root
// creates one of each and hands it by reference.
#pragma once

#include "link/alarm_flag.h"
#include "logging/logger_code.h"

#include <QString>

#include <array>
#include <atomic>
#include <mutex>

namespace pliv::logging {

// The latest result text of every slot and module (slot: 0-7 moisture of channels 1-8,
// 8-15 pressure of channels 1-8; module 0-14). "NU" until a result comes after a start.
class LoggerResultTable {
public:
    static constexpr const char *Unused = "NU";
    using Cells = std::array<std::array<QString, ResultModules>, ResultSlots>; // [slot][module]

    LoggerResultTable() { reset(); }

    // Every cell back to "NU" (at each logger start).
    void reset();
    // Replaces one cell whole. False (and nothing changed) for a slot or module outside the table.
    bool set(int slot, int module, const QString &text);
    // One cell; an empty text outside the table.
    QString get(int slot, int module) const;
    // A copy of the whole table, taken at one moment.
    Cells snapshot() const;

private:
    static bool inside(int slot, int module)
    {
        return slot >= 0 && slot < ResultSlots && module >= 0 && module < ResultModules;
    }
    mutable std::mutex mutex_;
    Cells cells_;
};

// The "TDR error" alarm flag: raised by the logger on every error result, taken by the alarm
// monitor.
class TdrErrorAlarm : public AlarmFlag {};

} // namespace pliv::logging
