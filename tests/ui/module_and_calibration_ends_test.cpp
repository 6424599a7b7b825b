// An operator's job queued behind one that loses the meter, through the real window in
// virtual time: the window changes what it shows on the job's end, not before submitting it.
// A job that is not the operator's (as a logger cell is) holds the link while the operator
// clicks; the meter is unplugged, the held job's next command finds it gone, and the
// operator's job finds the link closed. Then the meter comes back and the link reconnects.
#include "desk.h"
#include "link/device_discovery.h"
#include "ui/calibration_pages.h"
#include "ui/meter_pages.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest/QTest>
#include <future>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;
using calibration::Id;

namespace {

const QString kMeter = QString::fromLatin1(sim::SimMeter::defaultDescription());

struct HeldDesk : Desk {
    std::shared_ptr<sim::SimMeter> meter;
    MainWindow *w = nullptr;
    ui::MeterPages *p = nullptr;
    ui::CalibrationPages *c = nullptr;
    std::unique_ptr<QSignalSpy> calibrationJobsFinished;

    explicit HeldDesk(const QList<QByteArray> &modules)
    {
        meter = addMeter(sim::SimMeter::defaultDescription(), modules);
        build();
        w = mainWindow.get();
        p = w->pages;
        c = w->calibration;
        calibrationJobsFinished = std::make_unique<QSignalSpy>(c, &ui::CalibrationPages::jobFinished);
        start();
    }
    int kind() const { return ctx->session.DeviceKind; }
    uint8_t address() const { return uint8_t(ctx->session.DeviceAddress); }
    QWidget *widget(Id id) const { return c->widget(id, kind()); }
    QWidget *calibrationPage() const
    {
        return kind() == 1 ? p->handheldCalibrationPage : p->multiplexedCalibrationPage;
    }
    // Enabled by the calibration page itself; the window disables the whole page while the
    // meter is away.
    bool enabledOnPage(Id id) const { return widget(id)->isEnabledTo(calibrationPage()); }
    bool shown(Id id) const { return !widget(id)->isHidden(); }
    void click(Id id)
    {
        QTest::mouseClick(qobject_cast<QPushButton *>(widget(id)), Qt::LeftButton);
        settle();
    }
    void confirmLength(int channel)
    {
        qobject_cast<QSpinBox *>(widget(Id::Channel))->setValue(channel);
        click(Id::CableLength);
        qobject_cast<QCheckBox *>(widget(Id::LengthConfirmed))->click();
        settle();
    }
};

// The module of the module tab shown, and whether the session and the link address it.
void expectWindowAndLinkAgree(HeldDesk &d, const QString &module)
{
    QTabBar *row = QList<QTabBar *>{d.w->multiplexedModuleTabs, d.w->multiplexedLoggerModuleTabs,
                                    d.w->gprsLoggerModuleTabs, d.w->handheldModuleTabs, d.w->serviceModuleTabs}
                       .value(d.w->pageTabs->currentIndex());
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->tabText(row->currentIndex()), module);
    EXPECT_EQ(d.ctx->session.ModuleId, module);
    EXPECT_EQ(d.ctx->session.DeviceAddress, int(*moduleAddress(module)));
    EXPECT_EQ(d.ctx->exchange.DeviceAddress.load(), *moduleAddress(module));
    EXPECT_EQ(d.ctx->session.DeviceKind, moduleDeviceKind(module, d.ctx->session.DeviceKind));
}

struct QueuedBehindLoss {
    const char *name;
    QList<QByteArray> modules; // the meter's modules ({}: its default ones)
    std::function<void(HeldDesk &)> prepare; // before the link is held
    std::function<void(HeldDesk &)> click;   // while it is held
    QString job;                             // the job the click queued
    QString notice;                          // what the status bar says of its end
    std::function<void(HeldDesk &)> atEnd;   // when its end has come in, the meter still away
    std::function<void(HeldDesk &)> again;   // the meter back: the same done again
};

void PrintTo(const QueuedBehindLoss &t, std::ostream *os) { *os << t.name; }

class JobQueuedBehindALoss : public ::testing::TestWithParam<QueuedBehindLoss> {};

