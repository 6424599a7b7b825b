// Linux: a logind "sleep" inhibitor, taken over the system bus
// (org.freedesktop.login1.Manager.Inhibit("sleep", "pliv", why, "block")). logind hands back a
// file descriptor and keeps the system from sleeping until every copy of it is closed, so the
// lock is held exactly as long as that descriptor is kept open here. `systemd-inhibit --list`
// shows it, naming pliv and why. Without a system bus or logind (a container, a desktop
// without systemd) the reason the bus gives is handed back.
#include "shell/wake_lock.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

namespace pliv {

namespace {

// The longest the window's thread waits for logind's answer (a bus that hangs).
constexpr int AnswerWaitMs = 5000;

class LogindWakeLock : public WakeLock {
public:
    QString acquire(const QString &reason) override
    {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            release();
            return QStringLiteral("no system bus (%1)").arg(bus.lastError().message());
        }
        if (!(bus.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
            release();
            return QStringLiteral("the system bus passes no file descriptors, which logind's lock needs");
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("sleep") << QStringLiteral("pliv") << reason << QStringLiteral("block");
        const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call, QDBus::Block, AnswerWaitMs);
        if (!reply.isValid() || !reply.value().isValid()) {
            release();
            return QStringLiteral("logind did not take the lock (%1)").arg(reply.error().message());
        }
        // The new lock is held before the one with the earlier reason is closed.
        held_ = reply.value();
        return {};
    }

    // The last copy of the descriptor closes it, and logind lets the system sleep.
    void release() override { held_ = QDBusUnixFileDescriptor(); }

private:
    QDBusUnixFileDescriptor held_;
};

} // namespace

std::unique_ptr<WakeLock> WakeLock::forThisSystem() { return std::make_unique<LogindWakeLock>(); }

} // namespace pliv
