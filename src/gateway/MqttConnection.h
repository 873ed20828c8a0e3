#pragma once
// One MQTT client session on the Qt event loop, over libmosquitto. The
// library's socket sits under QSocketNotifiers and its read, write and
// housekeeping calls run from them and from a timer, so every callback and
// every event below arrives on the thread that owns this object; nothing runs
// on another thread.
//
// The session keeps itself up: a failed attempt or a lost connection is
// retried after 1 s, doubling up to 30 s, until Stop(). The delay starts from
// 1 s again only once a session has lasted kStableSession: a session the
// broker ends soon after accepting it (another client with our ClientId takes
// it over, say) counts as a failed attempt, so two such clients do not kick
// each other off once a second. Publishing while not connected drops the
// message: the owner publishes everything again on the next connected event.
//
// MQTT 5 first, for the broker's reason codes (logged in words); a broker
// that refuses protocol 5 gets MQTT 3.1.1 from then on. Sessions that keep
// ending soon after being accepted bring one line naming the ClientId, which
// another client may be using.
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
    MqttMessage will;  // none when its topic is empty
    std::chrono::seconds keepAlive{30};
};

inline constexpr std::chrono::milliseconds kFirstRetryDelay{1000};
inline constexpr std::chrono::milliseconds kLongestRetryDelay{30000};
// A session that lasts this long resets the retry delay to kFirstRetryDelay;
// one ended sooner counts as a failed attempt. Only seconds: a broker that is
// restarted, or a network that drops now and then, must not leave the gateway
// waiting 30 s after each; a client taking our ClientId over ends sessions
// at once.
inline constexpr std::chrono::milliseconds kStableSession{5000};
// When the broker gives no reason (MQTT 3.1.1; mosquitto 2.0.11 even under
// MQTT 5 closes a session taken over without one), two sessions in a row that
// end within this time of being accepted are the sign of a duplicate ClientId.
inline constexpr std::chrono::milliseconds kShortSession = kStableSession;

class MqttConnection : public QObject {
    Q_OBJECT
public:
    MqttConnection(MqttSessionSettings settings, MqttEvents& events, QObject* parent = nullptr);
    ~MqttConnection() override;

    // Creates the library's client and hands it the settings; an error text
    // (naming what is wrong) when it cannot, e.g. a CA file it cannot read.
    std::optional<StartError> Configure();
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
    enum class State { Idle, Connecting, Connected, WaitingToRetry, Stopping, Stopped };

    static void OnConnectCallback(mosquitto*, void* self, int rc, int flags, const mosquitto_property*);
    static void OnDisconnectCallback(mosquitto*, void* self, int rc, const mosquitto_property*);
    static void OnMessageCallback(mosquitto*, void* self, const mosquitto_message* message);
    static void OnPublishCallback(mosquitto*, void* self, int mid);

    std::optional<std::string> ApplySettings();
    void Attempt();
    void WatchSocket();
    void ForgetSocket();
    void ReadReady();
    void WriteReady();
    void Housekeeping();
    void AfterLibraryCall(int rc, const char* what);
    void UpdateWriteInterest();
    bool FallBackFromMqtt5(int refusal);
    std::string RefusalText(int refusal) const;
    // brokerReason: the MQTT 5 reason code the broker ended the session with, 0 for none.
    void SessionEnded(std::string_view why, int brokerReason = 0);
    // A duplicate ClientId, said by the broker or shown by short sessions.
    void JudgeSessionEnd(int brokerReason);
    // certain: the broker said so (MQTT 5 "session taken over").
    void ReportDuplicateClientId(bool certain, std::string_view evidence);
    void SessionLasted();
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
    QTimer m_stableSession;
    std::chrono::milliseconds m_retryDelay = kFirstRetryDelay;
    int m_failedAttempts = 0;
    int m_protocolVersion = 0;  // MQTT_PROTOCOL_V5, or V311 once the broker refused 5
    std::chrono::steady_clock::time_point m_acceptedAt;
    int m_shortSessionsInARow = 0;
    bool m_duplicateClientIdReported = false;
    std::set<int> m_unacknowledged;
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
