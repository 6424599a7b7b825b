/*
 * Checks the command line at two levels: parseOptions called directly on argument lists, and the
 * built program run as a child process. The direct tests read the returned Options, where a bad
 * command line shows as a non-empty error beside the parsed values. The process test covers what
 * parseOptions alone cannot show: which options Qt removes first, the exit status, and the stream
 * the text goes to. The cases share no state, since each one parses a fresh list or starts its own
 * process.
 */
#include "shell/options.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

using namespace pliv;

TEST(Options, CommandLine)
{
    Options o = parseOptions({"pliv", "--simulate"});
    EXPECT_TRUE(o.simulate);
    EXPECT_TRUE(o.error.isEmpty());

    // A value may follow as the next argument or after "=". In the joined form the first "=" ends
    // the option name and the next one ends the path, so "--port=/tmp/p=USB <-> TDR meter" gives
    // path "/tmp/p" and keeps the spaces of the description. Repeated ports add up in the order
    // given.
    o = parseOptions({"pliv", "--port", "/dev/ttyUSB1=USB <-> RS485 relay controller", "--port=/tmp/p=USB <-> TDR meter"});
    ASSERT_EQ(o.ports.size(), 2);
    EXPECT_EQ(o.ports[0].path, "/dev/ttyUSB1");
    EXPECT_EQ(o.ports[0].description, "USB <-> RS485 relay controller");
    EXPECT_EQ(o.ports[1].path, "/tmp/p");
    EXPECT_EQ(o.ports[1].description, "USB <-> TDR meter");

    EXPECT_TRUE(parseOptions({"pliv", "--help"}).help);
    EXPECT_TRUE(parseOptions({"pliv", "--version"}).version);
    EXPECT_FALSE(parseOptions({"pliv", "--port", "/dev/ttyUSB1"}).error.isEmpty());
    EXPECT_FALSE(parseOptions({"pliv", "--port"}).error.isEmpty());
    EXPECT_FALSE(parseOptions({"pliv", "--bogus"}).error.isEmpty());
    EXPECT_TRUE(usageText().contains("--port PATH=DESCRIPTION"));

    EXPECT_EQ(parseOptions({"pliv", "--simulate", "--logger", "examples/a.csv"}).loggerConfig, "examples/a.csv");
    EXPECT_EQ(parseOptions({"pliv", "--logger=b.csv"}).loggerConfig, "b.csv");
    EXPECT_FALSE(parseOptions({"pliv", "--logger"}).error.isEmpty());
    EXPECT_TRUE(usageText().contains("--logger FILE"));

    Options u = parseOptions({"pliv", "--logger", "log.csv", "--programme", "irrigation.csv"});
    EXPECT_EQ(u.programmeFile, "irrigation.csv");
    EXPECT_TRUE(u.error.isEmpty());
    EXPECT_EQ(parseOptions({"pliv", "--programme=/srv/p.csv", "--logger=l.csv"}).programmeFile, "/srv/p.csv");
    // The whole message is compared, so rewording it in the parser breaks this line.
    EXPECT_EQ(parseOptions({"pliv", "--programme", "p.csv"}).error,
              "--programme needs --logger FILE: the programme doses from the logger's readings");
    // A missing value and an empty one after "=" are both errors.
    EXPECT_FALSE(parseOptions({"pliv", "--logger", "l.csv", "--programme"}).error.isEmpty());
    EXPECT_FALSE(parseOptions({"pliv", "--logger", "l.csv", "--programme="}).error.isEmpty());
    // Help is still reported although the programme has no logger here.
    EXPECT_TRUE(parseOptions({"pliv", "--programme", "p.csv", "--help"}).help);
    EXPECT_TRUE(usageText().contains("--programme FILE"));

    EXPECT_EQ(parseOptions({"pliv", "--smtp-ca", "site-ca.pem"}).smtpCaFile, "site-ca.pem");
    EXPECT_EQ(parseOptions({"pliv", "--smtp-ca=/etc/site/ca.pem", "--simulate"}).smtpCaFile, "/etc/site/ca.pem");
    EXPECT_FALSE(parseOptions({"pliv", "--smtp-ca"}).error.isEmpty());
    EXPECT_FALSE(parseOptions({"pliv", "--smtp-ca="}).error.isEmpty());
    EXPECT_TRUE(usageText().contains("--smtp-ca FILE"));
    EXPECT_EQ(parseOptions({"pliv", "--simulate", "--balance", "/dev/pts/7"}).balance, "/dev/pts/7");
    EXPECT_EQ(parseOptions({"pliv", "--balance=/dev/ttyUSB3"}).balance, "/dev/ttyUSB3");
    EXPECT_FALSE(parseOptions({"pliv", "--balance"}).error.isEmpty());
    EXPECT_FALSE(parseOptions({"pliv", "--balance="}).error.isEmpty());
    EXPECT_TRUE(usageText().contains("--balance PATH"));
}

