// ParseRelayStateReport against an outcome worked out from the report's rules
// in another shape than the parser's: the remainder is cut into all of its
// comma-separated pieces in one pass (no search for the next comma), field k
// is the piece before the k-th comma when there is one, and the 32 lamps are
// the bits of one relay word built from the four low bytes. Fields convert
// by TryStrToInt, which the integer_text target holds to its own reference.
#include <cstdint>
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
        if (k == 3 && pieces.size() - 1 != kCommasInAReport) return report::Ignored{};
        const std::string field = FieldText(pieces, k);
        const std::optional<std::int32_t> value = homepanel::TryStrToInt(field);
        if (!value) return report::ConversionFailure{field};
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
    if (std::holds_alternative<report::NotAReport>(outcome)) return "not a report";
    if (std::holds_alternative<report::Ignored>(outcome)) return "ignored";
    if (const auto* failure = std::get_if<report::ConversionFailure>(&outcome))
        return "conversion failure on " + CLiteral(failure->fieldText);
    std::string text = "states:";
    for (const LampUpdate& update : std::get<report::States>(outcome).updates)
        text += " " + std::to_string(update.relay) + (update.state == LampState::Lit ? "+" : "-");
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = homepanel::fuzz::AsText(data, size);
    const RelayStateReportOutcome outcome = homepanel::ParseRelayStateReport(text);
    const RelayStateReportOutcome expected = ExpectedOutcome(text);
    FUZZ_REQUIRE(outcome == expected,
                 "text " + CLiteral(text) + "\nexpected " + Describe(expected) + "\ngot      " + Describe(outcome));
    return 0;
}
