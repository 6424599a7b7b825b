/*
 * Turns alarm flags into the state of three table rows, lines for the log and the tally, and
 * mails. A tick takes the flags, hands their causes to raiseCause and endCause, and collects what
 * is to be mailed in waiting_ (row bits) and waitingCauses_ (lines). Both are kept from tick to
 * tick until one finds the mail idle; that tick moves them into its result, from which mailBody
 * writes the text. Elapsed time drives the hourly slots and the limit on repeated mails; the wall
 * clock is read for the mail's text alone.
 */
#include "alarms/alarm_monitor.h"

#include <QLocale>

#include <algorithm>

#include <cmath>

namespace pliv::alarms {

AlarmMonitor::AlarmMonitor(Clock &clock, irrigation::HourlyDose &hourlyDose, irrigation::StuckAlarm &stuck,
                           logging::TdrErrorAlarm &tdrError)
    : clock_(clock), hourlyDose_(hourlyDose), stuck_(stuck), tdrError_(tdrError)
{
}

void AlarmMonitor::setLimitLitres(double litres)
{
    // NaN, infinite and negative limits become 0, which does not switch the leak alarm off: any
    // water at all is then above the limit. No upper bound is applied here.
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

bool AlarmMonitor::active(int row) const
{
    return validRow(row) && (rows_[row].withoutCause || !rows_[row].causes.empty());
}

QStringList AlarmMonitor::causes(int row) const
{
    QStringList out;
    if (validRow(row))
        for (const Cause &c : rows_[row].causes)
            out << c.text;
    return out;
}

QString AlarmMonitor::alarmName(int row)
{
    switch (row) {
    case LeakRow: return QStringLiteral("leak");
    case StuckRow: return QStringLiteral("stuck valve");
    case TdrErrorRow: return QStringLiteral("TDR error");
    }
    return {};
}

QString AlarmMonitor::cell(int column, int row) const
{
    if (!validRow(row) || (column != 1 && column != 2))
        return {};
    const bool on = column == 1 ? email_[row] : active(row);
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Any row but leak and stuck gets the TDR flag, so callers check the row first or loop over the
// three names.
AlarmFlag &AlarmMonitor::flagOf(int row)
{
    switch (row) {
    case LeakRow: return LeakAlarm_;
    case StuckRow: return stuck_;
    default: return tdrError_;
    }
}

namespace {
// The alarm's text without its leading space: "Stuck water alarm".
QString alarmText(int row) { return AlarmMonitor::textOf(1u << row).trimmed(); }
} // namespace

void AlarmMonitor::record(const QString &text)
{
    if (events_)
        events_->record(text);
}

QString AlarmMonitor::causeLine(int row, const QString &cause) const { return alarmText(row) + QStringLiteral(": ") + cause; }

void AlarmMonitor::clearAlarm(int column, int row)
{
    // Only the button column has buttons; its cell two columns on is the row's "Active" box.
    if (column != 0 || !validRow(row))
        return;
    // Asked before the reset, which makes the answer false; clearing a row that is not active
    // leaves no line in the log.
    const bool wasActive = active(row);
    rows_[row] = RowState{};
    // A raise still in the flag would make the row active again with the next tick. waiting_,
    // waitingCauses_ and lastMailed_ stay as they are: a mail already waiting still goes out.
    flagOf(row).takeAll();
    if (wasActive) {
        record(alarmText(row) + QStringLiteral(" cleared by the operator"));
        if (tally_)
            tally_->alarmCleared(alarmText(row) + QStringLiteral(" (by the operator)"));
    }
}

void AlarmMonitor::raiseCause(int row, const QString &cause)
{
    std::vector<Cause> &causes = rows_[row].causes;
    if (std::any_of(causes.begin(), causes.end(), [&](const Cause &c) { return c.text == cause; }))
        return; // raised and not ended: nothing new
    causes.push_back({cause, false});
    record(alarmText(row) + QStringLiteral(" raised: ") + cause);
    if (tally_)
        tally_->alarmRaised(causeLine(row, cause));
    // A cause refused by the hourly limit is marked for tick to try again. With the row's mail off
    // it is not marked, so turning the mail on later does not send a cause raised before.
    if (email_[row] && !mailCause(row, cause))
        causes.back().mailDue = true;
}

void AlarmMonitor::endCause(int row, const QString &cause)
{
    std::vector<Cause> &causes = rows_[row].causes;
    const auto it = std::find_if(causes.begin(), causes.end(), [&](const Cause &c) { return c.text == cause; });
    if (it == causes.end())
        return; // never raised, or forgotten by a clear
    // A postponed mail goes with the cause, since mailDue is part of the erased entry; a line
    // already in waitingCauses_ is still mailed.
    causes.erase(it);
    QString line = alarmText(row) + QStringLiteral(" cause over: ") + cause;
    // Asked after the erase: another cause, or a raise without one, keeps the row active.
    if (!active(row))
        line += QStringLiteral("; the alarm is no longer active");
    record(line);
    if (tally_)
        tally_->alarmCleared(causeLine(row, cause));
}

bool AlarmMonitor::mailCause(int row, const QString &cause)
{
    const int64_t now = clock_.nowMs();
    const auto key = std::make_pair(row, cause);
    // A cause queued at 0 ms is refused at 3599999 and accepted at 3600000. The time kept is that
    // of queueing, not of sending, and the row in the key limits the same text separately under
    // two alarms.
    if (const auto it = lastMailed_.find(key); it != lastMailed_.end() && now - it->second < CauseMailIntervalMs)
        return false;
    lastMailed_[key] = now;
    waiting_ |= 1u << row;
    const QString line = causeLine(row, cause);
    // A connection may be under way for more than an hour; the same cause would then stand in the
    // mail twice.
    if (!waitingCauses_.contains(line))
        waitingCauses_ << line;
    return true;
}

QString AlarmMonitor::formatLitres(double litres)
{
    QLocale locale;
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(litres, 'g', 15);
}

QString AlarmMonitor::textOf(unsigned alarms)
{
    // The texts bring their own leading space and join without a separator: rows 1 and 3 give "
    // Leak water alarm TDR error alarm".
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
    for (const QString &c : t.mailCauses)
        body += QStringLiteral("\nRaised: ") + c;
    for (const QString &c : t.stillActive)
        body += QStringLiteral("\nStill active: ") + c;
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
    // Water equal to the limit is not too much: at 10 litres (100000) the first total to raise is
    // 100001. The raise comes before the loop below, so this same tick takes it.
    if (total > limitTenthsMl_)
        LeakAlarm_.raise();

    const int64_t now = clock_.nowMs();
    // An entry an hour old no longer holds back a mail in mailCause, so dropping it changes
    // nothing but keeps the map from growing with each new cause text.
    for (auto it = lastMailed_.begin(); it != lastMailed_.end();)
        it = now - it->second >= CauseMailIntervalMs ? lastMailed_.erase(it) : std::next(it);

    unsigned raised = 0;
    bool send = false;
    const qsizetype causesBefore = waitingCauses_.size();
    for (int row : {LeakRow, StuckRow, TdrErrorRow}) {
        RowState &state = rows_[row];
        // The state before this second's events: a raise without a cause is logged and mailed
        // against it, not against what the loop below makes of the row.
        const bool wasActive = active(row);
        const AlarmFlag::Taken taken = flagOf(row).takeAll();
        bool withoutCause = false, withCause = false;
        for (const AlarmFlag::Event &e : taken.events) {
            if (e.ended) {
                endCause(row, e.cause);
            } else if (e.cause.isEmpty()) {
                withoutCause = true;
            } else {
                withCause = true;
                raiseCause(row, e.cause);
            }
        }
        // A raise whose cause was not kept (more came in one second than are kept) counts as
        // one without a cause: the alarm stays until the operator clears it.
        if (taken.raised && !withCause)
            withoutCause = true;
        if (taken.raised)
            raised |= 1u << row;
        if (withoutCause) {
            if (!state.withoutCause) {
                state.withoutCause = true;
                if (!wasActive) {
                    record(alarmText(row) + QStringLiteral(" raised"));
                    if (tally_)
                        tally_->alarmRaised(alarmText(row));
                }
            }
            if (email_[row] && !wasActive)
                send = true;
        }
        // Causes raised again within the hour after their last mail, once the hour is over.
        for (Cause &c : state.causes) {
            // The mark goes when the cause is queued or the row's mail has been turned off;
            // otherwise the next tick tries again.
            if (c.mailDue && (!email_[row] || mailCause(row, c.text)))
                c.mailDue = false;
        }
    }
    if (waitingCauses_.size() != causesBefore)
        send = true;
    if (TestAlarm_.takeAll().raised) {
        raised |= TestBit;
        send = true;
    }
    // One reason to send takes along all alarms raised in this second: leak (2) with a test (16)
    // makes 18.
    if (send)
        waiting_ |= raised;
    if (waiting_ != 0 && mailIdle) {
        t.mail = true;
        t.mailText = textOf(waiting_);
        t.mailCauses = waitingCauses_;
        for (int row : {LeakRow, StuckRow, TdrErrorRow}) {
            if (!(waiting_ & (1u << row)))
                continue;
            for (const Cause &c : rows_[row].causes)
                if (const QString line = causeLine(row, c.text); !t.mailCauses.contains(line))
                    t.stillActive << line;
        }
        // From here the returned Tick holds the only copy, so the caller has to act on it when
        // mail is true.
        waiting_ = 0;
        waitingCauses_.clear();
    }
    return t;
}

} // namespace pliv::alarms
