// The pressure-sensor calibration's arithmetic and texts: the reference pressure step by step
// in single precision, gain and offset in extended precision with ties to even, the
// coefficient texts (negative ones included), RomIds from serials, the replies' checks, the
// report's bytes and the sensor writes.
#include "service/pressure_cal.h"

#include <gtest/gtest.h>

using namespace pliv::service;

namespace {

PressureGrid gridWith(const QString &v1, const QString &g1 = ReferenceGain, const QString &o1 = ReferenceOffset)
{
    PressureGrid g;
    g[0] = {QStringLiteral("553A5111000000AB"), QStringLiteral("8406747"), v1, g1, o1};
    for (int r = 2; r <= 8; ++r)
        g[r - 1] = {romIdForSerial(QStringLiteral("3A51%1").arg(0x11 * r, 2, 16, QChar('0')).toUpper()),
                    QStringLiteral("8000000"), QStringLiteral("7900000"), QString(), QString()};
    return g;
}

} // namespace

TEST(PressureCal, ReferencePressureOfTheReferenceRow)
{
    const float p = referencePressure(8307603, 8208459, 12393);
    EXPECT_EQ(p, -500.0f);
    EXPECT_EQ(formatPressure(p), "-500.0");
    EXPECT_EQ(formatPressure(12.5f), " 12.5");
    EXPECT_EQ(formatPressure(0.0f), "  0.0");

    // Each step rounds to single: 8388609 (2^23 + 1) minus 1 is exact in single, but
    // 16777217 is not representable and becomes 16777216 before the subtraction.
    EXPECT_EQ(referencePressure(16777217, 0, 1), static_cast<float>(16777216.0 * 625 / 10) - 1000);
}

TEST(PressureCal, GainAndOffsetOfARow)
{
    const Coefficients c = computeCoefficients(8000000, 7900000, -500.0f);
    EXPECT_EQ(c.span, -100000);
    EXPECT_EQ(c.gain, 12500);
    EXPECT_EQ(c.offset, 7800000);
    EXPECT_EQ(coefficientText(12500), "0030D4");
    EXPECT_EQ(coefficientText(7800000), "7704C0");

    // Ties go to the even neighbour: with P = -500 the divisor is -8.
    EXPECT_EQ(computeCoefficients(0, -100004, -500.0f).gain, 12500); // 12500.5
    EXPECT_EQ(computeCoefficients(0, -100012, -500.0f).gain, 12502); // 12501.5
    EXPECT_EQ(computeCoefficients(0, -100020, -500.0f).gain, 12502); // 12502.5
}

