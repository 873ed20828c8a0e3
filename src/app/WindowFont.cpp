#include "app/WindowFont.h"

#include <QFile>
#include <QFontDatabase>
#include <QString>

namespace homepanel {
namespace {

const QString kFamily = QStringLiteral("Tahoma");
// fonts-wine installs it outside fontconfig's folders, so it is added by hand.
const QString kCompatibleFontFile = QStringLiteral("/usr/share/wine/fonts/tahoma.ttf");

void EnsureFamilyAvailable()
{
    if (QFontDatabase::hasFamily(kFamily) || !QFile::exists(kCompatibleFontFile))
        return;
    QFontDatabase::addApplicationFont(kCompatibleFontFile);
}

}  // namespace

QFont WindowFont()
{
    static const bool loaded = (EnsureFamilyAvailable(), true);
    (void)loaded;
    QFont font(kFamily);
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(kWindowFontPixelHeight);
    return font;
}

}  // namespace homepanel
