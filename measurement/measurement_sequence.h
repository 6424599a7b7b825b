// One measurement of one channel, as a job on the link thread: the meter commands, their
// waits and what each reply means. Results go to a MeasurementSink as they arrive; the
// window's side of the sink shows them. Nothing here touches a widget.
#pragma once

#include "link/command_exchange.h"
#include "measurement/reflectogram.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace pliv::measurement {

struct MeasurementRequest {
    int kind = 0;         // DeviceKind: 1 handheld, 2 multiplexed, otherwise nothing is measured
    int channel = 1;      // 1 .. 8
    bool moisture = true; // the "Check quantities to measure:" boxes
    bool salinity = true;
    bool temperature = true;
    bool permittivity = false;            // "RN" instead of "RM"
    std::optional<QString> temperatureSensor; // RomId of the selected 1-Wire sensors (multiplexed)
    std::optional<QString> pressureSensor;
};

// Rows of the result grids.
enum Row { MoistureRow = 0, SalinityRow = 1, TemperatureRow = 2 };
enum WireRow { WireTemperatureRow = 0, WirePressureRow = 1 };

class MeasurementSink {
public:
    virtual ~MeasurementSink() = default;
    // The channel configuration read first of all (reply as received).
    virtual void channelConfigReply(int kind, const QByteArray &reply) = 0;
    virtual void queueBytes(uint32_t count) = 0;
    // A reading for the result grid, with the time it was taken.
    virtual void reading(Row row, const QString &text, const QString &time) = 0;
    virtual void reflectogram(const Reflectogram &r) = 0;
    virtual void graphError() = 0; // "Error while retrieving graph."
    virtual void wireReading(WireRow row, const QString &text, const QString &time) = 0;
};

// Runs the measurement; returns after the last reading. Throws JobCancelled when the program ends.
void runMeasurement(CommandExchange &ex, const MeasurementRequest &req, MeasurementSink &sink);

// The reflectogram of an "RG" command just sent (and waited for) on a meter of the given kind:
// exactly 2052 bytes (handheld) or 4104 hexadecimal digits (multiplexed), else nullopt. A reply
// shorter or longer than that is refused, also one that comes late: what follows the expected
// length at once (within a moment for a late one) is read with it, so that a reply that goes on
// past its length is refused rather than cut to fit.
std::optional<Reflectogram> readReflectogram(CommandExchange &ex, int kind);

// The channel configuration read ("RH", 100 ms): the reply as received.
QByteArray readChannelConfigReply(CommandExchange &ex, MeasurementSink *sink = nullptr);

} // namespace pliv::measurement
