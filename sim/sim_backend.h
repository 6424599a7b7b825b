// Simulated devices behind the device interface. The backend models the USB side (handles,
// the receive queue, line timing, the read timeout and failing calls); each SimDevice models
// the instrument behind it and answers the frames written to it. Tests and the demo mode
// use the same classes; everything reads the program's one clock.
#pragma once

#include "link/clock.h"
#include "link/ft_backend.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace pliv::sim {

// What a device sends back: bytes that start arriving after `delayMs`, one byte every
// 10 bits at the line's baud rate.
struct Reply {
    QByteArray bytes;
    int delayMs = 5;
};

class SimDevice {
public:
    virtual ~SimDevice() = default;
    virtual QByteArray description() const = 0;
    // The bridge's serial number; none unless the device has one.
    virtual QByteArray serialNumber() const { return {}; }
    // One write of the program (the link writes one whole frame per call). Returns the
    // replies, in order; an empty list means no answer.
    virtual std::vector<Reply> receive(const QByteArray &bytes, int64_t nowMs) = 0;
    // Whether the answers to a command may come before those still due to an earlier one (a
    // relay controller acknowledges a valve while another valve's dose runs, and reports each
    // dose's end when it comes). Otherwise the device answers in the order it was asked.
    virtual bool answersInterleave() const { return false; }
};

// Faults a test places on a device's replies.
enum class ReplyFault {
    None,
    Silence,  // nothing comes back
    Truncate, // only the first `truncateTo` bytes come back
    Garble,   // every byte of the reply is replaced by '?'
    Trickle,  // the reply comes in evenly spread over `arg` milliseconds (a slow bus or meter)
};

// The device calls, as named in the failure reports.
enum class Call {
    ListDeviceCount,
    ListDescription,
    Open,
    Close,
    Reset,
    Purge,
    SetBaudRate,
    SetDataCharacteristics,
    SetFlowControl,
    SetTimeouts,
    GetQueueStatus,
    Write,
    Read,
};

struct CallRecord {
    int64_t atMs;
    Call call;
    QString device; // description of the device the handle belongs to; empty when none
    QString port;   // its port, which tells apart devices of one description; empty when none
};

struct WireRecord {
    int64_t atMs;
    QString device;
    QByteArray bytes; // one write
    QString port;     // the port of the device written to
};

class SimBackend final : public FtBackend {
public:
    explicit SimBackend(Clock &clock);

    Clock &clock() { return clock_; }

    // Devices are listed in the order added.
    void addDevice(std::shared_ptr<SimDevice> device);
    void removeAllDevices();
    std::shared_ptr<SimDevice> device(const QString &description) const;

    // Fault injection. A device is named by its description (then every device of that
    // description is meant), its serial number, or its port ("simulated USB 2").
    // The next `times` calls of `call` fail with `status` (times < 0: every call).
    void failCall(Call call, FtStatus status, int times = 1);
    // Listing the description of device `index` fails with `status`.
    void failDescription(uint32_t index, FtStatus status);
    // The next `times` replies of the device fail as given (times < 0: every reply). `arg`:
    // the bytes kept by Truncate, the milliseconds a Trickle takes. With `command` given, only
    // replies to frames whose command text starts with it count (e.g. "RG", or "B" for a
    // meter that never lists its modules).
    void setReplyFault(const QString &name, ReplyFault fault, int times = 1, int arg = 0,
                       const QByteArray &command = {});
    void clearFaults();
    // Off: the driver tells neither serial numbers nor ports and cannot open by them; devices
    // are known by their descriptions alone. On at start.
    void setTellsIdentities(bool on);

    // The device is unplugged from `fromMs` (on the clock) for `forMs` (< 0: until plugged
    // back). Meanwhile it is not listed and cannot be opened, and every call on a handle
    // opened before fails with an I/O error; such a handle stays dead after the device is
    // back, as a real one does. Closing a dead handle succeeds.
    void unplug(const QString &name, int64_t fromMs, int64_t forMs = -1);
    void plugBack(const QString &name);
    // No device of that name is away now.
    bool pluggedIn(const QString &name) const;

