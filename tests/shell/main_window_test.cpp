// Discovery, connection, module selection, "Refresh" and closing, driven through the real
// windows offscreen against simulated devices in virtual time.
#include "desk.h"
#include "shell/stop_signals.h"
#include "ui/accessible_names.h"
#include "ui/emergency_page.h"
#include "ui/file_dialogs.h"
#include "ui/logger_module_pages.h"
#include "ui/logger_pages.h"
#include "ui/meter_pages.h"
#include "ui/trend_chart.h"

#include <QAction>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <atomic>
#include <csignal>
#include <future>
#include <thread>
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;

namespace {

QStringList tabs(QTabBar *t)
{
    QStringList s;
    for (int i = 0; i < t->count(); ++i)
        s << t->tabText(i);
    return s;
}

bool tabShown(MainWindow &w, QWidget *page) { return w.pageTabs->isTabVisible(w.pageTabs->indexOf(page)); }

} // namespace

TEST(Connect, OneMeterOpensDirectlyAndSelectsTheMultiplexedModule)
{
    Desk d;
    d.addMeter();
    d.start();
    MainWindow &w = *d.mainWindow;

    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(d.selectionWindow->isVisible());
    EXPECT_EQ(w.windowTitle(), "PLIV system control");
    EXPECT_EQ(w.panelText(0), "Connected to USB <-> TDR meter");
    EXPECT_EQ(w.panelText(1), "ready");
    EXPECT_EQ(tabs(w.multiplexedModuleTabs), QStringList{"T00001F1"});
    EXPECT_EQ(tabs(w.multiplexedLoggerModuleTabs), QStringList{"T00001F1"});
    EXPECT_EQ(tabs(w.gprsLoggerModuleTabs), QStringList{"G00001F3"});
    EXPECT_EQ(tabs(w.handheldModuleTabs), QStringList{"H0000002"});
    EXPECT_EQ(tabs(w.serviceModuleTabs), (QStringList{"H0000002", "G00001F3", "T00001F1"}));
    EXPECT_EQ(w.pageTabs->currentIndex(), 0);
    for (QWidget *p : {w.multiplexedPage, w.multiplexedLoggerPage, w.gprsLoggerPage, w.handheldPage, w.infoPage})
        EXPECT_TRUE(tabShown(w, p)) << p->objectName().toStdString();
    EXPECT_FALSE(tabShown(w, w.servicePage));
    EXPECT_FALSE(tabShown(w, w.loggerPage));
    EXPECT_EQ(d.ctx->session.DeviceKind, 2);
    EXPECT_EQ(d.ctx->session.ModuleId, "T00001F1");
    EXPECT_EQ(d.ctx->exchange.DeviceAddress.load(), 0xF1);
    EXPECT_EQ(w.deviceKindLabel->text(), "2");
    EXPECT_FALSE(w.multiplexedFirmwareLabel->text().isEmpty());
    EXPECT_EQ(w.multiplexedFirmwareLabel->text(), w.handheldFirmwareLabel->text());
    EXPECT_EQ(w.queueBytesLabel->text(), QString::number(w.multiplexedFirmwareLabel->text().size()));

    // On the wire: "B" to address 0, the protocol's 501 ms wait, then "W" to the chosen module.
    const auto f = d.frames();
    ASSERT_GE(f.size(), 2u);
    EXPECT_EQ(f[0].address, 0);
    EXPECT_EQ(f[0].command, "B");
    EXPECT_EQ(f.back().address, 0xF1);
    EXPECT_EQ(f.back().command, "W");
    EXPECT_GE(f[1].atMs - f[0].atMs, 510); // 51 passes of 10 ms

    // The line was configured before the first frame.
    std::vector<sim::Call> setup;
    for (const auto &c : d.meterBackend->calls())
        if (c.call != sim::Call::ListDeviceCount && c.call != sim::Call::ListDescription)
            setup.push_back(c.call);
    const std::vector<sim::Call> expected = {sim::Call::Open, sim::Call::Reset, sim::Call::SetTimeouts,
                                             sim::Call::SetBaudRate, sim::Call::SetDataCharacteristics,
                                             sim::Call::SetFlowControl, sim::Call::GetQueueStatus, sim::Call::Purge,
                                             sim::Call::Write};
    ASSERT_GE(setup.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), setup.begin()));
}

