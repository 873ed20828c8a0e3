#pragma once
// Nothing stale on the broker: the gateway remembers, per broker, the retained
// topics it published last, and on its next connection clears (an empty
// retained payload) those the configuration no longer publishes. Pure: the
// file's text comes in and goes out as a string; the shell reads and writes it.
//
// A remembered topic is only ever cleared when it is one the recorded
// settings (BaseTopic, DiscoveryPrefix, ClientId) publish: a damaged or
// foreign file can never make the gateway clear another client's topics.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/GatewayConfig.h"

namespace homepanel {

// Every retained topic this configuration publishes: B/status, the two link
// statuses, every relay, input and sensor state, and the discovery documents
// of its DiscoveryMode (none with discovery off).
std::vector<std::string> RetainedTopics(const MqttSettings& mqtt);

// What the gateway published to one broker, and under which settings.
struct TopicRecord {
    std::string broker;         // "host:port"
    std::string configuration;  // the INI file's path, for whoever reads the file
    std::string baseTopic, discoveryPrefix, clientId;
    std::vector<std::string> topics;
    bool operator==(const TopicRecord&) const = default;
};

TopicRecord RecordOf(const MqttSettings& mqtt, std::string configuration, std::vector<std::string> topics);

// Small, line by line ("key value"), readable by a person.
std::string WriteTopicRecord(const TopicRecord& record);
// The record, or why it cannot be used (damaged, another broker's or another
// configuration's, or naming a topic its settings never publish): then
// nothing is remembered.
std::variant<TopicRecord, std::string> ReadTopicRecord(std::string_view text, std::string_view broker,
                                                       std::string_view configuration);

// Remembered topics the current settings no longer publish.
struct Cleanup {
    // Old discovery documents of the very same entities in the other form
    // (the same ClientId and prefix): each first gets {"migrate_discovery":
    // true}, so Home Assistant moves the entities over instead of removing them.
    std::vector<std::string> migrate;
    // Every remembered topic no longer published, the migrated ones included,
    // in the order remembered: cleared after the current documents went out.
    std::vector<std::string> clear;
    bool Empty() const { return clear.empty(); }
};
Cleanup PlanCleanup(const std::vector<std::string>& remembered, const MqttSettings& current);

// What an earlier gateway that kept no record published under these
// settings: the per-entity documents, so an install that ran them moves over
// to the device document. Only our ClientId's topics under our prefix.
std::vector<std::string> AssumedEarlierTopics(const MqttSettings& mqtt);

inline constexpr std::string_view kMigrateDiscoveryPayload = R"({"migrate_discovery": true})";

// The folder for the record: $STATE_DIRECTORY (systemd's StateDirectory=; the
// first when it lists several), else $XDG_STATE_HOME/homepanel-gateway, else
// ~/.local/state/homepanel-gateway. Empty when none can be named.
std::string StateFolder(std::string_view stateDirectory, std::string_view xdgStateHome, std::string_view home);

// "127.0.0.1_1883-9f86d081.topics": the broker readable, then a short hash of
// the configuration file's absolute path, so two gateways with their own INI
// files never share a record.
std::string TopicRecordFileName(std::string_view host, std::uint16_t port, std::string_view configuration);

}  // namespace homepanel
