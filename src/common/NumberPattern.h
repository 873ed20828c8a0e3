#pragma once
// The "#.#" number pattern of the value labels: at most one decimal, no
// trailing separator, empty for 0 and for |v| < 0.01. Rounding is decided on
// the 18-significant-digit decimal form of the stored single-precision value.
#include <string>
#include <string_view>

namespace homepanel {

// decimalSeparator: the user's locale separator, as UTF-8 (usually "." or ",").
std::string FormatNumberPattern(float value, std::string_view decimalSeparator);

}  // namespace homepanel
