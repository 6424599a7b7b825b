// One logger cell against the simulated meter in virtual time: the frames on the wire, the
// waits, the result text; what results mean; and the output files of whole sweeps.
#include "link/command_exchange.h"
#include "link/device_discovery.h"
#include "sim/sim_meter.h"
#include "logging/logger_cell.h"
#include "logging/logger_config.h"
#include "logging/logger_output.h"
#include "test_printers.h"
#include "file_contents.h"

#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace pliv;
using namespace pliv::logging;

using pliv::testing::contents;

namespace {

struct Frame {
    int64_t atMs;
    int address;
    QByteArray command;
};

// The default simulated meter: a handheld at 0xFE, a GPRS logger at 0xF3 and a multiplexed
// meter at 0xF1 with temperature sensors on channels 1 and 2 and pressure sensors on 1 to 8.
struct Rig {
    VirtualClock clock;
    sim::SimBackend backend{clock};
    LineSettings line;
    UsbLink link{backend, line};
    CommandExchange exchange{link, clock};
    std::shared_ptr<sim::SimMeter> meter = std::make_shared<sim::SimMeter>(clock);

    Rig()
    {
        backend.setRecording(true);
        backend.addDevice(meter);
        link.setReporter([](const QString &t) { ADD_FAILURE() << t.toStdString(); });
        EXPECT_EQ(link.Open_USB_Device_By_Device_Description(sim::SimMeter::defaultDescription()), ft::Ok);
        configureLine(link, line);
        backend.clearRecords();
    }

    std::vector<Frame> frames() const
    {
        std::vector<Frame> out;
        for (const auto &w : backend.wire())
            if (w.bytes.size() >= 24 && w.bytes.left(23) == QByteArray(23, char(0xFF)))
                out.push_back({w.atMs, uint8_t(w.bytes[23]), w.bytes.mid(24)});
        return out;
    }
};

} // namespace

TEST(LoggerCell, StartWaitReadToTheCellsOwnModule)
{
    Rig rig;
    rig.exchange.DeviceAddress = 0xFE; // the window's module stays chosen
    const LoggerCode code = LoggerCode::decode("M13");
    const CellResult r = runCell(rig.exchange, code);

    const auto f = rig.frames();
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].address, 0xF1);
    EXPECT_EQ(f[0].command, "MM3");
    EXPECT_EQ(f[1].address, 0xF1);
    EXPECT_EQ(f[1].command, "RM");
    const int64_t waited = f[1].atMs - f[0].atMs;
    EXPECT_GE(waited, 1000);
    EXPECT_LT(waited, 1040);
    EXPECT_EQ(rig.exchange.DeviceAddress.load(), 0xFE);

    EXPECT_TRUE(r.sent);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.bytesWaiting, uint32_t(r.text.size()));
    EXPECT_TRUE(parseLoggerNumber(r.text).has_value()) << r.text.toStdString();
}

TEST(LoggerCell, EveryTypeAgainstTheSimulatedMeter)
{
    struct Case {
        QString code;
        QByteArray start, read;
        int waitMs;
        bool number; // a reading; otherwise an error reply
    };
    const Case cases[] = {
        {"M12", "MM2", "RM", 1000, true},
        {"N18", "MM8", "RN", 1000, true},
        {"P14", "MP4", "1P", 1000, true},
        {"A11", "MO1", "1R", 1000, true},
        {"A13", "MO3", "1R", 1000, false}, // no temperature sensor on channel 3: "NaN"
        {"S15", "MS5", "RS", 1500, true},
        {"L15", "MS5", "RL", 1500, true},
        {"#16", "MS6", "RL", 3000, true},
        {"T17", "MT7", "RT", 3000, true},
    };
    for (const Case &c : cases) {
        Rig rig;
        const CellResult r = runCell(rig.exchange, LoggerCode::decode(c.code));
        const std::string what = c.code.toStdString() + " -> " + r.text.toStdString();
        const auto f = rig.frames();
        ASSERT_EQ(f.size(), 2u) << what;
        EXPECT_EQ(f[0].command, c.start) << what;
        EXPECT_EQ(f[1].command, c.read) << what;
        EXPECT_GE(f[1].atMs - f[0].atMs, c.waitMs) << what;
        EXPECT_LT(f[1].atMs - f[0].atMs, c.waitMs + 40) << what;
        EXPECT_EQ(parseLoggerNumber(r.text).has_value(), c.number) << what;
        EXPECT_EQ(r.error, !c.number) << what;
    }
}

