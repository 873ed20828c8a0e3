// Nothing stale: which retained topics a configuration publishes, the record
// of them, and which remembered ones are migrated and cleared.
#include "bridge/RetainedTopics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "BridgeTestSupport.h"
#include "bridge/Bridge.h"
#include "bridge/Discovery.h"

namespace homepanel {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Copies the MQTT part of the shared test configuration and sets only the discovery mode, so every
// test builds its topic lists from the same broker, base topic, prefix and client id.
MqttSettings Settings(DiscoveryMode mode = DiscoveryMode::Device)
{
    MqttSettings mqtt = test::TestConfig().mqtt;
    mqtt.discoveryMode = mode;
    return mqtt;
}

// Turns a topic list into a set, so membership and duplicate checks ignore order.
std::set<std::string> AsSet(const std::vector<std::string>& topics) { return {topics.begin(), topics.end()}; }

TEST(RetainedTopicsTest, EveryStateAvailabilityAndTheDiscoveryOfTheMode)
{
    // The state and availability topics number 72 in either mode. Device mode adds one discovery
    // document (73 in all), per-entity mode adds 73 documents (145), and an empty prefix adds none
    // (72).
    constexpr std::size_t kStates = 3 + 32 + 16 + 16 + 5;  // status, two links, relays, inputs, voltages, temperatures
    const std::vector<std::string> device = RetainedTopics(Settings());
    EXPECT_EQ(device.size(), kStates + 1);
    // The set being as large as the list means no topic is listed twice.
    EXPECT_EQ(AsSet(device).size(), device.size());
    EXPECT_TRUE(AsSet(device).contains("house/panel/status"));
    EXPECT_TRUE(AsSet(device).contains("house/panel/temperature/5/state"));
    EXPECT_TRUE(AsSet(device).contains("ha/device/gw1/config"));
    EXPECT_EQ(RetainedTopics(Settings(DiscoveryMode::Entities)).size(), kStates + 73);
    MqttSettings off = Settings();
    // An empty discovery prefix turns discovery off, which leaves only the state topics.
    off.discoveryPrefix.clear();
    EXPECT_EQ(RetainedTopics(off).size(), kStates);
}

TEST(RetainedTopicsTest, ARecordReadsBackAsWritten)
{
    // The record is built from the per-entity list, the largest one, so the round trip covers all
    // 145 topics.
    const TopicRecord record =
        RecordOf(Settings(), "/etc/homepanel/homepanel.INI", RetainedTopics(Settings(DiscoveryMode::Entities)));
    EXPECT_EQ(record.broker, "127.0.0.1:1883");
    const std::string text = WriteTopicRecord(record);
    // Reading checks the text against the broker and configuration now in use. The result holds
    // either the record or the reason it was refused.
    const auto read = ReadTopicRecord(text, "127.0.0.1:1883", "/etc/homepanel/homepanel.INI");
    // On refusal the reason is printed, so a failed read shows why.
    ASSERT_TRUE(std::holds_alternative<TopicRecord>(read)) << std::get<std::string>(read);
    EXPECT_EQ(std::get<TopicRecord>(read), record);
    // Small enough to read by eye: one line a topic.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 5 + 145);
}

// One refused record: the name labels the test, the text is what gets read, and the reason is a
// fragment the refusal must contain.
struct DamagedCase {
    const char* name;
    std::string text;
    const char* reason;  // part of the refusal
};

// Makes GoogleTest print the case name instead of the raw bytes of the struct.
void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

class DamagedRecordTest : public testing::TestWithParam<DamagedCase> {};

// A record that is damaged, or would make the gateway clear a topic a
// gateway with its settings never publishes, remembers nothing.
TEST_P(DamagedRecordTest, IsRefusedWithAReason)
{
    // Every case is read against the broker and configuration that kHeader names.
    const auto read = ReadTopicRecord(GetParam().text, "127.0.0.1:1883", "/etc/h.INI");
    ASSERT_TRUE(std::holds_alternative<std::string>(read));
    EXPECT_THAT(std::get<std::string>(read), testing::HasSubstr(GetParam().reason));
}

const std::string kHeader =
    "broker 127.0.0.1:1883\nconfiguration /etc/h.INI\nbase-topic house/panel\ndiscovery-prefix ha\nclient-id gw1\n";

// Refusals come from three causes. The first is text that cannot be parsed: empty, cut mid-line,
// unreadable bytes, a key given twice or a key missing. The second is a header naming another
// broker or configuration. The third is a topic these settings never publish: one under another
// prefix, another client's discovery document, one outside the base topic, or relay 33.
INSTANTIATE_TEST_SUITE_P(
    Records, DamagedRecordTest,
    testing::Values(DamagedCase{"Empty", "", "lacks the settings"},
                    DamagedCase{"Truncated", kHeader + "topic house/panel/sta", "middle of a line"},
                    DamagedCase{"Garbage", kHeader + "\x01\x02\x03\n", "line 6"},
                    DamagedCase{"KeyTwice", kHeader + "client-id gw2\n", "line 6"},
                    DamagedCase{"NoClientId",
                                "broker 127.0.0.1:1883\nconfiguration c\nbase-topic house/panel\ndiscovery-prefix ha\n",
                                "lacks the settings"},
                    DamagedCase{"AnotherBroker",
                                "broker 10.0.0.2:1883\nconfiguration /etc/h.INI\nbase-topic house/panel\n"
                                "discovery-prefix ha\nclient-id gw1\n",
                                "10.0.0.2:1883"},
                    DamagedCase{"AnotherConfiguration",
                                "broker 127.0.0.1:1883\nconfiguration /etc/cellar.INI\nbase-topic house/panel\n"
                                "discovery-prefix ha\nclient-id gw1\n",
                                "/etc/cellar.INI"},
                    DamagedCase{"SomeoneElsesTopic", kHeader + "topic zigbee2mqtt/bridge/state\n", "zigbee2mqtt"},
                    DamagedCase{"AnotherClientsDocument", kHeader + "topic ha/device/gw2/config\n", "gw2"},
                    DamagedCase{"OutsideTheBaseTopic", kHeader + "topic house/status\n", "house/status"},
                    DamagedCase{"NoSuchRelay", kHeader + "topic house/panel/relay/33/state\n", "relay/33"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RetainedTopicsTest, NothingToCleanWhenNothingChanged)
{
    // When the remembered topics are exactly those published now, in either mode, nothing is
    // migrated or cleared.
    for (const DiscoveryMode mode : {DiscoveryMode::Device, DiscoveryMode::Entities})
        EXPECT_TRUE(PlanCleanup(RetainedTopics(Settings(mode)), Settings(mode)).Empty());
}

TEST(RetainedTopicsTest, PerEntityDocumentsMigrateToTheDeviceDocument)
{
    // The 73 per-entity discovery documents for the same settings.
    const std::vector<std::string> perEntity = DiscoveryTopics(Settings(), DiscoveryMode::Entities);
    std::vector<std::string> remembered = RetainedTopics(Settings(DiscoveryMode::Entities));
    remembered.push_back(perEntity.front());  // a repeat is cleared once
    // The gateway now runs in device mode, so no per-entity document is published any more. Each
    // one gets a migration marker and is then cleared, in the order of perEntity and only once
    // despite the repeat.
    const Cleanup cleanup = PlanCleanup(remembered, Settings());
    EXPECT_EQ(cleanup.migrate, perEntity);
    EXPECT_EQ(cleanup.clear, perEntity);
    // For device-mode settings, the assumed earlier topics are the same per-entity documents.
    EXPECT_EQ(AssumedEarlierTopics(Settings()), perEntity);
}

TEST(RetainedTopicsTest, TheDeviceDocumentMigratesBackToPerEntityDocuments)
{
    // The reverse move: when the mode becomes per-entity, the single device document is migrated
    // and cleared.
    const Cleanup cleanup = PlanCleanup(RetainedTopics(Settings()), Settings(DiscoveryMode::Entities));
    EXPECT_THAT(cleanup.migrate, ElementsAre("ha/device/gw1/config"));
    EXPECT_THAT(cleanup.clear, ElementsAre("ha/device/gw1/config"));
}

// One settings change: the function edits a copy of the test settings, and cleared is how many
// topics it should leave stale.
struct ChangeCase {
    const char* name;
    void (*change)(MqttSettings&);
    std::size_t cleared;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class SettingsChangeTest : public testing::TestWithParam<ChangeCase> {};

// Other entities, or none: what is gone is cleared, nothing is migrated.
TEST_P(SettingsChangeTest, ClearsWhatIsNoLongerPublished)
{
    MqttSettings now = Settings();
    GetParam().change(now);
    const std::vector<std::string> before = RetainedTopics(Settings());
    // Plans from what the unchanged settings published to what the changed settings publish.
    const Cleanup cleanup = PlanCleanup(before, now);
    // The mode never changes here, so no discovery migration is expected.
    EXPECT_THAT(cleanup.migrate, IsEmpty());
    EXPECT_EQ(cleanup.clear.size(), GetParam().cleared);
    const std::set<std::string> stillPublished = AsSet(RetainedTopics(now));
    // Each cleared topic must have been published before and must not be published now, so a live
    // topic is never wiped.
    for (const std::string& topic : cleanup.clear) {
        EXPECT_TRUE(AsSet(before).contains(topic)) << topic;
        EXPECT_FALSE(stillPublished.contains(topic)) << topic;
    }
}

// Client id and prefix appear only in the one device document, so changing or dropping either
// clears 1. A new base topic moves the 72 state topics but leaves the device document's topic
// alone. Both changes together clear 73.
INSTANTIATE_TEST_SUITE_P(
    Changes, SettingsChangeTest,
    testing::Values(ChangeCase{"ClientId", [](MqttSettings& m) { m.clientId = "gw2"; }, 1},
                    ChangeCase{"DiscoveryPrefix", [](MqttSettings& m) { m.discoveryPrefix = "hass"; }, 1},
                    ChangeCase{"DiscoveryOff", [](MqttSettings& m) { m.discoveryPrefix.clear(); }, 1},
                    ChangeCase{"BaseTopic", [](MqttSettings& m) { m.baseTopic = "cellar"; }, 72},
                    ChangeCase{"Everything",
                               [](MqttSettings& m) {
                                   m.baseTopic = "cellar";
                                   m.clientId = "gw2";
                               },
                               73}),
    [](const auto& info) { return std::string(info.param.name); });

// The first argument is a colon-separated list, and its first entry is used as given. Failing
// that, the second argument is used only if absolute, with the gateway's folder name appended.
// Failing that, the third gets .local/state plus that name. With none of them, the result is
// empty.
TEST(RetainedTopicsTest, TheStateFolderFollowsSystemdThenXdgThenHome)
{
    EXPECT_EQ(StateFolder("/var/lib/homepanel-gateway", "/x", "/home/u"), "/var/lib/homepanel-gateway");
    EXPECT_EQ(StateFolder("/var/lib/a:/var/lib/b", "", ""), "/var/lib/a");
    EXPECT_EQ(StateFolder("", "/home/u/.state", "/home/u"), "/home/u/.state/homepanel-gateway");
    // A relative second argument is ignored, so the home folder decides.
    EXPECT_EQ(StateFolder("", "relative", "/home/u"), "/home/u/.local/state/homepanel-gateway");
    EXPECT_EQ(StateFolder("", "", "/home/u"), "/home/u/.local/state/homepanel-gateway");
    EXPECT_EQ(StateFolder("", "", ""), "");
}

TEST(RetainedTopicsTest, TheFileNameShowsTheBrokerAndTellsConfigurationsApart)
{
    // The name is the host, an underscore, the port, a hyphen, eight lowercase hex digits derived
    // from the configuration path, and ".topics".
    const std::string name = TopicRecordFileName("broker.lan", 1883, "/etc/homepanel/homepanel.INI");
    // Spelled out rather than as a regular expression: GoogleTest's own on
    // Windows knows no character classes.
    const std::string prefix = "broker.lan_1883-", suffix = ".topics";
    ASSERT_EQ(name.size(), prefix.size() + 8 + suffix.size()) << name;
    EXPECT_THAT(name, testing::StartsWith(prefix));
    EXPECT_THAT(name, testing::EndsWith(suffix));
    EXPECT_EQ(name.substr(prefix.size(), 8).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    // The same inputs give the same name, and the other configuration path here gives a different
    // one.
    EXPECT_EQ(name, TopicRecordFileName("broker.lan", 1883, "/etc/homepanel/homepanel.INI"));
    EXPECT_NE(name, TopicRecordFileName("broker.lan", 1883, "/etc/homepanel/cellar.INI"));
    // Colons and slashes in the host become underscores ("::1" gives "__1"), so the name holds no
    // folder separators. Dots stay.
    EXPECT_THAT(TopicRecordFileName("::1", 8883, "/c"), testing::StartsWith("__1_8883-"));
    EXPECT_THAT(TopicRecordFileName("../../etc/passwd", 1, "/c"), testing::StartsWith(".._.._etc_passwd_1-"));
    // A 300-character host is cut so the whole name fits in 255 bytes.
    EXPECT_LE(TopicRecordFileName(std::string(300, 'h'), 65535, "/c").size(), 255u);
}

// The bridge: markers before the device document, clearings after it, until
// the shell reports them acknowledged.
TEST(RetainedTopicsTest, TheBridgeMigratesClearsAndThenForgets)
{
    GatewayConfig config = test::TestConfig();
    Bridge bridge(config);
    // The bridge runs in device mode but remembers the per-entity topics as published earlier.
    bridge.Remember(RetainedTopics(Settings(DiscoveryMode::Entities)));
    const std::vector<std::string> perEntity = DiscoveryTopics(config.mqtt, DiscoveryMode::Entities);
    // The topics to record are the current ones, followed by the per-entity documents still
    // awaiting cleanup.
    std::vector<std::string> recorded = RetainedTopics(config.mqtt);
    recorded.insert(recorded.end(), perEntity.begin(), perEntity.end());
    EXPECT_EQ(bridge.TopicsToRecord(), recorded);

    // Until confirmation arrives, each connection sends the migration markers and clearings again.
    for (int connection = 0; connection < 2; ++connection) {  // again until confirmed
        std::map<PublishLane, std::vector<Publish>> lanes;
        // Groups one connection's Publish items by lane.
        for (const Publish& p : test::Only<Publish>(bridge.OnBrokerConnected())) lanes[p.lane].push_back(p);
        ASSERT_EQ(lanes[PublishLane::Migration].size(), 73u);
        ASSERT_EQ(lanes[PublishLane::Cleanup].size(), 73u);
        for (std::size_t k = 0; k < perEntity.size(); ++k) {
            // For each topic there is a retained migration marker, and in the Cleanup lane an
            // empty retained payload, which under MQTT deletes the retained message.
            EXPECT_EQ(lanes[PublishLane::Migration][k],
                      (Publish{perEntity[k], "{\"migrate_discovery\": true}", true, 1, PublishLane::Migration}));
            EXPECT_EQ(lanes[PublishLane::Cleanup][k], (Publish{perEntity[k], "", true, 1, PublishLane::Cleanup}));
        }
        // The device document goes out once per connection, beside the two 73-topic lanes.
        ASSERT_EQ(lanes[PublishLane::Discovery].size(), 1u);
        EXPECT_EQ(lanes[PublishLane::Discovery][0].topic, "ha/device/gw1/config");
    }
    // Once cleanup is confirmed, the pending topics are forgotten. The record shrinks to the
    // current topics, and the next connection carries neither migration nor cleanup.
    bridge.OnCleanupConfirmed();
    EXPECT_EQ(bridge.TopicsToRecord(), RetainedTopics(config.mqtt));
    for (const Publish& p : test::Only<Publish>(bridge.OnBrokerConnected()))
        EXPECT_TRUE(p.lane != PublishLane::Migration && p.lane != PublishLane::Cleanup) << p.topic;
}

}  // namespace
}  // namespace homepanel
