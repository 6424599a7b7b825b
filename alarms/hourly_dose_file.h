// The water of the last 24 hours kept across a restart of the program: "water-24h.txt" in the
// settings folder, beside the mail settings. One line per hour that holds water: the time the
// hour began (UTC, ISO 8601) and its water in tenths of a millilitre. Read once at the start
// into the ring, saved whole (a new file renamed over the old) when the ring changes, no more
// often than every SaveIntervalMs, and at the end. A restart therefore keeps the diurnal
// total, and with it the leak limit, where the last run left it (to the last save).
#pragma once

#include "irrigation/dose_shared.h"
#include "link/clock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace pliv::alarms {

class HourlyDoseFile {
public:
    static constexpr const char *FileName = "water-24h.txt";
    static constexpr int64_t SaveIntervalMs = 10 * 1000;

    // folder: the settings folder; empty: nothing is read or saved.
    HourlyDoseFile(Clock &clock, irrigation::HourlyDose &ring, QString folder);

    QString path() const;

    // Puts the water the file keeps back into the ring. Empty when all of it could be used (or
    // there is no file), else what could not be used, naming the file and the lines; the lines
    // that could be read are used all the same.
    QString load();
    // Once a second: saves when the ring holds something new and the last save is
    // SaveIntervalMs ago or more. A failure is told once (until a save succeeds or fails
    // otherwise); empty otherwise.
    QString saveWhenChanged();
    // Saves when the ring holds something not saved yet (at the end). Empty, or what failed.
    QString save();

    using StampedHour = irrigation::HourlyDose::StampedHour;
    static QByteArray format(const std::vector<StampedHour> &hours);
    // The hours of a file's text; each line that cannot be read is named in problems.
    static std::vector<StampedHour> parse(const QByteArray &text, QStringList *problems);

private:
    Clock &clock_;
    irrigation::HourlyDose &ring_;
    QString folder_;
    std::uint64_t savedChanges_ = 0;
    int64_t lastSaveMs_ = 0;
    bool saveTried_ = false;
    QString lastProblem_;
};

} // namespace pliv::alarms
