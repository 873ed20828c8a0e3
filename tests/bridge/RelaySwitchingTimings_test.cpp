// ON / OFF against a slow controller: the bridge driven step by step against a
// model controller that carries out each command, in order, a fixed latency
// after it was sent. Whatever the latency, the poll and the burst, the relay
// must end as the last ON / OFF asked, and the published state must be the
// relay's.
#include <gtest/gtest.h>

#include <bitset>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "ModelRelays.h"
#include "bridge/Bridge.h"
#include "relay/RelayProtocol.h"

namespace homepanel {
namespace {

using namespace std::chrono_literals;
using test::kStart;

constexpr Clock::duration kStep = 10ms;
constexpr int kRelay = 5;
const std::string kSetTopic = "house/panel/relay/5/set";
const std::string kStateTopic = "house/panel/relay/5/state";

// Carries out each command `latency` after it was sent and answers at once.
class ModelController {
public:
    ModelController(Clock::duration latency, bool relayOn)
        : m_latency(latency), m_relays(std::bitset<kRelayCount>(relayOn ? 1UL << (kRelay - 1) : 0))
    {}

    void Receive(const std::string& bytes, Clock::time_point now) { m_pending.push_back({now + m_latency, bytes}); }

    // Replies due by now, in order.
    std::vector<std::string> Answer(Clock::time_point now)
    {
        std::vector<std::string> replies;
        while (!m_pending.empty() && m_pending.front().due <= now) {
            replies.push_back(m_relays.CarryOut(m_pending.front().bytes));
            m_pending.pop_front();
        }
        return replies;
    }

    bool RelayOn() const { return m_relays.On(kRelay); }
    int Toggles() const { return m_relays.Toggles(kRelay); }

private:
    struct Pending {
        Clock::time_point due;
        std::string bytes;
    };

    Clock::duration m_latency;
    test::ModelRelays m_relays;
    std::deque<Pending> m_pending;
};

struct Command {
    Clock::duration at;
    std::string payload;
};

struct Outcome {
    bool relayOn = false;
    std::optional<std::string> published;
    int toggles = 0;
};

Outcome Play(Clock::duration latency, int pollSeconds, bool startOn, const std::vector<Command>& commands)
{
    GatewayConfig config = test::TestConfig();
    config.mqtt.pollSeconds = pollSeconds;
    Bridge bridge(config);
    ModelController controller(latency, startOn);
    Outcome run;
    auto carryOut = [&](const BridgeActions& actions, Clock::time_point now) {
        for (const BridgeAction& action : actions) {
            if (const auto* send = std::get_if<SendToController>(&action))
                controller.Receive(send->bytes, now);
            if (const auto* publish = std::get_if<Publish>(&action); publish && publish->topic == kStateTopic)
                run.published = publish->payload;
        }
    };
    // The connection comes up at the start; its supervisor sends the first query.
    controller.Receive(std::string(kStateQuery), kStart);
    carryOut(bridge.OnLinkChanged(Link::Relay, true, kStart), kStart);
    const Clock::time_point end = kStart + commands.back().at + 30s;
    std::size_t next = 0;
    for (Clock::time_point now = kStart; now <= end; now += kStep) {
        for (const std::string& reply : controller.Answer(now))
            carryOut(bridge.OnRelayReply(reply, now), now);
        for (; next < commands.size() && kStart + commands[next].at <= now; ++next)
            carryOut(bridge.OnMessage(kSetTopic, commands[next].payload, now), now);
        carryOut(bridge.OnTick(now), now);
    }
    run.relayOn = controller.RelayOn();
    run.toggles = controller.Toggles();
    return run;
}

struct Burst {
    const char* name;
    std::vector<Command> commands;
    bool endsOn;
};

TEST(RelaySwitchingTimings, TheRelayEndsAsTheLastOnOffAskedWhateverTheLatency)
{
    const std::vector<Burst> bursts{
        {"ON", {{1s, "ON"}}, true},
        {"ON, ON 2.5 s later", {{1s, "ON"}, {3500ms, "ON"}}, true},
        {"ON, OFF, ON 0.3 s apart", {{1s, "ON"}, {1300ms, "OFF"}, {1600ms, "ON"}}, true},
        {"ON, OFF 1 s later", {{1s, "ON"}, {2s, "OFF"}}, false},
        {"OFF, ON, OFF 2.5 s apart", {{1s, "OFF"}, {3500ms, "ON"}, {6s, "OFF"}}, false},
        {"TOGGLE, then ON at once", {{1s, "TOGGLE"}, {1100ms, "ON"}}, true},
        // The poll's query leaves at 1 s; its report (OFF) overtakes the toggle's answer.
        {"ON just after a poll, ON again before its answer", {{1050ms, "ON"}, {1320ms, "ON"}}, true},
        {"five quick ONs", {{1s, "ON"}, {1100ms, "ON"}, {1200ms, "ON"}, {1300ms, "ON"}, {1400ms, "ON"}}, true},
    };
    for (const Clock::duration latency :
         {Clock::duration(0ms), Clock::duration(300ms), Clock::duration(2500ms), Clock::duration(4000ms)})
        for (const int pollSeconds : {0, 1})
            for (const bool startOn : {false, true})
                for (const Burst& burst : bursts) {
                    const Outcome run = Play(latency, pollSeconds, startOn, burst.commands);
                    SCOPED_TRACE(
                        std::string(burst.name) + ", latency " +
                        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(latency).count()) +
                        " ms, PollSeconds " + std::to_string(pollSeconds) + ", relay " + (startOn ? "on" : "off") +
                        " at the start");
                    EXPECT_EQ(run.relayOn, burst.endsOn);
                    EXPECT_EQ(run.published, run.relayOn ? "ON" : "OFF");
                    // A relay already where ON / OFF wants it is never touched.
                    const bool onlyOnOff = burst.commands.front().payload != "TOGGLE";
                    if (onlyOnOff && startOn == burst.endsOn && burst.commands.size() == 1) {
                        EXPECT_EQ(run.toggles, 0);
                    }
                }
}

}  // namespace
}  // namespace homepanel
