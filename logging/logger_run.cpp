#include "logging/logger_run.h"

#include "logging/logger_cell.h"
#include "logging/logger_output.h"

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
};

LoggerRun::LoggerRun(MeterWorker &worker, LoggerResultTable &table, TdrErrorAlarm &alarm, QObject *parent)
    : QObject(parent), worker_(worker), table_(table), alarm_(alarm), toWindow_(worker.exchange().clock(), this)
{
}

LoggerRun::~LoggerRun() { abandon(); }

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
    stop_->store(false);
    running_->store(true);
    auto s = std::make_shared<Sweep>();
    s->config = config;
    s->generation = generation_->fetch_add(1) + 1;
    s->lines.beginSweep();
    {
        std::lock_guard hold(sweepMutex_);
        sweep_ = s;
    }
    submit(s);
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
    if (running())
        stop_->store(true);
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
        alarm_.raise(); // nobody may be at the screen: the alarm table mails it
    toWindow([this, error] { emit finished(error); });
}

void LoggerRun::runOne(const std::shared_ptr<Sweep> &s)
{
    if (generation_->load() != s->generation)
        return;
    CommandExchange &ex = worker_.exchange();
    Clock &clock = ex.clock();
    const int column = s->column, row = s->row;
    if (s->config.rowCount() == 0 || s->config.columnCount < 2) {
        end(s, {});
        return;
    }
    static const char selectedKind = 0;
    toWindow_.postLatest(&selectedKind, [this, column, row] { emit cellSelected(column, row); });
    // A row shorter than the grid ends in empty cells: invalid codes.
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
    const qint64 atMs = clock.wallNow().toMSecsSinceEpoch();
    if (code.valid) {
        const QString path = s->config.outputPath(row);
        const QString error = appendToFile(path, s->lines.resultBytes(path, clock.timestamp(), r.text));
        if (!error.isEmpty()) {
            end(s, error);
            if (lost)
                throw lostError;
            return;
        }
    }
    const double plotted = recordResult(code, r.text, table_, alarm_);
    toWindow([this, column, row, text = r.text, plotted, series = s->series, x = s->x, atMs] {
        emit cellDone(column, row, text, plotted, series, x, atMs);
    });
    ++s->x;
    ++s->series;

    // The next cell; a stop is looked at when a sweep has ended.
    if (++s->column >= s->config.columnCount) {
        s->column = 1;
        if (++s->row >= s->config.rowCount()) {
            s->row = 0;
            s->series = 0;
            s->lines.beginSweep();
            if (stop_->load()) {
                end(s, {});
                if (lost)
                    throw lostError;
                return;
            }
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
