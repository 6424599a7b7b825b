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

struct CalDesk : Desk {
    std::shared_ptr<sim::SimMeter> meter;
    ui::MeterPages *p = nullptr;
    ui::CalibrationPages *c = nullptr;
    int kind = 0;
    uint8_t address = 0;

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
    template <class W = QWidget> W *w(Id id) const { return qobject_cast<W *>(c->widget(id, kind)); }
    void click(Id id)
    {
        QTest::mouseClick(w<QPushButton>(id), Qt::LeftButton);
        settle();
    }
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
        w<QSpinBox>(Id::FChan)->setValue(channel);
        click(Id::OrvCalL);
        w<QCheckBox>(Id::FLengthok)->click();
        settle();
    }
};

// Shown on its page (the page itself may be behind another tab).
bool shown(const QWidget *w) { return !w->isHidden(); }

} // namespace

TEST(CalibrationPage, StandardCalibrationOnTheMultiplexedMeter)
{
    CalDesk d;
    ASSERT_EQ(d.kind, 2);
    d.meterBackend->clearRecords();
    d.w<QSpinBox>(Id::FChan)->setValue(2);
    d.click(Id::OrvCalL);
    const QString found = d.w<QLabel>(Id::ProbeL)->text();
    EXPECT_TRUE(found.startsWith("Probe found at ") && found.endsWith(" m.")) << found.toStdString();
    EXPECT_TRUE(shown(d.w(Id::FLengthok)));
    EXPECT_EQ(d.w<QCheckBox>(Id::FLengthok)->text(), "Length ok?");
    EXPECT_FALSE(d.w(Id::FCal)->isEnabled());
    d.w<QCheckBox>(Id::FLengthok)->click();
    EXPECT_EQ(d.w<QCheckBox>(Id::FLengthok)->text(), "Length ok!");
    EXPECT_TRUE(d.w(Id::FCal)->isEnabled());
    EXPECT_TRUE(d.w(Id::NCal)->isEnabled());

    d.click(Id::FCal);
    EXPECT_EQ(d.w<QPushButton>(Id::FCal)->text(), "Abort cal");
    EXPECT_EQ(d.w<QPushButton>(Id::FCA)->text(), "Cal in air");
    EXPECT_FALSE(d.w(Id::FChan)->isEnabled());
    EXPECT_FALSE(shown(d.w(Id::LTWat)));

    d.meter->setMedium(d.address, 2, sim::ProbeMedium::Air);
    d.click(Id::FCA);
    EXPECT_TRUE(shown(d.w(Id::FCalAirS)));
    EXPECT_FALSE(shown(d.w(Id::FCApp)));
    EXPECT_EQ(d.p->Reflect1->points(ReflectChart::Line).size(), 1024);
    const double airEnd = d.p->Reflect1->points(ReflectChart::Mark2).value(0).x;

    d.meter->setMedium(d.address, 2, sim::ProbeMedium::Water);
    d.click(Id::FCW);
    EXPECT_TRUE(shown(d.w(Id::FCalWatS)));
    EXPECT_TRUE(shown(d.w(Id::FCApp)));
    EXPECT_GT(d.p->Reflect1->points(ReflectChart::Mark2).value(0).x, airEnd); // the water step's reflectogram
    EXPECT_EQ(d.p->waveformStore().size(), 1026);

    d.click(Id::FCApp);
    EXPECT_EQ(d.message(), "Calibration performed successfully.");
    EXPECT_EQ(d.meter->calibration(d.address, 2)->applied, 1);
    EXPECT_EQ(d.w<QPushButton>(Id::FCal)->text(), "Standard cal");
    EXPECT_TRUE(d.w(Id::FCal)->isEnabled());
    EXPECT_FALSE(shown(d.w(Id::FCApp)));
    EXPECT_FALSE(shown(d.w(Id::FCA)));
    EXPECT_TRUE(d.w<QCheckBox>(Id::FLengthok)->isChecked());

    QList<QByteArray> sent;
    for (const QByteArray &cmd : d.commands())
        if (cmd != "RH")
            sent << cmd;
    EXPECT_EQ(sent, (QList<QByteArray>{"CL2", "VL2", "CA2", "VA2", "RG", "CW2", "VW2", "RG2", "CC2"}));
}

