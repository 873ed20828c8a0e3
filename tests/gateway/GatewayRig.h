#pragma once
// What most gateway tests stand on: a real broker, the controller played by
// two fake controllers (relay and sensor port), the real gateway executable
// between them, and a watching MQTT client subscribed to everything.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>

#include "support/FakeController.h"
#include "support/GatewayProcess.h"
#include "support/MosquittoBroker.h"
#include "support/MqttTestClient.h"
#include "support/Wait.h"

namespace homepanel::test {

inline constexpr std::chrono::milliseconds kGatewayDeadline{15000};
inline const std::string kBase = "homepanel";
inline const std::string kDiscovery = "homeassistant";
inline const std::string kClientId = "homepanel-gateway";

inline std::string Topic(const std::string& tail)
{
    return kBase + "/" + tail;
}

inline std::string DeviceTopic(const std::string& clientId)
{
    return kDiscovery + "/device/" + clientId + "/config";
}
inline const std::string kDeviceTopic = DeviceTopic(kClientId);

// Any message on a discovery topic: a document, a migration marker or a clearing.
inline bool IsDiscoveryTopic(const ReceivedMessage& m)
{
    return m.topic.starts_with(kDiscovery + "/") && m.topic.ends_with("/config");
}

inline bool IsMigrationMarker(const ReceivedMessage& m)
{
    return IsDiscoveryTopic(m) && m.payload.find("\"migrate_discovery\"") != std::string::npos;
}

// A discovery document (either form).
inline bool IsDiscovery(const ReceivedMessage& m)
{
    return IsDiscoveryTopic(m) && !m.payload.empty() && !IsMigrationMarker(m);
}

// The latest document per entity, as Home Assistant reads them: a per-entity
// document as it is, each component of a device document as the per-entity
// document it stands for (its device and origin added, under the per-entity
// topic), so one check serves both forms.
inline std::map<std::string, QJsonObject> EntityDocuments(const MqttTestClient& client)
{
    std::map<std::string, QJsonObject> documents;
    for (const auto& m : client.Messages()) {
        if (!IsDiscovery(m))
            continue;
        QJsonParseError error{};
        const QJsonObject document = QJsonDocument::fromJson(QByteArray::fromStdString(m.payload), &error).object();
        EXPECT_EQ(error.error, QJsonParseError::NoError) << m.topic << ": " << m.payload;
        const std::string deviceLevel = kDiscovery + "/device/";
        if (!m.topic.starts_with(deviceLevel)) {
            documents[m.topic] = document;
            continue;
        }
        const std::string clientId = m.topic.substr(deviceLevel.size(), m.topic.size() - deviceLevel.size() - 7);
        const QJsonObject components = document.value(QStringLiteral("cmps")).toObject();
        for (auto it = components.begin(); it != components.end(); ++it) {
            QJsonObject entity = it.value().toObject();
            const std::string platform = entity.take(QStringLiteral("p")).toString().toStdString();
            entity.insert(QStringLiteral("device"), document.value(QStringLiteral("dev")));
            entity.insert(QStringLiteral("origin"), document.value(QStringLiteral("o")));
            documents[kDiscovery + "/" + platform + "/" + clientId + "/" + it.key().toStdString() + "/config"] = entity;
        }
    }
    return documents;
}

// Every retained message the broker holds, topic -> payload: a new client
// subscribes to everything, and the broker hands over everything retained
// before the client's own catch-up message.
inline std::map<std::string, std::string> RetainedOnBroker(quint16 port)
{
    std::map<std::string, std::string> retained;
    MqttTestClient client(port);
    EXPECT_TRUE(client.Connect() && client.Subscribe("#"));
    EXPECT_TRUE(client.CatchUp());
    for (const auto& m : client.Messages())
        if (m.retained && !m.payload.empty())
            retained[m.topic] = m.payload;
    return retained;
}

// Captions and a title, so discovery names can be checked.
inline const QByteArray kNamesSection = "[Title_Config]\nSoftware_title=Test House\n"
                                        "[Device_Config]\nLight1=Hall\nLight32=Garden\nDI3=Front door\n";

// The relay commands the controller received, state queries taken out.
inline std::string CommandsWithoutQueries(QByteArray received)
{
    received.replace("RELAY-STATE-255", "");
    return received.toStdString();
}

inline int StateQueryCount(const QByteArray& received)
{
    return static_cast<int>(received.count("RELAY-STATE-255"));
}

class GatewayRig : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_relay.Listen());
        ASSERT_TRUE(m_sensor.Listen());
        ASSERT_TRUE(m_broker.Start()) << m_broker.Failure().toStdString();
        m_watcher = Watch();
        ASSERT_TRUE(m_watcher);
    }

    void TearDown() override
    {
        if (HasFailure())
            std::cerr << "gateway log:\n"
                      << m_gateway.Log().toStdString() << "\nbroker log:\n"
                      << m_broker.LogText().toStdString();
    }

    // A new client subscribed to the gateway's topics and the discovery tree.
    std::unique_ptr<MqttTestClient> Watch()
    {
        auto client = std::make_unique<MqttTestClient>(m_broker.Port());
        if (!client->Connect() || !client->Subscribe(kBase + "/#") || !client->Subscribe(kDiscovery + "/#"))
            return nullptr;
        return client;
    }

    // Starts the gateway and waits until it is online with both controller
    // connections up, the first state query received, and everything its
    // first connection sent acknowledged (so nothing of it arrives later).
    void StartGateway(const QByteArray& moreMqttLines = "PollSeconds=0\n")
    {
        m_gateway.WriteConfig(
            GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(), moreMqttLines, kNamesSection));
        ASSERT_TRUE(m_gateway.Start());
        ASSERT_TRUE(m_gateway.WaitForLog(QStringLiteral("retained topics this configuration no longer publishes"),
                                         kGatewayDeadline));
        ASSERT_TRUE(m_watcher->WaitForPayload(Topic("status"), "online", kGatewayDeadline));
        ASSERT_TRUE(m_watcher->WaitForPayload(Topic("relay/status"), "online", kGatewayDeadline));
        ASSERT_TRUE(m_watcher->WaitForPayload(Topic("sensor/status"), "online", kGatewayDeadline));
        ASSERT_TRUE(WaitFor([this] { return StateQueryCount(m_relay.AllReceived()) >= 1; }, kGatewayDeadline));
    }

    // The controller confirms, the state arrives at the watcher.
    void Confirm(const QByteArray& reply, const std::string& topic, const std::string& payload)
    {
        m_relay.Send(reply);
        ASSERT_TRUE(m_watcher->WaitForPayload(topic, payload, kGatewayDeadline)) << reply.toStdString();
    }

    FakeController m_relay;
    FakeController m_sensor;
    MosquittoBroker m_broker;
    std::unique_ptr<MqttTestClient> m_watcher;
    GatewayProcess m_gateway;
};

}  // namespace homepanel::test
