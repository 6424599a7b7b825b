// What the serial backends of every system share behind the device interface: the list of
// ports (those named on the command line, else the system's FTDI ports), opening one by its
// description, serial number or port, one handle per port, and the handles' timeouts. Each
// system's backend lists its ports, opens one and moves its bytes.
#pragma once

#include "link/ft_backend.h"
#include "link/serial_backend.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace pliv {

// The flow-control values of the device interface.
namespace serialflow {
constexpr uint16_t None = 0x0000;
constexpr uint16_t RtsCts = 0x0100;
constexpr uint16_t DtrDsr = 0x0200;
constexpr uint16_t XonXoff = 0x0400;
} // namespace serialflow

struct ListedSerialPort {
    QString path; // as the system opens it: "/dev/ttyUSB0", "COM3"
    QByteArray description;
    QByteArray serialNumber; // the USB serial number; empty for a named port or when not told
};

// A port while it is open; each system's backend keeps its own handle in a derived one.
struct OpenSerialPort {
    QString path;
    std::atomic<uint32_t> readTimeoutMs{0}; // 0: no limit
    std::atomic<uint32_t> writeTimeoutMs{0};
    virtual ~OpenSerialPort() = default;
    // Called when its handle is closed; what is left is let go with the last user.
    virtual void close() {}
};

class SerialPortsBackend : public FtBackend {
public:
    ~SerialPortsBackend() override;

    FtStatus listDeviceCount(uint32_t &count) override;
    FtStatus listDescription(uint32_t index, char *buffer) override;
    FtStatus listSerialNumber(uint32_t index, char *buffer) override;
    FtStatus listPort(uint32_t index, char *buffer) override;
    FtStatus openByDescription(const char *description, FtHandle &handle) override;
    FtStatus openBySerialNumber(const char *serialNumber, FtHandle &handle) override;
    FtStatus openByPort(const char *port, FtHandle &handle) override;
    FtStatus close(FtHandle h) override;
    FtStatus setTimeouts(FtHandle h, uint32_t readMs, uint32_t writeMs) override;

protected:
    explicit SerialPortsBackend(QList<NamedPort> named) : named_(std::move(named)) {}

    // The system's FTDI ports, in the order they are listed.
    virtual QList<ListedSerialPort> systemPorts() const = 0;
    // Opens the port at `path` on the calling thread (the thread that makes every call of its
    // handle); null with the status on failure.
    virtual std::shared_ptr<OpenSerialPort> openPort(const QString &path, FtStatus &status) = 0;
    // The same text for every way of writing one port's path.
    virtual QString portKey(const QString &path) const { return path; }
    // Makes the port's new timeouts take effect; false when the system refused them.
    virtual bool applyTimeouts(OpenSerialPort &) { return true; }

    std::shared_ptr<OpenSerialPort> find(FtHandle h);
    template <class Port>
    std::shared_ptr<Port> findAs(FtHandle h)
    {
        return std::static_pointer_cast<Port>(find(h));
    }
    // `status` for a handle this backend opened, else InvalidHandle.
    FtStatus knownOr(FtHandle h, FtStatus status) { return find(h) ? status : ft::InvalidHandle; }

private:
    QList<ListedSerialPort> currentPorts() const;
    FtStatus openPath(const QString &path, FtHandle &handle);
    FtStatus listText(uint32_t index, char *buffer, QByteArray (*text)(const ListedSerialPort &));

    const QList<NamedPort> named_;
    std::mutex mutex_;
    QList<ListedSerialPort> listing_;
    bool listed_ = false;
    std::map<FtHandle, std::shared_ptr<OpenSerialPort>> open_;
    FtHandle nextHandle_ = 1;
};

} // namespace pliv
