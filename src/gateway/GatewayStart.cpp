#include "gateway/GatewayStart.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "bridge/GatewayConfig.h"
#include "config/IniFile.h"
#include "gateway/Gateway.h"
#include "gateway/GatewayCommandLine.h"
#include "gateway/GatewayLog.h"
#include "gateway/PasswordFile.h"
#include "gateway/TerminationSignals.h"

#ifndef HOMEPANEL_VERSION
#define HOMEPANEL_VERSION "unknown"
#endif

namespace homepanel::gateway {
namespace {

constexpr const char* kProgramName = "homepanel-gateway";

int Refuse(const std::string& why)
{
    std::fprintf(stderr, "%s: %s\n", kProgramName, why.c_str());
    return kExitRefused;
}

std::string FolderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

std::string EnvironmentValue(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

}  // namespace

int RunGateway(QCoreApplication& app, const std::vector<std::string>& args)
{
    const std::vector<std::string_view> views(args.begin(), args.end());
    const auto parsed = ParseGatewayCommandLine(views);
    if (const auto* error = std::get_if<CommandLineError>(&parsed))
        return Refuse(error->text);
    const auto& options = std::get<GatewayOptions>(parsed);
    if (options.showHelp) {
        std::fputs(kGatewayUsage, stdout);
        return kExitOk;
    }
    if (options.showVersion) {
        std::printf("%s %s\n", kProgramName, HOMEPANEL_VERSION);
        return kExitOk;
    }
    SetVerboseLogging(options.verbose);

    const std::string configPath =
        options.configFile ? *options.configFile : ConfigFilePath(QCoreApplication::applicationFilePath().toStdString());
    const auto loaded = LoadGatewayConfig(ReadIniFile(configPath));
    if (const auto* error = std::get_if<GatewayConfigError>(&loaded))
        return Refuse(error->Text());
    GatewayConfig config = std::get<GatewayConfig>(loaded);
    config.softwareVersion = HOMEPANEL_VERSION;  // for the device page in Home Assistant

    std::optional<std::string> password;
    if (!config.mqtt.passwordFile.empty()) {
        const std::string path = ResolvePasswordFilePath(config.mqtt.passwordFile,
                                                         EnvironmentValue("CREDENTIALS_DIRECTORY"), FolderOf(configPath));
        auto read = ReadPasswordFile(path);
        if (const auto* error = std::get_if<PasswordFileError>(&read))
            return Refuse(error->text);
        password = std::move(std::get<std::string>(read));
    }

    Gateway gateway(config, std::move(password));
    TerminationSignals termination;
    if (const auto error = gateway.Start())
        return Refuse(*error);
    Log(std::string(kProgramName) + " " + HOMEPANEL_VERSION + " started (configuration: " + configPath + ")");

    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app, [&](int signalNumber) {
        Log(std::string("signal ") + std::to_string(signalNumber) + " received: shutting down");
        gateway.Shutdown([&app] {
            Log("stopped");
            app.exit(kExitOk);
        });
    });
    return app.exec();
}

}  // namespace homepanel::gateway
