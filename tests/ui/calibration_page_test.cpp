// Calibrating a probe through the real "Calibration" pages against the simulated meter, in
// virtual time: what goes on the wire, what the page shows, and that no second operation can
// start inside a running step.
#include "desk.h"
#include "ui/calibration_pages.h"
#include "ui/meter_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <future>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;
using calibration::Id;
using pliv::ui::ReflectChart;

namespace {

// The desk these tests share: one simulated meter, the windows built over it, and shortcuts to the
// controls of the calibration page. p and c only borrow pages that mainWindow holds, so they are
// null until build() has run. kind comes out as 2 for a meter without modules and 1 with the
// module "H0000002", and it decides which page's controls w() finds.
struct CalDesk : Desk {
    std::shared_ptr<sim::SimMeter> meter;
    ui::MeterPages *p = nullptr;
    ui::CalibrationPages *c = nullptr;
    int kind = 0;
    uint8_t address = 0;

    // The order matters. prepare changes the meter before start(), so the session already sees the
    // changed meter, as the channel configuration test needs. kind and address are copied once,
    // after start(), because the session has to know the device first; they do not follow later
    // changes of the session.
    explicit CalDesk(const QList<QByteArray> &modules = {}, std::function<void(sim::SimMeter &)> prepare = {})
    {
        meter = addMeter(sim::SimMeter::defaultDescription(), modules);
        if (prepare)
            prepare(*meter);
        build();
        p = mainWindow->pages;
        c = mainWindow->calibration;
        start();
        kind = ctx->session.DeviceKind;
        address = uint8_t(ctx->session.DeviceAddress);
    }
    // A control of another class than W gives null, and callers use the result unchecked, so W has
    // to match the control behind the id. The default QWidget fits each of them and is enough for
    // asking whether a control is enabled, shown or has a tooltip.
    template <class W = QWidget> W *w(Id id) const { return qobject_cast<W *>(c->widget(id, kind)); }
    // Sends a real mouse click, so a disabled button ignores it just as it would for the operator.
    // A test that has to look inside a running step clicks with QTest::mouseClick instead, since
    // settle() here comes before any check.
    void click(Id id)
    {
        QTest::mouseClick(w<QPushButton>(id), Qt::LeftButton);
        settle();
    }
    // Text of the last box in the list of open ones, or an empty string when none is open;
    // comparing with "" therefore checks that no message came up. Boxes stay open until
    // closeMessageBoxes(), so a test that expects several messages closes each before going on, or
    // it could read an old one.
    QString message() const
    {
        const auto boxes = openMessageBoxes();
        return boxes.isEmpty() ? QString() : boxes.back()->text();
    }
    QMessageBox::Icon messageIcon() const
    {
        const auto boxes = openMessageBoxes();
        return boxes.isEmpty() ? QMessageBox::NoIcon : boxes.back()->icon();
    }
    // Cable length calibration of a channel, confirmed.
    void confirmLength(int channel)
    {
        // The channel goes first: changing it later would drop the length result and hide the
        // confirmation, which ChannelLinkAndResetOnTheHandheld checks.
        w<QSpinBox>(Id::Channel)->setValue(channel);
        click(Id::CableLength);
        w<QCheckBox>(Id::LengthConfirmed)->click();
        settle();
    }
};

// Shown on its page (the page itself may be behind another tab).
bool shown(const QWidget *w) { return !w->isHidden(); }

} // namespace

