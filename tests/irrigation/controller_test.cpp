// The controller in virtual time: a whole programme against the simulated meter's readings,
// with the three files byte for byte and the relay commands; the grid's formats; pause,
// resume and Modify; the readings' rules; the threads' start and stop; the three files on a
// disk that fills up.
#include "irrigation/controller.h"
#include "irrigation/dosing.h"
#include "link/command_exchange.h"
#include "link/device_discovery.h"
#include "sim/sim_meter.h"
#include "sim/sim_relay.h"
#include "logging/logger_cell.h"
#include "test_printers.h"
#include "file_contents.h"
#include "file_size_limit.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace pliv;
using namespace pliv::irrigation;

using pliv::testing::contents;
using pliv::testing::FileSizeLimit;

namespace {

IrrigationConfig programme(const QByteArray &objects, const QByteArray &cycles, const QString &fileName = QStringLiteral("prog.csv"))
{
    const ProgrammeLoad l = parseProgramme("Objects\r\nAddress;Volume;Probes\r\n" + objects +
                                               ";\r\ntime_configuration\r\nDuration;Interval\r\n" + cycles,
                                           fileName);
    EXPECT_TRUE(l.ok) << l.reason.toStdString();
    return l.config;
}

// The meter on its own clock, so that its waits do not move the programme's time.
struct Meter {
    VirtualClock clock;
    sim::SimBackend backend{clock};
    LineSettings line;
    UsbLink link{backend, line};
    CommandExchange exchange{link, clock};
    std::shared_ptr<sim::SimMeter> meter = std::make_shared<sim::SimMeter>(clock);
    logging::TdrErrorAlarm alarm;

    Meter()
    {
        backend.addDevice(meter);
        EXPECT_EQ(link.Open_USB_Device_By_Device_Description(sim::SimMeter::defaultDescription()), ft::Ok);
        configureLine(link, line);
    }
    // The results count as come at `atMs` on the programme's clock.
    void sweep(logging::LoggerResultTable &table, const QStringList &codes, int64_t atMs)
    {
        for (const QString &c : codes) {
            const logging::LoggerCode code = logging::LoggerCode::decode(c);
            logging::recordResult(code, logging::runCell(exchange, code).text, atMs, table, alarm);
        }
    }
};

struct Programme {
    VirtualClock clock;
    QTemporaryDir dir;
    IrrigLogs logs{dir.path()};
    RunState state;
    DoseTable doses;
    logging::LoggerResultTable results;
    QList<IrrigController::Display> shown;
    QList<int> intervals;
    int completed = 0;

