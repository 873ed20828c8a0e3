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
// Also the session policy's clock: the CONNACK deadline, a lasting session,
// late acknowledgements are seen within a second.
constexpr std::chrono::milliseconds kHousekeepingInterval{1000};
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

int LibraryProtocol(MqttProtocol protocol)
{
    return protocol == MqttProtocol::V5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311;
}

std::string Endpoint(const MqttSessionSettings& settings)
{
    return settings.host + ":" + std::to_string(settings.port);
}

}  // namespace

MqttConnection::MqttConnection(MqttSessionSettings settings, MqttEvents& events, QObject* parent)
    : QObject(parent),
      m_settings(std::move(settings)),
      m_events(events),
      m_policy(Endpoint(m_settings), m_settings.clientId)
{
    m_housekeeping.setInterval(kHousekeepingInterval);
    connect(&m_housekeeping, &QTimer::timeout, this, &MqttConnection::Housekeeping);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &MqttConnection::Attempt);
}

MqttConnection::~MqttConnection()
{
    ForgetSocket();
    if (m_mosq != nullptr)
        mosquitto_destroy(m_mosq);
}

Expected<void, StartError> MqttConnection::Configure()
{
    if (m_policy.CurrentPhase() != MqttSessionPolicy::Phase::Idle)
        return CannotStart("the MQTT session is already running");
    if (m_mosq != nullptr)
        mosquitto_destroy(std::exchange(m_mosq, nullptr));
    InitialiseLibraryOnce();
    mosquitto* client = mosquitto_new(m_settings.clientId.empty() ? nullptr : m_settings.clientId.c_str(), true, this);
    if (client == nullptr)
        return CannotStart("the MQTT client could not be created: " + std::string(std::strerror(errno)));
    m_mosq = client;
    if (const Expected<void> applied = ApplySettings(); !applied) {
        // Start() runs nothing on a client that did not take every setting.
        mosquitto_destroy(std::exchange(m_mosq, nullptr));
        return CannotStart(applied.error());
    }
    return {};
}

