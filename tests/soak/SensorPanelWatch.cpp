#include "soak/SensorPanelWatch.h"

#include <QGroupBox>
#include <QLocale>
#include <QStringList>
#include <span>
#include <stdexcept>

#include "common/NumberPattern.h"
#include "support/Observers.h"

namespace homepanel::test {
namespace {

// Frames of one kind come every few tens of milliseconds at the most: a look
// this often sees every change.
constexpr int kPollIntervalMs = 10;

// The group's children of kind T, by their Tag (1-based channel).
template <typename T, std::size_t N>
std::array<T*, N> BoundChildren(const TForm1& form, const char* groupName)
{
    std::array<T*, N> controls{};
    const auto* group = form.findChild<QGroupBox*>(QString::fromLatin1(groupName));
    if (!group)
        throw std::runtime_error(std::string("no group ") + groupName);
    for (T* control : group->findChildren<T*>(Qt::FindDirectChildrenOnly)) {
        const int tag = TagOf(control);
        if (tag >= 1 && static_cast<std::size_t>(tag) <= N)
            controls[static_cast<std::size_t>(tag - 1)] = control;
    }
    for (T* control : controls)
        if (!control)
            throw std::runtime_error(std::string("a channel of ") + groupName + " has no control");
    return controls;
}

QString LabelsText(std::span<QLabel* const> labels)
{
    QStringList texts;
    for (const QLabel* label : labels)
        texts << label->text();
    return texts.join(u'|');
}

// What the value labels show for these readings, in the user's locale.
QString ExpectedText(std::span<const float> values)
{
    const std::string separator = QLocale().decimalPoint().toStdString();
    QStringList texts;
    for (float value : values)
        texts << QString::fromStdString(FormatNumberPattern(value, separator));
    return texts.join(u'|');
}

QString ExpectedLamps(const DigitalInputRecord& record)
{
    QString lamps;
    for (bool active : record.active)
        lamps += active ? u'R' : u'.';
    return lamps;
}

}  // namespace

SensorPanelWatch::SensorPanelWatch(const TForm1& form)
    : m_lamps(BoundChildren<Shape, 16>(form, "GroupBox2")),
      m_analogValues(BoundChildren<QLabel, kAnalogChannelCount>(form, "GroupBox3")),
      m_temperatureValues(BoundChildren<QLabel, kTemperatureSensorCount>(form, "GroupBox6"))
{
    m_lastDigital = DigitalShown();
    m_lastAnalog = AnalogShown();
    m_lastTemperature = TemperatureShown();
    connect(&m_timer, &QTimer::timeout, this, &SensorPanelWatch::Poll);
    m_timer.start(kPollIntervalMs);
}

bool SensorPanelWatch::Shows(const DigitalInputRecord& record) const
{
    return DigitalShown() == ExpectedLamps(record);
}

bool SensorPanelWatch::Shows(const AnalogInputRecord& record) const
{
    return AnalogShown() == ExpectedText(record.volts);
}

bool SensorPanelWatch::Shows(const TemperatureRecord& record) const
{
    return TemperatureShown() == ExpectedText(record.celsius);
}

void SensorPanelWatch::Poll()
{
    const HarnessStep step("reading the sensor panels");
    const auto count = [](QString& last, QString now, std::uint64_t& updates) {
        if (now != last) {
            ++updates;
            last = std::move(now);
        }
    };
    count(m_lastDigital, DigitalShown(), m_updates.digital);
    count(m_lastAnalog, AnalogShown(), m_updates.analog);
    count(m_lastTemperature, TemperatureShown(), m_updates.temperature);
}

QString SensorPanelWatch::DigitalShown() const
{
    QString lamps;
    for (const Shape* lamp : m_lamps)
        lamps += lamp->BrushColor().rgb() == kInputActiveColor ? u'R' : u'.';
    return lamps;
}

QString SensorPanelWatch::AnalogShown() const
{
    return LabelsText(m_analogValues);
}

QString SensorPanelWatch::TemperatureShown() const
{
    return LabelsText(m_temperatureValues);
}

}  // namespace homepanel::test
