// How a sensor frame reaches the screen: one paint pass for the whole record,
// and what that pass leaves on screen is what a fresh drawing of the window
// shows, so no change is left unpainted.
#include <QApplication>
#include <QGroupBox>
#include <QImage>
#include <QProgressBar>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <iostream>

#include "app/Theme.h"
#include "link/ClientConnection.h"
#include "sensor/SensorFrame.h"
#include "sensor/SensorFrameEncoder.h"
#include "support/PanelFixture.h"
#include "support/Wait.h"

namespace homepanel::test {
namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int Count() const { return m_count; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_count;
        return false;
    }

private:
    int m_count = 0;
};

class SensorPaintPasses : public PanelFixture {
protected:
    void PushAndWaitUntilRead(const std::string& bytes)
    {
        QSignalSpy reads(m_form->SensorConnection(), &ClientConnection::readyRead);
        m_sensorController.Send(QByteArray::fromStdString(bytes));
        ASSERT_TRUE(WaitFor([&] { return reads.size() >= 1 && m_form->SensorConnection()->ReceiveLength() == 0; }));
    }

    // Every analog channel at the same raw value, so all 16 bars and labels change together.
    static std::string AnalogFrameAll(std::int16_t raw)
    {
        std::array<std::int16_t, kAnalogChannelCount> values{};
        values.fill(raw);
        return EncodeAnalogFrame(values);
    }

    static std::string TemperatureFrameAll(std::int16_t raw)
    {
        std::array<std::int16_t, kTemperatureSensorCount> values{};
        values.fill(raw);
        return EncodeTemperatureFrame(values);
    }

    // What the window has on screen now (the offscreen platform keeps it).
    QImage OnScreen() const { return m_form->screen()->grabWindow(m_form->winId()).toImage(); }
    // The window drawn afresh from its controls' present state.
    QImage Fresh() const { return m_form->grab().toImage(); }
};

TEST_F(SensorPaintPasses, AFrameThatMovesEveryBarIsPaintedInOnePass)
{
    StartConnectedPanel();
    auto* group = m_form->findChild<QGroupBox*>(QStringLiteral("GroupBox3"));
    ASSERT_NE(group, nullptr);
    const QList<QProgressBar*> bars = group->findChildren<QProgressBar*>();
    ASSERT_EQ(bars.size(), 16);
    for (std::int16_t raw : {120, 370, 40}) {
        std::vector<std::unique_ptr<PaintCounter>> barPaints;
        for (QProgressBar* bar : bars)
            barPaints.push_back(std::make_unique<PaintCounter>(bar));
        const PaintCounter groupPaints(group);
        PushAndWaitUntilRead(AnalogFrameAll(raw));
        ASSERT_TRUE(WaitFor([&] {
            return std::all_of(barPaints.begin(), barPaints.end(), [](const auto& c) { return c->Count() > 0; });
        })) << raw;
        // Each bar once, and the group under them once, not once per bar.
        for (const auto& paints : barPaints)
            EXPECT_EQ(paints->Count(), 1) << raw;
        EXPECT_EQ(groupPaints.Count(), 1) << raw;
    }
}

TEST_F(SensorPaintPasses, WhatIsOnScreenAfterAFrameIsTheWindowDrawnAfresh)
{
    StartConnectedPanel();
    ASSERT_TRUE(WaitFor([&] { return OnScreen() == Fresh(); })) << "not even at rest";
    for (std::int16_t raw : {120, 370, 40, 555}) {
        auto* bar = m_form->findChild<QProgressBar*>(QStringLiteral("ProgressBar16"));
        const PaintCounter barPaints(bar);
        PushAndWaitUntilRead(AnalogFrameAll(raw));
        ASSERT_TRUE(WaitFor([&] { return barPaints.Count() > 0; })) << raw;
        EXPECT_TRUE(WaitFor([&] { return OnScreen() == Fresh(); })) << raw;
    }
}

// A bar moves by a few pixels as often as by many, in the plain look and in
// the themed one: the style's idea of a progress bar's "chunk" must not decide
// which steps reach the screen. Temperatures: 125 degrees over 170 pixels, so a
// degree is little more than a pixel.
class SensorStepsOnScreen : public SensorPaintPasses, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        SensorPaintPasses::SetUp();
        if (GetParam()) {
            ASSERT_TRUE(TrySetStyle(*qApp));
        }
    }
    void TearDown() override
    {
        SensorPaintPasses::TearDown();
        qApp->setStyleSheet({});
    }
};

TEST_P(SensorStepsOnScreen, SmallStepsOfEveryBarReachTheScreen)
{
    struct Step {
        const char* what;
        bool temperature;
        std::int16_t raw;  // hundredths
    };
    const Step steps[] = {
        {"temperatures at 20", true, 2000},
        {"one degree up", true, 2100},
        {"one more", true, 2250},
        {"a hundredth more, same bar", true, 2260},
        {"two degrees down", true, 2060},
        {"the top of the range", true, 12500},
        {"one degree under it", true, 12400},
        {"analog at 1.5 volts", false, 150},
        {"analog at 2 volts", false, 200},
        {"analog back to 1 volt", false, 100},
    };
    StartConnectedPanel();
    // What QProgressBar::setValue alone would have waited for before painting
    // (the figure docs/windows.md gives for each platform).
    auto* bar = m_form->findChild<QProgressBar*>(QStringLiteral("ProgressBar17"));
    QStyleOptionProgressBar option;
    option.initFrom(bar);
    option.state &= ~QStyle::State_Horizontal;
    std::cout << "  (style " << bar->style()->name().toStdString() << ": a vertical bar's chunk is "
              << bar->style()->pixelMetric(QStyle::PM_ProgressBarChunkWidth, &option, bar) << " px)\n";
    for (const Step& step : steps) {
        PushAndWaitUntilRead(step.temperature ? TemperatureFrameAll(step.raw) : AnalogFrameAll(step.raw));
        EXPECT_TRUE(WaitFor([&] { return OnScreen() == Fresh(); })) << step.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Looks, SensorStepsOnScreen, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Themed" : "Plain"; });

}  // namespace
}  // namespace homepanel::test
