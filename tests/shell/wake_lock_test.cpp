// The PC kept awake while the logger, an irrigation programme or the weighing logger runs: the
// holder's reasons and its one refusal, and the real window's jobs taking and letting go of
// the lock (a recording stand-in for the system's). The system's own lock is exercised in
// wake_lock_logind_test.cpp and wake_lock_windows_test.cpp.
#include "desk.h"
#include "shell/wake_lock.h"
#include "service/weighing.h"
#include "ui/irrigation_page.h"
#include "ui/logger_pages.h"
#include "ui/service_pages.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;
using Job = StayAwake::Job;

namespace {

const QString LoggerExample = QStringLiteral(PLIV_SOURCE_DIR "/examples/logger_example.csv");
const QString ProgrammeExample = QStringLiteral(PLIV_SOURCE_DIR "/examples/irrigation_example.csv");

// Records what is asked of it: "acquire: <reason>" and "release". While `refusal` is set, every
// acquire is refused with it.
class RecordingWakeLock : public WakeLock {
public:
    explicit RecordingWakeLock(QStringList &calls) : calls_(calls) {}
    QString acquire(const QString &reason) override
    {
        calls_ << "acquire: " + reason;
        return refusal;
    }
    void release() override { calls_ << "release"; }
    QString refusal;

private:
    QStringList &calls_;
};

struct Holder {
    QStringList calls, reports;
    RecordingWakeLock *lock = nullptr;
    std::unique_ptr<StayAwake> stayAwake;
    Holder()
    {
        auto l = std::make_unique<RecordingWakeLock>(calls);
        lock = l.get();
        stayAwake = std::make_unique<StayAwake>(std::move(l), [this](const QString &text) { reports << text; });
    }
};

} // namespace

TEST(StayAwake, HeldWhileAnyJobRunsWithAReasonNamingThemAll)
{
    Holder h;
    StayAwake &s = *h.stayAwake;
    EXPECT_EQ(s.reason(), "");
    s.setRunning(Job::WeighingLogger, false); // not running: nothing to let go
    EXPECT_EQ(h.calls, QStringList());

    s.setRunning(Job::Logger, true);
    s.setRunning(Job::Logger, true); // told twice, counted once
    s.setRunning(Job::WeighingLogger, true);
    s.setRunning(Job::Programme, true);
    EXPECT_EQ(s.reason(), "the logger is measuring, an irrigation programme is running and the weighing logger is running");
    s.setRunning(Job::Logger, false);
    s.setRunning(Job::WeighingLogger, false);
    s.setRunning(Job::WeighingLogger, false);
    EXPECT_EQ(h.calls.count("release"), 0) << "held while the programme runs";
    s.setRunning(Job::Programme, false);
    s.setRunning(Job::Logger, true);
    EXPECT_EQ(h.calls, (QStringList{
                           "acquire: the logger is measuring",
                           "acquire: the logger is measuring and the weighing logger is running",
                           "acquire: the logger is measuring, an irrigation programme is running and the weighing "
                           "logger is running",
                           "acquire: an irrigation programme is running and the weighing logger is running",
                           "acquire: an irrigation programme is running",
                           "release",
                           "acquire: the logger is measuring",
                       }));
    EXPECT_EQ(h.reports, QStringList());

    h.calls.clear();
    h.stayAwake.reset(); // the program ends with the logger running: the lock is let go
    EXPECT_EQ(h.calls, QStringList{"release"});
}

TEST(StayAwake, ARefusalIsToldOnceAndLaterRequestsAreStillMade)
{
    Holder h;
    StayAwake &s = *h.stayAwake;
    h.lock->refusal = "no system bus (Not connected)";
    s.setRunning(Job::Logger, true);
    s.setRunning(Job::Programme, true);
    s.setRunning(Job::Programme, false);
    s.setRunning(Job::Logger, false);
    EXPECT_EQ(h.calls, (QStringList{"acquire: the logger is measuring",
                                    "acquire: the logger is measuring and an irrigation programme is running",
                                    "acquire: the logger is measuring"}))
        << "nothing held, so nothing to let go";
    EXPECT_EQ(h.reports, QStringList{"The PC cannot be kept from sleeping while the logger is measuring (a sleeping PC "
                                     "measures and doses nothing; set its power settings never to sleep): no system bus "
                                     "(Not connected)"});

    // The system takes the lock later (logind started meanwhile): held and let go as usual,
    // and nothing more is told.
    h.calls.clear();
    h.lock->refusal.clear();
    s.setRunning(Job::WeighingLogger, true);
    s.setRunning(Job::WeighingLogger, false);
    h.lock->refusal = "logind did not take the lock (Access denied)";
    s.setRunning(Job::WeighingLogger, true);
    h.stayAwake.reset();
    EXPECT_EQ(h.calls, (QStringList{"acquire: the weighing logger is running", "release",
                                    "acquire: the weighing logger is running"}))
        << "a refused lock is not let go at the end";
    EXPECT_EQ(h.reports.size(), 1);
}

