#include "app/ProgramIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

namespace homepanel {

QIcon ProgramIcon()
{
    constexpr int kSide = 128;
    QPixmap picture(kSide, kSide);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1e, 0x21, 0x26));
    painter.drawRoundedRect(QRectF(4, 4, 120, 120), 22, 22);

    QPainterPath house;
    house.moveTo(64, 18);
    house.lineTo(110, 58);
    house.lineTo(98, 58);
    house.lineTo(98, 106);
    house.lineTo(30, 106);
    house.lineTo(30, 58);
    house.lineTo(18, 58);
    house.closeSubpath();
    painter.setBrush(QColor(0xd8, 0xdd, 0xe6));
    painter.drawPath(house);

    QRadialGradient glow(QPointF(64, 78), 22);
    glow.setColorAt(0.0, QColor(0xff, 0xf2, 0xa0));
    glow.setColorAt(0.6, QColor(0xf0, 0xa0, 0x30));
    glow.setColorAt(1.0, QColor(0xb0, 0x60, 0x10));
    painter.setBrush(glow);
    painter.drawRoundedRect(QRectF(46, 60, 36, 36), 6, 6);
    painter.end();
    return QIcon(picture);
}

}  // namespace homepanel
