// The alarm monitor: once a second it keeps the diurnal water total, marks the leak, stuck
// valve and TDR error alarms in the alarm table and decides which of them go out by e-mail.
// A plain class driven by the clock, used from the window's thread; the flags it takes are
// raised by other threads.
//
// Causes. A raise may name its cause ("meter lost: …", "valve V32: no final report"). An
// alarm is active while it has a cause that has not ended, or since a raise without a cause
// until the operator clears it. Each new cause (one not raised before, or raised again after
// it ended or after the operator cleared the alarm) is mailed when the alarm's e-mail activity
// is on, even when the alarm is active already, but one cause no more than once an hour: a
// cause raised again within the hour after its last mail goes out when the hour is over, if
// it has not ended by then. A raise without a cause is mailed as it always was: when it makes
// the alarm active. Every cause raised and ended goes into the event log and the activity
// tally, one line each.
#pragma once

#include "irrigation/dose_shared.h"
#include "link/activity_tally.h"
#include "link/clock.h"
#include "link/event_log.h"
#include "logging/logger_shared.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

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

    // Where the causes raised and ended are told (either may be null: not told).
    void setRecorders(EventLog *events, ActivityTally *tally)
    {
        events_ = events;
        tally_ = tally;
    }

    // The shortest time between two mails of one cause.
    static constexpr int64_t CauseMailIntervalMs = 3600 * 1000;

    struct Tick {
        double litres = 0;  // water of the last 24 hours
        bool mail = false;  // start a mail connection with mailText
        QString mailText;   // the alarms' texts (" Leak water alarm" …) as they are mailed
        QStringList mailCauses;  // "Stuck water alarm: valve V32: no final report", the causes mailed
        QStringList stillActive; // the other causes, not ended, of the alarms mailed
    };
    // One second of the alarm timer. mailIdle: no mail connection is under way. While one is,
    // the alarms to be mailed are kept and go out with the first second that finds it idle.
    Tick tick(bool mailIdle);

    // The diurnal limit in litres (0-300, three decimals).
    void setLimitLitres(double litres);
    double limitLitres() const { return double(limitTenthsMl_) / 10000.0; }
    // The water of the last 24 hours, in litres.
    double litres() const { return double(hourlyDose_.total()) / 10000.0; }

    // The alarm table's check boxes, rows 1-3 (false for any other row).
    void setEmailActivity(int row, bool on);
    bool emailActivity(int row) const;
    bool active(int row) const;
    // The causes of a row's alarm that have not ended, oldest first.
    QStringList causes(int row) const;
    // The alarm's name as the page tells it: "leak", "stuck valve", "TDR error".
    static QString alarmName(int row);
    // The table as its cells read: "0" or "1" for columns 1 and 2 of rows 1-3, else empty.
    QString cell(int column, int row) const;

    // A clear button of the table (column 0): the row's "Active" box back to "0" and its flag
    // taken, also when the timer has not seen it yet; its causes are forgotten, so a cause
    // raised again is new (and mailed, at most once an hour).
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
    // The mail's text: the alarm texts as they are, the causes mailed and those still active,
    // then what the reader needs to act on them: when, the water of the last 24 hours against
    // the limit, and the site the mail is from (the user name of its subject).
    QString mailBody(const Tick &t, const QString &site) const;

private:
    static bool validRow(int row) { return row >= LeakRow && row <= TdrErrorRow; }
    AlarmFlag &flagOf(int row);
    // One line into the event log.
    void record(const QString &text);
    void raiseCause(int row, const QString &cause);
    void endCause(int row, const QString &cause);
    // The cause goes with the next mail; false (nothing done) within the hour after its last.
    bool mailCause(int row, const QString &cause);
    QString causeLine(int row, const QString &cause) const;

    struct Cause {
        QString text;
        bool mailDue = false; // raised again within the hour after its last mail
    };
    struct RowState {
        bool withoutCause = false; // raised with no cause: active until cleared
        std::vector<Cause> causes; // raised and not ended, oldest first
    };

    Clock &clock_;
    irrigation::HourlyDose &hourlyDose_;
    irrigation::StuckAlarm &stuck_;
    logging::TdrErrorAlarm &tdrError_;
    EventLog *events_ = nullptr;
    ActivityTally *tally_ = nullptr;
    LeakAlarm LeakAlarm_;
    TestAlarm TestAlarm_;
    int64_t limitTenthsMl_ = 100000; // 10 litres
    std::array<bool, 4> email_{};
    std::array<RowState, 4> rows_{};
    // When each cause (row, text) was last mailed; kept when the operator clears the alarm.
    std::map<std::pair<int, QString>, int64_t> lastMailed_;
    unsigned waiting_ = 0;       // alarms to mail once the connection under way has ended
    QStringList waitingCauses_;  // their causes, as mail lines
};

} // namespace pliv::alarms
