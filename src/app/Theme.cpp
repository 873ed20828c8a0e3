#include "app/Theme.h"

#include <QApplication>
#include <QFile>

namespace homepanel {

std::optional<QString> TrySetStyle(QApplication& app, const QString& resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QStringLiteral("Style 'Glow' could not be loaded from %1: %2").arg(resourcePath, file.errorString());
    const QString sheet = QString::fromUtf8(file.readAll());
    if (sheet.trimmed().isEmpty())
        return QStringLiteral("Style 'Glow' in %1 is empty").arg(resourcePath);
    app.setStyleSheet(sheet);
    return std::nullopt;
}

}  // namespace homepanel
