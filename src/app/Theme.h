#pragma once
// The "Glow" look: our own dark style sheet, compiled in as a resource.
#include <QString>

class QApplication;

namespace homepanel {

inline constexpr const char* kGlowThemeResource = ":/theme/glow.qss";

// Applies the style sheet at resourcePath to the whole application. When it
// cannot be applied, shows the error box saying why and returns false; the
// look then stays plain.
bool TrySetStyle(QApplication& app, const QString& resourcePath = kGlowThemeResource);

}  // namespace homepanel
