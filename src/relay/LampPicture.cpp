#include "relay/LampPicture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>

namespace homepanel {
namespace {

// The picture last made for each relay. Qt's icon code keeps every picture
// it draws in its pixmap cache under the picture's own key, so a new QPixmap
// for the same bytes at every lighting would fill that cache (10 MB) with
// copies; the same picture again adds nothing. Emptied with the application,
// before the window system that pictures belong to goes away.
struct LastPicture {
    QString path;
    QByteArray bytes;
    QPixmap picture;
};
QHash<int, LastPicture>& LastPictures()
{
    static QHash<int, LastPicture>* pictures = [] {
        qAddPostRoutine([] { LastPictures().clear(); });
        return new QHash<int, LastPicture>;
    }();
    return *pictures;
}

}  // namespace

QString LampPictureFileName(int relay)
{
    return QStringLiteral("light%1.bmp").arg(relay);
}

QPixmap LoadLampPicture(int relay)
{
    const QString path = QDir::current().absoluteFilePath(LampPictureFileName(relay));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw LampPictureError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(path, file.errorString()).toStdString());
    const QByteArray bytes = file.readAll();
    LastPicture& last = LastPictures()[relay];
    if (!last.picture.isNull() && last.path == path && last.bytes == bytes)
        return last.picture;
    // Only a bitmap is a lamp picture: the format is named, never guessed from
    // the content, so a PNG or GIF under this name is refused like any bad file.
    QPixmap picture;
    if (!picture.loadFromData(bytes, "BMP"))
        throw LampPictureError(QStringLiteral("\"%1\" is not a valid bitmap").arg(path).toStdString());
    last = {path, bytes, picture};
    return picture;
}

}  // namespace homepanel
