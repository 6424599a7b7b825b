// The simulated meter and relay controller, driven as the program drives them: through the
// simulated backend, a UsbLink and the command exchange, with the protocol's waits in
// virtual time.
#include "link/command_exchange.h"
#include "link/crc8.h"
#include "link/device_discovery.h"
#include "sim/sim_meter.h"
#include "sim/sim_relay.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstring>

using namespace pliv;
using namespace pliv::sim;

namespace {

// The meter at this address sends a reflectogram as 2052 raw bytes; the one at 0xF1 sends the same
// data as 4104 hex digits, so every graph reader here has to branch on the address.
constexpr uint8_t Handheld = 0xFE;
constexpr uint8_t Multiplexed = 0xF1;
constexpr uint8_t Gprs = 0xF3;
// Outside the range of a byte, so it can't be mistaken for a real address such as the 0x00 used
// below; ask() turns it into a frame without an address.
constexpr int Unaddressed = -1;

// The order of the fields matters: the backend is built on the clock, the link on the backend and
// line, the exchange on the link and clock, and fields are constructed in the order they stand.
// The devices are shared with the backend, so a test can change the meter while the link is open.
struct Rig {
    VirtualClock clock;
    SimBackend backend{clock};
    LineSettings line;
    UsbLink link{backend, line};
    CommandExchange exchange{link, clock};
    std::shared_ptr<SimMeter> meter = std::make_shared<SimMeter>(clock);
    std::shared_ptr<SimRelay> relay = std::make_shared<SimRelay>(clock);

    Rig()
    {
        backend.addDevice(meter);
        backend.addDevice(relay);
        // Any text the link reports fails the test, even where the test looks only at reply bytes.
        link.setReporter([](const QString &t) { ADD_FAILURE() << t.toStdString(); });
        // EXPECT and not ASSERT, because googletest's fatal assertions return from the function
        // and can't be used in a constructor.
        EXPECT_EQ(link.Open_USB_Device_By_Device_Description(SimMeter::defaultDescription()), ft::Ok);
        configureLine(link, line);
    }

    // One exchange: send, the command's wait, then all bytes waiting.
    QByteArray ask(int address, const QByteArray &cmd, int waitMs)
    {
        if (address == Unaddressed) {
            exchange.SendCommand(false, cmd, {}, {}, waitMs);
        } else {
            exchange.DeviceAddress = static_cast<uint8_t>(address);
            exchange.SendCommand(true, cmd, {}, {}, waitMs);
        }
        // Unlike raw(), this does not ask for the queue status itself: it takes the count that
        // SendCommand left in the link after the wait.
        return exchange.readBytes(link.RxQueueCount);
    }
    // A command sent with no wait, then the caller's pause.
    void start(uint8_t address, const QByteArray &cmd, int pauseMs)
    {
        exchange.DeviceAddress = address;
        exchange.SendCommand(true, cmd, {}, {}, 0);
        // The pause passes on the virtual clock, so a 6 s measurement costs no real time. Nothing
        // is read here; the caller fetches the result with a later ask().
        exchange.pause(pauseMs);
    }
    // Bytes written as they are, then what is waiting 200 ms later.
    QByteArray raw(const QByteArray &bytes)
    {
        // Drops what an earlier frame may have left, so the bytes counted below can only answer
        // this one. The tests for silence depend on it.
        link.PurgeRx();
        // The copy goes straight into the link's buffer, so the frame must fit in it.
        std::memcpy(link.TxBuffer.data(), bytes.constData(), size_t(bytes.size()));
        link.WriteTx(uint32_t(bytes.size()));
        clock.sleepFor(200);
        // The count is refreshed only after the sleep; read earlier, it would miss the reply.
        link.GetQueueStatus();
        return exchange.readBytes(link.RxQueueCount);
    }
};

// The same frame the exchange would send, as plain bytes, so that a test can damage it before
// passing it to raw().
QByteArray addressed(uint8_t address, const QByteArray &cmd) { return CommandExchange::buildFrame(true, address, cmd); }

struct Graph {
    std::vector<int> shown; // 65000 - raw
    // Positions in tenths of a sample: 1234 lies at sample 123.4.
    int marker1 = 0, marker2 = 0;
};

// Takes 1026 big-endian words, 2052 bytes: 1024 samples, then the two markers. The size is not
// checked here, so the caller must pass a whole, already unhexed reflectogram. The bytes 7F BC
// make 32700, shown as 65000 - 32700 = 32300.
Graph decode(const QByteArray &bytes)
{
    Graph g;
    // The casts matter where char is signed: BC would count as -68 instead of 188, and 7F BC would
    // give 32444.
    auto word = [&](int i) { return 256 * uint8_t(bytes[2 * i]) + uint8_t(bytes[2 * i + 1]); };
    for (int i = 0; i < 1024; ++i)
        g.shown.push_back(65000 - word(i));
    g.marker1 = word(1024);
    g.marker2 = word(1025);
    return g;
}

// Measures the channel and fetches its reflectogram, decoded.
Graph measureGraph(Rig &rig, uint8_t address, int ch)
{
    const QByteArray c = QByteArray::number(ch);
    rig.start(address, "MM" + c, 1000);
    const QByteArray r = rig.ask(address, "RG" + c, 1200);
    const int expected = address == Handheld ? 2052 : 4104;
    EXPECT_EQ(r.size(), expected);
    // An empty graph keeps decode() from reading past a short reply. The failure is already
    // recorded, but the test goes on, so a caller that indexes the samples must check their number
    // first.
    if (r.size() != expected)
        return {};
    return decode(address == Handheld ? r : QByteArray::fromHex(r));
}

// "1S" replies after a search restart, up to and including the first end or error mark.
QList<QByteArray> search(Rig &rig, uint8_t address)
{
    QList<QByteArray> replies;
    rig.ask(address, "1WFFFFFFFFFFFFFFFF", 200);
    // The limit ends the loop even if the meter never sends an end mark; a bus listed in full must
    // therefore hold fewer than 20 sensors.
    for (int i = 0; i < 20; ++i) {
        const QByteArray r = rig.ask(address, "1S", 130);
        replies << r;
        // Ids begin with 2 (family 28) or 5 (family 55). Whatever else comes, be it all F, all 0,
        // an empty-bus mark or no reply, ends the search, and it has already been added, so the
        // last entry tells how the search ended.
        if (!r.startsWith('2') && !r.startsWith('5'))
            break;
    }
    return replies;
}

// Text that is no number is recorded as a failure and counts as 0, and the test continues.
double number(const QByteArray &t)
{
    bool ok = false;
    const double v = t.toDouble(&ok);
    EXPECT_TRUE(ok) << t.constData();
    return v;
}

// Pads to four digits, as in 2000 -> "07D0". A value above FFFF is not cut and would shift the
// fields after it, so callers keep within 16 bits.
QByteArray hex4(int v) { return QByteArray::number(v, 16).toUpper().rightJustified(4, '0'); }

} // namespace

