// The relay button's lamp picture: what is drawn is the picture given, and a
// picture with the same pixels as the last one is drawn from the last one, so
// relighting a lamp adds nothing to Qt's pixmap cache.
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <gtest/gtest.h>

#include "widgets/Controls.h"

namespace homepanel::test {
namespace {

QPixmap Picture(QColor colour)
{
    QImage image(48, 48, QImage::Format_RGB32);
    image.fill(colour);
    image.setPixelColor(3, 5, Qt::black);
    return QPixmap::fromImage(image);
}

// The pixmap the button's icon draws at the glyph size.
QPixmap Drawn(const SpeedButton& button)
{
    return button.icon().pixmap(button.iconSize());
}

TEST(SpeedButtonGlyph, ThePictureGivenIsDrawnAndTheSamePixelsReuseTheLastPicture)
{
    SpeedButton button;
    button.SetGlyph(Picture(Qt::yellow));
    const QPixmap first = Drawn(button);
    EXPECT_EQ(first.toImage(), Picture(Qt::yellow).toImage());
    EXPECT_EQ(button.iconSize(), QSize(48, 48));

    // Read anew, same pixels: the picture already drawn (and cached) is used.
    button.ClearGlyph();
    EXPECT_FALSE(button.HasGlyph());
    button.SetGlyph(Picture(Qt::yellow));
    EXPECT_TRUE(button.HasGlyph());
    EXPECT_EQ(Drawn(button).cacheKey(), first.cacheKey());

    // A changed picture shows at once.
    button.SetGlyph(Picture(Qt::red));
    EXPECT_NE(Drawn(button).cacheKey(), first.cacheKey());
    EXPECT_EQ(Drawn(button).toImage(), Picture(Qt::red).toImage());

    // Of another size: the glyph size follows.
    button.SetGlyph(Picture(Qt::red).scaled(24, 24));
    EXPECT_EQ(button.iconSize(), QSize(24, 24));
    EXPECT_EQ(Drawn(button).toImage(), Picture(Qt::red).scaled(24, 24).toImage());
}

}  // namespace
}  // namespace homepanel::test
