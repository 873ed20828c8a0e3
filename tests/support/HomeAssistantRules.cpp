#include "support/HomeAssistantRules.h"

#include <charconv>
#include <regex>

namespace homepanel::test {
namespace {

using nlohmann::json;

// Abbreviations a discovery document may use, as Home Assistant expands them.
const std::map<std::string, std::string> kAbbreviations = {{"avty", "availability"},
                                                           {"avty_mode", "availability_mode"},
                                                           {"avty_t", "availability_topic"},
                                                           {"avty_tpl", "availability_template"},
                                                           {"cmd_t", "command_topic"},
                                                           {"cmd_tpl", "command_template"},
                                                           {"cmps", "components"},
                                                           {"def_ent_id", "default_entity_id"},
                                                           {"dev", "device"},
                                                           {"dev_cla", "device_class"},
                                                           {"e", "encoding"},
                                                           {"en", "enabled_by_default"},
                                                           {"ent_cat", "entity_category"},
                                                           {"ent_pic", "entity_picture"},
                                                           {"exp_aft", "expire_after"},
                                                           {"frc_upd", "force_update"},
                                                           {"ic", "icon"},
                                                           {"json_attr_t", "json_attributes_topic"},
                                                           {"json_attr_tpl", "json_attributes_template"},
                                                           {"lrst_val_tpl", "last_reset_value_template"},
                                                           {"o", "origin"},
                                                           {"obj_id", "object_id"},
                                                           {"off_dly", "off_delay"},
                                                           {"opt", "optimistic"},
                                                           {"ops", "options"},
                                                           {"p", "platform"},
                                                           {"pl_avail", "payload_available"},
                                                           {"pl_not_avail", "payload_not_available"},
                                                           {"pl_off", "payload_off"},
                                                           {"pl_on", "payload_on"},
                                                           {"pl_prs", "payload_press"},
                                                           {"ret", "retain"},
                                                           {"stat_cla", "state_class"},
                                                           {"stat_off", "state_off"},
                                                           {"stat_on", "state_on"},
                                                           {"stat_t", "state_topic"},
                                                           {"sug_dsp_prc", "suggested_display_precision"},
                                                           {"uniq_id", "unique_id"},
                                                           {"unit_of_meas", "unit_of_measurement"},
                                                           {"val_tpl", "value_template"},
                                                           {"t", "topic"}};
const std::map<std::string, std::string> kDeviceAbbreviations = {
    {"cns", "connections"},  {"cu", "configuration_url"}, {"hw", "hw_version"},   {"ids", "identifiers"},
    {"mdl", "model"},        {"mdl_id", "model_id"},      {"mf", "manufacturer"}, {"sa", "suggested_area"},
    {"sn", "serial_number"}, {"sw", "sw_version"}};
const std::map<std::string, std::string> kOriginAbbreviations = {{"sw", "sw_version"}, {"url", "support_url"}};

// What every entity platform accepts.
const std::set<std::string> kEntityKeys = {"availability",
                                           "availability_mode",
                                           "availability_template",
                                           "availability_topic",
                                           "default_entity_id",
                                           "device",
                                           "enabled_by_default",
                                           "encoding",
                                           "entity_category",
                                           "entity_picture",
                                           "icon",
                                           "json_attributes_template",
                                           "json_attributes_topic",
                                           "name",
                                           "origin",
                                           "payload_available",
                                           "payload_not_available",
                                           "qos",
                                           "unique_id"};

struct Platform {
    std::set<std::string> keys;      // beyond kEntityKeys
    std::set<std::string> required;  // besides unique_id
    std::set<std::string> deviceClasses;
    std::set<std::string> entityCategories;
};

const std::set<std::string> kBinarySensorClasses = {"battery",
                                                    "battery_charging",
                                                    "carbon_monoxide",
                                                    "cold",
                                                    "connectivity",
                                                    "door",
                                                    "garage_door",
                                                    "gas",
                                                    "heat",
                                                    "light",
                                                    "lock",
                                                    "moisture",
                                                    "motion",
                                                    "moving",
                                                    "occupancy",
                                                    "opening",
                                                    "plug",
                                                    "power",
                                                    "presence",
                                                    "problem",
                                                    "running",
                                                    "safety",
                                                    "smoke",
                                                    "sound",
                                                    "tamper",
                                                    "update",
                                                    "vibration",
                                                    "window"};

const std::map<std::string, Platform> kPlatforms = {
    {"switch",
     {{"command_template", "command_topic", "device_class", "optimistic", "payload_off", "payload_on", "retain",
       "state_off", "state_on", "state_topic", "value_template"},
      {"command_topic"},
      {"outlet", "switch"},
      {"config", "diagnostic"}}},
    {"button",
     {{"command_template", "command_topic", "device_class", "payload_press", "retain"},
      {"command_topic"},
      {"identify", "restart", "update"},
      {"config", "diagnostic"}}},
    {"binary_sensor",
     {{"device_class", "expire_after", "force_update", "off_delay", "payload_off", "payload_on", "state_topic",
       "value_template"},
      {"state_topic"},
      kBinarySensorClasses,
      {"diagnostic"}}},
    {"sensor",
     {{"device_class", "expire_after", "force_update", "last_reset_value_template", "options", "state_class",
       "state_topic", "suggested_display_precision", "unit_of_measurement", "value_template"},
      {"state_topic"},
      {"voltage", "temperature", "current", "power", "energy", "humidity", "battery", "frequency", "pressure"},
      {"diagnostic"}}},
};

// The units Home Assistant accepts per sensor device class.
const std::map<std::string, std::set<std::string>> kUnits = {
    {"voltage", {"V", "mV", "\xC2\xB5V", "kV", "MV"}},
    {"temperature",
     {"\xC2\xB0"
      "C",
      "\xC2\xB0"
      "F",
      "K"}},
    {"current", {"A", "mA"}},
    {"power", {"W", "kW", "MW", "mW"}},
    {"energy", {"Wh", "kWh", "MWh"}},
    {"humidity", {"%"}},
    {"battery", {"%"}},
    {"frequency", {"Hz", "kHz", "MHz", "GHz"}},
    {"pressure", {"Pa", "hPa", "kPa", "bar", "mbar", "psi"}},
};
const std::set<std::string> kStateClasses = {"measurement", "measurement_angle", "total", "total_increasing"};
// Device classes whose default display would round our values away (voltage:
// whole volts since 2025.6): ours must say how many decimals to show.
const std::set<std::string> kNeedPrecision = {"voltage", "temperature"};

const std::set<std::string> kDeviceKeys = {"configuration_url", "connections",    "hw_version", "identifiers",
                                           "manufacturer",      "model",          "model_id",   "name",
                                           "serial_number",     "suggested_area", "sw_version", "via_device"};
const std::set<std::string> kOriginKeys = {"name", "sw_version", "support_url"};
const std::set<std::string> kAvailabilityKeys = {"topic", "payload_available", "payload_not_available",
                                                 "value_template"};
// What a device document may give once for all its components.
const std::set<std::string> kSharedKeys = {"availability",
                                           "availability_mode",
                                           "availability_template",
                                           "availability_topic",
                                           "command_topic",
                                           "components",
                                           "device",
                                           "encoding",
                                           "origin",
                                           "payload_available",
                                           "payload_not_available",
                                           "qos",
                                           "state_topic"};

const std::regex kObjectForm("[a-z0-9]+(_[a-z0-9]+)*");

json Expanded(const json& object, const std::map<std::string, std::string>& abbreviations)
{
    json expanded = json::object();
    for (const auto& [key, value] : object.items()) {
        const auto full = abbreviations.find(key);
        expanded[full != abbreviations.end() ? full->second : key] = value;
    }
    return expanded;
}

class Checker {
public:
    Checker(std::string where, const SeenPayloads& seen) : m_where(std::move(where)), m_seen(seen) {}
    std::vector<std::string> problems;

