#pragma once

#include "link/serial_backend.h"

#include <QStringList>

namespace pliv {

struct Options {
    bool simulate = false;
    QList<NamedPort> ports;
    bool help = false;
    QString error; // set when the command line could not be understood
};

Options parseOptions(const QStringList &arguments);
QString usageText();

} // namespace pliv
