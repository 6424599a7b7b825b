// The calibration page as a state machine: cable length, standard and non-standard
// calibration, applying it. The steps are fed the results a meter would give; what goes
// over the wire is the business of calibration_steps_test.cpp.
#include "calibration/calibration_page.h"
#include "test_printers.h"

#include <gtest/gtest.h>

using namespace pliv::calibration;
using pliv::measurement::Reflectogram;

namespace {

// The page kinds as the plain integers that the constructor takes, kind() returns and a step
// request carries; the second step tests compare request->kind with the same number. The suite
// below turns them into readable test names.
constexpr int Handheld = 1;
constexpr int Multiplexed = 2;

// A page with every hook recorded.
struct Page : CalibrationPage {
    // Kept in order and compared as a whole list, so a surplus message fails a test just as a
    // missing one does.
    QStringList messages;
    int measurementClears = 0;
    int reflectogramClears = 0;
    int storeEmptied = 0;
    int graphsShown = 0;
    // Empty until the page first uses the hook, which lets a test tell "not touched" from
    // "switched off". EXPECT_NE(saveWaveform, true) accepts both of these, while
    // EXPECT_EQ(saveWaveform, false) demands an actual call.
    std::optional<bool> saveWaveform;
    QList<int> channelsFollowed;

    explicit Page(int kind) : CalibrationPage(kind)
    {
        // The hooks are set after the base constructor has run, so the counters hold what the page
        // does from here on. Each hook captures this: a Page has to stay the object it was built
        // as, because a copied hook would go on recording into the first one.
        message = [this](const QString &m) { messages << m; };
        clearMeasurementPage = [this] { ++measurementClears; };
        clearReflectogram = [this] { ++reflectogramClears; };
        emptyWaveformStore = [this] { ++storeEmptied; };
        // Only the number of graphs counts; finish() feeds default-constructed reflectograms, so
        // there is no content to compare.
        showReflectogram = [this](const Reflectogram &) { ++graphsShown; };
        setSaveWaveformEnabled = [this](bool on) { saveWaveform = on; };
        channelChanged = [this](int ch) { channelsFollowed << ch; };
    }

    // "Cable length calibration" answered with `reply`, and the length confirmed.
    void confirmLength(const QByteArray &reply = "0.52")
    {
        // The order matters: the reply belongs to a started length calibration, and the reply
        // alone leaves both procedures locked. The confirmation at the end is what makes them
        // available.
        startLength();
        lengthReply(reply);
        setLengthOk(true);
    }
    // A step as the link thread reports it: the verdict, then (when it was good) the graph.
    void runFirst(const QByteArray &verdict = "OK", bool graph = true)
    {
        // ASSERT_TRUE inside a helper returns from the helper, not from the test that called it. A
        // step refused here is reported, no verdict is fed, and the test runs on into its own
        // expectations.
        ASSERT_TRUE(startFirstStep());
        finish(Step::First, verdict, graph);
    }
    void runSecond(const QByteArray &verdict = "OK", bool graph = true)
    {
        // The argument is the type b flag of the step, separate from the flag given to
        // toggleStandardCalibration. With false the step asks for no water temperature, so a test
        // that wants to look at the temperature must call startSecondStep(true, ...) itself.
        ASSERT_TRUE(startSecondStep(false));
        finish(Step::Second, verdict, graph);
    }
    // Plays the link thread's part for either step. "OK" with graph true gives a verdict and a
    // reflectogram; "OK" with graph false gives a verdict and nullopt, which the page reports as
    // "Error while retrieving graph."; "E2" gives the verdict alone.
    void finish(Step step, const QByteArray &verdict, bool graph)
    {
        // The verdict has to come before the graph: the multiplexed page shows "Done!" on the
        // verdict, the handheld one waits for the reflectogram.
        stepVerdict(step, verdict);
        if (!failed(verdict))
            stepGraph(step, graph ? std::optional<Reflectogram>(Reflectogram{}) : std::nullopt);
    }
    // A standard calibration of a confirmed length with both steps done.
    void bothStepsDone(bool typeB = false)
    {
        // Leaves the page with "Apply calibration" shown, the starting point of the failure and
        // apply tests. typeB affects just the start of the procedure, that is the first caption
        // and the water controls; runSecond still passes false.
        confirmLength();
        toggleStandardCalibration(typeB, false);
        runFirst();
        runSecond();
    }
};

// Checks one flag on a list of controls. EXPECT rather than ASSERT lets the loop report every
// wrong control in one run, and the control name is printed because all failures point at the same
// line here.
void expectVisible(const CalibrationPage &p, std::initializer_list<Id> ids, bool visible)
{
    for (Id id : ids)
        EXPECT_EQ(p[id].visible, visible)
            << controlName(id, p.kind()).toStdString() << (visible ? " should be shown" : " should be hidden");
}

// The counterpart for the enabled flag, which is independent of visibility: several tests expect a
// hidden control to be locked, or a hidden one to be enabled.
void expectEnabled(const CalibrationPage &p, std::initializer_list<Id> ids, bool enabled)
{
    for (Id id : ids)
        EXPECT_EQ(p[id].enabled, enabled)
            << controlName(id, p.kind()).toStdString() << (enabled ? " should be enabled" : " should be disabled");
}

QString caption(const CalibrationPage &p, Id id) { return p[id].caption; }

// Behaviour the two pages share.
class BothPages : public ::testing::TestWithParam<int> {};
// The empty prefix and the name generator give test names ending in /Handheld or /Multiplexed
// instead of an index, so one page can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(, BothPages, ::testing::Values(Handheld, Multiplexed),
                         [](const auto &info) { return info.param == Handheld ? "Handheld" : "Multiplexed"; });

// ------------------------------------------------------------------ cable length

