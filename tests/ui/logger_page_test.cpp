// The "Logger" page through the real window against the simulated meter, in virtual time:
// loading a configuration, a run with its green cell, results, trends and files, an operator's
// measurement between two cells, a stop at the end of the sweep, and the program's end by
// "Quit" or by a signal while logging, and cells that are no code.
#include "desk.h"
#include "file_contents.h"
#include "logging/logger_run.h"
#include "shell/stop_signals.h"
#include "ui/logger_pages.h"
#include "ui/meter_pages.h"
#include "ui/trend_chart.h"
#include "ui/trend_files.h"

#include <QPlainTextEdit>
#include <QSpinBox>

#include <QAction>
#include <QDateTime>
#include <QListWidget>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <csignal>
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

using namespace pliv;
using namespace pliv::testing;

TEST(LoggerPage, ExampleConfigurationLogsWhileTheOperatorMeasures)
{
    QTemporaryDir dir;
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(dir.path()); // the example's output files are relative
    {
        Desk d;
        d.addMeter();
        d.start();
        MainWindow &w = *d.mainWindow;
        w.loggerAction->trigger();
        ASSERT_EQ(w.pageTabs->currentWidget(), w.loggerPage);
        ui::LoggerPages &p = *w.logger;
        const QString example = QStringLiteral(PLIV_SOURCE_DIR "/examples/logger_example.csv");
        {
            DialogOperator op(example);
            QTest::mouseClick(p.readConfigButton, Qt::LeftButton);
            ASSERT_TRUE(op.typed) << "the file name could not be typed into the open dialog";
        }
        EXPECT_EQ(p.loggerConfigFileLabel->text(), example);
        EXPECT_EQ(p.configGrid->rowCount(), 3);
        EXPECT_EQ(p.configGrid->columnCount(), 4);
        EXPECT_EQ(p.configGrid->item(2, 1)->text(), "ME1");
        EXPECT_EQ(p.resultGrid->rowCount(), 3);

        const QDateTime started = d.clock->wallNow();
        QTest::mouseClick(p.startStopButton, Qt::LeftButton);
        EXPECT_EQ(p.startStopButton->text(), "Stop Logger");
        EXPECT_FALSE(p.readConfigButton->isEnabled());
        EXPECT_EQ(p.trendChart->seriesCount(), 9);
        // One panel per quantity: M, T, S (and N as permittivity), P; A is a 1-Wire temperature.
        using ui::TrendKind;
        EXPECT_EQ(p.trendChart->panels(),
                  (std::vector<TrendKind>{TrendKind::Moisture, TrendKind::Permittivity, TrendKind::Temperature,
                                          TrendKind::Salinity, TrendKind::Pressure}));
        EXPECT_EQ(p.trendSeriesList->item(5)->text(), QString::fromUtf8("A11 [°C]"));
        // The logger's cells guard nothing: the operator measures meanwhile.
        ASSERT_TRUE(waitFor([&] { return p.resultGrid->item(0, 2)->text().size() > 0; }));
        EXPECT_TRUE(w.pages->multiplexedMeasureButton->isEnabled());
        EXPECT_FALSE(d.ctx->worker.busy());
        QTest::mouseClick(w.pages->multiplexedMeasureButton, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return w.pages->multiplexedMeasureButton->text() == "Measurement in progress..."; }));
        ASSERT_TRUE(waitFor([&] { return w.pages->multiplexedMeasureButton->text() == "Measure"; }));
        EXPECT_EQ(d.ctx->exchange.DeviceAddress.load(), 0xF1);
        EXPECT_FALSE(w.pages->multiplexedResultGrid->item(0, 1)->text().trimmed().isEmpty());

        QTest::mouseClick(p.startStopButton, Qt::LeftButton);
        EXPECT_EQ(p.startStopButton->text(), "Wait for Stop Logger");
        ASSERT_TRUE(waitFor([&] { return p.startStopButton->text() == "Start Logger"; }));
        EXPECT_TRUE(p.readConfigButton->isEnabled());
        EXPECT_TRUE(p.currentResultLabel->text().startsWith("Current result:4:3 "));
        for (int s = 0; s < 9; ++s)
            EXPECT_GE(p.trendChart->pointCount(s), 1) << s;
        // Each point sits at the time its sweep began, by the link's clock: a series' points a
        // sweep apart, a sweep's cells at one time (one row of the trend's CSV).
        const ui::TrendChart &chart = *p.trendChart;
        ASSERT_GE(chart.pointCount(0), 2);
        EXPECT_GE(chart.pointTime(0, 0).toSecsSinceEpoch(), started.toSecsSinceEpoch());
        EXPECT_LE(chart.pointTime(0, chart.pointCount(0) - 1), d.clock->wallNow());
        EXPECT_GT(chart.pointTime(0, 1), chart.pointTime(0, 0));
        EXPECT_EQ(chart.pointTime(1, 0), chart.pointTime(0, 0));
        EXPECT_EQ(d.ctx->LoggerResultTable.get(0, 1) == "NU", false); // M11: slot 0, module 1
        EXPECT_NE(d.ctx->LoggerResultTable.get(0, 14), "NU");         // ME1
        // One line per sweep in each file, both rows of the first file on one line.
        QFile f(dir.filePath("logger_nora.txt"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromLatin1(f.readAll()).split("\r\n");
        ASSERT_GE(lines.size(), 2);
        // The two rows' codes share one date header, as their values share each line.
        EXPECT_EQ(lines[0], "2026-01-01 M11 T11 P11 M12 S12 A11 ");
        const QRegularExpression sweep("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (\\S+ +){6}$");
        for (int i = 1; i < lines.size(); ++i)
            EXPECT_TRUE(sweep.match(lines[i]).hasMatch()) << lines[i].toStdString();
        EXPECT_TRUE(openMessageBoxes().isEmpty());

        // The trends as a file, through the chart's own menu and the save dialog.
        w.loggerTabs->setCurrentIndex(3); // "Trend analysis"
        const QString saved = dir.filePath("trends.csv");
        {
            DialogOperator op(saved, QStringLiteral("SaveData"));
            QTest::mouseClick(p.trendChart, Qt::RightButton, {}, p.trendChart->plotRect().center());
            ASSERT_TRUE(waitFor([&] { return QFile::exists(saved); }));
            EXPECT_TRUE(op.picked);
            EXPECT_EQ(op.questions, QStringList());
        }
        QFile csv(saved);
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
        const QByteArray bytes = csv.readAll();
        EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF")) << "no byte-order mark";
        EXPECT_TRUE(bytes.endsWith("\r\n"));
        const QStringList rows = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_GE(rows.size(), 2);
        EXPECT_EQ(rows[0], QString::fromUtf8("time,M11 [V/V %],T11 [°C],P11 [mbar],M12 [V/V %],S12 [S/m],A11 [°C],ME1 [V/V %],NE1,TE1 [°C]"))
            << rows[0].toStdString();
        const QRegularExpression isoTime("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(Z|[+-]\\d\\d:\\d\\d),");
        EXPECT_TRUE(isoTime.match(rows[1]).hasMatch()) << rows[1].toStdString();
    }
    QDir::setCurrent(oldDir);
}

