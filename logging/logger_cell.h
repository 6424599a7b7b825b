// One cell of a logger sweep: the meter exchange of a code, and what its result means.
#pragma once

#include "link/command_exchange.h"
#include "logging/logger_code.h"
#include "logging/logger_shared.h"

#include <QString>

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

// Records a cell's result: a valid code whose slot is kept stores the text in the table with
// the time it came, atMs on the program's monotonic clock (for an invalid code the table is
// not touched); an error or unreadable result raises the alarm. Returns the value to plot.
double recordResult(const LoggerCode &code, const QString &text, int64_t atMs, LoggerResultTable &table,
                    TdrErrorAlarm &alarm);

} // namespace pliv::logging
