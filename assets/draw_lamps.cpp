// Draws the lamp pictures light1.bmp … light32.bmp into the folder given as
// the only argument: a glowing bulb, its hue moving a little with the relay
// number so neighbouring lamps can be told apart.
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>
#include <cstdio>

namespace {

constexpr int kRelayCount = 32;
constexpr int kSide = 48;

QImage DrawLamp(int relay)
{
    QImage image(kSide, kSide, QImage::Format_RGB32);
    image.fill(QColor(0x2a, 0x2e, 0x35));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const int hue = 30 + (relay - 1) % 8 * 3;  // warm yellows and oranges
    QRadialGradient halo(QPointF(kSide / 2.0, kSide / 2.0), kSide / 2.0);
    halo.setColorAt(0.0, QColor::fromHsv(hue, 120, 255));
    halo.setColorAt(0.55, QColor::fromHsv(hue, 220, 240));
    halo.setColorAt(1.0, QColor(0x2a, 0x2e, 0x35));
    painter.setPen(Qt::NoPen);
    painter.setBrush(halo);
    painter.drawEllipse(QRectF(0, 0, kSide, kSide));

    painter.setBrush(QColor(255, 255, 235));
    painter.drawEllipse(QRectF(kSide * 0.36, kSide * 0.30, kSide * 0.28, kSide * 0.32));
    painter.setBrush(QColor(0x70, 0x74, 0x7c));
    painter.drawRect(QRectF(kSide * 0.40, kSide * 0.64, kSide * 0.20, kSide * 0.12));
    return image;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw-lamps FOLDER\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "draw-lamps: cannot create %s\n", argv[1]);
        return 1;
    }
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const QString path = folder.filePath(QStringLiteral("light%1.bmp").arg(relay));
        if (!DrawLamp(relay).save(path, "BMP")) {
            std::fprintf(stderr, "draw-lamps: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
