// The gateway's soak: the real homepanel-gateway between controller-sim
// processes that misbehave and a private mosquitto that is restarted now and
// then, while an MQTT client sends relay commands, junk and over-long
// payloads several times a second. Afterwards, with a good controller and a
// steady broker, the gateway must still run, be online, report the
// controller's relay states and follow commands, its memory about where it
// was after the warm-up.
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <array>
#include <csignal>
#include <gtest/gtest.h>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>

#include "soak/SimProcess.h"
#include "soak/SoakBudget.h"
#include "soak/SoakPhases.h"
#include "support/GatewayProcess.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestClient.h"
#include "support/ProcessMemory.h"
#include "support/Wait.h"

#if defined(__SANITIZE_ADDRESS__)
#define HOMEPANEL_GATEWAY_SOAK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOMEPANEL_GATEWAY_SOAK_ASAN 1
#endif
#endif

namespace homepanel::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kSeed = 4197;
const std::string kBase = "homepanel";
constexpr int kRelays = 32;

// Five commands a second: more than any hand on a dashboard, few enough that
// a sanitizer build keeps up.
constexpr auto kCommandInterval = 200ms;
// Each phase outlasts the gateway's 3 s reconnect tick, so every phase sees
// the gateway reconnect to its controller at least once.
constexpr auto kPhaseLength = 4s;
// A restart every 11 s falls at a different point of each phase; with the
// gateway's retry starting at 1 s, it is back well before the next one.
constexpr auto kBrokerRestartInterval = 11s;
// The shortest fault run: one round of the phase table and a broker restart.
constexpr std::chrono::milliseconds kShortestFaultTime = 26s;
// A connection up again, a state report, a command round trip: seconds each,
// however loaded the machine or slow the sanitizer build.
constexpr auto kDeadline = 20s;
// The resident memory may rise this much from the end of the warm-up (one
// round of the phase table and a broker restart, so every buffer the faults
// make the gateway grow has grown) to the end. The gateway keeps a fixed set
// of states and frees what it allocates per message; healthy runs grew by
// 60 to 250 KiB (the allocator's page-level slack), so the bound leaves room
// for a loaded machine. After the warm-up the default run carries some 180
// commands, 1500 publications and 25 controller reconnects: it fails growth
// of about 12 KiB a command, 1.4 KiB a publication or 80 KiB a reconnect. A
// long run (HOMEPANEL_SOAK_SECONDS=3600) fails leaks thirty times smaller.
constexpr long kRssGrowthBoundKiB = 2 * 1024;

// Controller faults, one phase after the other, then from the top again.
// Fresh simulators start with all relays off (see SoakPhases.h).
const std::array<SoakPhase, 6> kGatewayPhases{{
    {"peers close", {.closeAfter = 800ms}, {.closeAfter = 1300ms}},
    {"peers reset", {.resetAfter = 600ms}, {.resetAfter = 1100ms}},
    {"garbage", {.garbage = true, .garbageInterval = 90ms}, {.garbage = true, .garbageInterval = 70ms}},
    {"split replies", {.splitReplies = true}, {.garbage = true, .garbageInterval = 150ms}},
    {"glued replies", {.glueReplies = true}, {}},
    {"everything at once",
     {.resetAfter = 2000ms, .garbage = true, .garbageInterval = 120ms, .glueReplies = true},
     {.closeAfter = 1700ms, .garbage = true, .garbageInterval = 100ms}},
}};

std::string Topic(const std::string& tail)
{
    return kBase + "/" + tail;
}

std::string RelayState(int relay)
{
    return Topic("relay/" + std::to_string(relay) + "/state");
}

struct Command {
    std::string topic;
    std::string payload;
};

