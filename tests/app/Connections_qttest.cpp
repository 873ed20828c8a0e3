// The two controller connections of the real window against controllers played
// on loopback: status texts, reconnection, closing, and a loop that never stalls.
#include <QTcpServer>
#include <QTimer>

#include "link/ClientConnection.h"
#include "support/Observers.h"
#include "support/PanelFixture.h"
#include "support/Wait.h"

namespace homepanel::test {
namespace {

using namespace std::chrono_literals;

// Two reconnect ticks: generous against a loaded machine, still far below
// what a missing tick would take.
constexpr auto kReconnectDeadline = 7s;

// The resolver refuses a name with an empty label without asking any server.
constexpr const char* kUnresolvableHost = "no..such..host";

quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();  // closed again when probe goes away
}

class Connections : public PanelFixture {
protected:
    void TearDown() override
    {
        EXPECT_LT(m_stalls.Longest(), kLongestAllowedStall);
        PanelFixture::TearDown();
    }

    // Status texts since the window was built (FormCreate's own, written
    // inside the constructor, come before it).
    StatusHistory& History() { return *m_history; }
};

TEST_F(Connections, ReachableControllerGetsTwoConnectionsAndBothConnectTexts)
{
    TForm1& form = StartConnectedPanel();
    EXPECT_TRUE(WaitFor([&] { return form.StatusPanelText(2) == "COL_Connect OK! "; }));
    EXPECT_TRUE(WaitFor([&] { return form.StatusPanelText(1) == "Relay_Connect OK! "; }));
}

TEST_F(Connections, SharedEndpointGetsTwoIndependentConnections)
{
    ASSERT_TRUE(m_relayController.Listen());
    TForm1& form = StartPanel(WriteIni(EndpointIni(m_relayController.Port(), m_relayController.Port())));
    EXPECT_TRUE(WaitFor([&] { return m_relayController.OpenConnectionCount() == 2; }));
    EXPECT_TRUE(WaitFor([&] {
        return form.StatusPanelText(1) == "Relay_Connect OK! " && form.StatusPanelText(2) == "COL_Connect OK! ";
    }));
}

TEST_F(Connections, NothingListeningFailsEveryTickWithoutAMessageBox)
{
    const quint16 port = FreePort();
    TForm1& form = StartPanel(WriteIni(EndpointIni(port, port)));
    const QStringList attempt{"Connecting... ", "Connect to Server failed!"};
    EXPECT_TRUE(
        WaitFor([&] { return History().Texts(1).size() >= 4 && History().Texts(2).size() >= 4; }, kReconnectDeadline));
    EXPECT_EQ(History().Texts(1).mid(0, 4), attempt + attempt);
    EXPECT_EQ(History().Texts(2).mid(0, 4), attempt + attempt);
    EXPECT_EQ(form.StatusPanelText(1), "Connect to Server failed!");
}

TEST_F(Connections, PeerClosingShowsDisconnectedAndTheNextTickReconnects)
{
    TForm1& form = StartConnectedPanel();
    const quint16 relayPort = m_relayController.Port();
    m_relayController.StopListening();
    m_relayController.CloseAll();
    EXPECT_TRUE(WaitFor([&] { return form.StatusPanelText(1) == "DisConnected!"; }));
    EXPECT_FALSE(form.RelayConnection()->IsEstablished());

    ASSERT_TRUE(m_relayController.Listen(relayPort));
    EXPECT_TRUE(WaitFor([&] { return m_relayController.OpenConnectionCount() == 1; }, kReconnectDeadline));
    EXPECT_TRUE(WaitFor([&] { return form.StatusPanelText(1) == "Relay_Connect OK! "; }));
    EXPECT_EQ(m_sensorController.ConnectionCount(), 1);  // the sensor link was left alone
}

TEST_F(Connections, PeerResetCountsAsDownAndIsReopened)
{
#ifndef Q_OS_LINUX
    GTEST_SKIP() << "only Linux tells a peer's reset from its orderly close (the socket's TCP state); "
                    "elsewhere the panel shows a reset as a close (link/PeerEndProbe.h)";
#endif
    TForm1& form = StartConnectedPanel();
    History().Clear();
    m_sensorController.ResetAll();
    EXPECT_TRUE(WaitFor([&] { return !form.SensorConnection()->IsEstablished(); }));
    EXPECT_TRUE(History().Texts(2).contains("Connect to Server failed!"));
    EXPECT_TRUE(WaitFor([&] { return m_sensorController.OpenConnectionCount() == 1; }, kReconnectDeadline));
    EXPECT_TRUE(WaitFor([&] { return form.StatusPanelText(2) == "COL_Connect OK! "; }));
}

TEST_F(Connections, UnresolvableHostEndsAtDisconnectedEveryTick)
{
    ASSERT_TRUE(m_sensorController.Listen());
    TForm1& form = StartPanel(WriteIni(QStringLiteral("[NetWork_Config]\nIP=%1\nCOL_Port=%2\n")
                                           .arg(kUnresolvableHost)
                                           .arg(m_sensorController.Port())));
    const QStringList attempt{"Connect to Server failed!", "DisConnected!"};
    EXPECT_TRUE(WaitFor([&] { return History().Texts(1).size() >= 4; }, kReconnectDeadline));
    EXPECT_EQ(History().Texts(1).mid(0, 4), attempt + attempt);
    EXPECT_TRUE(WaitFor([&] { return form.StatusPanelText(2) == "COL_Connect OK! "; }));
}

TEST_F(Connections, EmptyHostFailsAtOnceAndLeavesTheSensorLinkAlone)
{
    ASSERT_TRUE(m_sensorController.Listen());
    TForm1& form =
        StartPanel(WriteIni(QStringLiteral("[NetWork_Config]\nIP=\nCOL_Port=%1\n").arg(m_sensorController.Port())));
    // Reported inside Open, before the window is even shown.
    EXPECT_EQ(form.StatusPanelText(1), "DisConnected!");
    EXPECT_TRUE(WaitFor([&] { return form.StatusPanelText(2) == "COL_Connect OK! "; }));
    EXPECT_TRUE(WaitFor([&] { return History().Texts(1).size() >= 2; }, kReconnectDeadline));
    EXPECT_EQ(History().Texts(1).mid(0, 2), (QStringList{"Connect to Server failed!", "DisConnected!"}));
}

TEST_F(Connections, ClosingTheWindowClosesBothConnections)
{
    TForm1& form = StartConnectedPanel();
    History().Clear();
    form.close();
    EXPECT_EQ(History().Texts(1), QStringList{"DisConnected!"});
    EXPECT_EQ(History().Texts(2), QStringList{"DisConnected!"});
    EXPECT_TRUE(WaitFor(
        [&] { return m_relayController.OpenConnectionCount() == 0 && m_sensorController.OpenConnectionCount() == 0; }));
}

TEST_F(Connections, ClosingTheWindowDuringAnAttemptShowsNothing)
{
    const quint16 port = FreePort();
    TForm1& form = BuildPanel(WriteIni(EndpointIni(port, port)));
    form.show();
    form.close();  // the attempts are still resolving
    EXPECT_TRUE(History().Texts(1).isEmpty());
    EXPECT_TRUE(History().Texts(2).isEmpty());
}

}  // namespace
}  // namespace homepanel::test
