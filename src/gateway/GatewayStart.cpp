/*
 * Turns the command line and the configuration file into either a running gateway or a one-shot
 * removal, and returns the process exit code. RunGateway parses the options, loads the INI
 * configuration, checks the CA file and reads the password file before anything connects, so a bad
 * value refuses the start with one line on standard error. It then hands the derived record file
 * to TopicRemoval or to Gateway. Both run inside app.exec() and end it through app.exit from their
 * completion callbacks.
 */
#include "gateway/GatewayStart.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "bridge/GatewayConfig.h"
#include "bridge/PemCertificate.h"
#include "bridge/TopicRecord.h"
#include "common/RegularFile.h"
#include "config/IniFile.h"
#include "gateway/Gateway.h"
#include "gateway/GatewayCommandLine.h"
#include "gateway/GatewayLog.h"
#include "gateway/PasswordFile.h"
#include "gateway/TerminationSignals.h"
#include "gateway/TopicRecordFile.h"
#include "gateway/TopicRemoval.h"

#ifndef HOMEPANEL_VERSION
// A build without a version definition still prints a version string and sets one on the
// configuration.
#define HOMEPANEL_VERSION "unknown"
#endif

namespace homepanel::gateway {
namespace {

constexpr const char* kProgramName = "homepanel-gateway";
// A system's whole CA bundle is a few hundred KiB.
constexpr std::size_t kLargestCaFile = 16 * 1024 * 1024;

// One line on standard error, named by the program: a warning, or why it will not start.
void Warn(const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", kProgramName, what.c_str());
}

int Refuse(const StartError& why)
{
    Warn(why.text);
    return kExitRefused;
}

std::string FolderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare name such as "gateway.ini" has an empty parent path; "." keeps a relative password
    // path resolving against the working directory.
    return folder.empty() ? "." : folder;
}

std::string EnvironmentValue(const char* name)
{
    const char* value = std::getenv(name);
    // An unset variable reads as empty, the same as one set to nothing, so the callees cannot tell
    // the two apart.
    return value != nullptr ? value : "";
}

// libmosquitto only looks at the CA file when it dials, and then reports "A
// TLS error occurred." on every retry; a file that cannot serve is refused now.
Expected<void, StartError> CheckCaFile(const std::string& path)
{
    const auto refusal = [&](std::string why) {
        // Each refusal names the section, the key and the value, so the single line on standard
        // error points at the configuration entry.
        return Unexpected{StartError{
            GatewayConfigError{std::string(kMqttSection), "CAFile", path, "the CA file " + std::move(why)}.Text()}};
    };
    const Expected<std::string> read = ReadRegularFile(path, kLargestCaFile);
    if (!read)
        return refusal(read.error());
    if (!HoldsPemCertificate(*read))
        return refusal("holds no certificate (no well-formed PEM block \"-----BEGIN CERTIFICATE-----\")");
    return {};
}

// The record of what was published to this broker, named by the
// configuration file that published it.
TopicRecordFile RecordFile(const MqttSettings& mqtt, const std::string& configPath)
{
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(configPath, error);
    // Normalising the absolute path makes "./gw.ini" and "gw.ini" name the same record; when the
    // absolute path cannot be formed, the path is used as given.
    const std::string configuration = error ? configPath : absolute.lexically_normal().string();
    return TopicRecordFile(
        StateFolder(EnvironmentValue("STATE_DIRECTORY"), EnvironmentValue("XDG_STATE_HOME"), EnvironmentValue("HOME")),
        mqtt, configuration);
}

int RunRemoval(QCoreApplication& app, const GatewayConfig& config, std::optional<std::string> password,
               TopicRecordFile record, bool force)
{
    TopicRemoval removal(config, std::move(password), std::move(record), force);
    // The callback runs later, from inside the event loop, and ends it with 0 when cleared and 1
    // otherwise; if Start fails, the loop is never entered.
    if (const auto started = removal.Start([&app](bool cleared) { app.exit(cleared ? kExitOk : kExitFailed); });
        !started)
        return Refuse(started.error());
    return app.exec();
}

}  // namespace

int RunGateway(QCoreApplication& app, const std::vector<std::string>& args)
{
    // The views point into args, which outlives the parse; the options keep their own strings.
    const std::vector<std::string_view> views(args.begin(), args.end());
    const auto parsed = ParseGatewayCommandLine(views);
    if (!parsed)
        return Refuse(parsed.error());
    const GatewayOptions& options = *parsed;
    // Help wins over version, and both are answered before the configuration is read, so they work
    // even when it is broken.
    if (options.showHelp) {
        std::fputs(kGatewayUsage, stdout);
        return kExitOk;
    }
    if (options.showVersion) {
        std::printf("%s %s\n", kProgramName, HOMEPANEL_VERSION);
        return kExitOk;
    }
    // Set before the configuration is loaded, so every later LogVerbose call honours --verbose.
    SetVerboseLogging(options.verbose);

    const std::string configPath = options.configFile
                                       ? *options.configFile
                                       : ConfigFilePath(QCoreApplication::applicationFilePath().toStdString());
    const IniDocument ini = ReadIniFile(configPath);
    std::error_code ignored;
    // Only a file that exists gets this warning; the discarded error means a failed existence
    // check counts as absent.
    if (std::filesystem::exists(configPath, ignored) && !GivesAKnownSection(ini))
        Warn("configuration '" + configPath +
             "' gives no value in any section this program reads (is it UTF-8, or UTF-16 with a byte-order mark, "
             "with LF or CR LF line ends?); every value takes its default");
    const auto loaded = LoadGatewayConfig(ini);
    if (!loaded)
        return Refuse(StartError{loaded.error().Text()});
    // A copy, so the version can be added without touching the loaded result.
    GatewayConfig config = *loaded;
    config.softwareVersion = HOMEPANEL_VERSION;  // for the device page in Home Assistant
    if (!config.mqtt.caFile.empty())
        if (const auto checked = CheckCaFile(config.mqtt.caFile); !checked)
            return Refuse(checked.error());

    std::optional<std::string> password;
    if (!config.mqtt.passwordFile.empty()) {
        const std::string path = ResolvePasswordFilePath(
            config.mqtt.passwordFile, EnvironmentValue("CREDENTIALS_DIRECTORY"), FolderOf(configPath));
        auto read = ReadPasswordFile(path);
        if (!read)
            return Refuse(read.error());
        password = std::move(*read);
    }

    // Built before the branch, because removal and the running gateway both need the same record.
    TopicRecordFile record = RecordFile(config.mqtt, configPath);
    if (options.remove)
        return RunRemoval(app, config, std::move(password), std::move(record), options.force);
    Gateway gateway(config, std::move(password), std::move(record));
    TerminationSignals termination;
    // If installing or starting fails, the refusal returns before the event loop runs.
    if (const auto installed = termination.Install(); !installed)
        return Refuse(installed.error());
    if (const auto started = gateway.Start(); !started)
        return Refuse(started.error());
    Log(std::string(kProgramName) + " " + HOMEPANEL_VERSION + " started (configuration: " + configPath + ")");

    // The lambda captures gateway and app by reference; both stay on this stack frame until
    // app.exec() returns.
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
