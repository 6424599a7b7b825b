// Which module the window's meter commands go to. Set by module selection on the window's
// thread and read there by every page; the address byte itself lives in the command
// exchange and is changed only inside a job, in order with the other jobs.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>

namespace pliv {

// What the link opens a device by: its serial number when set, else its port when set, else
// its description. A description is only a label (two meters may share one); the serial
// number and the port tell one device.
struct DeviceIdentity {
    QString description;
    QString serialNumber;
    QString port;

    bool byDescriptionOnly() const { return serialNumber.isEmpty() && port.isEmpty(); }
};

struct MeterSession {
    int DeviceKind = 0; // 0 none, 1 handheld, 2 multiplexed
    QString ModuleId = QStringLiteral("123456AA");
    int DeviceAddress = 254; // as last chosen by the window

    // The devices of the selection window.
    uint8_t DeviceListCount = 0; // after a successful open: 1
    QList<uint8_t> DeviceIndexList;
    uint8_t SelectedDeviceIndex = 0;
    // The device chosen (by the operator, by --device, or as the only meter listed), by what
    // tells it apart: connecting, "Refresh" and reconnecting open it by its serial number or
    // port, never as the first device of its description. Only a device the driver tells
    // neither of is opened by SelectedDeviceIndex (the description listed there).
    DeviceIdentity SelectedIdentity;
};

} // namespace pliv
