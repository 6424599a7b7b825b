// The alarm timer's logic in virtual time: the diurnal total against the limit, hours leaving
// the ring, skipped hours, and which alarms are marked and mailed.
#include "alarms/alarm_monitor.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::alarms;

namespace {

constexpr int64_t Litre = 10000; // tenths of a millilitre

struct Rig {
    VirtualClock clock{QDateTime(QDate(2026, 5, 4), QTime(12, 0, 0))};
    irrigation::HourlyDose dose;
    irrigation::StuckAlarm stuck;
    logging::TdrErrorAlarm tdr;
    AlarmMonitor monitor{clock, dose, stuck, tdr};
    QStringList mails;
    QList<AlarmMonitor::Tick> mailed;
    double litres = 0;

    // One second of the timer; the mailer is idle unless told otherwise.
    void tick(bool mailIdle = true)
    {
        const AlarmMonitor::Tick t = monitor.tick(mailIdle);
        litres = t.litres;
        if (t.mail) {
            mails << t.mailText;
            mailed << t;
        }
    }
    // Runs the timer for `seconds` seconds of virtual time.
    void run(int64_t seconds)
    {
        for (int64_t i = 0; i < seconds; ++i) {
            clock.sleepFor(1000);
            tick();
        }
    }
    void runUntil(const QTime &t)
    {
        while (clock.wallNow().time() != t)
            run(1);
    }
};

} // namespace

TEST(AlarmMonitor, LeakOnlyWhenTheLimitIsExceeded)
{
    struct Case {
        double limit;
        int64_t tenths;
        bool leak;
        const char *shown;
    };
    const Case cases[] = {
        {10, 10 * Litre, false, "10"},     {10, 10 * Litre + 1, true, "10.0001"},
        {0, 0, false, "0"},                {0, 1, true, "0.0001"},
        {0.1, Litre / 10, false, "0.1"},   {0.1, Litre / 10 + 1, true, "0.1001"},
        {299.999, 2999990, false, "299.999"}, {299.999, 2999991, true, "299.9991"},
    };
    for (const Case &c : cases) {
        Rig r;
        r.monitor.setLimitLitres(c.limit);
        r.monitor.setEmailActivity(LeakRow, true);
        r.dose.add(c.tenths);
        r.tick();
        EXPECT_EQ(r.monitor.active(LeakRow), c.leak) << c.limit << " l, " << c.tenths;
        EXPECT_EQ(r.mails, c.leak ? QStringList{LeakText} : QStringList{}) << c.limit;
        EXPECT_EQ(AlarmMonitor::formatLitres(r.litres), QString::fromLatin1(c.shown));
    }
}

TEST(AlarmMonitor, TotalShownWithTheSystemsDecimalMark)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(AlarmMonitor::formatLitres(1234.5678), "1234,5678");
    EXPECT_EQ(AlarmMonitor::formatLitres(0), "0");
    QLocale::setDefault(before);
}

TEST(AlarmMonitor, HoursLeaveTheRingWhenTheirHourComesAgain)
{
    Rig r;
    r.tick(); // 12:00, slot 12
    r.dose.add(6 * Litre);
    r.runUntil(QTime(13, 0, 0));
    r.dose.add(5 * Litre);
    r.run(1);
    EXPECT_DOUBLE_EQ(r.litres, 11);
    EXPECT_TRUE(r.monitor.active(LeakRow));
    r.runUntil(QTime(11, 59, 59)); // the next day
    EXPECT_DOUBLE_EQ(r.litres, 11);
    r.run(1); // 12:00: the 6 litres of yesterday's noon leave
    EXPECT_DOUBLE_EQ(r.litres, 5);
    r.runUntil(QTime(13, 0, 0));
    EXPECT_DOUBLE_EQ(r.litres, 0);
    // The leak stays marked until the operator clears it; cleared below the limit it stays off.
    EXPECT_TRUE(r.monitor.active(LeakRow));
    r.monitor.clearAlarm(0, LeakRow);
    r.run(5);
    EXPECT_FALSE(r.monitor.active(LeakRow));
}

TEST(AlarmMonitor, SkippedHoursLeaveTheRingWithTheirDayOldWater)
{
    Rig r;
    r.monitor.setLimitLitres(300);
    r.runUntil(QTime(13, 0, 0));
    r.dose.add(1 * Litre);
    r.runUntil(QTime(14, 0, 0));
    r.dose.add(2 * Litre);
    r.runUntil(QTime(15, 0, 0));
    r.dose.add(4 * Litre);
    r.runUntil(QTime(12, 0, 0)); // the next day
    EXPECT_DOUBLE_EQ(r.litres, 7);
    // No timer seconds from 12:00 to 15:00 (the window held up): 15:00 empties its own slot,
    // and 13:00 and 14:00, skipped, lose yesterday's water too.
    r.clock.sleepFor(3 * 3600 * 1000);
    r.tick();
    EXPECT_EQ(r.dose.HourSlot(), 27 % 24); // the 27th hour since the start
    EXPECT_DOUBLE_EQ(r.litres, 0);
}

