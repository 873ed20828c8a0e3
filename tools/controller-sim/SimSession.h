#pragma once
// What all connections of one simulated controller share: its options, its
// relays, its counters and the randomness of its faults.
#include <chrono>
#include <cstdint>
#include <optional>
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
    {}

    // Keeps the fault bytes apart from the sensor values drawn from the same seed.
    static constexpr std::uint32_t kFaultSeedSalt = 0x5eed'f417;

    // How long the path stays frozen from now; nothing when it is not.
    std::optional<std::chrono::milliseconds> FrozenFor() const
    {
        const FaultOptions& f = options.faults;
        if (f.freezeFor.count() == 0)
            return std::nullopt;
        const auto since =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        if (since < f.freezeAfter || since >= f.freezeAfter + f.freezeFor)
            return std::nullopt;
        return f.freezeAfter + f.freezeFor - since;
    }

    SimOptions options;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    RelayBank relays;
    SimCounters counters;
    std::mt19937 faultRandom;
};

}  // namespace homepanel::sim
