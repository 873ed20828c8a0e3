#pragma once
// Home Assistant discovery of 73 entities (32 switches, the "ALL ON" / "ALL
// OFF" buttons, 16 binary sensors, 16 voltage and 5 temperature sensors, and
// two diagnostic binary sensors for the controller connections), all on one
// device named by the title. By DiscoveryMode either one retained document
// for the device, P/device/<ClientId>/config, holding every entity as a
// component, or one retained document per entity,
// P/<platform>/<ClientId>/<object>/config.
#include <string>
#include <string_view>
#include <vector>

#include "bridge/GatewayConfig.h"

namespace homepanel {

struct DiscoveryDocument {
    std::string topic;
    std::string json;
};

// Empty when DiscoveryPrefix is empty (discovery off); else one document in
// the device form, 73 in the per-entity form.
std::vector<DiscoveryDocument> DiscoveryDocuments(const GatewayConfig& config);

// The topics DiscoveryDocuments publishes in that form, whatever the mode set.
std::vector<std::string> DiscoveryTopics(const MqttSettings& mqtt, DiscoveryMode mode);

// The entity id a new install gets, "switch.homepanel_gateway_relay_12": the
// ClientId in lower case with each run of '-' and '_' made one '_', then the
// object. Always in Home Assistant's form (lower-case letters, digits and
// single underscores, none at either end of a part), whatever the ClientId.
std::string DefaultEntityId(const MqttSettings& mqtt, std::string_view platform, std::string_view object);

}  // namespace homepanel
