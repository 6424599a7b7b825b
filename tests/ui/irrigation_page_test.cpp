// The "Irrigation control" and "Spy logger" tabs through the real window, in virtual time:
// loading programmes, the state table of START / PAUSE / RESUME / Modify / STOP with the
// operator's log lines, manual irrigation on the simulated relay controller, and the spy grid.
#include "desk.h"
#include "ui/irrigation_page.h"
#include "file_contents.h"

#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;

using pliv::testing::contents;

namespace {

// The path is fixed at compile time from the source tree, so the tests need that tree at run time.
// The expected counts, interval and doses below come from this file; changing it means changing
// them too.
const QString Example = QStringLiteral(PLIV_SOURCE_DIR "/examples/irrigation_example.csv");

// One row of expected widget states, filled by position, so a field added or moved here shifts the
// values in all four rows below.
struct Shown {
    // start stands for the visibility of the three buttons and both grids together; startEnabled
    // counts only when they are visible.
    bool start, startEnabled;
    // The caption also tells expectState whether the page must report itself paused: "RESUME"
    // means yes, anything else no.
    const char *caption;
    // pause, stop, load and manual mean enabled, while modify and interval mean visible. pause and
    // stop are compared only in rows where start is true.
    bool pause, stop, load, modify, interval, intervalReadOnly, manual;
};

// The rows of the page's state table.
const Shown WithoutConfiguration{false, false, "START", false, false, true, false, false, true, true};
const Shown Ready{true, true, "START", false, false, true, false, true, true, true};
const Shown Running{true, false, "START", true, true, false, false, true, true, false};
// The one row in which the interval can be edited and Modify shows. Manual irrigation stays off
// here as it does while running, since the programme is only suspended.
const Shown Paused{true, true, "RESUME", false, true, false, true, true, false, false};

// Compares the whole page with one row. The checks are EXPECTs, so a single call reports all the
// widgets that differ, and the trace name tells which step of the test made the call.
void expectState(const ui::IrrigationPage &p, const Shown &s, const char *name)
{
    SCOPED_TRACE(name);
    // isVisibleTo asks whether the widget would show if its parent did, so the result does not
    // depend on which tab is in front or whether the window is on screen.
    EXPECT_EQ(p.startButton->isVisibleTo(p.startButton->parentWidget()), s.start);
    EXPECT_EQ(p.pauseButton->isVisibleTo(p.pauseButton->parentWidget()), s.start);
    EXPECT_EQ(p.stopButton->isVisibleTo(p.stopButton->parentWidget()), s.start);
    EXPECT_EQ(p.cycleGrid->isVisibleTo(p.cycleGrid->parentWidget()), s.start);
    EXPECT_EQ(p.objectGrid->isVisibleTo(p.objectGrid->parentWidget()), s.start);
    EXPECT_EQ(p.dosageIntervalCaption->isVisibleTo(p.dosageIntervalCaption->parentWidget()), s.interval);
    if (s.start) {
        EXPECT_EQ(p.startButton->isEnabled(), s.startEnabled);
    }
    // Checked for a hidden button as well: after a stop or a failed load the caption must be back
    // to "START", not left at "RESUME".
    EXPECT_EQ(p.startButton->text(), QString::fromLatin1(s.caption));
    if (s.start) {
        EXPECT_EQ(p.pauseButton->isEnabled(), s.pause);
        EXPECT_EQ(p.stopButton->isEnabled(), s.stop);
    }
    EXPECT_EQ(p.loadConfigButton->isEnabled(), s.load);
    EXPECT_EQ(p.loadConfigButton->text(), QStringLiteral("Load configuration"));
    EXPECT_EQ(p.modifyIntervalButton->isVisibleTo(p.modifyIntervalButton->parentWidget()), s.modify);
    EXPECT_EQ(p.dosageIntervalField->isVisibleTo(p.dosageIntervalField->parentWidget()), s.interval);
    EXPECT_EQ(p.dosageIntervalField->isReadOnly(), s.intervalReadOnly);
    EXPECT_EQ(p.manualIrrigationButton->isEnabled(), s.manual);
    EXPECT_EQ(p.paused(), QString::fromLatin1(s.caption) == "RESUME");
}

// Reads the four cells of the first cycle row as text. The cells must exist, because item()
// returns null for a cell that was not set.
QStringList cycleRow(const ui::IrrigationPage &p)
{
    QStringList row;
    for (int c = 0; c < 4; ++c)
        row << p.cycleGrid->item(0, c)->text();
    return row;
}

} // namespace

