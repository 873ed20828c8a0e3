#include "common/NumberPattern.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace homepanel {
namespace {

constexpr int kSignificantDigits = 18;
// Texts for values the pattern has no digits for. Sensor readings are
// hundredths and can be neither, but a float may hold them.
constexpr std::string_view kNotANumberText = "";
constexpr std::string_view kInfinityText = "INF";

// |v| as 0.d1d2…d18 × 10^exponent, d1 not 0.
struct DecimalDigits {
    std::string digits;
    int exponent = 0;
};

DecimalDigits ToDecimalDigits(float magnitude)
{
    // "%.17e" prints 18 significant digits, correctly rounded, as d.ddd…e±XX.
    char buffer[64] = {};
    std::snprintf(buffer, sizeof buffer, "%.17e", static_cast<double>(magnitude));

    DecimalDigits result;
    const char* const exponentMark = std::strchr(buffer, 'e');
    for (const char* p = buffer; p != exponentMark; ++p) {
        if (*p != '.')
            result.digits += *p;
    }
    const char* exponentText = exponentMark + 1;
    if (*exponentText == '+')
        ++exponentText;
    int scientificExponent = 0;
    std::from_chars(exponentText, buffer + std::strlen(buffer), scientificExponent);
    result.exponent = scientificExponent + 1;  // d.ddd × 10^X is 0.dddd × 10^(X+1)
    return result;
}

// Rounds to tenths, halves away from zero, leaving exponent + 1 digits:
// the integer digits followed by the tenths digit.
void RoundToTenths(DecimalDigits& number)
{
    const auto kept = static_cast<std::size_t>(number.exponent + 1);
    if (kept >= number.digits.size()) {
        number.digits.resize(kept, '0');
        return;
    }
    const bool roundUp = number.digits[kept] >= '5';
    number.digits.resize(kept);
    if (!roundUp)
        return;

    std::size_t position = kept;
    while (position > 0) {
        --position;
        if (number.digits[position] != '9') {
            ++number.digits[position];
            return;
        }
        number.digits[position] = '0';
    }
    // Carry out of the first digit: 0.99 becomes 1.0, 0.05 becomes 0.1.
    number.digits.insert(number.digits.begin(), '1');
    ++number.exponent;
}

}  // namespace

std::string FormatNumberPattern(float value, std::string_view decimalSeparator)
{
    if (std::isnan(value))
        return std::string(kNotANumberText);
    if (std::isinf(value))
        return (value < 0 ? "-" : "") + std::string(kInfinityText);
    if (value == 0.0f)
        return {};

    DecimalDigits number = ToDecimalDigits(std::fabs(value));
    if (number.exponent < -1)
        return {};  // below 0.01

    RoundToTenths(number);
    if (number.digits.find_first_not_of('0') == std::string::npos) {
        // 0.01 ≤ |v| < 0.05: rounds to nothing but still shows, without a sign.
        return std::string(decimalSeparator) + "0";
    }

    const auto integerDigits = static_cast<std::size_t>(number.exponent);
    std::string integerPart = number.digits.substr(0, integerDigits);
    integerPart.erase(0, integerPart.find_first_not_of('0'));
    const char tenths = number.digits[integerDigits];

    std::string text;
    if (std::signbit(value))
        text += '-';
    text += integerPart;
    if (tenths != '0') {
        text += decimalSeparator;
        text += tenths;
    }
    return text;
}

}  // namespace homepanel
