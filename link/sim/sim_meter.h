#pragma once
#include "link/sim/sim_backend.h"

namespace pliv::sim {

class SimMeter final : public SimDevice {
public:
    explicit SimMeter(Clock &clock);
    static QByteArray defaultDescription() { return QByteArrayLiteral("USB <-> TDR meter"); }
    QByteArray description() const override { return description_; }
    void setDescription(const QByteArray &d) { description_ = d; }
    // 8-character module records, answered to "B" in this order.
    void setModules(const QList<QByteArray> &records);
    void setFirmware(const QByteArray &text);
    std::vector<Reply> receive(const QByteArray &bytes, int64_t nowMs) override;

private:
    Clock &clock_;
    QByteArray description_ = defaultDescription();
    QList<QByteArray> modules_;
    QByteArray firmware_ = "v2.13";
};

// The meter and the relay controller of the demo mode.
void addDemoDevices(SimBackend &backend);

} // namespace pliv::sim
