// Dosing against the simulated relay controller in virtual time: the valve command, a pass
// with its log line, the water per hour, the stuck-valve alarm and its causes, the faults of
// the controller (late answers among them), a missing relay controller, STOP and Quit during a
// pass, and the relay thread with manual irrigation.
#include "irrigation/dosing.h"
#include "link/time_driver.h"
#include "sim/sim_relay.h"
#include "file_contents.h"
#include "test_printers.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace pliv;
using namespace pliv::irrigation;

using pliv::testing::contents;

namespace {

struct Rig {
    VirtualClock clock{QDateTime(QDate(2018, 5, 17), QTime(14, 3, 9))};
    sim::SimBackend backend{clock};
    std::shared_ptr<sim::SimRelay> relay = std::make_shared<sim::SimRelay>(clock);
    LineSettings line;
    UsbLink link{backend, line};
    RunState state;
    HourlyDose hourly;
    StuckAlarm stuck;
    ActivityTally activity;
    DosingParts parts{link, line, clock, state, hourly, stuck, &activity};
    QTemporaryDir dir;
    IrrigLogs logs{dir.path()};
    DoseTable doses;
    QStringList reports;

    Rig()
    {
        backend.setRecording(true);
        backend.addDevice(relay);
        link.setReporter([this](const QString &t) { reports << t; });
    }
    QList<QByteArray> commands() const
    {
        QList<QByteArray> out;
        for (const auto &w : backend.wire())
            out << w.bytes;
        return out;
    }
    QByteArray file(const QString &name) const { return contents(logs.path(name)); }
    // A dosage as the controller computes it, published: (label, device, channel, ml or none).
    void publish(std::initializer_list<std::tuple<const char *, int, int, std::optional<double>>> objects)
    {
        auto dosage = std::make_shared<Dosage>();
        dosage->stamp = clock.timestamp();
        std::vector<DoseTable::Entry> entries;
        for (const auto &[label, device, channel, ml] : objects) {
            dosage->objects << Dosage::Object{QString::fromUtf8(label), device, channel, ml};
            entries.push_back({channel, device, float(ml.value_or(0))});
        }
        ASSERT_TRUE(doses.publish(entries, dosage));
    }
};

// What the stuck-valve alarm was told, as "+cause" (raised) and "-cause" (ended).
QStringList causeEvents(StuckAlarm &stuck)
{
    QStringList out;
    for (const AlarmFlag::Event &e : stuck.takeEvents())
        out << (e.ended ? QStringLiteral("-") : QStringLiteral("+")) + e.cause;
    return out;
}

DoseTable::Cells table(std::initializer_list<std::tuple<int, int, float>> doses)
{
    DoseTable::Cells t{};
    for (const auto &[device, channel, ml] : doses)
        t[channel - 1][device] = ml;
    return t;
}

// The counter of a valve whose final report comes: the report of a timed dose of argument A
// is waiting 5 + A x 50 + 1 ms after the command; the wait starts 200 ms after it and looks
// 1 ms in, then every 10 ms.
int64_t counterFor(int64_t argument)
{
    const int64_t ready = 5 + argument * 50 + 1 - 200;
    if (ready <= 1)
        return 11;
    return 11 + (ready - 1 + 9) / 10 * 10;
}

} // namespace

