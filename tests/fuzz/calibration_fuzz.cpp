// The meter side of a calibration: cable length, the two steps and the apply, in an order the
// fuzzer picks, each reply going to the calibration page's logic as it does in the program.
#include "fuzz_backend.h"

#include "calibration/calibration_page.h"
#include "calibration/calibration_steps.h"

#include <exception>

using namespace pliv;
using namespace pliv::calibration;

namespace {

// Hands the results of a step to the page, as the window's side of the sink does.
struct PageSink : CalibrationSink {
    CalibrationPage &page;
    Step step = Step::First;
    explicit PageSink(CalibrationPage &p) : page(p) {}
    void queueBytes(uint32_t) override {}
    void verdict(const QByteArray &text) override { page.stepVerdict(step, text); }
    void waterReading(const QByteArray &text) override { page.stepWaterReading(text); }
    void graph(const std::optional<measurement::Reflectogram> &r) override { page.stepGraph(step, r); }
};

enum class Op : uint8_t { Length, FirstStep, SecondStep, Apply, Count };

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Rig rig(data, size);
    FuzzedDataProvider &choice = rig.input.control();
    const int kind = choice.ConsumeBool() ? 2 : 1;
    const int channel = choice.ConsumeIntegralInRange(1, 8);
    const int ops = choice.ConsumeIntegralInRange(1, 6);
    std::vector<StepRequest> steps;
    std::vector<Op> order;
    for (int i = 0; i < ops; ++i) {
        const auto op = static_cast<Op>(choice.ConsumeIntegral<uint8_t>() % uint8_t(Op::Count));
        order.push_back(op);
        StepRequest req;
        req.kind = kind;
        req.channel = channel;
        req.first = op != Op::SecondStep;
        if (op == Op::SecondStep) {
            switch (choice.ConsumeIntegralInRange(0, 2)) {
            case 1: req.temperatureBlock = waterTemperatureBlock(choice.ConsumeIntegralInRange(-50, 150)); break;
            case 2: req.sensorRomId = QByteArray::fromStdString(choice.ConsumeRandomLengthString(20)); break;
            default: break;
            }
        }
        steps.push_back(req);
    }
    rig.openLink();

    CalibrationPage page(kind);
    page.onChannelChanged(channel);
    PageSink sink(page);
    for (size_t i = 0; i < order.size(); ++i) {
        try {
            switch (order[i]) {
            case Op::Length:
                page.startLength();
                page.lengthReply(runLengthCalibration(rig.exchange, kind, channel, sink));
                break;
            case Op::FirstStep:
            case Op::SecondStep:
                sink.step = steps[i].first ? Step::First : Step::Second;
                runStep(rig.exchange, steps[i], sink);
                break;
            case Op::Apply:
                page.applyCalibration();
                page.applyVerdict(runApply(rig.exchange, channel, sink));
                break;
            case Op::Count:
                break;
            }
        } catch (const std::exception &) {
            // What the link thread does with a job that threw: it reports it and goes on.
        }
    }
    return 0;
}
