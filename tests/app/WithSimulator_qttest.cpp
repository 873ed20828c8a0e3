// The panel against the bundled simulator, both sharing the default kind of
// endpoint (one port for relay commands and sensor frames).
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "ControllerSim.h"
#include "link/ClientConnection.h"
#include "support/PanelFixture.h"
#include "support/Wait.h"
#include "widgets/Controls.h"

namespace homepanel::test {
namespace {

using namespace std::chrono_literals;
using sim::ControllerSim;
using sim::RelaySwitch;

// The deadline for the wait that spans the controller's restart and the panel's reconnection.
constexpr auto kReconnectDeadline = 7s;

class WithSimulator : public PanelFixture {
protected:
    // Port 0 lets the system pick a free port, which the caller reads back with ServerPort. Relay
    // states are set before Listen, so the first state query already sees them; frames every 50 ms
    // keep the sensor values moving during a test.
    std::unique_ptr<ControllerSim> StartSim(quint16 port, std::initializer_list<int> relaysOn = {})
    {
        sim::SimOptions options;
        options.port = port;
        options.frameInterval = 50ms;
        auto controller = std::make_unique<ControllerSim>(options);
        for (int relay : relaysOn)
            controller->SetRelayState(relay, RelaySwitch::On);
        EXPECT_TRUE(controller->Listen()) << controller->ErrorText().toStdString();
        return controller;
    }

    // Compares each relay's lamp glyph with the controller's state, with relay N at index N − 1;
    // any mismatch gives false.
    bool LampsMatch(const ControllerSim& controller) const
    {
        const auto states = controller.RelayStates();
        for (int relay = 1; relay <= 32; ++relay)
            if (m_form->RelayButton(relay)->HasGlyph() != states[static_cast<std::size_t>(relay - 1)])
                return false;
        return true;
    }
};

TEST_F(WithSimulator, LampsFollowTheControllerAcrossARestartWithOtherStates)
{
    auto controller = StartSim(0, {2, 17, 32});
    const quint16 port = controller->ServerPort();
    // One port serves both endpoints, the default kind of set-up.
    StartPanel(WriteIni(EndpointIni(port, port)));
    // Waiting for relay 2 to light proves the state reply has arrived, so LampsMatch cannot pass
    // on two all-off states.
    EXPECT_TRUE(WaitFor([&] { return m_form->RelayButton(2)->HasGlyph() && LampsMatch(*controller); }));

    // Clicks switch relays; lamps follow the acknowledgements.
    QTest::mouseClick(m_form->RelayButton(5), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return m_form->RelayButton(5)->HasGlyph(); }));
    QTest::mouseClick(m_form->findChild<QPushButton*>("Button2"), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return m_form->StatusPanelText(1) == "ALL RELAY in OFF!"; }));
    EXPECT_TRUE(LampsMatch(*controller));

    // The controller goes away and comes back with other states.
    controller.reset();
    // Waiting for the drop first means the later lamps come from a fresh connection's query, not
    // from the old session.
    EXPECT_TRUE(WaitFor([&] { return !m_form->RelayConnection()->IsEstablished(); }));
    // The controller restarts on the same port, so the panel's configured endpoint reaches it
    // again.
    controller = StartSim(port, {1, 9, 24});
    EXPECT_TRUE(WaitFor([&] { return m_form->RelayButton(24)->HasGlyph(); }, kReconnectDeadline));
    EXPECT_TRUE(LampsMatch(*controller));
    EXPECT_EQ(m_form->StatusPanelText(1), "Read Relay State OK!");
}

TEST_F(WithSimulator, SensorValuesMove)
{
    auto controller = StartSim(0);
    const quint16 port = controller->ServerPort();
    StartPanel(WriteIni(EndpointIni(port, port)));
    auto* voltage = m_form->findChild<QLabel*>("Label34");
    auto* temperature = m_form->findChild<QLabel*>("Label66");
    // Waits until both labels leave their resting texts, then until the pair changes once more.
    EXPECT_TRUE(WaitFor([&] { return voltage->text() != "0.00" && temperature->text() != "0.0"; }));
    const QString first = voltage->text() + temperature->text();
    EXPECT_TRUE(WaitFor([&] { return voltage->text() + temperature->text() != first; }));
}

}  // namespace
}  // namespace homepanel::test
