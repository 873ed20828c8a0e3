// The gateway's MQTT session as the broker shapes it: how often it comes back
// when the broker keeps ending its sessions, what it says about why, and a
// broker that speaks only MQTT 3.1.1 (played by the test on a plain socket).
#include <QElapsedTimer>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "bridge/MqttSessionPolicy.h"
#include "gateway/GatewayRig.h"
#include "gateway/MqttConnection.h"
#include "relay/RelayProtocol.h"
#include "support/MqttProxy.h"

namespace homepanel::test {
namespace {

using namespace std::chrono_literals;

const QString kConnected = QStringLiteral("MQTT: connected to");
const QString kDuplicateClientId = QStringLiteral("using ClientId=") + QString::fromStdString(kClientId);

// The delays of the "next attempt in N ms" lines from `from` on, in order.
std::vector<int> RetryDelaysAfter(const QString& log, qsizetype from = 0)
{
    static const QRegularExpression pattern(QStringLiteral("next attempt in (\\d+) ms"));
    std::vector<int> delays;
    for (auto it = pattern.globalMatch(log, from); it.hasNext();)
        delays.push_back(it.next().captured(1).toInt());
    return delays;
}

// The protocol name and level at the start of a CONNECT's variable header.
const QByteArray protocol5("\x04MQTT\x05", 6);
const QByteArray protocol311("\x04MQTT\x04", 6);

using GatewayMqttSession = GatewayRig;

// Two gateways with one ClientId take the session from each other at every
// connect. The back-off (1 s, 2 s, 4 s, 8 s, … after each short session) lets
// one gateway connect at most at 0, 1, 3, 7 and 15 s: 5 times in 20 s, 10 for
// both (without the back-off each came back about once a second). A retained command
// on the broker must not reach the controller on any of these connects.
TEST_F(GatewayMqttSession, SameClientIdBacksOffSaysWhyAndTouchesNoRelay)
{
    ASSERT_TRUE(m_watcher->Publish(Topic("relay/9/set"), "TOGGLE", /*retain=*/true));
    const QByteArray ini = GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(), "PollSeconds=0\n");
    GatewayProcess& first = m_gateway;
    GatewayProcess second;
    first.WriteConfig(ini);
    second.WriteConfig(ini);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(first.Start());
    ASSERT_TRUE(second.Start());

    constexpr std::chrono::milliseconds kWindow = 20s;
    constexpr int kMostConnections = 10;
    // Watched for the whole window: the count is what is being measured.
    ASSERT_TRUE(WaitFor([&] { return clock.elapsed() >= kWindow.count(); }, kWindow + 5s));
    const QString logs[] = {first.Log(), second.Log()};
    const auto connections = logs[0].count(kConnected) + logs[1].count(kConnected);
    RecordProperty("connections_in_20_s", static_cast<int>(connections));
    EXPECT_LE(connections, kMostConnections) << logs[0].toStdString() << "\n----\n" << logs[1].toStdString();
    EXPECT_GE(connections, 3);  // they did take the session from each other

    // Said by at least one of them, once per gateway and not once per kick.
    // (mosquitto 2.0.11 closes a session taken over without a DISCONNECT and
    // its reason, so the sign is sessions closed soon after being accepted.)
    EXPECT_TRUE(logs[0].contains(kDuplicateClientId) || logs[1].contains(kDuplicateClientId));
    for (const QString& log : logs)
        EXPECT_LE(log.count(kDuplicateClientId), 1) << log.toStdString();
    EXPECT_EQ(CommandsWithoutQueries(m_relay.AllReceived()), "");
    EXPECT_TRUE(first.IsRunning());
    EXPECT_TRUE(second.IsRunning());
}

// A session the broker ends at once counts as a failed attempt: the next
// retry waits the doubled delay. One that lasted kStableSession (5 s) starts
// the back-off from 1 s again.
TEST_F(GatewayMqttSession, OnlyASessionThatLastedResetsTheBackOff)
{
    m_watcher.reset();
    m_broker.Stop();
    m_gateway.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(), "PollSeconds=0\n"));
    ASSERT_TRUE(m_gateway.Start());
    ASSERT_TRUE(m_gateway.WaitForLog(QStringLiteral("next attempt in 2000 ms"), kGatewayDeadline));

    ASSERT_TRUE(m_broker.Start()) << m_broker.Failure().toStdString();
    ASSERT_TRUE(m_gateway.WaitForLog(kConnected, kGatewayDeadline));
    const auto connectedAt = m_gateway.Log().lastIndexOf(kConnected);
    const std::vector<int> before = RetryDelaysAfter(m_gateway.Log().left(connectedAt));
    m_broker.Stop();
    ASSERT_TRUE(WaitFor([&] { return !RetryDelaysAfter(m_gateway.Log(), connectedAt).empty(); }, kGatewayDeadline));
    const int afterShortSession = RetryDelaysAfter(m_gateway.Log(), connectedAt).front();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(afterShortSession, 2 * before.back()) << m_gateway.Log().toStdString();

    // Now a session that lasts.
    ASSERT_TRUE(m_broker.Start()) << m_broker.Failure().toStdString();
    ASSERT_TRUE(WaitFor([&] { return m_gateway.Log().count(kConnected) == 2; }, 2 * kGatewayDeadline));
    ASSERT_TRUE(m_gateway.WaitForLog(QStringLiteral("retries start from 1000 ms again"), 30s + kGatewayDeadline));
    const auto stableAt = m_gateway.Log().size();
    m_broker.Stop();
    ASSERT_TRUE(WaitFor([&] { return !RetryDelaysAfter(m_gateway.Log(), stableAt).empty(); }, kGatewayDeadline));
    EXPECT_EQ(RetryDelaysAfter(m_gateway.Log(), stableAt).front(), 1000) << m_gateway.Log().toStdString();
}

