// Lamp pictures are read from their file at every lighting; the same bytes give
// the very same picture, so relighting adds nothing to Qt's pixmap cache, and a
// replaced file shows at once.
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "relay/LampPicture.h"

namespace homepanel::test {
namespace {

class LampPictureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_previous = QDir::currentPath();
        QDir::setCurrent(m_folder.path());
    }
    void TearDown() override { QDir::setCurrent(m_previous); }

    static void WriteBitmap(const QString& name, QColor colour)
    {
        QImage image(16, 16, QImage::Format_RGB32);
        image.fill(colour);
        ASSERT_TRUE(image.save(name, "BMP"));
    }

    QTemporaryDir m_folder;
    QString m_previous;
};

TEST_F(LampPictureTest, SameBytesGiveTheSamePictureAndAReplacedFileShowsAtOnce)
{
    WriteBitmap("light3.bmp", Qt::yellow);
    const QPixmap first = LoadLampPicture(3);
    EXPECT_EQ(first.toImage().pixelColor(0, 0), QColor(Qt::yellow));
    EXPECT_EQ(LoadLampPicture(3).cacheKey(), first.cacheKey());

    WriteBitmap("light3.bmp", Qt::red);
    const QPixmap replaced = LoadLampPicture(3);
    EXPECT_NE(replaced.cacheKey(), first.cacheKey());
    EXPECT_EQ(replaced.toImage().pixelColor(0, 0), QColor(Qt::red));

    // Another relay with the same bytes is a picture of its own.
    WriteBitmap("light4.bmp", Qt::red);
    EXPECT_NE(LoadLampPicture(4).cacheKey(), replaced.cacheKey());

    ASSERT_TRUE(QFile::remove("light3.bmp"));
    EXPECT_THROW(LoadLampPicture(3), LampPictureError);
}

}  // namespace
}  // namespace homepanel::test
