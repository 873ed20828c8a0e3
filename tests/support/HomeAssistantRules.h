#pragma once
// Reads a discovery document as Home Assistant's MQTT integration would, by a
// table of its rules written in our own form from its documentation: the keys
// each platform accepts (abbreviations expanded), the device classes, units
// and state classes that go together, the entity id's form, availability, the
// device and the origin, and whether the payloads seen on the broker are ones
// the document declares. For the switch, button, binary_sensor and sensor
// platforms, in the per-entity form and in the device form.
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace homepanel::test {

// Payloads seen per topic (states, availability).
using SeenPayloads = std::map<std::string, std::set<std::string>>;

// Every rule the document breaks, in words; empty when it is accepted.
// topic: where it was published, P/<platform>/<node>/<object>/config or
// P/device/<node>/config.
std::vector<std::string> HomeAssistantProblems(std::string_view topic, const nlohmann::json& document,
                                               const SeenPayloads& seen = {});

}  // namespace homepanel::test
