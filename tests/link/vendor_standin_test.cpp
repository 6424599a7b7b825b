// The vendor backend loading a D2XX library at run time, as the program loads the vendor's:
// here the project's stand-in (tests/d2xx_standin), built next to this test, which answers
// from a script. Listing, opening each way, the line settings, a command and its reply,
// closing; and a library that lacks a call is not used. Only Qt and the standard library
// here, so the same test runs on Windows against the stand-in DLL.
#include "link/ft_backend.h"
#include "link/vendor_backend.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using namespace pliv;

QString standInLibrary(const char *fileName)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QString::fromLatin1(fileName));
}

// Two devices: the relay controller and the meter. Each answers "?" with its name; the meter
// also answers one command of the meter frame.
constexpr const char *TwoDevices = "# relay controller first, meter second\n"
                                   "device RLY00002 2011 USB <-> RS485 relay controller\n"
                                   "expect 3f\n"
                                   "reply 52 4c 59\n"
                                   "device FT5XK2QA 1021 USB <-> TDR meter\n"
                                   "expect 3f\n"
                                   "reply 54 44 52\n"
                                   "expect 02 41 0d\n"
                                   "reply 02 41 31 32 0d\n";

// The stand-in's script for as long as the fixture lives.
class StandInScript {
public:
    explicit StandInScript(const char *script)
    {
        const QString path = dir_.filePath(QStringLiteral("standin-script.txt"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(script);
        written_ = f.error() == QFile::NoError;
        f.close();
        qputenv("PLIV_D2XX_STANDIN_SCRIPT", QDir::toNativeSeparators(path).toLocal8Bit());
    }
    ~StandInScript() { qunsetenv("PLIV_D2XX_STANDIN_SCRIPT"); }
    bool written() const { return written_; }

private:
    QTemporaryDir dir_;
    bool written_ = false;
};

std::string text(const char *buffer) { return std::string(buffer); }

// Writes "?" and returns the name the device answers with.
std::string nameOf(FtBackend &b, FtHandle h)
{
    uint32_t n = 0;
    if (b.write(h, "?", 1, n) != ft::Ok || n != 1)
        return "(write failed)";
    char reply[8] = {};
    if (b.read(h, reply, sizeof reply - 1, n) != ft::Ok)
        return "(read failed)";
    return std::string(reply, n);
}

TEST(VendorStandIn, ListsOpensBySerialNumberExchangesACommandAndCloses)
{
    StandInScript script(TwoDevices);
    ASSERT_TRUE(script.written());
    bool loaded = false;
    const auto backend = makeVendorBackendFrom(standInLibrary(PLIV_D2XX_STANDIN), &loaded);
    ASSERT_TRUE(loaded) << "the stand-in library did not load";
    FtBackend &b = *backend;

    uint32_t count = 0;
    ASSERT_EQ(b.listDeviceCount(count), ft::Ok);
    ASSERT_EQ(count, 2u);
    char buffer[ft::DescriptionBufferSize] = {};
    ASSERT_EQ(b.listDescription(1, buffer), ft::Ok);
    EXPECT_EQ(text(buffer), "USB <-> TDR meter");
    ASSERT_EQ(b.listSerialNumber(1, buffer), ft::Ok);
    EXPECT_EQ(text(buffer), "FT5XK2QA");
    ASSERT_EQ(b.listPort(1, buffer), ft::Ok);
    EXPECT_EQ(text(buffer), "location 1021");
    EXPECT_EQ(b.listDescription(2, buffer), ft::DeviceNotFound);

    FtHandle h = 0;
    ASSERT_EQ(b.openBySerialNumber("FT5XK2QA", h), ft::Ok);
    ASSERT_NE(h, FtHandle(0));
    FtHandle second = 0;
    EXPECT_EQ(b.openBySerialNumber("FT5XK2QA", second), ft::DeviceNotOpened) << "one handle per device";

    // The line settings reach the library with every argument in its place: the library
    // refuses what is out of its range, so a shifted or truncated argument shows.
    const struct {
        const char *call;
        std::function<FtStatus()> fn;
        FtStatus expected;
    } settings[] = {
        {"baud 57600", [&] { return b.setBaudRate(h, 57600); }, ft::Ok},
        {"baud 0", [&] { return b.setBaudRate(h, 0); }, ft::InvalidParameter},
        {"8N1", [&] { return b.setDataCharacteristics(h, 8, 0, 0); }, ft::Ok},
        {"7, 2 stop bits, space", [&] { return b.setDataCharacteristics(h, 7, 2, 4); }, ft::Ok},
        {"9 data bits", [&] { return b.setDataCharacteristics(h, 9, 0, 0); }, ft::InvalidParameter},
        {"1 as stop bits", [&] { return b.setDataCharacteristics(h, 8, 1, 0); }, ft::InvalidParameter},
        {"parity 5", [&] { return b.setDataCharacteristics(h, 8, 0, 5); }, ft::InvalidParameter},
        {"RTS/CTS", [&] { return b.setFlowControl(h, 0x0100, 0x11, 0x13); }, ft::Ok},
        {"XON/XOFF", [&] { return b.setFlowControl(h, 0x0400, 0x11, 0x13); }, ft::Ok},
        {"XON = XOFF", [&] { return b.setFlowControl(h, 0x0400, 0x11, 0x11); }, ft::InvalidParameter},
        {"timeouts", [&] { return b.setTimeouts(h, 500, 500); }, ft::Ok},
        {"purge", [&] { return b.purge(h, ft::PurgeRx | ft::PurgeTx); }, ft::Ok},
        {"reset", [&] { return b.resetDevice(h); }, ft::Ok},
    };
    for (const auto &s : settings)
        EXPECT_EQ(s.fn(), s.expected) << s.call;

    EXPECT_EQ(nameOf(b, h), "TDR");
    const char command[] = {0x02, 'A', 0x0D};
    uint32_t n = 0;
    ASSERT_EQ(b.write(h, command, sizeof command, n), ft::Ok);
    EXPECT_EQ(n, sizeof command);
    uint32_t queued = 0;
    ASSERT_EQ(b.getQueueStatus(h, queued), ft::Ok);
    EXPECT_EQ(queued, 5u);
    // Read in two parts: the reply comes whole and in order.
    char reply[8] = {};
    ASSERT_EQ(b.read(h, reply, 2, n), ft::Ok);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(b.read(h, reply + 2, sizeof reply - 2, n), ft::Ok);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(std::string(reply, 5), std::string("\x02" "A12\x0D"));
    ASSERT_EQ(b.getQueueStatus(h, queued), ft::Ok);
    EXPECT_EQ(queued, 0u);
    // A write the device does not expect fails whole.
    EXPECT_EQ(b.write(h, command, sizeof command, n), ft::IoError);
    EXPECT_EQ(n, 0u);

    EXPECT_EQ(b.close(h), ft::Ok);
    EXPECT_EQ(b.close(h), ft::InvalidHandle);
    EXPECT_EQ(b.write(h, command, sizeof command, n), ft::InvalidHandle);
    // Closed, the device opens again.
    ASSERT_EQ(b.openBySerialNumber("FT5XK2QA", h), ft::Ok);
    EXPECT_EQ(nameOf(b, h), "TDR");
    EXPECT_EQ(b.close(h), ft::Ok);
}

TEST(VendorStandIn, OpensByDescriptionSerialNumberAndPort)
{
    StandInScript script(TwoDevices);
    ASSERT_TRUE(script.written());
    const auto backend = makeVendorBackendFrom(standInLibrary(PLIV_D2XX_STANDIN));
    FtBackend &b = *backend;
    uint32_t count = 0;
    ASSERT_EQ(b.listDeviceCount(count), ft::Ok);
    ASSERT_EQ(count, 2u);
    const struct {
        const char *how;
        std::function<FtStatus(FtHandle &)> open;
        FtStatus expected;
        const char *name; // what the opened device answers
    } cases[] = {
        {"description", [&](FtHandle &h) { return b.openByDescription("USB <-> RS485 relay controller", h); }, ft::Ok, "RLY"},
        {"description", [&](FtHandle &h) { return b.openByDescription("USB <-> TDR meter", h); }, ft::Ok, "TDR"},
        {"serial", [&](FtHandle &h) { return b.openBySerialNumber("RLY00002", h); }, ft::Ok, "RLY"},
        {"port", [&](FtHandle &h) { return b.openByPort("location 1021", h); }, ft::Ok, "TDR"},
        {"port", [&](FtHandle &h) { return b.openByPort("location 2011", h); }, ft::Ok, "RLY"},
        {"unknown description", [&](FtHandle &h) { return b.openByDescription("USB <-> TDR", h); }, ft::DeviceNotFound, ""},
        {"unknown serial", [&](FtHandle &h) { return b.openBySerialNumber("FT5XK2Q", h); }, ft::DeviceNotFound, ""},
        {"unknown location", [&](FtHandle &h) { return b.openByPort("location 1022", h); }, ft::DeviceNotFound, ""},
        {"a COM port", [&](FtHandle &h) { return b.openByPort("COM3", h); }, ft::DeviceNotFound, ""},
        {"location not hex", [&](FtHandle &h) { return b.openByPort("location 10x1", h); }, ft::DeviceNotFound, ""},
    };
    for (const auto &c : cases) {
        FtHandle h = 0;
        EXPECT_EQ(c.open(h), c.expected) << c.how << ' ' << c.name;
        if (c.expected != ft::Ok) {
            EXPECT_EQ(h, FtHandle(0)) << c.how;
            continue;
        }
        EXPECT_EQ(nameOf(b, h), c.name) << c.how;
        EXPECT_EQ(b.close(h), ft::Ok) << c.how;
    }
}

// A library that loads but lacks one of the calls is not used at all, nor is one that is
// not there: no device is listed, none opens.
TEST(VendorStandIn, LibraryLackingACallOrMissingIsNotUsed)
{
    StandInScript script(TwoDevices);
    ASSERT_TRUE(script.written());
    const QString libraries[] = {standInLibrary(PLIV_D2XX_STANDIN_WITHOUT_READ),
                                 standInLibrary("no-such-d2xx-library")};
    for (const QString &library : libraries) {
        bool loaded = true;
        const auto backend = makeVendorBackendFrom(library, &loaded);
        EXPECT_FALSE(loaded) << library.toStdString();
        uint32_t count = 7;
        EXPECT_EQ(backend->listDeviceCount(count), ft::Ok);
        EXPECT_EQ(count, 0u) << library.toStdString();
        FtHandle h = 0;
        EXPECT_EQ(backend->openBySerialNumber("FT5XK2QA", h), ft::DeviceNotFound) << library.toStdString();
    }
}

} // namespace
