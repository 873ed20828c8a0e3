// FormatNumberPattern over every float bit pattern, with a full stop and a
// comma: the text has the "#.#" shape, is empty exactly below 0.01, and reads
// back within half a tenth of the value.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "common/NumberPattern.h"

namespace {

using homepanel::fuzz::CLiteral;

constexpr double kSmallestShown = 0.01;    // below it the text is empty
constexpr double kSmallestRounded = 0.05;  // below it (and from 0.01) the text is separator and 0
constexpr long double kHalfTenth = 0.05L;
// The rounding works on 18 significant digits, so huge values may also be off
// by a few units of the 18th digit.
constexpr long double kSignificantDigitError = 1e-17L;

std::string Describe(float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char text[64];
    std::snprintf(text, sizeof text, "%.9g (bits 0x%08X)", static_cast<double>(value), bits);
    return text;
}

bool IsDigit(char ch)
{
    return ch >= '0' && ch <= '9';
}

// Checks the text of a finite value written with the given one-byte separator.
void CheckFinite(float value, const std::string& text, char separator)
{
    const std::string what = Describe(value) + " with '" + separator + "' gave " + CLiteral(text);
    const double magnitude = std::fabs(static_cast<double>(value));

    const bool empty = magnitude < kSmallestShown;  // 0 included
    FUZZ_REQUIRE(text.empty() == empty, "empty exactly below 0.01: " + what);
    if (empty)
        return;
    if (magnitude < kSmallestRounded) {
        const std::string separatorAndZero{separator, '0'};
        FUZZ_REQUIRE(text == separatorAndZero, "separator and 0 from 0.01 to 0.05: " + what);
        return;
    }

    std::size_t at = 0;
    const bool minus = text[0] == '-';
    FUZZ_REQUIRE(minus == std::signbit(value), "sign: " + what);
    if (minus)
        ++at;
    const std::size_t integerStart = at;
    while (at < text.size() && IsDigit(text[at]))
        ++at;
    const std::size_t integerDigits = at - integerStart;
    FUZZ_REQUIRE(integerDigits == 0 || text[integerStart] != '0', "leading zero: " + what);
    if (at < text.size()) {
        FUZZ_REQUIRE(text[at] == separator, "unexpected character: " + what);
        FUZZ_REQUIRE(at + 2 == text.size() && IsDigit(text[at + 1]) && text[at + 1] != '0',
                     "exactly one non-zero digit after the separator: " + what);
    } else {
        FUZZ_REQUIRE(integerDigits > 0, "no digits: " + what);
    }

    std::string readable = text;
    if (at < readable.size())
        readable[at] = '.';
    const long double readBack = std::strtold(readable.c_str(), nullptr);
    const long double exact = value;
    const long double allowed = kHalfTenth + std::fabs(exact) * kSignificantDigitError;
    FUZZ_REQUIRE(std::fabs(readBack - exact) <= allowed, "reads back too far from the value: " + what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    float value = 0;
    if (size < sizeof value)
        return 0;
    std::memcpy(&value, data, sizeof value);

    const std::string withStop = homepanel::FormatNumberPattern(value, ".");
    const std::string withComma = homepanel::FormatNumberPattern(value, ",");
    std::string stopAsComma = withStop;
    for (char& ch : stopAsComma)
        if (ch == '.')
            ch = ',';
    FUZZ_REQUIRE(withComma == stopAsComma,
                 Describe(value) + ": " + CLiteral(withStop) + " but with a comma " + CLiteral(withComma));

    // Infinities and NaN never come from a sensor frame; they only must not
    // crash, and they are never written with a separator.
    if (!std::isfinite(value)) {
        FUZZ_REQUIRE(withStop.find('.') == std::string::npos, Describe(value) + " gave " + CLiteral(withStop));
        return 0;
    }
    CheckFinite(value, withStop, '.');
    CheckFinite(value, withComma, ',');
    return 0;
}
