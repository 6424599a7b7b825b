// Conductivity calibration readings: the reference states of the laboratory and the field
// probe, the raw readings taken for them on channel 1, and the results file.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <array>

namespace pliv::service {

constexpr int LabRows = 7;
constexpr int FieldRows = 8;

// Names of the buttons: the laboratory probe's columns 0 and 2, the field probe's column 0.
const QStringList &labNamesLeft();  // "C0" .. "C6"
const QStringList &labNamesRight(); // "C7", "C8", "C9", "CA", "OPEN", "SHORT", "SMA NC"
const QStringList &fieldNames();    // "SHORT", "C0" .. "C5", "OPEN"

// The column whose cell receives the reading of a pressed button column (0 -> 1, 2 -> 3);
// -1 for a column that is not a button column.
int readingColumn(int pressedColumn);

// The readings, as the meter returned them; empty until measured.
struct ConductivityReadings {
    std::array<QString, LabRows> labLeft;  // laboratory probe, column 1
    std::array<QString, LabRows> labRight; // laboratory probe, column 3
    std::array<QString, FieldRows> field;  // field probe, column 1
};

// The 26 lines of the results file, each ending in CR LF. timestamp is "YYYY-MM-DD HH:NN:SS".
QByteArray conductivityFileBytes(const QString &timestamp, const ConductivityReadings &r);
// "conductivity_" + module id + ".txt".
QString conductivityFileName(const QString &moduleId);

} // namespace pliv::service
