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
//   P/<component>/<ClientId>/<object>/config  discovery, when P is not empty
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
//  - ON / OFF compare with the last confirmed state, or, while a toggle sent
//    for an earlier ON / OFF awaits its confirmation (kConfirmationWait), with
//    the state that toggle asked for.
//  - Relay commands are sent only while the relay link is up; otherwise they
//    are refused with a log line (nothing is queued).
//  - Timing: call OnTick when NextTickIn says (it is at most kIdleTick), or
//    simply every 100 ms; both are correct.
//  - Log lines for refused or ignored input are rate-limited per kind: at most
//    one a second, the count of suppressed ones following in a later line.
//    Log lines with verboseOnly set (the confirmation texts the panel shows in
//    its status bar) are for --verbose.
//
// Added beyond the first agreed interface: LogLine::verboseOnly,
// OnRelayReply with a time, OnRelayOverflow, kIdleTick, topic helpers below.
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/GatewayConfig.h"
#include "common/Counts.h"
#include "link/ConnectionSupervisor.h"
#include "sensor/SensorFrame.h"

namespace homepanel {

inline constexpr std::size_t kMaxPayloadBytes = 256;
inline constexpr std::string_view kOnlinePayload = "online";
inline constexpr std::string_view kOfflinePayload = "offline";

struct Publish {
    std::string topic;
    std::string payload;
    bool retain = true;
    int qos = 1;
    friend bool operator==(const Publish&, const Publish&) = default;
};
struct SendToController {  // on the relay connection
    std::string bytes;
    friend bool operator==(const SendToController&, const SendToController&) = default;
};
struct LogLine {
    std::string text;
    bool verboseOnly = false;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};
using BridgeAction = std::variant<Publish, SendToController, LogLine>;
using BridgeActions = std::vector<BridgeAction>;
using Clock = std::chrono::steady_clock;

inline constexpr Clock::duration kSensorPublishInterval = std::chrono::seconds(1);
inline constexpr Clock::duration kLogInterval = std::chrono::seconds(1);
inline constexpr Clock::duration kIdleTick = std::chrono::seconds(1);
// How long an ON / OFF that sent a toggle counts as on its way: a repeat of it
// meanwhile sends nothing, so two quick "ON"s cannot switch the relay on and
// off again. After this the controller is taken to have missed it.
inline constexpr Clock::duration kConfirmationWait = std::chrono::seconds(2);

class Bridge {
public:
    explicit Bridge(const GatewayConfig& config);

    std::vector<std::string> Subscriptions() const;
    Publish Will() const;  // B/status "offline", retained, QoS 1

    // B/status online, discovery documents, availability, every known state.
    BridgeActions OnBrokerConnected();
    // Commands on B/relay/N/set and B/relay/all/set; the hub's "online" on
    // P/status republishes as OnBrokerConnected does. Anything else is ignored
    // with a rate-limited log line.
    BridgeActions OnMessage(std::string_view topic, std::string_view payload, Clock::time_point now);
    // Availability of that connection, published when it changes.
    BridgeActions OnLinkChanged(Link link, bool established, Clock::time_point now);
    // One whole reply from the RelayReplyCutter. Bytes before the reply's
    // "RELAY-" (line noise, the tail of a frame) are skipped with a log line,
    // so noise glued to its front cannot cost a confirmation. The
    // one-argument form takes the latest time the bridge has seen for its log
    // rate limit.
    BridgeActions OnRelayReply(std::string_view reply);
    BridgeActions OnRelayReply(std::string_view reply, Clock::time_point now);
    // The cutter dropped an overlong reply: a rate-limited log line.
    BridgeActions OnRelayOverflow(std::size_t droppedBytes, Clock::time_point now);
    BridgeActions OnSensorRecord(const DecodedSensorFrame& record, Clock::time_point now);
    // Sensor values that have become due, the state poll every pollSeconds
    // while the relay link is up, counts of suppressed log lines.
    BridgeActions OnTick(Clock::time_point now);
    BridgeActions OnShutdown();  // B/status offline

    // Time until OnTick has something to do, between zero and kIdleTick.
    Clock::duration NextTickIn(Clock::time_point now) const;

private:
    enum class LogKind {
        OversizedPayload, UnknownTopic, BadPayload, CommandRefused, LinkDown, BadReply, BadReport, Overflow, Noise, Count
    };
    struct LogGate {
        std::optional<Clock::time_point> lastLine;
        std::size_t suppressed = 0;
    };
    struct SwitchOnItsWay {
        bool on = false;
        Clock::time_point sentAt;
    };
    struct ValueChannel {
        std::optional<std::string> published;  // text last published
        std::optional<std::string> pending;    // latest text not yet published
        std::optional<Clock::time_point> publishedAt;
    };

    void Republish(BridgeActions& actions) const;
    void OnRelayCommand(int relay, std::string_view topic, std::string_view payload, BridgeActions& actions);
    void OnAllRelaysCommand(std::string_view topic, std::string_view payload, BridgeActions& actions);
    void OnStateReport(std::string_view text, BridgeActions& actions);
    void ApplyLampState(int relay, bool on, BridgeActions& actions);
    void OfferValue(ValueChannel& channel, std::string topic, std::string text, BridgeActions& actions);
    void PublishDueValues(std::span<ValueChannel> channels, std::string (*topic)(const MqttSettings&, int),
                          BridgeActions& actions);
    void Log(LogKind kind, std::string text, BridgeActions& actions);
    void FlushSuppressedLogs(BridgeActions& actions);
    bool RelayLinkDown(std::string_view topic, std::string_view payload, BridgeActions& actions);

    GatewayConfig m_config;
    std::vector<Publish> m_discovery;  // built once: the documents never change while running
    std::array<std::optional<bool>, kRelayCount> m_relays{};
    std::array<std::optional<SwitchOnItsWay>, kRelayCount> m_onItsWay{};
    std::array<std::optional<bool>, kDigitalInputCount> m_inputs{};
    std::array<ValueChannel, kAnalogChannelCount> m_analog{};
    std::array<ValueChannel, kTemperatureSensorCount> m_temperature{};
    bool m_relayUp = false;
    bool m_sensorUp = false;
    std::optional<Clock::time_point> m_nextPoll;
    std::array<LogGate, static_cast<std::size_t>(LogKind::Count)> m_logGates{};
    Clock::time_point m_now{};
};

// Two decimals and a "." whatever the locale: 3.3f gives "3.30", -5.3f "-5.30".
// Empty for a value that is not finite.
std::string FormatSensorValue(float value);

}  // namespace homepanel