// Goes through a whole standard calibration on channel 2 (length, air, water, apply), checks at
// each stage which controls are shown or locked, and ends with the list of commands that this
// produced.
TEST(CalibrationPage, StandardCalibrationOnTheMultiplexedMeter)
{
    CalDesk d;
    ASSERT_EQ(d.kind, 2);
    // Drops what was recorded during start-up, so that the list compared at the end begins with
    // the length command.
    d.meterBackend->clearRecords();
    d.w<QSpinBox>(Id::Channel)->setValue(2);
    d.click(Id::CableLength);
    const QString found = d.w<QLabel>(Id::CableLengthResult)->text();
    EXPECT_TRUE(found.startsWith("Probe found at ") && found.endsWith(" m.")) << found.toStdString();
    EXPECT_TRUE(shown(d.w(Id::LengthConfirmed)));
    EXPECT_EQ(d.w<QCheckBox>(Id::LengthConfirmed)->text(), "Length ok?");
    EXPECT_FALSE(d.w(Id::StandardCalibration)->isEnabled());
    // A greyed control says why; enabled, it says nothing of the kind.
    EXPECT_TRUE(d.w(Id::StandardCalibration)->toolTip().contains("\"Length ok?\""))
        << d.w(Id::StandardCalibration)->toolTip().toStdString();
    d.w<QCheckBox>(Id::LengthConfirmed)->click();
    EXPECT_EQ(d.w<QCheckBox>(Id::LengthConfirmed)->text(), "Length ok!");
    EXPECT_TRUE(d.w(Id::StandardCalibration)->isEnabled());
    EXPECT_TRUE(d.w(Id::NonStandardCalibration)->isEnabled());
    EXPECT_EQ(d.w(Id::StandardCalibration)->toolTip(), QString());

    d.click(Id::StandardCalibration);
    EXPECT_EQ(d.w<QPushButton>(Id::StandardCalibration)->text(), "Abort cal");
    EXPECT_EQ(d.w<QPushButton>(Id::FirstStep)->text(), "Cal in air");
    EXPECT_FALSE(d.w(Id::Channel)->isEnabled());
    EXPECT_TRUE(d.w(Id::Channel)->toolTip().contains("\"Abort cal\"")) << d.w(Id::Channel)->toolTip().toStdString();
    EXPECT_TRUE(d.w(Id::NonStandardCalibration)->toolTip().contains("Another calibration is under way"));
    EXPECT_FALSE(shown(d.w(Id::WaterTemperatureLabel)));

    d.meter->setMedium(d.address, 2, sim::ProbeMedium::Air);
    d.click(Id::FirstStep);
    EXPECT_TRUE(shown(d.w(Id::FirstStepDone)));
    EXPECT_FALSE(shown(d.w(Id::Apply)));
    EXPECT_EQ(d.p->multiplexedReflectogram->points(ReflectChart::MeasuredLine).size(), 1024);
    // Kept for comparison with the water step. A pulse travels more slowly along a probe in water
    // than in air because the permittivity is far higher, so the end marker has to move to a
    // larger x. An unchanged value would mean that the chart still shows the air trace.
    const double airEnd = d.p->multiplexedReflectogram->points(ReflectChart::MeasuredMarker2).value(0).x;

    d.meter->setMedium(d.address, 2, sim::ProbeMedium::Water);
    d.click(Id::SecondStep);
    EXPECT_TRUE(shown(d.w(Id::SecondStepDone)));
    EXPECT_TRUE(shown(d.w(Id::Apply)));
    EXPECT_GT(d.p->multiplexedReflectogram->points(ReflectChart::MeasuredMarker2).value(0).x,
              airEnd); // the water step's reflectogram
    EXPECT_EQ(d.p->waveformStore().size(), 1026);

    d.click(Id::Apply);
    EXPECT_TRUE(d.message().startsWith("Calibration performed successfully.\nChannel 2; the meter answered \""))
        << d.message().toStdString();
    EXPECT_EQ(d.meter->calibration(d.address, 2)->applied, 1);
    EXPECT_EQ(d.w<QPushButton>(Id::StandardCalibration)->text(), "Standard cal");
    EXPECT_TRUE(d.w(Id::StandardCalibration)->isEnabled());
    EXPECT_FALSE(shown(d.w(Id::Apply)));
    EXPECT_FALSE(shown(d.w(Id::FirstStep)));
    // On this meter the confirmed length outlives a successful calibration, so the next one can
    // start without measuring the cable again. The handheld page behaves differently, see the next
    // test.
    EXPECT_TRUE(d.w<QCheckBox>(Id::LengthConfirmed)->isChecked());

    // "RH" is left out wherever it occurs; all other commands must match in number and order.
    QList<QByteArray> sent;
    for (const QByteArray &cmd : d.commands())
        if (cmd != "RH")
            sent << cmd;
    // By step: CL2 and VL2 find the length, CA2, VA2 and RG belong to air, CW2, VW2 and RG2 to
    // water, and CC2 applies the result. The trace is read with a bare RG after the air step but
    // with the channel digit after the water step.
    EXPECT_EQ(sent, (QList<QByteArray>{"CL2", "VL2", "CA2", "VA2", "RG", "CW2", "VW2", "RG2", "CC2"}));
}

