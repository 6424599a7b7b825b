// The logger configuration as a grid, and the files it refuses.
#include "logging/logger_config.h"
#include "test_printers.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pliv::logging;

namespace {

// Each call rewrites the same file in the test's directory, so the results of earlier calls must
// not depend on it any more. The open is checked with EXPECT because gtest's ASSERT macros return
// without a value and cannot be used in a function that returns one.
LoggerConfigLoad loadBytes(const QTemporaryDir &dir, const QByteArray &bytes)
{
    const QString path = dir.filePath("logger.csv");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    // Closing flushes the buffered bytes; the loader opens the file anew by its path and could
    // otherwise find it short.
    f.close();
    return loadLoggerConfig(path);
}

} // namespace

// Rows are padded to the longest line; the padding after a row's last code, whether the line
// simply ends or a spreadsheet wrote its ";" anyway, is no cell. An empty field between two
// codes is one.
TEST(LoggerConfig, RowsPaddedToTheLongestLineWithoutCountingThePadding)
{
    QTemporaryDir dir;
    const LoggerConfigLoad l = loadBytes(dir, "first.txt;M13;P11;T13\r\n\r\nsecond.txt;N21\r\nthird.txt;;S32;\r\n"
                                              "fourth.txt;M41;;\r\n");
    ASSERT_TRUE(l.ok) << l.error.toStdString();
    const LoggerConfig &c = l.config;
    EXPECT_EQ(c.rowCount(), 4);
    EXPECT_EQ(c.columnCount, 4);
    // One term for each row: three codes, one code, a gap plus "S32", and one code. The blank line
    // makes no row, but it does count in the line numbers checked next.
    EXPECT_EQ(c.cellCount(), 3 + 1 + 2 + 1);
    EXPECT_EQ(c.lines, (QList<int>{1, 3, 4, 5}));
    EXPECT_EQ(c.outputPath(0), "first.txt");
    EXPECT_EQ(c.rows[1], (QStringList{"second.txt", "N21", "", ""}));
    // The column comes first and the row second, both from 0, with the output file in column 0.
    EXPECT_EQ(c.cell(2, 0), "P11");
    // Each end is one past the column of the row's last code, so a row's cells are columns 1 to
    // end - 1. The third row has "S32" in column 2, hence 3, and its gap in column 1 falls inside
    // the range. Summing end - 1 over the rows gives the 7 cells counted above.
    EXPECT_EQ((QList<int>{c.cellEnd(0), c.cellEnd(1), c.cellEnd(2), c.cellEnd(3)}), (QList<int>{4, 2, 3, 2}));
    EXPECT_EQ(c.codes(1), (QStringList{"N21"}));
    EXPECT_EQ(c.codes(2), (QStringList{"", "S32"}));
    EXPECT_TRUE(c.isCell(1, 2)) << "a gap between two codes";
    EXPECT_FALSE(c.isCell(3, 2)) << "a trailing \";\"";
    EXPECT_FALSE(c.isCell(2, 1)) << "past the end of a shorter line";
    EXPECT_FALSE(c.isCell(0, 0)) << "the output file";
    EXPECT_TRUE(l.warning.isEmpty()) << l.warning.toStdString();
}

TEST(LoggerConfig, RefusedFiles)
{
    QTemporaryDir dir;
    QByteArray justEnough;
    for (int r = 0; r < 8; ++r)
        justEnough += "f.txt" + QByteArray(";M13").repeated(MaxLoggerCells / 8) + "\r\n"; // 8 x 120 = 960 cells
    // The full 960 cells have to load first; only then does the later refusal of the same bytes
    // plus one row show that the added cell caused it.
    ASSERT_TRUE(loadBytes(dir, justEnough).ok);
    const QByteArray tooMany = "big.txt" + QByteArray(";M13").repeated(MaxLoggerCells + 1);

    struct Case {
        const char *what;
        QByteArray bytes;
        QString mentions;
    };
    const Case cases[] = {
        {"empty file", "", "no lines"},
        {"blank lines only", "\r\n\r\n", "no lines"},
        {"output files without codes", "a.txt\r\nb.txt\r\n", "no measurement"},
        {"separators without codes", "a.txt;;\r\nb.txt;\r\n", "no measurement"},
        {"a row without its output file", "a.txt;M13\r\n\r\n;M14\r\n", "Line 3"},
        {"more cells than a full bus has codes", tooMany, "961 measurement cells"},
        {"the last row makes too many", justEnough + "g.txt;M11\r\n", "961 measurement cells in 9 lines"},
        {"an open quote", "a.txt;M13\r\n\"b.txt;M14\r\n", "Line 2"},
    };
    for (const Case &c : cases) {
        const LoggerConfigLoad l = loadBytes(dir, c.bytes);
        EXPECT_FALSE(l.ok) << c.what;
        EXPECT_TRUE(l.error.contains(c.mentions)) << c.what << ": " << l.error.toStdString();
    }

    const LoggerConfigLoad missing = loadLoggerConfig(dir.filePath("absent.csv"));
    EXPECT_FALSE(missing.ok);
    EXPECT_FALSE(missing.error.isEmpty());
}

