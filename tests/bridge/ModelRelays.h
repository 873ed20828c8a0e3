#pragma once
// The controller's 32 relays as the relay-switching tests' model controllers
// carry out commands on them: a toggle (key form), ALL ON / ALL OFF and the
// state query, each answered with the controller's reply.
#include <array>
#include <bitset>
#include <cstddef>
#include <string>

#include "common/Counts.h"
#include "relay/RelayProtocol.h"

namespace homepanel::test {

class ModelRelays {
public:
    explicit ModelRelays(std::bitset<kRelayCount> states = {}) : m_states(states) {}

    std::string CarryOut(const std::string& command)
    {
        if (command == kStateQuery) {
            std::string report = "RELAY-STATE-255";
            for (int field = 3; field >= 0; --field)
                report += "," + std::to_string((m_states.to_ulong() >> (8 * field)) & 0xFF);
            return report + ",OK";
        }
        if (command == kAllOnCommand || command == kAllOffCommand) {
            command == kAllOnCommand ? m_states.set() : m_states.reset();
            return command + ",OK";
        }
        const int relay = std::stoi(command.substr(std::string("RELAY-KEY-255,").size()));
        m_states.flip(Bit(relay));
        ++m_toggles[Bit(relay)];
        return RelayAcknowledgement(RelayReplyForm::Key, relay, On(relay) ? LampState::Lit : LampState::Unlit);
    }

    bool On(int relay) const { return m_states[Bit(relay)]; }
    // Toggles carried out on the relay.
    int Toggles(int relay) const { return m_toggles[Bit(relay)]; }

private:
    static std::size_t Bit(int relay) { return static_cast<std::size_t>(relay - 1); }

    std::bitset<kRelayCount> m_states;
    std::array<int, kRelayCount> m_toggles{};
};

}  // namespace homepanel::test
