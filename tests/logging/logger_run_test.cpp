// Whole logger runs on the link thread against the simulated meter in virtual time: sweeps
// and their files, a stop at the end of the sweep, an operator's job between two cells, and
// the meter going away and coming back while logging.
#include "link/device_discovery.h"
#include "link/reconnector.h"
#include "link/time_driver.h"
#include "sim/sim_meter.h"
#include "logging/logger_config.h"
#include "logging/logger_run.h"
#include "file_size_limit.h"
#include "queued_spy.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <future>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::logging;
using pliv::testing::FileSizeLimit;
using pliv::testing::QueuedSpy;

namespace {

const QByteArray kMeter = sim::SimMeter::defaultDescription();

struct RunRig {
    VirtualClock clock;
    sim::SimBackend backend{clock};
    LineSettings line;
    UsbLink link{backend, line};
    CommandExchange exchange{link, clock};
    MeterWorker worker{exchange};
    Reconnector reconnector{worker, line};
    LoggerResultTable table;
    TdrErrorAlarm alarm;
    ActivityTally activity;
    LoggerRun run{worker, table, alarm, &activity};
    QTemporaryDir dir;
    std::shared_ptr<sim::SimMeter> meter = std::make_shared<sim::SimMeter>(clock);
    QStringList reports;
    QList<QStringList> done; // column, row, result
    QList<double> plotted;
    QList<int> series;
    std::atomic<int> lost{0};

    RunRig()
    {
        backend.setRecording(true);
        backend.addDevice(meter);
        link.setThrowWhenGone(true);
        link.setReporter([this](const QString &t) { reports << t; });
        EXPECT_EQ(link.Open_USB_Device_By_Device_Description(kMeter), ft::Ok);
        configureLine(link, line);
        exchange.DeviceAddress = 0xFE;
        QObject::connect(&run, &LoggerRun::cellDone, &run, [this](int c, int r, const QString &t, double p, int s, qint64) {
            done.push_back({QString::number(c), QString::number(r), t});
            plotted.push_back(p);
            series.push_back(s);
        });
        // As the program does: a lost meter is looked for again, from the link thread.
        reconnector.setTarget(QString::fromLatin1(kMeter), {"H0000002", "G00001F3", "T00001F1"});
        QObject::connect(&worker, &MeterWorker::deviceLost, [this](const QString &) {
            ++lost;
            reconnector.deviceLost();
        });
        worker.start();
    }
    ~RunRig()
    {
        run.abandon();
        worker.stop();
    }
    LoggerConfig config(const QList<QStringList> &rows)
    {
        LoggerConfig c;
        for (const QStringList &r : rows)
            c.columnCount = std::max(c.columnCount, int(r.size()));
        for (QStringList r : rows) {
            r[0] = dir.filePath(r[0]);
            while (r.size() < c.columnCount)
                r << QString();
            c.rows << r;
        }
        return c;
    }
    QStringList lines(const QString &name) const
    {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QString::fromLatin1(f.readAll()).split("\r\n");
    }
    // Starts a run whose stop is already asked for when its first cell runs: virtual time is
    // so fast that a stop asked for afterwards might find many sweeps done.
    QString startOneSweep(const LoggerConfig &c)
    {
        std::promise<void> release;
        std::shared_future<void> gate = release.get_future().share();
        worker.submit("hold", [gate] { gate.wait(); });
        const QString error = run.start(c);
        run.requestStop();
        release.set_value();
        return error;
    }
    bool waitFor(const std::function<bool()> &pred)
    {
        QElapsedTimer t;
        t.start();
        while (!pred() && t.elapsed() < 10000) {
            QCoreApplication::processEvents();
            QThread::usleep(200);
        }
        return pred();
    }
};

} // namespace

