#pragma once

#include "link/serial_backend.h"

#include <QStringList>

namespace pliv {

struct Options {
    bool simulate = false;
    QList<NamedPort> ports;
    bool help = false;
    bool version = false;
    QString loggerConfig; // --logger FILE: load it and start logging once the meter is connected
    QString device; // --device SERIAL|PORT: the meter, when more than one is attached
    // Work starts without an operator (--logger): no window waits for a click, and every
    // failure is reported on standard error, in the event log and by the alarm.
    bool unattended = false;
    QString programmeFile; // --programme FILE: load this irrigation programme and START it once the logger runs
    QString balance; // --balance PATH: the weighing logger's balance is on this serial port
    QString smtpCaFile;   // --smtp-ca FILE: a CA certificate trusted for the alarm mail's server
    QString error; // set when the command line could not be understood
    // The error is an option the program does not know: it may be one of the toolkit's own
    // (-style, -platform, -reverse ...), which QApplication takes from the command line first.
    bool unknownOption = false;
};

Options parseOptions(const QStringList &arguments);
QString usageText();

} // namespace pliv
