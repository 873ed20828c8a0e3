/*
 * Tests TryStrToInt and NotAnIntegerMessage on one table of texts. Each case gives the expected
 * value or kFails, and the message must quote the text unchanged whatever the outcome. Decimal
 * texts allow blanks only before one optional sign and are range-checked against 32 bits. Hex
 * texts put a $, 0x, 0X, x or X prefix after the sign and are read as a 32-bit two's-complement
 * pattern. Anything else fails, trailing text included.
 */
#include "common/IntegerText.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace homepanel {
namespace {

using namespace std::string_literals;

// A failed parse is expected as an empty optional.
constexpr std::optional<std::int32_t> kFails = std::nullopt;

struct IntegerCase {
    const char* name;
    std::string text;
    std::optional<std::int32_t> expected;
};

void PrintTo(const IntegerCase& c, std::ostream* os)
{
    *os << c.name;
}

class StrToIntTest : public testing::TestWithParam<IntegerCase> {};

TEST_P(StrToIntTest, ConvertsOrFailsWithTheExactText)
{
    const IntegerCase& c = GetParam();
    // The text is quoted in the failure output so that blanks and line ends show.
    EXPECT_EQ(TryStrToInt(c.text), c.expected) << "text: '" << c.text << "'";
    // The message quotes the whole text, embedded NUL bytes included.
    EXPECT_EQ(NotAnIntegerMessage(c.text), "'" + c.text + "' is not a valid integer value");
}

const auto kCaseName = [](const auto& info) { return std::string(info.param.name); };

// Leading zeros never switch to octal: "0010" is ten, and 200 zeros before a 7 still give 7.
// "2147483648" fails rather than wrapping, and a 5000-digit string must fail rather than overflow.
INSTANTIATE_TEST_SUITE_P(
    Decimal, StrToIntTest,
    testing::Values(IntegerCase{"Plain", "4197", 4197}, IntegerCase{"Zero", "0", 0},
                    IntegerCase{"LeadingZerosAreDecimal", "0010", 10},
                    IntegerCase{"ManyLeadingZeros", std::string(200, '0') + "7", 7}, IntegerCase{"PlusSign", "+12", 12},
                    IntegerCase{"MinusSign", "-12", -12}, IntegerCase{"MinusZero", "-0", 0},
                    IntegerCase{"LeadingBlanks", "   4197", 4197}, IntegerCase{"BlanksBeforeSign", "  -5", -5},
                    IntegerCase{"Maximum", "2147483647", 2147483647}, IntegerCase{"Minimum", "-2147483648", INT32_MIN},
                    IntegerCase{"AboveMaximum", "2147483648", kFails},
                    IntegerCase{"BelowMinimum", "-2147483649", kFails},
                    IntegerCase{"FarAboveMaximum", "99999999999999999999", kFails},
                    IntegerCase{"VeryLongDigitString", std::string(5000, '9'), kFails}),
    kCaseName);

// A hex value is a bit pattern, so "$FFFFFFFF" is -1. A minus sign then negates with wrap-around:
// "-$FFFFFFFF" is -(-1) = 1, and "-0x80000000" stays INT32_MIN. Leading zeros don't count toward
// the width, but a value beyond 32 bits fails.
INSTANTIATE_TEST_SUITE_P(
    Hexadecimal, StrToIntTest,
    testing::Values(
        IntegerCase{"Dollar", "$1065", 4197}, IntegerCase{"ZeroX", "0x1065", 4197},
        IntegerCase{"ZeroCapitalX", "0X1a", 26}, IntegerCase{"LowerX", "x1A", 26}, IntegerCase{"CapitalX", "X1a", 26},
        IntegerCase{"MixedCaseDigits", "$aBcDeF", 0xABCDEF}, IntegerCase{"LeadingZerosInHex", "$0000000000FF", 255},
        IntegerCase{"AllOnesIsMinusOne", "$FFFFFFFF", -1}, IntegerCase{"HighBitIsNegative", "0x80000000", INT32_MIN},
        IntegerCase{"LargestPositive", "0x7fffffff", INT32_MAX}, IntegerCase{"NegatedHex", "-$1", -1},
        IntegerCase{"NegatedAllOnes", "-$FFFFFFFF", 1}, IntegerCase{"NegatedHighBit", "-0x80000000", INT32_MIN},
        IntegerCase{"PlusBeforeHex", "+x10", 16}, IntegerCase{"BlanksBeforeHex", "  $10", 16},
        IntegerCase{"AboveThirtyTwoBits", "$100000000", kFails},
        IntegerCase{"VeryLongHexString", "$" + std::string(5000, 'F'), kFails}),
    kCaseName);

// Only spaces may lead, so a tab or line end fails. The sign must come before the prefix, and hex
// digits need a prefix. An embedded NUL fails, so the whole string is read and not just up to the
// NUL. Non-ASCII digits fail too.
INSTANTIATE_TEST_SUITE_P(
    Malformed, StrToIntTest,
    testing::Values(IntegerCase{"Empty", "", kFails}, IntegerCase{"BlanksOnly", "   ", kFails},
                    IntegerCase{"TabBefore", "\t1", kFails}, IntegerCase{"LineEndBefore", "\n1", kFails},
                    IntegerCase{"TrailingBlank", "1 ", kFails}, IntegerCase{"TrailingLineEnd", "1\r\n", kFails},
                    IntegerCase{"TrailingText", "4197a", kFails}, IntegerCase{"BlankAfterSign", "- 1", kFails},
                    IntegerCase{"PlusOnly", "+", kFails}, IntegerCase{"MinusOnly", "-", kFails},
                    IntegerCase{"DollarOnly", "$", kFails}, IntegerCase{"ZeroXOnly", "0x", kFails},
                    IntegerCase{"XOnly", "x", kFails}, IntegerCase{"TwoMinusSigns", "--1", kFails},
                    IntegerCase{"PlusThenMinus", "+-1", kFails}, IntegerCase{"SignAfterPrefix", "$-1", kFails},
                    IntegerCase{"TwoPrefixes", "0x$1", kFails}, IntegerCase{"HexDigitWithoutPrefix", "1A", kFails},
                    IntegerCase{"BadHexDigit", "$1G", kFails}, IntegerCase{"DecimalPoint", "4.5", kFails},
                    IntegerCase{"EmbeddedNul",
                                "1\0"s
                                "2",
                                kFails},
                    IntegerCase{"NonAsciiDigit", "\xD9\xA1", kFails},  // ARABIC-INDIC DIGIT ONE
                    IntegerCase{"Letters", "abc", kFails}),
    kCaseName);

}  // namespace
}  // namespace homepanel
