#include "bridge/Bridge.h"

namespace homepanel {

// Placeholder bodies so the shell can build against the interface; the
// mapping follows.
Bridge::Bridge(const GatewayConfig& config) : m_config(config) {}
std::vector<std::string> Bridge::Subscriptions() const { return {}; }
Publish Bridge::Will() const { return {m_config.mqtt.baseTopic + "/status", std::string(kOfflinePayload)}; }
BridgeActions Bridge::OnBrokerConnected() { return {}; }
BridgeActions Bridge::OnMessage(std::string_view, std::string_view, Clock::time_point) { return {}; }
BridgeActions Bridge::OnLinkChanged(Link, bool, Clock::time_point) { return {}; }
BridgeActions Bridge::OnRelayReply(std::string_view) { return {}; }
BridgeActions Bridge::OnRelayReply(std::string_view, Clock::time_point) { return {}; }
BridgeActions Bridge::OnRelayOverflow(std::size_t, Clock::time_point) { return {}; }
BridgeActions Bridge::OnSensorRecord(const DecodedSensorFrame&, Clock::time_point) { return {}; }
BridgeActions Bridge::OnTick(Clock::time_point) { return {}; }
BridgeActions Bridge::OnShutdown() { return {}; }
Clock::duration Bridge::NextTickIn(Clock::time_point) const { return kIdleTick; }
std::string FormatSensorValue(float) { return {}; }

}  // namespace homepanel
