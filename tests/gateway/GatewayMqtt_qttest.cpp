// The gateway executable between a real mosquitto and a controller played by
// the test: discovery, commands, confirmations, sensor values, and what
// follows when the broker, the hub or the controller restarts.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <csignal>
#include <gtest/gtest.h>
#include <map>

#include "gateway/GatewayRig.h"
#include "sensor/SensorFrame.h"
#include "sensor/SensorFrameEncoder.h"
#include "support/HomeAssistantRules.h"

namespace homepanel::test {
namespace {

// 32 switches, 2 buttons, 16 inputs, 16 voltages, 5 temperatures and the two
// link diagnostics.
constexpr std::size_t kDiscoveryDocuments = 73;

bool IsRelayState(const ReceivedMessage& m)
{
    return m.topic.starts_with(Topic("relay/")) && m.topic.ends_with("/state");
}

bool IsDeviceDocument(const ReceivedMessage& m)
{
    return m.topic == kDeviceTopic && !m.payload.empty();
}

QStringList AvailabilityTopics(const QJsonObject& document)
{
    QStringList topics;
    for (const auto& entry : document.value(QStringLiteral("availability")).toArray())
        topics << entry.toObject().value(QStringLiteral("topic")).toString();
    return topics;
}

std::string Text(const QJsonObject& document, const char* key)
{
    return document.value(QString::fromLatin1(key)).toString().toStdString();
}

using GatewayMqtt = GatewayRig;

class GatewayDiscovery : public GatewayRig, public testing::WithParamInterface<const char*> {};

// Either form describes the same entities: the device document's components
// are read here as the per-entity documents they replace.
TEST_P(GatewayDiscovery, DescribesEveryRelayInputAndReading)
{
    const bool deviceForm = std::string(GetParam()) == "device";
    StartGateway("PollSeconds=0\nDiscoveryMode=" + QByteArray(GetParam()) + "\n");
    if (deviceForm)
        ASSERT_TRUE(m_watcher->WaitForCount(IsDeviceDocument, 1, kGatewayDeadline));
    else
        ASSERT_TRUE(m_watcher->WaitForCount(IsDiscovery, kDiscoveryDocuments, kGatewayDeadline));
    const auto documents = EntityDocuments(*m_watcher);

    struct Kind {
        std::string component;
        std::string object;  // object id without its number
        int count;
        std::string linkStatus;  // the controller connection it depends on
        std::string stateTail;   // "relay" gives B/relay/N/state
        std::string deviceClass, unit;
        int precision;  // decimals shown, for sensors
    };
    const Kind kinds[] = {
        {"switch", "relay", 32, "relay/status", "relay", "", "", 0},
        {"binary_sensor", "input", 16, "sensor/status", "input", "", "", 0},
        {"sensor", "analog", 16, "sensor/status", "analog", "voltage", "V", 2},
        {"sensor", "temperature", 5, "sensor/status", "temperature", "temperature", "\u00b0C", 1},
    };
    std::size_t expectedTotal = 2;  // the two buttons
    for (const auto& kind : kinds) {
        expectedTotal += static_cast<std::size_t>(kind.count);
        for (int n = 1; n <= kind.count; ++n) {
            const std::string object = kind.object + "_" + std::to_string(n);
            const std::string topic = kDiscovery + "/" + kind.component + "/" + kClientId + "/" + object + "/config";
            SCOPED_TRACE(topic);
            ASSERT_EQ(documents.count(topic), 1u);
            const QJsonObject& doc = documents.at(topic);
            EXPECT_EQ(Text(doc, "unique_id"), kClientId + "_" + object);
            EXPECT_EQ(Text(doc, "default_entity_id"), kind.component + ".homepanel_gateway_" + object);
            EXPECT_EQ(Text(doc, "state_topic"), Topic(kind.stateTail + "/" + std::to_string(n) + "/state"));
            EXPECT_FALSE(Text(doc, "name").empty());
            EXPECT_EQ(AvailabilityTopics(doc), (QStringList{QString::fromStdString(Topic("status")),
                                                            QString::fromStdString(Topic(kind.linkStatus))}));
            EXPECT_EQ(Text(doc, "availability_mode"), "all");
            const QJsonObject device = doc.value(QStringLiteral("device")).toObject();
            EXPECT_EQ(device.value(QStringLiteral("identifiers")).toArray(),
                      QJsonArray{QString::fromStdString(kClientId)});
            EXPECT_EQ(Text(device, "name"), "Test House");
            EXPECT_EQ(Text(device, "manufacturer"), "Velmora");  // the panel's default footer
            EXPECT_EQ(Text(device, "model"), "Test House");
            EXPECT_FALSE(Text(device, "sw_version").empty());
            const QJsonObject origin = doc.value(QStringLiteral("origin")).toObject();
            EXPECT_EQ(Text(origin, "name"), "homepanel-gateway");
            EXPECT_EQ(Text(origin, "sw_version"), Text(device, "sw_version"));
            if (kind.component == "switch") {
                EXPECT_EQ(Text(doc, "command_topic"), Topic("relay/" + std::to_string(n) + "/set"));
                EXPECT_EQ(Text(doc, "payload_on"), "ON");
                EXPECT_EQ(Text(doc, "payload_off"), "OFF");
            } else if (kind.component == "binary_sensor") {
                EXPECT_EQ(Text(doc, "payload_on"), "ON");
                EXPECT_EQ(Text(doc, "payload_off"), "OFF");
            } else {
                EXPECT_EQ(Text(doc, "device_class"), kind.deviceClass);
                EXPECT_EQ(Text(doc, "unit_of_measurement"), kind.unit);
                EXPECT_EQ(Text(doc, "state_class"), "measurement");
                EXPECT_EQ(doc.value(QStringLiteral("suggested_display_precision")).toInt(-1), kind.precision);
            }
        }
    }
    for (const auto& [object, press] : {std::pair{"all_on", "ON"}, std::pair{"all_off", "OFF"}}) {
        const std::string topic = kDiscovery + "/button/" + kClientId + "/" + object + "/config";
        SCOPED_TRACE(topic);
        ASSERT_EQ(documents.count(topic), 1u);
        const QJsonObject& doc = documents.at(topic);
        EXPECT_EQ(Text(doc, "unique_id"), kClientId + "_" + object);
        EXPECT_EQ(Text(doc, "default_entity_id"), "button.homepanel_gateway_" + std::string(object));
        EXPECT_EQ(Text(doc, "command_topic"), Topic("relay/all/set"));
        EXPECT_EQ(Text(doc, "payload_press"), press);
        EXPECT_EQ(AvailabilityTopics(doc), (QStringList{QString::fromStdString(Topic("status")),
                                                        QString::fromStdString(Topic("relay/status"))}));
    }
    for (const auto& [object, link] :
         {std::pair{"relay_link", "relay/status"}, std::pair{"sensor_link", "sensor/status"}}) {
        const std::string topic = kDiscovery + "/binary_sensor/" + kClientId + "/" + object + "/config";
        SCOPED_TRACE(topic);
        ASSERT_EQ(documents.count(topic), 1u);
        const QJsonObject& doc = documents.at(topic);
        EXPECT_EQ(Text(doc, "state_topic"), Topic(link));
        EXPECT_EQ(Text(doc, "payload_on"), "online");
        EXPECT_EQ(Text(doc, "payload_off"), "offline");
        EXPECT_EQ(Text(doc, "device_class"), "connectivity");
        EXPECT_EQ(Text(doc, "entity_category"), "diagnostic");
        EXPECT_EQ(AvailabilityTopics(doc), QStringList{QString::fromStdString(Topic("status"))});
        ++expectedTotal;
    }
    EXPECT_EQ(documents.size(), expectedTotal);
    EXPECT_EQ(expectedTotal, kDiscoveryDocuments);
    for (const auto& [topic, doc] : documents)
        EXPECT_FALSE(doc.contains(QStringLiteral("object_id"))) << topic;

    // Names come from the captions of the INI file.
    EXPECT_EQ(Text(documents.at(kDiscovery + "/switch/" + kClientId + "/relay_1/config"), "name"), "Hall");
    EXPECT_EQ(Text(documents.at(kDiscovery + "/switch/" + kClientId + "/relay_32/config"), "name"), "Garden");
    EXPECT_EQ(Text(documents.at(kDiscovery + "/binary_sensor/" + kClientId + "/input_3/config"), "name"), "Front door");

    // Retained: a hub that subscribes later gets every document from the
    // broker, in one message or in 73, and nothing of the other form.
    ASSERT_TRUE(m_gateway.WaitForLog(QStringLiteral("retained topics this configuration no longer publishes")));
    const auto retained = RetainedOnBroker(m_broker.Port());
    std::size_t documentsKept = 0;
    for (const auto& [topic, payload] : retained)
        documentsKept += topic.starts_with(kDiscovery + "/") ? 1 : 0;
    EXPECT_EQ(documentsKept, deviceForm ? 1u : kDiscoveryDocuments);
    EXPECT_EQ(retained.count(kDeviceTopic), deviceForm ? 1u : 0u);
}

// Every document on the broker, read by the rules Home Assistant applies, with
// the states and availability the gateway published meanwhile.
TEST_P(GatewayDiscovery, EveryDocumentFollowsHomeAssistantsRules)
{
    StartGateway("PollSeconds=0\nDiscoveryMode=" + QByteArray(GetParam()) + "\n");
    Confirm("RELAY-STATE-255,0,0,0,5,OK", Topic("relay/3/state"), "ON");
    Confirm("RELAY-KEY-255,3,0,OK", Topic("relay/3/state"), "OFF");
    ASSERT_TRUE(m_gateway.WaitForLog(QStringLiteral("retained topics this configuration no longer publishes")));
    SeenPayloads seen;
    for (const auto& m : m_watcher->Messages())
        if (m.topic.starts_with(kBase + "/"))
            seen[m.topic].insert(m.payload);
    ASSERT_EQ(seen[Topic("relay/1/state")], (std::set<std::string>{"ON"}));
    ASSERT_EQ(seen[Topic("relay/3/state")], (std::set<std::string>{"ON", "OFF"}));
    std::size_t checked = 0;
    for (const auto& [topic, payload] : RetainedOnBroker(m_broker.Port())) {
        if (!topic.starts_with(kDiscovery + "/"))
            continue;
        const auto document = nlohmann::json::parse(payload, nullptr, false);
        for (const std::string& problem : HomeAssistantProblems(topic, document, seen))
            ADD_FAILURE() << problem;
        ++checked;
    }
    EXPECT_EQ(checked, std::string(GetParam()) == "device" ? 1u : kDiscoveryDocuments);
}

INSTANTIATE_TEST_SUITE_P(Forms, GatewayDiscovery, testing::Values("device", "entities"));

// The one document of the device form: the device, the origin and every
// entity once, as Home Assistant's device discovery has them.
TEST_F(GatewayMqtt, DeviceDocumentHoldsSeventyThreeComponents)
{
    StartGateway();
    ASSERT_TRUE(m_watcher->WaitForCount(IsDeviceDocument, 1, kGatewayDeadline));
    const auto message = m_watcher->Latest(kDeviceTopic);
    const QJsonObject document = QJsonDocument::fromJson(QByteArray::fromStdString(message->payload)).object();
    EXPECT_EQ(document.value(QStringLiteral("dev")).toObject().value(QStringLiteral("identifiers")).toArray(),
              QJsonArray{QString::fromStdString(kClientId)});
    EXPECT_EQ(Text(document.value(QStringLiteral("o")).toObject(), "name"), "homepanel-gateway");
    const QJsonObject components = document.value(QStringLiteral("cmps")).toObject();
    EXPECT_EQ(static_cast<std::size_t>(components.size()), kDiscoveryDocuments);
    for (auto it = components.begin(); it != components.end(); ++it) {
        const QJsonObject component = it.value().toObject();
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_FALSE(Text(component, "p").empty());
        EXPECT_EQ(Text(component, "unique_id"), kClientId + "_" + it.key().toStdString());
        EXPECT_FALSE(component.contains(QStringLiteral("object_id")));
        if (Text(component, "device_class") == "voltage") {
            EXPECT_EQ(component.value(QStringLiteral("suggested_display_precision")).toInt(-1), 2);
        }
    }
}

TEST_F(GatewayMqtt, EmptyDiscoveryPrefixPublishesNoDiscovery)
{
    StartGateway("PollSeconds=0\nDiscoveryPrefix=\n");
    Confirm("RELAY-KEY-255,2,1,OK", Topic("relay/2/state"), "ON");
    EXPECT_EQ(m_watcher->Count(IsDiscoveryTopic), 0u);
}

// Each command, in order, against what the controller must have received.
// An ON or OFF the last confirmed state already shows sends nothing; while no
// state is known it waits for the answer to the state query. The controller
// acknowledges each command but relay 7's (those the steps confirm), since
// nothing more goes to a relay whose last command is unanswered.
TEST_F(GatewayMqtt, CommandsPutExactBytesOnTheWire)
{
    StartGateway();
    struct Step {
        const char* topic;  // under the base topic; nullptr: the controller confirms `payload`
        const char* payload;
        const char* sent;  // what the controller must receive for it ("" = nothing)
    };
    const Step steps[] = {
        {"relay/5/set", "TOGGLE", "RELAY-KEY-255,5,1"},
        {"relay/7/set", "OFF", ""},             // nothing known of relay 7 yet: held until it is
        {nullptr, "RELAY-KEY-255,7,0,OK", ""},  // already off: the held OFF needs nothing
        {"relay/7/set", "OFF", ""},             // already off
        {"relay/7/set", "ON", "RELAY-KEY-255,7,1"},
        {nullptr, "RELAY-KEY-255,7,1,OK", ""},
        {"relay/7/set", "ON", ""},  // already on
        {"relay/7/set", "OFF", "RELAY-KEY-255,7,1"},
        {"relay/all/set", "ON", "RELAY-AON-255,1,1"},
        {"relay/all/set", "OFF", "RELAY-AOF-255,1,1"},
        {"relay/32/set", "TOGGLE", "RELAY-KEY-255,32,1"},
    };
    std::string expected;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.payload);
        if (step.topic == nullptr) {
            m_relay.Send(step.payload);
            const bool on = QByteArray(step.payload).endsWith("1,OK");
            ASSERT_TRUE(m_watcher->WaitForPayload(Topic("relay/7/state"), on ? "ON" : "OFF", kGatewayDeadline));
            continue;
        }
        ASSERT_TRUE(m_watcher->Publish(Topic(step.topic), step.payload));
        expected += step.sent;
        // A command that sends nothing is followed by one that does, so the
        // wait below proves the first one was handled.
        const std::string marker = "RELAY-KEY-255,16,1";
        if (std::string(step.sent).empty()) {
            ASSERT_TRUE(m_watcher->Publish(Topic("relay/16/set"), "TOGGLE"));
            expected += marker;
        }
        ASSERT_TRUE(WaitFor([&] { return CommandsWithoutQueries(m_relay.AllReceived()).size() >= expected.size(); },
                            kGatewayDeadline));
        EXPECT_EQ(CommandsWithoutQueries(m_relay.AllReceived()), expected);
        for (const std::string& command :
             {std::string(step.sent), std::string(std::string(step.sent).empty() ? marker : "")}) {
            if (command.empty() || command.starts_with("RELAY-KEY-255,7,"))
                continue;
            // "RELAY-AON-255,1,1" -> "RELAY-AON-255,1,1,OK"; a toggle is answered "on".
            // Taken before the next command, which comes by another way.
            const QString taken = QStringLiteral("controller: reply \"%1,OK\"").arg(QString::fromStdString(command));
            const qsizetype before = m_gateway.Log().count(taken);
            m_relay.Send(QByteArray::fromStdString(command + ",OK"));
            ASSERT_TRUE(WaitFor([&] { return m_gateway.Log().count(taken) > before; }, kGatewayDeadline));
        }
    }
}