TEST(Connect, ModuleListingsAndSelection)
{
    // 16 bytes, T then H: the handheld page wins; choosing "NORA/8" then addresses 0xF1.
    Desk d;
    d.addMeter(sim::SimMeter::defaultDescription(), {"T00001F1", "H0000002"});
    d.start();
    MainWindow &w = *d.mainWindow;
    EXPECT_EQ(tabs(w.multiplexedModuleTabs), QStringList{"T00001F1"});
    EXPECT_EQ(tabs(w.handheldModuleTabs), QStringList{"H0000002"});
    EXPECT_EQ(tabs(w.serviceModuleTabs), (QStringList{"T00001F1", "H0000002"}));
    EXPECT_FALSE(tabShown(w, w.gprsLoggerPage));
    EXPECT_EQ(w.pageTabs->currentIndex(), 3);
    EXPECT_EQ(d.ctx->exchange.DeviceAddress.load(), 254);
    EXPECT_EQ(d.ctx->session.DeviceKind, 1);
    EXPECT_EQ(d.frames().back().address, 254);

    w.pageTabs->setCurrentIndex(0);
    d.settle();
    EXPECT_EQ(d.ctx->exchange.DeviceAddress.load(), 0xF1);
    EXPECT_EQ(d.ctx->session.DeviceKind, 2);
    EXPECT_EQ(d.frames().back().address, 0xF1);

    // A "G" module after a "T" module keeps the kind and follows the address.
    Desk g;
    g.addMeter(sim::SimMeter::defaultDescription(), {"T00001F1", "G00001F3"});
    g.start();
    EXPECT_EQ(g.mainWindow->pageTabs->currentIndex(), 2);
    EXPECT_EQ(g.ctx->exchange.DeviceAddress.load(), 0xF3);
    EXPECT_EQ(g.ctx->session.DeviceKind, 0); // no "T" or "H" chosen yet
    g.mainWindow->pageTabs->setCurrentIndex(0);
    g.settle();
    g.mainWindow->pageTabs->setCurrentIndex(2);
    g.settle();
    EXPECT_EQ(g.ctx->session.DeviceKind, 2);
    EXPECT_EQ(g.ctx->exchange.DeviceAddress.load(), 0xF3);
}

TEST(Connect, ListingsThatListNothingSaySoWithRefreshAtHand)
{
    struct Case {
        const char *name;
        QList<QByteArray> modules;
        const char *says;
    };
    // 12 bytes; nothing at all (a meter that never answers "B").
    const Case cases[] = {{"12 bytes", {"T00001F1", "H000"}, "answered 12 bytes"},
                          {"silent", {}, "gave no answer"}};
    for (const Case &c : cases) {
        Desk d;
        auto m = d.addMeter();
        if (c.modules.isEmpty())
            d.meterBackend->setReplyFault(sim::SimMeter::defaultDescription(), sim::ReplyFault::Silence, -1, 0, "B");
        else
            m->setModules(c.modules);
        d.start();
        MainWindow &w = *d.mainWindow;
        EXPECT_EQ(w.panelText(0), "Connected to USB <-> TDR meter") << c.name;
        EXPECT_EQ(w.panelText(1), "no modules") << c.name;
        EXPECT_FALSE(w.pageTabs->isVisible()) << c.name;
        EXPECT_EQ(w.serviceModuleTabs->count(), 0) << c.name;
        EXPECT_EQ(d.commands(), QList<QByteArray>{"B"}) << c.name;
        EXPECT_EQ(d.ctx->session.DeviceKind, 0) << c.name;
        auto boxes = openMessageBoxes("NoModulesMessage");
        ASSERT_EQ(boxes.size(), 1) << c.name;
        EXPECT_TRUE(boxes[0]->text().contains(c.says)) << boxes[0]->text().toStdString();

        // The box's "Refresh" lists again; a meter that now answers fills the window.
        d.meterBackend->clearFaults();
        m->setModules({"T00001F1"});
        auto *refresh = boxes[0]->findChild<QPushButton *>("RefreshButton");
        ASSERT_NE(refresh, nullptr);
        QTest::mouseClick(refresh, Qt::LeftButton);
        d.settle();
        EXPECT_TRUE(w.pageTabs->isVisible()) << c.name;
        EXPECT_EQ(tabs(w.multiplexedModuleTabs), QStringList{"T00001F1"}) << c.name;
        EXPECT_EQ(w.panelText(1), "ready") << c.name;
    }
}

