/*
 * Runs queued jobs one at a time on a single thread, holding the exchange's link mutex during
 * each. Submitters push under mutex_ and notify jobWake_; run() pops a job, runJob() turns its
 * outcome into a JobEnd, and tellEnd() passes that on. After stop() sets stopping_, the thread
 * runs one last function, sets finished_ and wakes idleCv_. Signals are emitted with mutex_
 * released, so a directly connected slot may call back into the worker.
 */
#include "link/meter_worker.h"

#include <algorithm>
#include <chrono>

namespace pliv {

MeterWorker::MeterWorker(CommandExchange &exchange, QObject *parent)
    : QObject(parent), exchange_(exchange), toWindow_(exchange.clock(), this)
{
    // The exchange holds this pointer until the destructor clears it, so it must outlive the
    // worker.
    exchange_.setProgressSink(this);
}

MeterWorker::~MeterWorker()
{
    stop();
    if (thread_.joinable())
        thread_.detach(); // stop() timed out; never block the program's end on a stuck device
    exchange_.setProgressSink(nullptr);
}

void MeterWorker::setProgressMaximum(int max)
{
    progressMax_.store(max);
    showProgress();
}

void MeterWorker::setProgressPosition(int pos)
{
    progressPos_.store(pos);
    showProgress();
}

void MeterWorker::showProgress()
{
    // Only the address matters, as the key for this kind of post. The lambda reads both atomics
    // when it runs, so it shows the values of that moment.
    static const char progressKind = 0;
    toWindow_.postLatest(&progressKind, [this] {
        emit progressMaximum(progressMax_.load());
        emit progressPosition(progressPos_.load());
    });
}

void MeterWorker::start()
{
    std::lock_guard lk(mutex_);
    if (thread_.joinable() || stopping_)
        return;
    Clock::Place place = exchange_.clock().reserveTime("meter link");
    thread_ = std::thread([this, place] { run(place); });
}

void MeterWorker::submit(const QString &name, std::function<void()> job)
{
    enqueue({name, std::move(job), true, {}, {}});
}

void MeterWorker::submit(const QString &name, std::function<void()> job, QObject *receiver,
                         std::function<void(const JobEnd &)> ended)
{
    enqueue({name, std::move(job), true, receiver, std::move(ended)});
}

void MeterWorker::submitBackground(const QString &name, std::function<void()> job)
{
    enqueue({name, std::move(job), false, {}, {}});
}

void MeterWorker::enqueue(Job job)
{
    bool becameBusy = false;
    {
        std::lock_guard lk(mutex_);
        if (stopping_)
            return;
        // Judged before the push, since afterwards the job itself would count as busy. Two
        // operator's jobs queued in a row thus give one busyChanged(true).
        becameBusy = job.operatorJob && !operatorBusyLocked();
        queue_.push_back(std::move(job));
    }
    if (becameBusy)
        emit busyChanged(true);
    jobWake_.notify();
}

bool MeterWorker::operatorBusyLocked() const
{
    if (running_ && runningOperator_)
        return true;
    return std::any_of(queue_.begin(), queue_.end(), [](const Job &j) { return j.operatorJob; });
}

bool MeterWorker::busy() const
{
    std::lock_guard lk(mutex_);
    return operatorBusyLocked();
}

bool MeterWorker::jobQueued() const
{
    std::lock_guard lk(mutex_);
    return !queue_.empty();
}

bool MeterWorker::operatorJobQueued() const
{
    std::lock_guard lk(mutex_);
    return std::any_of(queue_.begin(), queue_.end(), [](const Job &j) { return j.operatorJob; });
}

void MeterWorker::waitIdle()
{
    std::unique_lock lk(mutex_);
    // A thread that has ended or was never started also ends the wait, as nothing would run the
    // queue.
    idleCv_.wait(lk, [this] { return (!running_ && queue_.empty()) || finished_ || !thread_.joinable(); });
}

bool MeterWorker::stop(std::function<void()> last, int timeoutMs)
{
    std::unique_lock lk(mutex_);
    // Also true once an earlier stop() has joined the thread; `last` then runs on the caller's
    // thread.
    if (!thread_.joinable()) {
        stopping_ = true;
        lk.unlock();
        if (last)
            last(); // no thread ever ran: nothing else can hold the link
        return true;
    }
    // Only the first call empties the queue and hands over `last`. A repeated call while the
    // thread is still ending just waits again.
    if (!stopping_) {
        stopping_ = true;
        queue_.clear();
        last_ = std::move(last);
        exchange_.requestCancel();
    }
    jobWake_.notify();
    // The wait releases mutex_, which the thread needs to take out `last_` and set finished_.
    const bool ended = idleCv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return finished_; });
    lk.unlock();
    if (ended && thread_.joinable())
        thread_.join();
    return ended;
}

