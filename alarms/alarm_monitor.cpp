#include "alarms/alarm_monitor.h"

#include <QLocale>

#include <cmath>

namespace pliv::alarms {

AlarmMonitor::AlarmMonitor(Clock &clock, irrigation::HourlyDose &hourlyDose, irrigation::StuckAlarm &stuck,
                           logging::TdrErrorAlarm &tdrError)
    : clock_(clock), hourlyDose_(hourlyDose), stuck_(stuck), tdrError_(tdrError)
{
}

void AlarmMonitor::setLimitLitres(double litres)
{
    if (!std::isfinite(litres) || litres < 0)
        litres = 0;
    // Litres with three decimals are whole tenths of a millilitre: the comparison with the
    // ring's sum is exact.
    limitTenthsMl_ = std::llround(litres * 10000.0);
}

void AlarmMonitor::setEmailActivity(int row, bool on)
{
    if (validRow(row))
        email_[row] = on;
}

bool AlarmMonitor::emailActivity(int row) const { return validRow(row) && email_[row]; }
bool AlarmMonitor::active(int row) const { return validRow(row) && active_[row]; }

QString AlarmMonitor::cell(int column, int row) const
{
    if (!validRow(row) || (column != 1 && column != 2))
        return {};
    const bool on = column == 1 ? email_[row] : active_[row];
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

void AlarmMonitor::clearAlarm(int column, int row)
{
    // Only the button column has buttons; its cell two columns on is the row's "Active" box.
    if (column != 0 || !validRow(row))
        return;
    active_[row] = false;
    switch (row) {
    case LeakRow: LeakAlarm_.take(); break;
    case StuckRow: stuck_.take(); break;
    case TdrErrorRow: tdrError_.take(); break;
    }
}

QString AlarmMonitor::formatLitres(double litres)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(litres, 'g', 15);
}

QString AlarmMonitor::textOf(unsigned alarms)
{
    QString text;
    if (alarms & (1u << LeakRow))
        text += QLatin1String(LeakText);
    if (alarms & (1u << StuckRow))
        text += QLatin1String(StuckText);
    if (alarms & (1u << TdrErrorRow))
        text += QLatin1String(TdrErrorText);
    if (alarms & TestBit)
        text += QLatin1String(TestText);
    return text;
}

QString AlarmMonitor::mailBody(const Tick &t, const QString &site) const
{
    QString body = t.mailText;
    body += QStringLiteral("\n\nTime: ") + clock_.wallNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    body += QStringLiteral("\nWater of the last 24 h: %1 l (limit %2 l)")
                .arg(formatLitres(t.litres), formatLitres(limitLitres()));
    if (!site.trimmed().isEmpty())
        body += QStringLiteral("\nSite: ") + site.trimmed();
    return body + QLatin1Char('\n');
}

AlarmMonitor::Tick AlarmMonitor::tick(bool mailIdle)
{
    Tick t;
    // A new hour of elapsed time empties its slot (the water of the same hour a day ago), and
    // those of hours skipped while the timer did not run. The wall clock plays no part: a
    // clock set back or forward neither hides nor invents water.
    hourlyDose_.advanceTo(clock_.nowMs() / irrigation::HourlyDose::HourMs);
    const int64_t total = hourlyDose_.total();
    t.litres = double(total) / 10000.0;
    if (total > limitTenthsMl_)
        LeakAlarm_.raise();

    unsigned raised = 0;
    bool send = false;
    auto mark = [&](int row, bool wasRaised) {
        if (!wasRaised)
            return;
        raised |= 1u << row;
        if (email_[row] && !active_[row])
            send = true;
        active_[row] = true;
    };
    mark(LeakRow, LeakAlarm_.take());
    mark(StuckRow, stuck_.take());
    mark(TdrErrorRow, tdrError_.take());
    if (TestAlarm_.take()) {
        raised |= TestBit;
        send = true;
    }
    if (send)
        waiting_ |= raised;
    if (waiting_ != 0 && mailIdle) {
        t.mail = true;
        t.mailText = textOf(waiting_);
        waiting_ = 0;
    }
    return t;
}

} // namespace pliv::alarms
