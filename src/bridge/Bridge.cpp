#include "bridge/Bridge.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "bridge/Discovery.h"
#include "bridge/LogText.h"
#include "bridge/RelayReplyCutter.h"
#include "bridge/Topics.h"
#include "relay/RelayProtocol.h"
#include "relay/RelayReply.h"
#include "relay/RelayStateReport.h"

namespace homepanel {
namespace {

constexpr std::string_view kOn = "ON";
constexpr std::string_view kOff = "OFF";
constexpr std::string_view kToggle = "TOGGLE";
constexpr std::string_view kAllObject = "all";
constexpr std::string_view kSetLeaf = "/set";
// Every reply form begins with this, and holds it only there.
constexpr std::string_view kReplyStart = "RELAY-";

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;  // clang 14 needs the guide

std::string_view OnOff(bool on) { return on ? kOn : kOff; }

// "1" … "32" exactly: no sign, no leading zero, nothing else.
std::optional<int> RelayNumber(std::string_view text)
{
    if (text.empty() || text.size() > 2 || text.front() == '0') return std::nullopt;
    int number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < kFirstRelay || number > kLastRelay) return std::nullopt;
    return number;
}

std::string Quoted(std::string_view bytes) { return "'" + LoggableText(bytes) + "'"; }

std::string_view KindName(std::size_t kind)
{
    static constexpr std::string_view kNames[] = {
        "oversized messages", "messages on unknown topics", "bad command payloads", "retained commands",
        "notes on switching relays", "commands while the relay connection is down", "unrecognised controller replies",
        "bad state reports", "overlong controller replies", "noise before controller replies",
    };
    return kind < std::size(kNames) ? kNames[kind] : "log lines";
}

}  // namespace

std::string FormatSensorValue(float value)
{
    // Whole hundredths as integers: no locale, no binary rounding surprise
    // (3.3f is 3.2999999...), and never "-0.00".
    constexpr double kLimit = 1e15;
    const double scaled = static_cast<double>(value) * 100.0;
    if (!std::isfinite(scaled) || std::fabs(scaled) > kLimit) return {};
    const long long hundredths = std::llround(scaled);
    const long long magnitude = std::llabs(hundredths);
    const long long fraction = magnitude % 100;
    std::string text = hundredths < 0 ? "-" : "";
    text += std::to_string(magnitude / 100);
    text += '.';
    text += static_cast<char>('0' + fraction / 10);
    text += static_cast<char>('0' + fraction % 10);
    return text;
}

Bridge::Bridge(const GatewayConfig& config) : m_config(config)
{
    for (DiscoveryDocument& document : DiscoveryDocuments(m_config))
        m_discovery.push_back(
            Publish{std::move(document.topic), std::move(document.json), true, 1, PublishLane::Discovery});
}

std::vector<std::string> Bridge::Subscriptions() const
{
    std::vector<std::string> subscriptions{topics::RelaySetPattern(m_config.mqtt)};
    if (!m_config.mqtt.discoveryPrefix.empty()) subscriptions.push_back(topics::HubStatus(m_config.mqtt));
    return subscriptions;
}

Publish Bridge::Will() const { return Publish{topics::Status(m_config.mqtt), std::string(kOfflinePayload)}; }

BridgeActions Bridge::OnBrokerConnected()
{
    BridgeActions actions;
    Republish(actions);
    return actions;
}

BridgeActions Bridge::OnShutdown()
{
    return {Will()};
}

void Bridge::Republish(BridgeActions& actions) const
{
    const MqttSettings& mqtt = m_config.mqtt;
    actions.push_back(Publish{topics::Status(mqtt), std::string(kOnlinePayload)});
    actions.insert(actions.end(), m_discovery.begin(), m_discovery.end());
    actions.push_back(Publish{topics::LinkStatus(mqtt, Link::Relay),
                              std::string(m_relayUp ? kOnlinePayload : kOfflinePayload)});
    actions.push_back(Publish{topics::LinkStatus(mqtt, Link::Sensor),
                              std::string(m_sensorUp ? kOnlinePayload : kOfflinePayload)});
    for (int relay = 1; relay <= kRelayCount; ++relay)
        if (const auto& on = m_relays[relay - 1])
            actions.push_back(Publish{topics::RelayState(mqtt, relay), std::string(OnOff(*on))});
    for (int input = 1; input <= kDigitalInputCount; ++input)
        if (const auto& on = m_inputs[input - 1])
            actions.push_back(Publish{topics::InputState(mqtt, input), std::string(OnOff(*on))});
    // The values last published, not the pending ones: those follow on the
    // tick when their second is up.
    for (int channel = 1; channel <= kAnalogChannelCount; ++channel)
        if (const auto& text = m_analog[channel - 1].published)
            actions.push_back(Publish{topics::AnalogState(mqtt, channel), *text, true, 1, PublishLane::Telemetry});
    for (int sensor = 1; sensor <= kTemperatureSensorCount; ++sensor)
        if (const auto& text = m_temperature[sensor - 1].published)
            actions.push_back(
                Publish{topics::TemperatureState(mqtt, sensor), *text, true, 1, PublishLane::Telemetry});
}

