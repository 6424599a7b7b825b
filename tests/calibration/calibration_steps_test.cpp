// The meter side of a calibration: the commands of the length calibration, of each step and
// of the apply, with their waits, run against the simulated meter in virtual time. The wire
// log gives every command with the time until the next one (or until the job ended).
#include "calibration/calibration_steps.h"
#include "channels/channel_config.h"
#include "link/device_discovery.h"
#include "sim/sim_meter.h"
#include "test_printers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pliv;
using namespace pliv::calibration;
using namespace pliv::sim;

namespace {

constexpr uint8_t HandheldAddress = 0xFE;
constexpr uint8_t MultiplexedAddress = 0xF1;

struct Sent {
    QByteArray command;
    int64_t ms; // until the next command, or until the job ended
    bool operator==(const Sent &) const = default;
};

void PrintTo(const Sent &s, std::ostream *os) { *os << s.command.toStdString() << " " << s.ms << " ms"; }

struct Results : CalibrationSink {
    QList<QByteArray> verdicts, readings;
    QList<std::optional<measurement::Reflectogram>> graphs;
    void queueBytes(uint32_t) override {}
    void verdict(const QByteArray &text) override { verdicts << text; }
    void waterReading(const QByteArray &text) override { readings << text; }
    void graph(const std::optional<measurement::Reflectogram> &r) override { graphs << r; }
};

struct Rig {
    VirtualClock clock;
    SimBackend backend{clock};
    LineSettings line;
    UsbLink link{backend, line};
    CommandExchange exchange{link, clock};
    std::shared_ptr<SimMeter> meter = std::make_shared<SimMeter>(clock);
    Results results;
    int64_t startMs = 0;

    Rig()
    {
        backend.setRecording(true);
        backend.addDevice(meter);
        link.setReporter([](const QString &t) { ADD_FAILURE() << t.toStdString(); });
        EXPECT_EQ(link.Open_USB_Device_By_Device_Description(SimMeter::defaultDescription()), ft::Ok);
        configureLine(link, line);
    }
    // The meter kind's module is addressed from now on; the wire log starts empty.
    void use(int kind)
    {
        exchange.DeviceAddress = kind == 1 ? HandheldAddress : MultiplexedAddress;
        backend.clearRecords();
        startMs = clock.nowMs();
    }
    uint8_t address() const { return exchange.DeviceAddress; }

    // Every frame since use(): 23 bytes 0xFF, the module's address, the command.
    std::vector<Sent> sent() const
    {
        const QByteArray head = QByteArray(CommandExchange::PreambleLength, char(0xFF)) + char(address());
        const std::vector<WireRecord> wire = backend.wire();
        std::vector<Sent> out;
        for (size_t i = 0; i < wire.size(); ++i) {
            EXPECT_TRUE(wire[i].bytes.startsWith(head)) << "frame " << i << " is not addressed to the module";
            const int64_t next = i + 1 < wire.size() ? wire[i + 1].atMs : clock.nowMs();
            out.push_back({wire[i].bytes.mid(head.size()), next - wire[i].atMs});
        }
        return out;
    }
};

// Waits up to 400 ms are plain sleeps; longer waits and the pauses run whole 10 ms passes,
// one more than the wait has tens (3000 ms: 301 passes).
constexpr int64_t passes(int ms) { return (ms / 10 + 1) * 10; }

// ------------------------------------------------------------------ steps

struct StepCase {
    const char *name;
    StepRequest request;
    ProbeMedium medium;
    std::vector<Sent> expected;
};

TEST(RunStep, CommandsAndWaitsOfEachStepOnEachMeter)
{
    const QByteArray sensor = SimMeter::makeRomId(0x28, 0x12AB34000000);
    const StepCase cases[] = {
        {"handheld first", {1, true, 1, {}, {}}, ProbeMedium::Air,
         {{"CA1", passes(3000)}, {"VA1", 200}, {"RG1", passes(1400)}}},
        {"multiplexed first: RG names no channel", {2, true, 2, {}, {}}, ProbeMedium::Air,
         {{"CA2", passes(3000)}, {"VA2", 100}, {"RG", passes(1200)}}},
        {"handheld second, type a", {1, false, 1, {}, {}}, ProbeMedium::Water,
         {{"CW1", passes(6000)}, {"VW1", 200}, {"RG1", passes(1300)}}},
        {"handheld second, typed water temperature", {1, false, 3, "50000000000B7400", {}}, ProbeMedium::Water,
         {{"1W50000000000B7400", 100}, {"CW3", passes(6000)}, {"VW3", 200}, {"RG3", passes(1300)}}},
        {"multiplexed second, typed water temperature", {2, false, 8, "50000000000BAB00", {}}, ProbeMedium::Water,
         {{"1W50000000000BAB00", 100}, {"CW8", passes(6000)}, {"VW8", 100}, {"RG8", passes(1200)}}},
        {"multiplexed second, water-temperature sensor", {2, false, 2, {}, sensor}, ProbeMedium::Water,
         {{"1W" + sensor, passes(1000)}, {"1R", passes(1000)}, {"CW2", passes(6000)}, {"VW2", 100},
          {"RG2", passes(1200)}}},
    };
    for (const StepCase &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.use(c.request.kind);
        rig.meter->setMedium(rig.address(), c.request.channel, c.medium);
        runStep(rig.exchange, c.request, rig.results);
        EXPECT_EQ(rig.sent(), c.expected);
        EXPECT_EQ(rig.results.verdicts, QList<QByteArray>{"OK"});
        ASSERT_EQ(rig.results.graphs.size(), 1);
        EXPECT_TRUE(rig.results.graphs[0].has_value());
    }
}

TEST(RunStep, SensorReadingGoesToTheSink)
{
    Rig rig;
    const QByteArray id = SimMeter::makeRomId(0x28, 0xA1B2C3D4E5F6);
    rig.meter->setSensors(MultiplexedAddress, {OneWireSensor{id, 0, 18.5}});
    rig.use(2);
    rig.meter->setMedium(MultiplexedAddress, 2, ProbeMedium::Water);
    runStep(rig.exchange, {2, false, 2, {}, id}, rig.results);
    ASSERT_EQ(rig.results.readings.size(), 1);
    EXPECT_NEAR(rig.results.readings[0].toDouble(), 18.5, 0.1) << rig.results.readings[0].constData();
}

// A verdict beginning with "E", or (our choice) an empty one, ends the step before "RG".
TEST(RunStep, FailingVerdictStopsBeforeTheReflectogram)
{
    struct Case {
        int kind;
        bool first;
        QByteArray verdict;
    };
    const Case cases[] = {{1, true, "E9"}, {2, true, ""}, {1, false, ""}, {2, false, "E2"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << (c.first ? " first" : " second") << " \""
                                        << c.verdict.constData() << '"');
        Rig rig;
        rig.use(c.kind);
        rig.meter->failVerdict(c.first ? "VA" : "VW", c.verdict);
        runStep(rig.exchange, {c.kind, c.first, 4, {}, {}}, rig.results);
        const std::vector<Sent> sent = rig.sent();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent.back().command, (c.first ? "VA4" : "VW4"));
        EXPECT_EQ(rig.results.verdicts, QList<QByteArray>{c.verdict});
        EXPECT_TRUE(rig.results.graphs.isEmpty());
    }
}

