// Calibration of the eight 1-Wire pressure sensors of a logger: the serial numbers from the
// logger's configuration block, the raw readings of the set, the reference pressure from
// the reference sensor (row 1) and each other sensor's gain and offset, the report file and
// the coefficient writes. Plain functions over texts; the page holds the grid.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

namespace pliv::service {

constexpr int PressureSensors = 8;
constexpr int ConfigReplyBytes = 148;  // reply to "DR"
constexpr int ReadingsReplyBytes = 48; // reply to "1D"
// The reference sensor's coefficients, decimal, put into row 1 after reading the configuration.
inline const QString ReferenceGain = QStringLiteral("12393");
inline const QString ReferenceOffset = QStringLiteral("8208459");

// The grid's five columns.
enum Column { ColSerial = 0, ColAir = 1, ColVacuum = 2, ColGain = 3, ColOffset = 4 };
QString columnTitle(int column);

// The RomId of a set sensor from its 6-digit serial: "55" + serial + "000000" + CRC-8, upper
// case. Empty when the serial is not six hex digits.
QString romIdForSerial(const QString &serial);

// The eight serials of a configuration reply (characters 100..147). Empty when the reply is
// not exactly 148 bytes.
struct ConfigSerials {
    bool lengthOk = false;
    std::array<QString, PressureSensors> romIds; // built ids, sensor 1 first
    QString error; // set when a serial is not six hex digits: no id is taken then
};
ConfigSerials parseConfigReply(const QByteArray &reply);

// The readings of a "1D" reply: decimal texts, sensor 1 first. A reply of another length
// gives lengthOk false and nothing else; a reading that is not six hex digits ends the list
// there (the readings before it stand) with an error naming the sensor.
struct SetReadings {
    bool lengthOk = false;
    QStringList decimal;
    QString error;
};
SetReadings parseReadingsReply(const QByteArray &reply);

// A cell that must hold a decimal integer (an optional sign, digits, within 32 bits;
// surrounding blanks are ignored).
std::optional<int32_t> decimalCell(const QString &text);

// The reference pressure in mbar, single precision, rounded to single after each step:
// P = V1; P -= O1; P *= 625; P /= G1 * 10; P -= 1000. G1 must not be 0.
float referencePressure(int32_t v1, int32_t o1, int32_t g1);
// " 12.5", "-500.0": one decimal, a point, at least five characters.
QString formatPressure(float p);

// A coefficient as the report writes it: upper-case hex with at least six digits; a negative
// value as its 32-bit two's complement (eight digits) cut to the first seven. Empty when the
// value needs more than seven digits or lies outside 32 bits.
QString coefficientText(int64_t value);

// What a sensor's coefficient registers ("4C" gain, "4D" offset) hold: six hexadecimal digits,
// as its raw readings have. The offset is a raw reading (the one at -1000 mbar, 0 to FFFFFF);
// the gain is positive (the sensor divides by it) and at most FFFFFF.
constexpr int64_t MaxCoefficient = 0xFFFFFF;
// Why a sensor cannot hold `value` as its gain (column ColGain) or offset (ColOffset), as the
// end of a sentence ("is 0, and the sensor divides by its gain"); empty when it can. A
// negative gain comes from readings that moved the other way than the reference sensor's.
QString coefficientRefusal(int column, int64_t value);

// Gain and offset of one sensor from its air (A) and vacuum (V) readings and the reference
// pressure P (not 0), in extended precision, rounded to the nearest integer, ties to even.
struct Coefficients {
    int64_t span = 0;
    long double gain = 0;   // rounded
    long double offset = 0; // rounded
};
Coefficients computeCoefficients(int32_t air, int32_t vacuum, float p);

// Rows 1..8 of the grid as texts (index 0 is row 1), columns 0..4.
using PressureGrid = std::array<std::array<QString, 5>, PressureSensors>;

// The result of "Calculate": the reference pressure, the report lines computed (lines 4..),
// the coefficients for the rows done, and the error that stopped it, if any.
struct Calculation {
    std::optional<float> pressure; // set once the reference row was readable and G1 not 0
    QString pressureError;         // the reference row could not give a usable P
    struct Row {
        int row = 0; // 2..8
        QString gain, offset;
        QString line; // report line without the line end
        // Why the sensor cannot hold the gain or offset computed (coefficientRefusal); empty
        // when it can. The report still records what was computed.
        QString gainRefused, offsetRefused;
    };
    QList<Row> rows;
    QString rowError; // a row 2..8 that stopped the calculation
    // One sentence per coefficient computed that the sensor cannot hold, naming its row and
    // why; such coefficients are not written to the sensors.
    QStringList refusals;
};
// Steps 1-3: P from row 1. pressureError names the cell, G1 = 0 or P = 0.
Calculation referenceFromGrid(const PressureGrid &grid);
// Step 6 for rows 2..8 after referenceFromGrid gave a pressure.
void computeRows(const PressureGrid &grid, Calculation &calc);

// The report: the three head lines and the computed rows, CR LF after every line.
QByteArray reportBytes(const QString &timestamp, float p, const QList<Calculation::Row> &rows);

// Why a grid cell's text cannot be written as the gain (ColGain) or offset (ColOffset): it is
// not 1 to 8 hexadecimal digits, or its value is one the sensor cannot hold; empty when it
// can be written.
QString coefficientCellRefusal(int column, const QString &text);

// "1I" + RomId + register + value texts for rows 2..8, checked first: every RomId 16 hex
// digits and every coefficient 1..8 hex digits of a value the sensor can hold (see
// coefficientRefusal). error names every cell that is not, one line each, and nothing is
// written then.
struct SensorWrites {
    QList<QByteArray> commands; // the text after the preamble and address, gain then offset per row
    QString error;
};
SensorWrites sensorWrites(const PressureGrid &grid);

} // namespace pliv::service
