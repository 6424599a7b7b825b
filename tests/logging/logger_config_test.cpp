// The logger configuration as a grid, and the files it refuses.
#include "logging/logger_config.h"
#include "test_printers.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pliv::logging;

namespace {

LoggerConfigLoad loadBytes(const QTemporaryDir &dir, const QByteArray &bytes)
{
    const QString path = dir.filePath("logger.csv");
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    f.close();
    return loadLoggerConfig(path);
}

} // namespace

TEST(LoggerConfig, RowsPaddedToTheLongestLine)
{
    QTemporaryDir dir;
    const LoggerConfigLoad l = loadBytes(dir, "first.txt;M13;P11;T13\r\n\r\nsecond.txt;N21\r\nthird.txt;;S32;\r\n");
    ASSERT_TRUE(l.ok) << l.error.toStdString();
    const LoggerConfig &c = l.config;
    EXPECT_EQ(c.rowCount(), 3);
    EXPECT_EQ(c.columnCount, 4);
    EXPECT_EQ(c.cellCount(), 9);
    EXPECT_EQ(c.lines, (QList<int>{1, 3, 4}));
    EXPECT_EQ(c.outputPath(0), "first.txt");
    EXPECT_EQ(c.rows[1], (QStringList{"second.txt", "N21", "", ""}));
    EXPECT_EQ(c.codes(2), (QStringList{"", "S32", ""}));
    EXPECT_EQ(c.cell(2, 0), "P11");
}

TEST(LoggerConfig, RefusedFiles)
{
    QTemporaryDir dir;
    QByteArray tooMany = "big.txt";
    for (int i = 0; i < MaxLoggerCells + 1; ++i)
        tooMany += ";M13";
    QByteArray justEnough;
    for (int r = 0; r < 6; ++r)
        justEnough += "f.txt" + QByteArray(";M13").repeated(17) + "\r\n"; // 6 x 17 = 102 cells
    ASSERT_TRUE(loadBytes(dir, justEnough).ok);

    struct Case {
        const char *what;
        QByteArray bytes;
        QString mentions;
    };
    const Case cases[] = {
        {"empty file", "", "no lines"},
        {"blank lines only", "\r\n\r\n", "no lines"},
        {"output files without codes", "a.txt\r\nb.txt\r\n", "no measurement"},
        {"a row without its output file", "a.txt;M13\r\n\r\n;M14\r\n", "Line 3"},
        {"more cells than the trend can draw", tooMany, "103 measurement cells"},
        {"the second of two rows makes too many", justEnough + "g.txt;M11\r\n", "119 measurement cells"},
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
        QStringList named, notNamed;
    };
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
    EXPECT_EQ(l.config.measuredCodes(0), (QStringList{"M11", "T11"}));
}
