// One cell of a logger sweep: the meter exchange of a code, and what its result means.
#pragma once

#include "link/command_exchange.h"
#include "logging/logger_code.h"
#include "logging/logger_shared.h"

#include <QString>

#include <map>
#include <mutex>
#include <optional>

namespace pliv::logging {

// Result texts of the logger itself (each with its trailing space, as written to the files).
inline const QString InvalidCodeResult = QStringLiteral("CMD_ERR ");
inline const QString NoReplyResult = QStringLiteral("R_ERR ");

struct CellResult {
    QString text;          // the reply as received, NoReplyResult, or InvalidCodeResult
    bool sent = false;     // false for an invalid code: nothing went to the meter
    bool error = false;    // isErrorResult(text)
    uint32_t bytesWaiting = 0; // after the read command
};

// Runs on the link thread, holding the link for the whole sequence: the start command with the
// channel digit to the code's own module address (the window's DeviceAddress is left alone),
// the code's wait with progress, the read command with LoggerCode::ReadWaitMs, then every byte
// waiting, read as text. An invalid code sends nothing. What the exchange throws (JobCancelled,
// LinkNotOpen, DeviceLost) passes through: the cell has no result then.
CellResult runCell(CommandExchange &exchange, const LoggerCode &code);

// An error result: one that begins with "E", "N", "R" or "C" (a meter error reply, "NaN"
// from a 1-Wire read, "R_ERR ", "CMD_ERR ").
bool isErrorResult(const QString &text);

// A result read as a number: optional sign, digits with "." or "," as decimal mark (whatever
// the locale), an optional exponent; spaces and line ends around it are allowed. nullopt for
// anything else, and for a value that is not finite.
std::optional<double> parseLoggerNumber(const QString &text);

// What a cell's result does beyond the file: the value plotted on the trend (0 for an error
// or an unreadable result), and whether the TDR error alarm is raised.
struct ResultEffect {
    double plotted = 0;
    bool alarm = false;
};
ResultEffect resultEffect(const QString &text);

// The cause a result gives the TDR error alarm: empty for a reading, else what failed, one
// text per code and kind of failure (never the time or the sweep), so that the alarm monitor
// knows the same failure again and the causes of a run stay as few as its cells:
//   M21 on module 2, channel 1: error reply "E3"
//   M21 on module 2, channel 1: no reply
//   M21 on module 2, channel 1: reply not a number
//   "X13": not a logger code
// An error reply is named by its first characters (at most 8, unprintable ones as "?").
QString failureCause(const LoggerCode &code, const QString &text);

// The alarm causes the cells of a run have raised and not yet ended, at most one per cell (and
// one for the output files, under OutputFiles). A cell's failure raises its cause on every
// failing result, as the alarm is raised on every error result; when the cell fails otherwise
// or reads a number again, the cause it had is over, and it ends once no other cell (one of
// the same code) still has it. Safe from any thread.
class CellCauses {
public:
    static constexpr int OutputFiles = -1;
    // cause empty: the cell has read a number.
    void record(int cell, const QString &cause, AlarmFlag &alarm);
    // Ends every cause still raised (a new run begins afresh).
    void endAll(AlarmFlag &alarm);
    // The cause a cell has raised and not yet ended; empty when none.
    QString of(int cell) const;

private:
    mutable std::mutex mutex_;
    std::map<int, QString> byCell_;
    std::map<QString, int> cellsWith_; // how many cells have each cause
};

// Records a cell's result: a valid code whose slot is kept stores the text in the table with
// the time it came, atMs on the program's monotonic clock (for an invalid code the table is
// not touched); an error or unreadable result raises the alarm with its cause, and a reading
// ends the cause the cell had raised (causes null: each failure raises its cause, no cause is
// ended). Returns the value to plot.
double recordResult(const LoggerCode &code, const QString &text, int64_t atMs, LoggerResultTable &table,
                    TdrErrorAlarm &alarm, CellCauses *causes = nullptr, int cell = 0);

} // namespace pliv::logging
