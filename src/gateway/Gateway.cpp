#include "gateway/Gateway.h"

#include <type_traits>

#include "gateway/GatewayLog.h"

namespace homepanel::gateway {

MqttMessage ToMessage(const Publish& publish)
{
    return {publish.topic, publish.payload, publish.qos, publish.retain};
}

MqttSessionSettings SessionSettings(const MqttSettings& mqtt, std::optional<std::string> password,
                                    std::optional<Publish> will)
{
    MqttSessionSettings settings;
    settings.host = mqtt.host;
    settings.port = mqtt.port;
    settings.clientId = mqtt.clientId;
    settings.username = mqtt.username;
    settings.password = std::move(password);
    settings.caFile = mqtt.caFile;
    if (will)
        settings.will = ToMessage(*will);
    return settings;
}

std::string LookEndTopic(const MqttSettings& mqtt)
{
    return mqtt.baseTopic + "/look";
}

Gateway::Gateway(const GatewayConfig& config, std::optional<std::string> password, TopicRecordFile record,
                 QObject* parent)
    : QObject(parent),
      m_bridge(config),
      m_record(std::move(record)),
      m_controller(config.controller, *this),
      m_mqtt(SessionSettings(config.mqtt, std::move(password), m_bridge.Will()), *this),
      m_look(m_mqtt, LookEndTopic(config.mqtt))
{
    m_tick.setSingleShot(true);
    connect(&m_tick, &QTimer::timeout, this, &Gateway::Tick);
    m_shutdownDeadline.setSingleShot(true);
    connect(&m_shutdownDeadline, &QTimer::timeout, this, [this] {
        Log("MQTT: the broker did not confirm in time; leaving anyway");
        FinishShutdown();
    });
}

Gateway::~Gateway() = default;

Expected<void, StartError> Gateway::Start()
{
    if (auto configured = m_mqtt.Configure(); !configured)
        return configured;
    m_bridge.Remember(m_record.Load());
    m_controller.Start();
    m_mqtt.Start();
    ScheduleTick();
    return {};
}

void Gateway::Shutdown(std::function<void()> done)
{
    if (m_shuttingDown)
        return;
    m_shuttingDown = true;
    m_shutdownDone = std::move(done);
    m_tick.stop();
    m_shutdownDeadline.start(kShutdownDeadline);
    // Only "offline" matters now; it goes ahead of anything still waiting.
    m_outbox.Clear();
    for (const BridgeAction& action : m_bridge.OnShutdown())
        if (const auto* publish = std::get_if<Publish>(&action))
            m_mqtt.Publish(ToMessage(*publish));
    // The controller goes first: nothing it says now can be published anyway.
    m_controller.Stop();
    // The DISCONNECT waits for the broker's acknowledgement of "offline", so
    // the retained "offline" is stored before we leave.
    m_mqtt.WhenAcknowledged([this] { m_mqtt.Stop([this] { FinishShutdown(); }); });
}

void Gateway::FinishShutdown()
{
    m_shutdownDeadline.stop();
    if (auto done = std::exchange(m_shutdownDone, nullptr))
        done();
}

// ---------------------------------------------------------------- events

void Gateway::OnLinkChanged(Link link, bool established)
{
    Apply(m_bridge.OnLinkChanged(link, established, Clock::now()));
}

void Gateway::OnRelayReply(std::string_view reply)
{
    Apply(m_bridge.OnRelayReply(reply, Clock::now()));
}

void Gateway::OnRelayOverflow(std::size_t droppedBytes)
{
    Apply(m_bridge.OnRelayOverflow(droppedBytes, Clock::now()));
}

void Gateway::OnSensorRecord(const DecodedSensorFrame& record)
{
    Apply(m_bridge.OnSensorRecord(record, Clock::now()));
}

void Gateway::OnMqttConnected()
{
    m_mqtt.Subscribe(m_bridge.Subscriptions());
    // Nothing goes out before the look: the migration markers must precede
    // the documents, and only what the broker holds is cleared.
    m_look.Begin(m_bridge.LookFilters(), [this](const std::optional<HeldTopics>& held) { OnBrokerLooked(held); });
}

void Gateway::OnBrokerLooked(const std::optional<HeldTopics>& held)
{
    if (!m_shuttingDown)
        Apply(m_bridge.OnBrokerConnected(held));
}

void Gateway::ConfirmWhenAcknowledged()
{
    if (!m_confirmationDue || !m_outbox.Empty())
        return;
    m_confirmationDue = false;
    m_mqtt.WhenAcknowledged([this, session = m_session] {
        if (session != m_session || m_shuttingDown)
            return;  // the session ended first: the next one clears again
        Apply(m_bridge.OnAllAcknowledged());
    });
}

void Gateway::OnMqttConnectionLost()
{
    ++m_session;
    m_confirmationDue = false;
    m_look.Cancel();
    // Nothing to tell the bridge: everything is published again on reconnect,
    // so what waited for this session is dropped.
    m_outbox.Clear();
}

void Gateway::OnMqttMessage(const MqttMessage& message)
{
    if (m_shuttingDown || m_look.Take(message))
        return;
    Apply(m_bridge.OnMessage(message.topic, message.payload, Clock::now(),
                             message.retain ? Delivery::Retained : Delivery::Live));
}

void Gateway::OnMqttReadyToPublish()
{
    if (!m_shuttingDown)
        PublishWaiting();
}

void Gateway::PublishWaiting()
{
    while (!m_outbox.Empty() && m_mqtt.CanPublish())
        m_mqtt.Publish(ToMessage(*m_outbox.Take()));
    ConfirmWhenAcknowledged();
}

void Gateway::Tick()
{
    Apply(m_bridge.OnTick(Clock::now()));
}

void Gateway::ScheduleTick()
{
    if (m_shuttingDown)
        return;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(m_bridge.NextTickIn(Clock::now()));
    // A pending earlier tick stays; a later one is brought forward.
    if (!m_tick.isActive() || m_tick.remainingTimeAsDuration() > wait)
        m_tick.start(wait);
}

// ---------------------------------------------------------------- actions

void Gateway::Apply(const BridgeActions& actions)
{
    for (const BridgeAction& action : actions) {
        std::visit(
            [this](const auto& a) {
                using A = std::decay_t<decltype(a)>;
                if constexpr (std::is_same_v<A, Publish>) {
                    m_outbox.Put(a);
                } else if constexpr (std::is_same_v<A, SendToController>) {
                    m_controller.SendToRelay(a.bytes);
                } else if constexpr (std::is_same_v<A, ReopenRelayConnection>) {
                    m_controller.ReopenRelay();
                } else if constexpr (std::is_same_v<A, RecordTopics>) {
                    m_record.Save(a.earlier, a.topics);
                } else if constexpr (std::is_same_v<A, WhenAllAcknowledged>) {
                    // Once everything before it has gone out (ConfirmWhenAcknowledged).
                    m_confirmationDue = true;
                } else {
                    if (a.verboseOnly)
                        LogVerbose(a.text);
                    else
                        Log(a.text);
                }
            },
            action);
    }
    PublishWaiting();
    // Any event may bring the next due sensor value or poll closer.
    ScheduleTick();
}

}  // namespace homepanel::gateway
