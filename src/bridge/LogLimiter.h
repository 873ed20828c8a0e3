#pragma once
// Log lines about refused or ignored input, limited per kind to one a second:
// a flood of junk costs a line and a count, not a line per message.
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace homepanel {

enum class LogKind {
    OversizedPayload,
    UnknownTopic,
    BadPayload,
    RetainedCommand,
    Switching,
    BusyRelay,
    LinkDown,
    BadReply,
    BadReport,
    Overflow,
    Noise,
};
inline constexpr std::size_t kLogKindCount = static_cast<std::size_t>(LogKind::Noise) + 1;

// "bad command payloads": what a count of suppressed lines of that kind counts.
std::string_view LogKindName(LogKind kind);

class LogLimiter {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kInterval = std::chrono::seconds(1);

    // The line to log now, or nothing when its kind had a line within
    // kInterval; a line that follows suppressed ones says how many.
    std::optional<std::string> Admit(LogKind kind, std::string text, Clock::time_point now);
    // "N more <kind> in the last second …" for each kind whose interval has
    // passed with lines suppressed.
    std::vector<std::string> Summaries(Clock::time_point now);
    // When Summaries next has something to say, if anything is suppressed.
    std::optional<Clock::time_point> NextDue() const;

private:
    struct Gate {
        std::optional<Clock::time_point> lastLine;
        std::size_t suppressed = 0;
    };
    std::array<Gate, kLogKindCount> m_gates{};
};

}  // namespace homepanel
