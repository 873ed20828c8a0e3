#include "bridge/RelaySwitching.h"

#include <algorithm>

#include "relay/RelayProtocol.h"

namespace homepanel {
namespace {

// Queries kept for matching; more would only be answered late anyway.
constexpr std::size_t kMaxQueriesKept = 16;

std::string Name(int relay) { return "relay " + std::to_string(relay); }
const char* OnOffWord(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

void RelaySwitching::LinkUp(Clock::time_point now)
{
    LinkDown();
    m_linkUp = true;
    NoteQuery(now);
}

void RelaySwitching::LinkDown()
{
    m_relays = {};
    m_queries.clear();
    m_linkUp = false;
}

void RelaySwitching::Want(int relay, bool on, Clock::time_point now, Outcome& out)
{
    if (!m_linkUp) return;
    Relay& r = At(relay);
    r.wish = Wish{on, now, 0};
    if (!r.confirmed && r.unanswered == 0 && !QueryOutstandingAfter(0)) {
        out.notes.push_back(Name(relay) + ": its state is not known yet; asking the controller before switching " +
                            OnOffWord(on));
        SendQuery(now, out);
    }
    Reconcile(relay, now, out);
}

void RelaySwitching::Toggle(int relay, Clock::time_point now, Outcome& out)
{
    if (!m_linkUp) return;
    At(relay).wish.reset();  // the newest command is this toggle
    SendToggle(relay, now, out);
}

void RelaySwitching::SwitchAll(bool on, Clock::time_point now, Outcome& out)
{
    if (!m_linkUp) return;
    out.send.emplace_back(on ? kAllOnCommand : kAllOffCommand);
    const std::uint64_t sequence = ++m_sequence;
    for (Relay& r : m_relays) {
        r.wish.reset();  // the newest command for every relay is this one
        ++r.unanswered;
        r.lastToggle = sequence;
        r.lastToggleAt = now;
        r.queriesForToggle = 0;
    }
}

void RelaySwitching::QuerySent(Clock::time_point now)
{
    if (m_linkUp) NoteQuery(now);
}

void RelaySwitching::Acknowledged(int relay, bool on, Clock::time_point now, Outcome& out)
{
    Relay& r = At(relay);
    r.confirmed = on;
    if (r.unanswered > 0) --r.unanswered;
    out.confirmed.emplace_back(relay, on);
    Reconcile(relay, now, out);
}

void RelaySwitching::StateReported(const std::optional<std::array<bool, kRelayCount>>& states,
                                   Clock::time_point now, Outcome& out)
{
    ForgetLostQueries(now);
    std::optional<std::uint64_t> answers;  // the query this report answers
    if (!m_queries.empty()) {
        answers = m_queries.front().sequence;
        m_queries.pop_front();
    }
    if (!states) return;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        Relay& r = At(relay);
        if (r.unanswered > 0) {
            // Only a report that has seen the relay's last toggle tells its state.
            if (!answers || *answers < r.lastToggle) continue;
            r.unanswered = 0;
        }
        const bool on = (*states)[static_cast<std::size_t>(relay - 1)];
        r.confirmed = on;
        out.confirmed.emplace_back(relay, on);
        Reconcile(relay, now, out);
    }
}

void RelaySwitching::Tick(Clock::time_point now, Outcome& out)
{
    if (!m_linkUp) return;
    ForgetLostQueries(now);
    bool ask = false;
    for (int relay = 1; relay <= kRelayCount; ++relay) {
        Relay& r = At(relay);
        if (r.wish && now - r.wish->since >= kWishLifetime) {
            out.notes.push_back(Name(relay) + ": gave up switching " + OnOffWord(r.wish->on) +
                                ", the controller did not confirm it in time");
            r.wish.reset();
        }
        const bool unansweredTooLong = r.unanswered > 0 && now - r.lastToggleAt >= kToggleAnswerWait &&
                                       r.queriesForToggle < kMaxQueriesPerToggle;
        const bool stateUnknown = r.wish && !r.confirmed && r.unanswered == 0;
        if ((unansweredTooLong && !QueryOutstandingAfter(r.lastToggle)) ||
            (stateUnknown && !QueryOutstandingAfter(0)))
            ask = true;
    }
    if (!ask) return;
    SendQuery(now, out);
    for (Relay& r : m_relays)
        if (r.unanswered > 0 && now - r.lastToggleAt >= kToggleAnswerWait) ++r.queriesForToggle;
}

std::optional<RelaySwitching::Clock::time_point> RelaySwitching::NextDue() const
{
    std::optional<Clock::time_point> due;
    auto consider = [&](Clock::time_point when) { due = due ? std::min(*due, when) : when; };
    for (const Relay& r : m_relays) {
        if (r.wish) consider(r.wish->since + kWishLifetime);
        // While a query that has seen the toggle is out, its expiry below is what is due.
        if (r.unanswered > 0 && r.queriesForToggle < kMaxQueriesPerToggle && !QueryOutstandingAfter(r.lastToggle))
            consider(r.lastToggleAt + kToggleAnswerWait);
    }
    if (!m_queries.empty()) consider(m_queries.front().sentAt + kQueryAnswerWait);
    return due;
}

void RelaySwitching::Reconcile(int relay, Clock::time_point now, Outcome& out)
{
    Relay& r = At(relay);
    if (!r.wish || r.unanswered > 0 || !r.confirmed) return;
    if (*r.confirmed == r.wish->on) {
        r.wish.reset();
        return;
    }
    if (r.wish->toggles >= kMaxTogglesPerWish) {
        out.notes.push_back(Name(relay) + ": gave up switching " + OnOffWord(r.wish->on) + " after " +
                            std::to_string(kMaxTogglesPerWish) + " toggles the controller did not carry out");
        r.wish.reset();
        return;
    }
    ++r.wish->toggles;
    SendToggle(relay, now, out);
}

void RelaySwitching::SendToggle(int relay, Clock::time_point now, Outcome& out)
{
    Relay& r = At(relay);
    out.send.push_back(RelayCommand(relay));
    ++r.unanswered;
    r.lastToggle = ++m_sequence;
    r.lastToggleAt = now;
    r.queriesForToggle = 0;
}

void RelaySwitching::SendQuery(Clock::time_point now, Outcome& out)
{
    out.send.emplace_back(kStateQuery);
    NoteQuery(now);
}

std::uint64_t RelaySwitching::NoteQuery(Clock::time_point now)
{
    if (m_queries.size() >= kMaxQueriesKept) m_queries.pop_front();
    m_queries.push_back(Query{++m_sequence, now});
    return m_sequence;
}

bool RelaySwitching::QueryOutstandingAfter(std::uint64_t sequence) const
{
    return std::any_of(m_queries.begin(), m_queries.end(), [&](const Query& q) { return q.sequence > sequence; });
}

void RelaySwitching::ForgetLostQueries(Clock::time_point now)
{
    while (!m_queries.empty() && now - m_queries.front().sentAt >= kQueryAnswerWait) m_queries.pop_front();
}

}  // namespace homepanel
