// What waits to be published: the newest payload per topic, lane by lane.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bridge/PublishQueue.h"

namespace homepanel {
namespace {

using testing::ElementsAre;
using testing::Pair;

Publish P(std::string topic, std::string payload, PublishLane lane = PublishLane::State)
{
    return Publish{std::move(topic), std::move(payload), true, 1, lane};
}

std::vector<std::pair<std::string, std::string>> Drain(PublishQueue& queue)
{
    std::vector<std::pair<std::string, std::string>> taken;
    while (auto next = queue.Take())
        taken.emplace_back(next->topic, next->payload);
    return taken;
}

TEST(PublishQueueTest, KeepsTheNewestPayloadPerTopicInItsFirstPlace)
{
    PublishQueue queue;
    queue.Put(P("r/1", "ON"));
    queue.Put(P("r/2", "ON"));
    queue.Put(P("r/1", "OFF"));
    queue.Put(P("r/1", "ON"));
    EXPECT_EQ(queue.Size(), 2u);
    EXPECT_THAT(Drain(queue), ElementsAre(Pair("r/1", "ON"), Pair("r/2", "ON")));
    EXPECT_TRUE(queue.Empty());
}

TEST(PublishQueueTest, StatesGoAheadOfDiscoveryAheadOfTelemetry)
{
    PublishQueue queue;
    queue.Put(P("a/1", "3.30", PublishLane::Telemetry));
    queue.Put(P("d/1", "{}", PublishLane::Discovery));
    queue.Put(P("r/5", "ON"));
    queue.Put(P("a/2", "1.00", PublishLane::Telemetry));
    queue.Put(P("status", "online"));
    EXPECT_THAT(Drain(queue), ElementsAre(Pair("r/5", "ON"), Pair("status", "online"), Pair("d/1", "{}"),
                                          Pair("a/1", "3.30"), Pair("a/2", "1.00")));
}

// An old discovery topic: its migration marker leaves before the new device
// document, its clearing after it; neither replaces the other.
TEST(PublishQueueTest, AMigratedTopicCarriesItsMarkerAndThenItsClearing)
{
    PublishQueue queue;
    queue.Put(P("ha/switch/gw/relay_1/config", "", PublishLane::Cleanup));
    queue.Put(P("ha/device/gw/config", "{...}", PublishLane::Discovery));
    queue.Put(P("ha/switch/gw/relay_1/config", "{\"migrate_discovery\": true}", PublishLane::Migration));
    queue.Put(P("gw/status", "online"));
    EXPECT_EQ(queue.Size(), 4u);
    EXPECT_THAT(Drain(queue),
                ElementsAre(Pair("gw/status", "online"),
                            Pair("ha/switch/gw/relay_1/config", "{\"migrate_discovery\": true}"),
                            Pair("ha/device/gw/config", "{...}"), Pair("ha/switch/gw/relay_1/config", "")));
}

TEST(PublishQueueTest, AFloodOfChangesNeverHoldsMoreThanOneMessagePerTopic)
{
    PublishQueue queue;
    for (int k = 0; k < 100000; ++k) {
        queue.Put(P("r/" + std::to_string(k % 32 + 1), k % 2 == 0 ? "ON" : "OFF"));
        queue.Put(P("a/" + std::to_string(k % 16 + 1), std::to_string(k), PublishLane::Telemetry));
    }
    EXPECT_EQ(queue.Size(), 48u);
    const auto taken = Drain(queue);
    ASSERT_EQ(taken.size(), 48u);
    EXPECT_EQ(taken.front().first, "r/1");
    EXPECT_THAT(taken.back(), Pair("a/16", "99999"));
    queue.Put(P("r/1", "ON"));
    queue.Clear();
    EXPECT_FALSE(queue.Take());
}

}  // namespace
}  // namespace homepanel
