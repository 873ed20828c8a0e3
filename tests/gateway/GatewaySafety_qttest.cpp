// What keeps a house safe, shown with the real gateway against a real broker:
// a retained command never switches anything, and ON / OFF end as asked even
// against a slow controller that is polled every second.
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

#include "ControllerSim.h"
#include "bridge/RelaySwitching.h"
#include "gateway/GatewayRig.h"

namespace homepanel::test {
namespace {

using namespace std::chrono_literals;

// Long enough for an unanswered toggle to be asked after, and answered.
constexpr auto kQuietAfter =
    std::chrono::duration_cast<std::chrono::milliseconds>(RelaySwitching::kToggleAnswerWait) + 2000ms;

// Retained commands the gateway reported ignoring, lines suppressed by its
// rate limit included.
int RetainedCommandsIgnored(const QString& log)
{
    int count = 0;
    static const QRegularExpression more(QStringLiteral("(\\d+) more (retained commands|like this)"));
    for (const QString& line : log.split(QLatin1Char('\n'))) {
        if (!line.contains(QStringLiteral("retained command")))
            continue;
        if (line.contains(QStringLiteral("ignored a retained command")))
            ++count;
        if (const QRegularExpressionMatch match = more.match(line); match.hasMatch())
            count += match.captured(1).toInt();
    }
    return count;
}

class GatewaySafety : public GatewayRig {};

// A retained command sits on the broker; every gateway start and every
// reconnect hands it over again. None may reach the controller.
TEST_F(GatewaySafety, RetainedCommandsAreIgnoredOnEveryStartAndReconnect)
{
    ASSERT_TRUE(m_watcher->Publish(Topic("relay/5/set"), "TOGGLE", true));
    ASSERT_TRUE(m_watcher->Publish(Topic("relay/all/set"), "ON", true));
    StartGateway();
    ASSERT_TRUE(WaitFor([&] { return RetainedCommandsIgnored(m_gateway.Log()) >= 2; }, kGatewayDeadline));

    // A second client with the gateway's ClientId takes its session over; the
    // gateway comes back, subscribes again and is handed the commands again.
    {
        MqttTestClient::Options sameId;
        sameId.clientId = kClientId;
        MqttTestClient intruder(m_broker.Port(), sameId);
        ASSERT_TRUE(intruder.Connect());
    }
    ASSERT_TRUE(WaitFor([&] { return RetainedCommandsIgnored(m_gateway.Log()) >= 4; }, kGatewayDeadline));

    // And a restarted gateway.
    m_gateway.SendSignal(SIGTERM);
    ASSERT_TRUE(m_gateway.WaitForEnd(kGatewayDeadline));
    GatewayProcess second;
    second.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(), "PollSeconds=0\n"));
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(WaitFor([&] { return RetainedCommandsIgnored(second.Log()) >= 2; }, kGatewayDeadline))
        << second.Log().toStdString();

    EXPECT_EQ(CommandsWithoutQueries(m_relay.AllReceived()), "");
    // The same command sent live is carried out.
    ASSERT_TRUE(m_watcher->Publish(Topic("relay/5/set"), "TOGGLE"));
    EXPECT_TRUE(WaitFor([&] { return CommandsWithoutQueries(m_relay.AllReceived()) == "RELAY-KEY-255,5,1"; },
                        kGatewayDeadline));
}

struct TimingCase {
    const char* name;
    std::chrono::milliseconds latency;
    std::vector<std::pair<std::chrono::milliseconds, const char*>> commands;  // pause before, payload
    bool endsOn;
    int leastToggles;  // the relay is only judged after these, so an unchanged start proves nothing
};

void PrintTo(const TimingCase& c, std::ostream* os)
{
    *os << c.name;
}

class GatewaySwitchingTiming : public GatewayRig, public testing::WithParamInterface<TimingCase> {};

