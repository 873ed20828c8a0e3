#pragma once
// The window's font: Tahoma, 11 pixels high. The control positions were
// designed for its metrics, so where the system lacks Tahoma a metric-
// compatible one is loaded from Debian's fonts-wine; failing that, the
// system's sans-serif font stands in.
#include <QFont>

namespace homepanel {

inline constexpr int kWindowFontPixelHeight = 11;

// Loads the stand-in font once, on first use.
QFont WindowFont();

}  // namespace homepanel
