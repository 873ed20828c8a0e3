#pragma once
// The controller's two connections: relays (commands and their states) and
// sensors (inputs, analog values and temperatures).

namespace homepanel {

enum class Link { Relay, Sensor };

}  // namespace homepanel
