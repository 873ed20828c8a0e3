#pragma once
// The controller side of the gateway, run exactly as the panel runs it: the
// relay and sensor connections under the ConnectionSupervisor, re-opened every
// 3 s, the state query on every establishment. What the panel would show in
// its status bar or a message box goes to the log. Relay bytes are cut into
// whole replies; each sensor read event is judged as one frame, as the panel
// judges it.
#include <QObject>
#include <QTimer>
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/RelayReplyCutter.h"
#include "config/StartupConfig.h"
#include "link/ConnectionSupervisor.h"
#include "sensor/SensorFrame.h"

namespace homepanel {
class ClientConnection;
}

namespace homepanel::gateway {

class ControllerEvents {
public:
    virtual ~ControllerEvents() = default;
    // Only real changes: established, or no longer established.
    virtual void OnLinkChanged(Link link, bool established) = 0;
    virtual void OnRelayReply(std::string_view reply) = 0;
    // The cutter dropped a reply that grew past its limit.
    virtual void OnRelayOverflow(std::size_t droppedBytes) = 0;
    virtual void OnSensorRecord(const DecodedSensorFrame& record) = 0;
};

class ControllerLink : public QObject, private SupervisorShell {
    Q_OBJECT
public:
    ControllerLink(const StartupConfig& config, ControllerEvents& events, QObject* parent = nullptr);
    ~ControllerLink() override;

    // Opens both connections and starts the reconnect timer.
    void Start();
    // Closes the established connections; no more reconnecting.
    void Stop();
    bool IsEstablished(Link link) const;
    // Sends on the relay connection when established; nothing otherwise, and
    // nothing while kMaxUnsentBytes are still waiting to go out.
    void SendToRelay(std::string_view bytes);
    // Resets the relay connection (nothing sent before can arrive later); the
    // supervisor opens it again on its next tick.
    void ReopenRelay();

private:
    void NoteEstablishment(Link link);
    void ReadRelay();
    void ReadSensor();

    void SetStatusText(int panel, std::string_view utf8Text) override;
    void ShowMessage(std::string_view utf8Text) override;
    void Enable() override;

    ControllerEvents& m_events;
    ClientConnection* m_relay = nullptr;
    ClientConnection* m_sensor = nullptr;
    QTimer m_reconnect;
    std::unique_ptr<ConnectionSupervisor> m_supervisor;
    RelayReplyCutter m_cutter;
    std::array<bool, 2> m_established{};
    std::array<std::string, 2> m_lastStatus;
    bool m_droppingUnsent = false;
};

}  // namespace homepanel::gateway
