/*
 * Lists the retained topics the gateway publishes, writes and reads the per-broker record of them
 * as "key value" lines, and plans which remembered topics to clear or migrate. ReadTopicRecord
 * checks a record against the expected broker and configuration. It also checks it against every
 * topic the record's own settings could publish in either discovery mode. PlanCleanup compares the
 * remembered list with RetainedTopics of the current settings. StateFolder and TopicRecordFileName
 * name where the record lives; file input and output stay with the caller.
 */
#include "bridge/RetainedTopics.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

#include "bridge/Discovery.h"
#include "bridge/Topics.h"
#include "common/Counts.h"

namespace homepanel {
namespace {

constexpr std::string_view kHeading =
    "# Retained topics homepanel-gateway published to this broker. At its next\n"
    "# connection it clears those its configuration no longer publishes.\n";
constexpr std::string_view kBroker = "broker";
constexpr std::string_view kConfiguration = "configuration";
constexpr std::string_view kBaseTopic = "base-topic";
constexpr std::string_view kDiscoveryPrefix = "discovery-prefix";
constexpr std::string_view kClientId = "client-id";
constexpr std::string_view kTopic = "topic";
// Far more than 73 documents and 74 states; a longer file is not ours.
constexpr std::size_t kMostTopics = 4096;

// Any mode other than Device maps to Device.
DiscoveryMode OtherMode(DiscoveryMode mode)
{
    return mode == DiscoveryMode::Device ? DiscoveryMode::Entities : DiscoveryMode::Device;
}

// Adds the status topic and both link statuses, then each relay, input, analog channel and
// temperature sensor, numbered from 1.
void AppendStates(const MqttSettings& mqtt, std::vector<std::string>& topics)
{
    topics.push_back(topics::Status(mqtt));
    topics.push_back(topics::LinkStatus(mqtt, Link::Relay));
    topics.push_back(topics::LinkStatus(mqtt, Link::Sensor));
    for (int relay = 1; relay <= kRelayCount; ++relay) topics.push_back(topics::RelayState(mqtt, relay));
    for (int input = 1; input <= kDigitalInputCount; ++input) topics.push_back(topics::InputState(mqtt, input));
    for (int channel = 1; channel <= kAnalogChannelCount; ++channel) topics.push_back(topics::AnalogState(mqtt, channel));
    for (int sensor = 1; sensor <= kTemperatureSensorCount; ++sensor)
        topics.push_back(topics::TemperatureState(mqtt, sensor));
}

void Append(std::vector<std::string>& to, std::vector<std::string> more)
{
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// Only these three fields come from the record; all other settings keep their defaults.
MqttSettings SettingsOf(const TopicRecord& record)
{
    MqttSettings mqtt;
    mqtt.baseTopic = record.baseTopic;
    mqtt.discoveryPrefix = record.discoveryPrefix;
    mqtt.clientId = record.clientId;
    return mqtt;
}

// Every retained topic a gateway with these settings publishes in either mode.
std::set<std::string> EverPublished(const MqttSettings& mqtt)
{
    // Both discovery modes are included, so a record written before a mode switch still passes
    // ReadTopicRecord.
    std::vector<std::string> topics;
    AppendStates(mqtt, topics);
    Append(topics, DiscoveryTopics(mqtt, DiscoveryMode::Device));
    Append(topics, DiscoveryTopics(mqtt, DiscoveryMode::Entities));
    return {topics.begin(), topics.end()};
}

// ReadTopicRecord splits at the first space, so a value may itself contain spaces.
std::string Line(std::string_view key, std::string_view value)
{
    return std::string(key) + " " + std::string(value) + "\n";
}

}  // namespace

std::vector<std::string> RetainedTopics(const MqttSettings& mqtt)
{
    std::vector<std::string> topics;
    AppendStates(mqtt, topics);
    Append(topics, DiscoveryTopics(mqtt, mqtt.discoveryMode));
    return topics;
}

TopicRecord RecordOf(const MqttSettings& mqtt, std::string configuration, std::vector<std::string> topics)
{
    return {mqtt.host + ":" + std::to_string(mqtt.port), std::move(configuration), mqtt.baseTopic,
            mqtt.discoveryPrefix, mqtt.clientId, std::move(topics)};
}

std::string WriteTopicRecord(const TopicRecord& record)
{
    std::string text(kHeading);
    text += Line(kBroker, record.broker);
    text += Line(kConfiguration, record.configuration);
    text += Line(kBaseTopic, record.baseTopic);
    text += Line(kDiscoveryPrefix, record.discoveryPrefix);
    text += Line(kClientId, record.clientId);
    for (const std::string& topic : record.topics) text += Line(kTopic, topic);
    return text;
}

std::variant<TopicRecord, std::string> ReadTopicRecord(std::string_view text, std::string_view broker,
                                                       std::string_view configuration)
{
    TopicRecord record;
    std::set<std::string_view> seen;
    std::size_t lineNumber = 0;
    // Every line, the last included, must end in '\n'. Text without a final newline is rejected
    // whole.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::string("it ends in the middle of a line");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        ++lineNumber;
        // Blank and '#' lines are skipped but still counted, so error line numbers match the file.
        if (line.empty() || line.front() == '#') continue;
        // A line without a space has the whole line as its key and an empty value.
        const std::size_t space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        const std::string value(space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
        if (key == kTopic) {
            // Checked before adding, so at most kMostTopics are kept and one more rejects the
            // file.
            if (record.topics.size() == kMostTopics) return "it names more than " + std::to_string(kMostTopics) + " topics";
            record.topics.push_back(value);
            continue;
        }
        std::string* field = key == kBroker            ? &record.broker
                             : key == kConfiguration   ? &record.configuration
                             : key == kBaseTopic       ? &record.baseTopic
                             : key == kDiscoveryPrefix ? &record.discoveryPrefix
                             : key == kClientId        ? &record.clientId
                                                       : nullptr;
        // An unknown key, or a setting given twice, rejects the file.
        if (field == nullptr || !seen.insert(key).second)
            return "line " + std::to_string(lineNumber) + " is not one this program writes";
        *field = value;
    }
    // Together with the duplicate check, this means each of the five settings appears exactly
    // once.
    if (seen.size() != 5) return std::string("it lacks the settings its topics were published under");
    if (record.broker != broker) return "it is for the broker " + record.broker + ", not " + std::string(broker);
    if (record.configuration != configuration)
        return "it is for the configuration " + record.configuration + ", not " + std::string(configuration);
    // Topics are checked against the record's own settings, not the current ones.
    const std::set<std::string> ours = EverPublished(SettingsOf(record));
    for (const std::string& topic : record.topics)
        if (!ours.contains(topic)) return "it names '" + topic + "', which this program never publishes there";
    return record;
}

// Example: remembered [A, B, A, C], where A is still published, B is an other-mode discovery
// document and C is gone. This gives migrate [B] and clear [B, C]; a duplicate is taken once.
Cleanup PlanCleanup(const std::vector<std::string>& remembered, const MqttSettings& current)
{
    const std::vector<std::string> now = RetainedTopics(current);
    const std::set<std::string> published(now.begin(), now.end());
    const std::vector<std::string> otherForm = DiscoveryTopics(current, OtherMode(current.discoveryMode));
    const std::set<std::string> movable(otherForm.begin(), otherForm.end());
    Cleanup cleanup;
    std::set<std::string> done;
    for (const std::string& topic : remembered) {
        if (published.contains(topic) || !done.insert(topic).second) continue;
        if (movable.contains(topic)) cleanup.migrate.push_back(topic);
        cleanup.clear.push_back(topic);
    }
    return cleanup;
}

// Always the per-entity documents, whatever the current mode.
std::vector<std::string> AssumedEarlierTopics(const MqttSettings& mqtt)
{
    return DiscoveryTopics(mqtt, DiscoveryMode::Entities);
}

std::string StateFolder(std::string_view stateDirectory, std::string_view xdgStateHome, std::string_view home)
{
    constexpr std::string_view kOwnFolder = "homepanel-gateway";
    // Example: "/srv/a:/srv/b" gives "/srv/a"; a value without ':' is kept whole.
    if (!stateDirectory.empty()) return std::string(stateDirectory.substr(0, stateDirectory.find(':')));
    // The XDG rules: a relative path there is invalid and to be ignored.
    if (!xdgStateHome.empty() && xdgStateHome.front() == '/')
        return std::string(xdgStateHome) + "/" + std::string(kOwnFolder);
    // Reached when XDG_STATE_HOME is empty or relative. If home is empty too, the result is empty.
    if (!home.empty()) return std::string(home) + "/.local/state/" + std::string(kOwnFolder);
    return {};
}

std::string TopicRecordFileName(std::string_view host, std::uint16_t port, std::string_view configuration)
{
    constexpr std::size_t kLongestHost = 200;  // the whole name stays within 255 bytes
    std::string name;
    // Every byte outside letters, digits, '.' and '-' becomes '_', e.g. "fe80::1" gives "fe80__1".
    for (const char c : host.substr(0, kLongestHost)) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-';
        name += plain ? c : '_';
    }
    // FNV-1a: stable across builds and machines, which std::hash is not.
    std::uint32_t hash = 2166136261u;
    for (const char c : configuration) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    // "%08x" of a 32-bit value is exactly 8 digits, plus the terminating NUL.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(hash));
    return name + "_" + std::to_string(port) + "-" + hex + ".topics";
}

}  // namespace homepanel
