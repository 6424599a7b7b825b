// Output files: date headers, where sweep lines start, appending, and failures to write.
#include "logging/logger_output.h"
#include "test_printers.h"
#include "file_contents.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pliv::logging;

using pliv::testing::contents;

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
