#pragma once
// What all connections of one simulated controller share: its options, its
// relays, its counters and the randomness of its faults.
#include <cstdint>
#include <random>

#include "RelayBank.h"
#include "SimOptions.h"

namespace homepanel::sim {

struct SimCounters {
    std::uint64_t connectionsAccepted = 0;
    std::uint64_t bytesReceived = 0;    // on every connection, read and judged (or dropped)
    std::uint64_t commandsHandled = 0;  // every command recognised, answered or not
    std::uint64_t repliesSent = 0;      // counted when the reply's last byte is written
    std::uint64_t framesSent = 0;       // counted when the frame is written
    std::uint64_t faultsInjected = 0;

    bool operator==(const SimCounters&) const = default;
};

struct SimSession {
    explicit SimSession(SimOptions simOptions)
        : options(std::move(simOptions)), faultRandom(options.seed ^ kFaultSeedSalt)
    {
    }

    // Keeps the fault bytes apart from the sensor values drawn from the same seed.
    static constexpr std::uint32_t kFaultSeedSalt = 0x5eed'f417;

    SimOptions options;
    RelayBank relays;
    SimCounters counters;
    std::mt19937 faultRandom;
};

}  // namespace homepanel::sim