TEST_P(BothPages, FoundLengthIsShownAsReceivedAndUnlocksBothProceduresOnceConfirmed)
{
    Page p(GetParam());
    // A channel other than the 1 that an untouched page reports (see the apply tests), so
    // startLength has to read the control to return 4.
    p[Id::Channel].value = 4;
    EXPECT_EQ(p.startLength(), 4);
    p.lengthReply("0.52");
    // The reply goes into the sentence as text, without being parsed and formatted again: "0.52"
    // becomes "Probe found at 0.52 m."
    EXPECT_EQ(caption(p, Id::CableLengthResult), "Probe found at 0.52 m.");
    expectVisible(p, {Id::CableLengthResult, Id::LengthConfirmed}, true);
    EXPECT_FALSE(p[Id::LengthConfirmed].checked);
    EXPECT_EQ(caption(p, Id::LengthConfirmed), "Length ok?");
    // A found length is not enough. Until the box is checked, neither procedure can be started.
    expectEnabled(p, {Id::StandardCalibration, Id::NonStandardCalibration}, false);

    p.setLengthOk(true);
    expectEnabled(p, {Id::StandardCalibration, Id::NonStandardCalibration}, true);
    EXPECT_EQ(caption(p, Id::LengthConfirmed), "Length ok!");
}

// A reply beginning with "E", and (our choice) no reply at all, is a failed length
// calibration, even after a length had been confirmed.
TEST_P(BothPages, LengthErrorLocksBothProceduresEvenAfterAnEarlierConfirmation)
{
    // One reply is the bare letter, one has a code after it and one is empty. Each gets a fresh
    // page, so a lock left by an earlier reply cannot make the next one pass.
    for (const QByteArray &reply : {QByteArray("E"), QByteArray("E1"), QByteArray()}) {
        Page p(GetParam());
        // Both procedures are unlocked first; otherwise they would be disabled from the start and
        // the final check would prove nothing.
        p.confirmLength();
        p.startLength();
        p.lengthReply(reply);
        EXPECT_EQ(caption(p, Id::CableLengthResult), "Length calibration error.") << reply.constData();
        EXPECT_TRUE(p[Id::CableLengthResult].visible);
        EXPECT_FALSE(p[Id::LengthConfirmed].visible);
        // The box must lose its check as well as disappear, or the old confirmation would outlive
        // the length it was given for.
        EXPECT_FALSE(p[Id::LengthConfirmed].checked);
        expectEnabled(p, {Id::StandardCalibration, Id::NonStandardCalibration}, false);
    }
}

TEST_P(BothPages, UncheckingTheLengthLocksBothProceduresAndClearsTheMeasurementPage)
{
    Page p(GetParam());
    p.confirmLength();
    // Taken after the confirmation, so that the test measures only what unchecking adds.
    const int clears = p.measurementClears;
    p.setLengthOk(false);
    expectEnabled(p, {Id::StandardCalibration, Id::NonStandardCalibration}, false);
    EXPECT_EQ(caption(p, Id::LengthConfirmed), "Length ok?");
    EXPECT_EQ(p.measurementClears, clears + 1);
}

TEST_P(BothPages, ChannelChangeReturnsThePageToItsFirstState)
{
    Page p(GetParam());
    p.confirmLength();
    // The non-standard procedure is carried through to "Apply calibration", so that the reset has
    // changed step captions, "Done!" labels and the apply button to take back.
    p.toggleNonStandardCalibration();
    ASSERT_TRUE(p.setEpsValues());
    p.epsValuesEnded(true);
    p.runFirst();
    p.runSecond();
    ASSERT_TRUE(p[Id::Apply].visible);

    p.onChannelChanged(3);
    EXPECT_EQ(p.channel(), 3);
    EXPECT_FALSE(p[Id::LengthConfirmed].checked);
    EXPECT_EQ(caption(p, Id::LengthConfirmed), "Length ok?");
    EXPECT_EQ(caption(p, Id::CableLengthResult), "...");
    expectVisible(p,
                  {Id::LengthConfirmed, Id::CableLengthResult, Id::FirstStep, Id::SecondStep, Id::Apply,
                   Id::FirstStepDone, Id::SecondStepDone, Id::FirstStepStatus, Id::SecondStepStatus},
                  false);
    // The procedure button stays on the page but is locked, since the new channel has no confirmed
    // length yet.
    EXPECT_TRUE(p[Id::StandardCalibration].visible);
    expectEnabled(p, {Id::StandardCalibration, Id::NonStandardCalibration}, false);
    // The step captions do return to their defaults. Before the change they were "Cal eps_low" and
    // "Cal eps_hi".
    EXPECT_EQ(caption(p, Id::FirstStep), "Cal in air");
    EXPECT_EQ(caption(p, Id::SecondStep), "Cal in water");
    // The procedure captions and the permittivity fields are not the reset's business.
    EXPECT_EQ(caption(p, Id::NonStandardCalibration), "Abort cal");
    expectVisible(p, {Id::EpsLow, Id::EpsHigh}, true);
    // Only the handheld meter's measurement page follows the calibration channel.
    EXPECT_EQ(p.channelsFollowed, GetParam() == Handheld ? QList<int>{3} : QList<int>{});

    // A new confirmed length unlocks "Abort cal", whose click then ends the procedure.
    p.confirmLength();
    EXPECT_TRUE(p[Id::NonStandardCalibration].enabled);
    // The page still counts the non-standard procedure as running after the channel change, so
    // this toggle ends it rather than starting another. With the length confirmed again, the end
    // also gives "Standard cal" back.
    p.toggleNonStandardCalibration();
    EXPECT_EQ(caption(p, Id::NonStandardCalibration), "Non-standard cal");
    EXPECT_TRUE(p[Id::StandardCalibration].enabled);
}

