#pragma once
#include "link/ft_backend.h"
#include <QList>
#include <QString>
#include <memory>

namespace pliv {
struct NamedPort {
    QString path;        // e.g. /dev/ttyUSB1 or a pseudo-terminal
    QString description; // the description the device is listed and opened by
};
// Serial ports through Qt SerialPort: the FTDI ports the system lists (vendor 0x0403) when
// `ports` is empty, otherwise exactly the ports named.
std::unique_ptr<FtBackend> makeSerialBackend(const QList<NamedPort> &ports);
} // namespace pliv
