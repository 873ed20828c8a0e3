// ParseRelayStateReport against an outcome worked out here step by step from
// the report's rules: prefix, comma count, fields 1 and 2 converted before the
// count check, fields 3 and 4 after it, relay bits from the fields' low bytes.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "FuzzSupport.h"
#include "common/IntegerText.h"
#include "relay/RelayStateReport.h"

namespace {

namespace report = homepanel::report;
using homepanel::LampState;
using homepanel::LampUpdate;
using homepanel::RelayStateReportOutcome;
using homepanel::fuzz::CLiteral;

constexpr std::string_view kPrefix = "RELAY-STATE-255,";
constexpr std::size_t kFieldCount = 4;
constexpr std::size_t kCommasInAReport = 4;
constexpr int kRelaysPerField = 8;

// The text before the next comma, or empty when no comma is left; the rest
// after that comma stays in remainder.
std::string_view TakeField(std::string_view& remainder)
{
    const std::size_t comma = remainder.find(',');
    if (comma == std::string_view::npos) {
        remainder = {};
        return {};
    }
    const std::string_view field = remainder.substr(0, comma);
    remainder.remove_prefix(comma + 1);
    return field;
}

RelayStateReportOutcome ExpectedOutcome(std::string_view text)
{
    if (!text.starts_with(kPrefix)) return report::NotAReport{};
    std::string_view remainder = text.substr(kPrefix.size());
    std::size_t commas = 0;
    for (const char ch : remainder) commas += ch == ',' ? 1 : 0;

    std::array<std::uint8_t, kFieldCount> lowBytes{};
    for (std::size_t field = 0; field < kFieldCount; ++field) {
        if (field == 2 && commas != kCommasInAReport) return report::Ignored{};
        const std::string_view fieldText = TakeField(remainder);
        const std::optional<std::int32_t> value = homepanel::TryStrToInt(fieldText);
        if (!value) return report::ConversionFailure{std::string(fieldText)};
        lowBytes[field] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(*value) & 0xFFu);
    }

    // Field 1 carries relays 25 … 32, field 4 relays 1 … 8, bit 0 the lowest.
    report::States states;
    for (int relay = 1; relay <= 32; ++relay) {
        const std::size_t field = kFieldCount - 1 - static_cast<std::size_t>((relay - 1) / kRelaysPerField);
        const bool on = ((lowBytes[field] >> ((relay - 1) % kRelaysPerField)) & 1u) != 0;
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