// The wall clock set back an hour (summer time ends, a time server steps it) or forward a
// day: the ring follows elapsed time, so the total neither loses nor keeps water it should not.
TEST(AlarmMonitor, WallClockSetBackOrForwardLeavesTheTotalAsItIs)
{
    for (const int64_t stepHours : {-1, -3, 1, 23, 25}) {
        SCOPED_TRACE(stepHours);
        Rig r;
        r.monitor.setLimitLitres(300);
        r.dose.add(Litre / 2); // 12:00
        r.run(3600);
        r.dose.add(Litre / 4); // 13:00
        r.run(1800);
        r.clock.stepWallClock(stepHours * 3600 * 1000);
        r.run(2);
        EXPECT_DOUBLE_EQ(r.litres, 0.75);
        // A day of elapsed time after the first dose, it leaves; the second an hour later.
        r.run(24 * 3600 - 5400 - 2 - 1);
        EXPECT_DOUBLE_EQ(r.litres, 0.75);
        r.run(1);
        EXPECT_DOUBLE_EQ(r.litres, 0.25);
        r.run(3600);
        EXPECT_DOUBLE_EQ(r.litres, 0);
    }
}

TEST(AlarmMonitor, WhichAlarmsAreMarkedAndMailed)
{
    enum : unsigned { L = 1u << LeakRow, S = 1u << StuckRow, T = 1u << TdrErrorRow, X = AlarmMonitor::TestBit };
    struct Case {
        const char *name;
        unsigned email;      // e-mail activity ticked
        unsigned wasActive;  // "Active" before the second
        unsigned raised;     // raised within the second
        const char *mail;    // nullptr: no mail
        unsigned activeAfter;
    };
    const Case cases[] = {
        {"all in one second, one mail in order", L | S | T, 0, L | S | T | X,
         " Leak water alarm Stuck water alarm TDR error alarm test alarm message", L | S | T},
        {"activity off: marked, not mailed", 0, 0, S | T, nullptr, S | T},
        {"already active: not mailed again", S, S, S, nullptr, S},
        {"one new alarm mails the others raised with it", S, L, L | S, " Leak water alarm Stuck water alarm", L | S},
        {"test mails whatever the boxes say, marks nothing", 0, 0, X, " test alarm message", 0},
        {"test beside an alarm not mailed", 0, 0, T | X, " TDR error alarm test alarm message", T},
        {"nothing raised", L | S | T, 0, 0, nullptr, 0},
    };
    for (const Case &c : cases) {
        Rig r;
        for (int row : {LeakRow, StuckRow, TdrErrorRow}) {
            r.monitor.setEmailActivity(row, c.email & (1u << row));
            if (c.wasActive & (1u << row)) {
                // Marked earlier with its activity off.
                r.monitor.setEmailActivity(row, false);
                if (row == LeakRow)
                    r.monitor.leakAlarm().raise();
                if (row == StuckRow)
                    r.stuck.raise();
                if (row == TdrErrorRow)
                    r.tdr.raise();
                r.tick();
                r.monitor.setEmailActivity(row, c.email & (1u << row));
            }
        }
        ASSERT_TRUE(r.mails.isEmpty()) << c.name;
        if (c.raised & L)
            r.monitor.leakAlarm().raise();
        if (c.raised & S)
            r.stuck.raise();
        if (c.raised & T)
            r.tdr.raise();
        if (c.raised & X)
            r.monitor.sendTestEmail();
        r.run(1);
        EXPECT_EQ(r.mails, c.mail ? QStringList{QString::fromLatin1(c.mail)} : QStringList{}) << c.name;
        for (int row : {LeakRow, StuckRow, TdrErrorRow}) {
            EXPECT_EQ(r.monitor.active(row), bool(c.activeAfter & (1u << row))) << c.name << " row " << row;
            EXPECT_EQ(r.monitor.cell(2, row), (c.activeAfter & (1u << row)) ? "1" : "0") << c.name;
        }
        EXPECT_FALSE(r.stuck.raised() || r.tdr.raised() || r.monitor.leakAlarm().raised() ||
                     r.monitor.testAlarm().raised())
            << c.name << ": every flag is taken";
        r.run(10);
        EXPECT_EQ(r.mails.size(), c.mail ? 1 : 0) << c.name << ": mailed once";
    }
}

