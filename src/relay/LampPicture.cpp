#include "relay/LampPicture.h"

#include <QDir>
#include <QFile>

namespace homepanel {

QString LampPictureFileName(int relay)
{
    return QStringLiteral("light%1.bmp").arg(relay);
}

QPixmap LoadLampPicture(int relay)
{
    const QString path = QDir::current().absoluteFilePath(LampPictureFileName(relay));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw LampPictureError(QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()).toStdString());
    // Only a bitmap is a lamp picture: the format is named, never guessed from
    // the content, so a PNG or GIF under this name is refused like any bad file.
    QPixmap picture;
    if (!picture.loadFromData(file.readAll(), "BMP"))
        throw LampPictureError(QStringLiteral("\"%1\" is not a valid bitmap").arg(path).toStdString());
    return picture;
}

}  // namespace homepanel
