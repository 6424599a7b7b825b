// The simulated meter's memory banks: their contents, the logger's records, and the two
// unaddressed commands that read them ("HRS", "HRB").
#include "sim/sim_meter.h"
#include "sim/sim_meter_common.h"

#include <QDateTime>
#include <algorithm>

namespace pliv::sim {

using namespace meter_common;

// ---------------------------------------------------------------------------------------
// Memory

void SimMeter::setMemoryBank(int bank, const QByteArray &text)
{
    std::lock_guard lk(mutex_);
    if (bank >= 1 && bank <= MemoryBanks)
        banks_[bank - 1] = text;
}

QByteArray SimMeter::memoryBank(int bank) const
{
    std::lock_guard lk(mutex_);
    return bank >= 1 && bank <= MemoryBanks ? banks_[bank - 1] : QByteArray();
}

void SimMeter::appendMemoryRecord(const Module &m, const QDateTime &when)
{
    const Channel &c = m.channels[0];
    QByteArray line = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
    line += " M1 " + fixed(moistureOf(c.permittivity) + gauss(0.2), 1);
    line += " S1 " + fixed(std::max(0.0, c.salinity + gauss(0.001)), 3);
    line += " T1 " + fixed(c.temperature + gauss(0.1), 1) + "\r\n";
    QByteArray &bank = banks_[0];
    bank += line;
    // The bank holds what its read-out can carry within its wait; the oldest records go first.
    constexpr int kBankBytes = 16000;
    while (bank.size() > kBankBytes) {
        const int eol = bank.indexOf("\r\n");
        bank.remove(0, eol < 0 ? bank.size() : eol + 2);
    }
}

std::optional<QByteArray> SimMeter::answerUnaddressed(const QByteArray &cmd)
{
    auto recordsIn = [](const QByteArray &bank) { return bank.count("\r\n"); };
    if (cmd == "HRS") {
        QByteArray r = "MEM " + QByteArray::number(MemoryBanks) + " BANKS:";
        for (int b = 0; b < MemoryBanks; ++b)
            r += " " + QByteArray::number(b + 1) + "=" + QByteArray::number(recordsIn(banks_[b]));
        return r + " RECORDS";
    }
    // "HRB", the bank number, then a backslash and an "r" (two characters, not a carriage return).
    if (cmd.startsWith("HRB") && cmd.endsWith("\\r") && cmd.size() > 5) {
        const QByteArray number = cmd.mid(3, cmd.size() - 5);
        bool ok = false;
        const int bank = number.toInt(&ok);
        if (!ok || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        if (bank < 1 || bank > MemoryBanks)
            return QByteArray("E NO BANK");
        return banks_[bank - 1].isEmpty() ? QByteArray("EMPTY") : banks_[bank - 1];
    }
    return std::nullopt;
}

} // namespace pliv::sim
