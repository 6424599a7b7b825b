// One FTDI link: handle, buffers and the thin operations over the device interface.
// Each operation makes exactly one device call, reports a failure through the link's
// reporter when the report switch is on, and returns the status. Nothing here retries,
// waits or interprets data.
#pragma once

#include "link/ft_backend.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <vector>

namespace pliv {

// Thrown out of a device call whose status shows the device is gone (unplugged, or its
// handle no longer valid), on a link that asks for it. The job under way ends there; the
// failure itself was reported as usual first.
struct DeviceLost : std::runtime_error {
    DeviceLost(QString reportText, FtStatus s)
        : std::runtime_error("device lost"), report(std::move(reportText)), status(s)
    {
    }
    QString report;
    FtStatus status;
};

// The serial line settings both links share. A caller assigns the fields, then calls the
// matching setter of the link it configures.
struct LineSettings {
    uint32_t BaudRate = 57600;
    uint8_t WordLength = 8;
    uint8_t StopBits = 0;
    uint8_t Parity = 0;
    uint16_t FlowControl = 0;
    uint8_t XonChar = 0x11;
    uint8_t XoffChar = 0x13;
};

class UsbLink {
public:
    static constexpr int BufferSize = 32768;
    // The largest read: the zero byte that callers append after a reply must still fit.
    static constexpr uint32_t MaxRead = BufferSize - 1;

    UsbLink(FtBackend &backend, LineSettings &line);

    FtBackend &backend() { return *backend_; }

    // The report of a failing call. Device code never opens a dialog: the text goes to this
    // reporter, which hands it to the window without waiting for the operator.
    using Reporter = std::function<void(const QString &text)>;
    void setReporter(Reporter r) { reporter_ = std::move(r); }

    // Text of a failure report: the operation's report name and the status's suffix.
    static QString errorText(const QString &reportName, FtStatus status);

    FtStatus ReportFTError(const char *reportName, FtStatus status);

    // Statuses that mean the device is no longer there: I/O error, device not found,
    // invalid handle.
    static bool deviceGone(FtStatus status)
    {
        return status == ft::IoError || status == ft::DeviceNotFound || status == ft::InvalidHandle;
    }
    // When set, a call on the open handle that fails with such a status throws DeviceLost
    // (after its report). Opening, closing and listing never throw.
    void setThrowWhenGone(bool on) { throwWhenGone_ = on; }

    // Whether a device is open on this link (an open succeeded and no close followed).
    bool isOpen() const { return Handle != 0; }

    // Enumeration (used on the meter link only).
    FtStatus GetFTDeviceCount();
    FtStatus GetFTDeviceDescription(uint32_t index);

    FtStatus Open_USB_Device_By_Device_Description(const QByteArray &description);
    // One device of several that share a description: by its serial number, or by where it
    // is attached (as listed).
    FtStatus OpenBySerialNumber(const QByteArray &serialNumber);
    FtStatus OpenByPort(const QByteArray &port);
    FtStatus CloseDevice();
    FtStatus ResetDevice();
    FtStatus PurgeRx();
    FtStatus SetBaudRate();
    FtStatus SetDataCharacteristics();
    FtStatus SetFlowControl();
    FtStatus SetTimeouts(uint32_t readMs, uint32_t writeMs);
    FtStatus GetQueueStatus();
    // The bytes waiting, without touching RxQueueCount (which belongs to the exchange that
    // last waited for a reply).
    FtStatus QueuedBytes(uint32_t &n);
    uint32_t WriteTx(uint32_t n);
    uint32_t ReadReply(uint32_t n);

    // The reply just read as zero-terminated text: writes the zero byte after `count` bytes
    // and returns the bytes up to the first zero.
    QByteArray replyText(uint32_t count);

    FtHandle Handle = 0;
    char DescriptionBuffer[ft::DescriptionBufferSize] = {};
    std::vector<uint8_t> RxBuffer;
    std::vector<uint8_t> TxBuffer;
    uint32_t RxQueueCount = 0;
    std::atomic<bool> ErrorReportOn{true};

    uint32_t DeviceCount = 0;
    QString DeviceDescription;
    FtStatus lastStatus = ft::Ok; // status of the last WriteTx / ReadReply

private:
    FtBackend *backend_;
    LineSettings *line_;
    Reporter reporter_;
    bool throwWhenGone_ = false;

    FtStatus onHandle(const char *reportName, FtStatus status);
};

} // namespace pliv