TEST(Connect, LongListingKeepsTheFirst64Records)
{
    Desk d;
    QList<QByteArray> modules;
    for (int i = 0; i < 70; ++i)
        modules << QByteArray("X") + QByteArray::number(10000 + i) + "00";
    modules.back() = "T00001F1"; // the 70th: never read
    d.addMeter(sim::SimMeter::defaultDescription(), modules);
    d.start();
    MainWindow &w = *d.mainWindow;
    EXPECT_EQ(w.serviceModuleTabs->count(), 64);
    EXPECT_EQ(w.multiplexedModuleTabs->count(), 0);
    auto boxes = openMessageBoxes("ModuleListCutMessage");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->text().contains("listed 70 modules; only the first 64 are shown"))
        << boxes[0]->text().toStdString();
}

TEST(Connect, RecordWithoutHexAddressIsListedButNeverAddressed)
{
    Desk d;
    d.addMeter(sim::SimMeter::defaultDescription(), {"G00001F3", "T00001ZZ"});
    d.start();
    MainWindow &w = *d.mainWindow;
    EXPECT_EQ(tabs(w.multiplexedModuleTabs), QStringList{"T00001ZZ"});
    EXPECT_EQ(w.pageTabs->currentIndex(), 0);
    EXPECT_TRUE(w.panelText(1).contains("T00001ZZ"));
    EXPECT_EQ(d.commands(), QList<QByteArray>{"B"}); // no "W" to a made-up address
    EXPECT_EQ(d.ctx->session.ModuleId, "123456AA");
}

TEST(Connect, InfoPageSendsNothingAndLinksOpen)
{
    Desk d;
    d.addMeter();
    d.start();
    MainWindow &w = *d.mainWindow;
    d.meterBackend->clearRecords();
    w.pageTabs->setCurrentWidget(w.infoPage);
    d.settle();
    EXPECT_EQ(w.panelText(1), "not used");
    EXPECT_TRUE(d.meterBackend->wire().empty());

    for (const char *name : {"downloadsLink", "instituteLink", "makerLink", "emailLink", "makerLogo", "ownershipNotice"}) {
        auto *l = w.findChild<QLabel *>(name);
        ASSERT_NE(l, nullptr) << name;
        QTest::mouseClick(l, Qt::LeftButton);
    }
    ASSERT_EQ(d.opened.size(), 5); // the ownership notice opens nothing
    EXPECT_EQ(d.opened[3].scheme(), "mailto");
    EXPECT_EQ(d.opened[1].toString(), w.findChild<QLabel *>("instituteLink")->text());
    EXPECT_TRUE(w.findChild<QPlainTextEdit *>("LicenceText")->toPlainText().contains("GNU GENERAL PUBLIC LICENSE"));

    // The links and the logo are drawn in the palette's link colour, whatever it is (a dark one).
    QPalette palette = w.infoPage->palette();
    const QColor link(0x80, 0xC0, 0xFF);
    palette.setColor(QPalette::Link, link);
    w.infoPage->setPalette(palette);
    for (const char *name : {"instituteLink", "makerLogo"}) {
        const QImage shown = w.findChild<QLabel *>(name)->grab().toImage();
        bool found = false;
        for (int y = 0; y < shown.height() && !found; ++y)
            for (int x = 0; x < shown.width() && !found; ++x)
                found = shown.pixelColor(x, y) == link;
        EXPECT_TRUE(found) << name << " is not in the palette's link colour";
    }
}

TEST(Discovery, FailingDescriptionIsSkippedSilently)
{
    Desk d;
    d.addMeter("Broken meter");
    d.addMeter();
    d.meterBackend->failDescription(0, ft::IoError);
    d.start();
    EXPECT_TRUE(openMessageBoxes().isEmpty());
    EXPECT_FALSE(d.selectionWindow->isVisible());
    EXPECT_TRUE(d.mainWindow->isVisible());
    EXPECT_EQ(d.ctx->session.SelectedDeviceIndex, 1);
    EXPECT_EQ(d.mainWindow->panelText(0), "Connected to USB <-> TDR meter");
}

