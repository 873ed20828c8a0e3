#include "bridge/LogLimiter.h"

#include <algorithm>

namespace homepanel {

std::string_view LogKindName(LogKind kind)
{
    switch (kind) {
    case LogKind::OversizedPayload: return "oversized messages";
    case LogKind::UnknownTopic: return "messages on unknown topics";
    case LogKind::BadPayload: return "bad command payloads";
    case LogKind::RetainedCommand: return "retained commands";
    case LogKind::Switching: return "notes on switching relays";
    case LogKind::BusyRelay: return "commands refused while the controller owed an answer";
    case LogKind::LinkDown: return "commands while the relay connection is down";
    case LogKind::BadReply: return "unrecognised controller replies";
    case LogKind::BadReport: return "bad state reports";
    case LogKind::Overflow: return "overlong controller replies";
    case LogKind::Noise: return "noise before controller replies";
    }
    return "log lines";
}

std::optional<std::string> LogLimiter::Admit(LogKind kind, std::string text, Clock::time_point now)
{
    Gate& gate = m_gates[static_cast<std::size_t>(kind)];
    if (gate.lastLine && now - *gate.lastLine < kInterval) {
        ++gate.suppressed;
        return std::nullopt;
    }
    if (gate.suppressed > 0)
        text += " (" + std::to_string(gate.suppressed) + " more like this suppressed before)";
    gate.lastLine = now;
    gate.suppressed = 0;
    return text;
}

std::vector<std::string> LogLimiter::Summaries(Clock::time_point now)
{
    std::vector<std::string> lines;
    for (std::size_t k = 0; k < m_gates.size(); ++k) {
        Gate& gate = m_gates[k];
        if (gate.suppressed == 0 || !gate.lastLine || now - *gate.lastLine < kInterval)
            continue;
        lines.push_back(std::to_string(gate.suppressed) + " more " + std::string(LogKindName(static_cast<LogKind>(k))) +
                        " in the last second, not logged one by one");
        gate.lastLine = now;
        gate.suppressed = 0;
    }
    return lines;
}

std::optional<LogLimiter::Clock::time_point> LogLimiter::NextDue() const
{
    std::optional<Clock::time_point> due;
    for (const Gate& gate : m_gates)
        if (gate.suppressed > 0 && gate.lastLine)
            due = due ? std::min(*due, *gate.lastLine + kInterval) : *gate.lastLine + kInterval;
    return due;
}

}  // namespace homepanel
