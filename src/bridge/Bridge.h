#pragma once
// The whole mapping between the controller and MQTT as a pure state machine:
// the shell hands in events (broker connected, an MQTT message, a controller
// connection up or down, a whole relay reply, a decoded sensor record, a
// timer tick) and carries out the actions that come back, in order. No
// sockets, no clock reading, no Qt: time comes in as `now`.
//
// Topics (B = BaseTopic, P = DiscoveryPrefix):
//   B/status                     online / offline (will and orderly exit)
//   B/relay/status, B/sensor/status   online while that controller connection is up
//   B/relay/N/state              ON / OFF, from the controller's confirmations only
//   B/relay/N/set, B/relay/all/set    commands (subscribed)
//   B/input/K/state              ON / OFF
//   B/analog/K/state, B/temperature/K/state   "3.30", at most once a second per channel
//   P/device/<ClientId>/config   discovery, when P is not empty (DiscoveryMode=device)
//   P/<component>/<ClientId>/<object>/config  the same per entity (DiscoveryMode=entities)
//   P/status                     the hub's birth message (subscribed when discovery is on)
//
// Choices the shell must know:
//  - Subscriptions() holds B/relay/+/set, which covers B/relay/all/set too.
//    Subscribing to both would make the broker deliver an all-relays command
//    twice to this client (mosquitto sends one copy per matching subscription),
//    and the controller would get it twice.
//  - The state query on every relay establishment is sent by the
//    ConnectionSupervisor, not by the bridge; OnLinkChanged only starts the
//    periodic poll (the first poll goes out pollSeconds after establishment).
//  - ON / OFF are carried out by RelaySwitching: toggles only while the
//    confirmed state differs from the last ON / OFF and nothing is on its way.
//  - Relay commands are sent only while the relay link is up; otherwise they
//    are refused with a log line (nothing is queued).
//  - ReopenRelayConnection: the bridge gave up on the relay connection (it
//    went silent, or a toggle given up on may still be on its way). It has
//    published B/relay/status offline already; the shell resets the
//    connection, and its later report of the close changes nothing here.
//  - Timing: call OnTick when NextTickIn says (it is at most kIdleTick), or
//    simply every 100 ms; both are correct.
//  - Log lines for refused or ignored input are rate-limited per kind: at most
//    one a second, the count of suppressed ones following in a later line.
//    Log lines with verboseOnly set (the confirmation texts the panel shows in
//    its status bar) are for --verbose.
//  - Published relay states, availability and inputs travel in the State
//    lane, discovery documents in the Discovery lane, sensor values in the
//    Telemetry lane (see PublishQueue).
//  - Nothing stale (see CleanupPlan): on each connection the shell first looks
//    at what the broker holds under LookFilters() and hands it to
//    OnBrokerConnected, which migrates and clears what is ours and no longer
//    published. Given the earlier settings of a record (Remember), their
//    topics are looked at too. The order that survives a crash is the
//    bridge's: RecordTopics before anything goes out, WhenAllAcknowledged at
//    the end, and OnAllAcknowledged records again without the earlier
//    settings.
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/BridgeActions.h"
#include "bridge/CleanupPlan.h"
#include "bridge/GatewayConfig.h"
#include "bridge/LogLimiter.h"
#include "bridge/RelaySwitching.h"
#include "bridge/TopicLedger.h"
#include "common/Counts.h"
#include "link/Link.h"
#include "relay/RelayStateReport.h"
#include "sensor/SensorFrame.h"

namespace homepanel {

inline constexpr std::size_t kMaxPayloadBytes = 256;

// How a message reached us: live, or kept by the broker from before our
// subscription (the retain flag on delivery).
enum class Delivery { Live, Retained };

using Clock = std::chrono::steady_clock;

inline constexpr Clock::duration kSensorPublishInterval = std::chrono::seconds(1);
inline constexpr Clock::duration kIdleTick = std::chrono::seconds(1);

class Bridge {
public:
    explicit Bridge(const GatewayConfig& config);

    std::vector<std::string> Subscriptions() const;
    Publish Will() const;  // B/status "offline", retained, QoS 1

    // Settings this gateway published under before (from its record).
    void Remember(std::vector<Identity> earlier);
    // What to look at on the broker before publishing (see CleanupPlan).
    std::vector<std::string> LookFilters() const;
    // Earlier settings whose topics are not yet confirmed cleared.
    std::vector<Identity> EarlierToRecord() const { return m_earlier; }
    // What the configuration publishes, plus the topics being cleared.
    std::vector<std::string> TopicsToRecord() const;
    // The broker acknowledged everything up to WhenAllAcknowledged: the stale
    // topics are gone, and the earlier settings with them (RecordTopics, and
    // a line saying how many were cleared).
    BridgeActions OnAllAcknowledged();

