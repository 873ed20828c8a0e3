/*
 * Decides which retained topics the broker holds under the current and earlier settings get
 * cleared, which get a migration marker first, and which are left alone. LookFilters names what
 * the shell must read from the broker, and PlanCleanup works over what was found (HeldTopics) one
 * identity at a time, the current identity first. A topic is stale when it is held, not
 * republished by the current configuration, and not already planned. Documents are cleared only
 * when shown to be ours or when they are a marker; states only when the identity is shown to be
 * ours.
 */
#include "bridge/CleanupPlan.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "bridge/Discovery.h"
#include "bridge/Payloads.h"
#include "bridge/Topics.h"

namespace homepanel {
namespace {

using nlohmann::json;

// Tries the abbreviated discovery key before the long one and returns a pointer into object, or
// nullptr when neither key is present.
const json* Member(const json& object, std::string_view shortKey, std::string_view longKey)
{
    for (const std::string_view key : {shortKey, longKey}) {
        const auto it = object.find(std::string(key));
        if (it != object.end())
            return &*it;
    }
    return nullptr;
}

bool IsString(const json* value, std::string_view text)
{
    return value && value->is_string() && *value == text;
}

bool HasOurUniqueId(const json& entity, std::string_view clientId)
{
    if (!entity.is_object())
        return false;
    const json* id = Member(entity, "uniq_id", "unique_id");
    // The id must start with the client id plus an underscore, so for client "hp" the id
    // "hp_relay1" matches but "hp2_relay1" does not.
    return id && id->is_string() && id->get_ref<const std::string&>().starts_with(std::string(clientId) + "_");
}

std::vector<Identity> Identities(const MqttSettings& current, const std::vector<Identity>& earlier)
{
    // The current identity always comes first and repeats of it or of each other are dropped, so
    // it is planned before any earlier one.
    std::vector<Identity> all{IdentityOf(current)};
    for (const Identity& identity : earlier)
        if (std::find(all.begin(), all.end(), identity) == all.end())
            all.push_back(identity);
    return all;
}

DiscoveryMode OtherMode(DiscoveryMode mode)
{
    return mode == DiscoveryMode::Device ? DiscoveryMode::Entities : DiscoveryMode::Device;
}

}  // namespace

std::string Describe(const Identity& identity)
{
    return "BaseTopic=" + identity.baseTopic + ", DiscoveryPrefix=" + identity.discoveryPrefix +
           ", ClientId=" + identity.clientId;
}

bool IsOurDocument(std::string_view payload, std::string_view clientId)
{
    // Parsing runs without exceptions; a payload that is not JSON yields a discarded value, which
    // is not an object, so the answer is false.
    const json document = json::parse(payload, nullptr, false);
    if (!document.is_object())
        return false;
    const json* origin = Member(document, "o", "origin");
    if (!origin || !origin->is_object() || !IsString(Member(*origin, "name", "name"), "homepanel-gateway"))
        return false;
    const json* device = Member(document, "dev", "device");
    if (!device || !device->is_object())
        return false;
    const json* ids = Member(*device, "ids", "identifiers");
    // identifiers may be a single string or an array of exactly one string equal to the client id;
    // ["hp","x"] is refused.
    if (!ids || !(ids->is_array() ? ids->size() == 1 && IsString(&ids->front(), clientId) : IsString(ids, clientId)))
        return false;
    const json* components = Member(document, "cmps", "components");
    // A document without components is a per-entity document and its own unique id decides; a
    // device document needs at least one component, and every component must carry our unique id.
    if (!components)
        return HasOurUniqueId(document, clientId);
    if (!components->is_object() || components->empty())
        return false;
    return std::all_of(components->begin(), components->end(),
                       [&](const json& entity) { return HasOurUniqueId(entity, clientId); });
}

bool ReadsOnline(const HeldTopics& held, const Identity& identity)
{
    const auto status = held.find(topics::Status(SettingsOf(identity)));
    // Only the exact kOnline payload counts; a missing status topic or any other text reads as not
    // online.
    return status != held.end() && status->second == payload::kOnline;
}

std::vector<std::string> LookFilters(const MqttSettings& current, const std::vector<Identity>& earlier,
                                     CleanupMode mode)
{
    std::vector<std::string> filters;
    const Identity now = IdentityOf(current);
    // Filters from all identities are merged without repeats, keeping the order in which they were
    // first produced.
    for (const Identity& identity : Identities(current, earlier))
        // The current states are all published again; only --remove clears them.
        for (std::string& filter : TopicFilters(identity, identity != now || mode == CleanupMode::Everything))
            if (std::find(filters.begin(), filters.end(), filter) == filters.end())
                filters.push_back(std::move(filter));
    return filters;
}

Cleanup PlanCleanup(const MqttSettings& current, const std::vector<Identity>& earlier, const HeldTopics& held,
                    CleanupMode mode)
{
    std::set<std::string> published, movable;
    // In any other mode published and movable stay empty, so every held topic of ours counts as
    // stale, the current ones included.
    if (mode == CleanupMode::Stale) {
        for (std::string& topic : RetainedTopics(current))
            published.insert(std::move(topic));
        // Documents the other discovery mode would use under the current settings; ours among them
        // get a migration marker before they are cleared.
        for (std::string& topic : DiscoveryTopics(current, OtherMode(current.discoveryMode)))
            movable.insert(std::move(topic));
    }
    const Identity now = IdentityOf(current);
    Cleanup cleanup;
    std::vector<std::string> states, documents, statuses;
    std::set<std::string> planned;  // two identities may share topics
    const auto stale = [&](const std::string& topic) {
        return held.contains(topic) && !published.contains(topic) && !planned.contains(topic);
    };
    for (const Identity& identity : Identities(current, earlier)) {
        const bool isCurrent = identity == now;
        // An earlier identity whose status reads online is skipped whole: none of its topics are
        // planned or counted, so another identity sharing them may still plan them.
        if (!isCurrent && ReadsOnline(held, identity)) {
            cleanup.leftAlone.push_back("left alone the retained topics of " + Describe(identity) + ": its status '" +
                                        topics::Status(SettingsOf(identity)) +
                                        "' reads \"online\", so a gateway is running with those settings");
            continue;
        }
        bool ownDocument = false;
        std::size_t foreign = 0;
        for (const std::string& topic : EveryDocumentTopic(identity)) {
            const auto it = held.find(topic);
            if (it == held.end())
                continue;
            // A marker left by an interrupted migration is ours to clear as well.
            const bool marker = it->second == kMigrateDiscoveryPayload;
            const bool ours = !marker && IsOurDocument(it->second, identity.clientId);
            ownDocument = ownDocument || ours;
            // ownDocument is updated before the stale check, so a document of ours that is
            // republished still proves the states ours.
            if (!stale(topic))
                continue;
            // A held stale document that is neither ours nor a marker belongs to someone else and
            // is only counted.
            if (!ours && !marker) {
                ++foreign;
                continue;
            }
            planned.insert(topic);
            if (ours && movable.contains(topic))
                cleanup.migrate.push_back(topic);
            documents.push_back(topic);
        }
        if (foreign > 0)
            cleanup.leftAlone.push_back("left alone " + std::to_string(foreign) + " discovery documents under " +
                                        Describe(identity) + " that this program did not publish");
        const std::vector<std::string> stateTopics = StateTopics(identity);
        const auto status = held.find(stateTopics.front());
        // The first state topic is the status; an "offline" there shows a gateway with these
        // settings ended in order, so its states count as ours.
        const bool shownOurs =
            isCurrent || ownDocument || (status != held.end() && status->second == payload::kOffline);
        std::size_t unproven = 0;
        for (const std::string& topic : stateTopics) {
            if (!stale(topic))
                continue;
            if (!shownOurs) {
                ++unproven;
                continue;
            }
            planned.insert(topic);
            (topic == stateTopics.front() ? statuses : states).push_back(topic);
        }
        if (unproven > 0)
            cleanup.leftAlone.push_back("left alone " + std::to_string(unproven) + " retained states under " +
                                        Describe(identity) +
                                        ": neither a document of ours nor an \"offline\" status shows they are ours");
    }
    // The clear list runs states, then documents, then status topics last, each group spanning all
    // identities in planning order.
    for (auto* group : {&states, &documents, &statuses})
        cleanup.clear.insert(cleanup.clear.end(), group->begin(), group->end());
    return cleanup;
}

}  // namespace homepanel
