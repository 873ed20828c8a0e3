// Arbitrary MQTT messages (and controller replies between them) into the
// bridge: only the documented controller texts ever go out, publishes stay on
// the gateway's own topics, log lines stay short and printable, and nothing
// crashes or grows.
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "FuzzSupport.h"
#include "bridge/Bridge.h"
#include "relay/RelayProtocol.h"

namespace {

using namespace homepanel;
using homepanel::fuzz::CLiteral;

constexpr std::size_t kMaxLogLine = 1024;  // two quoted texts, each at most 64 bytes escaped
constexpr std::size_t kMaxActionsPerEvent = 1 + 71 + 2 + 32 + 16 + 16 + 5 + 8;

const std::set<std::string>& AllowedControllerTexts()
{
    static const std::set<std::string> texts = [] {
        std::set<std::string> allowed{std::string(kAllOnCommand), std::string(kAllOffCommand),
                                      std::string(kStateQuery)};
        for (int relay = kFirstRelay; relay <= kLastRelay; ++relay)
            allowed.insert(RelayCommand(relay));
        return allowed;
    }();
    return texts;
}

GatewayConfig Config()
{
    GatewayConfig config;
    config.mqtt.baseTopic = "b";
    config.mqtt.discoveryPrefix = "p";
    return config;
}

// Topics the fuzzer would take long to spell: picked by one byte and
// completed by the fuzzer's own bytes.
std::string Topic(FuzzedDataProvider& input)
{
    static constexpr std::string_view kStems[] = {"", "b/relay/", "b/relay/all/set", "p/status", "b/relay/5/set"};
    std::string topic(kStems[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kStems) - 1)]);
    topic += input.ConsumeRandomLengthString(40);
    return topic;
}

void Check(const BridgeActions& actions, std::string_view event)
{
    FUZZ_REQUIRE(actions.size() <= kMaxActionsPerEvent,
                 std::to_string(actions.size()) + " actions for " + CLiteral(event));
    for (const BridgeAction& action : actions) {
        if (const auto* send = std::get_if<SendToController>(&action)) {
            FUZZ_REQUIRE(AllowedControllerTexts().count(send->bytes) == 1,
                         "sent " + CLiteral(send->bytes) + " for " + CLiteral(event));
        } else if (const auto* publish = std::get_if<Publish>(&action)) {
            FUZZ_REQUIRE(publish->topic.starts_with("b/") || publish->topic.starts_with("p/"),
                         "published on " + CLiteral(publish->topic) + " for " + CLiteral(event));
            FUZZ_REQUIRE(publish->retain && publish->qos == 1 && !publish->payload.empty(),
                         "odd publish on " + publish->topic + " for " + CLiteral(event));
        } else if (const auto* line = std::get_if<LogLine>(&action)) {
            const std::string& text = line->text;
            FUZZ_REQUIRE(text.size() <= kMaxLogLine, "log line of " + std::to_string(text.size()) + " bytes");
            for (const char c : text)
                FUZZ_REQUIRE(c >= 0x20 && c < 0x7F, "unprintable log byte in " + CLiteral(text));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    // Copied from a prototype: building the discovery documents anew for
    // every input would cost most of the run.
    static const Bridge prototype(Config());
    Bridge bridge = prototype;
    auto now = Clock::time_point{} + std::chrono::hours(1);
    bridge.OnLinkChanged(Link::Relay, true, now);
    while (input.remaining_bytes() > 0) {
        now += std::chrono::milliseconds(input.ConsumeIntegralInRange(0, 2000));
        switch (input.ConsumeIntegralInRange(0, 5)) {
        case 0: {
            const std::string topic = Topic(input);
            const std::string payload = input.ConsumeRandomLengthString(300);
            Check(bridge.OnMessage(topic, payload, now), topic + " <- " + payload);
            break;
        }
        case 1: {  // confirmations make ON / OFF commands reachable
            const std::string reply =
                input.ConsumeBool() ? RelayAcknowledgement(RelayReplyForm::Key, input.ConsumeIntegralInRange(1, 32),
                                                           input.ConsumeBool() ? LampState::Lit : LampState::Unlit)
                                    : input.ConsumeRandomLengthString(64);
            Check(bridge.OnRelayReply(reply, now), reply);
            break;
        }
        case 2: Check(bridge.OnTick(now), "tick"); break;
        case 3:
            Check(bridge.OnLinkChanged(input.ConsumeBool() ? Link::Relay : Link::Sensor, input.ConsumeBool(), now),
                  "link");
            break;
        case 4: Check(bridge.OnBrokerConnected(), "broker connected"); break;
        default:
            FUZZ_REQUIRE(bridge.NextTickIn(now) <= kIdleTick && bridge.NextTickIn(now) >= Clock::duration::zero(),
                         "next tick out of range");
            break;
        }
    }
    return 0;
}
