// Logger codes: every type of the table, module characters to addresses, invalid codes.
#include "logging/logger_code.h"
#include "test_printers.h"

#include <gtest/gtest.h>

using namespace pliv::logging;

TEST(LoggerCode, DecodesEveryType)
{
    struct Case {
        QString text;
        QByteArray start;
        int waitMs;
        QByteArray read;
        int slot;
        int module;
        int address;
    };
    const Case cases[] = {
        {"M13", "MM", 1000, "RM", 2, 1, 0xF1},
        {"N13", "MM", 1000, "RN", NotStored, 1, 0xF1}, // permittivity is not kept: irrigation reads moisture
        {"M01", "MM", 1000, "RM", 0, 0, 0xF0},
        {"N98", "MM", 1000, "RN", NotStored, 9, 0xF9},
        {"PE8", "MP", 1000, "1P", 15, 14, 0xFE},
        {"PA1", "MP", 1000, "1P", 8, 10, 0xFA},
        {"#22", "MS", 3000, "RL", NotStored, 2, 0xF2},
        {"A34", "MO", 1000, "1R", NotStored, 3, 0xF3},
        {"LB5", "MS", 1500, "RL", NotStored, 11, 0xFB},
        {"SC6", "MS", 1500, "RS", NotStored, 12, 0xFC},
        {"TD7", "MT", 3000, "RT", NotStored, 13, 0xFD},
    };
    for (const Case &c : cases) {
        const LoggerCode code = LoggerCode::decode(c.text);
        const std::string what = c.text.toStdString();
        ASSERT_TRUE(code.valid) << what;
        EXPECT_EQ(code.startCommand, c.start) << what;
        EXPECT_EQ(code.channelArgument(), c.text.right(1).toLatin1()) << what;
        EXPECT_EQ(code.waitMs, c.waitMs) << what;
        EXPECT_EQ(code.readCommand, c.read) << what;
        EXPECT_EQ(code.slot, c.slot) << what;
        EXPECT_EQ(code.stored(), c.slot != NotStored) << what;
        EXPECT_EQ(code.module, c.module) << what;
        EXPECT_EQ(int(code.address()), c.address) << what;
    }
}

TEST(LoggerCode, InvalidCodes)
{
    const QString cases[] = {
        "m13",  // lower-case type letter
        "MF3",  // module past "E"
        "M10",  // channel 0
        "M19",  // channel 9
        "X13",  // no such type
        "",     // an empty cell
        "Ma3",  // lower-case module letter
        "M1",   // too short
        "M13 ", // anything after the three characters
        " M13",
        "M:3",  // the character after "9"
        "M@3",  // the character before "A"
    };
    for (const QString &text : cases) {
        const LoggerCode code = LoggerCode::decode(text);
        EXPECT_FALSE(code.valid) << '"' << text.toStdString() << '"';
        EXPECT_FALSE(code.stored()) << '"' << text.toStdString() << '"';
        EXPECT_EQ(code.text, text);
    }
}