TEST(LoggerCell, NoReplyInvalidCodeAndGarbledReply)
{
    {
        Rig rig; // no module answers at 0xF5
        const CellResult r = runCell(rig.exchange, LoggerCode::decode("M51"));
        EXPECT_EQ(r.text, "R_ERR ");
        EXPECT_TRUE(r.sent);
        EXPECT_TRUE(r.error);
        EXPECT_EQ(r.bytesWaiting, 0u);
    }
    {
        Rig rig;
        const CellResult r = runCell(rig.exchange, LoggerCode::decode("MF3"));
        EXPECT_EQ(r.text, "CMD_ERR ");
        EXPECT_FALSE(r.sent);
        EXPECT_TRUE(r.error);
        EXPECT_TRUE(rig.frames().empty());
        EXPECT_EQ(rig.clock.nowMs(), 0);
    }
    {
        Rig rig;
        rig.backend.setReplyFault(sim::SimMeter::defaultDescription(), sim::ReplyFault::Garble, 1, 0, "RM");
        const CellResult r = runCell(rig.exchange, LoggerCode::decode("M13"));
        EXPECT_FALSE(r.text.isEmpty());
        EXPECT_TRUE(r.text.startsWith(QLatin1Char('?'))) << r.text.toStdString(); // kept as received
        EXPECT_FALSE(r.error);
        EXPECT_TRUE(resultEffect(r.text).alarm);
    }
}

TEST(LoggerNumber, DotOrCommaWhateverTheLocale)
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    struct Case {
        QString text;
        std::optional<double> value;
    };
    const Case cases[] = {
        {"23.4", 23.4}, {"23,4", 23.4}, {"-15.0", -15.0}, {"+0,031", 0.031}, {"1234", 1234},
        {".5", 0.5}, {"7.", 7}, {"1.5e2", 150}, {" 21.5\r\n", 21.5},
        {"1.234,5", std::nullopt}, {"1,234.5", std::nullopt}, {"1.2.3", std::nullopt},
        {"", std::nullopt}, {".", std::nullopt}, {"-", std::nullopt}, {"NaN", std::nullopt},
        {"inf", std::nullopt}, {"1e999", std::nullopt}, {"12 3", std::nullopt}, {"0x1A", std::nullopt},
        {"???", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto v = parseLoggerNumber(c.text);
        EXPECT_EQ(v.has_value(), c.value.has_value()) << '"' << c.text.toStdString() << '"';
        if (v && c.value) {
            EXPECT_DOUBLE_EQ(*v, *c.value) << c.text.toStdString();
        }
    }
    QLocale::setDefault(before);
}

TEST(LoggerResult, TableAlarmAndPlottedValue)
{
    struct Case {
        QString code, result;
        int slot, module; // where it lands, or -1
        bool alarm;
        double plotted;
    };
    const Case cases[] = {
        {"M13", "23.4", 2, 1, false, 23.4},
        {"N13", "18,25", -1, -1, false, 18.25}, // permittivity: plotted, not kept for irrigation
        {"PE8", "-21.0", 15, 14, false, -21.0},
        {"M13", "E2", 2, 1, true, 0},       // an error reply is kept as received
        {"M13", "R_ERR ", 2, 1, true, 0},
        {"A13", "NaN", -1, -1, true, 0},    // not kept: no slot for 1-Wire temperatures
        {"T13", "21.5", -1, -1, false, 21.5},
        {"MF3", "CMD_ERR ", -1, -1, true, 0}, // an invalid code leaves the table alone
        {"M13", "C", 2, 1, true, 0},
        {"M13", "???", 2, 1, true, 0},      // neither a number nor an error reply
    };
    for (const Case &c : cases) {
        LoggerResultTable table;
        TdrErrorAlarm alarm;
        const double plotted = recordResult(LoggerCode::decode(c.code), c.result, 4711, table, alarm);
        const std::string what = c.code.toStdString() + " " + c.result.toStdString();
        EXPECT_EQ(alarm.take(), c.alarm) << what;
        EXPECT_DOUBLE_EQ(plotted, c.plotted) << what;
        int changed = 0;
        const auto cells = table.snapshot();
        for (int s = 0; s < ResultSlots; ++s)
            for (int m = 0; m < ResultModules; ++m)
                if (cells[s][m] != "NU") {
                    ++changed;
                    EXPECT_EQ(s, c.slot) << what;
                    EXPECT_EQ(m, c.module) << what;
                    EXPECT_EQ(cells[s][m], c.result) << what;
                    EXPECT_EQ(table.reading(s, m).atMs, 4711) << what << ": kept with the time it came";
                }
        EXPECT_EQ(changed, c.slot >= 0 ? 1 : 0) << what;
    }
}

