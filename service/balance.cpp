#include "service/balance.h"

#include "link/serial_backend.h"

#ifndef _WIN32
#include <QSerialPortInfo>
#endif

#include <algorithm>
#include <cmath>

namespace pliv::service {

namespace {

// Why the serial backend could not open the balance's port.
QString openFailure(FtStatus status)
{
    return status == ft::DeviceNotFound ? QStringLiteral("the system has no such port.")
                                        : QStringLiteral("it is in use by another program, or not permitted.");
}

} // namespace

SerialBalance::SerialBalance(QString port, Clock &clock) : port_(std::move(port)), clock_(clock) {}

BalanceReply SerialBalance::request()
{
    BalanceReply r;
    if (port_.isEmpty()) {
        r.opened = false;
        r.error = QStringLiteral("No serial port is chosen for the balance: the system lists no serial port with "
                                 "this number.");
        return r;
    }
    // The port through the serial backend (the same on every system), as the one device of its
    // own listing; it is open for the request only.
    const std::unique_ptr<FtBackend> serial = makeSerialBackend({{port_, port_}});
    const QByteArray path = port_.toLocal8Bit();
    FtHandle h = 0;
    if (const FtStatus st = serial->openByPort(path.constData(), h); st != ft::Ok) {
        r.opened = false;
        r.error = QStringLiteral("The balance port \"%1\" cannot be opened: %2").arg(port_, openFailure(st));
        return r;
    }
    serial->setBaudRate(h, Baud);
    serial->setDataCharacteristics(h, 8, 0, 0); // 8 data bits, 1 stop bit, no parity
    serial->setFlowControl(h, 0, 0x11, 0x13);   // no flow control
    serial->setTimeouts(h, ReplyPauseMs, 1000);
    // Whatever the port holds from before is not the answer.
    serial->purge(h, ft::PurgeRx);
    uint32_t written = 0;
    serial->write(h, "SUI\r\n", 5, written);
    clock_.sleepFor(ReplyPauseMs);
    uint32_t queued = 0;
    if (serial->getQueueStatus(h, queued) == ft::Ok && queued > 0) {
        r.bytes.resize(qsizetype(queued));
        uint32_t got = 0;
        serial->read(h, r.bytes.data(), queued, got);
        r.bytes.resize(qsizetype(got));
    }
    serial->close(h);
    return r;
}

SimBalance::SimBalance(Clock &clock) : clock_(clock), originMs_(clock.nowMs()) {}

double SimBalance::weightAt(int64_t ms) const
{
    // 250 g of dry sample holding 40 g of water, losing it over some hours.
    const double hours = double(ms - originMs_) / 3600000.0;
    return 250.0 + 40.0 * std::exp(-hours / 3.0);
}

BalanceReply SimBalance::request()
{
    clock_.sleepFor(ReplyPauseMs);
    BalanceReply r;
    r.bytes = "SUI A   " + QByteArray::number(weightAt(clock_.nowMs()), 'f', 4).rightJustified(10, ' ') + " g\r\n";
    return r;
}

QString balancePortForNumber(int n)
{
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(n);
#else
    QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
    std::sort(infos.begin(), infos.end(),
              [](const QSerialPortInfo &a, const QSerialPortInfo &b) { return a.portName() < b.portName(); });
    if (n < 1 || n > infos.size())
        return {};
    return infos[n - 1].systemLocation();
#endif
}

} // namespace pliv::service