    std::unique_ptr<IrrigController> make(const IrrigationConfig &cfg)
    {
        IrrigController::Hooks hooks;
        hooks.show = [this](const IrrigController::Display &d) { shown << d; };
        hooks.interval = [this](int m) { intervals << m; };
        hooks.completed = [this] { ++completed; };
        return std::make_unique<IrrigController>(cfg, state, doses, results, logs, clock, hooks);
    }
    QByteArray controlLog() const { return contents(logs.path(IrrigLogs::ControlLog)); }
    QString stamp(int64_t seconds) const
    {
        return QDateTime(QDate(2026, 1, 1), QTime(12, 0, 0)).addSecs(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    // Ticks second by second up to programme second `s` (from the start at 0).
    void runTo(IrrigController &c, int64_t s)
    {
        while (!c.ended() && c.nextTickMs() <= s * 1000) {
            clock.sleepUntil(c.nextTickMs());
            c.tick();
        }
    }
};

// The relay controller on its own clock, caught up with the programme's before each pass.
struct Relay {
    VirtualClock clock;
    sim::SimBackend backend{clock};
    std::shared_ptr<sim::SimRelay> relay = std::make_shared<sim::SimRelay>(clock);
    LineSettings line;
    UsbLink link{backend, line};
    HourlyDose hourly;
    StuckAlarm stuck;
    Relay()
    {
        backend.setRecording(true);
        backend.addDevice(relay);
    }
    QList<QByteArray> commands() const
    {
        QList<QByteArray> out;
        for (const auto &w : backend.wire())
            out << w.bytes;
        return out;
    }
    // What the dosing thread does when it finds the table pending.
    void dose(Programme &p)
    {
        if (!p.doses.pending())
            return;
        clock.sleepUntil(p.clock.nowMs());
        DosingParts parts{link, line, clock, p.state, hourly, stuck};
        std::atomic<bool> stop{false};
        carryOutPending(parts, p.doses, p.logs, stop, nullptr);
    }
};

int64_t counterFor(int64_t argument)
{
    const int64_t ready = 5 + argument * 50 + 1 - 200;
    return ready <= 1 ? 11 : 11 + (ready - 1 + 9) / 10 * 10;
}

QString general(double v) { return generalNumber(v); } // the system's decimal mark, as the files have it

} // namespace

TEST(IrrigController, TwoCyclesStartToEndAgainstTheSimulatedMetersReadings)
{
    Meter meter;
    Programme p;
    Relay relay;
    p.state.flow = 1200;
    // V31: two probes of the multiplexed meter; V32: the handheld's channel 1; V45: a probe
    // the logger does not measure.
    const IrrigationConfig cfg = programme("V31;1000;M11;M12\r\nV32;2000;ME1\r\nV45;500;M18\r\n",
                                           "0.02;1;V31;40;V32;45;V45;30\r\n0.03;2;V45;1;V32;50;V31;38,5\r\n");
    const QStringList codes{"M11", "M12", "ME1"};
    meter.sweep(p.results, codes, p.clock.nowMs());
    const auto reading = [&](int slot, int module) { return *logging::parseLoggerNumber(p.results.get(slot, module)); };
    const double m31a = (reading(0, 1) + reading(1, 1)) / 2, m32a = reading(0, 14);

    auto c = p.make(cfg);
    p.state.ProgramRunning = true;
    ASSERT_TRUE(c->begin());
    relay.dose(p);
    p.runTo(*c, 60);
    relay.dose(p);
    p.runTo(*c, 120); // the dosage and the end of cycle 1 in one second
    relay.dose(p);
    meter.meter->setPermittivity(0xF1, 1, 20);
    meter.meter->setPermittivity(0xFE, 1, 20);
    meter.sweep(p.results, codes, p.clock.nowMs());
    const double m31b = (reading(0, 1) + reading(1, 1)) / 2, m32b = reading(0, 14);
    p.runTo(*c, 240);
    relay.dose(p);
    p.runTo(*c, 400);
    EXPECT_TRUE(c->ended());
    EXPECT_EQ(p.clock.nowMs(), 300 * 1000);
    EXPECT_EQ(p.completed, 1);
    EXPECT_EQ(p.intervals, (QList<int>{1, 2}));

    auto dose = [](double target, double measured, double volume) {
        return std::max(0.0, target / 100 * volume - QString::number(measured, 'g', 15).toDouble() / 100 * volume);
    };
    const double d1[] = {dose(40, m31a, 1000), dose(45, m32a, 2000)};
    const double d2[] = {dose(38.5, m31b, 1000), dose(50, m32b, 2000)};
    const auto objects = [&](const double *d) {
        return QStringLiteral("   Object V31, water vol. to dose: %1\r\n   Object V32, water vol. to dose: %2\r\n"
                              "   Object V45 has no active probes.\r\n Warning. There are inactive probes.\r\n")
            .arg(general(d[0]), general(d[1]));
    };
    // The dosages at 60 and 120 s find the readings the dosage at 0 watered from: no water
    // until the meter has measured again.
    const QString noNewReading = "   Object V31 has no new reading since its last dose.\r\n"
                                 "   Object V32 has no new reading since its last dose.\r\n"
                                 "   Object V45 has no active probes.\r\n Warning. There are inactive probes.\r\n";
    QString log = p.stamp(0) + " => Irrigation control initialized using prog.csv\r\n" + p.stamp(0) +
                  " => Loaded cycle no. 1\r\n";
    log += p.stamp(0) + " => Scheduled irrigation.\r\n" + objects(d1);
    for (int s : {60, 120})
        log += p.stamp(s) + " => Scheduled irrigation.\r\n" + noNewReading;
    log += p.stamp(120) + " => Loaded cycle no. 2\r\n" + p.stamp(120) +
           " => Scheduled irrigation warning: Previous dosage in progress, no new dosage calculated.\r\n";
    log += p.stamp(240) + " => Scheduled irrigation.\r\n" + objects(d2);
    log += p.stamp(300) + " => All programmed cycles completed.\r\n";
    EXPECT_EQ(p.controlLog(), log.toLatin1());

    QString csv = p.stamp(0) + ";V31;V32;V45;\r\n";
    csv += p.stamp(0) + ";" + general(d1[0]) + ";" + general(d1[1]) + ";N/A;\r\n";
    for (int s : {60, 120})
        csv += p.stamp(s) + ";N/A;N/A;N/A;\r\n";
    csv += p.stamp(240) + ";" + general(d2[0]) + ";" + general(d2[1]) + ";N/A;\r\n";
    EXPECT_EQ(contents(p.logs.path(IrrigLogs::DoseCsv)), csv.toLatin1());

    QString doseLog;
    QList<QByteArray> commands;
    const double none[] = {0, 0};
    for (const auto &[s, d] : {std::pair{0, d1}, std::pair{60, none}, std::pair{120, none}, std::pair{240, d2}}) {
        doseLog += p.stamp(s);
        for (int i = 0; i < 2; ++i) {
            const double ml = float(d[i]);
            if (ml == 0)
                continue; // no water for this one: its valve is not commanded
            commands << ValveCommand(3, i + 1, ml, 1200);
            doseLog += QStringLiteral(" FT3%1-%2").arg(i + 1).arg(counterFor(valveArgument(ml, 1200)));
        }
        doseLog += "\r\n";
    }
    EXPECT_EQ(relay.commands(), commands);
    EXPECT_EQ(contents(p.logs.path(IrrigLogs::DoseLog)), doseLog.toLatin1());
    EXPECT_GT(d1[0], 0);
    EXPECT_GT(d2[1], 0);
}

// Objects and a programme file named in letters beyond ASCII keep their names in all three
// files, in UTF-8: "Ł31" and "Ś32" stay two labels.
TEST(IrrigController, NamesBeyondAsciiAreWrittenInUtf8)
{
    Programme p;
    Relay relay;
    auto c = p.make(programme("\xC5\x81" "31;1000;M11\r\n\xC5\x9A" "32;1000;M12\r\n", "1;5;\xC5\x81" "31;40;\xC5\x9A" "32;30\r\n",
                              QStringLiteral("prog_\u0142\u00f3d\u017a.csv")));
    p.results.set(0, 1, QStringLiteral("20"), p.clock.nowMs());
    p.results.set(1, 1, QStringLiteral("20"), p.clock.nowMs());
    p.state.ProgramRunning = true;
    ASSERT_TRUE(c->begin());
    relay.dose(p);
    const QByteArray log = p.controlLog();
    EXPECT_TRUE(log.contains(" => Irrigation control initialized using prog_\xC5\x82\xC3\xB3" "d\xC5\xBA.csv\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains("   Object \xC5\x81" "31, water vol. to dose: 200\r\n   Object \xC5\x9A" "32, water vol. to dose: 100\r\n"));
    EXPECT_EQ(contents(p.logs.path(IrrigLogs::DoseCsv)),
              (p.stamp(0) + ";\u0141" "31;\u015A" "32;\r\n" + p.stamp(0) + ";200;100;\r\n").toUtf8());
    EXPECT_EQ(relay.commands(), (QList<QByteArray>{ValveCommand(3, 1, 200, 60), ValveCommand(3, 2, 100, 60)}));
}

TEST(IrrigController, GridFormatsAtTheStartOfACycleAndEverySecond)
{
    Programme p;
    auto c = p.make(programme("V31;1000;M11\r\n", "2.30;10;V31;40\r\n"));
    p.state.ProgramRunning = true;
    ASSERT_TRUE(c->begin());
    ASSERT_FALSE(p.shown.isEmpty());
    EXPECT_EQ(p.shown.back().cycle, QStringLiteral("1"));
    EXPECT_EQ(p.shown.back().duration, QStringLiteral("02:30:00"));
    EXPECT_EQ(p.shown.back().remaining, QStringLiteral("02:30:00"));
    EXPECT_EQ(p.shown.back().next, QStringLiteral("10:00"));
    EXPECT_EQ(p.shown.back().rows[0].target, QStringLiteral("40"));
    EXPECT_EQ(p.shown.back().rows[0].measured, QStringLiteral("N/A"));
    EXPECT_EQ(p.shown.back().rows[0].active, QStringLiteral("0"));
    p.runTo(*c, 1);
    EXPECT_EQ(p.shown.back().remaining, QStringLiteral("02:29:59"));
    EXPECT_EQ(p.shown.back().next, QStringLiteral("09:59"));
    EXPECT_EQ(hoursMinutesSeconds(5), QStringLiteral("00:00:05"));
    EXPECT_EQ(minutesSeconds(125 * 60 + 7), QStringLiteral("125:07"));
}

TEST(IrrigController, ReadingsErrorsAndUnreadableTextsAndTheDoseNeverBelowZero)
{
    Programme p;
    // X31 and Y31 share one entry of the table; the later one wins.
    auto c = p.make(programme("X31;1000;M11;M12;M13\r\nY31;100;P11\r\nV22;200;M21;M22\r\n",
                              "1;5;X31;30;Y31;50;V22;10\r\n"));
    p.results.set(0, 1, QStringLiteral("20.5"), p.clock.nowMs());
    p.results.set(1, 1, QStringLiteral("E2"), p.clock.nowMs());      // error reply: left out, with the warning
    p.results.set(2, 1, QStringLiteral("21,5"), p.clock.nowMs());    // the other decimal mark
    p.results.set(8, 1, QStringLiteral("bogus"), p.clock.nowMs());   // not a number: left out without a warning
    p.results.set(0, 2, QStringLiteral("30"), p.clock.nowMs());      // above the target
    p.results.set(1, 2, QStringLiteral("40"), p.clock.nowMs());
    p.state.ProgramRunning = true;
    ASSERT_TRUE(c->begin());
    EXPECT_EQ(p.shown.back().rows[0].measured, QStringLiteral("21"));
    EXPECT_EQ(p.shown.back().rows[0].active, QStringLiteral("2"));
    EXPECT_EQ(p.shown.back().rows[1].measured, QStringLiteral("N/A"));
    EXPECT_EQ(p.shown.back().rows[2].measured, QStringLiteral("35"));
    EXPECT_EQ(c->InactiveWarning, IrrigController::InactiveWarningText);
    EXPECT_TRUE(p.doses.pending());
    EXPECT_EQ(p.doses.get(1, 3), 0.0f); // Y31 (no readings) after X31 (90 ml)
    EXPECT_EQ(p.doses.get(2, 2), 0.0f); // V22 above its target
    const QByteArray log = p.controlLog();
    EXPECT_TRUE(log.contains("   Object X31, water vol. to dose: 90\r\n   Object Y31 has no active probes.\r\n"
                             "   Object V22, water vol. to dose: 0\r\n Warning. There are inactive probes.\r\n"));

    // With every probe readable the warning goes.
    p.results.set(1, 1, QStringLiteral("21"), p.clock.nowMs());
    p.results.set(2, 1, QStringLiteral("21"), p.clock.nowMs());
    p.results.set(8, 1, QStringLiteral("1"), p.clock.nowMs());
    p.runTo(*c, 60);
    EXPECT_TRUE(c->InactiveWarning.isEmpty());
}

TEST(IrrigController, ReadingsOlderThanTwoDosageIntervalsOrThreeSweepsCountAsMissing)
{
    struct Bound {
        int intervalMin;
        int64_t sweepMs, freshMs;
    };
    for (const Bound &b : {Bound{5, 0, 600000}, Bound{5, 15000, 600000}, Bound{5, 300000, 900000},
                           Bound{0, 0, 120000}, Bound{1, 10000, 120000}, Bound{30, 1000, 3600000}})
        EXPECT_EQ(IrrigController::freshForMs(b.intervalMin, b.sweepMs), b.freshMs)
            << b.intervalMin << " min, sweep " << b.sweepMs << " ms";

    // A reading taken at the start comes late, after the dosages before the bound have passed;
    // a quick logger and a slow one.
    for (const int64_t sweepMs : {int64_t(15000), int64_t(300000)}) {
        SCOPED_TRACE(sweepMs);
        Programme p;
        auto c = p.make(programme("V31;1000;M11\r\n", "10;5;V31;40\r\n"));
        p.results.setSweepMs(sweepMs);
        p.state.ProgramRunning = true;
        ASSERT_TRUE(c->begin());
        p.doses.done(p.doses.take().generation);
        const auto doseAt = [&](int64_t second) {
            p.runTo(*c, second);
            EXPECT_TRUE(p.doses.pending()) << second;
            const float dose = p.doses.get(1, 3);
            p.doses.done(p.doses.take().generation);
            return dose;
        };
        const int64_t lastFresh = sweepMs == 15000 ? 600 : 900; // the bound, in seconds
        EXPECT_EQ(doseAt(lastFresh - 300), 0.0f);
        p.results.set(0, 1, QStringLiteral("20"), 0);
        EXPECT_EQ(doseAt(lastFresh), 200.0f) << "a reading exactly as old as the bound is used";
        p.runTo(*c, lastFresh + 60);
        EXPECT_EQ(p.shown.back().rows[0].measured, QStringLiteral("N/A"));
        EXPECT_EQ(p.shown.back().rows[0].active, QStringLiteral("0"));
        EXPECT_EQ(doseAt(lastFresh + 300), 0.0f) << "no water from an old reading";
        EXPECT_TRUE(p.controlLog().contains((p.stamp(lastFresh + 300) +
                                             " => Scheduled irrigation.\r\n   Object V31 has no active probes.\r\n"
                                             " Warning. There are inactive probes.\r\n").toLatin1()));
        // A new reading is used from the next minute on.
        p.results.set(0, 1, QStringLiteral("35"), p.clock.nowMs());
        EXPECT_EQ(doseAt(lastFresh + 600), 50.0f);
    }
    // A reading of unknown age is not used either.
    Programme p;
    auto c = p.make(programme("V31;1000;M11\r\n", "10;5;V31;40\r\n"));
    p.results.set(0, 1, QStringLiteral("20"));
    p.state.ProgramRunning = true;
    ASSERT_TRUE(c->begin());
    EXPECT_EQ(p.shown.back().rows[0].measured, QStringLiteral("N/A"));
}

TEST(IrrigController, PauseLongerThanTheIntervalThenResumeDosesWithinASecondAndModifyCountsFromTheLastDosage)
{
    Programme p;
    auto c = p.make(programme("V31;1000;M11\r\n", "10;5;V31;40\r\n"));
    p.results.set(0, 1, QStringLiteral("20"), p.clock.nowMs());
    p.state.ProgramRunning = true;
    ASSERT_TRUE(c->begin());
    p.doses.done(p.doses.take().generation); // dosed
    p.runTo(*c, 10);
    p.state.paused = true;
    p.runTo(*c, 400); // the interval ran out at 300 while paused: no dosage
    EXPECT_FALSE(p.doses.pending());
    EXPECT_EQ(p.shown.back().next, QStringLiteral("00:00"));
    p.state.paused = false; // RESUME
    p.runTo(*c, 401);
    EXPECT_TRUE(p.doses.pending());
    EXPECT_EQ(p.controlLog().count(" => Scheduled irrigation."), 2);
    EXPECT_TRUE(p.controlLog().contains((p.stamp(401) + " => Scheduled irrigation.").toLatin1()));
    p.doses.done(p.doses.take().generation);

    // Modify to 2 minutes after 3 minutes paused: the next dosage is due at once on RESUME.
    p.state.paused = true;
    p.runTo(*c, 401 + 180);
    p.state.DosageInterval = 2;
    EXPECT_FALSE(p.doses.pending());
    p.state.paused = false;
    p.runTo(*c, 401 + 181);
    EXPECT_TRUE(p.doses.pending());
    EXPECT_TRUE(p.controlLog().contains((p.stamp(401 + 181) + " => Scheduled irrigation.").toLatin1()));
}

TEST(IrrigController, CycleOfNoTimeEndsAtTheFirstSecondAndFindsTheDosageInProgress)
{
    Programme p;
    auto c = p.make(programme("V31;1000;M11\r\n", "0;1;V31;40\r\n0.02;1;V31;40\r\n"));
    p.state.ProgramRunning = true;
    ASSERT_TRUE(c->begin());
    p.runTo(*c, 1);
    EXPECT_EQ(p.state.CurrentCycle.load(), 2);
    // The table of the start is still pending: cycle 2's dosage only says so.
    const QByteArray log = p.controlLog();
    EXPECT_EQ(log.count("Previous dosage in progress"), 1);
    EXPECT_EQ(log.count(" => Scheduled irrigation.\r\n"), 1);
}

// Readings come once a minute at best, and a logger of many cells sweeps slower: whatever the
// interval, water is given from a reading once, and again only when a probe has a new one.
TEST(IrrigController, OneReadingGivesWaterOnceAndANewReadingOfAnyProbeAgain)
{
    Programme p;
    auto c = p.make(programme("V31;1000;M11;M12\r\n", "10;1;V31;40\r\n"));
    p.results.setSweepMs(300000); // five minutes a sweep: the readings stay fresh for 15
    p.results.set(0, 1, QStringLiteral("20"), p.clock.nowMs());
    p.results.set(1, 1, QStringLiteral("20"), p.clock.nowMs());
    p.state.ProgramRunning = true;
    ASSERT_TRUE(c->begin());
    QList<float> doses;
    const auto doseAt = [&](int64_t second) {
        p.runTo(*c, second);
        ASSERT_TRUE(p.doses.pending()) << second;
        doses << p.doses.get(1, 3);
        p.doses.done(p.doses.take().generation);
    };
    for (int64_t s = 0; s <= 240; s += 60)
        doseAt(s);
    p.runTo(*c, 250);
    p.results.set(1, 1, QStringLiteral("30"), p.clock.nowMs()); // one probe measured again
    doseAt(300);
    EXPECT_EQ(doses, (QList<float>{200, 0, 0, 0, 0, 150}));
    EXPECT_EQ(p.controlLog().count("   Object V31 has no new reading since its last dose.\r\n"), 4);

    // STOP and START again: the new start's dosage finds the same readings.
    p.state.CurrentCycle = 0;
    auto again = p.make(programme("V31;1000;M11;M12\r\n", "10;1;V31;40\r\n"));
    ASSERT_TRUE(again->begin());
    EXPECT_EQ(p.doses.get(1, 3), 0.0f);
}

TEST(IrrigController, NotRunningDoesNothingAndAStartedProgrammeKeepsItsCycle)
{
    Programme p;
    const IrrigationConfig cfg = programme("V31;1000;M11\r\n", "1;5;V31;40\r\n2;5;V31;40\r\n");
    auto idle = p.make(cfg);
    EXPECT_FALSE(idle->begin());
    EXPECT_EQ(p.controlLog(), QByteArray("<missing>"));

    p.state.ProgramRunning = true;
    p.state.CurrentCycle = 2; // a cycle in force: begin does not load another
    auto c = p.make(cfg);
    ASSERT_TRUE(c->begin());
    EXPECT_FALSE(p.controlLog().contains("Loaded cycle"));
}

TEST(IrrigationThread, RunsTheProgrammeToItsEndInVirtualTimeAndStopEndsItAtOnce)
{
    Programme p;
    p.state.ProgramRunning = true;
    {
        IrrigationThread t(p.make(programme("V31;1000;M11\r\n", "1;5;V31;40\r\n")), p.clock, p.logs);
        t.start();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!t.finished() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(t.finished());
    }
    EXPECT_TRUE(p.controlLog().endsWith((p.stamp(3600) + " => All programmed cycles completed.\r\n").toLatin1()));

    // On the real clock, the thread sleeps to its next second: STOP wakes it at once.
    SystemClock real;
    RunState state;
    state.ProgramRunning = true;
    DoseTable doses;
    IrrigationThread t(std::make_unique<IrrigController>(programme("V31;1000;M11\r\n", "10;5;V31;40\r\n"), state, doses,
                                                    p.results, p.logs, real),
                  real, p.logs);
    t.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto before = std::chrono::steady_clock::now();
    t.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
    EXPECT_TRUE(t.finished());
}

TEST(IrrigLogs, FirstLineOnlyAtTheTopAndAFileThatCannotBeWrittenIsToldOnceAndItsLinesWait)
{
    QTemporaryDir dir;
    IrrigLogs logs(dir.path());
    logs.doseRow(QStringLiteral("t0;A11;B12;"), QStringLiteral("t0;1;2;"));
    logs.doseRow(QStringLiteral("t1;X31;"), QStringLiteral("t1;3;")); // another programme: under the old first line
    EXPECT_EQ(contents(logs.path(IrrigLogs::DoseCsv)), QByteArray("t0;A11;B12;\r\nt0;1;2;\r\nt1;3;\r\n"));

    QStringList told;
    logs.setReporter([&](const QString &t) { told << t; });
    logs.setFolder(dir.filePath(QStringLiteral("missing/folder")));
    logs.control(QStringLiteral("a"));
    logs.control(QStringLiteral("b"));
    logs.dose(QStringLiteral("c"));
    ASSERT_EQ(told.size(), 2); // once for each file
    EXPECT_TRUE(told[0].contains(IrrigLogs::ControlLog));
    EXPECT_TRUE(told[1].contains(IrrigLogs::DoseLog));
    EXPECT_EQ(logs.held(), 3);
    logs.setFolder(dir.path());
    logs.control(QStringLiteral("d")); // the lines that waited go first; a later failure is told again
    ASSERT_EQ(told.size(), 3);
    EXPECT_EQ(told[2], logs.path(IrrigLogs::ControlLog) + " can be written again: 2 lines held back were written.");
    logs.setFolder(dir.filePath(QStringLiteral("missing/folder")));
    logs.control(QStringLiteral("e"));
    EXPECT_EQ(told.size(), 4);
    EXPECT_EQ(contents(dir.filePath(IrrigLogs::ControlLog)), QByteArray("a\r\nb\r\nd\r\n"));
    EXPECT_EQ(logs.held(), 2); // "c" of the dosing log, "e"
}

TEST(IrrigLogs, TooManyLinesWaitingStopTheDosingUntilTheyAreWritten)
{
    QTemporaryDir dir;
    IrrigLogs logs(dir.filePath(QStringLiteral("missing")));
    logs.setHeldLimit(3);
    QStringList told;
    logs.setReporter([&](const QString &t) { told << t; });
    logs.control(QStringLiteral("1"));
    logs.control(QStringLiteral("2"));
    EXPECT_TRUE(logs.recording());
    logs.dose(QStringLiteral("3"));
    EXPECT_FALSE(logs.recording());
    EXPECT_FALSE(logs.writeHeld());
    // A few more lines are kept (a cycle loaded, a pause); beyond those they are lost, and told.
    const int last = 3 + IrrigLogs::KeptBeyondLimit + 5;
    for (int i = 4; i <= last; ++i)
        logs.control(QString::number(i));
    EXPECT_EQ(logs.held(), 3 + IrrigLogs::KeptBeyondLimit);
    ASSERT_EQ(told.size(), 3);
    EXPECT_TRUE(told[2].startsWith("Dosing stopped: 3 lines of the irrigation logs wait to be written (" +
                                   logs.path(IrrigLogs::DoseLog) + ": "))
        << told[2].toStdString();

    logs.setFolder(dir.path());
    EXPECT_TRUE(logs.writeHeld());
    EXPECT_EQ(logs.held(), 0);
    EXPECT_TRUE(told.contains(logs.path(IrrigLogs::ControlLog) + " can be written again: 102 lines held back were "
                                                                  "written. 5 lines could not be kept."))
        << told.join("\n").toStdString();
    EXPECT_TRUE(told.contains("Dosing goes on: the irrigation logs are written again."));
    QByteArray expected = "1\r\n2\r\n";
    for (int i = 4; i <= last - 5; ++i)
        expected += QByteArray::number(i) + "\r\n";
    EXPECT_EQ(contents(logs.path(IrrigLogs::ControlLog)), expected);
    EXPECT_EQ(contents(logs.path(IrrigLogs::DoseLog)), QByteArray("3\r\n"));
}

TEST(IrrigLogs, AnEmptyDoseTableFileGetsTheFirstLineBeforeItsFirstRow)
{
    for (const bool made : {false, true}) {
        QTemporaryDir dir;
        IrrigLogs logs(dir.path());
        const QString csv = logs.path(IrrigLogs::DoseCsv);
        if (made) { // there already, empty: made by another program or left so by a full disk
            QFile f(csv);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        logs.doseRow(QStringLiteral("t0;A11;"), QStringLiteral("t0;1;"));
        logs.doseRow(QStringLiteral("t1;A11;"), QStringLiteral("t1;2;"));
        EXPECT_EQ(contents(csv), QByteArray("t0;A11;\r\nt0;1;\r\nt1;2;\r\n")) << "made " << made;
    }
}

TEST(IrrigLogs, ALineTheDiskCannotHoldLeavesTheFileAsItWasAndIsWrittenFirstWhenThereIsRoom)
{
    PLIV_SKIP_WITHOUT_FILE_SIZE_LIMIT();
    QTemporaryDir dir;
    IrrigLogs logs(dir.path());
    QStringList told;
    logs.setReporter([&](const QString &t) { told << t; });
    const QString control = logs.path(IrrigLogs::ControlLog);
    const QString csv = logs.path(IrrigLogs::DoseCsv);
    logs.control(QStringLiteral("2026-12-16 10:00:00 => Programme started."));
    const QByteArray whole = contents(control);
    {
        // Room for a few bytes of the next line only: told once, with the file's name.
        const FileSizeLimit full(control, 5);
        ASSERT_TRUE(full.set());
        logs.control(QStringLiteral("2026-12-16 10:01:00 => Dosage computed."));
        logs.control(QStringLiteral("2026-12-16 10:02:00 => Dosage computed."));
        EXPECT_EQ(contents(control), whole);
        ASSERT_EQ(told.size(), 1);
        EXPECT_TRUE(told[0].startsWith(control + QStringLiteral(": "))) << told[0].toStdString();
    }
    {
        // The dose table made on a full disk, with room for part of its first line.
        const FileSizeLimit full(csv, 5);
        ASSERT_TRUE(full.set());
        logs.doseRow(QStringLiteral("t0;A11;B12;"), QStringLiteral("t0;1;2;"));
        EXPECT_EQ(contents(csv), QByteArray());
        ASSERT_EQ(told.size(), 2);
        EXPECT_TRUE(told[1].startsWith(csv + QStringLiteral(": "))) << told[1].toStdString();
    }
    // With room again, each file goes on after its last whole line with the lines that
    // waited, the dose table with its first line.
    logs.control(QStringLiteral("2026-12-16 10:03:00 => Dosage computed."));
    logs.doseRow(QStringLiteral("t1;A11;B12;"), QStringLiteral("t1;3;4;"));
    EXPECT_EQ(contents(control), whole + "2026-12-16 10:01:00 => Dosage computed.\r\n"
                                         "2026-12-16 10:02:00 => Dosage computed.\r\n"
                                         "2026-12-16 10:03:00 => Dosage computed.\r\n");
    EXPECT_EQ(contents(csv), QByteArray("t0;A11;B12;\r\nt0;1;2;\r\nt1;3;4;\r\n"));
    EXPECT_EQ(told.size(), 4);
}

TEST(IrrigController, ReadingsKeepTheMetersPointAndNumbersShowTheSystemsMarkWhateverTheLocale)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    Programme p;
    auto c = p.make(programme("V31;1000;M11;M12\r\n", "1;5;V31;30,5\r\n"));
    p.results.set(0, 1, QStringLiteral("20.25"), p.clock.nowMs());
    p.results.set(1, 1, QStringLiteral("20.75"), p.clock.nowMs());
    p.state.ProgramRunning = true;
    ASSERT_TRUE(c->begin());
    QLocale::setDefault(before);
    EXPECT_EQ(p.shown.back().rows[0].measured, QStringLiteral("20,5"));
    EXPECT_EQ(p.shown.back().rows[0].target, QStringLiteral("30,5"));
    EXPECT_TRUE(p.controlLog().contains("   Object V31, water vol. to dose: 100\r\n"));
}