TEST(LoggerPage, UnattendedStartLogsOnceTheMeterIsConnected)
{
    QTemporaryDir dir;
    QFile cfg(dir.filePath("cfg.csv"));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write(QByteArray(dir.filePath("out.txt").toLatin1()) + ";M11\r\n");
    cfg.close();
    Desk d;
    d.addMeter();
    d.build();
    d.mainWindow->startLoggerWhenConnected(cfg.fileName());
    d.mainWindow->start(); // no settling: a running logger always has a cell queued
    ui::LoggerPages &p = *d.mainWindow->logger;
    ASSERT_TRUE(waitFor([&] { return p.startStopButton->text() == "Stop Logger"; }));
    EXPECT_EQ(d.mainWindow->pageTabs->currentWidget(), d.mainWindow->loggerPage);
    EXPECT_EQ(p.loggerConfigFileLabel->text(), cfg.fileName());
    EXPECT_EQ(p.startStopButton->text(), "Stop Logger");
    ASSERT_TRUE(waitFor([&] { return p.resultGrid->item(0, 1)->text().size() > 0; }));
    QTest::mouseClick(p.startStopButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return p.startStopButton->text() == "Start Logger"; }));
}

TEST(LoggerPage, AFailedStartLeavesTheTrendsOfTheLastRun)
{
    QTemporaryDir dir;
    auto config = [&](const QString &name, const QString &output, const QByteArray &codes) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(output.toLocal8Bit() + ";" + codes + "\r\n");
        return f.fileName();
    };
    const QString good = config("good.csv", dir.filePath("out.txt"), "M11;T11");
    // Its output file would be in a folder that does not exist: it cannot be written.
    const QString bad = config("bad.csv", dir.filePath("missing/out.txt"), "M12;S12;P11");
    Desk d;
    d.addMeter();
    d.start();
    ui::LoggerPages &p = *d.mainWindow->logger;
    ASSERT_TRUE(p.loadConfig(good));
    p.startOrStop();
    ASSERT_TRUE(waitFor([&] { return p.resultGrid->item(0, 2)->text().size() > 0; }));
    p.startOrStop();
    ASSERT_TRUE(waitFor([&] { return p.startStopButton->text() == "Start Logger"; }));
    ASSERT_EQ(p.trendChart->seriesCount(), 2);
    const int points = p.trendChart->pointCount(0);
    ASSERT_GE(points, 1);

    ASSERT_TRUE(p.loadConfig(bad));
    p.startOrStop();
    ASSERT_EQ(openMessageBoxes().size(), 1);
    EXPECT_TRUE(openMessageBoxes()[0]->text().contains("missing")) << openMessageBoxes()[0]->text().toStdString();
    EXPECT_FALSE(p.running());
    EXPECT_EQ(p.startStopButton->text(), "Start Logger");
    EXPECT_EQ(p.trendChart->seriesCount(), 2);
    EXPECT_EQ(p.trendChart->seriesTitle(0), "M11");
    EXPECT_EQ(p.trendChart->pointCount(0), points);
    EXPECT_EQ(p.trendChart->pointCount(1), p.trendChart->pointCount(0));
    closeMessageBoxes();

    // A start that succeeds gives the new configuration its own, empty series.
    ASSERT_TRUE(p.loadConfig(good));
    p.startOrStop();
    EXPECT_TRUE(p.running());
    EXPECT_EQ(p.trendChart->seriesCount(), 2);
    EXPECT_EQ(p.trendChart->pointCount(0), 0);
    p.startOrStop();
    ASSERT_TRUE(waitFor([&] { return p.startStopButton->text() == "Start Logger"; }));
}

