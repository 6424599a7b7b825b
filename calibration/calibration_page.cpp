#include "calibration/calibration_page.h"

#include "channels/one_wire.h"

#include <cmath>

namespace pliv::calibration {

namespace {

// Upper-case hex with at least two digits; three digits get a leading "0".
QByteArray hexField(long value)
{
    QByteArray h = QByteArray::number(qlonglong(value), 16).toUpper();
    if (h.size() < 2)
        h.prepend('0');
    if (h.size() == 3)
        h.prepend('0');
    return h;
}

long roundHalfEven(double v) { return std::lrint(v); } // the default rounding mode: halves to even

} // namespace

QString controlName(Id id, int kind)
{
    const bool hh = kind == 1;
    switch (id) {
    case Id::FChan: return hh ? "FChan" : "FChan1";
    case Id::OrvCalL: return hh ? "OrvCalL" : "OrvCalL1";
    case Id::ProbeL: return hh ? "ProbeL" : "ProbeL1";
    case Id::FLengthok: return hh ? "FLengthok" : "FLengthok1";
    case Id::FCal: return hh ? "FCal" : "FCal1";
    case Id::NCal: return hh ? "NCal" : "NCal1";
    case Id::FCA: return hh ? "FCA" : "FCA1";
    case Id::FCW: return hh ? "FCW" : "FCW1";
    case Id::FCalAirS: return hh ? "FCalAirS2" : "FCalAirS3";
    case Id::FCalWatS: return hh ? "FCalWatS2" : "FCalWatS3";
    case Id::FCalAirStat: return hh ? "FCalAirStat" : "FCalAirStat1";
    case Id::FCalWatStat: return hh ? "FCalWatStat" : "FCalWatStat1";
    case Id::FCApp: return hh ? "FCApp" : "FCApp1";
    case Id::LTWat: return hh ? "LTWat" : "LTWat1";
    case Id::TWat: return hh ? "TWat" : "TWat1";
    case Id::LPwT: return "LPwT";
    case Id::LPwT1: return "LPwT1";
    case Id::rwt1: return "rwt1";
    case Id::rwt2: return "rwt2";
    case Id::wt2: return "wt2";
    case Id::Labelwt2: return "Labelwt2";
    case Id::LEpsL: return hh ? "LEpsL" : "LEpsL1";
    case Id::EpsL: return hh ? "EpsL" : "EpsL1";
    case Id::LEpsH: return hh ? "LEpsH" : "LEpsH1";
    case Id::EpsH: return hh ? "EpsH" : "EpsH1";
    case Id::HLSet: return hh ? "HLSet" : "HLSet1";
    case Id::Count: break;
    }
    return {};
}

QByteArray waterTemperatureBlock(double degC)
{
    return "50" "00000000" + hexField(roundHalfEven(degC * 10 + 2732)) + "00";
}

QByteArray permittivityBlock(double epsLow, double epsHigh)
{
    const long lo = roundHalfEven(static_cast<double>(std::sqrt(static_cast<long double>(epsLow)) * 1000.0L));
    const long hi = roundHalfEven(static_cast<double>(std::sqrt(static_cast<long double>(epsHigh)) * 1000.0L));
    return "50" + hexField(lo) + hexField(hi) + "000000";
}

CalibrationPage::CalibrationPage(int kind) : kind_(kind)
{
    auto set = [this](Id id, bool visible, bool enabled, const QString &cap, double value = 0) {
        Control &c = (*this)[id];
        c.visible = visible;
        c.enabled = enabled;
        c.caption = cap;
        c.value = value;
    };
    set(Id::FChan, true, true, {}, 1);
    set(Id::OrvCalL, true, true, QStringLiteral("Cable length calibration"));
    set(Id::ProbeL, false, true, QStringLiteral("..."));
    set(Id::FLengthok, false, true, QStringLiteral("Length ok?"));
    set(Id::FCal, true, false, QStringLiteral("Standard cal"));
    set(Id::NCal, true, false, QStringLiteral("Non-standard cal"));
    set(Id::FCA, false, true, QStringLiteral("Cal in air"));
    set(Id::FCW, false, true, QStringLiteral("Cal in water"));
    set(Id::FCalAirS, false, true, QStringLiteral("Done!"));
    set(Id::FCalWatS, false, true, QStringLiteral("Done!"));
    set(Id::FCalAirStat, false, true, QStringLiteral("..."));
    set(Id::FCalWatStat, false, true, QStringLiteral("..."));
    set(Id::FCApp, false, true, QStringLiteral("Apply calibration"));
    set(Id::LTWat, false, true, handheld() ? QStringLiteral("Water temperatue [°C]:") : QStringLiteral("Insert manually [°C]:"));
    set(Id::TWat, false, true, {}, 20);
    set(Id::LPwT, false, true, QStringLiteral("Water temperature:"));
    set(Id::LPwT1, false, true, QStringLiteral("1-Wire sensor:"));
    set(Id::rwt1, false, false, {});
    set(Id::rwt2, false, true, {});
    (*this)[Id::rwt2].checked = true;
    set(Id::wt2, false, true, {});
    set(Id::Labelwt2, false, true, QStringLiteral("..."));
    set(Id::LEpsL, false, true, QStringLiteral("Eps_low:"));
    set(Id::EpsL, false, true, {}, 1);
    set(Id::LEpsH, false, true, QStringLiteral("Eps_hi:"));
    set(Id::EpsH, false, true, {}, 80);
    set(Id::HLSet, false, true, QStringLiteral("Set eps values"));
    if (handheld())
        for (Id id : {Id::LPwT, Id::LPwT1, Id::rwt1, Id::rwt2, Id::wt2, Id::Labelwt2})
            (*this)[id].exists = false;
}

Id CalibrationPage::procedureOf(Step step) const
{
    if (step == Step::First)
        return (*this)[Id::FCA].caption == QLatin1String("Cal eps_low") ? Id::NCal : Id::FCal;
    return (*this)[Id::FCW].caption == QLatin1String("Cal eps_hi") ? Id::NCal : Id::FCal;
}

void CalibrationPage::tell(const QString &text)
{
    if (message)
        message(text);
}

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
    setLengthOk(false);
    show(Id::FLengthok, false);
    show(Id::ProbeL, false);
    return channel();
}

