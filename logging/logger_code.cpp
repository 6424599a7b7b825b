/*
 * Three-character codes are turned into the commands, wait and storage slot of one measurement.
 * The first character picks a row of a constant table, the second gives the module and the third
 * the channel. Decoding fills in the whole result or returns early with valid unset and only the
 * text taken over; the unit depends on that flag and the type.
 */
#include "logging/logger_code.h"

namespace pliv::logging {

namespace {

struct TypeRow {
    char type;
    const char *start;
    int waitMs;
    const char *read;
    int slotBase; // the slot is slotBase + channel - 1; NotStored when not kept
};

constexpr TypeRow Types[] = {
    {'#', "MS", 3000, "RL", NotStored},
    {'A', "MO", 1000, "1R", NotStored},
    {'L', "MS", 1500, "RL", NotStored},
    {'M', "MM", 1000, "RM", 0},
    {'N', "MM", 1000, "RN", NotStored}, // permittivity: irrigation reads moisture only
    {'P', "MP", 1000, "1P", 8},
    {'S', "MS", 1500, "RS", NotStored},
    {'T', "MT", 3000, "RT", NotStored},
};

// "B" gives 10 + 1 = 11; "F" and lower-case letters give -1, which decode refuses.
int moduleNumber(QChar c)
{
    if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        return c.unicode() - '0';
    if (c >= QLatin1Char('A') && c <= QLatin1Char('E'))
        return 10 + c.unicode() - 'A';
    return -1;
}

} // namespace

LoggerCode LoggerCode::decode(const QString &text)
{
    LoggerCode code;
    code.text = text;
    if (text.size() != 3)
        return code;
    const TypeRow *row = nullptr;
    for (const TypeRow &t : Types)
        if (text.at(0) == QLatin1Char(t.type))
            row = &t;
    const int module = moduleNumber(text.at(1));
    const QChar ch = text.at(2);
    if (!row || module < 0 || ch < QLatin1Char('1') || ch > QLatin1Char('8'))
        return code;

    code.valid = true;
    code.type = row->type;
    code.module = module;
    code.channel = ch.unicode() - '0';
    code.startCommand = row->start;
    code.waitMs = row->waitMs;
    code.readCommand = row->read;
    // "M21" gets 0 + 1 - 1 = slot 0 and "P23" gets 8 + 3 - 1 = slot 10. Eight channels fill 0 to 7
    // for M and 8 to 15 for P, so a new base must keep clear of both.
    code.slot = row->slotBase == NotStored ? NotStored : row->slotBase + code.channel - 1;
    return code;
}

QString LoggerCode::unit() const
{
    if (!valid)
        return {};
    switch (type) {
    case 'M': return QStringLiteral("V/V %");
    case 'N': return QStringLiteral("\u2013"); // relative permittivity: no unit
    case 'S': return QStringLiteral("S/m");
    case 'T':
    case 'A': return QStringLiteral("\u00B0C");
    case 'P': return QStringLiteral("mbar");
    default: return {};
    }
}

} // namespace pliv::logging