TEST(CalibrationPage, NonStandardCalibrationOnTheHandheld)
{
    CalDesk d({"H0000002"});
    ASSERT_EQ(d.kind, 1);
    d.confirmLength(2);
    d.click(Id::NonStandardCalibration);
    EXPECT_EQ(d.w<QPushButton>(Id::NonStandardCalibration)->text(), "Abort cal");
    EXPECT_FALSE(d.w(Id::StandardCalibration)->isEnabled());
    EXPECT_TRUE(shown(d.w(Id::EpsLow)));
    EXPECT_EQ(d.w<QDoubleSpinBox>(Id::EpsLow)->value(), 1);
    EXPECT_EQ(d.w<QDoubleSpinBox>(Id::EpsHigh)->value(), 80);

    // Equal values are refused before anything is sent.
    d.w<QDoubleSpinBox>(Id::EpsLow)->setValue(80);
    // Cleared after the earlier length commands, so the empty list below proves that the refused
    // values sent nothing.
    d.meterBackend->clearRecords();
    d.click(Id::SetEpsValues);
    EXPECT_EQ(d.message(), "Error. Eps_hi value must be greater than Eps_low value.");
    EXPECT_TRUE(d.commands().isEmpty());
    closeMessageBoxes();

    d.w<QDoubleSpinBox>(Id::EpsLow)->setValue(1);
    d.click(Id::SetEpsValues);
    // Each permittivity travels as its square root times 1000, in four hex digits: 1 gives 1000,
    // which is 03E8, and 80 gives 8944, which is 22F0. The literal is split to set the channel
    // digit, 2, apart from the block before it.
    EXPECT_EQ(d.commands(), QList<QByteArray>{"1W5003E822F0000000" "2"});
    EXPECT_EQ(d.w<QPushButton>(Id::FirstStep)->text(), "Cal eps_low");
    EXPECT_EQ(d.w<QPushButton>(Id::SecondStep)->text(), "Cal eps_hi");

    d.meter->setMedium(254, 2, sim::ProbeMedium::Air);
    d.click(Id::FirstStep);
    EXPECT_TRUE(shown(d.w(Id::FirstStepDone)));
    // Once a step has been done with these values they can no longer be changed, while the
    // calibration button stays enabled because it now serves as "Abort cal".
    EXPECT_FALSE(d.w(Id::SetEpsValues)->isEnabled());
    EXPECT_TRUE(d.w(Id::NonStandardCalibration)->isEnabled());
    EXPECT_TRUE(d.p->handheldSaveWaveformButton->isEnabled());
    d.meter->setMedium(254, 2, sim::ProbeMedium::Water);
    d.click(Id::SecondStep);
    EXPECT_TRUE(shown(d.w(Id::Apply)));
    d.click(Id::Apply);
    // There is no full stop after "successfully" on this meter; the multiplexed one has it, for
    // both kinds of calibration.
    EXPECT_TRUE(d.message().startsWith("Calibration performed successfully\nChannel 2; the meter answered \""))
        << d.message().toStdString();
    // Applying takes the handheld page back to the state before the length was found: the
    // confirmation is hidden, both calibrations are locked, and the live trace is gone together
    // with the means to save it.
    EXPECT_FALSE(shown(d.w(Id::LengthConfirmed)));
    EXPECT_FALSE(d.w(Id::StandardCalibration)->isEnabled());
    EXPECT_FALSE(d.w(Id::NonStandardCalibration)->isEnabled());
    EXPECT_FALSE(shown(d.w(Id::EpsLow)));
    EXPECT_FALSE(shown(d.w(Id::SetEpsValues)));
    EXPECT_EQ(d.w<QPushButton>(Id::NonStandardCalibration)->text(), "Non-standard cal");
    EXPECT_TRUE(d.p->handheldReflectogram->points(ReflectChart::MeasuredLine).isEmpty());
    EXPECT_FALSE(d.p->handheldSaveWaveformButton->isEnabled());
}

