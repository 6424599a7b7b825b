// A logger code names one measurement of the PC logger in three characters: the type
// letter (which start command, wait and read command), the module character ("0"-"9",
// "A"-"E": modules 0-14 at addresses 0xF0-0xFE) and the channel digit ("1"-"8").
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace pliv::logging {

// The shape of the table of latest results the irrigation controller reads.
constexpr int ResultSlots = 16;   // 0-7: moisture ("M") of channels 1-8, 8-15: pressure ("P")
constexpr int ResultModules = 15; // module numbers 0-14
// The slot of a code whose result is not stored (and of an invalid code).
constexpr int NotStored = ResultSlots;

struct LoggerCode {
    QString text;        // the cell as written
    bool valid = false;
    char type = 0;       // '#', 'A', 'L', 'M', 'N', 'P', 'S' or 'T' when valid
    int module = 0;      // 0-14
    int channel = 0;     // 1-8
    QByteArray startCommand; // sent with the channel digit as its argument
    int waitMs = 0;          // waited with progress between the start and the read
    QByteArray readCommand;  // sent alone, with ReadWaitMs
    int slot = NotStored;    // slot in the result table, NotStored when not kept

    static constexpr int ReadWaitMs = 100;

    // Any text decodes; only exactly three characters from the sets above make a valid code
    // (letters upper case only).
    static LoggerCode decode(const QString &text);

    // The unit of the readings of a valid code, as the meter's pages show it: "V/V %" moisture,
    // "S/m" salinity, "°C" temperature (T and the 1-Wire A), "mbar" pressure; empty for the
    // permittivity (no unit), for L and # (their readings' unit is the meter's own) and for an
    // invalid code.
    QString unit() const;

    uint8_t address() const { return static_cast<uint8_t>(0xF0 + module); }
    QByteArray channelArgument() const { return QByteArray(1, char('0' + channel)); }
    bool stored() const { return valid && slot < NotStored; }
};

} // namespace pliv::logging