// The next command of the load: mostly good ones, some junk the gateway must
// refuse without harm.
Command NextCommand(std::mt19937& random)
{
    static const std::array<const char*, 3> relayPayloads{"ON", "OFF", "TOGGLE"};
    static const std::array<const char*, 7> junkPayloads{"",         "on",     "TOGGLEX", "ON\n", "{\"state\":\"ON\"}",
                                                         "\xff\xfe", "OFF OFF"};
    static const std::array<const char*, 5> junkRelays{"0", "33", "-1", "abc", "1x"};
    const int kind = std::uniform_int_distribution<int>(0, 19)(random);
    const auto pick = [&](const auto& table) {
        return table[std::uniform_int_distribution<std::size_t>(0, table.size() - 1)(random)];
    };
    const std::string relay = std::to_string(std::uniform_int_distribution<int>(1, kRelays)(random));
    if (kind < 13)
        return {Topic("relay/" + relay + "/set"), pick(relayPayloads)};
    if (kind < 15)
        return {Topic("relay/all/set"), kind == 13 ? "ON" : "OFF"};
    if (kind < 17)
        return {Topic("relay/" + relay + "/set"), pick(junkPayloads)};
    if (kind < 18)
        return {Topic(std::string("relay/") + pick(junkRelays) + "/set"), "TOGGLE"};
    // Far longer than any command; some start like a good one.
    const std::size_t length = std::uniform_int_distribution<std::size_t>(300, 256 * 1024)(random);
    return {Topic("relay/" + relay + "/set"),
            (kind == 18 ? std::string("ON") : std::string()) + std::string(length, 'N')};
}

// The event loop runs for this long: the load's pace, not a wait for anything.
void PaceFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

// A client that watches everything under the base topic.
std::unique_ptr<MqttTestClient> Watcher(quint16 port)
{
    auto client = std::make_unique<MqttTestClient>(port);
    if (!client->Connect(kDeadline) || !client->Subscribe(kBase + "/#", kDeadline))
        return nullptr;
    return client;
}

bool LatestIs(const MqttTestClient& client, const std::string& topic, const std::string& payload)
{
    const auto latest = client.Latest(topic);
    return latest && latest->payload == payload;
}

bool AllRelaysAre(const MqttTestClient& client, const std::string& payload)
{
    for (int relay = 1; relay <= kRelays; ++relay)
        if (!LatestIs(client, RelayState(relay), payload))
            return false;
    return true;
}

struct GatewaySoakFigures {
    std::chrono::seconds faultTime{};
    std::uint64_t commandsSent = 0;
    std::uint64_t commandsLost = 0;  // publishes the broker did not take (mostly while it restarted)
    int brokerRestarts = 0;
    int controllerPhases = 0;
    std::uint64_t messagesReceived = 0;
    sim::SimCounters relay;
    sim::SimCounters sensor;
    long rssStartKiB = 0;
    long rssEndKiB = 0;
};

void PrintReport(std::ostream& out, const GatewaySoakFigures& f)
{
    const auto row = [&out](const char* label, const auto& figure) {
        out << "  " << std::left << std::setw(44) << label << std::right << std::setw(14) << figure << '\n';
    };
    out << "gateway soak: " << f.faultTime.count() << " s of faults, then a good controller\n";
    row("commands published (incl. junk)", f.commandsSent);
    row("  not taken by the broker", f.commandsLost);
    row("broker restarts", f.brokerRestarts);
    row("controller fault phases", f.controllerPhases);
    row("controller faults injected (relay)", f.relay.faultsInjected);
    row("controller faults injected (sensor)", f.sensor.faultsInjected);
    row("controller connections accepted (relay)", f.relay.connectionsAccepted);
    row("controller connections accepted (sensor)", f.sensor.connectionsAccepted);
    row("commands received by the controller", f.relay.commandsHandled);
    row("sensor frames sent", f.sensor.framesSent);
    row("MQTT messages received from the gateway", f.messagesReceived);
    row("gateway RSS after warm-up", std::to_string(f.rssStartKiB) + " KiB");
    row("gateway RSS at the end", std::to_string(f.rssEndKiB) + " KiB");
    row("  growth", std::to_string(f.rssEndKiB - f.rssStartKiB) + " KiB");
}