TEST(Discovery, SeveralDevicesAskTheOperator)
{
    Desk d;
    d.addMeter("Meter A");
    d.addMeter("Meter B", {"H0000002"});
    d.addMeter("Meter C");
    d.start();
    SelectionWindow &s = *d.selectionWindow;
    EXPECT_TRUE(s.isVisible());
    EXPECT_FALSE(d.mainWindow->isVisible());
    EXPECT_EQ(s.windowTitle(), "USB selection");
    ASSERT_EQ(s.deviceCombo->count(), 3);
    EXPECT_EQ(s.deviceCombo->currentIndex(), 0);
    EXPECT_EQ(s.promptLabel->text(), "Found 3 USB devices, please select one");
    EXPECT_TRUE(d.frames().empty());

    s.deviceCombo->setCurrentIndex(1);
    QTest::mouseClick(s.selectButton, Qt::LeftButton);
    d.settle();
    EXPECT_FALSE(s.isVisible());
    EXPECT_TRUE(d.mainWindow->isVisible());
    EXPECT_EQ(d.mainWindow->panelText(0), "Connected to Meter B");
    EXPECT_EQ(d.ctx->session.DeviceKind, 1);
}

TEST(Discovery, ClosingTheSelectionEndsWithoutOpening)
{
    Desk d;
    d.addMeter("Meter A");
    d.addMeter("Meter B");
    d.start();
    d.selectionWindow->close();
    d.settle();
    EXPECT_EQ(d.ended->count(), 1);
    for (const auto &c : d.meterBackend->calls())
        EXPECT_NE(c.call, sim::Call::Open);
}

TEST(Discovery, NoDeviceShowsTheMessageAndEnds)
{
    Desk d;
    d.start();
    auto boxes = openMessageBoxes("NoDeviceMessage");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), "No supported USB devices found.");
    EXPECT_TRUE(boxes[0]->informativeText().isEmpty());
    EXPECT_FALSE(d.mainWindow->isVisible());
    EXPECT_EQ(d.ended->count(), 0);
    boxes[0]->done(QMessageBox::Ok);
    d.settle();
    EXPECT_EQ(d.ended->count(), 1);
    EXPECT_EQ(d.mainWindow->exitStatus(), 1); // the program ended without doing its work
}

// A note on how the devices are reached (on Windows without the vendor library) goes into the
// event log once at the start, and stands under "No supported USB devices found." again.
TEST(Discovery, DeviceNoteIsLoggedOnceAndShownWhenNothingIsFound)
{
    QTemporaryDir dir;
    Desk d;
    d.build();
    d.ctx->deviceNote = QStringLiteral("Install the driver, or name the port.");
    d.ctx->eventLog.setFolder(dir.path());
    d.start();
    auto boxes = openMessageBoxes("NoDeviceMessage");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->informativeText(), "Install the driver, or name the port.");
    QFile log(d.ctx->eventLog.filePath());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(log.readAll()).count("Install the driver, or name the port."), 1);
    boxes[0]->done(QMessageBox::Ok);
    d.settle();
}

TEST(Connect, OpenFailureShowsTheReportAndConnectionError)
{
    Desk d;
    d.addMeter();
    // A driver that tells nothing but descriptions: the meter is opened by its description.
    d.meterBackend->setTellsIdentities(false);
    d.meterBackend->failCall(sim::Call::Open, ft::DeviceNotFound);
    d.start();
    MainWindow &w = *d.mainWindow;
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.panelText(0), "Connection error");
    auto boxes = openMessageBoxes("FtErrorDialog");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), "Open_USB_Device_By_Device_Description - Device Not Found....");
    // The design's pages stay: "NORA/8", "Service" and "Info".
    EXPECT_TRUE(tabShown(w, w.multiplexedPage));
    EXPECT_TRUE(tabShown(w, w.servicePage));
    EXPECT_TRUE(tabShown(w, w.infoPage));
    EXPECT_FALSE(tabShown(w, w.handheldPage));
    EXPECT_EQ(d.ctx->session.DeviceKind, 0);
    closeMessageBoxes();

    // Nothing can be measured on a link that is not open.
    EXPECT_FALSE(w.pages->multiplexedMeasureButton->isEnabled());
    EXPECT_FALSE(w.pages->multiplexedBasicPage->isEnabled());

    // "Refresh" after the failed open has nothing to close: it just tries again, with no report.
    d.meterBackend->clearRecords();
    w.refreshAction->trigger();
    d.settle();
    EXPECT_EQ(w.panelText(0), "Connected to USB <-> TDR meter");
    EXPECT_TRUE(openMessageBoxes("FtErrorDialog").isEmpty());
    for (const auto &c : d.meterBackend->calls())
        EXPECT_NE(c.call, sim::Call::Close);
    EXPECT_TRUE(w.pages->multiplexedMeasureButton->isEnabled());
}

