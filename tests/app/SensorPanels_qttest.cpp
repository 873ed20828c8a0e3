// Sensor frames pushed on loopback and what the three sensor groups show.
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QSignalSpy>

#include "link/ClientConnection.h"
#include "sensor/SensorFrameEncoder.h"
#include "support/PanelFixture.h"
#include "support/Wait.h"
#include "widgets/Controls.h"

namespace homepanel::test {
namespace {

// An active digital input's lamp is painted kRed and an inactive one kLime; lamps are checked by
// comparing the shape's brush colour with these.
const QColor kRed(255, 0, 0);
const QColor kLime(0, 255, 0);

// Each test starts a connected panel, pushes encoded sensor frames from the controller on
// loopback, then reads lamp colours, label texts and bar values back by object name.
class SensorPanels : public PanelFixture {
protected:
    // Pushes bytes in one write and waits until the panel handled exactly one
    // read event for them; a test that saw them split would prove nothing.
    void PushInOneReadEvent(const std::string& bytes)
    {
        // The spy is attached before sending so no readyRead is missed; the wait ends once at
        // least one read happened and the receive buffer is empty.
        QSignalSpy reads(m_form->SensorConnection(), &ClientConnection::readyRead);
        m_sensorController.Send(QByteArray::fromStdString(bytes));
        ASSERT_TRUE(WaitFor([&] { return reads.size() >= 1 && m_form->SensorConnection()->ReceiveLength() == 0; }));
        ASSERT_EQ(reads.size(), 1) << "the bytes arrived in more than one read event";
    }

    QColor Lamp(int input) const
    {
        // Inputs are numbered from 1, so input 3 reads the brush of "Shape3".
        return m_form->findChild<Shape*>(QStringLiteral("Shape%1").arg(input))->BrushColor();
    }
    QString Text(const char* label) const { return m_form->findChild<QLabel*>(label)->text(); }
    int Bar(const char* bar) const { return m_form->findChild<QProgressBar*>(bar)->value(); }

