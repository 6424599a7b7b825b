// The all-or-nothing append every text file of the program goes through: where the bytes go
// when the file ends in part of a line, and what a write the disk cannot hold leaves.
#include "link/file_append.h"
#include "file_contents.h"
#include "file_size_limit.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <optional>

using namespace pliv;
using pliv::testing::contents;
using pliv::testing::FileSizeLimit;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

} // namespace

TEST(FileAppend, AFileEndingInPartOfALineGetsItsLineEndInTheSameWrite)
{
    struct Case {
        const char *what;
        std::optional<QByteArray> before; // nullopt: no file yet
        QByteArray bytes, whenEmpty;
        OpenLine openLine;
        QByteArray after;
    };
    const Case cases[] = {
        {"new file, first line first", std::nullopt, "a\r\n", "H\r\n", OpenLine::End, "H\r\na\r\n"},
        {"empty file, first line first", QByteArray(), "a", "H\r\n", OpenLine::End, "H\r\na"},
        {"whole line before", "x\r\n", "a\r\n", "H\r\n", OpenLine::End, "x\r\na\r\n"},
        {"line cut by a power cut", "2026-12-16 11:53:48 25.6 18.8", "2026-12-17 M11 ", {}, OpenLine::End,
         "2026-12-16 11:53:48 25.6 18.8\r\n2026-12-17 M11 "},
        {"line end cut in two", "x\r", "a\r\n", {}, OpenLine::End, "x\r\na\r\n"},
        {"LF alone ends a line", "x\n", "a", {}, OpenLine::End, "x\na"},
        {"bytes that start their own line", "x", "\r\nt 1 ", {}, OpenLine::End, "x\r\nt 1 "},
        {"bytes that start with LF", "x", "\na", {}, OpenLine::End, "x\na"},
        {"continuing the line", "t 1 ", "2 ", {}, OpenLine::Continue, "t 1 2 "},
        {"nothing to write", "x", "", {}, OpenLine::End, "x"},
    };
    QTemporaryDir dir;
    int n = 0;
    for (const Case &c : cases) {
        const QString path = dir.filePath(QStringLiteral("f%1.txt").arg(n++));
        if (c.before)
            writeFile(path, *c.before);
        EXPECT_EQ(appendWhole(path, c.bytes, c.whenEmpty, c.openLine), QString()) << c.what;
        EXPECT_EQ(contents(path), c.after) << c.what;
    }
}

TEST(FileAppend, AWriteTheDiskCannotHoldLeavesTheFileAsItWas)
{
    PLIV_SKIP_WITHOUT_FILE_SIZE_LIMIT();
    QTemporaryDir dir;
    const QString path = dir.filePath("log.txt");
    writeFile(path, "cut");
    // Room for the line end the cut line lacks, but not for the line after it: neither is written.
    for (const rlim_t room : {rlim_t(0), rlim_t(2), rlim_t(5)}) {
        const FileSizeLimit full(path, room);
        ASSERT_TRUE(full.set());
        EXPECT_EQ(appendWhole(path, "next line\r\n"), path + ": File too large") << "room " << room;
        EXPECT_EQ(contents(path), "cut") << "room " << room;
    }
    EXPECT_EQ(appendWhole(path, "next line\r\n"), QString());
    EXPECT_EQ(contents(path), "cut\r\nnext line\r\n");
}

#if !defined(_WIN32)
// Under a size limit the system's default is to end the process (SIGXFSZ) in the middle of a
// write. The program's start turns that into a failed write; the child here starts with the
// system's default, as the program does.
TEST(FileAppend, ASizeLimitFailsTheWriteInsteadOfEndingTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    const QString path = dir.filePath("out.txt");
    writeFile(path, "2026-12-18 09:10:25 11.8\r\n");
    EXPECT_EXIT(
        {
            std::signal(SIGXFSZ, SIG_DFL);
            keepRunningPastFileSizeLimit();
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = rlim_t(QFileInfo(path).size()) + 4;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                std::_Exit(2);
            const QString error = appendWhole(path, "2026-12-18 09:11:25 11.9\r\n");
            std::_Exit(error == path + ": File too large" && contents(path) == "2026-12-18 09:10:25 11.8\r\n" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

TEST(FileAppend, APathWithLettersOutsideLatin1IsWrittenWhereItNames)
{
    QTemporaryDir dir;
    // Folders not there yet, as an operator names them; Czech and Russian letters.
    const QString folder = dir.filePath(QStringLiteral("Jiří/Měření"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/результаты.csv");
    EXPECT_EQ(appendWhole(path, "a\r\n", "H\r\n"), QString());
    EXPECT_EQ(appendWhole(path, "b\r\n", "H\r\n"), QString());
    EXPECT_EQ(contents(path), "H\r\na\r\nb\r\n");
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList{QStringLiteral("результаты.csv")});
}