    void Fail(const std::string& what) { problems.push_back(m_where + ": " + what); }

    std::string Text(const json& object, const std::string& key, const std::string& fallback = "")
    {
        if (!object.contains(key))
            return fallback;
        if (!object[key].is_string()) {
            Fail(key + " is not a string");
            return fallback;
        }
        return object[key].get<std::string>();
    }

    void OnlyKeys(const json& object, const std::set<std::string>& allowed, const std::string& what)
    {
        for (const auto& [key, value] : object.items())
            if (!allowed.contains(key))
                Fail(what + " has the key '" + key + "', which Home Assistant does not accept");
    }

    void Device(const json& raw)
    {
        if (!raw.is_object())
            return Fail("device is not an object");
        const json device = Expanded(raw, kDeviceAbbreviations);
        OnlyKeys(device, kDeviceKeys, "device");
        if (!device.contains("identifiers") && !device.contains("connections"))
            Fail("device has neither identifiers nor connections");
    }

    void Origin(const json* raw)
    {
        if (raw == nullptr)
            return Fail("no origin");
        if (!raw->is_object())
            return Fail("origin is not an object");
        const json origin = Expanded(*raw, kOriginAbbreviations);
        OnlyKeys(origin, kOriginKeys, "origin");
        if (Text(origin, "name").empty())
            Fail("origin without a name");
    }

