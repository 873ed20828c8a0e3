// The checker that reads our discovery documents as Home Assistant would:
// it accepts a good document in either form, and finds each planted fault.
#include <gtest/gtest.h>

#include <functional>

#include "support/HomeAssistantRules.h"

namespace homepanel::test {
namespace {

using nlohmann::json;

// A per-entity sensor in full key names that the checker must accept; most sensor fault cases
// below take this document and remove or change one key.
const json kVoltage = {{"unique_id", "gw_analog_1"},
                       {"default_entity_id", "sensor.gw_analog_1"},
                       {"name", "Analog 1"},
                       {"state_topic", "hp/analog/1/state"},
                       {"device_class", "voltage"},
                       {"unit_of_measurement", "V"},
                       {"state_class", "measurement"},
                       {"suggested_display_precision", 2},
                       {"availability", {{{"topic", "hp/status"}}}},
                       {"availability_mode", "all"},
                       {"qos", 1}};
// Together with kVoltage this covers both key spellings, so a fault planted in either base shows
// whether the checker reads that spelling.
const json kSwitch = {{"uniq_id", "gw_relay_1"},  // abbreviated keys are read expanded
                      {"def_ent_id", "switch.gw_relay_1"},
                      {"name", "Hall"},
                      {"stat_t", "hp/relay/1/state"},
                      {"cmd_t", "hp/relay/1/set"},
                      {"pl_on", "ON"},
                      {"pl_off", "OFF"},
                      {"ret", false}};
// Shared by both forms: a per-entity document carries them under "device" and "origin", and the
// device document carries them under "dev" and "o".
const json kDevice = {{"identifiers", {"gw"}}, {"name", "Cellar"}, {"sw_version", "1.0"}};
const json kOrigin = {{"name", "homepanel-gateway"}, {"sw", "1.0"}};

// The checker gets the topic as well as the document; the device topic has no object segment, and
// each case pairs it only with documents built from DeviceDocument.
const std::string kSensorTopic = "homeassistant/sensor/gw/analog_1/config";
const std::string kSwitchTopic = "homeassistant/switch/gw/relay_1/config";
const std::string kDeviceTopic = "homeassistant/device/gw/config";

// Takes the entity by value, so the shared constant stays unchanged while device and origin are
// added under their full names.
json PerEntity(json entity)
{
    entity["device"] = kDevice;
    entity["origin"] = kOrigin;
    return entity;
}

// The same two entities become components keyed by object id, each with "p" naming its platform.
// ComponentWithoutPlatform requires "p" here, while PlatformOutsideADeviceDocument rejects it in a
// per-entity document.
json DeviceDocument()
{
    json sensor = kVoltage, relay = kSwitch;
    sensor["p"] = "sensor";
    relay["p"] = "switch";
    return {{"dev", kDevice}, {"o", kOrigin}, {"cmps", {{"analog_1", sensor}, {"relay_1", relay}}}};
}

// Payloads observed per topic, which the documents must declare: "ON"/"OFF" match pl_on/pl_off,
// "3.30" and "0.36" parse as numbers, and "online"/"offline" pass while "up" does not
// (AvailabilityNotDeclared).
const SeenPayloads kSeen = {
    {"hp/relay/1/state", {"ON", "OFF"}}, {"hp/analog/1/state", {"3.30", "0.36"}}, {"hp/status", {"online", "offline"}}};

// A good document must yield an empty list, so even one stray problem fails here.
TEST(HomeAssistantRules, AcceptGoodDocumentsInEitherForm)
{
    EXPECT_EQ(HomeAssistantProblems(kSensorTopic, PerEntity(kVoltage), kSeen), std::vector<std::string>{});
    EXPECT_EQ(HomeAssistantProblems(kSwitchTopic, PerEntity(kSwitch), kSeen), std::vector<std::string>{});
    EXPECT_EQ(HomeAssistantProblems(kDeviceTopic, DeviceDocument(), kSeen), std::vector<std::string>{});
}

// One planted fault; seen defaults to kSeen, so only the payload cases need to give their own.
struct FaultCase {
    const char* name;
    std::string topic;
    // A function rather than a value, so each case builds its document only when its test body
    // runs.
    std::function<json()> document;
    const char* found;  // part of the problem it must report
    SeenPayloads seen = kSeen;
};

// gtest prints a failing parameter with this, so the report shows the case name instead of the
// struct's bytes.
void PrintTo(const FaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class HomeAssistantRulesFault : public testing::TestWithParam<FaultCase> {};

TEST_P(HomeAssistantRulesFault, IsFound)
{
    // Every problem is joined into one text. The case passes if found occurs anywhere in it, so
    // other problems may be reported alongside, and the whole text is printed on failure.
    const auto problems = HomeAssistantProblems(GetParam().topic, GetParam().document(), GetParam().seen);
    std::string all;
    for (const std::string& problem : problems)
        all += problem + "\n";
    EXPECT_NE(all.find(GetParam().found), std::string::npos) << all;
}

// Works on a copy; erasing a key that is absent leaves the document as it was.
json Without(json document, const std::string& key)
{
    document.erase(key);
    return document;
}

// Adds the key or replaces its value, on a copy.
json With(json document, const std::string& key, json value)
{
    document[key] = std::move(value);
    return document;
}

// A null value removes the key from that component instead of setting it. For example,
// Component("relay_1", "p", nullptr) leaves the relay without a platform, so this helper cannot
// set a key to null.
json Component(const std::string& object, const std::string& key, json value)
{
    json document = DeviceDocument();
    if (value.is_null())
        document["cmps"][object].erase(key);
    else
        document["cmps"][object][key] = std::move(value);
    return document;
}

// Each test is named after its case's name field, so those names must be unique and usable as test
// names.
INSTANTIATE_TEST_SUITE_P(
    Planted, HomeAssistantRulesFault,
    testing::Values(
        FaultCase{"VoltageWithoutPrecision", kSensorTopic,
                  [] { return PerEntity(Without(kVoltage, "suggested_display_precision")); },
                  "without suggested_display_precision"},
        FaultCase{"VoltageWithoutPrecisionInTheDevice", kDeviceTopic,
                  [] { return Component("analog_1", "suggested_display_precision", nullptr); },
                  "without suggested_display_precision"},
        FaultCase{"ObjectId", kSwitchTopic, [] { return PerEntity(With(kSwitch, "object_id", "relay_1")); },
                  "'object_id'"},
        FaultCase{"AbbreviatedObjectId", kDeviceTopic, [] { return Component("relay_1", "obj_id", "relay_1"); },
                  "'object_id'"},
        FaultCase{"UnknownKey", kSensorTopic, [] { return PerEntity(With(kVoltage, "colour", "blue")); }, "'colour'"},
        FaultCase{"UnknownDeviceKey", kDeviceTopic,
                  [] { return With(DeviceDocument(), "dev", With(kDevice, "colour", "blue")); }, "'colour'"},
        FaultCase{"PlatformOutsideADeviceDocument", kSwitchTopic,
                  [] { return PerEntity(With(kSwitch, "p", "switch")); }, "'platform'"},
        FaultCase{"ComponentWithoutPlatform", kDeviceTopic, [] { return Component("relay_1", "p", nullptr); },
                  "no platform"},
        FaultCase{"ComponentWithoutUniqueId", kDeviceTopic, [] { return Component("relay_1", "uniq_id", nullptr); },
                  "no unique_id"},
        FaultCase{"DeviceDocumentWithoutOrigin", kDeviceTopic, [] { return Without(DeviceDocument(), "o"); },
                  "no origin"},
        FaultCase{"PerEntityWithoutOrigin", kSwitchTopic, [] { return Without(PerEntity(kSwitch), "origin"); },
                  "no origin"},
        FaultCase{"WrongUnit", kSensorTopic, [] { return PerEntity(With(kVoltage, "unit_of_measurement", "v")); },
                  "does not go with"},
        FaultCase{"WrongStateClass", kSensorTopic, [] { return PerEntity(With(kVoltage, "state_class", "average")); },
                  "state_class"},
        FaultCase{"EntityIdOfAnotherPlatform", kSwitchTopic,
                  [] { return PerEntity(With(kSwitch, "def_ent_id", "light.gw_relay_1")); }, "default_entity_id"},
        FaultCase{"EntityIdWithCapitals", kSwitchTopic,
                  [] { return PerEntity(With(kSwitch, "def_ent_id", "switch.GW__relay_1")); }, "default_entity_id"},
        FaultCase{"StateNotDeclared", kSwitchTopic, [] { return PerEntity(kSwitch); }, "'on' on hp/relay/1/state",
                  SeenPayloads{{"hp/relay/1/state", {"on"}}}},
        FaultCase{"ValueNotANumber", kSensorTopic, [] { return PerEntity(kVoltage); }, "not a number",
                  SeenPayloads{{"hp/analog/1/state", {"3,30"}}}},
        FaultCase{"AvailabilityNotDeclared", kSensorTopic, [] { return PerEntity(kVoltage); }, "hp/status",
                  SeenPayloads{{"hp/status", {"up"}}}},
        FaultCase{"AvailabilityMode", kSensorTopic,
                  [] { return PerEntity(With(kVoltage, "availability_mode", "both")); }, "availability_mode"},
        FaultCase{"SensorAsConfiguration", kSensorTopic,
                  [] { return PerEntity(With(kVoltage, "entity_category", "config")); }, "entity_category"},
        FaultCase{"DeviceWithoutIdentifiers", kDeviceTopic,
                  [] { return With(DeviceDocument(), "dev", Without(kDevice, "identifiers")); }, "identifiers"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace homepanel::test