TEST(SimMeter, EveryCommandAnswersInItsReplyForm)
{
    const QByteArray moisture = "^-?\\d{1,3}\\.\\d$", permittivity = "^\\d{1,3}\\.\\d\\d$", salinity = "^\\d\\.\\d{3}$",
                     temperature = "^-?\\d{1,2}\\.\\d$", integer = "^\\d+$";
    struct Case {
        int address;
        QByteArray before; // a measuring command sent first, with no wait
        int pauseMs;
        QByteArray cmd;
        int waitMs;
        QByteArray pattern;
    };
    // In "HRB1\\r" the command ends in a backslash and the letter r, two characters, not in a
    // carriage return. The "DR" pattern fixes the length too: 13 characters up to the second
    // semicolon and 135 after it make the 148 that the program expects. "RM", "RN", "RS" and "RT"
    // without a digit read the channel measured just before.
    const Case cases[] = {
        {0x00, "", 0, "B", 501, "^H0000002G00001F3T00001F1$"},
        {Multiplexed, "", 0, "B", 100, "^T00001F1$"},
        {Multiplexed, "", 0, "W", 100, "^v2\\.13$"},
        {Handheld, "MM1", 1200, "RM1", 200, moisture},
        {Multiplexed, "MM2", 1000, "RN2", 100, permittivity},
        {Multiplexed, "MM3", 1000, "RM", 100, moisture},
        {Gprs, "MM3", 1000, "RN", 100, permittivity},
        {Handheld, "MS1", 1300, "RS1", 200, salinity},
        {Multiplexed, "MS4", 1500, "RS", 100, salinity},
        {Multiplexed, "MS1", 1100, "RL", 100, integer},
        {Multiplexed, "MT5", 3000, "RT5", 100, temperature},
        {Gprs, "MT2", 3000, "RT", 100, temperature},
        {Multiplexed, "MM1", 1000, "RI", 100, integer},
        {Handheld, "", 0, "RH", 100, "^[0-9A-F]{2}$"},
        {Multiplexed, "1WFFFFFFFFFFFFFFFF", 200, "1S", 130, "^[25][0-9A-F]{15}$"},
        {Multiplexed, "MO1", 1000, "1R", 100, "^-?\\d{1,3}\\.\\d\\d$"},
        {Multiplexed, "MP1", 2000, "1P", 100, "^-?\\d+\\.\\d$"},
        {Multiplexed, "1A", 6000, "1D", 100, "^[0-9A-F]{48}$"},
        {Multiplexed, "", 0, "DR", 50, "^CFG;T00001F1;[ -~]{135}$"},
        {Handheld, "CL1", 2500, "VL1", 200, "^\\d\\.\\d\\d$"},
        {Multiplexed, "", 0, "VA1", 100, "^E"}, // no step run yet
        {Multiplexed, "", 0, "VW1", 100, "^E"},
        {Multiplexed, "", 0, "CC1", 100, "^E"},
        {Unaddressed, "", 0, "HRS", 100, "^MEM 3 BANKS: 1=12 2=0 3=0 RECORDS$"},
        {Unaddressed, "", 0, "HRB1\\r", 5000, "^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d M1 [ -~]+\\r\\n){12}$"},
        {Unaddressed, "", 0, "HRB2\\r", 5000, "^EMPTY$"},
    };
    for (const Case &c : cases) {
        // A new meter for each row, so no measurement or calibration step carries over; the "VA1"
        // row expects an error just because no step has run.
        Rig rig;
        // The unaddressed rows leave `before` empty, so -1 is never narrowed to a byte address
        // here.
        if (!c.before.isEmpty())
            rig.start(uint8_t(c.address), c.before, c.pauseMs);
        const QByteArray reply = rig.ask(c.address, c.cmd, c.waitMs);
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.pattern)).match(QString::fromLatin1(reply)).hasMatch())
            << c.cmd.constData() << " -> \"" << reply.constData() << "\"";
    }
}

