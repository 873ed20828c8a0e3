#pragma once
// The figures of one soak run and the short table they are printed as.
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>

#include "soak/HeapTrend.h"
#include "soak/SensorPanelWatch.h"
#include "soak/SimulatorPair.h"
#include "support/Observers.h"

namespace homepanel::test {

struct SoakFigures {
    std::chrono::seconds budget{};
    std::chrono::milliseconds ran{};
    std::string phasesRun;  // names, in the order they ran
    std::uint64_t clicks = 0;
    SimTotals simulators;
    PanelUpdates panelUpdates;
    std::chrono::milliseconds longestStall{};
    std::string longestStallDuring;  // the phase it happened in
    StallDetail longestStallDetail;
    std::chrono::milliseconds longestPanelStall{};  // without the test's own steps
    HeapTrend heap;                                 // the checkpoints after the warm-up and each phase
    const char* heapSource = "not measured";
    double heapRateBound = 0;  // bytes a minute
};

void PrintSoakReport(std::ostream& out, const SoakFigures& figures);

}  // namespace homepanel::test
