#include "app/Theme.h"

#include <QApplication>
#include <QFile>

#include "app/ErrorReport.h"

namespace homepanel {

bool TrySetStyle(QApplication& app, const QString& resourcePath)
{
    QFile file(resourcePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        ShowStandardError(
            QStringLiteral("Style 'Glow' could not be loaded from %1: %2").arg(resourcePath, file.errorString()));
        return false;
    }
    const QString sheet = QString::fromUtf8(file.readAll());
    if (sheet.trimmed().isEmpty()) {
        ShowStandardError(QStringLiteral("Style 'Glow' in %1 is empty").arg(resourcePath));
        return false;
    }
    app.setStyleSheet(sheet);
    return true;
}

}  // namespace homepanel