// A broker that knows only MQTT 3.1.1 answers a protocol 5 CONNECT with the
// 3.1.1 CONNACK "unacceptable protocol version". The gateway says so once and
// speaks 3.1.1 from then on; there, sessions ended within seconds of their
// CONNACK twice in a row are the sign of a second client with our ClientId.
TEST_F(GatewayMqttSession, ThreeOneOneBrokerGetsThreeOneOne)
{
    FakeController broker;  // bytes in, bytes out: enough to answer CONNECT
    ASSERT_TRUE(broker.Listen());
    m_gateway.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), broker.Port(), "PollSeconds=0\n"));
    ASSERT_TRUE(m_gateway.Start());

    const QByteArray refusedVersion("\x20\x02\x00\x01", 4);
    const QByteArray accepted("\x20\x02\x00\x00", 4);
    ASSERT_TRUE(WaitFor([&] { return broker.ConnectionCount() == 1 && broker.Received(0).contains(protocol5); },
                        kGatewayDeadline));
    broker.Send(refusedVersion);
    ASSERT_TRUE(WaitFor([&] { return broker.ConnectionCount() == 2 && broker.Received(1).contains(protocol311); },
                        kGatewayDeadline))
        << m_gateway.Log().toStdString();
    broker.Send(accepted);
    ASSERT_TRUE(m_gateway.WaitForLog(kConnected, kGatewayDeadline));
    EXPECT_EQ(m_gateway.Log().count(QStringLiteral("does not speak MQTT 5")), 1) << m_gateway.Log().toStdString();

    // Sessions ended right after being accepted, as a broker does when another
    // client with the same ClientId connects: the second such end brings the
    // line, the third no other.
    // The retry is scheduled after the loss and its lines are written.
    const QString retry = QStringLiteral("next attempt in");
    for (int session = 1; session <= 3; ++session) {
        if (session > 1) {
            ASSERT_TRUE(WaitFor(
                [&] {
                    return broker.ConnectionCount() == session + 1 && broker.Received(session).contains(protocol311);
                },
                kGatewayDeadline));
            broker.Send(accepted);
            ASSERT_TRUE(WaitFor([&] { return m_gateway.Log().count(kConnected) == session; }, kGatewayDeadline));
        }
        broker.CloseAll();
        ASSERT_TRUE(WaitFor([&] { return m_gateway.Log().count(retry) == session; }, kGatewayDeadline));
        EXPECT_EQ(m_gateway.Log().contains(kDuplicateClientId), session >= 2) << m_gateway.Log().toStdString();
    }
    EXPECT_TRUE(m_gateway.Log().contains(QStringLiteral("may be ") + kDuplicateClientId));
    EXPECT_EQ(m_gateway.Log().count(kDuplicateClientId), 1) << m_gateway.Log().toStdString();
}

// A broker that closes the connection on an MQTT 5 CONNECT without any
// CONNACK (RabbitMQ 3.10's MQTT plugin does) is tried in MQTT 3.1.1 at the
// next attempt, said once without --verbose. A single such close may also be
// an MQTT 5 broker restarting under the first attempt: after the 3.1.1
// session, MQTT 5 is offered once more; a second silent close settles 3.1.1,
// an accepted one MQTT 5. Each step: the protocol of the CONNECT, and the
// answer: C closes without a word, A accepts (and then the session ends).
TEST_F(GatewayMqttSession, ABrokerThatClosesOnAnMqtt5ConnectIsReachedIn311)
{
    struct Step {
        QByteArray protocol;
        char answer;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int fallbackLines;
    };
    const Case cases[] = {
        {"closes every MQTT 5 CONNECT",
         {{protocol5, 'C'}, {protocol311, 'A'}, {protocol5, 'C'}, {protocol311, 'A'}, {protocol311, 'A'}},
         1},
        {"an MQTT 5 broker restarting under the first attempt",
         {{protocol5, 'C'}, {protocol311, 'A'}, {protocol5, 'A'}, {protocol5, 'A'}},
         1},
    };
    const QByteArray accepted311("\x20\x02\x00\x00", 4);
    const QByteArray accepted5("\x20\x03\x00\x00\x00", 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeController broker;
        ASSERT_TRUE(broker.Listen());
        GatewayProcess gateway;
        gateway.SetVerbose(false);  // the fallback is said without it
        gateway.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), broker.Port(), "PollSeconds=0\n"));
        ASSERT_TRUE(gateway.Start());
        int connected = 0;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            const int index = static_cast<int>(i);
            ASSERT_TRUE(WaitFor(
                [&] { return broker.ConnectionCount() == index + 1 && broker.Received(index).contains(step.protocol); },
                kGatewayDeadline))
                << "attempt " << index + 1 << "\n"
                << gateway.Log().toStdString();
            if (step.answer == 'A') {
                broker.Send(step.protocol == protocol5 ? accepted5 : accepted311);
                ASSERT_TRUE(WaitFor([&] { return gateway.Log().count(kConnected) == connected + 1; }, kGatewayDeadline))
                    << gateway.Log().toStdString();
                ++connected;
            }
            broker.CloseAll();
        }
        const QString log = gateway.Log();
        EXPECT_EQ(log.count(QStringLiteral(
                      "closed the connection after an MQTT 5 CONNECT without answering; trying MQTT 3.1.1")),
                  c.fallbackLines)
            << log.toStdString();
        EXPECT_TRUE(log.contains(QStringLiteral("(MQTT 3.1.1)"))) << log.toStdString();
    }
}

