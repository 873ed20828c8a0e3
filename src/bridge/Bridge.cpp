#include "bridge/Bridge.h"

#include <algorithm>
#include <utility>

#include "bridge/Discovery.h"
#include "bridge/LogText.h"
#include "bridge/Payloads.h"
#include "bridge/RelayReplyCutter.h"
#include "bridge/SensorValueText.h"
#include "bridge/Topics.h"
#include "relay/RelayProtocol.h"
#include "relay/RelayReplyReading.h"

namespace homepanel {
namespace {

using payload::OnOff;

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;  // clang 14 needs the guide
// Every reply form begins with this, and holds it only there.
constexpr std::string_view kReplyStart = "RELAY-";

std::string Quoted(std::string_view bytes)
{
    return "'" + LoggableText(bytes) + "'";
}

// Sensor values go at QoS 0 (still retained): a lost one is replaced within a
// second, and each acknowledgement cost the gateway a read and a wake-up.
constexpr int kValueQos = 0;

}  // namespace

Bridge::Bridge(const GatewayConfig& config) : m_config(config)
{
    for (DiscoveryDocument& document : DiscoveryDocuments(m_config))
        m_discovery.push_back(
            Publish{std::move(document.topic), std::move(document.json), true, 1, PublishLane::Discovery});
}

std::vector<std::string> Bridge::Subscriptions() const
{
    std::vector<std::string> subscriptions{topics::RelaySetPattern(m_config.mqtt)};
    if (!m_config.mqtt.discoveryPrefix.empty())
        subscriptions.push_back(topics::HubStatus(m_config.mqtt));
    return subscriptions;
}

Publish Bridge::Will() const
{
    return Publish{topics::Status(m_config.mqtt), std::string(payload::kOffline)};
}

void Bridge::Remember(std::vector<Identity> earlier)
{
    m_earlier = std::move(earlier);
}

std::vector<std::string> Bridge::LookFilters() const
{
    return homepanel::LookFilters(m_config.mqtt, m_earlier, CleanupMode::Stale);
}

std::vector<std::string> Bridge::TopicsToRecord() const
{
    std::vector<std::string> topics = RetainedTopics(m_config.mqtt);
    topics.insert(topics.end(), m_cleanup.clear.begin(), m_cleanup.clear.end());
    return topics;
}

BridgeActions Bridge::OnAllAcknowledged()
{
    if (!std::exchange(m_looked, false))
        return {};
    const std::size_t cleared = m_cleanup.clear.size();
    m_cleanup = {};
    m_earlier.clear();
    const std::string line =
        "MQTT: cleared " + std::to_string(cleared) + " retained topics this configuration no longer publishes";
    return {RecordTopics{m_earlier, TopicsToRecord()}, LogLine{line, cleared == 0}};
}

BridgeActions Bridge::OnBrokerConnected(const std::optional<HeldTopics>& held)
{
    BridgeActions actions;
    m_looked = held.has_value();
    m_cleanup = held ? PlanCleanup(m_config.mqtt, m_earlier, *held, CleanupMode::Stale) : Cleanup{};
    for (std::string& line : m_cleanup.leftAlone)
        actions.push_back(LogLine{"MQTT: " + std::move(line)});
    // The crash-safe order: recorded first (the earlier settings still among
    // them), then markers, the current topics, the clearings; forgotten only
    // once the broker has acknowledged it all.
    actions.push_back(RecordTopics{m_earlier, TopicsToRecord()});
    for (const std::string& topic : m_cleanup.migrate)
        actions.push_back(Publish{topic, std::string(kMigrateDiscoveryPayload), true, 1, PublishLane::Migration});
    Republish(actions, Birth::Ours);
    for (const std::string& topic : m_cleanup.clear)
        actions.push_back(Publish{topic, "", true, 1, PublishLane::Cleanup});
    if (m_looked)
        actions.push_back(WhenAllAcknowledged{});
    return actions;
}

BridgeActions Bridge::OnShutdown()
{
    return {Will()};
}

std::optional<Publish> Bridge::CurrentState(StateFamily family, int number) const
{
    const auto onOff = [](const std::optional<bool>& on) -> std::optional<std::string> {
        if (!on)
            return std::nullopt;
        return std::string(OnOff(*on));
    };
    const auto upDown = [](bool up) { return std::string(up ? payload::kOnline : payload::kOffline); };
    std::optional<std::string> payload;
    switch (family) {
    case StateFamily::Status: payload = std::string(payload::kOnline); break;
    case StateFamily::RelayLink: payload = upDown(m_relayUp); break;
    case StateFamily::SensorLink: payload = upDown(m_sensorUp); break;
    case StateFamily::Relay: payload = onOff(m_relays[number - 1]); break;
    case StateFamily::Input: payload = onOff(m_inputs[number - 1]); break;
    // The values last published, not the pending ones: those follow on the
    // tick when their second is up.
    case StateFamily::Analog: payload = m_analog[number - 1].published; break;
    case StateFamily::Temperature: payload = m_temperature[number - 1].published; break;
    }
    if (!payload)
        return std::nullopt;
    const std::string topic = StateTopic(m_config.mqtt, family, number);
    if (family == StateFamily::Analog || family == StateFamily::Temperature)
        return Publish{topic, std::move(*payload), true, kValueQos, PublishLane::Telemetry};
    return Publish{topic, std::move(*payload)};
}

void Bridge::Republish(BridgeActions& actions, Birth birth) const
{
    // Every family of the ledger in its order, the documents right after the
    // gateway's own status. Our own "online" answers no hub: it stays
    // retained from our connecting until our will replaces it. Sent again
    // for a birth, it would be a birth to a gateway whose discovery prefix is
    // our base topic, whose answer, if its base topic is our prefix, would be
    // one to us, and so on for ever.
    for (const StateFamily family : kStateFamilies) {
        const bool skip = family == StateFamily::Status && birth == Birth::Hubs;
        for (int number = 1; number <= CountOf(family) && !skip; ++number)
            if (std::optional<Publish> state = CurrentState(family, number))
                actions.push_back(std::move(*state));
        if (family == StateFamily::Status)
            actions.insert(actions.end(), m_discovery.begin(), m_discovery.end());
    }
}

BridgeActions Bridge::OnMessage(std::string_view topic, std::string_view payload, Clock::time_point now,
                                Delivery delivery)
{
    m_now = now;
    BridgeActions actions;
    const MqttSettings& mqtt = m_config.mqtt;
    if (payload.size() > kMaxPayloadBytes) {
        Log(LogKind::OversizedPayload,
            "ignored a message of " + std::to_string(payload.size()) + " bytes on " + Quoted(topic) + " (at most " +
                std::to_string(kMaxPayloadBytes) + ")",
            actions);
        return actions;
    }
    if (!mqtt.discoveryPrefix.empty() && topic == topics::HubStatus(mqtt)) {
        // The hub announces itself after a restart and has forgotten every
        // entity unless the broker kept them; "offline" needs nothing. One
        // republish on the next tick serves every birth before it.
        if (payload == payload::kOnline)
            m_republishDue = true;
        return actions;
    }
    const std::optional<topics::CommandTopic> command = topics::ParseCommand(mqtt, topic);
    if (!command) {
        Log(LogKind::UnknownTopic, "ignored a message on the unknown topic " + Quoted(topic), actions);
        return actions;
    }
    if (delivery == Delivery::Retained) {
        Log(LogKind::RetainedCommand,
            "ignored a retained command " + Quoted(payload) + " on " + Quoted(topic) +
                ": a command is carried out only when it is sent, never when the broker replays it",
            actions);
        return actions;
    }
    if (command->target == topics::CommandTopic::Target::AllRelays)
        OnAllRelaysCommand(topic, payload, actions);
    else
        OnRelayCommand(command->relay, topic, payload, actions);
    return actions;
}

bool Bridge::RelayLinkDown(std::string_view topic, std::string_view payload, BridgeActions& actions)
{
    if (m_relayUp)
        return false;
    Log(LogKind::LinkDown, "not sent: " + Quoted(payload) + " on " + Quoted(topic) + ", the relay connection is down",
        actions);
    return true;
}

void Bridge::OnRelayCommand(int relay, std::string_view topic, std::string_view payload, BridgeActions& actions)
{
    const bool toggle = payload == payload::kToggle;
    if (!toggle && payload != payload::kOn && payload != payload::kOff) {
        Log(LogKind::BadPayload, "ignored " + Quoted(payload) + " on " + Quoted(topic) + ": expected ON, OFF or TOGGLE",
            actions);
        return;
    }
    if (RelayLinkDown(topic, payload, actions))
        return;
    RelaySwitching::Outcome outcome;
    if (toggle)
        m_switching.Toggle(relay, m_now, outcome);
    else
        m_switching.Want(relay, payload == payload::kOn, m_now, outcome);
    Apply(std::move(outcome), actions);
}

void Bridge::OnAllRelaysCommand(std::string_view topic, std::string_view payload, BridgeActions& actions)
{
    if (payload != payload::kOn && payload != payload::kOff) {
        Log(LogKind::BadPayload, "ignored " + Quoted(payload) + " on " + Quoted(topic) + ": expected ON or OFF",
            actions);
        return;
    }
    if (RelayLinkDown(topic, payload, actions))
        return;
    RelaySwitching::Outcome outcome;
    m_switching.SwitchAll(payload == payload::kOn, m_now, outcome);
    Apply(std::move(outcome), actions);
}

void Bridge::Apply(RelaySwitching::Outcome&& outcome, BridgeActions& actions)
{
    for (std::string& bytes : outcome.send)
        actions.push_back(SendToController{std::move(bytes)});
    for (const auto& [relay, on] : outcome.confirmed)
        ApplyLampState(relay, on, actions);
    for (std::string& note : outcome.notes)
        Log(LogKind::Switching, std::move(note), actions);
    for (std::string& refusal : outcome.refusals)
        Log(LogKind::BusyRelay, std::move(refusal), actions);
    // At most one a relay per wish lifetime, so never limited: each is an ON
    // or OFF a person gave and that did not happen.
    for (std::string& line : outcome.gaveUp)
        actions.push_back(LogLine{std::move(line)});
    if (outcome.reopen) {
        // Once per connection at most, so never limited.
        actions.push_back(LogLine{"reopening the relay connection: " + *outcome.reopen});
        // Down from now on for everyone: the shell's own report of the close then changes nothing.
        m_relayUp = false;
        m_nextPoll.reset();
        actions.push_back(Publish{topics::LinkStatus(m_config.mqtt, Link::Relay), std::string(payload::kOffline)});
        actions.push_back(ReopenRelayConnection{});
    }
}

BridgeActions Bridge::OnLinkChanged(Link link, bool established, Clock::time_point now)
{
    m_now = now;
    BridgeActions actions;
    bool& up = link == Link::Relay ? m_relayUp : m_sensorUp;
    if (up == established)
        return actions;  // e.g. the close of a connection the bridge reopened
    up = established;
    actions.push_back(Publish{topics::LinkStatus(m_config.mqtt, link),
                              std::string(established ? payload::kOnline : payload::kOffline)});
    if (link == Link::Relay) {
        m_nextPoll.reset();
        if (established) {
            m_switching.LinkUp(now);
            if (m_config.mqtt.pollSeconds > 0)
                m_nextPoll = now + std::chrono::seconds(m_config.mqtt.pollSeconds);
        } else {
            RelaySwitching::Outcome switching;
            m_switching.LinkDown(switching);
            Apply(std::move(switching), actions);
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
            "skipped " + std::to_string(start) +
                " bytes of noise before a controller reply: " + Quoted(reply.substr(0, start)),
            actions);
        reply.remove_prefix(start);
    }
    const RelayReplyReading reading = ReadRelayReply(reply);
    if (reading.statusText)
        actions.push_back(LogLine{*reading.statusText, true});
    RelaySwitching::Outcome switching;
    if (reading.acknowledged.size() == kRelayCount)
        m_switching.AllAcknowledged(reading.acknowledged.front().state == LampState::Lit, now, switching);
    else
        for (const LampUpdate& update : reading.acknowledged)
            m_switching.Acknowledged(update.relay, update.state == LampState::Lit, now, switching);
    Apply(std::move(switching), actions);
    if (reading.IsReport())
        OnStateReport(reading.report, reply, actions);
    else if (reading.IsUnrecognised())
        Log(LogKind::BadReply, "ignored an unrecognised reply from the controller: " + Quoted(reply), actions);
    return actions;
}

void Bridge::OnStateReport(const RelayStateReportOutcome& report, std::string_view text, BridgeActions& actions)
{
    // Every reply in the report's form answers a query, readable or not.
    std::optional<std::array<bool, kRelayCount>> states;
    std::visit(
        Overloaded{
            [&](const report::States& report) {
                states.emplace();
                for (const LampUpdate& update : report.updates)
                    (*states)[static_cast<std::size_t>(update.relay - 1)] = update.state == LampState::Lit;
            },
            [&](const report::ConversionFailure& failure) {
                Log(LogKind::BadReport,
                    "ignored a state report with the bad field " + Quoted(failure.fieldText) + ": " + Quoted(text),
                    actions);
            },
            [&](const report::Ignored&) {
                Log(LogKind::BadReport, "ignored a state report without exactly four fields: " + Quoted(text), actions);
            },
            [](const report::NotAReport&) {},
        },
        report);
    RelaySwitching::Outcome switching;
    m_switching.StateReported(states, m_now, switching);
    Apply(std::move(switching), actions);
}

void Bridge::ApplyLampState(int relay, bool on, BridgeActions& actions)
{
    std::optional<bool>& known = m_relays[relay - 1];
    if (known == on)
        return;
    known = on;
    actions.push_back(Publish{topics::RelayState(m_config.mqtt, relay), std::string(OnOff(on))});
}

BridgeActions Bridge::OnRelayOverflow(std::size_t droppedBytes, Clock::time_point now)
{
    m_now = now;
    BridgeActions actions;
    if (droppedBytes == 0)
        return actions;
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
                           if (known == active)
                               continue;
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
    if (text.empty())
        return;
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
    actions.push_back(Publish{std::move(topic), std::move(text), true, kValueQos, PublishLane::Telemetry});
}

void Bridge::PublishDueValues(std::span<ValueChannel> channels, std::string (*topic)(const MqttSettings&, int),
                              BridgeActions& actions)
{
    for (std::size_t k = 0; k < channels.size(); ++k) {
        ValueChannel& channel = channels[k];
        if (!channel.pending)
            continue;
        std::string text = std::move(*channel.pending);
        channel.pending.reset();
        OfferValue(channel, topic(m_config.mqtt, static_cast<int>(k) + 1), std::move(text), actions);
    }
}

BridgeActions Bridge::OnTick(Clock::time_point now)
{
    m_now = now;
    BridgeActions actions;
    if (std::exchange(m_republishDue, false))
        Republish(actions, Birth::Hubs);
    PublishDueValues(m_analog, &topics::AnalogState, actions);
    PublishDueValues(m_temperature, &topics::TemperatureState, actions);
    RelaySwitching::Outcome switching;
    if (m_relayUp && m_nextPoll && now >= *m_nextPoll) {
        m_switching.Poll(now, switching);
        // From now, not from the missed due time: a late tick must not cause a burst.
        m_nextPoll = now + std::chrono::seconds(m_config.mqtt.pollSeconds);
    }
    m_switching.Tick(now, switching);
    Apply(std::move(switching), actions);
    for (std::string& line : m_logLimiter.Summaries(now))
        actions.push_back(LogLine{std::move(line)});
    return actions;
}

Clock::duration Bridge::NextTickIn(Clock::time_point now) const
{
    if (m_republishDue)
        return Clock::duration::zero();
    Clock::time_point due = now + kIdleTick;
    auto consider = [&](Clock::time_point when) { due = std::min(due, when); };
    if (const auto switching = m_switching.NextDue())
        consider(*switching);
    for (const ValueChannel& channel : m_analog)
        if (channel.pending && channel.publishedAt)
            consider(*channel.publishedAt + kSensorPublishInterval);
    for (const ValueChannel& channel : m_temperature)
        if (channel.pending && channel.publishedAt)
            consider(*channel.publishedAt + kSensorPublishInterval);
    if (m_relayUp && m_nextPoll)
        consider(*m_nextPoll);
    if (const auto logs = m_logLimiter.NextDue())
        consider(*logs);
    return std::max(due - now, Clock::duration::zero());
}

void Bridge::Log(LogKind kind, std::string text, BridgeActions& actions)
{
    if (std::optional<std::string> line = m_logLimiter.Admit(kind, std::move(text), m_now))
        actions.push_back(LogLine{std::move(*line)});
}

}  // namespace homepanel
