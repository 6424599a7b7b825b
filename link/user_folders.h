// The user's own folders for what the program keeps between runs (its settings, its event log).
#pragma once

#include <QString>

namespace pliv {

// The folder named by the environment variable `variable` (XDG_CONFIG_HOME, XDG_STATE_HOME),
// or `belowHome` under the home folder when the variable is unset or not an absolute path
// (a relative one names no fixed place), with "pliv" appended.
QString userFolder(const char *variable, const QString &belowHome);

// The program's settings: $XDG_CONFIG_HOME/pliv, else ~/.config/pliv; on Windows the user's
// roaming application data folder, %APPDATA%\pliv.
QString userSettingsFolder();
// The program's own state, such as its event log: $XDG_STATE_HOME/pliv, else
// ~/.local/state/pliv; on Windows the user's local application data folder, %LOCALAPPDATA%\pliv.
QString userStateFolder();

} // namespace pliv
