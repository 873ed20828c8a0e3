#pragma once
// Watches the three sensor groups of the window: counts how often each one
// changed what it shows (every change is a decoded frame), and tells whether
// a group shows a given record.
#include <QLabel>
#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <cstdint>

#include "app/TForm1.h"
#include "sensor/SensorFrame.h"
#include "widgets/Controls.h"

namespace homepanel::test {

struct PanelUpdates {
    std::uint64_t digital = 0;
    std::uint64_t analog = 0;
    std::uint64_t temperature = 0;
    std::uint64_t Total() const { return digital + analog + temperature; }
};

class SensorPanelWatch : public QObject {
public:
    explicit SensorPanelWatch(const TForm1& form);

    const PanelUpdates& Updates() const { return m_updates; }

    bool Shows(const DigitalInputRecord& record) const;
    bool Shows(const AnalogInputRecord& record) const;
    bool Shows(const TemperatureRecord& record) const;

private:
    void Poll();
    QString DigitalShown() const;
    QString AnalogShown() const;
    QString TemperatureShown() const;

    std::array<Shape*, 16> m_lamps{};
    std::array<QLabel*, kAnalogChannelCount> m_analogValues{};
    std::array<QLabel*, kTemperatureSensorCount> m_temperatureValues{};
    QString m_lastDigital;
    QString m_lastAnalog;
    QString m_lastTemperature;
    PanelUpdates m_updates;
    QTimer m_timer;
};

}  // namespace homepanel::test
