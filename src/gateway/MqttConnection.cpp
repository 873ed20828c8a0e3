#include "gateway/MqttConnection.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <mutex>

#include "gateway/GatewayLog.h"

namespace homepanel::gateway {
namespace {

// libmosquitto 2.0 ignores the packet count given to mosquitto_loop_read and
// mosquitto_loop_write. A read wake-up handles as many packets as QoS 1/2
// messages are in flight (at least one), stopping early when the socket has
// nothing more; with our window that is at most kPublishWindow + 1 packets
// (plus, under TLS, what is already decrypted), then the event loop runs the
// controller side before the notifier fires again. A write wake-up sends what
// is queued, which the publish window bounds.
constexpr int kIgnoredPacketCount = 1;
constexpr std::chrono::milliseconds kHousekeepingInterval{1000};
// A broker that accepts TCP but never answers CONNECT is given up on.
constexpr std::chrono::milliseconds kConnackDeadline{10000};
constexpr int kVerifyPeer = 1;  // SSL_VERIFY_PEER, without pulling in OpenSSL's headers

void InitialiseLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

std::string LibraryError(int rc)
{
    // For a system error the library's text is generic; errno has the detail.
    if (rc == MOSQ_ERR_ERRNO)
        return std::strerror(errno);
    return mosquitto_strerror(rc);
}

std::string ProtocolName(int version)
{
    return version == MQTT_PROTOCOL_V5 ? "MQTT 5" : "MQTT 3.1.1";
}

}  // namespace

MqttConnection::MqttConnection(MqttSessionSettings settings, MqttEvents& events, QObject* parent)
    : QObject(parent), m_settings(std::move(settings)), m_events(events)
{
    m_housekeeping.setInterval(kHousekeepingInterval);
    connect(&m_housekeeping, &QTimer::timeout, this, &MqttConnection::Housekeeping);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttConnection::Attempt);
    m_connectDeadline.setSingleShot(true);
    m_connectDeadline.setInterval(kConnackDeadline);
    connect(&m_connectDeadline, &QTimer::timeout, this, [this] {
        if (m_state != State::Connecting)
            return;
        mosquitto_disconnect(m_mosq);
        SessionEnded("no answer to CONNECT");
    });
    m_stableSession.setSingleShot(true);
    m_stableSession.setInterval(kStableSession);
    connect(&m_stableSession, &QTimer::timeout, this, &MqttConnection::SessionLasted);
}

MqttConnection::~MqttConnection()
{
    ForgetSocket();
    if (m_mosq != nullptr)
        mosquitto_destroy(m_mosq);
}

std::optional<StartError> MqttConnection::Configure()
{
    if (m_state != State::Idle)
        return StartError{"the MQTT session is already running"};
    if (m_mosq != nullptr)
        mosquitto_destroy(std::exchange(m_mosq, nullptr));
    InitialiseLibraryOnce();
    mosquitto* client = mosquitto_new(m_settings.clientId.empty() ? nullptr : m_settings.clientId.c_str(), true, this);
    if (client == nullptr)
        return StartError{"the MQTT client could not be created: " + std::string(std::strerror(errno))};
    m_mosq = client;
    if (const std::optional<std::string> refused = ApplySettings()) {
        // Start() runs nothing on a client that did not take every setting.
        mosquitto_destroy(std::exchange(m_mosq, nullptr));
        return StartError{*refused};
    }
    return std::nullopt;
}

std::optional<std::string> MqttConnection::ApplySettings()
{
    mosquitto_connect_v5_callback_set(m_mosq, &MqttConnection::OnConnectCallback);
    mosquitto_disconnect_v5_callback_set(m_mosq, &MqttConnection::OnDisconnectCallback);
    mosquitto_message_callback_set(m_mosq, &MqttConnection::OnMessageCallback);
    mosquitto_publish_callback_set(m_mosq, &MqttConnection::OnPublishCallback);
    m_protocolVersion = MQTT_PROTOCOL_V5;
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, m_protocolVersion);
    // A state message right after a PUBACK must not wait for the broker's
    // delayed ACK (Nagle), which would add 40 ms to every command round trip.
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_max_inflight_messages_set(m_mosq, static_cast<unsigned int>(kPublishWindow));
    const MqttMessage& will = m_settings.will;
    if (const int rc = will.topic.empty() ? MOSQ_ERR_SUCCESS : mosquitto_will_set(m_mosq, will.topic.c_str(), static_cast<int>(will.payload.size()),
                                          will.payload.data(), will.qos, will.retain);
        rc != MOSQ_ERR_SUCCESS)
        return "the last will on '" + will.topic + "' was refused: " + LibraryError(rc);
    if (!m_settings.username.empty()) {
        const char* password = m_settings.password ? m_settings.password->c_str() : nullptr;
        if (const int rc = mosquitto_username_pw_set(m_mosq, m_settings.username.c_str(), password);
            rc != MOSQ_ERR_SUCCESS)
            return "the user name was refused: " + LibraryError(rc);
    }
    if (!m_settings.caFile.empty()) {
        if (const int rc = mosquitto_tls_set(m_mosq, m_settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
            rc != MOSQ_ERR_SUCCESS)
            return "[MQTT_Config] CAFile=" + m_settings.caFile + ": the CA file cannot be read";
        // The broker's certificate must chain to this CA and name the host we dialled.
        mosquitto_tls_opts_set(m_mosq, kVerifyPeer, nullptr, nullptr);
        mosquitto_tls_insecure_set(m_mosq, false);
    }
    return std::nullopt;
}

