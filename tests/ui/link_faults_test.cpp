// A meter on a bad bench, through the real window in virtual time: a reply that trickles in,
// the meter unplugged in the middle of a measurement and plugged back, a "Refresh" while a
// page is switched, a channel configuration that cannot be read before a length calibration.
#include "desk.h"
#include "ui/calibration_pages.h"
#include "ui/meter_pages.h"

#include <QAction>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;

namespace {

const QString kMeter = QString::fromLatin1(sim::SimMeter::defaultDescription());

struct FaultDesk : Desk {
    std::shared_ptr<sim::SimMeter> meter;
    ui::MeterPages *p = nullptr;

    explicit FaultDesk(const QList<QByteArray> &modules = {})
    {
        meter = addMeter(sim::SimMeter::defaultDescription(), modules);
        build();
        p = mainWindow->pages;
        start();
    }
    QString cell(QTableWidget *g, int r) const { return p->cell(g, r, 1); }
    QList<QByteArray> commandsSince(size_t first) const
    {
        QList<QByteArray> c;
        const auto f = frames();
        for (size_t i = first; i < f.size(); ++i)
            c << f[i].command;
        return c;
    }
    std::vector<int64_t> openTimes() const
    {
        std::vector<int64_t> t;
        for (const auto &c : meterBackend->calls())
            if (c.call == sim::Call::Open)
                t.push_back(c.atMs);
        return t;
    }
};

} // namespace

TEST(SlowMeter, TricklingReflectogramStaysInItsOwnReply)
{
    // The same meter twice: prompt, and with the reflectogram taking 3 s to come in.
    FaultDesk prompt;
    QTest::mouseClick(prompt.p->multiplexedMeasureButton, Qt::LeftButton);
    prompt.settle();

    FaultDesk slow;
    slow.meterBackend->setReplyFault(kMeter, sim::ReplyFault::Trickle, 1, 3000, "RG");
    slow.meterBackend->clearRecords();
    QTest::mouseClick(slow.p->multiplexedMeasureButton, Qt::LeftButton);
    slow.settle();

    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(slow.cell(slow.p->multiplexedResultGrid, row), prompt.cell(prompt.p->multiplexedResultGrid, row))
            << row;
    EXPECT_FALSE(slow.cell(slow.p->multiplexedResultGrid, 1).contains("7F"));
    EXPECT_TRUE(openMessageBoxes().isEmpty()); // the graph came whole: no "Error while retrieving graph."
    EXPECT_EQ(slow.p->waveformStore(), prompt.p->waveformStore());
    // Waited for the tail, then went on.
    const auto f = slow.frames();
    auto at = [&](const QByteArray &cmd) {
        for (const auto &x : f)
            if (x.command == cmd)
                return x.atMs;
        return int64_t(-1);
    };
    EXPECT_GE(at("MS1") - at("RG1"), 2900);
}

TEST(SlowMeter, LateTailIsDrainedBeforeTheNextCommand)
{
    // A reply longer than the reading wait and the reflectogram's extra time: whatever is
    // still coming when the next command is due is dropped, never read as its answer.
    FaultDesk d;
    d.meterBackend->setReplyFault(kMeter, sim::ReplyFault::Trickle, 1, 8000, "RG");
    QTest::mouseClick(d.p->multiplexedMeasureButton, Qt::LeftButton);
    d.settle();
    EXPECT_FALSE(d.cell(d.p->multiplexedResultGrid, 1).contains("7F"))
        << d.cell(d.p->multiplexedResultGrid, 1).toStdString();
    EXPECT_FALSE(d.cell(d.p->multiplexedResultGrid, 2).contains("7F"))
        << d.cell(d.p->multiplexedResultGrid, 2).toStdString();
    // The graph did not come whole in time: reported once, the rest measured.
    ASSERT_EQ(openMessageBoxes().size(), 1);
    EXPECT_EQ(openMessageBoxes()[0]->text(), "Error while retrieving graph.");
    EXPECT_FALSE(d.cell(d.p->multiplexedResultGrid, 2).trimmed().isEmpty());
}

