// The meter side of the calibration page, run as jobs on the link thread: the cable length
// calibration, the two measuring steps and the apply. Results go to a CalibrationSink as
// they arrive.
#pragma once

#include "calibration/calibration_page.h"
#include "link/command_exchange.h"

namespace pliv::calibration {

class CalibrationSink {
public:
    virtual ~CalibrationSink() = default;
    virtual void queueBytes(uint32_t count) = 0;
    virtual void verdict(const QByteArray &text) = 0;
    virtual void waterReading(const QByteArray &text) = 0;
    // The reflectogram of the step, or none when the reply was unusable.
    virtual void graph(const std::optional<measurement::Reflectogram> &r) = 0;
};

// "CL", a 2500 ms pause, "VL": the reply text.
QByteArray runLengthCalibration(CommandExchange &ex, int kind, int channel, CalibrationSink &sink);
// One step. Stops after a failing verdict.
void runStep(CommandExchange &ex, const StepRequest &req, CalibrationSink &sink);
// "CC": the verdict text.
QByteArray runApply(CommandExchange &ex, int channel, CalibrationSink &sink);

} // namespace pliv::calibration