TEST(CalibrationPage, NonStandardCalibrationOnTheHandheld)
{
    CalDesk d({"H0000002"});
    ASSERT_EQ(d.kind, 1);
    d.confirmLength(2);
    d.click(Id::NCal);
    EXPECT_EQ(d.w<QPushButton>(Id::NCal)->text(), "Abort cal");
    EXPECT_FALSE(d.w(Id::FCal)->isEnabled());
    EXPECT_TRUE(shown(d.w(Id::EpsL)));
    EXPECT_EQ(d.w<QDoubleSpinBox>(Id::EpsL)->value(), 1);
    EXPECT_EQ(d.w<QDoubleSpinBox>(Id::EpsH)->value(), 80);

    // Equal values are refused before anything is sent.
    d.w<QDoubleSpinBox>(Id::EpsL)->setValue(80);
    d.meterBackend->clearRecords();
    d.click(Id::HLSet);
    EXPECT_EQ(d.message(), "Error. Eps_hi value must be greater than Eps_low value.");
    EXPECT_TRUE(d.commands().isEmpty());
    closeMessageBoxes();

    d.w<QDoubleSpinBox>(Id::EpsL)->setValue(1);
    d.click(Id::HLSet);
    EXPECT_EQ(d.commands(), QList<QByteArray>{"1W5003E822F0000000" "2"});
    EXPECT_EQ(d.w<QPushButton>(Id::FCA)->text(), "Cal eps_low");
    EXPECT_EQ(d.w<QPushButton>(Id::FCW)->text(), "Cal eps_hi");

    d.meter->setMedium(254, 2, sim::ProbeMedium::Air);
    d.click(Id::FCA);
    EXPECT_TRUE(shown(d.w(Id::FCalAirS)));
    EXPECT_FALSE(d.w(Id::HLSet)->isEnabled());
    EXPECT_TRUE(d.w(Id::NCal)->isEnabled());
    EXPECT_TRUE(d.p->OrvExG->isEnabled());
    d.meter->setMedium(254, 2, sim::ProbeMedium::Water);
    d.click(Id::FCW);
    EXPECT_TRUE(shown(d.w(Id::FCApp)));
    d.click(Id::FCApp);
    EXPECT_EQ(d.message(), "Calibration performed successfully");
    EXPECT_FALSE(shown(d.w(Id::FLengthok)));
    EXPECT_FALSE(d.w(Id::FCal)->isEnabled());
    EXPECT_FALSE(d.w(Id::NCal)->isEnabled());
    EXPECT_FALSE(shown(d.w(Id::EpsL)));
    EXPECT_FALSE(shown(d.w(Id::HLSet)));
    EXPECT_EQ(d.w<QPushButton>(Id::NCal)->text(), "Non-standard cal");
    EXPECT_TRUE(d.p->Reflect->points(ReflectChart::Line).isEmpty());
    EXPECT_FALSE(d.p->OrvExG->isEnabled());
}

// The permittivities as the operator types them: "," or "." in any language; one outside the
// field's range is refused by name and range, stays in the field, and nothing is sent.
TEST(CalibrationPage, TypedPermittivitiesReadCommaAndOutOfRangeSendsNothing)
{
    CalDesk d({"H0000002"});
    ASSERT_EQ(d.kind, 1);
    d.confirmLength(2);
    d.click(Id::NCal);
    auto type = [&](Id id, const QString &text) {
        QDoubleSpinBox *f = d.w<QDoubleSpinBox>(id);
        f->setLocale(QLocale::c());
        f->selectAll();
        QTest::keyClick(f, Qt::Key_Backspace);
        QTest::keyClicks(f, text);
    };
    d.meterBackend->clearRecords();
    type(Id::EpsH, "0,5");
    d.click(Id::HLSet);
    EXPECT_EQ(d.message(), "Eps_hi: \"0,5\" is refused; enter a number from 1 to 99.");
    EXPECT_EQ(d.w<QDoubleSpinBox>(Id::EpsH)->text(), "0,5");
    EXPECT_TRUE(d.commands().isEmpty());
    EXPECT_FALSE(shown(d.w(Id::FCA))) << "no step offered for values not given";
    closeMessageBoxes();

    type(Id::EpsL, "2,0");
    type(Id::EpsH, "4.0");
    d.click(Id::HLSet);
    EXPECT_EQ(d.message(), "");
    EXPECT_EQ(d.commands(), QList<QByteArray>{"1W50058607D0000000" "2"});
    EXPECT_EQ(d.w<QDoubleSpinBox>(Id::EpsL)->value(), 2);
    EXPECT_EQ(d.w<QDoubleSpinBox>(Id::EpsH)->value(), 4);
    closeMessageBoxes();
}

