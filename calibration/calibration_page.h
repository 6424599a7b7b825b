// The calibration page of one meter kind as a plain state machine: cable length, standard
// and non-standard calibration, applying it. It holds the state of every control of the
// page (shown, enabled, caption, checked, value) and decides which commands a step sends;
// the page binds widgets to it, and the link thread runs the steps it asks for.
#pragma once

#include "measurement/reflectogram.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

namespace pliv::calibration {

// The controls of the page, by role. Each meter kind has its own names (controlName).
enum class Id {
    Channel,                 // the channel to calibrate
    CableLength,             // "Cable length calibration"
    CableLengthResult,       // "Probe found at ... m." or the error
    LengthConfirmed,         // "Length ok?"
    StandardCalibration,     // "Standard cal" / "Abort cal"
    NonStandardCalibration,  // "Non-standard cal" / "Abort cal"
    FirstStep,               // "Cal in air", "Cal in ert" or "Cal eps_low"
    SecondStep,              // "Cal in water" or "Cal eps_hi"
    FirstStepDone,           // "Done!"
    SecondStepDone,
    FirstStepStatus,
    SecondStepStatus,
    Apply,                   // "Apply calibration"
    WaterTemperatureLabel,
    WaterTemperature,        // the typed water temperature
    WaterSourceLabel,        // multiplexed only: "Water temperature:"
    SensorSourceLabel,       // multiplexed only: "1-Wire sensor:"
    SensorTemperatureChoice, // multiplexed only: the water temperature from a 1-Wire sensor
    TypedTemperatureChoice,  // multiplexed only: the typed water temperature
    WaterSensorList,         // multiplexed only: the 1-Wire sensor in the water
    WaterSensorReading,      // multiplexed only: what that sensor read
    EpsLowLabel,
    EpsLow,
    EpsHighLabel,
    EpsHigh,
    SetEpsValues,            // "Set eps values"
    Count
};
constexpr int IdCount = static_cast<int>(Id::Count);

struct Control {
    bool exists = true; // the handheld page has no water-temperature source controls
    bool visible = true;
    bool enabled = true;
    QString caption;
    bool checked = false;
    double value = 0;
};

// The component name of a control on the page of the given meter kind (1 handheld, 2 multiplexed).
QString controlName(Id id, int kind);

// Parameter blocks of the meter's "1W" command, as 16 upper-case hex digits.
QByteArray waterTemperatureBlock(double degC);
QByteArray permittivityBlock(double epsLow, double epsHigh);

// What a calibration step sends. Built by the page from its controls; run on the link thread.
struct StepRequest {
    int kind = 1;
    bool first = true; // "CA"/"VA" (air, eps_low) or "CW"/"VW" (water, eps_hi)
    int channel = 1;
    QByteArray temperatureBlock; // second step, type b probe, typed temperature: "1W" + this
    QByteArray sensorRomId;      // second step, type b probe on the multiplexed meter: "1W" + id, then "1R"
};

enum class Step { First, Second };

class CalibrationPage {
public:
    explicit CalibrationPage(int kind);

    int kind() const { return kind_; }
    bool handheld() const { return kind_ == 1; }
    Control &operator[](Id id) { return c_[static_cast<int>(id)]; }
    const Control &operator[](Id id) const { return c_[static_cast<int>(id)]; }
    int channel() const { return static_cast<int>((*this)[Id::Channel].value); }
    // Why a control is greyed now, in words for its tool tip; empty when it is enabled.
    QString whyDisabled(Id id) const;

    // What the page asks of the rest of the window.
    std::function<void()> clearMeasurementPage; // the measurement page's results and measured trace
    std::function<void()> clearReflectogram;    // the measured series of this page's chart
    std::function<void()> emptyWaveformStore;
    std::function<void(bool)> setSaveWaveformEnabled; // handheld "Save waveform"
    std::function<void(const measurement::Reflectogram &)> showReflectogram;
    std::function<void(const QString &)> message;
    // The page's error messages go here when it is bound (to show them as warnings), else to
    // `message` like the others.
    std::function<void(const QString &)> failure;
    std::function<void(int)> channelChanged; // handheld: the measurement page follows

    // ---- Cable length.
    // The part of "Cable length calibration" before the meter is asked (after the channel
    // configuration read and "Clear all"); returns the channel to calibrate.
    int startLength();
    void lengthReply(const QByteArray &reply);
    // The confirmation box changed (by the operator or by the page itself).
    void onLengthConfirmedChanged();
    void setLengthOk(bool checked);
    void onChannelChanged(int channel);

    // ---- Standard calibration. typeB: probe type of the channel; sensors: the 1-Wire list
    // of the multiplexed page holds at least one temperature sensor.
    void toggleStandardCalibration(bool typeB, bool sensors);

    // ---- Non-standard calibration. Returns the "1W" command text to send, when the values are good;
    // the step buttons change only when that command's job has ended (epsValuesEnded).
    void toggleNonStandardCalibration();
    std::optional<QByteArray> setEpsValues();
    // sent: the values reached the meter, and its steps can run with them. Otherwise the steps
    // are hidden: the meter holds no values that the page shows.
    void epsValuesEnded(bool sent);

    // ---- Steps. The step's pre-state is applied and the request returned; nullopt when
    // nothing is to be sent. sensorEntries/sensorIndex/sensorIdLines: the sensor list of the
    // multiplexed page for the water temperature.
    std::optional<StepRequest> startFirstStep();
    std::optional<StepRequest> startSecondStep(bool typeB, const QStringList &sensorEntries = {}, int sensorIndex = -1,
                                        const QStringList &sensorIdLines = {});
    // Results of a running step, in the order they come.
    void stepVerdict(Step step, const QByteArray &verdict);
    // The step's job ended before its results came (the meter was lost or not connected, the
    // job failed): the page is ready to repeat the step or abort the calibration.
    void stepAborted(Step step);
    void stepWaterReading(const QByteArray &reading);
    void stepGraph(Step step, const std::optional<measurement::Reflectogram> &graph);

    // ---- Apply. Returns the channel, after the pre-state is applied.
    int applyCalibration();
    void applyVerdict(const QByteArray &verdict);

    // ---- Changes from outside the page.
    void onSensorTemperatureToggled(bool checked);
    void onTypedTemperatureToggled(bool checked);
    void waterSensorChanged();    // the selection of the water sensor list changed
    void waterSourceReset();      // a 1-Wire search ran
    // A measurement started (on) or ended (off). A running standard calibration keeps the channel
    // and length controls locked when it ends.
    void measurementFreeze(bool on);
    bool standardCalibrationRunning() const;

    static bool failed(const QByteArray &verdict) { return verdict.isEmpty() || verdict.startsWith('E'); }

private:
    Id procedureOf(Step step) const; // P: the procedure button of the calibration under way
    void tell(const QString &text);
    void fail(const QString &text);
    void show(Id id, bool v) { (*this)[id].visible = v; }
    void enable(Id id, bool v) { (*this)[id].enabled = v; }
    void caption(Id id, const QString &t) { (*this)[id].caption = t; }
    void clearGraph();
    void dropGraph();
    void resetAfterApply();
    void reopenStep(Step step);

    int kind_;
    std::array<Control, IdCount> c_;
};

} // namespace pliv::calibration
