#include "gateway/BrokerLook.h"

#include <QCoreApplication>
#include <utility>

#include "gateway/GatewayLog.h"

namespace homepanel::gateway {

BrokerLook::BrokerLook(MqttConnection& mqtt, std::string endTopic, QObject* parent)
    : QObject(parent), m_mqtt(mqtt), m_endTopic(std::move(endTopic))
{
    m_deadline.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        Log("MQTT: the broker did not show its retained topics within " + std::to_string(kLookDeadline.count() / 1000) +
            " s; nothing is cleared in this session");
        Finish(std::nullopt);
    });
}

void BrokerLook::Begin(std::vector<std::string> filters, std::function<void(std::optional<HeldTopics>)> done)
{
    m_filters = std::move(filters);
    m_held.clear();
    m_done = std::move(done);
    // Told apart from a look of an earlier session, and from another process.
    m_endPayload = std::to_string(QCoreApplication::applicationPid()) + "-" + std::to_string(++m_looks);
    std::vector<std::string> subscriptions = m_filters;
    subscriptions.push_back(m_endTopic);
    m_mqtt.Subscribe(subscriptions);
    m_mqtt.Publish(MqttMessage{m_endTopic, m_endPayload, 1, false});
    m_deadline.start(kLookDeadline);
}

void BrokerLook::Cancel()
{
    m_deadline.stop();
    m_done = nullptr;
}

bool BrokerLook::Take(const MqttMessage& message)
{
    if (message.topic == m_endTopic) {
        if (m_done && message.payload == m_endPayload)
            Finish(std::move(m_held));
        return true;
    }
    // Once the look is over, everything is the owner's again: the broker
    // handed over what it holds before our end message, and a filter may
    // cover a topic the owner subscribes to (crossed settings).
    if (!m_done)
        return false;
    for (const std::string& filter : m_filters) {
        if (!MatchesFilter(filter, message.topic))
            continue;
        if (message.retain && !message.payload.empty())
            m_held[message.topic] = message.payload;
        return true;
    }
    return false;
}

void BrokerLook::Finish(std::optional<HeldTopics> held)
{
    m_deadline.stop();
    std::vector<std::string> subscriptions = m_filters;
    subscriptions.push_back(m_endTopic);
    m_mqtt.Unsubscribe(subscriptions);
    if (auto done = std::exchange(m_done, nullptr))
        done(std::move(held));
}

}  // namespace homepanel::gateway
