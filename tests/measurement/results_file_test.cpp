// The blocks a "Save results" appends to a results file.
#include "measurement/results_file.h"
#include "measurement/waveform_file.h"
#include "test_printers.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pliv::measurement;

TEST(ResultsBlock, Handheld)
{
    const HandheldResults moisture{"2026-01-01 12:00:05", "12345601", "Moisture  [V/V %]", "23.4",
                                   "Salinity  [S/m]", " 0.12", "21.5"};
    // The extra parentheses around the QStringList are needed: the preprocessor does not treat
    // braces as grouping, so the commas would split the macro's arguments. The value " 0.12" keeps
    // its own leading space after the separator, which gives two spaces in the line.
    EXPECT_EQ(handheldBlock(moisture), (QStringList{
                                           "2026-01-01 12:00:05 ; Device: 12345601",
                                           "Moisture  [V/V %] ; 23.4",
                                           "Salinity  [S/m] ;  0.12",
                                           "Temperature [C] ; 21.5",
                                       }));

    // Fields are written as they come: "NaN" stands in place of a time, and an empty value still
    // leaves its label and separator, so the block keeps four lines.
    const HandheldResults permittivity{"NaN", "123456AA", "Permittivity", "", "Salinity  [S/m]", "   ", "   "};
    EXPECT_EQ(handheldBlock(permittivity), (QStringList{
                                               "NaN ; Device: 123456AA",
                                               "Permittivity ; ",
                                               "Salinity  [S/m] ;    ",
                                               "Temperature [C] ;    ",
                                           }));
}

TEST(ResultsBlock, Multiplexed)
{
    // The fields are filled by position: after the probe's temperature come the temperature
    // sensor's name and value, then the pressure sensor's name and value.
    MultiplexedResults r{"2026-01-01 12:00:05", "654321F1", "3", "Moisture  [V/V %]", "31.0",
                         "Salinity  [S/m]", " 0.40", "19.8", "tA1B2C3", "20.1", "None", "   "};
    EXPECT_EQ(multiplexedBlock(r), (QStringList{
                                       "2026-01-01 12:00:05 ; Device: 654321F1 ; Channel: 3",
                                       "Moisture  [V/V %] ; 31.0",
                                       "Salinity  [S/m] ;  0.40",
                                       "Temperature [C] ; 19.8",
                                       "1-Wire sensors:",
                                       "tA1B2C3 ; Temperature [C] ; 20.1",
                                       "None ; Pressure [mbar] ;    ",
                                   }));

    // No entry selected in either list: the sensor name is empty.
    r.temperatureSensor.clear();
    r.pressureSensor.clear();
    const QStringList block = multiplexedBlock(r);
    // An empty name drops nothing: the line starts with the separator, and the value stays in the
    // same column.
    EXPECT_EQ(block[5], " ; Temperature [C] ; 20.1");
    EXPECT_EQ(block[6], " ; Pressure [mbar] ;    ");
}

TEST(ResultsBlock, TwoSavesGiveConsecutiveBlocks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("results.txt");
    const QStringList first = handheldBlock({"2026-01-01 12:00:05", "12345601", "Moisture  [V/V %]", "1",
                                             "Salinity  [S/m]", " 2", "3"});
    const QStringList second = handheldBlock({"2026-01-01 12:01:00", "12345601", "Permittivity", "4",
                                              "Salinity  [S/m]", " 5", "6"});
    // writeLinesCrLf returns an empty string on success and the error text otherwise. Both calls
    // append, and the first one creates the file.
    ASSERT_EQ(writeLinesCrLf(path, first, true), QString());
    ASSERT_EQ(writeLinesCrLf(path, second, true), QString());

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The first block ends with its own CR LF, so the second starts on a new line with no blank
    // line between them. The file is opened without text mode, so the CR bytes are still there to
    // compare.
    EXPECT_EQ(file.readAll(), ((first + second).join("\r\n") + "\r\n").toLatin1());
}

// A meter's reply that ends in CR LF (or holds another control character) would split its line
// in the file; each such character is written as a space, so both blocks keep their lines.
TEST(ResultsBlock, ControlCharactersOfRepliesBecomeSpaces)
{
    // Control characters are placed at the start, in the middle and at the end of values, and 0x7f
    // is included because it lies outside the range below 0x20.
    const HandheldResults handheld{"2026-01-01 12:00:05", "123456\r\n01", "Moisture  [V/V %]", "23.4\r\n",
                                   "Salinity  [S/m]", " 0.12\r", "\t21.5\x7f"};
    // The sensor name is written as two literals because a hex escape takes every hex digit that
    // follows: in one literal, 123AB would become part of the escape.
    const MultiplexedResults multiplexed{"2026-01-01 12:00:05", "654321F1", "3", "Moisture  [V/V %]", "\n31.0",
                                         "Salinity  [S/m]", " 0.40\x1b", "19.8\r\n", "tA1B2C3", "20.1\r\n",
                                         "p\x01" "123AB", "1013\n"};
    struct Case {
        const char *what;
        QStringList block, expected;
    };
    // Each character becomes one space and runs are not merged: "123456\r\n01" turns into "123456
    // 01" with two spaces. Nothing is trimmed either, so "23.4\r\n" ends in two spaces.
    const Case cases[] = {
        {"handheld", handheldBlock(handheld),
         {"2026-01-01 12:00:05 ; Device: 123456  01", "Moisture  [V/V %] ; 23.4  ", "Salinity  [S/m] ;  0.12 ",
          "Temperature [C] ;  21.5 "}},
        {"multiplexed", multiplexedBlock(multiplexed),
         {"2026-01-01 12:00:05 ; Device: 654321F1 ; Channel: 3", "Moisture  [V/V %] ;  31.0",
          "Salinity  [S/m] ;  0.40 ", "Temperature [C] ; 19.8  ", "1-Wire sensors:",
          "tA1B2C3 ; Temperature [C] ; 20.1  ", "p 123AB ; Pressure [mbar] ; 1013 "}},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.block, c.expected);
        // Each case has its own file, because the write below appends and would otherwise add to
        // the block of the case before.
        const QString path = dir.filePath(QString::fromLatin1(c.what) + ".txt");
        ASSERT_EQ(writeLinesCrLf(path, c.block, true), QString());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The handheld block must give 4 line ends and the multiplexed one 7; a CR LF left in a
        // value such as "23.4\r\n" would raise both counts by one.
        EXPECT_EQ(text.count('\n'), c.expected.size()) << "one line end a line";
        EXPECT_EQ(text.count('\r'), c.expected.size());
        EXPECT_EQ(text, (c.expected.join("\r\n") + "\r\n").toLatin1());
    }
}
