#pragma once
// The gateway's settings: the panel's keys (read by the panel's own rules) plus
// the [MQTT_Config] section. Pure: the INI text comes in as an IniDocument, a
// bad value comes back as an error value naming section, key and value.
// kMqttSection is shared, so the shell and the tests name the section the same way.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/Expected.h"
#include "config/IniDocument.h"
#include "config/StartupConfig.h"

namespace homepanel {

inline constexpr std::string_view kMqttSection = "MQTT_Config";

inline constexpr std::uint16_t kDefaultMqttPort = 1883;
inline constexpr std::uint16_t kDefaultMqttTlsPort = 8883;
inline constexpr int kMaxPollSeconds = 86400;

// How discovery reaches Home Assistant: one document for the whole device
// (Home Assistant 2024.11 and later), or one document per entity for older hubs.
enum class DiscoveryMode { Device, Entities };

struct MqttSettings {
    std::string host = "127.0.0.1";
    std::uint16_t port = kDefaultMqttPort;          // kDefaultMqttTlsPort when caFile is set and Port absent
    std::string clientId = "homepanel-gateway";     // letters, digits, '-', '_' only
    std::string username;                           // empty: anonymous
    std::string passwordFile;                       // as written in the INI (unresolved)
    std::string caFile;                             // empty: plain TCP
    std::string baseTopic = "homepanel";            // no wildcards, no empty level, no leading '$'
    std::string discoveryPrefix = "homeassistant";  // empty: discovery off
    DiscoveryMode discoveryMode = DiscoveryMode::Device;
    int pollSeconds = 10;  // 0: only on establishment

    // The device page in Home Assistant; empty: from [Title_Config]
    // (name and model Software_title, manufacturer CopyRight).
    std::string deviceName;
    std::string manufacturer;
    std::string model;

    bool operator==(const MqttSettings&) const = default;
};

struct GatewayConfig {
    StartupConfig controller;  // title, hosts, ports, captions, by the panel's rules
    MqttSettings mqtt;
    // The gateway's own version, shown on the device page. Not read from the
    // INI: the shell sets it, since only the build knows it.
    std::string softwareVersion;

    bool operator==(const GatewayConfig&) const = default;
};

// One bad value.
struct GatewayConfigError {
    std::string section, key, value, reason;
    // "[MQTT_Config] Port = 'abc': not a valid integer value"
    std::string Text() const;

    bool operator==(const GatewayConfigError&) const = default;
};

using GatewayConfigOutcome = Expected<GatewayConfig, GatewayConfigError>;

// Reads every key; the first bad value (panel keys first, then [MQTT_Config]
// in table order) is returned. Unknown keys are ignored. Never throws.
// Topic prefixes must be topics MQTT allows (UTF-8 without control characters
// or non-characters), must not start with '$', and BaseTopic must not overlap
// DiscoveryPrefix level by level; the broker's Port must not be 0.
GatewayConfigOutcome LoadGatewayConfig(const IniDocument& ini);

// Whether the INI gave a key in any section the gateway reads. A file that
// exists but gives none was most likely not read as meant (CR-only line ends,
// UTF-16 without a byte-order mark): the start says so, and goes on with the
// defaults, as the panel does.
bool GivesAKnownSection(const IniDocument& ini);

// Where PasswordFile is read from: an absolute path stays; a relative one is
// taken from credentialsDir when that is not empty (systemd's
// $CREDENTIALS_DIRECTORY), else from iniDir (the INI file's folder). An empty
// passwordFile gives "". Pure: nothing is opened.
std::string ResolvePasswordFilePath(std::string_view passwordFile, std::string_view credentialsDir,
                                    std::string_view iniDir);

}  // namespace homepanel