TEST_F(GatewayMqtt, ConfirmationsBecomeRetainedStates)
{
    StartGateway();
    struct Case {
        QByteArray reply;
        std::vector<std::pair<int, const char*>> states;
    };
    const Case cases[] = {
        {"RELAY-KEY-255,3,1,OK", {{3, "ON"}}},
        {"RELAY-SET-255,4,1,OK", {{4, "ON"}}},
        {"RELAY-KEY-255,3,0,OK", {{3, "OFF"}}},
        {"RELAY-AON-255,1,1,OK", {{1, "ON"}, {17, "ON"}, {32, "ON"}}},
        {"RELAY-AOF-255,1,1,OK", {{1, "OFF"}, {4, "OFF"}, {32, "OFF"}}},
        // Field 4 carries relays 1 … 8, field 1 relays 25 … 32.
        {"RELAY-STATE-255,128,0,2,5,OK", {{1, "ON"}, {2, "OFF"}, {3, "ON"}, {10, "ON"}, {32, "ON"}, {31, "OFF"}}},
    };
    // States are published on change: each case is checked against the
    // latest message per relay, and each changes at least one of them.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        m_relay.Send(c.reply);
        for (const auto& [relay, payload] : c.states) {
            const std::string topic = Topic("relay/" + std::to_string(relay) + "/state");
            ASSERT_TRUE(WaitFor(
                [&] {
                    const auto latest = m_watcher->Latest(topic);
                    return latest && latest->payload == payload;
                },
                kGatewayDeadline))
                << topic;
        }
    }
    // A client that comes later is told the states by the broker.
    auto late = Watch();
    ASSERT_TRUE(late);
    for (const auto& [relay, payload] : {std::pair{1, "ON"}, std::pair{2, "OFF"}, std::pair{32, "ON"}}) {
        const std::string topic = Topic("relay/" + std::to_string(relay) + "/state");
        ASSERT_TRUE(late->WaitForPayload(topic, payload, kGatewayDeadline)) << topic;
        EXPECT_TRUE(late->Latest(topic)->retained);
    }
}