TEST(CalibrationPage, WrongMediumAndApplyFailure)
{
    CalDesk d({"H0000002"});
    d.confirmLength(1);
    d.click(Id::FCal);
    d.meter->setMedium(254, 1, sim::ProbeMedium::Water);
    d.click(Id::FCA); // the probe is in water, not in air
    EXPECT_EQ(d.message(), "Error. Probe damaged or not in air.");
    EXPECT_EQ(d.messageIcon(), QMessageBox::Warning);
    EXPECT_FALSE(shown(d.w(Id::FCalAirS)));
    EXPECT_TRUE(d.w(Id::FCW)->isEnabled());
    EXPECT_TRUE(d.w(Id::FCal)->isEnabled());
    closeMessageBoxes();

    d.click(Id::FCW);
    d.meter->setMedium(254, 1, sim::ProbeMedium::Air);
    d.click(Id::FCA);
    ASSERT_TRUE(shown(d.w(Id::FCApp))); // water, then air
    d.meter->failVerdict("CC", "E5");
    d.click(Id::FCApp);
    EXPECT_EQ(d.message(), "Calibration error.");
    EXPECT_EQ(d.messageIcon(), QMessageBox::Warning);
    EXPECT_TRUE(d.w<QCheckBox>(Id::FLengthok)->isChecked());
    EXPECT_EQ(d.w<QPushButton>(Id::FCal)->text(), "Standard cal");
    EXPECT_TRUE(d.w(Id::FCal)->isEnabled());
    EXPECT_FALSE(shown(d.w(Id::FCA)));
}

TEST(CalibrationPage, NothingStartsInsideARunningStep)
{
    CalDesk d;
    d.confirmLength(3);
    d.click(Id::FCal);
    d.meter->setMedium(d.address, 3, sim::ProbeMedium::Air);
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> waiting{false};
    d.clock->setSleepObserver([&](int64_t from, int64_t to) {
        if (to - from == 10 && !waiting.exchange(true))
            gate.wait(); // inside the step's 3000 ms pause
    });
    d.meterBackend->clearRecords();
    QTest::mouseClick(d.w<QPushButton>(Id::FCA), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return waiting.load(); }));
    QCoreApplication::processEvents();
    for (Id id : {Id::FCA, Id::FCW, Id::OrvCalL, Id::FChan, Id::FCal, Id::NCal})
        EXPECT_FALSE(d.w(id)->isEnabled()) << calibration::controlName(id, 2).toStdString();
    EXPECT_FALSE(d.p->Button10->isEnabled());
    EXPECT_FALSE(d.p->Button9->isEnabled());
    for (QWidget *w : {d.w(Id::FCA), d.w(Id::FCW), d.w(Id::OrvCalL), static_cast<QWidget *>(d.p->Button10)})
        QTest::mouseClick(w, Qt::LeftButton);
    // The window itself goes on: another page can be shown meanwhile.
    d.mainWindow->pageTabs->setCurrentWidget(d.mainWindow->infoPage);
    QCoreApplication::processEvents();
    EXPECT_EQ(d.mainWindow->panelText(1), "not used");
    release.set_value();
    d.settle();
    d.clock->setSleepObserver({});
    EXPECT_EQ(d.commands(), (QList<QByteArray>{"CA3", "VA3", "RG"}));
    EXPECT_TRUE(d.w(Id::FCA)->isEnabled());
    EXPECT_TRUE(d.w(Id::FCW)->isEnabled());
}

