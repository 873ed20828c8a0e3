#pragma once
// The settings read once at start-up from the INI file beside the executable.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/IniDocument.h"

namespace homepanel {

inline constexpr int kRelayCount = 32;
inline constexpr int kDigitalInputCount = 16;

struct StartupConfig {
    std::string title;       // Title_Config / Software_title
    std::string footer;      // Title_Config / CopyRight
    std::string relayHost;   // NetWork_Config / IP
    std::uint16_t relayPort = 0;   // NetWork_Config / Port
    std::string sensorHost;  // NetWork_Config / COL_IP
    std::uint16_t sensorPort = 0;  // NetWork_Config / COL_Port
    std::array<std::string, kRelayCount> relayCaptions;        // Device_Config / Light1..Light32
    std::array<std::string, kDigitalInputCount> inputCaptions; // Device_Config / DI1..DI16

    bool operator==(const StartupConfig&) const = default;
};

// The executable's path with its extension (from the last '.' after the last
// separator) replaced by ".INI", or ".INI" appended when there is none.
std::string ConfigFilePath(std::string_view exePath);

// Converts a port text; throws EConvertError with "'<text>' is not a valid
// integer value" when it is not an integer, and "'<text>' is not a valid port
// number" when it is one outside 0 … 65535.
std::uint16_t ConvertPort(std::string_view text);

// Reads the 54 keys in their fixed order, converting each port right after it
// is read (relay port first). Throws EConvertError from ConvertPort; keys after
// a failing port are not read.
StartupConfig LoadStartupConfig(const IniDocument& ini);
StartupConfig LoadStartupConfig(const std::string& path);

}  // namespace homepanel
