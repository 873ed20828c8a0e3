#pragma once
// Keeps a stream of text lines readable and small when something repeats an
// error by the thousand: a line equal to the one before is held back and
// counted, and at most kLinesPerInterval lines are written per interval. What
// was held comes out as one line per interval at most:
//   "<line> (repeated 812 times)"            all held lines were the same
//   "<line> (the last of 40 lines held back)" they differed; the newest shown
// Window-free and clock-free: the caller passes the time.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace homepanel {

class LineRateLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kLinesPerInterval = 3;
    static constexpr Clock::duration kInterval = std::chrono::seconds(1);

    // The lines to write now, oldest first (the held summary, if due, comes
    // before the new line).
    std::vector<std::string> Offer(std::string line, Clock::time_point now);

    // The summary of the held lines if it is due by now.
    std::vector<std::string> Due(Clock::time_point now);

    // When Due() will have something to write; nullopt while nothing is held.
    std::optional<Clock::time_point> NextDue() const;

    // The summary of the held lines at once, and everything forgotten: the
    // next line is written as if it were the first.
    std::vector<std::string> Finish();

private:
    bool HasRoom(Clock::time_point now);
    void Written(std::string line, std::vector<std::string>& out);
    std::string Summary() const;

    std::optional<std::string> m_lastWritten;
    Clock::time_point m_intervalStart{};
    std::size_t m_writtenInInterval = 0;

    std::size_t m_held = 0;
    bool m_heldAllRepeats = true;  // every held line equals m_lastWritten
    std::string m_newestHeld;
    Clock::time_point m_firstHeldAt{};
};

}  // namespace homepanel
