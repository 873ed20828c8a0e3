#include "gateway/TopicRemoval.h"

#include <set>
#include <utility>

#include "bridge/RetainedTopics.h"
#include "gateway/Gateway.h"
#include "gateway/GatewayLog.h"

namespace homepanel::gateway {
namespace {

// Everything this configuration may have left on the broker, each once.
std::deque<std::string> EveryTopic(const MqttSettings& mqtt, std::vector<std::string> remembered)
{
    std::vector<std::string> topics = std::move(remembered);
    for (const DiscoveryMode mode : {DiscoveryMode::Device, DiscoveryMode::Entities}) {
        MqttSettings form = mqtt;
        form.discoveryMode = mode;
        for (std::string& topic : RetainedTopics(form))
            topics.push_back(std::move(topic));
    }
    std::deque<std::string> unique;
    std::set<std::string> seen;
    for (std::string& topic : topics)
        if (seen.insert(topic).second)
            unique.push_back(std::move(topic));
    return unique;
}

}  // namespace

TopicRemoval::TopicRemoval(const GatewayConfig& config, std::optional<std::string> password, TopicRecordFile record,
                           QObject* parent)
    : QObject(parent),
      m_record(std::move(record)),
      m_mqtt(SessionSettings(config.mqtt, std::move(password), std::nullopt), *this)
{
    m_all = EveryTopic(config.mqtt, m_record.Load());
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        Log("MQTT: the broker did not take every clearing in time; nothing is known to be removed");
        Finish(false);
    });
}

std::optional<StartError> TopicRemoval::Start(std::function<void(bool)> done)
{
    if (auto error = m_mqtt.Configure())
        return error;
    m_done = std::move(done);
    m_deadline.start(kRemovalDeadline);
    m_mqtt.Start();
    return std::nullopt;
}

void TopicRemoval::OnMqttConnected()
{
    // From the start on every session: a clearing cut off by a lost session
    // may not have reached the broker.
    m_waiting = m_all;
    OnMqttReadyToPublish();
}

void TopicRemoval::OnMqttReadyToPublish()
{
    if (!m_done)
        return;
    while (!m_waiting.empty() && m_mqtt.CanPublish()) {
        m_mqtt.Publish(MqttMessage{m_waiting.front(), "", 1, true});
        m_waiting.pop_front();
    }
    if (!m_waiting.empty())
        return;
    m_mqtt.WhenAcknowledged([this] {
        if (m_done && m_mqtt.CanPublish()) {  // still connected: every clearing acknowledged
            m_record.Remove();
            Log("removed " + std::to_string(m_all.size()) + " retained topics from the broker");
            Finish(true);
        }
    });
}

void TopicRemoval::Finish(bool cleared)
{
    m_deadline.stop();
    if (auto done = std::exchange(m_done, nullptr))
        m_mqtt.Stop([done = std::move(done), cleared] { done(cleared); });
}

}  // namespace homepanel::gateway
