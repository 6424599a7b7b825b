/*
 * Searches the 1-Wire bus reply by reply and later turns a list selection back into a ROM id.
 * searchOneWireBus sends the queries and feeds each reply to a OneWireSearch, which sorts the ids,
 * builds the labels and decides when to stop. The choice lists start with NoSensor, so they are
 * one entry longer than their id lists; selectedSensor relies on that offset.
 */
#include "channels/one_wire.h"

#include "link/command_exchange.h"

namespace pliv::channels {

namespace {

const QString AllOnes = QStringLiteral("FFFFFFFFFFFFFFFF");
const QString AllZeros = QStringLiteral("0000000000000000");

QString withoutTrailingLineEnd(const QString &text)
{
    // Without this trimming the exact comparisons with AllZeros and AllOnes in feed() would miss a
    // reply that carries a line end.
    qsizetype n = text.size();
    while (n > 0 && (text.at(n - 1) == QLatin1Char('\r') || text.at(n - 1) == QLatin1Char('\n') ||
                     text.at(n - 1) == QLatin1Char(' ')))
        --n;
    return text.left(n);
}

} // namespace

QString sensorLabel(const QString &romId)
{
    if (romId.startsWith(QLatin1Char('2')))
        return QLatin1Char('t') + romId.mid(2, 6);
    if (romId.startsWith(QLatin1Char('5')))
        return QLatin1Char('p') + romId.mid(2, 6);
    return {};
}

OneWireSearch::OneWireSearch()
{
    lists_.temperatureSensorList << NoSensor;
    lists_.pressureSensorList << NoSensor;
}

// Returns false so that feed() can close the search and report its end in one statement. An empty
// message, as for the end mark, adds no log line.
bool OneWireSearch::end(const QString &message)
{
    if (!message.isEmpty())
        lists_.searchLog << message;
    finished_ = true;
    return false;
}

bool OneWireSearch::feed(const QByteArray &reply)
{
    if (finished_)
        return false;
    ++replies_;
    const QString text = QString::fromLatin1(reply.constData(), qstrnlen(reply.constData(), reply.size()));
    if (text.isEmpty())
        return end(QStringLiteral("No reply from the meter: 1-Wire search stopped."));
    // The reply without the line end (and spaces) a meter may send after it.
    const QString r = withoutTrailingLineEnd(text);

    // Sensor ids are tested first because an id may itself have "E" as its 16th character:
    // "2812AB340000002E" is a sensor, not the "no devices" reply.
    if (r.startsWith(QLatin1Char('2')) || r.startsWith(QLatin1Char('5'))) {
        const QString label = sensorLabel(r);
        if (r.startsWith(QLatin1Char('2'))) {
            lists_.temperatureSensorIds << r;
            lists_.temperatureSensorList << label;
        } else {
            lists_.pressureSensorIds << r;
            lists_.pressureSensorList << label;
        }
        lists_.searchLog << label;
        if (lists_.temperatureSensorIds.size() + lists_.pressureSensorIds.size() >= MaxSensors)
            return end(QStringLiteral("1-Wire search stopped after %1 sensors.").arg(MaxSensors));
    } else if (r.size() >= 16 && r.at(15) == QLatin1Char('E')) {
        return end(QStringLiteral("No 1-Wire devices found."));
    } else if (r == AllZeros) {
        return end(QStringLiteral("Device searching error."));
    } else if (r == AllOnes) {
        return end({});
    }

    // Sensors below the limit and unrecognised replies both get here, so a meter that keeps
    // sending unknown text cannot hold the loop for ever.
    if (replies_ >= MaxReplies)
        return end(QStringLiteral("1-Wire search stopped after %1 replies without an end mark.")
                       .arg(MaxReplies));
    return true;
}

std::optional<QString> selectedSensor(const QStringList &entries, int selectedIndex,
                                      const QStringList &idLines)
{
    const int k = selectedIndex;
    if (entries.size() < 2 || k <= 0 || k >= entries.size() || entries.at(k) == NoSensor)
        return std::nullopt;
    if (k > idLines.size())
        return std::nullopt;
    const QString romId = idLines.at(k - 1);
    const QString label = sensorLabel(romId);
    if (label.isEmpty() || label != entries.at(k))
        return std::nullopt;
    return romId;
}

SensorLists searchOneWireBus(CommandExchange &exchange)
{
    exchange.SendCommand(true, "1WFFFFFFFFFFFFFFFF", {}, {}, 200);
    OneWireSearch search;
    bool more = true;
    while (more) {
        exchange.SendCommand(true, "1S", {}, {}, 130);
        more = search.feed(exchange.readWaitingText());
    }
    return search.lists();
}

} // namespace pliv::channels