TEST(MemoryPage, ReadMemorySendsTheBankCommandAndShowsTextUpToAZero)
{
    Desk d;
    auto m = d.addMeter(sim::SimMeter::defaultDescription(), {"H0000002"});
    d.start();
    m->setMemoryBank(2, QByteArray("bank two\0hidden", 15));
    ui::MeterPages &p = *d.mainWindow->pages;
    EXPECT_FALSE(p.readMemoryButton->isVisible()); // hidden as laid out
    p.memoryBankSpin->setValue(2);
    d.meterBackend->clearRecords();
    p.readMemory();
    d.settle();
    const auto wire = d.meterBackend->wire();
    ASSERT_EQ(wire.size(), 2u);
    EXPECT_EQ(wire[0].bytes, "HRS");
    EXPECT_EQ(wire[1].bytes, QByteArray("HRB2\\r"));
    EXPECT_EQ(wire[1].bytes.size(), 6);
    EXPECT_GE(wire[1].atMs - wire[0].atMs, 200); // 100 ms wait, 100 ms pause
    const QStringList lines = p.consoleLog->toPlainText().split('\n');
    ASSERT_GE(lines.size(), 3);
    EXPECT_EQ(lines.last(), "bank two");
}

namespace {

// A configuration of four cells, all into out.txt beside it.
struct FourCells {
    QTemporaryDir dir;
    QString out = dir.filePath("out.txt");
    QString config = dir.filePath("cfg.csv");
    FourCells()
    {
        QFile cfg(config);
        EXPECT_TRUE(cfg.open(QIODevice::WriteOnly));
        cfg.write(out.toLatin1() + ";M11;T11;M12;T12\r\n");
    }
};

// Starts the logger and runs it into its second sweep, with two of its four cells written.
bool runIntoSecondSweep(MainWindow &w, TimeDriver &time, Clock &clock)
{
    w.logger->startOrStop();
    int done = 0;
    // Counted only while this waits: the run goes on after it returns.
    const QMetaObject::Connection counting =
        QObject::connect(w.loggerRun, &logging::LoggerRun::cellDone, [&] { ++done; });
    const bool reached = time.runUntil([&] { return done == 6; }, clock.nowMs() + 600000);
    QObject::disconnect(counting);
    return reached;
}

} // namespace