TEST_F(GatewayMqtt, NoStateFromACommandAlone)
{
    StartGateway();
    ASSERT_TRUE(m_watcher->Publish(Topic("relay/6/set"), "TOGGLE"));
    ASSERT_TRUE(WaitFor([&] { return CommandsWithoutQueries(m_relay.AllReceived()) == "RELAY-KEY-255,6,1"; },
                        kGatewayDeadline));
    // Only the controller's answer makes a state; a later one proves the
    // gateway had every chance to publish one for relay 6.
    Confirm("RELAY-KEY-255,9,1,OK", Topic("relay/9/state"), "ON");
    EXPECT_FALSE(m_watcher->Latest(Topic("relay/6/state")).has_value());
}

// Replies glued into one segment or split across several are all taken.
TEST_F(GatewayMqtt, GluedAndSplitRepliesAreAllHandled)
{
    StartGateway();
    m_relay.Send("RELAY-KEY-255,1,1,OKRELAY-KEY-255,2,1,OK\r\nRELAY-SET-255,3,1,OK");
    for (const char* relay : {"1", "2", "3"})
        ASSERT_TRUE(m_watcher->WaitForPayload(Topic(std::string("relay/") + relay + "/state"), "ON", kGatewayDeadline));

    // One reply in three pieces; each piece is seen by the gateway before the
    // next is sent (a sensor frame sent after it is published only once the
    // gateway has read what came before).
    const QByteArray pieces[] = {"RELAY-KE", "Y-255,4,1,", "OK"};
    bool input = false;
    for (const auto& piece : pieces) {
        m_relay.Send(piece);
        input = !input;
        DigitalInputRecord inputs{};
        inputs.active[0] = input;
        m_sensor.Send(QByteArray::fromStdString(EncodeSensorFrame(inputs)));
        ASSERT_TRUE(WaitFor(
            [&] {
                const auto latest = m_watcher->Latest(Topic("input/1/state"));
                return latest && latest->payload == (input ? "ON" : "OFF");
            },
            kGatewayDeadline));
    }
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("relay/4/state"), "ON", kGatewayDeadline));

    // A state report split in two.
    m_relay.Send("RELAY-STATE-255,0,0,0,");
    m_relay.Send("0,OK");
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("relay/4/state"), "OFF", kGatewayDeadline));
    // A report with a bad field changes nothing; the reply after it still counts.
    m_relay.Send("RELAY-STATE-255,255,255,255,zz,OK\r\nRELAY-KEY-255,8,1,OK");
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("relay/8/state"), "ON", kGatewayDeadline));
    for (const int relay : {1, 2, 9, 32}) {
        const auto latest = m_watcher->Latest(Topic("relay/" + std::to_string(relay) + "/state"));
        EXPECT_TRUE(!latest || latest->payload == "OFF") << relay;
    }
}

