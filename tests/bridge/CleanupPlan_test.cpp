// Nothing stale, nothing of anyone else's: which retained topics a
// configuration publishes, the record of them, and which of the topics the
// broker holds are migrated and cleared.
#include "bridge/CleanupPlan.h"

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
#include "bridge/TopicRecord.h"

namespace homepanel {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

MqttSettings Settings(DiscoveryMode mode = DiscoveryMode::Device)
{
    MqttSettings mqtt = test::TestConfig().mqtt;
    mqtt.discoveryMode = mode;
    return mqtt;
}

std::set<std::string> AsSet(const std::vector<std::string>& topics)
{
    return {topics.begin(), topics.end()};
}

TEST(RetainedTopicsTest, EveryStateAvailabilityAndTheDiscoveryOfTheMode)
{
    constexpr std::size_t kStates = 3 + 32 + 16 + 16 + 5;  // status, two links, relays, inputs, voltages, temperatures
    const std::vector<std::string> device = RetainedTopics(Settings());
    EXPECT_EQ(device.size(), kStates + 1);
    EXPECT_EQ(AsSet(device).size(), device.size());
    EXPECT_TRUE(AsSet(device).contains("house/panel/status"));
    EXPECT_TRUE(AsSet(device).contains("house/panel/temperature/5/state"));
    EXPECT_TRUE(AsSet(device).contains("ha/device/gw1/config"));
    EXPECT_EQ(RetainedTopics(Settings(DiscoveryMode::Entities)).size(), kStates + 73);
    MqttSettings off = Settings();
    off.discoveryPrefix.clear();
    EXPECT_EQ(RetainedTopics(off).size(), kStates);
}

Identity Old()
{
    return IdentityOf(Settings());
}

TEST(RetainedTopicsTest, ARecordReadsBackAsWritten)
{
    const Identity earlier{"cellar", "ha", "gw0"};
    const TopicRecord record = RecordOf(Settings(), "/etc/homepanel/homepanel.INI", {earlier},
                                        RetainedTopics(Settings(DiscoveryMode::Entities)));
    EXPECT_EQ(record.broker, "127.0.0.1:1883");
    const std::string text = WriteTopicRecord(record);
    const auto read = ReadTopicRecord(text, "127.0.0.1:1883", "/etc/homepanel/homepanel.INI");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read.value(), record);
    // Small enough to read by eye: one line a topic.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 5 + 3 + 145);
}

// A change of settings interrupted before its clearing was confirmed: the
// record then holds the new settings and the old ones, and the next start
// still looks at (and clears) what the old ones left.
TEST(RetainedTopicsTest, AnInterruptedChangeOfIdentityIsFinishedFromTheRecord)
{
    MqttSettings now = Settings();
    now.clientId = "gw2";
    std::vector<std::string> topics = RetainedTopics(now);
    for (const std::string& topic : RetainedTopics(Settings(DiscoveryMode::Entities)))
        topics.push_back(topic);
    const std::string text = WriteTopicRecord(RecordOf(now, "/etc/h.INI", {Old()}, topics));
    const auto read = ReadTopicRecord(text, "127.0.0.1:1883", "/etc/h.INI");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_THAT(EarlierIdentities(read.value(), now), ElementsAre(Old()));
    // A record of the settings now names nothing earlier.
    EXPECT_THAT(EarlierIdentities(RecordOf(now, "/etc/h.INI", {}, {}), now), IsEmpty());
    // Changed again and again without ever being confirmed: the record stays readable.
    TopicRecord record = RecordOf(Settings(), "/etc/h.INI", {}, {});
    for (int change = 0; change < 40; ++change) {
        MqttSettings next = Settings();
        next.clientId = "gw-" + std::to_string(change);
        record = RecordOf(next, "/etc/h.INI", EarlierIdentities(record, next), {});
    }
    const auto reread = ReadTopicRecord(WriteTopicRecord(record), "127.0.0.1:1883", "/etc/h.INI");
    ASSERT_TRUE(reread.has_value()) << reread.error();
    EXPECT_EQ(reread.value().earlier.front().clientId, "gw-38");
}

