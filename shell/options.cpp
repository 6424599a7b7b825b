/*
 * Turns the command line into an Options record and supplies the help text. parseOptions walks the
 * arguments once, and options that take a value all go through one local helper that accepts both
 * spellings and moves the shared index past a separate value. A bad argument ends the walk at once
 * with the error text set, so options further along are not read. The rules that span several
 * options are applied after the walk, when the order in which they were given no longer matters.
 */
#include "shell/options.h"

namespace pliv {

#if defined(_WIN32)
#define PLIV_EXAMPLE_PORT "COM4"
#else
#define PLIV_EXAMPLE_PORT "/dev/ttyUSB1"
#endif

QString usageText()
{
    // The port macro is joined to its neighbours as adjacent string literals, so it must stay a
    // plain literal and cannot become a variable.
    return QStringLiteral(
        "Usage: pliv [options]\n"
        "Control program for TDR soil meters.\n\n"
        "Options:\n"
        "  --simulate                 use the simulated meter and relay controller (demo mode)\n"
        "  --port PATH=DESCRIPTION    use the serial port PATH as a device with that description;\n"
        "                             repeatable, e.g. --port " PLIV_EXAMPLE_PORT "=\"USB <-> RS485 relay controller\"\n"
        "  --logger FILE              load FILE as the logger configuration and start logging once\n"
        "                             the meter is connected (its output files are appended to)\n"
        "  --device SERIAL|PORT       the meter is the device with this serial number or port (as the\n"
        "                             \"USB selection\" window shows them), when several are attached\n"
        "  --programme FILE           load FILE as the irrigation programme and START it once the\n"
        "                             logger runs (needs --logger: its readings feed the programme)\n"
        "  --balance PATH             the laboratory balance of the weighing logger is on the serial\n"
        "                             port PATH (a COM port, a USB adapter, a pseudo-terminal)\n"
        "  --smtp-ca FILE             trust the CA certificate(s) in the PEM FILE for the alarm mail's\n"
        "                             server, besides the system's (for a server with a private CA)\n"
        "  --version                  print the program's version and exit\n"
        "  -h, --help                 show this text\n"
        "Qt's own options (-style NAME, -platform NAME, -reverse ...) are taken as well.\n\n"
        "Without options the vendor's USB library is used when it is installed and lists a device,\n"
        "otherwise the FTDI serial ports of the system.\n");
}

// Expects the program name at index 0 and starts behind it. A repeated single-value option keeps
// the last value, while each --port adds an entry.
Options parseOptions(const QStringList &arguments)
{
    Options o;
    // An option with a value, given as "--name VALUE" or "--name=VALUE". False (and o.error set)
    // when `a` is this option but its value is missing or empty.
    int i = 1;
    // Tells the loop that one of the valued options took this argument, since the helper also
    // returns true for an argument that is not its own.
    bool matched = false;
    auto valued = [&](const QString &a, QLatin1String name, const char *needs, QString &out) {
        // The "=" is part of the prefix test, so "--portable" is not taken for "--port".
        if (a != name && !a.startsWith(name + QLatin1Char('=')))
            return true;
        matched = true;
        if (a == name) {
            if (i + 1 >= arguments.size()) {
                o.error = QStringLiteral("%1 needs %2").arg(name, QLatin1String(needs));
                return false;
            }
            out = arguments[++i];
        } else {
            out = a.mid(name.size() + 1);
        }
        if (out.isEmpty()) {
            o.error = QStringLiteral("%1 needs %2").arg(name, QLatin1String(needs));
            return false;
        }
        return true;
    };
    for (; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        matched = false;
        QString port;
        // The chain stops at the first failure. After a match the remaining calls pass, because a
        // still refers to the option even when i has moved to its value.
        if (!valued(a, QLatin1String("--logger"), "a configuration FILE", o.loggerConfig) ||
            !valued(a, QLatin1String("--device"), "a SERIAL number or PORT", o.device) ||
            !valued(a, QLatin1String("--programme"), "an irrigation programme FILE", o.programmeFile) ||
            !valued(a, QLatin1String("--balance"), "a serial port PATH", o.balance) ||
            !valued(a, QLatin1String("--smtp-ca"), "a certificate FILE", o.smtpCaFile) ||
            !valued(a, QLatin1String("--port"), "PATH=DESCRIPTION", port))
            return o;
        if (matched) {
            // An empty port here means another valued option matched, as the helper rejects an
            // empty --port value.
            if (port.isEmpty())
                continue;
            const int eq = port.indexOf(QLatin1Char('='));
            // Splits at the first "=", so a description may contain more of them: "COM4=A=B" gives
            // "COM4" and "A=B". A result of -1 (no "=") or 0 (no path) is refused.
            if (eq <= 0) {
                o.error = QStringLiteral("--port needs PATH=DESCRIPTION, got \"%1\"").arg(port);
                return o;
            }
            o.ports.push_back({port.left(eq), port.mid(eq + 1)});
        } else if (a == QLatin1String("--simulate")) {
            o.simulate = true;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            o.help = true;
        } else if (a == QLatin1String("--version")) {
            o.version = true;
        } else {
            o.error = QStringLiteral("Unknown option \"%1\"").arg(a);
            o.unknownOption = true;
            return o;
        }
    }
    if (!o.loggerConfig.isEmpty())
        o.unattended = true;
    // Help and version requests are exempt, so they still work beside an incomplete combination.
    if (!o.programmeFile.isEmpty() && o.loggerConfig.isEmpty() && !o.help && !o.version)
        o.error = QStringLiteral("--programme needs --logger FILE: the programme doses from the logger's readings");
    return o;
}

} // namespace pliv