BridgeActions Bridge::OnMessage(std::string_view topic, std::string_view payload, Clock::time_point now,
                               Delivery delivery)
{
    m_now = now;
    BridgeActions actions;
    const MqttSettings& mqtt = m_config.mqtt;
    if (payload.size() > kMaxPayloadBytes) {
        Log(LogKind::OversizedPayload,
            "ignored a message of " + std::to_string(payload.size()) + " bytes on " + Quoted(topic) +
                " (at most " + std::to_string(kMaxPayloadBytes) + ")",
            actions);
        return actions;
    }
    if (!mqtt.discoveryPrefix.empty() && topic == topics::HubStatus(mqtt)) {
        // The hub announces itself after a restart and has forgotten every
        // entity unless the broker kept them; "offline" needs nothing. One
        // republish on the next tick serves every birth before it.
        if (payload == kOnlinePayload) m_republishDue = true;
        return actions;
    }
    const std::string relayPrefix = mqtt.baseTopic + "/relay/";
    if (topic.starts_with(relayPrefix) && topic.ends_with(kSetLeaf) &&
        topic.size() > relayPrefix.size() + kSetLeaf.size()) {
        const std::string_view object =
            topic.substr(relayPrefix.size(), topic.size() - relayPrefix.size() - kSetLeaf.size());
        if (delivery == Delivery::Retained && (object == kAllObject || RelayNumber(object))) {
            Log(LogKind::RetainedCommand,
                "ignored a retained command " + Quoted(payload) + " on " + Quoted(topic) +
                    ": a command is carried out only when it is sent, never when the broker replays it",
                actions);
            return actions;
        }
        if (object == kAllObject) {
            OnAllRelaysCommand(topic, payload, actions);
            return actions;
        }
        if (const std::optional<int> relay = RelayNumber(object)) {
            OnRelayCommand(*relay, topic, payload, actions);
            return actions;
        }
    }
    Log(LogKind::UnknownTopic, "ignored a message on the unknown topic " + Quoted(topic), actions);
    return actions;
}

bool Bridge::RelayLinkDown(std::string_view topic, std::string_view payload, BridgeActions& actions)
{
    if (m_relayUp) return false;
    Log(LogKind::LinkDown,
        "not sent: " + Quoted(payload) + " on " + Quoted(topic) + ", the relay connection is down", actions);
    return true;
}

void Bridge::OnRelayCommand(int relay, std::string_view topic, std::string_view payload, BridgeActions& actions)
{
    const bool toggle = payload == kToggle;
    if (!toggle && payload != kOn && payload != kOff) {
        Log(LogKind::BadPayload,
            "ignored " + Quoted(payload) + " on " + Quoted(topic) + ": expected ON, OFF or TOGGLE", actions);
        return;
    }
    if (RelayLinkDown(topic, payload, actions)) return;
    RelaySwitching::Outcome outcome;
    if (toggle)
        m_switching.Toggle(relay, m_now, outcome);
    else
        m_switching.Want(relay, payload == kOn, m_now, outcome);
    Apply(std::move(outcome), actions);
}

void Bridge::OnAllRelaysCommand(std::string_view topic, std::string_view payload, BridgeActions& actions)
{
    if (payload != kOn && payload != kOff) {
        Log(LogKind::BadPayload, "ignored " + Quoted(payload) + " on " + Quoted(topic) + ": expected ON or OFF",
            actions);
        return;
    }
    if (RelayLinkDown(topic, payload, actions)) return;
    RelaySwitching::Outcome outcome;
    m_switching.SwitchAll(payload == kOn, m_now, outcome);
    Apply(std::move(outcome), actions);
}

void Bridge::Apply(RelaySwitching::Outcome&& outcome, BridgeActions& actions)
{
    for (std::string& bytes : outcome.send) actions.push_back(SendToController{std::move(bytes)});
    for (const auto& [relay, on] : outcome.confirmed) ApplyLampState(relay, on, actions);
    for (std::string& note : outcome.notes) Log(LogKind::Switching, std::move(note), actions);
}