// The permittivities as the operator types them: "," or "." in any language; one outside the
// field's range is refused by name and range, stays in the field, and nothing is sent.
TEST(CalibrationPage, TypedPermittivitiesReadCommaAndOutOfRangeSendsNothing)
{
    CalDesk d({"H0000002"});
    ASSERT_EQ(d.kind, 1);
    d.confirmLength(2);
    d.click(Id::NonStandardCalibration);
    // Types key by key, because setValue() would bypass the reading of the text, which is what is
    // tested here. The C locale has "." as its decimal sign, so a comma is accepted only if the
    // page itself handles it. Selecting all and pressing Backspace empties the field first.
    auto type = [&](Id id, const QString &text) {
        QDoubleSpinBox *f = d.w<QDoubleSpinBox>(id);
        f->setLocale(QLocale::c());
        f->selectAll();
        QTest::keyClick(f, Qt::Key_Backspace);
        QTest::keyClicks(f, text);
    };
    d.meterBackend->clearRecords();
    type(Id::EpsHigh, "0,5");
    d.click(Id::SetEpsValues);
    EXPECT_EQ(d.message(), "Eps_hi: \"0,5\" is refused; enter a number from 1 to 99.");
    EXPECT_EQ(d.w<QDoubleSpinBox>(Id::EpsHigh)->text(), "0,5");
    EXPECT_TRUE(d.commands().isEmpty());
    EXPECT_FALSE(shown(d.w(Id::FirstStep))) << "no step offered for values not given";
    closeMessageBoxes();

    // One value with a comma and one with a point, to show that both are read in the same locale.
    type(Id::EpsLow, "2,0");
    type(Id::EpsHigh, "4.0");
    d.click(Id::SetEpsValues);
    EXPECT_EQ(d.message(), "");
    // The square roots times 1000 again: 2 gives 1414, which is 0586, and 4 gives 2000, which is
    // 07D0.
    EXPECT_EQ(d.commands(), QList<QByteArray>{"1W50058607D0000000" "2"});
    EXPECT_EQ(d.w<QDoubleSpinBox>(Id::EpsLow)->value(), 2);
    EXPECT_EQ(d.w<QDoubleSpinBox>(Id::EpsHigh)->value(), 4);
    closeMessageBoxes();
}

TEST(CalibrationPage, WrongMediumAndApplyFailure)
{
    CalDesk d({"H0000002"});
    d.confirmLength(1);
    d.click(Id::StandardCalibration);
    d.meter->setMedium(254, 1, sim::ProbeMedium::Water);
    d.click(Id::FirstStep); // the probe is in water, not in air
    EXPECT_EQ(d.message(), "Error. Probe damaged or not in air.");
    EXPECT_EQ(d.messageIcon(), QMessageBox::Warning);
    EXPECT_FALSE(shown(d.w(Id::FirstStepDone)));
    // A failed first step blocks neither the second step nor the abort, so the operator can go on
    // in either order.
    EXPECT_TRUE(d.w(Id::SecondStep)->isEnabled());
    EXPECT_TRUE(d.w(Id::StandardCalibration)->isEnabled());
    closeMessageBoxes();

    d.click(Id::SecondStep);
    d.meter->setMedium(254, 1, sim::ProbeMedium::Air);
    d.click(Id::FirstStep);
    ASSERT_TRUE(shown(d.w(Id::Apply))); // water, then air
    // Apply is offered once both steps are done, whichever came first. The failure is set only now
    // and on CC, the command that Apply sends, so the steps before it succeed normally.
    d.meter->failVerdict("CC", "E5");
    d.click(Id::Apply);
    EXPECT_EQ(d.message(), "Calibration error.");
    EXPECT_EQ(d.messageIcon(), QMessageBox::Warning);
    // A failed apply ends the calibration but keeps the confirmed length, so a new attempt can
    // start at once.
    EXPECT_TRUE(d.w<QCheckBox>(Id::LengthConfirmed)->isChecked());
    EXPECT_EQ(d.w<QPushButton>(Id::StandardCalibration)->text(), "Standard cal");
    EXPECT_TRUE(d.w(Id::StandardCalibration)->isEnabled());
    EXPECT_FALSE(shown(d.w(Id::FirstStep)));
}