TEST(SimMeter, NoAnswerToSilentCommandsOtherAddressesOrMalformedFrames)
{
    Rig rig;
    // An id that is really on the bus, so the silence below is that of commands naming a sensor
    // the meter has.
    const QByteArray id = rig.meter->sensors(Multiplexed).front().romId;
    const QList<QByteArray> silent = {"MM1", "MS1", "MT1", "MO1", "MP1", "1A", "1M" + id, "1W" + id, "1I" + id + "4C003049",
                                      "CL1", "CA1", "CW1", "SP0500", "S1", "S2", "DC", "1W50000000000B7400",
                                      "1W5003E822F00000002"};
    for (const QByteArray &cmd : silent)
        EXPECT_TRUE(rig.ask(Multiplexed, cmd, 200).isEmpty()) << cmd.constData();

    QByteArray badPreamble = addressed(Multiplexed, "W");
    // One wrong byte in an otherwise correct frame, so the preamble alone can be the cause of the
    // silence.
    badPreamble[5] = char(0xFE);
    // Each frame is wrong in one way: an address nobody has, a command that 0x00 does not answer,
    // a channel out of range or not a digit, a missing or broken ending, or a one-wire or "DR"
    // command to the handheld. The last entry gives its length, since its first byte is zero and
    // would otherwise end the text.
    const QList<QByteArray> frames = {
        addressed(0xF2, "W"),     addressed(0x00, "W"),     addressed(Multiplexed, ""), badPreamble,
        addressed(Multiplexed, "RM9"), addressed(Multiplexed, "RMx"), addressed(Multiplexed, "RM12"),
        addressed(Multiplexed, "MM"),  addressed(Multiplexed, "VA0"), addressed(Multiplexed, "1MFFFF"),
        addressed(Handheld, "1S"),     addressed(Handheld, "DR"),     addressed(Handheld, "1D"),
        "HRB1",                   "HRB\\r",                 "HRBx\\r",                  "HRS ",
        "W",                      QByteArray(24, char(0xFF)), QByteArray("\x00\x01\x02garbage", 10),
    };
    for (const QByteArray &f : frames)
        EXPECT_TRUE(rig.raw(f).isEmpty()) << f.toHex().constData();

    // Malformed configuration writes change nothing.
    for (const char *cmd : {"SP05", "SP0501", "SPG100", "SP050000"})
        rig.ask(Multiplexed, cmd, 20);
    // 05 was written by the "SP0500" in the silent list above, so this reply also shows that a
    // silent command took effect.
    EXPECT_EQ(rig.ask(Multiplexed, "RH", 100), "05");
}

TEST(SimMeter, ReflectogramLayoutAndMarkersAtTheReflections)
{
    Rig rig;
    for (uint8_t address : {Handheld, Multiplexed}) {
        if (address == Multiplexed) {
            rig.start(address, "MM1", 1000);
            EXPECT_TRUE(QRegularExpression("^[0-9A-F]{4104}$").match(QString::fromLatin1(rig.ask(address, "RG1", 1200))).hasMatch());
        }
        const Graph g = measureGraph(rig, address, 1);
        ASSERT_EQ(g.shown.size(), 1024u);
        // Tenths of a sample rounded to the nearest one: 1234 gives 123, 1235 gives 124.
        const int head = (g.marker1 + 5) / 10, end = (g.marker2 + 5) / 10;
        EXPECT_LT(0, head);
        EXPECT_LT(head, end);
        EXPECT_LT(end, 1000);
        // Up to 24 of the 1024 samples may lie outside the band.
        const auto inBand = std::count_if(g.shown.begin(), g.shown.end(), [](int v) { return v >= 32000 && v <= 33000; });
        EXPECT_GE(inBand, 1000);
        // Flat cable level, a drop past the probe head, a rise past the probe end.
        const int cable = g.shown[head - 15];
        EXPECT_NEAR(g.shown[head - 30], cable, 15);
        EXPECT_LT(g.shown[head + 3], cable - 40);
        // EXPECT_LT above does not stop the test, so the index is held to the last sample in case
        // the end marker lies too far right.
        EXPECT_GT(g.shown[std::min(end + 20, 1023)], g.shown[head + 3] + 150);
    }
    // "RG" alone is the last channel named.
    const Graph three = measureGraph(rig, Multiplexed, 3);
    // No measurement is sent in between, so both replies describe the same one and the markers
    // must agree exactly.
    const Graph last = decode(QByteArray::fromHex(rig.ask(Multiplexed, "RG", 1200)));
    EXPECT_EQ(last.marker1, three.marker1);
    EXPECT_EQ(last.marker2, three.marker2);
}

