// The programme file: every check with its messages and reason, the number rules, and the
// record rules of the ";" reader, as one table of small files.
#include "irrigation/programme.h"
#include "test_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pliv::irrigation;

namespace {

const QByteArray Head = "Objects;;;\r\nAddress;Volume;Probes;\r\n";
const QByteArray TimeHead = "time_configuration\r\nDuration;Interval;Object;Target;Object;Target\r\n";

// Joins the parts without adding line ends, so objects and cycles must bring their own "\r\n".
// Cases that need the object list to stay open, or the file to stop early, are put together from
// Head and TimeHead by hand instead.
QByteArray file(const QByteArray &objects, const QByteArray &cycles, const QByteArray &end = ";\r\n")
{
    return Head + objects + end + TimeHead + cycles;
}

struct Rejected {
    const char *name;
    QByteArray bytes;
    QStringList messages; // before the general message
    // Left empty when the exact text is not fixed by the table; the loop then asks only that some
    // reason is given.
    QString reason;
    QString detail; // after the general message
};

} // namespace

TEST(Programme, ExampleOfTwoObjectsAndTwoCyclesIsReadWhole)
{
    // The second cycle names V32 before V31, so the targets come out right only if each pair is
    // matched by its address and not by its position. The numbers mix both decimal marks: "2000,5"
    // and "30.5".
    const ProgrammeLoad l = parseProgramme(file("V31;1500;M21;M22\r\nV32;2000,5;M23\r\n",
                                                "2.30;10;V31;25;V32;30.5\r\n12;60;V32;20;V31;22\r\n"),
                                           QStringLiteral("prog.csv"));
    // An assertion rather than an expectation, because the lines below index into the lists and
    // must not run on a failed load. The two size checks guard the indexing in the same way.
    ASSERT_TRUE(l.ok) << l.reason.toStdString();
    EXPECT_TRUE(l.messages.isEmpty());
    const IrrigationConfig &c = l.config;
    EXPECT_EQ(c.fileName, QStringLiteral("prog.csv"));
    ASSERT_EQ(c.ObjectCount(), 2);
    ASSERT_EQ(c.CycleCount(), 2);
    EXPECT_EQ(c.objects[0].address, QStringLiteral("V31"));
    EXPECT_EQ(c.objects[0].device(), 3);
    EXPECT_EQ(c.objects[0].channel(), 1);
    EXPECT_DOUBLE_EQ(c.objects[1].volume, 2000.5);
    ASSERT_EQ(c.objects[0].probes.size(), 2);
    // The second probe is M22: the first digit is the module and the second the channel. The
    // channel is counted from 1, while the slot expected for channel 2 is 1.
    EXPECT_EQ(c.objects[0].probes[1].module, 2);
    EXPECT_EQ(c.objects[0].probes[1].channel, 2);
    EXPECT_EQ(c.objects[0].probes[1].slot(), 1);
    // The part after the mark is minutes, not a fraction of an hour: "2.30" is 2 * 60 + 30 = 150,
    // and a plain "12" is 12 * 60 = 720.
    EXPECT_EQ(c.cycles[0].duration, 150);
    EXPECT_EQ(c.cycles[0].interval, 10);
    EXPECT_EQ(c.cycles[1].duration, 720);
    // Targets are kept per object with one entry per cycle in file order: V31 has 25 from the
    // first cycle and 22 from the second.
    EXPECT_EQ(c.objects[0].target, (QList<double>{25, 22}));
    EXPECT_EQ(c.objects[1].target, (QList<double>{30.5, 20}));
}