// The alarm's cause names the cell and the kind of failure, never what changes from sweep to
// sweep, so one failure stays one cause however long it lasts.
TEST(LoggerResult, CauseNamesTheCellAndTheKindOfFailure)
{
    const struct {
        QString code, result, cause;
    } cases[] = {
        {"M21", "23.4", ""},
        {"M21", "E3", "M21 on module 2, channel 1: error reply \"E3\""},
        {"M21", "E3\r\n", "M21 on module 2, channel 1: error reply \"E3\""},
        {"PE8", "R_ERR ", "PE8 on module 14, channel 8: no reply"},
        {"A13", "NaN", "A13 on module 1, channel 3: error reply \"NaN\""},
        {"T13", "21.5.3", "T13 on module 1, channel 3: reply not a number"},
        {"T13", "??", "T13 on module 1, channel 3: reply not a number"},
        // A long or garbled error reply is cut and made printable: the causes stay few.
        {"M21", QString::fromLatin1("ERROR\x01 in the line 12345"), "M21 on module 2, channel 1: error reply \"ERROR? i\""},
        {"X13", "CMD_ERR ", "\"X13\": not a logger code"},
        {"", "CMD_ERR ", "an empty cell: not a logger code"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(failureCause(LoggerCode::decode(c.code), c.result), c.cause) << c.code.toStdString() << " "
                                                                              << c.result.toStdString();
}

// A cell's cause is raised on every failing result and ends when the cell reads a number again
// or fails otherwise; a cause two cells share ends when neither has it; a new run ends them all.
TEST(LoggerResult, CausesEndWhenTheCellReadsAgain)
{
    LoggerResultTable table;
    TdrErrorAlarm alarm;
    CellCauses causes;
    using Event = AlarmFlag::Event;
    const auto events = [&] {
        QStringList out;
        for (const Event &e : alarm.takeEvents())
            out << (e.ended ? "end " : "raise ") + e.cause;
        return out;
    };
    const LoggerCode m21 = LoggerCode::decode("M21"), m22 = LoggerCode::decode("M22");
    const QString noReply21 = "M21 on module 2, channel 1: no reply";
    const QString e3 = "M21 on module 2, channel 1: error reply \"E3\"";

    recordResult(m21, "R_ERR ", 0, table, alarm, &causes, 0);
    recordResult(m21, "R_ERR ", 0, table, alarm, &causes, 0);
    EXPECT_TRUE(alarm.take());
    EXPECT_EQ(events(), (QStringList{"raise " + noReply21})) << "the same cause again before a look is one raise";
    EXPECT_EQ(causes.of(0), noReply21);

    recordResult(m21, "E3", 0, table, alarm, &causes, 0); // another failure: the first is over
    recordResult(m22, "12.5", 0, table, alarm, &causes, 1); // another cell's reading ends nothing
    recordResult(m21, "31.0", 0, table, alarm, &causes, 0);
    recordResult(m21, "31.5", 0, table, alarm, &causes, 0);
    EXPECT_EQ(events(), (QStringList{"end " + noReply21, "raise " + e3, "end " + e3}));
    EXPECT_EQ(causes.of(0), QString());

    // The same code in two cells (two files): its cause ends when both read again.
    recordResult(m21, "E3", 0, table, alarm, &causes, 0);
    recordResult(m21, "E3", 0, table, alarm, &causes, 5);
    recordResult(m21, "30.0", 0, table, alarm, &causes, 0);
    EXPECT_EQ(events(), (QStringList{"raise " + e3}));
    recordResult(m21, "30.0", 0, table, alarm, &causes, 5);
    EXPECT_EQ(events(), (QStringList{"end " + e3}));

    recordResult(m22, "R_ERR ", 0, table, alarm, &causes, 1);
    causes.record(CellCauses::OutputFiles, "cannot write a.txt: disk full", alarm);
    alarm.takeEvents();
    causes.endAll(alarm);
    QStringList ended = events();
    ended.sort();
    EXPECT_EQ(ended, (QStringList{"end M22 on module 2, channel 2: no reply", "end cannot write a.txt: disk full"}));
    EXPECT_EQ(causes.of(1), QString());
}

// ---- Whole sweeps written to files, as the logger loop will run them.

namespace {

struct SweepRig : Rig {
    QTemporaryDir dir;
    LoggerConfig config;
    SweepLines lines;
    QStringList results; // every result, in order

    void configure(const QByteArray &csv)
    {
        const QString path = dir.filePath("logger.csv");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(csv);
        f.close();
        const LoggerConfigLoad l = loadLoggerConfig(path);
        ASSERT_TRUE(l.ok) << l.error.toStdString();
        config = l.config;
    }
    void start() { ASSERT_EQ(writeDateHeaders(config, clock.wallNow().date()), QString()); }
    // One sweep: every cell in row order (the padding after a row's last cell is none); a
    // result that was read goes to its row's file.
    void sweep()
    {
        lines.beginSweep();
        for (int r = 0; r < config.rowCount(); ++r)
            for (int c = 1; c < config.cellEnd(r); ++c) {
                const LoggerCode code = LoggerCode::decode(config.cell(c, r));
                const CellResult res = runCell(exchange, code);
                results << res.text;
                if (res.sent) {
                    ASSERT_EQ(appendToFile(config.outputPath(r),
                                           lines.resultBytes(config.outputPath(r), clock.timestamp(), res.text)),
                              QString());
                }
            }
    }
};

} // namespace

TEST(LoggerSweeps, OneRowGetsANewStampedLineEachSweep)
{
    SweepRig rig;
    const QString out = rig.dir.filePath("one.txt");
    rig.configure(out.toLatin1() + ";M13;T12\r\n");
    rig.start();
    rig.sweep(); // M13 ends at 1.1 s, T12 at 4.2 s
    rig.sweep(); // 5.3 s, 8.4 s
    ASSERT_EQ(rig.results.size(), 4);
    const QStringList &r = rig.results;
    EXPECT_EQ(contents(out), "2026-01-01 M13 T12 "
                             "\r\n2026-01-01 12:00:01 " + r[0].toLatin1() + " " + r[1].toLatin1() + " "
                             "\r\n2026-01-01 12:00:05 " + r[2].toLatin1() + " " + r[3].toLatin1() + " ");
}

TEST(LoggerSweeps, TwoRowsNamingOneFileShareOneLinePerSweep)
{
    SweepRig rig;
    const QByteArray out = rig.dir.filePath("shared.txt").toLatin1();
    // The second row is shorter: the padding after its code is no cell. Both rows' values
    // share one line, and their codes one header.
    rig.configure(out + ";M13;N12\r\n" + out + ";P11\r\n");
    rig.start();
    rig.sweep();
    rig.sweep();
    const QStringList &r = rig.results; // per sweep: M13, N12, P11
    ASSERT_EQ(r.size(), 6);
    EXPECT_EQ(contents(QString::fromLatin1(out)),
              "2026-01-01 M13 N12 P11 "
              "\r\n2026-01-01 12:00:01 " + r[0].toLatin1() + " " + r[1].toLatin1() + " " + r[2].toLatin1() + " "
              "\r\n2026-01-01 12:00:04 " + r[3].toLatin1() + " " + r[4].toLatin1() + " " + r[5].toLatin1() + " ");
}

TEST(LoggerSweeps, ARowBetweenTwoOfOneFileBreaksItsLine)
{
    SweepRig rig;
    const QByteArray a = rig.dir.filePath("a.txt").toLatin1(), b = rig.dir.filePath("b.txt").toLatin1();
    rig.configure(a + ";M11\r\n" + b + ";M12\r\n" + a + ";M13\r\n");
    rig.start();
    rig.sweep();
    const QStringList &r = rig.results;
    EXPECT_EQ(contents(QString::fromLatin1(a)), "2026-01-01 M11 \r\n2026-01-01 M13 "
                                                "\r\n2026-01-01 12:00:01 " + r[0].toLatin1() + " "
                                                "\r\n2026-01-01 12:00:03 " + r[2].toLatin1() + " ");
    EXPECT_EQ(contents(QString::fromLatin1(b)), "2026-01-01 M12 \r\n2026-01-01 12:00:02 " + r[1].toLatin1() + " ");
}

TEST(LoggerSweeps, ARestartBeginsItsDateHeaderOnALineOfItsOwn)
{
    SweepRig rig;
    const QString out = rig.dir.filePath("restart.txt");
    rig.configure(out.toLatin1() + ";M13\r\n");
    rig.start();
    rig.sweep();
    rig.clock.sleepFor(int64_t(24) * 3600 * 1000); // stopped over night
    rig.start();
    rig.sweep();
    const QStringList &r = rig.results;
    EXPECT_EQ(contents(out), "2026-01-01 M13 "
                             "\r\n2026-01-01 12:00:01 " + r[0].toLatin1() + " "
                             "\r\n2026-01-02 M13 "
                             "\r\n2026-01-02 12:00:02 " + r[1].toLatin1() + " ");
}