// A controller that serves both connections on one port pushes its frames on
// the relay connection too; the reply after such a frame still counts.
TEST_F(GatewayMqtt, SensorFrameOnTheRelayConnectionHidesNoReply)
{
    StartGateway();
    DigitalInputRecord inputs{};
    inputs.active[1] = true;
    m_relay.Send(QByteArray::fromStdString(EncodeSensorFrame(inputs)));
    // Seen by the gateway before the reply is sent (see the split replies above).
    m_sensor.Send(QByteArray::fromStdString(EncodeSensorFrame(inputs)));
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("input/2/state"), "ON", kGatewayDeadline));
    Confirm("RELAY-KEY-255,11,1,OK", Topic("relay/11/state"), "ON");
}

TEST_F(GatewayMqtt, SensorFramesBecomeStates)
{
    StartGateway();
    DigitalInputRecord inputs{};
    inputs.active[0] = true;
    inputs.active[15] = true;
    m_sensor.Send(QByteArray::fromStdString(EncodeSensorFrame(inputs)));
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("input/1/state"), "ON", kGatewayDeadline));
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("input/16/state"), "ON", kGatewayDeadline));
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("input/2/state"), "OFF", kGatewayDeadline));

    std::array<std::int16_t, kAnalogChannelCount> analog{};
    analog[0] = 330;
    analog[15] = -1;
    m_sensor.Send(QByteArray::fromStdString(EncodeAnalogFrame(analog)));
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("analog/1/state"), "3.30", kGatewayDeadline));
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("analog/16/state"), "-0.01", kGatewayDeadline));

    std::array<std::int16_t, kTemperatureSensorCount> temperatures{};
    temperatures[4] = -530;
    temperatures[0] = 2150;
    m_sensor.Send(QByteArray::fromStdString(EncodeTemperatureFrame(temperatures)));
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("temperature/5/state"), "-5.30", kGatewayDeadline));
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("temperature/1/state"), "21.50", kGatewayDeadline));

    // Two frames in one read event are no frame, as at the panel.
    m_sensor.Send(
        QByteArray::fromStdString(EncodeSensorFrame(DigitalInputRecord{}) + EncodeSensorFrame(DigitalInputRecord{})));
    ASSERT_TRUE(m_gateway.WaitForLog(QStringLiteral("ignored 122 sensor bytes"), kGatewayDeadline));
    temperatures[4] = 100;
    m_sensor.Send(QByteArray::fromStdString(EncodeTemperatureFrame(temperatures)));
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("temperature/5/state"), "1.00", kGatewayDeadline));
    EXPECT_EQ(m_watcher->Latest(Topic("input/1/state"))->payload, "ON");

    // Retained, for a hub that comes later.
    auto late = Watch();
    ASSERT_TRUE(late);
    for (const auto& [tail, payload] : {std::pair{"input/1/state", "ON"}, std::pair{"analog/1/state", "3.30"},
                                        std::pair{"temperature/5/state", "1.00"}}) {
        ASSERT_TRUE(late->WaitForPayload(Topic(tail), payload, kGatewayDeadline)) << tail;
        EXPECT_TRUE(late->Latest(Topic(tail))->retained) << tail;
    }
}

