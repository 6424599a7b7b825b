// The program's own event log: what an operator reads after the fact, such as an unattended
// start that could not begin, the meter lost and back, the logger stopping. One line per
// event: the clock's "YYYY-MM-DD HH:NN:SS", a space, the text on one line. Each line goes to
// standard error and is appended whole to "pliv-events.log" in the log's folder; a file that
// would grow past its size limit is moved aside first ("pliv-events.log.1", the one before
// that "pliv-events.log.2"; older ones are deleted). Safe to use from any thread.
#pragma once

#include "link/activity_tally.h"
#include "link/clock.h"

#include <QString>
#include <mutex>

namespace pliv {

class EventLog {
public:
    static constexpr qint64 DefaultMaxBytes = 1024 * 1024;
    static constexpr int KeptOldFiles = 2;
    static constexpr const char *FileName = "pliv-events.log";

    // Without a folder the events go to standard error only.
    explicit EventLog(Clock &clock, QString folder = {}, qint64 maxBytes = DefaultMaxBytes);

    // Where the log goes unless told otherwise: "pliv" in the user's state folder
    // ($XDG_STATE_HOME, else ~/.local/state; on Windows %LOCALAPPDATA%).
    static QString defaultFolder();

    void setFolder(const QString &folder);
    // Counts every line written in the tally of the daily status report (null: none).
    void setTally(ActivityTally *tally);
    // The log file; empty without a folder.
    QString filePath() const;

    // Writes one event; line breaks in `text` become spaces.
    void record(const QString &text);

private:
    QString pathLocked() const;
    void rotateLocked(const QString &path);

    Clock &clock_;
    qint64 maxBytes_;
    mutable std::mutex mutex_;
    QString folder_;
    ActivityTally *tally_ = nullptr;
    QString lastWriteError_; // told on standard error once, not at every event
};

} // namespace pliv
