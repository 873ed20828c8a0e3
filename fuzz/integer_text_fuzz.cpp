// TryStrToInt against a reference written from the conversion rule alone, and
// the failure message quoting the whole text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "common/IntegerText.h"

namespace {

using homepanel::fuzz::CLiteral;

constexpr std::uint64_t kLargestPositiveDecimal = 2147483647;
constexpr std::uint64_t kLargestNegativeDecimal = 2147483648;  // magnitude of -2147483648
constexpr std::uint64_t kLargestHex = 0xFFFFFFFF;

int DigitValue(char ch)
{
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// A plain reading of the rule: blanks (code 32 only), an optional sign, then
// decimal digits or hex digits after $, x, X, 0x or 0X, and nothing after.
std::optional<std::int32_t> ReferenceStrToInt(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size() && text[at] == ' ') ++at;

    bool negative = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        negative = text[at] == '-';
        ++at;
    }

    unsigned base = 10;
    if (at < text.size() && (text[at] == '$' || text[at] == 'x' || text[at] == 'X')) {
        base = 16;
        at += 1;
    } else if (at + 1 < text.size() && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    if (at == text.size()) return std::nullopt;  // no digits at all

    const std::uint64_t limit = base == 16 ? kLargestHex : negative ? kLargestNegativeDecimal : kLargestPositiveDecimal;
    std::uint64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        const int digit = DigitValue(text[at]);
        if (digit < 0 || static_cast<unsigned>(digit) >= base) return std::nullopt;
        magnitude = magnitude * base + static_cast<unsigned>(digit);
        if (magnitude > limit) return std::nullopt;
    }

    // Hex is a 32-bit pattern; '-' negates it in two's complement. Decimal
    // negation is the same operation once the range is checked.
    auto bits = static_cast<std::uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

std::string Show(const std::optional<std::int32_t>& value)
{
    return value ? std::to_string(*value) : std::string("nothing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = homepanel::fuzz::AsText(data, size);
    const std::optional<std::int32_t> converted = homepanel::TryStrToInt(text);
    const std::optional<std::int32_t> expected = ReferenceStrToInt(text);
    FUZZ_REQUIRE(converted == expected,
                 "text " + CLiteral(text) + ": expected " + Show(expected) + ", got " + Show(converted));

    const std::string expectedMessage = "'" + std::string(text) + "' is not a valid integer value";
    FUZZ_REQUIRE(homepanel::NotAnIntegerMessage(text) == expectedMessage,
                 "text " + CLiteral(text) + ": message " + CLiteral(homepanel::NotAnIntegerMessage(text)));

    return 0;
}
