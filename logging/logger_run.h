// The PC logger's run: sweep after sweep over the configuration's cells, each cell one job on
// the meter's link thread (start command, its wait with progress, read command, file write).
// The next cell is queued when one ends, so an operator's job started meanwhile runs between
// two cells; cells are not the operator's jobs and guard nothing. A stop takes effect at the
// end of the sweep; ending the program abandons the cell under way before its file write.
//
// While the meter is away the cells go on at their usual pace and record "R_ERR " (one
// failure report for the loss, none per cell); once the link is back they measure again.
//
// What the window shows reaches it through a bounded hand-off: while more than about a
// sweep of steps waits for the window, the next cell is handed to the window too and queued
// on the link only when the window has caught up. So however fast the cells go (virtual
// time, a very fast meter), the window is never buried and a stop is seen at once.
//
// A configuration without one valid code is refused: its sweeps would send nothing and
// run without pause.
//
// A file that cannot be written (a full disk, a folder made read-only) interrupts the run: the
// TDR error alarm is raised, so an operator away from the screen learns of it, and once a
// minute on the program's clock the result that could not be written is tried again. When it
// is written the run resumes by itself with a new sweep. The run stays running meanwhile: a
// stop by the operator ends it at once, and is never retried.
//
// Every result goes into the result table with the time it came, and the table is told how
// long a sweep takes (at least the sum of its cells' waits), so that the irrigation
// controller can tell readings that are no longer fresh.
//
// The TDR error alarm is raised with a cause that names the cell and its failure, or the file
// that cannot be written and why (see failureCause); the cause ends when the cell reads a
// number again, or the file is written again. A new start ends the causes the last run left.
//
// The padding after a row's last cell is skipped: only the configuration's cells are
// measured. The cells are the trend's series in sweep order; those from MaxPlottedCells on
// have none drawn (their series index is past the chart's).
//
// The activity tally (when given) hears of every sweep line written whole to a file and of
// each code's latest result.
#pragma once

#include "link/activity_tally.h"
#include "link/meter_worker.h"
#include "link/window_handoff.h"
#include "logging/logger_cell.h"
#include "logging/logger_config.h"
#include "logging/logger_shared.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace pliv::logging {

class LoggerRun : public QObject {
    Q_OBJECT
public:
    // activity: told of the sweeps written and the latest readings; may be null.
    LoggerRun(MeterWorker &worker, LoggerResultTable &table, TdrErrorAlarm &alarm, ActivityTally *activity = nullptr,
              QObject *parent = nullptr);
    ~LoggerRun() override;

    // Writes the date header of every row, resets the result table and starts sweeping.
    // Returns the error when the configuration holds no valid code or a file cannot be
    // written (nothing starts then), else empty.
    QString start(const LoggerConfig &config);
    // The current sweep is finished first.
    void requestStop();
    // No further cell runs (the program is ending).
    void abandon();
    // On the link thread once no cell runs any more (the program is ending, after abandon()):
    // the line the abandoned sweep had begun is completed with "R_ERR " for each cell not
    // measured, up to the first cell that goes to another file, so every line is whole.
    void completeAbandonedLine();
    bool running() const { return running_->load(); }
    // Interrupted by a file that cannot be written, waiting for the next attempt.
    bool interrupted() const { return interrupted_->load(); }
    bool stopRequested() const { return stop_->load(); }

    // Steps waiting for the window (the hand-off's depth; never much above a sweep's).
    std::size_t waitingForWindow() const { return toWindow_.waiting(); }

    // The error of a configuration that has no valid code (naming its lines), else empty.
    static QString nothingToMeasure(const LoggerConfig &config);
    // What a sweep of the configuration takes at least: its valid cells' waits, in ms.
    static int64_t sweepWaitsMs(const LoggerConfig &config);

    // The time between two attempts to write after a file error.
    static constexpr int64_t RetryMs = 60 * 1000;

signals:
    // On the window's thread, through the hand-off.
    void cellSelected(int column, int row);
    // x: the point counter (one per cell since the start); series: the trend series; atMs: when
    // the result's sweep began, by the link's clock (ms since the epoch), so the trend holds
    // the results of one sweep at one time.
    void cellDone(int column, int row, const QString &result, double plotted, int series, qint64 x, qint64 atMs);
    // A start succeeded: the run is running (emitted by start(), on its caller's thread).
    void started();
    // The run has ended: after a stop (error empty), or because an output file could not be
    // written (error says which and why).
    void finished(const QString &error);
    // An output file could not be written ("<path>: " and the system's reason): the run waits
    // and tries again every RetryMs.
    void interruptedBy(const QString &error);
    // The file of an interruption could be written again (its path): the run goes on.
    void resumed(const QString &path);

private:
    struct Sweep;
    void submit(std::shared_ptr<Sweep> s);
    void toWindow(std::function<void()> step);
    void runOne(const std::shared_ptr<Sweep> &s);
    void end(const std::shared_ptr<Sweep> &s, const QString &error);
    void interrupt(const std::shared_ptr<Sweep> &s, const QString &path, const QByteArray &bytes, const QString &error);
    void scheduleRetry(std::shared_ptr<Sweep> s, int64_t dueMs);
    void retryLoop(); // the body of the thread that waits between attempts
    void retry(const std::shared_ptr<Sweep> &s);

    MeterWorker &worker_;
    LoggerResultTable &table_;
    TdrErrorAlarm &alarm_;
    ActivityTally *activity_;
    CellCauses causes_;
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<int>> generation_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> interrupted_ = std::make_shared<std::atomic<bool>>(false);
    WindowHandoff toWindow_;
    std::mutex sweepMutex_;
    std::shared_ptr<Sweep> sweep_; // the latest run's sweep state; its fields are the link thread's

    // The wait between attempts, on a thread of its own that takes part in the clock's time
    // (the link stays free for the operator meanwhile); started at the first interruption.
    std::mutex retryMutex_;
    std::shared_ptr<Sweep> retrySweep_; // the interrupted sweep; null when no attempt is due
    int64_t retryDueMs_ = 0;
    bool retryQuit_ = false;
    WakeSignal retryWake_;
    std::thread retryThread_;
};

} // namespace pliv::logging
