// The files the program keeps in the user's settings folder (the mail settings, the password,
// the water of the last 24 hours): the folder made private to the user, and each file written
// whole to a new file that then takes the old one's place, so a power cut leaves the old file
// or the new one, never a mixture.
#pragma once

#include <QByteArray>
#include <QString>

namespace pliv::alarms {

// Makes the settings folder when it is not there, readable by its owner alone (on Windows the
// folder is in the user's profile, private to the user already). Empty when it is there, else
// why it cannot be made.
QString makeSettingsFolder(const QString &folder);

// Writes data to a new file beside path, flushes it to the disk and renames it over path; the
// new file is readable and writable by its owner alone from the start (not on Windows, where
// it takes its folder's access). Empty when done, else what failed, naming the file.
QString replaceFileWhole(const QString &path, const QByteArray &data);

} // namespace pliv::alarms
