// The weighing logger's cycles against the simulated meter in virtual time, with the balance
// on a real pseudo-terminal pair (socat) and a small fake balance at its other end: the
// line of a cycle, short and missing balance replies, a port that does not exist, the
// balance left out, one press, and timer events that fall due while a cycle runs.
#include "gui_helpers.h"
#include "link/device_discovery.h"
#include "sim/sim_meter.h"
#ifndef _WIN32
#include "pty_pair.h"
#endif
#include "service/weighing.h"

#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::service;
#ifndef _WIN32
using pliv::testing::PtyPair;
#endif
using pliv::testing::waitFor;

namespace {

struct Rig {
    VirtualClock clock;
    SystemClock realClock; // the balance's pause is real: a real port is on the other end
    sim::SimBackend backend{clock};
    LineSettings line;
    UsbLink link{backend, line};
    CommandExchange exchange{link, clock};
    MeterWorker worker{exchange};
    std::shared_ptr<sim::SimMeter> meter = std::make_shared<sim::SimMeter>(clock);
    QTemporaryDir dir;
    QString path = dir.filePath("weighing.txt");

    Rig()
    {
        backend.setRecording(true);
        backend.addDevice(meter);
        EXPECT_EQ(link.Open_USB_Device_By_Device_Description(sim::SimMeter::defaultDescription()), ft::Ok);
        configureLine(link, line);
        exchange.DeviceAddress = 0xF1;
        worker.start();
    }
    ~Rig() { worker.stop(); }

    QByteArray file() const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QList<QByteArray> commands() const
    {
        QList<QByteArray> c;
        for (const auto &w : backend.wire())
            if (w.bytes.size() > 24)
                c << w.bytes.mid(24);
        return c;
    }
    CycleOutcome cycle(Balance *b)
    {
        CycleOutcome out;
        worker.submit("cycle", [&] { out = runWeighingCycle(exchange, b, path, nullptr); });
        worker.waitIdle();
        return out;
    }
};

const QList<QByteArray> kCycleCommands{"MM1", "RI", "MM2", "RI", "MM3", "RI", "MM4", "RI", "MM5", "RI",
                                       "MM6", "RI", "MM7", "RI", "MM8", "RI", "MO1", "1R"};

// Time, eight readings each followed by two spaces, the temperature; group 1 is what follows.
const QRegularExpression kLine(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (?:\d+  ){8}\d+\.\d\d(.*)$)");

} // namespace

TEST(Weighing, WeightText)
{
    const struct {
        QByteArray reply;
        const char *weight;
    } cases[] = {
        {"", " R_ERR"},
        {"SUI A", ""},                                 // fewer than 9 characters
        {"SUI A   ", ""},                              // exactly 8
        {"SUI A     262.1234 g\r\n", "  262.1234"},    // characters 9 to 18
        {"SUI A   12.5\r\n", "12.5"},                  // shorter: what there is, without the line end
    };
    for (const auto &c : cases)
        EXPECT_EQ(weightText(c.reply), QString::fromLatin1(c.weight)) << c.reply.toStdString();
}

// Windows has no pseudo-terminals; there the serial backend is tested over a null-modem
// pair (serial_pair_tests).
#ifndef _WIN32
TEST(Weighing, CyclesOverAPseudoTerminal)
{
    PtyPair pty;
    ASSERT_TRUE(pty.ok()) << "socat did not make the pseudo-terminal pair";
    Rig rig;
    SerialBalance balance(pty.port(), rig.realClock);

    // A full reply: the weight is characters 9 to 18.
    pty.startBalance("SUI A     262.1234 g\r\n");
    CycleOutcome r = rig.cycle(&balance);
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    ASSERT_TRUE(r.written);
    auto m = kLine.match(r.line);
    ASSERT_TRUE(m.hasMatch()) << r.line.toStdString();
    EXPECT_EQ(m.captured(1), "   262.1234");
    EXPECT_TRUE(r.line.startsWith(rig.clock.wallNow().date().toString("yyyy-MM-dd")));
    EXPECT_EQ(rig.commands(), kCycleCommands);
    EXPECT_EQ(pty.received(), "SUI\r\n");
    EXPECT_EQ(rig.file(), r.line.toLatin1() + "\r\n");

    // A short reply: an empty weight, the line ends in one space.
    pty.setReply("SUI A\r\n");
    r = rig.cycle(&balance);
    m = kLine.match(r.line);
    ASSERT_TRUE(m.hasMatch()) << r.line.toStdString();
    EXPECT_EQ(m.captured(1), " ");

    // A silent balance: " R_ERR", so two spaces stand before it.
    pty.startBalance({});
    r = rig.cycle(&balance);
    m = kLine.match(r.line);
    ASSERT_TRUE(m.hasMatch()) << r.line.toStdString();
    EXPECT_EQ(m.captured(1), "  R_ERR");
    EXPECT_EQ(rig.file().count("\r\n"), 3);

    // Balance left out: the line ends with the temperature, the port is not touched.
    pty.startBalance("SUI A     262.1234 g\r\n");
    r = rig.cycle(nullptr);
    m = kLine.match(r.line);
    ASSERT_TRUE(m.hasMatch()) << r.line.toStdString();
    EXPECT_EQ(m.captured(1), "");
    EXPECT_EQ(pty.requests(), 0);
    EXPECT_EQ(rig.file().count("\r\n"), 4);
}
#endif

