#pragma once
// The binary sensor frames the controller pushes: a 45-byte header whose byte 2
// is the type letter, then the payload. Length and letter together decide.
#include <array>
#include <cstddef>
#include <cstdint>
#include <variant>

namespace homepanel {

inline constexpr std::size_t kSensorReceiveBufferSize = 256;
inline constexpr int kDigitalFrameLength = 61;      // 'A', 16 one-byte states
inline constexpr int kAnalogFrameLength = 77;       // 'B', 16 int16 LE hundredths of a volt
inline constexpr int kTemperatureFrameLength = 55;  // 'C', 5 int16 LE hundredths of a degree
inline constexpr std::size_t kFrameHeaderLength = 45;
inline constexpr std::size_t kFrameTypeOffset = 2;

inline constexpr int kAnalogChannelCount = 16;
inline constexpr int kTemperatureSensorCount = 5;

struct DigitalInputRecord {
    std::array<bool, 16> active{};  // element 0 is input 1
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
using DecodedSensorFrame =
    std::variant<std::monostate, DigitalInputRecord, AnalogInputRecord, TemperatureRecord>;

// Decodes the bytes one read event took in. waitingCount is the number of bytes
// that were waiting (it may exceed the buffer, or be 0 or negative). Pure; any
// other length or letter gives std::monostate.
DecodedSensorFrame DecodeSensorFrame(const SensorReceiveBuffer& buffer, std::int32_t waitingCount);

// raw hundredths -> nearest single-precision value of raw / 100.
float HundredthsToFloat(std::int16_t raw);

}  // namespace homepanel

#include <string>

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
