// A platform whose requests to end are not watched yet (on Windows a console control handler
// and the session's end would go here): the watcher never reports.
#include "shell/stop_signals.h"

namespace pliv {

namespace {
class UnwatchedStopSignals : public StopSignals {};
} // namespace

std::unique_ptr<StopSignals> StopSignals::watch() { return std::make_unique<UnwatchedStopSignals>(); }

} // namespace pliv
