#pragma once
// The "Glow" look: our own dark style sheet, compiled in as a resource.
#include <QString>
#include <optional>

class QApplication;

namespace homepanel {

inline constexpr const char* kGlowThemeResource = ":/theme/glow.qss";

// Applies the style sheet at resourcePath to the whole application. Returns
// the error message when it cannot be applied; the look then stays plain.
std::optional<QString> TrySetStyle(QApplication& app, const QString& resourcePath = kGlowThemeResource);

}  // namespace homepanel
