#include "bridge/Discovery.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "bridge/Payloads.h"
#include "bridge/Topics.h"
#include "config/StartupConfig.h"
#include "sensor/SensorFrame.h"

namespace homepanel {
namespace {

using nlohmann::json;

using payload::kOff;
using payload::kOn;

std::string OrDefault(const std::string& value, const std::string& fallback)
{
    return value.empty() ? fallback : value;
}

// The device page: the names from [Title_Config] unless [MQTT_Config] names
// them; fields left empty are left out rather than shown blank.
json Device(const GatewayConfig& config)
{
    const MqttSettings& mqtt = config.mqtt;
    // Never an empty name: Home Assistant puts it before every entity's.
    json device{{"identifiers", json::array({mqtt.clientId})},
                {"name", OrDefault(OrDefault(mqtt.deviceName, config.controller.title), DefaultTitle())}};
    const std::pair<const char*, std::string> optional[] = {
        {"manufacturer", OrDefault(mqtt.manufacturer, config.controller.footer)},
        {"model", OrDefault(mqtt.model, config.controller.title)},
        {"sw_version", config.softwareVersion},
    };
    for (const auto& [key, value] : optional)
        if (!value.empty())
            device[key] = value;
    return device;
}

// Home Assistant names the sender of each document in its discovery log.
json Origin(const GatewayConfig& config)
{
    json origin{{"name", "homepanel-gateway"}};
    if (!config.softwareVersion.empty())
        origin["sw_version"] = config.softwareVersion;
    return origin;
}

// What every entity of the gateway shares: the device it belongs to, its ids
// and its availability, which for most entities needs both the gateway and
// the entity's controller connection to be online.
json EntityBase(const GatewayConfig& config, std::string_view platform, std::string_view object, std::string name,
                const std::vector<std::string>& availabilityTopics)
{
    const MqttSettings& mqtt = config.mqtt;
    json availability = json::array();
    for (const std::string& topic : availabilityTopics)
        availability.push_back(json{{"topic", topic}});
    return json{
        // Kept exactly as it always was: existing installs keep their entities and history by it.
        {"unique_id", mqtt.clientId + "_" + std::string(object)},
        {"default_entity_id", DefaultEntityId(mqtt, platform, object)},
        {"name", std::move(name)},
        {"availability", std::move(availability)},
        {"availability_mode", "all"},
        {"qos", 1},
    };
}

json EntityBase(const GatewayConfig& config, std::string_view platform, std::string_view object, std::string name,
                Link link)
{
    return EntityBase(config, platform, object, std::move(name),
                      {topics::Status(config.mqtt), topics::LinkStatus(config.mqtt, link)});
}

std::string Numbered(std::string_view prefix, int number)
{
    return std::string(prefix) + std::to_string(number);
}

// One entity as a component: everything but the device and the origin, which
// the per-entity form repeats in each document and the device form gives once.
struct Entity {
    std::string platform, object;
    json config;
};
using Entities = std::vector<Entity>;

void Add(Entities& entities, const GatewayConfig&, std::string_view platform, std::string_view object, json config)
{
    entities.push_back({std::string(platform), std::string(object), std::move(config)});
}

// dump() with the replace handler: captions come from a file and may hold
// bytes that are not UTF-8; a bad byte becomes U+FFFD instead of an exception.
std::string Text(const json& document)
{
    return document.dump(-1, ' ', false, json::error_handler_t::replace);
}

void AddRelays(Entities& documents, const GatewayConfig& config)
{
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const std::string object = Numbered("relay_", relay);
        // An empty caption ("Light5=") is shown as such in the window, but
        // Home Assistant would show the device name with a blank after it,
        // the same for every such entity.
        json document =
            EntityBase(config, "switch", object,
                       OrDefault(config.controller.relayCaptions[relay - 1], DefaultRelayCaption(relay)), Link::Relay);
        document["state_topic"] = topics::RelayState(config.mqtt, relay);
        document["command_topic"] = topics::RelaySet(config.mqtt, relay);
        document["payload_on"] = kOn;
        document["payload_off"] = kOff;
        document["retain"] = false;
        Add(documents, config, "switch", object, std::move(document));
    }
}

void AddAllButtons(Entities& documents, const GatewayConfig& config)
{
    struct Button {
        std::string_view object, name, payload;
    };
    for (const Button& button : {Button{"all_on", "ALL ON", kOn}, Button{"all_off", "ALL OFF", kOff}}) {
        json document = EntityBase(config, "button", button.object, std::string(button.name), Link::Relay);
        document["command_topic"] = topics::AllRelaysSet(config.mqtt);
        document["payload_press"] = button.payload;
        document["retain"] = false;
        Add(documents, config, "button", button.object, std::move(document));
    }
}

void AddInputs(Entities& documents, const GatewayConfig& config)
{
    for (int input = 1; input <= kDigitalInputCount; ++input) {
        const std::string object = Numbered("input_", input);
        json document =
            EntityBase(config, "binary_sensor", object,
                       OrDefault(config.controller.inputCaptions[input - 1], DefaultInputCaption(input)), Link::Sensor);
        document["state_topic"] = topics::InputState(config.mqtt, input);
        document["payload_on"] = kOn;
        document["payload_off"] = kOff;
        Add(documents, config, "binary_sensor", object, std::move(document));
    }
}

struct MeasurementKind {
    std::string_view objectPrefix, namePrefix, deviceClass, unit;
    int precision;  // decimals shown; without it Home Assistant rounds volts to whole ones
    int count;
    std::string (*stateTopic)(const MqttSettings&, int);
};

void AddMeasurements(Entities& documents, const GatewayConfig& config)
{
    static const MeasurementKind kinds[] = {
        {"analog_", "Analog ", "voltage", "V", 2, kAnalogChannelCount, &topics::AnalogState},
        {"temperature_", "Temperature ", "temperature",
         "\xC2\xB0"
         "C",
         1, kTemperatureSensorCount, &topics::TemperatureState},
    };
    for (const MeasurementKind& kind : kinds) {
        for (int channel = 1; channel <= kind.count; ++channel) {
            const std::string object = Numbered(kind.objectPrefix, channel);
            json document = EntityBase(config, "sensor", object, Numbered(kind.namePrefix, channel), Link::Sensor);
            document["state_topic"] = kind.stateTopic(config.mqtt, channel);
            document["device_class"] = kind.deviceClass;
            document["unit_of_measurement"] = kind.unit;
            document["state_class"] = "measurement";
            document["suggested_display_precision"] = kind.precision;
            Add(documents, config, "sensor", object, std::move(document));
        }
    }
}

// Whether each controller connection is up, on the device page; available
// whenever the gateway is, so a link that is down reads "Disconnected".
void AddLinkDiagnostics(Entities& documents, const GatewayConfig& config)
{
    struct Diagnostic {
        std::string_view object, name;
        Link link;
    };
    for (const Diagnostic& diagnostic : {Diagnostic{"relay_link", "Relay link", Link::Relay},
                                         Diagnostic{"sensor_link", "Sensor link", Link::Sensor}}) {
        json document = EntityBase(config, "binary_sensor", diagnostic.object, std::string(diagnostic.name),
                                   {topics::Status(config.mqtt)});
        document["state_topic"] = topics::LinkStatus(config.mqtt, diagnostic.link);
        document["payload_on"] = payload::kOnline;
        document["payload_off"] = payload::kOffline;
        document["device_class"] = "connectivity";
        document["entity_category"] = "diagnostic";
        Add(documents, config, "binary_sensor", diagnostic.object, std::move(document));
    }
}

Entities AllEntities(const GatewayConfig& config)
{
    Entities entities;
    AddRelays(entities, config);
    AddAllButtons(entities, config);
    AddInputs(entities, config);
    AddMeasurements(entities, config);
    AddLinkDiagnostics(entities, config);
    return entities;
}

}  // namespace

