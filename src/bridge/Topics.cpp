#include "bridge/Topics.h"

#include "common/Counts.h"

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

constexpr std::string_view kRelayLevel = "/relay/";
constexpr std::string_view kSetLeaf = "/set";
constexpr std::string_view kAllObject = "all";

// "1" … "32" exactly.
std::optional<int> RelayNumber(std::string_view text)
{
    if (text.empty() || text.size() > 2 || text.front() == '0')
        return std::nullopt;
    int number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        number = number * 10 + (c - '0');
    }
    if (number < kFirstRelay || number > kLastRelay)
        return std::nullopt;
    return number;
}

}  // namespace

std::string Status(const MqttSettings& mqtt)
{
    return Under(mqtt.baseTopic, "status");
}

std::string LinkStatus(const MqttSettings& mqtt, Link link)
{
    return Under(mqtt.baseTopic, link == Link::Relay ? "relay/status" : "sensor/status");
}

std::string RelayState(const MqttSettings& mqtt, int relay)
{
    return Numbered(mqtt, "relay", relay, "state");
}
std::string RelaySet(const MqttSettings& mqtt, int relay)
{
    return Numbered(mqtt, "relay", relay, "set");
}
std::string RelaySetPattern(const MqttSettings& mqtt)
{
    return Under(mqtt.baseTopic, "relay/+/set");
}
std::string AllRelaysSet(const MqttSettings& mqtt)
{
    return Under(mqtt.baseTopic, "relay/all/set");
}
std::string InputState(const MqttSettings& mqtt, int input)
{
    return Numbered(mqtt, "input", input, "state");
}
std::string AnalogState(const MqttSettings& mqtt, int channel)
{
    return Numbered(mqtt, "analog", channel, "state");
}

std::string TemperatureState(const MqttSettings& mqtt, int sensor)
{
    return Numbered(mqtt, "temperature", sensor, "state");
}

std::string HubStatus(const MqttSettings& mqtt)
{
    return Under(mqtt.discoveryPrefix, "status");
}

std::string DiscoveryConfig(const MqttSettings& mqtt, std::string_view component, std::string_view object)
{
    return Under(mqtt.discoveryPrefix,
                 std::string(component) + "/" + mqtt.clientId + "/" + std::string(object) + "/config");
}

std::string DeviceDiscoveryConfig(const MqttSettings& mqtt)
{
    return Under(mqtt.discoveryPrefix, "device/" + mqtt.clientId + "/config");
}

std::optional<CommandTopic> ParseCommand(const MqttSettings& mqtt, std::string_view topic)
{
    if (!topic.starts_with(mqtt.baseTopic))
        return std::nullopt;
    topic.remove_prefix(mqtt.baseTopic.size());
    if (!topic.starts_with(kRelayLevel) || !topic.ends_with(kSetLeaf))
        return std::nullopt;
    if (topic.size() < kRelayLevel.size() + kSetLeaf.size())
        return std::nullopt;
    const std::string_view object =
        topic.substr(kRelayLevel.size(), topic.size() - kRelayLevel.size() - kSetLeaf.size());
    if (object == kAllObject)
        return CommandTopic{CommandTopic::Target::AllRelays, 0};
    if (const std::optional<int> relay = RelayNumber(object))
        return CommandTopic{CommandTopic::Target::OneRelay, *relay};
    return std::nullopt;
}

}  // namespace homepanel::topics
