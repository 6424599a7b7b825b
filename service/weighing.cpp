#include "service/weighing.h"

#include "link/file_append.h"

#include <algorithm>

namespace pliv::service {

namespace {

constexpr int kMeasureWaitMs = 1000;
constexpr int kReadWaitMs = 100;

// A reply as it goes into the line: as received, less any line-end characters.
QString lineText(QByteArray bytes)
{
    bytes.replace('\r', QByteArray()).replace('\n', QByteArray());
    return QString::fromLatin1(bytes);
}

} // namespace

QString weightText(const QByteArray &reply)
{
    if (reply.isEmpty())
        return QStringLiteral(" R_ERR");
    return lineText(reply.mid(8, 10));
}

CycleOutcome runWeighingCycle(CommandExchange &ex, Balance *balance, const QString &path, WeighingObserver *obs)
{
    CycleOutcome out;
    QString line = ex.clock().timestamp() + QLatin1Char(' ');
    bool linkDown = false;
    std::optional<DeviceLost> &lost = out.lost;
    // One reading: start command, its wait, read command; empty when the meter is away.
    auto reading = [&](const QByteArray &start, const QByteArray &read) -> QString {
        if (linkDown || lost)
            return {};
        try {
            ex.SendCommand(true, start, {}, {}, 0);
            ex.WaitWithProgress(kMeasureWaitMs);
            ex.SendCommand(true, read, {}, {}, kReadWaitMs);
            if (obs)
                obs->queueBytes(ex.link().RxQueueCount);
            return lineText(ex.readWaitingText());
        } catch (const LinkNotOpen &) {
            linkDown = true;
        } catch (const DeviceLost &e) {
            lost = e; // the job reports it once the line is written and shown
        }
        return {};
    };
    for (int c = 1; c <= 8; ++c) {
        if (obs)
            obs->channel(c);
        line += reading("MM" + QByteArray::number(c), "RI") + QStringLiteral("  ");
    }
    line += reading("MO1", "1R");
    if (balance) {
        const BalanceReply r = balance->request();
        // A port that cannot be opened gives no weight, as a silent balance does; the readings
        // of the cycle are kept.
        if (!r.opened)
            out.balanceError = r.error;
        line += QLatin1Char(' ') + weightText(r.opened ? r.bytes : QByteArray());
    }
    out.line = line;
    // The line whole or not at all, on a line of its own.
    out.error = appendWhole(path, line.toLatin1() + "\r\n");
    out.written = out.error.isEmpty();
    return out;
}

// State shared by the logger, its jobs and its timer thread.
struct WeighingLogger::Shared {
    MeterWorker *worker = nullptr;
    WeighingLogger *owner = nullptr; // null once the logger is gone
    std::mutex m;
    std::condition_variable cv;
    bool cycleRunning = false;
    bool pending = false;
    bool pendingOperator = false;
    bool stopTicker = false;
    std::shared_ptr<Balance> balance;
    QString path = QStringLiteral("weighing.txt");
    // The port whose failure to open was told last; none while the balance's port opens.
    std::optional<QString> unreachablePort;

