// Irrigation threads with the real clock and in virtual time.
//
// 1. A programme of about a minute on the real clock with the simulated relay controller: the
//    CPU time of the controller thread and the dosing thread (each measured by its own thread
//    clock) divided by the wall time (target: at most 0.001), beside the same figure for a
//    loop that sleeps 1 ms and looks at a flag, run in the same process; and the largest
//    lateness of a programme second (every cycle change and dosage happens in one) against
//    its due time.
// 2. A 72-hour programme with the logger, the controller and the dosing thread on one virtual
//    clock, three times: the real seconds each takes, and the dosing passes, which must be
//    the same in every run.
//
// Anything that did not happen as it should (no pass dosed, the programme did not end) is
// not measured: the benchmark says so and exits 1.
#include "irrigation/controller.h"
#include "irrigation/dosing.h"
#include "link/device_discovery.h"
#include "sim/sim_meter.h"
#include "sim/sim_relay.h"
#include "link/time_driver.h"
#include "logging/logger_run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

using namespace pliv;
using namespace pliv::irrigation;

namespace {

IrrigationConfig programme(const QByteArray &cycles)
{
    const ProgrammeLoad l = parseProgramme("h\r\nh\r\nV31;1000;M11;M12\r\nV32;500;M13\r\n;\r\ntime_configuration\r\nh\r\n" + cycles,
                                           QStringLiteral("bench.csv"));
    return l.config;
}

int failed(const char *why)
{
    std::fprintf(stderr, "not measured: %s\n", why);
    return 1;
}

struct RunOutcome {
    QString error; // not measured, and why
    double realSeconds = 0;
    double virtualHours = 0;
    unsigned long long passes = 0;
    qint64 loggerBytes = 0;
};

// A 72-hour programme with the logger, the controller and dosing on one virtual clock. The
// benchmark's thread drives the window's part, so time stands still while it starts the
// threads and moves only when all of them sleep.
RunOutcome seventyTwoHours(const QTemporaryDir &tmp)
{
    RunOutcome out;
    QTemporaryDir sub(tmp.filePath("run-XXXXXX"));
    const QTemporaryDir &dir = sub;
    {
        auto clock = std::make_shared<VirtualClock>();
        sim::SimBackend meterBackend(*clock);
        meterBackend.addDevice(std::make_shared<sim::SimMeter>(*clock));
        sim::SimBackend relayBackend(*clock);
        relayBackend.addDevice(std::make_shared<sim::SimRelay>(*clock));
        LineSettings line, relayLine;
        UsbLink meterLink(meterBackend, line), relayLink(relayBackend, relayLine);
        CommandExchange exchange(meterLink, *clock);
        MeterWorker worker(exchange);
        logging::LoggerResultTable results;
        logging::TdrErrorAlarm alarm;
        logging::LoggerRun run(worker, results, alarm);
        if (meterLink.Open_USB_Device_By_Device_Description(sim::SimMeter::defaultDescription()) != ft::Ok)
            return RunOutcome{QStringLiteral("the simulated meter could not be opened")};
        configureLine(meterLink, line);
        logging::LoggerConfig config;
        config.rows << QStringList{dir.filePath("logger.txt"), "M11", "M12", "M13"};
        config.columnCount = 4;

        RunState state;
        state.flow = 60;
        state.ProgramRunning = true;
        DoseTable doses;
        HourlyDose hourly;
        StuckAlarm stuck;
        IrrigLogs logs(dir.path());
        RelayThread relay(DosingParts{relayLink, relayLine, *clock, state, hourly, stuck}, doses, logs);
        QByteArray cycles;
        for (int k = 0; k < 6; ++k)
            cycles += "12;10;V31;" + QByteArray::number(30 + k) + ";V32;32\r\n";
        const IrrigationConfig cfg = programme(cycles);
        std::atomic<bool> completed{false};
        IrrigController::Hooks hooks;
        hooks.completed = [&] { completed = true; };

        QElapsedTimer t;
        t.start();
        auto time = std::make_unique<TimeDriver>(*clock, 60 * 1000);
        worker.start();
        if (!run.start(config).isEmpty())
            return RunOutcome{QStringLiteral("the logger's file could not be written")};
        relay.startDosing();
        IrrigationThread thread(std::make_unique<IrrigController>(cfg, state, doses, results, logs, *clock, hooks), *clock, logs);
        thread.start();
        time->runUntil([&] { return thread.finished() || t.elapsed() > 600000; }, 80LL * 3600 * 1000);
        time.reset(); // the threads are stopped and joined below
        const double real = double(t.elapsed()) / 1000.0;
        const int64_t virtualMs = clock->nowMs();
        run.requestStop();
        relay.stopDosing();
        thread.stop();
        relay.shutdown();
        run.abandon();
        worker.stop();
        if (!completed.load())
            return RunOutcome{QStringLiteral("the 72-hour programme did not end within 600 real seconds")};
        out.realSeconds = real;
        out.virtualHours = double(virtualMs) / 3600000.0;
        out.passes = relay.passes();
        out.loggerBytes = QFileInfo(dir.filePath("logger.txt")).size();
    }
    return out;
}


} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid())
        return failed("no temporary folder");

    // ---- 1. The real clock.
    {
        SystemClock clock;
        sim::SimBackend relayBackend(clock);
        relayBackend.addDevice(std::make_shared<sim::SimRelay>(clock));
        LineSettings line;
        UsbLink relayLink(relayBackend, line);
        RunState state;
        state.flow = 500;
        state.ProgramRunning = true;
        DoseTable doses;
        HourlyDose hourly;
        StuckAlarm stuck;
        IrrigLogs logs(dir.path());
        logging::LoggerResultTable results;
        results.set(0, 1, QStringLiteral("20.0"), clock.nowMs());
        results.set(1, 1, QStringLiteral("21.0"), clock.nowMs());
        results.set(2, 1, QStringLiteral("22.0"), clock.nowMs());
        // Four cycles that end at their first second, then one of a minute.
        const IrrigationConfig cfg = programme("0;1;V31;21;V32;23\r\n0;1;V31;22;V32;23\r\n0;1;V31;21;V32;23\r\n"
                                               "0;1;V31;22;V32;23\r\n0.01;1;V31;21.5;V32;22.5\r\n");
        RelayThread relay(DosingParts{relayLink, line, clock, state, hourly, stuck}, doses, logs);

        int64_t begunAt = -1, latest = 0;
        int ticks = 0;
        IrrigController::Hooks hooks;
        hooks.show = [&](const IrrigController::Display &) {
            const int64_t now = clock.nowMs();
            if (begunAt < 0) {
                begunAt = now;
                return;
            }
            // The n-th whole second after the start is due at begunAt + n x 1000.
            ++ticks;
            latest = std::max(latest, now - (begunAt + int64_t(ticks) * 1000));
        };
        std::atomic<bool> completed{false};
        hooks.completed = [&] { completed = true; };
        const auto wall0 = std::chrono::steady_clock::now();
        relay.startDosing();
        IrrigationThread thread(std::make_unique<IrrigController>(cfg, state, doses, results, logs, clock, hooks), clock, logs);
        thread.start();
        while (!thread.finished() && std::chrono::steady_clock::now() - wall0 < std::chrono::seconds(90))
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        relay.stopDosing();
        thread.stop();
        relay.shutdown();
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double cpu = thread.cpuSeconds() + relay.cpuSeconds();
        if (!completed.load())
            return failed("the real-clock programme did not end within 90 s");
        if (relay.passes() < 2)
            return failed("the relay controller was not commanded");

        // The design's 1 ms polling loop, for comparison, in the same run.
        std::atomic<bool> stop{false};
        double pollCpu = 0, pollWall = 0;
        std::thread poll([&] {
            const double c0 = threadCpuSeconds();
            const auto w0 = std::chrono::steady_clock::now();
            int seen = 0;
            while (!stop.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                seen += doses.pending() ? 1 : 0;
            }
            pollCpu = threadCpuSeconds() - c0;
            pollWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
            (void)seen;
        });
        std::this_thread::sleep_for(std::chrono::seconds(10));
        stop = true;
        poll.join();

        const double ours = cpu / wall, polling = pollCpu / pollWall;
        std::printf("real clock, %.1f s programme, %llu dosing passes:\n", wall, static_cast<unsigned long long>(relay.passes()));
        std::printf("  CPU / wall of the controller and dosing threads: %.6f (target <= 0.001)\n", ours);
        std::printf("  CPU / wall of a loop sleeping 1 ms:               %.6f\n", polling);
        std::printf("  ratio polling / ours:                             %.1f\n", ours > 0 ? polling / ours : 0.0);
        std::printf("  largest lateness of a programme second (cycle changes and dosages): %lld ms over %d seconds\n",
                    static_cast<long long>(latest), ticks);
    }

    // ---- 2. 72 hours in virtual time, with the logger sweeping on the meter's link thread,
    // three times: virtual time is a simulation, so every run doses the same passes.
    QList<unsigned long long> passes;
    for (int runNo = 0; runNo < 3; ++runNo) {
        const RunOutcome r = seventyTwoHours(dir);
        if (!r.error.isEmpty())
            return failed(qPrintable(r.error));
        passes << r.passes;
        std::printf("virtual time, run %d: a 72-hour programme with the logger, the controller and dosing took %.2f real "
                    "seconds (%.1f virtual hours, %llu dosing passes, %lld logger bytes)\n",
                    runNo + 1, r.realSeconds, r.virtualHours, r.passes, static_cast<long long>(r.loggerBytes));
    }
    if (passes[1] != passes[0] || passes[2] != passes[0])
        return failed("the same 72-hour programme dosed a different number of passes in three runs");
    std::printf("virtual time: the same passes in all three runs (%llu)\n", passes[0]);
    return 0;
}