TEST(LoggerPage, QuittingWhileLoggingAsksAndLeavesEveryLineWhole)
{
    FourCells four;
    const QString &out = four.out;
    Desk d;
    d.addMeter();
    d.start();
    MainWindow &w = *d.mainWindow;
    ui::LoggerPages &p = *w.logger;
    w.loggerAction->trigger();
    ASSERT_TRUE(p.loadConfig(four.config));
    {
        TimeDriver time(*d.clock);
        ASSERT_TRUE(runIntoSecondSweep(w, time, *d.clock));

        w.quitAction->trigger();
        QMessageBox *question = w.findChild<QMessageBox *>("QuitQuestion");
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(question->text(), "Quit while the logger is measuring?");
        question->button(QMessageBox::Cancel)->click();
        QCoreApplication::processEvents();
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(p.running());
        EXPECT_EQ(d.ended->count(), 0);

        w.quitAction->trigger();
        question = w.findChild<QMessageBox *>("QuitQuestion");
        ASSERT_NE(question, nullptr);
        question->findChild<QPushButton *>("QuitButton")->click();
        ASSERT_TRUE(time.runUntil([&] { return d.ended->count() == 1; }, d.clock->nowMs() + 1000));
    }
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(f.readAll()).split("\r\n");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "2026-01-01 M11 T11 M12 T12 ");
    // "R_ERR " carries its own space, as when a cell gets no reply.
    const QRegularExpression whole("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (\\S+ +){4}$");
    EXPECT_TRUE(whole.match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_TRUE(whole.match(lines[2]).hasMatch()) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith(" R_ERR  R_ERR  ")) << lines[2].toStdString();
    EXPECT_EQ(lines[2].count("R_ERR"), 2) << lines[2].toStdString();
}

TEST(LoggerPage, ASignalToEndQuitsAsQuitDoesAndTheNextStartBeginsALineOfItsOwn)
{
    FourCells four;
    const QString &out = four.out;
    {
        Desk d;
        d.addMeter();
        d.start();
        MainWindow &w = *d.mainWindow;
        const std::unique_ptr<StopSignals> stopSignals = quitOnStopSignals(w);
        ui::LoggerPages &p = *w.logger;
        w.loggerAction->trigger();
        ASSERT_TRUE(p.loadConfig(four.config));
        TimeDriver time(*d.clock);
        ASSERT_TRUE(runIntoSecondSweep(w, time, *d.clock));
#if defined(_WIN32)
        consoleControl(CTRL_BREAK_EVENT); // handed to the window's thread, as from the console's own
#else
        std::raise(SIGTERM); // as a shutdown of the computer sends it
#endif
        ASSERT_TRUE(time.runUntil([&] { return d.ended->count() == 1; }, d.clock->nowMs() + 1000));
        EXPECT_EQ(w.findChild<QMessageBox *>("QuitQuestion"), nullptr); // nobody is asked
        EXPECT_FALSE(w.isVisible());
    }
    {
        // The next start of the program: a whole sweep, then a stop.
        Desk d;
        d.addMeter();
        d.start();
        ui::LoggerPages &p = *d.mainWindow->logger;
        ASSERT_TRUE(p.loadConfig(four.config));
        TimeDriver time(*d.clock);
        p.startOrStop();
        p.startOrStop();
        ASSERT_TRUE(time.runUntil([&] { return !p.running(); }, d.clock->nowMs() + 600000));
    }
    QFile f(out);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(f.readAll()).split("\r\n");
    ASSERT_EQ(lines.size(), 5);
    const QRegularExpression header("^\\d{4}-\\d\\d-\\d\\d M11 T11 M12 T12 $");
    const QRegularExpression whole("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (\\S+ +){4}$");
    for (int i : {0, 3})
        EXPECT_TRUE(header.match(lines[i]).hasMatch()) << i << ": " << lines[i].toStdString();
    for (int i : {1, 2, 4})
        EXPECT_TRUE(whole.match(lines[i]).hasMatch()) << i << ": " << lines[i].toStdString();
    // The line the signal cut short is completed, as a quit completes it.
    EXPECT_TRUE(lines[2].endsWith(" R_ERR  R_ERR  ")) << lines[2].toStdString();
    EXPECT_EQ(lines[4].count("R_ERR"), 0) << lines[4].toStdString();
}