// Walks one programme through its states by mouse clicks, then compares the control log with the
// sequence of clicks. The order matters: each step starts from the state the one before it left.
TEST(IrrigationPage, StateTableThroughTheRealButtonsWithTheOperatorsLogLines)
{
    // Declared before the Desk and so destroyed after it: the folder is removed only once the
    // objects that write logs into it are gone.
    QTemporaryDir dir;
    Desk d;
    d.addMeter();
    d.start();
    d.ctx->IrrigationLogs.setFolder(dir.path());
    MainWindow &w = *d.mainWindow;
    w.loggerAction->trigger();
    ui::IrrigationPage &p = *w.irrigation;
    w.loggerTabs->setCurrentWidget(p.loadConfigButton->parentWidget());
    expectState(p, WithoutConfiguration, "at start");
    EXPECT_EQ(p.programmeFileLabel->text(), QStringLiteral("N/A"));

    // The example through the real open dialog.
    {
        DialogOperator op(Example);
        // The dialog operator is created before the click because the click opens the dialog;
        // typed is read once the click has returned.
        QTest::mouseClick(p.loadConfigButton, Qt::LeftButton);
        ASSERT_TRUE(op.typed) << "the file name could not be typed into the open dialog";
    }
    expectState(p, Ready, "loaded");
    EXPECT_EQ(p.programmeFileLabel->text(), QStringLiteral("irrigation_example.csv"));
    EXPECT_EQ(p.objectCountLabel->text(), QStringLiteral("2"));
    EXPECT_EQ(p.cycleCountLabel->text(), QStringLiteral("2"));
    EXPECT_EQ(p.dosageIntervalField->value(), 5);
    // The same format as once the programme runs.
    EXPECT_EQ(cycleRow(p), (QStringList{"1", "00:30:00", "00:30:00", "05:00"}));
    // An ASSERT, since the next lines dereference the items of the second row.
    ASSERT_EQ(p.objectGrid->rowCount(), 2);
    EXPECT_EQ(p.objectGrid->item(1, 0)->text(), QStringLiteral("V32"));
    EXPECT_EQ(p.objectGrid->item(1, 1)->text(), QStringLiteral("25"));
    EXPECT_EQ(p.objectGrid->item(1, 2)->text(), QStringLiteral("N/A"));

    // A cancelled dialog leaves the programme as it was.
    p.chooseConfigFile = [] { return QString(); };
    // The empty file name returned by the replaced chooser stands for a cancelled dialog.
    QTest::mouseClick(p.loadConfigButton, Qt::LeftButton);
    expectState(p, Ready, "cancelled");
    EXPECT_EQ(p.config().ObjectCount(), 2);

    // Attached only now, so that the count of one below covers START alone and not the messages of
    // earlier steps.
    QSignalSpy shown(&p, &ui::IrrigationPage::messageShown);
    QTest::mouseClick(p.startButton, Qt::LeftButton);
    expectState(p, Running, "started");
    // No logger runs: the operator is told that no readings will come.
    ASSERT_EQ(shown.size(), 1);
    EXPECT_TRUE(shown[0][0].toString().startsWith("The logger is not running, so no readings arrive"));
    // The programme's clock has begun (in virtual time it runs ahead at once).
    ASSERT_TRUE(waitFor([&] {
        return contents(d.ctx->IrrigationLogs.path(irrigation::IrrigLogs::ControlLog)).contains("Loaded cycle no. 1");
    }));
    QTest::mouseClick(p.pauseButton, Qt::LeftButton);
    expectState(p, Paused, "paused");
    p.dosageIntervalField->setValue(7);
    QTest::mouseClick(p.modifyIntervalButton, Qt::LeftButton);
    // Modify changes the shared interval at once, while the programme is still paused; it does not
    // wait for RESUME.
    EXPECT_EQ(d.ctx->IrrigationRun.DosageInterval.load(), 7);
    expectState(p, Paused, "modified");
    QTest::mouseClick(p.startButton, Qt::LeftButton);
    expectState(p, Running, "resumed");
    // Stops from the paused state, which must clear the pause as well: the page goes to Ready with
    // "START", not "RESUME".
    QTest::mouseClick(p.pauseButton, Qt::LeftButton);
    QTest::mouseClick(p.stopButton, Qt::LeftButton);
    expectState(p, Ready, "stopped while paused");
    EXPECT_EQ(d.ctx->IrrigationRun.CurrentCycle.load(), 0);
    EXPECT_FALSE(d.ctx->IrrigationRun.ProgramRunning.load());
    // The running flag drops with the click, but the relay thread may still be finishing its work.
    // Waiting here keeps the first run from overlapping the next START.
    ASSERT_TRUE(waitFor([&] { return !d.ctx->relayThread->dosing(); }));

    // START again begins at cycle 1 with a new "initialized" line.
    QTest::mouseClick(p.startButton, Qt::LeftButton);
    expectState(p, Running, "started again");
    // The log is appended to across runs, so the second start is recognised by a second "cycle no.
    // 1" line. This relies on the wait above having seen the first one before the pause.
    ASSERT_TRUE(waitFor([&] {
        return contents(d.ctx->IrrigationLogs.path(irrigation::IrrigLogs::ControlLog)).count("Loaded cycle no. 1") == 2;
    }));
    QTest::mouseClick(p.stopButton, Qt::LeftButton);
    expectState(p, Ready, "stopped");

    const QString log = QString::fromLatin1(contents(d.ctx->IrrigationLogs.path(irrigation::IrrigLogs::ControlLog)));
    const QStringList lines = log.split(QStringLiteral("\r\n"));
    QStringList events;
    // Keeps only the operator's events and leaves out lines such as the cycle loads. mid(20) cuts
    // the 20 characters before "=>", so the comparison does not depend on the time of writing.
    for (const QString &l : lines)
        if (l.contains(" => Program") || l.contains(" => Dosage") || l.contains("initialized"))
            events << l.mid(20);
    EXPECT_EQ(events, (QStringList{"=> Irrigation control initialized using irrigation_example.csv",
                                   "=> Program paused.", "=> Dosage frequency modified to 7 min.", "=> Program resumed.",
                                   "=> Program paused.", "=> Program stopped.",
                                   "=> Irrigation control initialized using irrigation_example.csv",
                                   "=> Program stopped."}));
    EXPECT_TRUE(log.endsWith("\r\n"));
    closeMessageBoxes();
}

