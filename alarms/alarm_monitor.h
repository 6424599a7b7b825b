// The alarm monitor: once a second it keeps the diurnal water total, marks the leak, stuck
// valve and TDR error alarms in the alarm table and decides which of them go out by e-mail.
// A plain class driven by the clock, used from the window's thread; the flags it takes are
// raised by other threads.
#pragma once

#include "irrigation/dose_shared.h"
#include "link/clock.h"
#include "logging/logger_shared.h"

#include <QString>

#include <array>
#include <atomic>
#include <cstdint>

namespace pliv::alarms {

// Too much water within 24 hours; raised by the monitor itself.
class LeakAlarm : public AlarmFlag {};
// The operator's "Send test email".
class TestAlarm : public AlarmFlag {};

// The rows of the alarm table (row 0 is the heading row).
enum AlarmRow { LeakRow = 1, StuckRow = 2, TdrErrorRow = 3 };

// The text each alarm adds to the mail, in the order they are written.
inline constexpr const char *LeakText = " Leak water alarm";
inline constexpr const char *StuckText = " Stuck water alarm";
inline constexpr const char *TdrErrorText = " TDR error alarm";
inline constexpr const char *TestText = " test alarm message";

class AlarmMonitor {
public:
    AlarmMonitor(Clock &clock, irrigation::HourlyDose &hourlyDose, irrigation::StuckAlarm &stuck,
                 logging::TdrErrorAlarm &tdrError);

    struct Tick {
        double litres = 0;  // water of the last 24 hours
        bool mail = false;  // start a mail connection with mailText
        QString mailText;
    };
    // One second of the alarm timer. mailIdle: no mail connection is under way. While one is,
    // the alarms to be mailed are kept and go out with the first second that finds it idle.
    Tick tick(bool mailIdle);

    // The diurnal limit in litres (0-300, three decimals).
    void setLimitLitres(double litres);
    double limitLitres() const { return double(limitTenthsMl_) / 10000.0; }

    // The alarm table's check boxes, rows 1-3 (false for any other row).
    void setEmailActivity(int row, bool on);
    bool emailActivity(int row) const;
    bool active(int row) const;
    // The table as its cells read: "0" or "1" for columns 1 and 2 of rows 1-3, else empty.
    QString cell(int column, int row) const;

    // A clear button of the table (column 0): the row's "Active" box back to "0" and its flag
    // taken, also when the timer has not seen it yet.
    void clearAlarm(int column, int row);
    // "Send test email".
    void sendTestEmail() { TestAlarm_.raise(); }

    LeakAlarm &leakAlarm() { return LeakAlarm_; }
    TestAlarm &testAlarm() { return TestAlarm_; }
    // Alarms are waiting for the mail connection under way to end.
    bool mailWaiting() const { return waiting_ != 0; }

    // The total as dose24hLabel shows it: general format, up to 15 significant digits, the
    // system's decimal mark.
    static QString formatLitres(double litres);
    // The mail text of a set of alarms (bits 1 << AlarmRow, and TestBit), in the order leak,
    // stuck, TDR error, test.
    static constexpr unsigned TestBit = 1u << 4;
    static QString textOf(unsigned alarms);
    // The mail's text: the alarm texts as they are, then what the reader needs to act on them:
    // when, the water of the last 24 hours against the limit, and the site the mail is from
    // (the user name of its subject).
    QString mailBody(const Tick &t, const QString &site) const;

private:
    static bool validRow(int row) { return row >= LeakRow && row <= TdrErrorRow; }

    Clock &clock_;
    irrigation::HourlyDose &hourlyDose_;
    irrigation::StuckAlarm &stuck_;
    logging::TdrErrorAlarm &tdrError_;
    LeakAlarm LeakAlarm_;
    TestAlarm TestAlarm_;
    int64_t limitTenthsMl_ = 100000; // 10 litres
    std::array<bool, 4> email_{};
    std::array<bool, 4> active_{};
    unsigned waiting_ = 0; // alarms to mail once the connection under way has ended
};

} // namespace pliv::alarms
