#include "sensor/SensorPanels.h"

#include <QLabel>
#include <QProgressBar>
#include <cmath>

#include "common/NumberPattern.h"
#include "widgets/Controls.h"

namespace homepanel {
namespace {

// Calls action(control, channelIndex) for each direct child of kind T whose
// Tag lies in 1 … channelCount.
template <typename T, typename Action>
void ForEachBoundChild(QWidget* group, std::size_t channelCount, Action action)
{
    for (T* control : group->findChildren<T*>(Qt::FindDirectChildrenOnly)) {
        const int tag = TagOf(control);
        if (tag >= 1 && static_cast<std::size_t>(tag) <= channelCount)
            action(control, static_cast<std::size_t>(tag - 1));
    }
}

// The bar position for a reading: truncation toward zero first, then the
// range (Qt ignores a value outside it): -0.5 shows 0, 4.99 shows 4.
int BarPosition(float value, int minimum, int maximum)
{
    const double truncated = std::isnan(value) ? 0.0 : std::trunc(static_cast<double>(value));
    return static_cast<int>(std::clamp(truncated, static_cast<double>(minimum), static_cast<double>(maximum)));
}

}  // namespace

void ShowDigitalInputs(QWidget* group, std::span<const bool> inputs)
{
    ForEachBoundChild<Shape>(group, inputs.size(), [&](Shape* lamp, std::size_t index) {
        lamp->SetBrushColor(QColor::fromRgb(inputs[index] ? kInputActiveColor : kInputInactiveColor));
    });
}

void ShowReadings(QWidget* group, std::span<const float> values, const QString& decimalSeparator)
{
    const std::string separator = decimalSeparator.toStdString();
    ForEachBoundChild<QProgressBar>(group, values.size(), [&](QProgressBar* bar, std::size_t index) {
        SetBarPosition(bar, BarPosition(values[index], bar->minimum(), bar->maximum()));
    });
    ForEachBoundChild<QLabel>(group, values.size(), [&](QLabel* label, std::size_t index) {
        SetLabelCaption(label, QString::fromStdString(FormatNumberPattern(values[index], separator)));
    });
}

void SetBarRanges(QWidget* group, int minimum, int maximum)
{
    for (QProgressBar* bar : group->findChildren<QProgressBar*>(Qt::FindDirectChildrenOnly)) {
        bar->setMaximum(maximum);
        bar->setMinimum(minimum);
    }
}

}  // namespace homepanel