void MqttConnection::Start()
{
    if (m_state == State::Idle && m_mosq != nullptr)
        Attempt();
}

void MqttConnection::Stop(std::function<void()> done)
{
    m_whenStopped = std::move(done);
    m_retry.stop();
    m_connectDeadline.stop();
    m_stableSession.stop();
    if (m_state == State::Connected) {
        m_state = State::Stopping;
        const int rc = mosquitto_disconnect(m_mosq);
        // The DISCONNECT normally leaves at once; otherwise the write notifier
        // sends it and the disconnect callback finishes the stop.
        AfterLibraryCall(rc, "disconnect");
        if (m_state == State::Stopping && !mosquitto_want_write(m_mosq))
            FinishStop();
        return;
    }
    FinishStop();
}

bool MqttConnection::CanPublish() const
{
    return m_state == State::Connected && m_unacknowledged.size() < kPublishWindow && !mosquitto_want_write(m_mosq);
}

bool MqttConnection::Publish(const MqttMessage& message)
{
    if (m_state != State::Connected)
        return false;
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, message.topic.c_str(), static_cast<int>(message.payload.size()),
                                     message.payload.data(), message.qos, message.retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        LogVerbose("MQTT: publishing to " + message.topic + " failed: " + LibraryError(rc));
        return false;
    }
    if (message.qos > 0)
        m_unacknowledged.insert(mid);
    UpdateWriteInterest();
    return true;
}

bool MqttConnection::Subscribe(const std::vector<std::string>& topics, int qos)
{
    if (m_state != State::Connected)
        return false;
    bool all = true;
    for (const std::string& topic : topics) {
        const int rc = mosquitto_subscribe(m_mosq, nullptr, topic.c_str(), qos);
        if (rc != MOSQ_ERR_SUCCESS) {
            Log("MQTT: subscribing to " + topic + " failed: " + LibraryError(rc));
            all = false;
        }
    }
    UpdateWriteInterest();
    return all;
}

bool MqttConnection::Unsubscribe(const std::vector<std::string>& topics)
{
    if (m_state != State::Connected)
        return false;
    bool all = true;
    for (const std::string& topic : topics)
        all = mosquitto_unsubscribe(m_mosq, nullptr, topic.c_str()) == MOSQ_ERR_SUCCESS && all;
    UpdateWriteInterest();
    return all;
}

void MqttConnection::WhenAcknowledged(std::function<void()> done)
{
    m_whenAcknowledged = std::move(done);
    CheckAcknowledged();
}

// ---------------------------------------------------------------- session

void MqttConnection::Attempt()
{
    m_state = State::Connecting;
    m_connackAccepted = false;
    m_connackRefusal = 0;
    m_disconnected = false;
    m_brokerReason = 0;
    LogVerbose("MQTT: connecting to " + Endpoint() + " (" + ProtocolName(m_protocolVersion) + ")");
    const int rc = mosquitto_connect_async(m_mosq, m_settings.host.c_str(), m_settings.port,
                                           static_cast<int>(m_settings.keepAlive.count()));
    if (rc != MOSQ_ERR_SUCCESS) {
        SessionEnded(LibraryError(rc));
        return;
    }
    WatchSocket();
    if (m_state == State::Connecting)
        m_connectDeadline.start();
}

void MqttConnection::WatchSocket()
{
    ForgetSocket();
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0) {
        SessionEnded("no socket");
        return;
    }
    m_readNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &MqttConnection::ReadReady);
    m_writeNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &MqttConnection::WriteReady);
    UpdateWriteInterest();
    m_housekeeping.start();
}

void MqttConnection::ForgetSocket()
{
    // The library closes its socket inside the call that found it broken, so
    // the notifiers go before control returns to the event loop.
    m_readNotifier.reset();
    m_writeNotifier.reset();
    m_housekeeping.stop();
}

