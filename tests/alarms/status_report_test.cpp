// The daily status report's schedule in virtual time, against a wall clock that is set back
// and forward, and the report's text where there is little or too much to tell.
#include "alarms/status_report.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::alarms;

namespace {

// 64 bits are needed: the 365 days stepped below are 31,536,000,000 ms, and a 32-bit count ends
// before 25 days.
constexpr int64_t MinuteMs = 60 * 1000;
constexpr int64_t HourMs = 60 * MinuteMs;
constexpr int64_t DayMs = 24 * HourMs;

// Starts at 10:00 on 4 May 2026. The clock is declared before the schedule because members are
// built in that order and the schedule is built from the clock.
struct ScheduleRig {
    VirtualClock clock{QDateTime(QDate(2026, 5, 4), QTime(10, 0, 0))};
    StatusReportSchedule schedule{clock};
    QList<QDateTime> reports; // the wall-clock times reports became due

    // Looks every minute for `ms` of elapsed time.
    void run(int64_t ms)
    {
        // The clock moves before the schedule is asked, so the first look is a minute after the
        // start: an hour from 10:00 looks at 10:01 up to 11:00. A report must make due() true for
        // one look only, or it would be listed again a minute later.
        for (int64_t t = 0; t < ms; t += MinuteMs) {
            clock.sleepFor(MinuteMs);
            if (schedule.due())
                reports << clock.wallNow();
        }
    }
};

} // namespace

TEST(StatusReportSchedule, OnceADayAtTheChosenTimeWhateverTheWallClockDoes)
{
    {
        SCOPED_TRACE("switched on after the day's time: the first report the next day");
        ScheduleRig r;
        r.run(HourMs);
        // Set at 11:00, when 08:00 has already passed; that must not count as a missed report.
        r.schedule.set(true, QTime(8, 0));
        r.run(3 * DayMs);
        ASSERT_EQ(r.reports.size(), 3);
        EXPECT_EQ(r.reports[0], QDateTime(QDate(2026, 5, 5), QTime(8, 0)));
        EXPECT_EQ(r.reports[2], QDateTime(QDate(2026, 5, 7), QTime(8, 0)));
        r.schedule.set(false, QTime(8, 0));
        r.run(2 * DayMs);
        EXPECT_EQ(r.reports.size(), 3) << "switched off";
    }
    {
        SCOPED_TRACE("a later time after the day's report: not again that day");
        ScheduleRig r;
        r.schedule.set(true, QTime(10, 30));
        r.run(HourMs);
        r.schedule.set(true, QTime(12, 0));
        // Runs from 11:00 to 13:00 the next day, so 12:00 is passed twice and only the second time
        // gives a report.
        r.run(DayMs + 2 * HourMs);
        EXPECT_EQ(r.reports, (QList<QDateTime>{QDateTime(QDate(2026, 5, 4), QTime(10, 30)),
                                              QDateTime(QDate(2026, 5, 5), QTime(12, 0))}));
    }
    {
        SCOPED_TRACE("set forward past the time: one report at once, the next the day after");
        ScheduleRig r;
        r.schedule.set(true, QTime(8, 0));
        // The first look is then at 09:01, past 08:00 on a new day, so a report is due at once.
        // The next comes at 08:00 the day after, less than 24 hours later.
        r.clock.stepWallClock(23 * HourMs); // 09:00 the next day
        r.run(DayMs);
        EXPECT_EQ(r.reports, (QList<QDateTime>{QDateTime(QDate(2026, 5, 5), QTime(9, 1)),
                                              QDateTime(QDate(2026, 5, 6), QTime(8, 0))}));
    }
    {
        SCOPED_TRACE("asleep three days, woken a minute before the time: one report, the day's");
        ScheduleRig r;
        r.schedule.set(true, QTime(10, 30));
        r.run(HourMs);
        // Sleeps on the clock directly instead of through run(), so due() is not asked on the way
        // and the days slept through leave no reports.
        r.clock.sleepFor(3 * DayMs - 2 * MinuteMs); // to 10:58 three days on, time not looked at
        r.clock.stepWallClock(-30 * MinuteMs);        // the wall clock a little behind: 10:28
        // The first look, at 10:29, finds a report overdue from the days before. It also stands
        // for that day, so 10:30 a minute later gives none.
        r.run(DayMs + HourMs);
        EXPECT_EQ(r.reports, (QList<QDateTime>{QDateTime(QDate(2026, 5, 4), QTime(10, 30)),
                                              QDateTime(QDate(2026, 5, 7), QTime(10, 29)),
                                              QDateTime(QDate(2026, 5, 8), QTime(10, 30))}));
    }
    {
        SCOPED_TRACE("set back two days after a report: the next a day of elapsed time after it");
        ScheduleRig r;
        r.schedule.set(true, QTime(10, 30));
        r.run(HourMs);
        ASSERT_EQ(r.reports.size(), 1);
        // From 11:00 on 4 May to 11:00 on 2 May. Waiting for the wall clock to pass the last
        // report's date would mean two days of silence; instead 24 hours of elapsed time after it
        // bring the next, at 10:30 on 3 May.
        r.clock.stepWallClock(-2 * DayMs);
        r.run(DayMs);
        ASSERT_EQ(r.reports.size(), 2);
        EXPECT_EQ(r.reports[1], QDateTime(QDate(2026, 5, 3), QTime(10, 30))) << "(the wall clock's day)";
        r.run(DayMs);
        EXPECT_EQ(r.reports.size(), 3) << "and daily after";
    }
    {
        SCOPED_TRACE("set a year ahead by mistake and back: reports go on");
        ScheduleRig r;
        r.schedule.set(true, QTime(10, 30));
        r.clock.stepWallClock(365 * DayMs);
        r.run(HourMs);
        // Back to 11:00 on 4 May 2026, with the last report dated in 2027. That date must not hold
        // back the next report, due at 10:30 on 5 May.
        r.clock.stepWallClock(-365 * DayMs);
        r.run(3 * DayMs);
        EXPECT_EQ(r.reports, (QList<QDateTime>{QDateTime(QDate(2027, 5, 4), QTime(10, 1)),
                                              QDateTime(QDate(2026, 5, 5), QTime(10, 30)),
                                              QDateTime(QDate(2026, 5, 6), QTime(10, 30)),
                                              QDateTime(QDate(2026, 5, 7), QTime(10, 30))}));
    }
}

