// The Linux wake lock through the real system bus and logind: while held, logind lists a
// "sleep" inhibitor in "block" mode from pliv, with the reason, for this process, and this
// process holds one descriptor of logind's inhibitor files; once let go it holds none. A
// machine without a system bus or logind (a container, CI) skips, saying why.
#include "shell/wake_lock.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QDir>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <unistd.h>

using namespace pliv;

namespace {

struct Inhibitor {
    QString what, who, why, mode;
    uint uid = 0, pid = 0;
};

const QDBusArgument &operator>>(const QDBusArgument &arg, Inhibitor &i)
{
    arg.beginStructure();
    arg >> i.what >> i.who >> i.why >> i.mode >> i.uid >> i.pid;
    arg.endStructure();
    return arg;
}

QDBusArgument &operator<<(QDBusArgument &arg, const Inhibitor &i)
{
    arg.beginStructure();
    arg << i.what << i.who << i.why << i.mode << i.uid << i.pid;
    arg.endStructure();
    return arg;
}

} // namespace

Q_DECLARE_METATYPE(Inhibitor)

namespace {

// logind's inhibitors of this process, as "what who why mode".
QStringList ourInhibitors()
{
    qDBusRegisterMetaType<Inhibitor>();
    qDBusRegisterMetaType<QList<Inhibitor>>();
    const QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                       "org.freedesktop.login1.Manager", "ListInhibitors");
    const QDBusReply<QList<Inhibitor>> reply = QDBusConnection::systemBus().call(call);
    if (!reply.isValid())
        return {"(ListInhibitors failed: " + reply.error().message() + ")"};
    QStringList ours;
    for (const Inhibitor &i : reply.value())
        if (i.pid == uint(::getpid()))
            ours << QStringList{i.what, i.who, i.why, i.mode}.join(' ');
    return ours;
}

// The descriptors this process holds on logind's inhibitor files.
int inhibitorDescriptors()
{
    int count = 0;
    const QDir fds("/proc/self/fd");
    for (const QFileInfo &fd : fds.entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        if (fd.symLinkTarget().startsWith("/run/systemd/inhibit/"))
            ++count;
    return count;
}

} // namespace

TEST(LogindWakeLock, HeldAsASleepInhibitorNamingPlivAndWhyUntilLetGo)
{
    std::unique_ptr<WakeLock> lock = WakeLock::forThisSystem();
    const QString refused = lock->acquire("the logger is measuring");
    if (!refused.isEmpty()) {
        EXPECT_EQ(inhibitorDescriptors(), 0);
        lock->release(); // nothing held: nothing happens
        GTEST_SKIP() << "no system bus with logind on this machine, so the sleep inhibitor cannot be taken here: "
                     << refused.toStdString();
    }
    EXPECT_EQ(ourInhibitors(), QStringList{"sleep pliv the logger is measuring block"});
    EXPECT_EQ(inhibitorDescriptors(), 1);

    // A new reason: the new inhibitor is taken, the earlier one's descriptor closed.
    ASSERT_EQ(lock->acquire("the logger is measuring and an irrigation programme is running"), "");
    EXPECT_TRUE(ourInhibitors().contains("sleep pliv the logger is measuring and an irrigation programme is running block"));
    EXPECT_EQ(inhibitorDescriptors(), 1);

    lock->release();
    EXPECT_EQ(inhibitorDescriptors(), 0) << "logind lets the system sleep once its descriptor is closed";
    lock->release();
    EXPECT_EQ(inhibitorDescriptors(), 0);
}