JobEnd MeterWorker::runJob(Job &job)
{
    try {
        // Taken inside the outer try, so the outer handlers run with the link already released,
        // while the DeviceLost handler below still holds it and can close the device undisturbed.
        std::lock_guard hold(exchange_.linkMutex());
        try {
            job.fn();
            return {};
        } catch (const DeviceLost &lost) {
            // The handle is dead: let it go quietly, so that nothing uses it again and a
            // later "Refresh" or reconnection starts from a closed link.
            UsbLink &link = exchange_.link();
            // The previous setting is put back rather than true, so reports that were already off
            // stay off.
            const bool report = link.ErrorReportOn.exchange(false);
            link.CloseDevice();
            link.ErrorReportOn = report;
            emit deviceLost(lost.report);
            return {JobEnd::How::LinkLost, lost.report};
        }
    } catch (const LinkNotOpen &) {
        return {JobEnd::How::LinkLost, QStringLiteral("the meter is not connected")};
    } catch (const JobCancelled &) {
        return {JobEnd::How::Cancelled, {}};
    } catch (const std::exception &e) {
        const QString what = QString::fromLocal8Bit(e.what());
        emit jobFailed(job.name, what);
        return {JobEnd::How::Failed, what};
    }
}

void MeterWorker::tellEnd(Job &job, const JobEnd &end)
{
    {
        std::lock_guard lk(mutex_);
        if (stopping_)
            return;
    }
    if (job.ended && job.receiver) {
        // Queued on the receiver's thread behind the steps the job posted there.
        QMetaObject::invokeMethod(
            job.receiver.data(), [ended = std::move(job.ended), end] { ended(end); }, Qt::QueuedConnection);
    }
    emit jobEnded(job.name, end);
}

void MeterWorker::run(Clock::Place place)
{
    Clock::Taking taking(exchange_.clock(), place);
    for (;;) {
        Job job;
        {
            std::unique_lock lk(mutex_);
            // The lock is dropped for the sleep so that enqueue() and stop() can get in. Both
            // conditions are read again after a wake, which alone does not prove that a job is
            // waiting.
            while (!stopping_ && queue_.empty()) {
                // Asleep on the program's clock, so virtual time knows this thread waits.
                lk.unlock();
                exchange_.clock().sleepUntil(Clock::Forever, jobWake_);
                jobWake_.take();
                lk.lock();
            }
            if (stopping_)
                break;
            job = std::move(queue_.front());
            queue_.pop_front();
            running_ = true;
            runningOperator_ = job.operatorJob;
        }
        currentJob_.fetch_add(1);
        // The end is told while running_ is still set, so jobEnded is emitted before
        // busyChanged(false) and before waitIdle() is woken.
        tellEnd(job, runJob(job));
        bool operatorDone = false, idle = false;
        {
            std::lock_guard lk(mutex_);
            running_ = false;
            runningOperator_ = false;
            idle = queue_.empty();
            // With operator's jobs A running and B queued, A's end leaves this false and only B's
            // end reports the worker free. A background job's end never does.
            operatorDone = job.operatorJob && !operatorBusyLocked();
        }
        if (operatorDone)
            emit busyChanged(false);
        if (idle)
            idleCv_.notify_all();
    }
    // Ending: the last job (closing the device) runs without the cancel flag.
    std::function<void()> last;
    {
        std::lock_guard lk(mutex_);
        last = std::move(last_);
    }
    exchange_.clearCancel();
    if (last) {
        // Whatever `last` throws is dropped here, because finished_ must still be set below;
        // otherwise stop() would wait out its whole timeout.
        try {
            std::lock_guard hold(exchange_.linkMutex());
            last();
        } catch (...) {
        }
    }
    {
        std::lock_guard lk(mutex_);
        finished_ = true;
    }
    idleCv_.notify_all();
}

} // namespace pliv
