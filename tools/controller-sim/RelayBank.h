#pragma once
// The controller's 32 relays and its answers to the relay commands. All relays
// are off when the bank is made. Pure: no sockets, no time.
#include <array>
#include <optional>
#include <string>

#include "CommandSplitter.h"
#include "common/Counts.h"

namespace homepanel::sim {

enum class RelaySwitch { Off, On };

using RelayStateArray = std::array<bool, kRelayCount>;  // element 0 is relay 1

class RelayBank {
public:
    // Carries out one command and returns the controller's reply: the key-form
    // acknowledgement with the new state for a toggle, the all-relays
    // acknowledgement, or the state report. A key command for a relay number
    // the controller does not have gets no reply.
    std::optional<std::string> Apply(const SimCommand& command);

    // "RELAY-STATE-255," f1 "," f2 "," f3 "," f4 ",OK": f1 holds relays 25 … 32
    // (bit 0 relay 25) down to f4 with relays 1 … 8, in decimal.
    std::string StateReport() const;

    const RelayStateArray& States() const { return m_states; }
    // relay 1 … 32; any other number changes nothing.
    void Set(int relay, RelaySwitch state);

private:
    RelayStateArray m_states{};
};

}  // namespace homepanel::sim
