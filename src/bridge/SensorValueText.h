#pragma once
// How a sensor reading is written on its state topic.
#include <string>

namespace homepanel {

// Two decimals and a "." whatever the locale: 3.3f gives "3.30", -5.3f "-5.30".
// Empty for a value that is not finite.
std::string FormatSensorValue(float value);

}  // namespace homepanel
