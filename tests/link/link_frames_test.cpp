// The command exchange on the wire: frames byte for byte, the wait rules in virtual time,
// the CRC-8 helper and the failure reports of the link.
#include "link/command_exchange.h"
#include "link/crc8.h"
#include "sim/sim_backend.h"

#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::sim;

namespace {

// A device that answers every write with a fixed reply.
class EchoDevice final : public SimDevice {
public:
    QByteArray reply;
    QByteArray description() const override { return "echo"; }
    std::vector<Reply> receive(const QByteArray &, int64_t) override
    {
        return reply.isEmpty() ? std::vector<Reply>{} : std::vector<Reply>{Reply{reply, 5}};
    }
};

struct RecordingSink : ProgressSink {
    std::vector<int> maxima, positions;
    void setProgressMaximum(int m) override { maxima.push_back(m); }
    void setProgressPosition(int p) override { positions.push_back(p); }
};

struct Rig {
    VirtualClock clock;
    SimBackend backend{clock};
    LineSettings line;
    UsbLink link{backend, line};
    CommandExchange exchange{link, clock};
    std::shared_ptr<EchoDevice> dev = std::make_shared<EchoDevice>();
    std::vector<std::pair<int64_t, int64_t>> sleeps;
    QStringList reports;

    Rig()
    {
        backend.setRecording(true);
        backend.addDevice(dev);
        clock.setSleepObserver([this](int64_t a, int64_t b) { sleeps.emplace_back(a, b); });
        link.setReporter([this](const QString &t) { reports << t; });
        EXPECT_EQ(link.Open_USB_Device_By_Device_Description("echo"), ft::Ok);
        link.SetTimeouts(500, 500);
    }
};

QByteArray preamble(uint8_t address)
{
    QByteArray p(23, char(0xFF));
    p += char(address);
    return p;
}

} // namespace

TEST(Frame, BytesOnTheWire)
{
    struct Case {
        bool addressed;
        uint8_t address;
        QByteArray cmd, a1, a2, expected;
    };
    const Case cases[] = {
        {true, 0xF3, "W", "", "", preamble(0xF3) + "W"},
        {true, 0x00, "B", "", "", preamble(0x00) + "B"},
        {false, 0xF3, "HRS", "", "", "HRS"},
        {false, 0xF3, "HRB", "2", "\\r", "HRB2\\r"},
        {true, 0xFE, "RM", "3", "", preamble(0xFE) + "RM3"},
        {true, 0xF1, "1M", "28A1B2C3D4E5F6AC", "", preamble(0xF1) + "1M28A1B2C3D4E5F6AC"},
    };
    for (const Case &c : cases) {
        Rig rig;
        rig.exchange.DeviceAddress = c.address;
        rig.exchange.SendCommand(c.addressed, c.cmd, c.a1, c.a2, 0);
        const auto wire = rig.backend.wire();
        ASSERT_EQ(wire.size(), 1u) << c.cmd.constData();
        EXPECT_EQ(wire[0].bytes, c.expected) << c.cmd.constData();
    }
    EXPECT_EQ(CommandExchange::buildFrame(true, 0xF3, "W").size(), 25);
}

TEST(Frame, ExchangePurgesWritesWaitsThenAsksTheQueue)
{
    Rig rig;
    rig.dev->reply = "v2.13";
    rig.backend.clearRecords();
    rig.exchange.SendCommand(true, "W", {}, {}, 100);
    // A look at the queue for late bytes of an earlier reply (none here, so no extra wait).
    const auto calls = rig.backend.calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].call, Call::GetQueueStatus);
    EXPECT_EQ(calls[1].call, Call::Purge);
    EXPECT_EQ(calls[2].call, Call::Write);
    EXPECT_EQ(calls[1].atMs, calls[0].atMs);
    EXPECT_EQ(calls[3].call, Call::GetQueueStatus);
    EXPECT_EQ(calls[3].atMs - calls[2].atMs, 100);
    EXPECT_EQ(rig.link.RxQueueCount, 5u);
    EXPECT_EQ(rig.exchange.readWaitingText(), "v2.13");
}