// Loads a good programme first, so that the second load has something to clear: a rejected file
// must not leave the earlier programme ready to start.
TEST(IrrigationPage, FailedLoadShowsItsMessagesAndLeavesNoProgramme)
{
    QTemporaryDir dir;
    Desk d;
    d.addMeter();
    d.start();
    d.mainWindow->loggerAction->trigger();
    ui::IrrigationPage &p = *d.mainWindow->irrigation;
    QStringList messages;
    // Connected before both loads, so the exact list below also proves that the good file produced
    // no message.
    QObject::connect(&p, &ui::IrrigationPage::messageShown, [&](const QString &m) { messages << m; });
    p.chooseConfigFile = [] { return Example; };
    QTest::mouseClick(p.loadConfigButton, Qt::LeftButton);
    expectState(p, Ready, "loaded");

    const QString bad = dir.filePath(QStringLiteral("bad.csv"));
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("h\r\nh\r\nV31;0;M11\r\n;\r\ntime_configuration\r\nh\r\n1;5;V31;3\r\n");
    // Closing flushes the text to disk before the page opens the same file.
    f.close();
    p.chooseConfigFile = [bad] { return bad; };
    QTest::mouseClick(p.loadConfigButton, Qt::LeftButton);
    expectState(p, WithoutConfiguration, "failed");
    // Two messages in this order: first the one naming the object, then the one rejecting the file
    // with line and reason.
    EXPECT_EQ(messages, (QStringList{"Incorrect volume of object no. 1.",
                                     "ERROR - incorrect configuration file. Line 3: the volume \"0\" is not greater than 0."}));
    EXPECT_EQ(p.programmeFileLabel->text(), QStringLiteral("N/A"));
    EXPECT_EQ(p.objectCountLabel->text(), QStringLiteral("0"));
    // With no programme the row shows plain zeros, not times such as "00:00:00".
    EXPECT_EQ(cycleRow(p), (QStringList{"0", "0", "0", "0"}));
    EXPECT_FALSE(p.config().loaded());
    QTest::mouseClick(p.startButton, Qt::LeftButton); // hidden, and nothing to start
    EXPECT_FALSE(d.ctx->IrrigationRun.ProgramRunning.load());
    closeMessageBoxes();
}