TEST(LoggerPage, ACellThatIsNoCodeIsToldAtLoadAndLeftOutOfTheHeader)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("out.txt");
    QFile cfg(dir.filePath("cfg.csv"));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write(out.toLatin1() + ";ZZZ;M11\r\n");
    cfg.close();
    Desk d;
    d.addMeter();
    d.start();
    ui::LoggerPages &p = *d.mainWindow->logger;
    QSignalSpy warned(&p, &ui::LoggerPages::configWarning);
    ASSERT_TRUE(p.loadConfig(cfg.fileName()));
    EXPECT_TRUE(openMessageBoxes().isEmpty()); // nothing waits for a click
    ASSERT_EQ(warned.count(), 1);
    EXPECT_EQ(warned[0][0].toString(), p.loadWarning());
    EXPECT_TRUE(p.loadWarning().contains("line 1, field 2 \"ZZZ\"")) << p.loadWarning().toStdString();
    EXPECT_FALSE(p.configWarningLabel->isHidden());
    EXPECT_EQ(p.configWarningLabel->text(), p.loadWarning());
    {
        TimeDriver time(*d.clock);
        p.startOrStop(); // the run goes on with the cells that are codes
        ASSERT_TRUE(p.running());
        p.startOrStop();
        ASSERT_TRUE(time.runUntil([&] { return !p.running(); }, d.clock->nowMs() + 600000));
    }
    EXPECT_EQ(p.resultGrid->item(0, 1)->text(), "CMD_ERR ");
    const QStringList lines = QString::fromLatin1(contents(out)).split("\r\n");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d M11 $").match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\S+ $").match(lines[1]).hasMatch())
        << lines[1].toStdString();

    // A configuration of codes only takes the note away.
    QFile good(dir.filePath("good.csv"));
    ASSERT_TRUE(good.open(QIODevice::WriteOnly));
    good.write(out.toLatin1() + ";M11\r\n");
    good.close();
    ASSERT_TRUE(p.loadConfig(good.fileName()));
    EXPECT_TRUE(p.loadWarning().isEmpty());
    EXPECT_TRUE(p.configWarningLabel->isHidden());
    EXPECT_EQ(warned.count(), 1);
}

TEST(LoggerPage, TheTrendCsvHasOneRowPerSweep)
{
    FourCells four;
    Desk d;
    d.addMeter();
    d.start();
    MainWindow &w = *d.mainWindow;
    w.loggerAction->trigger();
    ASSERT_TRUE(w.logger->loadConfig(four.config));
    TimeDriver time(*d.clock);
    ASSERT_TRUE(runIntoSecondSweep(w, time, *d.clock));
    const QString path = four.dir.filePath("trend.csv");
    QString error;
    ASSERT_TRUE(ui::saveTrendCsv(*w.logger->trendChart, path, &error)) << error.toStdString();
    const QStringList lines = QString::fromUtf8(contents(path)).split("\r\n", Qt::SkipEmptyParts);
    // The heading and the two sweeps: the first whole, the second with the two cells done.
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    const QStringList first = lines[1].split(',');
    const QStringList second = lines[2].split(',');
    ASSERT_EQ(first.size(), 5);
    ASSERT_EQ(second.size(), 5);
    for (int c = 1; c <= 4; ++c)
        EXPECT_FALSE(first[c].isEmpty()) << lines[1].toStdString();
    EXPECT_FALSE(second[1].isEmpty());
    EXPECT_FALSE(second[2].isEmpty());
    EXPECT_TRUE(second[3].isEmpty() && second[4].isEmpty()) << lines[2].toStdString();
    EXPECT_LT(first[0], second[0]) << "the sweeps' times, in order";
}

