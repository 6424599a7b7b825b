// The water of the last 24 hours across a restart: saved with each hour's wall-clock time,
// read back by the next run, where each hour leaves the total a day after it began; hours over
// a day old are dropped; a start of the programme keeps what the run before dosed; lines that
// cannot be read are named; saving follows the ring's changes without writing every second.
#include "alarms/hourly_dose_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::alarms;
using irrigation::HourlyDose;

namespace {

constexpr int64_t HourMs = HourlyDose::HourMs;
constexpr int64_t MinuteMs = 60 * 1000;

// One run of the program: its clock (monotonic time from 0, as a new process's) and its ring.
struct ProgramRun {
    explicit ProgramRun(const QDateTime &wall, const QString &folder) : clock(wall), file(clock, ring, folder) {}
    VirtualClock clock;
    HourlyDose ring;
    HourlyDoseFile file;
    // Time passes; the ring follows it as the alarm timer makes it.
    void pass(int64_t ms)
    {
        clock.sleepFor(ms);
        ring.advanceTo(clock.nowMs() / HourMs);
    }
};

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

} // namespace

TEST(HourlyDoseFile, TheTotalOutlivesARestartUntilEachHoursDayIsOver)
{
    struct Case {
        const char *name;
        int64_t downMs;       // from the save to the restart, on the wall clock
        int64_t restored;     // tenths of a millilitre counted after the restart
        int64_t firstLeavesMs; // after the restart, when the first hour's water leaves (0: not kept)
        int64_t leftThen;      // what is left then
    };
    // 0.1182 l dosed in the hour from 06:00, 0.05 l in the hour from 09:00; saved at 11:00.
    const Case cases[] = {
        {"restarted at once", 0, 1682, 19 * HourMs, 500},
        {"restarted a minute later", MinuteMs, 1682, 19 * HourMs, 500},
        {"restarted at 07:30 the next day", 20 * HourMs + 30 * MinuteMs, 500, 0, 0},
        {"restarted two days later", 48 * HourMs, 0, 0, 0},
        // Hours stamped later than the clock now says count as hours of now.
        {"the wall clock set back six hours", -6 * HourMs, 1682, 24 * HourMs, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir settings;
        const QDateTime six(QDate(2026, 5, 4), QTime(6, 0, 0));
        {
            ProgramRun before(six, settings.path());
            before.ring.add(1182);
            before.pass(3 * HourMs);
            before.ring.add(500);
            before.pass(2 * HourMs);
            EXPECT_EQ(before.clock.wallNow().time(), QTime(11, 0, 0));
            EXPECT_EQ(before.file.save(), "");
        }
        ProgramRun after(six.addMSecs(5 * HourMs + c.downMs), settings.path());
        EXPECT_EQ(after.file.load(), "");
        EXPECT_EQ(after.ring.total(), c.restored);
        if (c.firstLeavesMs > 0) {
            after.pass(c.firstLeavesMs - 1);
            EXPECT_EQ(after.ring.total(), 1682) << "a day after 06:00 and not before";
            after.pass(1);
            EXPECT_EQ(after.ring.total(), c.leftThen);
        }
        after.pass(24 * HourMs);
        EXPECT_EQ(after.ring.total(), 0);
    }
}

TEST(HourlyDoseFile, AStartOfTheProgrammeKeepsTheWaterOfTheRunBefore)
{
    QTemporaryDir settings;
    const QDateTime noon(QDate(2026, 5, 4), QTime(12, 0, 0));
    {
        ProgramRun before(noon, settings.path());
        before.ring.add(1182);
        EXPECT_EQ(before.file.save(), "");
    }
    ProgramRun after(noon.addSecs(30), settings.path());
    ASSERT_EQ(after.file.load(), "");
    after.ring.add(300);
    after.ring.clear(); // START: this run's water goes, the run before's stays
    EXPECT_EQ(after.ring.total(), 1182);
    // Saved again, the run before's water keeps its hour.
    after.ring.add(300);
    after.pass(MinuteMs);
    EXPECT_EQ(after.file.save(), "");
    ProgramRun third(noon.addSecs(30 + 60 + 60), settings.path());
    ASSERT_EQ(third.file.load(), "");
    EXPECT_EQ(third.ring.total(), 1482);
    third.pass(24 * HourMs - 3 * MinuteMs);
    EXPECT_EQ(third.ring.total(), 1482);
    third.pass(3 * MinuteMs);
    EXPECT_EQ(third.ring.total(), 0);
}

// A program restarted again and again (each run saving what it restored) does not keep water
// longer: its hour stays the hour it was dosed in, and it leaves within the hour after its day.
TEST(HourlyDoseFile, RestartsOneAfterAnotherKeepTheHourTheWaterWasDosedIn)
{
    QTemporaryDir settings;
    const QDateTime noon(QDate(2026, 5, 4), QTime(12, 0, 0));
    {
        ProgramRun first(noon, settings.path());
        first.ring.add(1182);
        first.pass(MinuteMs);
        ASSERT_EQ(first.file.save(), "");
    }
    QDateTime at = noon;
    for (int restart = 1; restart <= 6; ++restart) {
        at = at.addSecs(50 * 60);
        ProgramRun run(at, settings.path());
        ASSERT_EQ(run.file.load(), "");
        ASSERT_EQ(run.ring.total(), 1182) << restart;
        run.pass(MinuteMs);
        run.ring.add(1); // a change, so the run saves
        run.ring.clear();
        ASSERT_EQ(run.file.save(), "");
    }
    ProgramRun last(at.addSecs(60), settings.path()); // 17:01
    ASSERT_EQ(last.file.load(), "");
    last.pass(19 * 3600 * 1000 - 2 * MinuteMs);     // 11:59 the next day
    EXPECT_EQ(last.ring.total(), 1182);
    last.pass(HourMs);                                // 12:59
    EXPECT_EQ(last.ring.total(), 0);
}

TEST(HourlyDoseFile, LinesThatCannotBeReadAreNamedAndTheOthersCount)
{
    QTemporaryDir settings;
    QFile f(QDir(settings.path()).filePath(HourlyDoseFile::FileName));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# kept by the program\n"
            "2026-05-04T10:00:00.000Z 1182\n"
            "2026-05-04T10:30:00 7\n"         // no zone: ambiguous
            "\n"
            "2026-05-04T11:00:00.000Z -5\n"   // negative
            "2026-05-04T11:00:00+02:00 40\n"  // an offset is a zone
            "yesterday 12\n"
            "2026-05-04T11:00:00.000Z\n"
            "2026-05-04T11:00:00.000Z 3 4\n"
            "2026-05-04T11:00:00.000Z 9223372036854775807\n"); // no hour's water, and would overflow
    f.close();
    ProgramRun run(QDateTime(QDate(2026, 5, 4), QTime(11, 30, 0), Qt::UTC), settings.path());
    const QString problem = run.file.load();
    EXPECT_TRUE(problem.startsWith("In the file " + f.fileName() + ", line 3 (\"2026-05-04T10:30:00 7\") is not a time"))
        << problem.toStdString();
    for (const char *line : {"line 5 ", "line 7 ", "line 8 ", "line 9 ", "line 10 "})
        EXPECT_TRUE(problem.contains(line)) << line;
    EXPECT_FALSE(problem.contains("line 2 ") || problem.contains("line 6 ")) << problem.toStdString();
    EXPECT_TRUE(problem.endsWith(": the water of those lines is not counted in the last 24 hours."));
    EXPECT_EQ(run.ring.total(), 1222);
    EXPECT_EQ(contents(f.fileName()).count('\n'), 10) << "the file is left as it was until the next save";
}