TEST(LoggerRun, StopRightAfterStartFinishesTheSweep)
{
    RunRig rig;
    QueuedSpy finished(&rig.run, &LoggerRun::finished);
    // Three rows of different lengths, the first with a spreadsheet's trailing ";": the
    // padding after each row's last code is no cell, and nothing is measured, shown, written or
    // alarmed for it.
    ASSERT_EQ(rig.startOneSweep(rig.config({{"a.txt", "M13", "T12", ""}, {"b.txt", "P11"}, {"c.txt", "S12", "M14", "N14"}})),
              QString());
    ASSERT_TRUE(rig.waitFor([&] { return finished.count() == 1 && rig.done.size() == 6; }))
        << finished.count() << " finished, " << rig.done.size() << " cells";
    EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    EXPECT_FALSE(rig.run.running());
    QStringList cells;
    for (const QStringList &d : rig.done) {
        cells << d[0] + ":" + d[1];
        EXPECT_FALSE(d[2].startsWith("CMD_ERR")) << cells.last().toStdString();
    }
    EXPECT_EQ(cells, (QStringList{"1:0", "2:0", "1:1", "1:2", "2:2", "3:2"}));
    EXPECT_FALSE(rig.alarm.take());
    EXPECT_TRUE(rig.alarm.takeEvents().empty());
    // Every file: its date header, then one line for the sweep, one value per code.
    const QStringList a = rig.lines("a.txt"), b = rig.lines("b.txt");
    ASSERT_EQ(a.size(), 2);
    EXPECT_TRUE(a[0].endsWith(" M13 T12 "));
    EXPECT_TRUE(a[1].startsWith("2026-01-01 12:00:"));
    EXPECT_EQ(a[1].split(' ', Qt::SkipEmptyParts).size(), 2 + 2) << a[1].toStdString();
    ASSERT_EQ(b.size(), 2);
    EXPECT_TRUE(b[0].endsWith(" P11 "));
    EXPECT_EQ(b[1].split(' ', Qt::SkipEmptyParts).size(), 2 + 1) << b[1].toStdString();
    EXPECT_NE(rig.table.get(8, 1), "NU"); // P11: pressure slot of channel 1, module 1
    EXPECT_TRUE(rig.reports.isEmpty());
}

TEST(LoggerRun, OperatorJobRunsBetweenTwoCellsAndTheAddressIsLeftAlone)
{
    RunRig rig;
    QueuedSpy finished(&rig.run, &LoggerRun::finished);
    // An operator's job queued while the first cell waits its turn: the first cell queues the
    // second only when it ends, so the operator's job runs between the two.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    rig.worker.submit("hold", [gate] { gate.wait(); });
    ASSERT_EQ(rig.run.start(rig.config({{"a.txt", "M13", "M14"}})), QString());
    rig.run.requestStop();
    rig.worker.submit("measure", [&] {
        rig.exchange.SendCommand(true, "W", {}, {}, 100);
        rig.exchange.readWaitingText();
    });
    release.set_value();
    ASSERT_TRUE(rig.waitFor([&] { return finished.count() == 1; }));
    // Between the cells: the "W" went to the window's module, the cells to theirs.
    QList<QPair<int, QByteArray>> frames;
    for (const auto &w : rig.backend.wire())
        if (w.bytes.size() > 24)
            frames.push_back({uint8_t(w.bytes[23]), w.bytes.mid(24)});
    const QList<QPair<int, QByteArray>> tail = frames.mid(frames.size() - 5);
    EXPECT_EQ(tail, (QList<QPair<int, QByteArray>>{{0xF1, "MM3"}, {0xF1, "RM"}, {0xFE, "W"}, {0xF1, "MM4"}, {0xF1, "RM"}}));
    EXPECT_EQ(rig.exchange.DeviceAddress.load(), 0xFE);
}

