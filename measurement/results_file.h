// The blocks appended to a results file at each "Save results": the values exactly as the
// result grids show them, fields separated by " ; ", except that a control character in a
// field (below 0x20, and 0x7F: a CR or LF of a meter's reply) is written as a space, so that
// every block keeps its lines. Write them with writeLinesCrLf(..., true): a block goes in whole
// or not at all.
#pragma once

#include <QString>
#include <QStringList>

namespace pliv::measurement {

struct HandheldResults {
    QString time;      // time of the last reading, or "NaN"
    QString moduleId;
    QString caption0, value0; // row 0 of the result grid (moisture or permittivity)
    QString caption1, value1; // row 1 (salinity)
    QString value2;           // row 2 (temperature); its caption is fixed in the file
};

// 4 lines: time and device, row 0, row 1, temperature.
QStringList handheldBlock(const HandheldResults &r);

struct MultiplexedResults {
    QString time, moduleId, channel;
    QString caption0, value0;
    QString caption1, value1;
    QString value2;
    QString temperatureSensor, wireTemp;  // selected entry of the temperature sensor list, its reading
    QString pressureSensor, wirePressure; // selected entry of the pressure sensor list, its reading
};

// 7 lines: time, device and channel; row 0; row 1; temperature; "1-Wire sensors:"; the
// temperature sensor; the pressure sensor.
QStringList multiplexedBlock(const MultiplexedResults &r);

} // namespace pliv::measurement