TEST(SimMeter, MarkersMoveApartWithThePermittivity)
{
    Rig rig;
    auto distance = [&](uint8_t address, int ch) {
        const Graph g = measureGraph(rig, address, ch);
        // Back from tenths to samples. The quotients below would be the same without it.
        return (g.marker2 - g.marker1) / 10.0;
    };
    rig.meter->setPermittivity(Multiplexed, 2, 4);
    const double dry = distance(Multiplexed, 2);
    rig.meter->setPermittivity(Multiplexed, 2, 25);
    const double wet = distance(Multiplexed, 2);
    // sqrt(25 / 4) = 2.5.
    EXPECT_NEAR(wet / dry, 2.5, 0.1); // the square root of the permittivity ratio

    // Readings follow the set permittivity and vary a little from one measurement to the next.
    QList<double> readings;
    for (int i = 0; i < 3; ++i) {
        rig.start(Multiplexed, "MM2", 1000);
        readings << number(rig.ask(Multiplexed, "RN2", 100));
    }
    for (double r : readings)
        EXPECT_NEAR(r, 25, 1.0);
    // Only three equal readings fail: two may coincide, since a reading has just two decimals.
    EXPECT_FALSE(readings[0] == readings[1] && readings[1] == readings[2]);

    // Air and water.
    rig.meter->setMedium(Handheld, 4, ProbeMedium::Air);
    const double air = distance(Handheld, 4);
    rig.meter->setMedium(Handheld, 4, ProbeMedium::Water);
    const double water = distance(Handheld, 4);
    // Air has permittivity 1 and water 80, so the distance grows about 8.94 times.
    EXPECT_NEAR(water / air, std::sqrt(80.0), 0.8);
    rig.start(Handheld, "MM4", 1200);
    EXPECT_NEAR(number(rig.ask(Handheld, "RN4", 200)), 80, 3);
}

TEST(SimMeter, DriftingSoilSwingsSlowlyAroundItsPermittivityAndLeavesAirAlone)
{
    Rig rig;
    rig.meter->setPermittivity(Multiplexed, 2, 20);
    rig.meter->setMedium(Multiplexed, 3, ProbeMedium::Air);
    // A swing of 3 either way with a period of one hour.
    rig.meter->setDrift(3, 60 * 60 * 1000);
    // Start values beyond any expected reading, so the first one replaces both.
    double low = 100, high = 0;
    for (int quarter = 0; quarter < 4; ++quarter) {
        rig.start(Multiplexed, "MM2", 1000);
        const double r = number(rig.ask(Multiplexed, "RN2", 100));
        low = std::min(low, r);
        high = std::max(high, r);
        rig.start(Multiplexed, "MM3", 1000);
        EXPECT_NEAR(number(rig.ask(Multiplexed, "RN3", 100)), 1, 0.3);
        rig.clock.sleepFor(15 * 60 * 1000);
    }
    // On a sine of amplitude 3, four points a quarter period apart span at least 4.2 whatever the
    // phase, so 3.0 leaves room for the variation between measurements.
    EXPECT_GT(high - low, 3.0); // a quarter period apart, readings spread over the swing
    EXPECT_LT(high, 20 + 3 + 1.0);
    EXPECT_GT(low, 20 - 3 - 1.0);
}

TEST(SimMeter, OneWireSearchListsTheBusInOrderWithValidIds)
{
    Rig rig;
    // The default bus: every id carries a valid CRC-8 and the family of its first digit.
    const QList<QByteArray> found = search(rig, Multiplexed);
    // One more than the sensors, for the end mark, which the loop below leaves out.
    ASSERT_EQ(found.size(), rig.meter->sensors(Multiplexed).size() + 1);
    EXPECT_EQ(found.back(), "FFFFFFFFFFFFFFFF");
    for (int i = 0; i + 1 < found.size(); ++i) {
        const QByteArray bytes = QByteArray::fromHex(found[i]);
        ASSERT_EQ(bytes.size(), 8);
        // A CRC-8 taken over the data and its own check byte comes to 0, so no separate comparison
        // is needed.
        EXPECT_EQ(crc8Of(reinterpret_cast<const uint8_t *>(bytes.constData()), 8), 0) << found[i].constData();
        EXPECT_EQ(uint8_t(bytes[0]), found[i].startsWith('2') ? 0x28 : 0x55);
    }
    EXPECT_EQ(rig.ask(Multiplexed, "1S", 130), "FFFFFFFFFFFFFFFF"); // stays at the end

    const QByteArray t1 = SimMeter::makeRomId(0x28, 0x12AB34000001), p1 = SimMeter::makeRomId(0x55, 0x123ABC000000),
                     t2 = SimMeter::makeRomId(0x28, 0x12AB35000002);
    // The layout of an id: the family byte, six serial bytes, then the CRC, here 7A.
    EXPECT_EQ(p1, "55123ABC0000007A");
    rig.meter->setSensors(Multiplexed, {{t1, 1, 20.5}, {p1, 1, -40}, {t2, 2, 15}});
    // The order is that of the list given and not of the families: the 55 stands between two 28s.
    EXPECT_EQ(search(rig, Multiplexed), (QList<QByteArray>{t1, p1, t2, "FFFFFFFFFFFFFFFF"}));

    rig.meter->setSearchFault(Multiplexed, SearchFault::Error, 1);
    // The fault comes after one good id, as sixteen zeros, which ends search() just as the end
    // mark does.
    EXPECT_EQ(search(rig, Multiplexed), (QList<QByteArray>{t1, "0000000000000000"}));

    for (bool emptyBus : {false, true}) {
        // Clears the fault of the round before, so in the second round the empty sensor list alone
        // must bring the same reply as the fault did.
        rig.meter->clearFaults();
        if (emptyBus)
            rig.meter->setSensors(Multiplexed, {});
        else
            rig.meter->setSearchFault(Multiplexed, SearchFault::EmptyBus);
        const QList<QByteArray> none = search(rig, Multiplexed);
        ASSERT_EQ(none.size(), 1);
        // ASSERT, because the next line indexes the sixteenth character.
        ASSERT_EQ(none[0].size(), 16);
        EXPECT_EQ(none[0][15], 'E');
    }
}

