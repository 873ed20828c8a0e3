#pragma once
// ON and OFF for a controller that only knows "toggle", safe under any delay,
// loss or queueing of the controller's answers. Per relay it holds what the
// last ON / OFF asked for (the wish) and sends a toggle only while the
// relay's state is known, differs from the wish, and nothing sent for that
// relay is unanswered. TOGGLE stays one toggle per command.
//
// Knowing a state. Everything sent on the connection is numbered, and the
// controller answers one connection in order, each command after the one
// before. So the answers are matched to what was sent first in, first out: a
// reply is taken as the answer to the oldest unanswered command it can
// answer, and everything older than that is taken as never to be answered. A
// reply is thereby never taken as newer than it is, only at worst as older.
// A reply is "as of" the command it answers (a reply that answers nothing is
// as of the newest answered one). A relay's state is known when it came from
// a reply as of its last toggle or all-relays command, or later; a report as
// of an earlier command says nothing about a relay with a toggle on its way.
// When that cannot be known, the state is asked for again; nothing is done on
// a guess.
//
// Nothing switches after the gateway gave up. A wish lapses once met, after
// kWishLifetime, after kMaxTogglesPerWish toggles, or when the connection
// goes. When it lapses while its toggle is still unanswered, or when the
// oldest unanswered command has waited kSilenceLimit, the connection is
// reopened (Outcome::reopen): that drops every byte the controller has not
// received yet, and the new connection's state query tells the truth.
//
// Bounded: per relay at most one unanswered toggle (a TOGGLE while one is
// unanswered is refused), at most one unanswered all-relays command (a newer
// ALL ON / ALL OFF waits for its answer, only the newest of them), a query
// only where none is already on its way (or the last is kQueryRepeatWait
// old); so what waits for an answer stays small whatever arrives, and a slow
// controller is never handed commands faster than it answers them.
//
// Per relay:
//   state    | known: from a reply as of its last change | unknown
//   in flight| a toggle or all-relays command unanswered | nothing
//   wish     | ON or OFF, since a time, toggles spent    | none
// Each wish moves: unknown -> query; in flight -> wait for the answer;
// known = wish -> met; known != wish -> toggle (at most kMaxTogglesPerWish).
//
// Pure: commands, controller replies and the clock come in; bytes to send,
// confirmed states, notes for the log and "reopen" come out.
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

    // A toggle unanswered this long has its relay's state asked for.
    static constexpr Clock::duration kToggleAnswerWait = std::chrono::seconds(2);
    // A query something waits for, unanswered this long, is asked again: its
    // answer may be lost, or a deaf controller may be listening again.
    static constexpr Clock::duration kQueryRepeatWait = std::chrono::seconds(5);
    // The oldest unanswered command waiting this long means the connection is
    // dead, frozen or the controller deaf: twice the longest answer a slow,
    // busy controller was seen to give (about 14 s with its queue full), and
    // twice the wish lifetime, so a slow controller is never cut off.
    static constexpr Clock::duration kSilenceLimit = std::chrono::seconds(30);
    static constexpr Clock::duration kWishLifetime = std::chrono::seconds(15);
    static constexpr int kMaxTogglesPerWish = 3;

    struct Outcome {
        std::vector<std::string> send;                // to the controller, in this order
        std::vector<std::pair<int, bool>> confirmed;  // relay, on: what the controller just confirmed
        std::vector<std::string> notes;               // for the log, in the user's words
        std::vector<std::string> gaveUp;              // ON / OFF given up on, for the log, each
        std::vector<std::string> refusals;            // commands not passed on, for the log
        // Why the relay connection must be closed at once, dropping what is
        // not sent yet, and opened anew. Everything here is forgotten already.
        std::optional<std::string> reopen;
    };

    // The relay connection is established; the supervisor has just sent its
    // state query on it, which the first report answers.
    void LinkUp(Clock::time_point now);
    // Everything unanswered is lost with the connection, and every wish lapses.
    void LinkDown(Outcome& out);

    void Want(int relay, bool on, Clock::time_point now, Outcome& out);
    void Toggle(int relay, Clock::time_point now, Outcome& out);
    void SwitchAll(bool on, Clock::time_point now, Outcome& out);
    // The periodic state query, unless a query is still unanswered.
    void Poll(Clock::time_point now, Outcome& out);

    // A relay acknowledgement.
    void Acknowledged(int relay, bool on, Clock::time_point now, Outcome& out);
    // An all-relays acknowledgement.
    void AllAcknowledged(bool on, Clock::time_point now, Outcome& out);
    // A reply in the state report's form; states is empty when its fields
    // could not be read, which still answers a query.
    void StateReported(const std::optional<std::array<bool, kRelayCount>>& states, Clock::time_point now, Outcome& out);

    // Lapsed wishes, queries for toggles left unanswered, a silent connection.
    void Tick(Clock::time_point now, Outcome& out);
    // When Tick next has something to do, if anything is waiting.
    std::optional<Clock::time_point> NextDue() const;

