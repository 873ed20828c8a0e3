// Nothing stale on the broker: the real gateway, restarted with changed
// settings, migrates or clears what it published before and nothing else;
// --remove leaves no retained topic of ours.
#include <QDir>
#include <QFile>
#include <csignal>
#include <gtest/gtest.h>

#include "bridge/RetainedTopics.h"
#include "gateway/GatewayRig.h"

namespace homepanel::test {
namespace {

constexpr std::size_t kPerEntityDocuments = 73;
const QString kCleanupDone = QStringLiteral("retained topics this configuration no longer publishes");
// A document of another client on the same broker: never ours to clear.
const std::string kForeignDocument = DeviceTopic("cellar-gateway");
const std::string kForeignState = "cellar/relay/1/state";

bool IsPerEntityDocument(const ReceivedMessage& m)
{
    return IsDiscovery(m) && !m.topic.starts_with(kDiscovery + "/device/");
}

std::size_t DiscoveryDocumentsOf(const std::map<std::string, std::string>& retained, const std::string& clientId)
{
    std::size_t count = 0;
    for (const auto& [topic, payload] : retained)
        count += topic.starts_with(kDiscovery + "/") && topic.find("/" + clientId + "/") != std::string::npos ? 1 : 0;
    return count;
}

class GatewayRetainedTopics : public GatewayRig {
protected:
    void SetUp() override
    {
        GatewayRig::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(m_watcher->Publish(kForeignDocument, R"({"dev":{"ids":["cellar"]}})", true));
        MqttTestClient other(m_broker.Port());
        ASSERT_TRUE(other.Connect() && other.Subscribe("cellar/#") && other.Publish(kForeignState, "ON", true));
    }

    // Runs the gateway with these [MQTT_Config] lines until the broker has
    // everything it published on connecting, the clearing of stale topics included.
    void Run(const QByteArray& mqttLines)
    {
        m_gateway.ClearLog();
        m_gateway.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(),
                                         "PollSeconds=0\n" + mqttLines, kNamesSection));
        ASSERT_TRUE(m_gateway.Start());
        ASSERT_TRUE(m_gateway.WaitForLog(kCleanupDone, kGatewayDeadline));
    }

    void Stop()
    {
        m_gateway.SendSignal(SIGTERM);
        ASSERT_TRUE(m_gateway.WaitForEnd(kGatewayDeadline));
    }

    void ExpectForeignTopicsKept()
    {
        const auto retained = RetainedOnBroker(m_broker.Port());
        EXPECT_EQ(retained.count(kForeignDocument), 1u);
        EXPECT_EQ(retained.count(kForeignState), 1u);
    }
};

// An install that ran the per-entity documents: each gets the migration
// marker before the device document, and is cleared after it.
TEST_F(GatewayRetainedTopics, PerEntityDocumentsMigrateToTheDeviceDocumentAndGo)
{
    Run("DiscoveryMode=entities\n");
    ASSERT_TRUE(m_watcher->WaitForCount(IsPerEntityDocument, kPerEntityDocuments, kGatewayDeadline));
    Stop();
    m_watcher->Clear();

    Run("DiscoveryMode=device\n");
    const auto messages = m_watcher->Messages();
    std::map<std::string, std::vector<std::size_t>> markers, clearings;
    std::optional<std::size_t> device;
    for (std::size_t k = 0; k < messages.size(); ++k) {
        const ReceivedMessage& m = messages[k];
        if (IsMigrationMarker(m))
            markers[m.topic].push_back(k);
        else if (IsDiscoveryTopic(m) && m.payload.empty())
            clearings[m.topic].push_back(k);
        else if (m.topic == kDeviceTopic && !device)
            device = k;
    }
    ASSERT_TRUE(device);
    EXPECT_EQ(markers.size(), kPerEntityDocuments);
    EXPECT_EQ(clearings.size(), kPerEntityDocuments);
    for (const auto& [topic, at] : markers) {
        SCOPED_TRACE(topic);
        ASSERT_EQ(at.size(), 1u);
        EXPECT_LT(at.front(), *device);
        ASSERT_EQ(clearings[topic].size(), 1u);
        EXPECT_GT(clearings[topic].front(), *device);
    }
    const auto retained = RetainedOnBroker(m_broker.Port());
    EXPECT_EQ(DiscoveryDocumentsOf(retained, kClientId), 1u);
    EXPECT_EQ(retained.count(kDeviceTopic), 1u);
    ExpectForeignTopicsKept();
}

