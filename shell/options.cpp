#include "shell/options.h"

namespace pliv {

QString usageText()
{
    return QStringLiteral(
        "Usage: pliv [options]\n"
        "Control program for TDR soil meters.\n\n"
        "Options:\n"
        "  --simulate                 use the simulated meter and relay controller (demo mode)\n"
        "  --port PATH=DESCRIPTION    use the serial port PATH as a device with that description;\n"
        "                             repeatable, e.g. --port /dev/ttyUSB1=\"USB <-> RS485 relay controller\"\n"
        "  --logger FILE              load FILE as the logger configuration and start logging once\n"
        "                             the meter is connected (its output files are appended to)\n"
        "  --smtp-ca FILE             trust the CA certificate(s) in the PEM FILE for the alarm mail's\n"
        "                             server, besides the system's (for a server with a private CA)\n"
        "  --version                  print the program's version and exit\n"
        "  -h, --help                 show this text\n\n"
        "Without options the vendor's USB library is used when it is installed and lists a device,\n"
        "otherwise the FTDI serial ports of the system.\n");
}

Options parseOptions(const QStringList &arguments)
{
    Options o;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        if (a == QLatin1String("--simulate")) {
            o.simulate = true;
        } else if (a == QLatin1String("--logger") || a.startsWith(QLatin1String("--logger="))) {
            if (a == QLatin1String("--logger")) {
                if (i + 1 >= arguments.size()) {
                    o.error = QStringLiteral("--logger needs a configuration FILE");
                    return o;
                }
                o.loggerConfig = arguments[++i];
            } else {
                o.loggerConfig = a.mid(9);
            }
        } else if (a == QLatin1String("--smtp-ca") || a.startsWith(QLatin1String("--smtp-ca="))) {
            if (a == QLatin1String("--smtp-ca")) {
                if (i + 1 >= arguments.size()) {
                    o.error = QStringLiteral("--smtp-ca needs a certificate FILE");
                    return o;
                }
                o.smtpCaFile = arguments[++i];
            } else {
                o.smtpCaFile = a.mid(10);
            }
            if (o.smtpCaFile.isEmpty()) {
                o.error = QStringLiteral("--smtp-ca needs a certificate FILE");
                return o;
            }
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else if (a == QLatin1String("--port") || a.startsWith(QLatin1String("--port="))) {
            QString value;
            if (a == QLatin1String("--port")) {
                if (i + 1 >= arguments.size()) {
                    o.error = QStringLiteral("--port needs PATH=DESCRIPTION");
                    return o;
                }
                value = arguments[++i];
            } else {
                value = a.mid(7);
            }
            const int eq = value.indexOf(QLatin1Char('='));
            if (eq <= 0) {
                o.error = QStringLiteral("--port needs PATH=DESCRIPTION, got \"%1\"").arg(value);
                return o;
            }
            o.ports.push_back({value.left(eq), value.mid(eq + 1)});
        } else {
            o.error = QStringLiteral("Unknown option \"%1\"").arg(a);
            return o;
        }
    }
    return o;
}

} // namespace pliv