TEST(SimMeter, OneWireSensorsReadThroughTheirSelection)
{
    Rig rig;
    const QByteArray t1 = SimMeter::makeRomId(0x28, 0x12AB34000001), p1 = SimMeter::makeRomId(0x55, 0x123ABC000000),
                     t2 = SimMeter::makeRomId(0x28, 0x12AB35000002);
    rig.meter->setSensors(Multiplexed, {{t1, 1, 20.5}, {p1, 1, -500}, {t2, 2, 15}});

    rig.ask(Multiplexed, "1M" + t1, 1000);
    EXPECT_NEAR(number(rig.ask(Multiplexed, "1R", 1000)), 20.5, 0.1);
    EXPECT_EQ(rig.ask(Multiplexed, "1P", 1000), "NaN"); // a temperature sensor has no pressure
    rig.ask(Multiplexed, "1W" + t2, 1000);               // the calibration's water-temperature sensor
    EXPECT_NEAR(number(rig.ask(Multiplexed, "1R", 1000)), 15, 0.1);
    rig.start(Multiplexed, "MO1", 1000); // by channel, as the logger reads
    // Channel 1 carries both kinds of sensor: "MO" picks the temperature sensor and "MP" the
    // pressure sensor.
    EXPECT_NEAR(number(rig.ask(Multiplexed, "1R", 100)), 20.5, 0.1);
    rig.start(Multiplexed, "MP1", 1000);
    EXPECT_NEAR(number(rig.ask(Multiplexed, "1P", 100)), -500, 0.5);
    rig.start(Multiplexed, "MP2", 1000); // no pressure sensor on channel 2
    EXPECT_EQ(rig.ask(Multiplexed, "1P", 100), "NaN");

    // The sensor reports with the gain held in its register: twice the gain halves the span.
    rig.start(Multiplexed, "1I" + p1 + "4C" + QByteArray::number(2 * 12393, 16).toUpper().rightJustified(6, '0'), 150);
    EXPECT_EQ(rig.meter->sensorRegisters(Multiplexed, p1)->first, 2 * 12393);
    rig.ask(Multiplexed, "1M" + p1, 1000);
    // At -500 the raw value stands 8 gains above its offset, where 16 gains mean 0 and none means
    // -1000. With the gain doubled the same raw value is only 4 gains, a quarter of the span:
    // -1000 + 250 = -750.
    EXPECT_NEAR(number(rig.ask(Multiplexed, "1P", 1000)), -750, 0.5);
}

TEST(SimMeter, PressureSetAndLoggerConfigurationFitTheirWaits)
{
    Rig rig;
    // "DR" answers all 148 bytes within its 50 ms wait; bytes 100 .. 147 are the serials
    // from which the program rebuilds the ids of the pressure set.
    const QByteArray dr = rig.ask(Multiplexed, "DR", 50);
    // ASSERT, because the slices below reach up to byte 147.
    ASSERT_EQ(dr.size(), 148);
    QList<QByteArray> pressureIds;
    for (const OneWireSensor &s : rig.meter->sensors(Multiplexed))
        if (s.romId.startsWith('5'))
            pressureIds << s.romId;
    ASSERT_EQ(pressureIds.size(), 8);
    for (int k = 0; k < 8; ++k) {
        // Six digits of "DR" are the first three serial bytes and the other three are zero:
        // "123ABC" gives 55123ABC000000, and the CRC over these seven bytes completes the id.
        QByteArray bytes = QByteArray::fromHex("55" + dr.mid(100 + 6 * k, 6) + "000000");
        bytes += char(crc8Of(reinterpret_cast<const uint8_t *>(bytes.constData()), 7));
        EXPECT_EQ(bytes.toHex().toUpper(), pressureIds[k]);
    }

    // "1D" after "1A": the raw readings of the set, sensor 1 first.
    rig.meter->setSensorValue(Multiplexed, pressureIds[0], -500);
    rig.start(Multiplexed, "1A", 6000);
    const QByteArray d = rig.ask(Multiplexed, "1D", 100);
    // Eight sensors of six hex digits each.
    ASSERT_EQ(d.size(), 48);
    EXPECT_NEAR(d.left(6).toInt(nullptr, 16), 8307603, 100); // the reference sensor under vacuum
}

TEST(SimMeter, PressureChamberHoldsTheWholeSetAndTheAssistantPumpsBetweenReadOuts)
{
    Rig rig;
    auto readOut = [&] {
        rig.start(Multiplexed, "1A", 6000);
        const QByteArray d = rig.ask(Multiplexed, "1D", 100);
        EXPECT_EQ(d.size(), 48);
        // Text that is not hex gives 0, which is far from both expected values and so fails the
        // comparison.
        return d.left(6).toInt(nullptr, 16); // the reference sensor
    };
    // Raw value = offset + gains: 8208459 + 16 * 12393 = 8406747 at 0, and 8 gains less, 8307603,
    // at -500. The two lie 99144 apart, so a tolerance of 100 can't confuse them.
    constexpr int air = 8208459 + 16 * 12393, vacuum = 8307603;
    ASSERT_TRUE(rig.meter->setPressureChamber(Multiplexed, -500.0));
    EXPECT_NEAR(readOut(), vacuum, 100);
    EXPECT_NEAR(readOut(), vacuum, 100); // a fixed chamber stays where it is
    ASSERT_TRUE(rig.meter->setChamberPumping(Multiplexed, -500.0));
    // With pumping on, the first read-out finds the set in air and each later one the other state,
    // so the order of these three lines is part of the test.
    EXPECT_NEAR(readOut(), air, 100);
    EXPECT_NEAR(readOut(), vacuum, 100);
    EXPECT_NEAR(readOut(), air, 100);
    EXPECT_FALSE(rig.meter->setPressureChamber(Handheld, 0.0)); // no bus there
}