// What a broker or another client sends that the gateway cannot use changes
// nothing at the controller, and the gateway goes on.
TEST_F(GatewayMqtt, UnusableMessagesAreIgnored)
{
    StartGateway();
    const std::pair<std::string, std::string> messages[] = {
        {"relay/1/set", std::string(300, 'x')},
        {"relay/1/set", "on"},
        {"relay/1/set", "TOGGLE "},
        {"relay/0/set", "TOGGLE"},
        {"relay/33/set", "TOGGLE"},
        {"relay/01/set", "TOGGLE"},
        {"relay/all/set", "TOGGLE"},
        {"relay/1/state", "ON"},
        {"relay/x/set", "ON"},
    };
    for (const auto& [tail, payload] : messages)
        ASSERT_TRUE(m_watcher->Publish(Topic(tail), payload));
    ASSERT_TRUE(m_watcher->Publish(Topic("relay/2/set"), "TOGGLE"));
    ASSERT_TRUE(WaitFor([&] { return !CommandsWithoutQueries(m_relay.AllReceived()).empty(); }, kGatewayDeadline));
    EXPECT_EQ(CommandsWithoutQueries(m_relay.AllReceived()), "RELAY-KEY-255,2,1");
    EXPECT_TRUE(m_gateway.IsRunning());
}

