/*
 * Checks the Home Assistant discovery documents built from a gateway configuration: that they
 * parse as JSON, and that they carry the expected topics, ids, names, device and origin blocks,
 * and availability. ParsedDocuments turns what DiscoveryDocuments returns into a map of parsed
 * JSON keyed by topic, and fails the test on any document that does not parse or any topic given
 * twice. Config supplies the per-entity form with a quoted caption, a named input, a footer and a
 * version. Parameterised suites check single entities, entity ids built from awkward client ids,
 * and device fields under overrides. The last test compares the single device document with the
 * per-entity documents.
 */
#include "bridge/Discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>

#include "BridgeTestSupport.h"

namespace homepanel {
namespace {

using nlohmann::json;
using testing::ElementsAre;

// Parses every document into a map keyed by topic. Because std::map keeps its keys sorted, callers
// iterate in topic order, and the device-document test relies on that order when it compares topic
// lists.
std::map<std::string, json> ParsedDocuments(const GatewayConfig& config)
{
    std::map<std::string, json> documents;
    for (const DiscoveryDocument& document : DiscoveryDocuments(config)) {
        // Parsing with exceptions off and no callback gives a discarded value instead of a throw,
        // so a bad document becomes a readable test failure that shows the topic and the text.
        const json parsed = json::parse(document.json, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << document.topic << ": " << document.json;
        // emplace leaves the first entry in place and returns false on a repeated topic, and that
        // false is what flags the duplicate.
        EXPECT_TRUE(documents.emplace(document.topic, parsed).second) << "twice: " << document.topic;
    }
    return documents;
}

// The per-entity form: most tests look at one entity's document; the device
// form holds the very same entities (DeviceDocumentHoldsEveryEntityOnce).
GatewayConfig Config()
{
    // Captions are indexed from zero, so relayCaptions[4] names relay_5 and inputCaptions[2] names
    // input_3, which the Switch and BinarySensor cases below look for.
    GatewayConfig config = test::TestConfig();
    config.mqtt.discoveryMode = DiscoveryMode::Entities;
    // The quote and the backslash show that a caption is escaped on its way into JSON and comes
    // back unchanged after parsing.
    config.controller.relayCaptions[4] = "Hall \"big\" \\ lamp";
    config.controller.inputCaptions[2] = "Front door";
    // The footer and the version set here reappear as the device's manufacturer and as sw_version
    // in both the device and origin blocks.
    config.controller.footer = "Acme Controls";
    config.softwareVersion = "1.2.3";
    return config;
}

// The platform and object of a topic "ha/<platform>/gw1/<object>/config".
std::pair<std::string, std::string> PlatformAndObject(const std::string& topic)
{
    // The expression is compiled once. It only accepts client id gw1 under the prefix "ha", so a
    // topic in any other form fails the EXPECT below.
    static const std::regex form("ha/([a-z_]+)/gw1/([a-z0-9_]+)/config");
    std::smatch match;
    EXPECT_TRUE(std::regex_match(topic, match, form)) << topic;
    // After a failed match both groups are unmatched, so the pair holds two empty strings and the
    // caller's comparisons fail too, rather than the test crashing.
    return {match[1], match[2]};
}

struct EntityCase {
    const char* name;
    std::string topic;
    // Keys that are absent here are not checked, so one case can pin only the fields it cares
    // about.
    json expected;           // every field given here must be in the document with this value
    const char* linkStatus;  // nullptr: available whenever the gateway is
};

void PrintTo(const EntityCase& c, std::ostream* os)
{
    *os << c.name;
}

class DiscoveryEntityTest : public testing::TestWithParam<EntityCase> {};

// For one entity, checks the listed fields, the device and origin blocks shared by every document,
// and the availability list.
TEST_P(DiscoveryEntityTest, HoldsItsFieldsTheDeviceAndItsAvailability)
{
    const std::map<std::string, json> documents = ParsedDocuments(Config());
    const auto found = documents.find(GetParam().topic);
    ASSERT_NE(found, documents.end()) << GetParam().topic;
    const json& document = found->second;
    for (const auto& [key, value] : GetParam().expected.items())
        EXPECT_EQ(document.value(key, json()), value) << key << " in " << document.dump();
    EXPECT_EQ(document["device"], (json{{"identifiers", {"gw1"}},
                                        {"name", "Cellar"},
                                        {"manufacturer", "Acme Controls"},
                                        {"model", "Cellar"},
                                        {"sw_version", "1.2.3"}}));
    EXPECT_EQ(document["origin"], (json{{"name", "homepanel-gateway"}, {"sw_version", "1.2.3"}}));
    // The gateway's own status topic always comes first; entities behind a link also list that
    // link's status second. With availability_mode "all", the entity counts as available only
    // while every listed topic reports available.
    json availability = json::array({{{"topic", "house/panel/status"}}});
    if (GetParam().linkStatus != nullptr)
        availability.push_back({{"topic", GetParam().linkStatus}});
    EXPECT_EQ(document["availability"], availability);
    EXPECT_EQ(document["availability_mode"], "all");
}

// LastSwitch has no caption, so it shows the default name Light32. In the Temperature unit, the
// literal is split after the hex escape because C is itself a hex digit and would otherwise be
// read into the escape.
INSTANTIATE_TEST_SUITE_P(Entities, DiscoveryEntityTest,
                         testing::Values(EntityCase{"Switch",
                                                    "ha/switch/gw1/relay_5/config",
                                                    {{"unique_id", "gw1_relay_5"},
                                                     {"default_entity_id", "switch.gw1_relay_5"},
                                                     {"name", "Hall \"big\" \\ lamp"},
                                                     {"state_topic", "house/panel/relay/5/state"},
                                                     {"command_topic", "house/panel/relay/5/set"},
                                                     {"payload_on", "ON"},
                                                     {"payload_off", "OFF"}},
                                                    "house/panel/relay/status"},
                                         EntityCase{"LastSwitch",
                                                    "ha/switch/gw1/relay_32/config",
                                                    {{"unique_id", "gw1_relay_32"},
                                                     {"default_entity_id", "switch.gw1_relay_32"},
                                                     {"name", "Light32"},
                                                     {"command_topic", "house/panel/relay/32/set"}},
                                                    "house/panel/relay/status"},
                                         EntityCase{"AllOnButton",
                                                    "ha/button/gw1/all_on/config",
                                                    {{"unique_id", "gw1_all_on"},
                                                     {"default_entity_id", "button.gw1_all_on"},
                                                     {"name", "ALL ON"},
                                                     {"command_topic", "house/panel/relay/all/set"},
                                                     {"payload_press", "ON"}},
                                                    "house/panel/relay/status"},
                                         EntityCase{"AllOffButton",
                                                    "ha/button/gw1/all_off/config",
                                                    {{"unique_id", "gw1_all_off"},
                                                     {"default_entity_id", "button.gw1_all_off"},
                                                     {"command_topic", "house/panel/relay/all/set"},
                                                     {"payload_press", "OFF"}},
                                                    "house/panel/relay/status"},
                                         EntityCase{"BinarySensor",
                                                    "ha/binary_sensor/gw1/input_3/config",
                                                    {{"unique_id", "gw1_input_3"},
                                                     {"default_entity_id", "binary_sensor.gw1_input_3"},
                                                     {"name", "Front door"},
                                                     {"state_topic", "house/panel/input/3/state"},
                                                     {"payload_on", "ON"},
                                                     {"payload_off", "OFF"}},
                                                    "house/panel/sensor/status"},
                                         EntityCase{"Voltage",
                                                    "ha/sensor/gw1/analog_16/config",
                                                    {{"unique_id", "gw1_analog_16"},
                                                     {"default_entity_id", "sensor.gw1_analog_16"},
                                                     {"state_topic", "house/panel/analog/16/state"},
                                                     {"device_class", "voltage"},
                                                     {"unit_of_measurement", "V"},
                                                     {"state_class", "measurement"},
                                                     {"suggested_display_precision", 2}},
                                                    "house/panel/sensor/status"},
                                         EntityCase{"Temperature",
                                                    "ha/sensor/gw1/temperature_5/config",
                                                    {{"unique_id", "gw1_temperature_5"},
                                                     {"default_entity_id", "sensor.gw1_temperature_5"},
                                                     {"state_topic", "house/panel/temperature/5/state"},
                                                     {"device_class", "temperature"},
                                                     {"unit_of_measurement", "\xC2\xB0"
                                                                             "C"},
                                                     {"state_class", "measurement"},
                                                     {"suggested_display_precision", 1}},
                                                    "house/panel/sensor/status"},
                                         EntityCase{"RelayLink",
                                                    "ha/binary_sensor/gw1/relay_link/config",
                                                    {{"unique_id", "gw1_relay_link"},
                                                     {"default_entity_id", "binary_sensor.gw1_relay_link"},
                                                     {"name", "Relay link"},
                                                     {"state_topic", "house/panel/relay/status"},
                                                     {"payload_on", "online"},
                                                     {"payload_off", "offline"},
                                                     {"device_class", "connectivity"},
                                                     {"entity_category", "diagnostic"}},
                                                    nullptr},
                                         EntityCase{"SensorLink",
                                                    "ha/binary_sensor/gw1/sensor_link/config",
                                                    {{"unique_id", "gw1_sensor_link"},
                                                     {"default_entity_id", "binary_sensor.gw1_sensor_link"},
                                                     {"name", "Sensor link"},
                                                     {"state_topic", "house/panel/sensor/status"},
                                                     {"payload_on", "online"},
                                                     {"payload_off", "offline"},
                                                     {"device_class", "connectivity"},
                                                     {"entity_category", "diagnostic"}},
                                                    nullptr}),
                         [](const auto& info) { return std::string(info.param.name); });

// Derives each component from its topic. In "ha/binary_sensor/gw1/input_3/config" the next slash
// after index 3 is at 16, so substr(3, 13) gives binary_sensor.
TEST(DiscoveryTest, OneDocumentPerEntityWithUniqueIds)
{
    const std::map<std::string, json> documents = ParsedDocuments(Config());
    std::map<std::string, int> perComponent;
    std::set<std::string> uniqueIds;
    for (const auto& [topic, document] : documents) {
        const std::string component = topic.substr(3, topic.find('/', 3) - 3);
        ++perComponent[component];
        // get<std::string> throws if unique_id is missing or is not a string, so a document
        // without one ends the test with an error.
        EXPECT_TRUE(uniqueIds.insert(document["unique_id"].get<std::string>()).second) << topic;
        // Commands are never retained: a retained "TOGGLE" would switch again at every restart.
        if (document.contains("command_topic")) {
            // A missing retain key defaults to true here, so a document with a command topic must
            // state retain false explicitly to pass.
            EXPECT_EQ(document.value("retain", true), false) << topic;
        }
        // Buttons and sensors have nothing to switch.
        EXPECT_EQ(document.contains("command_topic"), component == "switch" || component == "button") << topic;
    }
    // The map compares in key order: 16 inputs plus the two link sensors, the all-on and all-off
    // buttons, 16 voltages plus 5 temperatures, and 32 relays. That makes 73 in all.
    EXPECT_THAT(perComponent, ElementsAre(testing::Pair("binary_sensor", 16 + 2), testing::Pair("button", 2),
                                          testing::Pair("sensor", 21), testing::Pair("switch", 32)));
}

// Home Assistant's entity id: platform, dot, object id; each part lower-case
// letters, digits and single underscores, no underscore at either end.
const std::regex kEntityIdForm("[a-z0-9]+(_[a-z0-9]+)*\\.[a-z0-9]+(_[a-z0-9]+)*");

TEST(DiscoveryTest, EveryDocumentNamesItsEntityIdAndNoneTheDeprecatedObjectId)
{
    for (const DiscoveryDocument& document : DiscoveryDocuments(Config())) {
        SCOPED_TRACE(document.topic);
        // Searches the raw text, so the deprecated key is caught anywhere, nested ones included.
        // default_entity_id and unique_id do not contain that substring.
        EXPECT_EQ(document.json.find("object_id"), std::string::npos) << document.json;
        // This parse may throw. That is acceptable here, because ParsedDocuments has already shown
        // every document of this configuration parses.
        const json parsed = json::parse(document.json);
        const auto [platform, object] = PlatformAndObject(document.topic);
        const std::string id = parsed.value("default_entity_id", "");
        EXPECT_TRUE(std::regex_match(id, kEntityIdForm)) << id;
        // For example, ha/switch/gw1/relay_5/config must give switch.gw1_relay_5, and its
        // unique_id must be gw1_relay_5.
        EXPECT_EQ(id, platform + ".gw1_" + object);
        EXPECT_EQ(parsed.value("unique_id", ""), "gw1_" + object);  // as it always was
    }
}

struct EntityIdCase {
    const char* clientId;
    const char* expected;  // for relay 12
};

void PrintTo(const EntityIdCase& c, std::ostream* os)
{
    *os << c.clientId;
}

class DefaultEntityIdTest : public testing::TestWithParam<EntityIdCase> {};

// Only clientId is set, so the id depends on the client id, the platform and the object alone.
TEST_P(DefaultEntityIdTest, IsInHomeAssistantsFormForAnyClientId)
{
    MqttSettings mqtt;
    mqtt.clientId = GetParam().clientId;
    const std::string id = DefaultEntityId(mqtt, "switch", "relay_12");
    EXPECT_EQ(id, GetParam().expected);
    EXPECT_TRUE(std::regex_match(id, kEntityIdForm)) << id;
}

// The cases show what is done to the client id: it is lower-cased, a hyphen becomes an underscore,
// a run of separators collapses to one, and separators at either end are dropped. When nothing is
// left, as with "_-_", the prefix vanishes and the id is switch.relay_12.
INSTANTIATE_TEST_SUITE_P(ClientIds, DefaultEntityIdTest,
                         testing::Values(EntityIdCase{"homepanel-gateway", "switch.homepanel_gateway_relay_12"},
                                         EntityIdCase{"Cellar_GW-2", "switch.cellar_gw_2_relay_12"},
                                         EntityIdCase{"gw--1", "switch.gw_1_relay_12"},
                                         EntityIdCase{"-gw_", "switch.gw_relay_12"},
                                         EntityIdCase{"_-_", "switch.relay_12"}));

TEST(DiscoveryTest, PrecisionForVoltagesAndTemperaturesOnly)
{
    // Device classes not listed here must carry no precision at all.
    const std::map<std::string, int> precisionByDeviceClass{{"voltage", 2}, {"temperature", 1}};
    std::map<std::string, int> counted;
    for (const auto& [topic, document] : ParsedDocuments(Config())) {
        const auto precision = precisionByDeviceClass.find(document.value("device_class", ""));
        if (precision == precisionByDeviceClass.end()) {
            EXPECT_FALSE(document.contains("suggested_display_precision")) << topic;
            continue;
        }
        // The default of -1 makes a missing precision fail rather than match.
        EXPECT_EQ(document.value("suggested_display_precision", -1), precision->second) << topic;
        ++counted[precision->first];
    }
    // 5 temperatures and 16 voltages, the same counts as in the test above.
    EXPECT_EQ(counted, (std::map<std::string, int>{{"temperature", 5}, {"voltage", 16}}));
}

struct DeviceCase {
    const char* name;
    const char* deviceName;
    const char* manufacturer;
    const char* model;
    const char* footer;
    const char* version;
    // The test adds identifiers ["gw1"] before comparing, so a case need not repeat it.
    json device;  // without identifiers
    json origin;
};

void PrintTo(const DeviceCase& c, std::ostream* os)
{
    *os << c.name;
}

class DiscoveryDeviceTest : public testing::TestWithParam<DeviceCase> {};

// Sets the overrides on the MQTT settings and the footer and version on the controller, then
// requires the same device and origin blocks on every document.
TEST_P(DiscoveryDeviceTest, NamesMakerModelAndVersionOnEveryDocument)
{
    GatewayConfig config = Config();
    config.mqtt.deviceName = GetParam().deviceName;
    config.mqtt.manufacturer = GetParam().manufacturer;
    config.mqtt.model = GetParam().model;
    config.controller.footer = GetParam().footer;
    config.softwareVersion = GetParam().version;
    json device = GetParam().device;
    device["identifiers"] = {"gw1"};
    for (const auto& [topic, document] : ParsedDocuments(config)) {
        EXPECT_EQ(document["device"], device) << topic;
        EXPECT_EQ(document["origin"], GetParam().origin) << topic;
    }
}

// An empty device name or model falls back to "Cellar", the name the test configuration gives the
// device. An empty manufacturer falls back to the footer. An empty footer or version drops that
// key entirely.
INSTANTIATE_TEST_SUITE_P(
    Devices, DiscoveryDeviceTest,
    testing::Values(
        DeviceCase{
            "FromTheTitleSection",
            "",
            "",
            "",
            "(c) Acme Controls",
            "2.0.1",
            {{"name", "Cellar"}, {"manufacturer", "(c) Acme Controls"}, {"model", "Cellar"}, {"sw_version", "2.0.1"}},
            {{"name", "homepanel-gateway"}, {"sw_version", "2.0.1"}}},
        DeviceCase{"EveryKeyOverridden",
                   "Cellar panel",
                   "Acme",
                   "RT450",
                   "(c) Acme Controls",
                   "2.0.1",
                   {{"name", "Cellar panel"}, {"manufacturer", "Acme"}, {"model", "RT450"}, {"sw_version", "2.0.1"}},
                   {{"name", "homepanel-gateway"}, {"sw_version", "2.0.1"}}},
        DeviceCase{
            "OneKeyOverridden",
            "",
            "",
            "RT450",
            "(c) Acme Controls",
            "2.0.1",
            {{"name", "Cellar"}, {"manufacturer", "(c) Acme Controls"}, {"model", "RT450"}, {"sw_version", "2.0.1"}},
            {{"name", "homepanel-gateway"}, {"sw_version", "2.0.1"}}},
        // Nothing to show is left out rather than shown blank.
        DeviceCase{"NoMakerNoVersion",
                   "",
                   "",
                   "",
                   "",
                   "",
                   {{"name", "Cellar"}, {"model", "Cellar"}},
                   {{"name", "homepanel-gateway"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiscoveryTest, CaptionsThatAreNotUtf8StillGiveValidJson)
{
    GatewayConfig config = Config();
    // Neither these caption bytes nor the title byte form valid UTF-8. nlohmann's parser rejects
    // such strings, so all 73 documents parsing shows they were made valid before output.
    config.controller.relayCaptions[0] = "Lamp \xff\xfe";
    config.controller.title = "\xc3";
    EXPECT_EQ(ParsedDocuments(config).size(), 73u);
}

// "Light5=" leaves the window's button blank, as the file says; in Home
// Assistant an empty name would show the device name with a trailing blank,
// the same for every such entity, so the default caption stands in.
TEST(DiscoveryTest, AnEmptyCaptionGivesTheDefaultName)
{
    GatewayConfig config = Config();
    // These are relays 5 and 7 and input 3. Their default names carry the number counted from one,
    // as the assertions below show.
    config.controller.relayCaptions[4].clear();
    config.controller.relayCaptions[6].clear();
    config.controller.inputCaptions[2].clear();
    const std::map<std::string, json> documents = ParsedDocuments(config);
    EXPECT_EQ(documents.at("ha/switch/gw1/relay_5/config")["name"], "Light5");
    EXPECT_EQ(documents.at("ha/switch/gw1/relay_7/config")["name"], "Light7");
    EXPECT_EQ(documents.at("ha/binary_sensor/gw1/input_3/config")["name"], "input3");
    for (const auto& [topic, document] : documents)
        EXPECT_NE(document["name"], "") << topic;

    // "Software_title=" leaves the device without a name of its own.
    config.controller.title.clear();
    for (const auto& [topic, document] : ParsedDocuments(config))
        EXPECT_EQ(document["device"]["name"], DefaultTitle()) << topic;
}

TEST(DiscoveryTest, AnEmptyPrefixMeansNoDocuments)
{
    GatewayConfig config = Config();
    // An empty prefix turns discovery off in both modes. The topic lists are empty too, so no
    // discovery topic is published or listed for clearing.
    config.mqtt.discoveryPrefix.clear();
    EXPECT_TRUE(DiscoveryDocuments(config).empty());
    config.mqtt.discoveryMode = DiscoveryMode::Device;
    EXPECT_TRUE(DiscoveryDocuments(config).empty());
    EXPECT_TRUE(DiscoveryTopics(config.mqtt, DiscoveryMode::Device).empty());
    EXPECT_TRUE(DiscoveryTopics(config.mqtt, DiscoveryMode::Entities).empty());
}

// One document: the device and the origin once, every entity as a component
// named by its object, with its platform; the component is the per-entity
// document without the device and the origin.
TEST(DiscoveryTest, DeviceDocumentHoldsEveryEntityOnce)
{
    GatewayConfig config = Config();
    // The per-entity documents are parsed first, as the reference the device document is measured
    // against.
    const std::map<std::string, json> perEntity = ParsedDocuments(config);
    config.mqtt.discoveryMode = DiscoveryMode::Device;
    const std::map<std::string, json> device = ParsedDocuments(config);
    ASSERT_EQ(device.size(), 1u);
    EXPECT_EQ(device.begin()->first, "ha/device/gw1/config");
    EXPECT_THAT(DiscoveryTopics(config.mqtt, DiscoveryMode::Device), ElementsAre("ha/device/gw1/config"));
    const json& document = device.begin()->second;
    // Components are keyed by object id, for example relay_5. Each one carries its platform under
    // "p".
    const json& components = document["cmps"];
    ASSERT_TRUE(components.is_object());
    EXPECT_EQ(components.size(), perEntity.size());
    EXPECT_EQ(perEntity.size(), 73u);
    for (const auto& [topic, entity] : perEntity) {
        SCOPED_TRACE(topic);
        const auto [platform, object] = PlatformAndObject(topic);
        ASSERT_TRUE(components.contains(object));
        // This is a copy, so erasing "p" leaves the parsed document intact for later iterations.
        json component = components[object];
        EXPECT_EQ(component["p"], platform);
        component.erase("p");
        json expected = entity;
        // The device document's "dev" and "o" must equal every entity's own device and origin
        // blocks, which shows they are shared once rather than varying.
        EXPECT_EQ(document["dev"], expected["device"]);
        EXPECT_EQ(document["o"], expected["origin"]);
        // With device, origin and "p" removed, a component must equal its per-entity document
        // field for field.
        expected.erase("device");
        expected.erase("origin");
        EXPECT_EQ(component, expected);
    }
    std::vector<std::string> perEntityTopics;
    for (const auto& [topic, entity] : perEntity)
        perEntityTopics.push_back(topic);
    std::vector<std::string> listed = DiscoveryTopics(config.mqtt, DiscoveryMode::Entities);
    // DiscoveryTopics' order is not asserted. Sorting it to match the map's key order checks that
    // the topic list and the documents name the same 73 topics.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, perEntityTopics);
}

}  // namespace
}  // namespace homepanel
