// A meter that answers with the fuzzer's bytes, behind the same device interface as the real
// backends, so the fuzz targets drive the real link, exchange and parsing code.
//
// The input is split in two streams:
//   bytes 0..1          length L of the control stream (little endian)
//   bytes 2..2+L-1      control stream: the target's own choices (read first), then one
//                       decision for each device call, in the order the calls come
//   the rest            reply stream: one reply text for each frame written, each ended by a
//                       backslash and any other byte (a backslash in a reply is written twice)
// Every control value 0 means "the ordinary device": the call succeeds, the queue count is
// what is really waiting, a read returns all it can. An exhausted stream reads as zeros (and
// as empty replies), so a short input is a meter that goes quiet.
//
// With PLIV_FUZZ_TRACE set in the environment, the backend prints every call it answers
// (run a target on one input to see what that input does).
#pragma once

#include "link/clock.h"
#include "fuzz_check.h"
#include "link/command_exchange.h"
#include "link/ft_backend.h"
#include "link/usb_link.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace pliv::fuzz {

// The two streams of one input.
class FuzzInput {
public:
    FuzzInput(const uint8_t *data, size_t size);
    FuzzedDataProvider &control() { return control_; }
    FuzzedDataProvider &replies() { return replies_; }

private:
    static size_t controlLength(const uint8_t *data, size_t size);
    FuzzedDataProvider control_;
    FuzzedDataProvider replies_;
};

// How a reply is put on the wire, chosen by the control stream for each frame written.
// Besides the bytes as given, a reply can be cut or padded to the length of a reflectogram
// reply, or hex-encoded first, so that short inputs still reach the decoders' full paths.
enum class ReplyShape : uint8_t { AsGiven = 0, HandheldGraph, HexGraph, MultiplexedLength, Count };
QByteArray shapeReply(QByteArray reply, ReplyShape shape);

class FuzzBackend final : public FtBackend {
public:
    FuzzBackend(FuzzInput &input, Clock &clock);

    // Until armed, every call succeeds and reads nothing from the input (the rig opens and
    // configures the link this way when the target starts with an open device).
    void arm() { armed_ = true; }

    FtStatus listDeviceCount(uint32_t &count) override;
    FtStatus listDescription(uint32_t index, char *buffer) override;
    FtStatus openByDescription(const char *description, FtHandle &handle) override;
    FtStatus close(FtHandle h) override;
    FtStatus resetDevice(FtHandle h) override;
    FtStatus purge(FtHandle h, uint32_t mask) override;
    FtStatus setBaudRate(FtHandle h, uint32_t baud) override;
    FtStatus setDataCharacteristics(FtHandle h, uint8_t wordLength, uint8_t stopBits, uint8_t parity) override;
    FtStatus setFlowControl(FtHandle h, uint16_t flow, uint8_t xon, uint8_t xoff) override;
    FtStatus setTimeouts(FtHandle h, uint32_t readMs, uint32_t writeMs) override;
    FtStatus getQueueStatus(FtHandle h, uint32_t &rxBytes) override;
    FtStatus write(FtHandle h, const void *data, uint32_t n, uint32_t &written) override;
    FtStatus read(FtHandle h, void *data, uint32_t n, uint32_t &got) override;

private:
    // The status of the next call: Ok, or one of the failing statuses a driver returns.
    FtStatus status();
    void trace(const char *format, ...) const __attribute__((format(printf, 2, 3)));

    FuzzedDataProvider &control_;
    FuzzedDataProvider &replies_;
    Clock &clock_;
    bool armed_ = false;
    std::deque<char> rx_; // bytes waiting to be read
    uint32_t readTimeoutMs_ = 0;
    bool trace_ = false;
};

// One link on the fuzzing backend in virtual time, as the program holds it: the failure
// reports go to a reporter (here they are only formatted), and waits cost no real time.
// Writes the input into a file of the given name in a scratch folder (in memory where there is
// a memory file system, so that syncing costs nothing) and returns its path; for the targets
// that read a file.
QString inputFile(const QString &name, const uint8_t *data, size_t size);

struct Rig {
    explicit Rig(const uint8_t *data, size_t size);

    // Opens and configures the link without reading the input, then arms the backend.
    void openLink();

    FuzzInput input;
    VirtualClock clock;
    FuzzBackend backend{input, clock};
    LineSettings line;
    UsbLink link{backend, line};
    CommandExchange exchange{link, clock};
};

} // namespace pliv::fuzz
