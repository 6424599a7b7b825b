// The serial-port and vendor-library backends. The serial backend is driven over a real
// pseudo-terminal pair joined by socat, from a thread of its own without an event loop (as
// the link's thread runs); the far end is read and written as a plain file descriptor.
#include "link/clock.h"
#include "link/command_exchange.h"
#include "link/device_discovery.h"
#include "link/serial_backend.h"
#include "link/usb_link.h"
#include "link/vendor_backend.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#if defined(Q_OS_UNIX)
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace {

using namespace pliv;

#if defined(Q_OS_UNIX)

// Runs `fn` on a fresh std::thread, as the link's own thread calls the backend.
void onLinkThread(const std::function<void()> &fn)
{
    std::thread t(fn);
    t.join();
}

// Polls the link's queue until `n` bytes wait or two seconds pass.
void waitForQueue(UsbLink &link, uint32_t n)
{
    QElapsedTimer t;
    t.start();
    while (link.GetQueueStatus() == ft::Ok && link.RxQueueCount < n && t.elapsed() < 2000)
        QThread::msleep(5);
}


// The far end of the line, read and written without Qt.
class FarEnd {
public:
    explicit FarEnd(const QString &path)
        : fd_(::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
    }
    ~FarEnd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool isOpen() const { return fd_ >= 0; }

    // What arrives until `n` bytes have come or `ms` have passed.
    QByteArray collect(int n, int ms)
    {
        QByteArray out;
        QElapsedTimer t;
        t.start();
        while (out.size() < n) {
            const int left = ms - int(t.elapsed());
            if (left <= 0)
                break;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0)
                continue;
            char buf[256];
            const ssize_t r = ::read(fd_, buf, std::min<size_t>(sizeof buf, size_t(n - out.size())));
            if (r > 0)
                out.append(buf, int(r));
        }
        return out;
    }

    void send(const QByteArray &bytes) { ASSERT_EQ(::write(fd_, bytes.constData(), bytes.size()), bytes.size()); }

private:
    int fd_;
};

// A pseudo-terminal pair made by socat: what goes into one end comes out of the other.
class PtyPairTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
        if (socat.isEmpty())
            GTEST_SKIP() << "socat is not installed";
        ASSERT_TRUE(dir_.isValid());
        a_ = dir_.filePath(QStringLiteral("a"));
        b_ = dir_.filePath(QStringLiteral("b"));
        socat_.setProgram(socat);
        socat_.setArguments({QStringLiteral("pty,raw,echo=0,link=") + a_, QStringLiteral("pty,raw,echo=0,link=") + b_});
        socat_.setStandardErrorFile(QProcess::nullDevice());
        socat_.start();
        ASSERT_TRUE(socat_.waitForStarted(5000));
        QElapsedTimer t;
        t.start();
        while (!(QFileInfo::exists(a_) && QFileInfo::exists(b_)) && t.elapsed() < 5000)
            QThread::msleep(10);
        ASSERT_TRUE(QFileInfo::exists(a_) && QFileInfo::exists(b_)) << "socat made no pseudo-terminals";
    }

    void TearDown() override
    {
        if (socat_.state() == QProcess::NotRunning)
            return;
        socat_.terminate();
        if (!socat_.waitForFinished(3000)) {
            socat_.kill();
            socat_.waitForFinished(3000);
        }
    }

    QTemporaryDir dir_;
    QProcess socat_;
    QString a_, b_;
};