TEST(LoggerRun, MeterAwayForTwoSweepsRecordsNoReplyThenMeasuresAgain)
{
    RunRig rig;
    QueuedSpy finished(&rig.run, &LoggerRun::finished);
    // One sweep: twice 1000 + 100 ms of waits. Away from 500 ms for about two sweeps.
    rig.backend.unplug(QString::fromLatin1(kMeter), rig.clock.nowMs() + 500, 4400);
    ASSERT_EQ(rig.run.start(rig.config({{"a.txt", "M13", "M14"}})), QString());
    ASSERT_TRUE(rig.waitFor([&] { return rig.done.size() >= 16; }));
    rig.run.requestStop();
    ASSERT_TRUE(rig.waitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(rig.lost, 1);
    EXPECT_EQ(rig.reports.size(), 1) << rig.reports.join('\n').toStdString(); // one report, not one per cell
    // Every sweep left one whole line: time, two results, nothing cut.
    const QStringList a = rig.lines("a.txt");
    ASSERT_GE(a.size(), 6);
    int noReply = 0;
    for (int i = 1; i < a.size(); ++i) {
        // The time, then two results each with its space ("R_ERR " has its own as well).
        static const QRegularExpression line("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d (R_ERR  |[-0-9.]+ ){2}$");
        EXPECT_TRUE(line.match(a[i]).hasMatch()) << a[i].toStdString();
        noReply += a[i].count("R_ERR");
    }
    EXPECT_GE(noReply, 3);
    // Back: the last sweep measured again.
    EXPECT_FALSE(a.last().contains("R_ERR")) << a.join('\n').toStdString();
    EXPECT_TRUE(rig.link.isOpen());
}

TEST(LoggerRun, ErrorReplyIsWrittenAsReceivedRaisesTheAlarmAndPlotsZero)
{
    RunRig rig;
    QueuedSpy finished(&rig.run, &LoggerRun::finished);
    rig.meter->failVerdict("RM", "E2");
    ASSERT_EQ(rig.startOneSweep(rig.config({{"a.txt", "M13", "M14"}})), QString());
    ASSERT_TRUE(rig.waitFor([&] { return finished.count() == 1 && rig.done.size() == 2; }));
    EXPECT_EQ(rig.done[0][2], "E2");
    EXPECT_EQ(rig.plotted[0], 0.0);
    EXPECT_GT(rig.plotted[1], 0.0);
    EXPECT_TRUE(rig.alarm.take());
    EXPECT_EQ(rig.table.get(2, 1), "E2"); // stored as received in the moisture slot of channel 3
    const QStringList a = rig.lines("a.txt");
    ASSERT_EQ(a.size(), 2);
    EXPECT_TRUE(a[1].contains(" E2 ")) << a[1].toStdString();
}

TEST(LoggerRun, OutputFileThatCannotBeWrittenInterruptsTheRunWhichTriesEveryMinuteAndResumesByItself)
{
    RunRig rig;
    // At the start: nothing starts, the reason is given (the operator is there to read it).
    LoggerConfig bad = rig.config({{"no/such/folder/a.txt", "M13"}});
    const QString error = rig.run.start(bad);
    EXPECT_TRUE(error.contains("no/such/folder/a.txt")) << error.toStdString();
    EXPECT_FALSE(rig.run.running());

    QueuedSpy finished(&rig.run, &LoggerRun::finished);
    QueuedSpy interrupted(&rig.run, &LoggerRun::interruptedBy);
    QueuedSpy resumed(&rig.run, &LoggerRun::resumed);
    const QString path = rig.dir.filePath("a.txt");
    TimeDriver time(rig.clock);
    ASSERT_EQ(rig.run.start(rig.config({{"a.txt", "M13"}})), QString());
    ASSERT_TRUE(time.runUntil([&] { return rig.done.size() == 2; }, rig.clock.nowMs() + 60000));
    // The file turns into a folder under the running logger.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    ASSERT_TRUE(time.runUntil([&] { return interrupted.count() == 1; }, rig.clock.nowMs() + 60000));
    const int64_t interruptedAt = rig.clock.nowMs();
    EXPECT_TRUE(interrupted.at(0).at(0).toString().startsWith(path + ": ")) << interrupted.at(0).at(0).toString().toStdString();
    EXPECT_TRUE(rig.run.running() && rig.run.interrupted());
    EXPECT_EQ(rig.done.size(), 2); // the cell that could not be written is not shown as logged
    EXPECT_TRUE(rig.alarm.take()); // nobody may be at the screen: the TDR error alarm says it
    // Its cause names the file and why; it ends when the file is written again.
    std::vector<AlarmFlag::Event> events = rig.alarm.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    const QString cause = events[0].cause;
    EXPECT_FALSE(events[0].ended);
    EXPECT_TRUE(cause.startsWith("cannot write " + path + ": ") && cause.size() > path.size() + 16) << cause.toStdString();

    // Three attempts fail: no new message, no cell measured.
    const auto commandsSent = rig.backend.wire().size();
    time.runUntil(interruptedAt + 3 * LoggerRun::RetryMs + 30000);
    EXPECT_EQ(interrupted.count(), 1);
    EXPECT_EQ(resumed.count(), 0);
    EXPECT_EQ(rig.backend.wire().size(), commandsSent) << "the meter is left alone while the file cannot be written";
    // The folder goes: the next attempt writes the result held back, and the run goes on.
    ASSERT_TRUE(QDir().rmdir(path));
    ASSERT_TRUE(time.runUntil([&] { return resumed.count() == 1; }, rig.clock.nowMs() + LoggerRun::RetryMs));
    EXPECT_EQ(resumed.at(0).at(0).toString(), path);
    EXPECT_FALSE(rig.run.interrupted());
    events = rig.alarm.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].cause, cause);
    EXPECT_TRUE(events[0].ended);
    ASSERT_TRUE(time.runUntil([&] { return rig.done.size() == 4; }, rig.clock.nowMs() + 60000));
    // The file made anew: the result held back with the time it was measured, then the sweeps
    // after the resumption, each on a line of its own, four minutes later.
    const QStringList lines = rig.lines("a.txt");
    ASSERT_EQ(lines.size(), 4) << lines.join("|").toStdString();
    const auto timeOf = [](const QString &line) {
        return QDateTime::fromString(line.left(19), "yyyy-MM-dd HH:mm:ss").toMSecsSinceEpoch() -
               QDateTime(QDate(2026, 1, 1), QTime(12, 0)).toMSecsSinceEpoch();
    };
    EXPECT_EQ(lines[0], QString());
    EXPECT_LE(timeOf(lines[1]), interruptedAt) << lines[1].toStdString();
    EXPECT_GT(timeOf(lines[1]), interruptedAt - 2000) << lines[1].toStdString();
    EXPECT_EQ(lines[1].split(' ', Qt::SkipEmptyParts).size(), 3) << lines[1].toStdString();
    // The fourth attempt (the folder went after the third), then the cell's 1.1 s.
    EXPECT_EQ(timeOf(lines[2]) - timeOf(lines[1]), 4 * LoggerRun::RetryMs + 1000) << lines[2].toStdString();
    EXPECT_TRUE(lines[2].endsWith(" " + rig.done[2][2] + " ")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].endsWith(" " + rig.done[3][2] + " ")) << lines[3].toStdString();
    EXPECT_EQ(finished.count(), 0);

    // Interrupted again, then stopped by the operator: it ends at once and is never retried.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QDir().mkdir(path));
    ASSERT_TRUE(time.runUntil([&] { return interrupted.count() == 2; }, rig.clock.nowMs() + 60000));
    const int64_t stoppedAt = rig.clock.nowMs();
    rig.run.requestStop();
    ASSERT_TRUE(time.runUntil([&] { return finished.count() == 1; }, stoppedAt + 1000));
    EXPECT_EQ(finished.at(0).at(0).toString(), QString());
    EXPECT_FALSE(rig.run.running());
    ASSERT_TRUE(QDir().rmdir(path));
    time.runUntil(rig.clock.nowMs() + 3 * LoggerRun::RetryMs);
    EXPECT_EQ(resumed.count(), 1);
    EXPECT_FALSE(QFile::exists(path));
}

