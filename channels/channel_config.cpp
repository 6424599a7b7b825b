/*
 * Converts the probe types of the eight channels between the operator's buttons, the 8-character
 * text and the meter's hexadecimal byte. Character i always stands for bit 0x80 >> i, so channel n
 * is at index 8 - n.
 */
#include "channels/channel_config.h"

#include "link/hex.h"

namespace pliv::channels {

std::optional<QString> parseChannelConfigReply(const QByteArray &reply)
{
    // The reply is text: it ends at the first zero byte.
    const QByteArray text(reply.constData(), qstrnlen(reply.constData(), reply.size()));
    if (text.size() < 2)
        return std::nullopt;
    const int high = hexDigit(text.at(0));
    const int low = hexDigit(text.at(1));
    if (high < 0 || low < 0)
        return std::nullopt;
    // "A5" gives 10 * 16 + 5 = 165, which becomes "10100101": channels 1, 3, 6 and 8 are type b.
    const int value = high * 16 + low;
    QString config(8, QLatin1Char('0'));
    for (int i = 0; i < 8; ++i) {
        if (value & (0x80 >> i))
            config[i] = QLatin1Char('1');
    }
    return config;
}

QString channelConfigFromRowA(const std::array<bool, 8> &rowASelected)
{
    QString config(8, QLatin1Char('0'));
    for (int channel = 1; channel <= 8; ++channel)
        config[8 - channel] = rowASelected[channel - 1] ? QLatin1Char('0') : QLatin1Char('1');
    return config;
}

QByteArray channelConfigCommand(const QString &config)
{
    int value = 0;
    for (int i = 0; i < 8 && i < config.size(); ++i) {
        if (config.at(i) == QLatin1Char('1'))
            value |= 0x80 >> i;
    }
    // The padding keeps the byte two digits wide: "00000101" is 5 and is sent as "SP0500".
    return "SP" + QByteArray::number(value, 16).toUpper().rightJustified(2, '0') + "00";
}

bool channelIsTypeB(const QString &config, int channel)
{
    if (channel < 1 || channel > 8 || config.size() < 8)
        return false;
    return config.at(8 - channel) == QLatin1Char('1');
}

} // namespace pliv::channels