TEST(CalibrationPage, NothingStartsInsideARunningStep)
{
    CalDesk d;
    d.confirmLength(3);
    d.click(Id::StandardCalibration);
    d.meter->setMedium(d.address, 3, sim::ProbeMedium::Air);
    // The gate holds the step in the middle of its pause while the test goes on in its own thread.
    // The flag is atomic because it is set where the step sleeps and read here.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> waiting{false};
    // Only a sleep of exactly 10 ms counts, and exchange() lets just the first one block; later
    // sleeps pass straight through.
    d.clock->setSleepObserver([&](int64_t from, int64_t to) {
        if (to - from == 10 && !waiting.exchange(true))
            gate.wait(); // inside the step's 3000 ms pause
    });
    d.meterBackend->clearRecords();
    // Not d.click(): its settle() has to wait until the gate is open, further down.
    QTest::mouseClick(d.w<QPushButton>(Id::FirstStep), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return waiting.load(); }));
    QCoreApplication::processEvents();
    for (Id id : {Id::FirstStep, Id::SecondStep, Id::CableLength, Id::Channel, Id::StandardCalibration,
                  Id::NonStandardCalibration})
        EXPECT_FALSE(d.w(id)->isEnabled()) << calibration::controlName(id, 2).toStdString();
    EXPECT_FALSE(d.p->multiplexedMeasureButton->isEnabled());
    EXPECT_FALSE(d.p->handheldMeasureButton->isEnabled());
    // Clicks on locked controls. Whether they really did nothing shows in the command list at the
    // end, which may hold the commands of a single air step only.
    for (QWidget *w : {d.w(Id::FirstStep), d.w(Id::SecondStep), d.w(Id::CableLength),
                       static_cast<QWidget *>(d.p->multiplexedMeasureButton)})
        QTest::mouseClick(w, Qt::LeftButton);
    // The window itself goes on: another page can be shown meanwhile.
    d.mainWindow->pageTabs->setCurrentWidget(d.mainWindow->infoPage);
    QCoreApplication::processEvents();
    EXPECT_EQ(d.mainWindow->panelText(1), "not used");
    release.set_value();
    d.settle();
    // The observer refers to local variables that are destroyed before d, so it has to be removed
    // while they still exist.
    d.clock->setSleepObserver({});
    EXPECT_EQ(d.commands(), (QList<QByteArray>{"CA3", "VA3", "RG"}));
    EXPECT_TRUE(d.w(Id::FirstStep)->isEnabled());
    EXPECT_TRUE(d.w(Id::SecondStep)->isEnabled());
}