    void Availability(const json& entity)
    {
        const std::string mode = Text(entity, "availability_mode", "latest");
        if (mode != "all" && mode != "any" && mode != "latest")
            Fail("availability_mode '" + mode + "'");
        if (!entity.contains("availability"))
            return;
        if (!entity["availability"].is_array())
            return Fail("availability is not a list");
        for (const json& raw : entity["availability"]) {
            const json entry = Expanded(raw, kAbbreviations);
            OnlyKeys(entry, kAvailabilityKeys, "an availability entry");
            const std::string topic = Text(entry, "topic");
            if (topic.empty())
                Fail("an availability entry without a topic");
            SeenAmong(topic,
                      {Text(entry, "payload_available", "online"), Text(entry, "payload_not_available", "offline")});
        }
    }

    // Every payload seen on topic is one the document declares.
    void SeenAmong(const std::string& topic, const std::set<std::string>& declared)
    {
        const auto seen = m_seen.find(topic);
        if (seen == m_seen.end())
            return;
        for (const std::string& payload : seen->second)
            if (!declared.contains(payload) && !payload.empty())
                Fail("'" + payload + "' on " + topic + " is none of the payloads the document declares");
    }

    void SeenNumbers(const std::string& topic)
    {
        const auto seen = m_seen.find(topic);
        if (seen == m_seen.end())
            return;
        for (const std::string& payload : seen->second) {
            double value = 0;
            const auto [end, error] = std::from_chars(payload.data(), payload.data() + payload.size(), value);
            if (error != std::errc() || end != payload.data() + payload.size())
                Fail("'" + payload + "' on " + topic + " is not a number");
        }
    }

    void Entity(const std::string& platformName, const json& raw, bool component)
    {
        const auto platform = kPlatforms.find(platformName);
        if (platform == kPlatforms.end())
            return Fail("the platform '" + platformName + "' is not one of ours");
        const json entity = Expanded(raw, kAbbreviations);
        std::set<std::string> allowed = kEntityKeys;
        allowed.insert(platform->second.keys.begin(), platform->second.keys.end());
        if (component) {
            allowed.insert("platform");
            allowed.erase("device");
            allowed.erase("origin");
        }
        OnlyKeys(entity, allowed, platformName);
        for (const std::string& key : platform->second.required)
            if (!entity.contains(key))
                Fail(platformName + " without " + key);
        if (Text(entity, "unique_id").empty())
            Fail("no unique_id");
        if (!component) {
            if (entity.contains("device"))
                Device(entity["device"]);
            Origin(entity.contains("origin") ? &entity["origin"] : nullptr);
        }
        const std::string id = Text(entity, "default_entity_id");
        const std::string prefix = platformName + ".";
        if (!id.starts_with(prefix) || !std::regex_match(id.substr(prefix.size()), kObjectForm))
            Fail("default_entity_id '" + id + "' is not '" + prefix + "<lower-case letters, digits, single '_'>'");
        const std::string deviceClass = Text(entity, "device_class");
        if (!deviceClass.empty() && !platform->second.deviceClasses.contains(deviceClass))
            Fail("device_class '" + deviceClass + "' is not one of " + platformName + "'s");
        const std::string category = Text(entity, "entity_category");
        if (!category.empty() && !platform->second.entityCategories.contains(category))
            Fail("entity_category '" + category + "' is not allowed for " + platformName);
        if (entity.contains("qos") && (!entity["qos"].is_number_integer() || entity["qos"] < 0 || entity["qos"] > 2))
            Fail("qos is not 0, 1 or 2");
        Availability(entity);

        const std::string state = Text(entity, "state_topic");
        const std::string on = Text(entity, "payload_on", "ON"), off = Text(entity, "payload_off", "OFF");
        if (platformName == "switch")
            SeenAmong(state, {Text(entity, "state_on", on), Text(entity, "state_off", off)});
        if (platformName == "binary_sensor")
            SeenAmong(state, {on, off});
        if (platformName == "button" && Text(entity, "payload_press", "PRESS").empty())
            Fail("an empty payload_press");
        if (platformName == "sensor")
            Sensor(entity, deviceClass, state);
    }

