#pragma once
// Reading the controller's state report "RELAY-STATE-255,f1,f2,f3,f4,tail".
#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "relay/RelayReply.h"

namespace homepanel {

namespace report {
struct NotAReport {
    friend bool operator==(const NotAReport&, const NotAReport&) = default;
};
// Begins with the prefix, fields 1 and 2 converted, but the remainder does not
// hold exactly four commas.
struct Ignored {
    friend bool operator==(const Ignored&, const Ignored&) = default;
};
// A converted field is not a valid integer; fieldText is the field as received.
struct ConversionFailure {
    std::string fieldText;
    friend bool operator==(const ConversionFailure&, const ConversionFailure&) = default;
};
// One update per relay, relays 1 … 32 ascending.
struct States {
    std::array<LampUpdate, kRelayCount> updates;
    friend bool operator==(const States&, const States&) = default;
};
}  // namespace report

using RelayStateReportOutcome =
    std::variant<report::NotAReport, report::Ignored, report::ConversionFailure, report::States>;

// Pure. Field 1 carries relays 25 … 32 (bit 0 = relay 25) down to field 4,
// relays 1 … 8; only the low 8 bits of each field's value count.
RelayStateReportOutcome ParseRelayStateReport(std::string_view text);

}  // namespace homepanel