TEST(Waits, ProgressOnlyAbove400ms)
{
    struct Case {
        int waitMs;
        bool progress;
        int maximum;
        int passes;
    };
    const Case cases[] = {{100, false, 0, 0}, {400, false, 0, 0}, {401, true, 40, 41}, {501, true, 50, 51}, {1200, true, 120, 121}};
    for (const Case &c : cases) {
        Rig rig;
        RecordingSink sink;
        rig.exchange.setProgressSink(&sink);
        rig.sleeps.clear();
        const int64_t t0 = rig.clock.nowMs();
        rig.exchange.SendCommand(true, "W", {}, {}, c.waitMs);
        const int64_t elapsed = rig.clock.nowMs() - t0;
        if (!c.progress) {
            EXPECT_TRUE(sink.maxima.empty()) << c.waitMs;
            EXPECT_EQ(rig.sleeps.size(), 1u) << c.waitMs;
            EXPECT_EQ(elapsed, c.waitMs);
        } else {
            ASSERT_EQ(sink.maxima.size(), 1u) << c.waitMs;
            EXPECT_EQ(sink.maxima[0], c.maximum);
            ASSERT_EQ(int(sink.positions.size()), c.passes) << c.waitMs;
            EXPECT_EQ(sink.positions.back(), c.maximum); // the bar stays at its last position
            EXPECT_EQ(int(rig.sleeps.size()), c.passes);
            for (auto [a, b] : rig.sleeps)
                EXPECT_EQ(b - a, 10);
            EXPECT_EQ(elapsed, c.passes * 10);
        }
    }
}

TEST(Waits, ZeroWaitLeavesQueueCountAndSleepProgressResetsTheBar)
{
    Rig rig;
    rig.dev->reply = "abc";
    rig.exchange.SendCommand(true, "W", {}, {}, 100);
    EXPECT_EQ(rig.link.RxQueueCount, 3u);
    rig.dev->reply = "longer reply";
    const int64_t t0 = rig.clock.nowMs();
    rig.exchange.SendCommand(true, "MM", "1", {}, 0);
    EXPECT_EQ(rig.clock.nowMs(), t0);
    EXPECT_EQ(rig.link.RxQueueCount, 3u);

    RecordingSink sink;
    rig.exchange.setProgressSink(&sink);
    rig.exchange.waitThenClearProgress(1200);
    EXPECT_EQ(sink.maxima, std::vector<int>{120});
    EXPECT_EQ(sink.positions.size(), 122u); // 121 passes, then back to 0
    EXPECT_EQ(sink.positions.back(), 0);
    EXPECT_EQ(rig.clock.nowMs() - t0, 1210);
}

TEST(Crc8, DallasMaximSumWritesOnlyTheByteAfter)
{
    // The classic example id from the 1-Wire application notes: CRC of 02 1C B8 01 00 00 00 is A2.
    uint8_t buf[10] = {0x02, 0x1C, 0xB8, 0x01, 0x00, 0x00, 0x00, 0x55, 0x77, 0x99};
    EXPECT_EQ(Crc8(buf, 7), 0xA2);
    EXPECT_EQ(buf[7], 0xA2);
    EXPECT_EQ(buf[8], 0x77);
    EXPECT_EQ(buf[0], 0x02);
    // A whole id with its CRC sums to zero.
    EXPECT_EQ(crc8Of(buf, 8), 0);
    uint8_t one[2] = {0x01, 0};
    EXPECT_EQ(Crc8(one, 1), 0x5E);
}

TEST(Report, TextsOfTheSixStatuses)
{
    const std::pair<FtStatus, const char *> cases[] = {
        {1, "FT_Purge RX - Invalid Handle..."},
        {2, "FT_Purge RX - Device Not Found...."},
        {3, "FT_Purge RX - Device Not Opened..."},
        {4, "FT_Purge RX - General IO Error..."},
        {5, "FT_Purge RX - Insufficient Resources..."},
        {6, "FT_Purge RX - Invalid Parameter ..."},
    };
    for (auto [st, text] : cases) {
        Rig rig;
        rig.backend.failCall(Call::Purge, st);
        EXPECT_EQ(rig.link.PurgeRx(), st);
        ASSERT_EQ(rig.reports.size(), 1);
        EXPECT_EQ(rig.reports[0], QString::fromLatin1(text));
    }
    // Statuses without words still reach the operator, with the operation named.
    EXPECT_TRUE(UsbLink::errorText("FT_Write", 18).startsWith("FT_Write - "));
}

TEST(Report, SwitchOffSilencesAndFailureGoesOn)
{
    Rig rig;
    rig.link.ErrorReportOn = false;
    rig.backend.failDescription(0, ft::IoError);
    EXPECT_EQ(rig.link.GetFTDeviceDescription(0), ft::IoError);
    EXPECT_TRUE(rig.reports.isEmpty());

    // A failed write is reported; the exchange still waits and finds no reply.
    rig.link.ErrorReportOn = true;
    rig.dev->reply = "x";
    rig.backend.failCall(Call::Write, ft::IoError);
    const int64_t t0 = rig.clock.nowMs();
    rig.exchange.SendCommand(true, "W", {}, {}, 100);
    EXPECT_EQ(rig.clock.nowMs() - t0, 100);
    EXPECT_EQ(rig.reports, QStringList{"FT_Write - General IO Error..."});
}

