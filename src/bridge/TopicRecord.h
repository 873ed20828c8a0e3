#pragma once
// The record of what the gateway published to one broker, as text: the
// settings it published under, the earlier settings whose topics it has not
// yet seen cleared (so an interrupted change of identity can finish), and the
// topics. Pure: the file's text comes in and goes out as a string; the shell
// reads and writes it (gateway/TopicRecordFile).
//
// A record is a hint, never proof: what is cleared is decided by what the
// broker holds (CleanupPlan), so a damaged or foreign record can at worst
// make the gateway look at topics it then leaves alone.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/GatewayConfig.h"
#include "bridge/TopicLedger.h"
#include "common/Expected.h"

namespace homepanel {

struct TopicRecord {
    std::string broker;         // "host:port"
    std::string configuration;  // the INI file's path, for whoever reads the file
    Identity identity;
    std::vector<Identity> earlier;  // changed from, their topics not yet seen cleared
    std::vector<std::string> topics;
    bool operator==(const TopicRecord&) const = default;
};

TopicRecord RecordOf(const MqttSettings& mqtt, std::string configuration, std::vector<Identity> earlier,
                     std::vector<std::string> topics);

// Small, line by line ("key value"), readable by a person.
std::string WriteTopicRecord(const TopicRecord& record);
// The record, or why it cannot be used (damaged, another broker's or another
// configuration's, or naming a topic none of its settings publish).
Expected<TopicRecord> ReadTopicRecord(std::string_view text, std::string_view broker, std::string_view configuration);

// The identities a record names that are not the current one: each has
// topics on the broker that may need clearing.
std::vector<Identity> EarlierIdentities(const TopicRecord& record, const MqttSettings& current);

// The folder for the record: $STATE_DIRECTORY (systemd's StateDirectory=; the
// first when it lists several), else $XDG_STATE_HOME/homepanel-gateway, else
// ~/.local/state/homepanel-gateway. Empty when none can be named.
std::string StateFolder(std::string_view stateDirectory, std::string_view xdgStateHome, std::string_view home);

// "127.0.0.1_1883-9f86d081.topics": the broker readable, then a short hash of
// the configuration file's absolute path, so two gateways with their own INI
// files never share a record.
std::string TopicRecordFileName(std::string_view host, std::uint16_t port, std::string_view configuration);

}  // namespace homepanel