TEST(Lifecycle, RefreshReopensAndRebuilds)
{
    Desk d;
    auto m = d.addMeter();
    d.start();
    MainWindow &w = *d.mainWindow;
    m->setModules({"H0000002"});
    d.meterBackend->clearRecords();
    w.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &w; }));
    QTest::keyClick(&w, Qt::Key_F5); // "Refresh" from the keyboard
    d.settle();
    std::vector<sim::Call> calls;
    for (const auto &c : d.meterBackend->calls())
        calls.push_back(c.call);
    // The same device again, by its port: nothing is listed first.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], sim::Call::Close);
    EXPECT_EQ(calls[1], sim::Call::Open);
    EXPECT_EQ(tabs(w.multiplexedModuleTabs), QStringList{});
    EXPECT_EQ(tabs(w.handheldModuleTabs), QStringList{"H0000002"});
    EXPECT_EQ(w.pageTabs->currentIndex(), 3);
    EXPECT_EQ(d.commands(), (QList<QByteArray>{"B", "RH", "W"})); // the handheld has no 1-Wire bus to search
    EXPECT_TRUE(openMessageBoxes().isEmpty());
}

TEST(Lifecycle, ClosingEndsTheWorkerAndClosesTheLink)
{
    Desk d;
    d.addMeter();
    d.start();
    d.meterBackend->clearRecords();
    d.mainWindow->activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == d.mainWindow.get(); }));
    QTest::keyClick(d.mainWindow.get(), Qt::Key_Q, Qt::ControlModifier); // quit from the keyboard
    EXPECT_EQ(d.ended->count(), 1);
    EXPECT_FALSE(d.ctx->worker.busy());
    const auto calls = d.meterBackend->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].call, sim::Call::Close);
    // Nothing more reaches the meter once the program has ended.
    d.ctx->worker.submit("late", [&] { d.ctx->exchange.SendCommand(true, "W", {}, {}, 100); });
    EXPECT_TRUE(d.meterBackend->wire().empty());
}

#if defined(_WIN32)
TEST(Lifecycle, TheSystemsRequestsToEndQuitWithoutAsking)
{
    struct Case {
        const char *what;
        DWORD event;
        bool severalMeters; // the selection window is asking which
    };
    // (The session's end, WM_ENDSESSION, reaches the same quit: stop_signals_test.cpp.)
    for (const Case c : {Case{"console window closed", CTRL_CLOSE_EVENT, true}, Case{"Ctrl+C", CTRL_C_EVENT, false},
                         Case{"log-off", CTRL_LOGOFF_EVENT, false}}) {
        SCOPED_TRACE(c.what);
        std::atomic<int> quits{0};
        Desk d;
        d.addMeter("Meter A");
        if (c.severalMeters)
            d.addMeter("Meter B");
        d.start();
        ASSERT_EQ(d.mainWindow->isVisible(), !c.severalMeters);
        QObject::connect(d.mainWindow.get(), &MainWindow::programEnd, [&quits] { ++quits; });
        {
            const std::unique_ptr<StopSignals> stopSignals = quitOnStopSignals(*d.mainWindow);
            // The console's handler runs on a thread of its own.
            std::atomic<bool> returned{false};
            bool taken = false;
            int quitsOnReturn = -1;
            std::thread handler([&] {
                taken = consoleControl(c.event);
                quitsOnReturn = quits.load();
                returned = true;
            });
            const bool handlerReturned = waitFor([&] { return returned.load(); });
            handler.join();
            ASSERT_TRUE(handlerReturned);
            EXPECT_TRUE(taken);
            if (c.event != CTRL_C_EVENT) {
                EXPECT_EQ(quitsOnReturn, 1) << "Windows ends the process when the handler returns";
            }
            ASSERT_TRUE(waitFor([&] { return d.ended->count() == 1; }));
            d.settle();
        }
        EXPECT_EQ(quits.load(), 1);
        EXPECT_TRUE(openMessageBoxes().isEmpty());
        EXPECT_FALSE(d.mainWindow->isVisible());
        const auto calls = d.meterBackend->calls();
        if (c.severalMeters) {
            for (const auto &call : calls)
                EXPECT_NE(call.call, sim::Call::Open);
        } else {
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back().call, sim::Call::Close);
        }
        // Once the watcher has gone, the events are Windows' own again.
        EXPECT_FALSE(consoleControl(CTRL_C_EVENT));
    }
}
#else
TEST(Lifecycle, TheSystemsRequestsToEndQuitWithoutAsking)
{
    struct Case {
        int signalNumber;
        bool severalMeters; // the selection window is asking which
    };
    for (const Case c : {Case{SIGTERM, true}, Case{SIGINT, false}, Case{SIGHUP, false}}) {
        SCOPED_TRACE(c.signalNumber);
        Desk d;
        d.addMeter("Meter A");
        if (c.severalMeters)
            d.addMeter("Meter B");
        d.start();
        ASSERT_EQ(d.mainWindow->isVisible(), !c.severalMeters);
        {
            const std::unique_ptr<StopSignals> stopSignals = quitOnStopSignals(*d.mainWindow);
            std::raise(c.signalNumber);
            ASSERT_TRUE(waitFor([&] { return d.ended->count() == 1; }));
            d.settle();
        }
        EXPECT_TRUE(openMessageBoxes().isEmpty());
        EXPECT_FALSE(d.mainWindow->isVisible());
        const auto calls = d.meterBackend->calls();
        if (c.severalMeters) {
            for (const auto &call : calls)
                EXPECT_NE(call.call, sim::Call::Open);
        } else {
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back().call, sim::Call::Close);
        }
        // Once the watcher has gone, the signal is handled as before it came.
        struct sigaction now {};
        ASSERT_EQ(sigaction(c.signalNumber, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_DFL);
    }
}
#endif

