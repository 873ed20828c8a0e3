// The text a sensor value is published as: two decimals exactly, never
// "-0.00", and no text for a value that cannot be shown.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "bridge/SensorValueText.h"
#include "sensor/SensorFrame.h"

namespace homepanel {
namespace {

TEST(SensorValueTextTest, EveryRawHundredthGivesItsExactDecimalText)
{
    for (int raw = -32768; raw <= 32767; ++raw) {
        const int magnitude = raw < 0 ? -raw : raw;
        std::string expected = (raw < 0 ? "-" : "") + std::to_string(magnitude / 100) + ".";
        expected += static_cast<char>('0' + magnitude % 100 / 10);
        expected += static_cast<char>('0' + magnitude % 10);
        ASSERT_EQ(FormatSensorValue(HundredthsToFloat(static_cast<std::int16_t>(raw))), expected) << "raw " << raw;
    }
}

TEST(SensorValueTextTest, OddValuesGiveNoTextOrNoNegativeZero)
{
    EXPECT_EQ(FormatSensorValue(-0.F), "0.00");
    EXPECT_EQ(FormatSensorValue(-0.004F), "0.00");
    EXPECT_EQ(FormatSensorValue(std::numeric_limits<float>::quiet_NaN()), "");
    EXPECT_EQ(FormatSensorValue(std::numeric_limits<float>::infinity()), "");
    EXPECT_EQ(FormatSensorValue(std::numeric_limits<float>::max()), "");
}

}  // namespace
}  // namespace homepanel
