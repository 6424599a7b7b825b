// The water of the last 24 hours as kept for the next start ("water-24h.txt"). Whatever the
// text, reading it names the lines it cannot use and takes whole non-negative amounts with a
// time; what it took saves to a text that reads back to the same hours; put back into a ring,
// none of it is lost or made up, and none outlives its day.
#include "alarms/hourly_dose_file.h"
#include "fuzz_check.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

using namespace pliv::alarms;
using pliv::irrigation::HourlyDose;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    QStringList problems;
    const std::vector<HourlyDose::StampedHour> hours = HourlyDoseFile::parse(text, &problems);
    for (const QString &p : problems)
        PLIV_FUZZ_CHECK(p.startsWith(QLatin1String("line ")));
    for (const HourlyDose::StampedHour &h : hours)
        PLIV_FUZZ_CHECK(h.start.isValid() && h.tenthsOfMl >= 0);

    // Saved and read again: the same hours.
    QStringList again;
    const std::vector<HourlyDose::StampedHour> reread = HourlyDoseFile::parse(HourlyDoseFile::format(hours), &again);
    PLIV_FUZZ_CHECK(again.isEmpty());
    PLIV_FUZZ_CHECK(reread.size() == hours.size());
    for (size_t i = 0; i < hours.size(); ++i)
        PLIV_FUZZ_CHECK(reread[i].start == hours[i].start && reread[i].tenthsOfMl == hours[i].tenthsOfMl);

    // Restored at a moment after all of them: the water of the hours less than a day old.
    const QDateTime now = QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC);
    HourlyDose ring;
    ring.restore(hours, 5 * HourlyDose::HourMs, now);
    std::int64_t young = 0;
    for (const HourlyDose::StampedHour &h : hours)
        if (h.start.msecsTo(now) < 24 * HourlyDose::HourMs)
            young += h.tenthsOfMl; // each at most 10^12, and the file is short
    PLIV_FUZZ_CHECK(ring.total() == young);
    ring.advanceTo(5 + 24);
    PLIV_FUZZ_CHECK(ring.total() == 0);
    return 0;
}
