#pragma once
// homepanel-gateway [--config FILE] [--verbose] [--version] [--help]
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace homepanel::gateway {

struct GatewayOptions {
    std::optional<std::string> configFile;  // absent: beside the executable
    bool verbose = false;
    bool showVersion = false;
    bool showHelp = false;
};

struct CommandLineError {
    std::string text;  // one line, without the program name
};

// Parses the arguments after the program name. "--config FILE" and
// "--config=FILE" both work; anything unknown is an error.
std::variant<GatewayOptions, CommandLineError> ParseGatewayCommandLine(std::span<const std::string_view> args);

extern const char* const kGatewayUsage;

}  // namespace homepanel::gateway