TEST(Link, DescriptionsCutTo49AndReadsBounded)
{
    Rig rig;
    const QByteArray longName(60, 'D');
    rig.link.Open_USB_Device_By_Device_Description(longName);
    EXPECT_EQ(QByteArray(rig.link.DescriptionBuffer), longName.left(49));
    rig.link.Open_USB_Device_By_Device_Description("");
    EXPECT_EQ(rig.link.DescriptionBuffer[0], 0);
    EXPECT_EQ(rig.reports.size(), 2); // neither opens a device

    // Fewer bytes than asked: the read returns what came, after the read timeout, status 0.
    rig.dev->reply = "abc";
    rig.exchange.SendCommand(true, "W", {}, {}, 100);
    const int64_t t0 = rig.clock.nowMs();
    EXPECT_EQ(rig.link.ReadReply(10), 3u);
    EXPECT_EQ(rig.link.lastStatus, ft::Ok);
    EXPECT_EQ(rig.clock.nowMs() - t0, 500);
    // A count beyond the buffer is cut so the trailing zero still fits.
    rig.link.RxQueueCount = 100000;
    rig.link.RxBuffer[UsbLink::MaxRead] = 'x';
    rig.link.ReadReply(100000);
    rig.link.replyText(100000);
    EXPECT_EQ(rig.link.RxBuffer[UsbLink::MaxRead], 0);
}

TEST(Replies, KnownLengthReadUntilWholeOrGivenUp)
{
    const QByteArray graph(2052, 'g');
    struct Case {
        const char *name;
        int trickleMs;        // 0: at line speed
        bool silent;
        int64_t extraMin, extraMax; // time spent after the protocol's wait
        int size;
    };
    const Case cases[] = {
        {"prompt", 0, false, 0, 0, 2052},           // the wait's timing is untouched
        {"trickling over 3 s", 3000, false, 1790, 1830, 2052},
        {"silent", 0, true, 500, 510, 0},           // given up after the read timeout
        {"too slow", 8000, false, 3000, 3010, 1078}, // given up after the bounded extra time
    };
    for (const Case &c : cases) {
        Rig rig;
        rig.link.SetBaudRate(); // 57600: the whole reply takes about 360 ms on the line
        rig.dev->reply = c.silent ? QByteArray() : graph;
        if (c.trickleMs)
            rig.backend.setReplyFault("echo", ReplyFault::Trickle, 1, c.trickleMs);
        rig.exchange.SendCommand(true, "RG1", {}, {}, 1200);
        const int64_t t0 = rig.clock.nowMs();
        const QByteArray reply = rig.exchange.readReplyOfLength(2052);
        const int64_t extra = rig.clock.nowMs() - t0;
        EXPECT_GE(extra, c.extraMin) << c.name;
        EXPECT_LE(extra, c.extraMax) << c.name;
        EXPECT_NEAR(reply.size(), c.size, 5) << c.name;
        EXPECT_EQ(reply, graph.left(reply.size())) << c.name;
        EXPECT_TRUE(rig.reports.isEmpty()) << c.name;

        // Whatever of it is still coming never becomes part of the next reply.
        rig.dev->reply = "v2.13";
        rig.exchange.SendCommand(true, "W", {}, {}, 100);
        EXPECT_EQ(rig.exchange.readWaitingText(), "v2.13") << c.name;
    }
}

TEST(Link, GoneDeviceEndsTheExchangeAfterOneReport)
{
    Rig rig;
    rig.link.setThrowWhenGone(true);
    rig.dev->reply = "x";
    rig.backend.unplug("echo", rig.clock.nowMs(), 1000);
    try {
        rig.exchange.SendCommand(true, "W", {}, {}, 100);
        ADD_FAILURE() << "no DeviceLost";
    } catch (const DeviceLost &lost) {
        EXPECT_EQ(lost.report, "FT_GetQueueStatus - General IO Error...");
        EXPECT_EQ(lost.status, ft::IoError);
    }
    EXPECT_EQ(rig.reports, QStringList{"FT_GetQueueStatus - General IO Error..."});
    EXPECT_TRUE(rig.backend.wire().empty());

    // Back after a second, but the old handle stays dead; closing it is quiet, and a closed
    // link sends nothing (and reports nothing).
    rig.clock.sleepFor(1000);
    EXPECT_THROW(rig.link.PurgeRx(), DeviceLost);
    rig.reports.clear();
    EXPECT_EQ(rig.link.CloseDevice(), ft::Ok);
    EXPECT_FALSE(rig.link.isOpen());
    EXPECT_THROW(rig.exchange.SendCommand(true, "W", {}, {}, 100), LinkNotOpen);
    EXPECT_EQ(rig.link.CloseDevice(), ft::Ok);
    EXPECT_TRUE(rig.reports.isEmpty());
    // Opened anew, it answers.
    ASSERT_EQ(rig.link.Open_USB_Device_By_Device_Description("echo"), ft::Ok);
    rig.exchange.SendCommand(true, "W", {}, {}, 100);
    EXPECT_EQ(rig.exchange.readWaitingText(), "x");
}
