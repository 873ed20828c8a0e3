#include "common/LineRateLimit.h"

#include <utility>

namespace homepanel {

std::vector<std::string> LineRateLimit::Offer(std::string line, Clock::time_point now)
{
    std::vector<std::string> out = Due(now);
    if (m_held == 0 && line != m_lastWritten && HasRoom(now)) {
        Written(std::move(line), out);
        return out;
    }
    if (m_held == 0)
        m_firstHeldAt = now;
    ++m_held;
    m_heldAllRepeats = m_heldAllRepeats && line == m_lastWritten;
    m_newestHeld = std::move(line);
    return out;
}

std::vector<std::string> LineRateLimit::Due(Clock::time_point now)
{
    std::vector<std::string> out;
    if (m_held == 0 || now < m_firstHeldAt + kInterval || !HasRoom(now))
        return out;
    out.push_back(Summary());
    ++m_writtenInInterval;
    // Further copies of the newest line stay collapsed into the next summary.
    m_lastWritten = std::move(m_newestHeld);
    m_held = 0;
    m_heldAllRepeats = true;
    return out;
}

std::optional<LineRateLimit::Clock::time_point> LineRateLimit::NextDue() const
{
    // The interval in force began no later than the first held line, so it
    // has ended by then and there is room for the summary.
    if (m_held == 0)
        return std::nullopt;
    return m_firstHeldAt + kInterval;
}

std::vector<std::string> LineRateLimit::Finish()
{
    std::vector<std::string> out;
    if (m_held > 0)
        out.push_back(Summary());
    *this = LineRateLimit();
    return out;
}

bool LineRateLimit::HasRoom(Clock::time_point now)
{
    if (m_writtenInInterval == 0 || now >= m_intervalStart + kInterval) {
        m_intervalStart = now;
        m_writtenInInterval = 0;
    }
    return m_writtenInInterval < kLinesPerInterval;
}

void LineRateLimit::Written(std::string line, std::vector<std::string>& out)
{
    ++m_writtenInInterval;
    m_lastWritten = line;
    out.push_back(std::move(line));
}

std::string LineRateLimit::Summary() const
{
    if (m_held == 1)
        return m_newestHeld;
    if (m_heldAllRepeats)
        return m_newestHeld + " (repeated " + std::to_string(m_held) + " times)";
    return m_newestHeld + " (the last of " + std::to_string(m_held) + " lines held back)";
}

}  // namespace homepanel
