#include "logging/logger_run.h"

#include "logging/logger_cell.h"
#include "logging/logger_output.h"

#include <algorithm>
#include <utility>

namespace pliv::logging {

// What the sweeps of one run keep between their cells; touched on the link thread only.
struct LoggerRun::Sweep {
    LoggerConfig config;
    int generation = 0;
    int row = 0;
    int column = 1;
    int series = 0;
    qint64 x = 0;
    SweepLines lines;
    int64_t leastSweepMs = 0; // the cells' waits
    int64_t sweepStartMs = 0; // when the sweep under way began, on the clock
    qint64 sweepWallMs = 0;   // the same moment as wall time (ms since the epoch)
    // The result an interruption could not write, with its file.
    QString heldPath;
    QByteArray heldBytes;
    // The file whose line of this sweep is under way (SweepLines::fileKey); empty before the
    // sweep's first result and after an interruption cut the line.
    QString openLine;

    // Moves on to the first cell at or after (row, column) in sweep order, past the padding of
    // rows and past rows without cells; false when the sweep has no cell left.
    bool toCell()
    {
        while (row < config.rowCount() && column >= config.cellEnd(row)) {
            ++row;
            column = 1;
        }
        return row < config.rowCount();
    }
    // The sweep's first cell.
    void toFirstCell()
    {
        row = 0;
        column = 1;
        series = 0;
        toCell();
    }
};

LoggerRun::LoggerRun(MeterWorker &worker, LoggerResultTable &table, TdrErrorAlarm &alarm, ActivityTally *activity,
                     QObject *parent)
    : QObject(parent), worker_(worker), table_(table), alarm_(alarm), activity_(activity),
      toWindow_(worker.exchange().clock(), this)
{
}

LoggerRun::~LoggerRun()
{
    abandon();
    {
        std::lock_guard hold(retryMutex_);
        retryQuit_ = true;
        retrySweep_.reset();
    }
    retryWake_.notify();
    if (retryThread_.joinable())
        retryThread_.join();
}

int64_t LoggerRun::sweepWaitsMs(const LoggerConfig &config)
{
    int64_t ms = 0;
    for (int r = 0; r < config.rowCount(); ++r)
        for (const QString &text : config.codes(r))
            if (const LoggerCode code = LoggerCode::decode(text); code.valid)
                ms += code.waitMs + LoggerCode::ReadWaitMs;
    return ms;
}

QString LoggerRun::nothingToMeasure(const LoggerConfig &config)
{
    QStringList lines;
    for (int r = 0; r < config.rowCount(); ++r) {
        for (const QString &code : config.codes(r))
            if (LoggerCode::decode(code).valid)
                return {};
        const int line = r < config.lines.size() ? config.lines[r] : r + 1;
        lines << QStringLiteral("line %1 (%2)").arg(line).arg(config.codes(r).join(QLatin1Char(';')));
    }
    return QStringLiteral("The logger configuration holds no valid measurement code, so the logger would measure "
                          "nothing: %1. A code is a type letter (upper case), a module and a channel, as \"M11\".")
        .arg(lines.join(QStringLiteral(", ")));
}

QString LoggerRun::start(const LoggerConfig &config)
{
    if (running())
        return {};
    if (QString refused = nothingToMeasure(config); !refused.isEmpty())
        return refused;
    const QString error = writeDateHeaders(config, worker_.exchange().clock().wallNow().date());
    if (!error.isEmpty())
        return error;
    table_.reset();
    causes_.endAll(alarm_); // the cells of this run raise their causes anew
    stop_->store(false);
    interrupted_->store(false);
    running_->store(true);
    auto s = std::make_shared<Sweep>();
    s->config = config;
    s->toFirstCell();
    s->leastSweepMs = sweepWaitsMs(config);
    s->sweepStartMs = worker_.exchange().clock().nowMs();
    s->sweepWallMs = worker_.exchange().clock().wallNow().toMSecsSinceEpoch();
    table_.setSweepMs(s->leastSweepMs);
    s->generation = generation_->fetch_add(1) + 1;
    s->lines.beginSweep();
    {
        std::lock_guard hold(sweepMutex_);
        sweep_ = s;
    }
    submit(s);
    emit started();
    return {};
}

void LoggerRun::completeAbandonedLine()
{
    std::shared_ptr<Sweep> s;
    {
        std::lock_guard hold(sweepMutex_);
        s = std::exchange(sweep_, nullptr);
    }
    if (!s)
        return;
    const QString timestamp = worker_.exchange().clock().timestamp();
    for (int row = s->row, column = s->column; row < s->config.rowCount(); ++row, column = 1) {
        for (; column < s->config.columnCount; ++column) {
            if (!LoggerCode::decode(s->config.rows[row].value(column)).valid)
                continue;
            const QString path = s->config.outputPath(row);
            if (!s->lines.continuesLine(path))
                return;
            if (!appendToFile(path, s->lines.resultBytes(path, timestamp, NoReplyResult)).isEmpty())
                return;
        }
    }
}

void LoggerRun::requestStop()
{
    if (!running())
        return;
    stop_->store(true);
    {
        // An interrupted run has no sweep to finish: it ends at once.
        std::lock_guard hold(retryMutex_);
        if (retrySweep_)
            retryDueMs_ = 0;
    }
    retryWake_.notify();
}

void LoggerRun::abandon()
{
    generation_->fetch_add(1);
    running_->store(false);
}

void LoggerRun::submit(std::shared_ptr<Sweep> s)
{
    worker_.submitBackground(QStringLiteral("logger cell"), [this, s] { runOne(s); });
}

void LoggerRun::toWindow(std::function<void()> step) { toWindow_.post(std::move(step)); }

void LoggerRun::end(const std::shared_ptr<Sweep> &s, const QString &error)
{
    if (generation_->load() != s->generation)
        return;
    running_->store(false);
    {
        std::lock_guard hold(sweepMutex_);
        sweep_.reset(); // the run ended at a sweep's end or on a file error: no line to complete
    }
    if (!error.isEmpty())
        alarm_.raise(QStringLiteral("the logger has stopped: %1").arg(error)); // nobody may be at the screen
    toWindow([this, error] { emit finished(error); });
}

void LoggerRun::interrupt(const std::shared_ptr<Sweep> &s, const QString &path, const QByteArray &bytes,
                          const QString &error)
{
    if (generation_->load() != s->generation)
        return;
    interrupted_->store(true);
    {
        std::lock_guard hold(sweepMutex_);
        sweep_.reset(); // the sweep's lines are cut: none to complete at the program's end
    }
    s->heldPath = path;
    s->heldBytes = bytes;
    s->openLine.clear(); // the line is cut: not a whole one
    // Nobody may be at the screen: the alarm table mails it, naming the file and why.
    causes_.record(CellCauses::OutputFiles, QStringLiteral("cannot write %1").arg(error), alarm_);
    toWindow([this, error] { emit interruptedBy(error); });
    scheduleRetry(s, worker_.exchange().clock().nowMs() + RetryMs);
}

void LoggerRun::scheduleRetry(std::shared_ptr<Sweep> s, int64_t dueMs)
{
    Clock &clock = worker_.exchange().clock();
    {
        std::lock_guard hold(retryMutex_);
        retrySweep_ = std::move(s);
        retryDueMs_ = stop_->load() ? 0 : dueMs;
        if (!retryThread_.joinable()) {
            Clock::Place place = clock.reserveTime("logger retry");
            retryThread_ = std::thread([this, place] {
                Clock::Taking taking(worker_.exchange().clock(), place);
                retryLoop();
            });
        }
    }
    retryWake_.notify();
}

void LoggerRun::retryLoop()
{
    Clock &clock = worker_.exchange().clock();
    std::unique_lock lk(retryMutex_);
    while (!retryQuit_) {
        const int64_t due = retrySweep_ ? retryDueMs_ : Clock::Forever;
        if (due > clock.nowMs()) {
            lk.unlock();
            clock.sleepUntil(due, retryWake_);
            retryWake_.take();
            lk.lock();
            continue;
        }
        // The attempt is a job on the link thread, which owns the sweep.
        std::shared_ptr<Sweep> s = std::exchange(retrySweep_, nullptr);
        lk.unlock();
        worker_.submitBackground(QStringLiteral("logger retry"), [this, s] { retry(s); });
        lk.lock();
    }
}

void LoggerRun::retry(const std::shared_ptr<Sweep> &s)
{
    if (generation_->load() != s->generation)
        return;
    Clock &clock = worker_.exchange().clock();
    if (stop_->load()) {
        interrupted_->store(false);
        end(s, {});
        return;
    }
    if (!appendToFile(s->heldPath, s->heldBytes).isEmpty()) {
        scheduleRetry(s, clock.nowMs() + RetryMs);
        return;
    }
    const QString path = std::exchange(s->heldPath, QString());
    s->heldBytes.clear();
    interrupted_->store(false);
    causes_.record(CellCauses::OutputFiles, {}, alarm_); // written again: that cause is over
    // A new sweep, whose lines begin anew in every file.
    s->toFirstCell();
    s->openLine.clear();
    s->lines.beginSweep();
    s->sweepStartMs = clock.nowMs();
    s->sweepWallMs = clock.wallNow().toMSecsSinceEpoch();
    {
        std::lock_guard hold(sweepMutex_);
        sweep_ = s;
    }
    toWindow([this, path] { emit resumed(path); });
    submit(s);
}

void LoggerRun::runOne(const std::shared_ptr<Sweep> &s)
{
    if (generation_->load() != s->generation)
        return;
    CommandExchange &ex = worker_.exchange();
    Clock &clock = ex.clock();
    const int column = s->column, row = s->row;
    if (row >= s->config.rowCount() || !s->config.isCell(column, row)) {
        end(s, {}); // a configuration without cells
        return;
    }
    static const char selectedKind = 0;
    toWindow_.postLatest(&selectedKind, [this, column, row] { emit cellSelected(column, row); });
    const LoggerCode code = LoggerCode::decode(s->config.rows[row].value(column));

    CellResult r;
    bool lost = false;
    DeviceLost lostError{QString(), 0};
    try {
        r = runCell(ex, code);
    } catch (const LinkNotOpen &) {
        // The meter is away: the cell keeps its time, so sweeps keep their pace.
        clock.sleepFor(code.waitMs + LoggerCode::ReadWaitMs);
        r = CellResult{NoReplyResult, false, true, 0};
    } catch (const DeviceLost &e) {
        // The loss is reported once, by the worker, after this cell is recorded.
        lost = true;
        lostError = e;
        r = CellResult{NoReplyResult, false, true, 0};
    } catch (const JobCancelled &) {
        throw; // the program is ending: the cell is abandoned before its file write
    } catch (const std::exception &) {
        r = CellResult{NoReplyResult, false, true, 0};
    }
    if (generation_->load() != s->generation)
        return;
    if (code.valid) {
        const QString path = s->config.outputPath(row);
        const bool newLine = !s->lines.continuesLine(path);
        const QByteArray bytes = s->lines.resultBytes(path, clock.timestamp(), r.text);
        const QString error = appendToFile(path, bytes);
        if (!error.isEmpty()) {
            interrupt(s, path, bytes, error);
            if (lost)
                throw lostError;
            return;
        }
        if (newLine) {
            // The line before it, in another file, is whole.
            if (activity_ && !s->openLine.isEmpty())
                activity_->sweepWritten(s->openLine);
            s->openLine = SweepLines::fileKey(path);
        }
        if (activity_)
            activity_->reading(code.text, {r.text, code.unit(), clock.wallNow().toMSecsSinceEpoch()});
    }
    const double plotted = recordResult(code, r.text, clock.nowMs(), table_, alarm_, &causes_, s->series);
    toWindow([this, column, row, text = r.text, plotted, series = s->series, x = s->x, atMs = s->sweepWallMs] {
        emit cellDone(column, row, text, plotted, series, x, atMs);
    });
    ++s->x;
    ++s->series;

    // The next cell; a stop is looked at when a sweep has ended.
    ++s->column;
    if (!s->toCell()) {
        // The sweep has ended: its last line is whole.
        if (activity_ && !s->openLine.isEmpty())
            activity_->sweepWritten(s->openLine);
        s->openLine.clear();
        s->toFirstCell();
        s->lines.beginSweep();
        const int64_t now = clock.nowMs();
        table_.setSweepMs(std::max(s->leastSweepMs, now - s->sweepStartMs));
        s->sweepStartMs = now;
        s->sweepWallMs = clock.wallNow().toMSecsSinceEpoch();
        if (stop_->load()) {
            end(s, {});
            if (lost)
                throw lostError;
            return;
        }
    }
    // About a sweep (two steps a cell) may wait for the window; beyond that the next cell
    // waits there too, and the window queues it when it has caught up.
    const std::size_t room = std::size_t(2 * s->config.cellCount() + 8);
    if (toWindow_.waiting() > room)
        toWindow([this, s] {
            if (generation_->load() == s->generation)
                submit(s);
        });
    else
        submit(s);
    if (lost)
        throw lostError;
}

} // namespace pliv::logging