TEST(SimMeter, ChannelConfigurationRoundTripsPerModule)
{
    Rig rig;
    // The first two digits are the configuration and the last two are 00. A5 has unequal halves,
    // so swapped digits would show.
    const std::pair<QByteArray, QByteArray> cases[] = {{"SP0500", "05"}, {"SPA500", "A5"}, {"SPFF00", "FF"}, {"SP8000", "80"}, {"SP0000", "00"}};
    for (const auto &[sp, rh] : cases) {
        EXPECT_TRUE(rig.ask(Handheld, sp, 20).isEmpty());
        EXPECT_EQ(rig.ask(Handheld, "RH", 100), rh) << sp.constData();
    }
    rig.ask(Multiplexed, "SPA500", 20);
    // Still the 00 of the last pair above: the write to the other meter must not reach this one.
    EXPECT_EQ(rig.ask(Handheld, "RH", 100), "00");
    EXPECT_EQ(rig.meter->channelConfig(Multiplexed), 0xA5);
    rig.meter->setChannelConfig(Handheld, 0x81);
    EXPECT_EQ(rig.ask(Handheld, "RH", 100), "81");
}

TEST(SimMeter, CalibrationStepsAreRememberedAndJudgedByTheMedium)
{
    Rig rig;
    // Runs a calibration step, waits for it in virtual time, then asks for its verdict. The pause
    // must cover the step.
    auto step = [&](uint8_t address, const QByteArray &run, const QByteArray &verdict, int pauseMs) {
        rig.start(address, run, pauseMs);
        return rig.ask(address, verdict, 100);
    };
    EXPECT_TRUE(rig.ask(Handheld, "VL1", 200).startsWith('E')); // no length calibration yet
    const QByteArray length = step(Handheld, "CL1", "VL1", 2500);
    EXPECT_NEAR(number(length), 0.5, 0.05);
    EXPECT_TRUE(rig.ask(Handheld, "VL2", 200).startsWith('E')); // per channel

    // The probe left in soil fails the air step; in air it passes and the meter records an
    // air reflectogram.
    EXPECT_TRUE(step(Handheld, "CA1", "VA1", 3000).startsWith('E'));
    rig.meter->setMedium(Handheld, 1, ProbeMedium::Air);
    EXPECT_EQ(step(Handheld, "CA1", "VA1", 3000), "OK");
    // No "MM1" is sent before this: the reflectogram must be the one recorded by the calibration
    // step itself.
    Graph g = decode(rig.ask(Handheld, "RG1", 1400));
    EXPECT_NEAR(g.marker2 - g.marker1, 100, 10); // 10 cm rods, permittivity 1
    // The probe is still in air, so the water step is bound to fail.
    EXPECT_TRUE(step(Handheld, "CW1", "VW1", 6000).startsWith('E'));
    EXPECT_TRUE(rig.ask(Handheld, "CC1", 100).startsWith('E')); // water step not good

    rig.meter->setMedium(Handheld, 1, ProbeMedium::Water);
    EXPECT_EQ(step(Handheld, "CW1", "VW1", 6000), "OK");
    g = decode(rig.ask(Handheld, "RG1", 1300));
    // In tenths of a sample: 100 for air times sqrt(80) is about 894.
    EXPECT_NEAR(g.marker2 - g.marker1, 895, 30);
    EXPECT_EQ(rig.ask(Handheld, "CC1", 100), "OK");
    EXPECT_EQ(rig.meter->calibration(Handheld, 1)->applied, 1);
    EXPECT_TRUE(rig.ask(Handheld, "CC1", 100).startsWith('E')); // the steps are used up

    // Non-standard media: permittivity 20 and 80 for channel 2 of the multiplexed meter.
    rig.meter->setPermittivity(Multiplexed, 2, 20);
    // The two media go as 1000 times the square root of their permittivity: sqrt(20) gives 4472
    // and sqrt(80) gives 8944. The last digit is the channel.
    rig.ask(Multiplexed, "1W50" + hex4(4472) + hex4(8944) + "000000" + "2", 200);
    // 4.472 squared is 19.9988, hence the tolerance of 0.01.
    EXPECT_NEAR(rig.meter->calibration(Multiplexed, 2)->epsLow, 20, 0.01);
    EXPECT_EQ(step(Multiplexed, "CA2", "VA2", 3000), "OK");
    rig.meter->setMedium(Multiplexed, 2, ProbeMedium::Water);
    EXPECT_EQ(step(Multiplexed, "CW2", "VW2", 6000), "OK");
    EXPECT_EQ(rig.ask(Multiplexed, "CC2", 100), "OK");

    // The water-temperature block: 20.0 degC.
    rig.ask(Multiplexed, "1W50000000000B7400", 100);
    // 0B74 is 2932 tenths of a kelvin, 293.2 K. The block has the same form as the one above, with
    // both media zero and no channel digit.
    EXPECT_EQ(rig.meter->waterTemperatureTenthsK(Multiplexed), 0x0B74);
}

