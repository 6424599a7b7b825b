// A PC left running unattended, through the real window in virtual time: a folder that fills
// up and frees again under the logger and the irrigation programme, and a wall clock that is
// set back and forward under the alarm monitor.
#include "desk.h"
#include "file_contents.h"
#include "file_size_limit.h"
#include "irrigation/irrig_logs.h"
#include "ui/emergency_page.h"
#include "ui/irrigation_page.h"
#include "ui/logger_pages.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;

namespace {

const QString LoggerExample = QStringLiteral(PLIV_SOURCE_DIR "/examples/logger_example.csv");
// The example programme's objects, in one cycle of two hours dosed every 5 minutes.
const QByteArray Programme = "Irrigation programme;;;;;\r\n"
                             "Address;Volume [ml];Probes;;;\r\n"
                             "V31;500;M11;M12\r\n"
                             "V32;400;ME1\r\n"
                             ";\r\n"
                             "time_configuration\r\n"
                             "Duration [h.min];Interval [min];Object;Target;Object;Target\r\n"
                             "2.00;5;V31;30;V32;25\r\n";

// The program in a folder of its own, numbers in the C locale.
struct Unattended {
    QTemporaryDir dir;
    QString oldDir = QDir::currentPath();
    QLocale oldLocale;
    Desk d;

    Unattended()
    {
        QLocale::setDefault(QLocale::c());
        QDir::setCurrent(dir.path()); // the logger example's output files are relative
        d.addMeter();
        d.build();
        d.ctx->IrrigationLogs.setFolder(dir.path());
    }
    ~Unattended()
    {
        closeMessageBoxes();
        QDir::setCurrent(oldDir);
        QLocale::setDefault(oldLocale);
    }
    QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }
    void loadProgramme()
    {
        QFile file(path("programme.csv"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(Programme) == Programme.size());
        file.close();
        d.mainWindow->irrigation->chooseConfigFile = [p = path("programme.csv")] { return p; };
        QTest::mouseClick(d.mainWindow->irrigation->loadConfigButton, Qt::LeftButton);
    }
    // Relay commands sent within [fromMs, toMs) on the clock.
    int valveCommands(int64_t fromMs, int64_t toMs) const
    {
        int n = 0;
        for (const auto &w : d.relayBackend->wire())
            n += w.atMs >= fromMs && w.atMs < toMs;
        return n;
    }
    QString stamp(int64_t atMs) const { return d.clock->wallNow().addMSecs(atMs - d.clock->nowMs()).toString("yyyy-MM-dd HH:mm:ss"); }
};

} // namespace

