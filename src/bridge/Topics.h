#pragma once
// Every MQTT topic the gateway uses, built from BaseTopic (B), DiscoveryPrefix
// (P) and ClientId, and the command topics read back, so the names live in
// one place.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/GatewayConfig.h"
#include "link/Link.h"

namespace homepanel::topics {

std::string Status(const MqttSettings& mqtt);                        // B/status
std::string LinkStatus(const MqttSettings& mqtt, Link link);         // B/relay/status, B/sensor/status
std::string RelayState(const MqttSettings& mqtt, int relay);         // B/relay/N/state
std::string RelaySet(const MqttSettings& mqtt, int relay);           // B/relay/N/set
std::string RelaySetPattern(const MqttSettings& mqtt);               // B/relay/+/set
std::string AllRelaysSet(const MqttSettings& mqtt);                  // B/relay/all/set
std::string InputState(const MqttSettings& mqtt, int input);         // B/input/K/state
std::string AnalogState(const MqttSettings& mqtt, int channel);      // B/analog/K/state
std::string TemperatureState(const MqttSettings& mqtt, int sensor);  // B/temperature/K/state
std::string HubStatus(const MqttSettings& mqtt);                     // P/status
// P/<component>/<ClientId>/<object>/config
std::string DiscoveryConfig(const MqttSettings& mqtt, std::string_view component, std::string_view object);
std::string DeviceDiscoveryConfig(const MqttSettings& mqtt);  // P/device/<ClientId>/config

// A command topic read back: B/relay/N/set, N exactly "1" … "32" (no sign, no
// leading zero), or B/relay/all/set.
struct CommandTopic {
    enum class Target { OneRelay, AllRelays };
    Target target = Target::OneRelay;
    int relay = 0;  // 1 … 32 for OneRelay
    friend bool operator==(const CommandTopic&, const CommandTopic&) = default;
};
// Nothing for any other topic.
std::optional<CommandTopic> ParseCommand(const MqttSettings& mqtt, std::string_view topic);

}  // namespace homepanel::topics
