#include "bridge/TopicRecord.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>

namespace homepanel {
namespace {

constexpr std::string_view kHeading = "# Retained topics homepanel-gateway published to this broker. At its next\n"
                                      "# connection it clears those its configuration no longer publishes.\n";
constexpr std::string_view kBroker = "broker";
constexpr std::string_view kConfiguration = "configuration";
constexpr std::string_view kBaseTopic = "base-topic";
constexpr std::string_view kDiscoveryPrefix = "discovery-prefix";
constexpr std::string_view kClientId = "client-id";
// The keys a record holds once each.
constexpr std::string_view kOnceKeys[] = {kBroker, kConfiguration, kBaseTopic, kDiscoveryPrefix, kClientId};
// An earlier identity: the three in this order, once per identity.
constexpr std::string_view kEarlierBaseTopic = "earlier-base-topic";
constexpr std::string_view kEarlierDiscoveryPrefix = "earlier-discovery-prefix";
constexpr std::string_view kEarlierClientId = "earlier-client-id";
constexpr std::string_view kTopic = "topic";
// Far more than 73 documents and 72 states; a longer file is not ours.
constexpr std::size_t kMostTopics = 4096;
constexpr std::size_t kMostEarlier = 16;

std::string Line(std::string_view key, std::string_view value)
{
    return std::string(key) + " " + std::string(value) + "\n";
}

}  // namespace

TopicRecord RecordOf(const MqttSettings& mqtt, std::string configuration, std::vector<Identity> earlier,
                     std::vector<std::string> topics)
{
    return {mqtt.host + ":" + std::to_string(mqtt.port), std::move(configuration), IdentityOf(mqtt), std::move(earlier),
            std::move(topics)};
}

std::string WriteTopicRecord(const TopicRecord& record)
{
    std::string text(kHeading);
    text += Line(kBroker, record.broker);
    text += Line(kConfiguration, record.configuration);
    text += Line(kBaseTopic, record.identity.baseTopic);
    text += Line(kDiscoveryPrefix, record.identity.discoveryPrefix);
    text += Line(kClientId, record.identity.clientId);
    for (const Identity& earlier : record.earlier) {
        text += Line(kEarlierBaseTopic, earlier.baseTopic);
        text += Line(kEarlierDiscoveryPrefix, earlier.discoveryPrefix);
        text += Line(kEarlierClientId, earlier.clientId);
    }
    for (const std::string& topic : record.topics)
        text += Line(kTopic, topic);
    return text;
}

Expected<TopicRecord> ReadTopicRecord(std::string_view text, std::string_view broker, std::string_view configuration)
{
    TopicRecord record;
    std::set<std::string_view> seen;
    std::size_t lineNumber = 0;
    // Which of an earlier identity's three lines comes next.
    std::size_t earlierPart = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos)
            return Fail("it ends in the middle of a line");
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        ++lineNumber;
        if (line.empty() || line.front() == '#')
            continue;
        const std::size_t space = line.find(' ');
        const std::string_view key = line.substr(0, space);
        const std::string value(space == std::string_view::npos ? std::string_view() : line.substr(space + 1));
        const std::string notOurs = "line " + std::to_string(lineNumber) + " is not one this program writes";
        if (key == kTopic) {
            if (record.topics.size() == kMostTopics)
                return Fail("it names more than " + std::to_string(kMostTopics) + " topics");
            record.topics.push_back(value);
            continue;
        }
        constexpr std::string_view kEarlierKeys[] = {kEarlierBaseTopic, kEarlierDiscoveryPrefix, kEarlierClientId};
        if (std::find(std::begin(kEarlierKeys), std::end(kEarlierKeys), key) != std::end(kEarlierKeys)) {
            if (key != kEarlierKeys[earlierPart])
                return Fail(notOurs);
            if (earlierPart == 0) {
                if (record.earlier.size() == kMostEarlier)
                    return Fail(notOurs);
                record.earlier.emplace_back();
            }
            Identity& earlier = record.earlier.back();
            (earlierPart == 0   ? earlier.baseTopic
             : earlierPart == 1 ? earlier.discoveryPrefix
                                : earlier.clientId) = value;
            earlierPart = (earlierPart + 1) % 3;
            continue;
        }
        std::string* const fields[std::size(kOnceKeys)] = {&record.broker, &record.configuration,
                                                           &record.identity.baseTopic, &record.identity.discoveryPrefix,
                                                           &record.identity.clientId};
        const auto* once = std::find(std::begin(kOnceKeys), std::end(kOnceKeys), key);
        if (once == std::end(kOnceKeys) || !seen.insert(key).second)
            return Fail(notOurs);
        *fields[once - std::begin(kOnceKeys)] = value;
    }
    if (seen.size() != std::size(kOnceKeys))
        return Fail("it lacks the settings its topics were published under");
    if (earlierPart != 0)
        return Fail("it ends in the middle of earlier settings");
    if (record.broker != broker)
        return Fail("it is for the broker " + record.broker + ", not " + std::string(broker));
    if (record.configuration != configuration)
        return Fail("it is for the configuration " + record.configuration + ", not " + std::string(configuration));
    std::set<std::string> ours = EverPublished(record.identity);
    for (const Identity& earlier : record.earlier)
        ours.merge(EverPublished(earlier));
    for (const std::string& topic : record.topics)
        if (!ours.contains(topic))
            return Fail("it names '" + topic + "', which this program never publishes there");
    return record;
}

std::vector<Identity> EarlierIdentities(const TopicRecord& record, const MqttSettings& current)
{
    std::vector<Identity> earlier;
    const Identity now = IdentityOf(current);
    // The newest first; the oldest beyond what a record holds are let go.
    const auto add = [&](const Identity& identity) {
        if (identity != now && earlier.size() < kMostEarlier &&
            std::find(earlier.begin(), earlier.end(), identity) == earlier.end())
            earlier.push_back(identity);
    };
    add(record.identity);
    for (const Identity& identity : record.earlier)
        add(identity);
    return earlier;
}

std::string StateFolder(std::string_view stateDirectory, std::string_view xdgStateHome, std::string_view home)
{
    constexpr std::string_view kOwnFolder = "homepanel-gateway";
    if (!stateDirectory.empty())
        return std::string(stateDirectory.substr(0, stateDirectory.find(':')));
    // The XDG rules: a relative path there is invalid and to be ignored.
    if (!xdgStateHome.empty() && xdgStateHome.front() == '/')
        return std::string(xdgStateHome) + "/" + std::string(kOwnFolder);
    if (!home.empty())
        return std::string(home) + "/.local/state/" + std::string(kOwnFolder);
    return {};
}

std::string TopicRecordFileName(std::string_view host, std::uint16_t port, std::string_view configuration)
{
    constexpr std::size_t kLongestHost = 200;  // the whole name stays within 255 bytes
    std::string name;
    for (const char c : host.substr(0, kLongestHost)) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        name += plain ? c : '_';
    }
    // FNV-1a: stable across builds and machines, which std::hash is not.
    std::uint32_t hash = 2166136261u;
    for (const char c : configuration) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(hash));
    return name + "_" + std::to_string(port) + "-" + hex + ".topics";
}

}  // namespace homepanel
