#include "sensor/SensorFrame.h"

namespace homepanel {
namespace {

constexpr std::uint8_t kDigitalTypeLetter = 'A';
constexpr std::uint8_t kAnalogTypeLetter = 'B';
constexpr std::uint8_t kTemperatureTypeLetter = 'C';
constexpr double kHundredthsPerUnit = 100.0;

bool IsFrame(const SensorReceiveBuffer& buffer, std::int32_t waitingCount, int frameLength, std::uint8_t typeLetter)
{
    return waitingCount == frameLength && buffer[kFrameTypeOffset] == typeLetter;
}

// Value k (from 0) of the payload: signed 16-bit, low byte first.
std::int16_t PayloadInt16(const SensorReceiveBuffer& buffer, std::size_t k)
{
    const std::size_t offset = kFrameHeaderLength + 2 * k;
    const auto bits = static_cast<std::uint16_t>(buffer[offset] | (buffer[offset + 1] << 8));
    return static_cast<std::int16_t>(bits);
}

template <std::size_t Count>
std::array<float, Count> PayloadValues(const SensorReceiveBuffer& buffer)
{
    std::array<float, Count> values{};
    for (std::size_t k = 0; k < Count; ++k)
        values[k] = HundredthsToFloat(PayloadInt16(buffer, k));
    return values;
}

DigitalInputRecord DecodeDigitalInputs(const SensorReceiveBuffer& buffer)
{
    DigitalInputRecord record;
    for (std::size_t k = 0; k < record.active.size(); ++k)
        record.active[k] = buffer[kFrameHeaderLength + k] != 0;
    return record;
}

}  // namespace

float HundredthsToFloat(std::int16_t raw)
{
    // The quotient in double is close enough that rounding it to float gives
    // the float nearest the exact raw / 100 for every 16-bit raw value.
    return static_cast<float>(raw / kHundredthsPerUnit);
}

DecodedSensorFrame DecodeSensorFrame(const SensorReceiveBuffer& buffer, std::int32_t waitingCount)
{
    if (IsFrame(buffer, waitingCount, kDigitalFrameLength, kDigitalTypeLetter))
        return DecodeDigitalInputs(buffer);
    if (IsFrame(buffer, waitingCount, kAnalogFrameLength, kAnalogTypeLetter))
        return AnalogInputRecord{PayloadValues<kAnalogChannelCount>(buffer)};
    if (IsFrame(buffer, waitingCount, kTemperatureFrameLength, kTemperatureTypeLetter))
        return TemperatureRecord{PayloadValues<kTemperatureSensorCount>(buffer)};
    return std::monostate{};
}

}  // namespace homepanel
