#pragma once
// What the bridge asks its shell to do: publish, send to the controller, log,
// write the record of retained topics, report when the broker has it all,
// reopen the relay connection.
#include <cstddef>
#include <string>
#include <variant>
#include <vector>

#include "bridge/TopicLedger.h"

namespace homepanel {

// Which publishes go first when the broker cannot take everything at once:
// a relay's new state must not wait behind a second of sensor values. An old
// discovery topic gets its migration marker before the new documents and is
// cleared after them, in the Migration and Cleanup lanes. Telemetry stays
// last: it gives the count.
enum class PublishLane { State, Migration, Discovery, Cleanup, Telemetry };
inline constexpr std::size_t kPublishLaneCount = static_cast<std::size_t>(PublishLane::Telemetry) + 1;

struct Publish {
    std::string topic;
    std::string payload;
    bool retain = true;
    int qos = 1;
    PublishLane lane = PublishLane::State;
    friend bool operator==(const Publish&, const Publish&) = default;
};
struct SendToController {  // on the relay connection
    std::string bytes;
    friend bool operator==(const SendToController&, const SendToController&) = default;
};
struct LogLine {
    std::string text;
    bool verboseOnly = false;
    friend bool operator==(const LogLine&, const LogLine&) = default;
};
// Write the record of retained topics (see TopicRecord) now, before any
// publish that follows: the settings published under, the earlier ones not
// yet seen cleared, the topics.
struct RecordTopics {
    std::vector<Identity> earlier;
    std::vector<std::string> topics;
    friend bool operator==(const RecordTopics&, const RecordTopics&) = default;
};
// Call Bridge::OnAllAcknowledged once the broker has acknowledged everything
// published before this; not at all when the session ends first.
struct WhenAllAcknowledged {
    friend bool operator==(const WhenAllAcknowledged&, const WhenAllAcknowledged&) = default;
};
// Close the relay connection at once, dropping every byte the controller has
// not received yet, and let the supervisor open it again. The bridge already
// counts the connection as down.
struct ReopenRelayConnection {
    friend bool operator==(const ReopenRelayConnection&, const ReopenRelayConnection&) = default;
};
using BridgeAction =
    std::variant<Publish, SendToController, LogLine, RecordTopics, WhenAllAcknowledged, ReopenRelayConnection>;
using BridgeActions = std::vector<BridgeAction>;

}  // namespace homepanel