std::string DefaultEntityId(const MqttSettings& mqtt, std::string_view platform, std::string_view object)
{
    std::string id = std::string(platform) + ".";
    for (const char c : mqtt.clientId) {
        if (c >= 'A' && c <= 'Z')
            id += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            id += c;
        else if (id.back() != '_' && id.back() != '.')  // '-', '_' (the only others a ClientId may hold)
            id += '_';
    }
    if (id.back() != '.' && id.back() != '_')
        id += '_';
    return id + std::string(object);
}

std::vector<DiscoveryDocument> DiscoveryDocuments(const GatewayConfig& config)
{
    std::vector<DiscoveryDocument> documents;
    if (config.mqtt.discoveryPrefix.empty())
        return documents;
    Entities entities = AllEntities(config);
    if (config.mqtt.discoveryMode == DiscoveryMode::Entities) {
        for (Entity& entity : entities) {
            entity.config["device"] = Device(config);
            entity.config["origin"] = Origin(config);
            documents.push_back(
                {topics::DiscoveryConfig(config.mqtt, entity.platform, entity.object), Text(entity.config)});
        }
        return documents;
    }
    // Home Assistant requires the origin here, and each component names its platform.
    json components = json::object();
    for (Entity& entity : entities) {
        entity.config["p"] = entity.platform;
        components[entity.object] = std::move(entity.config);
    }
    const json device{{"dev", Device(config)}, {"o", Origin(config)}, {"cmps", std::move(components)}};
    documents.push_back({topics::DeviceDiscoveryConfig(config.mqtt), Text(device)});
    return documents;
}

std::vector<std::string> DiscoveryTopics(const MqttSettings& mqtt, DiscoveryMode mode)
{
    std::vector<std::string> topics;
    if (mqtt.discoveryPrefix.empty())
        return topics;
    if (mode == DiscoveryMode::Device)
        return {topics::DeviceDiscoveryConfig(mqtt)};
    GatewayConfig config;  // only the platforms and objects are wanted, not the captions
    config.mqtt = mqtt;
    for (const Entity& entity : AllEntities(config))
        topics.push_back(topics::DiscoveryConfig(mqtt, entity.platform, entity.object));
    return topics;
}

}  // namespace homepanel
