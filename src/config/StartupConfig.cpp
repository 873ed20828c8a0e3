#include "config/StartupConfig.h"

#include <string>

#include "common/IntegerText.h"
#include "config/IniFile.h"

namespace homepanel {
namespace {

constexpr std::string_view kPathSeparators = "/\\";
constexpr std::string_view kConfigExtension = ".INI";
constexpr std::int32_t kMaxPort = 65535;

constexpr std::string_view kTitleSection = "Title_Config";
constexpr std::string_view kNetworkSection = "NetWork_Config";
constexpr std::string_view kDeviceSection = "Device_Config";

constexpr std::string_view kDefaultTitle = "RT450 Smart Home Control System";
constexpr std::string_view kDefaultFooter = "Velmora";
constexpr std::string_view kDefaultHost = "127.0.0.1";
constexpr std::string_view kDefaultPort = "4197";

constexpr std::string_view kRelayCaptionKeyPrefix = "Light";  // default: the key's own name
constexpr std::string_view kInputCaptionKeyPrefix = "DI";
constexpr std::string_view kInputCaptionDefaultPrefix = "input";

std::string Numbered(std::string_view prefix, int number)
{
    return std::string(prefix) + std::to_string(number);
}

}  // namespace

std::string ConfigFilePath(std::string_view exePath)
{
    const std::size_t lastSeparator = exePath.find_last_of(kPathSeparators);
    const std::size_t nameStart = lastSeparator == std::string_view::npos ? 0 : lastSeparator + 1;
    const std::size_t lastDot = exePath.rfind('.');
    const bool hasExtension = lastDot != std::string_view::npos && lastDot >= nameStart;

    std::string path(hasExtension ? exePath.substr(0, lastDot) : exePath);
    path += kConfigExtension;
    return path;
}

std::optional<std::uint16_t> ConvertPort(std::string_view text)
{
    const std::optional<std::int32_t> value = TryStrToInt(text);
    // A wider value would silently be cut to its low 16 bits by the socket.
    if (!value || *value < 0 || *value > kMaxPort)
        return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

std::string PortErrorMessage(std::string_view text)
{
    if (!TryStrToInt(text))
        return NotAnIntegerMessage(text);
    return "'" + std::string(text) + "' is not a valid port number";
}

StartupConfigOutcome LoadStartupConfig(const IniDocument& ini)
{
    StartupConfig config;
    std::optional<ConfigValueError> badPort;
    // Reads a port key; the first one that does not convert is remembered.
    const auto readPort = [&](std::string_view key, std::uint16_t& port) {
        const std::string text = ini.ReadString(kNetworkSection, key, kDefaultPort);
        if (const std::optional<std::uint16_t> converted = ConvertPort(text)) {
            port = *converted;
            return true;
        }
        badPort = ConfigValueError{std::string(kNetworkSection), std::string(key), text, PortErrorMessage(text)};
        return false;
    };

    config.title = ini.ReadString(kTitleSection, "Software_title", kDefaultTitle);
    config.footer = ini.ReadString(kTitleSection, "CopyRight", kDefaultFooter);
    config.relayHost = ini.ReadString(kNetworkSection, "IP", kDefaultHost);
    if (!readPort("Port", config.relayPort))
        return Unexpected{*badPort};
    config.sensorHost = ini.ReadString(kNetworkSection, "COL_IP", kDefaultHost);
    if (!readPort("COL_Port", config.sensorPort))
        return Unexpected{*badPort};
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        config.relayCaptions[relay - 1] =
            ini.ReadString(kDeviceSection, Numbered(kRelayCaptionKeyPrefix, relay), DefaultRelayCaption(relay));
    }
    for (int input = 1; input <= kDigitalInputCount; ++input) {
        config.inputCaptions[input - 1] =
            ini.ReadString(kDeviceSection, Numbered(kInputCaptionKeyPrefix, input), DefaultInputCaption(input));
    }
    return config;
}

StartupConfigOutcome LoadStartupConfig(const std::string& path)
{
    return LoadStartupConfig(ReadIniFile(path));
}

std::string DefaultRelayCaption(int relay)
{
    return Numbered(kRelayCaptionKeyPrefix, relay);
}

std::string DefaultInputCaption(int input)
{
    return Numbered(kInputCaptionDefaultPrefix, input);
}

std::string DefaultTitle()
{
    return std::string(kDefaultTitle);
}

}  // namespace homepanel
