#pragma once
// Integer text conversion used for the two port numbers and the state-report fields.
//
// Rule: leading blanks (code 32 only) are skipped; one optional '+' or '-';
// then decimal digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X".
// Nothing may follow the number. Decimal must fit -2147483648 … 2147483647
// (sign included); hexadecimal may be at most FFFFFFFF and is read as 32-bit
// two's complement ($FFFFFFFF is -1), a '-' negating that value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace homepanel {

// "'<text>' is not a valid integer value"
std::string NotAnIntegerMessage(std::string_view text);

// The converted value, or nothing when the text breaks the rule. Never throws.
std::optional<std::int32_t> TryStrToInt(std::string_view text);

}  // namespace homepanel
