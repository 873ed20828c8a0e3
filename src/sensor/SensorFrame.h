#pragma once
// The binary sensor frames the controller pushes: a 45-byte header whose byte 2
// is the type letter, then the payload. Length and letter together decide.
#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

#include "common/Counts.h"

namespace homepanel {

inline constexpr std::size_t kSensorReceiveBufferSize = 256;
inline constexpr int kDigitalFrameLength = 61;      // 'A', 16 one-byte states
inline constexpr int kAnalogFrameLength = 77;       // 'B', 16 int16 LE hundredths of a volt
inline constexpr int kTemperatureFrameLength = 55;  // 'C', 5 int16 LE hundredths of a degree
inline constexpr std::size_t kFrameHeaderLength = 45;
inline constexpr std::size_t kFrameTypeOffset = 2;

struct DigitalInputRecord {
    std::array<bool, kDigitalInputCount> active{};  // element 0 is input 1
    friend bool operator==(const DigitalInputRecord&, const DigitalInputRecord&) = default;
};
struct AnalogInputRecord {
    std::array<float, kAnalogChannelCount> volts{};  // element 0 is channel 1
    friend bool operator==(const AnalogInputRecord&, const AnalogInputRecord&) = default;
};
struct TemperatureRecord {
    std::array<float, kTemperatureSensorCount> celsius{};  // element 0 is sensor 1
    friend bool operator==(const TemperatureRecord&, const TemperatureRecord&) = default;
};

using SensorReceiveBuffer = std::array<std::uint8_t, kSensorReceiveBufferSize>;
using DecodedSensorFrame = std::variant<std::monostate, DigitalInputRecord, AnalogInputRecord, TemperatureRecord>;

// Decodes the bytes one read event took in. waitingCount is the number of bytes
// that were waiting (it may exceed the buffer, or be 0 or negative). Pure; any
// other length or letter gives std::monostate.
DecodedSensorFrame DecodeSensorFrame(const SensorReceiveBuffer& buffer, std::int32_t waitingCount);

// raw hundredths -> nearest single-precision value of raw / 100.
float HundredthsToFloat(std::int16_t raw);

}  // namespace homepanel
