#pragma once
// Home Assistant discovery: one retained config document per entity (32
// switches, the "ALL ON" / "ALL OFF" buttons, 16 binary sensors, 16 voltage
// and 5 temperature sensors), all on one device named by the title.
#include <string>
#include <vector>

#include "bridge/GatewayConfig.h"

namespace homepanel {

struct DiscoveryDocument {
    std::string topic;
    std::string json;
};

// Empty when DiscoveryPrefix is empty (discovery off).
std::vector<DiscoveryDocument> DiscoveryDocuments(const GatewayConfig& config);

}  // namespace homepanel