// A broker that stops acknowledging our messages on an open connection
// (mosquitto 2.0.11 dropped them under a storm): after the first 20 the
// publish window was full for good and no state ever left again. Now a
// message unacknowledged for kAcknowledgementBound ends the session; the next
// one publishes the newest states. Played by a relay that loses every PUBACK
// of the first connection to a real mosquitto.
TEST_F(GatewayMqttSession, LostAcknowledgementsEndTheSessionAndStatesFlowAgain)
{
    MqttProxy proxy(m_broker.Port());
    ASSERT_TRUE(proxy.Listen());
    proxy.LosePubacks(true);
    m_gateway.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), proxy.Port(), "PollSeconds=0\n", kNamesSection));
    ASSERT_TRUE(m_gateway.Start());
    ASSERT_TRUE(WaitFor([this] { return StateQueryCount(m_relay.AllReceived()) >= 1; }, kGatewayDeadline));
    // A first start publishes only a handful: the controller confirms relays
    // 4 to 32 on, a state to publish each, so the window fills.
    for (int relay = 4; relay <= kRelayCount; ++relay)
        m_relay.Send(QByteArray::fromStdString(RelayAcknowledgement(RelayReplyForm::Key, relay, LampState::Lit)));
    ASSERT_TRUE(
        WaitFor([&] { return proxy.LostPubacks() >= static_cast<int>(gateway::kPublishWindow); }, kGatewayDeadline));
    proxy.LosePubacks(false);  // for the connections to come

    // Relays 1 and 3 on while the window is full.
    m_relay.Send("RELAY-STATE-255,0,0,0,5,OK");
    EXPECT_TRUE(m_watcher->WaitForPayload(Topic("relay/3/state"), "ON", kAcknowledgementBound + 2 * kGatewayDeadline))
        << m_gateway.Log().toStdString();
    EXPECT_EQ(proxy.ConnectionCount(), 2);
    EXPECT_EQ(m_gateway.Log().count(QStringLiteral("for the broker's acknowledgement; connecting again")), 1)
        << m_gateway.Log().toStdString();
    EXPECT_TRUE(m_watcher->WaitForPayload(Topic("status"), "online", kGatewayDeadline));
}

// What an MQTT 5 broker says when it refuses or ends a session reaches the
// log in words.
TEST_F(GatewayMqttSession, BrokerReasonsAreLoggedInWords)
{
    struct Case {
        const char* name;
        QByteArray answer;  // to the gateway's CONNECT
        std::vector<QString> lines;
    };
    const QByteArray acceptedV5("\x20\x03\x00\x00\x00", 5);
    const Case cases[] = {
        {"refused: not authorized (135)",
         QByteArray("\x20\x03\x00\x87\x00", 5),
         {QStringLiteral("(the broker refused the connection: Not authorized)")}},
        {"taken over (142)",
         acceptedV5 + QByteArray("\xe0\x02\x8e\x00", 4),
         {QStringLiteral("lost (the broker ended the session: Session taken over)"),
          QStringLiteral("another client is ") + kDuplicateClientId}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeController broker;
        ASSERT_TRUE(broker.Listen());
        GatewayProcess gateway;
        gateway.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), broker.Port(), "PollSeconds=0\n"));
        ASSERT_TRUE(gateway.Start());
        ASSERT_TRUE(WaitFor([&] { return broker.ConnectionCount() == 1 && broker.Received(0).contains(protocol5); },
                            kGatewayDeadline));
        broker.Send(c.answer);
        for (const QString& line : c.lines)
            EXPECT_TRUE(gateway.WaitForLog(line, kGatewayDeadline)) << gateway.Log().toStdString();
    }
}

}  // namespace
}  // namespace homepanel::test