    // What went over the wire and which calls were made, for tests. Kept only while recording,
    // which is off until a test turns it on: the demo mode runs for days and would keep every
    // frame it ever sent.
    void setRecording(bool on);
    bool recording() const;
    std::vector<WireRecord> wire() const;
    std::vector<CallRecord> calls() const;
    void clearRecords();

    // Bytes per second on the line as configured (10 bits per byte).
    static double bytesPerMs(uint32_t baud) { return baud / 10.0 / 1000.0; }

    // FtBackend
    FtStatus listDeviceCount(uint32_t &count) override;
    FtStatus listDescription(uint32_t index, char *buffer) override;
    // Not recorded, and failing only while the backend tells no identities. A device's port
    // is "simulated USB " and its place in the order the devices were added, from 1.
    FtStatus listSerialNumber(uint32_t index, char *buffer) override;
    FtStatus listPort(uint32_t index, char *buffer) override;
    FtStatus openByDescription(const char *description, FtHandle &handle) override;
    FtStatus openBySerialNumber(const char *serialNumber, FtHandle &handle) override;
    FtStatus openByPort(const char *port, FtHandle &handle) override;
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
    struct Pending {
        int64_t readyAtMs;
        char byte;
    };
    struct Open {
        std::shared_ptr<SimDevice> device;
        uint32_t baud = 9600;
        uint32_t readTimeoutMs = 0; // 0: the driver's default, which waits for all bytes
        std::deque<Pending> rx;
        int64_t lineFreeAtMs = 0; // when the device's transmitter is next free
        int64_t openedAtMs = 0;
    };
    struct DeviceFault {
        ReplyFault fault = ReplyFault::None;
        int times = 0;
        int arg = 0;
        QByteArray command;
    };
    struct Unplugged {
        int64_t fromMs;
        int64_t untilMs; // INT64_MAX: until plugged back
    };

    // Returns a status to fail with, or Ok; records the call while recording. Caller holds mutex_.
    FtStatus enter(Call call, FtHandle h);
    Open *find(FtHandle h);
    // The names a device is known by in the calls above: port, serial number (when it has
    // one), description. Caller holds mutex_.
    QStringList namesOf(const std::shared_ptr<SimDevice> &device) const;
    // The fault for a reply of `device` to `frame`, counted as used; None when there is none.
    // A fault placed on the device's port or serial number goes before one on its description.
    DeviceFault takeFault(const std::shared_ptr<SimDevice> &device, const QByteArray &frame, bool replyEmpty);
    static QByteArray applyFault(const DeviceFault &f, QByteArray bytes);
    bool goneAt(const std::shared_ptr<SimDevice> &device, int64_t atMs) const;
    bool deadHandle(const Open &o, int64_t nowMs) const;
    std::vector<std::shared_ptr<SimDevice>> listedNow() const;
    // "simulated USB " and the device's place in the order added, from 1. Caller holds mutex_.
    QByteArray portOf(const std::shared_ptr<SimDevice> &device) const;
    // Opens the first listed device that matches, recorded as one Open call.
    FtStatus openFirst(const std::function<bool(const std::shared_ptr<SimDevice> &)> &matches, FtHandle &handle);
    static size_t readyCount(const Open &o, int64_t nowMs);

    Clock &clock_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SimDevice>> devices_;
    std::map<FtHandle, Open> open_;
    FtHandle nextHandle_ = 0x1000;
    std::map<Call, std::pair<FtStatus, int>> callFaults_;
    std::map<uint32_t, FtStatus> descriptionFaults_;
    std::map<QString, DeviceFault> replyFaults_;
    std::map<QString, std::vector<Unplugged>> unplugged_;
    bool recording_ = false;
    bool tellsIdentities_ = true;
    std::vector<WireRecord> wire_;
    std::vector<CallRecord> calls_;
};

} // namespace pliv::sim