// An interval of 1 minute is shown as 1 and stays 1 through Modify: the field shows the
// interval in force.
TEST(IrrigationPage, IntervalFieldShowsTheIntervalInForceAndModifyKeepsIt)
{
    QTemporaryDir dir;
    Desk d;
    d.addMeter();
    d.start();
    d.ctx->IrrigationLogs.setFolder(dir.path());
    d.mainWindow->loggerAction->trigger();
    ui::IrrigationPage &p = *d.mainWindow->irrigation;
    const QString path = dir.filePath(QStringLiteral("one_minute.csv"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The second field of the cycle line is the interval, here 1 minute.
    f.write("h\r\nh\r\nV31;500;M11\r\n;\r\ntime_configuration\r\nh\r\n1;1;V31;30\r\n");
    f.close();
    // Loads without the dialog; an empty result means success.
    EXPECT_EQ(p.loadProgrammeFile(path), QString());
    EXPECT_EQ(p.dosageIntervalField->value(), 1);
    // Loading alone already puts the interval in force, before START.
    EXPECT_EQ(d.ctx->IrrigationRun.DosageInterval.load(), 1);
    QTest::mouseClick(p.startButton, Qt::LeftButton);
    QTest::mouseClick(p.pauseButton, Qt::LeftButton);
    // The field is left untouched, so Modify must write back the same 1 that it shows.
    QTest::mouseClick(p.modifyIntervalButton, Qt::LeftButton);
    EXPECT_EQ(d.ctx->IrrigationRun.DosageInterval.load(), 1);
    EXPECT_EQ(p.dosageIntervalField->value(), 1);
    QTest::mouseClick(p.stopButton, Qt::LeftButton);
    EXPECT_TRUE(contents(d.ctx->IrrigationLogs.path(irrigation::IrrigLogs::ControlLog)).contains(" => Dosage frequency modified to 1 min.\r\n"));
    closeMessageBoxes();
}

// Sends two manual doses to the same valve, with and without a flow, then a third with the
// controller failing to open. Each result arrives through manualDone, where an empty string means
// success.
TEST(IrrigationPage, ManualIrrigationDosesOneValveAndSaysSoWhenNoRelayControllerAnswers)
{
    Desk d;
    d.addMeter();
    d.start();
    d.mainWindow->loggerAction->trigger();
    ui::IrrigationPage &p = *d.mainWindow->irrigation;
    QStringList done;
    QObject::connect(&p, &ui::IrrigationPage::manualDone, [&](const QString &e) { done << e; });
    p.relayDeviceField->setValue(3);
    p.relayChannelField->setValue(1);
    p.manualDoseField->setValue(50);
    p.manualFlowField->setValue(60);
    QTest::mouseClick(p.manualIrrigationButton, Qt::LeftButton);
    // The dose is sent after the click returns, so the label and the wire are read only once
    // manualDone has come.
    ASSERT_TRUE(waitFor([&] { return done.size() == 1; }));
    EXPECT_EQ(done[0], QString());
    EXPECT_EQ(p.manualOutcomeLabel->text(), "Sent T3103E8 to device 3, channel 1: acknowledged by the relay controller.");
    ASSERT_EQ(d.relayBackend->wire().size(), 1u);
    EXPECT_EQ(d.relayBackend->wire()[0].bytes, QByteArray("T3103E8"));
    p.manualFlowField->setValue(0);
    EXPECT_EQ(d.ctx->IrrigationRun.flow.load(), 0.0); // the dosing thread reads it at every command
    // Same valve and dose, but with a flow of 0 the command takes the "P" form instead of "T".
    QTest::mouseClick(p.manualIrrigationButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return done.size() == 2; }));
    EXPECT_EQ(d.relayBackend->wire()[1].bytes, QByteArray("P311AF4"));

    // Makes the next open fail. The third dose must then end with an error, "Not sent." and a
    // single message box, and not with the previous acknowledgement still showing.
    d.relayBackend->failCall(sim::Call::Open, ft::DeviceNotFound);
    QTest::mouseClick(p.manualIrrigationButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return done.size() == 3; }));
    EXPECT_TRUE(done[2].contains("cannot be opened"));
    EXPECT_EQ(p.manualOutcomeLabel->text(), "Not sent.");
    EXPECT_EQ(openMessageBoxes(QStringLiteral("IrrigationMessage")).size(), 1);
    closeMessageBoxes();
}

