/*
 * Helpers shared by the bridge tests. The PrintTo overloads make each kind of BridgeAction
 * readable in googletest failure messages, and the BridgeAction overload passes on to the one for
 * the kind it holds. Only<Kind> narrows an action list to one alternative. SentBytes, LogTexts and
 * Published build on it to return plain strings, and Published also checks retain and QoS on every
 * publish it passes through. TestConfig and kStart supply the captions, topics and start time that
 * the test expectations spell out literally.
 */
#pragma once
// Readable bridge actions in failure messages, and small filters over them.
#include <chrono>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "bridge/Bridge.h"
#include "relay/RelayProtocol.h"

namespace homepanel {

inline void PrintTo(const Publish& p, std::ostream* os)
{
    *os << "Publish{" << p.topic << " '" << p.payload << "'" << (p.retain ? " retained" : "") << " qos" << p.qos << "}";
}
inline void PrintTo(const SendToController& s, std::ostream* os)
{
    *os << "Send{'" << s.bytes << "'}";
}
inline void PrintTo(const LogLine& l, std::ostream* os)
{
    *os << "Log{" << l.text << (l.verboseOnly ? " (verbose)" : "") << "}";
}
inline void PrintTo(const ReopenRelayConnection&, std::ostream* os)
{
    *os << "ReopenRelayConnection";
}
inline void PrintTo(const RecordTopics& r, std::ostream* os)
{
    *os << "Record{" << r.earlier.size() << " earlier, " << r.topics.size() << " topics}";
}
inline void PrintTo(const WhenAllAcknowledged&, std::ostream* os)
{
    *os << "WhenAllAcknowledged";
}
inline void PrintTo(const BridgeAction& a, std::ostream* os)
{
    // The generic lambda calls the PrintTo overload for whichever alternative the variant holds.
    std::visit([os](const auto& action) { PrintTo(action, os); }, a);
}

namespace test {

template <class Kind>
std::vector<Kind> Only(const BridgeActions& actions)
{
    // Copies each action that holds the Kind alternative, in the original order, and skips actions
    // of every other kind.
    std::vector<Kind> kept;
    for (const BridgeAction& action : actions)
        if (const auto* kind = std::get_if<Kind>(&action))
            kept.push_back(*kind);
    return kept;
}

inline std::vector<std::string> SentBytes(const BridgeActions& actions)
{
    std::vector<std::string> sent;
    for (const SendToController& send : Only<SendToController>(actions))
        sent.push_back(send.bytes);
    return sent;
}

// Log lines a user sees without --verbose.
inline std::vector<std::string> LogTexts(const BridgeActions& actions)
{
    std::vector<std::string> texts;
    for (const LogLine& line : Only<LogLine>(actions))
        if (!line.verboseOnly)
            texts.push_back(line.text);
    return texts;
}

// A sensor value's topic under TestConfig's BaseTopic: B/analog/K/state, B/temperature/K/state.
inline bool IsSensorValueTopic(const std::string& topic)
{
    return (topic.starts_with("house/panel/analog/") || topic.starts_with("house/panel/temperature/")) &&
           topic.ends_with("/state");
}

// topic -> payload of every publish, in order; checks each is retained, sensor
// values with QoS 0 and everything else with QoS 1.
inline std::vector<std::pair<std::string, std::string>> Published(const BridgeActions& actions)
{
    std::vector<std::pair<std::string, std::string>> published;
    for (const Publish& p : Only<Publish>(actions)) {
        EXPECT_TRUE(p.retain) << p.topic;
        // For example, house/panel/analog/4/state must be QoS 0, while house/panel/relay/4/state
        // or an ha/ discovery topic must be QoS 1. A failure names the topic but does not stop the
        // collection.
        EXPECT_EQ(p.qos, IsSensorValueTopic(p.topic) ? 0 : 1) << p.topic;
        published.emplace_back(p.topic, p.payload);
    }
    return published;
}

// The base topic, discovery prefix and client id set here are the literal prefixes the tests
// match, such as house/panel/relay/7/state and ha/device/gw1/config.
inline GatewayConfig TestConfig()
{
    GatewayConfig config;
    config.controller.title = "Cellar";
    for (int n = 1; n <= kRelayCount; ++n)
        config.controller.relayCaptions[n - 1] = "Light" + std::to_string(n);
    for (int n = 1; n <= kDigitalInputCount; ++n)
        config.controller.inputCaptions[n - 1] = "input" + std::to_string(n);
    config.mqtt.baseTopic = "house/panel";
    config.mqtt.discoveryPrefix = "ha";
    config.mqtt.clientId = "gw1";
    return config;
}

inline const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(1);

}  // namespace test
}  // namespace homepanel
