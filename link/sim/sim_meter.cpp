/*
 * A simulated meter that answers two commands: receive takes a whole frame, reads the address from
 * byte 23 and the command from byte 24 on, and gives no reply to anything else.
 */
#include "link/sim/sim_meter.h"
#include "link/sim/sim_relay.h"

namespace pliv::sim {

SimMeter::SimMeter(Clock &clock) : clock_(clock)
{
    modules_ = {"H0000002", "G00001F3", "T00001F1"};
}

void SimMeter::setModules(const QList<QByteArray> &records) { modules_ = records; }
void SimMeter::setFirmware(const QByteArray &text) { firmware_ = text; }

std::vector<Reply> SimMeter::receive(const QByteArray &bytes, int64_t)
{
    // The shortest frame answered has 24 bytes before a one-letter command.
    if (bytes.size() < 25 || uint8_t(bytes[23]) == 0xFF)
        return {};
    const uint8_t addr = uint8_t(bytes[23]);
    const QByteArray cmd = bytes.mid(24);
    if (addr == 0 && cmd == "B")
        return {Reply{modules_.join(), 5}};
    if (cmd == "W")
        return {Reply{firmware_, 5}};
    return {};
}

void addDemoDevices(SimBackend &backend)
{
    backend.addDevice(std::make_shared<SimMeter>(backend.clock()));
    backend.addDevice(std::make_shared<SimRelay>(backend.clock()));
}

} // namespace pliv::sim
