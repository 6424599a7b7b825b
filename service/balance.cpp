#include "service/balance.h"

#include <QEventLoop>
#include <QSerialPort>
#include <QSerialPortInfo>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace pliv::service {

SerialBalance::SerialBalance(QString port, Clock &clock) : port_(std::move(port)), clock_(clock) {}

BalanceReply SerialBalance::request()
{
    BalanceReply r;
    // The port registers notifiers with its thread's event dispatcher; a thread not started
    // by Qt gets one that stays idle (every wait here polls the port itself).
    if (!QThread::currentThread()->eventDispatcher())
        QEventLoop giveThreadADispatcher;
    QSerialPort port;
    port.setPortName(port_);
    if (port_.isEmpty() || !port.open(QIODevice::ReadWrite)) {
        r.opened = false;
        r.error = port_.isEmpty() ? QStringLiteral("No serial port is chosen for the balance: the system lists no "
                                                   "serial port with this number.")
                                  : QStringLiteral("The balance port \"%1\" cannot be opened: %2").arg(port_, port.errorString());
        return r;
    }
    port.setBaudRate(Baud);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    // Whatever the port holds from before is not the answer.
    port.clear(QSerialPort::Input);
    while (port.waitForReadyRead(0))
        port.readAll();
    port.readAll();
    port.write("SUI\r\n");
    port.waitForBytesWritten(1000);
    clock_.sleepFor(ReplyPauseMs);
    for (int i = 0; i < 64 && port.waitForReadyRead(0); ++i) {
    }
    r.bytes = port.readAll();
    port.close();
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
