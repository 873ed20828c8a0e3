#include "bridge/SensorValueText.h"

#include <cmath>
#include <cstdlib>

namespace homepanel {

std::string FormatSensorValue(float value)
{
    // Whole hundredths as integers: no locale, no binary rounding surprise
    // (3.3f is 3.2999999...), and never "-0.00".
    constexpr double kLimit = 1e15;
    const double scaled = static_cast<double>(value) * 100.0;
    if (!std::isfinite(scaled) || std::fabs(scaled) > kLimit)
        return {};
    const long long hundredths = std::llround(scaled);
    const long long magnitude = std::llabs(hundredths);
    const long long fraction = magnitude % 100;
    std::string text = hundredths < 0 ? "-" : "";
    text += std::to_string(magnitude / 100);
    text += '.';
    text += static_cast<char>('0' + fraction / 10);
    text += static_cast<char>('0' + fraction % 10);
    return text;
}

}  // namespace homepanel