// A full bus, 15 modules of 8 channels: all 120 cells are measured and written every sweep;
// the trend draws the first 102, and the page says once, at loading, which cells it does not
// draw.
TEST(LoggerPage, AFullBusIsLoggedWholeAndTheFirst102CellsArePlotted)
{
    QTemporaryDir dir;
    const QString out = dir.filePath("bus.txt");
    QByteArray config;
    QList<QByteArray> modules;
    for (const char module : QByteArray("0123456789ABCDE")) {
        modules << QByteArray("T00001F") + module;
        config += out.toLatin1();
        for (char channel = '1'; channel <= '8'; ++channel)
            config += QByteArray(";M") + module + channel;
        config += "\r\n";
    }
    QFile cfg(dir.filePath("bus.csv"));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write(config);
    cfg.close();
    Desk d;
    d.addMeter(sim::SimMeter::defaultDescription(), modules);
    d.start();
    ui::LoggerPages &p = *d.mainWindow->logger;
    QSignalSpy warned(&p, &ui::LoggerPages::configWarning);
    ASSERT_TRUE(p.loadConfig(cfg.fileName()));
    ASSERT_EQ(warned.count(), 1);
    EXPECT_TRUE(p.loadWarning().contains("120 measurement cells; the trend chart draws the first 102. The 18 cells from "
                                         "line 13, field 8 \"MC7\" on are measured and written to their files, but not "
                                         "drawn."))
        << p.loadWarning().toStdString();
    EXPECT_FALSE(p.configWarningLabel->isHidden());
    {
        TimeDriver time(*d.clock);
        p.startOrStop();
        ASSERT_TRUE(p.running());
        p.startOrStop(); // the sweep under way is finished first
        ASSERT_TRUE(time.runUntil([&] { return !p.running(); }, d.clock->nowMs() + 600000));
    }
    ASSERT_EQ(p.trendChart->seriesCount(), 102);
    EXPECT_EQ(p.trendChart->seriesTitle(101), "MC6");
    for (int s = 0; s < 102; ++s)
        EXPECT_EQ(p.trendChart->pointCount(s), 1) << s;
    EXPECT_FALSE(p.resultGrid->item(14, 8)->text().isEmpty()); // ME8, the 120th
    const QStringList lines = QString::fromLatin1(contents(out)).split("\r\n");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].split(' ', Qt::SkipEmptyParts).size(), 1 + 120);
    const QStringList values = lines[1].split(' ', Qt::SkipEmptyParts).mid(2);
    ASSERT_EQ(values.size(), 120) << lines[1].toStdString();
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(values[i], p.resultGrid->item(i / 8, i % 8 + 1)->text().trimmed()) << i;
    EXPECT_FALSE(d.ctx->TdrErrorAlarm.raised());
}

// Rows of different lengths (modules with fewer probes), as a text editor or a spreadsheet
// writes them: the cells that only pad a row are left alone, no "CMD_ERR", no alarm.
TEST(LoggerPage, ShortRowsLogTheirCodesOnlyAndRaiseNoAlarm)
{
    QTemporaryDir dir;
    const QString nora = dir.filePath("nora.txt"), kolt = dir.filePath("kolt.txt");
    QFile cfg(dir.filePath("cfg.csv"));
    ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
    cfg.write(nora.toLatin1() + ";M11;M12;M13;T11\r\n" + kolt.toLatin1() + ";M14;;\r\n" + nora.toLatin1() + ";P11\r\n");
    cfg.close();
    Desk d;
    d.addMeter();
    d.start();
    ui::LoggerPages &p = *d.mainWindow->logger;
    ASSERT_TRUE(p.loadConfig(cfg.fileName()));
    EXPECT_TRUE(p.loadWarning().isEmpty()) << p.loadWarning().toStdString();
    {
        TimeDriver time(*d.clock);
        p.startOrStop();
        p.startOrStop();
        ASSERT_TRUE(time.runUntil([&] { return !p.running(); }, d.clock->nowMs() + 600000));
    }
    EXPECT_EQ(p.trendChart->seriesCount(), 6);
    for (int c = 2; c <= 4; ++c) {
        EXPECT_EQ(p.resultGrid->item(1, c)->text(), "") << c;
        EXPECT_EQ(p.resultGrid->item(2, c)->text(), "") << c;
    }
    EXPECT_FALSE(d.ctx->TdrErrorAlarm.raised());
    const QStringList k = QString::fromLatin1(contents(kolt)).split("\r\n");
    ASSERT_EQ(k.size(), 2);
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d M14 $").match(k[0]).hasMatch()) << k[0].toStdString();
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [-0-9.]+ $").match(k[1]).hasMatch())
        << k[1].toStdString();
}
