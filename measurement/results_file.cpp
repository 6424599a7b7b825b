#include "measurement/results_file.h"

namespace pliv::measurement {

namespace {
const QString Separator = QStringLiteral(" ; ");
const QString TemperatureCaption = QStringLiteral("Temperature [C] ; ");

// A field as it goes into its line: a control character (a CR or LF a meter sent with its
// reply, say) would break the line and so the block, and is written as a space.
QString oneLine(QString text)
{
    for (QChar &c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    return text;
}
} // namespace

QStringList handheldBlock(const HandheldResults &r)
{
    return {
        oneLine(r.time) + QStringLiteral(" ; Device: ") + oneLine(r.moduleId),
        oneLine(r.caption0) + Separator + oneLine(r.value0),
        oneLine(r.caption1) + Separator + oneLine(r.value1),
        TemperatureCaption + oneLine(r.value2),
    };
}

QStringList multiplexedBlock(const MultiplexedResults &r)
{
    return {
        oneLine(r.time) + QStringLiteral(" ; Device: ") + oneLine(r.moduleId) + QStringLiteral(" ; Channel: ") +
            oneLine(r.channel),
        oneLine(r.caption0) + Separator + oneLine(r.value0),
        oneLine(r.caption1) + Separator + oneLine(r.value1),
        TemperatureCaption + oneLine(r.value2),
        QStringLiteral("1-Wire sensors:"),
        oneLine(r.temperatureSensor) + QStringLiteral(" ; Temperature [C] ; ") + oneLine(r.wireTemp),
        oneLine(r.pressureSensor) + QStringLiteral(" ; Pressure [mbar] ; ") + oneLine(r.wirePressure),
    };
}

} // namespace pliv::measurement
