// The daily status report: a mail once a day at a time the operator chooses, telling what the
// program did since the last report (sweeps written per file, dosing passes and water per
// object, alarms raised and cleared, event-log lines), the last reading of each series, the
// free space on the output folders' disks, and the program's version and uptime. A day
// without it means the program, the computer or the mail is down.
#pragma once

#include "link/activity_tally.h"
#include "link/clock.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTime>

#include <cstdint>
#include <map>

namespace pliv::alarms {

// When the report is due: once a day, when the wall clock reaches the chosen time of the day.
// Each day of the wall clock gets one report at most: a computer that slept past the time (or
// a wall clock set forward past it) sends one report when it wakes, not one per day missed,
// and a wall clock set back past the time does not send the day's report again. Two reports
// are at least MinimumGapMs of elapsed time apart: woken just before the time, the report sent
// on waking is the day's. Only a wall clock set back by days (to a day before the last
// report's) waits for a day of elapsed time instead, so that reports go on.
class StatusReportSchedule {
public:
    explicit StatusReportSchedule(Clock &clock) : clock_(clock) {}

    // On or off, and the time of the day. Switched on, the first report is due when the time
    // next comes; a new time for a report that is on keeps the day's report sent.
    void set(bool on, const QTime &at);
    bool on() const { return on_; }
    QTime at() const { return at_; }
    // Asked every second: true once when a report is due.
    bool due();
    static constexpr int64_t MinimumGapMs = 12 * 3600 * 1000;

private:
    // The day of the latest time of day `at_` at or before `wall`.
    QDate lastScheduledDay(const QDateTime &wall) const;

    Clock &clock_;
    bool on_ = false;
    QTime at_{8, 0};
    QDate doneDay_;      // the day of the last report (or of the switching on)
    int64_t doneMs_ = 0; // when it was, on the monotonic clock
    bool reported_ = false;
    int64_t reportedMs_ = 0; // the last report, on the monotonic clock
};

// What the report tells, gathered by the page.
struct StatusReportFacts {
    QString site;             // the user name of the mail's subject
    QDateTime now;
    QDateTime since;          // the last report, or the program's start
    bool sinceStart = false;  // no report yet in this run
    QString version;
    int64_t uptimeMs = 0;
    ActivityTally::Period period;
    std::map<QString, ActivityTally::Reading> readings;
    int64_t nowMs = 0;        // the monotonic time of `now`, for the readings' times
    QStringList activeAlarms; // "TDR error alarm: meter lost: …", or an alarm's text alone
    double litres = 0, limitLitres = 0;
    QString eventLogPath;     // empty: standard error only
    QStringList folders;      // the output folders whose disks' space is told
};

// The report's text (its lines separated by "\n"). The free space is read from the disks now.
QString statusReportText(const StatusReportFacts &facts);

} // namespace pliv::alarms
