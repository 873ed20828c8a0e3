#pragma once
// How the soak spends its time: a warm-up, the fault phases, each followed by
// a heap checkpoint, and a reserve for the clean phase at the end. The total
// comes from HOMEPANEL_SOAK_SECONDS (default 120).
#include <chrono>
#include <optional>
#include <string>

namespace homepanel::test {

struct SoakBudget {
    std::chrono::seconds total{};
    std::chrono::milliseconds warmUp{};
    int phaseCount = 0;                       // fault phases, run in table order
    std::chrono::milliseconds phaseLength{};  // each of them
    // After the warm-up and after each phase the heap is measured in a quiet
    // state, which takes up to this long.
    std::chrono::milliseconds checkpointReserve{};
};

// The budget for the environment's HOMEPANEL_SOAK_SECONDS; nothing, with the
// reason in *error, when the variable is set to anything but a positive
// whole number of seconds.
std::optional<SoakBudget> SoakBudgetFromEnvironment(std::string* error);

}  // namespace homepanel::test
