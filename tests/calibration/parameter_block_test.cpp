// The two parameter blocks of the meter's "1W" command, and the "Set eps values" command that
// carries the permittivity block.
#include "calibration/calibration_page.h"
#include "test_printers.h"

#include <gtest/gtest.h>

using namespace pliv::calibration;

namespace {

struct WaterCase {
    double degC;
    const char *block;
};

// Each expected block fits ten times the temperature plus 2732, as four hex digits: 20.0 gives 200
// + 2732 = 2932, which is 0B74, and the digits around it stay fixed.
TEST(WaterTemperatureBlock, TenthsOfAKelvinInDigits11To14)
{
    const WaterCase cases[] = {
        {20.0, "50000000000B7400"},
        {0.0, "50000000000AAC00"},
        {99.0, "50000000000E8A00"},
        {25.5, "50000000000BAB00"},
        // Halves go to the even neighbour: 2854.5 -> 2854 (0B26), 2859.5 -> 2860 (0B2C).
        {12.25, "50000000000B2600"},
        {12.75, "50000000000B2C00"},
    };
    for (const WaterCase &c : cases)
        EXPECT_EQ(waterTemperatureBlock(c.degC), QByteArray(c.block)) << c.degC << " degC";
}

// low and high are plain permittivities; the square root and the scaling are left to the function
// under test.
struct EpsCase {
    double low, high;
    const char *block;
};

// For 1 and 80 the fields are 1000 (03E8) and 8944 (22F0), low before high, between a leading 50
// and six zeros. The root of 99 times 1000 is 9949.87 and must give 9950 (26DE), so the value is
// rounded, not cut.
TEST(PermittivityBlock, SquareRootsTimesThousandInFourDigitFields)
{
    const EpsCase cases[] = {
        {1, 80, "5003E822F0000000"},
        {80, 99, "5022F026DE000000"},
        {2, 4, "50058607D0000000"}, // 1414.2 -> 0586, 2000 -> 07D0
    };
    for (const EpsCase &c : cases)
        EXPECT_EQ(permittivityBlock(c.low, c.high), QByteArray(c.block)) << c.low << " / " << c.high;
}

// The permittivity block goes out with the channel digits after it (the water block never
// carries them).
TEST(SetEpsValues, CommandIsTheBlockFollowedByTheChannel)
{
    // The meter kind must not change the command, so both kinds expect the same bytes.
    for (int kind : {1, 2}) {
        CalibrationPage page(kind);
        page[Id::Channel].value = 2;
        page.toggleNonStandardCalibration();
        page[Id::EpsLow].value = 1;
        page[Id::EpsHigh].value = 80;
        EXPECT_EQ(page.setEpsValues(), QByteArray("1W5003E822F0000000" "2")) << "kind " << kind;
        // The same page is used again without another toggle, which shows that the channel and
        // both values are read afresh at each call.
        page[Id::Channel].value = 7;
        page[Id::EpsLow].value = 80;
        page[Id::EpsHigh].value = 99;
        EXPECT_EQ(page.setEpsValues(), QByteArray("1W5022F026DE000000" "7")) << "kind " << kind;
    }
}

// The steps are first made visible by a good pair, because the checks that they are hidden would
// prove nothing on a page that had not shown them yet.
TEST(SetEpsValues, HighNotAboveLowIsRefusedAndHidesTheSteps)
{
    // Equal values are refused too, not just a high below the low.
    const std::pair<double, double> refused[] = {{80, 80}, {50, 20}};
    for (auto [low, high] : refused) {
        CalibrationPage page(1);
        QStringList messages;
        page.message = [&](const QString &m) { messages << m; };
        page.toggleNonStandardCalibration();
        ASSERT_TRUE(page.setEpsValues()); // 1 / 80, sent: the steps are shown
        page.epsValuesEnded(true);
        ASSERT_TRUE(page[Id::FirstStep].visible && page[Id::SecondStep].visible);

        page[Id::EpsLow].value = low;
        page[Id::EpsHigh].value = high;
        EXPECT_EQ(page.setEpsValues(), std::nullopt) << low << " / " << high;
        // Comparing the whole list also proves that the accepted pair before it gave no message.
        EXPECT_EQ(messages, QStringList{"Error. Eps_hi value must be greater than Eps_low value."});
        EXPECT_FALSE(page[Id::FirstStep].visible);
        EXPECT_FALSE(page[Id::SecondStep].visible);
    }
}

} // namespace