TEST(Programme, RejectedFilesShowTheirMessageFirstAndGiveTheReasonAndTheLine)
{
    const QString general = IncorrectFileMessage;
    const QString addressForm = "is not one character, the relay device 0-9 or A-E and the valve channel 1-8.";
    const QString probeForm = "is not M or P, the meter module 0-9 or A-E and the channel 1-8.";
    // Each row is meant to break one rule, with the rest of its file kept valid. Some rows hold a
    // finer point. In "no probes" the M21 after the empty field does not count, so the first empty
    // field ends the probe list. In "a free first character that looks like a place marker" the
    // address "%21" must come through the message text unchanged; chained QString::arg calls could
    // take it for a marker and replace it. In "open quote" the reported line is the one where the
    // quoted field starts.
    const QList<Rejected> cases = {
        {"no objects", file("", "2;10;V31;25\r\n"),
         {QStringLiteral("No valid objects were found in the specified configuration file.")}, "No objects.",
         "Line 3: the first object has no address in field 1."},
        {"only the headings", Head, {QStringLiteral("No valid objects were found in the specified configuration file.")},
         "No objects.", "the file ends before its first object (the third line that is not blank)."},
        {"volume 0", file("V31;0;M21\r\n", "2;10;V31;25\r\n"), {QStringLiteral("Incorrect volume of object no. 1.")}, "Incorrect volume.",
         "Line 3: the volume \"0\" is not greater than 0."},
        {"volume -1 of the third", file("V31;1;M21\r\nV32;1;M21\r\nV33;-1;M21\r\n", "2;10;V31;1;V32;1;V33;1\r\n"),
         {QStringLiteral("Incorrect volume of object no. 3.")}, "Incorrect volume.", "Line 5: the volume \"-1\" is not greater than 0."},
        {"no probes", file("V31;5;;M21\r\n", "2;10;V31;25\r\n"),
         {QStringLiteral("ERROR: No probes were selected for object no. 1.")}, "No probes.",
         "Line 3: object no. 1 names no probe in field 3."},
        {"address too long", file("V311;5;M21\r\n", "2;10;V311;25\r\n"), {}, "Bad object address.",
         "Line 3: the object address \"V311\" " + addressForm},
        {"channel 9", file("V39;5;M21\r\n", "2;10;V39;25\r\n"), {}, "Bad object address.",
         "Line 3: the object address \"V39\" " + addressForm},
        {"device F", file("VF1;5;M21\r\n", "2;10;VF1;25\r\n"), {}, "Bad object address.",
         "Line 3: the object address \"VF1\" " + addressForm},
        {"address with a space", file(" V31;5;M21\r\n", "2;10; V31;25\r\n"), {}, "Bad object address.",
         "Line 3: the object address \" V31\" " + addressForm},
        {"address twice", file("V31;5;M21\r\nV31;6;M22\r\n", "2;10;V31;25\r\n"), {}, "Bad object address.",
         "Line 4: the object address \"V31\" is already used on line 3."},
        {"a free first character that looks like a place marker", file("%21;5;M21\r\n%21;6;M22\r\n", "2;10;%21;25\r\n"), {},
         "Bad object address.", "Line 4: the object address \"%21\" is already used on line 3."},
        // "time_configuration" is then read as an object, which has no volume.
        {"no end of the object list", Head + "V31;5;M21\r\n" + TimeHead + "2;10;V31;25\r\n", {},
         "\"\" is not a valid floating point value", "Line 4: object no. 2 has no volume in field 2."},
        {"blank line does not end the list", Head + "V31;5;M21\r\n\r\n" + TimeHead + "2;10;V31;25\r\n", {},
         "\"\" is not a valid floating point value", "Line 5: object no. 2 has no volume in field 2."},
        {"time_configuration missing", Head + "V31;5;M21\r\n;\r\ntime_config\r\nh\r\n2;10;V31;25\r\n", {}, "Incorrect config.",
         "Line 5: \"time_configuration\" is expected after the line that ends the object list; found \"time_config\"."},
        {"the file ends after the object list", Head + "V31;5;M21\r\n;\r\n", {}, "Incorrect config.",
         "the file ends before \"time_configuration\"."},
        {"no cycles", file("V31;5;M21\r\n", ""), {QStringLiteral("ERROR - No correct cycles present.")}, "No cycles present",
         "Line 6: no cycle follows the heading of the cycle list."},
        {"no heading of the cycle list", Head + "V31;5;M21\r\n;\r\ntime_configuration\r\n",
         {QStringLiteral("ERROR - No correct cycles present.")}, "No cycles present",
         "the file ends before the heading of the cycle list."},
        {"an object without a target", file("V31;5;M21\r\nV32;5;M22\r\n", "2;10;V31;25;X99;3\r\n"), {}, "Incorrect config.",
         "Line 8: cycle no. 1 gives no target for object V32."},
        {"a line after the last cycle", file("V31;5;M21\r\n", "2;10;V31;25\r\nend\r\n"), {},
         "\"end\" is not a valid duration",
         "Line 8: the duration \"end\" is not hours, or hours, a decimal mark and minutes (2 or 1.30)."},
        {"lower-case probe", file("V31;5;m21\r\n", "2;10;V31;25\r\n"), {}, "Incorrect probe.",
         "Line 3: the probe \"m21\" of object V31 " + probeForm},
        {"probe channel 9", file("V31;5;M29\r\n", "2;10;V31;25\r\n"), {}, "Incorrect probe.",
         "Line 3: the probe \"M29\" of object V31 " + probeForm},
        {"probe module 15", file("V31;5;MF1\r\n", "2;10;V31;25\r\n"), {}, "Incorrect probe.",
         "Line 3: the probe \"MF1\" of object V31 " + probeForm},
        {"probe too short of the second object", file("V31;5;M21\r\nV32;5;M21;M2\r\n", "2;10;V31;25;V32;1\r\n"), {},
         "Incorrect probe.", "Line 4: the probe \"M2\" of object V32 " + probeForm},
        {"volume not a number", file("V31;lots;M21\r\n", "2;10;V31;25\r\n"), {}, "\"lots\" is not a valid floating point value",
         "Line 3: the volume \"lots\" is not a number."},
        {"volume with a thousands separator", file("V31;1.500,5;M21\r\n", "2;10;V31;25\r\n"), {},
         "\"1.500,5\" is not a valid floating point value", "Line 3: the volume \"1.500,5\" is not a number."},
        {"interval not whole", file("V31;5;M21\r\n", "2;1.5;V31;25\r\n"), {}, "\"1.5\" is not a valid integer value",
         "Line 7: the dosage interval \"1.5\" is not a whole number of minutes."},
        {"interval of the second cycle not whole", file("V31;5;M21\r\n", "2;10;V31;25\r\n2;x;V31;25\r\n"), {},
         "\"x\" is not a valid integer value", "Line 8: the dosage interval \"x\" is not a whole number of minutes."},
        // Readings come once a minute: an interval of 0 would dose one reading again and again.
        {"interval 0", file("V31;5;M21\r\n", "0.05;0;V31;30\r\n"), {}, "Incorrect dosage interval.",
         "Line 7: the dosage interval \"0\" is not 1 to 10000 minutes (the readings come once a minute)."},
        {"interval of the second cycle negative", file("V31;5;M21\r\n", "2;10;V31;25\r\n2;-5;V31;25\r\n"), {},
         "Incorrect dosage interval.",
         "Line 8: the dosage interval \"-5\" is not 1 to 10000 minutes (the readings come once a minute)."},
        {"interval beyond what the page's field can show", file("V31;5;M21\r\n", "200;10001;V31;25\r\n"), {},
         "Incorrect dosage interval.",
         "Line 7: the dosage interval \"10001\" is not 1 to 10000 minutes (the readings come once a minute)."},
        {"target not a number", file("V31;5;M21\r\n", "2;10;V31;x\r\n"), {}, "\"x\" is not a valid floating point value",
         "Line 7: the target \"x\" of object V31 is not a number."},
        {"open quote", file("V31;5;M21\r\n", "2;10;V31;\"25\r\n"), {}, "",
         "Line 7: a quoted field is not closed before the end of the file."},
        // Blank lines are not records but count as lines of the file.
        {"lines counted as the file has them",
         "Objects 5\" pots;;;\r\nAddress;Volume;Probes;\r\nV31;1500;M21\r\n\r\nV32;2000;M22\r\n\r\nV33;abc;M23\r\n;\r\n" + TimeHead +
             "2;10;V31;1;V32;1;V33;1\r\n",
         {}, "\"abc\" is not a valid floating point value", "Line 7: the volume \"abc\" is not a number."},
    };
    // The checks in this loop are expectations, so one wrong row does not hide the rest of the
    // table.
    for (const Rejected &r : cases) {
        SCOPED_TRACE(r.name);
        const ProgrammeLoad l = parseProgramme(r.bytes, QStringLiteral("f.csv"));
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.detail, r.detail);
        // Compares the whole list, so an extra, lacking or reordered message fails too. The
        // general message comes last and has the detail joined to it by a space: "no objects"
        // gives two messages, "channel 9" only the joined one.
        EXPECT_EQ(l.messages, r.messages + QStringList{general + " " + r.detail});
        if (!r.reason.isEmpty())
            EXPECT_EQ(l.reason, r.reason);
        else
            EXPECT_FALSE(l.reason.isEmpty());
        // A rejected file must not leave a half-read programme behind, even when the fault is in a
        // late cycle and the objects before it were good.
        EXPECT_FALSE(l.config.loaded());
    }
}

