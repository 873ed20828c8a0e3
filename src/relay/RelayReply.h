#pragma once
// Recognising what the controller sends on the relay connection.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/RelayProtocol.h"

namespace homepanel {

// One change of one relay lamp; applied in the order given.
struct LampUpdate {
    int relay = 0;  // 1 … 32
    LampState state = LampState::Unlit;
    friend bool operator==(const LampUpdate&, const LampUpdate&) = default;
};

struct RelayReplyOutcome {
    std::optional<std::string> statusText;  // for status panel 1 (UTF-8)
    std::vector<LampUpdate> lampUpdates;    // empty, one, or relays 1 … 32 ascending
    bool stateReport = false;               // hand the whole text to ParseRelayStateReport
    friend bool operator==(const RelayReplyOutcome&, const RelayReplyOutcome&) = default;
};

// Tests the text of one read event against the 67 reply checks in their fixed
// order (relay 1 on, relay 1 off, … relay 32 off, all on, all off, state
// report). A check matches when the text begins with one of its literals, byte
// for byte. Pure; an unrecognised text gives an empty outcome.
RelayReplyOutcome InterpretRelayReply(std::string_view text);

}  // namespace homepanel
