#pragma once
// One MQTT client session on the Qt event loop, over libmosquitto. The
// library's socket sits under QSocketNotifiers and its read, write and
// housekeeping calls run from them and from a timer, so every callback and
// every event below arrives on the thread that owns this object; nothing runs
// on another thread.
//
// The session keeps itself up: a failed attempt or a lost connection is
// retried after 1 s, doubling up to 30 s, until Stop(). Publishing while not
// connected drops the message: the owner publishes everything again on the
// next connected event.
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
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct mosquitto;
struct mosquitto_message;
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
    MqttMessage will;
    std::chrono::seconds keepAlive{30};
};

inline constexpr std::chrono::milliseconds kFirstRetryDelay{1000};
inline constexpr std::chrono::milliseconds kLongestRetryDelay{30000};

class MqttConnection : public QObject {
    Q_OBJECT
public:
    MqttConnection(MqttSessionSettings settings, MqttEvents& events, QObject* parent = nullptr);
    ~MqttConnection() override;

    // Hands the settings to the library; an error text (naming what is wrong)
    // when it refuses them, e.g. a CA file it cannot read.
    std::optional<std::string> Configure();
    // The first attempt, at once.
    void Start();
    // Orderly end: a DISCONNECT when connected (the broker then drops the
    // will), no more retries. done runs once the session is closed.
    void Stop(std::function<void()> done);

    bool IsConnected() const { return m_state == State::Connected; }
    // Connected, fewer than kPublishWindow QoS 1 messages unacknowledged and
    // nothing of earlier messages still waiting for the socket.
    bool CanPublish() const;
    // Hands the message to the library when connected; false (dropped) otherwise.
    bool Publish(const MqttMessage& message);
    bool Subscribe(const std::vector<std::string>& topics, int qos = 1);
    // QoS 1 messages the broker has not acknowledged yet.
    std::size_t UnacknowledgedCount() const { return m_unacknowledged.size(); }
    // Runs done once every QoS 1 message is acknowledged or the session ends.
    void WhenAcknowledged(std::function<void()> done);
    std::chrono::milliseconds NextRetryDelay() const { return m_retryDelay; }

private:
    enum class State { Idle, Connecting, Connected, WaitingToRetry, Stopping, Stopped };

    static void OnConnectCallback(mosquitto*, void* self, int rc);
    static void OnDisconnectCallback(mosquitto*, void* self, int rc);
    static void OnMessageCallback(mosquitto*, void* self, const mosquitto_message* message);
    static void OnPublishCallback(mosquitto*, void* self, int mid);

    void Attempt();
    void WatchSocket();
    void ForgetSocket();
    void ReadReady();
    void WriteReady();
    void Housekeeping();
    void AfterLibraryCall(int rc, const char* what);
    void UpdateWriteInterest();
    void SessionEnded(std::string_view why);
    void ScheduleRetry();
    void FinishStop();
    void CheckAcknowledged();
    std::string Endpoint() const;

    MqttSessionSettings m_settings;
    MqttEvents& m_events;
    mosquitto* m_mosq = nullptr;
    State m_state = State::Idle;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QTimer m_housekeeping;
    QTimer m_retry;
    QTimer m_connectDeadline;
    std::chrono::milliseconds m_retryDelay = kFirstRetryDelay;
    int m_failedAttempts = 0;
    std::set<int> m_unacknowledged;
    std::function<void()> m_whenAcknowledged;
    std::function<void()> m_whenStopped;
    // Set by the library's callbacks, acted on once its call has returned, so
    // our reactions never run inside the library.
    bool m_connackAccepted = false;
    int m_connackRefusal = 0;
    bool m_disconnected = false;
    std::vector<MqttMessage> m_arrived;
};

}  // namespace homepanel::gateway
