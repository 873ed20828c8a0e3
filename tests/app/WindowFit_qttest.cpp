// The window on the screen it is shown on: where it would not fit the
// screen's available area, its whole content shrinks uniformly until the
// window, frame included, does; where it fits, it is the design to the pixel.
// These run on whatever screen the platform offers: the offscreen platform's
// own is 800x800, smaller than the window; CTest runs them again on the
// screens in tests/app/screens/ (offscreen:configfile=…).
#include <QAbstractButton>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <map>

#include "app/ControlTable.h"
#include "app/Theme.h"
#include "support/PanelFixture.h"
#include "widgets/Controls.h"

namespace homepanel::test {
namespace {

class WindowFit : public PanelFixture {
protected:
    // The window as the program shows it: fitted to its screen, then shown.
    TForm1& ShowFitted()
    {
        TForm1& form = BuildPanel(WriteIni({}));
        form.FitToScreen();
        form.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&form));
        return form;
    }

    bool WindowFitsAsDesigned() const
    {
        const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
        const QMargins frame = m_form->windowHandle()->frameMargins();
        return layout::kClientArea.width + frame.left() + frame.right() <= available.width() &&
               layout::kClientArea.height + frame.top() + frame.bottom() <= available.height();
    }
};

// Every named control and the geometry and font size it has, by name.
struct ControlLook {
    QRect geometry;
    int fontPixels;
    bool label;
};
std::map<QString, ControlLook> Looks(const QWidget& window)
{
    std::map<QString, ControlLook> looks;
    for (const QWidget* control : window.findChildren<QWidget*>()) {
        if (!control->objectName().isEmpty())
            looks[control->objectName()] = {control->geometry(), QFontInfo(control->font()).pixelSize(),
                                            qobject_cast<const QLabel*>(control) != nullptr};
    }
    return looks;
}

TEST_F(WindowFit, TheWholeWindowLiesOnTheAvailableAreaAndUsesIt)
{
    TForm1& form = ShowFitted();
    const QRect available = form.screen()->availableGeometry();
    const QRect frame = form.frameGeometry();
    EXPECT_TRUE(available.contains(frame))
        << "window " << frame.width() << "x" << frame.height() << "+" << frame.x() << "+" << frame.y() << " on "
        << available.width() << "x" << available.height();
    const double scale = form.ContentScaleFactor();
    EXPECT_GT(scale, 0.5);
    EXPECT_LE(scale, 1.0);
    // Shrunk no more than needed: the tighter side has at most a pixel to spare.
    if (scale < 1.0) {
        EXPECT_LE(std::min(available.width() - frame.width(), available.height() - frame.height()), 1);
    }
    EXPECT_EQ(scale == 1.0, WindowFitsAsDesigned());
}

TEST_F(WindowFit, EveryControlIsTheDesignAtOneScale)
{
    const std::map<QString, ControlLook> design = Looks(BuildPanel(WriteIni({})));
    TForm1& form = ShowFitted();
    const double scale = form.ContentScaleFactor();
    const std::map<QString, ControlLook> fitted = Looks(form);
    ASSERT_EQ(fitted.size(), design.size());
    int compared = 0;
    for (const auto& [name, look] : design) {
        const ControlLook& now = fitted.at(name);
        const QRect& d = look.geometry;
        // Each edge where the design's edge lands at that scale, to the pixel.
        const auto near = [scale](int got, int designed) { return std::abs(got - designed * scale) <= 1.0; };
        EXPECT_TRUE(near(now.geometry.left(), d.left()) && near(now.geometry.top(), d.top()))
            << name.toStdString() << " at scale " << scale;
        // A label may be wider or taller than that to hold its text (fonts come
        // in whole pixels); every other control ends where the design does.
        if (look.label) {
            EXPECT_GE(now.geometry.width(), d.width() * scale - 1) << name.toStdString();
            EXPECT_GE(now.geometry.height(), d.height() * scale - 1) << name.toStdString();
        } else {
            EXPECT_TRUE(near(now.geometry.right() + 1, d.right() + 1) &&
                        near(now.geometry.bottom() + 1, d.bottom() + 1))
                << name.toStdString() << " at scale " << scale;
        }
        EXPECT_LE(std::abs(now.fontPixels - look.fontPixels * scale), 1.0) << name.toStdString();
        ++compared;
    }
    EXPECT_GE(compared, 150);  // every named control of the window
    EXPECT_EQ(form.width(), qRound(layout::kClientArea.width * scale));
    EXPECT_EQ(form.height(), qRound(layout::kClientArea.height * scale));
}

TEST_F(WindowFit, ALitLampIsDrawnAtTheScaleToo)
{
    TForm1& form = ShowFitted();
    SpeedButton* button = form.RelayButton(1);
    const QPixmap picture(QStringLiteral("light1.bmp"));
    ASSERT_FALSE(picture.isNull());
    button->SetGlyph(picture);
    EXPECT_EQ(button->iconSize(), picture.size() * form.ContentScaleFactor());
}

TEST_F(WindowFit, WhereTheWindowFitsItIsTheDesignToThePixel)
{
    TForm1& form = ShowFitted();
    if (!WindowFitsAsDesigned())
        GTEST_SKIP() << "this screen is smaller than the window";
    EXPECT_EQ(form.ContentScaleFactor(), 1.0);
    const QImage fitted = form.grab().toImage();
    m_form.reset();
    TForm1& design = StartPanel(WriteIni({}));
    EXPECT_EQ(fitted, design.grab().toImage());
}

// The Glow theme at the fitted scale: texts still stay clear of each other.
TEST_F(WindowFit, ThemedTextsStayApartAtTheFittedScale)
{
    ASSERT_TRUE(TrySetStyle(*qApp));
    TForm1& form = ShowFitted();
    for (const char* group : {"GroupBox2", "GroupBox3", "GroupBox6"}) {
        const QList<QLabel*> labels =
            form.findChild<QGroupBox*>(group)->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
        for (qsizetype i = 0; i < labels.size(); ++i) {
            EXPECT_GE(labels[i]->width(), labels[i]->fontMetrics().horizontalAdvance(labels[i]->text()))
                << labels[i]->objectName().toStdString() << " is narrower than its text at scale "
                << form.ContentScaleFactor();
            for (qsizetype j = i + 1; j < labels.size(); ++j) {
                const QRect a = labels[i]->geometry();
                const QRect b = labels[j]->geometry();
                const auto textWidth = [](const QLabel* label) {
                    return label->fontMetrics().horizontalAdvance(label->text());
                };
                const QRect textA(a.topLeft(), QSize(textWidth(labels[i]), a.height()));
                const QRect textB(b.topLeft(), QSize(textWidth(labels[j]), b.height()));
                EXPECT_FALSE(!labels[i]->text().isEmpty() && !labels[j]->text().isEmpty() && textA.intersects(textB))
                    << labels[i]->objectName().toStdString() << " / " << labels[j]->objectName().toStdString()
                    << " at scale " << form.ContentScaleFactor();
            }
        }
    }
    m_form.reset();
    qApp->setStyleSheet({});
}

}  // namespace
}  // namespace homepanel::test
