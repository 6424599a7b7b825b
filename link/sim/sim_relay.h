/*
 * Declares a simulated device whose description is fixed, unlike the simulated meter's, which can
 * be changed, and whose receive answers nothing.
 */
#pragma once
#include "link/sim/sim_backend.h"

namespace pliv::sim {

class SimRelay final : public SimDevice {
public:
    explicit SimRelay(Clock &clock);
    static QByteArray defaultDescription() { return QByteArrayLiteral("USB <-> RS485 relay controller"); }
    QByteArray description() const override { return defaultDescription(); }
    std::vector<Reply> receive(const QByteArray &bytes, int64_t nowMs) override;

private:
    Clock &clock_;
};

} // namespace pliv::sim
