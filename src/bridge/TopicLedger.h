#pragma once
// Which retained topics a gateway publishes, written once: the families of
// topics (availability, states, discovery documents in either form) that
// republishing, the record, the clean-up plan and --remove all go through.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/GatewayConfig.h"

namespace homepanel {

// The settings that name a gateway's topics: two gateways with the same
// identity publish to the same topics.
struct Identity {
    std::string baseTopic, discoveryPrefix, clientId;
    bool operator==(const Identity&) const = default;
    auto operator<=>(const Identity&) const = default;
};

Identity IdentityOf(const MqttSettings& mqtt);
MqttSettings SettingsOf(const Identity& identity, DiscoveryMode mode = DiscoveryMode::Device);

// The families of retained state topics, in the order they are published:
// B/status, B/relay/status, B/sensor/status, B/relay/N/state,
// B/input/K/state, B/analog/K/state, B/temperature/K/state.
enum class StateFamily { Status, RelayLink, SensorLink, Relay, Input, Analog, Temperature };
inline constexpr StateFamily kStateFamilies[] = {
    StateFamily::Status, StateFamily::RelayLink, StateFamily::SensorLink, StateFamily::Relay,
    StateFamily::Input,  StateFamily::Analog,    StateFamily::Temperature};
// How many topics the family has (numbered from 1).
int CountOf(StateFamily family);
std::string StateTopic(const MqttSettings& mqtt, StateFamily family, int number);

// Every topic of every family; the gateway's own status first.
std::vector<std::string> StateTopics(const Identity& identity);

// Every retained topic this configuration publishes: the states and the
// discovery documents of its DiscoveryMode (none with discovery off).
std::vector<std::string> RetainedTopics(const MqttSettings& mqtt);

// The discovery documents of this identity in both forms: the device
// document, then the per-entity ones.
std::vector<std::string> EveryDocumentTopic(const Identity& identity);
// Every retained topic a gateway with this identity publishes in either form.
std::set<std::string> EverPublished(const Identity& identity);

// Topic filters that together cover every retained topic of this identity:
// its documents, and with states its status, link statuses and states. None
// of them covers a command topic or the hub's birth topic, which the running
// gateway subscribes to at the same time.
std::vector<std::string> TopicFilters(const Identity& identity, bool withStates);

// MQTT's matching of a topic filter ("+" one level, "#" the rest) and a topic.
bool MatchesFilter(std::string_view filter, std::string_view topic);

inline constexpr std::string_view kMigrateDiscoveryPayload = R"({"migrate_discovery": true})";

}  // namespace homepanel
