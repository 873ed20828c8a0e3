#include <algorithm>
#include <cmath>
#include <span>

#include "sensor/SensorFrameEncoder.h"

namespace homepanel {
namespace {

std::string FrameHeader(int length, char typeLetter)
{
    std::string frame(static_cast<std::size_t>(length), '\0');
    frame[kFrameTypeOffset] = typeLetter;
    return frame;
}

void PutInt16(std::string& frame, std::size_t offset, std::int16_t value)
{
    const auto bits = static_cast<std::uint16_t>(value);
    frame[offset] = static_cast<char>(bits & 0xFF);
    frame[offset + 1] = static_cast<char>(bits >> 8);
}

std::int16_t ToHundredths(float value)
{
    const double scaled = std::round(static_cast<double>(value) * 100.0);
    if (std::isnan(scaled))
        return 0;
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0, 32767.0));
}

std::string ValueFrame(int length, char typeLetter, std::span<const std::int16_t> hundredths)
{
    std::string frame = FrameHeader(length, typeLetter);
    for (std::size_t k = 0; k < hundredths.size(); ++k)
        PutInt16(frame, kFrameHeaderLength + 2 * k, hundredths[k]);
    return frame;
}

}  // namespace

std::string EncodeSensorFrame(const DigitalInputRecord& record)
{
    std::string frame = FrameHeader(kDigitalFrameLength, 'A');
    for (std::size_t k = 0; k < record.active.size(); ++k)
        frame[kFrameHeaderLength + k] = record.active[k] ? '\x01' : '\0';
    return frame;
}

std::string EncodeAnalogFrame(const std::array<std::int16_t, kAnalogChannelCount>& hundredths)
{
    return ValueFrame(kAnalogFrameLength, 'B', hundredths);
}

std::string EncodeTemperatureFrame(const std::array<std::int16_t, kTemperatureSensorCount>& hundredths)
{
    return ValueFrame(kTemperatureFrameLength, 'C', hundredths);
}

std::string EncodeSensorFrame(const AnalogInputRecord& record)
{
    std::array<std::int16_t, kAnalogChannelCount> raw{};
    std::transform(record.volts.begin(), record.volts.end(), raw.begin(), ToHundredths);
    return EncodeAnalogFrame(raw);
}

std::string EncodeSensorFrame(const TemperatureRecord& record)
{
    std::array<std::int16_t, kTemperatureSensorCount> raw{};
    std::transform(record.celsius.begin(), record.celsius.end(), raw.begin(), ToHundredths);
    return EncodeTemperatureFrame(raw);
}

}  // namespace homepanel