// The balance's port is gone: the meter's readings are written all the same, with the mark of
// a silent balance in the weight's place, and the outcome names the port.
TEST(Weighing, PortThatDoesNotExistKeepsTheReadings)
{
    Rig rig;
    SerialBalance balance(rig.dir.filePath("no-such-port"), rig.realClock);
    const CycleOutcome r = rig.cycle(&balance);
    EXPECT_TRUE(r.written);
    EXPECT_TRUE(r.error.isEmpty()) << r.error.toStdString();
    EXPECT_TRUE(r.balanceError.contains(rig.dir.filePath("no-such-port"))) << r.balanceError.toStdString();
    const auto m = kLine.match(r.line);
    ASSERT_TRUE(m.hasMatch()) << r.line.toStdString();
    EXPECT_EQ(m.captured(1), "  R_ERR");
    EXPECT_EQ(rig.commands(), kCycleCommands);
    EXPECT_EQ(rig.file(), r.line.toLatin1() + "\r\n");
}

TEST(Weighing, MeterAwayGivesEmptyReadingsAndTheWeightStillCounts)
{
    Rig rig;
    rig.worker.submit("close", [&] { rig.link.CloseDevice(); });
    rig.worker.waitIdle();
    SimBalance balance(rig.clock);
    const CycleOutcome r = rig.cycle(&balance);
    ASSERT_TRUE(r.written);
    // Every item empty, the separators kept, the weight after them.
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (  ){8}   2\d\d\.\d{4}$)").match(r.line).hasMatch())
        << r.line.toStdString();
}

TEST(Weighing, OnePressWritesOneLine)
{
    Rig rig;
    WeighingLogger logger(rig.worker);
    logger.setFilePath(rig.path);
    logger.setBalance(std::make_shared<SimBalance>(rig.clock));
    QSignalSpy lines(&logger, &WeighingLogger::lineWritten);
    logger.trigger(true);
    ASSERT_TRUE(waitFor([&] { return logger.idle() && lines.size() == 1; }));
    rig.worker.waitIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(lines.size(), 1);
    EXPECT_EQ(rig.file().count("\r\n"), 1);
    EXPECT_TRUE(kLine.match(lines[0][0].toString()).hasMatch()) << lines[0][0].toString().toStdString();
    EXPECT_FALSE(logger.running());
}

