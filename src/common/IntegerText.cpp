#include "common/IntegerText.h"

#include <cstddef>

namespace homepanel {
namespace {

constexpr std::uint64_t kMaxHexValue = 0xFFFFFFFFu;
constexpr std::uint64_t kMaxPositiveDecimal = 2147483647u;
constexpr std::uint64_t kMaxNegativeDecimal = 2147483648u;

enum class Sign { Plus, Minus };
enum class Base { Decimal = 10, Hexadecimal = 16 };

std::optional<unsigned> DigitValue(char c, Base base)
{
    if (c >= '0' && c <= '9')
        return static_cast<unsigned>(c - '0');
    if (base == Base::Hexadecimal) {
        if (c >= 'a' && c <= 'f')
            return static_cast<unsigned>(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return static_cast<unsigned>(c - 'A' + 10);
    }
    return std::nullopt;
}

// Reads the whole of `digits` as one unsigned number no larger than `limit`.
// Stops as soon as the limit is passed, so an endless digit string cannot overflow.
std::optional<std::uint64_t> ReadMagnitude(std::string_view digits, Base base, std::uint64_t limit)
{
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const std::optional<unsigned> digit = DigitValue(c, base);
        if (!digit)
            return std::nullopt;
        value = value * static_cast<unsigned>(base) + *digit;
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

// Strips a hexadecimal prefix ("$", "x", "X", "0x", "0X") and reports whether there was one.
Base TakeBasePrefix(std::string_view& rest)
{
    if (!rest.empty() && (rest.front() == '$' || rest.front() == 'x' || rest.front() == 'X')) {
        rest.remove_prefix(1);
        return Base::Hexadecimal;
    }
    if (rest.size() >= 2 && rest[0] == '0' && (rest[1] == 'x' || rest[1] == 'X')) {
        rest.remove_prefix(2);
        return Base::Hexadecimal;
    }
    return Base::Decimal;
}

}  // namespace

std::string NotAnIntegerMessage(std::string_view text)
{
    std::string message = "'";
    message += text;
    message += "' is not a valid integer value";
    return message;
}

std::optional<std::int32_t> TryStrToInt(std::string_view text)
{
    std::string_view rest = text;
    // Only the plain blank is skipped; a tab or line end before the number fails.
    const std::size_t firstNonBlank = rest.find_first_not_of(' ');
    rest.remove_prefix(firstNonBlank == std::string_view::npos ? rest.size() : firstNonBlank);

    Sign sign = Sign::Plus;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        sign = rest.front() == '-' ? Sign::Minus : Sign::Plus;
        rest.remove_prefix(1);
    }

    const Base base = TakeBasePrefix(rest);
    if (base == Base::Hexadecimal) {
        const std::optional<std::uint64_t> magnitude = ReadMagnitude(rest, base, kMaxHexValue);
        if (!magnitude)
            return std::nullopt;
        // Hexadecimal is a 32-bit pattern: $FFFFFFFF is -1, and '-' negates with wrap-around.
        std::uint32_t bits = static_cast<std::uint32_t>(*magnitude);
        if (sign == Sign::Minus)
            bits = 0u - bits;
        return static_cast<std::int32_t>(bits);
    }

    const std::uint64_t limit = sign == Sign::Minus ? kMaxNegativeDecimal : kMaxPositiveDecimal;
    const std::optional<std::uint64_t> magnitude = ReadMagnitude(rest, base, limit);
    if (!magnitude)
        return std::nullopt;
    const auto value = static_cast<std::int64_t>(*magnitude);
    return static_cast<std::int32_t>(sign == Sign::Minus ? -value : value);
}

}  // namespace homepanel
