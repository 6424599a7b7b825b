/*
 * A logger code goes through the meter exchange, and the reply text is then judged as an error, a
 * number or neither. That judgement sets the plotted value and, for a failure, the cause text
 * under which the alarm is raised. Causes are counted across cells, so that one shared by several
 * cells ends with the last of them. Judging the text touches no shared state; the exchange holds
 * the link's mutex and the cause counts have their own.
 */
#include "logging/logger_cell.h"

#include <QRegularExpression>

#include <cmath>
#include <mutex>

namespace pliv::logging {

CellResult runCell(CommandExchange &ex, const LoggerCode &code)
{
    CellResult r;
    if (!code.valid) {
        r.text = InvalidCodeResult;
        r.error = true;
        return r;
    }
    std::lock_guard hold(ex.linkMutex());
    ex.SendCommandTo(code.address(), code.startCommand, code.channelArgument(), {}, 0);
    ex.WaitWithProgress(code.waitMs);
    ex.SendCommandTo(code.address(), code.readCommand, {}, {}, LoggerCode::ReadWaitMs);
    r.sent = true;
    r.bytesWaiting = ex.link().RxQueueCount;
    const QByteArray reply = ex.readWaitingText();
    r.text = reply.isEmpty() ? NoReplyResult : QString::fromLatin1(reply);
    r.error = isErrorResult(r.text);
    return r;
}

bool isErrorResult(const QString &text)
{
    // Empty text is no error here and raises no alarm in resultEffect, so recordResult plots 0 and
    // ends the cell's cause as a reading would.
    if (text.isEmpty())
        return false;
    const QChar c = text.at(0);
    return c == QLatin1Char('E') || c == QLatin1Char('N') || c == QLatin1Char('R') || c == QLatin1Char('C');
}

std::optional<double> parseLoggerNumber(const QString &text)
{
    // "12,5" and ".5" match, while "1.2.3" and "1 000" do not. At most one decimal mark can match,
    // so the replacement below changes one character at most.
    static const QRegularExpression number(
        QStringLiteral(R"(^[+-]?(?:[0-9]+(?:[.,][0-9]*)?|[.,][0-9]+)(?:[eE][+-]?[0-9]+)?$)"));
    QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return std::nullopt;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok); // QString::toDouble reads the C locale's "." only
    // "1e999" has the right form but overflows a double, and is refused here.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

ResultEffect resultEffect(const QString &text)
{
    ResultEffect e;
    if (text.isEmpty())
        return e;
    if (isErrorResult(text)) {
        e.alarm = true;
        return e;
    }
    if (const auto v = parseLoggerNumber(text))
        e.plotted = *v;
    else
        e.alarm = true; // neither an error reply nor a number: no reading came
    return e;
}

QString failureCause(const LoggerCode &code, const QString &text)
{
    if (!code.valid)
        return code.text.isEmpty() ? QStringLiteral("an empty cell: not a logger code")
                                   : QStringLiteral("\"%1\": not a logger code").arg(code.text);
    if (!resultEffect(text).alarm)
        return {};
    const QString cell = QStringLiteral("%1 on module %2, channel %3: ").arg(code.text).arg(code.module).arg(code.channel);
    // Tested before isErrorResult, which would also accept this text because it begins with "R".
    if (text == NoReplyResult)
        return cell + QStringLiteral("no reply");
    if (!isErrorResult(text))
        return cell + QStringLiteral("reply not a number");
    QString shown;
    // Trimming comes before the cut, so line ends take none of the 8 places: "E3" followed by CR
    // LF is shown as "E3".
    for (const QChar c : text.trimmed().left(8))
        shown += c.unicode() >= 0x20 && c.unicode() < 0x7F ? c : QLatin1Char('?');
    return cell + QStringLiteral("error reply \"%1\"").arg(shown);
}

// mutex_ is held while the alarm is called, so nothing reached from there may call back into this
// object.
void CellCauses::record(int cell, const QString &cause, AlarmFlag &alarm)
{
    std::lock_guard hold(mutex_);
    const auto had = byCell_.find(cell);
    if (had != byCell_.end() && had->second != cause) {
        // The cell's old failure is over; its cause ends when no other cell has it.
        if (--cellsWith_[had->second] == 0) {
            cellsWith_.erase(had->second);
            alarm.end(had->second);
        }
        byCell_.erase(had);
    }
    if (cause.isEmpty())
        return;
    // A cell failing again in the same way is already in the map, so it is not counted twice,
    // though the alarm is still raised.
    if (byCell_.emplace(cell, cause).second)
        ++cellsWith_[cause];
    alarm.raise(cause);
}

void CellCauses::endAll(AlarmFlag &alarm)
{
    std::lock_guard hold(mutex_);
    for (const auto &[cause, cells] : cellsWith_)
        alarm.end(cause);
    cellsWith_.clear();
    byCell_.clear();
}

QString CellCauses::of(int cell) const
{
    std::lock_guard hold(mutex_);
    const auto it = byCell_.find(cell);
    return it == byCell_.end() ? QString() : it->second;
}

double recordResult(const LoggerCode &code, const QString &text, int64_t atMs, LoggerResultTable &table,
                    TdrErrorAlarm &alarm, CellCauses *causes, int cell)
{
    if (code.stored())
        table.set(code.slot, code.module, text, atMs);
    const ResultEffect e = resultEffect(text);
    const QString cause = e.alarm ? failureCause(code, text) : QString();
    if (causes)
        causes->record(cell, cause, alarm);
    else if (e.alarm)
        alarm.raise(cause);
    return e.plotted;
}

} // namespace pliv::logging
