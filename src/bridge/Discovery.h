#pragma once
// Home Assistant discovery: one retained config document per entity (32
// switches, the "ALL ON" / "ALL OFF" buttons, 16 binary sensors, 16 voltage
// and 5 temperature sensors, and two diagnostic binary sensors for the
// controller connections), all on one device named by the title.
#include <string>
#include <string_view>
#include <vector>

#include "bridge/GatewayConfig.h"

namespace homepanel {

struct DiscoveryDocument {
    std::string topic;
    std::string json;
};

// Empty when DiscoveryPrefix is empty (discovery off).
std::vector<DiscoveryDocument> DiscoveryDocuments(const GatewayConfig& config);

// The entity id a new install gets, "switch.homepanel_gateway_relay_12": the
// ClientId in lower case with each run of '-' and '_' made one '_', then the
// object. Always in Home Assistant's form (lower-case letters, digits and
// single underscores, none at either end of a part), whatever the ClientId.
std::string DefaultEntityId(const MqttSettings& mqtt, std::string_view platform, std::string_view object);

}  // namespace homepanel