TEST(SimMeter, CalibrationAssistantHoldsTheProbeInEachStepsMediumThenPutsItBack)
{
    Rig rig;
    auto step = [&](uint8_t address, const QByteArray &run, const QByteArray &verdict, int pauseMs) {
        rig.start(address, run, pauseMs);
        return rig.ask(address, verdict, 100);
    };
    auto soilReading = [&](uint8_t address, const QByteArray &ch) {
        rig.start(address, "MM" + ch, 1000);
        return number(rig.ask(address, "RN" + ch, 100));
    };
    // Taken before the assistant is switched on, to compare with the readings after each
    // calibration; the 0.5 allowed there covers the variation between measurements.
    const double handheldSoil = soilReading(Handheld, "1");
    const double multiplexedSoil = soilReading(Multiplexed, "2");
    rig.meter->setCalibrationAssistant(true);

    // Standard calibration with the probe left in soil: air, then water at the water temperature.
    EXPECT_EQ(step(Handheld, "CA1", "VA1", 3000), "OK");
    Graph g = decode(rig.ask(Handheld, "RG1", 1400));
    EXPECT_NEAR(g.marker2 - g.marker1, 100, 10);
    EXPECT_EQ(step(Handheld, "CW1", "VW1", 6000), "OK");
    g = decode(rig.ask(Handheld, "RG1", 1300));
    EXPECT_NEAR(g.marker2 - g.marker1, 895, 30);
    EXPECT_EQ(rig.ask(Handheld, "CC1", 100), "OK");
    EXPECT_NEAR(soilReading(Handheld, "1"), handheldSoil, 0.5); // back in its soil

    // Non-standard media of permittivity 4 and 40: the probe goes into each in turn.
    rig.ask(Multiplexed, "1W50" + hex4(2000) + hex4(6325) + "000000" + "2", 200);
    EXPECT_EQ(step(Multiplexed, "CA2", "VA2", 3000), "OK");
    g = decode(QByteArray::fromHex(rig.ask(Multiplexed, "RG", 1200)));
    EXPECT_NEAR(g.marker2 - g.marker1, 200, 10); // 10 cm rods, permittivity 4
    EXPECT_EQ(step(Multiplexed, "CW2", "VW2", 6000), "OK");
    EXPECT_EQ(rig.ask(Multiplexed, "CC2", 100), "OK");
    EXPECT_NEAR(soilReading(Multiplexed, "2"), multiplexedSoil, 0.5);

    // The meter still judges: a forced failure fails, and without the assistant soil fails.
    rig.meter->failVerdict("VA", "E2");
    // The assistant is still on and the medium is right, so only the forced verdict can give E2.
    EXPECT_EQ(step(Handheld, "CA1", "VA1", 3000), "E2");
    rig.meter->setCalibrationAssistant(false);
    EXPECT_TRUE(step(Handheld, "CA1", "VA1", 3000).startsWith('E'));
    EXPECT_TRUE(step(Handheld, "CW1", "VW1", 6000).startsWith('E'));
}

TEST(SimMeter, ForcedVerdictFailsOnceThenTheMeterJudgesAgain)
{
    // The three steps are run in their proper media for each command, so all four verdicts would
    // be good and only the forced one can fail. For "CC" this also shows that a forced failure
    // does not use up the steps.
    for (const QByteArray cmd : {"VL", "VA", "VW", "CC"}) {
        Rig rig;
        rig.start(Handheld, "CL1", 2500);
        rig.meter->setMedium(Handheld, 1, ProbeMedium::Air);
        rig.start(Handheld, "CA1", 3000);
        rig.meter->setMedium(Handheld, 1, ProbeMedium::Water);
        rig.start(Handheld, "CW1", 6000);
        rig.meter->failVerdict(cmd, "E7");
        EXPECT_EQ(rig.ask(Handheld, cmd + "1", 100), "E7");
        EXPECT_FALSE(rig.ask(Handheld, cmd + "1", 100).startsWith('E')) << cmd.constData();
    }
}

TEST(SimMeter, ReflectogramFaults)
{
    struct Case {
        uint8_t address;
        // -1 leaves that fault unset; each row sets exactly one.
        int length, hexAt;
        int expectedSize;
    };
    const Case cases[] = {{Handheld, 2051, -1, 2051}, {Handheld, 2053, -1, 2053}, {Multiplexed, 4103, -1, 4103}, {Multiplexed, -1, 10, 4104}};
    for (const Case &c : cases) {
        Rig rig;
        if (c.length >= 0)
            rig.meter->failReflectogramLength(c.length);
        if (c.hexAt >= 0)
            rig.meter->failReflectogramHex(c.hexAt);
        const QByteArray bad = rig.ask(c.address, "RG1", 1200);
        EXPECT_EQ(bad.size(), c.expectedSize);
        if (c.hexAt >= 0) {
            // G is no hex digit, while the reply keeps its full 4104 characters, so a check of the
            // length alone would miss this fault.
            EXPECT_EQ(bad[c.hexAt], 'G');
        }
        EXPECT_EQ(rig.ask(c.address, "RG1", 1200).size(), c.address == Handheld ? 2052 : 4104); // once only
    }
}

