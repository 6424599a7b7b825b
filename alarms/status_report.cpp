/*
 * Decides when the daily report is due and lays out its text. The schedule uses two clocks: the
 * wall clock tells which day's report is owed, the monotonic one how much time has really passed.
 * set() and due() share the last day dealt with, and due() records a day before it answers, so
 * asking again does not repeat the report. The text is built separately from the facts handed in;
 * only the disks' space is looked up here.
 */
#include "alarms/status_report.h"

#include "alarms/alarm_monitor.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStorageInfo>

#include <algorithm>

namespace pliv::alarms {

namespace {

constexpr int64_t DayMs = 24 * 3600 * 1000;

QString stamp(const QDateTime &t) { return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }

// 93784000 ms is 93784 s and reads "1 d 02:03:04"; a negative time counts as zero.
QString duration(int64_t ms)
{
    const int64_t s = std::max<int64_t>(0, ms / 1000);
    return QStringLiteral("%1 d %2:%3:%4")
        .arg(s / 86400)
        .arg(s / 3600 % 24, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

// The C locale keeps the number format the same whatever the computer's language.
QString bytes(qint64 n) { return QLocale::c().formattedDataSize(n, 1); }

} // namespace

// With at_ 08:00, 07:59 on the 5th gives the 4th and 08:00 gives the 5th.
QDate StatusReportSchedule::lastScheduledDay(const QDateTime &wall) const
{
    return wall.time() >= at_ ? wall.date() : wall.date().addDays(-1);
}

void StatusReportSchedule::set(bool on, const QTime &at)
{
    const bool wasOn = on_;
    on_ = on;
    // Seconds are dropped, and an invalid time falls back to 08:00.
    at_ = at.isValid() ? QTime(at.hour(), at.minute()) : QTime(8, 0);
    if (!on_)
        return;
    const QDate day = lastScheduledDay(clock_.wallNow());
    // Switching on counts the latest report time as dealt with: switched on at 10:00 for 08:00,
    // the first report comes tomorrow.
    if (!wasOn || !doneDay_.isValid()) {
        doneDay_ = day;
        doneMs_ = clock_.nowMs();
    } else {
        // The day never moves back here. Changing 08:00 to 18:00 at 10:00 makes day yesterday, but
        // today stays done, so 18:00 sends no second report.
        doneDay_ = std::max(doneDay_, day);
    }
}

bool StatusReportSchedule::due()
{
    if (!on_)
        return false;
    const QDate day = lastScheduledDay(clock_.wallNow());
    const int64_t now = clock_.nowMs();
    // A jump over several days still gives one report, since doneDay_ goes straight to the latest
    // day.
    if (day > doneDay_ || (day < doneDay_ && now - doneMs_ >= DayMs)) {
        doneDay_ = day;
        doneMs_ = now;
        // The day is already marked done, so its report is dropped, not postponed: after one sent
        // on waking at 07:50, the 08:00 one is skipped. reported_ keeps the initial zero in
        // reportedMs_ from passing for a report.
        if (reported_ && now - reportedMs_ < StatusReportSchedule::MinimumGapMs)
            return false; // the day's report went out a little while ago
        reported_ = true;
        reportedMs_ = now;
        return true;
    }
    return false;
}

QString statusReportText(const StatusReportFacts &f)
{
    QStringList out;
    out << QStringLiteral("PLIV status report%1").arg(f.site.trimmed().isEmpty() ? QString() : QStringLiteral(": ") + f.site.trimmed());
    out << QStringLiteral("Time: ") + stamp(f.now);
    out << QStringLiteral("Since: %1 (%2)").arg(stamp(f.since), f.sinceStart ? QStringLiteral("the program's start")
                                                                              : QStringLiteral("the last report"));
    out << QStringLiteral("Program: version %1, running for %2").arg(f.version, duration(f.uptimeMs));
    out << QString();

    const ActivityTally::Period &p = f.period;
    out << QStringLiteral("Logger sweeps written:");
    if (p.sweepsPerFile.empty())
        out << QStringLiteral("  none");
    for (const auto &[file, n] : p.sweepsPerFile)
        out << QStringLiteral("  %1: %2").arg(QDir::toNativeSeparators(file)).arg(n);
    out << QStringLiteral("Dosing passes: %1").arg(p.dosingPasses);
    out << QStringLiteral("Water dosed:");
    if (p.dosedMlPerObject.empty())
        out << QStringLiteral("  none");
    for (const auto &[object, ml] : p.dosedMlPerObject)
        out << QStringLiteral("  %1: %2 l").arg(object, AlarmMonitor::formatLitres(ml / 1000.0));
    out << QStringLiteral("Alarms: %1 raised, %2 cleared").arg(p.alarmsRaised).arg(p.alarmsCleared);
    for (const QString &line : p.alarmLines)
        out << QStringLiteral("  ") + line;
    // The list of lines may be shorter than the counts: 30 raised and 25 cleared with 50 lines
    // gives "and 5 more". Comparing first keeps the unsigned subtraction from wrapping.
    if (const uint64_t told = p.alarmLines.size(); p.alarmsRaised + p.alarmsCleared > told)
        out << QStringLiteral("  and %1 more (see the event log)").arg(p.alarmsRaised + p.alarmsCleared - told);
    out << QStringLiteral("Alarms active now:");
    if (f.activeAlarms.isEmpty())
        out << QStringLiteral("  none");
    for (const QString &a : f.activeAlarms)
        out << QStringLiteral("  ") + a;
    out << QStringLiteral("Event log: %1 lines written%2")
               .arg(p.eventLines)
               .arg(f.eventLogPath.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(QDir::toNativeSeparators(f.eventLogPath)));
    out << QStringLiteral("Water of the last 24 h: %1 l (limit %2 l)")
               .arg(AlarmMonitor::formatLitres(f.litres), AlarmMonitor::formatLitres(f.limitLitres));
    out << QString();

    out << QStringLiteral("Last readings:");
    if (f.readings.empty())
        out << QStringLiteral("  none");
    for (const auto &[series, r] : f.readings) {
        const QString value = r.unit.isEmpty() ? r.text : r.text + QLatin1Char(' ') + r.unit;
        // Readings carry monotonic times; the distance from nowMs is applied to the wall time, so
        // one taken 90 s earlier shows now less 90 s.
        out << QStringLiteral("  %1: %2 (%3)").arg(series, value, stamp(f.now.addMSecs(r.atMs - f.nowMs)));
    }
    out << QString();

    // One line per disk, naming the folders on it.
    out << QStringLiteral("Free space:");
    struct Disk {
        QStringList folders;
        qint64 free = 0, total = 0;
    };
    // Keyed by the disk's root path, so folders on the same disk share one line and its space is
    // not told twice.
    std::map<QString, Disk> disks;
    QStringList unknown;
    for (const QString &folder : f.folders) {
        const QStorageInfo storage(folder);
        // Folders that cannot be measured are set aside and listed after the disks, so one missing
        // folder does not hide the others.
        if (!QFileInfo(folder).isDir() || !storage.isValid() || !storage.isReady()) {
            unknown << QStringLiteral("  %1: not known (no such folder, or its disk cannot be read)").arg(QDir::toNativeSeparators(folder));
            continue;
        }
        Disk &d = disks[storage.rootPath()];
        if (!d.folders.contains(QDir::toNativeSeparators(folder)))
            d.folders << QDir::toNativeSeparators(folder);
        // The space this user may still fill, which can be less than all the free space on the
        // disk.
        d.free = storage.bytesAvailable();
        d.total = storage.bytesTotal();
    }
    if (disks.empty() && unknown.isEmpty())
        out << QStringLiteral("  no output folder known");
    for (const auto &[root, d] : disks)
        out << QStringLiteral("  %1 free of %2 (%3)").arg(bytes(d.free), bytes(d.total), d.folders.join(QStringLiteral(", ")));
    out << unknown;
    return out.join(QLatin1Char('\n'));
}

} // namespace pliv::alarms
