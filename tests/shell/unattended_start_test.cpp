// A start without an operator (--logger), through the real windows against simulated devices
// in virtual time: the meter is taken without a click when it can be told (the relay
// controller is no meter; with two meters only the one named), and whatever stops the work is
// told on standard error and in the event log, raises the "TDR error" alarm and opens no
// modal box.
#include "desk.h"
#include "logging/logger_run.h"
#include "ui/emergency_page.h"
#include "ui/irrigation_page.h"
#include "ui/logger_pages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;

namespace {

constexpr const char *kMeter = "USB <-> TDR meter";

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
}

QString eventLogText(Desk &d)
{
    QFile f(d.ctx->eventLog.filePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Builds the program for an unattended start, its event log in `dir`.
void buildUnattended(Desk &d, const QTemporaryDir &dir, const QString &namedDevice = {})
{
    d.build();
    d.ctx->unattended = true;
    d.ctx->namedDevice = namedDevice;
    d.ctx->eventLog.setFolder(dir.path());
}

bool opened(Desk &d)
{
    for (const auto &c : d.meterBackend->calls())
        if (c.call == sim::Call::Open)
            return true;
    return false;
}

} // namespace

TEST(UnattendedStart, TheMeterBesideTheRelayControllerIsTakenWithoutAClick)
{
    for (const bool unattended : {true, false}) {
        SCOPED_TRACE(unattended ? "unattended" : "operator's start");
        QTemporaryDir dir;
        const QString cfg = writeFile(dir, "cfg.csv", dir.filePath("out.txt").toLatin1() + ";M11\r\n");
        Desk d;
        // On real hardware both bridges are listed together, the relay controller first here.
        d.meterBackend->addDevice(std::make_shared<sim::SimRelay>(*d.clock));
        d.addMeter();
        buildUnattended(d, dir);
        d.ctx->unattended = unattended;
        MainWindow &w = *d.mainWindow;
        TimeDriver time(*d.clock);
        if (unattended)
            w.startLoggerWhenConnected(cfg);
        w.start();
        ASSERT_TRUE(time.runUntil([&] { return w.linkUp() && (!unattended || w.logger->running()); },
                                  d.clock->nowMs() + 60000));
        EXPECT_FALSE(d.selectionWindow->isVisible());
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(w.panelText(0), "Connected to USB <-> TDR meter");
        EXPECT_EQ(d.ctx->session.SelectedDeviceIndex, 1);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        for (const auto &c : d.meterBackend->calls())
            EXPECT_NE(c.device, "USB <-> RS485 relay controller") << "the relay controller was used as the meter";
        if (unattended) {
            EXPECT_TRUE(eventLogText(d).contains("The logger has started with the configuration " + cfg))
                << eventLogText(d).toStdString();
            w.logger->startOrStop();
            ASSERT_TRUE(time.runUntil([&] { return !w.logger->running(); }, d.clock->nowMs() + 60000));
            EXPECT_TRUE(eventLogText(d).contains("The logger has stopped."));
        }
    }
}

TEST(UnattendedStart, OfTwoMetersOnlyTheOneNamedIsTaken)
{
    struct Case {
        const char *named;
        const char *handheldTab; // the modules of the meter connected; empty: none connected
    };
    // Both meters have one description; only the second lists a handheld module.
    const Case cases[] = {{"FT000002", "H0000002"}, {"simulated USB 3", "H0000002"}, {"FT000001", ""}, {"", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.named);
        QTemporaryDir dir;
        Desk d;
        d.addMeter(kMeter, {"T00001F1"})->setSerialNumber("FT000001");
        d.meterBackend->addDevice(std::make_shared<sim::SimRelay>(*d.clock));
        d.addMeter(kMeter, {"T00001F1", "H0000002"})->setSerialNumber("FT000002");
        buildUnattended(d, dir, QString::fromLatin1(c.named));
        MainWindow &w = *d.mainWindow;
        TimeDriver time(*d.clock);
        ::testing::internal::CaptureStderr();
        w.start();
        time.runUntil(d.clock->nowMs() + 10000);
        const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
        EXPECT_TRUE(w.isVisible());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        if (c.handheldTab) {
            // The very device named, not the first of its description.
            ASSERT_TRUE(w.linkUp());
            EXPECT_EQ(w.handheldModuleTabs->count() > 0 ? w.handheldModuleTabs->tabText(0) : QString(), c.handheldTab);
            EXPECT_EQ(d.ctx->session.SelectedIdentity.serialNumber, QString(c.named).startsWith("FT") ? c.named : "FT000002");
            w.emergency->checkAlarms();
            EXPECT_EQ(w.emergency->cell(2, 3), "0");
            continue;
        }
        // Not named: no guess. Said on standard error and in the event log, naming both meters
        // and the option; the alarm is raised; the operator may still choose.
        EXPECT_FALSE(opened(d));
        EXPECT_FALSE(w.linkUp());
        for (const QString &said : {err, eventLogText(d)}) {
            EXPECT_TRUE(said.contains("2 meters are attached: \"USB <-> TDR meter (simulated USB 1, serial FT000001)\", "
                                      "\"USB <-> TDR meter (simulated USB 3, serial FT000002)\""))
                << said.toStdString();
            EXPECT_TRUE(said.contains("--device SERIAL|PORT")) << said.toStdString();
        }
        EXPECT_TRUE(w.panelText(0).startsWith("2 meters are attached")) << w.panelText(0).toStdString();
        w.emergency->checkAlarms();
        EXPECT_EQ(w.emergency->cell(2, 3), "1"); // "TDR error" is active
        EXPECT_TRUE(d.selectionWindow->isVisible());
        // Closing the offered choice ends nothing: the alarm timer goes on.
        d.selectionWindow->close();
        time.runUntil(d.clock->nowMs() + 1000);
        EXPECT_EQ(d.ended->count(), 0);
        EXPECT_TRUE(w.isVisible());
    }
}

TEST(UnattendedStart, AConfigurationThatCannotBeUsedIsToldAndAlarmedWithoutAModalBox)
{
    struct Case {
        const char *name;
        const char *file;   // nullptr: missing
        QByteArray bytes;
        const char *reason; // in the line told
    };
    const Case cases[] = {
        {"missing", nullptr, {}, "cannot be read"},
        {"empty", "empty.csv", "", "holds no lines"},
        {"malformed", "bad.csv", "out.txt;\"M11\r\n", "a quoted field is not closed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString cfg = c.file ? writeFile(dir, c.file, c.bytes) : dir.filePath("nowhere.csv");
        Desk d;
        d.addMeter();
        buildUnattended(d, dir);
        MainWindow &w = *d.mainWindow;
        TimeDriver time(*d.clock);
        ::testing::internal::CaptureStderr();
        w.startLoggerWhenConnected(cfg);
        w.start();
        time.runUntil(d.clock->nowMs() + 10000);
        const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
        for (const QString &said : {err, eventLogText(d)}) {
            EXPECT_TRUE(said.contains(c.reason)) << said.toStdString();
            EXPECT_TRUE(said.contains("--logger " + cfg + ": the logger cannot start.")) << said.toStdString();
        }
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        w.emergency->checkAlarms();
        EXPECT_EQ(w.emergency->cell(2, 3), "1");
        // The program goes on with its meter: the operator can load a configuration.
        EXPECT_TRUE(w.linkUp());
        EXPECT_FALSE(w.logger->running());
        EXPECT_EQ(d.ended->count(), 0);
    }
}

TEST(UnattendedStart, AMeterThatIsNotThereIsLookedForUntilItComesAndWhenLost)
{
    QTemporaryDir dir;
    const QString cfg = writeFile(dir, "cfg.csv", dir.filePath("out.txt").toLatin1() + ";M11\r\n");
    Desk d;
    d.addMeter();
    d.meterBackend->unplug(kMeter, 0, 20000); // plugged in 20 s after the start
    buildUnattended(d, dir);
    MainWindow &w = *d.mainWindow;
    TimeDriver time(*d.clock);
    ::testing::internal::CaptureStderr();
    w.startLoggerWhenConnected(cfg);
    w.start();
    time.runUntil(5000);
    const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
    const QString told = "No meter is attached (no USB device is listed). Looking for it every 3 s.";
    EXPECT_TRUE(err.contains(told)) << err.toStdString();
    EXPECT_TRUE(eventLogText(d).contains(told)) << eventLogText(d).toStdString();
    EXPECT_EQ(w.panelText(0), told);
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(openMessageBoxes().isEmpty());
    EXPECT_EQ(d.ended->count(), 0);
    w.emergency->checkAlarms();
    EXPECT_EQ(w.emergency->cell(2, 3), "1");

    ASSERT_TRUE(time.runUntil([&] { return w.logger->running(); }, 60000));
    EXPECT_GE(d.clock->nowMs(), 20000);
    EXPECT_LT(d.clock->nowMs(), 20000 + 2 * Reconnector::IntervalMs); // looked for every few seconds
    EXPECT_EQ(w.panelText(0), "Connected to USB <-> TDR meter");
    EXPECT_TRUE(eventLogText(d).contains("Found the meter: USB <-> TDR meter (simulated USB 1)."));

    // Lost a while, and back: both go into the log, and logging goes on.
    QSignalSpy back(&w, &MainWindow::reconnected);
    d.meterBackend->unplug(kMeter, d.clock->nowMs() + 100, 5000);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(time.runUntil([&] { return back.count() == 1; }, d.clock->nowMs() + 60000));
    ::testing::internal::GetCapturedStderr();
    w.emergency->checkAlarms();
    const QString log = eventLogText(d);
    const qsizetype lost = log.indexOf("Connection lost: USB <-> TDR meter (");
    EXPECT_GE(lost, 0) << log.toStdString();
    EXPECT_GT(log.indexOf("Connected to USB <-> TDR meter.", lost), lost) << log.toStdString();
    // The "TDR error" alarm's causes, the meter missing at the start and lost later, are over
    // with the meter back.
    EXPECT_TRUE(log.contains("TDR error alarm cause over: " + told)) << log.toStdString();
    const qsizetype raised = log.indexOf("TDR error alarm raised: meter lost: USB <-> TDR meter\r\n");
    EXPECT_GT(raised, lost) << log.toStdString();
    EXPECT_GT(log.indexOf("TDR error alarm cause over: meter lost: USB <-> TDR meter", raised), raised)
        << log.toStdString();
    // The cells that had no reply while the meter was away end their causes as they read again:
    // then nothing holds the alarm.
    ASSERT_TRUE(time.runUntil(
        [&] {
            w.emergency->checkAlarms();
            return w.emergency->monitor().causes(3).isEmpty();
        },
        d.clock->nowMs() + 60000))
        << w.emergency->monitor().causes(3).join(" | ").toStdString();
    EXPECT_TRUE(eventLogText(d).contains("the alarm is no longer active")) << eventLogText(d).toStdString();
    EXPECT_EQ(w.emergency->cell(2, 3), "0");
    EXPECT_TRUE(w.logger->running());
    w.logger->startOrStop();
    ASSERT_TRUE(time.runUntil([&] { return !w.logger->running(); }, d.clock->nowMs() + 60000));
}

TEST(UnattendedStart, AMeterThatCannotBeOpenedIsTriedAgain)
{
    QTemporaryDir dir;
    const QString cfg = writeFile(dir, "cfg.csv", dir.filePath("out.txt").toLatin1() + ";M11\r\n");
    Desk d;
    d.addMeter();
    d.meterBackend->failCall(sim::Call::Open, ft::DeviceNotOpened, 3); // held by another program a while
    buildUnattended(d, dir);
    MainWindow &w = *d.mainWindow;
    TimeDriver time(*d.clock);
    ::testing::internal::CaptureStderr();
    w.startLoggerWhenConnected(cfg);
    w.start();
    ASSERT_TRUE(time.runUntil([&] { return w.logger->running(); }, 60000));
    const QString err = QString::fromStdString(::testing::internal::GetCapturedStderr());
    EXPECT_TRUE(err.contains("Connection error: the meter \"USB <-> TDR meter\" could not be opened. Trying again "
                             "every 3 s."))
        << err.toStdString();
    EXPECT_TRUE(err.contains("Open_USB_Device_By_Port - Device Not Opened..."));
    EXPECT_TRUE(eventLogText(d).contains("Connected to USB <-> TDR meter."));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // The "TDR error" alarm was raised with the failure as its cause, which is over now that
    // the meter is connected: the alarm is no longer active.
    w.emergency->checkAlarms();
    const QString cause = "Connection error: the meter \"USB <-> TDR meter\" could not be opened. Trying again every 3 s.";
    const QString log = eventLogText(d);
    EXPECT_TRUE(log.contains(" TDR error alarm raised: " + cause + "\r\n")) << log.toStdString();
    EXPECT_TRUE(log.contains(" TDR error alarm cause over: " + cause + "; the alarm is no longer active\r\n"))
        << log.toStdString();
    EXPECT_EQ(w.emergency->cell(2, 3), "0");
    w.logger->startOrStop();
    ASSERT_TRUE(time.runUntil([&] { return !w.logger->running(); }, d.clock->nowMs() + 60000));
}

// The output folder cannot be written when the program starts (a drive mounted a little after
// login; a full disk holds a start up the same way): the logger's start waits and says why in
// the status bar, the event log and the alarm, is tried once a minute, and begins by itself
// when the folder comes; the irrigation programme starts only then, with readings to come.
TEST(UnattendedStart, ALoggerFolderThatComesLaterHoldsTheStartUpUntilItCanBeWrittenThenTheProgrammeStarts)
{
    QTemporaryDir dir;
    const QString later = dir.filePath("later");
    const QString out = later + "/out.txt";
    const QString cfg = writeFile(dir, "cfg.csv", out.toLatin1() + ";M11;M12\r\n");
    const QString programme = QStringLiteral(PLIV_SOURCE_DIR "/examples/irrigation_example.csv");
    Desk d;
    d.addMeter();
    buildUnattended(d, dir);
    d.ctx->IrrigationLogs.setFolder(dir.path());
    MainWindow &w = *d.mainWindow;
    TimeDriver time(*d.clock);
    ::testing::internal::CaptureStderr();
    w.startLoggerWhenConnected(cfg);
    w.startProgrammeWhenLoggerRuns(programme);
    w.start();
    time.runUntil(10000);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(w.logger->running()) << "\"Stop Logger\" ends the attempts";
    EXPECT_TRUE(d.ctx->TdrErrorAlarm.raised());
    const QString why = "The logger cannot start yet: " + out + ": ";
    EXPECT_TRUE(w.panelText(0).startsWith(why)) << w.panelText(0).toStdString();
    EXPECT_TRUE(eventLogText(d).contains(why)) << eventLogText(d).toStdString();
    EXPECT_FALSE(eventLogText(d).contains("The logger has started"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    w.emergency->checkAlarms();
    EXPECT_EQ(w.emergency->cell(2, 3), "1");
    time.runUntil(3 * 60 * 1000);
    EXPECT_FALSE(d.ctx->IrrigationRun.ProgramRunning.load()) << "no programme before there are readings";

    ASSERT_TRUE(QDir().mkdir(later));
    ASSERT_TRUE(time.runUntil([&] { return d.ctx->IrrigationRun.ProgramRunning.load(); }, d.clock->nowMs() + 61000));
    EXPECT_FALSE(w.loggerRun->waitingToStart());
    EXPECT_EQ(w.panelText(0), "Connected to USB <-> TDR meter");
    const QString log = eventLogText(d);
    const qsizetype started = log.indexOf("The logger has started with the configuration " + cfg + ".");
    EXPECT_GT(started, log.indexOf(why)) << log.toStdString();
    EXPECT_GT(log.indexOf("The irrigation programme " + programme + " has started."), started) << log.toStdString();
    ASSERT_TRUE(time.runUntil([&] { return QFileInfo(out).size() > 40; }, d.clock->nowMs() + 60000));
    EXPECT_TRUE(QFile::exists(out));
    w.irrigation->stopProgramme();
    w.logger->startOrStop();
    ASSERT_TRUE(time.runUntil([&] { return !w.logger->running(); }, d.clock->nowMs() + 60000));
}
