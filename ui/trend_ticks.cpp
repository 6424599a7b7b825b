// The ticks of the trend chart's axes: round values for the y axes, round local times for the
// time axis.
#include "ui/trend_drawing.h"

#include <QDate>
#include <QDateTime>
#include <algorithm>
#include <cmath>

namespace pliv::ui {

// Divides the range by maxTicks and rounds that spacing up to 1, 2, 5 or 10 times a power of ten.
// For 0.3 to 9.7 with maxTicks 5 the raw spacing is 1.88, the step 2 and the ticks 2, 4, 6, 8.
// When both ends fall on multiples there is one tick more than maxTicks: 0 to 10 gives six.
std::vector<double> roundTicks(double lo, double hi, int maxTicks)
{
    std::vector<double> out;
    // Written as a negation so that a NaN end also returns no ticks; an infinite end would leave
    // no usable step.
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi))
        return out;
    maxTicks = std::max(maxTicks, 1);
    const double raw = (hi - lo) / maxTicks;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * mag;
    for (double m : {1.0, 2.0, 5.0}) {
        // The tolerance keeps a spacing that rounding pushed just above 2 from jumping to 5.
        if (m * mag >= raw * (1 - 1e-9)) {
            step = m * mag;
            break;
        }
    }
    const double first = std::ceil(lo / step - 1e-9);
    const double last = std::floor(hi / step + 1e-9);
    // Each tick is its index times the step, so rounding errors do not add up along the axis.
    for (double i = first; i <= last; ++i) {
        const double v = i * step;
        // A range starting just below zero gives index -0.0, which would carry its minus sign into
        // the tick.
        out.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    }
    return out;
}

// Takes the finest step that needs no more than maxTicks intervals, first from the fixed steps,
// then from whole months. lo, hi and the returned positions count seconds from the origin, while
// the search between runs on epoch seconds.
std::vector<TimeTick> roundTimeTicks(double lo, double hi, qint64 originMs, int maxTicks, const QTimeZone &zone)
{
    std::vector<TimeTick> out;
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || hi - lo > 1e11)
        return out;
    maxTicks = std::max(maxTicks, 1);
    const double origin = double(originMs) / 1000;
    const double from = origin + lo;
    const double to = origin + hi;
    const double span = hi - lo;
    constexpr qint64 Day = 86400;
    auto at = [&zone](qint64 secs) { return QDateTime::fromSecsSinceEpoch(secs, zone); };
    auto push = [&](qint64 secs, const QString &label, const QString &date) {
        out.push_back({double(secs) - origin, label, date});
    };

    // Steps of fixed length, aligned on the local clock (weeks on Mondays).
    static constexpr qint64 fixed[] = {1,    2,    5,     10,    15,    30,    60,      120,      300,
                                       600,  900,  1800,  3600,  7200,  10800, 21600,   43200,    Day,
                                       2 * Day, 7 * Day, 14 * Day};
    for (qint64 step : fixed) {
        if (span / double(step) > maxTicks)
            continue;
        // 1970-01-05 was a Monday.
        const qint64 shift = step >= 7 * Day ? 4 * Day : 0;
        const qint64 offset0 = zone.offsetFromUtc(at(qint64(std::floor(from))));
        // Rounds up on the local clock: with an offset of 3600, a step of 3600 and from at 1000,
        // local 4600 becomes 7200, which is 3600 in UTC.
        qint64 local = qint64(std::ceil((from + double(offset0) - double(shift)) / double(step))) * step + shift;
        QDate lastDate;
        for (int guard = 0; guard < 4 * maxTicks + 8; ++guard, local += step) {
            // The local time back to UTC with the offset in force then (a DST change moves it).
            qint64 secs = local - offset0;
            secs = local - zone.offsetFromUtc(at(secs));
            if (double(secs) > to)
                break;
            // The start was aligned with the offset at the left edge, so a larger offset at the
            // tick itself can move it before the range.
            if (double(secs) < from)
                continue;
            const QDateTime t = at(secs);
            const QDate d = t.date();
            if (step < Day) {
                const QString label = t.toString(step < 60 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
                // The date goes only with the first tick and with the first one of each new day.
                push(secs, label, d != lastDate ? d.toString(QStringLiteral("yyyy-MM-dd")) : QString());
            } else {
                const bool newYear = !lastDate.isValid() || d.year() != lastDate.year();
                push(secs, d.toString(QStringLiteral("MM-dd")), newYear ? QString::number(d.year()) : QString());
            }
            lastDate = d;
        }
        return out;
    }

    // Months and years, from the first of a month at local midnight.
    const double month = 30.44 * Day;
    int months = 0;
    for (int m : {1, 3, 6, 12, 24, 60, 120, 240, 600, 1200}) {
        if (span / (m * month) <= maxTicks) {
            months = m;
            break;
        }
    }
    // Even 1200 months can be too fine for a very long span with few ticks.
    if (months == 0)
        return out;
    const QDate start = at(qint64(std::floor(from))).date();
    int index = start.year() * 12 + start.month() - 1;
    // Rounds the month count up to a multiple of the step: May 2024 is 24292, which a step of 3
    // turns into 24294, July 2024.
    index = (index + months - 1) / months * months;
    for (int guard = 0; guard < 4 * maxTicks + 8; ++guard, index += months) {
        const QDate d(index / 12, index % 12 + 1, 1);
        const qint64 secs = QDateTime(d, QTime(0, 0), zone).toSecsSinceEpoch();
        if (double(secs) > to)
            break;
        if (double(secs) < from)
            continue;
        // Steps of 12 months or more land on January, so the year alone names the tick.
        push(secs, d.toString(months < 12 ? QStringLiteral("yyyy-MM") : QStringLiteral("yyyy")), QString());
    }
    return out;
}

} // namespace pliv::ui
