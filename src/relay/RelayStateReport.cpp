#include "relay/RelayStateReport.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "common/IntegerText.h"

namespace homepanel {
namespace {

constexpr int kFieldCount = 4;
// Fields 1 and 2 are converted before the comma count is looked at, so a bad
// one of them is reported even in a report that would be ignored.
constexpr int kFieldsBeforeCountCheck = 2;
constexpr std::ptrdiff_t kExpectedCommaCount = kFieldCount;
constexpr int kRelaysPerField = 8;
constexpr std::uint32_t kLowByteMask = 0xFF;
constexpr char kFieldSeparator = ',';

// Cuts the next field off the front of the remainder. A field ends at the
// first comma; with no comma left it is empty, and the empty text never
// converts, so what stays in the remainder then does not matter.
std::string_view TakeField(std::string_view& remainder)
{
    const std::size_t comma = remainder.find(kFieldSeparator);
    if (comma == std::string_view::npos)
        return {};
    const std::string_view field = remainder.substr(0, comma);
    remainder.remove_prefix(comma + 1);
    return field;
}

// Field 1 carries relays 25 ... 32, field 4 relays 1 ... 8: relay r is bit
// (r - 1) mod 8 of field 4 - (r - 1) div 8. Only the low byte counts, a
// negative value by its two's-complement bits.
report::States StatesFromFields(const std::array<std::int32_t, kFieldCount>& fieldValues)
{
    report::States states;
    for (int relay = kFirstRelay; relay <= kLastRelay; ++relay) {
        const int index = relay - kFirstRelay;
        const int fieldNumber = kFieldCount - index / kRelaysPerField;
        const auto lowByte =
            static_cast<std::uint32_t>(fieldValues[static_cast<std::size_t>(fieldNumber - 1)]) & kLowByteMask;
        const bool on = ((lowByte >> (index % kRelaysPerField)) & 1U) != 0;
        states.updates[static_cast<std::size_t>(index)] = LampUpdate{relay, on ? LampState::Lit : LampState::Unlit};
    }
    return states;
}

}  // namespace

RelayStateReportOutcome ParseRelayStateReport(std::string_view text)
{
    if (!text.starts_with(kStateReportPrefix))
        return report::NotAReport{};

    std::string_view remainder = text.substr(kStateReportPrefix.size());
    // Counted over the whole remainder, tail included, before any field is cut.
    const auto commaCount = std::count(remainder.begin(), remainder.end(), kFieldSeparator);

    std::array<std::int32_t, kFieldCount> fieldValues{};
    for (int field = 0; field < kFieldCount; ++field) {
        if (field == kFieldsBeforeCountCheck && commaCount != kExpectedCommaCount)
            return report::Ignored{};
        const std::string_view fieldText = TakeField(remainder);
        const std::optional<std::int32_t> value = TryStrToInt(fieldText);
        if (!value)
            return report::ConversionFailure{std::string(fieldText)};
        fieldValues[static_cast<std::size_t>(field)] = *value;
    }
    return StatesFromFields(fieldValues);
}

}  // namespace homepanel