BridgeActions Bridge::OnLinkChanged(Link link, bool established, Clock::time_point now)
{
    m_now = now;
    BridgeActions actions;
    bool& up = link == Link::Relay ? m_relayUp : m_sensorUp;
    if (up == established) return actions;  // the supervisor repeats failures every 3 s
    up = established;
    actions.push_back(Publish{topics::LinkStatus(m_config.mqtt, link),
                              std::string(established ? kOnlinePayload : kOfflinePayload)});
    if (link == Link::Relay) {
        m_nextPoll.reset();
        if (established) {
            m_switching.LinkUp(now);
            if (m_config.mqtt.pollSeconds > 0) m_nextPoll = now + std::chrono::seconds(m_config.mqtt.pollSeconds);
        } else {
            m_switching.LinkDown();
        }
    }
    return actions;
}

BridgeActions Bridge::OnRelayReply(std::string_view reply, Clock::time_point now)
{
    m_now = now;
    BridgeActions actions;
    // The reply proper begins at the last "RELAY-": anything before it is noise
    // that arrived between two replies, even noise that itself holds "RELAY-".
    const std::size_t start = reply.rfind(kReplyStart);
    if (start != std::string_view::npos && start > 0) {
        Log(LogKind::Noise,
            "skipped " + std::to_string(start) + " bytes of noise before a controller reply: " +
                Quoted(reply.substr(0, start)),
            actions);
        reply.remove_prefix(start);
    }
    const RelayReplyOutcome outcome = InterpretRelayReply(reply);
    if (outcome.statusText) actions.push_back(LogLine{*outcome.statusText, true});
    RelaySwitching::Outcome switching;
    for (const LampUpdate& update : outcome.lampUpdates)
        m_switching.Acknowledged(update.relay, update.state == LampState::Lit, now, switching);
    Apply(std::move(switching), actions);
    if (outcome.stateReport) {
        OnStateReport(reply, actions);
    } else if (!outcome.statusText) {
        Log(LogKind::BadReply, "ignored an unrecognised reply from the controller: " + Quoted(reply), actions);
    }
    return actions;
}

void Bridge::OnStateReport(std::string_view text, BridgeActions& actions)
{
    // Every reply in the report's form answers a query, readable or not.
    std::optional<std::array<bool, kRelayCount>> states;
    std::visit(Overloaded{
                   [&](const report::States& report) {
                       states.emplace();
                       for (const LampUpdate& update : report.updates)
                           (*states)[static_cast<std::size_t>(update.relay - 1)] = update.state == LampState::Lit;
                   },
                   [&](const report::ConversionFailure& failure) {
                       Log(LogKind::BadReport,
                           "ignored a state report with the bad field " + Quoted(failure.fieldText) + ": " +
                               Quoted(text),
                           actions);
                   },
                   [&](const report::Ignored&) {
                       Log(LogKind::BadReport, "ignored a state report without exactly four fields: " + Quoted(text),
                           actions);
                   },
                   [](const report::NotAReport&) {},
               },
               ParseRelayStateReport(text));
    RelaySwitching::Outcome switching;
    m_switching.StateReported(states, m_now, switching);
    Apply(std::move(switching), actions);
}

void Bridge::ApplyLampState(int relay, bool on, BridgeActions& actions)
{
    std::optional<bool>& known = m_relays[relay - 1];
    if (known == on) return;
    known = on;
    actions.push_back(Publish{topics::RelayState(m_config.mqtt, relay), std::string(OnOff(on))});
}

BridgeActions Bridge::OnRelayOverflow(std::size_t droppedBytes, Clock::time_point now)
{
    m_now = now;
    BridgeActions actions;
    if (droppedBytes == 0) return actions;
    Log(LogKind::Overflow,
        "dropped " + std::to_string(droppedBytes) + " bytes of a controller reply with no ',OK' within " +
            std::to_string(kMaxReplyBytes) + " bytes",
        actions);
    return actions;
}

BridgeActions Bridge::OnSensorRecord(const DecodedSensorFrame& record, Clock::time_point now)
{
    m_now = now;
    BridgeActions actions;
    const MqttSettings& mqtt = m_config.mqtt;
    std::visit(Overloaded{
                   [](std::monostate) {},
                   [&](const DigitalInputRecord& inputs) {
                       for (int input = 1; input <= kDigitalInputCount; ++input) {
                           const bool active = inputs.active[static_cast<std::size_t>(input - 1)];
                           std::optional<bool>& known = m_inputs[static_cast<std::size_t>(input - 1)];
                           if (known == active) continue;
                           known = active;
                           actions.push_back(Publish{topics::InputState(mqtt, input), std::string(OnOff(active))});
                       }
                   },
                   [&](const AnalogInputRecord& analog) {
                       for (int channel = 1; channel <= kAnalogChannelCount; ++channel)
                           OfferValue(m_analog[channel - 1], topics::AnalogState(mqtt, channel),
                                      FormatSensorValue(analog.volts[static_cast<std::size_t>(channel - 1)]), actions);
                   },
                   [&](const TemperatureRecord& temperatures) {
                       for (int sensor = 1; sensor <= kTemperatureSensorCount; ++sensor)
                           OfferValue(m_temperature[sensor - 1], topics::TemperatureState(mqtt, sensor),
                                      FormatSensorValue(temperatures.celsius[static_cast<std::size_t>(sensor - 1)]),
                                      actions);
                   },
               },
               record);
    return actions;
}