// A start that may wait, with its second file in a folder that is not there yet (a drive
// mounted a little later): the run waits without measuring, tries the headers not written once
// a minute, and begins when the folder comes, each header written once.
TEST(LoggerRun, AStartThatMayWaitIsHeldUpByAFileItCannotWriteAndBeginsWhenItCan)
{
    RunRig rig;
    QueuedSpy heldUp(&rig.run, &LoggerRun::startHeldUpBy);
    QueuedSpy started(&rig.run, &LoggerRun::started);
    QueuedSpy finished(&rig.run, &LoggerRun::finished);
    TimeDriver time(rig.clock);
    const QString later = rig.dir.filePath("later");
    const QString path = later + "/a.txt";
    const LoggerConfig config = rig.config({{"b.txt", "M11"}, {"later/a.txt", "M13", "P12"}});
    ASSERT_EQ(rig.run.start(config, LoggerRun::Unwritable::KeepTrying), QString());
    EXPECT_TRUE(rig.run.running() && rig.run.waitingToStart() && rig.run.interrupted());
    const int64_t heldAt = rig.clock.nowMs();
    ASSERT_TRUE(time.runUntil([&] { return heldUp.count() == 1; }, heldAt + 1000));
    const QString error = heldUp.at(0).at(0).toString();
    EXPECT_TRUE(error.startsWith(path + ": ") && error.size() > path.size() + 2) << error.toStdString();
    EXPECT_TRUE(rig.alarm.take());
    std::vector<AlarmFlag::Event> events = rig.alarm.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].cause, "cannot write " + error);
    EXPECT_FALSE(events[0].ended);

    // Three attempts fail quietly; the meter is left alone.
    const auto commandsSent = rig.backend.wire().size();
    time.runUntil(heldAt + 3 * LoggerRun::RetryMs + 30000);
    EXPECT_EQ(heldUp.count(), 1);
    EXPECT_EQ(started.count(), 0);
    EXPECT_EQ(rig.backend.wire().size(), commandsSent);
    EXPECT_TRUE(rig.alarm.takeEvents().empty()) << "the same cause is not raised again at each attempt";

    // The folder comes: the next attempt writes the header still missing and the sweeps begin.
    ASSERT_TRUE(QDir().mkdir(later));
    ASSERT_TRUE(time.runUntil([&] { return started.count() == 1; }, rig.clock.nowMs() + LoggerRun::RetryMs));
    EXPECT_GE(rig.clock.nowMs() - heldAt, 4 * LoggerRun::RetryMs);
    EXPECT_LE(rig.clock.nowMs() - heldAt, 4 * LoggerRun::RetryMs + 1000) << "the attempt after the folder came";
    EXPECT_FALSE(rig.run.waitingToStart() || rig.run.interrupted());
    events = rig.alarm.takeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].cause, "cannot write " + error);
    EXPECT_TRUE(events[0].ended);
    ASSERT_TRUE(time.runUntil([&] { return rig.done.size() == 6; }, rig.clock.nowMs() + 60000));
    const QStringList b = rig.lines("b.txt");
    ASSERT_EQ(b.size(), 3) << b.join("|").toStdString();
    EXPECT_EQ(b[0], "2026-01-01 M11 ") << "the header written before the wait is not written again";
    const QStringList a = rig.lines("later/a.txt");
    ASSERT_EQ(a.size(), 3) << a.join("|").toStdString();
    EXPECT_EQ(a[0], "2026-01-01 M13 P12 ");
    EXPECT_EQ(a[1].split(' ', Qt::SkipEmptyParts).size(), 4) << a[1].toStdString();
    EXPECT_EQ(finished.count(), 0);

    // Stopped while a start waits: it ends at once and is tried no more.
    rig.run.requestStop();
    ASSERT_TRUE(time.runUntil([&] { return finished.count() == 1; }, rig.clock.nowMs() + 60000));
    ASSERT_EQ(rig.run.start(rig.config({{"gone/c.txt", "M11"}}), LoggerRun::Unwritable::KeepTrying), QString());
    ASSERT_TRUE(time.runUntil([&] { return heldUp.count() == 2; }, rig.clock.nowMs() + 1000));
    rig.run.requestStop();
    ASSERT_TRUE(time.runUntil([&] { return finished.count() == 2; }, rig.clock.nowMs() + 1000));
    EXPECT_EQ(finished.at(1).at(0).toString(), QString());
    EXPECT_FALSE(rig.run.running() || rig.run.waitingToStart());
    ASSERT_TRUE(QDir().mkdir(rig.dir.filePath("gone")));
    time.runUntil(rig.clock.nowMs() + 3 * LoggerRun::RetryMs);
    EXPECT_EQ(started.count(), 1);
    EXPECT_FALSE(QFile::exists(rig.dir.filePath("gone/c.txt")));
}

