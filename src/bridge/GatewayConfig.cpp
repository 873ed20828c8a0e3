#include "bridge/GatewayConfig.h"

#include <array>
#include <cstdint>
#include <optional>

#include "bridge/LogText.h"
#include "common/IntegerText.h"

namespace homepanel {
namespace {

constexpr std::string_view kNotAnInteger = "not a valid integer value";
constexpr std::string_view kNotAPort = "not a valid port number (0 … 65535)";
constexpr std::string_view kEmptyHost = "the broker's host name must not be empty";
constexpr std::string_view kBadClientId = "must be 1 … 64 letters, digits, '-' or '_'";
constexpr std::string_view kBadTopic = "must be a topic without '+', '#', an empty level or a leading or trailing '/'";
constexpr std::string_view kPortZero = "not a broker port: port 0 cannot be connected to (1 … 65535)";
constexpr std::string_view kDollarTopic =
    "must not start with '$': such topics belong to the broker, and it refuses our messages there";
constexpr std::string_view kForbiddenCharacter =
    "holds a character MQTT forbids in a topic (a control character, U+0000, U+FFFF or another "
    "non-character, or bytes that are not UTF-8)";
constexpr std::string_view kBadPollSeconds = "not a number of seconds in 0 … 86400";
constexpr std::string_view kBadDiscoveryMode =
    "must be device (one document for the whole device) or entities (one per entity, for Home Assistant "
    "before 2024.11)";
constexpr std::string_view kUserlessPassword = "a user name is needed when PasswordFile is set";
constexpr std::size_t kMaxClientIdLength = 64;
constexpr std::array kKnownSections = {std::string_view("Title_Config"), std::string_view("NetWork_Config"),
                                       std::string_view("Device_Config"), kMqttSection};

// Reads one section and words its errors.
struct Reader {
    const IniDocument& ini;
    std::string_view section;

