/*
 * Turns the start and stop signals of the window's three long jobs into one hold on the wake lock.
 * Each signal calls setRunning(), which goes on to update() only when a job's state changes;
 * update() compares reason() with heldFor_ and then takes, renames or releases the lock. heldFor_
 * is the only record of whether a lock is held, so it has to follow every acquire and release.
 */
#include "shell/wake_lock.h"

#include "link/event_log.h"
#include "logging/logger_run.h"
#include "service/weighing.h"
#include "shell/main_window.h"
#include "ui/irrigation_page.h"
#include "ui/service_pages.h"

#include <QStringList>

namespace pliv {

namespace {

// What each job is doing while it runs, in the words of the reason.
const char *const JobDoing[] = {"the logger is measuring", "an irrigation programme is running",
                                "the weighing logger is running"};

} // namespace

StayAwake::StayAwake(std::unique_ptr<WakeLock> lock, std::function<void(const QString &)> report)
    : lock_(std::move(lock)), report_(std::move(report))
{
}

StayAwake::~StayAwake()
{
    // heldFor_ is empty after a refusal or a release, so only a lock really held is let go.
    if (!heldFor_.isEmpty())
        lock_->release();
}

void StayAwake::setRunning(Job job, bool running)
{
    bool &flag = running_[static_cast<int>(job)];
    // A job may report the same state repeatedly, as a held-up start does on each retry; only a
    // change reaches the lock.
    if (flag == running)
        return;
    flag = running;
    update();
}

QString StayAwake::reason() const
{
    QStringList doing;
    // The index is the Job's value, so Job, running_ and JobDoing must keep the same order and
    // length.
    for (int job = 0; job < 3; ++job)
        if (running_[job])
            doing << QString::fromLatin1(JobDoing[job]);
    // Three jobs read "a, b and c"; two read "a and b" and one stands alone through the join
    // below.
    if (doing.size() > 2)
        return doing.mid(0, doing.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + doing.last();
    return doing.join(QStringLiteral(" and "));
}

void StayAwake::update()
{
    const QString why = reason();
    if (why == heldFor_)
        return;
    if (why.isEmpty()) {
        lock_->release();
        heldFor_.clear();
        return;
    }
    // Called without a release first, so the system is never free to sleep while the reason
    // changes. After a refusal heldFor_ stays empty, and the next change of jobs asks again.
    const QString refused = lock_->acquire(why);
    if (refused.isEmpty()) {
        heldFor_ = why;
        return;
    }
    heldFor_.clear(); // a refused acquire holds nothing, not even an earlier reason
    if (!refusalTold_ && report_) {
        refusalTold_ = true;
        report_(QStringLiteral("The PC cannot be kept from sleeping while %1 (a sleeping PC measures and doses "
                               "nothing; set its power settings never to sleep): %2")
                    .arg(why, refused));
    }
}

std::unique_ptr<StayAwake> stayAwakeWhileWorkRuns(MainWindow &window, EventLog &eventLog, std::unique_ptr<WakeLock> lock)
{
    // The event log is captured by reference and must outlive the holder.
    auto holder = std::make_unique<StayAwake>(std::move(lock), [&eventLog](const QString &text) { eventLog.record(text); });
    // As the connections' context object, h takes them with it when the holder is destroyed.
    StayAwake *h = holder.get();
    using Job = StayAwake::Job;
    QObject::connect(window.loggerRun, &logging::LoggerRun::started, h, [h] { h->setRunning(Job::Logger, true); });
    // A start held up by a file it cannot write tries again every minute: asleep, it could not.
    QObject::connect(window.loggerRun, &logging::LoggerRun::startHeldUpBy, h, [h] { h->setRunning(Job::Logger, true); });
    QObject::connect(window.loggerRun, &logging::LoggerRun::finished, h, [h] { h->setRunning(Job::Logger, false); });
    QObject::connect(window.irrigation, &ui::IrrigationPage::programmeStarted, h,
                     [h] { h->setRunning(Job::Programme, true); });
    QObject::connect(window.irrigation, &ui::IrrigationPage::programmeStopped, h,
                     [h] { h->setRunning(Job::Programme, false); });
    service::WeighingLogger *weighing = &window.service->weighing();
    QObject::connect(weighing, &service::WeighingLogger::started, h, [h] { h->setRunning(Job::WeighingLogger, true); });
    QObject::connect(weighing, &service::WeighingLogger::stopped, h, [h] { h->setRunning(Job::WeighingLogger, false); });
    // A job already running (started before this holder) holds the lock at once.
    h->setRunning(Job::Logger, window.loggerRun->running());
    h->setRunning(Job::Programme, window.irrigation->programmeRunning());
    h->setRunning(Job::WeighingLogger, weighing->running());
    return holder;
}

} // namespace pliv