    // Only channels 1 and 16 (indices 0 and 15) get values; the other fourteen are encoded as
    // zero.
    static std::string AnalogFrame(std::int16_t channel1Raw, std::int16_t channel16Raw = 0)
    {
        std::array<std::int16_t, kAnalogChannelCount> raw{};
        raw[0] = channel1Raw;
        raw[15] = channel16Raw;
        return EncodeAnalogFrame(raw);
    }
    static std::string TemperatureFrame(std::int16_t sensor1Raw, std::int16_t sensor5Raw = 0)
    {
        // Sensor 1 goes in position 0 and sensor 5 in position 4; the three between are zero.
        return EncodeTemperatureFrame({sensor1Raw, 0, 0, 0, sensor5Raw});
    }
    static std::string DigitalFrame(std::initializer_list<int> activeInputs)
    {
        DigitalInputRecord record;
        // Input numbers are 1-based: input 1 sets active[0].
        for (int input : activeInputs)
            record.active[static_cast<std::size_t>(input - 1)] = true;
        return EncodeSensorFrame(record);
    }
};

TEST_F(SensorPanels, DigitalFrameTurnsActiveInputsRedAndOnlyTouchesItsGroup)
{
    StartConnectedPanel();
    // Only input 3 is active, so its lamp turns red and the other fifteen stay lime, while the
    // analog and temperature labels keep their starting texts.
    PushInOneReadEvent(DigitalFrame({3}));
    for (int input = 1; input <= 16; ++input)
        EXPECT_EQ(Lamp(input), input == 3 ? kRed : kLime) << input;
    EXPECT_EQ(Text("Label34"), "0.00");
    EXPECT_EQ(Text("Label66"), "0.0");

    // An empty list clears every input, so lamp 3 goes back to lime.
    PushInOneReadEvent(DigitalFrame({}));
    EXPECT_EQ(Lamp(3), kLime);
}

TEST_F(SensorPanels, AnalogFrameSetsBarsAndLabelsOfItsGroupOnly)
{
    StartConnectedPanel();
    // Lamp 1 is lit first so the check after the loop shows analog frames leave the digital group
    // alone.
    PushInOneReadEvent(DigitalFrame({1}));
    struct Case {
        std::int16_t raw;
        int bar;
        const char* text;
    };
    // Raw values are hundredths of a volt: 330 gives bar 3 and "3.3", 1234 gives "12.3" with the
    // bar held at 5, and -4 gives bar 0 and ".0".
    const Case cases[] = {
        {0, 0, ""}, {99, 0, "1"}, {499, 4, "5"}, {330, 3, "3.3"}, {1234, 5, "12.3"}, {550, 5, "5.5"}, {-4, 0, ".0"},
    };
    for (const auto& c : cases) {
        PushInOneReadEvent(AnalogFrame(c.raw, 500));
        EXPECT_EQ(Bar("ProgressBar1"), c.bar) << c.raw;
        EXPECT_EQ(Text("Label34"), c.text) << c.raw;
        // Channel 16 is sent as 500 every round, so its bar stays at 5 and its label at "5".
        EXPECT_EQ(Bar("ProgressBar16"), 5);
        EXPECT_EQ(Text("Label49"), "5");
        EXPECT_EQ(Text("Label35"), "");  // every channel is set, zeros included
    }
    EXPECT_EQ(Lamp(1), kRed);
    EXPECT_EQ(Text("Label66"), "0.0");
    EXPECT_EQ(Text("Label75"), "V");  // unit and number labels never change
    EXPECT_EQ(Text("Label17"), "1");
}

TEST_F(SensorPanels, TemperatureBarsClampWhileLabelsShowTheReading)
{
    StartConnectedPanel();
    // 13050 hundredths is 130.5 degrees, shown in full while bar 17 stops at 125; -530 shows
    // "-5.3" while bar 21 stops at 0.
    PushInOneReadEvent(TemperatureFrame(13050, -530));
    EXPECT_EQ(Bar("ProgressBar17"), 125);
    EXPECT_EQ(Text("Label66"), "130.5");
    EXPECT_EQ(Bar("ProgressBar21"), 0);
    EXPECT_EQ(Text("Label70"), "-5.3");
    EXPECT_EQ(Text("Label67"), "");
    EXPECT_EQ(Text("Label34"), "0.00");
}

TEST_F(SensorPanels, ControlsAreBoundByTagNotByName)
{
    StartConnectedPanel();
    auto* group = m_form->findChild<QWidget*>("GroupBox3");
    std::vector<QLabel*> strangers;
    // Tags 0, 17 and -1 lie outside 1 to 16, so these extra controls must keep "keep" and 42.
    for (int tag : {0, 17, -1}) {
        auto* label = new QLabel(QStringLiteral("keep"), group);
        SetTag(label, tag);
        auto* bar = new QProgressBar(group);
        bar->setRange(0, 100);
        bar->setValue(42);
        SetTag(bar, tag);
        strangers.push_back(label);
    }
    // A renamed bound label is still found by its Tag.
    m_form->findChild<QLabel*>("Label35")->setObjectName("Renamed");
    PushInOneReadEvent(AnalogFrame(330, 250));
    for (QLabel* label : strangers)
        EXPECT_EQ(label->text(), "keep");
    for (QProgressBar* bar : group->findChildren<QProgressBar*>()) {
        if (TagOf(bar) < 1 || TagOf(bar) > 16) {
            EXPECT_EQ(bar->value(), 42);
        }
    }
    // The renamed label still gets its zero channel's empty text, showing lookup goes by Tag.
    EXPECT_EQ(m_form->findChild<QLabel*>("Renamed")->text(), "");
    EXPECT_EQ(Text("Label34"), "3.3");
}

TEST_F(SensorPanels, CommaLocaleShowsACommaSeparator)
{
    StartConnectedPanel();
    // The old default is put back right after the push, before any check, so a failing check
    // cannot leave the German locale for later tests.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    PushInOneReadEvent(AnalogFrame(330, 5));
    QLocale::setDefault(before);
    EXPECT_EQ(Text("Label34"), "3,3");
    // Channel 16 at 5 hundredths shows ",1" under the German locale.
    EXPECT_EQ(Text("Label49"), ",1");
}

TEST_F(SensorPanels, FramesAreJudgedPerReadEvent)
{
    StartConnectedPanel();
    const std::string digital = DigitalFrame({2});
    // Split over two read events: neither half is a frame.
    PushInOneReadEvent(digital.substr(0, 30));
    // Thirty bytes, then the rest, each in its own read event.
    PushInOneReadEvent(digital.substr(30));
    EXPECT_EQ(Lamp(2), kLime);
    // Two whole frames in one read event: both lost.
    PushInOneReadEvent(digital + AnalogFrame(330));
    EXPECT_EQ(Lamp(2), kLime);
    EXPECT_EQ(Text("Label34"), "0.00");
    // An over-long batch is dropped whole and the next frame decodes alone.
    PushInOneReadEvent(std::string(300, 'A'));
    PushInOneReadEvent(digital);
    EXPECT_EQ(Lamp(2), kRed);
}

}  // namespace
}  // namespace homepanel::test
