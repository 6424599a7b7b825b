// Keeping the PC awake while unattended work runs. A power plan or desktop that puts the PC to
// sleep after a time without input would stop the logger, the irrigation programme and the
// weighing logger with it: while any of them runs, the system is asked not to sleep (the
// display may). On Linux that is a logind "sleep" inhibitor held through the system bus
// (wake_lock_logind.cpp, shown by `systemd-inhibit --list`); on Windows the window's thread's
// execution state (wake_lock_windows.cpp). A platform without its own file there keeps nothing
// awake and says so.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace pliv {

class MainWindow;
class EventLog;

// The system's means of staying awake. Called on the window's thread only (Windows keeps the
// request per thread, and that thread lives as long as the program).
class WakeLock {
public:
    virtual ~WakeLock() = default;
    // Keeps the system from sleeping, naming why. While held, a second call replaces the
    // reason, without a moment unheld. Empty when held, else why the system cannot be kept
    // awake (nothing is held then).
    virtual QString acquire(const QString &reason) = 0;
    // The system may sleep again; nothing happens when nothing is held.
    virtual void release() = 0;

    // This platform's.
    static std::unique_ptr<WakeLock> forThisSystem();
};

// Holds the wake lock while any of the long-running jobs runs, with a reason naming those that
// run, and lets it go when the last one stops. When the system cannot be kept awake, that is
// told once (the first refusal) and the jobs go on as they are.
class StayAwake : public QObject {
    Q_OBJECT
public:
    enum class Job { Logger, Programme, WeighingLogger };

    // report: where the one refusal goes (the event log).
    StayAwake(std::unique_ptr<WakeLock> lock, std::function<void(const QString &)> report);
    ~StayAwake() override; // the lock is let go

    void setRunning(Job job, bool running);
    // Why the system is kept awake ("the logger is measuring and an irrigation programme is
    // running"); empty while no job runs.
    QString reason() const;

private:
    void update();

    std::unique_ptr<WakeLock> lock_;
    std::function<void(const QString &)> report_;
    bool running_[3] = {false, false, false}; // by Job
    QString heldFor_;                         // the reason of the lock held; empty: none held
    bool refusalTold_ = false;
};

// The window's jobs (the logger's run, the irrigation programme from START to STOP, the
// weighing logger) keep the system awake through `lock` while they run; a refusal goes into
// the event log.
std::unique_ptr<StayAwake> stayAwakeWhileWorkRuns(MainWindow &window, EventLog &eventLog, std::unique_ptr<WakeLock> lock);

} // namespace pliv