// ------------------------------------------------------------------ standard calibration

struct StartCase {
    // kind, typeB and sensors are the input of a row; the remaining fields are what the page must
    // show for it.
    int kind;
    bool typeB;
    bool sensors;
    // Follows the probe type alone: "Cal in ert" for type b, "Cal in air" otherwise. The second
    // step reads "Cal in water" in every row.
    const char *firstStep;
    bool typedTemperature; // WaterTemperatureLabel / WaterTemperature
    bool source;           // WaterSourceLabel, SensorSourceLabel, SensorTemperatureChoice, TypedTemperatureChoice
    bool sensorChoice;     // SensorTemperatureChoice enabled, WaterSensorList and WaterSensorReading shown
};

TEST(StandardCalibration, StartShowsTheStepsAndTheWaterTemperatureOfATypeBProbe)
{
    // The multiplexed rows show how the flags combine. Sensors without a type b probe show no
    // water control at all; a type b probe without sensors shows the choice of source with the
    // sensor option locked; both together also unlock that option and show the sensor list and its
    // reading.
    const StartCase cases[] = {
        {Handheld, false, false, "Cal in air", false, false, false},
        {Handheld, true, false, "Cal in ert", true, false, false},
        {Multiplexed, false, true, "Cal in air", false, false, false},
        {Multiplexed, true, false, "Cal in ert", true, true, false},
        {Multiplexed, true, true, "Cal in ert", true, true, true},
    };
    for (const StartCase &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << " typeB " << c.typeB << " sensors " << c.sensors);
        Page p(c.kind);
        p.confirmLength();
        p.toggleStandardCalibration(c.typeB, c.sensors);
        EXPECT_EQ(caption(p, Id::StandardCalibration), "Abort cal");
        // A standard calibration takes the channel and length controls with it and holds them
        // until it is aborted or applied. A non-standard one leaves them free, which the tests
        // further down rely on.
        expectEnabled(p, {Id::Channel, Id::NonStandardCalibration, Id::CableLength, Id::LengthConfirmed}, false);
        expectVisible(p, {Id::FirstStep, Id::SecondStep}, true);
        expectEnabled(p, {Id::FirstStep, Id::SecondStep}, true);
        EXPECT_EQ(caption(p, Id::FirstStep), c.firstStep);
        EXPECT_EQ(caption(p, Id::SecondStep), "Cal in water");
        expectVisible(p, {Id::WaterTemperatureLabel, Id::WaterTemperature}, c.typedTemperature);
        expectVisible(p, {Id::FirstStepDone, Id::SecondStepDone, Id::Apply}, false);
        // The controls for choosing a source are checked on the multiplexed page only, so false in
        // the last two fields of the handheld rows is not tested.
        if (c.kind == Multiplexed) {
            expectVisible(
                p,
                {Id::WaterSourceLabel, Id::SensorSourceLabel, Id::SensorTemperatureChoice, Id::TypedTemperatureChoice},
                c.source);
            EXPECT_EQ(p[Id::SensorTemperatureChoice].enabled, c.sensorChoice);
            expectVisible(p, {Id::WaterSensorList, Id::WaterSensorReading}, c.sensorChoice);
        }
    }
}

// During a step the procedure button and the other step button are locked; the multiplexed
// page locks the step's own button as well. The end of the step releases them.
TEST_P(BothPages, AStepLocksTheProcedureAndTheOtherStep)
{
    for (Step step : {Step::First, Step::Second}) {
        Page p(GetParam());
        p.confirmLength();
        p.toggleStandardCalibration(false, false);
        // The step under test and its opposite are named by role, so the same expectations serve
        // both directions.
        const Id own = step == Step::First ? Id::FirstStep : Id::SecondStep;
        const Id other = step == Step::First ? Id::SecondStep : Id::FirstStep;
        ASSERT_TRUE(step == Step::First ? p.startFirstStep() : p.startSecondStep(false));
        // "Set eps values" is locked too, although it has no part in a standard calibration, and
        // so is "Apply calibration" before it has been shown.
        expectEnabled(p, {Id::StandardCalibration, other, Id::SetEpsValues, Id::Apply}, false);
        EXPECT_EQ(p[own].enabled, GetParam() == Handheld) << controlName(own, p.kind()).toStdString();
        // An exact count on a fresh page: confirming the length and starting the procedure clear
        // nothing, and the start of the step clears the graph and empties the store once each.
        EXPECT_EQ(p.reflectogramClears, 1);
        EXPECT_EQ(p.storeEmptied, 1);
        p.finish(step, "OK", true);
        expectEnabled(p, {Id::StandardCalibration, own, other}, true);
    }
}

TEST_P(BothPages, ApplyAppearsAtTheEndOfTheSecondGoodStepInEitherOrder)
{
    Page p(GetParam());
    p.confirmLength();
    p.toggleStandardCalibration(false, false);
    p.runSecond(); // water first
    EXPECT_TRUE(p[Id::SecondStepDone].visible);
    EXPECT_FALSE(p[Id::FirstStepDone].visible);
    // One good step is not enough, even when it is the second; the apply button waits until both
    // are done.
    EXPECT_FALSE(p[Id::Apply].visible);
    p.runFirst();
    expectVisible(p, {Id::FirstStepDone, Id::SecondStepDone, Id::Apply}, true);
    expectEnabled(p, {Id::Apply, Id::FirstStep, Id::SecondStep, Id::StandardCalibration}, true);
    EXPECT_EQ(caption(p, Id::FirstStepDone), "Done!");
    EXPECT_EQ(p.graphsShown, 2);
}

