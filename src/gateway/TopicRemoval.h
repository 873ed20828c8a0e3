#pragma once
// homepanel-gateway --remove: for a controller that is retired. Clears (an
// empty retained payload, which makes Home Assistant remove the entities)
// every retained topic this configuration has published: the discovery
// documents in both forms, every state, the availability, and whatever the
// record names; then removes the record. Without a will: an interrupted
// removal leaves nothing behind either.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "bridge/GatewayConfig.h"
#include "gateway/MqttConnection.h"
#include "gateway/TopicRecordFile.h"

namespace homepanel::gateway {

// How long the removal waits for the broker before it gives up.
inline constexpr std::chrono::milliseconds kRemovalDeadline{15000};

class TopicRemoval : public QObject, private MqttEvents {
    Q_OBJECT
public:
    TopicRemoval(const GatewayConfig& config, std::optional<std::string> password, TopicRecordFile record,
                 QObject* parent = nullptr);

    // done gets true once the broker has acknowledged every clearing, false
    // when it was not reached within kRemovalDeadline.
    std::optional<StartError> Start(std::function<void(bool cleared)> done);

private:
    void OnMqttConnected() override;
    void OnMqttConnectionLost() override {}
    void OnMqttMessage(const MqttMessage&) override {}
    void OnMqttReadyToPublish() override;
    void Finish(bool cleared);

    TopicRecordFile m_record;
    MqttConnection m_mqtt;
    std::deque<std::string> m_waiting;  // topics still to clear in this session
    std::deque<std::string> m_all;
    QTimer m_deadline;
    std::function<void(bool)> m_done;
};

}  // namespace homepanel::gateway
