#include "bridge/TopicLedger.h"

#include <utility>

#include "bridge/Discovery.h"
#include "bridge/Topics.h"
#include "common/Counts.h"

namespace homepanel {

Identity IdentityOf(const MqttSettings& mqtt)
{
    return {mqtt.baseTopic, mqtt.discoveryPrefix, mqtt.clientId};
}

MqttSettings SettingsOf(const Identity& identity, DiscoveryMode mode)
{
    MqttSettings mqtt;
    mqtt.baseTopic = identity.baseTopic;
    mqtt.discoveryPrefix = identity.discoveryPrefix;
    mqtt.clientId = identity.clientId;
    mqtt.discoveryMode = mode;
    return mqtt;
}

int CountOf(StateFamily family)
{
    switch (family) {
    case StateFamily::Relay: return kRelayCount;
    case StateFamily::Input: return kDigitalInputCount;
    case StateFamily::Analog: return kAnalogChannelCount;
    case StateFamily::Temperature: return kTemperatureSensorCount;
    default: return 1;
    }
}

std::string StateTopic(const MqttSettings& mqtt, StateFamily family, int number)
{
    switch (family) {
    case StateFamily::Status: return topics::Status(mqtt);
    case StateFamily::RelayLink: return topics::LinkStatus(mqtt, Link::Relay);
    case StateFamily::SensorLink: return topics::LinkStatus(mqtt, Link::Sensor);
    case StateFamily::Relay: return topics::RelayState(mqtt, number);
    case StateFamily::Input: return topics::InputState(mqtt, number);
    case StateFamily::Analog: return topics::AnalogState(mqtt, number);
    case StateFamily::Temperature: return topics::TemperatureState(mqtt, number);
    }
    return {};
}

std::vector<std::string> StateTopics(const Identity& identity)
{
    const MqttSettings mqtt = SettingsOf(identity);
    std::vector<std::string> topics;
    for (const StateFamily family : kStateFamilies)
        for (int number = 1; number <= CountOf(family); ++number)
            topics.push_back(StateTopic(mqtt, family, number));
    return topics;
}

std::vector<std::string> RetainedTopics(const MqttSettings& mqtt)
{
    std::vector<std::string> topics = StateTopics(IdentityOf(mqtt));
    for (std::string& topic : DiscoveryTopics(mqtt, mqtt.discoveryMode))
        topics.push_back(std::move(topic));
    return topics;
}

std::vector<std::string> EveryDocumentTopic(const Identity& identity)
{
    std::vector<std::string> topics;
    for (const DiscoveryMode mode : {DiscoveryMode::Device, DiscoveryMode::Entities})
        for (std::string& topic : DiscoveryTopics(SettingsOf(identity, mode), mode))
            topics.push_back(std::move(topic));
    return topics;
}

std::set<std::string> EverPublished(const Identity& identity)
{
    std::set<std::string> topics;
    for (std::string& topic : EveryDocumentTopic(identity))
        topics.insert(std::move(topic));
    for (std::string& topic : StateTopics(identity))
        topics.insert(std::move(topic));
    return topics;
}

std::vector<std::string> TopicFilters(const Identity& identity, bool withStates)
{
    std::vector<std::string> filters;
    const std::string& prefix = identity.discoveryPrefix;
    if (!prefix.empty()) {
        filters.push_back(prefix + "/device/" + identity.clientId + "/config");
        filters.push_back(prefix + "/+/" + identity.clientId + "/+/config");
    }
    if (withStates) {
        const std::string& base = identity.baseTopic;
        filters.push_back(base + "/status");
        filters.push_back(base + "/+/status");
        filters.push_back(base + "/+/+/state");
    }
    return filters;
}

bool MatchesFilter(std::string_view filter, std::string_view topic)
{
    while (true) {
        const std::size_t filterEnd = filter.find('/');
        const std::size_t topicEnd = topic.find('/');
        const std::string_view level = filter.substr(0, filterEnd);
        if (level == "#")
            return true;
        if (level != "+" && level != topic.substr(0, topicEnd))
            return false;
        if (filterEnd == std::string_view::npos || topicEnd == std::string_view::npos)
            return filterEnd == std::string_view::npos && topicEnd == std::string_view::npos;
        filter.remove_prefix(filterEnd + 1);
        topic.remove_prefix(topicEnd + 1);
    }
}

}  // namespace homepanel