void MqttConnection::ReadReady()
{
    AfterLibraryCall(mosquitto_loop_read(m_mosq, kIgnoredPacketCount), "read");
}

void MqttConnection::WriteReady()
{
    AfterLibraryCall(mosquitto_loop_write(m_mosq, kIgnoredPacketCount), "write");
}

void MqttConnection::Housekeeping()
{
    // Keep-alive pings and retries of unacknowledged messages.
    AfterLibraryCall(mosquitto_loop_misc(m_mosq), "keep-alive");
}

void MqttConnection::AfterLibraryCall(int rc, const char* what)
{
    // The session may have changed inside the call; act on what the callbacks saw.
    std::vector<MqttMessage> arrived;
    arrived.swap(m_arrived);
    const bool accepted = std::exchange(m_connackAccepted, false);
    const int refusal = std::exchange(m_connackRefusal, 0);
    const bool disconnected = std::exchange(m_disconnected, false);
    const int brokerReason = std::exchange(m_brokerReason, 0);

    if (m_state == State::Stopping && (disconnected || rc != MOSQ_ERR_SUCCESS)) {
        FinishStop();
        return;
    }
    if (refusal != 0) {
        mosquitto_disconnect(m_mosq);
        if (!FallBackFromMqtt5(refusal))
            SessionEnded("the broker refused the connection: " + RefusalText(refusal));
        return;
    }
    if (accepted && m_state == State::Connecting) {
        m_connectDeadline.stop();
        m_state = State::Connected;
        m_acceptedAt = std::chrono::steady_clock::now();
        m_stableSession.start();
        m_failedAttempts = 0;
        Log("MQTT: connected to " + Endpoint() + " (" + ProtocolName(m_protocolVersion) + ")");
        m_events.OnMqttConnected();
    }
    if (m_state == State::Connected) {
        for (const MqttMessage& message : arrived) {
            m_events.OnMqttMessage(message);
            if (m_state != State::Connected)
                break;
        }
    }
    if (rc != MOSQ_ERR_SUCCESS || disconnected || mosquitto_socket(m_mosq) < 0) {
        if (m_state != State::Connected && m_state != State::Connecting)
            return;
        if (brokerReason != 0) {
            SessionEnded(std::string("the broker ended the session: ") + mosquitto_reason_string(brokerReason),
                         brokerReason);
        } else {
            SessionEnded(rc != MOSQ_ERR_SUCCESS ? std::string(what) + " failed: " + LibraryError(rc)
                                                : std::string("the connection was closed"));
        }
        return;
    }
    UpdateWriteInterest();
    CheckAcknowledged();
    if (CanPublish())
        m_events.OnMqttReadyToPublish();
}

void MqttConnection::UpdateWriteInterest()
{
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
}

bool MqttConnection::FallBackFromMqtt5(int refusal)
{
    // A 3.1.1-only broker answers a protocol 5 CONNECT with "unacceptable
    // protocol version"; libmosquitto reports it as the MQTT 5 reason code.
    const bool versionRefused = refusal == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || refusal == CONNACK_REFUSED_PROTOCOL_VERSION;
    if (m_protocolVersion != MQTT_PROTOCOL_V5 || !versionRefused)
        return false;
    ForgetSocket();
    m_connectDeadline.stop();
    m_protocolVersion = MQTT_PROTOCOL_V311;
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, m_protocolVersion);
    Log("MQTT: " + Endpoint() + " does not speak MQTT 5; using MQTT 3.1.1 from now on");
    // Not a failure of the broker: the next attempt goes at once.
    m_state = State::WaitingToRetry;
    m_retry.start(0);
    return true;
}

std::string MqttConnection::RefusalText(int refusal) const
{
    // MQTT 5 reason codes and 3.1.1 return codes share no meaning.
    return m_protocolVersion == MQTT_PROTOCOL_V5 ? mosquitto_reason_string(refusal) : mosquitto_connack_string(refusal);
}

void MqttConnection::SessionEnded(std::string_view why, int brokerReason)
{
    const bool wasConnected = m_state == State::Connected;
    ForgetSocket();
    m_connectDeadline.stop();
    m_stableSession.stop();
    m_unacknowledged.clear();
    if (wasConnected) {
        Log("MQTT: connection to " + Endpoint() + " lost (" + std::string(why) + ")");
        JudgeSessionEnd(brokerReason);
    } else {
        ++m_failedAttempts;
        const std::string line = "MQTT: cannot connect to " + Endpoint() + " (" + std::string(why) + ")";
        // The first failure of a series is worth a line; the rest only when asked.
        if (m_failedAttempts == 1)
            Log(line);
        else
            LogVerbose(line);
    }
    ScheduleRetry();
    if (wasConnected)
        m_events.OnMqttConnectionLost();
    CheckAcknowledged();
}

