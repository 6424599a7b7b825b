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
    // The first row whose date header is still to be written (a held-up start); -1 once the
    // headers are written.
    int headerRow = -1;
    QString headerError; // why that header could not be written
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
    // "R_ERR " for each valid cell from (fromRow, fromColumn) on in sweep order that continues
    // the line under way in `path`, up to the first cell that goes to another file: what
    // completes a line whose cells were not all measured.
    QByteArray unmeasuredRestOfLine(const QString &path, int fromRow, int fromColumn, const QString &timestamp)
    {
        QByteArray out;
        for (int r = fromRow, c = fromColumn; r < config.rowCount(); ++r, c = 1) {
            for (; c < config.cellEnd(r); ++c) {
                if (!LoggerCode::decode(config.rows[r].value(c)).valid)
                    continue;
                const QString cellPath = config.outputPath(r);
                if (SweepLines::fileKey(cellPath) != SweepLines::fileKey(path) || !lines.continuesLine(cellPath))
                    return out;
                out += lines.resultBytes(cellPath, timestamp, NoReplyResult);
            }
        }
        return out;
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

QString LoggerRun::start(const LoggerConfig &config, Unwritable whenUnwritable)
{
    if (running())
        return {};
    if (QString refused = nothingToMeasure(config); !refused.isEmpty())
        return refused;
    int headerRow = 0;
    const QString error = writeDateHeaders(config, worker_.exchange().clock().wallNow().date(), headerRow);
    if (!error.isEmpty() && whenUnwritable == Unwritable::Refuse)
        return error;
    table_.reset();
    causes_.endAll(alarm_); // the cells of this run raise their causes anew
    stop_->store(false);
    interrupted_->store(false);
    waitingToStart_->store(false);
    running_->store(true);
    auto s = std::make_shared<Sweep>();
    s->config = config;
    s->leastSweepMs = sweepWaitsMs(config);
    table_.setSweepMs(s->leastSweepMs);
    s->generation = generation_->fetch_add(1) + 1;
    if (!error.isEmpty()) {
        s->headerRow = headerRow;
        holdUpStart(s, error);
        return {};
    }
    beginFirstSweep(s);
    return {};
}

void LoggerRun::beginFirstSweep(const std::shared_ptr<Sweep> &s)
{
    Clock &clock = worker_.exchange().clock();
    s->toFirstCell();
    s->openLine.clear();
    s->lines.beginSweep();
    s->sweepStartMs = clock.nowMs();
    s->sweepWallMs = clock.wallNow().toMSecsSinceEpoch();
    {
        std::lock_guard hold(sweepMutex_);
        sweep_ = s;
    }
    toWindow([this] { emit started(); });
    submit(s);
}

void LoggerRun::holdUpStart(const std::shared_ptr<Sweep> &s, const QString &error)
{
    waitingToStart_->store(true);
    interrupted_->store(true);
    s->headerError = error;
    // Nobody may be at the screen: the alarm table mails it, naming the file and why.
    causes_.record(CellCauses::OutputFiles, QStringLiteral("cannot write %1").arg(error), alarm_);
    toWindow([this, error] { emit startHeldUpBy(error); });
    scheduleRetry(s, worker_.exchange().clock().nowMs() + RetryMs);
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
    if (s->row >= s->config.rowCount())
        return;
    const QString path = s->config.outputPath(s->row);
    const QByteArray rest =
        s->unmeasuredRestOfLine(path, s->row, s->column, worker_.exchange().clock().timestamp());
    if (!rest.isEmpty())
        appendToFile(path, rest);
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
        waitingToStart_->store(false);
        end(s, {});
        return;
    }
    if (s->headerRow >= 0) {
        // A held-up start: the headers not yet written, dated the day they are written.
        const QString error = writeDateHeaders(s->config, clock.wallNow().date(), s->headerRow);
        if (!error.isEmpty()) {
            if (error != s->headerError) { // another file, or another reason
                s->headerError = error;
                causes_.record(CellCauses::OutputFiles, QStringLiteral("cannot write %1").arg(error), alarm_);
            }
            scheduleRetry(s, clock.nowMs() + RetryMs);
            return;
        }
        s->headerRow = -1;
        s->headerError.clear();
        interrupted_->store(false);
        waitingToStart_->store(false);
        causes_.record(CellCauses::OutputFiles, {}, alarm_); // written: that cause is over
        beginFirstSweep(s);
        return;
    }
    // The result held back, with the rest of its line: "R_ERR " for the cells of that line the
    // interruption left unmeasured, so the line holds a value for each code of its header.
    const QByteArray rest =
        s->unmeasuredRestOfLine(s->heldPath, s->row, s->column + 1, clock.timestamp());
    if (!appendToFile(s->heldPath, s->heldBytes + rest).isEmpty()) {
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
