#pragma once
// The running gateway: the controller side, the MQTT session and the bridge
// between them. Every event of either side goes to the Bridge; its actions
// (publish, send to the controller, log, write the record of retained
// topics, report the broker's acknowledgement) are carried out here, in
// order, publishes through the PublishQueue: they go to the session as fast
// as it takes them, and what waits is bounded. Each connection begins with a
// look at the broker's retained topics (BrokerLook) before anything is
// published.
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "bridge/Bridge.h"
#include "bridge/PublishQueue.h"
#include "gateway/BrokerLook.h"
#include "gateway/ControllerLink.h"
#include "gateway/MqttConnection.h"
#include "gateway/TopicRecordFile.h"

namespace homepanel::gateway {

// How long an orderly exit may wait for the broker before it goes anyway.
inline constexpr std::chrono::milliseconds kShutdownDeadline{1500};

MqttMessage ToMessage(const Publish& publish);
// The session for these settings; without a will when none is given.
MqttSessionSettings SessionSettings(const MqttSettings& mqtt, std::optional<std::string> password,
                                    std::optional<Publish> will);

// Where a look at the broker ends (see BrokerLook).
std::string LookEndTopic(const MqttSettings& mqtt);

class Gateway : public QObject, private ControllerEvents, private MqttEvents {
    Q_OBJECT
public:
    // password: the first line of the password file, when there is one.
    // record: the retained topics published to this broker earlier.
    Gateway(const GatewayConfig& config, std::optional<std::string> password, TopicRecordFile record,
            QObject* parent = nullptr);
    ~Gateway() override;

    // Why not, when the MQTT client cannot be made or refuses the settings;
    // nothing started then.
    Expected<void, StartError> Start();
    // "offline" published, the session closed, the controller connections
    // closed; done runs when that is over or kShutdownDeadline has passed.
    void Shutdown(std::function<void()> done);

private:
    void OnLinkChanged(Link link, bool established) override;
    void OnRelayReply(std::string_view reply) override;
    void OnRelayOverflow(std::size_t droppedBytes) override;
    void OnSensorRecord(const DecodedSensorFrame& record) override;
    void OnMqttConnected() override;
    void OnMqttConnectionLost() override;
    void OnMqttMessage(const MqttMessage& message) override;
    void OnMqttReadyToPublish() override;

    void Tick();
    void Apply(const BridgeActions& actions);
    void ScheduleTick();
    void PublishWaiting();
    void FinishShutdown();
    void ConfirmWhenAcknowledged();
    void OnBrokerLooked(const std::optional<HeldTopics>& held);

    Bridge m_bridge;
    TopicRecordFile m_record;
    // Set by WhenAllAcknowledged: once everything queued before it is
    // acknowledged, the bridge hears so (OnAllAcknowledged).
    bool m_confirmationDue = false;
    int m_session = 0;  // counts lost sessions
    ControllerLink m_controller;
    MqttConnection m_mqtt;
    BrokerLook m_look;
    PublishQueue m_outbox;
    QTimer m_tick;
    QTimer m_shutdownDeadline;
    std::function<void()> m_shutdownDone;
    bool m_shuttingDown = false;
};

}  // namespace homepanel::gateway