struct ChangeCase {
    const char* name;
    QByteArray before, after;
    std::string clientIdAfter, baseAfter;
    std::size_t documentsAfter;  // ours on the broker at the end
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class GatewaySettingsChange : public GatewayRetainedTopics, public testing::WithParamInterface<ChangeCase> {};

// Whatever changes, the broker ends with exactly one set of our documents and
// states: those of the settings now.
TEST_P(GatewaySettingsChange, LeavesExactlyOneSetBehind)
{
    const ChangeCase& change = GetParam();
    Run(change.before);
    Stop();
    Run(change.after);
    const auto retained = RetainedOnBroker(m_broker.Port());
    std::size_t documents = 0, states = 0;
    for (const auto& [topic, payload] : retained) {
        if (topic == kForeignDocument || topic == kForeignState)
            continue;
        if (topic.starts_with(kDiscovery + "/")) {
            ++documents;
            EXPECT_NE(topic.find("/" + change.clientIdAfter + "/"), std::string::npos) << topic;
        } else {
            ++states;
            EXPECT_TRUE(topic.starts_with(change.baseAfter + "/")) << topic;
        }
    }
    EXPECT_EQ(documents, change.documentsAfter);
    EXPECT_GT(states, 0u);
    ExpectForeignTopicsKept();
}

INSTANTIATE_TEST_SUITE_P(
    Changes, GatewaySettingsChange,
    testing::Values(
        ChangeCase{"ClientId", "ClientId=gw-one\n", "ClientId=gw-two\n", "gw-two", "homepanel", 1},
        ChangeCase{"ClientIdPerEntity", "ClientId=gw-one\nDiscoveryMode=entities\n",
                   "ClientId=gw-two\nDiscoveryMode=entities\n", "gw-two", "homepanel", kPerEntityDocuments},
        ChangeCase{"BaseTopic", "BaseTopic=house/one\n", "BaseTopic=house/two\n", kClientId, "house/two", 1},
        ChangeCase{"BackToPerEntity", "", "DiscoveryMode=entities\n", kClientId, "homepanel", kPerEntityDocuments},
        ChangeCase{"DiscoveryOff", "", "DiscoveryPrefix=\n", "", "homepanel", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Two gateways on one broker, their records in one state folder: restarting
// either clears nothing of the other's.
TEST_F(GatewayRetainedTopics, ASecondGatewayKeepsItsDocuments)
{
    GatewayProcess second;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("STATE_DIRECTORY"), m_gateway.StateFolder());
    second.SetEnvironment(environment);
    second.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(),
                                  "PollSeconds=0\nClientId=gw-second\nBaseTopic=second\n"));
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(second.WaitForLog(kCleanupDone, kGatewayDeadline));

    Run("ClientId=gw-first\n");
    Stop();
    Run("ClientId=gw-first\nDiscoveryMode=entities\n");  // our own documents change form
    second.SendSignal(SIGTERM);
    ASSERT_TRUE(second.WaitForEnd(kGatewayDeadline));
    second.ClearLog();
    ASSERT_TRUE(second.Start());
    ASSERT_TRUE(second.WaitForLog(kCleanupDone, kGatewayDeadline));

    EXPECT_EQ(QDir(m_gateway.StateFolder()).entryList({QStringLiteral("*.topics")}, QDir::Files).size(), 2);
    const auto retained = RetainedOnBroker(m_broker.Port());
    EXPECT_EQ(DiscoveryDocumentsOf(retained, "gw-second"), 1u);
    EXPECT_EQ(retained.count(DeviceTopic("gw-second")), 1u);
    EXPECT_EQ(retained.count("second/status"), 1u);
    EXPECT_EQ(DiscoveryDocumentsOf(retained, "gw-first"), kPerEntityDocuments);
    ExpectForeignTopicsKept();
}

// For a retired controller: every retained topic of ours goes, the
// documents of both forms, the states and the availability; nothing else.
TEST_F(GatewayRetainedTopics, RemoveLeavesNoRetainedTopicOfOurs)
{
    Run("DiscoveryMode=entities\n");
    Confirm("RELAY-STATE-255,0,0,0,5,OK", Topic("relay/3/state"), "ON");
    Stop();
    Run("");
    Stop();
    ASSERT_FALSE(RetainedOnBroker(m_broker.Port()).empty());

    EXPECT_EQ(m_gateway.RunToEnd({QStringLiteral("--config"), m_gateway.ConfigPath(), QStringLiteral("--remove")},
                                 kGatewayDeadline),
              0)
        << m_gateway.Log().toStdString();
    const auto retained = RetainedOnBroker(m_broker.Port());
    for (const auto& [topic, payload] : retained)
        EXPECT_TRUE(topic == kForeignDocument || topic == kForeignState) << topic << " = " << payload;
    ExpectForeignTopicsKept();
    EXPECT_TRUE(QDir(m_gateway.StateFolder()).entryList({QStringLiteral("*.topics")}, QDir::Files).isEmpty());
}

// A record that is damaged, or names a topic that is not ours, costs one log
// line and clears nothing.
TEST_F(GatewayRetainedTopics, AnUnusableRecordClearsNothing)
{
    const std::string file =
        m_gateway.StateFolder().toStdString() + "/" +
        TopicRecordFileName("127.0.0.1", m_broker.Port(), m_gateway.ConfigPath().toStdString());
    ASSERT_TRUE(QDir().mkpath(m_gateway.StateFolder()));
    const std::string broker = "127.0.0.1:" + std::to_string(m_broker.Port());
    for (const std::string& text :
         {std::string("\x01\x02 not a record"),
          "broker " + broker + "\nconfiguration c\nbase-topic cellar\ndiscovery-prefix homeassistant\n"
          "client-id cellar-gateway\ntopic " + kForeignDocument + "\ntopic " + kForeignState + "\n"}) {
        QFile record(QString::fromStdString(file));
        ASSERT_TRUE(record.open(QIODevice::WriteOnly | QIODevice::Truncate));
        record.write(QByteArray::fromStdString(text));
        record.close();
        Run("");
        EXPECT_EQ(m_gateway.Log().count(QStringLiteral("is not used")), 1) << m_gateway.Log().toStdString();
        Stop();
        ExpectForeignTopicsKept();
    }
}

}  // namespace
}  // namespace homepanel::test
