// A platform whose requests to end are not watched (neither POSIX nor Windows): the watcher
// never reports.
#include "shell/stop_signals.h"

namespace pliv {

namespace {
class UnwatchedStopSignals : public StopSignals {};
} // namespace

std::unique_ptr<StopSignals> StopSignals::watch() { return std::make_unique<UnwatchedStopSignals>(); }

} // namespace pliv