TEST_F(PtyPairTest, MeterExchangeOverTheLine)
{
    const auto backend = makeSerialBackend({NamedPort{a_, QStringLiteral("USB <-> TDR meter")}});
    ASSERT_TRUE(backend);
    onLinkThread([&] {
        FarEnd meter(b_);
        ASSERT_TRUE(meter.isOpen());
        SystemClock clock;
        LineSettings line;
        UsbLink link(*backend, line);
        QStringList reports;
        link.setReporter([&](const QString &text) { reports << text; });
        CommandExchange exchange(link, clock);

        ASSERT_EQ(link.GetFTDeviceCount(), ft::Ok);
        EXPECT_EQ(link.DeviceCount, 1u);
        ASSERT_EQ(link.GetFTDeviceDescription(0), ft::Ok);
        EXPECT_EQ(link.DeviceDescription, QStringLiteral("USB <-> TDR meter"));
        ASSERT_EQ(link.Open_USB_Device_By_Device_Description(link.DeviceDescription.toLatin1()), ft::Ok);
        configureLine(link, line);
        EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();

        // The frame on the wire: the preamble, the address byte, the command; nothing more.
        exchange.DeviceAddress = 0xF3;
        exchange.SendCommand(true, "W", "", "", 100);
        EXPECT_EQ(link.lastStatus, ft::Ok);
        EXPECT_EQ(meter.collect(64, 300), QByteArray(23, char(0xFF)) + "\xF3" "W");

        // The reply is counted in the queue and read as text.
        meter.send("V2.07");
        waitForQueue(link, 5);
        EXPECT_EQ(link.RxQueueCount, 5u);
        EXPECT_EQ(exchange.readWaitingText(), QByteArray("V2.07"));

        // Asking for more than comes: the bytes that came, after the read timeout, no error.
        meter.send("abc");
        waitForQueue(link, 3);
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(link.ReadReply(10), 3u);
        const qint64 took = t.elapsed();
        EXPECT_EQ(link.lastStatus, ft::Ok);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(link.RxBuffer.data()), 3), QByteArray("abc"));
        EXPECT_GE(took, 450);
        EXPECT_LT(took, 2000);

        // A purge drops what has arrived; what comes afterwards is kept.
        meter.send("stale");
        waitForQueue(link, 5);
        EXPECT_EQ(link.RxQueueCount, 5u);
        EXPECT_EQ(link.PurgeRx(), ft::Ok);
        EXPECT_EQ(link.GetQueueStatus(), ft::Ok);
        EXPECT_EQ(link.RxQueueCount, 0u);
        meter.send("fresh");
        waitForQueue(link, 5);
        EXPECT_EQ(exchange.readWaitingText(), QByteArray("fresh"));

        EXPECT_EQ(link.CloseDevice(), ft::Ok);
        EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
        // A second close has nothing to close and asks nothing of the port.
        EXPECT_FALSE(link.isOpen());
        EXPECT_EQ(link.CloseDevice(), ft::Ok);
    });
}

TEST_F(PtyPairTest, PortThatVanishesEndsTheExchangeAsALostDevice)
{
    // The line goes away under an open port, as when the meter's cable is pulled: the
    // exchange ends with the device lost instead of going on against a dead port.
    const auto backend = makeSerialBackend({NamedPort{a_, QStringLiteral("USB <-> TDR meter")}});
    onLinkThread([&] {
        SystemClock clock;
        LineSettings line;
        UsbLink link(*backend, line);
        link.setThrowWhenGone(true);
        QStringList reports;
        link.setReporter([&](const QString &text) { reports << text; });
        CommandExchange exchange(link, clock);
        ASSERT_EQ(link.Open_USB_Device_By_Device_Description("USB <-> TDR meter"), ft::Ok);
        configureLine(link, line);
        socat_.kill();
        socat_.waitForFinished(3000);
        EXPECT_THROW(
            {
                for (int i = 0; i < 3; ++i) {
                    exchange.SendCommand(true, "W", {}, {}, 100);
                    exchange.readWaitingText();
                }
            },
            DeviceLost);
        EXPECT_EQ(reports.size(), 1) << reports.join('\n').toStdString();
        EXPECT_EQ(link.CloseDevice(), ft::Ok);
    });
}

TEST_F(PtyPairTest, LongDescriptionIsListedCutAndOpensByItsFirst49Characters)
{
    const QByteArray longText = "USB <-> TDR meter with a description far longer than the listing buffer holds";
    ASSERT_GT(longText.size(), ft::DescriptionBufferSize);
    const auto backend = makeSerialBackend({NamedPort{a_, QString::fromLatin1(longText)}});
    onLinkThread([&] {
        char buffer[ft::DescriptionBufferSize];
        std::memset(buffer, 'x', sizeof buffer);
        ASSERT_EQ(backend->listDescription(0, buffer), ft::Ok);
        EXPECT_EQ(QByteArray(buffer), longText.left(ft::DescriptionBufferSize - 1));

        struct Case {
            QByteArray description;
            FtStatus expected;
        };
        const Case cases[] = {
            {longText.left(49), ft::Ok},
            {longText, ft::Ok},
            {longText.left(48), ft::DeviceNotFound},
            {longText.left(50), ft::DeviceNotFound},
        };
        for (const Case &c : cases) {
            FtHandle h = 0;
            EXPECT_EQ(backend->openByDescription(c.description.constData(), h), c.expected) << c.description.size();
            if (c.expected == ft::Ok) {
                // The device has one handle at a time.
                FtHandle second = 0;
                EXPECT_EQ(backend->openByDescription(c.description.constData(), second), ft::DeviceNotOpened);
                EXPECT_EQ(backend->close(h), ft::Ok);
            }
        }
    });
}

