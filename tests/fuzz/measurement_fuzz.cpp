// A whole measurement of one channel: the channel configuration, the readings, the
// reflectogram and the 1-Wire readings, with every reply from the fuzzer.
#include "fuzz_backend.h"

#include "measurement/measurement_sequence.h"

#include <exception>

using namespace pliv;
using namespace pliv::measurement;

namespace {

// Takes what the measurement delivers and lets it go, as a window that was closed would.
struct DiscardingSink : MeasurementSink {
    void channelConfigReply(int, const QByteArray &) override {}
    void queueBytes(uint32_t) override {}
    void reading(Row, const QString &, const QString &) override {}
    void reflectogram(const Reflectogram &) override {}
    void graphError() override {}
    void wireReading(WireRow, const QString &, const QString &) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Rig rig(data, size);
    FuzzedDataProvider &choice = rig.input.control();
    MeasurementRequest req;
    req.kind = choice.ConsumeIntegralInRange(0, 3);
    req.channel = choice.ConsumeIntegralInRange(0, 9);
    req.moisture = choice.ConsumeBool();
    req.salinity = choice.ConsumeBool();
    req.temperature = choice.ConsumeBool();
    req.permittivity = choice.ConsumeBool();
    if (choice.ConsumeBool())
        req.temperatureSensor = QString::fromLatin1(choice.ConsumeRandomLengthString(32));
    if (choice.ConsumeBool())
        req.pressureSensor = QString::fromLatin1(choice.ConsumeRandomLengthString(32));
    rig.openLink();

    DiscardingSink sink;
    try {
        runMeasurement(rig.exchange, req, sink);
    } catch (const std::exception &) {
        // What the link thread does with a job that threw: it reports it and goes on.
    }
    return 0;
}