// A failing verdict ("E..." or, our choice, nothing at all) hides "Apply calibration" and
// releases the buttons; the "Done!" labels of earlier steps stay.
TEST_P(BothPages, FailingVerdictHidesApplyAndKeepsEarlierDoneLabels)
{
    struct Case {
        Step step;
        QByteArray verdict;
        const char *message;
    };
    // Each step has its own text, so a mix-up of the two shows. "E2" stands for a failure with a
    // code after the letter, the empty verdict for a step that got no answer.
    const Case cases[] = {
        {Step::First, "E", "Error. Probe damaged or not in air."},
        {Step::First, "", "Error. Probe damaged or not in air."},
        {Step::Second, "E2", "Error. Probe damaged or not in water."},
        {Step::Second, "", "Error. Probe damaged or not in water."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.step == Step::First ? "first" : "second") << " step, verdict \""
                                        << c.verdict.constData() << '"');
        Page p(GetParam());
        p.bothStepsDone();
        ASSERT_TRUE(p[Id::Apply].visible);
        // Two graphs have been shown by now. After a failing verdict no reflectogram is fed, and
        // the count must stay where it is.
        const int graphs = p.graphsShown;
        if (c.step == Step::First)
            p.runFirst(c.verdict);
        else
            p.runSecond(c.verdict);
        // The whole list holds one entry, which also proves that the two good steps before said
        // nothing.
        EXPECT_EQ(p.messages, QStringList{c.message});
        EXPECT_FALSE(p[Id::Apply].visible);
        EXPECT_FALSE(p[Id::Apply].enabled);
        // This includes the label of the step that has just failed: it still stands for the
        // earlier good run, while hiding the apply button keeps the result from being used.
        expectVisible(p, {Id::FirstStepDone, Id::SecondStepDone}, true);
        expectEnabled(p, {Id::StandardCalibration, Id::FirstStep, Id::SecondStep}, true);
        EXPECT_EQ(p.graphsShown, graphs);
    }
}

// Handheld: a reflectogram of the wrong length means the step did not succeed.
TEST(StandardCalibration, HandheldGraphFailureGivesNoDoneAndCanBeRepeated)
{
    for (Step step : {Step::First, Step::Second}) {
        const Id done = step == Step::First ? Id::FirstStepDone : Id::SecondStepDone;
        const Id other = step == Step::First ? Id::SecondStep : Id::FirstStep;
        Page p(Handheld);
        p.confirmLength();
        p.toggleStandardCalibration(false, false);
        if (step == Step::First)
            p.runFirst("OK", false);
        else
            p.runSecond("OK", false);
        EXPECT_EQ(p.messages, QStringList{"Error while retrieving graph."});
        EXPECT_FALSE(p[done].visible);
        // After a lost graph the other step remains locked, so what is left is to repeat this step
        // or to abort the procedure.
        expectEnabled(p, {other, Id::Apply}, false);
        EXPECT_TRUE(p[Id::StandardCalibration].enabled);
        // Passes whether the page left the setting alone or switched it off; it must not have
        // offered to save a waveform that did not arrive.
        EXPECT_NE(p.saveWaveform, true);

        // The same step is started again without an abort in between, so the failure must have
        // left it startable.
        if (step == Step::First)
            p.runFirst();
        else
            p.runSecond();
        EXPECT_TRUE(p[done].visible);
        // The apply button is enabled after a single good step. Whether it is shown is a separate
        // flag, which needs both steps.
        expectEnabled(p, {other, Id::Apply}, true);
        EXPECT_EQ(p.saveWaveform, true);
        // The failed attempt showed no graph, so the repeated one is the first.
        EXPECT_EQ(p.graphsShown, 1);
    }
}

// Multiplexed: "Done!" comes with the good verdict, before the reflectogram is fetched.
TEST(StandardCalibration, MultiplexedGraphFailureAfterAGoodVerdict)
{
    // First step: the page goes on as after a good reflectogram.
    Page p(Multiplexed);
    p.confirmLength();
    p.toggleStandardCalibration(false, false);
    // The second step goes first here, so that the first step is the last one missing and its end
    // can bring up the apply button.
    p.runSecond();
    p.runFirst("OK", false);
    EXPECT_EQ(p.messages, QStringList{"Error while retrieving graph."});
    expectVisible(p, {Id::FirstStepDone, Id::Apply}, true);
    expectEnabled(p, {Id::FirstStep, Id::SecondStep, Id::Apply, Id::StandardCalibration}, true);

    // Second step: "Done!" stays, the first step and the apply stay locked.
    Page q(Multiplexed);
    q.confirmLength();
    q.toggleStandardCalibration(false, false);
    q.runFirst();
    q.runSecond("OK", false);
    EXPECT_EQ(q.messages, QStringList{"Error while retrieving graph."});
    EXPECT_TRUE(q[Id::SecondStepDone].visible);
    // Both steps carry "Done!" at this point, yet without the second reflectogram there is nothing
    // to apply. The second step itself is free to be repeated.
    EXPECT_FALSE(q[Id::Apply].visible);
    expectEnabled(q, {Id::FirstStep, Id::Apply}, false);
    expectEnabled(q, {Id::SecondStep, Id::StandardCalibration}, true);
}