TEST(AlarmMonitor, ClearButtons)
{
    Rig r;
    r.monitor.setLimitLitres(10);
    r.monitor.setEmailActivity(LeakRow, true);
    r.monitor.setEmailActivity(StuckRow, true);
    // A flag raised and cleared before the timer sees it: nothing marked, nothing mailed.
    r.stuck.raise();
    r.monitor.clearAlarm(0, StuckRow);
    EXPECT_FALSE(r.stuck.raised());
    r.run(2);
    EXPECT_FALSE(r.monitor.active(StuckRow));
    EXPECT_TRUE(r.mails.isEmpty());

    // Over the limit: one mail, not one a second; clearing while still over mails once more.
    r.dose.add(12 * Litre);
    r.run(30);
    EXPECT_EQ(r.mails, QStringList{LeakText});
    r.monitor.clearAlarm(0, LeakRow);
    EXPECT_FALSE(r.monitor.active(LeakRow));
    r.run(30);
    EXPECT_EQ(r.mails, (QStringList{LeakText, LeakText}));
    EXPECT_TRUE(r.monitor.active(LeakRow));

    // Only the button column clears; other columns and rows outside the table change nothing.
    for (auto [column, row] : {std::pair{1, 1}, {2, 1}, {0, 0}, {0, 4}, {-1, 1}})
        r.monitor.clearAlarm(column, row);
    EXPECT_TRUE(r.monitor.active(LeakRow));
    EXPECT_TRUE(r.monitor.emailActivity(LeakRow));
}

TEST(AlarmMonitor, AlarmsRaisedDuringAConnectionGoWithTheNext)
{
    Rig r;
    for (int row : {LeakRow, StuckRow, TdrErrorRow})
        r.monitor.setEmailActivity(row, true);
    r.stuck.raise();
    r.tick(false); // a connection is under way: marked at once, mailed later
    EXPECT_TRUE(r.monitor.active(StuckRow));
    EXPECT_TRUE(r.mails.isEmpty());
    EXPECT_TRUE(r.monitor.mailWaiting());
    r.tdr.raise();
    r.monitor.sendTestEmail();
    r.tick(false);
    r.tick(false);
    EXPECT_TRUE(r.mails.isEmpty());
    r.tick(true);
    EXPECT_EQ(r.mails, QStringList{" Stuck water alarm TDR error alarm test alarm message"});
    EXPECT_FALSE(r.monitor.mailWaiting());
    r.run(5);
    EXPECT_EQ(r.mails.size(), 1);
    // Clearing an alarm that waits for the connection does not take it out of the mail.
    r.monitor.clearAlarm(0, StuckRow);
    r.stuck.raise();
    r.tick(false);
    r.monitor.clearAlarm(0, StuckRow);
    r.tick(true);
    EXPECT_EQ(r.mails.last(), " Stuck water alarm");
}

namespace {

constexpr int64_t Minute = 60;
constexpr int64_t Hour = 3600;

// A monitor whose causes go to a real event log and a tally, every alarm mailed.
struct CauseRig : Rig {
    QTemporaryDir dir;
    EventLog events{clock, dir.path()};
    ActivityTally tally;

