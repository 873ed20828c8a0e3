#include "bridge/Discovery.h"

#include <nlohmann/json.hpp>

#include "bridge/Payloads.h"
#include "bridge/Topics.h"
#include "sensor/SensorFrame.h"

namespace homepanel {
namespace {

using nlohmann::json;

using payload::kOff;
using payload::kOn;

// What every entity of the gateway shares: the device it belongs to and its
// availability, which needs both the gateway and the entity's controller
// connection to be online.
json EntityBase(const GatewayConfig& config, std::string_view object, std::string name, Link link)
{
    const MqttSettings& mqtt = config.mqtt;
    return json{
        {"unique_id", mqtt.clientId + "_" + std::string(object)},
        {"object_id", mqtt.clientId + "_" + std::string(object)},
        {"name", std::move(name)},
        {"device", {{"identifiers", json::array({mqtt.clientId})}, {"name", config.controller.title}}},
        {"availability",
         json::array({json{{"topic", topics::Status(mqtt)}}, json{{"topic", topics::LinkStatus(mqtt, link)}}})},
        {"availability_mode", "all"},
        {"qos", 1},
    };
}

std::string Numbered(std::string_view prefix, int number) { return std::string(prefix) + std::to_string(number); }

void Add(std::vector<DiscoveryDocument>& documents, const GatewayConfig& config, std::string_view component,
         std::string_view object, const json& document)
{
    // dump() with the replace handler: captions come from a file and may hold
    // bytes that are not UTF-8; a bad byte becomes U+FFFD instead of an exception.
    documents.push_back({topics::DiscoveryConfig(config.mqtt, component, object),
                         document.dump(-1, ' ', false, json::error_handler_t::replace)});
}

void AddRelays(std::vector<DiscoveryDocument>& documents, const GatewayConfig& config)
{
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        const std::string object = Numbered("relay_", relay);
        json document = EntityBase(config, object, config.controller.relayCaptions[relay - 1], Link::Relay);
        document["state_topic"] = topics::RelayState(config.mqtt, relay);
        document["command_topic"] = topics::RelaySet(config.mqtt, relay);
        document["payload_on"] = kOn;
        document["payload_off"] = kOff;
        document["retain"] = false;
        Add(documents, config, "switch", object, document);
    }
}

void AddAllButtons(std::vector<DiscoveryDocument>& documents, const GatewayConfig& config)
{
    struct Button {
        std::string_view object, name, payload;
    };
    for (const Button& button : {Button{"all_on", "ALL ON", kOn}, Button{"all_off", "ALL OFF", kOff}}) {
        json document = EntityBase(config, button.object, std::string(button.name), Link::Relay);
        document["command_topic"] = topics::AllRelaysSet(config.mqtt);
        document["payload_press"] = button.payload;
        document["retain"] = false;
        Add(documents, config, "button", button.object, document);
    }
}

void AddInputs(std::vector<DiscoveryDocument>& documents, const GatewayConfig& config)
{
    for (int input = 1; input <= kDigitalInputCount; ++input) {
        const std::string object = Numbered("input_", input);
        json document = EntityBase(config, object, config.controller.inputCaptions[input - 1], Link::Sensor);
        document["state_topic"] = topics::InputState(config.mqtt, input);
        document["payload_on"] = kOn;
        document["payload_off"] = kOff;
        Add(documents, config, "binary_sensor", object, document);
    }
}

struct MeasurementKind {
    std::string_view objectPrefix, namePrefix, deviceClass, unit;
    int count;
    std::string (*stateTopic)(const MqttSettings&, int);
};

void AddMeasurements(std::vector<DiscoveryDocument>& documents, const GatewayConfig& config)
{
    static const MeasurementKind kinds[] = {
        {"analog_", "Analog ", "voltage", "V", kAnalogChannelCount, &topics::AnalogState},
        {"temperature_", "Temperature ", "temperature", "\xC2\xB0" "C", kTemperatureSensorCount, &topics::TemperatureState},
    };
    for (const MeasurementKind& kind : kinds) {
        for (int channel = 1; channel <= kind.count; ++channel) {
            const std::string object = Numbered(kind.objectPrefix, channel);
            json document = EntityBase(config, object, Numbered(kind.namePrefix, channel), Link::Sensor);
            document["state_topic"] = kind.stateTopic(config.mqtt, channel);
            document["device_class"] = kind.deviceClass;
            document["unit_of_measurement"] = kind.unit;
            document["state_class"] = "measurement";
            Add(documents, config, "sensor", object, document);
        }
    }
}

}  // namespace

std::vector<DiscoveryDocument> DiscoveryDocuments(const GatewayConfig& config)
{
    std::vector<DiscoveryDocument> documents;
    if (config.mqtt.discoveryPrefix.empty()) return documents;
    AddRelays(documents, config);
    AddAllButtons(documents, config);
    AddInputs(documents, config);
    AddMeasurements(documents, config);
    return documents;
}

}  // namespace homepanel
