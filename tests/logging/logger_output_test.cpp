// Output files: date headers, where sweep lines start, appending, and failures to write
// (a disk that fills up in the middle of a write).
#include "logging/logger_output.h"
#include "test_printers.h"
#include "file_contents.h"
#include "file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pliv::logging;

using pliv::testing::contents;
using pliv::testing::FileSizeLimit;

TEST(LoggerOutput, DateHeaderHasASpaceAfterEveryCell)
{
    const QDate d(2018, 5, 14);
    EXPECT_EQ(dateHeader(d, {"M13", "P11", "T13"}), "2018-05-14 M13 P11 T13 ");
    EXPECT_EQ(dateHeader(d, {"M13", "", "T13", ""}), "2018-05-14 M13  T13  ");
    EXPECT_EQ(dateHeader(d, {"x13"}), "2018-05-14 x13 "); // invalid codes are written as they stand
    EXPECT_EQ(dateHeader(d, {}), "2018-05-14 ");
}

TEST(LoggerOutput, LineStartsBeforeTheFirstResultAndOnEveryChangeOfFile)
{
    struct Step {
        QString path;
        QByteArray bytes;
    };
    const QString t = QStringLiteral("2026-01-01 12:00:01");
    const std::vector<Step> steps = {
        {"a.txt", "\r\n2026-01-01 12:00:01 1.5 "},
        {"a.txt", "2.5 "},
        {"./a.txt", "R_ERR  "}, // the same file by another name; the result keeps its own space
        {"b.txt", "\r\n2026-01-01 12:00:01 E2 "},
        {"a.txt", "\r\n2026-01-01 12:00:01 3 "},
    };
    const QString results[] = {"1.5", "2.5", "R_ERR ", "E2", "3"};
    SweepLines lines;
    lines.beginSweep();
    for (size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(lines.resultBytes(steps[i].path, t, results[i]), steps[i].bytes) << i;

    // A new sweep starts a new line even in the file the last one ended in.
    lines.beginSweep();
    EXPECT_EQ(lines.resultBytes("a.txt", t, "4"), "\r\n2026-01-01 12:00:01 4 ");
}

TEST(LoggerOutput, AppendsAndCreates)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.txt");
    EXPECT_EQ(appendToFile(path, "abc"), QString());
    EXPECT_EQ(appendToFile(path, " def\r\n"), QString());
    EXPECT_EQ(contents(path), "abc def\r\n");
}

TEST(LoggerOutput, FilesThatCannotBeWrittenAreNamedWithTheSystemsReason)
{
    QTemporaryDir dir;
    const QString inMissingFolder = dir.filePath("no/such/folder/out.txt");
    const QString err = appendToFile(inMissingFolder, "x");
    EXPECT_TRUE(err.startsWith(inMissingFolder + ": ")) << err.toStdString();
    EXPECT_GT(err.size(), inMissingFolder.size() + 2);

    EXPECT_FALSE(appendToFile(dir.path(), "x").isEmpty()); // a folder is no output file

    // The start writes row by row and stops at the first file it cannot write.
    LoggerConfig c;
    c.columnCount = 2;
    c.rows = {{dir.filePath("first.txt"), "M13"}, {inMissingFolder, "M14"}, {dir.filePath("third.txt"), "M15"}};
    const QString startErr = writeDateHeaders(c, QDate(2026, 1, 1));
    EXPECT_TRUE(startErr.startsWith(inMissingFolder)) << startErr.toStdString();
    EXPECT_EQ(contents(dir.filePath("first.txt")), "2026-01-01 M13 ");
    EXPECT_FALSE(QFile::exists(dir.filePath("third.txt")));
}

TEST(LoggerOutput, TheHeaderNamesOnlyTheCodesMeasuredSoEachValueStandsUnderItsOwn)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("out.txt");
    LoggerConfig c;
    c.columnCount = 6;
    c.rows = {{path, "ZZZ", "M11", "", "m12", "T11"}};
    ASSERT_EQ(writeDateHeaders(c, QDate(2026, 12, 16)), QString());
    EXPECT_EQ(contents(path), "2026-12-16 M11 T11 ");
}

TEST(LoggerOutput, AWriteTheDiskCannotHoldLeavesTheFileEndingInAWholeValue)
{
    PLIV_SKIP_WITHOUT_FILE_SIZE_LIMIT();
    QTemporaryDir dir;
    const QString path = dir.filePath("out.txt");
    LoggerConfig c;
    c.columnCount = 3;
    c.rows = {{path, "M11", "M12"}};
    ASSERT_EQ(writeDateHeaders(c, QDate(2026, 12, 16)), QString());
    ASSERT_EQ(appendToFile(path, "\r\n2026-12-16 12:00:01 25.7 "), QString());
    ASSERT_EQ(appendToFile(path, "18.7 "), QString());
    const QByteArray whole = "2026-12-16 M11 M12 \r\n2026-12-16 12:00:01 25.7 18.7 ";
    ASSERT_EQ(contents(path), whole);

    // No room at all (the write is refused), and room for a few bytes (it is cut short): a
    // sweep's value and the next start's date header alike are written whole or not at all.
    for (const rlim_t room : {rlim_t(0), rlim_t(3)}) {
        const FileSizeLimit full(path, room);
        ASSERT_TRUE(full.set());
        const QString valueErr = appendToFile(path, "-21.0 ");
        EXPECT_TRUE(valueErr.startsWith(path + ": ")) << valueErr.toStdString();
        EXPECT_GT(valueErr.size(), path.size() + 2);
        EXPECT_EQ(contents(path), whole) << "room " << room;
        const QString startErr = writeDateHeaders(c, QDate(2026, 12, 17));
        EXPECT_TRUE(startErr.startsWith(path + ": ")) << startErr.toStdString();
        EXPECT_EQ(contents(path), whole) << "room " << room;
    }

    // With room again, the next start's header follows the last whole value on a line of its own.
    ASSERT_EQ(writeDateHeaders(c, QDate(2026, 12, 17)), QString());
    ASSERT_EQ(appendToFile(path, "\r\n2026-12-17 08:00:01 -21.0 "), QString());
    EXPECT_EQ(contents(path), whole + "\r\n2026-12-17 M11 M12 \r\n2026-12-17 08:00:01 -21.0 ");
}
