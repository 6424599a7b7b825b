// Dosing water through the RS-485 relay controller: the valve command, one dosing pass over
// the dose table, and RelayThread, the one thread that owns the relay link for the program's
// lifetime (the dosing loop from START to STOP, manual irrigation otherwise).
#pragma once

#include "irrigation/dose_shared.h"
#include "irrigation/irrig_logs.h"
#include "irrigation/run_state.h"
#include "link/clock.h"
#include "link/usb_link.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace pliv::irrigation {

inline const QByteArray RelayDescription = QByteArrayLiteral("USB <-> RS485 relay controller");

// The argument of a dose of `doseMl` at `flowMlPerMin`: opening time in twentieths of a
// second (flow given), or flow-meter pulses (flow 0), rounded halves to even.
uint64_t valveArgument(double doseMl, double flowMlPerMin);
// "T" (flow given) or "P", the device as one hex digit, the channel, the argument as at least
// four upper-case hex digits: 50 ml at 60 ml/min on device 3, channel 1 is "T3103E8".
QByteArray ValveCommand(int device, int channel, double doseMl, double flowMlPerMin);

// Opens the relay controller by its description and sets its line (57600 baud, 8 data bits,
// 1 stop bit, no parity, no flow control). False when it cannot be opened.
bool openRelay(UsbLink &link, LineSettings &line);

// What a dosing pass needs.
struct DosingParts {
    UsbLink &link;
    LineSettings &line;
    Clock &clock;
    RunState &state; // the flow setting
    HourlyDose &hourly;
    StuckAlarm &stuck;
};

// A valve's wait for its final report looks at the queue this often...
constexpr int LookEveryMs = 10;
// ...and first this soon, so a controller that sends nothing is given up at once.
constexpr int FirstLookMs = 1;

// One pass over `table`, device by device, channel by channel: each non-zero dose is added to
// the hour's water, commanded, and waited for until its final report comes or argument x
// 200 ms have passed (with `stop` raised, each wait ends after one look). Returns the line for
// "log_dose.txt" (without its line end).
QString runDosingPass(DosingParts &parts, const DoseTable::Cells &table, const std::atomic<bool> &stop, WakeSignal *wake);

// Owns the relay link on its own thread from construction to destruction.
class RelayThread {
public:
    RelayThread(DosingParts parts, DoseTable &doses, IrrigLogs &logs);
    ~RelayThread();

    // START: the hour ring is cleared and every pending table is dosed, until stopDosing().
    void startDosing();
    // STOP: the pass under way goes through the rest of its table with each wait cut after
    // one look; then the dosing loop ends. Does not wait.
    void stopDosing();
    bool dosing() const { return dosing_.load(); }

    // What became of a manual command.
    struct ManualOutcome {
        QByteArray command;        // the command sent; empty when nothing was sent
        bool acknowledged = false; // the controller answered it (2 bytes or more within 200 ms)
        QString error;             // why nothing was sent
    };
    // One valve command from the manual controls, sent when no programme is dosing; the
    // controller's acknowledgement is looked for once, 200 ms after, and not read. `done` is
    // called on this thread, or at once on the caller's when the programme is dosing.
    void manual(int device, int channel, double doseMl, double flowMlPerMin,
                std::function<void(const ManualOutcome &)> done);

    // Ends the thread (the pass under way is cut as by STOP) and closes the link. Bounded:
    // every wait left is one look.
    void shutdown();

    // Passes finished (tests and the benchmark wait for them).
    uint64_t passes() const { return passes_.load(); }
    // The CPU time the thread used, in seconds, known once it has ended (for benchmarks).
    double cpuSeconds() const { return cpuSeconds_.load(); }

private:
    void run();
    void runDosing(const std::shared_ptr<std::atomic<bool>> &stop);

    DosingParts parts_;
    DoseTable &doses_;
    IrrigLogs &logs_;
    WakeSignal wake_;     // new work: a pending table, a manual command, a start, a stop
    WakeSignal stopWake_; // a stop, which cuts the valve wait under way
    std::mutex mutex_;
    bool quit_ = false;
    std::shared_ptr<std::atomic<bool>> run_; // the dosing run asked for; null when none
    std::deque<std::function<void()>> jobs_;
    std::atomic<bool> dosing_{false};
    std::atomic<uint64_t> passes_{0};
    std::atomic<double> cpuSeconds_{0};
    std::thread thread_;
};

} // namespace pliv::irrigation
