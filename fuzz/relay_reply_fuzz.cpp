// InterpretRelayReply against an outcome worked out here from an independent
// list of the 131 reply literals: at most one of them begins any text, and the
// outcome is exactly what that literal calls for.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "relay/RelayReply.h"

namespace {

using homepanel::LampState;
using homepanel::LampUpdate;
using homepanel::RelayReplyOutcome;
using homepanel::fuzz::CLiteral;

// The relay count sets the literal count: 32 relays × 2 forms × 2 states, plus 3, gives 131.
constexpr int kRelays = 32;
// Any text beginning with this is a state report, whatever follows.
constexpr std::string_view kStatePrefix = "RELAY-STATE-255,";

enum class Meaning { RelayOn, RelayOff, AllOn, AllOff, StateReport };

struct Literal {
    std::string text;
    Meaning meaning;
    // Stays 0 for the all-relay and state-report literals.
    int relay = 0;  // for RelayOn and RelayOff
};

std::vector<Literal> AllLiterals()
{
    std::vector<Literal> literals;
    for (int relay = 1; relay <= kRelays; ++relay) {
        for (const char* form : {"SET", "KEY"}) {
            // For example, relay 7 with "KEY" gives "RELAY-KEY-255,7", and a suffix of ",1,OK" or
            // ",0,OK" is added. Relay 1 and relay 10 stay distinct because after the "1" comes ','
            // in one and '0' in the other.
            const std::string head = std::string("RELAY-") + form + "-255," + std::to_string(relay);
            literals.push_back({head + ",1,OK", Meaning::RelayOn, relay});
            literals.push_back({head + ",0,OK", Meaning::RelayOff, relay});
        }
    }
    literals.push_back({"RELAY-AON-255,1,1,OK", Meaning::AllOn});
    literals.push_back({"RELAY-AOF-255,1,1,OK", Meaning::AllOff});
    literals.push_back({std::string(kStatePrefix), Meaning::StateReport});
    return literals;
}

const std::vector<Literal>& Literals()
{
    // The list is built once, on first use, and shared by all runs.
    static const std::vector<Literal> literals = AllLiterals();
    return literals;
}

RelayReplyOutcome AllRelays(std::string status, LampState state)
{
    // The fields are, in order, the status text, the lamp updates and the state-report flag.
    // Updates run from relay 1 to 32, all in one state.
    RelayReplyOutcome outcome{std::move(status), {}, false};
    for (int relay = 1; relay <= kRelays; ++relay)
        outcome.lampUpdates.push_back(LampUpdate{relay, state});
    return outcome;
}

RelayReplyOutcome ExpectedOutcome(const Literal* match)
{
    // A text that no literal begins calls for the empty outcome.
    if (match == nullptr)
        return {};
    const std::string number = std::to_string(match->relay);
    switch (match->meaning) {
    case Meaning::RelayOn: return {"Relay-" + number + " ON OK!", {LampUpdate{match->relay, LampState::Lit}}, false};
    case Meaning::RelayOff:
        return {"Relay-" + number + " OFF OK!", {LampUpdate{match->relay, LampState::Unlit}}, false};
    case Meaning::AllOn: return AllRelays("ALL RELAY in ON!", LampState::Lit);
    case Meaning::AllOff: return AllRelays("ALL RELAY in OFF!", LampState::Unlit);
    // A state report carries no status and no updates.
    case Meaning::StateReport: return {std::nullopt, {}, true};
    }
    return {};
}

std::string Describe(const RelayReplyOutcome& outcome)
{
    std::string text =
        "{status " + (outcome.statusText ? CLiteral(*outcome.statusText) : std::string("none")) + ", updates [";
    for (const LampUpdate& update : outcome.lampUpdates)
        text += std::to_string(update.relay) + (update.state == LampState::Lit ? "+ " : "- ");
    return text + "], state report " + (outcome.stateReport ? "yes" : "no") + "}";
}

// Holds for every outcome, whatever the text: relays in range and one of the
// three shapes the handler knows how to apply.
void CheckShape(const RelayReplyOutcome& outcome, std::string_view text)
{
    // Relay numbers must stay within 1..32 whatever the text.
    for (const LampUpdate& update : outcome.lampUpdates)
        FUZZ_REQUIRE(update.relay >= 1 && update.relay <= kRelays, "relay out of range for " + CLiteral(text));
    const bool empty = !outcome.statusText && outcome.lampUpdates.empty() && !outcome.stateReport;
    const bool oneRelay = outcome.statusText && outcome.lampUpdates.size() == 1 && !outcome.stateReport;
    // The all-relay shape also requires relays 1..32 in order with one shared state, checked
    // below.
    bool allRelays = outcome.statusText && outcome.lampUpdates.size() == kRelays && !outcome.stateReport;
    for (std::size_t k = 0; allRelays && k < outcome.lampUpdates.size(); ++k)
        allRelays = outcome.lampUpdates[k].relay == static_cast<int>(k) + 1 &&
                    outcome.lampUpdates[k].state == outcome.lampUpdates[0].state;
    const bool reportOnly = !outcome.statusText && outcome.lampUpdates.empty() && outcome.stateReport;
    FUZZ_REQUIRE(empty || oneRelay || allRelays || reportOnly,
                 "outcome of unknown shape " + Describe(outcome) + " for " + CLiteral(text));
    // The flag must be set exactly when the text starts with the prefix, independent of the
    // literal match.
    FUZZ_REQUIRE(outcome.stateReport == text.starts_with(kStatePrefix),
                 "state-report flag wrong for " + CLiteral(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = homepanel::fuzz::AsText(data, size);

    // Every literal is tried, not just the first, so overlapping literals would be counted.
    const Literal* match = nullptr;
    int matches = 0;
    for (const Literal& literal : Literals()) {
        if (text.starts_with(literal.text)) {
            match = &literal;
            ++matches;
        }
    }
    // More than one match would make the expected outcome ambiguous.
    FUZZ_REQUIRE(matches <= 1, std::to_string(matches) + " literals begin " + CLiteral(text));

    const RelayReplyOutcome outcome = homepanel::InterpretRelayReply(text);
    // The shape checks run before the exact comparison, so a malformed outcome fails with a
    // specific message.
    CheckShape(outcome, text);
    const RelayReplyOutcome expected = ExpectedOutcome(match);
    FUZZ_REQUIRE(outcome == expected,
                 "text " + CLiteral(text) + "\nexpected " + Describe(expected) + "\ngot      " + Describe(outcome));
    return 0;
}
