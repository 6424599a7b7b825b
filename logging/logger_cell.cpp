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
    if (text.isEmpty())
        return false;
    const QChar c = text.at(0);
    return c == QLatin1Char('E') || c == QLatin1Char('N') || c == QLatin1Char('R') || c == QLatin1Char('C');
}

std::optional<double> parseLoggerNumber(const QString &text)
{
    static const QRegularExpression number(
        QStringLiteral(R"(^[+-]?(?:[0-9]+(?:[.,][0-9]*)?|[.,][0-9]+)(?:[eE][+-]?[0-9]+)?$)"));
    QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return std::nullopt;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double v = t.toDouble(&ok); // QString::toDouble reads the C locale's "." only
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

double recordResult(const LoggerCode &code, const QString &text, int64_t atMs, LoggerResultTable &table,
                    TdrErrorAlarm &alarm)
{
    if (code.stored())
        table.set(code.slot, code.module, text, atMs);
    const ResultEffect e = resultEffect(text);
    if (e.alarm)
        alarm.raise();
    return e.plotted;
}

} // namespace pliv::logging
