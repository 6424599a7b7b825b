// A platform without a known way to keep the system awake: every request is refused, saying so.
#include "shell/wake_lock.h"

namespace pliv {

namespace {
class NoWakeLock : public WakeLock {
public:
    QString acquire(const QString &) override
    {
        return QStringLiteral("this system offers pliv no way to keep it awake");
    }
    void release() override {}
};
} // namespace

std::unique_ptr<WakeLock> WakeLock::forThisSystem() { return std::make_unique<NoWakeLock>(); }

} // namespace pliv
