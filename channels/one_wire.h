// 1-Wire sensors on the bus of a multiplexed meter: their short labels, the lists a bus search
// builds, and which sensor (if any) a list has selected.
//
// A ROM id is 16 hexadecimal digits: family code, 6-byte serial number, CRC-8. Family codes
// beginning with "2" are temperature sensors, with "5" pressure sensors.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace pliv {
class CommandExchange;
}

namespace pliv::channels {

// The entry every sensor choice list starts with.
inline const QString NoSensor = QStringLiteral("None");

// "t" (temperature, id starting "2") or "p" (pressure, id starting "5") followed by
// characters 3 to 8 of the id: "2812AB340000002E" gives "t12AB34". Empty for any other id.
QString sensorLabel(const QString &romId);

// What a search found.
struct SensorLists {
    // ROM ids of the temperature / pressure sensors, in the order found.
    QStringList temperatureSensorIds, pressureSensorIds;
    // The entries of the sensor choice lists: "None", then the label of each sensor of
    // temperatureSensorIds / pressureSensorIds, same order.
    QStringList temperatureSensorList, pressureSensorList;
    QStringList searchLog; // every label in the order found, then a closing message if any
};

// The search loop over "1S" replies. Start a new object for every search; feed it each reply
// and ask again while feed() returns true. The search also ends by itself on an empty reply
// (a meter that does not answer), after MaxSensors sensors, or after MaxReplies replies
// without an end mark, each with a closing line in searchLog.
class OneWireSearch {
public:
    static constexpr int MaxSensors = 64;
    static constexpr int MaxReplies = 256;

    OneWireSearch();

    // Takes one "1S" reply (its text up to a zero byte, less the CR, LF and spaces that may
    // follow it: "FFFFFFFFFFFFFFFF\r\n" is the end mark, and a sensor's id is kept without
    // them). Returns true while the search should send "1S" again, false once it has ended;
    // replies fed after the end are ignored.
    bool feed(const QByteArray &reply);
    bool finished() const { return finished_; }
    const SensorLists &lists() const { return lists_; }

private:
    bool end(const QString &message);

    SensorLists lists_;
    int replies_ = 0;
    bool finished_ = false;
};

// The sensor selected in a choice list (a temperature sensor list against the temperature
// sensors' ids, the pressure sensor list against the pressure sensors' ids). entries are the
// list's entries ("None" first), selectedIndex the selected entry (-1 for none), idLines the
// ROM ids. Entry k stands for id line k (counting from 1); its id is used only while the id's
// label still equals the entry's text, so a list and its ids that have drifted apart select
// nothing.
std::optional<QString> selectedSensor(const QStringList &entries, int selectedIndex,
                                      const QStringList &idLines);

// The whole search on the link thread: addresses every sensor ("1WFFFFFFFFFFFFFFFF"), then asks
// "1S" until the search ends.
SensorLists searchOneWireBus(CommandExchange &exchange);

} // namespace pliv::channels