TEST_P(BothPages, AbortReturnsToReadyAndSendsNothing)
{
    Page p(GetParam());
    p.confirmLength();
    // A type b probe with sensors present shows the largest set of water controls on the
    // multiplexed page, so the abort has all of them to hide.
    p.toggleStandardCalibration(true, true);
    p.onSensorTemperatureToggled(true);
    // A value other than 0, so that the reset checked below cannot pass by accident.
    p[Id::WaterTemperature].value = 25.5;
    p.runFirst();
    p.runSecond();
    // Both steps have already cleared the graph and emptied the store, so the counts are taken
    // here and the abort is measured by what it adds.
    const int clears = p.reflectogramClears;
    const int stores = p.storeEmptied;

    // The same call that started the procedure ends it, because one button serves both as
    // "Standard cal" and as "Abort cal".
    p.toggleStandardCalibration(true, true);
    EXPECT_EQ(caption(p, Id::StandardCalibration), "Standard cal");
    expectEnabled(p, {Id::Channel, Id::CableLength, Id::LengthConfirmed, Id::NonStandardCalibration}, true);
    expectVisible(p,
                  {Id::FirstStep, Id::SecondStep, Id::FirstStepDone, Id::SecondStepDone, Id::FirstStepStatus,
                   Id::SecondStepStatus, Id::Apply, Id::WaterTemperatureLabel, Id::WaterTemperature},
                  false);
    // An abort sets the typed temperature back to 0; an apply on the multiplexed page keeps it, as
    // the apply tests show with 21.
    EXPECT_EQ(p[Id::WaterTemperature].value, 0);
    EXPECT_EQ(caption(p, Id::FirstStep), "Cal in air");
    EXPECT_EQ(caption(p, Id::SecondStep), "Cal in water");
    EXPECT_EQ(p.reflectogramClears, clears + 1);
    // Only the handheld page also empties the waveform store and switches saving off on an abort.
    if (GetParam() == Handheld) {
        EXPECT_EQ(p.storeEmptied, stores + 1);
        EXPECT_EQ(p.saveWaveform, false);
    } else {
        EXPECT_EQ(p.storeEmptied, stores);
        expectVisible(p,
                      {Id::WaterSourceLabel, Id::SensorSourceLabel, Id::SensorTemperatureChoice,
                       Id::TypedTemperatureChoice, Id::WaterSensorList, Id::WaterSensorReading},
                      false);
        EXPECT_FALSE(p[Id::SensorTemperatureChoice].enabled);
        EXPECT_TRUE(p[Id::SensorTemperatureChoice].checked); // the chosen source stays chosen
    }
}

// ------------------------------------------------------------------ water temperature

struct WaterCase {
    const char *name;
    int kind;
    bool typeB;
    bool sensorSource; // SensorTemperatureChoice instead of TypedTemperatureChoice
    // The labels offered by the list, with "None" at index 0; sensorIndex points into this list,
    // not into the list of sensor ids.
    QStringList multiplexedWaterSensorList;
    int sensorIndex;
    // In each row at most one of block and romId is filled: a typed value travels as a ready
    // block, a sensor as its id to be read during the step. With both empty the step runs without
    // a temperature.
    QByteArray block; // expected "1W" block
    QByteArray romId; // expected sensor
};

// The labels in Wt2 derive from the ids in Mt: "t" followed by the third to eighth characters.
// "2812AB340000002E" gives "t12AB34" and "28A1B2C3D4E5F6AC" gives "tA1B2C3". The page finds the id
// again through this label.
const QStringList Mt{"2812AB340000002E", "28A1B2C3D4E5F6AC"};
const QStringList Wt2{"None", "t12AB34", "tA1B2C3"};

TEST(SecondStep, WaterTemperatureComesFromTheTypedValueOrTheChosenSensor)
{
    // The typed multiplexed row has a sensor selected at index 2 and must ignore it; with the
    // sensor source the same index leads through "tA1B2C3" to the second id. A type a probe needs
    // no temperature, so "None" at index 0 is no error there.
    const WaterCase cases[] = {
        {"handheld type b, typed", Handheld, true, false, {}, -1, "50000000000B7400", ""},
        {"handheld type a", Handheld, false, false, {}, -1, "", ""},
        {"multiplexed type b, typed", Multiplexed, true, false, Wt2, 2, "50000000000B7400", ""},
        {"multiplexed type b, sensor", Multiplexed, true, true, Wt2, 2, "", "28A1B2C3D4E5F6AC"},
        {"multiplexed type a, sensor source", Multiplexed, false, true, Wt2, 0, "", ""},
        // A label that no longer matches its id: no temperature, the step goes on.
        {"multiplexed, stale label", Multiplexed, true, true, {"None", "t999999"}, 1, "", ""},
    };
    for (const WaterCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The temperature entry is left at its initial value, which is why both typed rows expect
        // the same block.
        Page p(c.kind);
        p.confirmLength();
        p.toggleStandardCalibration(c.typeB, true);
        if (c.sensorSource)
            p.onSensorTemperatureToggled(true);
        // An engaged result means the step has started and the request is ready to be sent;
        // nullopt means the page has ended the step by itself.
        const auto request = p.startSecondStep(c.typeB, c.multiplexedWaterSensorList, c.sensorIndex, Mt);
        ASSERT_TRUE(request);
        EXPECT_FALSE(request->first);
        EXPECT_EQ(request->kind, c.kind);
        EXPECT_EQ(request->temperatureBlock, c.block);
        EXPECT_EQ(request->sensorRomId, c.romId);
        // Holds for the stale label too: a sensor that cannot be matched goes unreported, unlike a
        // missing selection, which ends the step with a message.
        EXPECT_TRUE(p.messages.isEmpty());
    }
}

TEST(SecondStep, TypedTemperatureIsTheValueOfTheEntry)
{
    Page p(Multiplexed);
    p.confirmLength();
    p.toggleStandardCalibration(true, false);
    // The block must follow the entry: left untouched it gives 50000000000B7400, and with 25.5 it
    // gives 50000000000BAB00.
    p[Id::WaterTemperature].value = 25.5;
    EXPECT_EQ(p.startSecondStep(true)->temperatureBlock, "50000000000BAB00");
}