    // Migration markers for the old documents of ours the broker holds, then
    // B/status online, discovery documents, availability, every known state,
    // then the clearing of what is ours and no longer published. held:
    // what the look found, nullopt when the broker could not be looked at
    // (then nothing is cleared, and the earlier settings are kept).
    BridgeActions OnBrokerConnected(const std::optional<HeldTopics>& held = HeldTopics{});
    // Commands on B/relay/N/set and B/relay/all/set; the hub's "online" on
    // P/status asks for one republish as OnBrokerConnected does, but for
    // B/status, on the next tick (any number of them before it make one). A
    // retained command is ignored: a command is an event, and the broker
    // would hand a retained one over again on every reconnect. Anything else
    // is ignored too; every ignored message gets a rate-limited log line.
    BridgeActions OnMessage(std::string_view topic, std::string_view payload, Clock::time_point now,
                            Delivery delivery = Delivery::Live);
    // Availability of that connection, published when it changes.
    BridgeActions OnLinkChanged(Link link, bool established, Clock::time_point now);
    // One whole reply from the RelayReplyCutter. Bytes before the reply's
    // "RELAY-" (line noise, the tail of a frame) are skipped with a log line,
    // so noise glued to its front cannot cost a confirmation.
    BridgeActions OnRelayReply(std::string_view reply, Clock::time_point now);
    // The cutter dropped an overlong reply: a rate-limited log line.
    BridgeActions OnRelayOverflow(std::size_t droppedBytes, Clock::time_point now);
    BridgeActions OnSensorRecord(const DecodedSensorFrame& record, Clock::time_point now);
    // A republish the hub asked for, sensor values that have become due, the
    // state poll every pollSeconds while the relay link is up, what
    // RelaySwitching has waited for (which may reopen the relay connection),
    // counts of suppressed log lines.
    BridgeActions OnTick(Clock::time_point now);
    BridgeActions OnShutdown();  // B/status offline

    // Time until OnTick has something to do, between zero and kIdleTick.
    Clock::duration NextTickIn(Clock::time_point now) const;

private:
    struct ValueChannel {
        std::optional<std::string> published;  // text last published
        std::optional<std::string> pending;    // latest text not yet published
        std::optional<Clock::time_point> publishedAt;
    };

    // Whose birth: our connecting to the broker, or a hub's announcement.
    enum class Birth { Ours, Hubs };
    void Republish(BridgeActions& actions, Birth birth) const;
    std::optional<Publish> CurrentState(StateFamily family, int number) const;
    void OnRelayCommand(int relay, std::string_view topic, std::string_view payload, BridgeActions& actions);
    void OnAllRelaysCommand(std::string_view topic, std::string_view payload, BridgeActions& actions);
    void OnStateReport(const RelayStateReportOutcome& report, std::string_view text, BridgeActions& actions);
    void Apply(RelaySwitching::Outcome&& outcome, BridgeActions& actions);
    void ApplyLampState(int relay, bool on, BridgeActions& actions);
    void OfferValue(ValueChannel& channel, std::string topic, std::string text, BridgeActions& actions);
    void PublishDueValues(std::span<ValueChannel> channels, std::string (*topic)(const MqttSettings&, int),
                          BridgeActions& actions);
    void Log(LogKind kind, std::string text, BridgeActions& actions);
    bool RelayLinkDown(std::string_view topic, std::string_view payload, BridgeActions& actions);

    GatewayConfig m_config;
    std::vector<Publish> m_discovery;  // built once: the documents never change while running
    std::vector<Identity> m_earlier;
    Cleanup m_cleanup;
    bool m_looked = false;  // this session's cleanup is based on a look at the broker
    std::array<std::optional<bool>, kRelayCount> m_relays{};
    RelaySwitching m_switching;
    bool m_republishDue = false;
    std::array<std::optional<bool>, kDigitalInputCount> m_inputs{};
    std::array<ValueChannel, kAnalogChannelCount> m_analog{};
    std::array<ValueChannel, kTemperatureSensorCount> m_temperature{};
    bool m_relayUp = false;
    bool m_sensorUp = false;
    std::optional<Clock::time_point> m_nextPoll;
    LogLimiter m_logLimiter;
    Clock::time_point m_now{};
};

}  // namespace homepanel
