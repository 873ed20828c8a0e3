#pragma once
// Builds sensor frames as the controller sends them, for the simulator and tests.
#include <array>
#include <cstdint>
#include <string>

#include "sensor/SensorFrame.h"

namespace homepanel {

// The controller's side of the format, for the simulator and tests: a whole
// frame of the record's kind, header bytes other than the type letter zero.
// Values are rounded to the nearest hundredth and saturated to int16.
std::string EncodeSensorFrame(const DigitalInputRecord& record);
std::string EncodeSensorFrame(const AnalogInputRecord& record);
std::string EncodeSensorFrame(const TemperatureRecord& record);

// The same from raw hundredths, so tests can send exact raw values.
std::string EncodeAnalogFrame(const std::array<std::int16_t, kAnalogChannelCount>& hundredths);
std::string EncodeTemperatureFrame(const std::array<std::int16_t, kTemperatureSensorCount>& hundredths);

}  // namespace homepanel