TEST_F(GatewayMqtt, PollSecondsQueriesTheStateWhileConnected)
{
    StartGateway("PollSeconds=1\n");
    // Each query answered as a controller would: the next poll waits for the answer to the last.
    int answered = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            const int asked = StateQueryCount(m_relay.AllReceived());
            for (; answered < asked; ++answered)
                m_relay.Send("RELAY-STATE-255,0,0,0,0,OK");
            return asked >= 3;
        },
        kGatewayDeadline));
}

// The hub's birth message: everything it needs is published again, since a
// broker that lost its store would otherwise leave it with nothing; all but
// the gateway's own "online", which stays retained until its will replaces it
// and which, sent again, would be a birth to a gateway whose prefix it is.
TEST_F(GatewayMqtt, HubBirthMessageRepublishesEverything)
{
    StartGateway();
    Confirm("RELAY-STATE-255,0,0,0,1,OK", Topic("relay/1/state"), "ON");
    ASSERT_TRUE(m_watcher->WaitForCount(IsDeviceDocument, 1, kGatewayDeadline));
    m_watcher->Clear();

    ASSERT_TRUE(m_watcher->Publish(kDiscovery + "/status", "online"));
    ASSERT_TRUE(m_watcher->WaitForCount(IsDeviceDocument, 1, kGatewayDeadline));
    ASSERT_TRUE(m_watcher->WaitForCount(IsRelayState, 32, kGatewayDeadline));
    EXPECT_TRUE(m_watcher->WaitForPayload(Topic("relay/status"), "online"));
    EXPECT_TRUE(m_watcher->WaitForPayload(Topic("sensor/status"), "online"));
    EXPECT_EQ(m_watcher->Latest(Topic("relay/1/state"))->payload, "ON");
    EXPECT_FALSE(m_watcher->Latest(Topic("status")));

    // "offline" from the hub asks for nothing.
    m_watcher->Clear();
    ASSERT_TRUE(m_watcher->Publish(kDiscovery + "/status", "offline"));
    Confirm("RELAY-KEY-255,2,1,OK", Topic("relay/2/state"), "ON");
    EXPECT_EQ(m_watcher->Count(IsDiscoveryTopic), 0u);
}