    std::string Read(std::string_view key, std::string_view fallback) const
    {
        return ini.ReadString(section, key, fallback);
    }
    Unexpected<GatewayConfigError> Error(std::string_view key, std::string value, std::string_view reason) const
    {
        return {GatewayConfigError{std::string(section), std::string(key), std::move(value), std::string(reason)}};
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
    if (id.empty() || id.size() > kMaxClientIdLength)
        return false;
    for (const char c : id)
        if (!IsClientIdCharacter(c))
            return false;
    return true;
}

// A prefix every topic is built on: no wildcard would subscribe to more than
// ours, and an empty level would publish to a topic nobody expects.
bool IsValidTopicPrefix(std::string_view topic)
{
    if (topic.empty() || topic.front() == '/' || topic.back() == '/')
        return false;
    if (topic.find("//") != std::string_view::npos)
        return false;
    for (const char c : topic)
        if (c == '+' || c == '#')
            return false;
    return true;
}

// Code points MQTT does not allow in a topic, or that a broker may
// refuse: the broker then drops the connection on our publish, or silently
// drops the message.
bool IsForbiddenInTopic(std::uint32_t codePoint)
{
    const bool control = codePoint <= 0x1F || (codePoint >= 0x7F && codePoint <= 0x9F);
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    const bool nonCharacter = (codePoint >= 0xFDD0 && codePoint <= 0xFDEF) || (codePoint & 0xFFFE) == 0xFFFE;
    return control || surrogate || nonCharacter || codePoint > 0x10FFFF;
}

// Decodes one well-formed UTF-8 sequence at the front of text (shortest form,
// no surrogates); nullopt for anything else. size receives its length.
std::optional<std::uint32_t> DecodeUtf8(std::string_view text, std::size_t& size)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::uint32_t codePoint = 0;
    std::uint32_t smallest = 0;
    if (lead < 0x80) {
        size = 1;
        return lead;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2, codePoint = lead & 0x1F, smallest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3, codePoint = lead & 0x0F, smallest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4, codePoint = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() < size)
        return std::nullopt;
    for (std::size_t i = 1; i < size; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return std::nullopt;
        codePoint = (codePoint << 6) | (byte(i) & 0x3F);
    }
    if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return std::nullopt;
    return codePoint;
}

bool HoldsOnlyTopicCharacters(std::string_view topic)
{
    while (!topic.empty()) {
        std::size_t size = 1;
        const std::optional<std::uint32_t> codePoint = DecodeUtf8(topic, size);
        if (!codePoint || IsForbiddenInTopic(*codePoint))
            return false;
        topic.remove_prefix(size);
    }
    return true;
}

// Whether one topic is the other or lies inside it, level by level:
// "homeassistant/x" lies inside "homeassistant", "homeassistant2" does not.
bool TopicsOverlap(std::string_view a, std::string_view b)
{
    const std::string_view& shorter = a.size() <= b.size() ? a : b;
    const std::string_view& longer = a.size() <= b.size() ? b : a;
    return longer.substr(0, shorter.size()) == shorter &&
           (longer.size() == shorter.size() || longer[shorter.size()] == '/');
}

// A topic prefix MQTT and Home Assistant accept, or why not.
Expected<void> CheckTopicPrefix(std::string_view topic)
{
    if (!HoldsOnlyTopicCharacters(topic))
        return Fail(std::string(kForbiddenCharacter));
    if (!IsValidTopicPrefix(topic))
        return Fail(std::string(kBadTopic));
    if (topic.front() == '$')
        return Fail(std::string(kDollarTopic));
    return {};
}

// A value that holds control characters is shown with them escaped, so the
// refusal stays one readable line.
std::string ShownTopic(const std::string& topic)
{
    return HoldsOnlyTopicCharacters(topic) ? topic : LoggableText(topic, topic.size());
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
    if (!controller) {
        const ConfigValueError& error = controller.error();
        return Unexpected{
            GatewayConfigError{error.section, error.key, error.value, std::string(PortProblem(error.value))}};
    }
    config.controller = std::move(*controller);

    const Reader mqtt{ini, kMqttSection};
    MqttSettings& settings = config.mqtt;
    settings.host = mqtt.Read("Host", settings.host);
    if (settings.host.empty())
        return mqtt.Error("Host", settings.host, kEmptyHost);

    settings.caFile = mqtt.Read("CAFile", "");
    const std::string defaultPort = std::to_string(settings.caFile.empty() ? kDefaultMqttPort : kDefaultMqttTlsPort);
    const std::string port = mqtt.Read("Port", defaultPort);
    const std::optional<std::uint16_t> portNumber = ConvertPort(port);
    if (!portNumber)
        return mqtt.Error("Port", port, PortProblem(port));
    if (*portNumber == 0)
        return mqtt.Error("Port", port, kPortZero);
    settings.port = *portNumber;

    settings.clientId = mqtt.Read("ClientId", settings.clientId);
    if (!IsValidClientId(settings.clientId))
        return mqtt.Error("ClientId", settings.clientId, kBadClientId);

    settings.username = mqtt.Read("Username", "");
    settings.passwordFile = mqtt.Read("PasswordFile", "");
    if (!settings.passwordFile.empty() && settings.username.empty())
        return mqtt.Error("Username", settings.username, kUserlessPassword);

    settings.baseTopic = mqtt.Read("BaseTopic", settings.baseTopic);
    if (const auto checked = CheckTopicPrefix(settings.baseTopic); !checked)
        return mqtt.Error("BaseTopic", ShownTopic(settings.baseTopic), checked.error());

    settings.discoveryPrefix = mqtt.Read("DiscoveryPrefix", settings.discoveryPrefix);
    if (!settings.discoveryPrefix.empty())
        if (const auto checked = CheckTopicPrefix(settings.discoveryPrefix); !checked)
            return mqtt.Error("DiscoveryPrefix", ShownTopic(settings.discoveryPrefix), checked.error());
    // The gateway listens for Home Assistant's birth under the discovery prefix
    // and publishes under the base topic: shared topics would make it hear its
    // own messages and answer them, without end.
    if (!settings.discoveryPrefix.empty() && TopicsOverlap(settings.baseTopic, settings.discoveryPrefix))
        return mqtt.Error("BaseTopic", settings.baseTopic,
                          "must not be DiscoveryPrefix = '" + settings.discoveryPrefix +
                              "', nor lie inside it or hold it: the gateway would take its own messages for "
                              "Home Assistant's");

    const std::string mode = mqtt.Read("DiscoveryMode", "device");
    if (mode == "device")
        settings.discoveryMode = DiscoveryMode::Device;
    else if (mode == "entities")
        settings.discoveryMode = DiscoveryMode::Entities;
    else
        return mqtt.Error("DiscoveryMode", mode, kBadDiscoveryMode);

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

bool GivesAKnownSection(const IniDocument& ini)
{
    for (const std::string_view section : kKnownSections)
        if (ini.HasSection(section))
            return true;
    return false;
}

std::string ResolvePasswordFilePath(std::string_view passwordFile, std::string_view credentialsDir,
                                    std::string_view iniDir)
{
    if (passwordFile.empty() || passwordFile.front() == '/')
        return std::string(passwordFile);
    const std::string_view base = credentialsDir.empty() ? iniDir : credentialsDir;
    std::string path(base);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += passwordFile;
    return path;
}

}  // namespace homepanel