// The logger's folder is full for 20 minutes: the logger stops and says so, the programme
// waters once from the last readings and then no more (never twice from one reading, never
// from one older than two dosage intervals), and when the folder has room again the logger
// resumes by itself and the watering with it.
TEST(Unattended, FolderThatFillsAndFreesStopsTheWateringThenTheLoggerResumesByItself)
{
    PLIV_SKIP_WITHOUT_FILE_SIZE_LIMIT();
    Unattended u;
    MainWindow &w = *u.d.mainWindow;
    ui::LoggerPages &logger = *w.logger;
    ui::IrrigationPage &irrigation = *w.irrigation;
    QStringList notices;
    QObject::connect(&logger, &ui::LoggerPages::loggerNotice, [&](const QString &t) { notices << t; });
    TimeDriver time(*u.d.clock);
    const int64_t t0 = u.d.clock->nowMs();
    w.start();
    time.runUntil(t0 + 5000);
    w.loggerAction->trigger();
    ASSERT_TRUE(logger.loadConfig(LoggerExample));
    QTest::mouseClick(logger.startStopButton, Qt::LeftButton);
    time.runUntil(t0 + 20 * 60 * 1000); // the logger's files grow beyond the irrigation logs

    u.loadProgramme();
    irrigation.manualFlowField->setValue(500);
    QTest::mouseClick(irrigation.startButton, Qt::LeftButton);
    const int64_t p0 = u.d.clock->nowMs();
    time.runUntil(p0 + 2 * 60 * 1000);
    EXPECT_EQ(u.valveCommands(p0, p0 + 2 * 60 * 1000), 2) << "the first dosage waters both objects";

    const QString handheld = u.path("logger_handheld.txt");
    int64_t fullAt = 0, freedAt = 0;
    {
        // No file may grow past the handheld logger file's size: the logger's files are full.
        const FileSizeLimit full(handheld, 0);
        ASSERT_TRUE(full.set());
        ASSERT_LT(QFileInfo(u.path(irrigation::IrrigLogs::ControlLog)).size() + 1500, QFileInfo(handheld).size())
            << "the irrigation logs keep room for the test's 20 minutes";
        fullAt = u.d.clock->nowMs();
        ASSERT_TRUE(time.runUntil([&] { return !notices.isEmpty(); }, fullAt + 60 * 1000));
        EXPECT_TRUE(notices[0].startsWith("The logger has stopped: ")) << notices[0].toStdString();
        EXPECT_TRUE(notices[0].contains("File too large")) << notices[0].toStdString();
        EXPECT_EQ(logger.loggerStatusLabel->text(), notices[0]);
        EXPECT_EQ(logger.startStopButton->text(), "Stop Logger") << "a stop by the operator ends the attempts";
        time.runUntil(fullAt + 20 * 60 * 1000);
        EXPECT_EQ(notices.size(), 1) << "the attempts fail without a message each";
        freedAt = u.d.clock->nowMs();
    }
    // The last readings water once (they came after the dosage before), then nothing is watered.
    EXPECT_EQ(u.valveCommands(fullAt, fullAt + 10 * 60 * 1000), 2);
    EXPECT_EQ(u.valveCommands(fullAt + 11 * 60 * 1000, freedAt), 0) << "no water from readings older than the bound";
    const QByteArray control = contents(u.path(irrigation::IrrigLogs::ControlLog));
    EXPECT_TRUE(control.contains((u.stamp(p0 + 15 * 60 * 1000) +
                                  " => Scheduled irrigation.\r\n   Object V31 has no active probes.\r\n"
                                  "   Object V32 has no active probes.\r\n Warning. There are inactive probes.\r\n")
                                     .toLatin1()))
        << control.toStdString();

    // With room again the logger resumes within a minute, and the next dosage waters again.
    ASSERT_TRUE(time.runUntil([&] { return notices.size() == 2; }, freedAt + 61 * 1000));
    EXPECT_TRUE(notices[1].startsWith("The logger has resumed: ")) << notices[1].toStdString();
    EXPECT_TRUE(notices[1].endsWith(" can be written again.")) << notices[1].toStdString();
    EXPECT_EQ(logger.loggerStatusLabel->text(), notices[1]);
    EXPECT_TRUE(logger.running());
    const qint64 handheldSize = QFileInfo(handheld).size();
    time.runUntil(freedAt + 6 * 60 * 1000);
    EXPECT_GT(QFileInfo(handheld).size(), handheldSize + 100);
    EXPECT_EQ(u.valveCommands(freedAt, u.d.clock->nowMs()), 2);

    QTest::mouseClick(irrigation.stopButton, Qt::LeftButton);
    QTest::mouseClick(logger.startStopButton, Qt::LeftButton);
    EXPECT_TRUE(time.runUntil([&] { return !logger.running(); }, u.d.clock->nowMs() + 60 * 1000));
}

// The wall clock set back an hour (summer time ends) and later forward a day, under water
// dosed at two hours: the 24-hour total and the leak alarm see the same water throughout.
TEST(Unattended, WallClockSetBackAndForwardLeavesTheDiurnalTotalAsItIs)
{
    Desk d;
    d.addMeter();
    d.start();
    ui::EmergencyPage &p = *d.mainWindow->emergency;
    p.alarmTimer->stop(); // the seconds below are the virtual clock's
    const auto seconds = [&](int64_t n) {
        for (int64_t i = 0; i < n; ++i) {
            d.clock->sleepFor(1000);
            p.checkAlarms();
        }
    };
    p.dailyWaterLimitField->setValue(0.5);
    d.ctx->HourlyDose.add(3470); // 0.347 l
    seconds(3600);
    d.ctx->HourlyDose.add(3460);
    seconds(1800);
    EXPECT_EQ(p.dose24hLabel->text(), "0.693");
    EXPECT_EQ(p.cell(2, 1), "1"); // above the limit of half a litre

    p.clearAlarm(0, 1);
    d.clock->stepWallClock(-3600 * 1000);
    seconds(2);
    EXPECT_EQ(p.dose24hLabel->text(), "0.693") << "the hour repeated by the wall clock is not emptied";
    EXPECT_EQ(p.cell(2, 1), "1") << "the leak alarm sees all the water";

    d.clock->stepWallClock(24 * 3600 * 1000);
    seconds(2);
    EXPECT_EQ(p.dose24hLabel->text(), "0.693") << "a day forward on the wall clock ends no hour";
    // A day of elapsed time after each dose, it leaves the total.
    seconds(24 * 3600 - 5400 - 4);
    EXPECT_EQ(p.dose24hLabel->text(), "0.346");
    seconds(3600);
    EXPECT_EQ(p.dose24hLabel->text(), "0");
}

