// The program's own event log: one line per event on standard error and in its file, the file
// moved aside when it would grow past its limit, two old files kept.
#include "link/event_log.h"
#include "link/user_folders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#if defined(_WIN32)
#include <cstdlib>
#endif

using namespace pliv;

namespace {

QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

} // namespace

TEST(EventLog, EachEventIsOneTimedLineOnStandardErrorAndInTheFile)
{
    QTemporaryDir dir;
    VirtualClock clock; // 2026-01-01 12:00:00
    const QString folder = dir.filePath("state/pliv"); // made when first written
    EventLog log(clock, folder);
    ::testing::internal::CaptureStderr();
    log.record("No meter is attached.");
    clock.sleepFor(61000);
    log.record("Connection lost:\r\nUSB <-> TDR meter\n");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "pliv: 2026-01-01 12:00:00 No meter is attached.\n"
                   "pliv: 2026-01-01 12:01:01 Connection lost:  USB <-> TDR meter\n");
    EXPECT_EQ(log.filePath(), QDir(folder).filePath("pliv-events.log"));
    EXPECT_EQ(contents(log.filePath()), "2026-01-01 12:00:00 No meter is attached.\r\n"
                                        "2026-01-01 12:01:01 Connection lost:  USB <-> TDR meter\r\n");
}

TEST(EventLog, AFullFileIsMovedAsideAndTwoOldFilesAreKept)
{
    QTemporaryDir dir;
    VirtualClock clock;
    // Each line is 20 + 8 + 2 = 30 bytes: three fit in 100 bytes, a fourth does not.
    EventLog log(clock, dir.path(), 100);
    const QString path = log.filePath();
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 11; ++i)
        log.record(QStringLiteral("event %1").arg(i, 2, 10, QLatin1Char('0')));
    ::testing::internal::GetCapturedStderr();
    auto lines = [](int from, int to) {
        QByteArray b;
        for (int i = from; i <= to; ++i)
            b += "2026-01-01 12:00:00 event " + QByteArray::number(i).rightJustified(2, '0') + "\r\n";
        return b;
    };
    EXPECT_EQ(contents(path), lines(9, 10));
    EXPECT_EQ(contents(path + ".1"), lines(6, 8));
    EXPECT_EQ(contents(path + ".2"), lines(3, 5));
    EXPECT_FALSE(QFile::exists(path + ".3"));

    // A single event longer than the limit still goes in whole, into a file of its own.
    ::testing::internal::CaptureStderr();
    log.record(QString(200, QLatin1Char('x')));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(contents(path), "2026-01-01 12:00:00 " + QByteArray(200, 'x') + "\r\n");
    EXPECT_EQ(contents(path + ".1"), lines(9, 10));
}

TEST(EventLog, AFolderThatCannotBeWrittenIsToldOnceAndTheEventsStillReachStandardError)
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    VirtualClock clock;
    EventLog log(clock, dir.filePath("not-a-folder/pliv"));
    ::testing::internal::CaptureStderr();
    log.record("first");
    log.record("second");
    const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(err.count("the event log cannot be written"), 1) << err.toStdString();
    EXPECT_TRUE(err.contains("pliv: 2026-01-01 12:00:00 first\n")) << err.toStdString();
    EXPECT_TRUE(err.contains("pliv: 2026-01-01 12:00:00 second\n")) << err.toStdString();
}

TEST(EventLog, TheStateFolderComesFromTheEnvironment)
{
#if defined(_WIN32)
    // %LOCALAPPDATA% for the log, %APPDATA% for the settings; without them (or with a relative
    // path in them) the folders Windows keeps for them.
    // Set as wide text, as Windows keeps its environment (qputenv takes the ANSI code page).
    const auto setVariable = [](const wchar_t *name, const QString &value) {
        _wputenv_s(name, reinterpret_cast<const wchar_t *>(value.utf16()));
    };
    const QString oldLocal = qEnvironmentVariable("LOCALAPPDATA"), oldRoaming = qEnvironmentVariable("APPDATA");
    setVariable(L"LOCALAPPDATA", QStringLiteral("C:\\Users\\Jiří\\AppData\\Local"));
    setVariable(L"APPDATA", QStringLiteral("C:\\Users\\Jiří\\AppData\\Roaming"));
    EXPECT_EQ(EventLog::defaultFolder(), "C:/Users/Jiří/AppData/Local/pliv");
    EXPECT_EQ(userStateFolder(), "C:/Users/Jiří/AppData/Local/pliv");
    EXPECT_EQ(userSettingsFolder(), "C:/Users/Jiří/AppData/Roaming/pliv");
    setVariable(L"LOCALAPPDATA", QStringLiteral("relative\\state"));
    qunsetenv("APPDATA");
    for (const QString &folder : {userStateFolder(), userSettingsFolder()}) {
        EXPECT_TRUE(QDir::isAbsolutePath(folder)) << folder.toStdString();
        EXPECT_TRUE(folder.endsWith("/pliv")) << folder.toStdString();
    }
    EXPECT_NE(userStateFolder(), userSettingsFolder());
    setVariable(L"LOCALAPPDATA", oldLocal);
    setVariable(L"APPDATA", oldRoaming);
#else
    const QByteArray old = qgetenv("XDG_STATE_HOME");
    const bool had = qEnvironmentVariableIsSet("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(EventLog::defaultFolder(), "/srv/state/pliv");
    qputenv("XDG_STATE_HOME", "relative/state"); // not absolute: ignored
    EXPECT_EQ(EventLog::defaultFolder(), QDir::home().filePath(".local/state/pliv"));
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(EventLog::defaultFolder(), QDir::home().filePath(".local/state/pliv"));
    if (had)
        qputenv("XDG_STATE_HOME", old);
#endif
}
