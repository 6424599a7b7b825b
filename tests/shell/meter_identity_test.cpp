// Meters of one description through the real windows in virtual time: the device the operator
// chose (or the program took) is the only one talked to, at the first connection, on "Refresh"
// and when it comes back after a loss; a meter that comes back before it is awake is asked for
// its modules again.
#include "desk.h"
#include "ui/meter_pages.h"

#include <QComboBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <gtest/gtest.h>
#include <set>

using namespace pliv;
using namespace pliv::testing;

namespace {

constexpr const char *kMeter = "USB <-> TDR meter";

// The ports of the devices anything was written to, or any call was made on.
std::set<QString> portsTalkedTo(const Desk &d)
{
    std::set<QString> ports;
    for (const auto &w : d.meterBackend->wire())
        ports.insert(w.port);
    for (const auto &c : d.meterBackend->calls())
        if (!c.port.isEmpty())
            ports.insert(c.port);
    return ports;
}

int listingsSince(const Desk &d, int64_t fromMs)
{
    int n = 0;
    for (const auto &f : d.frames())
        n += f.atMs >= fromMs && f.command == "B";
    return n;
}

// Two meters of one description with the same modules (nothing in their answers tells them
// apart), with serial numbers or without; the program started until it asks or connects.
struct TwinDesk : Desk {
    std::unique_ptr<TimeDriver> time;

    explicit TwinDesk(bool serials, QList<QByteArray> secondModules = {"T00001F1"})
    {
        auto first = addMeter(kMeter, {"T00001F1"});
        auto second = addMeter(kMeter, secondModules);
        if (serials) {
            first->setSerialNumber("FT000001");
            second->setSerialNumber("FT000002");
        }
        build();
        time = std::make_unique<TimeDriver>(*clock);
    }
    ~TwinDesk() { time.reset(); }

    bool run(const std::function<bool()> &until, int64_t forMs = 60000)
    {
        return time->runUntil(until, clock->nowMs() + forMs);
    }
    // Until the module of the first connection is chosen and its firmware shown.
    void startUntilConnected(int chooseEntry = -1)
    {
        QSignalSpy selected(mainWindow.get(), &MainWindow::moduleSelected);
        mainWindow->start();
        if (chooseEntry >= 0) {
            ASSERT_TRUE(run([&] { return selectionWindow->isVisible(); }));
            selectionWindow->deviceCombo->setCurrentIndex(chooseEntry);
            QTest::mouseClick(selectionWindow->selectButton, Qt::LeftButton);
        }
        ASSERT_TRUE(run([&] { return selected.count() == 1; }));
    }
};

} // namespace

