#pragma once
// homepanel-gateway --remove: for a controller that is retired. Looks at the
// broker (see BrokerLook) and clears (an empty retained payload, which makes
// Home Assistant remove the entities) every retained topic of ours it holds
// under this configuration's settings and the earlier ones its record names:
// the plan of bridge/CleanupPlan in its clear-everything form, so nothing
// another program published goes. Refused while this configuration's status
// reads "online" (a gateway with these settings runs and would publish it
// all again), unless forced. Then the record is removed. Without a will: an
// interrupted removal leaves nothing behind either. Under a ClientId of its
// own (ClientId-remove), so a running gateway is neither ended nor hidden.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bridge/GatewayConfig.h"
#include "gateway/BrokerLook.h"
#include "gateway/MqttConnection.h"
#include "gateway/TopicRecordFile.h"

namespace homepanel::gateway {

// How long the removal waits for the broker before it gives up.
inline constexpr std::chrono::milliseconds kRemovalDeadline{15000};

class TopicRemoval : public QObject, private MqttEvents {
    Q_OBJECT
public:
    TopicRemoval(const GatewayConfig& config, std::optional<std::string> password, TopicRecordFile record,
                 bool force = false, QObject* parent = nullptr);

    // done gets true once the broker has acknowledged every clearing, false
    // when it was not reached within kRemovalDeadline or the removal was refused.
    Expected<void, StartError> Start(std::function<void(bool cleared)> done);

private:
    void OnMqttConnected() override;
    void OnMqttConnectionLost() override;
    void OnMqttMessage(const MqttMessage& message) override;
    void OnMqttReadyToPublish() override;
    void OnLooked(const std::optional<HeldTopics>& held);
    void Finish(bool cleared);

    MqttSettings m_settings;
    bool m_force;
    TopicRecordFile m_record;
    std::vector<Identity> m_earlier;
    MqttConnection m_mqtt;
    BrokerLook m_look;
    std::deque<std::string> m_waiting;  // topics still to clear in this session
    std::size_t m_clearing = 0;         // topics cleared in this session
    bool m_looked = false;
    QTimer m_deadline;
    std::function<void(bool)> m_done;
};

}  // namespace homepanel::gateway