// Published when it differs from what was published last, at most once per
// kSensorPublishInterval; a value arriving sooner waits, replaced by any later one.
void Bridge::OfferValue(ValueChannel& channel, std::string topic, std::string text, BridgeActions& actions)
{
    if (text.empty()) return;
    if (channel.published == text) {
        channel.pending.reset();
        return;
    }
    if (channel.publishedAt && m_now - *channel.publishedAt < kSensorPublishInterval) {
        channel.pending = std::move(text);
        return;
    }
    channel.published = text;
    channel.publishedAt = m_now;
    channel.pending.reset();
    actions.push_back(Publish{std::move(topic), std::move(text), true, 1, PublishLane::Telemetry});
}

void Bridge::PublishDueValues(std::span<ValueChannel> channels, std::string (*topic)(const MqttSettings&, int),
                              BridgeActions& actions)
{
    for (std::size_t k = 0; k < channels.size(); ++k) {
        ValueChannel& channel = channels[k];
        if (!channel.pending) continue;
        std::string text = std::move(*channel.pending);
        channel.pending.reset();
        OfferValue(channel, topic(m_config.mqtt, static_cast<int>(k) + 1), std::move(text), actions);
    }
}

BridgeActions Bridge::OnTick(Clock::time_point now)
{
    m_now = now;
    BridgeActions actions;
    if (std::exchange(m_republishDue, false)) Republish(actions);
    PublishDueValues(m_analog, &topics::AnalogState, actions);
    PublishDueValues(m_temperature, &topics::TemperatureState, actions);
    if (m_relayUp && m_nextPoll && now >= *m_nextPoll) {
        actions.push_back(SendToController{std::string(kStateQuery)});
        m_switching.QuerySent(now);
        // From now, not from the missed due time: a late tick must not cause a burst.
        m_nextPoll = now + std::chrono::seconds(m_config.mqtt.pollSeconds);
    }
    RelaySwitching::Outcome switching;
    m_switching.Tick(now, switching);
    Apply(std::move(switching), actions);
    FlushSuppressedLogs(actions);
    return actions;
}

Clock::duration Bridge::NextTickIn(Clock::time_point now) const
{
    if (m_republishDue) return Clock::duration::zero();
    Clock::time_point due = now + kIdleTick;
    auto consider = [&](Clock::time_point when) { due = std::min(due, when); };
    if (const auto switching = m_switching.NextDue()) consider(*switching);
    for (const ValueChannel& channel : m_analog)
        if (channel.pending && channel.publishedAt) consider(*channel.publishedAt + kSensorPublishInterval);
    for (const ValueChannel& channel : m_temperature)
        if (channel.pending && channel.publishedAt) consider(*channel.publishedAt + kSensorPublishInterval);
    if (m_relayUp && m_nextPoll) consider(*m_nextPoll);
    for (const LogGate& gate : m_logGates)
        if (gate.suppressed > 0 && gate.lastLine) consider(*gate.lastLine + kLogInterval);
    return std::max(due - now, Clock::duration::zero());
}

void Bridge::Log(LogKind kind, std::string text, BridgeActions& actions)
{
    LogGate& gate = m_logGates[static_cast<std::size_t>(kind)];
    if (gate.lastLine && m_now - *gate.lastLine < kLogInterval) {
        ++gate.suppressed;
        return;
    }
    if (gate.suppressed > 0)
        text += " (" + std::to_string(gate.suppressed) + " more like this suppressed before)";
    gate.lastLine = m_now;
    gate.suppressed = 0;
    actions.push_back(LogLine{std::move(text)});
}

void Bridge::FlushSuppressedLogs(BridgeActions& actions)
{
    for (std::size_t kind = 0; kind < m_logGates.size(); ++kind) {
        LogGate& gate = m_logGates[kind];
        if (gate.suppressed == 0 || !gate.lastLine || m_now - *gate.lastLine < kLogInterval) continue;
        actions.push_back(LogLine{std::to_string(gate.suppressed) + " more " + std::string(KindName(kind)) +
                                  " in the last second, not logged one by one"});
        gate.lastLine = m_now;
        gate.suppressed = 0;
    }
}

}  // namespace homepanel
