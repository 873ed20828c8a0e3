#include "SensorSignals.h"

#include <algorithm>

#include "sensor/SensorFrameEncoder.h"

namespace homepanel::sim {
namespace {

// Value ranges in hundredths, as the frames carry them.
constexpr int kLowestVoltage = 0;
constexpr int kHighestVoltage = 550;
constexpr int kVoltageStep = 15;
constexpr int kLowestTemperature = -1000;
constexpr int kHighestTemperature = 13000;
constexpr int kTemperatureStep = 40;
// Room-like start, so the readings look like a house rather than noise.
constexpr int kLowestStartTemperature = 1500;
constexpr int kHighestStartTemperature = 3500;

// Only the first few inputs change; the others keep their start pattern.
constexpr std::size_t kToggleInputs = 4;
constexpr double kToggleChance = 0.3;

}  // namespace

SensorSignals::SensorSignals(std::uint32_t seed) : m_random(seed)
{
    std::bernoulli_distribution coin(0.5);
    for (bool& input : m_inputs.active)
        input = coin(m_random);
    std::uniform_int_distribution<int> voltage(kLowestVoltage, kHighestVoltage);
    for (std::int16_t& value : m_voltages)
        value = static_cast<std::int16_t>(voltage(m_random));
    std::uniform_int_distribution<int> temperature(kLowestStartTemperature, kHighestStartTemperature);
    for (std::int16_t& value : m_temperatures)
        value = static_cast<std::int16_t>(temperature(m_random));
}

SensorFrameOut SensorSignals::Next()
{
    switch (m_nextKind) {
    case FrameKind::Digital: m_nextKind = FrameKind::Analog; return NextDigital();
    case FrameKind::Analog: m_nextKind = FrameKind::Temperature; return NextAnalog();
    case FrameKind::Temperature: break;
    }
    m_nextKind = FrameKind::Digital;
    return NextTemperature();
}

SensorFrameOut SensorSignals::NextDigital()
{
    std::bernoulli_distribution toggle(kToggleChance);
    for (std::size_t k = 0; k < kToggleInputs; ++k) {
        if (toggle(m_random))
            m_inputs.active[k] = !m_inputs.active[k];
    }
    return {EncodeSensorFrame(m_inputs), m_inputs};
}

SensorFrameOut SensorSignals::NextAnalog()
{
    AnalogInputRecord record;
    for (std::size_t k = 0; k < m_voltages.size(); ++k) {
        m_voltages[k] = Drift(m_voltages[k], kVoltageStep, kLowestVoltage, kHighestVoltage);
        record.volts[k] = HundredthsToFloat(m_voltages[k]);
    }
    return {EncodeAnalogFrame(m_voltages), record};
}

SensorFrameOut SensorSignals::NextTemperature()
{
    TemperatureRecord record;
    for (std::size_t k = 0; k < m_temperatures.size(); ++k) {
        m_temperatures[k] = Drift(m_temperatures[k], kTemperatureStep, kLowestTemperature, kHighestTemperature);
        record.celsius[k] = HundredthsToFloat(m_temperatures[k]);
    }
    return {EncodeTemperatureFrame(m_temperatures), record};
}

std::int16_t SensorSignals::Drift(std::int16_t value, int step, int low, int high)
{
    std::uniform_int_distribution<int> change(-step, step);
    return static_cast<std::int16_t>(std::clamp(value + change(m_random), low, high));
}

}  // namespace homepanel::sim