void MqttConnection::JudgeSessionEnd(int brokerReason)
{
    if (brokerReason == MQTT_RC_SESSION_TAKEN_OVER)
        ReportDuplicateClientId(true, "the broker ended our session: session taken over");
    // A broker that gives its reason has said what happened. Without one
    // (MQTT 3.1.1, and mosquitto 2.0.11 even under MQTT 5 closes a session
    // taken over without a DISCONNECT) the closed socket is all we see.
    if (brokerReason != 0 || std::chrono::steady_clock::now() - m_acceptedAt >= kShortSession) {
        m_shortSessionsInARow = 0;
        return;
    }
    if (++m_shortSessionsInARow >= 2)
        ReportDuplicateClientId(false, "the broker closed " + std::to_string(m_shortSessionsInARow) +
                                           " sessions in a row within " + std::to_string(kShortSession.count() / 1000) +
                                           " s of accepting them");
}

void MqttConnection::ReportDuplicateClientId(bool certain, std::string_view evidence)
{
    if (std::exchange(m_duplicateClientIdReported, true))
        return;
    Log("MQTT: another client " + std::string(certain ? "is" : "may be") + " using ClientId=" + m_settings.clientId +
        " at " + Endpoint() + " (" + std::string(evidence) +
        "); give each gateway its own ClientId in [MQTT_Config]. Retries back off up to " +
        std::to_string(kLongestRetryDelay.count() / 1000) + " s meanwhile");
}

void MqttConnection::SessionLasted()
{
    if (m_retryDelay != kFirstRetryDelay)
        LogVerbose("MQTT: the session has lasted " + std::to_string(kStableSession.count() / 1000) +
                   " s; retries start from " + std::to_string(kFirstRetryDelay.count()) + " ms again");
    m_retryDelay = kFirstRetryDelay;
    m_shortSessionsInARow = 0;
    m_duplicateClientIdReported = false;
}

void MqttConnection::ScheduleRetry()
{
    m_state = State::WaitingToRetry;
    LogVerbose("MQTT: next attempt in " + std::to_string(m_retryDelay.count()) + " ms");
    m_retry.start(m_retryDelay);
    m_retryDelay = std::min(m_retryDelay * 2, kLongestRetryDelay);
}

void MqttConnection::FinishStop()
{
    ForgetSocket();
    m_retry.stop();
    m_connectDeadline.stop();
    m_stableSession.stop();
    m_state = State::Stopped;
    m_unacknowledged.clear();
    CheckAcknowledged();
    if (auto done = std::exchange(m_whenStopped, nullptr))
        done();
}

void MqttConnection::CheckAcknowledged()
{
    if (!m_whenAcknowledged)
        return;
    if (m_unacknowledged.empty() || m_state != State::Connected)
        std::exchange(m_whenAcknowledged, nullptr)();
}

std::string MqttConnection::Endpoint() const
{
    return m_settings.host + ":" + std::to_string(m_settings.port);
}

// ---------------------------------------------------------------- library callbacks

void MqttConnection::OnConnectCallback(mosquitto*, void* self, int rc, int, const mosquitto_property*)
{
    auto* connection = static_cast<MqttConnection*>(self);
    if (rc == 0)
        connection->m_connackAccepted = true;
    else
        connection->m_connackRefusal = rc;
}

void MqttConnection::OnDisconnectCallback(mosquitto*, void* self, int rc, const mosquitto_property*)
{
    auto* connection = static_cast<MqttConnection*>(self);
    connection->m_disconnected = true;
    // rc is either a library error (small numbers) or the reason code of the
    // broker's DISCONNECT; the library may report the closed socket after
    // the broker's reason, which must not hide it.
    if (rc >= MQTT_RC_UNSPECIFIED)
        connection->m_brokerReason = rc;
}

void MqttConnection::OnMessageCallback(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* connection = static_cast<MqttConnection*>(self);
    MqttMessage copy;
    copy.topic = message->topic != nullptr ? message->topic : "";
    if (message->payload != nullptr && message->payloadlen > 0)
        copy.payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    copy.qos = message->qos;
    copy.retain = message->retain;
    connection->m_arrived.push_back(std::move(copy));
}

void MqttConnection::OnPublishCallback(mosquitto*, void* self, int mid)
{
    static_cast<MqttConnection*>(self)->m_unacknowledged.erase(mid);
}

}  // namespace homepanel::gateway