TEST(Options, TheMeterNamedAndAnUnattendedStart)
{
    EXPECT_EQ(parseOptions({"pliv", "--device", "FT5XK2QA"}).device, "FT5XK2QA");
    EXPECT_EQ(parseOptions({"pliv", "--device=/dev/ttyUSB1", "--logger", "a.csv"}).device, "/dev/ttyUSB1");
    EXPECT_FALSE(parseOptions({"pliv", "--device"}).error.isEmpty());
    EXPECT_FALSE(parseOptions({"pliv", "--device="}).error.isEmpty());
    EXPECT_TRUE(usageText().contains("--device SERIAL|PORT"));
    // Starting work without an operator is what makes a start unattended.
    EXPECT_FALSE(parseOptions({"pliv", "--simulate", "--device", "FT5XK2QA"}).unattended);
    // The logger sets the flag; naming a device, as above, does not.
    EXPECT_TRUE(parseOptions({"pliv", "--logger", "a.csv"}).unattended);
}

// Qt's own options (-style, -platform, -reverse) once ended the program with "Unknown option":
// QApplication takes them first, and the program's own options and errors stay as they were.
// "--help" still needs no display.
TEST(Options, QtsOwnOptionsAreTakenBeforeTheProgramsOwn)
{
    // parseOptions does not know Qt's options, so "-style" counts as unknown when it is called
    // directly. A known option lacking its value is an error of another kind and leaves the flag
    // unset.
    EXPECT_TRUE(parseOptions({"pliv", "-style", "Fusion"}).unknownOption);
    EXPECT_FALSE(parseOptions({"pliv", "--port"}).unknownOption);

    struct Case {
        QStringList arguments;
        int status;
        QString output; // what standard output (status 0) or error says
    };
    // Status 0 goes with text on standard output, 2 with a message on standard error. All but the
    // last case name the offscreen platform, so they can run without a display.
    const Case cases[] = {
        {{"-platform", "offscreen", "-style", "Fusion", "-reverse", "--version"}, 0, "pliv "},
        {{"-style", "Fusion", "-platform", "offscreen", "--help"}, 0, "Usage: pliv"},
        {{"-platform", "offscreen", "-style", "Fusion", "--bogus"}, 2, "Unknown option \"--bogus\""},
        {{"-platform", "offscreen", "-reverse", "--port", "/dev/ttyUSB1"}, 2, "--port needs PATH=DESCRIPTION"},
        {{"-platform", "offscreen", "--simulate", "-bogus"}, 2, "Unknown option \"-bogus\""},
        {{"--help"}, 0, "Usage: pliv"}, // with no display to reach
    };
    // QT_QPA_PLATFORM goes too, or an offscreen setting inherited from the test run would hide a
    // "--help" that needs a display.
    QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        noDisplay.remove(QString::fromLatin1(name));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess pliv;
        pliv.setProcessEnvironment(noDisplay);
        pliv.start(QStringLiteral(PLIV_PROGRAM), c.arguments);
        // Also false when the program could not be started. The assertion leaves the whole test,
        // so later cases are not run.
        ASSERT_TRUE(pliv.waitForFinished(60000));
        // The exit code means something only after a normal exit, not after a crash.
        EXPECT_EQ(pliv.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(pliv.exitCode(), c.status);
        const QString out = QString::fromLocal8Bit(c.status == 0 ? pliv.readAllStandardOutput() : pliv.readAllStandardError());
        EXPECT_TRUE(out.contains(c.output)) << out.toStdString();
    }
}