TEST(Programme, AcceptedFilesReadTheirNumbersByTheRules)
{
    struct Accepted {
        const char *name;
        QByteArray bytes;
        QStringList addresses;
        QList<int> durations;
        // Volume of the first object in the file; volumes of later objects are not compared here.
        double volume1;
        // Target of the first object in the first cycle. In the X31 and Y31 row the cycle lists
        // Y31;2 first, yet 1 is expected, which is the value given for X31.
        double target1;
    };
    // In "durations" the digits after the mark are read as a count of minutes: "1,5" is 60 + 5 =
    // 65, and "1.75" is 60 + 75 = 135, so minutes above 59 are carried and not refused. With one
    // object only one pair is read per cycle, so the second V31;4 does not replace the 3. In the
    // quoted row M99 would be a bad probe, but it stands after an empty field and is not read;
    // ";;;" ends the objects because its first field is empty.
    const QList<Accepted> cases = {
        {"volume 0.5", file("V31;0.5;M21\r\n", "3;10;V31;25\r\n"), {"V31"}, {180}, 0.5, 25},
        {"volume 0,5", file("V31;0,5;M21\r\n", "3;10;V31;25,5\r\n"), {"V31"}, {180}, 0.5, 25.5},
        {"durations", file("V31;1;M21\r\n", "1,5;5;V31;1\r\n1.30;5;V31;1\r\n0.45;5;V31;1\r\n1.75;5;V31;1\r\n2;5;V31;1\r\n"),
         {"V31"}, {65, 90, 45, 135, 120}, 1, 1},
        {"X31 and Y31 are two objects", file("X31;1;M21\r\nY31;2;M21\r\n", "1;5;Y31;2;X31;1\r\n"), {"X31", "Y31"}, {60}, 1, 1},
        {"whole addresses compared", file("011;1;M21\r\n012;1;M21\r\n101;1;M21\r\n", "1;5;011;1;012;2;101;3\r\n"),
         {"011", "012", "101"}, {60}, 1, 1},
        {"pairs beyond the objects' count ignored", file("V31;1;M21\r\n", "1;5;V31;3;V31;4\r\n"), {"V31"}, {60}, 1, 3},
        {"quoted fields, separators line, blank lines skipped",
         "\"Obj;ects\";;;\r\n\r\nAddress;Volume;Probes;\r\n\"V31\";\"1,5\";M21;;M99\r\n;;;\r\n\r\ntime_configuration;x\r\nh\r\n1;5;V31;3\r\n\r\n",
         {"V31"}, {60}, 1.5, 3},
        {"probes of both kinds on module E", file("V31;1;ME1;P18\r\n", "1;5;V31;3\r\n"), {"V31"}, {60}, 1, 3},
    };
    for (const Accepted &a : cases) {
        SCOPED_TRACE(a.name);
        const ProgrammeLoad l = parseProgramme(a.bytes, QStringLiteral("f.csv"));
        // A failure here leaves the whole test, not just this row, since objects[0] and target[0]
        // below need a loaded programme.
        ASSERT_TRUE(l.ok) << l.reason.toStdString();
        QStringList addresses;
        for (const auto &o : l.config.objects)
            addresses << o.address;
        // Checks number and order of the objects as well as their names: they must stay in file
        // order, whatever order the cycles use.
        EXPECT_EQ(addresses, a.addresses);
        QList<int> durations;
        for (const auto &c : l.config.cycles)
            durations << c.duration;
        EXPECT_EQ(durations, a.durations);
        EXPECT_DOUBLE_EQ(l.config.objects[0].volume, a.volume1);
        EXPECT_DOUBLE_EQ(l.config.objects[0].target[0], a.target1);
    }
}

