/*
 * Tests FormatNumberPattern on floats stored the way sensor readings are, with a separator the
 * caller supplies. The expected texts show at most one decimal, no zero before the separator, no
 * separator for whole results and an empty text for zero. Rounding acts on the stored single, not
 * on the decimal the reading was written as.
 */
#include "common/NumberPattern.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace homepanel {
namespace {

// A sensor reading arrives as hundredths and is stored as the nearest single.
float StoredFromHundredths(int raw)
{
    // Divides in double, then rounds once to float, the value the formatter actually receives.
    return static_cast<float>(raw / 100.0);
}

struct PatternCase {
    int raw;
    const char* expected;
};

void PrintTo(const PatternCase& c, std::ostream* os)
{
    *os << "raw " << c.raw;
}

class NumberPatternTest : public testing::TestWithParam<PatternCase> {};

TEST_P(NumberPatternTest, FormatsTheStoredValueWithAFullStop)
{
    EXPECT_EQ(FormatNumberPattern(StoredFromHundredths(GetParam().raw), "."), GetParam().expected);
}

// Test names may not contain '-', so a negative reading is named Minus followed by its magnitude.
const auto kRawName = [](const auto& info) {
    const int raw = info.param.raw;
    return (raw < 0 ? "Minus" : "") + std::to_string(raw < 0 ? -raw : raw);
};

// The stored single decides the halves. Raw 15 is stored as about 0.150000006 and gives ".2", raw
// 35 as about 0.349999994 gives ".3", and raw 345 as about 3.45000005 gives "3.5". Raw 9996 rounds
// to "100" with no decimal left. A negative that rounds to zero loses its sign, so raw -4 gives
// ".0".
INSTANTIATE_TEST_SUITE_P(SensorReadings, NumberPatternTest,
                         testing::Values(PatternCase{0, ""}, PatternCase{1, ""}, PatternCase{2, ".0"},
                                         PatternCase{4, ".0"}, PatternCase{5, ".1"}, PatternCase{15, ".2"},
                                         PatternCase{25, ".3"}, PatternCase{35, ".3"}, PatternCase{99, "1"},
                                         PatternCase{330, "3.3"}, PatternCase{345, "3.5"}, PatternCase{499, "5"},
                                         PatternCase{500, "5"}, PatternCase{550, "5.5"}, PatternCase{1234, "12.3"},
                                         PatternCase{9996, "100"}, PatternCase{10000, "100"},
                                         PatternCase{13050, "130.5"}, PatternCase{32767, "327.7"}, PatternCase{-1, ""},
                                         PatternCase{-4, ".0"}, PatternCase{-5, "-.1"}, PatternCase{-330, "-3.3"},
                                         PatternCase{-530, "-5.3"}, PatternCase{-32768, "-327.7"}),
                         kRawName);

TEST(NumberPatternSeparatorTest, UsesTheSeparatorItIsGiven)
{
    EXPECT_EQ(FormatNumberPattern(StoredFromHundredths(330), ","), "3,3");
    EXPECT_EQ(FormatNumberPattern(StoredFromHundredths(5), ","), ",1");
    EXPECT_EQ(FormatNumberPattern(StoredFromHundredths(-5), ","), "-,1");
    EXPECT_EQ(FormatNumberPattern(StoredFromHundredths(3), ","), ",0");
    // A whole result drops the separator along with the decimal.
    EXPECT_EQ(FormatNumberPattern(StoredFromHundredths(500), ","), "5");
    // A locale separator need not be one byte.
    EXPECT_EQ(FormatNumberPattern(StoredFromHundredths(330), "\xD9\xAB"), "3\xD9\xAB"
                                                                          "3");
}

TEST(NumberPatternExtremesTest, EveryFloatHasAText)
{
    constexpr float kInfinity = std::numeric_limits<float>::infinity();
    EXPECT_EQ(FormatNumberPattern(std::numeric_limits<float>::quiet_NaN(), "."), "");
    EXPECT_EQ(FormatNumberPattern(kInfinity, "."), "INF");
    EXPECT_EQ(FormatNumberPattern(-kInfinity, "."), "-INF");
    EXPECT_EQ(FormatNumberPattern(-0.0f, "."), "");
    // NaN, minus zero and the smallest denormal all give empty text, while infinities give INF
    // with their sign.
    EXPECT_EQ(FormatNumberPattern(std::numeric_limits<float>::denorm_min(), "."), "");
    // Integer digits beyond the 18 significant ones are zeros, with no exponent.
    EXPECT_EQ(FormatNumberPattern(std::numeric_limits<float>::max(), "."), "340282346638528860000000000000000000000");
    // -1e20f is stored as -100000002004087734272, and past the 18th significant digit the last
    // three digits become zeros.
    EXPECT_EQ(FormatNumberPattern(-1e20f, "."), "-100000002004087734000");
    // 9.96f rounds up to a whole 10, so no decimal is shown.
    EXPECT_EQ(FormatNumberPattern(9.96f, "."), "10");
    EXPECT_EQ(FormatNumberPattern(99.96f, "."), "100");
}

}  // namespace
}  // namespace homepanel