Expected<void> MqttConnection::ApplySettings()
{
    mosquitto_connect_v5_callback_set(m_mosq, &MqttConnection::OnConnectCallback);
    mosquitto_disconnect_v5_callback_set(m_mosq, &MqttConnection::OnDisconnectCallback);
    mosquitto_message_callback_set(m_mosq, &MqttConnection::OnMessageCallback);
    mosquitto_publish_callback_set(m_mosq, &MqttConnection::OnPublishCallback);
    // A state message right after a PUBACK must not wait for the broker's
    // delayed ACK (Nagle), which would add 40 ms to every command round trip.
    mosquitto_int_option(m_mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_max_inflight_messages_set(m_mosq, static_cast<unsigned int>(kPublishWindow));
    const MqttMessage& will = m_settings.will;
    if (const int rc = will.topic.empty()
                           ? MOSQ_ERR_SUCCESS
                           : mosquitto_will_set(m_mosq, will.topic.c_str(), static_cast<int>(will.payload.size()),
                                                will.payload.data(), will.qos, will.retain);
        rc != MOSQ_ERR_SUCCESS)
        return Fail("the last will on '" + will.topic + "' was refused: " + LibraryError(rc));
    if (!m_settings.username.empty()) {
        const char* password = m_settings.password ? m_settings.password->c_str() : nullptr;
        if (const int rc = mosquitto_username_pw_set(m_mosq, m_settings.username.c_str(), password);
            rc != MOSQ_ERR_SUCCESS)
            return Fail("the user name was refused: " + LibraryError(rc));
    }
    if (!m_settings.caFile.empty()) {
        if (const int rc = mosquitto_tls_set(m_mosq, m_settings.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
            rc != MOSQ_ERR_SUCCESS)
            return Fail("[MQTT_Config] CAFile=" + m_settings.caFile + ": the CA file cannot be read");
        // The broker's certificate must chain to this CA and name the host we dialled.
        mosquitto_tls_opts_set(m_mosq, kVerifyPeer, nullptr, nullptr);
        mosquitto_tls_insecure_set(m_mosq, false);
    }
    return {};
}

void MqttConnection::Start()
{
    if (m_policy.CurrentPhase() == MqttSessionPolicy::Phase::Idle && m_mosq != nullptr)
        Attempt();
}

void MqttConnection::Stop(std::function<void()> done)
{
    m_whenStopped = std::move(done);
    m_retry.stop();
    const bool connected = m_policy.IsConnected();
    m_policy.Stop();
    if (connected) {
        m_stopping = true;
        const int rc = mosquitto_disconnect(m_mosq);
        // The DISCONNECT normally leaves at once; otherwise the write notifier
        // sends it and the disconnect callback finishes the stop.
        AfterLibraryCall(rc, "disconnect");
        if (m_stopping && !mosquitto_want_write(m_mosq))
            FinishStop();
        return;
    }
    FinishStop();
}

bool MqttConnection::CanPublish() const
{
    return m_policy.IsConnected() && m_unacknowledged.size() < kPublishWindow && !mosquitto_want_write(m_mosq);
}

bool MqttConnection::Publish(const MqttMessage& message)
{
    if (!m_policy.IsConnected())
        return false;
    int mid = 0;
    const int rc = mosquitto_publish(m_mosq, &mid, message.topic.c_str(), static_cast<int>(message.payload.size()),
                                     message.payload.data(), message.qos, message.retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        LogVerbose("MQTT: publishing to " + message.topic + " failed: " + LibraryError(rc));
        return false;
    }
    if (message.qos > 0)
        m_unacknowledged.emplace(mid, Clock::now());
    UpdateWriteInterest();
    return true;
}

bool MqttConnection::Subscribe(const std::vector<std::string>& topics, int qos)
{
    if (!m_policy.IsConnected())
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
    if (!m_policy.IsConnected())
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
    Apply(m_policy.Attempt(Clock::now()));
    m_connackAccepted = false;
    m_connackRefusal = 0;
    m_disconnected = false;
    m_brokerReason = 0;
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, LibraryProtocol(m_policy.Protocol()));
    const int rc = mosquitto_connect_async(m_mosq, m_settings.host.c_str(), m_settings.port,
                                           static_cast<int>(m_settings.keepAlive.count()));
    if (rc != MOSQ_ERR_SUCCESS) {
        Apply(m_policy.Closed(Clock::now(), LibraryError(rc)));
        return;
    }
    WatchSocket();
    NoteConnectSent();
}

void MqttConnection::Apply(SessionDecision decision)
{
    for (const SessionLine& line : decision.lines) {
        if (line.verbose)
            LogVerbose(line.text);
        else
            Log(line.text);
    }
    if (decision.retryIn) {
        if (decision.lost)
            LogSlowestAcknowledgement();
        // The broker may still hold the connection open (a refusal, a session
        // we end): it goes, and with it what was unacknowledged.
        if (mosquitto_socket(m_mosq) >= 0)
            mosquitto_disconnect(m_mosq);
        ForgetSocket();
        m_unacknowledged.clear();
        m_retry.start(std::chrono::duration_cast<std::chrono::milliseconds>(*decision.retryIn));
    }
    if (decision.connected)
        m_events.OnMqttConnected();
    if (decision.lost)
        m_events.OnMqttConnectionLost();
    if (decision.retryIn)
        CheckAcknowledged();
}

void MqttConnection::WatchSocket()
{
    ForgetSocket();
    const int fd = mosquitto_socket(m_mosq);
    if (fd < 0) {
        Apply(m_policy.Closed(Clock::now(), "no socket"));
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
    // Keep-alive pings; then the policy's clock.
    AfterLibraryCall(mosquitto_loop_misc(m_mosq), "keep-alive");
    if (!m_stopping)
        Apply(m_policy.Tick(Clock::now(), OldestUnacknowledged()));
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

    if (m_stopping) {
        if (disconnected || rc != MOSQ_ERR_SUCCESS)
            FinishStop();
        return;
    }
    if (refusal != 0) {
        Apply(m_policy.Refused(Clock::now(), refusal, RefusalText(refusal)));
        return;
    }
    if (accepted)
        Apply(m_policy.Accepted(Clock::now()));
    for (const MqttMessage& message : arrived) {
        if (!m_policy.IsConnected())
            break;
        m_events.OnMqttMessage(message);
    }
    if (rc != MOSQ_ERR_SUCCESS || disconnected || mosquitto_socket(m_mosq) < 0) {
        if (!m_policy.IsAttemptingOrConnected())
            return;
        if (brokerReason != 0)
            Apply(m_policy.Closed(Clock::now(),
                                  std::string("the broker ended the session: ") + mosquitto_reason_string(brokerReason),
                                  brokerReason));
        else
            Apply(m_policy.Closed(Clock::now(), rc != MOSQ_ERR_SUCCESS
                                                    ? std::string(what) + " failed: " + LibraryError(rc)
                                                    : std::string("the connection was closed")));
        return;
    }
    NoteConnectSent();
    UpdateWriteInterest();
    CheckAcknowledged();
    if (CanPublish())
        m_events.OnMqttReadyToPublish();
}

void MqttConnection::NoteConnectSent()
{
    // Nothing left to write while connecting: the CONNECT has gone out, so a
    // close from now on is the broker's answer to it.
    if (m_policy.CurrentPhase() == MqttSessionPolicy::Phase::Connecting && mosquitto_socket(m_mosq) >= 0 &&
        !mosquitto_want_write(m_mosq))
        m_policy.ConnectSent();
}

void MqttConnection::UpdateWriteInterest()
{
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(mosquitto_want_write(m_mosq));
}

std::string MqttConnection::RefusalText(int refusal) const
{
    // MQTT 5 reason codes and 3.1.1 return codes share no meaning.
    return m_policy.Protocol() == MqttProtocol::V5 ? mosquitto_reason_string(refusal)
                                                   : mosquitto_connack_string(refusal);
}

std::optional<MqttConnection::Clock::time_point> MqttConnection::OldestUnacknowledged() const
{
    // At most kPublishWindow entries.
    std::optional<Clock::time_point> oldest;
    for (const auto& [mid, handedOver] : m_unacknowledged)
        if (!oldest || handedOver < *oldest)
            oldest = handedOver;
    return oldest;
}

void MqttConnection::LogSlowestAcknowledgement()
{
    // How long brokers take to acknowledge, for the bound on a late one.
    if (m_slowestAcknowledgement > Clock::duration::zero())
        LogVerbose(
            "MQTT: the slowest acknowledgement of the session took " +
            std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(m_slowestAcknowledgement).count()) +
            " ms");
    m_slowestAcknowledgement = Clock::duration::zero();
}

void MqttConnection::FinishStop()
{
    LogSlowestAcknowledgement();
    ForgetSocket();
    m_retry.stop();
    m_policy.Stop();
    m_stopping = false;
    m_unacknowledged.clear();
    CheckAcknowledged();
    if (auto done = std::exchange(m_whenStopped, nullptr))
        done();
}

void MqttConnection::CheckAcknowledged()
{
    if (!m_whenAcknowledged)
        return;
    if (m_unacknowledged.empty() || !m_policy.IsConnected())
        std::exchange(m_whenAcknowledged, nullptr)();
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
    auto* connection = static_cast<MqttConnection*>(self);
    const auto it = connection->m_unacknowledged.find(mid);
    if (it == connection->m_unacknowledged.end())
        return;
    connection->m_slowestAcknowledgement = std::max(connection->m_slowestAcknowledgement, Clock::now() - it->second);
    connection->m_unacknowledged.erase(it);
}

}  // namespace homepanel::gateway
