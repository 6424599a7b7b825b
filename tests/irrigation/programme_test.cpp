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

QByteArray file(const QByteArray &objects, const QByteArray &cycles, const QByteArray &end = ";\r\n")
{
    return Head + objects + end + TimeHead + cycles;
}

struct Rejected {
    const char *name;
    QByteArray bytes;
    QStringList messages; // before the general message
    QString reason;
};

} // namespace

TEST(Programme, ExampleOfTwoObjectsAndTwoCyclesIsReadWhole)
{
    const ProgrammeLoad l = parseProgramme(file("V31;1500;M21;M22\r\nV32;2000,5;M23\r\n",
                                                "2.30;10;V31;25;V32;30.5\r\n12;60;V32;20;V31;22\r\n"),
                                           QStringLiteral("prog.csv"));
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
    EXPECT_EQ(c.objects[0].probes[1].module, 2);
    EXPECT_EQ(c.objects[0].probes[1].channel, 2);
    EXPECT_EQ(c.objects[0].probes[1].slot(), 1);
    EXPECT_EQ(c.cycles[0].duration, 150);
    EXPECT_EQ(c.cycles[0].interval, 10);
    EXPECT_EQ(c.cycles[1].duration, 720);
    EXPECT_EQ(c.objects[0].target, (QList<double>{25, 22}));
    EXPECT_EQ(c.objects[1].target, (QList<double>{30.5, 20}));
}

TEST(Programme, RejectedFilesShowTheirMessageFirstAndGiveTheReason)
{
    const QString general = IncorrectFileMessage;
    const QList<Rejected> cases = {
        {"no objects", file("", "2;10;V31;25\r\n"),
         {QStringLiteral("No valid objects were found in the specified configuration file.")}, "No objects."},
        {"volume 0", file("V31;0;M21\r\n", "2;10;V31;25\r\n"), {QStringLiteral("Incorrect volume of object no. 1.")}, "Incorrect volume."},
        {"volume -1 of the third", file("V31;1;M21\r\nV32;1;M21\r\nV33;-1;M21\r\n", "2;10;V31;1;V32;1;V33;1\r\n"),
         {QStringLiteral("Incorrect volume of object no. 3.")}, "Incorrect volume."},
        {"no probes", file("V31;5;;M21\r\n", "2;10;V31;25\r\n"),
         {QStringLiteral("ERROR: No probes were selected for object no. 1.")}, "No probes."},
        {"address too long", file("V311;5;M21\r\n", "2;10;V311;25\r\n"), {}, "Bad object address."},
        {"channel 9", file("V39;5;M21\r\n", "2;10;V39;25\r\n"), {}, "Bad object address."},
        {"device F", file("VF1;5;M21\r\n", "2;10;VF1;25\r\n"), {}, "Bad object address."},
        {"address with a space", file(" V31;5;M21\r\n", "2;10; V31;25\r\n"), {}, "Bad object address."},
        {"address twice", file("V31;5;M21\r\nV31;6;M22\r\n", "2;10;V31;25\r\n"), {}, "Bad object address."},
        // "time_configuration" is then read as an object, whose volume is no number.
        {"no end of the object list", Head + "V31;5;M21\r\n" + TimeHead + "2;10;V31;25\r\n", {}, ""},
        {"blank line does not end the list", Head + "V31;5;M21\r\n\r\n" + TimeHead + "2;10;V31;25\r\n", {}, ""},
        {"time_configuration missing", Head + "V31;5;M21\r\n;\r\ntime_config\r\nh\r\n2;10;V31;25\r\n", {}, "Incorrect config."},
        {"no cycles", file("V31;5;M21\r\n", ""), {QStringLiteral("ERROR - No correct cycles present.")}, "No cycles present"},
        {"an object without a target", file("V31;5;M21\r\nV32;5;M22\r\n", "2;10;V31;25;X99;3\r\n"), {}, "Incorrect config."},
        {"a line after the last cycle", file("V31;5;M21\r\n", "2;10;V31;25\r\nend\r\n"), {},
         "\"end\" is not a valid duration"},
        {"lower-case probe", file("V31;5;m21\r\n", "2;10;V31;25\r\n"), {}, "Incorrect probe."},
        {"probe channel 9", file("V31;5;M29\r\n", "2;10;V31;25\r\n"), {}, "Incorrect probe."},
        {"probe module 15", file("V31;5;MF1\r\n", "2;10;V31;25\r\n"), {}, "Incorrect probe."},
        {"probe too short", file("V31;5;M2\r\n", "2;10;V31;25\r\n"), {}, "Incorrect probe."},
        {"volume not a number", file("V31;lots;M21\r\n", "2;10;V31;25\r\n"), {}, "\"lots\" is not a valid floating point value"},
        {"interval not whole", file("V31;5;M21\r\n", "2;1.5;V31;25\r\n"), {}, "\"1.5\" is not a valid integer value"},
        {"target not a number", file("V31;5;M21\r\n", "2;10;V31;x\r\n"), {}, "\"x\" is not a valid floating point value"},
        {"open quote", file("V31;5;M21\r\n", "2;10;V31;\"25\r\n"), {}, ""},
    };
    for (const Rejected &r : cases) {
        SCOPED_TRACE(r.name);
        const ProgrammeLoad l = parseProgramme(r.bytes, QStringLiteral("f.csv"));
        EXPECT_FALSE(l.ok);
        EXPECT_EQ(l.messages, r.messages + QStringList{general});
        if (!r.reason.isEmpty())
            EXPECT_EQ(l.reason, r.reason);
        else
            EXPECT_FALSE(l.reason.isEmpty());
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
        double volume1;
        double target1;
    };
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
        ASSERT_TRUE(l.ok) << l.reason.toStdString();
        QStringList addresses;
        for (const auto &o : l.config.objects)
            addresses << o.address;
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
    QTemporaryDir dir;
    const ProgrammeLoad l = loadProgramme(dir.filePath(QStringLiteral("missing.csv")));
    EXPECT_FALSE(l.ok);
    EXPECT_EQ(l.messages, QStringList{IncorrectFileMessage});
    EXPECT_FALSE(l.reason.isEmpty());

    const QString path = dir.filePath(QStringLiteral("good.csv"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(file("V31;1;M21\r\n", "1;5;V31;3\r\n"));
    f.close();
    const ProgrammeLoad g = loadProgramme(path);
    EXPECT_TRUE(g.ok);
    EXPECT_EQ(g.config.fileName, QStringLiteral("good.csv"));
}

TEST(Programme, GeneralNumberFormat)
{
    const QList<std::pair<double, const char *>> cases = {
        {0, "0"},           {25, "25"},           {30.5, "30.5"},   {-2.25, "-2.25"},
        {1.0 / 3, "0.333333333333333"}, {0.00001, "0.00001"}, {0.000001, "1E-6"}, {0.0001234, "0.0001234"},
        {123456789012345.0, "123456789012345"}, {1e15, "1E15"}, {2.5e-14, "2.5E-14"},
        {2000.5 * 0.3, "600.15"},
    };
    for (const auto &[v, text] : cases)
        EXPECT_EQ(generalNumber(v, QLatin1Char('.')), QString::fromLatin1(text)) << v;
    EXPECT_EQ(generalNumber(30.5, QLatin1Char(',')), QStringLiteral("30,5"));
    EXPECT_EQ(loadedDuration(150), QStringLiteral("2:30:00"));
    EXPECT_EQ(loadedDuration(725), QStringLiteral("12:05:00"));
    EXPECT_EQ(roundHalfEven(2.5), 2);
    EXPECT_EQ(roundHalfEven(3.5), 4);
}