TEST(Threads, WindowStaysLiveWhileAJobWaits)
{
    Desk d;
    d.addMeter();
    d.start();
    MainWindow &w = *d.mainWindow;
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> inJob{false};
    d.ctx->worker.submit("long wait", [&, gate] {
        d.ctx->exchange.WaitWithProgress(300);
        inJob = true;
        gate.wait(); // the meter is still "busy"
    });
    ASSERT_TRUE(waitFor([&] { return inJob.load(); }));
    // The window is not blocked: progress arrived, pages switch, meter controls are guarded.
    EXPECT_TRUE(waitFor([&] { return w.progressBar->maximum() == 30 && w.progressBar->value() == 30; }));
    EXPECT_FALSE(w.refreshAction->isEnabled());
    EXPECT_FALSE(w.loggerModules->gprsConnectionButton->isEnabled());
    EXPECT_EQ(w.panelText(1), "working...");
    w.pageTabs->setCurrentWidget(w.infoPage);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.panelText(1), "not used");
    EXPECT_FALSE(w.grab().isNull());
    release.set_value();
    d.settle();
    EXPECT_EQ(w.progressBar->value(), 0); // the bar rests empty once the work is done
    EXPECT_TRUE(w.refreshAction->isEnabled());
    EXPECT_TRUE(w.loggerModules->gprsConnectionButton->isEnabled());
}

TEST(Threads, FailureOnTheLinkThreadReachesTheWindowWithoutBlockingIt)
{
    Desk d;
    d.addMeter();
    d.start();
    // Failures that do not mean the meter is gone: the job goes on, and its reports are
    // counted into one box instead of stacking.
    d.meterBackend->failCall(sim::Call::Purge, ft::InsufficientResources, 2);
    d.mainWindow->pageTabs->setCurrentWidget(d.mainWindow->gprsLoggerPage);
    d.settle();
    QTest::mouseClick(d.mainWindow->loggerModules->gprsConnectionButton, Qt::LeftButton);
    d.settle();
    auto boxes = openMessageBoxes("FtErrorDialog");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), "FT_Purge RX - Insufficient Resources...");
    EXPECT_EQ(boxes[0]->informativeText(), "1 more device errors followed; only the first is shown.");
    EXPECT_EQ(d.mainWindow->panelText(0), "Connected to USB <-> TDR meter");
    const auto f = d.frames();
    EXPECT_EQ(f.back().command, "S2");
    EXPECT_EQ(f.back().address, 0xF3);
}

