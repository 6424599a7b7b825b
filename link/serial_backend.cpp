#include "link/serial_backend.h"
#include "link/serial_ports.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>
#include <cstdio>

#include <algorithm>
#include <climits>

namespace pliv {

namespace {

constexpr uint16_t FtdiVendorId = 0x0403;
// Passes of pulling in what the system has received; each pass takes all the system holds
// at that moment, so more than one is needed only while bytes keep streaming in.
constexpr int MaxPullPasses = 16;

struct OpenPort final : OpenSerialPort {
    std::unique_ptr<QSerialPort> port;
    void close() override { port->close(); }
};

// Milliseconds left for a blocking wait; -1 waits without limit.
int waitMs(const QDeadlineTimer &deadline)
{
    if (deadline.isForever())
        return -1;
    return static_cast<int>(std::min<qint64>(deadline.remainingTime(), INT_MAX));
}

QDeadlineTimer deadlineAfter(uint32_t ms)
{
    return ms == 0 ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer(qint64(ms), Qt::PreciseTimer);
}

// Moves everything the system has received for the port into the port's own buffer,
// without waiting. Returns false when the port failed.
bool pullArrived(QSerialPort &port)
{
    for (int i = 0; i < MaxPullPasses; ++i) {
        port.clearError();
        if (!port.waitForReadyRead(0))
            break;
    }
    const auto e = port.error();
    return e == QSerialPort::NoError || e == QSerialPort::TimeoutError;
}

class SerialBackend final : public SerialPortsBackend {
public:
    explicit SerialBackend(QList<NamedPort> ports) : SerialPortsBackend(std::move(ports)) {}

    FtStatus resetDevice(FtHandle h) override
    {
        auto p = find(h);
        if (!p)
            return ft::InvalidHandle;
        QSerialPort &s = *p->port;
        const bool pulled = pullArrived(s);
        s.readAll();
        s.clear(QSerialPort::AllDirections);
        return pulled ? ft::Ok : ft::IoError;
    }

    FtStatus purge(FtHandle h, uint32_t mask) override
    {
        auto p = find(h);
        if (!p)
            return ft::InvalidHandle;
        QSerialPort &s = *p->port;
        bool ok = true;
        if (mask & ft::PurgeRx) {
            // What has arrived goes; what is still on its way is read later as usual.
            ok = pullArrived(s);
            s.readAll();
        }
        if (mask & ft::PurgeTx)
            ok = s.clear(QSerialPort::Output) && ok;
        return ok ? ft::Ok : ft::IoError;
    }

    FtStatus setBaudRate(FtHandle h, uint32_t baud) override
    {
        auto p = find(h);
        if (!p)
            return ft::InvalidHandle;
        if (baud == 0 || baud > static_cast<uint32_t>(INT32_MAX))
            return ft::InvalidParameter;
        return p->port->setBaudRate(static_cast<qint32>(baud)) ? ft::Ok : ft::IoError;
    }

    FtStatus setDataCharacteristics(FtHandle h, uint8_t wordLength, uint8_t stopBits, uint8_t parity) override
    {
        auto p = find(h);
        if (!p)
            return ft::InvalidHandle;
        QSerialPort::DataBits bits;
        switch (wordLength) {
        case 7: bits = QSerialPort::Data7; break;
        case 8: bits = QSerialPort::Data8; break;
        default: return ft::InvalidParameter;
        }
        QSerialPort::StopBits stop;
        switch (stopBits) {
        case 0: stop = QSerialPort::OneStop; break;
        case 2: stop = QSerialPort::TwoStop; break;
        default: return ft::InvalidParameter;
        }
        QSerialPort::Parity par;
        switch (parity) {
        case 0: par = QSerialPort::NoParity; break;
        case 1: par = QSerialPort::OddParity; break;
        case 2: par = QSerialPort::EvenParity; break;
        case 3: par = QSerialPort::MarkParity; break;
        case 4: par = QSerialPort::SpaceParity; break;
        default: return ft::InvalidParameter;
        }
        QSerialPort &s = *p->port;
        const bool ok = s.setDataBits(bits) && s.setStopBits(stop) && s.setParity(par);
        return ok ? ft::Ok : ft::IoError;
    }

    FtStatus setFlowControl(FtHandle h, uint16_t flow, uint8_t, uint8_t) override
    {
        auto p = find(h);
        if (!p)
            return ft::InvalidHandle;
        QSerialPort::FlowControl f;
        switch (flow) {
        case serialflow::None:
        case serialflow::DtrDsr: f = QSerialPort::NoFlowControl; break;
        case serialflow::RtsCts: f = QSerialPort::HardwareControl; break;
        case serialflow::XonXoff: f = QSerialPort::SoftwareControl; break;
        default: return ft::InvalidParameter;
        }
        return p->port->setFlowControl(f) ? ft::Ok : ft::IoError;
    }