    void Sensor(const json& entity, const std::string& deviceClass, const std::string& state)
    {
        const std::string unit = Text(entity, "unit_of_measurement");
        const auto units = kUnits.find(deviceClass);
        if (units != kUnits.end() && !units->second.contains(unit))
            Fail("the unit '" + unit + "' does not go with the device_class '" + deviceClass + "'");
        const std::string stateClass = Text(entity, "state_class");
        if (!stateClass.empty() && !kStateClasses.contains(stateClass))
            Fail("state_class '" + stateClass + "'");
        if (kNeedPrecision.contains(deviceClass) && !entity.contains("suggested_display_precision"))
            Fail("a " + deviceClass + " without suggested_display_precision is shown rounded");
        if (entity.contains("suggested_display_precision") &&
            (!entity["suggested_display_precision"].is_number_integer() || entity["suggested_display_precision"] < 0))
            Fail("suggested_display_precision is not a whole number of decimals");
        if (!stateClass.empty() || !unit.empty())
            SeenNumbers(state);
    }

    void DeviceDocument(const json& raw)
    {
        const json document = Expanded(raw, kAbbreviations);
        OnlyKeys(document, kSharedKeys, "the device document");
        if (!document.contains("device"))
            Fail("the device document has no device");
        else
            Device(document["device"]);
        Origin(document.contains("origin") ? &document["origin"] : nullptr);
        if (!document.contains("components") || !document["components"].is_object() || document["components"].empty())
            return Fail("the device document has no components");
        for (const auto& [object, rawComponent] : document["components"].items()) {
            const json component = Expanded(rawComponent, kAbbreviations);
            Checker inner(m_where + " component " + object, m_seen);
            const std::string platform = inner.Text(component, "platform");
            if (platform.empty())
                inner.Fail("no platform");
            else
                inner.Entity(platform, component, true);
            problems.insert(problems.end(), inner.problems.begin(), inner.problems.end());
        }
    }

private:
    std::string m_where;
    const SeenPayloads& m_seen;
};

}  // namespace

std::vector<std::string> HomeAssistantProblems(std::string_view topic, const json& document, const SeenPayloads& seen)
{
    Checker checker(std::string(topic), seen);
    // P/<platform>/<node>/<object>/config or P/device/<node>/config
    static const std::regex entityTopic("[^/]+(?:/[^/]+)*?/([a-z_]+)/([A-Za-z0-9_-]+)/([A-Za-z0-9_-]+)/config");
    static const std::regex deviceTopic("[^/]+(?:/[^/]+)*?/device/([A-Za-z0-9_-]+)/config");
    std::smatch match;
    const std::string where(topic);
    if (!document.is_object())
        checker.Fail("not a JSON object");
    else if (std::regex_match(where, match, deviceTopic))
        checker.DeviceDocument(document);
    else if (std::regex_match(where, match, entityTopic))
        checker.Entity(match[1], document, false);
    else
        checker.Fail("not a discovery topic");
    return checker.problems;
}

}  // namespace homepanel::test