TEST_P(JobQueuedBehindALoss, ChangesTheWindowOnItsEndAndLeavesEveryControlUsableOnceTheMeterIsBack)
{
    const QueuedBehindLoss &t = GetParam();
    HeldDesk d(t.modules);
    if (t.prepare)
        t.prepare(d);
    closeMessageBoxes();

    bool endSeen = false;
    QObject::connect(&d.ctx->worker, &MeterWorker::jobEnded, d.w, [&](const QString &job, const JobEnd &end) {
        if (job != t.job || endSeen)
            return;
        endSeen = true;
        EXPECT_EQ(end.how, JobEnd::How::LinkLost);
        EXPECT_EQ(d.w->jobNoticeLabel->text(), t.notice);
        if (job != "select module") {
            EXPECT_EQ(d.calibrationJobsFinished->count(), 1); // the page heard the end
        }
        t.atEnd(d);
    });
    QSignalSpy back(d.w, &MainWindow::reconnected);

    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> holding{false};
    CommandExchange *ex = &d.ctx->exchange;
    // A logger cell under way.
    d.ctx->worker.submitBackground("logger cell", [&holding, gate, ex] {
        holding = true;
        gate.wait();
        ex->SendCommand(true, "W", {}, {}, 100);
    });
    ASSERT_TRUE(waitFor([&] { return holding.load(); }));
    d.calibrationJobsFinished->clear();
    t.click(d);
    QCoreApplication::processEvents();
    d.meterBackend->unplug(kMeter, d.clock->nowMs(), 5000);
    release.set_value();

    ASSERT_TRUE(waitFor([&] { return endSeen; }));
    ASSERT_TRUE(waitFor([&] { return back.count() == 1; }));
    d.settle();
    closeMessageBoxes(); // the held job's report of the failing call
    EXPECT_TRUE(back.at(0).at(0).toBool()); // the same modules
    for (QWidget *page : {d.p->handheldCalibrationPage, d.p->multiplexedCalibrationPage, d.p->handheldBasicPage,
                          d.p->multiplexedBasicPage})
        EXPECT_TRUE(page->isEnabled()) << page->objectName().toStdString();
    expectWindowAndLinkAgree(d, d.ctx->session.ModuleId);
    t.again(d);
    EXPECT_EQ(d.w->jobNoticeLabel->text(), ""); // done this time
    expectWindowAndLinkAgree(d, d.ctx->session.ModuleId);
}

// A standard calibration of channel 2 running on the multiplexed meter.
void standardCalibrationRunning(HeldDesk &d)
{
    d.confirmLength(2);
    d.click(Id::StandardCalibration);
}