TEST(Weighing, TimerEventsDuringACycleStartAtMostOneMore)
{
    Rig rig;
    WeighingLogger logger(rig.worker);
    logger.setFilePath(rig.path);
    QSignalSpy lines(&logger, &WeighingLogger::lineWritten);
    // Cycle starts on the wire, in virtual time.
    logger.start(1000); // far shorter than a cycle (about 9.9 s without the balance)
    ASSERT_TRUE(waitFor([&] { return lines.size() >= 4; }));
    logger.stop();
    ASSERT_TRUE(waitFor([&] { return logger.idle(); }));
    rig.worker.waitIdle();
    QCoreApplication::processEvents();
    const int n = rig.file().count("\r\n");
    EXPECT_GE(n, 4);

    // Whole cycles one after the other, never one inside another.
    std::vector<int64_t> starts;
    QList<QByteArray> cmds;
    for (const auto &w : rig.backend.wire()) {
        const QByteArray c = w.bytes.mid(24);
        cmds << c;
        if (c == "MM1")
            starts.push_back(w.atMs);
    }
    ASSERT_EQ(cmds.size(), n * kCycleCommands.size());
    for (int i = 0; i < cmds.size(); ++i)
        ASSERT_EQ(cmds[i], kCycleCommands[i % kCycleCommands.size()]) << i;
    // The first comes one interval after the start; the next ones follow as fast as a cycle
    // lasts (the events that fell due meanwhile gave one cycle each, not a backlog).
    ASSERT_EQ(int(starts.size()), n);
    EXPECT_GE(starts[0], 1000);
    EXPECT_LT(starts[0], 1200);
    for (size_t i = 1; i < starts.size(); ++i) {
        EXPECT_GE(starts[i] - starts[i - 1], 9000);
        EXPECT_LT(starts[i] - starts[i - 1], 11000);
    }
    // Stopped: nothing more runs.
    EXPECT_FALSE(rig.worker.jobQueued());
    EXPECT_EQ(rig.file().count("\r\n"), n);
}

// A port that cannot be opened is told once, not every cycle; again when another port fails,
// or after it could be opened meanwhile. Every cycle's line is written, and the timer runs on.
TEST(Weighing, APortThatCannotBeOpenedIsToldOnceAndEveryCycleIsWritten)
{
    Rig rig;
    WeighingLogger logger(rig.worker);
    logger.setFilePath(rig.path);
    const QString gone = rig.dir.filePath("no-such-port"), alsoGone = rig.dir.filePath("another-port");
    logger.setBalance(std::make_shared<SerialBalance>(gone, rig.realClock));
    QSignalSpy unreachable(&logger, &WeighingLogger::balanceUnreachable);
    QSignalSpy reachable(&logger, &WeighingLogger::balanceReachable);
    QSignalSpy failed(&logger, &WeighingLogger::cycleFailed);
    QSignalSpy lines(&logger, &WeighingLogger::lineWritten);
    logger.start(60000);
    // Runs until `more` further lines are written.
    const auto cycles = [&](int more) {
        const int until = int(lines.size()) + more;
        return waitFor([&] { return lines.size() >= until; });
    };
    ASSERT_TRUE(cycles(3));
    logger.setBalance(std::make_shared<SimBalance>(rig.clock)); // plugged in
    ASSERT_TRUE(cycles(3));
    logger.setBalance(std::make_shared<SerialBalance>(alsoGone, rig.realClock));
    ASSERT_TRUE(cycles(3));
    logger.setBalance(std::make_shared<SerialBalance>(gone, rig.realClock));
    ASSERT_TRUE(cycles(3));
    EXPECT_TRUE(logger.running());
    logger.stop();
    ASSERT_TRUE(waitFor([&] { return logger.idle(); }));
    rig.worker.waitIdle();
    QCoreApplication::processEvents();

    ASSERT_EQ(unreachable.size(), 3);
    EXPECT_TRUE(unreachable[0][0].toString().contains("\"" + gone + "\"")) << unreachable[0][0].toString().toStdString();
    EXPECT_TRUE(unreachable[1][0].toString().contains("\"" + alsoGone + "\""));
    EXPECT_TRUE(unreachable[2][0].toString().contains("\"" + gone + "\""));
    ASSERT_EQ(reachable.size(), 1);
    EXPECT_TRUE(reachable[0][0].toString().contains("simulated balance"));
    EXPECT_EQ(failed.size(), 0);
    // Every cycle wrote its line: the readings, then the weight or the mark of no weight.
    const QStringList written = QString::fromLatin1(rig.file()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(written.size(), lines.size());
    int marked = 0;
    for (const QString &line : written) {
        const auto m = kLine.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.toStdString();
        marked += m.captured(1) == "  R_ERR";
    }
    // A cycle under way when the balance changed may have used the one before.
    EXPECT_GE(marked, 3 + 2 + 2);
    EXPECT_GE(written.size() - marked, 2);
    EXPECT_TRUE(written.first().endsWith("  R_ERR"));
}
