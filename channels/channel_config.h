// The probe type of the eight channels of a meter. The meter keeps one configuration byte;
// the program holds it as 8 characters "0"/"1", most significant bit first, so the last
// character is channel 1 and the first is channel 8 ("1" = type b, "0" = type a).
#pragma once

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

namespace pliv::channels {

// The configuration both meter kinds hold until the first read.
inline const QString DefaultChannelConfig = QStringLiteral("00000000");

// The reply to "RH": its first two characters are the configuration byte in hexadecimal
// (either case); anything after them is ignored. nullopt when the reply (its text up to a
// zero byte) is shorter than two characters or either of them is not a hexadecimal digit.
std::optional<QString> parseChannelConfigReply(const QByteArray &reply);

// The configuration to save from the operator's buttons: index 0 is channel 1. A channel whose
// row-a button is not selected (row b, or neither button) counts as type b.
QString channelConfigFromRowA(const std::array<bool, 8> &rowASelected);

// "SP" + the configuration byte as two upper-case hexadecimal digits + "00".
// Characters other than "1" count as 0; a string shorter than 8 characters is read as far as it
// goes (characters beyond the 8th are ignored).
QByteArray channelConfigCommand(const QString &config);

// True when channel (1..8) is set to type b in config. False for a channel out of range or a
// config too short to hold it.
bool channelIsTypeB(const QString &config, int channel);

} // namespace pliv::channels