    FtStatus getQueueStatus(FtHandle h, uint32_t &rxBytes) override
    {
        auto p = find(h);
        if (!p)
            return ft::InvalidHandle;
        QSerialPort &s = *p->port;
        const bool ok = pullArrived(s);
        rxBytes = static_cast<uint32_t>(std::min<qint64>(s.bytesAvailable(), UINT32_MAX));
        return ok ? ft::Ok : ft::IoError;
    }

    FtStatus write(FtHandle h, const void *data, uint32_t n, uint32_t &written) override
    {
        written = 0;
        auto p = find(h);
        if (!p)
            return ft::InvalidHandle;
        if (n == 0)
            return ft::Ok;
        if (!data)
            return ft::InvalidParameter;
        QSerialPort &s = *p->port;
        const QDeadlineTimer deadline = deadlineAfter(p->writeTimeoutMs);
        s.clearError();
        if (s.write(static_cast<const char *>(data), n) != qint64(n)) {
            s.clear(QSerialPort::Output);
            return ft::IoError;
        }
        // Each wait hands one piece of the queue to the system; go on until all of it is out.
        while (s.bytesToWrite() > 0) {
            s.clearError();
            if (!s.waitForBytesWritten(waitMs(deadline)))
                break;
        }
        const qint64 left = s.bytesToWrite();
        written = static_cast<uint32_t>(qint64(n) - std::min<qint64>(left, n));
        if (left > 0) {
            // Not sent in time: drop the rest so it cannot trail into a later frame.
            s.clear(QSerialPort::Output);
            return ft::IoError;
        }
        return ft::Ok;
    }

    FtStatus read(FtHandle h, void *data, uint32_t n, uint32_t &got) override
    {
        got = 0;
        auto p = find(h);
        if (!p)
            return ft::InvalidHandle;
        if (n == 0)
            return ft::Ok;
        if (!data)
            return ft::InvalidParameter;
        QSerialPort &s = *p->port;
        const QDeadlineTimer deadline = deadlineAfter(p->readTimeoutMs);
        bool ok = pullArrived(s);
        while (ok && s.bytesAvailable() < qint64(n) && !deadline.hasExpired()) {
            s.clearError();
            if (!s.waitForReadyRead(waitMs(deadline))) {
                const auto e = s.error();
                ok = e == QSerialPort::NoError || e == QSerialPort::TimeoutError;
            }
        }
        const qint64 take = std::min<qint64>(s.bytesAvailable(), n);
        const qint64 r = take > 0 ? s.read(static_cast<char *>(data), take) : 0;
        if (r < 0)
            return ft::IoError;
        got = static_cast<uint32_t>(r);
        return ok ? ft::Ok : ft::IoError;
    }

private:
    std::shared_ptr<OpenSerialPort> openPort(const QString &path, FtStatus &status) override
    {
        // The port registers its notifiers with the event dispatcher of its thread. A thread
        // not started by Qt has none, and the port would complain at every open and write;
        // it gets one here, which stays idle: no loop ever runs it, all waits here block.
        if (!QThread::currentThread()->eventDispatcher())
            QEventLoop giveThreadADispatcher;
        auto open = std::make_shared<OpenPort>();
        // Created here, on the thread that will make every call of this handle.
        open->port = std::make_unique<QSerialPort>();
        open->port->setPortName(path);
        if (!open->port->open(QIODevice::ReadWrite)) {
            const auto e = open->port->error();
            if (e == QSerialPort::PermissionError)
                std::fprintf(stderr,
                             "pliv: no permission to open %s. Install pliv's udev rule "
                             "(/usr/lib/udev/rules.d/70-pliv-ftdi.rules, in the package) and plug the "
                             "device in again, or add your user to the \"dialout\" group and log in again.\n",
                             qPrintable(path));
            status = e == QSerialPort::DeviceNotFoundError ? ft::DeviceNotFound : ft::DeviceNotOpened;
            return nullptr;
        }
        return open;
    }

    std::shared_ptr<OpenPort> find(FtHandle h) { return findAs<OpenPort>(h); }

    QList<ListedSerialPort> systemPorts() const override
    {
        QList<ListedSerialPort> out;
        QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
        std::sort(infos.begin(), infos.end(),
                  [](const QSerialPortInfo &a, const QSerialPortInfo &b) { return a.portName() < b.portName(); });
        for (const QSerialPortInfo &info : infos) {
            if (!info.hasVendorIdentifier() || info.vendorIdentifier() != FtdiVendorId)
                continue;
            const QString d = info.description().isEmpty() ? info.portName() : info.description();
            out.push_back({info.systemLocation(), d.toLatin1(), info.serialNumber().toLatin1()});
        }
        return out;
    }
};

} // namespace

std::unique_ptr<FtBackend> makeSerialBackend(const QList<NamedPort> &ports)
{
    return std::make_unique<SerialBackend>(ports);
}

} // namespace pliv
