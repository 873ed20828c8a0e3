// Any bytes as the configuration file: the reader never fails, every value it
// gives is valid UTF-8 of at most 2047 characters, parsing is deterministic,
// and LoadStartupConfig either gives the values the reader holds or fails with
// the message of the first bad port.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "common/IntegerText.h"
#include "config/IniDocument.h"
#include "config/StartupConfig.h"

namespace {

using homepanel::IniDocument;
using homepanel::StartupConfig;
using homepanel::fuzz::CLiteral;

// The limit counts code points as Utf8Length returns them, not bytes, so a value of 2047
// three-byte characters still passes.
constexpr std::size_t kLongestValue = 2047;   // characters
// Caps only the keys guessed from the input; the fixed program names are added on top, so a run
// probes at most 64 guessed names plus the fixed list.
constexpr std::size_t kMostProbedNames = 64;  // names taken from the input
constexpr std::int32_t kHighestPort = 65535;
constexpr std::string_view kAbsent = "\x01 absent";  // a default no file can produce

// Number of code points of well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), or nothing when it is not well formed.
std::optional<std::size_t> Utf8Length(std::string_view text)
{
    // The loop advances `at` by a whole sequence per step, so `codePoints` counts characters. An
    // empty text gives 0.
    std::size_t codePoints = 0;
    for (std::size_t at = 0; at < text.size(); ++codePoints) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        std::uint32_t smallest = 0;
        if (lead < 0x80) {
            ++at;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // Lead bytes 0xC0 and 0xC1 fall to the reject branch because every two-byte form they
            // start is overlong. For longer forms, `smallest` catches overlong input: E0 80 80
            // decodes to 0, which is below 0x800.
            length = 2, value = lead & 0x1Fu, smallest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, value = lead & 0x0Fu, smallest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, value = lead & 0x07u, smallest = 0x10000;
        } else {
            return std::nullopt;
        }
        // This rejects a sequence cut off by the end of the text.
        if (at + length > text.size())
            return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[at + k]);
            // Every byte after the lead must have the form 10xxxxxx.
            if ((next & 0xC0) != 0x80)
                return std::nullopt;
            value = (value << 6) | (next & 0x3Fu);
        }
        // For example, ED A0 80 decodes to 0xD800, a surrogate, and is rejected. F4 90 80 80
        // decodes to 0x110000, which is above the Unicode range.
        if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
            return std::nullopt;
        at += length;
    }
    return codePoints;
}

