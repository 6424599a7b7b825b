/*
 * Keeps the state of a probe calibration page for two kinds of meter as a table of controls, and
 * steers it through cable length, two calibration steps and apply. Methods that start something
 * lock controls and return what the caller needs for the meter: a channel, a command or a
 * StepRequest. The caller then passes back the outcome, for a step first to stepVerdict and then
 * to stepGraph, and these unlock what may come next. The captions double as state: which procedure
 * runs, and which one a step belongs to, is read from button texts, so changing a text changes
 * behaviour. Effects outside the page go through optional callbacks.
 */
#include "calibration/calibration_page.h"

#include "channels/one_wire.h"

#include <cmath>

namespace pliv::calibration {

namespace {

// Upper-case hex with at least two digits; three digits get a leading "0".
QByteArray hexField(long value)
{
    // The two paddings exclude each other: 5 becomes "05" and stops there, 300 is "12C" and
    // becomes "012C". Four digits pass unchanged.
    QByteArray h = QByteArray::number(qlonglong(value), 16).toUpper();
    if (h.size() < 2)
        h.prepend('0');
    if (h.size() == 3)
        h.prepend('0');
    return h;
}

// 2.5 gives 2 and 3.5 gives 4. The result follows the floating-point rounding mode in force, so
// changing that mode would change the blocks built below.
long roundHalfEven(double v) { return std::lrint(v); } // the default rounding mode: halves to even

} // namespace

// The name depends on the kind only where twin is used; any kind other than 1 counts as
// multiplexed.
QString controlName(Id id, int kind)
{
    // Twin controls carry the meter kind in front; the water-temperature source controls exist
    // on the multiplexed page only, and the sensor list and radio buttons belong to MeterPages.
    const QString twin = kind == 1 ? QStringLiteral("handheld") : QStringLiteral("multiplexed");
    switch (id) {
    case Id::Channel: return twin + "CalibrationChannel";
    case Id::CableLength: return twin + "CableLengthButton";
    case Id::CableLengthResult: return twin + "CableLengthResult";
    case Id::LengthConfirmed: return twin + "LengthOkCheck";
    case Id::StandardCalibration: return twin + "StandardCalibrationButton";
    case Id::NonStandardCalibration: return twin + "NonStandardCalibrationButton";
    case Id::FirstStep: return twin + "FirstStepButton";
    case Id::SecondStep: return twin + "SecondStepButton";
    case Id::FirstStepDone: return twin + "FirstStepDone";
    case Id::SecondStepDone: return twin + "SecondStepDone";
    case Id::FirstStepStatus: return twin + "FirstStepStatus";
    case Id::SecondStepStatus: return twin + "SecondStepStatus";
    case Id::Apply: return twin + "ApplyCalibrationButton";
    case Id::WaterTemperatureLabel: return twin + "WaterTemperatureLabel";
    case Id::WaterTemperature: return twin + "WaterTemperatureField";
    // These names carry no prefix from the kind because the constructor marks the controls as not
    // existing on the handheld page, so two pages cannot both claim them.
    case Id::WaterSourceLabel: return "waterSourceLabel";
    case Id::SensorSourceLabel: return "sensorSourceLabel";
    case Id::SensorTemperatureChoice: return "sensorTemperatureRadio";
    case Id::TypedTemperatureChoice: return "typedTemperatureRadio";
    case Id::WaterSensorList: return "multiplexedWaterSensorList";
    case Id::WaterSensorReading: return "waterSensorReading";
    case Id::EpsLowLabel: return twin + "EpsLowLabel";
    case Id::EpsLow: return twin + "EpsLowField";
    case Id::EpsHighLabel: return twin + "EpsHighLabel";
    case Id::EpsHigh: return twin + "EpsHighField";
    case Id::SetEpsValues: return twin + "SetEpsValuesButton";
    // Count is no control and falls through to the empty name. Without a default label, compilers
    // that check switches over enums can point out an Id that has no name yet.
    case Id::Count: break;
    }
    return {};
}

QByteArray waterTemperatureBlock(double degC)
{
    // Tenths of a degree counted from absolute zero: 20 °C gives 200 + 2732 = 2932, hex "0B74", so
    // the block is "50", eight zeros, "0B74", "00", 16 characters in all.
    return "50" "00000000" + hexField(roundHalfEven(degC * 10 + 2732)) + "00";
}

QByteArray permittivityBlock(double epsLow, double epsHigh)
{
    // The square root of each permittivity is sent in thousandths. The starting values 1 and 80
    // give 1000 and 8944, so the fields are "03E8" and "22F0" and the block has 16 characters, as
    // many as the temperature block at 20 °C.
    const long lo = roundHalfEven(static_cast<double>(std::sqrt(static_cast<long double>(epsLow)) * 1000.0L));
    const long hi = roundHalfEven(static_cast<double>(std::sqrt(static_cast<long double>(epsHigh)) * 1000.0L));
    return "50" + hexField(lo) + hexField(hi) + "000000";
}

// Builds the page as it stands before any length calibration: both calibration buttons can be seen
// but not pressed, and the controls of the steps are hidden.
CalibrationPage::CalibrationPage(int kind) : kind_(kind)
{
    // Leaves checked and exists alone, which is why both are set separately further down.
    auto set = [this](Id id, bool visible, bool enabled, const QString &cap, double value = 0) {
        Control &c = (*this)[id];
        c.visible = visible;
        c.enabled = enabled;
        c.caption = cap;
        c.value = value;
    };
    set(Id::Channel, true, true, {}, 1);
    set(Id::CableLength, true, true, QStringLiteral("Cable length calibration"));
    set(Id::CableLengthResult, false, true, QStringLiteral("..."));
    set(Id::LengthConfirmed, false, true, QStringLiteral("Length ok?"));
    set(Id::StandardCalibration, true, false, QStringLiteral("Standard cal"));
    set(Id::NonStandardCalibration, true, false, QStringLiteral("Non-standard cal"));
    set(Id::FirstStep, false, true, QStringLiteral("Cal in air"));
    set(Id::SecondStep, false, true, QStringLiteral("Cal in water"));
    set(Id::FirstStepDone, false, true, QStringLiteral("Done!"));
    set(Id::SecondStepDone, false, true, QStringLiteral("Done!"));
    set(Id::FirstStepStatus, false, true, QStringLiteral("..."));
    set(Id::SecondStepStatus, false, true, QStringLiteral("..."));
    set(Id::Apply, false, true, QStringLiteral("Apply calibration"));
    set(Id::WaterTemperatureLabel, false, true,
        handheld() ? QStringLiteral("Water temperatue [°C]:") : QStringLiteral("Insert manually [°C]:"));
    set(Id::WaterTemperature, false, true, {}, 20);
    set(Id::WaterSourceLabel, false, true, QStringLiteral("Water temperature:"));
    set(Id::SensorSourceLabel, false, true, QStringLiteral("1-Wire sensor:"));
    set(Id::SensorTemperatureChoice, false, false, {});
    set(Id::TypedTemperatureChoice, false, true, {});
    (*this)[Id::TypedTemperatureChoice].checked = true;
    set(Id::WaterSensorList, false, true, {});
    set(Id::WaterSensorReading, false, true, QStringLiteral("..."));
    set(Id::EpsLowLabel, false, true, QStringLiteral("Eps_low:"));
    set(Id::EpsLow, false, true, {}, 1);
    set(Id::EpsHighLabel, false, true, QStringLiteral("Eps_hi:"));
    set(Id::EpsHigh, false, true, {}, 80);
    set(Id::SetEpsValues, false, true, QStringLiteral("Set eps values"));
    // The methods below show these controls only behind a check for the handheld page; a new
    // method that shows them needs the same check.
    if (handheld())
        for (Id id : {Id::WaterSourceLabel, Id::SensorSourceLabel, Id::SensorTemperatureChoice,
                      Id::TypedTemperatureChoice, Id::WaterSensorList, Id::WaterSensorReading})
            (*this)[id].exists = false;
}

// Works out the reason from the captions and the control's group, since no reason is stored when a
// control is disabled. An enabled control gives an empty text.
QString CalibrationPage::whyDisabled(Id id) const
{
    if ((*this)[id].enabled)
        return {};
    const bool standard = standardCalibrationRunning();
    const bool nonStandard = (*this)[Id::NonStandardCalibration].caption != QLatin1String("Non-standard cal");
    const QString stepRuns = QStringLiteral("Not while a calibration step runs: wait for the meter's answer.");
    switch (id) {
    case Id::StandardCalibration:
    case Id::NonStandardCalibration: {
        // While a procedure runs, its own button reads "Abort cal" and stays enabled between
        // steps. If it is disabled, a step must be in progress.
        const bool own = id == Id::StandardCalibration ? standard : nonStandard;
        if (own)
            return stepRuns;
        // Here the button's own procedure is not running, so the other one holds the lock. With
        // neither running, what remains is a cable length that was not confirmed.
        if (standard || nonStandard)
            return QStringLiteral("Another calibration is under way: apply it or press its \"Abort cal\" first.");
        return QStringLiteral("Run \"Cable length calibration\" on this channel and tick \"Length ok?\" first.");
    }
    case Id::Channel:
    case Id::CableLength:
    case Id::LengthConfirmed:
        // Asked first because measurementFreeze keeps these three locked during a standard
        // calibration even when no measurement runs.
        if (standard)
            return QStringLiteral("Not while a standard calibration is under way: apply it or press \"Abort cal\".");
        return QStringLiteral("Not while a measurement runs.");
    case Id::SensorTemperatureChoice:
        return QStringLiteral("The module's 1-Wire list holds no temperature sensor.");
    default:
        return stepRuns;
    }
}

// Tells which calibration button to lock or unlock around a step. Only epsValuesEnded sets the two
// "Cal eps" captions, so each other caption, "Cal in ert" included, means the standard procedure.
// The step's caption must therefore stay the same from its start to its end.
Id CalibrationPage::procedureOf(Step step) const
{
    if (step == Step::First)
        return (*this)[Id::FirstStep].caption == QLatin1String("Cal eps_low") ? Id::NonStandardCalibration
                                                                              : Id::StandardCalibration;
    return (*this)[Id::SecondStep].caption == QLatin1String("Cal eps_hi") ? Id::NonStandardCalibration
                                                                          : Id::StandardCalibration;
}

void CalibrationPage::tell(const QString &text)
{
    if (message)
        message(text);
}

// Without a failure handler the text goes out as an ordinary message, so an error is lost only if
// neither callback is set.
void CalibrationPage::fail(const QString &text)
{
    if (failure)
        failure(text);
    else
        tell(text);
}

void CalibrationPage::dropGraph()
{
    // The handheld page also forgets the stored waveform and what could be saved of it.
    if (clearReflectogram)
        clearReflectogram();
    if (handheld()) {
        if (emptyWaveformStore)
            emptyWaveformStore();
        if (setSaveWaveformEnabled)
            setSaveWaveformEnabled(false);
    }
}

// Unlike dropGraph, this empties the waveform store for both kinds of meter and leaves the save
// setting as it is. It runs when a step begins, so an old curve cannot be taken for the new one.
void CalibrationPage::clearGraph()
{
    if (clearReflectogram)
        clearReflectogram();
    if (emptyWaveformStore)
        emptyWaveformStore();
}

// ---------------------------------------------------------------- cable length

int CalibrationPage::startLength()
{
    // Unticking comes first: if the box was ticked, the change handler locks both calibration
    // buttons, so no calibration can begin on the old length while the new one is measured.
    setLengthOk(false);
    show(Id::LengthConfirmed, false);
    show(Id::CableLengthResult, false);
    return channel();
}

void CalibrationPage::lengthReply(const QByteArray &reply)
{
    // No answer at all is a failure too: a meter that said nothing found no probe.
    if (failed(reply)) {
        caption(Id::CableLengthResult, QStringLiteral("Length calibration error."));
    } else {
        caption(Id::CableLengthResult,
                QStringLiteral("Probe found at ") + QString::fromLatin1(reply) + QStringLiteral(" m."));
        // Shown only after a good answer. As startLength has hidden the box, a failed length
        // calibration leaves nothing to tick and the calibrations stay locked.
        show(Id::LengthConfirmed, true);
    }
    show(Id::CableLengthResult, true);
    // An answer alone does not open the calibrations; the user has to tick the box, and
    // onLengthConfirmedChanged then enables both buttons.
    enable(Id::StandardCalibration, false);
    enable(Id::NonStandardCalibration, false);
}

// Reads the tick from the table, so the new value must be stored before the call. Ticking and
// unticking both clear the measurement page.
void CalibrationPage::onLengthConfirmedChanged()
{
    if (clearMeasurementPage)
        clearMeasurementPage();
    show(Id::StandardCalibration, true);
    const bool ok = (*this)[Id::LengthConfirmed].checked;
    enable(Id::StandardCalibration, ok);
    enable(Id::NonStandardCalibration, ok);
    caption(Id::LengthConfirmed, ok ? QStringLiteral("Length ok!") : QStringLiteral("Length ok?"));
}

void CalibrationPage::setLengthOk(bool checked)
{
    // An unchanged tick must not run the handler, which would clear the measurement page for
    // nothing. Callers that need the buttons locked in any case therefore disable them themselves.
    if ((*this)[Id::LengthConfirmed].checked == checked)
        return;
    (*this)[Id::LengthConfirmed].checked = checked;
    onLengthConfirmedChanged();
}

// A confirmed length holds for one channel only, so a change of channel takes the page back to the
// point before the length calibration.
void CalibrationPage::onChannelChanged(int ch)
{
    (*this)[Id::Channel].value = ch;
    if (handheld() && channelChanged)
        channelChanged(ch);
    show(Id::LengthConfirmed, false);
    setLengthOk(false);
    // Repeated here because setLengthOk returns early when the box was not ticked, and then
    // neither the caption nor the buttons below would be reset.
    caption(Id::LengthConfirmed, QStringLiteral("Length ok?"));
    caption(Id::CableLengthResult, QStringLiteral("..."));
    show(Id::CableLengthResult, false);
    show(Id::StandardCalibration, true);
    enable(Id::StandardCalibration, false);
    enable(Id::NonStandardCalibration, false);
    for (Id id : {Id::FirstStep, Id::SecondStep, Id::Apply, Id::FirstStepDone, Id::SecondStepDone, Id::FirstStepStatus,
                  Id::SecondStepStatus})
        show(id, false);
    caption(Id::FirstStep, QStringLiteral("Cal in air"));
    caption(Id::SecondStep, QStringLiteral("Cal in water"));
}

// ---------------------------------------------------------------- standard calibration

void CalibrationPage::toggleStandardCalibration(bool typeB, bool sensors)
{
    // The caption decides what a press means: "Standard cal" begins the procedure, anything else
    // aborts it.
    if ((*this)[Id::StandardCalibration].caption == QLatin1String("Standard cal")) {
        caption(Id::StandardCalibration, QStringLiteral("Abort cal"));
        // The channel and length must hold until the procedure ends. The button itself stays
        // enabled, as it is now the way to abort.
        for (Id id : {Id::Channel, Id::NonStandardCalibration, Id::CableLength, Id::LengthConfirmed})
            enable(id, false);
        for (Id id : {Id::SecondStep, Id::FirstStep}) {
            show(id, true);
            enable(id, true);
        }
        // After a non-standard calibration the second step would still read "Cal eps_hi".
        caption(Id::SecondStep, QStringLiteral("Cal in water"));
        // Type B needs the water temperature for the second step, so its field appears now. The
        // first step's caption is set in both branches, which also replaces a "Cal eps_low" left
        // by a non-standard calibration.
        if (typeB) {
            show(Id::WaterTemperatureLabel, true);
            show(Id::WaterTemperature, true);
            caption(Id::FirstStep, QStringLiteral("Cal in ert"));
        } else {
            caption(Id::FirstStep, QStringLiteral("Cal in air"));
        }
        if (!handheld() && typeB) {
            for (Id id :
                 {Id::WaterSourceLabel, Id::SensorSourceLabel, Id::SensorTemperatureChoice, Id::TypedTemperatureChoice})
                show(id, true);
            // Without sensors the choice stays disabled, and the typed temperature is the one to
            // use.
            if (sensors) {
                enable(Id::SensorTemperatureChoice, true);
                show(Id::WaterSensorList, true);
                show(Id::WaterSensorReading, true);
            }
        }
        return;
    }
    // Abort: nothing is sent.
    caption(Id::StandardCalibration, QStringLiteral("Standard cal"));
    for (Id id : {Id::Channel, Id::CableLength, Id::LengthConfirmed, Id::NonStandardCalibration})
        enable(id, true);
    for (Id id : {Id::SecondStep, Id::FirstStep, Id::FirstStepDone, Id::SecondStepDone, Id::FirstStepStatus,
                  Id::SecondStepStatus})
        show(id, false);
    // The graph belongs to the procedure being given up, so it goes too; on the handheld page
    // saving it is switched off as well.
    dropGraph();
    show(Id::WaterTemperatureLabel, false);
    show(Id::WaterTemperature, false);
    (*this)[Id::WaterTemperature].value = 0;
    caption(Id::FirstStep, QStringLiteral("Cal in air"));
    caption(Id::SecondStep, QStringLiteral("Cal in water"));
    show(Id::Apply, false);
    if (!handheld()) {
        for (Id id : {Id::WaterSourceLabel, Id::SensorSourceLabel, Id::SensorTemperatureChoice,
                      Id::TypedTemperatureChoice, Id::WaterSensorList, Id::WaterSensorReading})
            show(id, false);
        // Disabled again so that the next start enables it only if there are sensors at that time.
        enable(Id::SensorTemperatureChoice, false);
    }
}

// ---------------------------------------------------------------- non-standard calibration

void CalibrationPage::toggleNonStandardCalibration()
{
    if ((*this)[Id::NonStandardCalibration].caption == QLatin1String("Non-standard cal")) {
        caption(Id::NonStandardCalibration, QStringLiteral("Abort cal"));
        enable(Id::StandardCalibration, false);
        for (Id id : {Id::EpsHighLabel, Id::EpsHigh, Id::EpsLowLabel, Id::EpsLow})
            show(id, true);
        // Both step starts disable this button, and this is the only place that enables it again.
        enable(Id::SetEpsValues, true);
        show(Id::SetEpsValues, true);
        return;
    }
    caption(Id::NonStandardCalibration, QStringLiteral("Non-standard cal"));
    // The standard calibration comes back only with a confirmed length; enabling it regardless
    // would let it begin without one.
    if ((*this)[Id::LengthConfirmed].checked)
        enable(Id::StandardCalibration, true);
    for (Id id : {Id::EpsHighLabel, Id::EpsHigh, Id::EpsLowLabel, Id::EpsLow})
        show(id, false);
    show(Id::FirstStep, false);
    enable(Id::FirstStep, false);
    for (Id id : {Id::FirstStepStatus, Id::SecondStepStatus, Id::FirstStepDone, Id::SecondStepDone})
        show(id, false);
    // Restoring both step captions also makes procedureOf answer with the standard calibration
    // again.
    caption(Id::FirstStep, QStringLiteral("Cal in air"));
    show(Id::SecondStep, false);
    enable(Id::SecondStep, false);
    caption(Id::SecondStep, QStringLiteral("Cal in water"));
    show(Id::SetEpsValues, false);
    show(Id::Apply, false);
}

// Returns the command to send, or nothing if the values are refused. With 1 and 80 on channel 1 it
// is "1W", then "50", "03E8", "22F0", "000000", then "1".
std::optional<QByteArray> CalibrationPage::setEpsValues()
{
    const double lo = (*this)[Id::EpsLow].value;
    const double hi = (*this)[Id::EpsHigh].value;
    // Written as a negation so that equal values and NaN are refused along with a reversed pair.
    if (!(lo < hi)) {
        fail(QStringLiteral("Error. Eps_hi value must be greater than Eps_low value."));
        show(Id::FirstStep, false);
        show(Id::SecondStep, false);
        return std::nullopt;
    }
    return "1W" + permittivityBlock(lo, hi) + QByteArray::number(channel());
}

// The steps are offered only once the values have gone out; otherwise they would run against
// permittivities the meter never received.
void CalibrationPage::epsValuesEnded(bool sent)
{
    if (!sent) {
        show(Id::FirstStep, false);
        show(Id::SecondStep, false);
        return;
    }
    show(Id::FirstStep, true);
    enable(Id::FirstStep, true);
    // This caption and the one for the second step mark the steps as non-standard for procedureOf,
    // so they must match the texts compared there.
    caption(Id::FirstStep, QStringLiteral("Cal eps_low"));
    show(Id::SecondStep, true);
    enable(Id::SecondStep, true);
    caption(Id::SecondStep, QStringLiteral("Cal eps_hi"));
}

// ---------------------------------------------------------------- steps

std::optional<StepRequest> CalibrationPage::startFirstStep()
{
    clearGraph();
    // The handheld page leaves the step's own button enabled throughout, so reopenStep and
    // stepGraph restore it only for the multiplexed one.
    if (!handheld())
        enable(Id::FirstStep, false);
    // Locks "Abort cal" while the meter works, so the procedure cannot be ended under a running
    // step.
    enable(procedureOf(Step::First), false);
    for (Id id : {Id::SecondStep, Id::SetEpsValues, Id::Apply})
        enable(id, false);
    // A first step carries no temperature and cannot be refused, so a request is returned in every
    // case; only startSecondStep can return nothing.
    StepRequest r;
    r.kind = kind_;
    r.first = true;
    r.channel = channel();
    return r;
}

// Locks the page and builds the request. For type B it adds the water temperature, either as a
// block from the typed value or as the ROM id of a chosen 1-Wire sensor; the handheld page knows
// only the typed value. For other types both stay unset.
std::optional<StepRequest> CalibrationPage::startSecondStep(bool typeB, const QStringList &sensorEntries,
                                                            int sensorIndex, const QStringList &sensorIdLines)
{
    clearGraph();
    const Id p = procedureOf(Step::Second);
    enable(p, false);
    StepRequest r;
    r.kind = kind_;
    r.first = false;
    r.channel = channel();
    if (handheld()) {
        if (typeB)
            r.temperatureBlock = waterTemperatureBlock((*this)[Id::WaterTemperature].value);
    } else {
        enable(Id::SecondStep, false);
        if (typeB) {
            if ((*this)[Id::TypedTemperatureChoice].checked) {
                r.temperatureBlock = waterTemperatureBlock((*this)[Id::WaterTemperature].value);
            } else {
                // No sensor chosen (or no entry selected at all): the step cannot go on.
                if (sensorIndex < 0 || sensorIndex >= sensorEntries.size() ||
                    sensorEntries[sensorIndex] == QLatin1String("None")) {
                    fail(QStringLiteral("Unable to obtain water temperature. Calibration error."));
                    // Nothing will be sent, so no verdict would come to unlock the page; the
                    // buttons are given back here. Apply has not been touched yet, because its
                    // lock comes after this check.
                    enable(Id::SecondStep, true);
                    enable(Id::FirstStep, true);
                    enable(p, true);
                    return std::nullopt;
                }
                if (auto id = channels::selectedSensor(sensorEntries, sensorIndex, sensorIdLines))
                    r.sensorRomId = id->toLatin1();
            }
        }
    }
    for (Id id : {Id::FirstStep, Id::SetEpsValues, Id::Apply})
        enable(id, false);
    return r;
}

// Judges the meter's answer to a step. A failure reports and reopens the page; a good verdict
// keeps the buttons locked until stepGraph has been called.
void CalibrationPage::stepVerdict(Step step, const QByteArray &verdict)
{
    const bool first = step == Step::First;
    if (failed(verdict)) {
        fail(first ? QStringLiteral("Error. Probe damaged or not in air.")
                   : QStringLiteral("Error. Probe damaged or not in water."));
        reopenStep(step);
        return;
    }
    if (handheld()) {
        if (first)
            clearGraph();
    } else {
        // The multiplexed page marks the step done on the verdict alone, while the handheld page
        // waits for the graph in stepGraph.
        show(first ? Id::FirstStepDone : Id::SecondStepDone, true);
    }
}

// Unlocks as after a failed verdict, but without an error text.
void CalibrationPage::stepAborted(Step step) { reopenStep(step); }

void CalibrationPage::reopenStep(Step step)
{
    const bool first = step == Step::First;
    enable(Id::Apply, false);
    // Apply needs both steps. If the first is done and the second fails, Apply disappears; when
    // the second is repeated well, stepGraph still finds the first one's "Done!" and shows it
    // again.
    show(Id::Apply, false);
    enable(first ? Id::SecondStep : Id::FirstStep, true);
    enable(procedureOf(step), true);
    if (!handheld())
        enable(first ? Id::FirstStep : Id::SecondStep, true);
}

void CalibrationPage::stepWaterReading(const QByteArray &reading)
{
    caption(Id::WaterSensorReading, QString::fromLatin1(reading));
}

// Ends a step that had a good verdict, and decides whether the other step and Apply open. A
// missing graph is reported but still unlocks the procedure's button, so the user can abort.
void CalibrationPage::stepGraph(Step step, const std::optional<measurement::Reflectogram> &graph)
{
    const bool first = step == Step::First;
    const Id own = first ? Id::FirstStep : Id::SecondStep;
    const Id other = first ? Id::SecondStep : Id::FirstStep;
    const Id done = first ? Id::FirstStepDone : Id::SecondStepDone;
    const Id otherDone = first ? Id::SecondStepDone : Id::FirstStepDone;
    if (graph) {
        if (showReflectogram)
            showReflectogram(*graph);
    } else {
        fail(QStringLiteral("Error while retrieving graph."));
    }
    if (handheld()) {
        if (graph) {
            show(done, true);
            // The other step's "Done!" label serves as the record that it succeeded. After the
            // first of the two it is still hidden, so Apply appears only after the second, in
            // whichever order they were run.
            if ((*this)[otherDone].visible)
                show(Id::Apply, true);
            enable(other, true);
            enable(Id::Apply, true);
            if (setSaveWaveformEnabled)
                setSaveWaveformEnabled(true);
        }
    } else if (first || graph) {
        // The multiplexed meter's first step goes on as after a good reflectogram either way.
        if ((*this)[otherDone].visible)
            show(Id::Apply, true);
        enable(other, true);
        enable(Id::Apply, true);
    }
    enable(procedureOf(step), true);
    if (!handheld())
        enable(own, true);
}

// ---------------------------------------------------------------- apply

int CalibrationPage::applyCalibration()
{
    // The curve of the last step is removed before the result is known, so it is gone even if
    // applying fails.
    dropGraph();
    return channel();
}

void CalibrationPage::applyVerdict(const QByteArray &verdict)
{
    const bool ok = !failed(verdict);
    // Which channel, and the meter's own words, below the verdict.
    const QString answered = QStringLiteral("\nChannel %1; the meter answered \"%2\".")
                                 .arg(channel())
                                 .arg(QString::fromLatin1(verdict).simplified());
    if (handheld()) {
        if (ok)
            tell(QStringLiteral("Calibration performed successfully") + answered);
        else
            fail(QStringLiteral("Calibration error."));
        // On the handheld page a successful calibration uses up the confirmed length, and the next
        // one needs a new length calibration. The buttons are disabled explicitly because
        // setLengthOk does nothing if the box was already unticked.
        if (ok) {
            show(Id::CableLengthResult, false);
            show(Id::LengthConfirmed, false);
            setLengthOk(false);
            enable(Id::StandardCalibration, false);
            enable(Id::NonStandardCalibration, false);
        }
    } else if (ok) {
        tell(QStringLiteral("Calibration performed successfully.") + answered);
    } else {
        fail(QStringLiteral("Calibration error."));
    }
    // Runs after a failure too: either verdict ends the procedure, and its steps have to be done
    // again.
    resetAfterApply();
}

void CalibrationPage::resetAfterApply()
{
    for (Id id : {Id::Channel, Id::CableLength, Id::LengthConfirmed})
        enable(id, true);
    for (Id id : {Id::SecondStep, Id::FirstStep, Id::SecondStepStatus, Id::FirstStepStatus, Id::SecondStepDone,
                  Id::FirstStepDone})
        show(id, false);
    // These two captions end the procedure for the methods that read them. The step captions may
    // keep their old texts, because each procedure sets its own before it shows the steps.
    caption(Id::StandardCalibration, QStringLiteral("Standard cal"));
    caption(Id::NonStandardCalibration, QStringLiteral("Non-standard cal"));
    enable(Id::Apply, false);
    show(Id::Apply, false);
    show(Id::WaterTemperatureLabel, false);
    show(Id::WaterTemperature, false);
    if (!handheld()) {
        // The multiplexed page keeps its confirmed length, so another calibration can follow at
        // once.
        enable(Id::NonStandardCalibration, true);
        enable(Id::StandardCalibration, true);
    }
    for (Id id : {Id::EpsLowLabel, Id::EpsLow, Id::EpsHigh, Id::EpsHighLabel, Id::SetEpsValues})
        show(id, false);
    if (!handheld())
        for (Id id : {Id::WaterSourceLabel, Id::SensorSourceLabel, Id::SensorTemperatureChoice,
                      Id::TypedTemperatureChoice, Id::WaterSensorList, Id::WaterSensorReading})
            show(id, false);
}

// ---------------------------------------------------------------- from outside

void CalibrationPage::onSensorTemperatureToggled(bool checked)
{
    (*this)[Id::SensorTemperatureChoice].checked = checked;
    (*this)[Id::TypedTemperatureChoice].checked = !checked;
}

// Mirrors the handler above: each sets both flags, so exactly one source is chosen whichever
// button reports the change.
void CalibrationPage::onTypedTemperatureToggled(bool checked)
{
    (*this)[Id::TypedTemperatureChoice].checked = checked;
    (*this)[Id::SensorTemperatureChoice].checked = !checked;
}

// The last reading came from the sensor chosen before, so it must not stay beside the new one.
void CalibrationPage::waterSensorChanged() { caption(Id::WaterSensorReading, QStringLiteral("...")); }

// Falls back to the typed temperature, which needs no sensor, and keeps the sensor choice closed
// until a standard calibration starts with sensors present.
void CalibrationPage::waterSourceReset()
{
    (*this)[Id::TypedTemperatureChoice].checked = true;
    (*this)[Id::SensorTemperatureChoice].checked = false;
    enable(Id::SensorTemperatureChoice, false);
}

void CalibrationPage::measurementFreeze(bool on)
{
    if (!handheld())
        return;
    // A channel or length changed under a running standard calibration would reset the page
    // with "Abort cal" disabled.
    const bool locked = standardCalibrationRunning();
    // Ending a measurement unlocks these only if no standard calibration runs; with one under way,
    // both on and off leave them disabled.
    for (Id id : {Id::CableLength, Id::LengthConfirmed, Id::Channel})
        enable(id, !on && !locked);
}

bool CalibrationPage::standardCalibrationRunning() const
{
    // Must match the caption set in the constructor letter for letter; with any other text there,
    // the page would count as running from the start.
    return (*this)[Id::StandardCalibration].caption != QLatin1String("Standard cal");
}

} // namespace pliv::calibration