TEST(ValveCommand, LetterDeviceChannelAndArgument)
{
    struct Case {
        int device, channel;
        double dose, flow;
        const char *command;
    };
    const Case cases[] = {
        {3, 1, 50, 60, "T3103E8"},       {3, 1, 50, 0, "P311AF4"},
        {15, 8, 1, 60, "TF80014"},       {0, 2, 100, 0.1, "T02124F80"}, // 1 200 000: more than four digits
        {1, 1, 0.0001, 60, "T110000"},   {2, 3, 2.5, 1200, "T230002"},  // 2.5 rounds to 2 (halves to even)
        {2, 3, 3.5, 1200, "T230004"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ValveCommand(c.device, c.channel, c.dose, c.flow), QByteArray(c.command)) << c.command;
}

TEST(DosingPass, ValvesInDeviceThenChannelOrderWithTheirReportsAndWater)
{
    Rig r;
    const auto t = table({{3, 2, 1.0f}, {3, 1, 50.0f}, {15, 8, 2.0f}, {0, 5, 0.5f}});
    std::atomic<bool> stop{false};
    // Device 0 first, then 3 channel by channel, then device 15 (which no programme addresses).
    const DosingPass pass = runDosingPass(r.parts, t, stop, nullptr);
    EXPECT_EQ(r.commands(), (QList<QByteArray>{"T05000A", "T3103E8", "T320014", "TF80028"}));
    EXPECT_EQ(pass.dosed, t);
    EXPECT_EQ(pass.line, QStringLiteral("2018-05-17 14:03:09 FT05-%1 FT31-%2 FT32-%3 FTF8-%4")
                        .arg(counterFor(10))
                        .arg(counterFor(1000))
                        .arg(counterFor(20))
                        .arg(counterFor(40)));
    EXPECT_EQ(r.hourly.total(), 5 + 500 + 10 + 20);
    EXPECT_FALSE(r.stuck.raised());
    EXPECT_FALSE(r.link.isOpen());
    EXPECT_TRUE(r.reports.isEmpty());
}

TEST(DosingPass, ValveFaultsAreErrorsOfTheirValveWithTheirCauseAndAReportOfZeroEndsThem)
{
    Rig r;
    std::atomic<bool> stop{false};
    r.relay->beSilent(1);        // 1/1: no answer
    r.relay->dropFinalReport(1); // 1/2: acknowledged only
    DosingPass pass = runDosingPass(r.parts, table({{1, 1, 1.0f}, {1, 2, 1.0f}}), stop, nullptr);
    EXPECT_EQ(pass.line, QStringLiteral("2018-05-17 14:03:09 V11-R_ERR V12-R_ERR"));
    EXPECT_TRUE(pass.faults);
    EXPECT_EQ(pass.dosed, DoseTable::Cells{}); // no word from either valve: nothing recorded as dosed
    EXPECT_EQ(r.hourly.total(), 20);           // but both were commanded: the day's water counts them
    EXPECT_TRUE(r.stuck.take());

    r.relay->failDose(0x1A, 1);
    pass = runDosingPass(r.parts, table({{1, 3, 1.0f}}), stop, nullptr);
    EXPECT_TRUE(pass.line.endsWith(QStringLiteral(" FT13-%1 V13-26").arg(counterFor(20)))) << pass.line.toStdString();
    EXPECT_TRUE(r.stuck.take());

    r.relay->garbleFinalReport("ZZ!?", 1);
    pass = runDosingPass(r.parts, table({{1, 4, 1.0f}, {1, 5, 1.0f}}), stop, nullptr);
    EXPECT_TRUE(pass.line.endsWith(QStringLiteral(" V14-R_ERR FT15-%1").arg(counterFor(20)))) << pass.line.toStdString();
    EXPECT_TRUE(r.stuck.take());
    EXPECT_EQ(causeEvents(r.stuck), (QStringList{"+valve V11: no final report", "+valve V12: no final report",
                                                 "+valve V13: status 26", "+valve V14: no final report"}));

    // The same fault again is raised again with the same cause; a valve that reports 0 ends
    // its causes, once.
    r.relay->beSilent(1);
    runDosingPass(r.parts, table({{1, 1, 1.0f}, {1, 2, 1.0f}, {1, 3, 1.0f}}), stop, nullptr);
    runDosingPass(r.parts, table({{1, 2, 1.0f}, {1, 3, 1.0f}}), stop, nullptr);
    EXPECT_EQ(causeEvents(r.stuck), (QStringList{"+valve V11: no final report", "-valve V12: no final report",
                                                 "-valve V13: status 26"}));
    EXPECT_EQ(r.stuck.openCauses(), (QStringList{"valve V11: no final report", "valve V14: no final report"}));
}

TEST(DosingPass, WaitOfASilentValveEndsWhenTheLineHasBeenQuietAndOfAnAcknowledgedOneIsBounded)
{
    Rig r;
    std::atomic<bool> stop{false};
    std::vector<std::pair<int64_t, int64_t>> sleeps;
    r.clock.setSleepObserver([&](int64_t from, int64_t to) { sleeps.emplace_back(from, to); });
    r.relay->beSilent(1);
    const int64_t t0 = r.clock.nowMs();
    runDosingPass(r.parts, table({{1, 1, 1.0f}}), stop, nullptr);
    EXPECT_EQ(r.clock.nowMs() - t0, 200 + SettleMs); // 200 ms, then nothing at all for SettleMs

    r.relay->dropFinalReport(1);
    sleeps.clear();
    const int64_t t1 = r.clock.nowMs();
    runDosingPass(r.parts, table({{1, 1, 1.0f}}), stop, nullptr);
    EXPECT_EQ(r.clock.nowMs() - t1, 200 + 20 * 200);
    // No look sooner than 10 ms after the one before, after the first.
    for (size_t i = 2; i < sleeps.size(); ++i)
        EXPECT_LE(sleeps[i].second - sleeps[i].first, 10);
    EXPECT_LE(sleeps.size(), size_t(2 + 20 * 200 / 10 + 1));
}

TEST(DosingPass, ArgumentZeroTakesTheCountOnceAndATableOfNoWaterCommandsNothing)
{
    Rig r;
    std::atomic<bool> stop{false};
    // 0.0001 ml rounds to argument 0: no wait, the count after the 200 ms decides (here the
    // controller's report of a dose of no time has come).
    EXPECT_EQ(runDosingPass(r.parts, table({{2, 2, 0.0001f}}), stop, nullptr).line, QStringLiteral("2018-05-17 14:03:09 FT22-10"));
    r.relay->dropFinalReport(1);
    EXPECT_EQ(runDosingPass(r.parts, table({{2, 2, 0.0001f}}), stop, nullptr).line, QStringLiteral("2018-05-17 14:03:09 V22-R_ERR"));
    EXPECT_EQ(runDosingPass(r.parts, table({}), stop, nullptr).line, QStringLiteral("2018-05-17 14:03:09"));
    EXPECT_EQ(r.commands().size(), 2);
}

// The relay controller answers late: a final report after its valve's wait gave up, an
// acknowledgement after the first look. What comes late is its own valve's, never the next's.
TEST(DosingPass, LateAnswersAreTakenAsTheirOwnValvesAndNeverAsTheNexts)
{
    struct Case {
        const char *name;
        int acknowledgementMs, reportMs; // how late valve 11 answers
        QString line;
        QStringList causes;
    };
    // Valve 11 reports status 5, so a report read as valve 12's would show as " V12-5".
    const Case cases[] = {
        // 1 ml at 60 ml/min: a dose of 1 s, given up 4.2 s after its command; the report comes
        // 4.5 s after: while the line settles before valve 12, which reports for itself.
        {"final report after the wait", 0, 3500, QStringLiteral(" V11-R_ERR FT12-%1").arg(counterFor(20)),
         {"+valve V11: no final report"}},
        // Acknowledged 306 ms after the command, so nothing at the first look: the wait goes
        // on, and the report 1 s later is valve 11's.
        {"acknowledgement after the first look", 300, 0,
         QStringLiteral(" FT11-%1 V11-5 FT12-%2").arg(10 + 1 + 1110).arg(counterFor(20)), {"+valve V11: status 5"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        std::atomic<bool> stop{false};
        r.relay->answerLate(c.acknowledgementMs, c.reportMs, 1);
        r.relay->failDose(5, 1);
        const DosingPass pass = runDosingPass(r.parts, table({{1, 1, 1.0f}, {1, 2, 1.0f}}), stop, nullptr);
        EXPECT_EQ(pass.line, QStringLiteral("2018-05-17 14:03:09") + c.line);
        EXPECT_EQ(causeEvents(r.stuck), c.causes);
        EXPECT_EQ(pass.dosed, table({{1, 2, 1.0f}}));
    }
}

// Unplugged, the relay controller waters nothing: no valve is recorded as dosed, the alarm is
// raised with the controller as its cause, and the cause ends when it can be opened again.
TEST(CarryOutPending, MissingRelayControllerDosesNothingRecordsNothingAsDosedAndRaisesItsCauseUntilItAnswers)
{
    Rig r;
    std::atomic<bool> stop{false};
    r.backend.unplug(QString::fromLatin1(sim::SimRelay::defaultDescription()), r.clock.nowMs());
    r.publish({{"V31", 3, 1, 50.0}, {"\u0141" "32", 3, 2, std::nullopt}, {"V33", 3, 3, 0.0}});
    EXPECT_EQ(carryOutPending(r.parts, r.doses, r.logs, stop, nullptr), PendingTable::Dosed);
    EXPECT_FALSE(r.doses.pending());
    EXPECT_TRUE(r.commands().isEmpty());
    EXPECT_EQ(r.hourly.total(), 0);
    EXPECT_EQ(r.file(IrrigLogs::DoseLog), QByteArray("2018-05-17 14:03:09 loss USB/485 communication\r\n"));
    // The row has the same columns, and 0 where water was computed but reached no valve.
    EXPECT_EQ(r.file(IrrigLogs::DoseCsv), QByteArray("2018-05-17 14:03:09;V31;\xC5\x81" "32;V33;\r\n"
                                                     "2018-05-17 14:03:09;0;N/A;0;\r\n"));
    EXPECT_EQ(r.file(IrrigLogs::ControlLog),
              QByteArray("2018-05-17 14:03:09 => Scheduled irrigation of 2018-05-17 14:03:09 not dosed in full: "
                         "loss USB/485 communication.\r\n"
                         "   Object V31, water vol. dosed: 0\r\n"));
    EXPECT_TRUE(r.stuck.take());
    EXPECT_EQ(causeEvents(r.stuck), QStringList{"+" + RelayNotAnswering});
    EXPECT_EQ(RelayNotAnswering, QStringLiteral("relay controller \"USB <-> RS485 relay controller\" not answering"));
    ActivityTally::Period period = r.activity.takePeriod();
    EXPECT_EQ(period.dosingPasses, 0u);
    EXPECT_TRUE(period.dosedMlPerObject.empty());

    // Still missing at the next pass: raised again with the same cause.
    r.doses.markPending();
    carryOutPending(r.parts, r.doses, r.logs, stop, nullptr);
    EXPECT_EQ(causeEvents(r.stuck), QStringList{"+" + RelayNotAnswering});
    EXPECT_TRUE(r.stuck.take());

    // Plugged back: the cause ends, and the water that reached the valve is recorded.
    r.backend.plugBack(QString::fromLatin1(sim::SimRelay::defaultDescription()));
    r.publish({{"V31", 3, 1, 50.0}, {"\u0141" "32", 3, 2, std::nullopt}, {"V33", 3, 3, 0.0}});
    carryOutPending(r.parts, r.doses, r.logs, stop, nullptr);
    EXPECT_EQ(causeEvents(r.stuck), QStringList{"-" + RelayNotAnswering});
    EXPECT_FALSE(r.stuck.raised());
    EXPECT_EQ(r.commands(), QList<QByteArray>{"T3103E8"});
    EXPECT_TRUE(r.file(IrrigLogs::DoseCsv).endsWith("2018-05-17 14:03:09;50;N/A;0;\r\n"));
    period = r.activity.takePeriod();
    EXPECT_EQ(period.dosingPasses, 1u);
    EXPECT_EQ(period.dosedMlPerObject, (std::map<QString, double>{{"V31", 50.0}}));
    EXPECT_EQ(r.hourly.total(), 500);
}

TEST(RelayThread, DosesPendingTablesFromStartToStopAndManualIrrigationOtherwise)
{
    Rig r;
    QTemporaryDir dir;
    IrrigLogs logs(dir.path());
    DoseTable doses;
    RelayThread thread(r.parts, doses, logs);

    // Manual irrigation with no programme running: one command, no reply read, nothing logged.
    std::promise<QString> sent;
    thread.manual(3, 1, 50, 60, [&](const RelayThread::ManualOutcome &o) { sent.set_value(o.error); });
    EXPECT_EQ(sent.get_future().get(), QString());
    EXPECT_EQ(r.commands(), QList<QByteArray>{"T3103E8"});
    EXPECT_EQ(r.hourly.total(), 0);
    EXPECT_FALSE(QFile::exists(logs.path(IrrigLogs::DoseLog)));

    r.hourly.add(99);
    thread.startDosing();
    ASSERT_TRUE(doses.publish(std::vector<DoseTable::Entry>{{2, 1, 1.0f}}));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (thread.passes() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(thread.passes(), 1u);
    EXPECT_FALSE(doses.pending());
    EXPECT_EQ(r.hourly.total(), 10); // cleared at START
    EXPECT_EQ(r.commands().back(), QByteArray("T120014"));

    // Manual irrigation is refused while the programme doses.
    std::promise<QString> refused;
    thread.manual(3, 1, 50, 60, [&](const RelayThread::ManualOutcome &o) { refused.set_value(o.error); });
    EXPECT_FALSE(refused.get_future().get().isEmpty());

    thread.stopDosing();
    while (thread.dosing() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(thread.dosing());
    QFile f(logs.path(IrrigLogs::DoseLog));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("2018-05-17 14:03:09 FT12-") + QByteArray::number(counterFor(20)) + "\r\n");

    // No relay controller reachable: manual irrigation says so.
    r.backend.failCall(sim::Call::Open, ft::DeviceNotFound);
    std::promise<QString> lost;
    thread.manual(3, 1, 50, 60, [&](const RelayThread::ManualOutcome &o) { lost.set_value(o.error); });
    EXPECT_TRUE(lost.get_future().get().contains(QStringLiteral("cannot be opened")));
    thread.shutdown();
}

// STOP or Quit 5 s into a pass: the valve whose dose runs is left to finish it by its own count
// (the relay controller cannot close it), its wait is cut without a fault, no further valve is
// commanded, and the record says what was and was not dosed.
TEST(RelayThread, StopAndQuitDuringAPassCommandNoFurtherValveAndRaiseNoAlarm)
{
    for (const bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "Quit" : "STOP");
        Rig r;
        RelayThread thread(r.parts, r.doses, r.logs);
        {
            TimeDriver time(r.clock);
            const int64_t t0 = r.clock.nowMs();
            thread.startDosing();
            // 50 ml at 60 ml/min: 50 s each.
            r.publish({{"V01", 0, 1, 50.0}, {"V02", 0, 2, 50.0}, {"V48", 4, 8, 50.0}});
            time.runUntil(t0 + 5000);
            ASSERT_EQ(r.commands(), QList<QByteArray>{"T0103E8"});
            if (quit) {
                thread.shutdown(); // needs no time: nothing is waited for after the stop
                EXPECT_EQ(r.clock.nowMs(), t0 + 5000);
            } else {
                thread.stopDosing();
                EXPECT_TRUE(time.runUntil([&] { return !thread.dosing(); }, t0 + 10000));
            }
            EXPECT_TRUE(r.relay->valveOpen(0, 1)); // left to its own count
            time.runUntil(t0 + 200 * 1000);        // long after every dose would have ended
        }
        thread.shutdown();
        EXPECT_EQ(r.commands(), QList<QByteArray>{"T0103E8"});
        EXPECT_FALSE(r.stuck.raised());
        EXPECT_TRUE(r.stuck.openCauses().isEmpty());
        EXPECT_FALSE(r.doses.pending());
        EXPECT_EQ(r.hourly.total(), 500);
        EXPECT_EQ(r.file(IrrigLogs::DoseLog), QByteArray("2018-05-17 14:03:09 V01-STOPPED stopped\r\n"));
        EXPECT_EQ(r.file(IrrigLogs::DoseCsv), QByteArray("2018-05-17 14:03:09;V01;V02;V48;\r\n2018-05-17 14:03:09;50;0;0;\r\n"));
        EXPECT_EQ(r.file(IrrigLogs::ControlLog),
                  QByteArray("2018-05-17 14:03:14 => Scheduled irrigation of 2018-05-17 14:03:09 not dosed in full: stopped.\r\n"
                             "   Object V02, water vol. dosed: 0\r\n   Object V48, water vol. dosed: 0\r\n"));
        const ActivityTally::Period period = r.activity.takePeriod();
        EXPECT_EQ(period.dosingPasses, 1u);
        EXPECT_EQ(period.dosedMlPerObject, (std::map<QString, double>{{"V01", 50.0}}));
    }
}

// STOP before any pass has taken a computed table: it is not dosed, now or at a later START,
// and its record says so.
TEST(RelayThread, StopBeforeAPassHasTakenTheTableWithdrawsIt)
{
    Rig r;
    RelayThread thread(r.parts, r.doses, r.logs);
    {
        TimeDriver time(r.clock);
        // A manual command holds the relay thread for its 200 ms: once it is on the wire the
        // thread is in that job, and stays there while time stands still.
        thread.manual(3, 1, 1, 60, {});
        while (r.backend.wire().empty())
            std::this_thread::yield();
        thread.startDosing();
        r.publish({{"V01", 0, 1, 50.0}, {"V02", 0, 2, std::nullopt}});
        thread.stopDosing();
        EXPECT_FALSE(r.doses.pending());
        thread.startDosing();
        time.runUntil(r.clock.nowMs() + 60 * 1000);
        thread.stopDosing();
    }
    thread.shutdown();
    EXPECT_EQ(r.commands(), QList<QByteArray>{"T310014"}); // the manual one only
    EXPECT_EQ(r.hourly.total(), 0);
    EXPECT_EQ(r.file(IrrigLogs::DoseLog), QByteArray("2018-05-17 14:03:09 stopped\r\n"));
    EXPECT_EQ(r.file(IrrigLogs::DoseCsv), QByteArray("2018-05-17 14:03:09;V01;V02;\r\n2018-05-17 14:03:09;0;N/A;\r\n"));
    EXPECT_EQ(r.file(IrrigLogs::ControlLog),
              QByteArray("2018-05-17 14:03:09 => Scheduled irrigation of 2018-05-17 14:03:09 not dosed in full: stopped "
                         "before its valves were commanded.\r\n   Object V01, water vol. dosed: 0\r\n"));
    EXPECT_FALSE(r.stuck.raised());
}
