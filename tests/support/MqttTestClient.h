#pragma once
// The test's own MQTT client: libmosquitto with its network thread, every
// message received kept in a mutex-protected list that the test waits on with
// a deadline (the Qt event loop runs meanwhile, so fake controllers in the
// test go on working). Independent of the gateway's own client code.
#include <QString>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/Wait.h"

struct mosquitto;
struct mosquitto_message;

namespace homepanel::test {

struct ReceivedMessage {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// A matcher for WaitForCount. Counting lets a test wait for the next such
// message when an earlier one is already in (the gateway, for one, says each
// controller link is "offline" as soon as it reaches the broker).
inline std::function<bool(const ReceivedMessage&)> Carries(const std::string& topic, const std::string& payload)
{
    return [topic, payload](const ReceivedMessage& m) { return m.topic == topic && m.payload == payload; };
}

class MqttTestClient {
public:
    struct Options {
        std::string clientId{};  // empty: a random one
        std::string username{};
        std::string password{};
        std::string caFile{};
    };

    explicit MqttTestClient(quint16 port);
    MqttTestClient(quint16 port, Options options);
    ~MqttTestClient();
    MqttTestClient(const MqttTestClient&) = delete;
    MqttTestClient& operator=(const MqttTestClient&) = delete;

    // Connects and waits for the broker's answer; false when refused or late.
    bool Connect(std::chrono::milliseconds deadline = kDefaultDeadline);
    // Subscribes (QoS 1) and waits for the broker's confirmation.
    bool Subscribe(const std::string& pattern, std::chrono::milliseconds deadline = kDefaultDeadline);
    // Publishes and waits until the broker has it (QoS 1).
    bool Publish(const std::string& topic, const std::string& payload, bool retain = false,
                 std::chrono::milliseconds deadline = kDefaultDeadline);

    std::vector<ReceivedMessage> Messages() const;
    std::vector<ReceivedMessage> MessagesOn(const std::string& topic) const;
    std::optional<ReceivedMessage> Latest(const std::string& topic) const;
    std::size_t Count(const std::function<bool(const ReceivedMessage&)>& match) const;
    void Clear();

    // Waits until a message on topic carries payload.
    bool WaitForPayload(const std::string& topic, const std::string& payload,
                        std::chrono::milliseconds deadline = kDefaultDeadline) const;
    bool WaitForCount(const std::function<bool(const ReceivedMessage&)>& match, std::size_t count,
                      std::chrono::milliseconds deadline = kDefaultDeadline) const;

    // Waits until everything the broker took before this call has reached this
    // client: a message of its own sent through the broker comes back after
    // them, as the broker hands a subscriber its messages in the order it took
    // them. That message is not kept among Messages().
    bool CatchUp(std::chrono::milliseconds deadline = kDefaultDeadline);

private:
    // Waits until the broker acknowledged the subscription or publish numbered mid.
    bool WaitForConfirmation(int mid, std::chrono::milliseconds deadline);
    static void OnConnect(mosquitto*, void* self, int rc);
    static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
    static void OnSubscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void OnPublish(mosquitto*, void* self, int mid);

    quint16 m_port;
    Options m_options;
    mosquitto* m_mosq = nullptr;
    bool m_loopRunning = false;
    mutable std::mutex m_mutex;
    std::optional<int> m_connackCode;
    std::vector<int> m_confirmedMids;
    std::vector<ReceivedMessage> m_messages;
    std::string m_catchUpTopic;  // subscribed to on the first CatchUp
    int m_catchUpsSent = 0;
    int m_catchUpsBack = 0;  // the highest number come back
};

}  // namespace homepanel::test
