#pragma once
// ON and OFF for a controller that only knows "toggle". Per relay it holds
// what the last ON / OFF asked for (the wish) and sends a toggle only while
// the confirmed state differs and no toggle of that relay is unanswered, so
// quick repeats, a slow controller or a state report that overtook a toggle
// cannot leave the relay opposite to the last command. TOGGLE stays one
// toggle per command.
//
// Confirmed means: an acknowledgement of the relay, or a state report that
// answers a query sent after the relay's last toggle. The controller answers
// in order on one connection, so such a report has seen the toggle; a report
// answering an earlier query says nothing about a relay with a toggle on its
// way. Queries are matched to reports first in, first out; one unanswered
// for kQueryAnswerWait is taken as lost.
//
// A toggle unanswered for kToggleAnswerWait is not repeated: the state is
// asked for first. A wish lapses once met, after kWishLifetime, after
// kMaxTogglesPerWish toggles, or when the relay connection goes down, so
// nothing is ever switched later on its own. Only toggles that serve a live
// wish or a TOGGLE command are ever sent.
//
// Pure: commands, controller replies and the clock come in; bytes to send,
// confirmed states and notes for the log come out.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Counts.h"

namespace homepanel {

class RelaySwitching {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr Clock::duration kToggleAnswerWait = std::chrono::seconds(2);
    static constexpr Clock::duration kQueryAnswerWait = std::chrono::seconds(10);
    static constexpr Clock::duration kWishLifetime = std::chrono::seconds(15);
    static constexpr int kMaxTogglesPerWish = 3;
    // Queries asked for one unanswered toggle before leaving it to the poll.
    static constexpr int kMaxQueriesPerToggle = 3;

    struct Outcome {
        std::vector<std::string> send;                // to the controller, in this order
        std::vector<std::pair<int, bool>> confirmed;  // relay, on: what the controller just confirmed
        std::vector<std::string> notes;               // for the log, in the user's words
    };

    // The relay connection is established; the supervisor has just sent its
    // state query on it, which the first report answers.
    void LinkUp(Clock::time_point now);
    // Everything unanswered is lost with the connection, and every wish lapses.
    void LinkDown();

    void Want(int relay, bool on, Clock::time_point now, Outcome& out);
    void Toggle(int relay, Clock::time_point now, Outcome& out);
    void SwitchAll(bool on, Clock::time_point now, Outcome& out);
    // A state query sent by someone else on the relay connection (the poll).
    void QuerySent(Clock::time_point now);

    // A relay acknowledgement (or one relay of an all-relays acknowledgement).
    void Acknowledged(int relay, bool on, Clock::time_point now, Outcome& out);
    // A reply in the state report's form; states is empty when its fields
    // could not be read, which still answers a query.
    void StateReported(const std::optional<std::array<bool, kRelayCount>>& states, Clock::time_point now,
                       Outcome& out);

    // Lapsed wishes, queries for toggles left unanswered.
    void Tick(Clock::time_point now, Outcome& out);
    // When Tick next has something to do, if anything is waiting.
    std::optional<Clock::time_point> NextDue() const;

    // What this connection has confirmed, for tests and the log.
    std::optional<bool> Confirmed(int relay) const { return At(relay).confirmed; }

private:
    struct Wish {
        bool on = false;
        Clock::time_point since;
        int toggles = 0;
    };
    struct Relay {
        std::optional<bool> confirmed;  // since the connection was established
        int unanswered = 0;             // toggles sent, not acknowledged
        std::uint64_t lastToggle = 0;   // sequence number of the last toggle sent
        Clock::time_point lastToggleAt{};
        int queriesForToggle = 0;
        std::optional<Wish> wish;
    };
    struct Query {
        std::uint64_t sequence = 0;
        Clock::time_point sentAt;
    };

    Relay& At(int relay) { return m_relays[static_cast<std::size_t>(relay - 1)]; }
    const Relay& At(int relay) const { return m_relays[static_cast<std::size_t>(relay - 1)]; }
    void Reconcile(int relay, Clock::time_point now, Outcome& out);
    void SendToggle(int relay, Clock::time_point now, Outcome& out);
    void SendQuery(Clock::time_point now, Outcome& out);
    std::uint64_t NoteQuery(Clock::time_point now);
    bool QueryOutstandingAfter(std::uint64_t sequence) const;
    void ForgetLostQueries(Clock::time_point now);

    std::array<Relay, kRelayCount> m_relays{};
    std::deque<Query> m_queries;  // sent, not yet answered, oldest first
    std::uint64_t m_sequence = 0;  // of everything sent on this connection
    bool m_linkUp = false;
};

}  // namespace homepanel