    CauseRig()
    {
        monitor.setRecorders(&events, &tally);
        for (int row : {LeakRow, StuckRow, TdrErrorRow})
            monitor.setEmailActivity(row, true);
    }
    // Time passes without the timer, then one second of it.
    void after(int64_t seconds)
    {
        clock.sleepFor(seconds * 1000 - 1000);
        run(1);
    }
    // The event log's lines without their time stamps.
    QStringList logged()
    {
        QFile f(events.filePath());
        f.open(QIODevice::ReadOnly);
        QStringList out;
        for (const QString &line : QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
            out << line.mid(20);
        return out;
    }
};

const QString MeterLost = QStringLiteral("meter lost: USB <-> TDR meter");
const QString PaddingCell = QStringLiteral("cell M28: CMD_ERR");
const QString DiskFull = QStringLiteral("results.txt: the disk is full");

} // namespace

// "TDR error" raised 20 s after the start does not spend the mail: the meter lost a week later,
// and the disk full with it, each mail again, naming their causes, while the first stays active.
TEST(AlarmMonitorCauses, AnActiveAlarmMailsEachNewCause)
{
    CauseRig r;
    r.after(20);
    r.tdr.raise(PaddingCell);
    r.run(1);
    ASSERT_EQ(r.mailed.size(), 1);
    EXPECT_EQ(r.mailed[0].mailText, TdrErrorText);
    EXPECT_EQ(r.mailed[0].mailCauses, QStringList{"TDR error alarm: " + PaddingCell});
    // The same cause every sweep, for an hour: one cause, one mail.
    for (int sweep = 0; sweep < 180; ++sweep) {
        r.tdr.raise(PaddingCell);
        r.run(20);
    }
    EXPECT_EQ(r.mailed.size(), 1);

    r.after(7 * 24 * Hour);
    r.tdr.raise(MeterLost);
    r.run(1);
    ASSERT_EQ(r.mailed.size(), 2);
    EXPECT_EQ(r.mailed[1].mailText, TdrErrorText);
    EXPECT_EQ(r.mailed[1].mailCauses, QStringList{"TDR error alarm: " + MeterLost});
    EXPECT_EQ(r.mailed[1].stillActive, QStringList{"TDR error alarm: " + PaddingCell});
    const QString body = r.monitor.mailBody(r.mailed[1], QStringLiteral("Greenhouse 2"));
    EXPECT_TRUE(body.startsWith(" TDR error alarm\nRaised: TDR error alarm: " + MeterLost +
                                "\nStill active: TDR error alarm: " + PaddingCell + "\n\nTime: "))
        << body.toStdString();

    // Two new causes of two alarms in one second: one mail naming both.
    r.after(10 * Minute);
    r.tdr.raise(DiskFull);
    r.stuck.raise(QStringLiteral("valve V32: no final report"));
    r.run(1);
    ASSERT_EQ(r.mailed.size(), 3);
    EXPECT_EQ(r.mailed[2].mailText, QString(StuckText) + TdrErrorText);
    EXPECT_EQ(r.mailed[2].mailCauses,
              (QStringList{"Stuck water alarm: valve V32: no final report", "TDR error alarm: " + DiskFull}));
    EXPECT_EQ(r.monitor.causes(TdrErrorRow), (QStringList{PaddingCell, MeterLost, DiskFull}));
    r.run(60);
    EXPECT_EQ(r.mailed.size(), 3);
}

// A cause that ends and comes back mails again, but not within the hour after its last mail:
// then it goes out when the hour is over, if it has not ended by then.
TEST(AlarmMonitorCauses, ACauseMailsAtMostOnceAnHour)
{
    CauseRig r;
    r.tdr.raise(MeterLost); // mailed at 0
    r.run(1);
    ASSERT_EQ(r.mailed.size(), 1);
    r.after(5 * Minute);
    r.tdr.end(MeterLost);
    r.run(1);
    EXPECT_FALSE(r.monitor.active(TdrErrorRow));
    r.after(10 * Minute);
    r.tdr.raise(MeterLost); // within the hour: held back
    r.run(1);
    EXPECT_TRUE(r.monitor.active(TdrErrorRow));
    r.run(44 * Minute);
    EXPECT_EQ(r.mailed.size(), 1);
    r.run(2 * Minute); // the hour since the last mail is over, the meter still lost
    ASSERT_EQ(r.mailed.size(), 2);
    EXPECT_EQ(r.mailed[1].mailCauses, QStringList{"TDR error alarm: " + MeterLost});

    // Back, lost again within the hour and back before it is over: no mail.
    r.after(Minute);
    r.tdr.end(MeterLost);
    r.after(Minute);
    r.tdr.raise(MeterLost);
    r.after(Minute);
    r.tdr.end(MeterLost);
    r.run(2 * Hour);
    EXPECT_EQ(r.mailed.size(), 2);
    EXPECT_FALSE(r.monitor.active(TdrErrorRow));

    // A cause raised while its alarm's mail is off is marked, and not mailed when it is ticked.
    r.monitor.setEmailActivity(StuckRow, false);
    r.stuck.raise(QStringLiteral("valve V31: status 3"));
    r.run(1);
    r.monitor.setEmailActivity(StuckRow, true);
    r.run(2 * Hour);
    EXPECT_TRUE(r.monitor.active(StuckRow));
    EXPECT_EQ(r.mailed.size(), 2);
}

// The "Active" box clears itself once every cause has ended; a raise without a cause stays
// until the operator clears it. Clearing forgets the causes: raised again, a cause mails again
// (at most once an hour).
TEST(AlarmMonitorCauses, ActiveUntilEveryCauseHasEndedOrTheOperatorClears)
{
    struct Step {
        const char *what;
        bool withoutCause; // also raised without a cause
        QStringList raised, ended;
        bool activeAfter;
    };
    const QString relay = QStringLiteral("relay controller \"USB <-> RS485 relay controller\" not answering");
    const QString valve = QStringLiteral("valve V32: no final report");
    const Step steps[] = {
        {"two causes", false, {relay, valve}, {}, true},
        {"one of them over", false, {}, {relay}, true},
        {"a cause never raised ends quietly", false, {}, {QStringLiteral("valve V11: no final report")}, true},
        {"the other over too", false, {}, {valve}, false},
        {"without a cause", true, {valve}, {}, true},
        {"its cause over: the raise without one stays", false, {}, {valve}, true},
    };
    CauseRig r;
    for (const Step &s : steps) {
        if (s.withoutCause)
            r.stuck.raise();
        for (const QString &c : s.raised)
            r.stuck.raise(c);
        for (const QString &c : s.ended)
            r.stuck.end(c);
        r.run(1);
        EXPECT_EQ(r.monitor.active(StuckRow), s.activeAfter) << s.what;
        EXPECT_EQ(r.monitor.cell(2, StuckRow), s.activeAfter ? "1" : "0") << s.what;
    }
    // Both causes went in one mail; the raise without a cause made the alarm active again and
    // mailed it as such, without its cause raised again within the hour.
    ASSERT_EQ(r.mailed.size(), 2);
    EXPECT_EQ(r.mailed[0].mailCauses, (QStringList{"Stuck water alarm: " + relay, "Stuck water alarm: " + valve}));
    EXPECT_EQ(r.mailed[1].mailCauses, QStringList{});
    EXPECT_EQ(r.mailed[1].stillActive, QStringList{"Stuck water alarm: " + valve});

    // Cleared by the operator: the causes are forgotten.
    r.stuck.raise(relay);
    r.run(1);
    r.monitor.clearAlarm(0, StuckRow);
    EXPECT_FALSE(r.monitor.active(StuckRow));
    EXPECT_TRUE(r.monitor.causes(StuckRow).isEmpty());
    r.stuck.end(relay); // its end, come after the clear, is no news
    r.run(1);
    r.stuck.raise(relay); // raised again: new, but mailed within the hour already
    r.run(1);
    EXPECT_TRUE(r.monitor.active(StuckRow));
    EXPECT_EQ(r.mails.size(), 2);
    r.run(Hour);
    ASSERT_EQ(r.mails.size(), 3) << "once the hour is over";
    EXPECT_EQ(r.mailed[2].mailCauses, QStringList{"Stuck water alarm: " + relay});
    r.monitor.clearAlarm(0, StuckRow);
    r.after(2 * Hour);
    r.stuck.raise(relay);
    r.run(1);
    EXPECT_EQ(r.mails.size(), 4) << "cleared and raised again after the hour: mailed at once";
}

// Every cause raised or ended is one line of the event log and counts in the tally; a raise
// without a cause is told when it makes the alarm active, and the operator's clear too.
TEST(AlarmMonitorCauses, CausesGoIntoTheEventLogAndTheTally)
{
    CauseRig r;
    r.tdr.raise(MeterLost);
    r.tdr.raise(MeterLost);
    r.run(1);
    r.tdr.raise(MeterLost); // known: no line
    r.tdr.raise(DiskFull);
    r.run(1);
    r.tdr.end(MeterLost);
    r.run(1);
    r.tdr.end(DiskFull);
    r.tdr.end(DiskFull);
    r.run(1);
    r.monitor.leakAlarm().raise();
    r.run(1);
    r.monitor.leakAlarm().raise();
    r.run(1);
    r.monitor.clearAlarm(0, LeakRow);
    r.monitor.clearAlarm(0, StuckRow); // not active: nothing to tell
    EXPECT_EQ(r.logged(), (QStringList{
                              "TDR error alarm raised: " + MeterLost,
                              "TDR error alarm raised: " + DiskFull,
                              "TDR error alarm cause over: " + MeterLost,
                              "TDR error alarm cause over: " + DiskFull + "; the alarm is no longer active",
                              "Leak water alarm raised",
                              "Leak water alarm cleared by the operator",
                          }));
    const ActivityTally::Period p = r.tally.takePeriod();
    EXPECT_EQ(p.alarmsRaised, 3u);
    EXPECT_EQ(p.alarmsCleared, 3u);
    EXPECT_EQ(p.alarmLines, (std::vector<QString>{
                                "raised: TDR error alarm: " + MeterLost,
                                "raised: TDR error alarm: " + DiskFull,
                                "cleared: TDR error alarm: " + MeterLost,
                                "cleared: TDR error alarm: " + DiskFull,
                                "raised: Leak water alarm",
                                "cleared: Leak water alarm (by the operator)",
                            }));
}