struct DamagedCase {
    const char* name;
    std::string text;
    const char* reason;  // part of the refusal
};

void PrintTo(const DamagedCase& c, std::ostream* os)
{
    *os << c.name;
}

class DamagedRecordTest : public testing::TestWithParam<DamagedCase> {};

// A record that is damaged, or names a topic none of its settings publish,
// names no earlier settings.
TEST_P(DamagedRecordTest, IsRefusedWithAReason)
{
    const auto read = ReadTopicRecord(GetParam().text, "127.0.0.1:1883", "/etc/h.INI");
    ASSERT_TRUE(!read.has_value());
    EXPECT_THAT(read.error(), testing::HasSubstr(GetParam().reason));
}

const std::string kHeader =
    "broker 127.0.0.1:1883\nconfiguration /etc/h.INI\nbase-topic house/panel\ndiscovery-prefix ha\nclient-id gw1\n";

INSTANTIATE_TEST_SUITE_P(
    Records, DamagedRecordTest,
    testing::Values(DamagedCase{"Empty", "", "lacks the settings"},
                    DamagedCase{"Truncated", kHeader + "topic house/panel/sta", "middle of a line"},
                    DamagedCase{"Garbage", kHeader + "\x01\x02\x03\n", "line 6"},
                    DamagedCase{"KeyTwice", kHeader + "client-id gw2\n", "line 6"},
                    DamagedCase{"NoClientId",
                                "broker 127.0.0.1:1883\nconfiguration c\nbase-topic house/panel\ndiscovery-prefix ha\n",
                                "lacks the settings"},
                    DamagedCase{"EarlierSettingsCutShort",
                                kHeader + "earlier-base-topic old\nearlier-discovery-prefix ha\n",
                                "middle of earlier settings"},
                    DamagedCase{"EarlierSettingsOutOfOrder", kHeader + "earlier-client-id gw0\n", "line 6"},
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

// What a gateway with these settings leaves on the broker after an orderly
// exit: its documents as it writes them, some states, "offline".
HeldTopics LeftBy(const MqttSettings& mqtt)
{
    GatewayConfig config = test::TestConfig();
    config.mqtt = mqtt;
    HeldTopics held;
    for (const DiscoveryDocument& document : DiscoveryDocuments(config))
        held[document.topic] = document.json;
    for (const std::string& topic : StateTopics(IdentityOf(mqtt)))
        held[topic] = "ON";
    held[StateTopics(IdentityOf(mqtt)).front()] = "offline";
    return held;
}

HeldTopics Both(HeldTopics a, const HeldTopics& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

TEST(RetainedTopicsTest, NothingToCleanWhenNothingChanged)
{
    for (const DiscoveryMode mode : {DiscoveryMode::Device, DiscoveryMode::Entities})
        EXPECT_TRUE(PlanCleanup(Settings(mode), {}, LeftBy(Settings(mode)), CleanupMode::Stale).Empty());
}

// A first start sends nothing but its own topics: nothing is marked or
// cleared where the broker holds nothing, record or not.
TEST(RetainedTopicsTest, AFirstStartClearsNothing)
{
    for (const std::vector<Identity>& earlier :
         {std::vector<Identity>{}, std::vector<Identity>{{"old", "ha", "gw0"}}}) {
        const Cleanup cleanup = PlanCleanup(Settings(), earlier, {}, CleanupMode::Stale);
        EXPECT_THAT(cleanup.migrate, IsEmpty());
        EXPECT_THAT(cleanup.clear, IsEmpty());
        EXPECT_THAT(cleanup.leftAlone, IsEmpty());
    }
}

TEST(RetainedTopicsTest, PerEntityDocumentsMigrateToTheDeviceDocument)
{
    const std::vector<std::string> perEntity = DiscoveryTopics(Settings(), DiscoveryMode::Entities);
    // Without a record too: the broker shows they are ours.
    const Cleanup cleanup = PlanCleanup(Settings(), {}, LeftBy(Settings(DiscoveryMode::Entities)), CleanupMode::Stale);
    EXPECT_EQ(cleanup.migrate, perEntity);
    EXPECT_EQ(cleanup.clear, perEntity);
    // Only those the broker holds.
    HeldTopics some;
    some[perEntity[3]] = LeftBy(Settings(DiscoveryMode::Entities))[perEntity[3]];
    EXPECT_THAT(PlanCleanup(Settings(), {}, some, CleanupMode::Stale).clear, ElementsAre(perEntity[3]));
}

TEST(RetainedTopicsTest, TheDeviceDocumentMigratesBackToPerEntityDocuments)
{
    const Cleanup cleanup = PlanCleanup(Settings(DiscoveryMode::Entities), {}, LeftBy(Settings()), CleanupMode::Stale);
    EXPECT_THAT(cleanup.migrate, ElementsAre("ha/device/gw1/config"));
    EXPECT_THAT(cleanup.clear, ElementsAre("ha/device/gw1/config"));
}

// The markers of a migration that was cut short are ours too.
TEST(RetainedTopicsTest, MarkersOfAnInterruptedMigrationAreCleared)
{
    const std::vector<std::string> perEntity = DiscoveryTopics(Settings(), DiscoveryMode::Entities);
    HeldTopics held = LeftBy(Settings());
    for (std::size_t k = 0; k < 25; ++k)
        held[perEntity[k]] = std::string(kMigrateDiscoveryPayload);
    const Cleanup cleanup = PlanCleanup(Settings(), {}, held, CleanupMode::Stale);
    EXPECT_THAT(cleanup.migrate, IsEmpty());
    EXPECT_EQ(cleanup.clear, std::vector<std::string>(perEntity.begin(), perEntity.begin() + 25));
}

struct ChangeCase {
    const char* name;
    void (*change)(MqttSettings&);
    std::size_t cleared;
};

void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class SettingsChangeTest : public testing::TestWithParam<ChangeCase> {};

// Other entities, or none: what is gone is cleared, nothing is migrated; the
// old status last.
TEST_P(SettingsChangeTest, ClearsWhatIsNoLongerPublished)
{
    MqttSettings now = Settings();
    GetParam().change(now);
    const HeldTopics before = LeftBy(Settings());
    const Cleanup cleanup = PlanCleanup(now, {Old()}, Both(before, LeftBy(now)), CleanupMode::Stale);
    EXPECT_THAT(cleanup.migrate, IsEmpty());
    EXPECT_THAT(cleanup.leftAlone, IsEmpty());
    EXPECT_EQ(cleanup.clear.size(), GetParam().cleared);
    const std::set<std::string> stillPublished = AsSet(RetainedTopics(now));
    for (const std::string& topic : cleanup.clear) {
        EXPECT_TRUE(before.contains(topic)) << topic;
        EXPECT_FALSE(stillPublished.contains(topic)) << topic;
    }
    if (now.baseTopic != Settings().baseTopic) {
        EXPECT_EQ(cleanup.clear.back(), "house/panel/status");
    }
}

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

struct ForeignCase {
    const char* name;
    std::vector<Identity> earlier;  // what a record names
    HeldTopics held;
};

void PrintTo(const ForeignCase& c, std::ostream* os)
{
    *os << c.name;
}

class ForeignTopicsTest : public testing::TestWithParam<ForeignCase> {};

// Whatever a record says, what the broker does not show to be ours and
// unused is left alone, with a line saying so; --remove too.
TEST_P(ForeignTopicsTest, AreLeftAlone)
{
    for (const CleanupMode mode : {CleanupMode::Stale, CleanupMode::Everything}) {
        // --remove is refused before any plan while the settings now read "online".
        if (mode == CleanupMode::Everything && ReadsOnline(GetParam().held, IdentityOf(Settings())))
            continue;
        const Cleanup cleanup = PlanCleanup(Settings(), GetParam().earlier, GetParam().held, mode);
        EXPECT_THAT(cleanup.clear, IsEmpty());
        EXPECT_THAT(cleanup.migrate, IsEmpty());
        EXPECT_THAT(cleanup.leftAlone, testing::SizeIs(testing::Ge(1u)));
    }
}

MqttSettings Other(std::string base, std::string clientId, DiscoveryMode mode = DiscoveryMode::Device)
{
    MqttSettings mqtt = Settings(mode);
    mqtt.baseTopic = std::move(base);
    mqtt.clientId = std::move(clientId);
    return mqtt;
}

HeldTopics Online(HeldTopics held, const MqttSettings& mqtt)
{
    held[StateTopics(IdentityOf(mqtt)).front()] = "online";
    return held;
}

HeldTopics WithDocument(const std::string& topic, std::string json)
{
    return {{topic, std::move(json)}};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignTopicsTest,
    testing::Values(
        // A record naming another gateway's settings while it runs.
        ForeignCase{"AnotherGatewayRunning",
                    {IdentityOf(Other("cellar", "gw-cellar"))},
                    Online(LeftBy(Other("cellar", "gw-cellar")), Other("cellar", "gw-cellar"))},
        // Renamed away from settings another gateway has taken up since.
        ForeignCase{"SettingsTakenOverByAnotherGateway",
                    {IdentityOf(Other("house/panel", "gw0"))},
                    Online(LeftBy(Other("house/panel", "gw0", DiscoveryMode::Entities)), Settings())},
        ForeignCase{
            "AnotherProgramsDocument",
            {IdentityOf(Other("cellar", "gw-cellar"))},
            WithDocument(
                "ha/device/gw-cellar/config",
                R"({"dev":{"ids":["gw-cellar"]},"o":{"name":"zigbee2mqtt"},"cmps":{"a":{"p":"switch","unique_id":"gw-cellar_a"}}})")},
        ForeignCase{
            "AnotherDevicesIdentifiers",
            {},
            WithDocument(
                "ha/switch/gw1/relay_1/config",
                R"({"unique_id":"gw1_relay_1","device":{"identifiers":["kitchen"]},"origin":{"name":"homepanel-gateway"}})")},
        ForeignCase{
            "AnotherDevicesUniqueIds",
            {},
            WithDocument(
                "ha/switch/gw1/relay_1/config",
                R"({"unique_id":"kitchen_relay_1","device":{"identifiers":["gw1"]},"origin":{"name":"homepanel-gateway"}})")},
        ForeignCase{"NotJson", {}, WithDocument("ha/switch/gw1/relay_1/config", "ON")},
        // States alone, neither a document of ours nor our "offline" beside them.
        ForeignCase{"StatesWithoutProof",
                    {IdentityOf(Other("cellar", "gw-cellar"))},
                    {{"cellar/relay/1/state", "ON"}, {"cellar/status", "up"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// --remove: everything of ours the broker holds, under the settings now and
// the earlier ones, and nothing else.
TEST(RetainedTopicsTest, RemovalClearsEverythingOfOurs)
{
    const MqttSettings old = Other("old", "gw0", DiscoveryMode::Entities);
    const HeldTopics ours = Both(LeftBy(Settings()), LeftBy(old));
    HeldTopics held = ours;
    held["ha/device/other/config"] = R"({"dev":{"ids":["other"]}})";
    const Cleanup cleanup = PlanCleanup(Settings(), {IdentityOf(old)}, held, CleanupMode::Everything);
    EXPECT_EQ(AsSet(cleanup.clear).size(), cleanup.clear.size());
    std::set<std::string> expected;
    for (const auto& [topic, payload] : ours)
        expected.insert(topic);
    EXPECT_EQ(AsSet(cleanup.clear), expected);
    EXPECT_THAT(cleanup.migrate, IsEmpty());
}

TEST(RetainedTopicsTest, OurDocumentsAreKnownByOriginDeviceAndUniqueIds)
{
    for (const DiscoveryMode mode : {DiscoveryMode::Device, DiscoveryMode::Entities})
        for (const auto& [topic, json] : LeftBy(Settings(mode)))
            if (topic.starts_with("ha/")) {
                EXPECT_TRUE(IsOurDocument(json, "gw1")) << topic;
                EXPECT_FALSE(IsOurDocument(json, "gw2")) << topic;
            }
    EXPECT_FALSE(IsOurDocument(R"({"dev":{"ids":["gw1"]},"o":{"name":"homepanel-gateway"},"cmps":{}})", "gw1"));
    EXPECT_FALSE(IsOurDocument("[]", "gw1"));
    EXPECT_FALSE(IsOurDocument(std::string(kMigrateDiscoveryPayload), "gw1"));
}

// The look covers every topic the plan may clear, and neither a command
// topic nor the hub's birth topic, which are subscribed at the same time.
TEST(RetainedTopicsTest, TheLookCoversEveryTopicOfEverySettings)
{
    const Identity old{"old/panel", "ha", "gw0"};
    const std::vector<std::string> filters = LookFilters(Settings(), {old}, CleanupMode::Stale);
    const auto covered = [&](const std::string& topic) {
        return std::any_of(filters.begin(), filters.end(), [&](const auto& f) { return MatchesFilter(f, topic); });
    };
    for (const std::string& topic : EverPublished(old))
        EXPECT_TRUE(covered(topic)) << topic;
    for (const std::string& topic : EveryDocumentTopic(Old()))
        EXPECT_TRUE(covered(topic)) << topic;
    for (const std::string topic : {"house/panel/relay/1/set", "house/panel/relay/all/set", "ha/status",
                                    "old/panel/relay/1/set", "house/panel/look", "old/panel/look"})
        EXPECT_FALSE(covered(topic)) << topic;
    // The states of the settings now are all published again: not looked at.
    EXPECT_FALSE(covered("house/panel/relay/1/state"));
    const std::vector<std::string> everything = LookFilters(Settings(), {}, CleanupMode::Everything);
    for (const std::string& topic : EverPublished(Old()))
        EXPECT_TRUE(std::any_of(everything.begin(), everything.end(), [&](const auto& f) {
            return MatchesFilter(f, topic);
        })) << topic;
}

TEST(RetainedTopicsTest, TopicFiltersMatchAsMqttDoes)
{
    EXPECT_TRUE(MatchesFilter("a/+/c", "a/b/c"));
    EXPECT_FALSE(MatchesFilter("a/+/c", "a/b/d/c"));
    EXPECT_FALSE(MatchesFilter("a/+", "a/b/c"));
    EXPECT_FALSE(MatchesFilter("a/+/c", "a/b"));
    EXPECT_TRUE(MatchesFilter("a/#", "a/b/c"));
    EXPECT_TRUE(MatchesFilter("a/+/c", "a//c"));
    EXPECT_FALSE(MatchesFilter("a/b", "a/bc"));
}

TEST(RetainedTopicsTest, TheStateFolderFollowsSystemdThenXdgThenHome)
{
    EXPECT_EQ(StateFolder("/var/lib/homepanel-gateway", "/x", "/home/u"), "/var/lib/homepanel-gateway");
    EXPECT_EQ(StateFolder("/var/lib/a:/var/lib/b", "", ""), "/var/lib/a");
    EXPECT_EQ(StateFolder("", "/home/u/.state", "/home/u"), "/home/u/.state/homepanel-gateway");
    EXPECT_EQ(StateFolder("", "relative", "/home/u"), "/home/u/.local/state/homepanel-gateway");
    EXPECT_EQ(StateFolder("", "", "/home/u"), "/home/u/.local/state/homepanel-gateway");
    EXPECT_EQ(StateFolder("", "", ""), "");
}

TEST(RetainedTopicsTest, TheFileNameShowsTheBrokerAndTellsConfigurationsApart)
{
    const std::string name = TopicRecordFileName("broker.lan", 1883, "/etc/homepanel/homepanel.INI");
    // Spelled out rather than as a regular expression: GoogleTest's own on
    // Windows knows no character classes.
    const std::string prefix = "broker.lan_1883-", suffix = ".topics";
    ASSERT_EQ(name.size(), prefix.size() + 8 + suffix.size()) << name;
    EXPECT_THAT(name, testing::StartsWith(prefix));
    EXPECT_THAT(name, testing::EndsWith(suffix));
    EXPECT_EQ(name.substr(prefix.size(), 8).find_first_not_of("0123456789abcdef"), std::string::npos) << name;
    EXPECT_EQ(name, TopicRecordFileName("broker.lan", 1883, "/etc/homepanel/homepanel.INI"));
    EXPECT_NE(name, TopicRecordFileName("broker.lan", 1883, "/etc/homepanel/cellar.INI"));
    EXPECT_THAT(TopicRecordFileName("::1", 8883, "/c"), testing::StartsWith("__1_8883-"));
    EXPECT_THAT(TopicRecordFileName("../../etc/passwd", 1, "/c"), testing::StartsWith(".._.._etc_passwd_1-"));
    EXPECT_LE(TopicRecordFileName(std::string(300, 'h'), 65535, "/c").size(), 255u);
}

// The bridge: markers before the device document, clearings after it, until
// the shell reports them acknowledged; the earlier settings are forgotten
// only then.
TEST(RetainedTopicsTest, TheBridgeMigratesClearsAndThenForgets)
{
    GatewayConfig config = test::TestConfig();
    Bridge bridge(config);
    const Identity earlier{"old", "ha", "gw0"};
    bridge.Remember({earlier});
    const std::vector<std::string> perEntity = DiscoveryTopics(config.mqtt, DiscoveryMode::Entities);
    const HeldTopics held = LeftBy(Settings(DiscoveryMode::Entities));

    for (int connection = 0; connection < 2; ++connection) {  // again until confirmed
        std::map<PublishLane, std::vector<Publish>> lanes;
        for (const Publish& p : test::Only<Publish>(bridge.OnBrokerConnected(held)))
            lanes[p.lane].push_back(p);
        std::vector<std::string> recorded = RetainedTopics(config.mqtt);
        recorded.insert(recorded.end(), perEntity.begin(), perEntity.end());
        EXPECT_EQ(bridge.TopicsToRecord(), recorded);
        EXPECT_THAT(bridge.EarlierToRecord(), ElementsAre(earlier));
        ASSERT_EQ(lanes[PublishLane::Migration].size(), 73u);
        ASSERT_EQ(lanes[PublishLane::Cleanup].size(), 73u);
        for (std::size_t k = 0; k < perEntity.size(); ++k) {
            EXPECT_EQ(lanes[PublishLane::Migration][k],
                      (Publish{perEntity[k], "{\"migrate_discovery\": true}", true, 1, PublishLane::Migration}));
            EXPECT_EQ(lanes[PublishLane::Cleanup][k], (Publish{perEntity[k], "", true, 1, PublishLane::Cleanup}));
        }
        ASSERT_EQ(lanes[PublishLane::Discovery].size(), 1u);
        EXPECT_EQ(lanes[PublishLane::Discovery][0].topic, "ha/device/gw1/config");
    }
    const BridgeActions confirmed = bridge.OnAllAcknowledged();
    EXPECT_THAT(test::Only<RecordTopics>(confirmed), ElementsAre(RecordTopics{{}, RetainedTopics(config.mqtt)}));
    EXPECT_THAT(test::LogTexts(confirmed),
                ElementsAre("MQTT: cleared 73 retained topics this configuration no longer publishes"));
    EXPECT_EQ(bridge.TopicsToRecord(), RetainedTopics(config.mqtt));
    EXPECT_THAT(bridge.EarlierToRecord(), IsEmpty());
    for (const Publish& p : test::Only<Publish>(bridge.OnBrokerConnected()))
        EXPECT_TRUE(p.lane != PublishLane::Migration && p.lane != PublishLane::Cleanup) << p.topic;
}

// Republishing, the record and the plan go through one list of topics: a
// connection publishes nothing the record would not name, and the families
// come in the ledger's order (the documents right after the status).
TEST(RetainedTopicsTest, RepublishingAndTheRecordShareOneList)
{
    for (const DiscoveryMode mode : {DiscoveryMode::Device, DiscoveryMode::Entities}) {
        GatewayConfig config = test::TestConfig();
        config.mqtt.discoveryMode = mode;
        Bridge bridge(config);
        bridge.OnRelayReply("RELAY-STATE-255,0,0,0,5,OK", test::kStart);
        const std::set<std::string> recorded = AsSet(bridge.TopicsToRecord());
        EXPECT_EQ(recorded, AsSet(RetainedTopics(config.mqtt)));
        const std::vector<Publish> published = test::Only<Publish>(bridge.OnBrokerConnected());
        for (const Publish& p : published)
            EXPECT_TRUE(recorded.contains(p.topic)) << p.topic;
        ASSERT_GT(published.size(), 4u);
        EXPECT_EQ(published[0].topic, "house/panel/status");
        EXPECT_EQ(published[1].lane, PublishLane::Discovery);
        EXPECT_EQ(published.back().topic, "house/panel/relay/32/state");
    }
}

// The order that survives a crash at any point, decided here: recorded first
// (the earlier settings among it), then the markers, the current topics, the
// clearings, and last the request to hear when the broker has it all.
TEST(RetainedTopicsTest, TheOrderThatSurvivesACrashIsTheBridges)
{
    Bridge bridge(test::TestConfig());
    const Identity earlier{"old", "ha", "gw0"};
    bridge.Remember({earlier});
    const BridgeActions actions = bridge.OnBrokerConnected(LeftBy(Settings(DiscoveryMode::Entities)));
    ASSERT_FALSE(actions.empty());
    const auto* record = std::get_if<RecordTopics>(&actions.front());
    ASSERT_NE(record, nullptr);
    EXPECT_THAT(record->earlier, ElementsAre(earlier));
    EXPECT_TRUE(std::holds_alternative<WhenAllAcknowledged>(actions.back()));
    std::vector<PublishLane> lanes;  // each lane once, in order of first appearance
    for (const Publish& p : test::Only<Publish>(actions))
        if (std::find(lanes.begin(), lanes.end(), p.lane) == lanes.end())
            lanes.push_back(p.lane);
    EXPECT_THAT(lanes,
                ElementsAre(PublishLane::Migration, PublishLane::State, PublishLane::Discovery, PublishLane::Cleanup));
    EXPECT_TRUE(std::holds_alternative<Publish>(actions[actions.size() - 2]));
}

// A broker that could not be looked at: nothing is marked or cleared, and the
// earlier settings stay remembered for the next connection.
TEST(RetainedTopicsTest, WithoutALookNothingIsClearedAndNothingForgotten)
{
    Bridge bridge(test::TestConfig());
    const Identity earlier{"old", "ha", "gw0"};
    bridge.Remember({earlier});
    for (const Publish& p : test::Only<Publish>(bridge.OnBrokerConnected(std::nullopt)))
        EXPECT_TRUE(p.lane != PublishLane::Migration && p.lane != PublishLane::Cleanup) << p.topic;
    EXPECT_THAT(bridge.OnAllAcknowledged(), IsEmpty());
    EXPECT_THAT(bridge.EarlierToRecord(), ElementsAre(earlier));
}

// Another gateway alive on the earlier settings: one line, nothing cleared.
TEST(RetainedTopicsTest, TheBridgeSaysWhatItLeavesAlone)
{
    Bridge bridge(test::TestConfig());
    const MqttSettings other = Other("old", "gw0");
    bridge.Remember({IdentityOf(other)});
    const BridgeActions actions = bridge.OnBrokerConnected(Online(LeftBy(other), other));
    for (const Publish& p : test::Only<Publish>(actions))
        EXPECT_TRUE(p.lane != PublishLane::Migration && p.lane != PublishLane::Cleanup) << p.topic;
    EXPECT_THAT(test::LogTexts(actions), ElementsAre(testing::HasSubstr("old/status' reads \"online\"")));
}

}  // namespace
}  // namespace homepanel
