#include "sensor/SensorPanels.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <cmath>

#include "widgets/Controls.h"
#include "common/NumberPattern.h"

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

// A progress bar whose value changes repaints at once: a whole paint pass over
// the window, flushed, for each bar. While one record's bars are set, the
// window's requests for such a pass are held back and one pass is asked for
// instead, which paints the bars together with the labels. What is painted
// is the same; only the in-between passes go.
class PaintPassesHeld : public QObject {
public:
    explicit PaintPassesHeld(QWidget* group) : m_window(group->window()) { m_window->installEventFilter(this); }
    ~PaintPassesHeld() override
    {
        m_window->removeEventFilter(this);
        if (m_held)
            QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    }
    PaintPassesHeld(const PaintPassesHeld&) = delete;
    PaintPassesHeld& operator=(const PaintPassesHeld&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != m_window || event->type() != QEvent::UpdateRequest)
            return false;
        m_held = true;
        return true;
    }

private:
    QWidget* m_window;
    bool m_held = false;
};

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
    const PaintPassesHeld onePaintPass(group);
    ForEachBoundChild<QProgressBar>(group, values.size(), [&](QProgressBar* bar, std::size_t index) {
        bar->setValue(BarPosition(values[index], bar->minimum(), bar->maximum()));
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