TEST(CalibrationPage, ChannelLinkAndResetOnTheHandheld)
{
    CalDesk d({"H0000002"});
    d.confirmLength(2);
    d.click(Id::FCal);
    ASSERT_TRUE(shown(d.w(Id::FCA)));
    d.click(Id::FCal); // abort: the channel selector is free again
    d.p->FChanB->setValue(5);
    EXPECT_EQ(d.w<QSpinBox>(Id::FChan)->value(), 5);
    EXPECT_FALSE(shown(d.w(Id::FLengthok)));
    EXPECT_FALSE(shown(d.w(Id::ProbeL)));
    EXPECT_FALSE(d.w(Id::FCal)->isEnabled());
    d.w<QSpinBox>(Id::FChan)->setValue(3);
    EXPECT_EQ(d.p->FChanB->value(), 3);

    // On the multiplexed meter the two channel selectors are independent.
    CalDesk m;
    m.p->FChanB1->setValue(6);
    EXPECT_EQ(m.w<QSpinBox>(Id::FChan)->value(), 1);
}

TEST(CalibrationPage, WaterTemperatureFromTheOneWireSensor)
{
    CalDesk d({}, [](sim::SimMeter &m) { m.setChannelConfig(0xF1, 0x02); }); // channel 2: type b
    ASSERT_EQ(d.p->MultiplexerChannelConfig, "00000010");
    d.confirmLength(2);
    d.click(Id::FCal);
    EXPECT_EQ(d.w<QPushButton>(Id::FCA)->text(), "Cal in ert");
    EXPECT_TRUE(shown(d.w(Id::TWat)));
    EXPECT_TRUE(shown(d.p->rwt1));
    EXPECT_TRUE(d.p->rwt1->isEnabled()); // the bus holds temperature sensors
    EXPECT_TRUE(shown(d.p->wt2));

    // Sensor source with "None" chosen: the step cannot go on.
    d.p->rwt1->click();
    d.p->wt2->setCurrentIndex(0);
    d.meterBackend->clearRecords();
    d.click(Id::FCW);
    EXPECT_EQ(d.message(), "Unable to obtain water temperature. Calibration error.");
    EXPECT_TRUE(d.commands().isEmpty());
    EXPECT_TRUE(d.w(Id::FCW)->isEnabled());
    closeMessageBoxes();

    d.p->wt2->setCurrentIndex(1);
    const QByteArray id = d.p->mt->toPlainText().split('\n').value(0).toLatin1();
    d.meter->setMedium(0xF1, 2, sim::ProbeMedium::Water);
    d.click(Id::FCW);
    const QList<QByteArray> sent = d.commands();
    ASSERT_GE(sent.size(), 3);
    EXPECT_EQ(sent[0], "1W" + id);
    EXPECT_EQ(sent[1], "1R");
    EXPECT_EQ(sent[2], "CW2");
    EXPECT_NE(d.p->Labelwt2->text(), "...");
    EXPECT_TRUE(shown(d.w(Id::FCalWatS)));

    // The typed temperature instead: a water-temperature block, no channel digits after it.
    d.p->rwt2->click();
    d.w<QDoubleSpinBox>(Id::TWat)->setValue(25.5);
    d.meterBackend->clearRecords();
    d.click(Id::FCW);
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
    auto click = [&](Id id) {
        ASSERT_TRUE(w(id)->isEnabled()) << calibration::controlName(id, kind).toStdString();
        QTest::mouseClick(qobject_cast<QPushButton *>(w(id)), Qt::LeftButton);
        d.settle();
    };
    auto success = [&] {
        const auto boxes = openMessageBoxes();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0]->text(), "Calibration performed successfully.");
        EXPECT_EQ(boxes[0]->icon(), QMessageBox::Information);
        closeMessageBoxes();
    };

    qobject_cast<QSpinBox *>(w(Id::FChan))->setValue(3);
    click(Id::OrvCalL);
    EXPECT_TRUE(qobject_cast<QLabel *>(w(Id::ProbeL))->text().startsWith("Probe found at "));
    qobject_cast<QCheckBox *>(w(Id::FLengthok))->click();
    d.settle();

    click(Id::FCal);
    click(Id::FCA);
    EXPECT_TRUE(openMessageBoxes().isEmpty()) << openMessageBoxes().value(0)->text().toStdString();
    EXPECT_TRUE(shown(w(Id::FCalAirS)));
    click(Id::FCW);
    EXPECT_TRUE(openMessageBoxes().isEmpty()) << openMessageBoxes().value(0)->text().toStdString();
    EXPECT_TRUE(shown(w(Id::FCalWatS)));
    click(Id::FCApp);
    success();

    click(Id::NCal);
    qobject_cast<QDoubleSpinBox *>(w(Id::EpsL))->setValue(2);
    qobject_cast<QDoubleSpinBox *>(w(Id::EpsH))->setValue(40);
    click(Id::HLSet);
    click(Id::FCA);
    EXPECT_TRUE(shown(w(Id::FCalAirS)));
    click(Id::FCW);
    EXPECT_TRUE(shown(w(Id::FCApp)));
    click(Id::FCApp);
    success();

    auto *backend = dynamic_cast<sim::SimBackend *>(&d.ctx->meterBackend());
    ASSERT_TRUE(backend);
    auto meter = std::dynamic_pointer_cast<sim::SimMeter>(backend->device(sim::SimMeter::defaultDescription()));
    ASSERT_TRUE(meter);
    EXPECT_EQ(meter->calibration(uint8_t(d.ctx->session.DeviceAddress), 3)->applied, 2);
}

