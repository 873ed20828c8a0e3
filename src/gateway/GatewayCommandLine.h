#pragma once
// homepanel-gateway [--config FILE] [--verbose] [--remove [--force]] [--version] [--help]
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/Expected.h"
#include "gateway/StartError.h"

namespace homepanel::gateway {

struct GatewayOptions {
    std::optional<std::string> configFile;  // absent: beside the executable
    bool verbose = false;
    bool remove = false;  // clear what this configuration published, then exit
    bool force = false;   // --remove even while a gateway with these settings is online
    bool showVersion = false;
    bool showHelp = false;
};

// Parses the arguments after the program name. "--config FILE" and
// "--config=FILE" both work; anything unknown is an error.
Expected<GatewayOptions, StartError> ParseGatewayCommandLine(std::span<const std::string_view> args);

extern const char* const kGatewayUsage;

}  // namespace homepanel::gateway
