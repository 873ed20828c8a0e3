#pragma once
// What waits to be published while the broker is busy. Everything the gateway
// publishes is a state, so a payload overtaken before it left never needs to
// leave: the queue keeps only the newest payload per topic and lane. Its size
// is therefore bounded by the number of topics the gateway publishes (times
// the lanes), whatever arrives from the controller or the broker. Per lane,
// because an old discovery topic must carry both its migration marker and,
// later, its clearing.
//
// Order: lane by lane (PublishLane), and within a lane by the time a topic
// started waiting; a waiting topic keeps its place when its payload is
// replaced, so a busy topic cannot starve the others.
#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>

#include "bridge/BridgeActions.h"

namespace homepanel {

class PublishQueue {
public:
    void Put(Publish publish);
    // The next one to publish, removed from the queue.
    std::optional<Publish> Take();
    std::size_t Size() const;
    bool Empty() const { return Size() == 0; }
    void Clear();

private:
    std::array<std::deque<std::string>, kPublishLaneCount> m_order;                     // topics, oldest first
    std::array<std::unordered_map<std::string, Publish>, kPublishLaneCount> m_waiting;  // by topic
};

}  // namespace homepanel