TEST(Threads, AnOperatorsJobNotDoneIsNamedInTheStatusBarUntilItIsDone)
{
    Desk d;
    d.addMeter();
    d.start();
    MainWindow &w = *d.mainWindow;
    // A failure keeps its box; the status bar names the job too.
    d.ctx->worker.submit("save results", [] { throw std::runtime_error("File write error."); });
    d.settle();
    EXPECT_EQ(w.jobNoticeLabel->text(), "Save results not done: File write error.");
    auto boxes = openMessageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), "File write error.");
    closeMessageBoxes();
    // Neither a job that is not the operator's nor one cancelled says anything there.
    d.ctx->worker.submitBackground("logger cell", [] { throw std::runtime_error("Disk full."); });
    d.ctx->worker.submit("measure", [] { throw JobCancelled(); });
    d.settle();
    closeMessageBoxes();
    EXPECT_EQ(w.jobNoticeLabel->text(), "Save results not done: File write error.");
    // Another job done leaves it; the same job done clears it.
    d.ctx->worker.submit("measure", [] {});
    d.settle();
    EXPECT_EQ(w.jobNoticeLabel->text(), "Save results not done: File write error.");
    d.ctx->worker.submit("save results", [] {});
    d.settle();
    EXPECT_EQ(w.jobNoticeLabel->text(), "");
}

TEST(LoggerMemory, GprsButtonsSendTheirCommandOnceWithoutWaiting)
{
    Desk d;
    d.addMeter();
    d.start();
    MainWindow &w = *d.mainWindow;
    w.pageTabs->setCurrentWidget(w.gprsLoggerPage);
    d.settle();
    EXPECT_FALSE(w.loggerModules->multiplexedLoggerEraseButton->isVisible()); // hidden as laid out
    struct Case {
        QPushButton *button;
        QByteArray command;
    };
    const Case cases[] = {{w.loggerModules->gprsConnectionButton, "S2"}, {w.loggerModules->gprsLoggerEraseButton, "DC"}, {w.loggerModules->startMeasurementButton, "S1"}};
    for (const Case &c : cases) {
        d.meterBackend->clearRecords();
        const int64_t t0 = d.clock->nowMs();
        QTest::mouseClick(c.button, Qt::LeftButton);
        if (c.command == "DC") {
            // Erasing asks first: "Cancel" sends nothing, "Erase" sends the command.
            auto *question = d.mainWindow->findChild<QMessageBox *>("BulkEraseQuestion");
            ASSERT_NE(question, nullptr);
            EXPECT_EQ(question->text(), "Erase the whole memory of module G00001F3?");
            question->button(QMessageBox::Cancel)->click();
            d.settle();
            EXPECT_TRUE(d.frames().empty());
            QTest::mouseClick(c.button, Qt::LeftButton);
            d.mainWindow->findChild<QMessageBox *>("BulkEraseQuestion")->findChild<QPushButton *>("EraseButton")->click();
        }
        d.settle();
        const auto f = d.frames();
        ASSERT_EQ(f.size(), 1u) << c.command.constData();
        EXPECT_EQ(f[0].command, c.command);
        EXPECT_EQ(f[0].address, 0xF3); // the module of the tab chosen last
        EXPECT_EQ(d.clock->nowMs(), t0) << c.command.constData(); // no wait
        EXPECT_TRUE(openMessageBoxes().isEmpty());
    }
}

TEST(Desktop, EveryControlWithoutTextOfItsOwnHasAnAccessibleName)
{
    Desk d;
    d.addMeter();
    d.start();
    QStringList unnamed, named;
    for (QWidget *w : d.mainWindow->findChildren<QWidget *>()) {
        if (!ui::needsAccessibleName(w))
            continue;
        if (w->accessibleName().trimmed().isEmpty())
            unnamed << w->objectName() + " (" + w->metaObject()->className() + ")";
        named << w->objectName() + "=" + w->accessibleName();
    }
    EXPECT_EQ(unnamed, QStringList());
    // The label before a control names it ("Eps_low" stands before handheldEpsLowField).
    EXPECT_TRUE(named.contains("handheldEpsLowField=Eps_low"));
    EXPECT_FALSE(named.contains("typedTemperatureRadio=...")); // "..." stands for a value, not a name
    // Controls without a label of their own are named for what they are.
    for (const char *given : {"handheldWaterSensorList=Handheld water temperature sensor", "memoryBankSpin=Memory bank",
                              "waveformStoreLines=Waveform store", "loadedWaveformLines=Loaded waveform",
                              "typedTemperatureRadio=Water temperature as typed", "temperatureSensorIds=Temperature sensor IDs",
                              "pressureSensorIds=Pressure sensor IDs", "multiplexedReflectogram=Reflectogram",
                              "objectGrid=Irrigation objects", "pressureSensorGrid=Pressure sensors",
                              "balancePortNumber=Balance port number"})
        EXPECT_TRUE(named.contains(given)) << given;
}