void CalibrationPage::lengthReply(const QByteArray &reply)
{
    // No answer at all is a failure too: a meter that said nothing found no probe.
    if (failed(reply)) {
        caption(Id::ProbeL, QStringLiteral("Length calibration error."));
    } else {
        caption(Id::ProbeL, QStringLiteral("Probe found at ") + QString::fromLatin1(reply) + QStringLiteral(" m."));
        show(Id::FLengthok, true);
    }
    show(Id::ProbeL, true);
    enable(Id::FCal, false);
    enable(Id::NCal, false);
}

void CalibrationPage::FLengthokChange()
{
    if (clearMeasurementPage)
        clearMeasurementPage();
    show(Id::FCal, true);
    const bool ok = (*this)[Id::FLengthok].checked;
    enable(Id::FCal, ok);
    enable(Id::NCal, ok);
    caption(Id::FLengthok, ok ? QStringLiteral("Length ok!") : QStringLiteral("Length ok?"));
}

void CalibrationPage::setLengthOk(bool checked)
{
    if ((*this)[Id::FLengthok].checked == checked)
        return;
    (*this)[Id::FLengthok].checked = checked;
    FLengthokChange();
}

void CalibrationPage::FChanChange(int ch)
{
    (*this)[Id::FChan].value = ch;
    if (handheld() && channelChanged)
        channelChanged(ch);
    show(Id::FLengthok, false);
    setLengthOk(false);
    caption(Id::FLengthok, QStringLiteral("Length ok?"));
    caption(Id::ProbeL, QStringLiteral("..."));
    show(Id::ProbeL, false);
    show(Id::FCal, true);
    enable(Id::FCal, false);
    enable(Id::NCal, false);
    for (Id id : {Id::FCA, Id::FCW, Id::FCApp, Id::FCalAirS, Id::FCalWatS, Id::FCalAirStat, Id::FCalWatStat})
        show(id, false);
    caption(Id::FCA, QStringLiteral("Cal in air"));
    caption(Id::FCW, QStringLiteral("Cal in water"));
}

// ---------------------------------------------------------------- standard calibration

void CalibrationPage::FCalClick(bool typeB, bool sensors)
{
    if ((*this)[Id::FCal].caption == QLatin1String("Standard cal")) {
        caption(Id::FCal, QStringLiteral("Abort cal"));
        for (Id id : {Id::FChan, Id::NCal, Id::OrvCalL, Id::FLengthok})
            enable(id, false);
        for (Id id : {Id::FCW, Id::FCA}) {
            show(id, true);
            enable(id, true);
        }
        // After a non-standard calibration the second step would still read "Cal eps_hi".
        caption(Id::FCW, QStringLiteral("Cal in water"));
        if (typeB) {
            show(Id::LTWat, true);
            show(Id::TWat, true);
            caption(Id::FCA, QStringLiteral("Cal in ert"));
        } else {
            caption(Id::FCA, QStringLiteral("Cal in air"));
        }
        if (!handheld() && typeB) {
            for (Id id : {Id::LPwT, Id::LPwT1, Id::rwt1, Id::rwt2})
                show(id, true);
            if (sensors) {
                enable(Id::rwt1, true);
                show(Id::wt2, true);
                show(Id::Labelwt2, true);
            }
        }
        return;
    }
    // Abort: nothing is sent.
    caption(Id::FCal, QStringLiteral("Standard cal"));
    for (Id id : {Id::FChan, Id::OrvCalL, Id::FLengthok, Id::NCal})
        enable(id, true);
    for (Id id : {Id::FCW, Id::FCA, Id::FCalAirS, Id::FCalWatS, Id::FCalAirStat, Id::FCalWatStat})
        show(id, false);
    dropGraph();
    show(Id::LTWat, false);
    show(Id::TWat, false);
    (*this)[Id::TWat].value = 0;
    caption(Id::FCA, QStringLiteral("Cal in air"));
    caption(Id::FCW, QStringLiteral("Cal in water"));
    show(Id::FCApp, false);
    if (!handheld()) {
        for (Id id : {Id::LPwT, Id::LPwT1, Id::rwt1, Id::rwt2, Id::wt2, Id::Labelwt2})
            show(id, false);
        enable(Id::rwt1, false);
    }
}