// A measurement on the "Basic" tab while a standard calibration runs: its end leaves the
// channel (of both tabs) and the length controls locked, so no channel change can reset the
// calibration under way and disable "Abort cal".
TEST(CalibrationPage, HandheldMeasurementKeepsARunningCalibrationLocked)
{
    CalDesk d({"H0000002"});
    d.confirmLength(2);
    d.click(Id::StandardCalibration);
    ASSERT_TRUE(shown(d.w(Id::FirstStep)));
    EXPECT_FALSE(d.p->handheldChannelSpin->isEnabled());
    // Set up before the click so that the signal cannot be missed. A count of 1 proves that the
    // measurement did end, and the locks checked below are therefore those left after it.
    QSignalSpy measured(d.p, &ui::MeterPages::measurementFinished);
    d.p->handheldMeasureButton->click();
    d.settle();
    ASSERT_EQ(measured.count(), 1);
    for (QWidget *w : {d.w(Id::Channel), d.w(Id::CableLength), d.w(Id::LengthConfirmed),
                       static_cast<QWidget *>(d.p->handheldChannelSpin)})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(d.p->handheldMeasureButton->isEnabled());
    EXPECT_TRUE(shown(d.w(Id::FirstStep)));
    EXPECT_TRUE(d.w(Id::StandardCalibration)->isEnabled());
    EXPECT_EQ(d.w<QPushButton>(Id::StandardCalibration)->text(), "Abort cal");

    d.click(Id::StandardCalibration); // abort: free again
    for (QWidget *w : {d.w(Id::Channel), d.w(Id::CableLength), d.w(Id::LengthConfirmed),
                       static_cast<QWidget *>(d.p->handheldChannelSpin)})
        EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
}

TEST(CalibrationPage, ChannelLinkAndResetOnTheHandheld)
{
    CalDesk d({"H0000002"});
    d.confirmLength(2);
    d.click(Id::StandardCalibration);
    ASSERT_TRUE(shown(d.w(Id::FirstStep)));
    d.click(Id::StandardCalibration); // abort: the channel selector is free again
    // The two selectors of the handheld follow each other in both directions, and a change made on
    // the other tab also discards the confirmed length, since that belonged to the old channel.
    d.p->handheldChannelSpin->setValue(5);
    EXPECT_EQ(d.w<QSpinBox>(Id::Channel)->value(), 5);
    EXPECT_FALSE(shown(d.w(Id::LengthConfirmed)));
    EXPECT_FALSE(shown(d.w(Id::CableLengthResult)));
    EXPECT_FALSE(d.w(Id::StandardCalibration)->isEnabled());
    d.w<QSpinBox>(Id::Channel)->setValue(3);
    EXPECT_EQ(d.p->handheldChannelSpin->value(), 3);

    // On the multiplexed meter the two channel selectors are independent.
    CalDesk m;
    m.p->multiplexedChannelSpin->setValue(6);
    EXPECT_EQ(m.w<QSpinBox>(Id::Channel)->value(), 1);
}

TEST(CalibrationPage, WaterTemperatureFromTheOneWireSensor)
{
    CalDesk d({}, [](sim::SimMeter &m) { m.setChannelConfig(0xF1, 0x02); }); // channel 2: type b
    // The configuration as binary digits, with channel 1 on the right: 0x02 is 00000010, so only
    // channel 2 is marked.
    ASSERT_EQ(d.p->MultiplexerChannelConfig, "00000010");
    d.confirmLength(2);
    d.click(Id::StandardCalibration);
    EXPECT_EQ(d.w<QPushButton>(Id::FirstStep)->text(), "Cal in ert");
    EXPECT_TRUE(shown(d.w(Id::WaterTemperature)));
    EXPECT_TRUE(shown(d.p->sensorTemperatureRadio));
    EXPECT_TRUE(d.p->sensorTemperatureRadio->isEnabled()); // the bus holds temperature sensors
    EXPECT_TRUE(shown(d.p->multiplexedWaterSensorList));

    // Sensor source with "None" chosen: the step cannot go on.
    d.p->sensorTemperatureRadio->click();
    d.p->multiplexedWaterSensorList->setCurrentIndex(0);
    d.meterBackend->clearRecords();
    d.click(Id::SecondStep);
    EXPECT_EQ(d.message(), "Unable to obtain water temperature. Calibration error.");
    EXPECT_TRUE(d.commands().isEmpty());
    EXPECT_TRUE(d.w(Id::SecondStep)->isEnabled());
    closeMessageBoxes();

    d.p->multiplexedWaterSensorList->setCurrentIndex(1);
    const QByteArray id = d.p->temperatureSensorIds->toPlainText().split('\n').value(0).toLatin1();
    d.meter->setMedium(0xF1, 2, sim::ProbeMedium::Water);
    d.click(Id::SecondStep);
    const QList<QByteArray> sent = d.commands();
    // Stops the test here if commands are missing, as the three accesses below would otherwise run
    // past the end. The sensor is selected and read before CW2 because the water step needs the
    // temperature first.
    ASSERT_GE(sent.size(), 3);
    EXPECT_EQ(sent[0], "1W" + id);
    EXPECT_EQ(sent[1], "1R");
    EXPECT_EQ(sent[2], "CW2");
    EXPECT_NE(d.p->waterSensorReading->text(), "...");
    EXPECT_TRUE(shown(d.w(Id::SecondStepDone)));

    // The typed temperature instead: a water-temperature block, no channel digits after it.
    d.p->typedTemperatureRadio->click();
    d.w<QDoubleSpinBox>(Id::WaterTemperature)->setValue(25.5);
    d.meterBackend->clearRecords();
    d.click(Id::SecondStep);
    // The temperature goes out in tenths of a kelvin: 25.5 °C is 298.65 K, rounded to 2987, which
    // is 0BAB in hex.
    EXPECT_EQ(d.commands().value(0), "1W50000000000BAB00");
}

