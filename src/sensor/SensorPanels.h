#pragma once
// Showing decoded sensor records on the three sensor groups. Controls are
// found by kind among the group's children and bound to their channel by Tag
// (1-based); children with a Tag outside the group's range are left alone.
#include <QColor>
#include <QString>
#include <array>
#include <span>

#include "sensor/SensorFrame.h"

class QWidget;

namespace homepanel {

inline constexpr QRgb kInputActiveColor = 0xFFFF0000;    // clRed
inline constexpr QRgb kInputInactiveColor = 0xFF00FF00;  // clLime

// Lamps (Shape children) red for active, lime for inactive.
void ShowDigitalInputs(QWidget* group, std::span<const bool> inputs);

// Bars (QProgressBar children) at the value truncated toward zero, clamped to
// the bar's range; value labels (QLabel children) under the "#.#" pattern.
void ShowReadings(QWidget* group, std::span<const float> values, const QString& decimalSeparator);

// Sets the range of every bar child of the group, maximum first.
void SetBarRanges(QWidget* group, int minimum, int maximum);

}  // namespace homepanel
