// The laboratory balance of the weighing logger: one request "SUI" CR LF, and whatever
// the balance has sent 150 ms later. The serial balance opens its port for the request
// only and must be used from a thread that is not the window's; the simulated one answers
// with a slowly changing weight for the demo mode.
#pragma once

#include "link/clock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <atomic>

namespace pliv::service {

struct BalanceReply {
    bool opened = true;   // false: the port could not be opened (error says why)
    QString error;
    QByteArray bytes;     // all bytes received after the request
};

class Balance {
public:
    static constexpr int Baud = 19200;
    static constexpr int ReplyPauseMs = 150;
    virtual ~Balance() = default;
    // The port as shown to the operator.
    virtual QString portName() const = 0;
    virtual BalanceReply request() = 0;
};

// A balance on a serial port (a COM port, a USB adapter, a pseudo-terminal): 19200 baud,
// 8 data bits, no parity, 1 stop bit, no flow control. The pause runs on the given clock.
class SerialBalance final : public Balance {
public:
    SerialBalance(QString port, Clock &clock);
    QString portName() const override { return port_; }
    BalanceReply request() override;

private:
    QString port_;
    Clock &clock_;
};

// The demo mode's balance: a wet sample drying slowly on the scale, on the given clock.
// Reply "SUI A   " + the weight in grams, ten characters wide + " g" CR LF.
class SimBalance final : public Balance {
public:
    explicit SimBalance(Clock &clock);
    QString portName() const override { return QStringLiteral("simulated balance"); }
    BalanceReply request() override;
    double weightAt(int64_t ms) const;

private:
    Clock &clock_;
    int64_t originMs_;
};

// The port that the spin edit's number n chooses: "COMn" on Windows; elsewhere the n-th
// serial port the system lists, sorted by name (empty when there are fewer).
QString balancePortForNumber(int n);

} // namespace pliv::service
