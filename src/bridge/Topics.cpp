#include "bridge/Topics.h"

namespace homepanel::topics {
namespace {

std::string Under(std::string_view prefix, std::string_view rest)
{
    std::string topic(prefix);
    topic += '/';
    topic += rest;
    return topic;
}

std::string Numbered(const MqttSettings& mqtt, std::string_view kind, int number, std::string_view leaf)
{
    return Under(mqtt.baseTopic, std::string(kind) + "/" + std::to_string(number) + "/" + std::string(leaf));
}

}  // namespace

std::string Status(const MqttSettings& mqtt) { return Under(mqtt.baseTopic, "status"); }

std::string LinkStatus(const MqttSettings& mqtt, Link link)
{
    return Under(mqtt.baseTopic, link == Link::Relay ? "relay/status" : "sensor/status");
}

std::string RelayState(const MqttSettings& mqtt, int relay) { return Numbered(mqtt, "relay", relay, "state"); }
std::string RelaySet(const MqttSettings& mqtt, int relay) { return Numbered(mqtt, "relay", relay, "set"); }
std::string RelaySetPattern(const MqttSettings& mqtt) { return Under(mqtt.baseTopic, "relay/+/set"); }
std::string AllRelaysSet(const MqttSettings& mqtt) { return Under(mqtt.baseTopic, "relay/all/set"); }
std::string InputState(const MqttSettings& mqtt, int input) { return Numbered(mqtt, "input", input, "state"); }
std::string AnalogState(const MqttSettings& mqtt, int channel) { return Numbered(mqtt, "analog", channel, "state"); }

std::string TemperatureState(const MqttSettings& mqtt, int sensor)
{
    return Numbered(mqtt, "temperature", sensor, "state");
}

std::string HubStatus(const MqttSettings& mqtt) { return Under(mqtt.discoveryPrefix, "status"); }

std::string DiscoveryConfig(const MqttSettings& mqtt, std::string_view component, std::string_view object)
{
    return Under(mqtt.discoveryPrefix,
                 std::string(component) + "/" + mqtt.clientId + "/" + std::string(object) + "/config");
}

}  // namespace homepanel::topics