TEST(LoggerConfig, CellsThatAreNoCodeLoadAndAreNamedByLineAndField)
{
    QTemporaryDir dir;
    struct Case {
        const char *what;
        QByteArray bytes;
        // The second list guards against naming too much: a valid code beside a typo, or an empty
        // field, must not appear in the warning.
        QStringList named, notNamed;
    };
    // Fields count from 1 with the output file as field 1, so "ZZZ" in grid column 1 is named as
    // field 2.
    const Case cases[] = {
        {"every code valid", "a.txt;M11;T11\r\n", {}, {}},
        {"a typo before a valid code", "out.txt;ZZZ;M11\r\n", {"line 1, field 2 \"ZZZ\""}, {"field 3"}},
        {"empty fields are no code written", "a.txt;M11;;T11;\r\n\r\nb.txt;m13;X13\r\n",
         {"line 3, field 2 \"m13\"", "line 3, field 3 \"X13\""}, {"field 3 \"\"", "line 1"}},
    };
    for (const Case &c : cases) {
        const LoggerConfigLoad l = loadBytes(dir, c.bytes);
        ASSERT_TRUE(l.ok) << c.what << ": " << l.error.toStdString();
        EXPECT_EQ(l.warning.isEmpty(), c.named.isEmpty()) << c.what << ": " << l.warning.toStdString();
        for (const QString &n : c.named)
            EXPECT_TRUE(l.warning.contains(n)) << c.what << ": " << l.warning.toStdString();
        for (const QString &n : c.notNamed)
            EXPECT_FALSE(l.warning.contains(n)) << c.what << ": " << l.warning.toStdString();
    }
    const LoggerConfigLoad l = loadBytes(dir, "a.txt;ZZZ;M11;;T11\r\n");
    // Both the invalid "ZZZ" and the gap drop out and the order stays, whereas codes() keeps a gap
    // as an empty string.
    EXPECT_EQ(l.config.measuredCodes(0), (QStringList{"M11", "T11"}));
}

// A full bus (15 modules of 8 channels) loads: every cell is measured, the trend draws the first
// 102, and the warning names the first cell it does not draw. Padding never counts.
TEST(LoggerConfig, CellsPastTheTrendsSeriesLoadAndAreNamedOnce)
{
    QTemporaryDir dir;
    QByteArray fullBus, padded;
    for (const char module : QByteArray("0123456789ABCDE")) {
        fullBus += "bus.txt";
        // Starting from a QByteArray makes each + append a character; with a plain literal it
        // would be pointer arithmetic.
        for (char channel = '1'; channel <= '8'; ++channel)
            fullBus += QByteArray(";M") + module + channel;
        fullBus += "\r\n";
    }
    // 102 cells in rows a spreadsheet padded to 120 fields, then a row of one cell.
    for (int r = 0; r < 17; ++r)
        padded += "p.txt" + QByteArray(";M11").repeated(6) + QByteArray(";").repeated(114) + "\r\n";
    // With its code and 119 more separators this row is as wide as the padded ones. Were padding
    // counted, the 17 rows alone would come to 17 x 120 = 2040 cells and be refused.
    const QByteArray oneMore = "p.txt;M21" + QByteArray(";").repeated(119) + "\r\n";

    const LoggerConfigLoad full = loadBytes(dir, fullBus);
    ASSERT_TRUE(full.ok) << full.error.toStdString();
    EXPECT_EQ(full.config.cellCount(), 120);
    EXPECT_TRUE(full.warning.contains("120 measurement cells")) << full.warning.toStdString();
    EXPECT_TRUE(full.warning.contains("the first 102")) << full.warning.toStdString();
    // The 103rd cell: line 13 (module C), channel 7 in field 8.
    EXPECT_TRUE(full.warning.contains("The 18 cells from line 13, field 8 \"MC7\" on")) << full.warning.toStdString();
    EXPECT_EQ(full.warning.count("102"), 1) << "told once";

    // Exactly 102 cells is the largest count that loads without a warning; the next load adds one
    // cell and gets the wording for a single cell.
    const LoggerConfigLoad exactly = loadBytes(dir, padded);
    ASSERT_TRUE(exactly.ok) << exactly.error.toStdString();
    EXPECT_EQ(exactly.config.cellCount(), 102);
    EXPECT_TRUE(exactly.warning.isEmpty()) << exactly.warning.toStdString();
    const LoggerConfigLoad p = loadBytes(dir, padded + oneMore);
    ASSERT_TRUE(p.ok) << p.error.toStdString();
    EXPECT_EQ(p.config.cellCount(), 103);
    EXPECT_TRUE(p.warning.contains("The last cell, line 18, field 2 \"M21\", is measured")) << p.warning.toStdString();
}