TEST(Programme, FileThatCannotBeReadFailsWithTheSystemsText)
{
    // The directory is new and is removed with this object, so "missing.csv" cannot exist in it.
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("missing.csv"));
    const ProgrammeLoad l = loadProgramme(missing);
    EXPECT_FALSE(l.ok);
    // The system's wording differs between platforms and languages, so only its presence is
    // checked, and below that the fixed start of the detail.
    EXPECT_FALSE(l.reason.isEmpty());
    // The file and what was being done are named.
    EXPECT_TRUE(l.detail.startsWith("The irrigation configuration cannot be read: \"" + missing + "\": "))
        << l.detail.toStdString();
    EXPECT_EQ(l.messages, QStringList{IncorrectFileMessage + " " + l.detail});

    const QString path = dir.filePath(QStringLiteral("good.csv"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(file("V31;1;M21\r\n", "1;5;V31;3\r\n"));
    // QFile buffers what is written; without closing it first, loadProgramme could find an empty
    // or partial file.
    f.close();
    const ProgrammeLoad g = loadProgramme(path);
    EXPECT_TRUE(g.ok);
    // The full path goes in, but only the name without its directory is kept.
    EXPECT_EQ(g.config.fileName, QStringLiteral("good.csv"));
}

// As spreadsheets save it: UTF-8 with a byte-order mark, headings with quotes in them.
TEST(Programme, SpreadsheetExportWithAByteOrderMarkAndQuotesInItsHeadingsLoads)
{
    QTemporaryDir dir;
    // A letter outside ASCII in the name checks that the path reaches the file system and comes
    // back in fileName unharmed.
    const QString path = dir.filePath(QStringLiteral("pot\u00f3w.csv"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The first three bytes are the UTF-8 byte-order mark. The quotes in both headings come after
    // other text in their field, so they are plain characters; taken as opening quotes they would
    // swallow the records that follow.
    f.write("\xEF\xBB\xBFObjects 5\" pots;;;\r\nAddress;Volume;Probes;\r\nV31;1500;M21\r\n;\r\n"
            "time_configuration\r\nDuration;Interval;Object;Target \"%\"\r\n2.30;10;V31;25\r\n");
    f.close();
    const ProgrammeLoad l = loadProgramme(path);
    ASSERT_TRUE(l.ok) << l.detail.toStdString();
    EXPECT_EQ(l.config.fileName, QStringLiteral("pot\u00f3w.csv"));
    EXPECT_EQ(l.config.objects[0].address, QStringLiteral("V31"));
    EXPECT_EQ(l.config.cycles[0].duration, 150);

    // The free first character of an address may be any letter: read as UTF-8, "\u0141" is one,
    // and so are a letter beyond the 16-bit range and one written with a combining accent.
    const ProgrammeLoad letters = parseProgramme(
        file("\xC5\x81" "31;1;M21\r\n\xF0\x9D\x92\xB1" "32;1;M21\r\nS\xCC\x81" "A8;1;M21\r\n",
             "1;1;\xC5\x81" "31;3;\xF0\x9D\x92\xB1" "32;3;S\xCC\x81" "A8;3\r\n1;10000;\xC5\x81" "31;3;\xF0\x9D\x92\xB1"
             "32;3;S\xCC\x81" "A8;3\r\n"),
        QStringLiteral("f.csv"));
    // In the literals above, the bytes are split from the digits and from "A8" because a \x escape
    // takes in as many hex digits as follow it: "\x8131" would be one escape, not a byte and "31".
    ASSERT_TRUE(letters.ok) << letters.detail.toStdString();
    // Device and channel must be found after the first whole character, not at fixed positions:
    // the second and third letters here each take two 16-bit units. Device letters go on from 9,
    // so "A8" is device 10, channel 8.
    const QList<std::tuple<QString, int, int>> objects = {
        {QStringLiteral("\u0141" "31"), 3, 1}, {QString::fromUtf8("\xF0\x9D\x92\xB1" "32"), 3, 2}, {QStringLiteral("S\u0301" "A8"), 10, 8}};
    for (int i = 0; i < objects.size(); ++i) {
        EXPECT_EQ(letters.config.objects[i].address, std::get<0>(objects[i]));
        EXPECT_EQ(letters.config.objects[i].device(), std::get<1>(objects[i]));
        EXPECT_EQ(letters.config.objects[i].channel(), std::get<2>(objects[i]));
    }
    // Both ends of the interval range are allowed: 1 in the first cycle and 10000 in this one,
    // while the table of rejected files refuses 0 and 10001.
    EXPECT_EQ(letters.config.cycles[1].interval, 10000);
    // Four characters are four, however few bytes or units they take.
    const ProgrammeLoad four = parseProgramme(file("\xC5\x81\xC5\x81" "31;1;M21\r\n", "1;1;\xC5\x81\xC5\x81" "31;3\r\n"),
                                              QStringLiteral("f.csv"));
    // This address has four 16-bit units, as has the accepted one with the combining accent; only
    // counting whole characters tells them apart.
    EXPECT_EQ(four.reason, QStringLiteral("Bad object address."));
}

TEST(Programme, GeneralNumberFormat)
{
    // At most 15 significant digits are kept, so 1/3 stops after fifteen threes. A value of 15
    // whole digits is still written out, while 1e15 needs 16 and turns to the exponent form. On
    // the small side 0.00001 stays plain and 0.000001 becomes "1E-6", with no padding zeros or
    // plus sign in the exponent.
    const QList<std::pair<double, const char *>> cases = {
        {0, "0"},           {25, "25"},           {30.5, "30.5"},   {-2.25, "-2.25"},
        {1.0 / 3, "0.333333333333333"}, {0.00001, "0.00001"}, {0.000001, "1E-6"}, {0.0001234, "0.0001234"},
        {123456789012345.0, "123456789012345"}, {1e15, "1E15"}, {2.5e-14, "2.5E-14"},
        {2000.5 * 0.3, "600.15"},
    };
    for (const auto &[v, text] : cases)
        EXPECT_EQ(generalNumber(v, QLatin1Char('.')), QString::fromLatin1(text)) << v;
    EXPECT_EQ(generalNumber(30.5, QLatin1Char(',')), QStringLiteral("30,5"));
    EXPECT_EQ(cycleDurationText(150), QStringLiteral("02:30:00"));
    // Hours are not wrapped at a day or cut to two digits: 6005 minutes are 100 * 60 + 5.
    EXPECT_EQ(cycleDurationText(6005), QStringLiteral("100:05:00"));
    EXPECT_EQ(dosageIntervalText(5), QStringLiteral("05:00"));
    // A tie goes to the even neighbour, so 2.5 gives 2 but 3.5 gives 4; rounding halves up would
    // give 3 for the first. Both values are exact in binary, so they are true ties.
    EXPECT_EQ(roundHalfEven(2.5), 2);
    EXPECT_EQ(roundHalfEven(3.5), 4);
}