// ---------------------------------------------------------------- non-standard calibration

void CalibrationPage::NCalClick()
{
    if ((*this)[Id::NCal].caption == QLatin1String("Non-standard cal")) {
        caption(Id::NCal, QStringLiteral("Abort cal"));
        enable(Id::FCal, false);
        for (Id id : {Id::LEpsH, Id::EpsH, Id::LEpsL, Id::EpsL})
            show(id, true);
        enable(Id::HLSet, true);
        show(Id::HLSet, true);
        return;
    }
    caption(Id::NCal, QStringLiteral("Non-standard cal"));
    if ((*this)[Id::FLengthok].checked)
        enable(Id::FCal, true);
    for (Id id : {Id::LEpsH, Id::EpsH, Id::LEpsL, Id::EpsL})
        show(id, false);
    show(Id::FCA, false);
    enable(Id::FCA, false);
    for (Id id : {Id::FCalAirStat, Id::FCalWatStat, Id::FCalAirS, Id::FCalWatS})
        show(id, false);
    caption(Id::FCA, QStringLiteral("Cal in air"));
    show(Id::FCW, false);
    enable(Id::FCW, false);
    caption(Id::FCW, QStringLiteral("Cal in water"));
    show(Id::HLSet, false);
    show(Id::FCApp, false);
}

std::optional<QByteArray> CalibrationPage::HLSetClick()
{
    const double lo = (*this)[Id::EpsL].value;
    const double hi = (*this)[Id::EpsH].value;
    if (!(lo < hi)) {
        fail(QStringLiteral("Error. Eps_hi value must be greater than Eps_low value."));
        show(Id::FCA, false);
        show(Id::FCW, false);
        return std::nullopt;
    }
    const QByteArray command = "1W" + permittivityBlock(lo, hi) + QByteArray::number(channel());
    show(Id::FCA, true);
    enable(Id::FCA, true);
    caption(Id::FCA, QStringLiteral("Cal eps_low"));
    show(Id::FCW, true);
    enable(Id::FCW, true);
    caption(Id::FCW, QStringLiteral("Cal eps_hi"));
    return command;
}

// ---------------------------------------------------------------- steps

std::optional<StepRequest> CalibrationPage::FCAClick()
{
    clearGraph();
    if (!handheld())
        enable(Id::FCA, false);
    enable(procedureOf(Step::First), false);
    for (Id id : {Id::FCW, Id::HLSet, Id::FCApp})
        enable(id, false);
    StepRequest r;
    r.kind = kind_;
    r.first = true;
    r.channel = channel();
    return r;
}

std::optional<StepRequest> CalibrationPage::FCWClick(bool typeB, const QStringList &wt2Entries, int wt2Index,
                                                     const QStringList &mtLines)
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
            r.temperatureBlock = waterTemperatureBlock((*this)[Id::TWat].value);
    } else {
        enable(Id::FCW, false);
        if (typeB) {
            if ((*this)[Id::rwt2].checked) {
                r.temperatureBlock = waterTemperatureBlock((*this)[Id::TWat].value);
            } else {
                // No sensor chosen (or no entry selected at all): the step cannot go on.
                if (wt2Index < 0 || wt2Index >= wt2Entries.size() || wt2Entries[wt2Index] == QLatin1String("None")) {
                    fail(QStringLiteral("Unable to obtain water temperature. Calibration error."));
                    enable(Id::FCW, true);
                    enable(Id::FCA, true);
                    enable(p, true);
                    return std::nullopt;
                }
                if (auto id = channels::selectedSensor(wt2Entries, wt2Index, mtLines))
                    r.sensorRomId = id->toLatin1();
            }
        }
    }
    for (Id id : {Id::FCA, Id::HLSet, Id::FCApp})
        enable(id, false);
    return r;
}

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
        show(first ? Id::FCalAirS : Id::FCalWatS, true);
    }
}

