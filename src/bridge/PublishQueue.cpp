#include "bridge/PublishQueue.h"

namespace homepanel {

void PublishQueue::Put(Publish publish)
{
    const auto lane = static_cast<std::size_t>(publish.lane);
    auto& waiting = m_waiting[lane];
    const auto found = waiting.find(publish.topic);
    if (found != waiting.end()) {
        found->second = std::move(publish);  // keeps its place
        return;
    }
    m_order[lane].push_back(publish.topic);
    std::string topic = publish.topic;
    waiting.emplace(std::move(topic), std::move(publish));
}

std::optional<Publish> PublishQueue::Take()
{
    for (std::size_t lane = 0; lane < kPublishLaneCount; ++lane) {
        if (m_order[lane].empty())
            continue;
        const auto found = m_waiting[lane].find(m_order[lane].front());
        m_order[lane].pop_front();
        Publish next = std::move(found->second);
        m_waiting[lane].erase(found);
        return next;
    }
    return std::nullopt;
}

std::size_t PublishQueue::Size() const
{
    std::size_t size = 0;
    for (const auto& waiting : m_waiting)
        size += waiting.size();
    return size;
}

void PublishQueue::Clear()
{
    for (std::deque<std::string>& lane : m_order)
        lane.clear();
    for (auto& waiting : m_waiting)
        waiting.clear();
}

}  // namespace homepanel