// A reflectogram of the wrong length, or one that is not hexadecimal on the multiplexed
// meter, reaches the page as no reflectogram.
TEST(RunStep, UnusableReflectogramGivesNoGraph)
{
    struct Case {
        const char *name;
        int kind;
        std::function<void(SimMeter &)> fault;
    };
    const Case cases[] = {
        {"handheld, 2051 bytes", 1, [](SimMeter &m) { m.failReflectogramLength(2051); }},
        {"handheld, 2053 bytes", 1, [](SimMeter &m) { m.failReflectogramLength(2053); }},
        {"multiplexed, 4103 characters", 2, [](SimMeter &m) { m.failReflectogramLength(4103); }},
        {"multiplexed, a non-hex digit", 2, [](SimMeter &m) { m.failReflectogramHex(100); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.use(c.kind);
        rig.meter->setMedium(rig.address(), 1, ProbeMedium::Air);
        c.fault(*rig.meter);
        runStep(rig.exchange, {c.kind, true, 1, {}, {}}, rig.results);
        EXPECT_EQ(rig.results.verdicts, QList<QByteArray>{"OK"});
        ASSERT_EQ(rig.results.graphs.size(), 1);
        EXPECT_FALSE(rig.results.graphs[0].has_value());
    }
}

// A reflectogram still coming in after its wait is read on to its length, and no further: a
// reply that goes on past it is too long and refused as one too short is, never cut to fit.
TEST(RunStep, LateReflectogramIsTakenOnlyAtItsLength)
{
    struct Case {
        const char *name;
        int kind;
        int replyLength; // < 0: the meter's own
        bool graph;
    };
    const Case cases[] = {
        {"handheld, 2052 bytes", 1, -1, true},
        {"handheld, 2053 bytes", 1, 2053, false},
        {"handheld, 2100 bytes", 1, 2100, false},
        {"handheld, 2051 bytes", 1, 2051, false},
        {"multiplexed, 4104 characters", 2, -1, true},
        {"multiplexed, 4105 characters", 2, 4105, false},
        {"multiplexed, 4106 characters", 2, 4106, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.use(c.kind);
        rig.meter->setMedium(rig.address(), 1, ProbeMedium::Air);
        if (c.replyLength >= 0)
            rig.meter->failReflectogramLength(c.replyLength);
        // The reply takes 3 s to come in, well past the step's wait.
        rig.backend.setReplyFault(SimMeter::defaultDescription(), ReplyFault::Trickle, 1, 3000, "RG");
        runStep(rig.exchange, {c.kind, true, 1, {}, {}}, rig.results);
        EXPECT_EQ(rig.results.verdicts, QList<QByteArray>{"OK"});
        ASSERT_EQ(rig.results.graphs.size(), 1);
        EXPECT_EQ(rig.results.graphs[0].has_value(), c.graph);
    }
}

// ------------------------------------------------------------------ length and apply

TEST(RunLengthCalibration, ClearPauseAndLengthReply)
{
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        Rig rig;
        rig.use(kind);
        rig.meter->failVerdict("VL", "0.52"); // a fixed length instead of the meter's noisy one
        EXPECT_EQ(runLengthCalibration(rig.exchange, kind, 5, rig.results), "0.52");
        EXPECT_EQ(rig.sent(), (std::vector<Sent>{{"CL5", passes(2500)}, {"VL5", kind == 1 ? 200 : 100}}));
    }
}

TEST(RunApply, CompleteCommandAndItsVerdict)
{
    for (int kind : {1, 2}) {
        SCOPED_TRACE(kind);
        Rig rig;
        rig.use(kind);
        EXPECT_TRUE(runApply(rig.exchange, 6, rig.results).startsWith('E')); // no steps done
        EXPECT_EQ(rig.sent(), (std::vector<Sent>{{"CC6", 100}}));
    }
}

// ------------------------------------------------------------------ page and meter together

// Feeds a step's results to the page, as the window does with what the link thread reports.
struct PageSink : CalibrationSink {
    CalibrationPage &page;
    Step step = Step::First;
    explicit PageSink(CalibrationPage &p) : page(p) {}
    void queueBytes(uint32_t) override {}
    void verdict(const QByteArray &text) override { page.stepVerdict(step, text); }
    void waterReading(const QByteArray &text) override { page.stepWaterReading(text); }
    void graph(const std::optional<measurement::Reflectogram> &r) override { page.stepGraph(step, r); }
};

// A whole standard calibration of a type b probe on the multiplexed meter, its water
// temperature from a 1-Wire sensor: the meter completes the calibration and the page is
// ready for the next one.
TEST(Calibration, MultiplexedTypeBWithAWaterSensorIsAppliedByTheMeter)
{
    Rig rig;
    const QByteArray id = SimMeter::makeRomId(0x28, 0x12AB34000000);
    rig.meter->setSensors(MultiplexedAddress, {OneWireSensor{id, 0, 20.0}});
    rig.meter->setChannelConfig(MultiplexedAddress, 0x04); // channel 3: type b
    rig.use(2);

    CalibrationPage page(2);
    QStringList messages;
    page.message = [&](const QString &m) { messages << m; };
    PageSink sink(page);
    page.onChannelChanged(3);

    rig.exchange.SendCommand(true, "RH", {}, {}, 100);
    const auto config = channels::parseChannelConfigReply(rig.exchange.readWaitingText());
    ASSERT_TRUE(config);
    const bool typeB = channels::channelIsTypeB(*config, 3);
    EXPECT_TRUE(typeB);

    rig.meter->failVerdict("VL", "1.50");
    page.lengthReply(runLengthCalibration(rig.exchange, 2, page.startLength(), sink));
    EXPECT_EQ(page[Id::CableLengthResult].caption, "Probe found at 1.50 m.");
    page.setLengthOk(true);

    page.toggleStandardCalibration(typeB, true);
    EXPECT_EQ(page[Id::FirstStep].caption, "Cal in ert");
    page.onSensorTemperatureToggled(true);

    rig.meter->setMedium(MultiplexedAddress, 3, ProbeMedium::Air);
    sink.step = Step::First;
    runStep(rig.exchange, *page.startFirstStep(), sink);

    rig.meter->setMedium(MultiplexedAddress, 3, ProbeMedium::Water);
    sink.step = Step::Second;
    rig.backend.clearRecords();
    const auto request = page.startSecondStep(typeB, {"None", "t12AB34"}, 1, {QString::fromLatin1(id)});
    ASSERT_TRUE(request);
    runStep(rig.exchange, *request, sink);
    EXPECT_EQ(rig.sent()[0].command, "1W" + id);
    EXPECT_NEAR(page[Id::WaterSensorReading].caption.toDouble(), 20.0, 0.1);
    EXPECT_TRUE(messages.isEmpty()) << messages.join(" | ").toStdString();
    ASSERT_TRUE(page[Id::Apply].visible);

    page.applyVerdict(runApply(rig.exchange, page.applyCalibration(), sink));
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("Calibration performed successfully.\nChannel 3; the meter answered \""))
        << messages[0].toStdString();
    EXPECT_EQ(rig.meter->calibration(MultiplexedAddress, 3)->applied, 1);
    EXPECT_TRUE(page[Id::StandardCalibration].enabled);
    EXPECT_TRUE(page[Id::LengthConfirmed].checked);
}

} // namespace