class GatewaySoak : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "gateway log (end):\n" << m_gateway.Log().right(20000).toStdString() << '\n';
    }

    // Restarts the broker on its port; the test's clients start afresh, the
    // gateway must find its own way back.
    void RestartBroker(GatewaySoakFigures& figures)
    {
        if (m_watcher)
            figures.messagesReceived += m_watcher->Messages().size();
        m_watcher.reset();
        m_commander.reset();
        m_broker.Stop();
        ASSERT_TRUE(m_broker.Start()) << m_broker.Failure().toStdString();
        ++figures.brokerRestarts;
        m_commander = std::make_unique<MqttTestClient>(m_broker.Port());
        ASSERT_TRUE(m_commander->Connect(kDeadline));
        m_watcher = Watcher(m_broker.Port());
        ASSERT_TRUE(m_watcher);
    }

    MosquittoBroker m_broker;
    std::unique_ptr<MqttTestClient> m_commander;
    std::unique_ptr<MqttTestClient> m_watcher;
    GatewayProcess m_gateway;
};

TEST_F(GatewaySoak, GatewayComesThroughBrokerAndControllerFaultsAndThenFollowsAGoodController)
{
    std::string budgetError;
    const std::optional<SoakBudget> budget = SoakBudgetFromEnvironment(&budgetError);
    ASSERT_TRUE(budget) << budgetError;
    GatewaySoakFigures figures;
    // Half of the panel soak's time, so a CI run stays short.
    const std::chrono::milliseconds faultTime =
        std::max<std::chrono::milliseconds>(budget->total / 2, kShortestFaultTime);
    figures.faultTime = std::chrono::duration_cast<std::chrono::seconds>(faultTime);
    const std::chrono::milliseconds warmUp = kPhaseLength * static_cast<int>(kGatewayPhases.size());

    ASSERT_TRUE(m_broker.Start()) << m_broker.Failure().toStdString();
    SimProcessPair controller;
    controller.SwitchTo(kCleanPhase);
    ASSERT_TRUE(WaitFor([&] { return controller.Listening(); }, kDeadline))
        << controller.Errors().join(u'\n').toStdString();
    m_commander = std::make_unique<MqttTestClient>(m_broker.Port());
    ASSERT_TRUE(m_commander->Connect(kDeadline));
    m_watcher = Watcher(m_broker.Port());
    ASSERT_TRUE(m_watcher);
    m_gateway.WriteConfig(GatewayIni(controller.RelayPort(), controller.SensorPort(), m_broker.Port()));
    ASSERT_TRUE(m_gateway.Start());
    for (const char* status : {"status", "relay/status", "sensor/status"})
        ASSERT_TRUE(m_watcher->WaitForPayload(Topic(status), "online", kDeadline)) << status;

    // The load, with the faults changing under it.
    std::mt19937 random(kSeed);
    QElapsedTimer clock;
    clock.start();
    std::chrono::milliseconds nextPhase{0};
    std::chrono::milliseconds nextRestart = kBrokerRestartInterval;
    std::size_t phase = 0;
    while (std::chrono::milliseconds(clock.elapsed()) < faultTime) {
        const std::chrono::milliseconds now(clock.elapsed());
        ASSERT_TRUE(m_gateway.IsRunning()) << "the gateway ended after " << now.count() << " ms";
        if (now >= nextPhase) {
            controller.SwitchTo(kGatewayPhases[phase]);
            phase = (phase + 1) % kGatewayPhases.size();
            ++figures.controllerPhases;
            nextPhase += kPhaseLength;
        }
        if (now >= nextRestart) {
            RestartBroker(figures);
            if (HasFatalFailure())
                return;
            nextRestart += kBrokerRestartInterval;
        }
        if (figures.rssStartKiB == 0 && now >= warmUp) {
            const auto rss = ResidentKiB(m_gateway.ProcessId());
            ASSERT_TRUE(rss) << "cannot read the gateway's VmRSS";
            figures.rssStartKiB = *rss;
        }
        const Command command = NextCommand(random);
        if (m_commander->Publish(command.topic, command.payload, false, 2s))
            ++figures.commandsSent;
        else
            ++figures.commandsLost;
        PaceFor(kCommandInterval);
    }
    ASSERT_GT(figures.rssStartKiB, 0) << "the run ended before its warm-up did";

    // A good controller and a steady broker: the gateway comes back online
    // and reports what the controller holds. A fresh controller has all
    // relays off.
    controller.SwitchTo(kCleanPhase);
    ASSERT_TRUE(WaitFor([&] { return controller.Listening() && controller.BothAccepted(); }, kDeadline))
        << controller.Errors().join(u'\n').toStdString();
    figures.messagesReceived += m_watcher->Messages().size();
    m_watcher = Watcher(m_broker.Port());
    ASSERT_TRUE(m_watcher);
    ASSERT_TRUE(m_gateway.IsRunning());
    for (const char* status : {"status", "relay/status", "sensor/status"})
        ASSERT_TRUE(WaitFor([&] { return LatestIs(*m_watcher, Topic(status), "online"); }, kDeadline)) << status;
    ASSERT_TRUE(WaitFor([&] { return AllRelaysAre(*m_watcher, "OFF"); }, kDeadline))
        << "the relay states do not match the controller's (all off)";

    // Commands still make round trips through the controller.
    ASSERT_TRUE(m_commander->Publish(Topic("relay/7/set"), "TOGGLE", false, kDeadline));
    ASSERT_TRUE(WaitFor([&] { return LatestIs(*m_watcher, RelayState(7), "ON"); }, kDeadline));
    ASSERT_TRUE(m_commander->Publish(Topic("relay/all/set"), "ON", false, kDeadline));
    ASSERT_TRUE(WaitFor([&] { return AllRelaysAre(*m_watcher, "ON"); }, kDeadline));
    ASSERT_TRUE(m_commander->Publish(Topic("relay/all/set"), "OFF", false, kDeadline));
    ASSERT_TRUE(WaitFor([&] { return AllRelaysAre(*m_watcher, "OFF"); }, kDeadline));
    // What a newcomer is told by the broker matches too.
    auto late = Watcher(m_broker.Port());
    ASSERT_TRUE(late);
    ASSERT_TRUE(WaitFor([&] { return AllRelaysAre(*late, "OFF"); }, kDeadline));
    EXPECT_TRUE(late->Latest(RelayState(7))->retained);

    const auto rssEnd = ResidentKiB(m_gateway.ProcessId());
    ASSERT_TRUE(rssEnd) << "cannot read the gateway's VmRSS";
    figures.rssEndKiB = *rssEnd;
    figures.messagesReceived += m_watcher->Messages().size() + late->Messages().size();

    // An orderly end; under the leak checker it also proves nothing leaked.
    m_gateway.SendSignal(SIGTERM);
    ASSERT_TRUE(m_gateway.WaitForEnd(kDeadline));
    EXPECT_EQ(m_gateway.ExitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_gateway.ExitCode(), 0);

    controller.Stop();
    const SimTotals totals = controller.Totals();
    figures.relay = totals.relay;
    figures.sensor = totals.sensor;
    PrintReport(std::cout, figures);

    EXPECT_TRUE(controller.Errors().isEmpty()) << controller.Errors().join(u'\n').toStdString();
    EXPECT_GE(figures.brokerRestarts, 2);
    EXPECT_GT(figures.relay.faultsInjected, 0u);
    EXPECT_GT(figures.sensor.faultsInjected, 0u);
    // Most publishes reach the broker; only those during a restart may not.
    EXPECT_GT(figures.commandsSent, 4 * figures.commandsLost);
    EXPECT_GT(figures.relay.commandsHandled, 0u);
#ifdef HOMEPANEL_GATEWAY_SOAK_ASAN
    // The address sanitizer keeps freed memory in quarantine, so resident
    // memory says nothing here; its leak check at the exit above does.
    std::cout << "  (RSS bound not applied under the address sanitizer)\n";
#else
    EXPECT_LT(figures.rssEndKiB - figures.rssStartKiB, kRssGrowthBoundKiB)
        << "the gateway's resident memory grew from " << figures.rssStartKiB << " KiB to " << figures.rssEndKiB
        << " KiB";
#endif
}

}  // namespace
}  // namespace homepanel::test
