#include "gateway/TopicRemoval.h"

#include <utility>

#include "bridge/Topics.h"
#include "gateway/Gateway.h"
#include "gateway/GatewayLog.h"

namespace homepanel::gateway {
namespace {

// A ClientId of its own: with the gateway's, the broker would end a running
// gateway's session and publish its will ("offline"), hiding that it runs.
MqttSessionSettings RemovalSession(const MqttSettings& mqtt, std::optional<std::string> password)
{
    MqttSessionSettings settings = SessionSettings(mqtt, std::move(password), std::nullopt);
    settings.clientId += "-remove";
    return settings;
}

}  // namespace

TopicRemoval::TopicRemoval(const GatewayConfig& config, std::optional<std::string> password, TopicRecordFile record,
                           bool force, QObject* parent)
    : QObject(parent),
      m_settings(config.mqtt),
      m_force(force),
      m_record(std::move(record)),
      m_mqtt(RemovalSession(config.mqtt, std::move(password)), *this),
      m_look(m_mqtt, LookEndTopic(config.mqtt))
{
    m_earlier = m_record.Load();
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        Log("MQTT: the broker did not take every clearing in time; nothing is known to be removed");
        Finish(false);
    });
}

Expected<void, StartError> TopicRemoval::Start(std::function<void(bool)> done)
{
    if (auto configured = m_mqtt.Configure(); !configured)
        return configured;
    m_done = std::move(done);
    m_deadline.start(kRemovalDeadline);
    m_mqtt.Start();
    return {};
}

void TopicRemoval::OnMqttConnected()
{
    // From the start on every session: a clearing cut off by a lost session
    // may not have reached the broker, and the look says what is left.
    m_looked = false;
    m_waiting.clear();
    m_look.Begin(LookFilters(m_settings, m_earlier, CleanupMode::Everything),
                 [this](const std::optional<HeldTopics>& held) { OnLooked(held); });
}

void TopicRemoval::OnMqttConnectionLost()
{
    m_look.Cancel();
    m_looked = false;
}

void TopicRemoval::OnMqttMessage(const MqttMessage& message)
{
    m_look.Take(message);
}

void TopicRemoval::OnLooked(const std::optional<HeldTopics>& held)
{
    if (!m_done)
        return;
    if (!held)
        return Finish(false);
    if (!m_force && ReadsOnline(*held, IdentityOf(m_settings))) {
        Log("not removed: '" + topics::Status(m_settings) +
            "' reads \"online\", so a gateway with this configuration is running and would publish everything "
            "again; stop it first, or add --force");
        return Finish(false);
    }
    const Cleanup plan = PlanCleanup(m_settings, m_earlier, *held, CleanupMode::Everything);
    for (const std::string& line : plan.leftAlone)
        Log("MQTT: " + line);
    m_waiting.assign(plan.clear.begin(), plan.clear.end());
    m_clearing = m_waiting.size();
    m_looked = true;
    OnMqttReadyToPublish();
}

void TopicRemoval::OnMqttReadyToPublish()
{
    if (!m_done || !m_looked)
        return;
    while (!m_waiting.empty() && m_mqtt.CanPublish()) {
        m_mqtt.Publish(MqttMessage{m_waiting.front(), "", 1, true});
        m_waiting.pop_front();
    }
    if (!m_waiting.empty())
        return;
    m_mqtt.WhenAcknowledged([this] {
        if (m_done && m_looked && m_mqtt.CanPublish()) {  // still connected: every clearing acknowledged
            m_record.Remove();
            Log("removed " + std::to_string(m_clearing) + " retained topics from the broker");
            Finish(true);
        }
    });
}

void TopicRemoval::Finish(bool cleared)
{
    m_deadline.stop();
    m_look.Cancel();
    if (auto done = std::exchange(m_done, nullptr))
        m_mqtt.Stop([done = std::move(done), cleared] { done(cleared); });
}

}  // namespace homepanel::gateway
