#include "bridge/PublishQueue.h"

namespace homepanel {

void PublishQueue::Put(Publish publish)
{
    const auto found = m_waiting.find(publish.topic);
    if (found != m_waiting.end()) {
        // Keeps its place in its lane; a topic's lane never changes.
        const PublishLane lane = found->second.lane;
        found->second = std::move(publish);
        found->second.lane = lane;
        return;
    }
    m_order[static_cast<std::size_t>(publish.lane)].push_back(publish.topic);
    std::string topic = publish.topic;
    m_waiting.emplace(std::move(topic), std::move(publish));
}

std::optional<Publish> PublishQueue::Take()
{
    for (std::deque<std::string>& lane : m_order) {
        if (lane.empty()) continue;
        const auto found = m_waiting.find(lane.front());
        lane.pop_front();
        Publish next = std::move(found->second);
        m_waiting.erase(found);
        return next;
    }
    return std::nullopt;
}

void PublishQueue::Clear()
{
    for (std::deque<std::string>& lane : m_order) lane.clear();
    m_waiting.clear();
}

}  // namespace homepanel
