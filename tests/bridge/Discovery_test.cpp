#include "bridge/Discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "BridgeTestSupport.h"

namespace homepanel {
namespace {

using nlohmann::json;
using testing::ElementsAre;

std::map<std::string, json> ParsedDocuments(const GatewayConfig& config)
{
    std::map<std::string, json> documents;
    for (const DiscoveryDocument& document : DiscoveryDocuments(config)) {
        const json parsed = json::parse(document.json, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << document.topic << ": " << document.json;
        EXPECT_TRUE(documents.emplace(document.topic, parsed).second) << "twice: " << document.topic;
    }
    return documents;
}

GatewayConfig Config()
{
    GatewayConfig config = test::TestConfig();
    config.controller.relayCaptions[4] = "Hall \"big\" \\ lamp";
    config.controller.inputCaptions[2] = "Front door";
    return config;
}

struct EntityCase {
    const char* name;
    std::string topic;
    json expected;  // every field given here must be in the document with this value
    const char* linkStatus;
};

void PrintTo(const EntityCase& c, std::ostream* os) { *os << c.name; }

class DiscoveryEntityTest : public testing::TestWithParam<EntityCase> {};

TEST_P(DiscoveryEntityTest, HoldsItsFieldsTheDeviceAndItsAvailability)
{
    const std::map<std::string, json> documents = ParsedDocuments(Config());
    const auto found = documents.find(GetParam().topic);
    ASSERT_NE(found, documents.end()) << GetParam().topic;
    const json& document = found->second;
    for (const auto& [key, value] : GetParam().expected.items())
        EXPECT_EQ(document.value(key, json()), value) << key << " in " << document.dump();
    EXPECT_EQ(document["device"], (json{{"identifiers", {"gw1"}}, {"name", "Cellar"}}));
    EXPECT_EQ(document["availability"],
              (json::array({{{"topic", "house/panel/status"}}, {{"topic", GetParam().linkStatus}}})));
    EXPECT_EQ(document["availability_mode"], "all");
}

INSTANTIATE_TEST_SUITE_P(
    Entities, DiscoveryEntityTest,
    testing::Values(
        EntityCase{"Switch",
                   "ha/switch/gw1/relay_5/config",
                   {{"unique_id", "gw1_relay_5"},
                    {"name", "Hall \"big\" \\ lamp"},
                    {"state_topic", "house/panel/relay/5/state"},
                    {"command_topic", "house/panel/relay/5/set"},
                    {"payload_on", "ON"},
                    {"payload_off", "OFF"}},
                   "house/panel/relay/status"},
        EntityCase{"LastSwitch",
                   "ha/switch/gw1/relay_32/config",
                   {{"unique_id", "gw1_relay_32"}, {"name", "Light32"}, {"command_topic", "house/panel/relay/32/set"}},
                   "house/panel/relay/status"},
        EntityCase{"AllOnButton",
                   "ha/button/gw1/all_on/config",
                   {{"unique_id", "gw1_all_on"},
                    {"name", "ALL ON"},
                    {"command_topic", "house/panel/relay/all/set"},
                    {"payload_press", "ON"}},
                   "house/panel/relay/status"},
        EntityCase{"AllOffButton",
                   "ha/button/gw1/all_off/config",
                   {{"unique_id", "gw1_all_off"}, {"command_topic", "house/panel/relay/all/set"}, {"payload_press", "OFF"}},
                   "house/panel/relay/status"},
        EntityCase{"BinarySensor",
                   "ha/binary_sensor/gw1/input_3/config",
                   {{"unique_id", "gw1_input_3"},
                    {"name", "Front door"},
                    {"state_topic", "house/panel/input/3/state"},
                    {"payload_on", "ON"},
                    {"payload_off", "OFF"}},
                   "house/panel/sensor/status"},
        EntityCase{"Voltage",
                   "ha/sensor/gw1/analog_16/config",
                   {{"unique_id", "gw1_analog_16"},
                    {"state_topic", "house/panel/analog/16/state"},
                    {"device_class", "voltage"},
                    {"unit_of_measurement", "V"},
                    {"state_class", "measurement"}},
                   "house/panel/sensor/status"},
        EntityCase{"Temperature",
                   "ha/sensor/gw1/temperature_5/config",
                   {{"unique_id", "gw1_temperature_5"},
                    {"state_topic", "house/panel/temperature/5/state"},
                    {"device_class", "temperature"},
                    {"unit_of_measurement", "\xC2\xB0" "C"},
                    {"state_class", "measurement"}},
                   "house/panel/sensor/status"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DiscoveryTest, OneDocumentPerEntityWithUniqueIds)
{
    const std::map<std::string, json> documents = ParsedDocuments(Config());
    std::map<std::string, int> perComponent;
    std::set<std::string> uniqueIds;
    for (const auto& [topic, document] : documents) {
        const std::string component = topic.substr(3, topic.find('/', 3) - 3);
        ++perComponent[component];
        EXPECT_TRUE(uniqueIds.insert(document["unique_id"].get<std::string>()).second) << topic;
        // Commands are never retained: a retained "TOGGLE" would switch again at every restart.
        if (document.contains("command_topic")) {
            EXPECT_EQ(document.value("retain", true), false) << topic;
        }
        // Buttons and sensors have nothing to switch.
        EXPECT_EQ(document.contains("command_topic"), component == "switch" || component == "button") << topic;
    }
    EXPECT_THAT(perComponent, ElementsAre(testing::Pair("binary_sensor", 16), testing::Pair("button", 2),
                                          testing::Pair("sensor", 21), testing::Pair("switch", 32)));
}

TEST(DiscoveryTest, CaptionsThatAreNotUtf8StillGiveValidJson)
{
    GatewayConfig config = Config();
    config.controller.relayCaptions[0] = "Lamp \xff\xfe";
    config.controller.title = "\xc3";
    EXPECT_EQ(ParsedDocuments(config).size(), 71u);
}

TEST(DiscoveryTest, AnEmptyPrefixMeansNoDocuments)
{
    GatewayConfig config = Config();
    config.mqtt.discoveryPrefix.clear();
    EXPECT_TRUE(DiscoveryDocuments(config).empty());
}

}  // namespace
}  // namespace homepanel
