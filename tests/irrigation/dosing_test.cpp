// Dosing against the simulated relay controller in virtual time: the valve command, a pass
// with its log line, the water per hour, the stuck-valve alarm, the faults of the
// controller, STOP during a pass, and the relay thread with manual irrigation.
#include "irrigation/dosing.h"
#include "sim/sim_relay.h"
#include "test_printers.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace pliv;
using namespace pliv::irrigation;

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
    DosingParts parts{link, line, clock, state, hourly, stuck};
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
};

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
    const QString line = runDosingPass(r.parts, t, stop, nullptr);
    EXPECT_EQ(r.commands(), (QList<QByteArray>{"T05000A", "T3103E8", "T320014", "TF80028"}));
    EXPECT_EQ(line, QStringLiteral("2018-05-17 14:03:09 FT05-%1 FT31-%2 FT32-%3 FTF8-%4")
                        .arg(counterFor(10))
                        .arg(counterFor(1000))
                        .arg(counterFor(20))
                        .arg(counterFor(40)));
    EXPECT_EQ(r.hourly.total(), 5 + 500 + 10 + 20);
    EXPECT_FALSE(r.stuck.raised());
    EXPECT_FALSE(r.link.isOpen());
    EXPECT_TRUE(r.reports.isEmpty());
}

TEST(DosingPass, SilentValveErrorStatusAndReportThatIsNoStatusAreErrorsOfTheirValveAndThePassGoesOn)
{
    Rig r;
    std::atomic<bool> stop{false};
    r.relay->beSilent(1);        // 1/1: no answer
    r.relay->dropFinalReport(1); // 1/2: acknowledged only
    QString line = runDosingPass(r.parts, table({{1, 1, 1.0f}, {1, 2, 1.0f}}), stop, nullptr);
    // No acknowledgement: given up at the first look. Acknowledgement alone: waited to the
    // bound of 20 x 200 ms.
    EXPECT_EQ(line, QStringLiteral("2018-05-17 14:03:09 V11-R_ERR V12-R_ERR"));
    EXPECT_TRUE(r.stuck.take());

    r.relay->failDose(0x1A, 1);
    line = runDosingPass(r.parts, table({{1, 3, 1.0f}}), stop, nullptr);
    EXPECT_TRUE(line.endsWith(QStringLiteral(" FT13-%1 V13-26").arg(counterFor(20)))) << line.toStdString();
    EXPECT_TRUE(r.stuck.take());

    r.relay->garbleFinalReport("ZZ!?", 1);
    line = runDosingPass(r.parts, table({{1, 4, 1.0f}, {1, 5, 1.0f}}), stop, nullptr);
    EXPECT_TRUE(line.endsWith(QStringLiteral(" V14-R_ERR FT15-%1").arg(counterFor(20)))) << line.toStdString();
    EXPECT_TRUE(r.stuck.take());
}

TEST(DosingPass, WaitOfASilentValveIsOneLookAndOfAnAcknowledgedOneIsBounded)
{
    Rig r;
    std::atomic<bool> stop{false};
    std::vector<std::pair<int64_t, int64_t>> sleeps;
    r.clock.setSleepObserver([&](int64_t from, int64_t to) { sleeps.emplace_back(from, to); });
    r.relay->beSilent(1);
    const int64_t t0 = r.clock.nowMs();
    runDosingPass(r.parts, table({{1, 1, 1.0f}}), stop, nullptr);
    EXPECT_EQ(r.clock.nowMs() - t0, 201); // 200 ms, then one look 1 ms later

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

TEST(DosingPass, ArgumentZeroTakesTheCountOnceAndRelayThatCannotBeOpenedIsLogged)
{
    Rig r;
    std::atomic<bool> stop{false};
    // 0.0001 ml rounds to argument 0: no wait, the count after the 200 ms decides (here the
    // controller's report of a dose of no time has come).
    QString line = runDosingPass(r.parts, table({{2, 2, 0.0001f}}), stop, nullptr);
    EXPECT_EQ(line, QStringLiteral("2018-05-17 14:03:09 FT22-10"));
    r.relay->dropFinalReport(1);
    line = runDosingPass(r.parts, table({{2, 2, 0.0001f}}), stop, nullptr);
    EXPECT_EQ(line, QStringLiteral("2018-05-17 14:03:09 V22-R_ERR"));

    r.backend.failCall(sim::Call::Open, ft::DeviceNotFound);
    r.stuck.take();
    line = runDosingPass(r.parts, table({{2, 2, 5.0f}}), stop, nullptr);
    EXPECT_EQ(line, QStringLiteral("2018-05-17 14:03:09 loss USB/485 communication"));
    EXPECT_FALSE(r.stuck.raised());
    EXPECT_EQ(r.commands().size(), 2); // those of the two passes before

    line = runDosingPass(r.parts, table({}), stop, nullptr);
    EXPECT_EQ(line, QStringLiteral("2018-05-17 14:03:09"));
}

TEST(DosingPass, StopCutsEveryWaitAfterOneLookButEveryValveIsStillCommanded)
{
    Rig r;
    std::atomic<bool> stop{true};
    const int64_t t0 = r.clock.nowMs();
    const QString line = runDosingPass(r.parts, table({{0, 1, 50.0f}, {0, 2, 50.0f}, {4, 8, 50.0f}}), stop, nullptr);
    EXPECT_EQ(r.commands().size(), 3);
    EXPECT_EQ(r.clock.nowMs() - t0, 3 * 201);
    // The acknowledgement alone was waiting at the one look.
    EXPECT_EQ(line, QStringLiteral("2018-05-17 14:03:09 V01-R_ERR V02-R_ERR V48-R_ERR"));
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

TEST(RelayThread, StopDuringAPassCutsTheWaitUnderWayAndTheRestOfTheTableIsStillCommanded)
{
    // The real clock: the first valve's wait (50 s by its dose) is under way when STOP comes.
    SystemClock clock;
    sim::SimBackend backend(clock);
    backend.setRecording(true);
    backend.addDevice(std::make_shared<sim::SimRelay>(clock));
    LineSettings line;
    UsbLink link(backend, line);
    RunState state;
    HourlyDose hourly;
    StuckAlarm stuck;
    QTemporaryDir dir;
    IrrigLogs logs(dir.path());
    DoseTable doses;
    RelayThread thread(DosingParts{link, line, clock, state, hourly, stuck}, doses, logs);
    thread.startDosing();
    doses.publish(std::vector<DoseTable::Entry>{{1, 0, 50.0f}, {2, 0, 50.0f}, {3, 0, 50.0f}});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (backend.wire().empty() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // into the wait
    const auto stopped = std::chrono::steady_clock::now();
    thread.stopDosing();
    while ((thread.dosing() || thread.passes() == 0) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Bounded: each wait left is one look after its 200 ms, far from the 150 s of the doses.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(5));
    EXPECT_EQ(thread.passes(), 1u);
    QList<QByteArray> commands;
    for (const auto &w : backend.wire())
        commands << w.bytes;
    EXPECT_EQ(commands, (QList<QByteArray>{"T0103E8", "T0203E8", "T0303E8"}));
    QFile f(logs.path(IrrigLogs::DoseLog));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray log = f.readAll();
    EXPECT_TRUE(log.endsWith(" V01-R_ERR V02-R_ERR V03-R_ERR\r\n")) << log.toStdString();
    EXPECT_FALSE(doses.pending());
    EXPECT_TRUE(stuck.raised());
}