// The relay's final state is the last ON / OFF, and the published state is
// the relay's, whatever the controller's latency; the state is polled every
// second, so reports answering queries sent before a toggle keep arriving.
TEST_P(GatewaySwitchingTiming, RelayEndsAsTheLastOnOffAsked)
{
    const TimingCase& c = GetParam();
    sim::SimOptions options;
    options.port = 0;
    options.frameInterval = 0ms;
    options.latency = c.latency;
    sim::ControllerSim controller(options);
    ASSERT_TRUE(controller.Listen()) << controller.ErrorText().toStdString();
    int toggles = 0;
    QObject::connect(&controller, &sim::ControllerSim::commandReceived, [&toggles](quint64, const QByteArray& command) {
        if (command == "RELAY-KEY-255,5,1")
            ++toggles;
    });
    const std::string stateTopic = Topic("relay/5/state");

    m_gateway.WriteConfig(GatewayIni(controller.ServerPort(), m_sensor.Port(), m_broker.Port(), "PollSeconds=1\n"));
    ASSERT_TRUE(m_gateway.Start());
    const auto deadline = kGatewayDeadline + 4 * c.latency;
    ASSERT_TRUE(m_watcher->WaitForPayload(stateTopic, "OFF", deadline));

    for (const auto& [pause, payload] : c.commands) {
        QTest::qWait(static_cast<int>(pause.count()));  // the spacing of the burst is the scenario
        ASSERT_TRUE(m_watcher->Publish(Topic("relay/5/set"), payload));
    }
    auto relayOn = [&] { return controller.RelayStates()[4]; };
    auto published = [&] {
        const auto latest = m_watcher->Latest(stateTopic);
        return latest ? latest->payload : std::string();
    };
    const std::string expected = c.endsOn ? "ON" : "OFF";
    // Settled: as asked, and so for long enough that a toggle still on its way
    // would have arrived; a passing state on the way there resets the clock.
    const std::chrono::milliseconds settle = c.latency + kQuietAfter;
    QElapsedTimer asAskedFor;
    auto settled = [&] {
        if (toggles < c.leastToggles || relayOn() != c.endsOn || published() != expected) {
            asAskedFor.invalidate();
            return false;
        }
        if (!asAskedFor.isValid())
            asAskedFor.start();
        return asAskedFor.elapsed() >= settle.count();
    };
    EXPECT_TRUE(WaitFor(settled, deadline + settle))
        << toggles << " toggles, relay " << (relayOn() ? "on" : "off") << ", published '" << published() << "'";
}