// A full disk cuts a sweep's line after its first value: when the disk has room again the
// result held back is written with "R_ERR " for each cell of that line left unmeasured, so
// every line holds a value for each code of its header. A line that goes on in the next row
// is completed there too, and the next file's line is left for the next sweep.
TEST(LoggerRun, ALineCutByAFullDiskIsCompletedWithNoReplyForTheCellsNotMeasured)
{
    PLIV_SKIP_WITHOUT_FILE_SIZE_LIMIT();
    struct Case {
        const char *name;
        QList<QStringList> rows;
    };
    const Case cases[] = {
        {"one row", {{"a.txt", "M11", "M12", "M13"}}},
        {"a line over two rows, then another file", {{"a.txt", "M11"}, {"a.txt", "M12", "M13"}, {"b.txt", "M14"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RunRig rig;
        QueuedSpy interrupted(&rig.run, &LoggerRun::interruptedBy);
        QueuedSpy resumed(&rig.run, &LoggerRun::resumed);
        TimeDriver time(rig.clock);
        const QString path = rig.dir.filePath("a.txt");
        ASSERT_EQ(rig.run.start(rig.config(c.rows)), QString());
        const int cells = c.rows.size() == 1 ? 3 : 4;
        // The next sweep's first value is written, then the disk is full.
        ASSERT_TRUE(time.runUntil([&] { return rig.done.size() == cells + 1; }, rig.clock.nowMs() + 60000));
        {
            const FileSizeLimit full(path, 0);
            ASSERT_TRUE(full.set());
            ASSERT_TRUE(time.runUntil([&] { return interrupted.count() == 1; }, rig.clock.nowMs() + 60000));
            EXPECT_TRUE(interrupted.at(0).at(0).toString().contains("File too large"));
        }
        ASSERT_TRUE(time.runUntil([&] { return resumed.count() == 1; }, rig.clock.nowMs() + LoggerRun::RetryMs));
        ASSERT_TRUE(time.runUntil([&] { return rig.done.size() == 2 * cells + 1; }, rig.clock.nowMs() + 60000));
        const QStringList lines = rig.lines("a.txt");
        ASSERT_EQ(lines.size(), 4) << lines.join("|").toStdString();
        const QString first = rig.done[cells][2];
        // The time, the value written, the value held back, and the cell not measured.
        const QStringList cut = lines[2].split(' ', Qt::SkipEmptyParts);
        ASSERT_EQ(cut.size(), 5) << lines[2].toStdString();
        EXPECT_EQ(cut[2], first) << lines[2].toStdString();
        EXPECT_EQ(cut[4], "R_ERR") << lines[2].toStdString();
        for (int i : {1, 3})
            EXPECT_EQ(lines[i].split(' ', Qt::SkipEmptyParts).size(), 5) << lines[i].toStdString();
        if (c.rows.size() > 1) {
            const QStringList other = rig.lines("b.txt");
            EXPECT_FALSE(other.join("|").contains("R_ERR")) << other.join("|").toStdString();
        }
    }
}

// A configuration saved by a spreadsheet as UTF-8 with a byte-order mark: the output file is
// the one it names, not one whose name starts with the mark or spells the letters as Latin-1.
TEST(LoggerRun, Utf8ConfigurationWithAByteOrderMarkWritesToTheFileItNames)
{
    RunRig rig;
    const QString name = QStringLiteral("wyniki_\u0142\u00f3d\u017a.txt");
    QFile file(rig.dir.filePath("config.csv"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xEF\xBB\xBF" + rig.dir.filePath(name).toUtf8() + ";M13\r\n");
    file.close();
    const LoggerConfigLoad load = loadLoggerConfig(file.fileName());
    ASSERT_TRUE(load.ok) << load.error.toStdString();

    QueuedSpy finished(&rig.run, &LoggerRun::finished);
    ASSERT_EQ(rig.startOneSweep(load.config), QString());
    ASSERT_TRUE(rig.waitFor([&] { return finished.count() == 1 && rig.done.size() == 1; }));
    EXPECT_EQ(QDir(rig.dir.path()).entryList(QDir::Files, QDir::Name), (QStringList{"config.csv", name}));
    const QStringList lines = rig.lines(name);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" M13 ")) << lines[0].toStdString();
}

TEST(LoggerRun, ConfigurationWithoutAValidCodeIsRefusedNamingItsLines)
{
    RunRig rig;
    LoggerConfig c = rig.config({{"a.txt", "m11", "m12"}, {"b.txt", "X11"}});
    c.lines = {1, 3};
    const QString error = rig.run.start(c);
    EXPECT_TRUE(error.contains("no valid measurement code")) << error.toStdString();
    EXPECT_TRUE(error.contains("line 1 (m11;m12)")) << error.toStdString();
    EXPECT_TRUE(error.contains("line 3 (X11)")) << error.toStdString();
    EXPECT_FALSE(rig.run.running());
    EXPECT_FALSE(QFile::exists(rig.dir.filePath("a.txt"))); // not even a date header
    EXPECT_FALSE(rig.alarm.take());
}

// Virtual time and invalid cells cost the link nothing: without a bound the cells would bury
// the window. While the window takes nothing, the link stops at about a sweep of steps and
// stays idle; once the window catches up the run goes on, and a stop ends it with that sweep.
TEST(LoggerRun, AWindowThatDoesNotKeepUpHoldsTheCellsBackAtAboutOneSweep)
{
    RunRig rig;
    QStringList row{"a.txt", "M11"};
    for (int i = 0; i < 30; ++i)
        row << "m12"; // invalid: nothing sent, nothing waited
    const LoggerConfig c = rig.config({row});
    QueuedSpy finished(&rig.run, &LoggerRun::finished);
    ASSERT_EQ(rig.run.start(c), QString());
    rig.worker.waitIdle(); // no busy loop: the link thread comes to rest by itself
    const std::size_t room = std::size_t(2 * c.cellCount() + 8);
    EXPECT_GT(rig.run.waitingForWindow(), std::size_t(c.cellCount()));
    EXPECT_LE(rig.run.waitingForWindow(), room + 2);
    EXPECT_FALSE(rig.worker.jobQueued());
    const int64_t idleAt = rig.clock.nowMs();
    rig.worker.waitIdle();
    EXPECT_EQ(rig.clock.nowMs(), idleAt);
    EXPECT_TRUE(rig.done.isEmpty()); // the window has taken nothing yet

    // The window catches up: the run goes on.
    ASSERT_TRUE(rig.waitFor([&] { return rig.done.size() > 2 * c.cellCount(); }));
    rig.run.requestStop();
    ASSERT_TRUE(rig.waitFor([&] { return finished.count() == 1; }));
    EXPECT_EQ(rig.done.size() % c.cellCount(), 0); // whole sweeps only
    EXPECT_LE(rig.run.waitingForWindow(), room + 2);
}

// The TDR error alarm names the failing cell; the cause ends when the cell reads a number
// again, and a new start ends the causes the last run left.
TEST(LoggerRun, AFailingCellRaisesItsCauseUntilItReadsAgain)
{
    RunRig rig;
    QueuedSpy finished(&rig.run, &LoggerRun::finished);
    rig.meter->failVerdict("RM", "E2", 2);
    const LoggerConfig c = rig.config({{"a.txt", "M13", "T12"}});
    const QString e2 = "M13 on module 1, channel 3: error reply \"E2\"";
    const auto events = [&] {
        QStringList out;
        for (const AlarmFlag::Event &e : rig.alarm.takeEvents())
            out << (e.ended ? "end " : "raise ") + e.cause;
        return out;
    };
    ASSERT_EQ(rig.startOneSweep(c), QString());
    ASSERT_TRUE(rig.waitFor([&] { return finished.count() == 1 && rig.done.size() == 2; }));
    EXPECT_EQ(events(), QStringList{"raise " + e2});

    // Started again: the old cause ends; the first sweep fails alike, the second reads.
    TimeDriver time(rig.clock);
    ASSERT_EQ(rig.run.start(c), QString());
    ASSERT_TRUE(time.runUntil([&] { return rig.done.size() == 6; }, rig.clock.nowMs() + 60000));
    rig.run.requestStop();
    ASSERT_TRUE(time.runUntil([&] { return finished.count() == 2; }, rig.clock.nowMs() + 60000));
    EXPECT_EQ(rig.done[2][2], "E2");
    EXPECT_NE(rig.done[4][2], "E2");
    EXPECT_EQ(events(), (QStringList{"end " + e2, "raise " + e2, "end " + e2}));
}

// A full bus: 15 modules of 8 channels, 120 cells, each measured at its own module and written
// every sweep; the cells are the series 0 to 119 in sweep order (the trend draws the first 102).
TEST(LoggerRun, AFullBusOf120CellsIsMeasuredAndWrittenEverySweep)
{
    RunRig rig;
    QList<QByteArray> modules;
    QList<QStringList> rows;
    const QByteArray moduleChars = "0123456789ABCDE";
    for (int m = 0; m < 15; ++m) {
        modules << "T00001F" + QByteArray::number(m, 16).toUpper();
        QStringList row{"bus.txt"};
        for (int ch = 1; ch <= 8; ++ch)
            row << QString("M%1%2").arg(QChar(moduleChars[m])).arg(ch);
        rows << row;
    }
    rig.meter->setModules(modules);
    const LoggerConfig c = rig.config(rows);
    ASSERT_EQ(c.cellCount(), 120);
    QueuedSpy finished(&rig.run, &LoggerRun::finished);
    rig.backend.clearRecords();
    ASSERT_EQ(rig.startOneSweep(c), QString());
    ASSERT_TRUE(rig.waitFor([&] { return finished.count() == 1 && rig.done.size() == 120; })) << rig.done.size();

    QList<int> expectedSeries;
    for (int i = 0; i < 120; ++i)
        expectedSeries << i;
    EXPECT_EQ(rig.series, expectedSeries);
    // Each cell's start and read went to its own module.
    QList<QPair<int, QByteArray>> starts;
    for (const auto &w : rig.backend.wire())
        if (w.bytes.size() > 24 && w.bytes.mid(24, 2) == "MM")
            starts.push_back({uint8_t(w.bytes[23]), w.bytes.mid(24)});
    ASSERT_EQ(starts.size(), 120);
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(starts[i], (QPair<int, QByteArray>{0xF0 + i / 8, "MM" + QByteArray::number(i % 8 + 1)})) << i;
    // The header names all 120 codes, the sweep's line holds 120 values.
    const QStringList bus = rig.lines("bus.txt");
    ASSERT_EQ(bus.size(), 2);
    EXPECT_EQ(bus[0].split(' ', Qt::SkipEmptyParts).size(), 1 + 120);
    EXPECT_TRUE(bus[0].endsWith(" ME7 ME8 ")) << bus[0].toStdString();
    const QStringList values = bus[1].split(' ', Qt::SkipEmptyParts).mid(2);
    ASSERT_EQ(values.size(), 120) << bus[1].toStdString();
    for (int i = 0; i < 120; ++i)
        EXPECT_EQ(values[i], rig.done[i][2].trimmed()) << i;
}

// The activity tally hears of every sweep line written whole, per file, and of each code's
// latest reading with its unit.
TEST(LoggerRun, TheActivityTallyCountsWholeLinesAndKeepsTheLatestReadings)
{
    RunRig rig;
    QueuedSpy finished(&rig.run, &LoggerRun::finished);
    // a.txt gets two lines a sweep: its rows are parted by b.txt's.
    const LoggerConfig c =
        rig.config({{"a.txt", "M13", "T12"}, {"a.txt", "P11"}, {"b.txt", "N14"}, {"a.txt", "S12", "ZZZ"}});
    TimeDriver time(rig.clock);
    const qint64 startedAt = rig.clock.wallNow().toMSecsSinceEpoch();
    ASSERT_EQ(rig.run.start(c), QString());
    ASSERT_TRUE(time.runUntil([&] { return rig.done.size() == 12; }, rig.clock.nowMs() + 60000));
    rig.run.requestStop();
    ASSERT_TRUE(time.runUntil([&] { return finished.count() == 1; }, rig.clock.nowMs() + 60000));
    // The stop takes effect at the end of a sweep: whole sweeps only.
    ASSERT_EQ(rig.done.size() % 6, 0);
    const uint64_t sweeps = uint64_t(rig.done.size() / 6);
    const ActivityTally::Period period = rig.activity.takePeriod();
    EXPECT_EQ(period.sweepsPerFile, (std::map<QString, uint64_t>{{QDir::cleanPath(rig.dir.filePath("a.txt")), 2 * sweeps},
                                                                  {QDir::cleanPath(rig.dir.filePath("b.txt")), sweeps}}));
    const std::map<QString, ActivityTally::Reading> latest = rig.activity.latestReadings();
    QStringList units;
    for (const auto &[series, reading] : latest) {
        units << series + " " + reading.unit;
        EXPECT_GE(reading.atMs, startedAt) << series.toStdString();
        EXPECT_LE(reading.atMs, rig.clock.wallNow().toMSecsSinceEpoch()) << series.toStdString();
    }
    EXPECT_EQ(units, (QStringList{"M13 V/V %", QString::fromUtf8("N14 –"), "P11 mbar", "S12 S/m", QString::fromUtf8("T12 °C")}));
    EXPECT_EQ(latest.at("S12").text, rig.done[rig.done.size() - 2][2]); // the last sweep's
}
