#include "link/meter_worker.h"

#include <chrono>

namespace pliv {

MeterWorker::MeterWorker(CommandExchange &exchange, QObject *parent) : QObject(parent), exchange_(exchange)
{
    exchange_.setProgressSink(this);
}

MeterWorker::~MeterWorker()
{
    stop();
    if (thread_.joinable())
        thread_.detach(); // stop() timed out; never block the program's end on a stuck device
    exchange_.setProgressSink(nullptr);
}

void MeterWorker::start()
{
    std::lock_guard lk(mutex_);
    if (thread_.joinable() || stopping_)
        return;
    thread_ = std::thread([this] { run(); });
}

void MeterWorker::submit(const QString &name, std::function<void()> job)
{
    bool becameBusy = false;
    {
        std::lock_guard lk(mutex_);
        if (stopping_)
            return;
        becameBusy = queue_.empty() && !running_;
        queue_.push_back({name, std::move(job)});
    }
    if (becameBusy)
        emit busyChanged(true);
    cv_.notify_one();
}

bool MeterWorker::busy() const
{
    std::lock_guard lk(mutex_);
    return running_ || !queue_.empty();
}

void MeterWorker::waitIdle()
{
    std::unique_lock lk(mutex_);
    idleCv_.wait(lk, [this] { return (!running_ && queue_.empty()) || finished_ || !thread_.joinable(); });
}

bool MeterWorker::stop(std::function<void()> last, int timeoutMs)
{
    std::unique_lock lk(mutex_);
    if (!thread_.joinable()) {
        stopping_ = true;
        lk.unlock();
        if (last)
            last(); // no thread ever ran: nothing else can hold the link
        return true;
    }
    if (!stopping_) {
        stopping_ = true;
        queue_.clear();
        last_ = std::move(last);
        exchange_.requestCancel();
    }
    cv_.notify_all();
    const bool ended = idleCv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return finished_; });
    lk.unlock();
    if (ended && thread_.joinable())
        thread_.join();
    return ended;
}

void MeterWorker::run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lk(mutex_);
            cv_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                break;
            job = std::move(queue_.front());
            queue_.pop_front();
            running_ = true;
        }
        try {
            std::lock_guard hold(exchange_.linkMutex());
            job.fn();
        } catch (const JobCancelled &) {
        } catch (const std::exception &e) {
            emit jobFailed(job.name, QString::fromLocal8Bit(e.what()));
        }
        bool idle = false;
        {
            std::lock_guard lk(mutex_);
            running_ = false;
            idle = queue_.empty();
        }
        if (idle) {
            emit busyChanged(false);
            idleCv_.notify_all();
        }
    }
    // Ending: the last job (closing the device) runs without the cancel flag.
    std::function<void()> last;
    {
        std::lock_guard lk(mutex_);
        last = std::move(last_);
    }
    exchange_.clearCancel();
    if (last) {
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
