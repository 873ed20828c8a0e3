#pragma once
// Nothing stale, and nothing of anyone else's: which retained topics to
// migrate and clear, decided by what the broker holds, never by a file alone.
//
// On connecting, the shell looks at the broker (subscribes to LookFilters for
// a moment and collects the retained messages it hands over) and passes
// what it saw to PlanCleanup. A topic is cleared only when
//  - the broker holds it (nothing is sent to a topic that never held anything),
//  - this configuration no longer publishes it (or, for --remove, at all),
//  - a discovery document is ours: its origin is this program, its device
//    identifier the ClientId of its topic, every unique_id that ClientId's;
//  - a state is of settings shown to be ours: a document of ours under them,
//    or their status reading "offline" as this program leaves it;
//  - and no other gateway is alive there: settings other than the current
//    ones whose status reads "online" are someone else's now, left alone.
// The old per-entity documents of the same entities (or the old device
// document) get the migration marker first, so Home Assistant moves them
// over instead of removing them.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/GatewayConfig.h"
#include "bridge/TopicLedger.h"

namespace homepanel {

// Retained topic -> payload, as the broker handed them over (empty ones left out).
using HeldTopics = std::map<std::string, std::string>;

enum class CleanupMode {
    Stale,      // the running gateway: what the configuration no longer publishes
    Everything  // --remove: everything of ours
};

struct Cleanup {
    // Marked {"migrate_discovery": true} before the current documents go out.
    std::vector<std::string> migrate;
    // Cleared after the current documents: states, then documents, then the
    // statuses last, so an interrupted clearing still shows whose the rest is.
    std::vector<std::string> clear;
    // One line for each group of topics left alone, and why.
    std::vector<std::string> leftAlone;
    bool Empty() const { return clear.empty(); }
};

// Filters covering every topic the plan may clear: the current settings'
// documents (and with Everything their states), every earlier identity's
// documents and states.
std::vector<std::string> LookFilters(const MqttSettings& current, const std::vector<Identity>& earlier,
                                     CleanupMode mode);

Cleanup PlanCleanup(const MqttSettings& current, const std::vector<Identity>& earlier, const HeldTopics& held,
                    CleanupMode mode);

// A discovery document this program published for this ClientId.
bool IsOurDocument(std::string_view payload, std::string_view clientId);

// The status of these settings reads "online": a gateway runs with them.
bool ReadsOnline(const HeldTopics& held, const Identity& identity);

// "BaseTopic=…, DiscoveryPrefix=…, ClientId=…", for log lines.
std::string Describe(const Identity& identity);

}  // namespace homepanel
