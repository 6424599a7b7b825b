// The serial backend over a null-modem pair of ports named by the environment variable
// PLIV_TEST_SERIAL_PAIR ("COM8,COM9" on Windows, e.g. two pseudo-terminals joined by socat and
// mapped to COM ports under Wine, or a virtual null-modem pair; two pseudo-terminal paths
// elsewhere). Skipped when it is not set. Both ends are driven through the backend, from a
// thread without an event loop as the link's own: the line settings, bytes both ways, the
// receive queue, a read that ends at its timeout, purging, one handle per port, closing.
// Only Qt and the standard library here, so the same test runs on every system.
//
// Under Wine, for example:
//   socat pty,raw,echo=0,link=/tmp/pair/a pty,raw,echo=0,link=/tmp/pair/b &
//   ln -s /tmp/pair/a "$WINEPREFIX/dosdevices/com8"; ln -s /tmp/pair/b "$WINEPREFIX/dosdevices/com9"
//   PLIV_TEST_SERIAL_PAIR=COM8,COM9 wine serial_pair_tests.exe
#include "link/ft_backend.h"
#include "link/serial_backend.h"

#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using namespace pliv;

// Polls the queue of `h` until `n` bytes wait or two seconds pass; returns what waits.
uint32_t waitForQueue(FtBackend &b, FtHandle h, uint32_t n)
{
    QElapsedTimer t;
    t.start();
    uint32_t queued = 0;
    while (b.getQueueStatus(h, queued) == ft::Ok && queued < n && t.elapsed() < 2000)
        QThread::msleep(5);
    return queued;
}

std::string readText(FtBackend &b, FtHandle h, uint32_t n, FtStatus &status)
{
    std::string out(n, '\0');
    uint32_t got = 0;
    status = b.read(h, out.data(), n, got);
    out.resize(got);
    return out;
}

TEST(SerialPair, BytesGoBothWaysWithTheLineSettingsAndTimeouts)
{
    const QStringList pair = qEnvironmentVariable("PLIV_TEST_SERIAL_PAIR").split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (pair.size() != 2)
        GTEST_SKIP() << "PLIV_TEST_SERIAL_PAIR does not name two ports of a null-modem pair";
    const auto backend = makeSerialBackend({NamedPort{pair[0], QStringLiteral("end A")},
                                            NamedPort{pair[1], QStringLiteral("end B")},
                                            NamedPort{pair[0] + QStringLiteral("-none"), QStringLiteral("no port")}});
    FtBackend &b = *backend;
    std::thread link([&] {
        uint32_t count = 0;
        ASSERT_EQ(b.listDeviceCount(count), ft::Ok);
        EXPECT_EQ(count, 3u);
        char buffer[ft::DescriptionBufferSize] = {};
        ASSERT_EQ(b.listPort(1, buffer), ft::Ok);
        EXPECT_EQ(QString::fromLocal8Bit(buffer), pair[1]);

        FtHandle a = 0, z = 0, again = 0;
        ASSERT_EQ(b.openByDescription("end A", a), ft::Ok);
        ASSERT_EQ(b.openByPort(pair[1].toLocal8Bit().constData(), z), ft::Ok);
        EXPECT_EQ(b.openByDescription("end A", again), ft::DeviceNotOpened) << "one handle per port";
        EXPECT_EQ(b.openByDescription("no port", again), ft::DeviceNotFound);

        for (FtHandle h : {a, z}) {
            EXPECT_EQ(b.setBaudRate(h, 19200), ft::Ok);
            EXPECT_EQ(b.setDataCharacteristics(h, 8, 0, 0), ft::Ok);
            EXPECT_EQ(b.setDataCharacteristics(h, 8, 1, 0), ft::InvalidParameter) << "1 is not a stop-bit setting";
            EXPECT_EQ(b.setFlowControl(h, 0, 0x11, 0x13), ft::Ok);
            EXPECT_EQ(b.setTimeouts(h, 300, 1000), ft::Ok);
            EXPECT_EQ(b.purge(h, ft::PurgeRx | ft::PurgeTx), ft::Ok);
        }

        // A to B and back, every byte value, the queue counting what waits.
        std::string all;
        for (int i = 0; i < 256; ++i)
            all.push_back(char(i));
        uint32_t n = 0;
        ASSERT_EQ(b.write(a, all.data(), uint32_t(all.size()), n), ft::Ok);
        EXPECT_EQ(n, all.size());
        EXPECT_EQ(waitForQueue(b, z, 256), 256u);
        FtStatus st = ft::OtherError;
        EXPECT_EQ(readText(b, z, 256, st), all);
        EXPECT_EQ(st, ft::Ok);
        ASSERT_EQ(b.write(z, "reply", 5, n), ft::Ok);
        EXPECT_EQ(waitForQueue(b, a, 5), 5u);
        // More asked than came: the read ends at its timeout with what came, not as an error.
        EXPECT_EQ(readText(b, a, 64, st), "reply");
        EXPECT_EQ(st, ft::Ok);

        // Purging the receive side drops what waits; later bytes come as usual.
        ASSERT_EQ(b.write(a, "stale", 5, n), ft::Ok);
        EXPECT_EQ(waitForQueue(b, z, 5), 5u);
        EXPECT_EQ(b.purge(z, ft::PurgeRx), ft::Ok);
        uint32_t queued = 99;
        EXPECT_EQ(b.getQueueStatus(z, queued), ft::Ok);
        EXPECT_EQ(queued, 0u);
        ASSERT_EQ(b.write(a, "fresh", 5, n), ft::Ok);
        EXPECT_EQ(waitForQueue(b, z, 5), 5u);
        EXPECT_EQ(readText(b, z, 5, st), "fresh");

        EXPECT_EQ(b.close(a), ft::Ok);
        EXPECT_EQ(b.close(a), ft::InvalidHandle);
        EXPECT_EQ(b.write(a, "x", 1, n), ft::InvalidHandle);
        // Closed, the port opens again.
        EXPECT_EQ(b.openByDescription("end A", again), ft::Ok);
        EXPECT_EQ(b.close(again), ft::Ok);
        EXPECT_EQ(b.close(z), ft::Ok);
    });
    link.join();
}

} // namespace
