// Channel configuration: the "RH" reply, the string built from the row-a buttons, the "SP"
// command and the probe type of each channel.
#include "channels/channel_config.h"
#include "test_printers.h"

#include <gtest/gtest.h>

using namespace pliv::channels;

// The result is eight binary digits with the highest bit first, or nullopt when either of the
// first two characters is missing or not a hex digit. A blank counts as a bad digit, so " 5" is
// refused and not read as 5.
TEST(ChannelConfigReply, ParsesFirstTwoHexDigits)
{
    struct Case {
        QByteArray reply;
        std::optional<QString> config;
    };
    // In the last row the literal is split after the zero byte because "\05" would be read as one
    // octal escape. The explicit length 3 keeps the bytes behind the zero, which must be ignored.
    const Case cases[] = {
        {"A5", QStringLiteral("10100101")},
        {"00", QStringLiteral("00000000")},
        {"FF", QStringLiteral("11111111")},
        {"a5", QStringLiteral("10100101")},
        {"0f", QStringLiteral("00001111")},
        {"05XYZ\r\n", QStringLiteral("00000101")}, // only the first two characters count
        {"", std::nullopt},
        {"A", std::nullopt},
        {"G0", std::nullopt},
        {"0G", std::nullopt},
        {" 5", std::nullopt},
        {"E1", QStringLiteral("11100001")}, // looks like an error reply, but is valid hex
        {QByteArray("5\0" "5", 3), std::nullopt}, // the text ends at the zero byte
    };
    // The reply is printed as hex since it may hold a zero byte or a line end.
    for (const Case &c : cases)
        EXPECT_EQ(parseChannelConfigReply(c.reply), c.config) << c.reply.toHex().constData();
}

// A5 is 128 + 32 + 4 + 1, the bits of channels 8, 6, 3 and 1: channel n belongs to bit n - 1, and
// a set bit means type b.
TEST(ChannelConfigReply, A5SetsChannels1368ToTypeB)
{
    const QString config = *parseChannelConfigReply("A5");
    for (int channel = 1; channel <= 8; ++channel) {
        const bool typeB = channel == 1 || channel == 3 || channel == 6 || channel == 8;
        EXPECT_EQ(channelIsTypeB(config, channel), typeB) << channel;
    }
}

// A button set to true gives the digit 0 and false gives 1, with channel 8 leftmost. Channels 1
// and 3 off row a give 00000101, hex 05, and so SP0500.
TEST(ChannelConfigSave, CommandFromRowAButtons)
{
    auto allRowA = [] { std::array<bool, 8> a; a.fill(true); return a; };
    // Channels count from 1 and the array from 0, hence ch - 1.
    auto rowBOnly = [&](std::initializer_list<int> channels) {
        std::array<bool, 8> a = allRowA();
        for (int ch : channels)
            a[ch - 1] = false;
        return a;
    };
    struct Case {
        const char *what;
        std::array<bool, 8> rowA;
        QString config;
        QByteArray command;
    };
    // The rows with a single channel fix the digit order; 10100101 reads the same from both ends
    // and could not show a reversal.
    const Case cases[] = {
        {"all row a", allRowA(), "00000000", "SP0000"},
        {"no row a selected", std::array<bool, 8>{}, "11111111", "SPFF00"},
        {"channel 8 only", rowBOnly({8}), "10000000", "SP8000"},
        {"channel 1 only", rowBOnly({1}), "00000001", "SP0100"},
        {"channels 1 and 3", rowBOnly({1, 3}), "00000101", "SP0500"},
        {"channels 1 3 6 8", rowBOnly({1, 3, 6, 8}), "10100101", "SPA500"},
    };
    for (const Case &c : cases) {
        const QString config = channelConfigFromRowA(c.rowA);
        EXPECT_EQ(config, c.config) << c.what;
        EXPECT_EQ(channelConfigCommand(config), c.command) << c.what;
    }
}

TEST(ChannelConfigSave, ReadBackGivesTheSameConfig)
{
    for (int value : {0x00, 0x01, 0x5A, 0x80, 0xFF}) {
        // The number is padded because the parser needs two digits: 1 would otherwise be sent as
        // "1" and refused. It is also lower case, while the command must come out in upper case.
        const QByteArray hex = QByteArray::number(value, 16).rightJustified(2, '0');
        const QString config = *parseChannelConfigReply(hex);
        EXPECT_EQ(channelConfigCommand(config), "SP" + hex.toUpper() + "00");
    }
}

TEST(ChannelConfig, TypeBOutOfRangeIsFalse)
{
    // With every digit set, a false for channel 0 or 9 can come only from the range check.
    const QString all = QStringLiteral("11111111");
    EXPECT_FALSE(channelIsTypeB(all, 0));
    EXPECT_FALSE(channelIsTypeB(all, 9));
    EXPECT_FALSE(channelIsTypeB(QString(), 1));
    EXPECT_FALSE(channelIsTypeB(DefaultChannelConfig, 1));
}
