#pragma once
// Plausible, slowly changing sensor values and the frames that carry them. Each
// call to Next() advances the next kind in the rotation digital, analog,
// temperature by one step and returns its frame: a few inputs toggle, the
// voltages drift within 0 … 5.5 V and the temperatures within -10 … 130 °C.
// Deterministic for a given seed.
#include <cstdint>
#include <random>
#include <string>

#include "sensor/SensorFrame.h"

namespace homepanel::sim {

struct SensorFrameOut {
    std::string bytes;          // one whole frame as it goes on the wire
    DecodedSensorFrame record;  // the values it carries, as the panel decodes them
};

class SensorSignals {
public:
    explicit SensorSignals(std::uint32_t seed);

    SensorFrameOut Next();

private:
    enum class FrameKind { Digital, Analog, Temperature };

    SensorFrameOut NextDigital();
    SensorFrameOut NextAnalog();
    SensorFrameOut NextTemperature();
    std::int16_t Drift(std::int16_t value, int step, int low, int high);

    std::mt19937 m_random;
    FrameKind m_nextKind = FrameKind::Digital;
    DigitalInputRecord m_inputs;
    std::array<std::int16_t, kAnalogChannelCount> m_voltages{};          // hundredths of a volt
    std::array<std::int16_t, kTemperatureSensorCount> m_temperatures{};  // hundredths of a degree
};

}  // namespace homepanel::sim