TEST(LostMeter, UnplugMidMeasurementThenPlugBackReconnectsWithoutAClick)
{
    FaultDesk d;
    MainWindow &w = *d.mainWindow;
    QSignalSpy lost(&w, &MainWindow::connectionLost);
    QSignalSpy back(&w, &MainWindow::reconnected);
    const int64_t t0 = d.clock->nowMs();
    // Unplugged during the moisture wait, back 10 s later.
    d.meterBackend->unplug(kMeter, t0 + 800, 10000);
    QTest::mouseClick(d.p->multiplexedMeasureButton, Qt::LeftButton);

    // What the window showed when the loss came in (the reconnection runs in virtual time
    // and may be done by the time this test looks again).
    struct AtLoss {
        QString panel0;
        int boxes = 0;
        bool modal = true, measureEnabled = true, basicEnabled = true, tabsEnabled = true, refreshEnabled = false;
    } atLoss;
    QObject::connect(&w, &MainWindow::connectionLost, &w, [&] {
        atLoss.panel0 = w.panelText(0);
        atLoss.modal = QApplication::activeModalWidget() != nullptr;
        atLoss.measureEnabled = d.p->multiplexedMeasureButton->isEnabled();
        atLoss.basicEnabled = d.p->multiplexedBasicPage->isEnabled();
        atLoss.tabsEnabled = w.multiplexedModuleTabs->isEnabled();
        atLoss.refreshEnabled = w.refreshAction->isEnabled();
    });
    ASSERT_TRUE(waitFor([&] { return lost.count() == 1; }));
    // One event: the status says so, the meter pages are off, "Refresh" stays at hand.
    EXPECT_EQ(atLoss.panel0, "Connection lost: USB <-> TDR meter");
    EXPECT_FALSE(atLoss.measureEnabled);
    EXPECT_FALSE(atLoss.basicEnabled);
    EXPECT_FALSE(atLoss.tabsEnabled);
    EXPECT_TRUE(atLoss.refreshEnabled);
    // One box, which does not hold the window: it can still be closed.
    ASSERT_TRUE(waitFor([&] { return !openMessageBoxes("FtErrorDialog").isEmpty(); }));
    auto boxes = openMessageBoxes("FtErrorDialog");
    ASSERT_EQ(boxes.size(), 1);
    // The first call after the unplugging: the look at the queue at the end of the wait.
    EXPECT_EQ(boxes[0]->text(), "FT_GetQueueStatus - General IO Error...");
    EXPECT_FALSE(atLoss.modal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    ASSERT_TRUE(waitFor([&] { return d.p->multiplexedMeasureButton->text() == "Measure"; }));

    // Plugged back: the link finds it by itself, with no dialog while it failed.
    ASSERT_TRUE(waitFor([&] { return back.count() == 1; }));
    EXPECT_EQ(back.at(0).at(0).toBool(), true);
    EXPECT_EQ(w.panelText(0), "Connected to USB <-> TDR meter");
    EXPECT_EQ(openMessageBoxes("FtErrorDialog").size(), 1);
    const auto opens = d.openTimes();
    ASSERT_GE(opens.size(), 3u);
    for (size_t i = 2; i < opens.size(); ++i)
        EXPECT_GE(opens[i] - opens[i - 1], 3000) << i; // never more often than every 3 s
    EXPECT_GE(opens.back(), t0 + 800 + 10000);
    EXPECT_LT(opens.back(), t0 + 800 + 10000 + 3000);

    // Same modules: the window is as it was; only "B" went out, and the address is back.
    EXPECT_EQ(w.pageTabs->currentWidget(), w.multiplexedPage);
    EXPECT_EQ(d.ctx->session.ModuleId, "T00001F1");
    EXPECT_EQ(d.ctx->exchange.DeviceAddress.load(), 0xF1);
    EXPECT_TRUE(d.p->multiplexedMeasureButton->isEnabled());
    EXPECT_TRUE(d.p->multiplexedBasicPage->isEnabled());

    // And a measurement works again, without "Refresh".
    closeMessageBoxes();
    d.meterBackend->clearRecords();
    QTest::mouseClick(d.p->multiplexedMeasureButton, Qt::LeftButton);
    d.settle();
    EXPECT_EQ(d.commands().first(), "RH");
    EXPECT_TRUE(d.commands().contains("RT1"));
    EXPECT_FALSE(d.cell(d.p->multiplexedResultGrid, 2).trimmed().isEmpty());
    EXPECT_TRUE(openMessageBoxes().isEmpty());
}

TEST(LostMeter, OtherModulesAfterPlugBackRebuildThePages)
{
    FaultDesk d;
    MainWindow &w = *d.mainWindow;
    QSignalSpy back(&w, &MainWindow::reconnected);
    d.meterBackend->unplug(kMeter, d.clock->nowMs() + 50, 4000);
    d.meter->setModules({"H0000002"});
    QTest::mouseClick(d.p->multiplexedReadConfigButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return back.count() == 1; }));
    d.settle();
    EXPECT_EQ(back.at(0).at(0).toBool(), false);
    EXPECT_EQ(w.multiplexedModuleTabs->count(), 0);
    EXPECT_EQ(w.handheldModuleTabs->count(), 1);
    EXPECT_EQ(w.pageTabs->currentWidget(), w.handheldPage);
    EXPECT_EQ(d.ctx->session.DeviceKind, 1);
    EXPECT_EQ(d.ctx->exchange.DeviceAddress.load(), 254);
    EXPECT_EQ(w.panelText(0), "Connected to USB <-> TDR meter");
    EXPECT_EQ(w.panelText(1), "ready");
}