// Fills the one grid from two sources in turn, logger results and then doses, and checks that the
// second view replaces the first completely.
TEST(IrrigationPage, SpyLoggerTabIsReachableAndShowsTheResultsAndTheDoseTable)
{
    Desk d;
    d.addMeter();
    d.start();
    MainWindow &w = *d.mainWindow;
    w.loggerAction->trigger();
    ui::IrrigationPage &p = *w.irrigation;
    const int spy = w.loggerTabs->indexOf(p.spyGrid->parentWidget());
    // indexOf gives -1 when the grid's parent is not a tab of this widget, and the checks below
    // need a real index.
    ASSERT_GE(spy, 0);
    EXPECT_TRUE(w.loggerTabs->isTabVisible(spy));
    EXPECT_EQ(w.loggerTabs->tabText(spy), QStringLiteral("Spy logger"));

    // The table takes column before row, while the grid's item() takes row before column: set(9,
    // 14) is read back as item(14, 9).
    d.ctx->LoggerResultTable.set(9, 14, QStringLiteral("101.5"), d.clock->nowMs());
    QTest::mouseClick(p.spyRefreshButton, Qt::LeftButton);
    EXPECT_EQ(p.spyGrid->item(14, 9)->text(), QStringLiteral("101.5"));
    EXPECT_EQ(p.spyGrid->item(0, 0)->text(), QStringLiteral("NU"));

    d.ctx->DoseTable.publish(std::vector<irrigation::DoseTable::Entry>{{2, 3, 59.2f}, {1, 15, 9.0f}});
    // Taking the doses and reporting that generation as done leaves nothing pending, which is the
    // starting point for the force button check at the end.
    d.ctx->DoseTable.done(d.ctx->DoseTable.take().generation);
    QTest::mouseClick(p.spyDoseButton, Qt::LeftButton);
    // Entry {2, 3, 59.2} appears in row 3, column 1: the first number counts from 1, the second is
    // the row as it stands. The comma is replaced because the decimal sign may follow the locale.
    EXPECT_EQ(p.spyGrid->item(3, 1)->text().replace(QLatin1Char(','), QLatin1Char('.')), QStringLiteral("59.2"));
    EXPECT_EQ(p.spyGrid->item(0, 0)->text(), QStringLiteral("0"));
    EXPECT_EQ(p.spyGrid->item(14, 9)->text(), QString()); // beyond the 8 channels: no logger result left over

    EXPECT_FALSE(d.ctx->DoseTable.pending());
    // No new doses are published here, so only the button can make the table pending again.
    QTest::mouseClick(p.forceDoseButton, Qt::LeftButton);
    EXPECT_TRUE(d.ctx->DoseTable.pending());
}