INSTANTIATE_TEST_SUITE_P(
    Latencies, GatewaySwitchingTiming,
    testing::Values(TimingCase{"OnOn_0ms", 0ms, {{0ms, "ON"}, {2500ms, "ON"}}, true, 1},
                    TimingCase{"OnOffOn_0ms", 0ms, {{0ms, "ON"}, {300ms, "OFF"}, {300ms, "ON"}}, true, 1},
                    TimingCase{"OnOn_300ms", 300ms, {{0ms, "ON"}, {2500ms, "ON"}}, true, 1},
                    TimingCase{"OnOffOn_300ms", 300ms, {{0ms, "ON"}, {300ms, "OFF"}, {300ms, "ON"}}, true, 1},
                    TimingCase{"OnOn_2500ms", 2500ms, {{0ms, "ON"}, {2500ms, "ON"}}, true, 1},
                    TimingCase{"OnOffOn_2500ms", 2500ms, {{0ms, "ON"}, {300ms, "OFF"}, {300ms, "ON"}}, true, 1},
                    TimingCase{"OnOn_4000ms", 4000ms, {{0ms, "ON"}, {2500ms, "ON"}}, true, 1},
                    TimingCase{"OnOffOn_4000ms", 4000ms, {{0ms, "ON"}, {300ms, "OFF"}, {300ms, "ON"}}, true, 1},
                    TimingCase{"OnOff_4000ms", 4000ms, {{0ms, "ON"}, {1000ms, "OFF"}}, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace homepanel::test

namespace homepanel::test {
namespace {

// A controller whose answers come late or not at all, as a slow or frozen
// network delivers them: the gateway must neither toggle twice nor let a
// command it gave up on switch the relay later.
class GatewaySlowController : public GatewayRig {
protected:
    void StartWith(const sim::SimOptions& given, const char* mqttLines)
    {
        sim::SimOptions options = given;
        options.port = 0;
        options.frameInterval = 0ms;
        m_controller = std::make_unique<sim::ControllerSim>(options);
        ASSERT_TRUE(m_controller->Listen()) << m_controller->ErrorText().toStdString();
        QObject::connect(m_controller.get(), &sim::ControllerSim::commandReceived,
                         [this](quint64, const QByteArray& command) { m_handled.push_back(command); });
        m_gateway.WriteConfig(GatewayIni(m_controller->ServerPort(), m_sensor.Port(), m_broker.Port(), mqttLines));
        ASSERT_TRUE(m_gateway.Start());
        ASSERT_TRUE(m_watcher->WaitForPayload(Topic("relay/status"), "online", kGatewayDeadline));
    }
    int Handled(const QByteArray& command) const
    {
        return static_cast<int>(std::count(m_handled.begin(), m_handled.end(), command));
    }
    bool RelayOn(int relay) const { return m_controller->RelayStates()[static_cast<std::size_t>(relay - 1)]; }
    std::string Published(int relay) const
    {
        const auto latest = m_watcher->Latest(Topic("relay/" + std::to_string(relay) + "/state"));
        return latest ? latest->payload : std::string();
    }

    std::unique_ptr<sim::ControllerSim> m_controller;
    std::vector<QByteArray> m_handled;
};

// Every reply held 10.5 s on its way, the poll's query just before the ON:
// the reports that answer queries sent before the toggle arrive after it was
// carried out, and must not bring a second toggle. (The state is known from
// the first report before the poll, as on a gateway that has run a while.)
TEST_F(GatewaySlowController, RepliesHeldPastTenSecondsEndAsAsked)
{
    sim::SimOptions options;
    options.holdReplies = 10500ms;
    StartWith(options, "PollSeconds=20\n");
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("relay/5/state"), "OFF", kGatewayDeadline));
    ASSERT_TRUE(WaitFor([this] { return Handled("RELAY-STATE-255") >= 2; }, 2 * kGatewayDeadline));  // the poll's
    QTest::qWait(500);  // the scenario: the ON half a second after the poll's query
    ASSERT_TRUE(m_watcher->Publish(Topic("relay/5/set"), "ON"));
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("relay/5/state"), "ON", kGatewayDeadline + options.holdReplies));
    // Every answer still on its way has arrived after a further hold and a bit.
    const int queries = Handled("RELAY-STATE-255");
    ASSERT_TRUE(WaitFor([&] { return Handled("RELAY-STATE-255") >= queries + 2; }, 2 * kGatewayDeadline));
    QTest::qWait(static_cast<int>(options.holdReplies.count()) + 1000);
    EXPECT_EQ(Handled("RELAY-KEY-255,5,1"), 1) << m_gateway.Log().toStdString();
    EXPECT_TRUE(RelayOn(5));
    EXPECT_EQ(Published(5), "ON");
}

// The path freezes without a reset (the connection survives): the ON's toggle
// waits in it. The gateway gives up on the ON after 15 s and resets the
// connection, so when the path thaws the toggle is gone; the OFF that came
// meanwhile finds the relay off.
TEST_F(GatewaySlowController, AToggleGivenUpOnInAFrozenPathNeverArrives)
{
    StartWith({}, "PollSeconds=0\n");
    ASSERT_TRUE(WaitFor([this] { return Published(5) == "OFF"; }, kGatewayDeadline));
    const auto linkOffline = Carries(Topic("relay/status"), "offline");
    const auto linkOnline = Carries(Topic("relay/status"), "online");
    const std::size_t offlineBefore = m_watcher->Count(linkOffline);
    const std::size_t onlineBefore = m_watcher->Count(linkOnline);
    m_controller->FreezePathFor(22s);
    ASSERT_TRUE(m_watcher->Publish(Topic("relay/5/set"), "ON"));
    ASSERT_TRUE(m_watcher->WaitForCount(linkOffline, offlineBefore + 1, kGatewayDeadline + 15s));
    // Open again while the path is still frozen: the OFF waits for the state.
    ASSERT_TRUE(m_watcher->WaitForCount(linkOnline, onlineBefore + 1, kGatewayDeadline));
    ASSERT_TRUE(m_watcher->Publish(Topic("relay/5/set"), "OFF"));
    // Thawed, and the query of the new connection answered.
    ASSERT_TRUE(WaitFor([this] { return Handled("RELAY-STATE-255") >= 2; }, kGatewayDeadline + 22s));
    QTest::qWait(2000);  // anything still on its way arrives
    EXPECT_EQ(Handled("RELAY-KEY-255,5,1"), 0) << m_gateway.Log().toStdString();
    EXPECT_FALSE(RelayOn(5));
    EXPECT_EQ(Published(5), "OFF");
    const QString log = m_gateway.Log();
    EXPECT_TRUE(log.contains(QStringLiteral("relay 5: gave up switching ON"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("reopening the relay connection"))) << log.toStdString();
}

}  // namespace
}  // namespace homepanel::test