TEST(Desktop, MenuBarShortcutsModuleRowsAndTheAlarmInTheStatusBar)
{
    Desk d;
    d.addMeter();
    d.start();
    MainWindow &w = *d.mainWindow;

    // The menu bar holds the conventional places, with the pop-up menu's own actions.
    QStringList menus;
    for (QAction *a : w.menuBar()->actions())
        menus << a->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&Meter", "&View", "&Help"}));
    QMenu *view = w.menuBar()->findChild<QMenu *>("ViewMenu");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->actions(), (QList<QAction *>{w.loggerAction, w.serviceAction, w.infoAction}));
    QStringList viewItems; // each with its own letter, as in the pop-up menu
    for (QAction *a : view->actions())
        viewItems << a->text();
    EXPECT_EQ(viewItems, (QStringList{"&Logger", "&Service", "&Info"}));
    EXPECT_EQ(w.refreshAction->text(), "&Refresh");
    w.serviceAction->trigger();
    EXPECT_EQ(w.pageTabs->currentWidget(), w.servicePage);
    w.infoAction->trigger();
    EXPECT_EQ(w.pageTabs->currentWidget(), w.infoPage);
    w.shortcutsAction->trigger();
    auto *keys = w.findChild<QMessageBox *>("ShortcutsDialog");
    ASSERT_NE(keys, nullptr);
    for (const char *k : {"F5", "Ctrl+Q", "Ctrl+L", "Refresh", "Quit"})
        EXPECT_TRUE(keys->text().contains(k)) << k;
    closeMessageBoxes();

    // Every module row shows its modules at the window's size, on any page.
    w.pageTabs->setCurrentWidget(w.multiplexedPage);
    d.settle();
    EXPECT_TRUE(w.multiplexedModuleTabs->isVisible());
    EXPECT_GE(w.multiplexedModuleTabs->height(), w.multiplexedModuleTabs->tabRect(0).height());
    EXPECT_EQ(w.multiplexedModuleTabs->tabToolTip(0), "Multiplexed meter module T00001F1");
    EXPECT_EQ(w.findChild<QLabel *>("multiplexedModuleTabsCaption")->text(), "Module:");

    // A raised alarm stands in red in the status bar until it is cleared.
    EXPECT_FALSE(w.alarmIndicator->isVisible());
    d.ctx->StuckAlarm.raise();
    w.emergency->checkAlarms();
    EXPECT_TRUE(w.alarmIndicator->isVisible());
    EXPECT_EQ(w.alarmIndicator->text(), "Alarm: stuck valve (see Logger, Emergency)");
    w.emergency->clearAlarm(0, 2);
    EXPECT_FALSE(w.alarmIndicator->isVisible());
}

// Long status-bar texts (a saved file's full path, a job's reason, a device's description)
// once widened the window from 1180 to 1353 pixels: they are shortened to the room there is,
// the whole text in the tool tip.
TEST(Desktop, LongStatusTextsLeaveTheWindowsWidth)
{
    Desk d;
    d.addMeter();
    d.start();
    MainWindow &w = *d.mainWindow;
    ASSERT_TRUE(w.isVisible());
    const int width = w.width();
    const QString folder = QStringLiteral("/home/operator/field trials/").repeated(12);
    ui::noteFileWritten(QStringLiteral("Results"), folder + QStringLiteral("results.txt"));
    d.settle();
    EXPECT_EQ(w.width(), width);
    EXPECT_TRUE(w.fileNoticeLabel->toolTip().endsWith("results.txt")) << w.fileNoticeLabel->toolTip().toStdString();

    const QString reason = QStringLiteral("the file %1results.txt could not be written").arg(folder);
    emit w.pages->jobNotDone(QStringLiteral("Save results not done: %1.").arg(reason));
    w.setPanelText(0, QStringLiteral("Connected to ") + folder);
    w.setPanelText(1, QStringLiteral("Module ") + folder + QStringLiteral(" has no valid bus address"));
    d.ctx->StuckAlarm.raise();
    d.ctx->TdrErrorAlarm.raise();
    w.emergency->checkAlarms();
    d.settle();
    EXPECT_EQ(w.width(), width);
    EXPECT_EQ(w.jobNoticeLabel->toolTip(), QStringLiteral("Save results not done: %1.").arg(reason));
    EXPECT_LE(w.statusBar()->minimumSizeHint().width(), width);
}