    // Runs f(owner) on the owner's thread, unless the logger is gone; with a kind, only the
    // latest of that kind still waiting runs.
    template <class F> void post(F f, const void *kind = nullptr)
    {
        std::lock_guard lk(m);
        if (WeighingLogger *o = owner) {
            auto step = [o, f] { f(o); };
            if (kind)
                o->toWindow_.postLatest(kind, step);
            else
                o->toWindow_.post(step);
        }
    }
};

WeighingLogger::WeighingLogger(MeterWorker &worker, QObject *parent)
    : QObject(parent), s_(std::make_shared<Shared>()), toWindow_(worker.exchange().clock(), this)
{
    s_->worker = &worker;
    s_->owner = this;
}

WeighingLogger::~WeighingLogger()
{
    stop();
    std::lock_guard lk(s_->m);
    s_->owner = nullptr;
}

void WeighingLogger::setBalance(std::shared_ptr<Balance> balance)
{
    std::lock_guard lk(s_->m);
    s_->balance = std::move(balance);
}

void WeighingLogger::setFilePath(const QString &path)
{
    std::lock_guard lk(s_->m);
    s_->path = path;
}

QString WeighingLogger::filePath() const
{
    std::lock_guard lk(s_->m);
    return s_->path;
}

bool WeighingLogger::idle() const
{
    std::lock_guard lk(s_->m);
    return !s_->cycleRunning && !s_->pending;
}

void WeighingLogger::trigger(bool operatorJob)
{
    {
        std::lock_guard lk(s_->m);
        if (s_->cycleRunning) {
            if (!s_->pending) {
                s_->pending = true;
                s_->pendingOperator = operatorJob;
            }
            return;
        }
        s_->cycleRunning = true;
    }
    submitCycle(s_, operatorJob);
}

void WeighingLogger::submitCycle(const std::shared_ptr<Shared> &s, bool operatorJob)
{
    auto job = [s] {
        // However the cycle ends (the program ending included), the next one may start.
        struct End {
            std::shared_ptr<Shared> s;
            ~End()
            {
                bool again = false, op = false;
                {
                    std::lock_guard lk(s->m);
                    if (s->pending) {
                        s->pending = false;
                        again = true;
                        op = s->pendingOperator;
                    } else {
                        s->cycleRunning = false;
                    }
                }
                s->cv.notify_all();
                s->post([](WeighingLogger *o) { emit o->cycleFinished(); });
                if (again)
                    submitCycle(s, op);
            }
        } end{s};
        std::shared_ptr<Balance> balance;
        QString path;
        {
            std::lock_guard lk(s->m);
            balance = s->balance;
            path = s->path;
        }
        struct Obs final : WeighingObserver {
            Shared *s;
            void channel(int c) override
            {
                static const char kind = 0;
                s->post([c](WeighingLogger *o) { emit o->channelShown(c); }, &kind);
            }
            void queueBytes(uint32_t n) override
            {
                static const char kind = 0;
                s->post([n](WeighingLogger *o) { emit o->queueBytes(n); }, &kind);
            }
        } obs;
        obs.s = s.get();
        const CycleOutcome r = runWeighingCycle(s->worker->exchange(), balance.get(), path, &obs);
        if (balance) {
            // The port's trouble is told once, not every cycle.
            QString unreachable, reachable;
            {
                std::lock_guard lk(s->m);
                const QString port = balance->portName();
                if (!r.balanceError.isEmpty() && s->unreachablePort != port) {
                    s->unreachablePort = port;
                    unreachable = r.balanceError + QStringLiteral(" The weighing lines are written with \"R_ERR\" in "
                                                                  "place of the weight until it can be opened.");
                } else if (r.balanceError.isEmpty() && s->unreachablePort) {
                    reachable = QStringLiteral("The balance port \"%1\" can be opened: the weight is read again.").arg(port);
                    s->unreachablePort.reset();
                }
            }
            if (!unreachable.isEmpty())
                s->post([unreachable](WeighingLogger *o) { emit o->balanceUnreachable(unreachable); });
            if (!reachable.isEmpty())
                s->post([reachable](WeighingLogger *o) { emit o->balanceReachable(reachable); });
        }
        if (r.written)
            s->post([line = r.line](WeighingLogger *o) { emit o->lineWritten(line); });
        if (!r.error.isEmpty())
            s->post([e = r.error](WeighingLogger *o) { emit o->cycleFailed(e); });
        // The link thread lets the dead handle go, and the window hears of the loss.
        if (r.lost)
            throw *r.lost;
    };
    if (!operatorJob) {
        s->worker->submitBackground(QStringLiteral("weighing"), job);
        return;
    }
    // A cycle the operator asked for tells him how it ended, after its line and cycleFinished.
    WeighingLogger *owner = nullptr;
    {
        std::lock_guard lk(s->m);
        owner = s->owner;
    }
    s->worker->submit(QStringLiteral("weighing"), job, owner, [owner](const JobEnd &end) {
        emit owner->operatorCycleEnded(end);
    });
}

void WeighingLogger::start(int intervalMs)
{
    if (running())
        return;
    {
        std::lock_guard lk(s_->m);
        s_->stopTicker = false;
    }
    ticker_ = std::thread([this, intervalMs] { tick(std::max(1, intervalMs)); });
    emit started();
}

void WeighingLogger::stop()
{
    if (!running())
        return;
    {
        std::lock_guard lk(s_->m);
        s_->stopTicker = true;
        // A timer event waiting for the running cycle goes with the timer.
        if (s_->pending && !s_->pendingOperator)
            s_->pending = false;
    }
    s_->cv.notify_all();
    ticker_.join();
    emit stopped();
}

// The timer's thread. It sleeps on the program's clock until the next event is due, starts
// a cycle and waits for it; events that fell due meanwhile give one more cycle.
void WeighingLogger::tick(int64_t intervalMs)
{
    Clock &clock = s_->worker->exchange().clock();
    auto stopped = [this] {
        std::lock_guard lk(s_->m);
        return s_->stopTicker;
    };
    // Waits until no cycle runs or waits; false when the timer was stopped meanwhile.
    auto waitIdle = [this] {
        std::unique_lock lk(s_->m);
        s_->cv.wait(lk, [this] { return s_->stopTicker || (!s_->cycleRunning && !s_->pending); });
        return !s_->stopTicker;
    };
    const int64_t origin = clock.nowMs();
    int64_t handled = 0; // the last event acted on (event k falls due at origin + k * interval)
    for (;;) {
        const int64_t due = origin + (handled + 1) * intervalMs;
        while (clock.nowMs() < due) {
            if (stopped())
                return;
            clock.sleepFor(std::min<int64_t>(100, due - clock.nowMs()));
        }
        if (stopped())
            return;
        handled = (clock.nowMs() - origin) / intervalMs;
        // A window that has not yet taken the last cycles' lines holds the timer back (this
        // thread never holds the link).
        if (!toWindow_.waitForRoom(WindowRoom, stopped))
            return;
        trigger(false);
        if (!waitIdle())
            return;
        // Events that fell due during the cycle: one more cycle, after it.
        while ((clock.nowMs() - origin) / intervalMs > handled) {
            handled = (clock.nowMs() - origin) / intervalMs;
            if (!toWindow_.waitForRoom(WindowRoom, stopped))
                return;
            trigger(false);
            if (!waitIdle())
                return;
        }
    }
}

} // namespace pliv::service
