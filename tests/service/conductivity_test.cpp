// The conductivity calibration's button cells and its 26-line file.
#include "service/conductivity.h"

#include <gtest/gtest.h>

using namespace pliv::service;

TEST(Conductivity, ButtonCells)
{
    EXPECT_EQ(labNamesRight()[4], "OPEN");
    EXPECT_EQ(fieldNames()[7], "OPEN");
    EXPECT_EQ(readingColumn(0), 1);
    EXPECT_EQ(readingColumn(2), 3);
    EXPECT_EQ(readingColumn(1), -1);
    EXPECT_EQ(readingColumn(3), -1);
    EXPECT_EQ(conductivityFileName("123456AA"), "conductivity_123456AA.txt");
}

TEST(Conductivity, FileBeforeAnyMeasurement)
{
    const QByteArray f = conductivityFileBytes("2026-01-01 12:00:00", {});
    EXPECT_EQ(f, "Calibration time: 2026-01-01 12:00:00 \r\nLAB calibration\r\n" + QByteArray("\r\n").repeated(14) +
                     "\r\nFIELD calibration\r\n" + QByteArray("\r\n").repeated(8));
    EXPECT_EQ(f.count("\r\n"), 26);
    EXPECT_FALSE(f.contains("\n\n")); // every line end is CR LF
}

TEST(Conductivity, FileAfterSomeReadings)
{
    ConductivityReadings r;
    r.labLeft[0] = "1021";
    r.labRight[4] = "3999"; // OPEN
    r.field[7] = "4001";    // OPEN
    r.field[0] = "12\r\n3"; // a line end inside a reading would split its line
    const QList<QByteArray> lines = conductivityFileBytes("2026-01-01 12:00:00", r).split('\n');
    ASSERT_EQ(lines.size(), 27); // 26 lines and what follows the last line end
    EXPECT_EQ(lines[2], "1021\r");
    EXPECT_EQ(lines[9 + 4], "3999\r");
    EXPECT_EQ(lines[16], "\r");
    EXPECT_EQ(lines[17], "FIELD calibration\r");
    EXPECT_EQ(lines[18], "123\r");
    EXPECT_EQ(lines[25], "4001\r");
}
