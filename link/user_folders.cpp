/*
 * Works out the paths of the program's settings and state folders from the environment, falling
 * back to a system or home folder, and appends "pliv". It only builds the paths and does not
 * create the folders.
 */
#include "link/user_folders.h"

#include <QDir>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#endif

namespace pliv {

namespace {

#if defined(_WIN32)
// %APPDATA% or %LOCALAPPDATA% as the environment names it (an absolute path), else the folder
// Windows keeps for it, with "pliv" appended.
QString windowsFolder(const char *variable, REFKNOWNFOLDERID known)
{
    QString base = qEnvironmentVariable(variable);
    // An unset variable gives an empty string, which is not absolute, so it takes the fallback
    // too.
    if (!QDir::isAbsolutePath(base)) {
        PWSTR path = nullptr;
        base = SHGetKnownFolderPath(known, KF_FLAG_DEFAULT, nullptr, &path) == S_OK
                   ? QString::fromWCharArray(path)
                   : QDir::homePath();
        // The path must be freed by the caller even when the lookup failed; a null pointer is
        // allowed here.
        CoTaskMemFree(path);
    }
    return QDir::cleanPath(QDir(QDir::fromNativeSeparators(base)).filePath(QStringLiteral("pliv")));
}
#endif

} // namespace

QString userFolder(const char *variable, const QString &belowHome)
{
    const QString named = qEnvironmentVariable(variable);
    // With belowHome ".config", a value of "/srv/cfg" is used as it is, while "cfg" gives
    // ".config" under the home folder.
    const QString base = QDir::isAbsolutePath(named) ? named : QDir::home().filePath(belowHome);
    return QDir::cleanPath(QDir(base).filePath(QStringLiteral("pliv")));
}

QString userSettingsFolder()
{
#if defined(_WIN32)
    return windowsFolder("APPDATA", FOLDERID_RoamingAppData);
#else
    return userFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
#endif
}

QString userStateFolder()
{
#if defined(_WIN32)
    return windowsFolder("LOCALAPPDATA", FOLDERID_LocalAppData);
#else
    return userFolder("XDG_STATE_HOME", QStringLiteral(".local/state"));
#endif
}

} // namespace pliv