TEST(CalibrationPage, DemoCompletesTheLengthStandardAndNonStandardCalibrations)
{
    // The program as "--simulate" builds it, in virtual time; nobody touches the simulated probe.
    Desk d;
    d.ctx = AppContext::simulated(d.clock);
    d.selectionWindow = std::make_unique<SelectionWindow>(*d.ctx);
    d.mainWindow = std::make_unique<MainWindow>(*d.ctx, *d.selectionWindow);
    d.start();
    ui::CalibrationPages &c = *d.mainWindow->calibration;
    const int kind = d.ctx->session.DeviceKind;
    ASSERT_EQ(kind, 2);
    auto w = [&](Id id) { return c.widget(id, kind); };
    // ASSERT_TRUE leaves only this lambda, not the test: a disabled button is reported by name and
    // not clicked, and the test continues with its next line.
    auto click = [&](Id id) {
        ASSERT_TRUE(w(id)->isEnabled()) << calibration::controlName(id, kind).toStdString();
        QTest::mouseClick(qobject_cast<QPushButton *>(w(id)), Qt::LeftButton);
        d.settle();
    };
    // Expects exactly one box and closes it, so that the later checks for no open box start from
    // none.
    auto success = [&] {
        const auto boxes = openMessageBoxes();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0]->text().section('\n', 0, 0), "Calibration performed successfully.");
        EXPECT_EQ(boxes[0]->icon(), QMessageBox::Information);
        closeMessageBoxes();
    };

    qobject_cast<QSpinBox *>(w(Id::Channel))->setValue(3);
    click(Id::CableLength);
    EXPECT_TRUE(qobject_cast<QLabel *>(w(Id::CableLengthResult))->text().startsWith("Probe found at "));
    qobject_cast<QCheckBox *>(w(Id::LengthConfirmed))->click();
    d.settle();

    click(Id::StandardCalibration);
    click(Id::FirstStep);
    // The streamed part is evaluated only when the expectation fails, that is, when a box exists;
    // with an empty list value(0) would be null.
    EXPECT_TRUE(openMessageBoxes().isEmpty()) << openMessageBoxes().value(0)->text().toStdString();
    EXPECT_TRUE(shown(w(Id::FirstStepDone)));
    click(Id::SecondStep);
    EXPECT_TRUE(openMessageBoxes().isEmpty()) << openMessageBoxes().value(0)->text().toStdString();
    EXPECT_TRUE(shown(w(Id::SecondStepDone)));
    click(Id::Apply);
    success();

    click(Id::NonStandardCalibration);
    qobject_cast<QDoubleSpinBox *>(w(Id::EpsLow))->setValue(2);
    qobject_cast<QDoubleSpinBox *>(w(Id::EpsHigh))->setValue(40);
    click(Id::SetEpsValues);
    click(Id::FirstStep);
    EXPECT_TRUE(shown(w(Id::FirstStepDone)));
    click(Id::SecondStep);
    EXPECT_TRUE(shown(w(Id::Apply)));
    click(Id::Apply);
    success();

    auto *backend = dynamic_cast<sim::SimBackend *>(&d.ctx->meterBackend());
    ASSERT_TRUE(backend);
    auto meter = std::dynamic_pointer_cast<sim::SimMeter>(backend->device(sim::SimMeter::defaultDescription()));
    ASSERT_TRUE(meter);
    // Both calibrations, the standard and the non-standard one, must have reached channel 3, hence
    // 2.
    EXPECT_EQ(meter->calibration(uint8_t(d.ctx->session.DeviceAddress), 3)->applied, 2);
}

