/*
 * A simulated relay controller that never replies to what it receives.
 */
#include "link/sim/sim_relay.h"

namespace pliv::sim {
SimRelay::SimRelay(Clock &clock) : clock_(clock) {}
std::vector<Reply> SimRelay::receive(const QByteArray &, int64_t) { return {}; }
} // namespace pliv::sim