TEST(SimMeter, MemoryBanksFollowTheLoggerCommands)
{
    Rig rig;
    rig.ask(Gprs, "S1", 100); // a measurement adds a record
    // The default 12 records of bank 1 plus the one just measured.
    EXPECT_EQ(rig.ask(Unaddressed, "HRS", 100), "MEM 3 BANKS: 1=13 2=0 3=0 RECORDS");
    EXPECT_TRUE(rig.ask(Unaddressed, "HRB1\\r", 5000).endsWith("\r\n"));
    EXPECT_TRUE(rig.ask(Unaddressed, "HRB4\\r", 5000).startsWith('E'));
    rig.ask(Gprs, "DC", 100);
    EXPECT_EQ(rig.ask(Unaddressed, "HRB1\\r", 5000), "EMPTY");
}

TEST(SimMeter, SameSeedSameReplies)
{
    auto session = [](uint32_t seed) {
        // A new meter for each session, seeded before its first measurement; otherwise the
        // variation would depend on what was asked before.
        Rig rig;
        rig.meter->setSeed(seed);
        rig.start(Multiplexed, "MM1", 1000);
        return rig.ask(Multiplexed, "RN1", 100) + rig.ask(Multiplexed, "RG1", 1200) + rig.ask(Multiplexed, "VL1", 100);
    };
    EXPECT_EQ(session(7), session(7));
    EXPECT_NE(session(7), session(8));
}

namespace {

// A second link on the same backend and clock as the meter's. The base constructor has run by
// then, so the relay is already plugged in when the link opens it.
struct RelayRig : Rig {
    UsbLink relayLink{backend, line};
    RelayRig()
    {
        EXPECT_EQ(relayLink.Open_USB_Device_By_Device_Description(SimRelay::defaultDescription()), ft::Ok);
        configureLine(relayLink, line);
    }
    void send(const QByteArray &command)
    {
        // Clears unread bytes of the command before, so the counts that follow belong to this one.
        relayLink.PurgeRx();
        std::memcpy(relayLink.TxBuffer.data(), command.constData(), size_t(command.size()));
        relayLink.WriteTx(uint32_t(command.size()));
    }
    // Counts without reading, so the numbers add up: 2 after the acknowledgement, 6 once the
    // four-character report has come.
    uint32_t waitingAfter(int64_t ms)
    {
        clock.sleepFor(ms);
        relayLink.GetQueueStatus();
        return relayLink.RxQueueCount;
    }
};

} // namespace

TEST(SimRelay, AcknowledgesThenReportsWhenTheDoseIsOver)
{
    struct Case {
        QByteArray command;
        double flow;
        int64_t doseMs;
    };
    // 50 ml at 60 ml/min: timed 1000 twentieths of a second, or 6900 counted pulses.
    const Case cases[] = {{"T3103E8", 60, 50000}, {"P311AF4", 60, 50000}, {"P311AF4", 120, 25000}, {"T01186A0", 60, 5000000}};
    for (const Case &c : cases) {
        RelayRig rig;
        rig.relay->setFlowMlPerMin(c.flow);
        const int64_t t0 = rig.clock.nowMs();
        rig.send(c.command);
        EXPECT_EQ(rig.waitingAfter(200), 2u) << c.command.constData();
        const SimRelay::Dose d = rig.relay->doses().back();
        EXPECT_TRUE(rig.relay->valveOpen(d.device, d.channel));
        // Sleeps until 10 ms before the end, leaving out the 200 ms already passed: 50000 - 10 -
        // 200 = 49790. The next 30 ms reach 20 ms beyond the end, so the report is pinned to the
        // dose's length.
        EXPECT_EQ(rig.waitingAfter(t0 + c.doseMs - 10 - rig.clock.nowMs()), 2u);
        EXPECT_EQ(rig.waitingAfter(30), 6u);
        EXPECT_FALSE(rig.relay->valveOpen(d.device, d.channel));
        rig.relayLink.ReadReply(2);
        // Taking the acknowledgement leaves the count out of date; refreshed, it is the four
        // characters of the report.
        rig.relayLink.GetQueueStatus();
        const uint32_t n = rig.relayLink.ReadReply(rig.relayLink.RxQueueCount);
        EXPECT_EQ(rig.relayLink.replyText(n), "0000");
    }
}

TEST(SimRelay, FaultsAndMalformedCommands)
{
    RelayRig rig;
    rig.relay->failDose(0x0003);
    rig.send("T3103E8");
    // 60 s is enough for the 50 s dose: a faulty one still sends its report, only with the fault's
    // code in place of 0000.
    EXPECT_EQ(rig.waitingAfter(60000), 6u);
    rig.relayLink.ReadReply(2);
    EXPECT_EQ(rig.relayLink.replyText(rig.relayLink.ReadReply(4)), "0003");

    rig.relay->dropFinalReport();
    rig.send("T3203E8");
    // Four times the length of the dose, and still only the acknowledgement.
    EXPECT_EQ(rig.waitingAfter(200000), 2u);

    // Rejected are an unknown letter, a second digit of 0 or 9, a digit that is not hex,
    // lower-case hex, and a number that is too short, missing or too long. None may get even the
    // two bytes of acknowledgement.
    for (const QByteArray bad : {"X3103E8", "T3903E8", "T3003E8", "TG103E8", "T3103e8", "T31E8", "T31", "", "T31003E8003E8"}) {
        rig.send(bad);
        EXPECT_EQ(rig.waitingAfter(200), 0u) << bad.constData();
    }
}