TEST(CalibrationPage, LengthCalibrationKeepsALoadedWaveform)
{
    for (const QList<QByteArray> &modules : {QList<QByteArray>{}, QList<QByteArray>{"H0000002"}}) {
        CalDesk d(modules);
        const bool hh = d.kind == 1;
        SCOPED_TRACE(hh ? "handheld" : "multiplexed");
        ReflectChart *chart = hh ? d.p->handheldReflectogram : d.p->multiplexedReflectogram;
        QPushButton *measure = hh ? d.p->handheldMeasureButton : d.p->multiplexedMeasureButton;
        QPushButton *load = hh ? d.p->handheldLoadWaveformButton : d.p->multiplexedLoadWaveformButton;
        QTemporaryDir dir;
        const QString grf = dir.filePath("comparison.grf");
        // Saving and loading both ask for a file through this hook, so they use the same path and
        // no dialog opens.
        d.p->chooseFile = [&](const ui::FileChoice &) { return grf; };

        // A waveform saved from a measurement, loaded back for comparison.
        QTest::mouseClick(measure, Qt::LeftButton);
        d.settle();
        ASSERT_EQ(chart->points(ReflectChart::MeasuredLine).size(), 1024);
        (hh ? d.p->handheldSaveWaveformButton : d.p->multiplexedSaveWaveformButton)->click();
        load->click();
        ASSERT_EQ(load->text(), "Clear waveform");
        // A copy taken before the length calibration, to compare a point with afterwards; the
        // number of points alone would not reveal a replaced trace.
        const auto loaded = chart->points(ReflectChart::LoadedLine);
        ASSERT_EQ(loaded.size(), 1024);

        // Finding and confirming the length clears the live trace only.
        d.click(Id::CableLength);
        EXPECT_TRUE(chart->points(ReflectChart::MeasuredLine).isEmpty());
        EXPECT_EQ(chart->points(ReflectChart::LoadedLine).size(), 1024);
        d.w<QCheckBox>(Id::LengthConfirmed)->click();
        d.settle();
        EXPECT_EQ(chart->points(ReflectChart::LoadedLine).size(), 1024);
        EXPECT_EQ(chart->points(ReflectChart::LoadedLine).value(500).y, loaded.value(500).y);
        EXPECT_EQ(chart->points(ReflectChart::LoadedMarker1).size(), 1);
        EXPECT_EQ(chart->points(ReflectChart::LoadedMarker2).size(), 1);
        EXPECT_EQ(load->text(), "Clear waveform");
        // The stored live waveform went with its trace, although the loaded one is still drawn.
        EXPECT_TRUE(d.p->waveformStore().isEmpty());

        // A calibration step draws its live trace beside it.
        d.click(Id::StandardCalibration);
        d.meter->setMedium(d.address, 1, sim::ProbeMedium::Air);
        d.click(Id::FirstStep);
        EXPECT_EQ(chart->points(ReflectChart::MeasuredLine).size(), 1024);
        EXPECT_EQ(chart->points(ReflectChart::LoadedLine).size(), 1024);

        // "Clear all" still clears both.
        (hh ? d.p->handheldClearAllButton : d.p->multiplexedClearAllButton)->click();
        EXPECT_TRUE(chart->points(ReflectChart::LoadedLine).isEmpty());
        EXPECT_EQ(load->text(), "Load waveform");
        EXPECT_TRUE(openMessageBoxes().isEmpty());
    }
}