TEST(HourlyDoseFile, SavedWhenTheRingChangesNoMoreOftenThanEveryTenSeconds)
{
    QTemporaryDir config;
    const QString settings = QDir(config.path()).filePath(QStringLiteral("pliv"));
    const QString path = QDir(settings).filePath(HourlyDoseFile::FileName);
    ProgramRun run(QDateTime(QDate(2026, 5, 4), QTime(12, 0, 0)), settings);
    const QByteArray hour = run.clock.wallNow().toUTC().toString(Qt::ISODateWithMs).toLatin1();
    EXPECT_EQ(run.file.saveWhenChanged(), "");
    EXPECT_FALSE(QFile::exists(path)) << "nothing dosed, nothing written";

    run.ring.add(1182);
    EXPECT_EQ(run.file.saveWhenChanged(), "");
    EXPECT_TRUE(contents(path).endsWith("\n" + hour + " 1182\n")) << contents(path).toStdString();
    run.ring.add(18);
    run.pass(9999);
    EXPECT_EQ(run.file.saveWhenChanged(), "");
    EXPECT_TRUE(contents(path).endsWith(" 1182\n")) << "within ten seconds of the last save";
    run.pass(1);
    EXPECT_EQ(run.file.saveWhenChanged(), "");
    EXPECT_TRUE(contents(path).endsWith(" 1200\n"));
    QFile::remove(path);
    run.pass(60 * 1000);
    EXPECT_EQ(run.file.saveWhenChanged(), "");
    EXPECT_FALSE(QFile::exists(path)) << "nothing new: not written again";
    run.ring.add(5);
    EXPECT_EQ(run.file.save(), "") << "the end saves at once";
    EXPECT_TRUE(contents(path).endsWith(" 1205\n"));

    // A folder that cannot be made: told once, not every ten seconds.
    QTemporaryDir blocked;
    QFile blocker(QDir(blocked.path()).filePath("config"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    ProgramRun nowhere(QDateTime(QDate(2026, 5, 4), QTime(12, 0, 0)), blocker.fileName() + "/pliv");
    nowhere.ring.add(1);
    const QString told = nowhere.file.saveWhenChanged();
    EXPECT_TRUE(told.startsWith("The water of the last 24 hours cannot be kept for the next start: The folder ")) << told.toStdString();
    nowhere.ring.add(1);
    nowhere.pass(10 * 1000);
    EXPECT_EQ(nowhere.file.saveWhenChanged(), "");
    EXPECT_EQ(nowhere.ring.total(), 2) << "the ring itself goes on";
}