void CalibrationPage::stepAborted(Step step) { reopenStep(step); }

void CalibrationPage::reopenStep(Step step)
{
    const bool first = step == Step::First;
    enable(Id::FCApp, false);
    show(Id::FCApp, false);
    enable(first ? Id::FCW : Id::FCA, true);
    enable(procedureOf(step), true);
    if (!handheld())
        enable(first ? Id::FCA : Id::FCW, true);
}

void CalibrationPage::stepWaterReading(const QByteArray &reading) { caption(Id::Labelwt2, QString::fromLatin1(reading)); }

void CalibrationPage::stepGraph(Step step, const std::optional<measurement::Reflectogram> &graph)
{
    const bool first = step == Step::First;
    const Id own = first ? Id::FCA : Id::FCW;
    const Id other = first ? Id::FCW : Id::FCA;
    const Id done = first ? Id::FCalAirS : Id::FCalWatS;
    const Id otherDone = first ? Id::FCalWatS : Id::FCalAirS;
    if (graph) {
        if (showReflectogram)
            showReflectogram(*graph);
    } else {
        fail(QStringLiteral("Error while retrieving graph."));
    }
    if (handheld()) {
        if (graph) {
            show(done, true);
            if ((*this)[otherDone].visible)
                show(Id::FCApp, true);
            enable(other, true);
            enable(Id::FCApp, true);
            if (setSaveWaveformEnabled)
                setSaveWaveformEnabled(true);
        }
    } else if (first || graph) {
        // The multiplexed meter's first step goes on as after a good reflectogram either way.
        if ((*this)[otherDone].visible)
            show(Id::FCApp, true);
        enable(other, true);
        enable(Id::FCApp, true);
    }
    enable(procedureOf(step), true);
    if (!handheld())
        enable(own, true);
}

// ---------------------------------------------------------------- apply

int CalibrationPage::FCAppClick()
{
    dropGraph();
    return channel();
}

void CalibrationPage::applyVerdict(const QByteArray &verdict)
{
    const bool ok = !failed(verdict);
    if (handheld()) {
        if (ok)
            tell(QStringLiteral("Calibration performed successfully"));
        else
            fail(QStringLiteral("Calibration error."));
        if (ok) {
            show(Id::ProbeL, false);
            show(Id::FLengthok, false);
            setLengthOk(false);
            enable(Id::FCal, false);
            enable(Id::NCal, false);
        }
    } else if (ok) {
        tell(QStringLiteral("Calibration performed successfully."));
    } else {
        fail(QStringLiteral("Calibration error."));
    }
    resetAfterApply();
}

void CalibrationPage::resetAfterApply()
{
    for (Id id : {Id::FChan, Id::OrvCalL, Id::FLengthok})
        enable(id, true);
    for (Id id : {Id::FCW, Id::FCA, Id::FCalWatStat, Id::FCalAirStat, Id::FCalWatS, Id::FCalAirS})
        show(id, false);
    caption(Id::FCal, QStringLiteral("Standard cal"));
    caption(Id::NCal, QStringLiteral("Non-standard cal"));
    enable(Id::FCApp, false);
    show(Id::FCApp, false);
    show(Id::LTWat, false);
    show(Id::TWat, false);
    if (!handheld()) {
        enable(Id::NCal, true);
        enable(Id::FCal, true);
    }
    for (Id id : {Id::LEpsL, Id::EpsL, Id::EpsH, Id::LEpsH, Id::HLSet})
        show(id, false);
    if (!handheld())
        for (Id id : {Id::LPwT, Id::LPwT1, Id::rwt1, Id::rwt2, Id::wt2, Id::Labelwt2})
            show(id, false);
}

// ---------------------------------------------------------------- from outside

void CalibrationPage::rwt1Change(bool checked)
{
    (*this)[Id::rwt1].checked = checked;
    (*this)[Id::rwt2].checked = !checked;
}

void CalibrationPage::rwt2Change(bool checked)
{
    (*this)[Id::rwt2].checked = checked;
    (*this)[Id::rwt1].checked = !checked;
}

void CalibrationPage::waterSensorChanged() { caption(Id::Labelwt2, QStringLiteral("...")); }

void CalibrationPage::waterSourceReset()
{
    (*this)[Id::rwt2].checked = true;
    (*this)[Id::rwt1].checked = false;
    enable(Id::rwt1, false);
}

void CalibrationPage::measurementFreeze(bool on)
{
    if (handheld())
        for (Id id : {Id::OrvCalL, Id::FLengthok, Id::FChan})
            enable(id, !on);
}

} // namespace pliv::calibration
