#include "soak/SoakBudget.h"

#include <QByteArray>
#include <QtGlobal>
#include <algorithm>
#include <charconv>

#include "soak/SoakPhases.h"

namespace homepanel::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSecondsVariable = "HOMEPANEL_SOAK_SECONDS";
constexpr long kDefaultSeconds = 150;
// An hour-long run still fits a day; anything longer is a typing slip.
constexpr long kMostSeconds = 24 * 3600;

// Every fault of the table once, briefly (see the warm-up in Soak.cpp).
constexpr auto kWarmUp = 30s;
// A switch to good controllers, one reconnect to them, an ALL OFF and the
// heap readings.
constexpr auto kCheckpointReserve = 4s;
// One reconnect to the good controller, its report, and the clicks after it.
constexpr auto kCleanPhaseReserve = 10s;
// Two reconnect ticks at the least, so each phase sees the panel reconnect;
// longer phases add little that the next round of the table does not.
constexpr std::chrono::milliseconds kShortestPhase = 6s;
constexpr std::chrono::milliseconds kLongestPhase = 12s;
constexpr long kTablePhases = static_cast<long>(kFaultPhases.size());

}  // namespace

std::optional<SoakBudget> SoakBudgetFromEnvironment(std::string* error)
{
    long seconds = kDefaultSeconds;
    const QByteArray text = qgetenv(kSecondsVariable);
    if (!text.isEmpty()) {
        const char* end = text.constData() + text.size();
        const auto [stop, failure] = std::from_chars(text.constData(), end, seconds);
        if (failure != std::errc{} || stop != end || seconds <= 0 || seconds > kMostSeconds) {
            *error = std::string(kSecondsVariable) + " must be a whole number of seconds from 1 to " +
                     std::to_string(kMostSeconds) + ", not '" + text.toStdString() + "'";
            return std::nullopt;
        }
    }
    SoakBudget budget;
    budget.total = std::chrono::seconds(seconds);
    budget.warmUp = kWarmUp;
    budget.checkpointReserve = kCheckpointReserve;
    // Each phase's share of the time holds its checkpoint too.
    const std::chrono::milliseconds faults = std::max<std::chrono::milliseconds>(
        budget.total - kWarmUp - kCheckpointReserve - kCleanPhaseReserve, kShortestPhase + kCheckpointReserve);
    // Every phase of the table once when there is time for it, more rounds
    // when there is time for more, none of them longer than kLongestPhase.
    const std::chrono::milliseconds shortestSlot = kShortestPhase + kCheckpointReserve;
    const std::chrono::milliseconds longestSlot = kLongestPhase + kCheckpointReserve;
    const long enoughForLongest = (faults + longestSlot - 1ms) / longestSlot;
    const long roomForShortest = faults / shortestSlot;
    const long phases = std::max({enoughForLongest, std::min(kTablePhases, roomForShortest), 1L});
    budget.phaseCount = static_cast<int>(phases);
    budget.phaseLength = faults / phases - kCheckpointReserve;
    return budget;
}

}  // namespace homepanel::test
