/*
 * Turns the text grid of a pressure calibration into sensor coefficients, a report and write
 * commands, and takes apart the two logger replies that supply serials and readings. Control runs
 * from referenceFromGrid, which gets the pressure from row 1, to computeRows, which needs that
 * pressure and appends rows 2 to 8 to the same Calculation; the computed rows then go to
 * reportBytes. sensorWrites starts again from the grid's texts and checks them itself, so it does
 * not depend on a Calculation. The functions keep no state between calls and report bad input
 * through error texts or empty results.
 */
#include "service/pressure_cal.h"

#include "link/crc8.h"
#include "link/hex.h"

#include <cmath>
#include <limits>
#include <tuple>

namespace pliv::service {

namespace {

// Empty text counts as not hexadecimal, so callers need no length test of their own for it.
// Checking each character also keeps out signs, blanks and a "0x" prefix, which Qt's number
// conversions would accept.
bool allHex(const QByteArray &t)
{
    if (t.isEmpty())
        return false;
    for (char c : t)
        if (hexDigit(c) < 0)
            return false;
    return true;
}

// A reply's bytes as they can be shown in a message.
QString shown(const QByteArray &bytes)
{
    QString s;
    // Bytes from 0x80 up become '?' whether char is signed or not: as negative values they fail
    // the first test, as positive ones the second.
    for (char c : bytes)
        s += (c >= 0x20 && c < 0x7F) ? QChar::fromLatin1(c) : QChar('?');
    return s;
}

// Floor makes the fraction d non-negative for negative values too, so one set of tests serves both
// signs: 2.5 gives 2, 3.5 gives 4, and -2.5 has f = -3 and d = 0.5, and gives -2.
long double roundHalfEven(long double x)
{
    const long double f = std::floor(x);
    const long double d = x - f;
    if (d > 0.5L)
        return f + 1;
    if (d < 0.5L)
        return f;
    return std::fmod(f, 2.0L) == 0 ? f : f + 1;
}

// Values this far out can never give a coefficient text; they are refused before any
// conversion to an integer.
constexpr long double kFar = 1099511627776.0L; // 2^40

QString cellError(int row, int column, const QString &text)
{
    // The title and the cell's text go in through one arg call, which fills both places in a
    // single pass; a "%1" typed into the cell is then shown as it is and not taken for a place
    // marker.
    return QStringLiteral("Row %1, column \"%2\": \"%3\" is not a decimal integer. The calculation was stopped.")
        .arg(row)
        .arg(columnTitle(column), text);
}

} // namespace

QString columnTitle(int column)
{
    // Indexed by the Column values, so the order here must follow that enum.
    static const char *titles[] = {"1-wire seriall", "Air", "Vaccum", "Gain", "Offest"};
    return column >= 0 && column < 5 ? QString::fromLatin1(titles[column]) : QString();
}

QString romIdForSerial(const QString &serial)
{
    const QByteArray s = serial.toLatin1();
    if (s.size() != 6 || !allHex(s))
        return {};
    // Two digits of prefix, six of serial and six zeros make 14 digits, which fill bytes 0 to 6;
    // byte 7 is left for the CRC.
    const QByteArray digits = "55" + s.toUpper() + "000000";
    uint8_t bytes[8] = {};
    for (int i = 0; i < 7; ++i)
        bytes[i] = static_cast<uint8_t>(hexDigit(digits[2 * i]) * 16 + hexDigit(digits[2 * i + 1]));
    Crc8(bytes, 7);
    QString id;
    for (uint8_t b : bytes)
        id += QStringLiteral("%1").arg(b, 2, 16, QChar('0')).toUpper();
    return id;
}

ConfigSerials parseConfigReply(const QByteArray &reply)
{
    ConfigSerials out;
    if (reply.size() != ConfigReplyBytes)
        return out;
    out.lengthOk = true;
    for (int k = 1; k <= PressureSensors; ++k) {
        // Sensor 1 starts at 94 + 6 = 100 and sensor 8 at 142, whose last character is 147, the
        // end of the 148-byte reply.
        const QByteArray serial = reply.mid(94 + 6 * k, 6);
        const QString id = romIdForSerial(QString::fromLatin1(serial));
        if (id.isEmpty()) {
            out.error = QStringLiteral("Sensor %1: the serial number \"%2\" in the logger's configuration is not six "
                                       "hexadecimal digits. No serial number was taken.")
                            .arg(k)
                            .arg(shown(serial));
            // Drops the ids already built for earlier sensors, so a caller never gets a partly
            // filled set.
            out.romIds = {};
            return out;
        }
        out.romIds[k - 1] = id;
    }
    return out;
}

SetReadings parseReadingsReply(const QByteArray &reply)
{
    SetReadings out;
    if (reply.size() != ReadingsReplyBytes)
        return out;
    out.lengthOk = true;
    for (int i = 0; i < PressureSensors; ++i) {
        const QByteArray chunk = reply.mid(6 * i, 6);
        if (!allHex(chunk)) {
            out.error = QStringLiteral("Sensor %1: the reading \"%2\" is not a hexadecimal number. The readings of "
                                       "the sensors after it were not taken.")
                            .arg(i + 1)
                            .arg(shown(chunk));
            return out;
        }
        // The chunk is known to be six hex digits, at most FFFFFF = 16777215, so the conversion
        // cannot fail and its ok flag is not asked for.
        out.decimal << QString::number(chunk.toUInt(nullptr, 16));
    }
    return out;
}

std::optional<int32_t> decimalCell(const QString &text)
{
    const QString t = text.trimmed();
    int i = 0;
    if (i < t.size() && (t[i] == QLatin1Char('-') || t[i] == QLatin1Char('+')))
        ++i;
    // Catches an empty or blank cell as well as a sign with no digits after it.
    if (i == t.size())
        return std::nullopt;
    for (int j = i; j < t.size(); ++j)
        if (t[j] < QLatin1Char('0') || t[j] > QLatin1Char('9'))
            return std::nullopt;
    bool ok = false;
    const qlonglong v = t.toLongLong(&ok);
    // ok turns false when the digits overflow 64 bits; the other two tests narrow the value to 32
    // bits before the cast.
    if (!ok || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(v);
}

float referencePressure(int32_t v1, int32_t o1, int32_t g1)
{
    // Each step is exact in extended precision and then rounded once to single.
    float p = static_cast<float>(v1);
    p = static_cast<float>(static_cast<long double>(p) - static_cast<long double>(o1));
    p = static_cast<float>(static_cast<long double>(p) * 625.0L);
    // The product is formed in 64 bits because a gain above 214748364 times 10 would overflow 32.
    p = static_cast<float>(static_cast<long double>(p) / static_cast<long double>(int64_t(g1) * 10));
    p = static_cast<float>(static_cast<long double>(p) - 1000.0L);
    return p;
}

// A small pressure that is not 0 can still show as 0.0 here: 0.04 gives "  0.0", yet computeRows
// accepts it.
QString formatPressure(float p) { return QString::asprintf("%5.1f", static_cast<double>(p)); }

QString coefficientText(int64_t value)
{
    if (value >= 0) {
        if (value > 0xFFFFFFF)
            return {};
        return QString::number(value, 16).toUpper().rightJustified(6, QLatin1Char('0'));
    }
    if (value < std::numeric_limits<int32_t>::min())
        return {};
    // Cutting to seven digits loses the last one: -1 and -16 both give "FFFFFFF". The result
    // cannot be turned back into the value, but even the lowest, "8000000", is above
    // MaxCoefficient, so coefficientCellRefusal turns every such text down.
    return QStringLiteral("%1").arg(static_cast<uint32_t>(value), 8, 16, QChar('0')).toUpper().left(7);
}

QString coefficientRefusal(int column, int64_t value)
{
    const bool gain = column == ColGain;
    // The gain's own cases come first; a negative value that gets past them belongs to the offset.
    if (gain && value == 0)
        return QStringLiteral("is 0, and the sensor divides by its gain");
    if (gain && value < 0)
        return QStringLiteral("is negative: the sensor's reading moved the other way than the reference sensor's "
                              "between air and vacuum (are its Air and Vaccum readings swapped?)");
    if (value < 0)
        return QStringLiteral("is negative, and the sensor holds an offset of 000000 to FFFFFF");
    if (value > MaxCoefficient)
        return QStringLiteral("is more than FFFFFF, the most the sensor's six hexadecimal digits hold");
    return {};
}

// With air 8406747, vacuum 8208459 and P = -1000 the span is -198288, the divisor -16 and the gain
// 12393; the offset is 8406747 + 198288 - 396576 = 8208459. The gain is positive when span and P
// have the same sign.
Coefficients computeCoefficients(int32_t air, int32_t vacuum, float p)
{
    Coefficients c;
    // Widened first, since the difference of two 32-bit readings can need 33 bits.
    c.span = int64_t(vacuum) - int64_t(air);
    const long double pl = p;
    const long double span = static_cast<long double>(c.span);
    c.gain = roundHalfEven(span / (pl * 10.0L / 625.0L));
    // Uses the gain already rounded, so the offset matches the gain that is reported; the gain
    // must be computed first.
    c.offset = roundHalfEven(static_cast<long double>(int64_t(air) - c.span) - (1000.0L - pl) * 10.0L * c.gain / 625.0L);
    return c;
}

// Cells are read in the order offset, gain, vacuum, and the first bad one ends the work, so one
// error is told at a time.
Calculation referenceFromGrid(const PressureGrid &grid)
{
    Calculation calc;
    const auto &r1 = grid[0];
    const auto o1 = decimalCell(r1[ColOffset]);
    if (!o1) {
        calc.pressureError = cellError(1, ColOffset, r1[ColOffset]);
        return calc;
    }
    const auto g1 = decimalCell(r1[ColGain]);
    if (!g1) {
        calc.pressureError = cellError(1, ColGain, r1[ColGain]);
        return calc;
    }
    const auto v1 = decimalCell(r1[ColVacuum]);
    if (!v1) {
        calc.pressureError = cellError(1, ColVacuum, r1[ColVacuum]);
        return calc;
    }
    if (*g1 == 0) {
        calc.pressureError = QStringLiteral("The reference sensor's gain (row 1, column \"Gain\") is 0: the reference "
                                            "pressure cannot be computed. The calculation was stopped.");
        return calc;
    }
    calc.pressure = referencePressure(*v1, *o1, *g1);
    // With gain 12393 and offset 8208459, a vacuum reading of 8406747 gives exactly 0: 198288 *
    // 625 / 123930 - 1000. The pressure stays set beside the error, so a set pressure alone does
    // not mean it is usable.
    if (*calc.pressure == 0.0f)
        calc.pressureError = QStringLiteral("The reference pressure is 0 mBar: no gain can be computed from it. "
                                            "Check the reference sensor's vacuum reading. The calculation was stopped.");
    return calc;
}

void computeRows(const PressureGrid &grid, Calculation &calc)
{
    if (!calc.pressure || *calc.pressure == 0.0f)
        return;
    const float p = *calc.pressure;
    // A row that fails ends the loop, but the rows and refusals added before it stay in calc.
    for (int r = 2; r <= PressureSensors; ++r) {
        const auto &cells = grid[r - 1];
        const auto air = decimalCell(cells[ColAir]);
        if (!air) {
            calc.rowError = cellError(r, ColAir, cells[ColAir]);
            return;
        }
        const auto vacuum = decimalCell(cells[ColVacuum]);
        if (!vacuum) {
            calc.rowError = cellError(r, ColVacuum, cells[ColVacuum]);
            return;
        }
        const Coefficients c = computeCoefficients(*air, *vacuum, p);
        // Converting a floating value that the integer type cannot hold is undefined, so the size
        // is tested before the cast; an empty text stands for both kinds of misfit.
        auto text = [](long double v) { return std::fabs(v) < kFar ? coefficientText(static_cast<int64_t>(v)) : QString(); };
        const QString gain = text(c.gain), offset = text(c.offset);
        if (gain.isEmpty() || offset.isEmpty()) {
            calc.rowError = QStringLiteral("Row %1: the %2 %3 does not fit a sensor's coefficient (at most seven "
                                           "hexadecimal digits). The calculation was stopped.")
                                .arg(r)
                                .arg(gain.isEmpty() ? QStringLiteral("gain") : QStringLiteral("offset"))
                                .arg(QString::number(static_cast<double>(gain.isEmpty() ? c.gain : c.offset), 'f', 0));
            return;
        }
        Calculation::Row row;
        row.row = r;
        row.gain = gain;
        row.offset = offset;
        // These casts need no test of their own: a text that is not empty shows the value passed
        // the kFar limit above.
        row.gainRefused = coefficientRefusal(ColGain, static_cast<int64_t>(c.gain));
        row.offsetRefused = coefficientRefusal(ColOffset, static_cast<int64_t>(c.offset));
        // A refused coefficient is only noted; the row still goes into the report and the loop
        // carries on, unlike a misfit above.
        for (const auto &[what, value, why] : {std::tuple{QStringLiteral("gain"), c.gain, row.gainRefused},
                                               std::tuple{QStringLiteral("offset"), c.offset, row.offsetRefused}})
            if (!why.isEmpty())
                calc.refusals << QStringLiteral("Row %1: the %2 %3 %4.")
                                     .arg(r)
                                     .arg(what)
                                     .arg(QString::number(static_cast<double>(value), 'f', 0), why);
        row.line = cells[ColSerial] + QLatin1Char(' ') + cells[ColAir] + QLatin1Char(' ') + cells[ColVacuum] +
                   QLatin1Char(' ') + QString::number(c.span).rightJustified(8, QLatin1Char(' ')) + QLatin1Char(' ') +
                   gain + QLatin1Char(' ') + offset;
        calc.rows << row;
    }
}

QByteArray reportBytes(const QString &timestamp, float p, const QList<Calculation::Row> &rows)
{
    QByteArray out;
    out += "Calibration time: " + timestamp.toLatin1() + "\r\n";
    out += "Refference pressure= " + formatPressure(p).toLatin1() + " mBar\r\n";
    out += "    Seriall        Air   Vaccum   Span    Gain   Offset\r\n";
    for (const auto &r : rows)
        out += r.line.toLatin1() + "\r\n";
    return out;
}

QString coefficientCellRefusal(int column, const QString &text)
{
    const QByteArray v = text.toLatin1();
    if (v.isEmpty() || v.size() > 8 || !allHex(v))
        return QStringLiteral("is not a coefficient in hexadecimal (1 to 8 digits); calculate the coefficients first");
    // Eight hex digits always fit in 64 bits and carry no sign, so value is never negative; after
    // the upper limit, coefficientRefusal can only object to a gain of 0.
    const int64_t value = v.toLongLong(nullptr, 16);
    if (value > MaxCoefficient)
        return QStringLiteral("is more than FFFFFF, the most the sensor's six hexadecimal digits hold (a negative "
                              "coefficient computed shows as seven digits beginning with F)");
    return coefficientRefusal(column, value);
}

SensorWrites sensorWrites(const PressureGrid &grid)
{
    SensorWrites w;
    QStringList problems;
    // Row 1 is the reference sensor and gets no writes, so a faultless grid gives 14 commands.
    for (int r = 2; r <= PressureSensors; ++r) {
        const auto &cells = grid[r - 1];
        const QByteArray id = cells[ColSerial].toLatin1();
        if (id.size() != 16 || !allHex(id))
            problems << QStringLiteral("Row %1, column \"%2\": \"%3\" is not a 1-Wire id of 16 hexadecimal digits.")
                            .arg(r)
                            .arg(columnTitle(ColSerial), cells[ColSerial]);
        for (int col : {int(ColGain), int(ColOffset)})
            if (const QString why = coefficientCellRefusal(col, cells[col]); !why.isEmpty())
                problems << QStringLiteral("Row %1, column \"%2\": \"%3\" %4.").arg(r).arg(columnTitle(col), cells[col], why);
        // Commands are built even for a row with problems, because the loop goes on to collect
        // every bad cell; the list is emptied afterwards. The cell's text goes in unchanged, so a
        // gain of "003069" ends the command as "4C003069".
        w.commands << "1I" + id + "4C" + cells[ColGain].toLatin1();
        w.commands << "1I" + id + "4D" + cells[ColOffset].toLatin1();
    }
    if (!problems.isEmpty()) {
        w.commands.clear();
        w.error = problems.join(QLatin1Char('\n')) + QStringLiteral("\nNothing was written to the sensors.");
    }
    return w;
}

} // namespace pliv::service