// A broker restarted without its store gets discovery, availability and every
// known state again from the gateway's reconnect.
TEST_F(GatewayMqtt, BrokerRestartRepublishesEverything)
{
    StartGateway();
    Confirm("RELAY-STATE-255,0,0,0,3,OK", Topic("relay/2/state"), "ON");
    m_watcher.reset();

    m_broker.Stop();
    // The controller side carries on while the broker is away.
    m_relay.Send("RELAY-KEY-255,5,1,OK");
    ASSERT_TRUE(m_gateway.WaitForLog(QStringLiteral("RELAY-KEY-255,5,1,OK"), kGatewayDeadline));
    ASSERT_TRUE(m_broker.Start()) << m_broker.Failure().toStdString();

    m_watcher = Watch();
    ASSERT_TRUE(m_watcher);
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("status"), "online", kGatewayDeadline));
    ASSERT_TRUE(m_watcher->WaitForCount(IsDeviceDocument, 1, kGatewayDeadline));
    ASSERT_TRUE(m_watcher->WaitForCount(IsRelayState, 32, kGatewayDeadline));
    EXPECT_EQ(m_watcher->Latest(Topic("relay/1/state"))->payload, "ON");
    EXPECT_EQ(m_watcher->Latest(Topic("relay/2/state"))->payload, "ON");
    EXPECT_EQ(m_watcher->Latest(Topic("relay/5/state"))->payload, "ON");
    EXPECT_EQ(m_watcher->Latest(Topic("relay/3/state"))->payload, "OFF");
    EXPECT_TRUE(m_watcher->WaitForPayload(Topic("relay/status"), "online"));
    EXPECT_TRUE(m_watcher->WaitForPayload(Topic("sensor/status"), "online"));
}

// No broker at start: the controller side works all the same, and the
// gateway comes online once the broker is there.
TEST_F(GatewayMqtt, BrokerAbsentAtStartIsWaitedFor)
{
    m_watcher.reset();
    m_broker.Stop();
    m_gateway.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(), "PollSeconds=0\n"));
    ASSERT_TRUE(m_gateway.Start());
    ASSERT_TRUE(WaitFor([this] { return StateQueryCount(m_relay.AllReceived()) >= 1; }, kGatewayDeadline));
    m_relay.Send("RELAY-KEY-255,12,1,OK");
    ASSERT_TRUE(m_gateway.WaitForLog(QStringLiteral("MQTT: cannot connect"), kGatewayDeadline));

    ASSERT_TRUE(m_broker.Start()) << m_broker.Failure().toStdString();
    m_watcher = Watch();
    ASSERT_TRUE(m_watcher);
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("status"), "online", kGatewayDeadline));
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("relay/12/state"), "ON", kGatewayDeadline));
    EXPECT_TRUE(m_watcher->WaitForPayload(Topic("relay/status"), "online"));
}

// Retries back off: 1 s, then doubling (up to 30 s), so an absent broker is
// not hammered.
TEST_F(GatewayMqtt, BrokerRetriesBackOff)
{
    m_watcher.reset();
    m_broker.Stop();
    m_gateway.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(), "PollSeconds=0\n"));
    ASSERT_TRUE(m_gateway.Start());
    ASSERT_TRUE(m_gateway.WaitForLog(QStringLiteral("MQTT: next attempt in 4000 ms"), kGatewayDeadline));
    const QString log = m_gateway.Log();
    const auto first = log.indexOf(QStringLiteral("next attempt in 1000 ms"));
    const auto second = log.indexOf(QStringLiteral("next attempt in 2000 ms"));
    const auto third = log.indexOf(QStringLiteral("next attempt in 4000 ms"));
    EXPECT_TRUE(first >= 0 && first < second && second < third) << log.toStdString();
    EXPECT_EQ(log.count(QStringLiteral("MQTT: connecting to")), 3) << log.toStdString();
}

