#include "support/MqttTestClient.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <mosquitto.h>

namespace homepanel::test {
namespace {

void InitialiseLibraryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

}  // namespace

MqttTestClient::MqttTestClient(quint16 port) : MqttTestClient(port, Options{}) {}

MqttTestClient::MqttTestClient(quint16 port, Options options) : m_port(port), m_options(std::move(options))
{
    InitialiseLibraryOnce();
    m_mosq = mosquitto_new(m_options.clientId.empty() ? nullptr : m_options.clientId.c_str(), true, this);
    mosquitto_connect_callback_set(m_mosq, &MqttTestClient::OnConnect);
    mosquitto_message_callback_set(m_mosq, &MqttTestClient::OnMessage);
    mosquitto_subscribe_callback_set(m_mosq, &MqttTestClient::OnSubscribe);
    mosquitto_publish_callback_set(m_mosq, &MqttTestClient::OnPublish);
    mosquitto_int_option(m_mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    if (!m_options.username.empty())
        mosquitto_username_pw_set(m_mosq, m_options.username.c_str(), m_options.password.c_str());
    if (!m_options.caFile.empty())
        mosquitto_tls_set(m_mosq, m_options.caFile.c_str(), nullptr, nullptr, nullptr, nullptr);
}

MqttTestClient::~MqttTestClient()
{
    if (m_loopRunning) {
        mosquitto_disconnect(m_mosq);
        mosquitto_loop_stop(m_mosq, false);
    }
    mosquitto_destroy(m_mosq);
}

bool MqttTestClient::Connect(std::chrono::milliseconds deadline)
{
    {
        std::lock_guard lock(m_mutex);
        m_connackCode.reset();
    }
    if (!m_loopRunning) {
        if (mosquitto_loop_start(m_mosq) != MOSQ_ERR_SUCCESS)
            return false;
        m_loopRunning = true;
    }
    if (mosquitto_connect_async(m_mosq, "127.0.0.1", m_port, 30) != MOSQ_ERR_SUCCESS)
        return false;
    const bool answered = WaitFor(
        [this] {
            std::lock_guard lock(m_mutex);
            return m_connackCode.has_value();
        },
        deadline);
    std::lock_guard lock(m_mutex);
    return answered && m_connackCode == 0;
}

bool MqttTestClient::WaitForConfirmation(int mid, std::chrono::milliseconds deadline)
{
    return WaitFor(
        [this, mid] {
            std::lock_guard lock(m_mutex);
            return std::find(m_confirmedMids.begin(), m_confirmedMids.end(), mid) != m_confirmedMids.end();
        },
        deadline);
}

bool MqttTestClient::Subscribe(const std::string& pattern, std::chrono::milliseconds deadline)
{
    int mid = 0;
    if (mosquitto_subscribe(m_mosq, &mid, pattern.c_str(), 1) != MOSQ_ERR_SUCCESS)
        return false;
    return WaitForConfirmation(mid, deadline);
}

bool MqttTestClient::Publish(const std::string& topic, const std::string& payload, bool retain,
                             std::chrono::milliseconds deadline)
{
    int mid = 0;
    if (mosquitto_publish(m_mosq, &mid, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, retain) !=
        MOSQ_ERR_SUCCESS)
        return false;
    return WaitForConfirmation(mid, deadline);
}

std::vector<ReceivedMessage> MqttTestClient::Messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<ReceivedMessage> MqttTestClient::MessagesOn(const std::string& topic) const
{
    std::vector<ReceivedMessage> found;
    for (auto& message : Messages())
        if (message.topic == topic)
            found.push_back(message);
    return found;
}

std::optional<ReceivedMessage> MqttTestClient::Latest(const std::string& topic) const
{
    const auto on = MessagesOn(topic);
    if (on.empty())
        return std::nullopt;
    return on.back();
}

std::size_t MqttTestClient::Count(const std::function<bool(const ReceivedMessage&)>& match) const
{
    const auto all = Messages();
    return static_cast<std::size_t>(std::count_if(all.begin(), all.end(), match));
}

void MqttTestClient::Clear()
{
    std::lock_guard lock(m_mutex);
    m_messages.clear();
}

bool MqttTestClient::WaitForPayload(const std::string& topic, const std::string& payload,
                                    std::chrono::milliseconds deadline) const
{
    return WaitForCount(Carries(topic, payload), 1, deadline);
}

bool MqttTestClient::WaitForCount(const std::function<bool(const ReceivedMessage&)>& match, std::size_t count,
                                  std::chrono::milliseconds deadline) const
{
    return WaitFor([&] { return Count(match) >= count; }, deadline);
}

bool MqttTestClient::CatchUp(std::chrono::milliseconds deadline)
{
    if (m_catchUpTopic.empty()) {
        const std::string topic = "homepanel-test/catch-up/" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
        {
            std::lock_guard lock(m_mutex);
            m_catchUpTopic = topic;
        }
        if (!Subscribe(topic, deadline))
            return false;
    }
    const int sent = ++m_catchUpsSent;
    if (!Publish(m_catchUpTopic, std::to_string(sent), false, deadline))
        return false;
    return WaitFor(
        [this, sent] {
            std::lock_guard lock(m_mutex);
            return m_catchUpsBack >= sent;
        },
        deadline);
}

// ---------------------------------------------------------------- network thread

void MqttTestClient::OnConnect(mosquitto*, void* self, int rc)
{
    auto* client = static_cast<MqttTestClient*>(self);
    std::lock_guard lock(client->m_mutex);
    client->m_connackCode = rc;
}

void MqttTestClient::OnMessage(mosquitto*, void* self, const mosquitto_message* message)
{
    auto* client = static_cast<MqttTestClient*>(self);
    ReceivedMessage copy;
    copy.topic = message->topic;
    if (message->payloadlen > 0)
        copy.payload.assign(static_cast<const char*>(message->payload), static_cast<std::size_t>(message->payloadlen));
    copy.retained = message->retain;
    std::lock_guard lock(client->m_mutex);
    // By number, not by count: a subscription that overlaps the catch-up one
    // brings each of its messages twice.
    if (!client->m_catchUpTopic.empty() && copy.topic == client->m_catchUpTopic)
        client->m_catchUpsBack = std::max(client->m_catchUpsBack, std::atoi(copy.payload.c_str()));
    else
        client->m_messages.push_back(std::move(copy));
}

void MqttTestClient::OnSubscribe(mosquitto*, void* self, int mid, int, const int*)
{
    auto* client = static_cast<MqttTestClient*>(self);
    std::lock_guard lock(client->m_mutex);
    client->m_confirmedMids.push_back(mid);
}

void MqttTestClient::OnPublish(mosquitto*, void* self, int mid)
{
    auto* client = static_cast<MqttTestClient*>(self);
    std::lock_guard lock(client->m_mutex);
    client->m_confirmedMids.push_back(mid);
}

}  // namespace homepanel::test
