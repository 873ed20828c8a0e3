// The window as the program shows it, with the "Glow" style sheet applied:
// every control keeps the window's font, and no text runs into its neighbour.
#include <QApplication>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QSignalSpy>
#include <QStatusBar>

#include "app/Theme.h"
#include "link/ClientConnection.h"
#include "sensor/SensorFrameEncoder.h"
#include "support/PanelFixture.h"
#include "support/Wait.h"

namespace homepanel::test {
namespace {

// Each test runs with the theme applied to the whole application and ends with it removed, so
// other suites see unthemed widgets.
class ThemedWindow : public PanelFixture {
protected:
    void SetUp() override
    {
        PanelFixture::SetUp();
        // An ASSERT in SetUp stops the test body from running when the theme cannot be loaded.
        ASSERT_TRUE(TrySetStyle(*qApp));
    }
    void TearDown() override
    {
        PanelFixture::TearDown();
        // Cleared only after the fixture's own tear-down has run.
        qApp->setStyleSheet({});
    }

    // Two labels of one group whose texts would be drawn over each other.
    std::vector<std::string> OverlappingLabels() const
    {
        std::vector<std::string> overlaps;
        // Only the labels that are direct children of these three groups are checked.
        for (const char* group : {"GroupBox2", "GroupBox3", "GroupBox6"}) {
            const QList<QLabel*> labels =
                m_form->findChild<QGroupBox*>(group)->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
            for (qsizetype i = 0; i < labels.size(); ++i) {
                const QLabel* label = labels[i];
                // The label is at least as wide as its text, so its rectangle holds what it draws.
                if (label->width() < label->fontMetrics().horizontalAdvance(label->text()))
                    overlaps.push_back(label->objectName().toStdString() + " narrower than its text");
                for (qsizetype j = i + 1; j < labels.size(); ++j) {
                    // A label with empty text draws nothing, so its rectangle may overlap a
                    // neighbour without harm.
                    if (!label->text().isEmpty() && !labels[j]->text().isEmpty() &&
                        label->geometry().intersects(labels[j]->geometry()))
                        overlaps.push_back(label->objectName().toStdString() + " / " +
                                           labels[j]->objectName().toStdString());
                }
            }
        }
        return overlaps;
    }

    void Push(const std::string& frame)
    {
        // The spy is attached before the frame is sent, so a readyRead that comes quickly is not
        // missed.
        QSignalSpy reads(m_form->SensorConnection(), &ClientConnection::readyRead);
        m_sensorController.Send(QByteArray::fromStdString(frame));
        // Waits for at least one read and an empty receive buffer, so the whole frame has been
        // consumed and the labels updated.
        ASSERT_TRUE(WaitFor([&] { return reads.size() >= 1 && m_form->SensorConnection()->ReceiveLength() == 0; }));
    }
};

TEST_F(ThemedWindow, EveryControlButTheStatusBarDrawsInTheWindowFont)
{
    TForm1& form = StartPanel((WorkFolder() + "/missing.INI").toStdString());
    auto* statusBar = form.findChild<QStatusBar*>("StatusBar1");
    int checked = 0;
    for (QWidget* control : form.findChildren<QWidget*>()) {
        if (control == statusBar || statusBar->isAncestorOf(control))
            continue;
        // Both pixel size and family are compared, since a style sheet rule can change one without
        // the other.
        EXPECT_EQ(QFontInfo(control->font()).pixelSize(), 11) << control->objectName().toStdString();
        EXPECT_EQ(control->font().family(), form.font().family()) << control->objectName().toStdString();
        ++checked;
    }
    // 32 + 16 + 16 + 5 = 69; demanding more keeps the loop from passing when findChildren returns
    // only a few controls.
    EXPECT_GT(checked, 32 + 16 + 16 + 5);
    // The status bar keeps the application's default font for status bars rather than the
    // window's.
    EXPECT_EQ(statusBar->font(), QApplication::font(statusBar));
}

TEST_F(ThemedWindow, NoTextRunsIntoItsNeighbourAtRestOrWithTypicalReadings)
{
    StartConnectedPanel();
    EXPECT_EQ(OverlappingLabels(), std::vector<std::string>{});

    std::array<std::int16_t, kAnalogChannelCount> volts{};
    volts.fill(490);  // 4.9 V
    Push(EncodeAnalogFrame(volts));
    std::array<std::int16_t, kTemperatureSensorCount> celsius{};
    celsius.fill(13050);  // 130.5 °C
    Push(EncodeTemperatureFrame(celsius));
    // The texts are asserted first, so the overlap check below runs on the readings actually
    // shown, not on the resting zeros.
    ASSERT_EQ(m_form->findChild<QLabel*>("Label49")->text(), "4.9");
    ASSERT_EQ(m_form->findChild<QLabel*>("Label70")->text(), "130.5");
    EXPECT_EQ(OverlappingLabels(), std::vector<std::string>{});
}

}  // namespace
}  // namespace homepanel::test
