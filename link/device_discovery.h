// Device discovery and connection: listing the FTDI devices, opening and configuring the
// chosen one, listing its modules with "B", and what choosing a module means.
// The link-side steps run on the link thread; the window applies their results.
#pragma once

#include "link/command_exchange.h"
#include "link/session.h"

#include <QList>
#include <QString>
#include <optional>

namespace pliv {

struct ListedDevice {
    uint8_t index;       // the device's index in the driver's list
    QString description; // as listed, at most 49 characters
    // Where the device is attached and its serial number, when the driver tells (else empty):
    // they tell apart devices of the same description.
    QString port;
    QString serialNumber;
};

// Lists every device whose description can be read; the others are skipped without a
// report (the report switch is off meanwhile).
QList<ListedDevice> enumerateDevices(UsbLink &meter);

// A listed device as the operator chooses it: the description, then its port and serial
// number in brackets as far as they are known, e.g.
// "USB <-> TDR meter (/dev/ttyUSB0, serial FT5XK2QA)".
QString selectionText(const ListedDevice &device);

// The relay controller's bridge, listed beside the meter: never taken for the meter.
inline const QString RelayControllerDescription = QStringLiteral("USB <-> RS485 relay controller");

// Whether a listed device may be the meter: any but the relay controller.
bool mayBeMeter(const ListedDevice &device);
// Whether the operator's `name` names the device: its serial number, or its port whole or by
// its last part ("ttyUSB0" for "/dev/ttyUSB0", "COM3" for "\\.\COM3").
bool namesDevice(const ListedDevice &device, const QString &name);
// What the link opens the device by when it was named: its serial number, or its port.
DeviceIdentity identityOf(const ListedDevice &device);

// Which listed device is the meter, without asking: the one named (by serial number or
// port) when a name is given, else the only device that may be a meter.
struct MeterChoice {
    enum class Outcome {
        Taken,          // `taken` is the meter
        NoMeter,        // nothing listed, or only the relay controller
        SeveralMeters,  // more than one may be the meter, and none was named
        NamedNotListed, // no listed device has the serial number or port named
    };
    Outcome outcome = Outcome::NoMeter;
    int taken = -1;    // its position in the listing
    QList<int> meters; // positions of the devices that may be the meter
};
MeterChoice chooseMeter(const QList<ListedDevice> &listed, const QString &named);

// A listing holds at most this many module records; the rest of a longer reply is not read.
constexpr int MaxModuleRecords = 64;

struct ConnectResult {
    bool opened = false;
    QString description;        // the device's description
    DeviceIdentity identity;    // what it was opened by (the same device again on reconnecting)
    uint32_t listingBytes = 0;  // bytes waiting after "B"
    QList<QString> records;     // module records, in the order received (empty: none listed)
    int recordsDropped = 0;     // records beyond MaxModuleRecords, not read

    // The meter answered "B" with whole 8-byte records.
    bool listed() const { return listingBytes > 0 && listingBytes % 8 == 0; }
};

// A meter that has just got power (plugged back in) may let its first module listings go
// unanswered: after a reopen, a listing with no answer is asked again after each of its
// waits, until this long has passed since the first.
constexpr int ListingAfterReopenMs = 3000;

// Opens the device of `index` by the description listed there, configures the line, and
// lists the modules ("B" to address 0). Only for a device the driver tells neither a serial
// number nor a port of: any other is opened by openDevice(identityOf(...)).
ConnectResult openSelectedDevice(CommandExchange &exchange, LineSettings &line, uint8_t index);
// The same for a device known by its identity: by its serial number, else its port, else its
// description. `listingForMs`: how long a listing without answer is asked again (0: asked once).
ConnectResult openDevice(CommandExchange &exchange, LineSettings &line, const DeviceIdentity &device,
                         int listingForMs = 0);
inline ConnectResult openByDescription(CommandExchange &exchange, LineSettings &line, const QString &description)
{
    return openDevice(exchange, line, DeviceIdentity{description, {}, {}});
}

// Configures an open link the way every caller does: reset, 500 ms timeouts, 57600 8N1, no flow control.
void configureLine(UsbLink &link, LineSettings &line);

enum class ModuleKind { None = 0, Handheld = 1, Multiplexed = 2 };

// The bus address written by characters 7 and 8 of a module record; none when they are not
// two hex digits (or the record is shorter). A handheld meter ("H") always answers at 254.
std::optional<uint8_t> moduleAddress(const QString &moduleId);
// DeviceKind after choosing the module: 1 for "H", 2 for "T", otherwise unchanged.
int moduleDeviceKind(const QString &moduleId, int currentKind);

// The page a module record is shown on: 0 "T", 2 "G", 3 "H", otherwise the "Service" page only (4).
int modulePage(const QString &moduleId);

} // namespace pliv