// Follows a programme from sensor readings to the valve commands and on to the control log, the
// dose table and the dose log. Readings and flow are set before START because the first pass
// already uses them.
TEST(IrrigationPage, StartedProgrammeCommandsTheValvesOfTheSimulatedRelayControllerAndFillsTheThreeFiles)
{
    QTemporaryDir dir;
    Desk d;
    d.addMeter();
    d.start();
    d.ctx->IrrigationLogs.setFolder(dir.path());
    d.mainWindow->loggerAction->trigger();
    ui::IrrigationPage &p = *d.mainWindow->irrigation;
    p.chooseConfigFile = [] { return Example; };
    QTest::mouseClick(p.loadConfigButton, Qt::LeftButton);
    // Readings as the logger leaves them: M11, M12 (module 1) and ME1 (the handheld).
    d.ctx->LoggerResultTable.set(0, 1, QStringLiteral("10.0"), d.clock->nowMs());
    d.ctx->LoggerResultTable.set(1, 1, QStringLiteral("12.0"), d.clock->nowMs());
    d.ctx->LoggerResultTable.set(0, 14, QStringLiteral("15.0"), d.clock->nowMs());
    p.manualFlowField->setValue(500);
    QTest::mouseClick(p.startButton, Qt::LeftButton);
    // Stopping before one full pass could leave the commands and log lines below unwritten.
    ASSERT_TRUE(waitFor([&] { return d.ctx->relayThread->passes() >= 1; }));
    QTest::mouseClick(p.stopButton, Qt::LeftButton);
    // The wire and the files are read only after the relay thread has stopped dosing, so they no
    // longer change during the checks.
    ASSERT_TRUE(waitFor([&] { return !d.ctx->relayThread->dosing(); }));

    // 30 % of 500 ml less the mean 11 %: 95 ml for V31; 25 % of 400 ml less 15 %: 40 ml for V32.
    const auto wire = d.relayBackend->wire();
    // At least two, not exactly two: virtual time runs ahead and further passes may have sent more
    // before the stop.
    ASSERT_GE(wire.size(), 2u);
    // V31 is device 3, channel 1, and V32 is channel 2. The first dose is 30 - 11 = 19 % of 500,
    // which is 95; the second is 25 - 15 = 10 % of 400, which is 40.
    EXPECT_EQ(wire[0].bytes, irrigation::ValveCommand(3, 1, 95, 500));
    EXPECT_EQ(wire[1].bytes, irrigation::ValveCommand(3, 2, 40, 500));
    const QByteArray control = contents(d.ctx->IrrigationLogs.path(irrigation::IrrigLogs::ControlLog));
    EXPECT_TRUE(control.contains("   Object V31, water vol. to dose: 95\r\n   Object V32, water vol. to dose: 40\r\n"));
    // The same two doses as one row of the table, in object order, with a closing semicolon.
    EXPECT_TRUE(contents(d.ctx->IrrigationLogs.path(irrigation::IrrigLogs::DoseCsv)).contains(";95;40;\r\n"));
    EXPECT_TRUE(contents(d.ctx->IrrigationLogs.path(irrigation::IrrigLogs::DoseLog)).contains(" FT31-"));
    closeMessageBoxes();
}
