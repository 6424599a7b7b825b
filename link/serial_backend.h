// Serial ports behind the device interface: through Qt SerialPort (serial_backend.cpp), and on
// Windows through the system's communications calls (serial_backend_win.cpp). Each listed port stands
// for one FTDI device: it is listed and opened by its description (or by its USB serial
// number or its path, to tell devices of one description apart), and the D2XX-shaped
// calls map onto the port (line settings, blocking reads and writes with the stored
// timeouts, the receive queue).
//
// Threads: the calls of one handle come from one thread, which need not run an event loop
// and need not be the thread that made the backend. The port object is created by
// the open call on the caller's thread and driven only by blocking waits. Calls on
// different handles may run on different threads at the same time; a blocking read of one
// handle does not hold up another.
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
// Serial ports: the FTDI ports the system lists (vendor 0x0403) when
// `ports` is empty, otherwise exactly the ports named. A port listed by the system goes by
// its USB product description, or by its port name when it has none; a named port with an
// empty description goes by its path.
//
// Semantics where a serial port differs from the bridge chip:
// - a read timeout of 0 (the state after opening) waits without limit for all bytes asked
//   for, as the chip's driver does; the link always sets 500 ms after opening;
// - flow control DTR/DSR has no counterpart and runs the line without flow control;
//   XON/XOFF uses the port's standard characters 0x11/0x13 whatever is passed;
// - resetDevice discards everything queued in both directions and keeps the line settings.
// On Windows a port is "COMn" (listed so; "\\.\COMn" opens the same), goes by the description
// its USB device reports, else by its friendly name; DTR/DSR flow control and the XON/XOFF
// characters passed work as asked.
std::unique_ptr<FtBackend> makeSerialBackend(const QList<NamedPort> &ports);
} // namespace pliv