TEST(CalibrationPage, LengthCalibrationKeepsALoadedWaveform)
{
    for (const QList<QByteArray> &modules : {QList<QByteArray>{}, QList<QByteArray>{"H0000002"}}) {
        CalDesk d(modules);
        const bool hh = d.kind == 1;
        SCOPED_TRACE(hh ? "handheld" : "multiplexed");
        ReflectChart *chart = hh ? d.p->Reflect : d.p->Reflect1;
        QPushButton *measure = hh ? d.p->Button9 : d.p->Button10;
        QPushButton *load = hh ? d.p->OrvGLoad : d.p->OrvGLoad1;
        QTemporaryDir dir;
        const QString grf = dir.filePath("comparison.grf");
        d.p->chooseFile = [&](const ui::FileChoice &) { return grf; };

        // A waveform saved from a measurement, loaded back for comparison.
        QTest::mouseClick(measure, Qt::LeftButton);
        d.settle();
        ASSERT_EQ(chart->points(ReflectChart::Line).size(), 1024);
        (hh ? d.p->OrvExG : d.p->OrvExG1)->click();
        load->click();
        ASSERT_EQ(load->text(), "Clear waveform");
        const auto loaded = chart->points(ReflectChart::MemLine);
        ASSERT_EQ(loaded.size(), 1024);

        // Finding and confirming the length clears the live trace only.
        d.click(Id::OrvCalL);
        EXPECT_TRUE(chart->points(ReflectChart::Line).isEmpty());
        EXPECT_EQ(chart->points(ReflectChart::MemLine).size(), 1024);
        d.w<QCheckBox>(Id::FLengthok)->click();
        d.settle();
        EXPECT_EQ(chart->points(ReflectChart::MemLine).size(), 1024);
        EXPECT_EQ(chart->points(ReflectChart::MemLine).value(500).y, loaded.value(500).y);
        EXPECT_EQ(chart->points(ReflectChart::MemMark1).size(), 1);
        EXPECT_EQ(chart->points(ReflectChart::MemMark2).size(), 1);
        EXPECT_EQ(load->text(), "Clear waveform");
        EXPECT_TRUE(d.p->waveformStore().isEmpty());

        // A calibration step draws its live trace beside it.
        d.click(Id::FCal);
        d.meter->setMedium(d.address, 1, sim::ProbeMedium::Air);
        d.click(Id::FCA);
        EXPECT_EQ(chart->points(ReflectChart::Line).size(), 1024);
        EXPECT_EQ(chart->points(ReflectChart::MemLine).size(), 1024);

        // "Clear all" still clears both.
        (hh ? d.p->OrvClear : d.p->OrvClear1)->click();
        EXPECT_TRUE(chart->points(ReflectChart::MemLine).isEmpty());
        EXPECT_EQ(load->text(), "Load waveform");
        EXPECT_TRUE(openMessageBoxes().isEmpty());
    }
}