TEST(SecondStep, SensorReadingIsShownAsReceived)
{
    Page p(Multiplexed);
    p.confirmLength();
    p.toggleStandardCalibration(true, true);
    p.onSensorTemperatureToggled(true);
    // Index 1 is "t12AB34". The reading arrives while this step is running, separately from the
    // verdict.
    ASSERT_TRUE(p.startSecondStep(true, Wt2, 1, Mt));
    p.stepWaterReading("18.47");
    EXPECT_EQ(caption(p, Id::WaterSensorReading), "18.47");
    // Picking another sensor replaces the reading with "...", so the old number is not taken for
    // that of the new sensor.
    p.waterSensorChanged();
    EXPECT_EQ(caption(p, Id::WaterSensorReading), "...");
}

// The sensor source with "None" (or nothing) selected cannot give a temperature.
TEST(SecondStep, SensorSourceWithoutASensorEndsTheStep)
{
    // 0 is the "None" entry and -1 is a list with nothing selected.
    for (int index : {0, -1}) {
        SCOPED_TRACE(index);
        Page p(Multiplexed);
        p.confirmLength();
        p.toggleStandardCalibration(true, true);
        p.onSensorTemperatureToggled(true);
        EXPECT_EQ(p.startSecondStep(true, Wt2, index, Mt), std::nullopt);
        EXPECT_EQ(p.messages, QStringList{"Unable to obtain water temperature. Calibration error."});
        // No request goes out, so no verdict will come to release the buttons; startSecondStep has
        // to undo its own lock before it returns.
        expectEnabled(p, {Id::SecondStep, Id::FirstStep, Id::StandardCalibration}, true);
    }
}

// ------------------------------------------------------------------ non-standard calibration

TEST_P(BothPages, NonStandardStartStepsAndAbort)
{
    Page p(GetParam());
    p.confirmLength();
    p.toggleNonStandardCalibration();
    EXPECT_EQ(caption(p, Id::NonStandardCalibration), "Abort cal");
    EXPECT_FALSE(p[Id::StandardCalibration].enabled);
    expectVisible(p, {Id::EpsLowLabel, Id::EpsLow, Id::EpsHighLabel, Id::EpsHigh, Id::SetEpsValues}, true);
    EXPECT_TRUE(p[Id::SetEpsValues].enabled);
    // Unlike a standard calibration, this one leaves the channel and length controls usable, so
    // the channel can change or the length be unchecked while it runs.
    expectEnabled(p, {Id::Channel, Id::CableLength, Id::LengthConfirmed}, true);

    // The steps show only once the values have reached the meter; values that did not
    // leave no step to run.
    ASSERT_TRUE(p.setEpsValues());
    expectVisible(p, {Id::FirstStep, Id::SecondStep}, false);
    // Reports that the values did not reach the meter. "Set eps values" must come back, or the
    // only way on would be an abort.
    p.epsValuesEnded(false);
    expectVisible(p, {Id::FirstStep, Id::SecondStep}, false);
    EXPECT_TRUE(p[Id::SetEpsValues].enabled);
    ASSERT_TRUE(p.setEpsValues());
    p.epsValuesEnded(true);
    EXPECT_EQ(caption(p, Id::FirstStep), "Cal eps_low");
    EXPECT_EQ(caption(p, Id::SecondStep), "Cal eps_hi");
    expectVisible(p, {Id::FirstStep, Id::SecondStep}, true);
    expectEnabled(p, {Id::FirstStep, Id::SecondStep}, true);

    // The steps lock "Non-standard cal", not "Standard cal", and "Set eps values" stays locked.
    ASSERT_TRUE(p.startFirstStep());
    EXPECT_FALSE(p[Id::NonStandardCalibration].enabled);
    EXPECT_FALSE(p[Id::SetEpsValues].enabled);
    p.finish(Step::First, "OK", true);
    EXPECT_TRUE(p[Id::NonStandardCalibration].enabled);
    // The end of a step releases only the button of the procedure that is running. Freeing
    // "Standard cal" here would let a second procedure start inside this one.
    EXPECT_FALSE(p[Id::StandardCalibration].enabled);
    ASSERT_TRUE(p.startSecondStep(false));
    EXPECT_FALSE(p[Id::NonStandardCalibration].enabled);
    p.finish(Step::Second, "OK", true);
    EXPECT_TRUE(p[Id::NonStandardCalibration].enabled);
    EXPECT_FALSE(p[Id::StandardCalibration].enabled);
    // The values stay fixed once both steps have been run with them; changing them takes an abort
    // and a new start.
    EXPECT_FALSE(p[Id::SetEpsValues].enabled);
    EXPECT_TRUE(p[Id::Apply].visible);

    p.toggleNonStandardCalibration(); // abort
    EXPECT_EQ(caption(p, Id::NonStandardCalibration), "Non-standard cal");
    EXPECT_TRUE(p[Id::StandardCalibration].enabled); // the length is still confirmed
    EXPECT_EQ(caption(p, Id::FirstStep), "Cal in air");
    EXPECT_EQ(caption(p, Id::SecondStep), "Cal in water");
    expectVisible(p,
                  {Id::FirstStep, Id::SecondStep, Id::FirstStepDone, Id::SecondStepDone, Id::Apply, Id::SetEpsValues,
                   Id::EpsLowLabel, Id::EpsLow, Id::EpsHighLabel, Id::EpsHigh},
                  false);
    // The steps are locked as well as hidden, since their enabled flag would otherwise keep the
    // state of the last run.
    expectEnabled(p, {Id::FirstStep, Id::SecondStep}, false);

    p.toggleNonStandardCalibration(); // a new start unlocks "Set eps values" again
    EXPECT_TRUE(p[Id::SetEpsValues].enabled);
}