TEST(PressureCal, CoefficientTexts)
{
    const struct {
        int64_t value;
        const char *text;
    } cases[] = {
        {0, "000000"},
        {0xABCDEF, "ABCDEF"},
        {0x1ABCDEF, "1ABCDEF"},
        {0xFFFFFFF, "FFFFFFF"},
        {0x10000000, ""}, // would need eight digits: cutting it would send another number
        {-1, "FFFFFFF"},
        {-12500, "FFFFCF2"}, // FFFFCF2C cut to its first seven digits
        {INT32_MIN, "8000000"},
        {int64_t(INT32_MIN) - 1, ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(coefficientText(c.value), QString::fromLatin1(c.text)) << c.value;
}

TEST(PressureCal, RomIdFromSerial)
{
    EXPECT_EQ(romIdForSerial("123ABC"), "55123ABC0000007A");
    EXPECT_EQ(romIdForSerial("123abc"), "55123ABC0000007A");
    for (const char *bad : {"12345", "1234567", "12345G", ""})
        EXPECT_TRUE(romIdForSerial(QString::fromLatin1(bad)).isEmpty()) << bad;
}

TEST(PressureCal, ConfigurationReply)
{
    QByteArray reply = QByteArray(100, 'x');
    const char *serials[] = {"123ABC", "000001", "A1B2C3", "FFFFFF", "0000AA", "3A5166", "3A5177", "3A5188"};
    for (const char *s : serials)
        reply += s;
    ASSERT_EQ(reply.size(), 148);
    ConfigSerials c = parseConfigReply(reply);
    ASSERT_TRUE(c.lengthOk);
    EXPECT_TRUE(c.error.isEmpty());
    EXPECT_EQ(c.romIds[0], "55123ABC0000007A");
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(c.romIds[k].mid(2, 6), QString::fromLatin1(serials[k]));

    EXPECT_FALSE(parseConfigReply(reply.left(147)).lengthOk);
    EXPECT_FALSE(parseConfigReply(reply + "0").lengthOk);

    reply[100 + 6 * 3 + 2] = 'Z';
    c = parseConfigReply(reply);
    EXPECT_TRUE(c.lengthOk);
    EXPECT_TRUE(c.error.contains("Sensor 4")) << c.error.toStdString();
    for (const QString &id : c.romIds)
        EXPECT_TRUE(id.isEmpty());
}

TEST(PressureCal, ReadingsReply)
{
    const QByteArray good = "7EC08B7D404B000000FFFFFF00000A0000100000010000FF";
    ASSERT_EQ(good.size(), 48);
    SetReadings r = parseReadingsReply(good);
    ASSERT_TRUE(r.lengthOk);
    EXPECT_EQ(r.decimal, (QStringList{"8306827", "8208459", "0", "16777215", "10", "16", "1", "255"}));
    EXPECT_TRUE(r.error.isEmpty());

    EXPECT_FALSE(parseReadingsReply(good.left(47)).lengthOk);
    EXPECT_TRUE(parseReadingsReply(good.left(47)).decimal.isEmpty());

    QByteArray bad = good;
    bad[14] = ' '; // inside sensor 3's reading
    r = parseReadingsReply(bad);
    EXPECT_EQ(r.decimal, (QStringList{"8306827", "8208459"}));
    EXPECT_TRUE(r.error.contains("Sensor 3")) << r.error.toStdString();
}

TEST(PressureCal, DecimalCells)
{
    const struct {
        const char *text;
        std::optional<int32_t> value;
    } cases[] = {{"8307603", 8307603}, {" 12 ", 12}, {"-5", -5}, {"+5", 5},       {"2147483647", INT32_MAX},
                 {"", {}},             {"-", {}},   {"1.5", {}}, {"0x10", {}}, {"$10", {}},
                 {"2147483648", {}},   {"12a", {}}, {"1 2", {}}};
    for (const auto &c : cases)
        EXPECT_EQ(decimalCell(QString::fromLatin1(c.text)), c.value) << c.text;
}

TEST(PressureCal, ReferenceRowFailures)
{
    // A cell that is not a decimal integer is named.
    Calculation c = referenceFromGrid(gridWith("83076O3"));
    EXPECT_FALSE(c.pressure);
    EXPECT_TRUE(c.pressureError.contains("Row 1, column \"Vaccum\"")) << c.pressureError.toStdString();
    c = referenceFromGrid(gridWith("8307603", "", ReferenceOffset));
    EXPECT_TRUE(c.pressureError.contains("Row 1, column \"Gain\"")) << c.pressureError.toStdString();

    // G1 = 0: no division.
    c = referenceFromGrid(gridWith("8307603", "0"));
    EXPECT_FALSE(c.pressure);
    EXPECT_TRUE(c.pressureError.contains("gain")) << c.pressureError.toStdString();

    // P = 0: V1 = O1 + 16 G1. P is known (and shown), but no gain is computed from it.
    c = referenceFromGrid(gridWith(QString::number(8208459 + 16 * 12393)));
    ASSERT_TRUE(c.pressure);
    EXPECT_EQ(*c.pressure, 0.0f);
    EXPECT_FALSE(c.pressureError.isEmpty());
    computeRows(gridWith(QString::number(8208459 + 16 * 12393)), c);
    EXPECT_TRUE(c.rows.isEmpty());
}

TEST(PressureCal, RowsAndTheirReportLines)
{
    PressureGrid g = gridWith("8307603");
    // Row 3: vacuum above air (the two swapped) gives a negative gain; row 4: a sensor whose
    // reading did not move gives a gain of 0; row 5: readings so low that the offset is negative.
    g[2][ColAir] = "7900000";
    g[2][ColVacuum] = "8000000";
    g[3][ColVacuum] = "8000000";
    g[4][ColAir] = "100000";
    g[4][ColVacuum] = "0";
    Calculation c = referenceFromGrid(g);
    ASSERT_TRUE(c.pressure);
    EXPECT_TRUE(c.pressureError.isEmpty());
    computeRows(g, c);
    ASSERT_EQ(c.rows.size(), 7);
    EXPECT_TRUE(c.rowError.isEmpty());
    EXPECT_EQ(c.rows[0].row, 2);
    EXPECT_EQ(c.rows[0].gain, "0030D4");
    EXPECT_EQ(c.rows[0].offset, "7704C0");
    EXPECT_EQ(c.rows[0].line, g[1][0] + " 8000000 7900000  -100000 0030D4 7704C0");
    EXPECT_TRUE(c.rows[0].gainRefused.isEmpty() && c.rows[0].offsetRefused.isEmpty());
    // What no sensor can hold is still computed and reported, and refused by row and reason.
    EXPECT_EQ(c.rows[1].gain, "FFFFCF2"); // -12500
    EXPECT_EQ(c.rows[1].offset, "7B98A0"); // 8100000
    EXPECT_TRUE(c.rows[1].line.endsWith(" 7900000 8000000   100000 FFFFCF2 7B98A0"));
    EXPECT_EQ(c.rows[2].gain, "000000");
    EXPECT_EQ(c.rows[3].offset, "FFFE796"); // -100000
    EXPECT_EQ(c.refusals, (QStringList{"Row 3: the gain -12500 " + coefficientRefusal(ColGain, -12500) + ".",
                                       "Row 4: the gain 0 " + coefficientRefusal(ColGain, 0) + ".",
                                       "Row 5: the offset -100000 " + coefficientRefusal(ColOffset, -100000) + "."}));
    EXPECT_TRUE(c.rows[1].gainRefused.contains("swapped")) << c.rows[1].gainRefused.toStdString();
    EXPECT_TRUE(c.rows[1].offsetRefused.isEmpty());

    const QByteArray report = reportBytes("2026-01-01 12:00:00", *c.pressure, c.rows.mid(0, 1));
    EXPECT_EQ(report, "Calibration time: 2026-01-01 12:00:00\r\n"
                      "Refference pressure= -500.0 mBar\r\n"
                      "    Seriall        Air   Vaccum   Span    Gain   Offset\r\n" +
                          g[1][0].toLatin1() + " 8000000 7900000  -100000 0030D4 7704C0\r\n");
    EXPECT_EQ(QByteArray("    Seriall        Air   Vaccum   Span    Gain   Offset").size(), 55);
}

TEST(PressureCal, RowFailuresStopTheCalculation)
{
    PressureGrid g = gridWith("8307603");
    g[3][ColVacuum] = "79000x0"; // row 4
    Calculation c = referenceFromGrid(g);
    computeRows(g, c);
    ASSERT_EQ(c.rows.size(), 2); // rows 2 and 3 stand
    EXPECT_TRUE(c.rowError.contains("Row 4, column \"Vaccum\"")) << c.rowError.toStdString();

    // A gain beyond 32 bits is refused, not cut.
    Calculation tiny;
    tiny.pressure = -0.0001f;
    computeRows(gridWith("8307603"), tiny);
    EXPECT_TRUE(tiny.rows.isEmpty());
    EXPECT_TRUE(tiny.rowError.contains("Row 2")) << tiny.rowError.toStdString();
    EXPECT_TRUE(tiny.rowError.contains("gain")) << tiny.rowError.toStdString();
}

TEST(PressureCal, SensorWritesSkipTheReferenceAndCheckEveryCellFirst)
{
    PressureGrid g = gridWith("8307603");
    for (int r = 2; r <= 8; ++r) {
        g[r - 1][ColGain] = "0030D4";
        g[r - 1][ColOffset] = "7B98A0";
    }
    SensorWrites w = sensorWrites(g);
    EXPECT_TRUE(w.error.isEmpty());
    ASSERT_EQ(w.commands.size(), 14);
    EXPECT_EQ(w.commands[0], "1I" + g[1][0].toLatin1() + "4C0030D4");
    EXPECT_EQ(w.commands[1], "1I" + g[1][0].toLatin1() + "4D7B98A0");
    for (const QByteArray &c : w.commands)
        EXPECT_FALSE(c.contains(g[0][0].toLatin1())); // row 1 is never written

    for (const auto &[row, col, text] : {std::tuple{8, int(ColOffset), QString()}, std::tuple{5, int(ColGain), QString("12G4")},
                                         std::tuple{2, int(ColSerial), QString("55123ABC000000")}}) {
        PressureGrid bad = g;
        bad[row - 1][col] = text;
        w = sensorWrites(bad);
        EXPECT_TRUE(w.commands.isEmpty());
        EXPECT_TRUE(w.error.contains(QStringLiteral("Row %1, column \"%2\"").arg(row).arg(columnTitle(col))))
            << w.error.toStdString();
    }
}

// Each coefficient the sensor cannot hold, by value as computed and by text as the grid holds
// it: none is written, and the reason is named. Six hexadecimal digits, the gain above 0.
TEST(PressureCal, CoefficientsTheSensorCannotHoldAreRefused)
{
    const struct {
        int column;
        int64_t value;
        const char *refused; // a part of the reason; empty: the sensor holds it
    } values[] = {
        {ColGain, 1, ""},
        {ColGain, 12500, ""},
        {ColGain, 0xFFFFFF, ""},
        {ColGain, 0, "is 0"},
        {ColGain, -1, "negative"},
        {ColGain, -12500, "Air and Vaccum readings swapped"},
        {ColGain, 0x1000000, "more than FFFFFF"},
        {ColOffset, 0, ""},
        {ColOffset, 0xFFFFFF, ""},
        {ColOffset, -1, "negative"},
        {ColOffset, -100000, "negative"},
        {ColOffset, 0x1000000, "more than FFFFFF"},
    };
    for (const auto &v : values) {
        const QString why = coefficientRefusal(v.column, v.value);
        EXPECT_EQ(why.isEmpty(), !*v.refused) << v.column << " " << v.value << ": " << why.toStdString();
        EXPECT_TRUE(why.contains(QString::fromLatin1(v.refused))) << v.value << ": " << why.toStdString();
    }

    // The grid's texts: a negative value shows as seven digits beginning with F (-1 and -16 both
    // as "FFFFFFF"), too many for the sensor.
    const struct {
        int column;
        const char *text;
        const char *refused;
    } texts[] = {
        {ColGain, "0030D4", ""},
        {ColGain, "30d4", ""},
        {ColOffset, "000000", ""},
        {ColOffset, "FFFFFF", ""},
        {ColGain, "000000", "is 0"},
        {ColGain, "0", "is 0"},
        {ColGain, "FFFFFFF", "more than FFFFFF"},
        {ColGain, "FFFFCF2", "more than FFFFFF"},
        {ColOffset, "FFFE796", "more than FFFFFF"},
        {ColOffset, "1000000", "more than FFFFFF"},
        {ColOffset, "", "not a coefficient"},
        {ColGain, "12G4", "not a coefficient"},
    };
    for (const auto &t : texts) {
        const QString why = coefficientCellRefusal(t.column, QString::fromLatin1(t.text));
        EXPECT_EQ(why.isEmpty(), !*t.refused) << t.text << ": " << why.toStdString();
        EXPECT_TRUE(why.contains(QString::fromLatin1(t.refused))) << t.text << ": " << why.toStdString();

        // Written to the sensors: refused with its row and column, and nothing sent.
        PressureGrid g = gridWith("8307603");
        for (int r = 2; r <= 8; ++r) {
            g[r - 1][ColGain] = "0030D4";
            g[r - 1][ColOffset] = "7704C0";
        }
        g[6][t.column] = QString::fromLatin1(t.text); // row 7
        const SensorWrites w = sensorWrites(g);
        EXPECT_EQ(w.commands.isEmpty(), bool(*t.refused)) << t.text;
        if (*t.refused) {
            EXPECT_TRUE(w.error.startsWith(QStringLiteral("Row 7, column \"%1\": \"%2\" ")
                                               .arg(columnTitle(t.column), QString::fromLatin1(t.text))))
                << w.error.toStdString();
            EXPECT_TRUE(w.error.contains(why)) << w.error.toStdString();
            EXPECT_TRUE(w.error.endsWith("Nothing was written to the sensors.")) << w.error.toStdString();
        }
    }
}
