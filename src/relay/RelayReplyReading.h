#pragma once
// One reply from the relay connection read whole, the same way for the window
// and the gateway: each then applies it by its own policy (the window lights
// lamps and raises the conversion error, the gateway publishes and logs).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "relay/RelayReply.h"
#include "relay/RelayStateReport.h"

namespace homepanel {

// Status panel 1's text after a readable state report.
inline constexpr std::string_view kReadRelayStateOkText = "Read Relay State OK!";

struct RelayReplyReading {
    // For status panel 1: an acknowledgement's text. (A readable state
    // report's text is kReadRelayStateOkText, shown after its lamps.)
    std::optional<std::string> statusText;
    // Lamps an acknowledgement (one relay, or all of them) set.
    std::vector<LampUpdate> acknowledged;
    // The reply in the state report's form: its outcome (NotAReport when the
    // reply has another form, or none).
    RelayStateReportOutcome report;
    bool IsReport() const { return !std::holds_alternative<report::NotAReport>(report); }
    // Recognised as nothing at all.
    bool IsUnrecognised() const { return !statusText && acknowledged.empty() && !IsReport(); }
};

// Pure: InterpretRelayReply, and ParseRelayStateReport for a reply of the
// report's form.
RelayReplyReading ReadRelayReply(std::string_view text);

}  // namespace homepanel
