// The user's own folders for what the program keeps between runs (its settings, its event log).
#pragma once

#include <QString>

namespace pliv {

// The folder named by the environment variable `variable` (XDG_CONFIG_HOME, XDG_STATE_HOME),
// or `belowHome` under the home folder when the variable is unset or not an absolute path
// (a relative one names no fixed place), with "pliv" appended.
QString userFolder(const char *variable, const QString &belowHome);

} // namespace pliv
