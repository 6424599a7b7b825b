// The thread that owns the meter link. Every meter operation is one job, run here in the
// order submitted; a job holds the link for its whole exchange sequence. Progress, failure
// reports and results travel back to the window by queued signals: a job never waits on
// the window.
#pragma once

#include "link/command_exchange.h"
#include "link/window_handoff.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace pliv {

// How a job ended, as the window hears it. Every job submitted with an end handler hears
// exactly one of these, unless the program ends first.
struct JobEnd {
    enum class How {
        Done,      // the job ran to its end
        Failed,    // it stopped on an error; `reason` says which
        LinkLost,  // the meter was lost during the job, or was not connected when it ran
        Cancelled, // the program is ending, or the job gave up on its own
    };
    How how = How::Done;
    QString reason;

    bool done() const { return how == How::Done; }
};

class MeterWorker : public QObject, public ProgressSink {
    Q_OBJECT
public:
    explicit MeterWorker(CommandExchange &exchange, QObject *parent = nullptr);
    ~MeterWorker() override;

    CommandExchange &exchange() { return exchange_; }

    void start();
    // Queue an operator's job; safe from any thread. Jobs queued after stop() are dropped.
    // While operator's jobs run or wait, the window guards its meter controls (busy()).
    void submit(const QString &name, std::function<void()> job);
    // The same, and `ended` runs on `receiver`'s thread (the window's) once the job has ended,
    // after every step the job posted to it: a page changes what it shows on that end, not
    // before submitting. Nothing runs when `receiver` is gone by then, nor once stop() began.
    void submit(const QString &name, std::function<void()> job, QObject *receiver,
                std::function<void(const JobEnd &)> ended);
    // Queue a job that is not the operator's (reconnection attempts, logger cells): it runs
    // in order with the others but makes nothing busy.
    void submitBackground(const QString &name, std::function<void()> job);
    // An operator's job is waiting to run (a background job that waits may step aside).
    bool operatorJobQueued() const;
    // Any job is waiting to run.
    bool jobQueued() const;
    // The number of the job running now on the link thread (0 before the first); failure
    // reports made during a job carry it.
    uint64_t currentJob() const { return currentJob_.load(); }
    // Ends the thread: the running job is cancelled at its next wait, queued jobs are
    // dropped, then `last` runs on the link thread (closing the device), all within about
    // timeoutMs. Returns false when the thread did not end in time.
    bool stop(std::function<void()> last = {}, int timeoutMs = 3000);

    bool busy() const;
    // For tests and the benchmark: block the caller until every queued job has run.
    void waitIdle();

    // ProgressSink, called on the link thread. Only the latest state reaches the window (a
    // wait's 10 ms passes would otherwise queue an event each).
    void setProgressMaximum(int max) override;
    void setProgressPosition(int pos) override;

signals:
    void busyChanged(bool busy);
    // On the window's thread: the progress bar's range and position, latest first.
    void progressMaximum(int max);
    void progressPosition(int pos);
    void jobFailed(const QString &job, const QString &what);
    // A job ended because the device is gone; `report` is the failing call's report text.
    // The dead handle has been let go.
    void deviceLost(const QString &report);
    // Every job's end, whether or not it has an end handler (after that handler).
    void jobEnded(const QString &job, const pliv::JobEnd &end);

private:
    void run(Clock::Place place);
    void showProgress();

    struct Job {
        QString name;
        std::function<void()> fn;
        bool operatorJob = true;
        QPointer<QObject> receiver;
        std::function<void(const JobEnd &)> ended;
    };
    JobEnd runJob(Job &job);
    void tellEnd(Job &job, const JobEnd &end);
    void enqueue(Job job);
    bool operatorBusyLocked() const;
    CommandExchange &exchange_;
    mutable std::mutex mutex_;
    WakeSignal jobWake_; // a job was queued, or the thread is to end
    std::condition_variable idleCv_;
    std::deque<Job> queue_;
    std::function<void()> last_;
    bool running_ = false; // a job is running
    bool runningOperator_ = false; // the running job is the operator's
    std::atomic<uint64_t> currentJob_{0};
    bool stopping_ = false;
    bool finished_ = false;
    std::atomic<int> progressMax_{0};
    std::atomic<int> progressPos_{0};
    WindowHandoff toWindow_;
    std::thread thread_;
};

} // namespace pliv

Q_DECLARE_METATYPE(pliv::JobEnd)