TEST(MeterIdentity, TheDeviceChosenIsTheOneTalkedToAndRefreshKeepsToIt)
{
    struct Case {
        const char *name;
        bool serials;
        bool onlySecondListed; // the first's description cannot be read: the second is taken without a click
    };
    const Case cases[] = {{"chosen, told by serial number", true, false},
                          {"chosen, told by port", false, false},
                          {"the only one listed", true, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TwinDesk d(c.serials);
        MainWindow &w = *d.mainWindow;
        if (c.onlySecondListed)
            d.meterBackend->failDescription(0, ft::IoError);
        d.startUntilConnected(c.onlySecondListed ? -1 : 1);
        EXPECT_FALSE(d.selectionWindow->isVisible());
        EXPECT_EQ(d.ctx->session.SelectedIdentity.serialNumber, c.serials ? "FT000002" : "");
        EXPECT_EQ(w.panelText(0), "Connected to USB <-> TDR meter");
        EXPECT_EQ(w.panelText(1), "ready");
        ASSERT_FALSE(d.frames().empty());

        // "Refresh" reopens the same device.
        const int64_t refreshed = d.clock->nowMs();
        QSignalSpy selected(&w, &MainWindow::moduleSelected);
        w.refreshAction->trigger();
        ASSERT_TRUE(d.run([&] { return selected.count() == 1; }));
        EXPECT_EQ(listingsSince(d, refreshed), 1);
        EXPECT_EQ(portsTalkedTo(d), std::set<QString>{"simulated USB 2"});
    }
}

TEST(MeterIdentity, AfterALossOnlyTheSameDeviceIsTakenBack)
{
    struct Case {
        const char *name;
        bool serials;
        int64_t otherAwayMs; // the other meter is unplugged too, for this long (0: stays)
    };
    // The chosen meter is away 15 s; the other stays, or is back after 5 s.
    const Case cases[] = {{"the other stays, serials", true, 0},
                          {"the other stays, ports", false, 0},
                          {"only the other comes back", true, 5000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TwinDesk d(c.serials);
        MainWindow &w = *d.mainWindow;
        d.startUntilConnected(1);
        QSignalSpy lost(&w, &MainWindow::connectionLost);
        QSignalSpy back(&w, &MainWindow::reconnected);
        const int64_t t0 = d.clock->nowMs();
        d.meterBackend->unplug("simulated USB 2", t0 + 50, 15000);
        if (c.otherAwayMs > 0)
            d.meterBackend->unplug("simulated USB 1", t0 + 50, c.otherAwayMs);
        d.time->runUntil(t0 + 100);
        QTest::mouseClick(w.pages->multiplexedReadConfigButton, Qt::LeftButton);
        ASSERT_TRUE(d.run([&] { return lost.count() == 1; }));

        // The other meter lists the same modules, and is there all along (or long before the
        // chosen one): it is never opened in its place.
        d.time->runUntil(t0 + 50 + 15000);
        EXPECT_EQ(back.count(), 0);
        EXPECT_FALSE(w.linkUp());
        ASSERT_TRUE(d.run([&] { return back.count() == 1; }, 10000));
        EXPECT_EQ(back.at(0).at(0).toBool(), true); // the same meter, the same modules
        EXPECT_EQ(w.panelText(0), "Connected to USB <-> TDR meter");
        EXPECT_EQ(d.ctx->exchange.DeviceAddress.load(), 0xF1);
        EXPECT_EQ(portsTalkedTo(d), std::set<QString>{"simulated USB 2"});
    }
}

TEST(MeterIdentity, ADeviceKnownByItsDescriptionAloneComesBackAsANewConnectionUnlessItListsTheSameModules)
{
    // The driver tells neither serial numbers nor ports. The meter connected is lost for good;
    // another of its description is plugged in later and opened by the description.
    struct Case {
        const char *name;
        QList<QByteArray> otherModules;
        bool sameModules;
    };
    const Case cases[] = {{"other modules", {"H0000002"}, false}, {"the same modules", {"T00001F1"}, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TwinDesk d(false, c.otherModules);
        d.meterBackend->setTellsIdentities(false);
        d.meterBackend->unplug("simulated USB 2", 0, 20000);
        MainWindow &w = *d.mainWindow;
        d.startUntilConnected();
        EXPECT_TRUE(d.ctx->session.SelectedIdentity.byDescriptionOnly());
        QSignalSpy back(&w, &MainWindow::reconnected);
        d.meterBackend->unplug("simulated USB 1", d.clock->nowMs() + 50);
        d.time->runUntil(d.clock->nowMs() + 100);
        QTest::mouseClick(w.pages->multiplexedReadConfigButton, Qt::LeftButton);
        ASSERT_TRUE(d.run([&] { return back.count() == 1; }));
        EXPECT_GE(d.clock->nowMs(), 20000);
        d.time->runUntil(d.clock->nowMs() + 3000); // the module chosen on a new connection
        EXPECT_EQ(w.panelText(1), "ready");
        EXPECT_EQ(back.at(0).at(0).toBool(), c.sameModules);
        if (!c.sameModules) {
            // Shown as a first connection: the pages come from its listing.
            EXPECT_EQ(w.multiplexedModuleTabs->count(), 0);
            EXPECT_EQ(w.handheldModuleTabs->count(), 1);
            EXPECT_EQ(w.pageTabs->currentWidget(), w.handheldPage);
            EXPECT_EQ(d.ctx->exchange.DeviceAddress.load(), 254);
        }
    }
}

TEST(MeterIdentity, AMeterBackBeforeItIsAwakeIsAskedForItsModulesAgain)
{
    struct Case {
        const char *name;
        int silentListings; // "B" left unanswered after it is back (-1: every one)
        bool listed;
    };
    const Case cases[] = {{"answers the third listing", 2, true}, {"never answers", -1, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Desk d;
        d.addMeter(kMeter, {"T00001F1"})->setSerialNumber("FT000001");
        d.build();
        TimeDriver time(*d.clock);
        MainWindow &w = *d.mainWindow;
        QSignalSpy selected(&w, &MainWindow::moduleSelected);
        w.start();
        ASSERT_TRUE(time.runUntil([&] { return selected.count() == 1; }, 60000));
        QSignalSpy back(&w, &MainWindow::reconnected);
        const int64_t t0 = d.clock->nowMs();
        d.meterBackend->unplug("FT000001", t0 + 50, 4000);
        // Just powered: the first listings after it is back get no answer.
        d.meterBackend->setReplyFault("FT000001", sim::ReplyFault::Silence, c.silentListings, 0, "B");
        time.runUntil(t0 + 100);
        QTest::mouseClick(w.pages->multiplexedReadConfigButton, Qt::LeftButton);
        ASSERT_TRUE(time.runUntil([&] { return back.count() == 1; }, t0 + 60000));
        const int64_t backAt = t0 + 50 + 4000;
        if (c.listed) {
            EXPECT_EQ(listingsSince(d, backAt), 3);
            EXPECT_EQ(back.at(0).at(0).toBool(), true);
            EXPECT_TRUE(openMessageBoxes("NoModulesMessage").isEmpty());
            EXPECT_EQ(d.ctx->exchange.DeviceAddress.load(), 0xF1);
        } else {
            // Told only once it has been asked for a few seconds.
            EXPECT_EQ(listingsSince(d, backAt), 6);
            EXPECT_GE(d.clock->nowMs() - backAt, ListingAfterReopenMs);
            auto boxes = openMessageBoxes("NoModulesMessage");
            ASSERT_EQ(boxes.size(), 1);
            EXPECT_TRUE(boxes[0]->text().contains("did not list any module")) << boxes[0]->text().toStdString();
            EXPECT_EQ(back.at(0).at(0).toBool(), false);
        }
        closeMessageBoxes();
    }
}
