// Dosing water through the RS-485 relay controller: the valve command, one dosing pass over
// the dose table, and RelayThread, the one thread that owns the relay link for the program's
// lifetime (the dosing loop from START to STOP, manual irrigation otherwise).
#pragma once

#include "irrigation/dose_shared.h"
#include "irrigation/irrig_logs.h"
#include "irrigation/run_state.h"
#include "link/activity_tally.h"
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
    // Counts the passes and the water per object for the daily status report; may be none.
    ActivityTally *activity = nullptr;
};

// The causes the dosing raises on the stuck-valve alarm (and ends when they are over).
inline const QString RelayNotAnswering = QStringLiteral("relay controller \"USB <-> RS485 relay controller\" not answering");
// "valve V32: " and what went wrong ("no final report", "status 5").
QString valveCause(int device, int channel, const QString &what);

// A valve's wait for its final report looks at the queue this often...
constexpr int LookEveryMs = 10;
// ...and first this soon.
constexpr int FirstLookMs = 1;
// A valve that has sent nothing (not even its acknowledgement) is given up once the line has
// been quiet this long into its wait; an acknowledgement that comes later than usual but
// within it makes the wait go on as usual. After a valve that gave no final report, the next
// command waits until the line has been quiet this long (at most MaxSettleMs): what comes
// meanwhile is that valve's late answer, read and set aside, so that no status is ever read as
// the next valve's.
constexpr int SettleMs = 1000;
constexpr int MaxSettleMs = 10 * SettleMs;

// What became of one pass.
struct DosingPass {
    QString line;             // for "log_dose.txt", without its line end
    bool reached = false;     // the relay controller could be opened
    bool stopped = false;     // STOP (or the program's end) cut a valve's wait or left valves uncommanded
    bool faults = false;      // a valve gave no final report, or reported an error
    DoseTable::Cells dosed{}; // water given per valve, ml: its final report was 0, or it had
                              // acknowledged and was left to finish its dose by itself at a stop
};

// One pass over `table`, device by device, channel by channel: each non-zero dose is added to
// the hour's water, commanded, and waited for until its final report comes or argument x
// 200 ms have passed. Once `stop` is raised no further valve is commanded and the wait under
// way ends at its next look ("-STOPPED" in the line, no alarm; the relay controller has no
// command that closes a valve, so an open one finishes its dose by its own count); the line
// then ends in " stopped" if valves with water were left. `wake` cuts the waits short at a
// stop. A relay controller that cannot be opened, a valve without its final report and a
// valve's error status raise the stuck-valve alarm, each with its cause; the relay
// controller's cause ends when it opens again, a valve's when it reports 0.
DosingPass runDosingPass(DosingParts &parts, const DoseTable::Cells &table, const std::atomic<bool> &stop, WakeSignal *wake);

// Records a computed dosage once its pass is over (or once it will not be dosed): its row in
// "IrrigLog.csv" with, per object, the water that reached its valve (`dosed`; 0 for none, "N/A"
// as computed), and, when an object's water did not all reach its valve, the control log says
// so: a line with `shortBecause` and "   Object <label>, water vol. dosed: 0" for each such object.
void recordDosage(IrrigLogs &logs, Clock &clock, const Dosage &dosage, const DoseTable::Cells &dosed,
                  const QString &shortBecause);

// What became of a pending table.
enum class PendingTable {
    None,         // nothing was pending
    Dosed,        // its pass was run and recorded
    NotRecordable // the logs could not be written: no valve was commanded
};
// Carries out a pending table: its pass, the pass's line in "log_dose.txt", the record of the
// dosage it was computed from (recordDosage) and the status report's tally; DosePending is
// cleared after.
PendingTable carryOutPending(DosingParts &parts, DoseTable &doses, IrrigLogs &logs, const std::atomic<bool> &stop,
                             WakeSignal *wake);

// Owns the relay link on its own thread from construction to destruction.
class RelayThread {
public:
    RelayThread(DosingParts parts, DoseTable &doses, IrrigLogs &logs);
    ~RelayThread();

    // START: the hour ring is cleared and every pending table is dosed, until stopDosing().
    void startDosing();
    // STOP: the pass under way commands no further valve and its wait under way ends at its
    // next look; then the dosing loop ends. A table pending but not yet taken by a pass is
    // withdrawn: "log_dose.txt" gets the timestamp and " stopped", and its dosage is recorded
    // as not dosed. Does not wait.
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

    // Ends the thread (the pass under way is cut as by STOP, a table not yet taken withdrawn)
    // and closes the link. Bounded: no further valve is commanded, and the wait under way ends
    // at its next look.
    void shutdown();

    // Passes finished (tests and the benchmark wait for them).
    uint64_t passes() const { return passes_.load(); }
    // The CPU time the thread used, in seconds, known once it has ended (for benchmarks).
    double cpuSeconds() const { return cpuSeconds_.load(); }

private:
    void run();
    void runDosing(const std::shared_ptr<std::atomic<bool>> &stop);
    // After a stop: the table no pass has taken is not dosed, and recorded so.
    void withdrawPending();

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
