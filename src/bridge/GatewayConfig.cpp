#include "bridge/GatewayConfig.h"

#include <optional>

#include "common/IntegerText.h"

namespace homepanel {
namespace {

constexpr std::string_view kNotAnInteger = "not a valid integer value";
constexpr std::string_view kNotAPort = "not a valid port number (0 … 65535)";
constexpr std::string_view kEmptyHost = "the broker's host name must not be empty";
constexpr std::string_view kBadClientId = "must be 1 … 64 letters, digits, '-' or '_'";
constexpr std::string_view kBadTopic =
    "must be a topic without '+', '#', an empty level or a leading or trailing '/'";
constexpr std::string_view kBadPollSeconds = "not a number of seconds in 0 … 86400";
constexpr std::string_view kUserlessPassword = "a user name is needed when PasswordFile is set";
constexpr std::size_t kMaxClientIdLength = 64;

// Reads one section and words its errors.
struct Reader {
    const IniDocument& ini;
    std::string_view section;

    std::string Read(std::string_view key, std::string_view fallback) const
    {
        return ini.ReadString(section, key, fallback);
    }
    GatewayConfigError Error(std::string_view key, std::string value, std::string_view reason) const
    {
        return {std::string(section), std::string(key), std::move(value), std::string(reason)};
    }
};

// Why ConvertPort refused a port text, in the same two words for the broker's
// port as for the controller's.
std::string_view PortProblem(std::string_view text)
{
    return TryStrToInt(text) ? kNotAPort : kNotAnInteger;
}

bool IsClientIdCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool IsValidClientId(std::string_view id)
{
    if (id.empty() || id.size() > kMaxClientIdLength) return false;
    for (const char c : id)
        if (!IsClientIdCharacter(c)) return false;
    return true;
}

// A prefix every topic is built on: no wildcard would subscribe to more than
// ours, and an empty level would publish to a topic nobody expects.
bool IsValidTopicPrefix(std::string_view topic)
{
    if (topic.empty() || topic.front() == '/' || topic.back() == '/') return false;
    if (topic.find("//") != std::string_view::npos) return false;
    for (const char c : topic)
        if (c == '+' || c == '#' || c == '\0') return false;
    return true;
}

}  // namespace

std::string GatewayConfigError::Text() const
{
    return "[" + section + "] " + key + " = '" + value + "': " + reason;
}

GatewayConfigOutcome LoadGatewayConfig(const IniDocument& ini)
{
    GatewayConfig config;
    StartupConfigOutcome controller = LoadStartupConfig(ini);
    if (const auto* error = std::get_if<ConfigValueError>(&controller))
        return GatewayConfigError{error->section, error->key, error->value, std::string(PortProblem(error->value))};
    config.controller = std::move(std::get<StartupConfig>(controller));

    const Reader mqtt{ini, kMqttSection};
    MqttSettings& settings = config.mqtt;
    settings.host = mqtt.Read("Host", settings.host);
    if (settings.host.empty()) return mqtt.Error("Host", settings.host, kEmptyHost);

    settings.caFile = mqtt.Read("CAFile", "");
    const std::string defaultPort =
        std::to_string(settings.caFile.empty() ? kDefaultMqttPort : kDefaultMqttTlsPort);
    const std::string port = mqtt.Read("Port", defaultPort);
    const std::optional<std::uint16_t> portNumber = ConvertPort(port);
    if (!portNumber) return mqtt.Error("Port", port, PortProblem(port));
    settings.port = *portNumber;

    settings.clientId = mqtt.Read("ClientId", settings.clientId);
    if (!IsValidClientId(settings.clientId)) return mqtt.Error("ClientId", settings.clientId, kBadClientId);

    settings.username = mqtt.Read("Username", "");
    settings.passwordFile = mqtt.Read("PasswordFile", "");
    if (!settings.passwordFile.empty() && settings.username.empty())
        return mqtt.Error("Username", settings.username, kUserlessPassword);

    settings.baseTopic = mqtt.Read("BaseTopic", settings.baseTopic);
    if (!IsValidTopicPrefix(settings.baseTopic)) return mqtt.Error("BaseTopic", settings.baseTopic, kBadTopic);

    settings.discoveryPrefix = mqtt.Read("DiscoveryPrefix", settings.discoveryPrefix);
    if (!settings.discoveryPrefix.empty() && !IsValidTopicPrefix(settings.discoveryPrefix))
        return mqtt.Error("DiscoveryPrefix", settings.discoveryPrefix, kBadTopic);

    const std::string poll = mqtt.Read("PollSeconds", std::to_string(settings.pollSeconds));
    const std::optional<std::int32_t> pollSeconds = TryStrToInt(poll);
    if (!pollSeconds || *pollSeconds < 0 || *pollSeconds > kMaxPollSeconds)
        return mqtt.Error("PollSeconds", poll, kBadPollSeconds);
    settings.pollSeconds = *pollSeconds;

    // Free text for the device page: any value will do, so nothing to refuse.
    settings.deviceName = mqtt.Read("DeviceName", "");
    settings.manufacturer = mqtt.Read("Manufacturer", "");
    settings.model = mqtt.Read("Model", "");

    return config;
}

std::string ResolvePasswordFilePath(std::string_view passwordFile, std::string_view credentialsDir,
                                    std::string_view iniDir)
{
    if (passwordFile.empty() || passwordFile.front() == '/') return std::string(passwordFile);
    const std::string_view base = credentialsDir.empty() ? iniDir : credentialsDir;
    std::string path(base);
    if (!path.empty() && path.back() != '/') path += '/';
    path += passwordFile;
    return path;
}

}  // namespace homepanel
