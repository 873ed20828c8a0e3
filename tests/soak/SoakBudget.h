#pragma once
// How the soak spends its time: a warm-up with a well-behaved controller,
// the fault phases, and a reserve for the clean phase at the end. The total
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
};

// The budget for the environment's HOMEPANEL_SOAK_SECONDS; nothing, with the
// reason in *error, when the variable is set to anything but a positive
// whole number of seconds.
std::optional<SoakBudget> SoakBudgetFromEnvironment(std::string* error);

}  // namespace homepanel::test