#endif // Q_OS_UNIX

TEST(SerialBackend, OpeningWhatIsNotThereFails)
{
    const auto backend = makeSerialBackend({NamedPort{QStringLiteral("/nonexistent/ttyPLIV0"), QStringLiteral("USB <-> gone")}});
    struct Case {
        const char *description;
        FtStatus expected;
    };
    const Case cases[] = {
        {"USB <-> TDR meter", ft::DeviceNotFound}, // not listed
        {"", ft::DeviceNotFound},
        {"USB <-> gone", ft::DeviceNotFound}, // listed, but its port does not exist
    };
    for (const Case &c : cases) {
        FtHandle h = 0;
        EXPECT_EQ(backend->openByDescription(c.description, h), c.expected) << c.description;
        EXPECT_EQ(h, FtHandle(0)) << c.description;
    }
    char buffer[ft::DescriptionBufferSize];
    EXPECT_EQ(backend->listDescription(1, buffer), ft::DeviceNotFound);
}

TEST(VendorBackend, WithoutTheLibraryListsNothingAndOpensNothing)
{
    bool loaded = true;
    const auto backend = makeVendorBackend(&loaded);
    ASSERT_TRUE(backend);
    if (loaded)
        GTEST_SKIP() << "the vendor library is installed on this machine";
    uint32_t count = 7;
    EXPECT_EQ(backend->listDeviceCount(count), ft::Ok);
    EXPECT_EQ(count, 0u);
    char buffer[ft::DescriptionBufferSize];
    EXPECT_EQ(backend->listDescription(0, buffer), ft::DeviceNotFound);
    FtHandle h = 0;
    EXPECT_EQ(backend->openByDescription("USB <-> TDR meter", h), ft::DeviceNotFound);
}

#if defined(Q_OS_LINUX)
TEST(VendorBackend, LibraryWithoutTheCallsIsNotUsed)
{
    // A library that loads but offers none of the calls: Qt's own core library.
    bool loaded = true;
    const auto backend = makeVendorBackendFrom(QStringLiteral("libQt6Core.so.6"), &loaded);
    EXPECT_FALSE(loaded);
    uint32_t count = 7;
    EXPECT_EQ(backend->listDeviceCount(count), ft::Ok);
    EXPECT_EQ(count, 0u);
}
#endif

// Every call on a handle that was never opened is refused, whichever backend.
TEST(Backends, UnknownHandleIsRefused)
{
    std::vector<std::pair<const char *, std::unique_ptr<FtBackend>>> backends;
    backends.emplace_back("serial", makeSerialBackend({}));
    backends.emplace_back("vendor", makeVendorBackend());
    const FtHandle h = 99;
    uint32_t u = 0;
    char data[4] = {};
    const std::pair<const char *, std::function<FtStatus(FtBackend &)>> calls[] = {
        {"close", [&](FtBackend &b) { return b.close(h); }},
        {"reset", [&](FtBackend &b) { return b.resetDevice(h); }},
        {"purge", [&](FtBackend &b) { return b.purge(h, ft::PurgeRx); }},
        {"baud", [&](FtBackend &b) { return b.setBaudRate(h, 57600); }},
        {"data", [&](FtBackend &b) { return b.setDataCharacteristics(h, 8, 0, 0); }},
        {"flow", [&](FtBackend &b) { return b.setFlowControl(h, 0, 0x11, 0x13); }},
        {"timeouts", [&](FtBackend &b) { return b.setTimeouts(h, 500, 500); }},
        {"queue", [&](FtBackend &b) { return b.getQueueStatus(h, u); }},
        {"write", [&](FtBackend &b) { return b.write(h, data, sizeof data, u); }},
        {"read", [&](FtBackend &b) { return b.read(h, data, sizeof data, u); }},
    };
    for (auto &[name, backend] : backends)
        for (const auto &[call, fn] : calls)
            EXPECT_EQ(fn(*backend), ft::InvalidHandle) << name << ' ' << call;
}

} // namespace