TEST(StatusReportText, LittleOrTooMuchToTell)
{
    QTemporaryDir dir;
    StatusReportFacts f;
    f.now = QDateTime(QDate(2026, 5, 4), QTime(8, 0));
    f.since = QDateTime(QDate(2026, 5, 3), QTime(8, 0));
    f.version = "1.2.3";
    f.uptimeMs = 3 * DayMs + 4 * HourMs + 5 * MinuteMs + 6000;
    // One folder that exists and one that was never created, for both forms of the free space
    // line.
    f.folders = {dir.path(), dir.filePath("gone")};
    QStringList lines = statusReportText(f).split('\n');
    EXPECT_EQ(lines.value(0), "PLIV status report");
    EXPECT_EQ(lines.value(2), "Since: 2026-05-03 08:00:00 (the last report)");
    EXPECT_EQ(lines.value(3), "Program: version 1.2.3, running for 3 d 04:05:06");
    for (const char *none : {"Logger sweeps written:", "Water dosed:", "Alarms active now:", "Last readings:"})
        EXPECT_EQ(lines.value(lines.indexOf(none) + 1), "  none") << none;
    const qsizetype space = lines.indexOf("Free space:");
    // Only the end of the line is compared, as the amount of free space differs from one machine
    // to the next.
    EXPECT_TRUE(lines.value(space + 1).endsWith(" (" + QDir::toNativeSeparators(dir.path()) + ")")) << lines.value(space + 1).toStdString();
    EXPECT_EQ(lines.value(space + 2),
              "  " + QDir::toNativeSeparators(dir.filePath("gone")) + ": not known (no such folder, or its disk cannot be read)");

    // More alarm lines than a period keeps: the counts are whole, the rest is in the event log.
    f.period.alarmsRaised = 250;
    f.period.alarmsCleared = 10;
    // Fills the list to its limit. The 250 raised and 10 cleared make 260, and "60 more" below
    // fits 200 listed lines, so a change to MaxAlarmLines changes that number as well.
    f.period.alarmLines.assign(ActivityTally::MaxAlarmLines, "raised: TDR error alarm: cell M21: R_ERR");
    lines = statusReportText(f).split('\n');
    EXPECT_TRUE(lines.contains("Alarms: 250 raised, 10 cleared"));
    EXPECT_TRUE(lines.contains("  and 60 more (see the event log)"));
}