// The window's three jobs, started and stopped by their own buttons in virtual time.
TEST(StayAwake, TheWindowsJobsHoldTheLockFromTheirStartToTheirStop)
{
    QTemporaryDir dir;
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(dir.path()); // the logger's files
    Desk d;
    d.addMeter();
    d.build();
    MainWindow &w = *d.mainWindow;
    d.ctx->IrrigationLogs.setFolder(dir.path());
    d.ctx->eventLog.setFolder(dir.path());
    QStringList calls;
    auto recording = std::make_unique<RecordingWakeLock>(calls);
    RecordingWakeLock *lock = recording.get();
    std::unique_ptr<StayAwake> stayAwake = stayAwakeWhileWorkRuns(w, d.ctx->eventLog, std::move(recording));
    ui::LoggerPages &logger = *w.logger;
    ui::IrrigationPage &irrigation = *w.irrigation;
    ui::ServicePages &service = *w.service;
    service.weighing().setFilePath(dir.filePath("weighing.txt"));
    QSignalSpy loggerStops(&logger, &ui::LoggerPages::loggerFinished);
    {
        TimeDriver time(*d.clock);
        w.start();
        time.runUntil(d.clock->nowMs() + 5000); // connected
        ASSERT_TRUE(w.linkUp());
        EXPECT_EQ(calls, QStringList()) << "nothing runs yet";
        w.loggerAction->trigger();

        ASSERT_TRUE(logger.loadConfig(LoggerExample));
        QTest::mouseClick(logger.startStopButton, Qt::LeftButton);
        ASSERT_TRUE(logger.running());
        // Held once the first sweep has begun (told through the window's hand-off).
        ASSERT_TRUE(time.runUntil([&] { return !calls.isEmpty(); }, d.clock->nowMs() + 60000));
        ASSERT_EQ(irrigation.loadProgrammeFile(ProgrammeExample), "");
        QTest::mouseClick(irrigation.startButton, Qt::LeftButton);
        ASSERT_TRUE(irrigation.programmeRunning());
        service.pcLoggerButton->click();
        ASSERT_TRUE(service.weighing().running());
        time.runUntil(d.clock->nowMs() + 5 * 60 * 1000);

        QTest::mouseClick(irrigation.pauseButton, Qt::LeftButton); // paused, the programme still runs
        QTest::mouseClick(logger.startStopButton, Qt::LeftButton);
        ASSERT_TRUE(time.runUntil([&] { return loggerStops.count() == 1; }, d.clock->nowMs() + 600 * 1000));
        QTest::mouseClick(irrigation.stopButton, Qt::LeftButton);
        EXPECT_EQ(calls.count("release"), 0) << "the weighing logger still runs";
        service.pcLoggerButton->click();
        ASSERT_FALSE(service.weighing().running());
    }
    EXPECT_EQ(calls, (QStringList{
                         "acquire: the logger is measuring",
                         "acquire: the logger is measuring and an irrigation programme is running",
                         "acquire: the logger is measuring, an irrigation programme is running and the weighing logger "
                         "is running",
                         "acquire: an irrigation programme is running and the weighing logger is running",
                         "acquire: the weighing logger is running",
                         "release",
                     }));

    // A system that cannot be kept awake: said once in the event log, and the logger runs.
    calls.clear();
    lock->refusal = "no system bus (Not connected)";
    {
        TimeDriver time(*d.clock);
        for (int run = 0; run < 2; ++run) {
            QTest::mouseClick(logger.startStopButton, Qt::LeftButton);
            ASSERT_TRUE(logger.running());
            QTest::mouseClick(logger.startStopButton, Qt::LeftButton);
            ASSERT_TRUE(time.runUntil([&] { return loggerStops.count() == 2 + run; }, d.clock->nowMs() + 600 * 1000));
        }
    }
    EXPECT_EQ(calls, (QStringList{"acquire: the logger is measuring", "acquire: the logger is measuring"}));
    QFile log(d.ctx->eventLog.filePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(log.readAll().count("cannot be kept from sleeping while the logger is measuring"), 1);

    stayAwake.reset();
    QDir::setCurrent(oldDir);
}