// The irrigation logs cannot be written (each file's name taken by a folder: the test runs as
// root, whom a read-only folder does not stop). The passes go on while a few lines wait, held
// back; once too many wait, nothing more is watered and the page says why; when the files can
// be written again the held lines go first, in order, and the watering goes on.
TEST(Unattended, IrrigationLogsThatCannotBeWrittenHoldTheirLinesThenStopTheWatering)
{
    Unattended u;
    MainWindow &w = *u.d.mainWindow;
    ui::LoggerPages &logger = *w.logger;
    ui::IrrigationPage &irrigation = *w.irrigation;
    irrigation::IrrigLogs &logs = u.d.ctx->IrrigationLogs;
    logs.setHeldLimit(20); // four dosages of five lines (three in the control log, a row, a pass)
    QStringList messages;
    QObject::connect(&irrigation, &ui::IrrigationPage::messageShown, [&](const QString &t) { messages << t; });
    TimeDriver time(*u.d.clock);
    const int64_t t0 = u.d.clock->nowMs();
    w.start();
    time.runUntil(t0 + 5000);
    w.loggerAction->trigger();
    ASSERT_TRUE(logger.loadConfig(LoggerExample));
    QTest::mouseClick(logger.startStopButton, Qt::LeftButton);
    time.runUntil(t0 + 60 * 1000);
    u.loadProgramme();
    irrigation.manualFlowField->setValue(500);
    QTest::mouseClick(irrigation.startButton, Qt::LeftButton);
    const int64_t p0 = u.d.clock->nowMs();
    const auto at = [p0](int minutes) { return p0 + minutes * 60 * 1000; };
    time.runUntil(at(2));
    messages.clear();

    const QStringList names{irrigation::IrrigLogs::ControlLog, irrigation::IrrigLogs::DoseCsv, irrigation::IrrigLogs::DoseLog};
    for (const QString &n : names) {
        ASSERT_TRUE(QFile::rename(u.path(n), u.path(n + ".kept")));
        ASSERT_TRUE(QDir().mkdir(u.path(n)));
    }
    time.runUntil(at(27));
    // Dosages at 5, 10, 15 and 20 minutes are watered, their lines held back; the last pass
    // fills the backlog, and the dosage at 25 minutes is not computed.
    EXPECT_EQ(u.valveCommands(at(2), at(21)), 8);
    EXPECT_EQ(u.valveCommands(at(21), at(27)), 0);
    ASSERT_GE(messages.size(), 2);
    const QString control = u.path(irrigation::IrrigLogs::ControlLog);
    EXPECT_TRUE(messages[0].startsWith(control + ": ")) << messages[0].toStdString();
    EXPECT_TRUE(messages.filter("Dosing stopped: 20 lines of the irrigation logs wait to be written").size() == 1)
        << messages.join("\n").toStdString();
    EXPECT_EQ(logs.held(), 20);

    for (const QString &n : names) {
        ASSERT_TRUE(QDir().rmdir(u.path(n)));
        ASSERT_TRUE(QFile::rename(u.path(n + ".kept"), u.path(n)));
    }
    time.runUntil(at(31));
    EXPECT_EQ(logs.held(), 0);
    EXPECT_TRUE(messages.contains("Dosing goes on: the irrigation logs are written again.")) << messages.join("\n").toStdString();
    EXPECT_TRUE(messages.contains(control + " can be written again: 12 lines held back were written."))
        << messages.join("\n").toStdString();
    EXPECT_EQ(u.valveCommands(at(27), at(31)), 2) << "the dosage at 30 minutes waters again";
    // Every dosage is in the files, in order, with the time it was computed or dosed.
    const QByteArray controlLog = contents(control), doseLog = contents(u.path(irrigation::IrrigLogs::DoseLog));
    qsizetype from = 0;
    for (int minutes : {5, 10, 15, 20, 30}) {
        const qsizetype i = controlLog.indexOf((u.stamp(at(minutes)) + " => Scheduled irrigation.\r\n").toLatin1());
        EXPECT_GT(i, from) << minutes;
        from = i;
    }
    for (int minutes : {5, 10, 15, 20, 30})
        EXPECT_TRUE(doseLog.contains((u.stamp(at(minutes)) + " FT31-").toLatin1())) << minutes;
    EXPECT_FALSE(controlLog.contains((u.stamp(at(25)) + " => Scheduled").toLatin1()));
    EXPECT_EQ(contents(u.path(irrigation::IrrigLogs::DoseCsv)).count("\r\n"), 1 + 6);

    QTest::mouseClick(irrigation.stopButton, Qt::LeftButton);
    QTest::mouseClick(logger.startStopButton, Qt::LeftButton);
    EXPECT_TRUE(time.runUntil([&] { return !logger.running(); }, u.d.clock->nowMs() + 60 * 1000));
}