private:
    enum class Expect { Toggle, AllOn, AllOff, Report };
    struct Sent {
        std::uint64_t sequence = 0;
        Expect expect = Expect::Report;
        int relay = 0;  // for a toggle
        Clock::time_point at;
    };
    struct Wish {
        bool on = false;
        Clock::time_point since;
        int toggles = 0;
    };
    struct AllWish {
        bool on = false;
        Clock::time_point since;
    };
    struct Relay {
        std::optional<bool> confirmed;
        std::uint64_t confirmedAsOf = 0;  // the command the confirming reply answered
        std::uint64_t lastChange = 0;     // its last toggle or all-relays command
        Clock::time_point lastChangeAt{};
        std::optional<Wish> wish;
    };

    // What is unanswered, in one pass: for the walks over every relay.
    struct Waiting {
        bool all = false;  // an all-relays command
        std::array<bool, kRelayCount> toggle{};
        const Sent* newestQuery = nullptr;
        bool InFlight(int relay) const { return all || toggle[static_cast<std::size_t>(relay - 1)]; }
        bool QueryAfter(std::uint64_t sequence) const { return newestQuery && newestQuery->sequence > sequence; }
    };
    Waiting Unanswered() const;

    Relay& At(int relay) { return m_relays[static_cast<std::size_t>(relay - 1)]; }
    const Relay& At(int relay) const { return m_relays[static_cast<std::size_t>(relay - 1)]; }
    bool Known(const Relay& r) const { return r.confirmed && r.confirmedAsOf >= r.lastChange; }
    bool InFlight(int relay) const { return Unanswered().InFlight(relay); }
    bool QueryAfter(std::uint64_t sequence) const { return Unanswered().QueryAfter(sequence); }
    // When a wish (or a waiting all-relays command) made at since lapses.
    static Clock::time_point LapsesAt(Clock::time_point since) { return since + kWishLifetime; }
    // When the connection counts as silent, if anything is unanswered.
    std::optional<Clock::time_point> SilentAt() const;
    // When a query is due for the relay, if its answer is waited for: its
    // unanswered toggle, or its wish and an unknown state.
    std::optional<Clock::time_point> QueryDue(int relay, const Waiting& waiting) const;
    // The answered command's number, or the newest answered one's when the
    // reply answers nothing unanswered.
    template <class Answers>
    std::uint64_t Match(Answers answers);
    void Confirm(int relay, bool on, std::uint64_t asOf, Clock::time_point now, Outcome& out);
    void Reconcile(int relay, Clock::time_point now, Outcome& out);
    std::uint64_t Send(std::string bytes, Expect expect, int relay, Clock::time_point now, Outcome& out);
    void SendToggle(int relay, Clock::time_point now, Outcome& out);
    void SendQuery(Clock::time_point now, Outcome& out);
    void SendAll(bool on, Clock::time_point now, Outcome& out);
    // The ALL ON / ALL OFF that waited, once the last one is answered.
    void SendWaitingAll(Clock::time_point now, Outcome& out);
    // Forgets everything; each live wish lapses with a note ending in why.
    void Forget(const std::string& why, Outcome& out);

    std::array<Relay, kRelayCount> m_relays{};
    std::optional<AllWish> m_waitingAll;
    std::deque<Sent> m_unanswered;  // oldest first
    std::uint64_t m_sequence = 0;   // of everything sent on this connection
    std::uint64_t m_answeredUpTo = 0;
    bool m_linkUp = false;
};

}  // namespace homepanel