// "Abort cal" gives "Standard cal" back only while the length is confirmed.
TEST_P(BothPages, NonStandardAbortEnablesStandardOnlyWithAConfirmedLength)
{
    for (const bool confirmed : {true, false}) {
        Page p(GetParam());
        p.confirmLength();
        p.toggleNonStandardCalibration();
        // Possible in the middle of the procedure because the box stays enabled. The abort must
        // therefore look at the box as it is now, not as it was at the start.
        p.setLengthOk(confirmed);
        p.toggleNonStandardCalibration();
        EXPECT_EQ(p[Id::StandardCalibration].enabled, confirmed) << "length confirmed: " << confirmed;
    }
}

// Type b probe: the second step of a non-standard calibration passes the water temperature
// too, though its controls are not shown.
TEST(NonStandardCalibration, TypeBSecondStepStillSendsTheWaterTemperature)
{
    Page p(Handheld);
    p.confirmLength();
    p.toggleNonStandardCalibration();
    ASSERT_TRUE(p.setEpsValues());
    p.epsValuesEnded(true);
    EXPECT_FALSE(p[Id::WaterTemperature].visible);
    // The block is the one an untouched entry gives in a standard calibration, so the value is
    // taken from the entry whether or not it is shown.
    EXPECT_EQ(p.startSecondStep(true)->temperatureBlock, "50000000000B7400");
}

// ------------------------------------------------------------------ apply

TEST(Apply, HandheldSuccessAsksForANewCableLength)
{
    Page p(Handheld);
    // Started for a type b probe, so that the water temperature controls are on the page and the
    // apply has them to hide.
    p.bothStepsDone(true);
    const int clears = p.measurementClears;
    const int stores = p.storeEmptied;
    const int graphs = p.reflectogramClears;
    // Returns the channel to be applied, here the initial 1. The graph, the waveform store and the
    // save setting are dealt with at this point, before the meter has answered.
    EXPECT_EQ(p.applyCalibration(), 1);
    EXPECT_EQ(p.reflectogramClears, graphs + 1);
    EXPECT_EQ(p.storeEmptied, stores + 1);
    EXPECT_EQ(p.saveWaveform, false);
    p.applyVerdict("OK");
    EXPECT_EQ(p.messages, QStringList{"Calibration performed successfully\nChannel 1; the meter answered \"OK\"."});
    // A successful apply on the handheld page uses up the length: both procedures stay locked
    // until a new one has been found and confirmed.
    EXPECT_FALSE(p[Id::LengthConfirmed].checked);
    EXPECT_EQ(p.measurementClears, clears + 1); // unchecking the box runs its handler
    expectVisible(p,
                  {Id::CableLengthResult, Id::LengthConfirmed, Id::FirstStep, Id::SecondStep, Id::FirstStepDone,
                   Id::SecondStepDone, Id::Apply, Id::WaterTemperatureLabel, Id::WaterTemperature},
                  false);
    expectEnabled(p, {Id::StandardCalibration, Id::NonStandardCalibration, Id::Apply}, false);
    expectEnabled(p, {Id::Channel, Id::CableLength, Id::LengthConfirmed}, true);
    EXPECT_EQ(caption(p, Id::StandardCalibration), "Standard cal");
    EXPECT_EQ(caption(p, Id::NonStandardCalibration), "Non-standard cal");
}

// Handheld failure: the length stays confirmed, the procedure that ran stays usable and the
// other keeps the disabled state its start gave it.
TEST(Apply, HandheldFailureKeepsTheLength)
{
    for (const bool nonStandard : {false, true}) {
        // A verdict with a code and an empty one must end alike, as they do for a step.
        for (const QByteArray &verdict : {QByteArray("E3"), QByteArray()}) {
            SCOPED_TRACE(testing::Message() << (nonStandard ? "non-standard" : "standard") << " \""
                                            << verdict.constData() << '"');
            Page p(Handheld);
            p.confirmLength();
            if (nonStandard) {
                p.toggleNonStandardCalibration();
                ASSERT_TRUE(p.setEpsValues());
                p.epsValuesEnded(true);
            } else {
                p.toggleStandardCalibration(false, false);
            }
            p.runFirst();
            p.runSecond();
            p.applyCalibration();
            p.applyVerdict(verdict);
            EXPECT_EQ(p.messages, QStringList{"Calibration error."});
            EXPECT_TRUE(p[Id::LengthConfirmed].checked);
            expectVisible(p, {Id::LengthConfirmed, Id::CableLengthResult}, true);
            EXPECT_EQ(caption(p, Id::StandardCalibration), "Standard cal");
            EXPECT_EQ(caption(p, Id::NonStandardCalibration), "Non-standard cal");
            // The button of the procedure that ran is enabled and the other is not, although the
            // length is still confirmed. After a failed non-standard calibration "Standard cal" is
            // thus locked; starting and aborting the non-standard one gives it back.
            EXPECT_EQ(p[Id::NonStandardCalibration].enabled, nonStandard);
            EXPECT_EQ(p[Id::StandardCalibration].enabled, !nonStandard);
            expectVisible(p, {Id::FirstStep, Id::SecondStep, Id::Apply, Id::SetEpsValues, Id::EpsLow, Id::EpsHigh},
                          false);
        }
    }
}

