// The ";" record reader: fields as written, quotes, blank lines, line numbers of records and faults.
#include "logging/csv_records.h"
#include "logging/logger_config.h"
#include "test_printers.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pliv::logging;

namespace {

// Flattens the records into one string, so a single comparison checks their number, the field
// boundaries and the text of the fields at once. {"a","b"} and {"c"} become "[a|b] [c]". No
// records give "", while a record holding one empty field gives "[]", so the two cannot be
// confused. The cases keep "|" out of their fields, because nothing here escapes it.
QString show(const QList<QStringList> &records)
{
    QStringList rows;
    for (const QStringList &r : records)
        rows << QLatin1Char('[') + r.join(QLatin1Char('|')) + QLatin1Char(']');
    return rows.join(QLatin1Char(' '));
}

} // namespace

TEST(SemicolonRecords, FieldsAsWritten)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        QString records; // each record in brackets, fields joined by "|"
        QList<int> lines;
    };
    const Case cases[] = {
        {"CR LF lines", "a;b;c\r\nd;e\r\n", "[a|b|c] [d|e]", {1, 2}},
        {"LF lines, no break after the last", "a;b\nc", "[a|b] [c]", {1, 2}},
        {"lone CR line ends", "a\rb\r", "[a] [b]", {1, 2}},
        {"spaces around fields stay", " a ; b\t;c \r\n", "[ a | b\t|c ]", {1}},
        {"a line of blanks is a record", "   \r\na\r\n", "[   ] [a]", {1, 2}},
        {"blank lines are skipped, line numbers still count", "\r\n\r\na\r\n\r\nb\r\n", "[a] [b]", {3, 5}},
        {"a line of separators is a record of empty fields", ";;\r\n", "[||]", {1}},
        {"empty fields inside a line", "out.txt;;M13;\r\n", "[out.txt||M13|]", {1}},
        {"quoted field with separator and doubled quote", "\"a;b\";\"say \"\"hi\"\"\"\r\n",
         "[a;b|say \"hi\"]", {1}},
        {"quoted field across lines starts its record's line", "x\r\n\"one\r\ntwo\";y\r\nz\r\n",
         "[x] [one\r\ntwo|y] [z]", {1, 2, 4}},
        {"Latin-1 bytes", "C:\\data\\\xb0" "C.txt;M13\r\n", QString::fromLatin1("[C:\\data\\\xb0" "C.txt|M13]"), {1}},
        {"UTF-8 bytes", "wyniki_\xc5\x82\xc3\xb3\x64\xc5\xba.txt;M13\r\n", QStringLiteral("[wyniki_\u0142\u00f3d\u017a.txt|M13]"), {1}},
        {"a byte-order mark before UTF-8 is dropped", "\xef\xbb\xbfout.txt;M13\r\n\xc2\xb0" "C;M14\r\n",
         QStringLiteral("[out.txt|M13] [\u00b0C|M14]"), {1, 2}},
        {"a byte-order mark before Latin-1 is dropped", "\xef\xbb\xbf\xb0" "C.txt;M13\r\n",
         QString::fromLatin1("[\xb0" "C.txt|M13]"), {1}},
        {"one byte that is not UTF-8 makes the whole file Latin-1", "\xc5\x82;\xb0\r\n",
         QString::fromLatin1("[\xc5\x82|\xb0]"), {1}},
        {"a byte-order mark later in the file stays", "a\r\n\xef\xbb\xbf" "b\r\n", QStringLiteral("[a] [\ufeffb]"), {1, 2}},
        {"quotes inside unquoted fields are characters", "Objects 5\" pots;Target \"%\";a\"\"b;c\"\r\nd;e\r\n",
         "[Objects 5\" pots|Target \"%\"|a\"\"b|c\"] [d|e]", {1, 2}},
        {"a quote after leading spaces is inside the field", " \"x\";y\r\n", "[ \"x\"|y]", {1}},
        {"a stray quote beside a quoted field", "\"a;b\";c\"d;\"e\"\r\n", "[a;b|c\"d|e]", {1}},
        {"empty file", "", "", {}},
        {"only line ends", "\r\n\n\r", "", {}},
    };
    for (const Case &c : cases) {
        const CsvRecords r = parseSemicolonRecords(c.bytes);
        EXPECT_TRUE(r.ok) << c.what << ": " << r.error.toStdString();
        EXPECT_EQ(show(r.records), c.records) << c.what;
        // The lines run parallel to the records, with one entry for each, so a skipped blank line
        // shows up as a gap in the numbers and not as an extra entry.
        EXPECT_EQ(r.lines, c.lines) << c.what;
    }
}

TEST(SemicolonRecords, MisplacedQuotesAreRefusedWithTheirLine)
{
    struct Case {
        const char *what;
        QByteArray bytes;
        int line;
        int recordsKept;
    };
    const Case cases[] = {
        {"text after a closing quote", "\"a\"b;c\r\n", 1, 0},
        {"space after a closing quote", "a\r\nb\r\n\"c\" ;d\r\n", 3, 2},
        {"quote never closed names the line it opened on", "a\r\n\"b;c\r\nd\r\ne\r\n", 2, 1},
        {"quote never closed on the last line", "a\r\nb;\"c", 2, 1},
    };
    for (const Case &c : cases) {
        const CsvRecords r = parseSemicolonRecords(c.bytes);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_EQ(r.errorLine, c.line) << c.what;
        EXPECT_TRUE(r.error.startsWith(QStringLiteral("Line %1: ").arg(c.line))) << c.what << ": " << r.error.toStdString();
        // Records finished before the fault stay in the result, so a caller has to look at ok and
        // not at whether the list is empty.
        EXPECT_EQ(r.records.size(), c.recordsKept) << c.what;
    }
}

TEST(SemicolonRecords, FilesThatCannotBeRead)
{
    QTemporaryDir dir;
    const CsvRecords missing = readSemicolonFile(dir.filePath("absent.csv"));
    EXPECT_FALSE(missing.ok);
    // Lines count from 1, so 0 means the fault belongs to no line; the message begins with the
    // quoted path instead.
    EXPECT_EQ(missing.errorLine, 0);
    EXPECT_TRUE(missing.error.startsWith("\"" + dir.filePath("absent.csv") + "\": ")) << missing.error.toStdString();
    // As the logger's loader shows it (an unattended start names the file and what was done).
    const QString shown = loadLoggerConfig(dir.filePath("absent.csv")).error;
    EXPECT_TRUE(shown.startsWith("The logger configuration cannot be read: \"" + dir.filePath("absent.csv")))
        << shown.toStdString();

    const CsvRecords folder = readSemicolonFile(dir.path());
    EXPECT_FALSE(folder.ok);

    QFile big(dir.filePath("big.csv"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    // Sets the size without writing the content, one byte past the limit, which is the smallest
    // file that must be refused.
    big.resize(MaxRecordFileBytes + 1);
    big.close();
    const CsvRecords tooLarge = readSemicolonFile(big.fileName());
    EXPECT_FALSE(tooLarge.ok);
    EXPECT_TRUE(tooLarge.error.contains(QStringLiteral("too large"))) << tooLarge.error.toStdString();
}
