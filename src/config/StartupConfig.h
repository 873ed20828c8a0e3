#pragma once
// The settings read once at start-up from the INI file beside the executable.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/Counts.h"
#include "common/Expected.h"
#include "config/IniDocument.h"

namespace homepanel {

struct StartupConfig {
    std::string title;                                          // Title_Config / Software_title
    std::string footer;                                         // Title_Config / CopyRight
    std::string relayHost;                                      // NetWork_Config / IP
    std::uint16_t relayPort = 0;                                // NetWork_Config / Port
    std::string sensorHost;                                     // NetWork_Config / COL_IP
    std::uint16_t sensorPort = 0;                               // NetWork_Config / COL_Port
    std::array<std::string, kRelayCount> relayCaptions;         // Device_Config / Light1..Light32
    std::array<std::string, kDigitalInputCount> inputCaptions;  // Device_Config / DI1..DI16

    bool operator==(const StartupConfig&) const = default;
};

// The captions a relay or input has when the file names none: "Light5", "input3".
std::string DefaultRelayCaption(int relay);
std::string DefaultInputCaption(int input);
// The title when the file names none.
std::string DefaultTitle();

// The executable's path with its extension (from the last '.' after the last
// separator) replaced by ".INI", or ".INI" appended when there is none.
std::string ConfigFilePath(std::string_view exePath);

// A value in the file that cannot be used: where it stands, the text read,
// and what is wrong with it in the user's words.
struct ConfigValueError {
    std::string section;
    std::string key;
    std::string value;
    std::string message;  // "'<value>' is not a valid integer value" / "... port number"
    bool operator==(const ConfigValueError&) const = default;
};

using StartupConfigOutcome = Expected<StartupConfig, ConfigValueError>;

// A port text converted by the integer rule, or nothing when it is not an
// integer or lies outside 0 … 65535.
std::optional<std::uint16_t> ConvertPort(std::string_view text);
// Why ConvertPort refused the text: "'<text>' is not a valid integer value"
// when it is not an integer, "'<text>' is not a valid port number" otherwise.
std::string PortErrorMessage(std::string_view text);

// Reads the 54 keys in their fixed order, converting each port right after it
// is read (relay port first). A port that does not convert ends the reading:
// the outcome names it, and keys after it are not read.
StartupConfigOutcome LoadStartupConfig(const IniDocument& ini);
StartupConfigOutcome LoadStartupConfig(const std::string& path);

}  // namespace homepanel