TEST(Apply, MultiplexedEitherVerdictLeavesThePageReady)
{
    struct Case {
        QByteArray verdict;
        const char *message;
    };
    // The success text has a full stop after "successfully", which the handheld text lacks; the
    // messages are compared exactly, so the two pages need separate strings.
    const Case cases[] = {
        {"OK", "Calibration performed successfully.\nChannel 1; the meter answered \"OK\"."},
        {"E3", "Calibration error."},
        {"", "Calibration error."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.verdict.constData());
        Page p(Multiplexed);
        p.bothStepsDone(true);
        // Set so that the check at the end can tell a kept value from one reset to 0.
        p[Id::WaterTemperature].value = 21;
        const int stores = p.storeEmptied;
        EXPECT_EQ(p.applyCalibration(), 1);
        EXPECT_EQ(p.storeEmptied, stores); // the multiplexed page keeps the waveform store
        p.applyVerdict(c.verdict);
        EXPECT_EQ(p.messages, QStringList{c.message});
        EXPECT_TRUE(p[Id::LengthConfirmed].checked);
        expectVisible(p, {Id::LengthConfirmed, Id::CableLengthResult}, true);
        // Both procedures are free again after a good verdict and after a bad one; the handheld
        // page makes a difference between the two.
        expectEnabled(
            p, {Id::StandardCalibration, Id::NonStandardCalibration, Id::Channel, Id::CableLength, Id::LengthConfirmed},
            true);
        expectEnabled(p, {Id::Apply}, false);
        expectVisible(p,
                      {Id::FirstStep, Id::SecondStep, Id::FirstStepDone, Id::SecondStepDone, Id::Apply,
                       Id::WaterTemperatureLabel, Id::WaterTemperature, Id::WaterSourceLabel, Id::SensorSourceLabel,
                       Id::SensorTemperatureChoice, Id::TypedTemperatureChoice, Id::WaterSensorList,
                       Id::WaterSensorReading},
                      false);
        EXPECT_EQ(p[Id::WaterTemperature].value, 21);
        EXPECT_EQ(caption(p, Id::FirstStep), "Cal in ert"); // the apply leaves the step captions
    }
}

// Our choice: a standard calibration started after an applied non-standard one begins with
// "Cal in water" on its second step, so that step locks "Standard cal".
TEST(Apply, StandardCalibrationAfterAnAppliedNonStandardOneIsAStandardOneThroughout)
{
    // The multiplexed page keeps the length after a good apply, so the next procedure can start
    // without a new confirmation.
    Page p(Multiplexed);
    p.confirmLength();
    p.toggleNonStandardCalibration();
    ASSERT_TRUE(p.setEpsValues());
    p.epsValuesEnded(true);
    p.runFirst();
    p.runSecond();
    p.applyCalibration();
    p.applyVerdict("OK");
    expectVisible(p, {Id::EpsLowLabel, Id::EpsLow, Id::EpsHighLabel, Id::EpsHigh, Id::SetEpsValues}, false);
    // The caption left behind is what makes this test meaningful: a page that took the kind of
    // procedure from it would treat the next calibration as non-standard.
    ASSERT_EQ(caption(p, Id::SecondStep), "Cal eps_hi");

    p.toggleStandardCalibration(false, false);
    EXPECT_EQ(caption(p, Id::FirstStep), "Cal in air");
    EXPECT_EQ(caption(p, Id::SecondStep), "Cal in water");
    ASSERT_TRUE(p.startSecondStep(false));
    // The step locks the button of the procedure now running. Had the page still taken itself for
    // non-standard, "Standard cal" would stay enabled during the step.
    EXPECT_FALSE(p[Id::StandardCalibration].enabled);
    p.finish(Step::Second, "OK", true);
    EXPECT_TRUE(p[Id::StandardCalibration].enabled);
    // Locked by the start of the standard calibration, and the end of a step must not release it.
    EXPECT_FALSE(p[Id::NonStandardCalibration].enabled);
}

// ------------------------------------------------------------------ outside the page

TEST(Outside, HandheldMeasurementFreezesTheLengthControlsAndReleasesOnlyWhatTheCalibrationLeftFree)
{
    Page p(Handheld);
    p.confirmLength();
    // true is the start of a measurement, false its end. No calibration is running yet, so the end
    // gives all three controls back.
    p.measurementFreeze(true);
    expectEnabled(p, {Id::Channel, Id::CableLength, Id::LengthConfirmed}, false);
    p.measurementFreeze(false);
    expectEnabled(p, {Id::Channel, Id::CableLength, Id::LengthConfirmed}, true);
    // A running standard calibration keeps them locked past a measurement, until it is aborted.
    p.toggleStandardCalibration(false, false);
    p.measurementFreeze(true);
    p.measurementFreeze(false);
    // Two owners can lock these controls, and the end of the measurement must not undo the lock of
    // the calibration.
    expectEnabled(p, {Id::Channel, Id::CableLength, Id::LengthConfirmed}, false);
    p.toggleStandardCalibration(false, false);
    expectEnabled(p, {Id::Channel, Id::CableLength, Id::LengthConfirmed}, true);
    // A non-standard calibration leaves them free, and so does the end of a measurement.
    p.toggleNonStandardCalibration();
    p.measurementFreeze(true);
    p.measurementFreeze(false);
    expectEnabled(p, {Id::Channel, Id::CableLength, Id::LengthConfirmed}, true);

    Page m(Multiplexed);
    m.confirmLength();
    m.toggleStandardCalibration(false, false);
    // On the multiplexed page too, the end of a measurement leaves the locks of a running standard
    // calibration in place.
    m.measurementFreeze(false);
    expectEnabled(m, {Id::Channel, Id::CableLength, Id::LengthConfirmed}, false);
}

TEST(Outside, SearchReturnsTheWaterSourceToTheTypedValue)
{
    Page p(Multiplexed);
    p.confirmLength();
    p.toggleStandardCalibration(true, true);
    p.onSensorTemperatureToggled(true);
    // The two choices exclude each other, so selecting the sensor has unchecked the typed value.
    EXPECT_FALSE(p[Id::TypedTemperatureChoice].checked);
    p.waterSourceReset();
    EXPECT_TRUE(p[Id::TypedTemperatureChoice].checked);
    EXPECT_FALSE(p[Id::SensorTemperatureChoice].checked);
    // The sensor option is locked as well as unchecked, so a sensor known before the search cannot
    // be chosen again from here.
    EXPECT_FALSE(p[Id::SensorTemperatureChoice].enabled);
}

} // namespace
