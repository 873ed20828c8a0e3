#pragma once
// One MQTT client session on the Qt event loop, over libmosquitto. The
// library's socket sits under QSocketNotifiers and its read, write and
// housekeeping calls run from them and from a timer, so every callback and
// every event below arrives on the thread that owns this object; nothing runs
// on another thread.
//
// The session's rules (retries, protocol, duplicate ClientIds, late
// acknowledgements) are MqttSessionPolicy's; this adapter tells it what the
// library saw and carries out what it decides, in one place (Apply).
// Publishing while not connected drops the message: the owner publishes
// everything again on the next connected event.
//
// The owner hands over at most kPublishWindow unacknowledged messages, and
// nothing while the socket is still busy with earlier ones (CanPublish), so
// libmosquitto never holds a queue of its own that could grow without bound;
// ReadyToPublish tells when to offer more.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/MqttSessionPolicy.h"
#include "gateway/StartError.h"

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;
using mosquitto_property = mqtt5__property;
class QSocketNotifier;

namespace homepanel::gateway {

struct MqttMessage {
    std::string topic;
    std::string payload;
    int qos = 1;
    bool retain = true;
};

class MqttEvents {
public:
    virtual ~MqttEvents() = default;
    // CONNACK accepted: subscribe and publish from here.
    virtual void OnMqttConnected() = 0;
    // An established session ended without Stop(); a retry is scheduled.
    virtual void OnMqttConnectionLost() = 0;
    // retain is the flag the broker delivered it with: set for a message it
    // kept from before our subscription.
    virtual void OnMqttMessage(const MqttMessage& message) = 0;
    // The session can take more publishes (an acknowledgement came, the
    // socket drained, or it has just connected).
    virtual void OnMqttReadyToPublish() = 0;
};

// QoS 1 messages handed to the library and not yet acknowledged, at most; the
// library's own in-flight limit is set to the same.
inline constexpr std::size_t kPublishWindow = 20;

struct MqttSessionSettings {
    std::string host;
    std::uint16_t port = 1883;
    std::string clientId;
    std::string username;                 // empty: anonymous
    std::optional<std::string> password;  // only with a user name
    std::string caFile;                   // empty: plain TCP
    MqttMessage will;                     // none when its topic is empty
    std::chrono::seconds keepAlive{30};
};

class MqttConnection : public QObject {
    Q_OBJECT
public:
    MqttConnection(MqttSessionSettings settings, MqttEvents& events, QObject* parent = nullptr);
    ~MqttConnection() override;

    // Creates the library's client and hands it the settings; an error text
    // (naming what is wrong) when it cannot, e.g. a CA file it cannot read.
    Expected<void, StartError> Configure();
    // The first attempt, at once; nothing without a successful Configure().
    void Start();
    // Orderly end: a DISCONNECT when connected (the broker then drops the
    // will), no more retries. done runs once the session is closed.
    void Stop(std::function<void()> done);

    // Connected, fewer than kPublishWindow QoS 1 messages unacknowledged and
    // nothing of earlier messages still waiting for the socket.
    bool CanPublish() const;
    // Hands the message to the library when connected; false (dropped) otherwise.
    bool Publish(const MqttMessage& message);
    bool Subscribe(const std::vector<std::string>& topics, int qos = 1);
    bool Unsubscribe(const std::vector<std::string>& topics);
    // Runs done once every QoS 1 message is acknowledged or the session ends.
    void WhenAcknowledged(std::function<void()> done);

private:
    using Clock = std::chrono::steady_clock;

    static void OnConnectCallback(mosquitto*, void* self, int rc, int flags, const mosquitto_property*);
    static void OnDisconnectCallback(mosquitto*, void* self, int rc, const mosquitto_property*);
    static void OnMessageCallback(mosquitto*, void* self, const mosquitto_message* message);
    static void OnPublishCallback(mosquitto*, void* self, int mid);

    Expected<void> ApplySettings();
    void Attempt();
    // The one place where the session changes: logs, ends the connection and
    // schedules the next attempt, tells the owner.
    void Apply(SessionDecision decision);
    void WatchSocket();
    void ForgetSocket();
    void ReadReady();
    void WriteReady();
    void Housekeeping();
    void AfterLibraryCall(int rc, const char* what);
    void NoteConnectSent();
    void UpdateWriteInterest();
    std::string RefusalText(int refusal) const;
    std::optional<Clock::time_point> OldestUnacknowledged() const;
    void LogSlowestAcknowledgement();
    void FinishStop();
    void CheckAcknowledged();

    MqttSessionSettings m_settings;
    MqttEvents& m_events;
    MqttSessionPolicy m_policy;
    mosquitto* m_mosq = nullptr;
    // Stop() asked for while connected: the DISCONNECT is on its way.
    bool m_stopping = false;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_housekeeping;
    QTimer m_retry;
    // QoS 1 messages handed to the library, by message id: when.
    std::map<int, Clock::time_point> m_unacknowledged;
    Clock::duration m_slowestAcknowledgement{};  // in this session
    std::function<void()> m_whenAcknowledged;
    std::function<void()> m_whenStopped;
    // Set by the library's callbacks, acted on once its call has returned, so
    // our reactions never run inside the library.
    bool m_connackAccepted = false;
    int m_connackRefusal = 0;
    bool m_disconnected = false;
    int m_brokerReason = 0;  // an MQTT 5 reason code (>= 128) the broker ended the session with
    std::vector<MqttMessage> m_arrived;
};

}  // namespace homepanel::gateway