std::string_view Trimmed(std::string_view text)
{
    // Only space and tab are stripped, so a trailing '\r' stays. A text of nothing but blanks
    // gives an empty view.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    // For example, " a b\t" gives "a b".
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string UpperAscii(std::string_view text)
{
    // Only ASCII letters change, so multi-byte UTF-8 sequences keep their bytes.
    std::string upper(text);
    for (char& ch : upper)
        if (ch >= 'a' && ch <= 'z')
            ch = static_cast<char>(ch - 'a' + 'A');
    return upper;
}

std::string LowerAscii(std::string_view text)
{
    std::string lower(text);
    for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return lower;
}

using Name = std::pair<std::string, std::string>;  // section, key

// The names the program reads, and a rough guess at the names the bytes
// define, so that values of any key are examined, not only the known ones.
std::vector<Name> NamesToProbe(std::string_view bytes)
{
    // These are exactly the names ExpectedLoad reads.
    std::vector<Name> names = {{"Title_Config", "Software_title"}, {"Title_Config", "CopyRight"},
                               {"NetWork_Config", "IP"},           {"NetWork_Config", "Port"},
                               {"NetWork_Config", "COL_IP"},       {"NetWork_Config", "COL_Port"}};
    for (int n = 1; n <= homepanel::kRelayCount; ++n)
        names.push_back({"Device_Config", "Light" + std::to_string(n)});
    for (int n = 1; n <= homepanel::kDigitalInputCount; ++n)
        names.push_back({"Device_Config", "DI" + std::to_string(n)});

    // Keys that come before any header are probed with an empty section name.
    std::string section;
    std::size_t guessed = 0;
    while (!bytes.empty() && guessed < kMostProbedNames) {
        // When there is no line break, find_first_of gives npos and min turns it into the
        // remaining size. With "\r\n", the '\n' then forms an empty line, which matches neither
        // branch.
        const std::size_t end = std::min(bytes.find_first_of("\r\n"), bytes.size());
        const std::string_view line = Trimmed(bytes.substr(0, end));
        bytes.remove_prefix(std::min(end + 1, bytes.size()));
        if (line.starts_with('[')) {
            // If there is no ']', find gives npos and the substring runs to the end of the line.
            // For example, "[ Net ]x" gives the section "Net".
            section = std::string(Trimmed(line.substr(1, line.find(']') - 1)));
        } else if (const auto equals = line.find('='); equals != std::string_view::npos) {
            // Duplicates and empty key names are kept and probed again.
            names.push_back({section, std::string(Trimmed(line.substr(0, equals)))});
            // Only key lines count toward the cap; header lines do not.
            ++guessed;
        }
    }
    return names;
}

void CheckValue(const IniDocument& document, const IniDocument& again, const Name& name, std::string_view bytes)
{
    const std::string& section = name.first;
    const std::string& key = name.second;
    const std::optional<std::string> found = document.Find(section, key);
    const auto where = [&] { return "[" + CLiteral(section) + "] " + CLiteral(key) + " in " + CLiteral(bytes); };
    // Two parses of the same bytes must agree on every probed name.
    FUZZ_REQUIRE(again.Find(section, key) == found, "a second parse differs for " + where());
    // Upper-casing the section and lower-casing the key must still find the same value, so lookup
    // has to ignore ASCII case in both names.
    FUZZ_REQUIRE(document.Find(UpperAscii(section), LowerAscii(key)) == found,
                 "the letter case of the names matters for " + where());
    if (!found) {
        // For a missing name, ReadString must hand back the default unchanged.
        FUZZ_REQUIRE(document.ReadString(section, key, kAbsent) == kAbsent, "no default for missing " + where());
        return;
    }
    FUZZ_REQUIRE(document.ReadString(section, key, kAbsent) == *found, "ReadString differs from Find for " + where());
    // Only values that were found are checked for UTF-8 and length.
    const std::optional<std::size_t> length = Utf8Length(*found);
    FUZZ_REQUIRE(length.has_value(), "value " + CLiteral(*found) + " is not valid UTF-8, " + where());
    FUZZ_REQUIRE(*length <= kLongestValue, "value of " + std::to_string(*length) + " characters, " + where());
}

// What one load gives: the record, or the message of the value that failed.
struct LoadOutcome {
    // This is set only when the load succeeded; errorMessage is then empty.
    std::optional<StartupConfig> config;
    std::string errorMessage;
    // The defaulted comparison also compares the whole StartupConfig, captions included.
    bool operator==(const LoadOutcome&) const = default;
};

LoadOutcome Load(const IniDocument& document)
{
    // An unexpected outcome converts to false and carries its error. Only the message is kept.
    const homepanel::StartupConfigOutcome outcome = homepanel::LoadStartupConfig(document);
    if (!outcome)
        return {std::nullopt, outcome.error().message};
    return {*outcome, {}};
}

// The message a port text fails with, or nothing when it is a usable port.
std::optional<std::string> PortFailure(const std::string& text)
{
    // Text that is not an integer fails first. For example, "70000" parses but exceeds 65535, so
    // it gets the port message, and "0" is accepted.
    const std::optional<std::int32_t> value = homepanel::TryStrToInt(text);
    if (!value)
        return "'" + text + "' is not a valid integer value";
    if (*value < 0 || *value > kHighestPort)
        return "'" + text + "' is not a valid port number";
    return std::nullopt;
}

// The outcome the reader's values call for, built from ReadString alone.
LoadOutcome ExpectedLoad(const IniDocument& document)
{
    // The relay port is checked before the sensor port, so when both are bad, the relay port's
    // message is expected.
    StartupConfig config;
    config.title = document.ReadString("Title_Config", "Software_title", "RT450 Smart Home Control System");
    config.footer = document.ReadString("Title_Config", "CopyRight", "Velmora");
    config.relayHost = document.ReadString("NetWork_Config", "IP", "127.0.0.1");
    const std::string relayPort = document.ReadString("NetWork_Config", "Port", "4197");
    if (auto failure = PortFailure(relayPort))
        return {std::nullopt, *failure};
    // PortFailure already bounded the value to 0..65535, so the narrowing keeps it.
    config.relayPort = static_cast<std::uint16_t>(*homepanel::TryStrToInt(relayPort));
    config.sensorHost = document.ReadString("NetWork_Config", "COL_IP", "127.0.0.1");
    const std::string sensorPort = document.ReadString("NetWork_Config", "COL_Port", "4197");
    if (auto failure = PortFailure(sensorPort))
        return {std::nullopt, *failure};
    config.sensorPort = static_cast<std::uint16_t>(*homepanel::TryStrToInt(sensorPort));
    for (int n = 1; n <= homepanel::kRelayCount; ++n) {
        const std::string key = "Light" + std::to_string(n);
        // A missing caption defaults to its own key name, for example "Light3".
        config.relayCaptions[static_cast<std::size_t>(n - 1)] = document.ReadString("Device_Config", key, key);
    }
    for (int n = 1; n <= homepanel::kDigitalInputCount; ++n)
        config.inputCaptions[static_cast<std::size_t>(n - 1)] =
            document.ReadString("Device_Config", "DI" + std::to_string(n), "input" + std::to_string(n));
    return {config, {}};
}

// Only the leading fields are shown; captions are left out of the text.
std::string Describe(const LoadOutcome& outcome)
{
    if (!outcome.config)
        return "error " + CLiteral(outcome.errorMessage);
    const StartupConfig& c = *outcome.config;
    return "config {title " + CLiteral(c.title) + ", footer " + CLiteral(c.footer) + ", relay " +
           CLiteral(c.relayHost) + ":" + std::to_string(c.relayPort) + ", sensor " + CLiteral(c.sensorHost) + ":" +
           std::to_string(c.sensorPort) + ", ...}";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes = homepanel::fuzz::AsText(data, size);
    const IniDocument document = IniDocument::Parse(bytes);
    // The second parse gives an independent document for the determinism checks.
    const IniDocument again = IniDocument::Parse(bytes);

    for (const Name& name : NamesToProbe(bytes))
        CheckValue(document, again, name, bytes);

    const LoadOutcome loaded = Load(document);
    // The load must not depend on which of the two equal parses it reads.
    FUZZ_REQUIRE(Load(again) == loaded, "a second parse loads differently: " + CLiteral(bytes));
    const LoadOutcome expected = ExpectedLoad(document);
    // The load must equal what ReadString alone predicts, error message included.
    FUZZ_REQUIRE(loaded == expected,
                 "file " + CLiteral(bytes) + "\nexpected " + Describe(expected) + "\ngot      " + Describe(loaded));
    return 0;
}
