#include "gateway/GatewayCommandLine.h"

namespace homepanel::gateway {

const char* const kGatewayUsage =
    "Usage: homepanel-gateway [--config FILE] [--verbose] [--remove [--force]] [--version] [--help]\n"
    "Connects the home controller's relays and sensors to an MQTT broker, with\n"
    "Home Assistant discovery.\n"
    "\n"
    "  --config FILE  the INI file to read (default: the executable's path with\n"
    "                 the extension .INI); a missing file means every default\n"
    "  --verbose      also log every reconnect attempt and controller reply\n"
    "  --remove       clear every retained topic this configuration has published\n"
    "                 (Home Assistant then removes the device) and exit; refused\n"
    "                 while a gateway with these settings is online\n"
    "  --force        with --remove: clear even then\n"
    "  --version      print the version and exit\n"
    "  --help         print this text and exit\n";

Expected<GatewayOptions, StartError> ParseGatewayCommandLine(std::span<const std::string_view> args)
{
    constexpr std::string_view kConfig = "--config";
    GatewayOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--remove") {
            options.remove = true;
        } else if (arg == "--force") {
            options.force = true;
        } else if (arg == "--version") {
            options.showVersion = true;
        } else if (arg == "--help" || arg == "-h") {
            options.showHelp = true;
        } else if (arg == kConfig) {
            if (i + 1 >= args.size())
                return CannotStart("--config needs a file name");
            options.configFile = std::string(args[++i]);
        } else if (arg.starts_with(kConfig) && arg.size() > kConfig.size() && arg[kConfig.size()] == '=') {
            options.configFile = std::string(arg.substr(kConfig.size() + 1));
        } else {
            return CannotStart("unknown argument '" + std::string(arg) + "' (see --help)");
        }
        if (options.configFile && options.configFile->empty())
            return CannotStart("--config needs a file name");
    }
    if (options.force && !options.remove)
        return CannotStart("--force goes only with --remove");
    return options;
}

}  // namespace homepanel::gateway
