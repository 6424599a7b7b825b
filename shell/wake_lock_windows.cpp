// Windows: the window's thread's execution state. ES_SYSTEM_REQUIRED with ES_CONTINUOUS keeps
// the system from sleeping for as long as the thread that set it lives, or until it sets
// ES_CONTINUOUS alone; the display may still turn off. The state belongs to the thread, so
// both calls come from the window's thread, which lives as long as the program. Windows takes
// no reason with it (`powercfg /requests` names the program).
#include "shell/wake_lock.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace pliv {

namespace {

class WindowsWakeLock : public WakeLock {
public:
    QString acquire(const QString &) override
    {
        if (SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0)
            return QStringLiteral("Windows refused the request to stay awake (SetThreadExecutionState)");
        held_ = true;
        return {};
    }

    void release() override
    {
        if (!held_)
            return;
        SetThreadExecutionState(ES_CONTINUOUS);
        held_ = false;
    }

private:
    bool held_ = false;
};

} // namespace

std::unique_ptr<WakeLock> WakeLock::forThisSystem() { return std::make_unique<WindowsWakeLock>(); }

} // namespace pliv