TEST(LostMeter, ClosingWhileTheMeterIsAwayEndsAtOnce)
{
    FaultDesk d;
    QSignalSpy lost(d.mainWindow.get(), &MainWindow::connectionLost);
    d.meterBackend->unplug(kMeter, d.clock->nowMs()); // for good
    QTest::mouseClick(d.p->multiplexedReadConfigButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return lost.count() == 1; }));
    d.mainWindow->close();
    EXPECT_EQ(d.ended->count(), 1);
}

TEST(Refresh, SwitchingPagesBeforeTheNewListingSendsNothingToTheOldModules)
{
    FaultDesk d({"H0000002", "T00001F1"});
    MainWindow &w = *d.mainWindow;
    ASSERT_EQ(w.pageTabs->currentWidget(), w.multiplexedPage);
    d.meter->setModules({"T00001F1"}); // the handheld is gone after the refresh
    const size_t before = d.frames().size();
    w.refreshAction->trigger();
    // Before the listing arrives: the handheld page cannot be chosen, nor chosen from code.
    EXPECT_FALSE(w.pageTabs->isTabEnabled(w.pageTabs->indexOf(w.handheldPage)));
    EXPECT_FALSE(w.multiplexedModuleTabs->isEnabled());
    EXPECT_TRUE(w.multiplexedModuleTabs->toolTip().startsWith("Not while the meter is busy"))
        << w.multiplexedModuleTabs->toolTip().toStdString();
    w.pageTabs->setCurrentWidget(w.handheldPage);
    QCoreApplication::processEvents();
    d.settle();
    const auto f = d.frames();
    for (size_t i = before; i < f.size(); ++i)
        EXPECT_NE(f[i].address, 254) << f[i].command.constData();
    EXPECT_EQ(d.commandsSince(before).first(), "B");
    EXPECT_TRUE(openMessageBoxes().isEmpty());
    EXPECT_EQ(w.pageTabs->currentWidget(), w.multiplexedPage);
    EXPECT_EQ(d.ctx->session.DeviceKind, 2);
    EXPECT_TRUE(w.pageTabs->isTabEnabled(w.pageTabs->indexOf(w.multiplexedLoggerPage)));
}

TEST(Calibration, UnreadableChannelConfigurationEndsTheLengthCalibration)
{
    FaultDesk d;
    auto *c = d.mainWindow->calibration;
    d.meterBackend->setReplyFault(kMeter, sim::ReplyFault::Garble, 1, 0, "RH");
    d.meterBackend->clearRecords();
    QTest::mouseClick(qobject_cast<QPushButton *>(c->widget(calibration::Id::CableLength, 2)), Qt::LeftButton);
    d.settle();
    EXPECT_EQ(d.commands(), QList<QByteArray>{"RH"}); // no "CL" with a stale probe type
    const auto boxes = openMessageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0]->text().startsWith("The channel configuration could not be read"))
        << boxes[0]->text().toStdString();
    EXPECT_TRUE(qobject_cast<QPushButton *>(c->widget(calibration::Id::CableLength, 2))->isEnabled());
}
