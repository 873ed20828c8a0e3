// ParseRelayStateReport against an outcome worked out from the report's rules
// in another shape than the parser's: the remainder is cut into all of its
// comma-separated pieces in one pass (no search for the next comma), field k
// is the piece before the k-th comma when there is one, and the 32 lamps are
// the bits of one relay word built from the four low bytes. Fields convert
// by TryStrToInt, which the integer_text target holds to its own reference.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "FuzzSupport.h"
#include "common/IntegerText.h"
#include "relay/RelayStateReport.h"

namespace {

namespace report = homepanel::report;
using homepanel::LampState;
using homepanel::LampUpdate;
using homepanel::RelayStateReportOutcome;
using homepanel::fuzz::CLiteral;

constexpr char kReportPrefix[] = "RELAY-STATE-255,";
constexpr std::size_t kReportPrefixLength = sizeof kReportPrefix - 1;  // 16, the comma included
constexpr std::size_t kCommasInAReport = 4;

// Every piece of the text between commas, in order: a comma closes the piece
// being built and opens the next, so n commas give n + 1 pieces.
std::vector<std::string> CommaPieces(std::string_view text)
{
    std::vector<std::string> pieces(1);
    for (const char ch : text) {
        if (ch == ',')
            pieces.emplace_back();
        else
            pieces.back() += ch;
    }
    return pieces;
}

// Field k (1 … 4) ends at the k-th comma; with fewer commas it is empty.
std::string FieldText(const std::vector<std::string>& pieces, std::size_t k)
{
    const std::size_t commas = pieces.size() - 1;
    return commas >= k ? pieces[k - 1] : std::string();
}

RelayStateReportOutcome ExpectedOutcome(std::string_view text)
{
    if (text.size() < kReportPrefixLength || text.compare(0, kReportPrefixLength, kReportPrefix) != 0)
        return report::NotAReport{};
    const std::vector<std::string> pieces = CommaPieces(text.substr(kReportPrefixLength));

    // The relay word: field 1 its most significant byte, field 4 its least.
    std::uint32_t relayWord = 0;
    for (std::size_t k = 1; k <= 4; ++k) {
        // Fields 1 and 2 are converted before the comma count is looked at.
        if (k == 3 && pieces.size() - 1 != kCommasInAReport)
            return report::Ignored{};
        const std::string field = FieldText(pieces, k);
        const std::optional<std::int32_t> value = homepanel::TryStrToInt(field);
        if (!value)
            return report::ConversionFailure{field};
        const std::uint32_t lowByte = static_cast<std::uint32_t>(*value) % 256u;
        relayWord |= lowByte << (8u * (4 - k));
    }

    report::States states;
    for (int relay = 1; relay <= 32; ++relay) {
        const bool on = (relayWord >> (relay - 1)) & 1u;
        states.updates[static_cast<std::size_t>(relay - 1)] = LampUpdate{relay, on ? LampState::Lit : LampState::Unlit};
    }
    return states;
}

std::string Describe(const RelayStateReportOutcome& outcome)
{
    if (std::holds_alternative<report::NotAReport>(outcome))
        return "not a report";
    if (std::holds_alternative<report::Ignored>(outcome))
        return "ignored";
    if (const auto* failure = std::get_if<report::ConversionFailure>(&outcome))
        return "conversion failure on " + CLiteral(failure->fieldText);
    std::string text = "states:";
    for (const LampUpdate& update : std::get<report::States>(outcome).updates)
        text += " " + std::to_string(update.relay) + (update.state == LampState::Lit ? "+" : "-");
    return text;
}

// The outcome that lights exactly the relays listed.
report::States Lit(std::initializer_list<int> litRelays)
{
    report::States states;
    for (int relay = 1; relay <= 32; ++relay)
        states.updates[static_cast<std::size_t>(relay - 1)] = LampUpdate{relay, LampState::Unlit};
    for (const int relay : litRelays)
        states.updates[static_cast<std::size_t>(relay - 1)].state = LampState::Lit;
    return states;
}

report::States LitRange(int first, int last)
{
    report::States states = Lit({});
    for (int relay = first; relay <= last; ++relay)
        states.updates[static_cast<std::size_t>(relay - 1)].state = LampState::Lit;
    return states;
}

struct RuleCase {
    std::string_view text;
    RelayStateReportOutcome outcome;
};

// Cases read straight off the report's rules. The reference must give them
// before any fuzzing, so a reference that misread the rules the way the
// parser does stops here instead of agreeing with it.
std::vector<RuleCase> RuleCases()
{
    const report::States workedExample = Lit({1, 3, 9, 10, 11, 12, 13, 14, 15, 16, 25, 32});
    return {
        {"RELAY-STATE-255,129,0,255,5,OK", workedExample},
        {"RELAY-STATE-255,$81,0x0,0XFF,+5,OK", workedExample},
        {"RELAY-STATE-255,129,0,255,5,any tail without a comma", workedExample},
        {"RELAY-STATE-255,0,0,0,0,OK", Lit({})},
        {"RELAY-STATE-255,255,255,255,255,OK", LitRange(1, 32)},
        {"RELAY-STATE-255,-1,-1,-1,-1,OK", LitRange(1, 32)},
        {"RELAY-STATE-255,256,511,0,0,OK", LitRange(17, 24)},
        {"RELAY-STATE-255,0,0,0, 5,OK", Lit({1, 3})},
        {"RELAY-STATE-255,0,0,0,5 ,OK", report::ConversionFailure{"5 "}},
        {"RELAY-STATE-255,1,2,3,4,OK\r\n", Lit({3, 9, 10, 18, 25})},
        {"RELAY-STATE-255,1,2,3,4,", Lit({3, 9, 10, 18, 25})},
        {"RELAY-STATE-255,1,2,3,OK", report::Ignored{}},
        {"RELAY-STATE-255,1,2,3,4,5,OK", report::Ignored{}},
        {"RELAY-STATE-255,1,2,3,4,OKRELAY-STATE-255,1,2,3,4,OK", report::Ignored{}},
        {"RELAY-STATE-255,1,a,OK", report::ConversionFailure{"a"}},
        {"RELAY-STATE-255,a,1,OK", report::ConversionFailure{"a"}},
        {"RELAY-STATE-255,1,2,a,4,OK", report::ConversionFailure{"a"}},
        {"RELAY-STATE-255,1,2,3,a,OK", report::ConversionFailure{"a"}},
        {"RELAY-STATE-255,1,2", report::ConversionFailure{""}},
        {"RELAY-STATE-255,1", report::ConversionFailure{""}},
        {"RELAY-STATE-255,", report::ConversionFailure{""}},
        {"RELAY-STATE-255,2147483648,0,0,0,OK", report::ConversionFailure{"2147483648"}},
        {"RELAY-STATE-255,0,0,0,$100000000,OK", report::ConversionFailure{"$100000000"}},
        {"RELAY-STATE-255", report::NotAReport{}},
        {"relay-state-255,1,2,3,4,OK", report::NotAReport{}},
        {"\r\nRELAY-STATE-255,1,2,3,4,OK", report::NotAReport{}},
        {"", report::NotAReport{}},
    };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (const RuleCase& ruleCase : RuleCases()) {
        const RelayStateReportOutcome expected = ExpectedOutcome(ruleCase.text);
        FUZZ_REQUIRE(expected == ruleCase.outcome, "the reference misreads " + CLiteral(ruleCase.text) + "\ngives    " +
                                                       Describe(expected) + "\nthe rule " + Describe(ruleCase.outcome));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = homepanel::fuzz::AsText(data, size);
    const RelayStateReportOutcome outcome = homepanel::ParseRelayStateReport(text);
    const RelayStateReportOutcome expected = ExpectedOutcome(text);
    FUZZ_REQUIRE(outcome == expected,
                 "text " + CLiteral(text) + "\nexpected " + Describe(expected) + "\ngot      " + Describe(outcome));
    return 0;
}