const QueuedBehindLoss kQueuedBehindLoss[] = {
    {"AnotherModulePage", {},
     nullptr,
     [](HeldDesk &d) { d.w->pageTabs->setCurrentWidget(d.w->handheldPage); },
     "select module", "Module H0000002 not chosen: the meter is not connected.",
     [](HeldDesk &d) {
         // Back on the module the link addresses; nothing of the handheld came in.
         EXPECT_EQ(d.w->pageTabs->currentWidget(), d.w->multiplexedPage);
         EXPECT_EQ(d.ctx->session.ModuleId, "T00001F1");
         EXPECT_EQ(d.ctx->session.DeviceKind, 2);
         EXPECT_EQ(d.ctx->session.DeviceAddress, 0xF1);
         EXPECT_EQ(d.w->deviceKindLabel->text(), "2");
     },
     [](HeldDesk &d) {
         EXPECT_EQ(d.w->pageTabs->currentWidget(), d.w->multiplexedPage);
         d.w->pageTabs->setCurrentWidget(d.w->handheldPage);
         d.settle();
         EXPECT_EQ(d.ctx->session.ModuleId, "H0000002");
         EXPECT_EQ(d.ctx->exchange.DeviceAddress.load(), 254);
         EXPECT_EQ(d.w->panelText(1), "ready");
     }},
    {"AnotherModuleTab", {"T00001F1", "T00002F2"},
     nullptr,
     [](HeldDesk &d) { d.w->multiplexedModuleTabs->setCurrentIndex(1); },
     "select module", "Module T00002F2 not chosen: the meter is not connected.",
     [](HeldDesk &d) {
         EXPECT_EQ(d.w->multiplexedModuleTabs->currentIndex(), 0);
         EXPECT_EQ(d.ctx->session.ModuleId, "T00001F1");
         EXPECT_EQ(d.ctx->session.DeviceAddress, 0xF1);
     },
     [](HeldDesk &d) {
         d.w->multiplexedModuleTabs->setCurrentIndex(1);
         d.settle();
         EXPECT_EQ(d.ctx->session.ModuleId, "T00002F2");
         EXPECT_EQ(d.ctx->exchange.DeviceAddress.load(), 0xF2);
     }},
    {"SetEpsValues", {},
     [](HeldDesk &d) {
         d.confirmLength(2);
         d.click(Id::NonStandardCalibration);
     },
     [](HeldDesk &d) { QTest::mouseClick(qobject_cast<QPushButton *>(d.widget(Id::SetEpsValues)), Qt::LeftButton); },
     "set eps values", "Set eps values not done: the meter is not connected.",
     [](HeldDesk &d) {
         // The meter holds no values: no step to run with them.
         EXPECT_FALSE(d.shown(Id::FirstStep));
         EXPECT_FALSE(d.shown(Id::SecondStep));
         EXPECT_TRUE(d.enabledOnPage(Id::SetEpsValues));
         EXPECT_TRUE(d.enabledOnPage(Id::NonStandardCalibration));
     },
     [](HeldDesk &d) {
         d.click(Id::SetEpsValues);
         EXPECT_TRUE(d.shown(Id::FirstStep));
         EXPECT_EQ(qobject_cast<QPushButton *>(d.widget(Id::FirstStep))->text(), "Cal eps_low");
         EXPECT_TRUE(d.widget(Id::FirstStep)->isEnabled());
         EXPECT_NEAR(d.meter->calibration(d.address(), 2)->epsHigh, 80, 0.01);
     }},
    {"CalibrationStep", {},
     standardCalibrationRunning,
     [](HeldDesk &d) { QTest::mouseClick(qobject_cast<QPushButton *>(d.widget(Id::FirstStep)), Qt::LeftButton); },
     "calibration step", "Calibration step not done: the meter is not connected.",
     [](HeldDesk &d) {
         // The step is given up: it can be run again, or the calibration aborted.
         for (Id id : {Id::FirstStep, Id::SecondStep, Id::StandardCalibration})
             EXPECT_TRUE(d.enabledOnPage(id)) << calibration::controlName(id, 2).toStdString();
         EXPECT_FALSE(d.shown(Id::FirstStepDone));
         EXPECT_FALSE(d.shown(Id::Apply));
     },
     [](HeldDesk &d) {
         d.meter->setMedium(d.address(), 2, sim::ProbeMedium::Air);
         d.click(Id::FirstStep);
         EXPECT_TRUE(d.shown(Id::FirstStepDone));
         EXPECT_TRUE(d.widget(Id::StandardCalibration)->isEnabled());
     }},
    {"CableLengthCalibration", {},
     [](HeldDesk &d) { d.confirmLength(2); },
     [](HeldDesk &d) { QTest::mouseClick(qobject_cast<QPushButton *>(d.widget(Id::CableLength)), Qt::LeftButton); },
     "cable length calibration", "Cable length calibration not done: the meter is not connected.",
     [](HeldDesk &d) {
         // No length found: none to confirm, no procedure to start; it can be asked again.
         EXPECT_TRUE(d.enabledOnPage(Id::CableLength));
         EXPECT_TRUE(d.enabledOnPage(Id::Channel));
         EXPECT_FALSE(d.shown(Id::LengthConfirmed));
         EXPECT_FALSE(d.enabledOnPage(Id::StandardCalibration));
     },
     [](HeldDesk &d) {
         d.click(Id::CableLength);
         EXPECT_TRUE(qobject_cast<QLabel *>(d.widget(Id::CableLengthResult))->text().startsWith("Probe found at "));
         EXPECT_TRUE(d.shown(Id::LengthConfirmed));
     }},
    {"ApplyCalibration", {},
     [](HeldDesk &d) {
         standardCalibrationRunning(d);
         d.meter->setMedium(d.address(), 2, sim::ProbeMedium::Air);
         d.click(Id::FirstStep);
         d.meter->setMedium(d.address(), 2, sim::ProbeMedium::Water);
         d.click(Id::SecondStep);
         ASSERT_TRUE(d.shown(Id::Apply));
     },
     [](HeldDesk &d) { QTest::mouseClick(qobject_cast<QPushButton *>(d.widget(Id::Apply)), Qt::LeftButton); },
     "apply calibration", "Apply calibration not done: the meter is not connected.",
     [](HeldDesk &d) {
         // Not applied: the calibration is still under way, to be applied or aborted.
         EXPECT_TRUE(d.shown(Id::Apply));
         EXPECT_TRUE(d.enabledOnPage(Id::Apply));
         EXPECT_TRUE(d.enabledOnPage(Id::StandardCalibration));
         EXPECT_EQ(qobject_cast<QPushButton *>(d.widget(Id::StandardCalibration))->text(), "Abort cal");
         EXPECT_TRUE(openMessageBoxes().isEmpty() ||
                     openMessageBoxes().back()->objectName() == "FtErrorDialog"); // no verdict told
     },
     [](HeldDesk &d) {
         d.click(Id::Apply);
         EXPECT_EQ(d.meter->calibration(d.address(), 2)->applied, 1);
         EXPECT_EQ(qobject_cast<QPushButton *>(d.widget(Id::StandardCalibration))->text(), "Standard cal");
         closeMessageBoxes();
     }},
};

