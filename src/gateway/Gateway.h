#pragma once
// The running gateway: the controller side, the MQTT session and the bridge
// between them. Every event of either side goes to the Bridge; its actions
// (publish, send to the controller, log) are carried out here, in order,
// publishes through the PublishQueue: they go to the session as fast as it
// takes them, and what waits is bounded.
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>

#include "bridge/Bridge.h"
#include "bridge/PublishQueue.h"
#include "gateway/ControllerLink.h"
#include "gateway/MqttConnection.h"

namespace homepanel::gateway {

// How long an orderly exit may wait for the broker before it goes anyway.
inline constexpr std::chrono::milliseconds kShutdownDeadline{1500};

class Gateway : public QObject, private ControllerEvents, private MqttEvents {
    Q_OBJECT
public:
    // password: the first line of the password file, when there is one.
    Gateway(const GatewayConfig& config, std::optional<std::string> password, QObject* parent = nullptr);
    ~Gateway() override;

    // Why not, when the MQTT client cannot be made or refuses the settings;
    // nothing started then.
    std::optional<StartError> Start();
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

    Bridge m_bridge;
    ControllerLink m_controller;
    MqttConnection m_mqtt;
    PublishQueue m_outbox;
    QTimer m_tick;
    QTimer m_shutdownDeadline;
    std::function<void()> m_shutdownDone;
    bool m_shuttingDown = false;
};

}  // namespace homepanel::gateway
