/*
 * Sends the calibration commands one after another on the exchange and passes each result to the
 * sink before the next command goes out, so a verdict is delivered while the graph is still to be
 * fetched. Length calibration and the two steps start the work, wait, then ask for the verdict;
 * the apply is a single exchange.
 */
#include "calibration/calibration_steps.h"
#include "measurement/measurement_sequence.h"

namespace pliv::calibration {

namespace {

QByteArray readStep(CommandExchange &ex, CalibrationSink &sink, const QByteArray &command, int waitMs)
{
    ex.SendCommand(true, command, {}, {}, waitMs);
    sink.queueBytes(ex.link().RxQueueCount);
    return ex.readWaitingText();
}

std::optional<measurement::Reflectogram> fetchGraph(CommandExchange &ex, int kind, const QByteArray &command, int waitMs)
{
    ex.SendCommand(true, command, {}, {}, waitMs);
    return measurement::readReflectogram(ex, kind);
}

} // namespace

QByteArray runLengthCalibration(CommandExchange &ex, int kind, int channel, CalibrationSink &sink)
{
    const QByteArray ch = QByteArray::number(channel);
    ex.SendCommand(true, "CL" + ch, {}, {}, 0);
    ex.waitThenClearProgress(2500);
    return readStep(ex, sink, "VL" + ch, kind == 1 ? 200 : 100);
}

void runStep(CommandExchange &ex, const StepRequest &req, CalibrationSink &sink)
{
    const bool hh = req.kind == 1;
    const QByteArray ch = QByteArray::number(req.channel);
    if (!req.first) {
        // A typed temperature wins when both fields are set. With neither set, the second step
        // starts directly at "CW".
        if (!req.temperatureBlock.isEmpty()) {
            ex.SendCommand(true, "1W" + req.temperatureBlock, {}, {}, 100);
        } else if (!req.sensorRomId.isEmpty()) {
            ex.SendCommand(true, "1W" + req.sensorRomId, {}, {}, 1000);
            ex.SendCommand(true, "1R", {}, {}, 1000);
            sink.waterReading(ex.readWaitingText());
        }
    }
    ex.SendCommand(true, (req.first ? "CA" : "CW") + ch, {}, {}, 0);
    ex.waitThenClearProgress(req.first ? 3000 : 6000);
    const QByteArray verdict = readStep(ex, sink, (req.first ? "VA" : "VW") + ch, hh ? 200 : 100);
    sink.verdict(verdict);
    // An empty verdict counts as failed too, so a silent meter ends the step here and the sink's
    // graph() is not called.
    if (CalibrationPage::failed(verdict))
        return;
    // The multiplexed first step sends a bare "RG"; the other cases add the channel, as in "RG3".
    if (req.first)
        sink.graph(fetchGraph(ex, req.kind, hh ? "RG" + ch : QByteArray("RG"), hh ? 1400 : 1200));
    else
        sink.graph(fetchGraph(ex, req.kind, "RG" + ch, hh ? 1300 : 1200));
}

QByteArray runApply(CommandExchange &ex, int channel, CalibrationSink &sink)
{
    return readStep(ex, sink, "CC" + QByteArray::number(channel), 100);
}

} // namespace pliv::calibration
