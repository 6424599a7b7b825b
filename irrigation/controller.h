// The clock of a running irrigation programme: starts the cycles one after another, refreshes
// each object's mean reading once a minute from the logger's table of latest results, and
// every dosage interval turns target and mean into a water dose per object for the dosing
// thread. A plain class, ticked once per whole second of the programme; IrrigationThread runs it.
// It touches no widget: what the page shows is handed out as a Display through the hooks.
#pragma once

#include "irrigation/irrig_logs.h"
#include "irrigation/programme.h"
#include "irrigation/run_state.h"
#include "link/clock.h"
#include "logging/logger_shared.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <optional>

namespace pliv::irrigation {

// The CPU time the calling thread has used, in seconds.
double threadCpuSeconds();

// "02:30:00" (each part at least two digits).
QString hoursMinutesSeconds(int64_t seconds);
// "10:00", minutes may exceed 99.
QString minutesSeconds(int64_t seconds);

class IrrigController {
public:
    // The page's two grids: cycleGrid's row and objectGrid's rows.
    struct Row {
        QString label, target, measured, active;
    };
    struct Display {
        QString cycle, duration, remaining, next;
        QList<Row> rows;
    };
    // Called on the controller's thread; the page hands them on to the window's.
    struct Hooks {
        std::function<void(const Display &)> show;  // after the start and after every second
        std::function<void(int minutes)> interval;  // a cycle set its dosage interval
        std::function<void()> completed;            // "All programmed cycles completed."
    };

    inline static const QString InactiveWarningText = QStringLiteral(" Warning. There are inactive probes.");
    // An object whose readings all gave it water at an earlier dosage gets none until a probe
    // has a new reading: the water given is not in them yet.
    inline static const QString NoNewReadingText = QStringLiteral(" has no new reading since its last dose.");

    // How old a reading may be and still be used: two dosage intervals, but never less than
    // three of the logger's sweeps (a configuration of many cells sweeps slowly) nor two
    // minutes (the readings are looked at once a minute). An older reading counts as missing,
    // as an error result does: an object without a fresh reading gets no water.
    static int64_t freshForMs(int dosageIntervalMinutes, int64_t sweepMs);

    IrrigController(IrrigationConfig config, RunState &state, DoseTable &doses,
                    const logging::LoggerResultTable &results, IrrigLogs &logs, Clock &clock, Hooks hooks = {});

    // The start of the programme: its log line, cycle 1 loaded (when none is) with a first
    // dosage, the readings. False when the programme is not running: nothing is done.
    bool begin();
    // When the next whole second of the programme falls, on the clock.
    int64_t nextTickMs() const { return secondTick_ + 1000; }
    // One whole second (or more, if the thread was held up: seconds missed are not replayed,
    // the programme's time simply moves on). Does nothing before nextTickMs().
    void tick();
    // The programme's time is over (all cycles done) or it could not start.
    bool ended() const { return ended_; }

    const Display &display() const { return display_; }
    int SecondsToCycleEnd = 0;
    int SecondsToNextDose = 0;
    QString InactiveWarning;

private:
    void AdvanceCycle();
    void UpdateMeasuredValues();
    void ScheduledIrrigation();
    void ShowTimes();
    void show();
    const IrrigationCycle &cycle() const { return config_.cycles[state_.CurrentCycle - 1]; }
    // How RunState::watered knows object i: its address and its probes.
    QString wateredKey(int i) const;

    IrrigationConfig config_;
    RunState &state_;
    DoseTable &doses_;
    const logging::LoggerResultTable &results_;
    IrrigLogs &logs_;
    Clock &clock_;
    Hooks hooks_;

    int64_t LastDosageTime = 0, CycleStartTime = 0; // on the clock, ms
    int64_t secondTick_ = 0, minuteTick_ = 0;
    bool ended_ = false;
    struct Model {
        double target = 0;
        std::optional<double> measured; // as shown: the mean in the general format, read back
        int active = 0;
        // Per probe, when the reading in `measured` came (Never: not used). No two dosages
        // water from the same readings (RunState::watered keeps those of the last one).
        QList<int64_t> readAt;
    };
    QList<Model> model_;
    Display display_;
};

// Runs a controller on its own thread: sleeps to each whole second of the programme and ticks
// it, until the programme's time is over or stop() is called. An error that escapes ends the
// thread with " => Unknown error." in the control log.
class IrrigationThread {
public:
    IrrigationThread(std::unique_ptr<IrrigController> controller, Clock &clock, IrrigLogs &logs);
    ~IrrigationThread();
    void start();
    // Asks the thread to end and waits for it: it is woken at once and ends after the step
    // under way.
    void stop();
    bool finished() const { return finished_.load(); }
    // The CPU time the thread used, in seconds, known once it has finished (for benchmarks).
    double cpuSeconds() const { return cpuSeconds_.load(); }

private:
    void run(); // the thread's body

    std::unique_ptr<IrrigController> controller_;
    Clock &clock_;
    IrrigLogs &logs_;
    WakeSignal wake_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::atomic<double> cpuSeconds_{0};
    std::thread thread_;
};

} // namespace pliv::irrigation
