// What the program did since the last daily status report: sweeps written per file, dosing
// passes and water per object, alarms raised and cleared, event-log lines, and the latest
// reading of each series. The logger, the dosing thread, the alarm monitor and the event log
// add to it from their threads; the status report takes it whole and starts a new period.
// Safe to use from any thread.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace pliv {

class ActivityTally {
public:
    static constexpr size_t MaxAlarmLines = 200; // kept of a period; the counts go on

    struct Reading {
        QString text; // as the meter answered it
        QString unit; // "%", "mS/m", "°C", "hPa", … ; empty when not known
        int64_t atMs = 0; // when it was read: the clock's nowMs() (monotonic, not the wall clock)
    };
    struct Period {
        std::map<QString, uint64_t> sweepsPerFile;  // a whole sweep line written, by file path
        uint64_t dosingPasses = 0;                  // dosing passes carried out
        std::map<QString, double> dosedMlPerObject; // water that reached a valve, by object label
        uint64_t alarmsRaised = 0;
        uint64_t alarmsCleared = 0;
        std::vector<QString> alarmLines;            // "raised: …" / "cleared: …", oldest first (bounded)
        uint64_t eventLines = 0;                    // lines written to the event log
    };

    void sweepWritten(const QString &file)
    {
        std::lock_guard hold(mutex_);
        ++period_.sweepsPerFile[file];
        files_.insert(file);
    }
    void dosingPass()
    {
        std::lock_guard hold(mutex_);
        ++period_.dosingPasses;
    }
    void dosed(const QString &object, double ml)
    {
        std::lock_guard hold(mutex_);
        period_.dosedMlPerObject[object] += ml;
    }
    void alarmRaised(const QString &what)
    {
        std::lock_guard hold(mutex_);
        ++period_.alarmsRaised;
        keepLine(QStringLiteral("raised: ") + what);
    }
    void alarmCleared(const QString &what)
    {
        std::lock_guard hold(mutex_);
        ++period_.alarmsCleared;
        keepLine(QStringLiteral("cleared: ") + what);
    }
    void eventLogged()
    {
        std::lock_guard hold(mutex_);
        ++period_.eventLines;
    }
    // The latest reading of a series (a logger code such as "M21"); kept across periods.
    void reading(const QString &series, const Reading &r)
    {
        std::lock_guard hold(mutex_);
        latest_[series] = r;
    }

    // The period so far, and a new one begun.
    Period takePeriod()
    {
        std::lock_guard hold(mutex_);
        Period out = std::move(period_);
        period_ = Period{};
        return out;
    }
    std::map<QString, Reading> latestReadings() const
    {
        std::lock_guard hold(mutex_);
        return latest_;
    }
    // Every file a sweep was written to since the start (the report tells their disks' space
    // also when the logger has stopped writing).
    std::set<QString> filesWritten() const
    {
        std::lock_guard hold(mutex_);
        return files_;
    }
    // Puts a period back in front of the one under way (its report could not be sent): the
    // next report tells both.
    void putBack(const Period &earlier)
    {
        std::lock_guard hold(mutex_);
        Period p = earlier;
        for (const auto &[file, n] : period_.sweepsPerFile)
            p.sweepsPerFile[file] += n;
        p.dosingPasses += period_.dosingPasses;
        for (const auto &[object, ml] : period_.dosedMlPerObject)
            p.dosedMlPerObject[object] += ml;
        p.alarmsRaised += period_.alarmsRaised;
        p.alarmsCleared += period_.alarmsCleared;
        for (const QString &line : period_.alarmLines)
            if (p.alarmLines.size() < MaxAlarmLines)
                p.alarmLines.push_back(line);
        p.eventLines += period_.eventLines;
        period_ = std::move(p);
    }

private:
    void keepLine(const QString &line)
    {
        if (period_.alarmLines.size() < MaxAlarmLines)
            period_.alarmLines.push_back(line);
    }

    mutable std::mutex mutex_;
    Period period_;
    std::map<QString, Reading> latest_;
    std::set<QString> files_;
};

} // namespace pliv