TEST_F(GatewayMqtt, ControllerRestartIsFollowedByAvailabilityAndStates)
{
    StartGateway();
    Confirm("RELAY-KEY-255,1,1,OK", Topic("relay/1/state"), "ON");
    const quint16 relayPort = m_relay.Port();
    const quint16 sensorPort = m_sensor.Port();

    const auto relayOffline = Carries(Topic("relay/status"), "offline");
    const auto sensorOffline = Carries(Topic("sensor/status"), "offline");
    const std::size_t relayOfflineBefore = m_watcher->Count(relayOffline);
    const std::size_t sensorOfflineBefore = m_watcher->Count(sensorOffline);
    m_relay.StopListening();
    m_sensor.StopListening();
    m_relay.CloseAll();
    m_sensor.CloseAll();
    ASSERT_TRUE(m_watcher->WaitForCount(relayOffline, relayOfflineBefore + 1, kGatewayDeadline));
    ASSERT_TRUE(m_watcher->WaitForCount(sensorOffline, sensorOfflineBefore + 1, kGatewayDeadline));
    // States keep their retained values meanwhile.
    EXPECT_EQ(m_watcher->Latest(Topic("relay/1/state"))->payload, "ON");

    m_watcher->Clear();
    const int queriesBefore = StateQueryCount(m_relay.AllReceived());
    ASSERT_TRUE(m_relay.Listen(relayPort));
    ASSERT_TRUE(m_sensor.Listen(sensorPort));
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("relay/status"), "online", kGatewayDeadline));
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("sensor/status"), "online", kGatewayDeadline));
    // The state query on re-establishment refreshes the states.
    ASSERT_TRUE(WaitFor([&] { return StateQueryCount(m_relay.AllReceived()) > queriesBefore; }, kGatewayDeadline));
    Confirm("RELAY-STATE-255,0,0,0,2,OK", Topic("relay/1/state"), "OFF");
    // Relay 2's state may still be on its way to the watcher.
    EXPECT_TRUE(m_watcher->WaitForPayload(Topic("relay/2/state"), "ON", kGatewayDeadline));
}

TEST_F(GatewayMqtt, BrokerPublishesTheWillWhenTheGatewayIsKilled)
{
    StartGateway();
    m_watcher->Clear();
    m_gateway.SendSignal(SIGKILL);
    ASSERT_TRUE(m_gateway.WaitForEnd(kGatewayDeadline));
    ASSERT_TRUE(m_watcher->WaitForPayload(Topic("status"), "offline", kGatewayDeadline));
    auto late = Watch();
    ASSERT_TRUE(late);
    ASSERT_TRUE(late->WaitForPayload(Topic("status"), "offline", kGatewayDeadline));
    EXPECT_TRUE(late->Latest(Topic("status"))->retained);
}

TEST_F(GatewayMqtt, TerminationPublishesOfflineAndExitsCleanly)
{
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        GatewayProcess gateway;
        gateway.WriteConfig(GatewayIni(m_relay.Port(), m_sensor.Port(), m_broker.Port(), "PollSeconds=0\n"));
        m_watcher->Clear();
        ASSERT_TRUE(gateway.Start());
        ASSERT_TRUE(m_watcher->WaitForPayload(Topic("status"), "online", kGatewayDeadline));
        ASSERT_TRUE(m_watcher->WaitForPayload(Topic("relay/status"), "online", kGatewayDeadline));

        gateway.SendSignal(signalNumber);
        // The orderly end must fit in the 2 s a service manager gives it.
        ASSERT_TRUE(gateway.WaitForEnd(std::chrono::milliseconds(2000))) << gateway.Log().toStdString();
        EXPECT_EQ(gateway.ExitStatus(), QProcess::NormalExit);
        EXPECT_EQ(gateway.ExitCode(), 0);
        ASSERT_TRUE(m_watcher->WaitForPayload(Topic("status"), "offline", kGatewayDeadline));
        auto late = Watch();
        ASSERT_TRUE(late);
        ASSERT_TRUE(late->WaitForPayload(Topic("status"), "offline", kGatewayDeadline));
        EXPECT_TRUE(late->Latest(Topic("status"))->retained);
    }
}

}  // namespace
}  // namespace homepanel::test