INSTANTIATE_TEST_SUITE_P(, JobQueuedBehindALoss, ::testing::ValuesIn(kQueuedBehindLoss),
                         [](const auto &info) { return std::string(info.param.name); });

// The module choice's own job finds the meter gone: the link goes on addressing the module
// chosen before (none, after a new listing), a reconnection restores that address, and the
// window follows the link.
struct ChoiceLosesTheMeter {
    const char *name;
    std::function<void(HeldDesk &)> choose;
    QString notChosen;   // the module whose choice was lost
    QString chosenAtEnd; // the session's module when that end has come in
};

void PrintTo(const ChoiceLosesTheMeter &t, std::ostream *os) { *os << t.name; }

class ModuleChoiceLosesTheMeter : public ::testing::TestWithParam<ChoiceLosesTheMeter> {};

TEST_P(ModuleChoiceLosesTheMeter, WindowShowsTheModuleTheLinkAddressesThroughTheReconnection)
{
    const ChoiceLosesTheMeter &t = GetParam();
    HeldDesk d({});
    ASSERT_EQ(d.ctx->session.ModuleId, "T00001F1");
    bool endSeen = false;
    QObject::connect(&d.ctx->worker, &MeterWorker::jobEnded, d.w, [&](const QString &job, const JobEnd &end) {
        if (job != "select module" || end.done() || endSeen)
            return;
        endSeen = true;
        EXPECT_EQ(end.how, JobEnd::How::LinkLost);
        EXPECT_EQ(d.ctx->session.ModuleId, t.chosenAtEnd);
        EXPECT_EQ(d.w->deviceKindLabel->text(), QString::number(d.ctx->session.DeviceKind));
        EXPECT_EQ(d.w->jobNoticeLabel->text(), "Module " + t.notChosen + " not chosen: the meter is not connected.");
        EXPECT_EQ(d.w->pageTabs->currentWidget(), d.w->multiplexedPage);
    });
    QSignalSpy back(d.w, &MainWindow::reconnected);
    t.choose(d);
    ASSERT_TRUE(waitFor([&] { return endSeen; }));
    ASSERT_TRUE(waitFor([&] { return back.count() == 1; }));
    d.settle();
    closeMessageBoxes();
    EXPECT_TRUE(back.at(0).at(0).toBool());
    expectWindowAndLinkAgree(d, "T00001F1");
    EXPECT_TRUE(d.p->multiplexedBasicPage->isEnabled());
}

const ChoiceLosesTheMeter kChoiceLosesTheMeter[] = {
    // Gone during the channel configuration read of the handheld.
    {"AnotherModulePage",
     [](HeldDesk &d) {
         d.meterBackend->unplug(kMeter, d.clock->nowMs() + 50, 5000);
         d.w->pageTabs->setCurrentWidget(d.w->handheldPage);
     },
     "H0000002", "T00001F1"},
    // Gone after the listing of a "Refresh" ("B" and its 501 ms wait), during the choice that
    // follows it.
    {"AfterARefresh",
     [](HeldDesk &d) {
         d.meterBackend->unplug(kMeter, d.clock->nowMs() + 600, 5000);
         d.w->refreshAction->trigger();
     },
     "T00001F1", "123456AA"},
};

INSTANTIATE_TEST_SUITE_P(, ModuleChoiceLosesTheMeter, ::testing::ValuesIn(kChoiceLosesTheMeter),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
