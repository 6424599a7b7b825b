#include "measurement/results_file.h"

namespace pliv::measurement {

namespace {
const QString Separator = QStringLiteral(" ; ");
const QString TemperatureCaption = QStringLiteral("Temperature [C] ; ");
} // namespace

QStringList handheldBlock(const HandheldResults &r)
{
    return {
        r.time + QStringLiteral(" ; Device: ") + r.moduleId,
        r.caption0 + Separator + r.value0,
        r.caption1 + Separator + r.value1,
        TemperatureCaption + r.value2,
    };
}

QStringList multiplexedBlock(const MultiplexedResults &r)
{
    return {
        r.time + QStringLiteral(" ; Device: ") + r.moduleId + QStringLiteral(" ; Channel: ") + r.channel,
        r.caption0 + Separator + r.value0,
        r.caption1 + Separator + r.value1,
        TemperatureCaption + r.value2,
        QStringLiteral("1-Wire sensors:"),
        r.temperatureSensor + QStringLiteral(" ; Temperature [C] ; ") + r.wireTemp,
        r.pressureSensor + QStringLiteral(" ; Pressure [mbar] ; ") + r.wirePressure,
    };
}

} // namespace pliv::measurement
